// The factoring kernels through the device layer, with GMP and the published
// factors as oracles: factor reports and their slots, the check record, k past
// 2^64, blocks without candidates, and the slot counter across launches.
#include <gmp.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/candidate.h"
#include "common/seed.h"
#include "kernels/tf_kernel.cuh"
#include "run/mystuff.h"
#include "tf_harness.h"

namespace {

constexpr unsigned kSentinel = 0xA5A5A5A5u;
constexpr unsigned __int128 kTwo64 = (unsigned __int128)1 << 64;

std::vector<unsigned> fresh_result_buffer() {
  std::vector<unsigned> res(100, kSentinel);
  res[0] = 0;  // the host zeroes the count at the start of a class
  return res;
}

// What the kernel must find among the set bits of a launch, by GMP.
struct expected_t {
  std::multiset<std::string> reported;  // hex q of every reported candidate
  std::vector<std::string> block0_q;    // hex q of the candidates of block 0
  std::vector<std::string> block0_r;    // and their residues
};

expected_t expect(const tf_launch_t& l) {
  expected_t x;
  for (unsigned b : l.set_bits) {
    mpz q, r;
    tf_q_of_k(q.z, l.row->fermat, l.exponent, l.k_base + (unsigned __int128)CLASS_MODULUS * b);
    tf_residue(r.z, l.row->fermat, l.exponent, q.z);
    if (tf_reported(l.row->fermat, q.z, r.z)) x.reported.insert(tf_hex(q.z));
    if (b < l.process_bits) {
      x.block0_q.push_back(tf_hex(q.z));
      x.block0_r.push_back(tf_hex(r.z));
    }
  }
  return x;
}

// Entries 0 .. stored-1 as hex, and the words after them untouched.
std::multiset<std::string> stored_entries(const std::vector<unsigned>& res, int words, int stored) {
  std::multiset<std::string> out;
  for (int j = 0; j < stored; j++) {
    mpz v;
    tf_mpz_of_words(v.z, res, 2 + j * words, words);
    out.insert(tf_hex(v.z));
  }
  for (int w = 2 + stored * words; w < 80; w++) EXPECT_EQ(res[w], kSentinel) << "word " << w;
  return out;
}

int slots_stored(int count, int words) {
  int n = 0;
  while (n < count && n <= 9 && 2 + (n + 1) * words <= 80) n++;
  return n;
}

// The check record: q one of block 0's candidates and r its residue.
void check_record(const std::vector<unsigned>& res, const expected_t& x, int words) {
  if (x.block0_q.empty()) {
    EXPECT_EQ(res[80], 0u);
    return;
  }
  ASSERT_EQ(res[80], (unsigned)words);
  mpz q, r;
  tf_mpz_of_words(q.z, res, 81, words);
  tf_mpz_of_words(r.z, res, 81 + words, words);
  const auto it = std::find(x.block0_q.begin(), x.block0_q.end(), tf_hex(q.z));
  ASSERT_NE(it, x.block0_q.end()) << "record q " << tf_hex(q.z) << " is no candidate of block 0";
  EXPECT_EQ(tf_hex(r.z), x.block0_r[it - x.block0_q.begin()]) << "residue of q " << tf_hex(q.z);
}

void check_launch(const tf_launch_t& l, const std::vector<unsigned>& res, const expected_t& x) {
  const int count = (int)x.reported.size();
  ASSERT_EQ(res[0], (unsigned)count);
  if (count > 0) {
    EXPECT_EQ(res[1], (unsigned)l.row->words);
  }
  const auto got = stored_entries(res, l.row->words, slots_stored(count, l.row->words));
  if (count <= slots_stored(count, l.row->words)) {
    EXPECT_EQ(got, x.reported);
  }
  check_record(res, x, l.row->words);
}

}  // namespace

// ---------------------------------------------------------------------------
// A published factor on a set bit among other candidates, for every kernel
// whose family and size hold one.

struct known_case_t {
  const kernel_row_t* row;
  tf_known_factor_t factor;
};

std::vector<known_case_t> known_cases() {
  std::vector<known_case_t> cases;
  for (int i = 0; i < kernel_row_count; i++) {
    const kernel_row_t& row = kernel_rows[i];
    for (const auto& f : tf_known_factors)
      if (f.fermat == row.fermat && f.exponent >= row.n_min && f.exponent <= row.n_max && f.bits <= row.bit_limit)
        cases.push_back({&row, f});
  }
  return cases;
}

class KnownFactor : public testing::TestWithParam<known_case_t> {};

TEST_P(KnownFactor, ReportedInItsSlotAndNothingElse) {
  const known_case_t& c = GetParam();
  {
    mpz q, published;
    tf_q_of_k(q.z, c.factor.fermat, c.factor.exponent, c.factor.k);
    mpz_set_str(published.z, c.factor.q, 10);
    ASSERT_EQ(mpz_cmp(q.z, published.z), 0) << "the candidate form does not give the published factor";
  }
  tf_launch_t l = tf_launch(c.row, c.factor.exponent, 0);
  l.blocks = 2;
  // In block 1 where k allows, so that a block's offset into the window counts.
  const unsigned i0 = (unsigned)std::min<unsigned long long>(c.factor.k / CLASS_MODULUS, l.process_bits + 77);
  l.k_base = c.factor.k - (unsigned long long)CLASS_MODULUS * i0;
  // Other candidates around it, as far as their q stay within the kernel's range.
  for (unsigned b : std::set<unsigned>{0, 1, 31, 32, 100, 4095, 8191, 8192, 8224, 16383, i0}) {
    mpz q;
    tf_q_of_k(q.z, c.row->fermat, c.factor.exponent, l.k_base + (unsigned __int128)CLASS_MODULUS * b);
    if (b == i0 || (int)mpz_sizeinbase(q.z, 2) <= c.row->bit_limit) l.set_bits.push_back(b);
  }

  std::vector<unsigned> res = fresh_result_buffer();
  tf_run(l, res);
  const expected_t x = expect(l);
  ASSERT_GE(x.reported.size(), 1u);
  check_launch(l, res, x);
}

INSTANTIATE_TEST_SUITE_P(Kernels, KnownFactor, testing::ValuesIn(known_cases()),
                         [](const testing::TestParamInfo<known_case_t>& info) {
                           return std::string(info.param.row->name) + "_k" + std::to_string(info.param.factor.k);
                         });

// ---------------------------------------------------------------------------
// The check record against GMP for random candidates at the bottom and top bit
// levels of every kernel (a stage b holds 2^(b-1) <= q < 2^b).

namespace {

// The lowest stage a row serves: one above the previous row of its family and
// range, or the first stage the work file admits for that range.
int bottom_level(int index) {
  const kernel_row_t& row = kernel_rows[index];
  if (index > 0) {
    const kernel_row_t& prev = kernel_rows[index - 1];
    if (prev.fermat == row.fermat && prev.n_min == row.n_min) return prev.bit_limit + 1;
  }
  if (!row.fermat) return (int)row.n_min + 21;
  static const int band_first[] = {65, 65, 97, 129, 161, 193, 225};
  return band_first[row.n_min / 32];
}

}  // namespace

class Residue : public testing::TestWithParam<int> {};

TEST_P(Residue, CheckRecordMatchesGmpAtBottomAndTopLevels) {
  const int index = GetParam();
  const kernel_row_t* row = &kernel_rows[index];
  gmp_randstate_t rnd;
  gmp_randinit_mt(rnd);
  gmp_randseed_ui(rnd, test_seed(1000 + index));
  for (int level : {bottom_level(index), row->bit_limit}) {
    // For the Fermat search an n of the row's range that leaves k about 32 bits.
    unsigned n = row->n_min;
    if (row->fermat) n = (unsigned)std::clamp(level - 33, std::max((int)row->n_min, 28), (int)row->n_max);
    mpz lo, hi, span, k, q;
    if (row->fermat) {
      ASSERT_GE(level - 1, (int)n);
      mpz_ui_pow_ui(lo.z, 2, level - 1 - n);
      mpz_ui_pow_ui(hi.z, 2, level - n);
      mpz_sub_ui(hi.z, hi.z, 1);
    } else {
      mpz m2;  // 2 (2^p - 1)
      candidate_step(m2, 0, n);
      mpz_ui_pow_ui(lo.z, 2, level - 1);
      mpz_cdiv_q(lo.z, lo.z, m2.z);
      mpz_ui_pow_ui(hi.z, 2, level);
      mpz_sub_ui(hi.z, hi.z, 2);
      mpz_fdiv_q(hi.z, hi.z, m2.z);
    }
    // k past 2^64 only as far as one window from a 64-bit k_base reaches.
    mpz reach;
    mpz_ui_pow_ui(reach.z, 2, 64);
    mpz_add_ui(reach.z, reach.z, (unsigned long)CLASS_MODULUS * 8000);
    if (mpz_cmp(hi.z, reach.z) > 0) mpz_set(hi.z, reach.z);
    ASSERT_LE(mpz_cmp(lo.z, hi.z), 0);
    for (int trial = 0; trial < 3; trial++) {
      mpz_sub(span.z, hi.z, lo.z);
      mpz_add_ui(span.z, span.z, 1);
      mpz_urandomm(k.z, rnd, span.z);
      mpz_add(k.z, k.z, lo.z);
      if (trial == 0) mpz_set(k.z, level == row->bit_limit ? hi.z : lo.z);  // the extreme candidate first
      unsigned __int128 kk = 0;
      {
        unsigned long long words[2] = {0, 0};
        mpz_export(words, nullptr, -1, 8, 0, 0, k.z);
        kk = ((unsigned __int128)words[1] << 64) | words[0];
      }
      unsigned i = 0;
      if (kk >= kTwo64)
        i = (unsigned)((kk - (kTwo64 - 1) + CLASS_MODULUS - 1) / CLASS_MODULUS);
      else
        i = (unsigned)std::min<unsigned __int128>(kk / CLASS_MODULUS, trial * 1000u);
      tf_launch_t l = tf_launch(row, n, kk - (unsigned __int128)CLASS_MODULUS * i);
      l.set_bits = {i};
      SCOPED_TRACE(testing::Message() << "level " << level << " n " << n << " k " << tf_hex(k.z) << " bit " << i);
      tf_q_of_k(q.z, row->fermat, n, kk);
      ASSERT_EQ(mpz_sizeinbase(q.z, 2), (size_t)level);
      std::vector<unsigned> res = fresh_result_buffer();
      tf_run(l, res);
      const expected_t x = expect(l);
      check_launch(l, res, x);
      mpz recorded;
      tf_mpz_of_words(recorded.z, res, 81, row->words);
      EXPECT_EQ(mpz_cmp(recorded.z, q.z), 0);
    }
  }
  gmp_randclear(rnd);
}

INSTANTIATE_TEST_SUITE_P(Kernels, Residue, testing::Range(0, kernel_row_count),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(kernel_rows[info.param].name);
                         });

// ---------------------------------------------------------------------------
// Window layouts.

struct layout_case_t {
  const char* kernel;
  unsigned exponent;
  unsigned long long k_base;
  int blocks;
  std::vector<unsigned> bits;
  const char* what;
  unsigned process_bits = 8192;
  int shared_bytes = -1;
};

class Layout : public testing::TestWithParam<layout_case_t> {};

TEST_P(Layout, ReportsAndRecordMatchGmp) {
  const layout_case_t& c = GetParam();
  tf_launch_t l = tf_launch(tf_row(c.kernel), c.exponent, c.k_base);
  ASSERT_NE(l.row, nullptr);
  l.blocks = c.blocks;
  l.set_bits = c.bits;
  l.process_bits = c.process_bits;
  l.shared_bytes = c.shared_bytes;
  std::vector<unsigned> res = fresh_result_buffer();
  res[80] = 0xDEADBEEFu;  // a stale length: every launch must leave word 80 valid
  tf_run(l, res);
  check_launch(l, res, expect(l));
}

// MM31 factor k = 41448832329225 sits on bit 8269 of a window from 41448832329225 - 4620 * 8269.
INSTANTIATE_TEST_SUITE_P(
    Kernels, Layout,
    testing::Values(
        layout_case_t{"tolvar_barrett89_M31gs",
                      31,
                      41448832329225ull - 4620ull * 8269,
                      2,
                      {8200, 8269, 9000},
                      "block0_without_candidates"},
        layout_case_t{"tolvar_barrett89_M31gs", 31, 41448832329225ull - 4620ull * 8269, 2, {}, "no_candidates"},
        layout_case_t{"tolvar_barrett89_M31gs", 31, 41448832329225ull - 4620ull * 77, 1, {77}, "single_factor"},
        // k = k_base + 4620 i passes 2^64 from bit 3 on.
        layout_case_t{"tolvar_barrett128_M61gs",
                      61,
                      0xFFFFFFFFFFFFFFFFull - 4620ull * 3 + 8,
                      1,
                      {3, 4, 5, 40, 300},
                      "k_past_2to64_mm"},
        layout_case_t{"tolvar_barrett128_F32_63gs",
                      63,
                      0xFFFFFFFFFFFFFFFFull - 4620ull * 3 + 8,
                      1,
                      {3, 4, 5, 40, 300},
                      "k_past_2to64_fermat"},
        layout_case_t{"tolvar_barrett96_F0_31gs",
                      31,
                      0xFFFFFFFFFFFFFFFFull - 4620ull * 3 + 2,
                      2,
                      {0, 1, 2, 3, 4, 8191, 8192},
                      "k_across_2to64"},
        // Several words per thread; the factor on a block's last bit. 100% of
        // 65536 4-byte slots is more than a block may have and is cut down.
        layout_case_t{"tolvar_barrett89_M31gs",
                      31,
                      41448832329225ull - 4620ull * 131071,
                      2,
                      {0, 8165, 8192, 65535, 65543, 131040, 131071},
                      "wide_blocks_factor_on_last_bit",
                      65536,
                      65536 * 4},
        // Too little shared memory asked for: the launch takes what the list needs.
        layout_case_t{"tolvar_barrett89_M31gs",
                      31,
                      41448832329225ull - 4620ull * 16684,
                      2,
                      {5, 16383, 16384, 16684, 32767},
                      "no_shared_memory_asked_for",
                      16384,
                      0}),
    [](const testing::TestParamInfo<layout_case_t>& info) { return std::string(info.param.what); });

TEST(KernelLaunchDeathTest, BlockSpanThatIsNoMultipleOf8192) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const kernel_row_t* row = tf_row("tolvar_barrett89_M31gs");
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(2, 1);
        row->launch(1, 4096, 31, int96_from_u64(1), nullptr, 12288, nullptr);
      },
      testing::ExitedWithCode(1), "^ERROR: factoring kernel launched with 12288 bits per block");
}

TEST(KernelLaunchDeathTest, FermatExponentOutsideTheKernelsRange) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const kernel_row_t* row = tf_row("tolvar_barrett96_F32_63gs");
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(2, 1);
        row->launch(1, 8192, 31, int96_from_u64(1), nullptr, 8192, nullptr);
      },
      testing::ExitedWithCode(1), "^ERROR: factoring kernel for n = 32 to 63 launched with n = 31\n$");
}

// Every bit of a block set: more candidates than one round of the position
// list holds, so the block lists and tests them in rounds; the factor sits on
// the first bit of a later round and on the last bit of the block.
class AllBitsSet : public testing::TestWithParam<unsigned> {};

TEST_P(AllBitsSet, FactorFoundInEveryRound) {
  const unsigned bit = GetParam();
  const unsigned long long k = 56474845800ull;  // MM31, 68 bits
  tf_launch_t l = tf_launch(tf_row("tolvar_barrett89_M31gs"), 31, k - 4620ull * bit);
  for (unsigned b = 0; b < l.process_bits; b++) l.set_bits.push_back(b);
  std::vector<unsigned> res = fresh_result_buffer();
  tf_run(l, res);
  const expected_t x = expect(l);
  ASSERT_GE(x.reported.size(), 1u);
  check_launch(l, res, x);
}

INSTANTIATE_TEST_SUITE_P(Kernels, AllBitsSet,
                         testing::Values(tf_list_capacity(8192), 2 * tf_list_capacity(8192), 8191u));

// ---------------------------------------------------------------------------
// Several factors in one class: the same factor on a set bit in launch after
// launch, word 0 never reset in between.

struct repeat_case_t {
  const char* kernel;
  int factor;  // index into tf_known_factors
  unsigned start_count;
  int launches;
};

class RepeatedFactor : public testing::TestWithParam<repeat_case_t> {};

TEST_P(RepeatedFactor, CountedInWordZeroStoredWhileSlotsLast) {
  const repeat_case_t& c = GetParam();
  const tf_known_factor_t& f = tf_known_factors[c.factor];
  tf_launch_t l = tf_launch(tf_row(c.kernel), f.exponent, f.k);
  ASSERT_NE(l.row, nullptr);
  l.set_bits = {0};
  std::vector<unsigned> res = fresh_result_buffer();
  res[0] = c.start_count;
  for (int i = 0; i < c.launches; i++) tf_run(l, res);

  // Slots are taken by an increment that wraps to 0 after 10000.
  unsigned count = c.start_count;
  std::vector<unsigned> slots;
  for (int i = 0; i < c.launches; i++) {
    slots.push_back(count);
    count = count >= 10000 ? 0 : count + 1;
  }
  EXPECT_EQ(res[0], count);
  EXPECT_EQ(res[1], (unsigned)l.row->words);
  const int w = l.row->words;
  mpz q, published;
  mpz_set_str(published.z, f.q, 10);
  for (int j = 0; 2 + (j + 1) * w <= 80; j++) {
    const bool stored = j <= 9 && std::find(slots.begin(), slots.end(), (unsigned)j) != slots.end();
    tf_mpz_of_words(q.z, res, 2 + j * w, w);
    if (stored) {
      EXPECT_EQ(mpz_cmp(q.z, published.z), 0) << "slot " << j;
    } else {
      for (int k = 0; k < w; k++) EXPECT_EQ(res[2 + j * w + k], kSentinel) << "slot " << j;
    }
  }
  for (int word = 2 + 10 * w > 80 ? 2 + 9 * w : 2 + 10 * w; word < 80; word++) EXPECT_EQ(res[word], kSentinel);
}

// Factor indices: 0 MM31 k=68745, 13 F167 (7 words), 14 F209 (8 words).
INSTANTIATE_TEST_SUITE_P(Kernels, RepeatedFactor,
                         testing::Values(repeat_case_t{"tolvar_barrett89_M31gs", 0, 0, 10},
                                         repeat_case_t{"tolvar_barrett89_M31gs", 0, 0, 11},
                                         repeat_case_t{"tolvar_barrett204_F160_191gs", 13, 0, 10},
                                         repeat_case_t{"tolvar_barrett204_F160_191gs", 13, 0, 11},
                                         repeat_case_t{"tolvar_barrett236_F192_223gs", 14, 0, 9},
                                         repeat_case_t{"tolvar_barrett236_F192_223gs", 14, 0, 10},
                                         repeat_case_t{"tolvar_barrett96_M31gs", 0, 9999, 3}));
