// Host verification of the kernels' check records and the Fermat index of a
// factor, both computed with the dn numbers.
#include "bignum/verify.h"

#include <cstdio>
#include <cstring>

#include "bignum/dn.h"
#include "device/gpu.h"

// Each pass squares v, which adds one to the inner exponent: e = 6 runs j = 4 and 5 and yields
// 2^(2^5), then 2^(2^6) mod q. Reducing after every squaring holds v below q, so the next product
// needs at most twice q's limbs.
void power_of_power_mod(unsigned int e, unsigned int* q, unsigned int* v) {
  v[0] = 1;
  v[1] = 0x10000;
  for (unsigned int j = 4; j < e; j++) {
    dn_mul(v, v, v);
    dn_mod(v, q, v);
  }
}

check_record_result_t check_record(const unsigned int* record, unsigned int e, int verbosity, unsigned int* divisor) {
  const unsigned int n = record[0];
  // A record longer than the buffer's CHECK_RECORD_WORDS cannot come from a
  // working kernel; reading it would run past the buffer.
  if (2 * n + 1 > CHECK_RECORD_WORDS) return CHECK_RECORD_BAD_LENGTH;
  unsigned int q[32];
  unsigned int g[32];
  q[0] = n;
  g[0] = n;
  for (unsigned int i = 0; i < n; i++) {
    q[1 + i] = record[1 + i];
    g[1 + i] = record[1 + n + i];
  }
  dn_normalize(g);

  if (verbosity > 2) {
    char q_text[160];
    char g_text[160];
    dn_print(q, q_text);
    dn_print(g, g_text);
    std::printf("Verifying (2^(2^%d)) %% %s = %s\n", (int)e, q_text, g_text);
  }

  // The zero test reads only the count, so zero top limbs must go first. An all-zero q then
  // returns here and never becomes the divisor of dn_mod.
  dn_normalize(q);
  if (q[0] == 0 || dn_mod_int(q, 2) == 0 || dn_mod_int(q, 3) == 0 || dn_mod_int(q, 5) == 0 || dn_mod_int(q, 7) == 0 ||
      dn_mod_int(q, 11) == 0)
    return CHECK_RECORD_CLASS;
  // Composite d need no special case: with 2 to 11 ruled out, the first d that divides is prime.
  // For q = 13 * 17 the loop reports 13 and never reaches 221.
  for (unsigned int d = 13; d <= 251; d++) {
    if (dn_mod_int(q, d) == 0) {
      if (divisor != nullptr) *divisor = d;
      return CHECK_RECORD_SIEVE;
    }
  }
  // These divisors only produce warnings and leave the result unchanged. The gap from 252 to 256
  // loses nothing, as each of those has a factor 2, 3 or 11.
  if (verbosity > 2) {
    for (unsigned int d = 257; d < 2000; d++) {
      if (dn_mod_int(q, d) == 0) {
        std::printf(
            "WARNING: Factor divisible by %i.  Only occasionally should GPU sieve let small factors slip through\n",
            (int)d);
      }
    }
  }

  unsigned int v[DN_WORDS];
  // v comes back fully reduced, so the record's residue must be below q too; a congruent but
  // larger value counts as a mismatch.
  power_of_power_mod(e, q, v);
  return dn_equal(v, g) ? CHECK_RECORD_OK : CHECK_RECORD_MISMATCH;
}

std::string check_record_text(check_record_result_t result, const unsigned int* record, unsigned int divisor) {
  switch (result) {
    case CHECK_RECORD_OK: break;
    case CHECK_RECORD_BAD_LENGTH:
      return "ERROR: Verifying on CPU failed.\tCheck record length " + std::to_string(record[0]) + " is invalid.\n";
    case CHECK_RECORD_CLASS: return "ERROR: Class problems.  Factor divisible by 2, 3, 5, 7, or 11\n";
    case CHECK_RECORD_SIEVE:
      return "ERROR: GPU sieve problems.  Factor divisible by " + std::to_string((int)divisor) + "\n";
    case CHECK_RECORD_MISMATCH:
      return "ERROR: Verifying on CPU failed.\tRemainder didn't match. Possible problems exist.\n";
  }
  return "";
}

bool validate_check_record(const unsigned int* record, unsigned int e, int verbosity) {
  unsigned int d = 0;
  const check_record_result_t result = check_record(record, e, verbosity, &d);
  if (result == CHECK_RECORD_OK) return true;
  std::fputs(check_record_text(result, record, d).c_str(), stdout);
  std::fflush(stdout);
  return false;
}

bool validate_exponentiation(unsigned int* h_RES, const unsigned int* d_RES, const stage_t& stage, int verbosity) {
  cudaMemcpy(h_RES + RES_CHECK, d_RES + RES_CHECK, CHECK_RECORD_WORDS * sizeof(unsigned int), cudaMemcpyDeviceToHost);
  // A Fermat stage is checked at exponent - 2, the same index where which_fermat_number starts its
  // search.
  const unsigned int e = stage.fermat ? stage.exponent - 2 : stage.exponent;
  return validate_check_record(h_RES + RES_CHECK, e, verbosity);
}

// Walks r down from exponent - 2. If f divides F_m, 2^(2^m) is -1 mod f and every higher power is
// 1, so the first r whose power is not 1 is m. With exponent 20 and a factor of F_16, r = 18 and
// 17 give 1 and 16 is returned.
int which_fermat_number(const unsigned int* h_RES, unsigned int exponent, int j) {
  const unsigned int* res = h_RES;
  const unsigned int w = res[RES_ENTRY_WORDS];
  int r = (int)exponent - 2;
  if (r <= 5) return r;
  // An entry must lie within the entry words; anything else is no factor the
  // kernels stored, and there is nothing to divide by.
  if (w == 0 || w > 31 || j < 0 || RES_ENTRIES + (j + 1) * w > RES_ENTRIES_END) return r;
  // Holds the count and up to 31 limbs, the bound tested on w above.
  unsigned int f[32];
  f[0] = w;
  for (unsigned int i = 0; i < w; i++) f[1 + i] = res[RES_ENTRIES + j * w + i];
  dn_normalize(f);
  if (f[0] == 0) return r;

  unsigned int one[2] = {1, 1};
  unsigned int v[DN_WORDS];
  for (;;) {
    power_of_power_mod((unsigned int)r, f, v);
    if (!dn_equal(v, one)) return r;
    r--;
    if (r == 5) return 5;
  }
}
