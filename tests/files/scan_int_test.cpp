// The one decimal integer reader: what each choice for a value beyond int and
// for text after the digits does, and where it leaves the caller.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "files/scan_int.h"

namespace {

struct scan_case {
  const char* text;
  int_overflow overflow;
  int_rest rest;
  bool read;
  int value;     // when read; otherwise the value stays at its sentinel
  size_t taken;  // characters up to the end pointer, when read
};

class ScanInt : public testing::TestWithParam<scan_case> {};

TEST_P(ScanInt, ReadsAsTheCallerAsks) {
  const scan_case& c = GetParam();
  int value = -12345;
  const char* end = nullptr;
  EXPECT_EQ(scan_int(c.text, &value, c.overflow, c.rest, &end), c.read);
  EXPECT_EQ(value, c.read ? c.value : -12345);
  if (c.read) {
    EXPECT_EQ((size_t)(end - c.text), c.taken);
  }
}

constexpr auto clamp = int_overflow::clamp;
constexpr auto refuse = int_overflow::refuse;
constexpr auto ignore = int_rest::ignore;
constexpr auto whole = int_rest::refuse;

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanInt,
    testing::Values(scan_case{"42", refuse, whole, true, 42, 2}, scan_case{"  -7 rest", refuse, ignore, true, -7, 4},
                    scan_case{"+9", clamp, whole, true, 9, 2}, scan_case{"-7 rest", refuse, whole, false, 0, 0},
                    scan_case{"", clamp, ignore, false, 0, 0}, scan_case{"  x1", clamp, ignore, false, 0, 0},
                    scan_case{"-", refuse, ignore, false, 0, 0},
                    scan_case{"2147483647", refuse, whole, true, INT_MAX, 10},
                    scan_case{"-2147483648", refuse, whole, true, INT_MIN, 11},
                    scan_case{"2147483648", refuse, ignore, false, 0, 0},
                    scan_case{"2147483648", clamp, ignore, true, INT_MAX, 10},
                    scan_case{"-2147483649", clamp, ignore, true, INT_MIN, 11},
                    scan_case{"99999999999999999999999 s", clamp, ignore, true, INT_MAX, 23},
                    scan_case{"-99999999999999999999999", clamp, whole, true, INT_MIN, 24},
                    scan_case{"99999999999999999999999", refuse, ignore, false, 0, 0}));

// Without an end pointer the reader still reads.
TEST(ScanInt, EndPointerIsOptional) {
  int value = 0;
  EXPECT_TRUE(scan_int("17", &value, int_overflow::refuse, int_rest::refuse));
  EXPECT_EQ(value, 17);
}

}  // namespace
