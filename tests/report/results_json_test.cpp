// Lines of results.jsonl: the exact bytes for the two kinds of number, the
// members that appear only when set, escaping, and the checksum, recomputed
// here bit by bit (reflected CRC-32, polynomial 0xEDB88320) independently of zlib.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/run_state.h"
#include "report/results_json.h"
#include "report/version.h"
#include "run/mystuff.h"

namespace {

uint32_t crc32_reflected(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The line split at its checksum: the covered text, and the checksum's digits.
void expect_checked(const std::string& line, const std::string& body) {
  const size_t at = line.rfind(",\"checksum\":\"");
  ASSERT_NE(at, std::string::npos) << line;
  EXPECT_EQ(line.substr(0, at), body);
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", crc32_reflected(line.substr(0, at)));
  EXPECT_EQ(line.substr(at), std::string(",\"checksum\":\"") + digits + "\"}\n");
}

mystuff_t record(int fermat) {
  mystuff_t m;
  run_state(&m, fermat ? stage_t{1, 54, 66, 67, 0, 0} : stage_t{0, 31, 56, 57, 0, 0});
  m.classes_done = NUM_CLASSES_NEEDED;
  std::strcpy(m.kernel_name, "tolvar_barrett89_M31gs");
  return m;
}

TEST(ResultsJson, CheckValue) { EXPECT_EQ(crc32_reflected("123456789"), 0xCBF43926u); }

TEST(ResultsJson, DoubleMersenneWithoutFactor) {
  const mystuff_t m = record(0);
  const std::string line = results_json_line(&m, 30000000, 30100000, 0, nullptr, 0, 1766332800);
  expect_checked(line, "{\"program\":{\"name\":\"vorn\",\"version\":\"" VORN_VERSION
                       "\",\"kernel\":\"tolvar_barrett89_M31gs\"},"
                       "\"worktype\":\"MM\",\"exponent\":31,\"k_min\":30000000,\"k_max\":30100000,\"bit_min\":56,"
                       "\"bit_max\":57,\"range_complete\":true,\"factors\":[],\"factor_count\":0,"
                       "\"timestamp\":\"2025-12-21T16:00:00Z\"");
}

// Several factors in a partly tested Fermat stage, each with its F_m; the key
// and the identifiers appear when set and are escaped.
TEST(ResultsJson, FermatFactorsKeyAndIdentifiers) {
  mystuff_t m = record(1);
  m.classes_done = 100;
  std::strcpy(m.assignment_key, "N/A \"x\"\\");
  std::strcpy(m.settings.v5_user_id, "al\x01ice \xC3\xA9");  // a control character and UTF-8
  std::strcpy(m.settings.computer_id, "box\xFF");            // a byte that is no UTF-8
  const json_factor_t factors[] = {{"74201307460556292097", 52}, {"641", 5}};
  const std::string line = results_json_line(&m, 4100, 8191, 3, factors, 2, 0);
  expect_checked(
      line, "{\"program\":{\"name\":\"vorn\",\"version\":\"" VORN_VERSION
            "\",\"kernel\":\"tolvar_barrett89_M31gs\"},"
            "\"worktype\":\"F\",\"exponent\":54,\"k_min\":4100,\"k_max\":8191,\"bit_min\":66,\"bit_max\":67,"
            "\"range_complete\":false,\"factors\":[{\"factor\":\"74201307460556292097\",\"m\":52},"
            "{\"factor\":\"641\",\"m\":5}],\"factor_count\":3,\"assignment_key\":\"N/A \\\"x\\\"\\\\\","
            "\"user\":\"al\\u0001ice \xC3\xA9\",\"computer\":\"box\\u00FF\",\"timestamp\":\"1970-01-01T00:00:00Z\"");
}

TEST(ResultsJson, OnlyTheSetIdentifier) {
  mystuff_t m = record(0);
  std::strcpy(m.settings.computer_id, "box");
  const std::string line = results_json_line(&m, 1, 2, 0, nullptr, 0, 0);
  EXPECT_EQ(line.find("\"user\""), std::string::npos);
  EXPECT_NE(line.find(",\"computer\":\"box\",\"timestamp\""), std::string::npos) << line;
}

// The run's facts: the device and build, the host only where ComputerID is not
// set, the stage's start and elapsed time, and the three flags.
TEST(ResultsJson, RunFacts) {
  mystuff_t m = record(0);
  const json_run_facts_t facts{"CPU device layer (2 worker threads), engine avx2, AMD EPYC",
                               "CPU device layer, exponentiation engine avx2, sieve shape cpu",
                               "node7",
                               1766332700,
                               99.5,
                               true,
                               false,
                               true};
  expect_checked(results_json_line(&m, 30000000, 30100000, 0, nullptr, 0, 1766332800, &facts),
                 "{\"program\":{\"name\":\"vorn\",\"version\":\"" VORN_VERSION
                 "\",\"kernel\":\"tolvar_barrett89_M31gs\"},"
                 "\"worktype\":\"MM\",\"exponent\":31,\"k_min\":30000000,\"k_max\":30100000,\"bit_min\":56,"
                 "\"bit_max\":57,\"range_complete\":true,\"factors\":[],\"factor_count\":0,\"host\":\"node7\","
                 "\"device\":\"CPU device layer (2 worker threads), engine avx2, AMD EPYC\","
                 "\"build\":\"CPU device layer, exponentiation engine avx2, sieve shape cpu\","
                 "\"stage_start\":\"2025-12-21T15:58:20Z\",\"elapsed_seconds\":99.500,\"resumed\":true,"
                 "\"nocheck\":false,\"test_mode\":true,\"timestamp\":\"2025-12-21T16:00:00Z\"");
  std::strcpy(m.settings.computer_id, "box");
  const std::string named = results_json_line(&m, 1, 2, 0, nullptr, 0, 0, &facts);
  EXPECT_EQ(named.find("\"host\""), std::string::npos) << named;
  EXPECT_NE(named.find(",\"computer\":\"box\",\"device\":"), std::string::npos) << named;
}

}  // namespace
