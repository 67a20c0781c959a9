// The choice of the exponentiation engine: the environment variable at start-up, the
// test control by name, and the name the start-up report prints.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/cpu_features.h"
#include "cpu/cpu_controls.h"
#include "cpu/engines.h"
#include "device/gpu.h"
#include "device/test_controls.h"

namespace {

std::string fastest() { return cpu_has_ifma() ? "ifma" : cpu_has_avx2() ? "avx2" : "limbs64"; }

std::vector<std::string> available() {
  std::vector<std::string> paths{"words32", "limbs64", "avx2_model", "ifma_model"};
  if (cpu_has_avx2()) paths.push_back("avx2");
  if (cpu_has_ifma()) paths.push_back("ifma");
  return paths;
}

TEST(ArithPath, StartsOnTheEngineTheEnvironmentNames) {
  // an unknown name, one the CPU cannot run, or none gives the fastest the CPU has
  const char* env = std::getenv("VORN_ARITH_PATH");
  const std::string forced = env ? env : "";
  std::string want = fastest();
  for (const std::string& p : available())
    if (forced == p) want = p;
  EXPECT_EQ(std::string(vorn_arith_engine()), want);
}

TEST(ArithPath, ChosenByNameAndBackToTheFastest) {
  const std::string start = vorn_arith_engine();
  for (const std::string& name : available()) {
    EXPECT_TRUE(vorn_layer_set_arith_path(name.c_str()));
    EXPECT_EQ(std::string(vorn_arith_engine()), name);
  }
  EXPECT_TRUE(vorn_layer_set_arith_path("words32"));
  std::vector<std::string> bad{"", "LIMBS64", "limbs", "words32 ", "IFMA", "AVX2", "avx", "model", "ifma_model "};
  if (!cpu_has_ifma()) bad.push_back("ifma");
  if (!cpu_has_avx2()) bad.push_back("avx2");
  for (const std::string& name : bad) {
    EXPECT_FALSE(vorn_layer_set_arith_path(name.c_str())) << name;
    EXPECT_EQ(std::string(vorn_arith_engine()), "words32") << "an unknown name keeps the engine";
  }
  EXPECT_TRUE(vorn_layer_set_arith_path(nullptr));
  EXPECT_EQ(std::string(vorn_arith_engine()), fastest());
  EXPECT_TRUE(vorn_layer_set_arith_path(start.c_str()));
}

}  // namespace
