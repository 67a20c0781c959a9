// The GPU sieve in one unit: the host side builds the sieving-prime tables
// (pinfo, rowinfo) and drives the kernels; the kernels compute each prime's
// modular inverse and bit to clear and sieve the candidate bit array segment by
// segment.
#include "gpusieve.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernels/int_types.h"

unsigned int primes_per_thread = 0;

namespace {

// The sieve's layout constants, shared by host and GPU code.
constexpr int block_size_in_bytes = 8192;
constexpr int block_size = 65536;
constexpr int threadsPerBlock = 256;
constexpr int primesNotSieved = 5;
constexpr int primesHandledWithSpecialCode = 49;
[[maybe_unused]] constexpr int primesBelow64K = 6542;
[[maybe_unused]] constexpr int primesBelow128K = 12251;
[[maybe_unused]] constexpr int primesBelow1M = 82025;
constexpr int sieving64KCrossover = 25;
constexpr int sieving128KCrossover = 47;
constexpr int sieving1MCrossover = 317;

// The first prime index that lives in a row (257).
constexpr int first_row_prime = primesNotSieved + primesHandledWithSpecialCode;
// The largest configurable count rounds to 4202 rows; the row arrays hold 4224.
constexpr int max_sieve_primes = 1075000;
constexpr int rowinfo_rows = 4224;
// Word indices in rowinfo of the four row arrays and of the (prime, inverse) pairs.
constexpr int ri_offset = 0;
constexpr int ri_first_prime = rowinfo_rows;
constexpr int ri_stride = 2 * rowinfo_rows;
constexpr int ri_mask = 3 * rowinfo_rows;
constexpr int ri_pairs = 4 * rowinfo_rows;
// Fixed byte offsets in pinfo (64K rows are 2048 bytes, full rows 3072,
// packed rows 1024).
constexpr int special_row_bytes = 1024;
constexpr int crossover_row_offset = special_row_bytes + 2048 * sieving64KCrossover;  // 52224
constexpr int full_row_bytes = 3072;
constexpr int packed_row_bytes = 1024;
// First row and first prime index of each interleaved group.
constexpr int group128_first_row = sieving64KCrossover + 1;       // 26
constexpr int group1M_first_row = sieving128KCrossover + 1;       // 48
constexpr int group_large_first_row = sieving1MCrossover;         // 317
constexpr int group128_first_prime = first_row_prime + 256 * group128_first_row;  // 6710
constexpr int group1M_first_prime =
    group128_first_prime + 256 * (group1M_first_row - group128_first_row);  // 12342
constexpr int group_large_first_prime =
    group1M_first_prime + 256 * (group_large_first_row - group1M_first_row);  // 81206

// ---------------------------------------------------------------------------
// Device helpers

// The special-code primes 13 ... 251 and their ceiling reciprocals.
#define VORN_SPECIAL_PRIMES(X)                                                                            \
  X(13) X(17) X(19) X(23) X(29) X(31) X(37) X(41) X(43) X(47) X(53) X(59) X(61) X(67) X(71) X(73) X(79) \
  X(83) X(89) X(97) X(101) X(103) X(107) X(109) X(113) X(127) X(131) X(137) X(139) X(149) X(151) X(157) \
  X(163) X(167) X(173) X(179) X(181) X(191) X(193) X(197) X(199) X(211) X(223) X(227) X(229) X(233)     \
  X(239) X(241) X(251)
#define VORN_AS_PRIME(l) l##u,
#define VORN_AS_RCP(l) (0xFFFFFFFFu / (l##u) + 1u),
__device__ const unsigned special_primes[] = {VORN_SPECIAL_PRIMES(VORN_AS_PRIME)};
__device__ const unsigned special_rcp[] = {VORN_SPECIAL_PRIMES(VORN_AS_RCP)};
#undef VORN_AS_PRIME
#undef VORN_AS_RCP
#undef VORN_SPECIAL_PRIMES
static_assert(sizeof(special_primes) / sizeof(special_primes[0]) == primesHandledWithSpecialCode);

// x mod l for x < 2^31 from a 32-bit reciprocal of l. The ceiling reciprocal
// floor((2^32-1)/l) + 1 lies in (2^32/l, 2^32/l + 1): the quotient estimate is
// exact or 1 too big. The rounded one floor(2^32/l - 1/2) lies in
// (2^32/l - 1.5, 2^32/l - 0.5]: exact or 1 too small.
__device__ __forceinline__ unsigned mod_rcp(unsigned x, unsigned l, unsigned ceiling_rcp) {
  int r = (int)(x - __umulhi(x, ceiling_rcp) * l);
  if (r < 0) r += (int)l;
  return (unsigned)r;
}

// x mod l for x < 2^52 and l < 2^24. x is exact in double and the quotient
// estimate from the rounded 1/l is off by at most 1; one correction step makes
// the result exact.
__device__ __forceinline__ unsigned reduce52(unsigned long long x, unsigned l, double inv_l) {
  // Signed conversions: the values are far below 2^63, and a signed conversion
  // is one instruction where an unsigned one is a branch.
  const long long q = (long long)((double)(long long)x * inv_l);
  long long r = (long long)x - q * (long long)l;
  if (r < 0)
    r += l;
  else if (r >= (long long)l)
    r -= l;
  return (unsigned)r;
}

// a*b mod l for a, b <= l < 2^24.
__device__ __forceinline__ unsigned mulmod(unsigned a, unsigned b, unsigned l, double inv_l) {
  return reduce52((unsigned long long)a * b, l, inv_l);
}

// 2^e mod l.
__device__ __forceinline__ unsigned pow2mod(unsigned e, unsigned l, double inv_l) {
  unsigned r = 1;
  if (e == 0) return r;
  for (int b = 31 - __clz(e); b >= 0; --b) {
    r = mulmod(r, r, l, inv_l);
    if ((e >> b) & 1) {
      r <<= 1;
      if (r >= l) r -= l;
    }
  }
  return r;
}

// The inverse of a modulo l (0 < l < 2^31) by the extended Euclidean algorithm,
// or 0 when gcd(a, l) != 1. Also evaluated at compile time, for the class table.
__host__ __device__ constexpr unsigned inverse_mod(unsigned a, unsigned l) {
  int t = 0, new_t = 1;
  unsigned r = l, new_r = a % l;
  while (new_r != 0) {
    const unsigned q = r / new_r;
    const int next_t = t - (int)q * new_t;
    t = new_t;
    new_t = next_t;
    const unsigned next_r = r - q * new_r;
    r = new_r;
    new_r = next_r;
  }
  if (r != 1) return 0;
  return t < 0 ? (unsigned)(t + (int)l) : (unsigned)t;
}

// (q(k) - 1)/k mod l: 2*(2^p - 1) for MM_p, 2^n for k*2^n+1.
template <bool Fermat>
__device__ __forceinline__ unsigned k_multiplier(unsigned e, unsigned l, double inv_l) {
  const unsigned t = pow2mod(e, l, inv_l);
  if (Fermat) return t;
  const unsigned m = t == 0 ? l - 1 : t - 1;  // 2^p - 1
  const unsigned m2 = 2 * m;
  return m2 >= l ? m2 - l : m2;
}

}  // namespace

// The inverse of a modulo l (0 < l < 2^31), or 0 when gcd(a, l) != 1.
__device__ unsigned modularinverse(unsigned a, unsigned l) { return inverse_mod(a, l); }

namespace {

// Block 0 serves the special-code primes (threads 5 ... 53), whose bits to
// clear are 16-bit slots of the special row; block b >= 1 serves row b - 1,
// whose thread t owns the bits outside row_mask of word t of the row.
// Scalars only: every prime's state stays in registers.
__device__ __forceinline__ bool special_thread(int t) { return t >= primesNotSieved && t < first_row_prime; }
__device__ __forceinline__ int row_prime_index(const int* rowinfo, int r, int t) {
  return rowinfo[ri_first_prime + r] + rowinfo[ri_stride + r] * t;
}
__device__ __forceinline__ unsigned* row_word(const int* rowinfo, unsigned char* pinfo, int r, int t) {
  return reinterpret_cast<unsigned*>(pinfo + rowinfo[ri_offset + r]) + t;
}

// Per exponent: inv(l) = Delta^-1 mod l with Delta = 4620 * (q(k) - 1)/k, the
// step of the candidate from one bit to the next. The inverse is 0 when l
// divides Delta (then l divides no candidate at all).
template <bool Fermat, unsigned FixedExponent>
__device__ __forceinline__ void modular_inverses(unsigned exponent, int* rowinfo) {
  const unsigned e = FixedExponent ? FixedExponent : exponent;
  const int t = (int)threadIdx.x;
  int i;
  if (blockIdx.x == 0) {
    if (t < primesNotSieved || t >= first_row_prime) return;
    i = t;
  } else {
    i = first_row_prime + threadsPerBlock * ((int)blockIdx.x - 1) + t;
  }
  const unsigned l = (unsigned)rowinfo[ri_pairs + 2 * i];
  const double inv_l = 1.0 / l;
  const unsigned delta = mulmod(CLASS_MODULUS % l, k_multiplier<Fermat>(e, l, inv_l), l, inv_l);
  rowinfo[ri_pairs + 2 * i + 1] = (int)modularinverse(delta, l);
}

// l^-1 mod 4620 for every residue l mod 4620 prime to 4620 (0 elsewhere).
struct class_inverse_table_t {
  unsigned short v[CLASS_MODULUS];
};
constexpr class_inverse_table_t make_class_inverses() {
  class_inverse_table_t table{};
  for (unsigned a = 1; a < CLASS_MODULUS; ++a) table.v[a] = (unsigned short)inverse_mod(a, CLASS_MODULUS);
  return table;
}
__device__ const class_inverse_table_t class_inverses = make_class_inverses();

// Per class: pos(l) = -q(k_base) * inv(l) mod l, the first bit whose
// candidate l divides. A prime without an inverse gets the position l, which
// the sieve and the advance treat as "never".
//
// With q(k) = m*k + 1 and Delta = 4620*m, inv(l)*m = 1/4620 (mod l), so
// q(k_base)*inv(l) = k_base/4620 + inv(l): the position needs neither a power
// of 2 nor a 64-bit remainder per prime. The class's k_base = 4620*j + c
// (k_base < 2^64, so j < 2^52) gives k_base/4620 = j + c/4620, and c/4620 mod l
// is the exact quotient (c + t*l)/4620 with t = -c * l^-1 mod 4620.
__device__ __forceinline__ unsigned class_position(unsigned long long j, unsigned c, const int* rowinfo, int i) {
  const unsigned l = (unsigned)rowinfo[ri_pairs + 2 * i];
  const unsigned inv = (unsigned)rowinfo[ri_pairs + 2 * i + 1];
  if (inv == 0) return l;
  const unsigned t = (CLASS_MODULUS - c) * class_inverses.v[l % CLASS_MODULUS] % CLASS_MODULUS;
  const unsigned c_part = (unsigned)((c + (unsigned long long)t * l) / CLASS_MODULUS);  // 0 ... l
  unsigned s = reduce52(j, l, 1.0 / l) + c_part + inv;  // below 3l
  if (s >= l) s -= l;
  if (s >= l) s -= l;
  return s == 0 ? 0 : l - s;
}

// The positions follow from the inverses alone, so every number shares this body.
__device__ __forceinline__ void bit_to_clear(int96 k_base, int* rowinfo, unsigned char* pinfo) {
  const unsigned long long k = ((unsigned long long)k_base.d[1] << 32) | k_base.d[0];
  const unsigned long long j = k / CLASS_MODULUS;
  const unsigned c = (unsigned)(k - j * CLASS_MODULUS);
  const int t = (int)threadIdx.x;
  if (blockIdx.x == 0) {
    if (special_thread(t))
      reinterpret_cast<unsigned short*>(pinfo)[t] = (unsigned short)class_position(j, c, rowinfo, t);
    return;
  }
  const int r = (int)blockIdx.x - 1;
  unsigned* word = row_word(rowinfo, pinfo, r, t);
  const unsigned mask = (unsigned)rowinfo[ri_mask + r];
  *word = (*word & mask) | class_position(j, c, rowinfo, row_prime_index(rowinfo, r, t));
}

}  // namespace

// ---------------------------------------------------------------------------
// Kernels of the per-exponent and per-class set-up

__global__ void __launch_bounds__(threadsPerBlock, 1) CalcModularInverses(unsigned p, int* rowinfo) {
  modular_inverses<false, 0>(p, rowinfo);
}
__global__ void __launch_bounds__(threadsPerBlock, 1) CalcModularInversesFermat(int n, int* rowinfo) {
  modular_inverses<true, 0>((unsigned)n, rowinfo);
}
__global__ void __launch_bounds__(threadsPerBlock, 1)
    CalcBitToClear(unsigned, int96 k_base, int* rowinfo, unsigned char* pinfo) {
  bit_to_clear(k_base, rowinfo, pinfo);
}
__global__ void __launch_bounds__(threadsPerBlock, 1)
    CalcBitToClearFermat(int, int96 k_base, int* rowinfo, unsigned char* pinfo) {
  bit_to_clear(k_base, rowinfo, pinfo);
}

// The double Mersenne kernels: the generic bodies with p fixed.
#define VORN_MM_SIEVE_KERNELS(P)                                                                          \
  __global__ void __launch_bounds__(threadsPerBlock, 1) CalcModularInversesM##P(int* rowinfo) {          \
    modular_inverses<false, P>(P, rowinfo);                                                               \
  }                                                                                                       \
  __global__ void __launch_bounds__(threadsPerBlock, 1)                                                   \
      CalcBitToClearM##P(int96 k_base, int* rowinfo, unsigned char* pinfo) {                              \
    bit_to_clear(k_base, rowinfo, pinfo);                                                                 \
  }
VORN_MM_SIEVE_KERNELS(31)
VORN_MM_SIEVE_KERNELS(61)
VORN_MM_SIEVE_KERNELS(89)
VORN_MM_SIEVE_KERNELS(107)
VORN_MM_SIEVE_KERNELS(127)
#undef VORN_MM_SIEVE_KERNELS

namespace {
// (pos - S) mod l; a position of l or more ("never") stays.
__device__ __forceinline__ unsigned advanced(unsigned pos, unsigned l, int S) {
  if (pos >= l) return pos;
  const unsigned step = (unsigned)S % l;
  return pos >= step ? pos - step : pos + l - step;
}
}  // namespace

// Moves every prime's bit to clear to the next window.
__global__ void __launch_bounds__(threadsPerBlock, 1) AdvanceBitToClear(int S, int* rowinfo, unsigned char* pinfo) {
  const int t = (int)threadIdx.x;
  if (blockIdx.x == 0) {
    if (special_thread(t)) {
      unsigned short* slot = reinterpret_cast<unsigned short*>(pinfo) + t;
      *slot = (unsigned short)advanced(*slot, (unsigned)rowinfo[ri_pairs + 2 * t], S);
    }
    return;
  }
  const int r = (int)blockIdx.x - 1;
  unsigned* word = row_word(rowinfo, pinfo, r, t);
  const unsigned mask = (unsigned)rowinfo[ri_mask + r];
  const unsigned l = (unsigned)rowinfo[ri_pairs + 2 * row_prime_index(rowinfo, r, t)];
  *word = (*word & mask) | advanced(*word & ~mask, l, S);
}

// ---------------------------------------------------------------------------
// Segment sieve

namespace {

// The segment is the block's own shared memory: only its threads race on a word.
__device__ __forceinline__ void clear_bit(unsigned* segment, unsigned b) {
  atomicAnd_block(&segment[b >> 5], ~(1u << (b & 31)));
}

// Clears every bit of the segment starting at seg_start whose candidate l divides.
__device__ __forceinline__ void clear_multiples(unsigned* segment, unsigned seg_start, unsigned l, unsigned rcp,
                                                unsigned pos) {
  if (pos >= l) return;
  int f = (int)pos - (int)mod_rcp(seg_start, l, rcp);
  if (f < 0) f += (int)l;
  for (unsigned b = (unsigned)f; b < (unsigned)block_size; b += l) clear_bit(segment, b);
}

// The same for a prime above 2^16, which has at most one bit in a segment.
// The quotient estimate is at most 1 below (rounded reciprocal) or 1 above
// (ceiling reciprocal, late in a large window), so d = pos - seg_start +
// estimate*l is the bit up to a multiple of l: exactly one of d - l, d, d + l,
// d + 2l lies in 0 ... l-1, and as l > 2^16 the others cannot fall inside the
// segment. No remainder needs correcting on the common path.
__device__ __forceinline__ void clear_single(unsigned* segment, unsigned seg_start, unsigned l, unsigned rcp,
                                             unsigned pos) {
  if (pos >= l) return;
  const unsigned d = pos - seg_start + __umulhi(seg_start, rcp) * l;
  if (d < (unsigned)block_size)
    clear_bit(segment, d);
  else if (d + l < (unsigned)block_size)
    clear_bit(segment, d + l);
  else if (d + 2 * l < (unsigned)block_size)
    clear_bit(segment, d + 2 * l);
  else if (d - l < (unsigned)block_size)
    clear_bit(segment, d - l);
}

constexpr unsigned rows_per_chunk = 128;

// One interleaved group: the full row (position, reciprocal, prime), then the
// packed rows, each run of Run entries giving its primes and reciprocals
// relative to the entry before the run. Width - 1 is a multiple of Run.
template <int Run, int HShift, int SShift>
__device__ __forceinline__ void sieve_group(unsigned* segment, unsigned seg_start, const unsigned* row, unsigned width,
                                            unsigned t) {
  unsigned base_l = row[2 * threadsPerBlock + t];
  unsigned base_rcp = row[threadsPerBlock + t];
  clear_single(segment, seg_start, base_l, base_rcp, row[t]);
  const unsigned* packed = row + 3 * threadsPerBlock + t;
  unsigned chunk_left = rows_per_chunk / Run;
  for (unsigned j = 1; j < width; j += Run, packed += Run * threadsPerBlock) {
    unsigned l = base_l, rcp = base_rcp;
    for (int u = 0; u < Run; ++u) {
      const unsigned e = packed[u * threadsPerBlock];
      l = base_l + 2 * ((e >> HShift) & 0x7F);
      rcp = base_rcp - (e >> SShift);
      clear_single(segment, seg_start, l, rcp, e & ((1u << HShift) - 1));
    }
    base_l = l;
    base_rcp = rcp;
    // The threads walk the rows in step, a chunk at a time, so that a chunk's
    // rows stay in cache while all columns are read; walking every row in one
    // go would evict them (rows are a power of two apart).
    if (--chunk_left == 0) {
      chunk_left = rows_per_chunk / Run;
      __syncthreads();
    }
  }
}

}  // namespace

// Block j builds bits 65536*j ... 65536*j + 65535 of the window in shared
// memory and copies them out. The layout of pinfo follows from R alone.
__global__ void __launch_bounds__(threadsPerBlock, 1) SegSieve(unsigned char* bit_array, unsigned char* pinfo, unsigned R) {
  __shared__ unsigned segment[block_size_in_bytes / 4];
  const unsigned t = threadIdx.x;
  const unsigned seg_start = blockIdx.x * (unsigned)block_size;

  // Thread t owns bits 256t ... 256t+255 (words 8t ... 8t+7): it sets them and
  // clears the multiples of the special-code primes in them. No other thread
  // touches these words until the barrier, so plain updates lose nothing.
  unsigned* own = segment + 8 * t;
  for (int w = 0; w < 8; ++w) own[w] = 0xFFFFFFFFu;
  const unsigned short* special = reinterpret_cast<const unsigned short*>(pinfo);
  const unsigned run_start = seg_start + 256 * t;
  for (int i = 0; i < primesHandledWithSpecialCode; ++i) {
    const unsigned l = special_primes[i];
    const unsigned pos = special[primesNotSieved + i];
    if (pos >= l) continue;
    int f = (int)pos - (int)mod_rcp(run_start, l, special_rcp[i]);
    if (f < 0) f += (int)l;
    for (unsigned b = (unsigned)f; b < 256; b += l) own[b >> 5] &= ~(1u << (b & 31));
  }
  __syncthreads();

  // The row primes: thread t takes column t of every row.
  const unsigned* p32 = reinterpret_cast<const unsigned*>(pinfo);
  const unsigned rows64 = min(R, (unsigned)sieving64KCrossover);
  const unsigned* row = p32 + special_row_bytes / 4;
  for (unsigned r = 0; r < rows64; ++r, row += 2 * threadsPerBlock) {
    const unsigned w = row[t];
    clear_multiples(segment, seg_start, w >> 16, row[threadsPerBlock + t], w & 0xFFFF);
  }
  if (R > (unsigned)sieving64KCrossover) {
    row = p32 + crossover_row_offset / 4;
    clear_multiples(segment, seg_start, row[2 * threadsPerBlock + t], row[threadsPerBlock + t], row[t]);
    row += full_row_bytes / 4;

    const unsigned width128 = min(R, (unsigned)group1M_first_row) - group128_first_row;
    sieve_group<3, 18, 25>(segment, seg_start, row, width128, t);
    row += (full_row_bytes + packed_row_bytes * (width128 - 1)) / 4;
    if (R > (unsigned)group1M_first_row) {
      const unsigned width1M = min(R, (unsigned)group_large_first_row) - group1M_first_row;
      sieve_group<4, 20, 27>(segment, seg_start, row, width1M, t);
      row += (full_row_bytes + packed_row_bytes * (width1M - 1)) / 4;
      if (R > (unsigned)group_large_first_row)
        sieve_group<4, 24, 31>(segment, seg_start, row, R - group_large_first_row, t);
    }
  }
  __syncthreads();

  unsigned* out = reinterpret_cast<unsigned*>(bit_array) + blockIdx.x * (unsigned)(block_size / 32);
  for (unsigned w = t; w < (unsigned)(block_size / 32); w += threadsPerBlock) out[w] = segment[w];
}

// Clears bits c ... end - 1 and nothing else.
__global__ void __launch_bounds__(threadsPerBlock, 1) ClrSieve(unsigned* bit_array, int c, int end) {
  if (c < 0 || end <= c) return;
  const unsigned first = (unsigned)c / 32, last = (unsigned)(end - 1) / 32;
  for (unsigned w = first + threadIdx.x; w <= last; w += threadsPerBlock) {
    unsigned keep = 0;
    if (w == first) keep |= (1u << (c & 31)) - 1;
    if (w == last && (end & 31) != 0) keep |= ~((1u << (end & 31)) - 1);
    bit_array[w] &= keep;
  }
}

// ---------------------------------------------------------------------------
// Host side

namespace {

// Set by the test hook; each function with remembered settings forgets them.
bool reset_init_statics = false;
bool reset_exponent_statics = false;
// Set by every build: the inverses must be recomputed before the next class.
bool inverses_stale = false;

int automatic_prime_count(int bit_max_stage, unsigned exponent) {
  if (bit_max_stage <= 89) return 90000;
  if (bit_max_stage <= 120) {
    if (exponent <= 40) return 200000;
    if (exponent <= 48) return 210000;
    if (exponent <= 54) return 240000;
    if (exponent <= 63) return 270000;
    return 300000;
  }
  if (bit_max_stage <= 152) return exponent <= 80 ? 600000 : 650000;
  if (bit_max_stage <= 185) return 810000;
  return 1050000;
}

bool valid_row_count(int R) {
  if (R == 0) return true;
  if (R <= sieving64KCrossover) return R % 3 == 1;
  if (R < group128_first_row + 1) return false;  // 26: a crossover row without a 128K group
  if (R <= group1M_first_row) return (R - (group128_first_row + 1)) % 3 == 0;
  if (R <= sieving1MCrossover) return (R - (group1M_first_row + 1)) % 4 == 0;
  return (R - (group_large_first_row + 1)) % 4 == 0;
}

unsigned ceiling_reciprocal(unsigned l) { return 0xFFFFFFFFu / l + 1u; }
unsigned rounded_reciprocal(unsigned l) { return (unsigned)(4294967296.0 / l - 0.5); }

struct group_format_t {
  int first_row;
  int end_row;  // one past the last row the group may have
  int first_prime;
  int run;  // packed entries per base
  int h_shift;
  int s_shift;
  unsigned s_max;
  unsigned row_mask;
  bool rounded;  // rounded (else ceiling) reciprocals
};

constexpr group_format_t group_formats[] = {
    {group128_first_row, group1M_first_row, group128_first_prime, 3, 18, 25, 127, 0xFFFC0000u, false},
    {group1M_first_row, group_large_first_row, group1M_first_prime, 4, 20, 27, 31, 0xFFF00000u, true},
    {group_large_first_row, rowinfo_rows, group_large_first_prime, 4, 24, 31, 1, 0xFF000000u, true},
};

void set_row(int* rowinfo, int r, int offset, int first_prime, int stride, unsigned mask) {
  rowinfo[ri_offset + r] = offset;
  rowinfo[ri_first_prime + r] = first_prime;
  rowinfo[ri_stride + r] = stride;
  rowinfo[ri_mask + r] = (int)mask;
}

// Fills pinfo and the row arrays for R rows; returns the bytes of pinfo in use.
int fill_tables(const unsigned* primes, int R, unsigned* pinfo, int* rowinfo) {
  int offset = special_row_bytes;
  const int rows64 = R < sieving64KCrossover ? R : sieving64KCrossover;
  for (int r = 0; r < rows64; ++r) {
    unsigned* w = pinfo + offset / 4;
    const int first = first_row_prime + threadsPerBlock * r;
    for (int t = 0; t < threadsPerBlock; ++t) {
      const unsigned l = primes[first + t];
      w[t] = l << 16;
      w[threadsPerBlock + t] = ceiling_reciprocal(l);
    }
    set_row(rowinfo, r, offset, first, 1, 0xFFFF0000u);
    offset += 2048;
  }
  if (R <= sieving64KCrossover) return offset;

  {
    unsigned* w = pinfo + offset / 4;
    const int first = first_row_prime + threadsPerBlock * sieving64KCrossover;
    for (int t = 0; t < threadsPerBlock; ++t) {
      const unsigned l = primes[first + t];
      w[t] = 0;
      w[threadsPerBlock + t] = ceiling_reciprocal(l);
      w[2 * threadsPerBlock + t] = l;
    }
    set_row(rowinfo, sieving64KCrossover, offset, first, 1, 0);
    offset += full_row_bytes;
  }

  for (const group_format_t& g : group_formats) {
    const int end = R < g.end_row ? R : g.end_row;
    const int a = end - g.first_row;
    if (a <= 0) break;
    auto rcp = [&](unsigned l) { return g.rounded ? rounded_reciprocal(l) : ceiling_reciprocal(l); };
    unsigned* w = pinfo + offset / 4;
    for (int t = 0; t < threadsPerBlock; ++t) {
      const unsigned l = primes[g.first_prime + a * t];
      w[t] = 0;
      w[threadsPerBlock + t] = rcp(l);
      w[2 * threadsPerBlock + t] = l;
    }
    set_row(rowinfo, g.first_row, offset, g.first_prime, a, 0);
    for (int j = 1; j < a; ++j) {
      const int row_offset = offset + full_row_bytes + packed_row_bytes * (j - 1);
      unsigned* pw = pinfo + row_offset / 4;
      const int base = g.run * ((j - 1) / g.run);
      for (int t = 0; t < threadsPerBlock; ++t) {
        const unsigned l_base = primes[g.first_prime + a * t + base];
        const unsigned l = primes[g.first_prime + a * t + j];
        const unsigned h = (l - l_base) / 2;
        const unsigned s = rcp(l_base) - rcp(l);
        if (h > 127 || s > g.s_max) printf("Bad compress: %d, %d, %d\n", (int)l, (int)h, (int)s);
        pw[t] = ((s & g.s_max) << g.s_shift) | ((h & 127) << g.h_shift);
      }
      set_row(rowinfo, g.first_row + j, row_offset, g.first_prime + j, a, g.row_mask);
    }
    offset += full_row_bytes + packed_row_bytes * (a - 1);
  }
  return offset;
}

void build_tables(mystuff_t* mystuff) {
  cudaDeviceSetCacheConfig(cudaFuncCachePreferShared);

  // Whole segments, so that a window size that is not a multiple of 65536 bits
  // cannot make the last segment write past the buffer.
  size_t bit_bytes = ((size_t)(mystuff->gpu_sieve_size > 0 ? mystuff->gpu_sieve_size : 1) + block_size - 1) /
                     block_size * block_size_in_bytes;
  checkCudaErrors(cudaMalloc((void**)&mystuff->d_bitarray, bit_bytes));

  // Beyond the configurable maximum the row arrays would overflow.
  int count = mystuff->gpu_sieve_primes;
  if (count > max_sieve_primes) count = max_sieve_primes;
  count = count < first_row_prime + threadsPerBlock ? first_row_prime
                                                     : first_row_prime + threadsPerBlock * ((count - first_row_prime) / threadsPerBlock);
  int R = (count - first_row_prime) / threadsPerBlock;
  while (!valid_row_count(R)) {
    ++R;
    count += threadsPerBlock;
  }
  mystuff->gpu_sieve_primes = count;
  primes_per_thread = (unsigned)R;

  unsigned* primes = (unsigned*)malloc(sizeof(unsigned) * (size_t)count);
  if (primes == nullptr) {
    printf("error in malloc primes\n");
    exit(1);
  }
  tiny_soe((unsigned)count, primes);

  const size_t pinfo_bytes = 12 * (size_t)count > (size_t)special_row_bytes ? 12 * (size_t)count : special_row_bytes;
  unsigned* pinfo = (unsigned*)calloc(pinfo_bytes, 1);
  if (pinfo == nullptr) {
    printf("error in malloc pinfo\n");
    exit(1);
  }
  const size_t rowinfo_bytes = (size_t)ri_pairs * 4 + 8 * (size_t)count;
  int* rowinfo = (int*)calloc(rowinfo_bytes, 1);
  if (rowinfo == nullptr) {
    printf("error in malloc rowinfo\n");
    exit(1);
  }

  const int pinfo_used = fill_tables(primes, R, pinfo, rowinfo);
  for (int i = primesNotSieved; i < count; ++i) rowinfo[ri_pairs + 2 * i] = (int)primes[i];

  checkCudaErrors(cudaMalloc((void**)&mystuff->d_pinfo, (size_t)pinfo_used));
  checkCudaErrors(cudaMemcpy(mystuff->d_pinfo, pinfo, (size_t)pinfo_used, cudaMemcpyHostToDevice));
  checkCudaErrors(cudaMalloc((void**)&mystuff->d_rowinfo, rowinfo_bytes));
  checkCudaErrors(cudaMemcpy(mystuff->d_rowinfo, rowinfo, rowinfo_bytes, cudaMemcpyHostToDevice));

  free(primes);
  free(pinfo);
  free(rowinfo);
  inverses_stale = true;
}

void free_device_buffers(mystuff_t* mystuff) {
  cudaFree(mystuff->d_bitarray);
  cudaFree(mystuff->d_pinfo);
  cudaFree(mystuff->d_rowinfo);
  mystuff->d_bitarray = nullptr;
  mystuff->d_pinfo = nullptr;
  mystuff->d_rowinfo = nullptr;
}

dim3 prime_grid() { return dim3(primes_per_thread + 1); }

}  // namespace

void __checkCudaErrors(cudaError_t err, const char* file, int line) {
  if (err != cudaSuccess) {
    fprintf(stderr, "%s(%i) : CUDA Runtime API error %d: %s.\n", file, line, (int)err, cudaGetErrorString(err));
    exit(-1);
  }
}

void tiny_soe(unsigned count, unsigned* primes) {
  if (count == 0) return;
  // flags[j] stands for the odd number 2j + 1; odd numbers below 40*count hold
  // the first count primes.
  const size_t nflags = (size_t)count * 20;
  unsigned char* flags = (unsigned char*)malloc(nflags);
  if (flags == nullptr) {
    printf("error allocating tiny_soe flags\n");
    exit(1);
  }
  memset(flags, 1, nflags);
  primes[0] = 2;
  unsigned found = 1;
  const size_t limit = (size_t)sqrt(40.0 * count);
  size_t j = 1;
  for (; j < limit && found < count; ++j) {
    if (!flags[j]) continue;
    const size_t p = 2 * j + 1;
    for (size_t m = j + p; m < nflags; m += p) flags[m] = 0;
    primes[found++] = (unsigned)p;
  }
  for (; found < count && j < nflags; ++j)
    if (flags[j]) primes[found++] = (unsigned)(2 * j + 1);
  free(flags);
}

void gpusieve_init(mystuff_t* mystuff) {
  static int gpusieve_initialized = 0;
  static int gpusieve_last_primes_setting = 0;
  if (reset_init_statics) {
    reset_init_statics = false;
    gpusieve_initialized = 0;
    gpusieve_last_primes_setting = 0;
  }

  if (mystuff->gpu_sieve_primes_auto) {
    const int wanted = automatic_prime_count(mystuff->bit_max_stage, mystuff->exponent);
    if (gpusieve_initialized && wanted == gpusieve_last_primes_setting) return;
    gpusieve_last_primes_setting = wanted;
    if (gpusieve_initialized) free_device_buffers(mystuff);
    mystuff->gpu_sieve_primes = wanted;
  } else if (gpusieve_initialized) {
    return;
  }
  gpusieve_initialized = 1;
  build_tables(mystuff);
}

void gpusieve_init_exponent(mystuff_t* mystuff) {
  static unsigned last_exponent = 0;
  static int last_fermat_state = 0;
  static int last_bit_max_stage = 0;
  if (reset_exponent_statics) {
    reset_exponent_statics = false;
    last_exponent = 0;
    last_fermat_state = 0;
    last_bit_max_stage = 0;
  }
  if (mystuff->d_rowinfo == nullptr) return;  // no tables yet

  if (!inverses_stale && mystuff->exponent == last_exponent && mystuff->fermat == last_fermat_state &&
      mystuff->bit_max_stage == last_bit_max_stage)
    return;
  last_exponent = mystuff->exponent;
  last_fermat_state = mystuff->fermat;
  last_bit_max_stage = mystuff->bit_max_stage;
  inverses_stale = false;

  int* rowinfo = mystuff->d_rowinfo;
  const dim3 grid = prime_grid(), block(threadsPerBlock);
  if (mystuff->fermat) {
    VORN_LAUNCH(CalcModularInversesFermat, grid, block, 0, (int)mystuff->exponent, rowinfo);
  } else {
    switch (mystuff->exponent) {
      case 31: VORN_LAUNCH(CalcModularInversesM31, grid, block, 0, rowinfo); break;
      case 61: VORN_LAUNCH(CalcModularInversesM61, grid, block, 0, rowinfo); break;
      case 89: VORN_LAUNCH(CalcModularInversesM89, grid, block, 0, rowinfo); break;
      case 107: VORN_LAUNCH(CalcModularInversesM107, grid, block, 0, rowinfo); break;
      case 127: VORN_LAUNCH(CalcModularInversesM127, grid, block, 0, rowinfo); break;
      default: VORN_LAUNCH(CalcModularInverses, grid, block, 0, mystuff->exponent, rowinfo); break;
    }
  }
  cudaDeviceSynchronize();
}

void gpusieve_init_class(mystuff_t* mystuff, unsigned long long k_min) {
  if (mystuff->d_rowinfo == nullptr || mystuff->d_pinfo == nullptr) return;
  const int96 k_base = int96_from_u64(k_min);
  int* rowinfo = mystuff->d_rowinfo;
  unsigned char* pinfo = mystuff->d_pinfo;
  const dim3 grid = prime_grid(), block(threadsPerBlock);
  if (mystuff->fermat) {
    VORN_LAUNCH(CalcBitToClearFermat, grid, block, 0, (int)mystuff->exponent, k_base, rowinfo, pinfo);
  } else {
    switch (mystuff->exponent) {
      case 31: VORN_LAUNCH(CalcBitToClearM31, grid, block, 0, k_base, rowinfo, pinfo); break;
      case 61: VORN_LAUNCH(CalcBitToClearM61, grid, block, 0, k_base, rowinfo, pinfo); break;
      case 89: VORN_LAUNCH(CalcBitToClearM89, grid, block, 0, k_base, rowinfo, pinfo); break;
      case 107: VORN_LAUNCH(CalcBitToClearM107, grid, block, 0, k_base, rowinfo, pinfo); break;
      case 127: VORN_LAUNCH(CalcBitToClearM127, grid, block, 0, k_base, rowinfo, pinfo); break;
      default: VORN_LAUNCH(CalcBitToClear, grid, block, 0, mystuff->exponent, k_base, rowinfo, pinfo); break;
    }
  }
  cudaDeviceSynchronize();
}

void gpusieve_continue_class(mystuff_t* mystuff) {
  if (mystuff->d_rowinfo == nullptr || mystuff->d_pinfo == nullptr) return;
  VORN_LAUNCH(AdvanceBitToClear, prime_grid(), dim3(threadsPerBlock), 0, mystuff->gpu_sieve_size, mystuff->d_rowinfo,
              mystuff->d_pinfo);
  cudaDeviceSynchronize();
}

void gpusieve(mystuff_t* mystuff, unsigned long long num_k_remaining) {
  if (mystuff->d_bitarray == nullptr || mystuff->d_pinfo == nullptr) return;
  const unsigned long long S = (unsigned long long)(unsigned)mystuff->gpu_sieve_size;
  const unsigned n = (unsigned)(num_k_remaining < S ? num_k_remaining : S);
  const unsigned blocks = (n + 65535u) / 65536u;
  if (blocks == 0) return;  // an empty grid would leave a launch error behind
  VORN_LAUNCH(SegSieve, dim3(blocks), dim3(threadsPerBlock), 0, reinterpret_cast<unsigned char*>(mystuff->d_bitarray),
              mystuff->d_pinfo, primes_per_thread);
  cudaDeviceSynchronize();
}

void gpusieve_clear_excess(mystuff_t* mystuff, unsigned long long c, unsigned long long n_bits) {
  if (mystuff->d_bitarray == nullptr) return;
  const unsigned long long S = (unsigned long long)(unsigned)mystuff->gpu_sieve_size;
  const unsigned long long end = n_bits < S ? n_bits : S;
  if (c >= end) return;
  VORN_LAUNCH(ClrSieve, dim3(1), dim3(threadsPerBlock), 0, mystuff->d_bitarray, (int)c, (int)end);
  cudaDeviceSynchronize();
}

void gpusieve_test_reset(mystuff_t* mystuff) {
  free_device_buffers(mystuff);
  reset_init_statics = true;
  reset_exponent_statics = true;
  inverses_stale = false;
  primes_per_thread = 0;
}
