// The kernels that prepare the sieve for a number and a class: each prime's
// modular inverse per exponent, its first bit to clear per class, and the move
// of every bit to clear on by one window. Launchers give the kernels of all
// numbers one signature, so that one choice per number serves both set-ups.
// Part of the one sieve unit (gpusieve.cu), which includes it once.
#pragma once

#include "device/gpu.h"
#if !defined(VORN_CUDA_BUILD)
#include <cstring>
#include <vector>

#include "device/sieve_path.h"
#endif
#include "kernels/int_types.h"
#include "mystuff.h"
#include "sieve/sieve_arith.cuh"
#include "sieve/sieve_layout.h"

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
  unsigned s = reduce52(j, l, 1.0 / l) + c_part + inv;                                  // below 3l
  if (s >= l) s -= l;
  if (s >= l) s -= l;
  return s == 0 ? 0 : l - s;
}

// The slot of special thread t, and word t of row r, for the class whose
// k_base is 4620*j + c.
__device__ __forceinline__ void set_special_position(unsigned long long j, unsigned c, const int* rowinfo,
                                                     unsigned char* pinfo, int t) {
  reinterpret_cast<unsigned short*>(pinfo)[t] = (unsigned short)class_position(j, c, rowinfo, t);
}
__device__ __forceinline__ void set_row_position(unsigned long long j, unsigned c, const int* rowinfo,
                                                 unsigned char* pinfo, int r, int t) {
  unsigned* word = row_word(rowinfo, pinfo, r, t);
  const unsigned mask = (unsigned)rowinfo[ri_mask + r];
  *word = (*word & mask) | class_position(j, c, rowinfo, row_prime_index(rowinfo, r, t));
}

// The positions follow from the inverses alone, so every number shares this body.
__device__ __forceinline__ void bit_to_clear(int96 k_base, int* rowinfo, unsigned char* pinfo) {
  const unsigned long long k = ((unsigned long long)k_base.d[1] << 32) | k_base.d[0];
  const unsigned long long j = k / CLASS_MODULUS;
  const unsigned c = (unsigned)(k - j * CLASS_MODULUS);
  const int t = (int)threadIdx.x;
  if (blockIdx.x == 0) {
    if (special_thread(t)) set_special_position(j, c, rowinfo, pinfo, t);
    return;
  }
  set_row_position(j, c, rowinfo, pinfo, (int)blockIdx.x - 1, t);
}

// The word of column t of row r moved on by S bits.
__device__ __forceinline__ void advance_row_word(int S, const int* rowinfo, unsigned char* pinfo, int r, int t) {
  unsigned* word = row_word(rowinfo, pinfo, r, t);
  const unsigned mask = (unsigned)rowinfo[ri_mask + r];
  const unsigned l = (unsigned)rowinfo[ri_pairs + 2 * row_prime_index(rowinfo, r, t)];
  *word = (*word & mask) | advanced(*word & ~mask, l, S);
}
__device__ __forceinline__ void advance_special_slot(int S, const int* rowinfo, unsigned char* pinfo, int t) {
  unsigned short* slot = reinterpret_cast<unsigned short*>(pinfo) + t;
  *slot = (unsigned short)advanced(*slot, (unsigned)rowinfo[ri_pairs + 2 * t], S);
}

}  // namespace

// ---------------------------------------------------------------------------
// Kernels of the per-exponent and per-class set-up, and their launchers

// The set-up kernels of one number behind one signature: the exponent goes to
// the kernels that take it; the grid has the special block and one per row.
struct setup_kernels_t {
  void (*inverses)(unsigned exponent, dim3 grid, int* rowinfo);
  void (*bit_to_clear)(unsigned exponent, dim3 grid, int96 k_base, int* rowinfo, unsigned char* pinfo);
};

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

static void inverses_generic(unsigned p, dim3 grid, int* rowinfo) {
  VORN_LAUNCH(CalcModularInverses, grid, dim3(threadsPerBlock), 0, p, rowinfo);
}
static void bit_to_clear_generic(unsigned p, dim3 grid, int96 k_base, int* rowinfo, unsigned char* pinfo) {
  VORN_LAUNCH(CalcBitToClear, grid, dim3(threadsPerBlock), 0, p, k_base, rowinfo, pinfo);
}
static void inverses_fermat(unsigned n, dim3 grid, int* rowinfo) {
  VORN_LAUNCH(CalcModularInversesFermat, grid, dim3(threadsPerBlock), 0, (int)n, rowinfo);
}
static void bit_to_clear_fermat(unsigned n, dim3 grid, int96 k_base, int* rowinfo, unsigned char* pinfo) {
  VORN_LAUNCH(CalcBitToClearFermat, grid, dim3(threadsPerBlock), 0, (int)n, k_base, rowinfo, pinfo);
}

// The double Mersenne kernels: the generic bodies with p fixed.
#define VORN_MM_SIEVE_KERNELS(P)                                                                         \
  __global__ void __launch_bounds__(threadsPerBlock, 1) CalcModularInversesM##P(int* rowinfo) {          \
    modular_inverses<false, P>(P, rowinfo);                                                              \
  }                                                                                                      \
  __global__ void __launch_bounds__(threadsPerBlock, 1)                                                  \
      CalcBitToClearM##P(int96 k_base, int* rowinfo, unsigned char* pinfo) {                             \
    bit_to_clear(k_base, rowinfo, pinfo);                                                                \
  }                                                                                                      \
  static void inverses_M##P(unsigned, dim3 grid, int* rowinfo) {                                         \
    VORN_LAUNCH(CalcModularInversesM##P, grid, dim3(threadsPerBlock), 0, rowinfo);                       \
  }                                                                                                      \
  static void bit_to_clear_M##P(unsigned, dim3 grid, int96 k_base, int* rowinfo, unsigned char* pinfo) { \
    VORN_LAUNCH(CalcBitToClearM##P, grid, dim3(threadsPerBlock), 0, k_base, rowinfo, pinfo);             \
  }
VORN_MM_SIEVE_KERNELS(31)
VORN_MM_SIEVE_KERNELS(61)
VORN_MM_SIEVE_KERNELS(89)
VORN_MM_SIEVE_KERNELS(107)
VORN_MM_SIEVE_KERNELS(127)
#undef VORN_MM_SIEVE_KERNELS

// The one choice of set-up kernels per number: MM_p with p fixed where a
// kernel exists for it, else the kernels that take the exponent.
static setup_kernels_t setup_kernels_for(int fermat, unsigned exponent) {
  if (fermat) return {inverses_fermat, bit_to_clear_fermat};
  switch (exponent) {
    case 31: return {inverses_M31, bit_to_clear_M31};
    case 61: return {inverses_M61, bit_to_clear_M61};
    case 89: return {inverses_M89, bit_to_clear_M89};
    case 107: return {inverses_M107, bit_to_clear_M107};
    case 127: return {inverses_M127, bit_to_clear_M127};
    default: return {inverses_generic, bit_to_clear_generic};
  }
}

// Moves every prime's bit to clear to the next window.
__global__ void __launch_bounds__(threadsPerBlock, 1) AdvanceBitToClear(int S, int* rowinfo, unsigned char* pinfo) {
  const int t = (int)threadIdx.x;
  if (blockIdx.x == 0) {
    if (special_thread(t)) advance_special_slot(S, rowinfo, pinfo, t);
    return;
  }
  advance_row_word(S, rowinfo, pinfo, (int)blockIdx.x - 1, t);
}

#if !defined(VORN_CUDA_BUILD)
// The CPU shape of the two per-class set-ups (device/sieve_path.h): one thread
// per task walks consecutive rows, all 256 columns of each, with the special
// slots in task 0. A block of 256 fibers per row costs the layer more than the
// positions themselves, and consecutive rows read neighbouring prime pairs
// (a group's column t holds consecutive primes), so they stay in cache.
struct row_tasks_t {
  int rows;
  int rows_per_task;
  int first(unsigned task) const { return (int)task * rows_per_task; }
  int end(unsigned task) const { return first(task) + rows_per_task < rows ? first(task) + rows_per_task : rows; }
};
row_tasks_t row_tasks(unsigned R) {
  // Eight rows share the cache lines of their prime pairs; with the stepped
  // set-up below a task of eight rows takes a few microseconds.
  const unsigned tasks = vorn_layer::task_count(R, 8);
  return {(int)R, (int)((R + tasks - 1) / tasks)};
}
unsigned task_grid(const row_tasks_t& w) {
  return w.rows == 0 ? 1u : (unsigned)((w.rows + w.rows_per_task - 1) / w.rows_per_task);
}

// The classes of a stage differ by a few multipliers, and a row prime's bit to
// clear follows from s = k_base/4620 + inv(l) mod l (the position is l - s, or
// 0 for s = 0) with s(k + d) = s(k) + d * (4620^-1 mod l): one product and one
// remainder per prime instead of class_position's arithmetic and its scattered
// reads of the prime pairs. The record keeps s of the stage's first class (it
// is only read afterwards: a table of a million primes is memory traffic), in
// pinfo's order (row r, column t at 256r + t), beside l and 4620^-1 mod l; a
// prime without an inverse keeps s = l, which stands for its position l.
struct class_steps_t {
  unsigned long long inverses = 0;  // the inverses they follow (0: none)
  unsigned long long k_ref = 0;     // the class whose s they hold
  int rows = 0;
  std::vector<int> l, step, s;
};
class_steps_t class_steps;

// s <-> position: 0 and l (no inverse) stand for themselves.
__device__ __forceinline__ int s_or_position(int v, int l) { return v == 0 || v == l ? v : l - v; }

// The k_base of a class as one number.
__device__ __forceinline__ unsigned long long k_of(int96 k_base) {
  return ((unsigned long long)k_base.d[1] << 32) | k_base.d[0];
}

// Columns [t0, t1) of row r: the positions afresh from the inverses, recording
// each prime's s, l and step.
__device__ __forceinline__ void fresh_row(unsigned long long j, unsigned c, const int* rowinfo, int r,
                                          class_steps_t* steps, unsigned* pos, int t0 = 0, int t1 = threadsPerBlock) {
  const int first = row_prime_index(rowinfo, r, 0), step = rowinfo[ri_stride + r];
  int* l_out = steps->l.data() + threadsPerBlock * r;
  int* step_out = steps->step.data() + threadsPerBlock * r;
  int* s_out = steps->s.data() + threadsPerBlock * r;
  for (int t = t0; t < t1; ++t) {
    const int i = first + step * t;
    pos[t] = class_position(j, c, rowinfo, i);
    const unsigned l = (unsigned)rowinfo[ri_pairs + 2 * i];
    // 4620 * (1 + u*l)/4620 = 1 (mod l) for u = -l^-1 mod 4620.
    const unsigned u = (CLASS_MODULUS - class_inverses.v[l % CLASS_MODULUS]) % CLASS_MODULUS;
    l_out[t] = (int)l;
    step_out[t] = (int)((1 + (unsigned long long)u * l) / CLASS_MODULUS);
    s_out[t] = s_or_position((int)pos[t], (int)l);
  }
}

// Row r's positions for the class delta (< 2^28) multipliers after the
// recorded one. In doubles every value is an exact integer below 2^53, and
// the truncated quotient is at most one off either way. Plain enough for the
// compiler to vectorise: no branches (the corrections go either way at
// random), no aliasing; compiled also for wider vectors where the CPU has
// them (VORN_VECTOR_CLONES).
VORN_VECTOR_CLONES void step_row(double delta, const int* __restrict l_in, const int* __restrict step_in,
                                 const int* __restrict s_in, unsigned* __restrict pos, int n) {
  for (int t = 0; t < n; ++t) {
    const int l = l_in[t], before = s_in[t];
    const double x = (double)before + delta * (double)step_in[t];
    const double dl = (double)l;
    int rem = (int)(x - (double)(int)(x / dl) * dl);  // -l < rem < 2l
    rem += (rem >> 31) & l;
    rem -= l;
    rem += (rem >> 31) & l;
    // Selects as masks: the compiler keeps conditional forms as branches.
    const int never = -(int)(before == l);
    const int s = (l & never) | (rem & ~never);
    const int same = -(int)((s == 0) | (s == l));
    pos[t] = (unsigned)((s & same) | ((l - s) & ~same));
  }
}
// The same for delta < near_steps (the classes of one stage: fewer than 4620
// multipliers apart) in 32-bit lanes, twice as many a vector: the quotient in
// floats, below 2^19 and off by less than 1/8 before its truncation (at most 4
// roundings of 2^-24), and the remainder exact modulo 2^32, where it fits. The
// quotient is taken a quarter low, so that it is never one too high: the
// remainder lies in [0, 2l) and needs one correction, as does the position
// (l - s) mod l; both as unsigned minima, one instruction in a vector.
constexpr int near_steps = 1 << 18;
VORN_VECTOR_CLONES void step_row_near(int delta, const int* __restrict l_in, const int* __restrict step_in,
                                      const int* __restrict s_in, unsigned* __restrict pos, int n) {
  const float d = (float)delta;
  for (int t = 0; t < n; ++t) {
    const int li = l_in[t], bi = s_in[t], si = step_in[t];
    const unsigned l = (unsigned)li, before = (unsigned)bi, step = (unsigned)si;
    const unsigned q = (unsigned)(int)(((float)bi + d * (float)si) / (float)li - 0.25f);
    unsigned s = before + (unsigned)delta * step - q * l;  // 0 <= s < 2l
    s = s - l < s ? s - l : s;
    const unsigned p = l - s < 0u - s ? l - s : 0u - s;  // (l - s) mod l
    // Selects as masks: the compiler keeps conditional forms as branches.
    const unsigned never = -(unsigned)(before == l);
    pos[t] = (l & never) | (p & ~never);
  }
}

__device__ __forceinline__ void stepped_row(double delta, int r, const class_steps_t* steps, unsigned* pos, int t0 = 0,
                                            int t1 = threadsPerBlock) {
  const size_t at = (size_t)threadsPerBlock * (size_t)r + (size_t)t0;
  if (delta < near_steps) {
    step_row_near((int)delta, steps->l.data() + at, steps->step.data() + at, steps->s.data() + at, pos + t0, t1 - t0);
    return;
  }
  step_row(delta, steps->l.data() + at, steps->step.data() + at, steps->s.data() + at, pos + t0, t1 - t0);
}

// Columns [t0, t1) of row r's positions into pinfo, beside what the row's
// words hold besides.
__device__ __forceinline__ void store_row(const int* rowinfo, unsigned char* pinfo, int r, const unsigned* pos,
                                          int t0 = 0, int t1 = threadsPerBlock) {
  unsigned* word = row_word(rowinfo, pinfo, r, 0);
  const unsigned mask = (unsigned)rowinfo[ri_mask + r];
  for (int t = t0; t < t1; ++t) word[t] = (word[t] & mask) | pos[t];
}

// The special slots, which every set-up computes afresh (49 primes).
__device__ __forceinline__ void special_positions(int96 k_base, const int* rowinfo, unsigned char* pinfo) {
  const unsigned long long k = k_of(k_base);
  const unsigned long long j = k / CLASS_MODULUS;
  const unsigned c = (unsigned)(k - j * CLASS_MODULUS);
  for (int t = primesNotSieved; t < first_row_prime; ++t) set_special_position(j, c, rowinfo, pinfo, t);
}

__global__ void CalcBitToClearRows(int96 k_base, int* rowinfo, unsigned char* pinfo, row_tasks_t w,
                                   class_steps_t* steps) {
  const unsigned long long k = k_of(k_base);
  const unsigned long long j = k / CLASS_MODULUS;
  const unsigned c = (unsigned)(k - j * CLASS_MODULUS);
  if (blockIdx.x == 0) special_positions(k_base, rowinfo, pinfo);
  unsigned pos[threadsPerBlock];
  // The row's layout is read before its stores: those into pinfo might alias rowinfo.
  for (int r = w.first(blockIdx.x); r < w.end(blockIdx.x); ++r) {
    fresh_row(j, c, rowinfo, r, steps, pos);
    store_row(rowinfo, pinfo, r, pos);
  }
}

__global__ void StepBitToClearRows(int96 k_base, double delta, int* rowinfo, unsigned char* pinfo, row_tasks_t w,
                                   class_steps_t* steps) {
  if (blockIdx.x == 0) special_positions(k_base, rowinfo, pinfo);
  unsigned pos[threadsPerBlock];
  for (int r = w.first(blockIdx.x); r < w.end(blockIdx.x); ++r) {
    stepped_row(delta, r, steps, pos);
    store_row(rowinfo, pinfo, r, pos);
  }
}

// The set-up of a class together with the sieve of its first window, when
// that window is small: each task sets up its primes and clears their bits in
// a copy of the window of its own, and the copies are joined afterwards. The
// table is read once instead of twice, and the class pays one launch instead
// of three; the rows' positions go to pinfo only when another window follows.
// The primes below 2^16 (the special ones and the first rows) clear most bits:
// the special primes only set their slots here, and the join, spread over the
// workers, clears their bits by word patterns; the tasks take the first rows
// in turn, in pieces of 32 columns. The other rows, the bulk of the table, go
// in equal runs of whole rows: each task streams its part of the records.
struct first_window_t {
  unsigned* copies;  // one window of `words` words per task
  unsigned words;
  unsigned n_bits;
  unsigned tasks;
  bool stepped;  // the rows follow from the recorded class (else afresh)
  bool store;    // the positions are stored for the next window
  double delta;
};

constexpr int dense_piece = 32;

__global__ void FirstWindowRows(int96 k_base, int* rowinfo, unsigned char* pinfo, row_tasks_t w, class_steps_t* steps,
                                first_window_t win) {
  unsigned* bits = win.copies + (size_t)blockIdx.x * win.words;
  std::memset(bits, 0xFF, (size_t)win.words * 4);
  const int task = (int)blockIdx.x, tasks = (int)win.tasks;
  const unsigned long long k = k_of(k_base);
  const unsigned long long j = k / CLASS_MODULUS;
  const unsigned c = (unsigned)(k - j * CLASS_MODULUS);
  // The special primes' bits are cleared in the join, by word patterns.
  for (int t = primesNotSieved + task; t < first_row_prime; t += tasks) set_special_position(j, c, rowinfo, pinfo, t);
  unsigned pos[threadsPerBlock];
  unsigned hit_pos[threadsPerBlock + 16], hit_l[threadsPerBlock + 16];
  // The bits below the largest power of 2 in the window: where the misses of stride_hit go.
  unsigned low_bits = 1;
  while (2 * low_bits <= win.n_bits) low_bits *= 2;
  low_bits -= 1;
  auto piece = [&](int r, int t0, int t1, bool sparse) {
    if (win.stepped)
      stepped_row(win.delta, r, steps, pos, t0, t1);
    else
      fresh_row(j, c, rowinfo, r, steps, pos, t0, t1);
    if (win.store) store_row(rowinfo, pinfo, r, pos, t0, t1);
    const int* l = steps->l.data() + threadsPerBlock * r;
    if (sparse) {
      // The columns that hit the window, gathered without branches: whether a large prime hits is a coin toss.
      const unsigned hits = vorn_layer::gather_hits(pos + t0, l + t0, (unsigned)(t1 - t0), win.n_bits, hit_pos, hit_l);
      for (unsigned h = 0; h < hits; ++h) vorn_layer::stride_hit(bits, win.n_bits, low_bits, hit_l[h], hit_pos[h]);
      return;
    }
    for (int t = t0; t < t1; ++t)
      if (pos[t] < win.n_bits && pos[t] < (unsigned)l[t])
        vorn_layer::stride(bits, 0, win.n_bits, (unsigned)l[t], pos[t]);
  };
  constexpr int pieces_per_row = threadsPerBlock / dense_piece;
  const int dense = w.rows < sieving64KCrossover ? w.rows : sieving64KCrossover;
  for (int p = task; p < dense * pieces_per_row; p += tasks)
    piece(p / pieces_per_row, dense_piece * (p % pieces_per_row), dense_piece * (p % pieces_per_row + 1), false);
  const int sparse = w.rows - dense;
  for (int r = dense + sparse * task / tasks; r < dense + sparse * (task + 1) / tasks; ++r)
    piece(r, 0, threadsPerBlock, true);
}

__global__ void AdvanceBitToClearRows(int S, int* rowinfo, unsigned char* pinfo, row_tasks_t w) {
  if (blockIdx.x == 0)
    for (int t = primesNotSieved; t < first_row_prime; ++t) advance_special_slot(S, rowinfo, pinfo, t);
  for (int r = w.first(blockIdx.x); r < w.end(blockIdx.x); ++r)
    for (int t = 0; t < threadsPerBlock; ++t) advance_row_word(S, rowinfo, pinfo, r, t);
}

// Whether the recorded class leads to k by a step. A class at or before the
// recorded one (the same class set up again among them) is computed afresh
// from the inverses.
bool steps_follow(const class_steps_t& steps, unsigned long long inverses, const row_tasks_t& w, unsigned long long k) {
  return inverses != 0 && steps.inverses == inverses && steps.rows == w.rows && k > steps.k_ref &&
         k - steps.k_ref < (1ull << 28);
}
void start_steps(class_steps_t* steps, unsigned long long inverses, const row_tasks_t& w, unsigned long long k) {
  steps->k_ref = k;
  const size_t slots = (size_t)threadsPerBlock * (size_t)w.rows;
  steps->l.resize(slots);
  steps->step.resize(slots);
  steps->s.resize(slots);
  steps->rows = w.rows;
  steps->inverses = inverses;
}
#endif

// The per-class set-ups as the build serves them; `grid` has the special block
// and one block per row.
// `inverses` names the inverses in rowinfo (a new number for every computation
// of them, 0 for none).
inline void bit_to_clear_served(const setup_kernels_t& kernels, unsigned exponent, dim3 grid, int96 k_base,
                                int* rowinfo, unsigned char* pinfo, [[maybe_unused]] unsigned long long inverses) {
#if !defined(VORN_CUDA_BUILD)
  if (vorn_layer::sieve_selected == vorn_layer::sieve_path::cpu) {
    const row_tasks_t w = row_tasks(grid.x - 1);
    class_steps_t& steps = class_steps;
    const unsigned long long k = k_of(k_base);
    if (steps_follow(steps, inverses, w, k)) {
      VORN_LAUNCH(StepBitToClearRows, dim3(task_grid(w)), dim3(1), 0, k_base, (double)(k - steps.k_ref), rowinfo, pinfo,
                  w, &steps);
    } else {
      start_steps(&steps, inverses, w, k);
      VORN_LAUNCH(CalcBitToClearRows, dim3(task_grid(w)), dim3(1), 0, k_base, rowinfo, pinfo, w, &steps);
    }
    return;
  }
#endif
  kernels.bit_to_clear(exponent, grid, k_base, rowinfo, pinfo);
}

inline void advance_served(int S, dim3 grid, int* rowinfo, unsigned char* pinfo) {
#if !defined(VORN_CUDA_BUILD)
  if (vorn_layer::sieve_selected == vorn_layer::sieve_path::cpu) {
    const row_tasks_t w = row_tasks(grid.x - 1);
    VORN_LAUNCH(AdvanceBitToClearRows, dim3(task_grid(w)), dim3(1), 0, S, rowinfo, pinfo, w);
    return;
  }
#endif
  VORN_LAUNCH(AdvanceBitToClear, grid, dim3(threadsPerBlock), 0, S, rowinfo, pinfo);
}

// The set-up of a class and the sieve of its first n_bits bits (whole words
// of bit_array; the bits past n_bits in the last word are left as they are)
// in one launch, where the build has such a shape; false where the caller must
// run the two itself. Without store_positions the rows' positions in pinfo are
// left stale (no window of the class follows).
inline bool first_window_served([[maybe_unused]] dim3 grid, [[maybe_unused]] int96 k_base,
                                [[maybe_unused]] int* rowinfo, [[maybe_unused]] unsigned char* pinfo,
                                [[maybe_unused]] unsigned long long inverses, [[maybe_unused]] unsigned* bit_array,
                                [[maybe_unused]] unsigned n_bits, [[maybe_unused]] bool store_positions) {
#if !defined(VORN_CUDA_BUILD)
  if (vorn_layer::sieve_selected != vorn_layer::sieve_path::cpu || n_bits == 0 || n_bits > vorn_layer::max_joined_bits)
    return false;
  const row_tasks_t w = row_tasks(grid.x - 1);
  class_steps_t& steps = class_steps;
  const unsigned long long k = k_of(k_base);
  const unsigned tasks = task_grid(w);
  first_window_t win{nullptr, vorn_layer::join_stride(n_bits),     n_bits,
                     tasks,   steps_follow(steps, inverses, w, k), store_positions,
                     0.0};
  if (win.stepped)
    win.delta = (double)(k - steps.k_ref);
  else
    start_steps(&steps, inverses, w, k);
  static std::vector<unsigned> copies;
  copies.resize((size_t)tasks * win.words);
  win.copies = copies.data();
  VORN_LAUNCH(FirstWindowRows, dim3(tasks), dim3(1), 0, k_base, rowinfo, pinfo, w, &steps, win);
  vorn_layer::join_window(bit_array, copies.data(), tasks, n_bits, pinfo);
  return true;
#else
  return false;
#endif
}
