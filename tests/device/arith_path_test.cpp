// The choice of the exponentiation engine: the environment variable at start-up, the
// test control by name, and the name the start-up report prints.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "device/gpu.h"
#include "device/test_controls.h"

namespace {

TEST(ArithPath, StartsOnTheEngineTheEnvironmentNames) {
  // an unknown name (or none) gives the fastest, which is the 64-bit one on every CPU
  const char* env = std::getenv("VORN_ARITH_PATH");
  const std::string forced = env ? env : "";
  EXPECT_EQ(std::string(vorn_arith_engine()), forced == "words32" || forced == "limbs64" ? forced : "limbs64");
}

TEST(ArithPath, ChosenByNameAndBackToTheFastest) {
  const std::string start = vorn_arith_engine();
  for (const char* name : {"words32", "limbs64"}) {
    EXPECT_TRUE(vorn_layer_set_arith_path(name));
    EXPECT_EQ(std::string(vorn_arith_engine()), name);
  }
  EXPECT_TRUE(vorn_layer_set_arith_path("words32"));
  for (const char* bad : {"", "LIMBS64", "limbs", "words32 "}) {
    EXPECT_FALSE(vorn_layer_set_arith_path(bad)) << bad;
    EXPECT_EQ(std::string(vorn_arith_engine()), "words32") << "an unknown name keeps the engine";
  }
  EXPECT_TRUE(vorn_layer_set_arith_path(nullptr));
  EXPECT_EQ(std::string(vorn_arith_engine()), "limbs64");
  EXPECT_TRUE(vorn_layer_set_arith_path(start.c_str()));
}

}  // namespace
