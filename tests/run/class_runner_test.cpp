// The per-class loop on its own: the windows of a class at the top of the k
// range, an empty class, and the printing of a class's factor entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "common/run_state.h"
#include "device/gpu.h"
#include "harness.h"
#include "krange/krange.h"
#include "run/class_runner.h"
#include "run/mystuff.h"

namespace {

// A Fermat stage k*2^40+1 from 103 to 104 bits, whose k range ends at 2^64 - 1,
// with a small window so that a class spans only a few of them.
void fermat40_record(mystuff_t* m) {
  run_state(m, stage_t{1, 40, 103, 104, 0, 0});
  m->sieve.size = 2 * 65536;
  m->sieve.processing_size = 8192;
  m->sieve.primes = 54;
  m->sieve.primes_auto = 0;
  std::strcpy(m->settings.progress_header, "header");
  std::strcpy(m->settings.progress_format, "%C blocks");
  cudaHostAlloc((void**)&m->h_RES, 400, 0);
  cudaMalloc((void**)&m->d_RES, 400);
}

struct ClassLoop : ::testing::Test {
  std::string dir = make_scratch_dir();
  ~ClassLoop() override { remove_tree(dir); }
};

// Adding a window's 4620*S to the last window's first k passes 2^64: the class
// must end there instead of wrapping around to tiny k.
TEST_F(ClassLoop, ClassWhoseLastWindowEndsAtTheTopOfK) {
  run_result r = run_in_child(dir, [] {
    static mystuff_t m;
    fermat40_record(&m);
    const uint64_t S = (uint64_t)m.sieve.size;
    uint64_t k_base = UINT64_MAX - CLASS_MODULUS * (2 * S - 1);
    while (!class_needed(1, 40, k_base, 0)) k_base--;
    run_class(k_base, UINT64_MAX, &m);
    std::printf("blocks=%d\n", m.blocks_launched);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("blocks=32\n"), std::string::npos) << r.out;  // two windows of 16 blocks
}

// A class whose first k lies past the stage's last k launches nothing and
// still prints its progress line.
TEST_F(ClassLoop, ClassWithoutMultipliers) {
  run_result r = run_in_child(dir, [] {
    static mystuff_t m;
    fermat40_record(&m);
    m.current_class = 17;
    const uint64_t k_max = (uint64_t)1 << 63;
    int found = run_class(k_max + 1, k_max, &m);
    std::printf("found=%d blocks=%d\n", found, m.blocks_launched);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "header\n  17 blocks\nfound=0 blocks=0\n");
}

struct entries_case {
  const char* name;
  unsigned words;
  unsigned count;
  int lines;      // factor lines printed
  int not_shown;  // count in the additional-factors line, 0: none
};
void PrintTo(const entries_case& c, std::ostream* os) { *os << c.name; }

class ClassFactors : public ClassLoop, public ::testing::WithParamInterface<entries_case> {};

TEST_P(ClassFactors, PrintsTheStoredEntries) {
  const entries_case& c = GetParam();
  run_result r = run_in_child(dir, [&] {
    static mystuff_t m;
    static unsigned int res[100];
    mystuff_init(&m);
    std::strcpy(m.number_name, "MM31");
    std::strcpy(m.kernel_name, "tolvar_barrett89_M31gs");
    m.h_RES = res;
    res[0] = c.count;
    res[1] = c.words;
    // Entry i holds the value 1000 + i in its lowest word.
    for (unsigned i = 0; 2 + (i + 1) * c.words <= 80; i++) res[2 + i * c.words] = 1000 + i;
    return print_class_factors(&m) == (int)c.count ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0) << r.out;
  std::string expected;
  for (int i = 0; i < c.lines; i++) expected += "MM31 has a factor: " + std::to_string(1000 + i) + "\n";
  if (c.not_shown) expected += "MM31: " + std::to_string(c.not_shown) + " additional factors not shown\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(read_file(dir + "/results.txt").size() > 0, c.count > 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassFactors,
    ::testing::Values(entries_case{"none", 3, 0, 0, 0}, entries_case{"ten_of_7_words", 7, 10, 10, 0},
                      entries_case{"eleven_of_3_words", 3, 11, 10, 1}, entries_case{"nine_of_8_words", 8, 9, 9, 0},
                      entries_case{"ten_of_8_words", 8, 10, 9, 1}, entries_case{"wrapped_count", 5, 10000, 10, 9990}),
    [](const ::testing::TestParamInfo<entries_case>& info) { return std::string(info.param.name); });

}  // namespace
