// One class of a stage on the GPU, window by window.
#include "run/class_runner.h"

#include <chrono>
#include <cstdio>

#include "bignum/dn.h"
#include "bignum/verify.h"
#include "device/gpu.h"
#include "kernels/int_types.h"
#include "kernels/kernel_table.h"
#include "kernels/result_layout.h"
#include "report/eta.h"
#include "report/results.h"
#include "report/status_line.h"
#include "run/timer.h"
#include "sieve/gpusieve.h"

namespace {

// Adds the time since `start` to `sum` and restarts `start`.
void add_lap(uint64_t* sum, std::chrono::steady_clock::time_point* start) {
  const auto now = std::chrono::steady_clock::now();
  *sum += (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(now - *start).count();
  *start = now;
}

}  // namespace

int print_class_factors(mystuff_t* mystuff) {
  const int count = (int)mystuff->h_RES[RES_COUNT];
  const unsigned w = mystuff->h_RES[RES_ENTRY_WORDS];
  int printed = 0;
  for (int i = 0; i < count && i < (int)RES_MAX_ENTRIES && w > 0 && RES_ENTRIES + (i + 1) * w <= RES_ENTRIES_END; i++) {
    unsigned int factor[81];  // w is at most 78 here
    factor[0] = w;
    for (unsigned j = 0; j < w; j++) factor[1 + j] = mystuff->h_RES[RES_ENTRIES + i * w + j];
    char text[160];
    dn_print(factor, text);
    print_factor(mystuff, i, text);
    printed++;
  }
  if (printed < count) print_factor(mystuff, 10 + (count - printed), nullptr);
  return count;
}

class_end_t run_class_windows(uint64_t k_base, uint64_t k_max, mystuff_t* mystuff, record_check_t check, void* context,
                              const class_stop_t* stop) {
  int validation_budget = mystuff->verbosity > 2 ? 10 : 2;
  int blocks_total = 0;

  gpusieve_init(&mystuff->sieve, mystuff->stage);
  gpusieve_init_exponent(&mystuff->sieve, mystuff->stage);

  struct timeval class_timer;
  timer_init(&class_timer);

  const int P = mystuff->sieve.processing_size;
  const uint64_t S = (uint64_t)mystuff->sieve.size;
  const int shared_bytes = (int)((uint64_t)P * 4 * (uint64_t)kernel_shared_percentage(mystuff->sieve.primes) / 100);
  const kernel_row_t* kernel =
      mystuff->kernel != nullptr
          ? mystuff->kernel
          : choose_kernel(mystuff->stage.fermat, mystuff->stage.exponent, mystuff->stage.bit_max);
  if (kernel == nullptr) return {0, class_failure::no_kernel};
  const uint64_t window_step = S * CLASS_MODULUS;

  // The window from k_base: the k of the class from k_base to k_max (written
  // so that it cannot wrap when k_max is near 2^64), the kernel blocks, and
  // the bits to sieve.
  struct window_t {
    uint64_t remaining;
    int blocks;
    uint64_t bits;
  };
  auto window_at = [&](uint64_t k) {
    window_t w{k > k_max ? 0 : (k_max - k) / CLASS_MODULUS + 1, 0, 0};
    if (w.remaining < S) {
      w.blocks = (int)((w.remaining + (uint64_t)P - 1) / (uint64_t)P);
      w.bits = (uint64_t)P * (uint64_t)w.blocks;
    } else {
      w.blocks = (int)(S / (uint64_t)P);
      w.bits = w.remaining;
    }
    return w;
  };

  class_end_t end{0, class_failure::none};
  cudaMemset(mystuff->d_RES + RES_COUNT, 0, sizeof(unsigned int));
  auto lap = std::chrono::steady_clock::now();
  // Where the build joins them, the set-up also sieves the first window (its time is the set-up's).
  bool sieved = gpusieve_start_class(&mystuff->sieve, mystuff->stage, k_base, window_at(k_base).bits);
  add_lap(&mystuff->setup_ns, &lap);

  for (;;) {
    const window_t w = window_at(k_base);
    if (w.remaining == 0) break;
    const int blocks = w.blocks;
    if (!sieved) gpusieve(&mystuff->sieve, w.bits);
    sieved = false;
    if (w.remaining != w.bits) gpusieve_clear_excess(&mystuff->sieve, w.remaining, w.bits);
    add_lap(&mystuff->sieve_ns, &lap);

    kernel->launch(blocks, shared_bytes, mystuff->stage.exponent, int96_from_u64(k_base), mystuff->sieve.d_bitarray,
                   (unsigned int)P, mystuff->d_RES);
    cudaDeviceSynchronize();
    add_lap(&mystuff->kernel_ns, &lap);
    blocks_total += blocks;
    // A failed launch or a faulting sieve or kernel left no record to read; the
    // caller reports the error, which stays the last one.
    if (cudaPeekAtLastError() != cudaSuccess) break;

    if (validation_budget > 0) {
      cudaMemcpy(mystuff->h_RES + RES_CHECK, mystuff->d_RES + RES_CHECK, sizeof(unsigned int), cudaMemcpyDeviceToHost);
      if (mystuff->h_RES[RES_CHECK] != 0) {
        validation_budget--;
        if (!(check != nullptr
                  ? check(mystuff, context)
                  : validate_exponentiation(mystuff->h_RES, mystuff->d_RES, mystuff->stage, mystuff->verbosity))) {
          end.failure = class_failure::bad_record;
          break;
        }
        if (validation_budget == 0 && mystuff->verbosity == 88) break;  // test mode: a short class
      }
    }

    // The next window would start past the class's last k, or past 2^64 - 1.
    if (k_base > UINT64_MAX - window_step) break;
    k_base += window_step;
    if (k_base > k_max) break;
    if (stop != nullptr && (mystuff->quit_requests || std::chrono::steady_clock::now() >= stop->due)) {
      end.k_left = k_base;
      break;
    }
    lap = std::chrono::steady_clock::now();
    gpusieve_continue_class(&mystuff->sieve);
    add_lap(&mystuff->sieve_ns, &lap);
  }

  cudaMemcpy(mystuff->h_RES, mystuff->d_RES, RES_ENTRIES_END * sizeof(unsigned int), cudaMemcpyDeviceToHost);

  mystuff->blocks_launched = blocks_total;
  uint64_t ms = timer_diff(&class_timer) / 1000;
  mystuff->class_ms = ms == 0 ? 1 : ms;
  return end;
}

int run_class(uint64_t k_base, uint64_t k_max, mystuff_t* mystuff) {
  run_class_windows(k_base, k_max, mystuff, nullptr, nullptr);
  eta_note_class(mystuff);
  print_status_line(mystuff);
  return print_class_factors(mystuff);
}
