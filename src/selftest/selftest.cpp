// The self-test runner: builds the sieve with the self-test's own settings,
// runs each case's class through the per-class path with its kernel, checks
// every check record on the host and the factors the class reports against
// the published ones (or, for anything else, against the host's own power),
// and prints one line per kernel and the summary. Nothing is written to disk.
#include "selftest/selftest.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bignum/dn.h"
#include "bignum/verify.h"
#include "device/gpu.h"
#include "kernels/kernel_table.h"
#include "kernels/result_layout.h"
#include "run/class_runner.h"
#include "run/timer.h"
#include "selftest/known_factors.h"
#include "selftest/selftest_cases.h"
#include "sieve/gpusieve.h"

namespace {

// The self-test's sieve: the default number of sieving primes, blocks of 8192
// bits and a small window, so that -st2's wide classes span several windows.
constexpr int kSievePrimes = DEFAULT_SIEVE_PRIMES;
constexpr int kProcessBits = 8192;
constexpr int kSieveBits = 4 * 65536;

// The candidate of k as a dn number: k*2^n + 1, or 2*k*(2^p - 1) + 1 = k*2^(p+1) - 2k + 1.
void candidate_dn(int fermat, unsigned exponent, uint64_t k, unsigned* q) {
  unsigned shifted[DN_WORDS] = {0};
  const unsigned shift = fermat ? exponent : exponent + 1;
  const unsigned words = shift / 32, bits = shift % 32;
  shifted[0] = words + 3;
  for (unsigned i = 0; i < 2; i++) {
    const uint64_t part = (uint64_t)(unsigned)(k >> (32 * i)) << bits;
    shifted[1 + words + i] |= (unsigned)part;
    shifted[2 + words + i] |= (unsigned)(part >> 32);
  }
  dn_normalize(shifted);
  unsigned one[2] = {1, 1};
  if (fermat) {
    dn_add(shifted, one, q);
    return;
  }
  unsigned two_k[4] = {3, (unsigned)(k << 1), (unsigned)(k >> 31), (unsigned)(k >> 63)};
  unsigned t[DN_WORDS];
  dn_sub(shifted, two_k, t);
  dn_add(t, one, q);
  dn_normalize(q);
}

// Whether q (normalised, non-zero) divides the number: 2^(2^p) = 2 mod q for
// MM_p; 2^(2^(n-2)) = 1 or q - 1 for the Fermat search.
bool host_confirms(int fermat, unsigned exponent, unsigned* q) {
  unsigned v[DN_WORDS];
  power_of_power_mod(fermat ? exponent - 2 : exponent, q, v);
  dn_normalize(v);
  if (!fermat) return v[0] == 1 && v[1] == 2;
  if (v[0] == 1 && v[1] == 1) return true;
  unsigned one[2] = {1, 1};
  unsigned q_minus_1[DN_WORDS];
  dn_sub(q, one, q_minus_1);
  return dn_equal(v, q_minus_1) != 0;
}

// What the check records of one class showed.
struct record_log_t {
  const selftest_case_t* c;
  int records = 0;
  check_record_result_t first_bad = CHECK_RECORD_OK;
  unsigned divisor = 0;
  bool other_candidate = false;  // a record of a candidate other than k_base's, where only k_base's may come
};

bool check_one_record(mystuff_t* mystuff, void* context) {
  record_log_t* log = static_cast<record_log_t*>(context);
  cudaMemcpy(mystuff->h_RES + RES_CHECK, mystuff->d_RES + RES_CHECK, CHECK_RECORD_WORDS * sizeof(unsigned int),
             cudaMemcpyDeviceToHost);
  const unsigned* record = mystuff->h_RES + RES_CHECK;
  const unsigned e = mystuff->stage.fermat ? mystuff->stage.exponent - 2 : mystuff->stage.exponent;
  log->records++;
  unsigned d = 0;
  const check_record_result_t r = check_record(record, e, mystuff->verbosity, &d);
  if (r != CHECK_RECORD_OK && log->first_bad == CHECK_RECORD_OK) {
    log->first_bad = r;
    log->divisor = d;
  }
  if (log->c->record == SELFTEST_RECORD_OF_FIRST && r != CHECK_RECORD_BAD_LENGTH) {
    unsigned q[DN_WORDS], expected[DN_WORDS];
    q[0] = record[0];
    for (unsigned i = 0; i < record[0]; i++) q[1 + i] = record[1 + i];
    dn_normalize(q);
    candidate_dn(log->c->fermat, log->c->exponent, log->c->k_base, expected);
    if (!dn_equal(q, expected)) log->other_candidate = true;
  }
  return true;  // logged for the case's verdict; the class goes on
}

const char* record_problem(const record_log_t& log, char* text, size_t size) {
  switch (log.first_bad) {
    case CHECK_RECORD_OK: return nullptr;
    case CHECK_RECORD_BAD_LENGTH: return "check record of invalid length";
    case CHECK_RECORD_CLASS: return "check record: q divisible by 2, 3, 5, 7 or 11";
    case CHECK_RECORD_SIEVE: std::snprintf(text, size, "check record: q divisible by %u", log.divisor); return text;
    case CHECK_RECORD_MISMATCH: return "check record: residue differs from the CPU's";
  }
  return nullptr;
}

void describe_case(const selftest_case_t& c, char* text, size_t size) {
  if (c.fermat) {
    std::snprintf(text, size, "k*2^%u+1, %d bits, k %" PRIu64 " to %" PRIu64, c.exponent, c.bit_max_stage, c.k_base,
                  c.k_max);
  } else {
    std::snprintf(text, size, "MM%u, %d bits, k %" PRIu64 " to %" PRIu64, c.exponent, c.bit_max_stage, c.k_base,
                  c.k_max);
  }
}

// Runs one case; returns whether it passed, and the reasons when not. A CUDA
// error sets *cuda_failed.
bool run_case(mystuff_t* m, const selftest_case_t& c, std::string* why, bool* cuda_failed) {
  m->stage.fermat = c.fermat;
  m->stage.exponent = c.exponent;
  m->stage.bit_min = c.bit_min;
  m->stage.bit_max = c.bit_max_stage;
  m->kernel = &kernel_rows[c.row];
  record_log_t log;
  log.c = &c;
  run_class_windows(c.k_base, c.k_max, m, check_one_record, &log);
  const cudaError_t e = cudaGetLastError();
  if (e != cudaSuccess) {
    *why = std::string("CUDA error: ") + cudaGetErrorString(e);
    *cuda_failed = true;
    return false;
  }

  std::vector<std::string> problems;
  char text[200];
  if (const char* p = record_problem(log, text, sizeof(text))) problems.push_back(p);
  if (log.records == 0) problems.push_back("no check record");
  if (log.other_candidate) problems.push_back("check record of another candidate");

  // The factors of the class: the published one must be among them, and any
  // other must divide the number by the CPU's own reckoning.
  const unsigned count = m->h_RES[RES_COUNT];
  const unsigned w = m->h_RES[RES_ENTRY_WORDS];
  bool published_seen = false;
  unsigned stored = 0;
  for (unsigned i = 0;
       i < count && i < RES_MAX_ENTRIES && w > 0 && w <= 8 && RES_ENTRIES + (i + 1) * w <= RES_ENTRIES_END;
       i++, stored++) {
    unsigned f[DN_WORDS];
    f[0] = w;
    for (unsigned j = 0; j < w; j++) f[1 + j] = m->h_RES[RES_ENTRIES + i * w + j];
    dn_normalize(f);
    char decimal[160];
    dn_print(f, decimal);
    if (c.factor >= 0 && std::strcmp(decimal, known_factors[c.factor].q) == 0) {
      published_seen = true;
    } else if (f[0] == 0 || !host_confirms(c.fermat, c.exponent, f)) {
      problems.push_back(std::string("reported ") + decimal + ", which is no factor");
    } else if (m->verbosity >= 1) {
      std::printf("  note: %s also reports %s, which the CPU confirms as a factor\n", kernel_rows[c.row].name, decimal);
    }
  }
  if (count > stored) problems.push_back("reported more factors than it stored");
  if (c.factor >= 0 && !published_seen)
    problems.push_back(std::string("the published factor ") + known_factors[c.factor].q + " was not reported");

  for (size_t i = 0; i < problems.size(); i++) *why += (i ? "; " : "") + problems[i];
  return problems.empty();
}

}  // namespace

int run_selftest(mystuff_t* user, selftest_level_t level) {
  const char* option = level == SELFTEST_LONG ? "-st2" : "-st";
  static mystuff_t m;
  mystuff_init(&m);
  m.h_RES = user->h_RES;
  m.d_RES = user->d_RES;
  // Verbosity 88's short classes would cut windows off; 3 shows every record checked.
  m.verbosity = user->verbosity > 3 ? 3 : user->verbosity;
  m.sieve.primes = kSievePrimes;
  m.sieve.primes_auto = 0;
  m.sieve.size = kSieveBits;
  m.sieve.processing_size = kProcessBits;
  // Sieve tables of the self-test's own settings, built afresh and freed after.
  gpusieve_free(&m.sieve);
  gpusieve_init(&m.sieve, m.stage);

  selftest_sieve_t sieve;
  sieve.primes.resize((size_t)m.sieve.primes);
  tiny_soe((unsigned)m.sieve.primes, sieve.primes.data());

  struct timeval timer;
  timer_init(&timer);
  if (m.verbosity >= 1) std::printf("Self-test (%s): every factoring kernel on classes with known answers\n", option);
  int tests = 0, failed_tests = 0;
  std::string failed_kernels;
  bool cuda_failed = false;
  for (int r = 0; r < kernel_row_count && !cuda_failed; r++) {
    const std::vector<selftest_case_t> cases = selftest_cases(r, level, sieve, (uint64_t)kSieveBits);
    int passed = 0, failed = 0;
    for (const selftest_case_t& c : cases) {
      std::string why;
      if (run_case(&m, c, &why, &cuda_failed)) {
        passed++;
      } else {
        failed++;
        char text[160];
        describe_case(c, text, sizeof(text));
        std::printf("  FAILED %s: %s: %s\n", kernel_rows[r].name, text, why.c_str());
      }
      if (cuda_failed) break;
    }
    // A kernel without cases would pass unseen; count it as failed.
    if (cases.empty()) {
      failed++;
      std::printf("  FAILED %s: no test case\n", kernel_rows[r].name);
    }
    std::printf("%-29s tests %3d  passed %3d  failed %3d\n", kernel_rows[r].name, passed + failed, passed, failed);
    std::fflush(stdout);
    tests += passed + failed;
    failed_tests += failed;
    if (failed > 0) failed_kernels += std::string(failed_kernels.empty() ? "" : ", ") + kernel_rows[r].name;
  }

  gpusieve_free(&m.sieve);
  const uint64_t ms = timer_diff(&timer) / 1000;
  if (cuda_failed) std::printf("Self-test stopped by a CUDA error; the kernels after it were not tested\n");
  if (failed_tests == 0 && !cuda_failed) {
    std::printf("Self-test %s: %d kernels, %d tests, all passed (%" PRIu64 ".%03" PRIu64 " s)\n", option,
                kernel_row_count, tests, ms / 1000, ms % 1000);
    return 0;
  }
  std::printf("Self-test %s: %d kernels, %d tests, %d failed, in %s (%" PRIu64 ".%03" PRIu64 " s)\n", option,
              kernel_row_count, tests, failed_tests, failed_kernels.c_str(), ms / 1000, ms % 1000);
  return 1;
}
