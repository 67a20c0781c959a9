// The CPU shape of the per-class set-up (cpu/class_setup.h) and the state it keeps
// between classes: the steps from the stage's first class and the copies of a first
// window.
#include "cpu/class_setup.h"

#include <cstring>
#include <vector>

#include "cpu/sieve_path.h"
#include "device/gpu.h"
#include "kernels/classes.h"
#include "sieve/class_positions.cuh"
#include "sieve/sieve_layout.h"

namespace vorn_cpu {
namespace {

// One thread per task walks consecutive rows, all 256 columns of each, with the
// special slots in task 0. A block of 256 fibers per row costs the layer more than the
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
  const unsigned tasks = task_count(R, 8);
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

// s <-> position: 0 and l (no inverse) stand for themselves.
__device__ __forceinline__ int s_or_position(int v, int l) { return v == 0 || v == l ? v : l - v; }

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
__device__ __forceinline__ void special_positions(unsigned long long k, const int* rowinfo, unsigned char* pinfo) {
  const unsigned long long j = k / CLASS_MODULUS;
  const unsigned c = (unsigned)(k - j * CLASS_MODULUS);
  for (int t = primesNotSieved; t < first_row_prime; ++t) set_special_position(j, c, rowinfo, pinfo, t);
}

__global__ void CalcBitToClearRows(unsigned long long k, int* rowinfo, unsigned char* pinfo, row_tasks_t w,
                                   class_steps_t* steps) {
  const unsigned long long j = k / CLASS_MODULUS;
  const unsigned c = (unsigned)(k - j * CLASS_MODULUS);
  if (blockIdx.x == 0) special_positions(k, rowinfo, pinfo);
  unsigned pos[threadsPerBlock];
  // The row's layout is read before its stores: those into pinfo might alias rowinfo.
  for (int r = w.first(blockIdx.x); r < w.end(blockIdx.x); ++r) {
    fresh_row(j, c, rowinfo, r, steps, pos);
    store_row(rowinfo, pinfo, r, pos);
  }
}

__global__ void StepBitToClearRows(unsigned long long k, double delta, int* rowinfo, unsigned char* pinfo,
                                   row_tasks_t w, class_steps_t* steps) {
  if (blockIdx.x == 0) special_positions(k, rowinfo, pinfo);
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

__global__ void FirstWindowRows(unsigned long long k, int* rowinfo, unsigned char* pinfo, row_tasks_t w,
                                class_steps_t* steps, first_window_t win) {
  unsigned* bits = win.copies + (size_t)blockIdx.x * win.words;
  std::memset(bits, 0xFF, (size_t)win.words * 4);
  const int task = (int)blockIdx.x, tasks = (int)win.tasks;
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
      const unsigned hits = gather_hits(pos + t0, l + t0, (unsigned)(t1 - t0), win.n_bits, hit_pos, hit_l);
      for (unsigned h = 0; h < hits; ++h) stride_hit(bits, win.n_bits, low_bits, hit_l[h], hit_pos[h]);
      return;
    }
    for (int t = t0; t < t1; ++t)
      if (pos[t] < win.n_bits && pos[t] < (unsigned)l[t]) stride(bits, 0, win.n_bits, (unsigned)l[t], pos[t]);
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

// What the set-up remembers between calls: the steps of the recorded class, and the
// tasks' copies of a first window.
struct setup_state_t {
  class_steps_t steps;
  std::vector<unsigned> copies;
};
setup_state_t state;

}  // namespace

void bit_to_clear_rows(unsigned long long k, int rows, int* rowinfo, unsigned char* pinfo,
                       unsigned long long inverses) {
  const row_tasks_t w = row_tasks((unsigned)rows);
  class_steps_t& steps = state.steps;
  if (steps_follow(steps, inverses, w, k)) {
    VORN_LAUNCH(StepBitToClearRows, dim3(task_grid(w)), dim3(1), 0, k, (double)(k - steps.k_ref), rowinfo, pinfo, w,
                &steps);
  } else {
    start_steps(&steps, inverses, w, k);
    VORN_LAUNCH(CalcBitToClearRows, dim3(task_grid(w)), dim3(1), 0, k, rowinfo, pinfo, w, &steps);
  }
}

void advance_rows(int S, int rows, int* rowinfo, unsigned char* pinfo) {
  const row_tasks_t w = row_tasks((unsigned)rows);
  VORN_LAUNCH(AdvanceBitToClearRows, dim3(task_grid(w)), dim3(1), 0, S, rowinfo, pinfo, w);
}

bool first_window_rows(unsigned long long k, int rows, int* rowinfo, unsigned char* pinfo, unsigned long long inverses,
                       unsigned* bit_array, unsigned n_bits, bool store_positions) {
  if (n_bits == 0 || n_bits > max_joined_bits) return false;
  const row_tasks_t w = row_tasks((unsigned)rows);
  class_steps_t& steps = state.steps;
  const unsigned tasks = task_grid(w);
  first_window_t win{nullptr, join_stride(n_bits), n_bits, tasks, steps_follow(steps, inverses, w, k), store_positions,
                     0.0};
  if (win.stepped)
    win.delta = (double)(k - steps.k_ref);
  else
    start_steps(&steps, inverses, w, k);
  state.copies.resize((size_t)tasks * win.words);
  win.copies = state.copies.data();
  VORN_LAUNCH(FirstWindowRows, dim3(tasks), dim3(1), 0, k, rowinfo, pinfo, w, &steps, win);
  join_window(bit_array, state.copies.data(), tasks, n_bits, pinfo);
  return true;
}

}  // namespace vorn_cpu
