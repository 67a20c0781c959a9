// One stage of an assignment, class by class, with checkpoints and stop rules.
#include "run/stage_runner.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "device/gpu.h"
#include "files/checkpoint.h"
#include "kernels/kernel_table.h"
#include "krange/krange.h"
#include "report/eta.h"
#include "report/results.h"
#include "report/results_recorded.h"
#include "report/status_line.h"
#include "run/class_runner.h"
#include "run/status_file.h"
#include "run/timer.h"

namespace {

// Days, hours and minutes are shown as far as the estimate `units_ms` needs them.
void print_duration(uint64_t us, uint64_t units_ms) {
  const uint64_t ms = us / 1000;
  bool more = false;
  if (units_ms > 86400000) {
    std::printf("%" PRIu64 "d ", us / (uint64_t)86400000000);
    more = true;
  }
  if (more || units_ms > 3600000) {
    std::printf("%2" PRIu64 "h ", (us / (uint64_t)3600000000) % 24);
    more = true;
  }
  if (more || units_ms > 60000) std::printf("%2" PRIu64 "m ", (us / (uint64_t)60000000) % 60);
  std::printf("%2" PRIu64 ".%03" PRIu64 "s\n", (us / 1000000) % 60, ms % 1000);
}

void print_time_report(uint64_t us, int classes_before) {
  const uint64_t ms = us / 1000;
  if (classes_before == 0) {
    std::printf("tf(): total time spent: ");
    print_duration(us, ms);
  } else if (classes_before >= NUM_CLASSES_NEEDED) {
    // Every class was already done before this start: there is nothing to
    // extrapolate from, so only the time spent is shown.
    std::printf("tf(): time spent since restart:   ");
    print_duration(us, ms);
  } else {
    const uint64_t est = ms * NUM_CLASSES_NEEDED / (uint64_t)(NUM_CLASSES_NEEDED - classes_before);
    std::printf("tf(): time spent since restart:   ");
    print_duration(us, est);
    std::printf("      estimated total time spent: ");
    print_duration(est * 1000, est);
  }
  std::printf("\n");
}

// The line above the progress table: the stage's place and the work file's time left.
void print_stage_place(const mystuff_t* mystuff) {
  const stage_progress_t& p = mystuff->progress;
  if (mystuff->verbosity < 1 || p.stage_count <= 0) return;
  const int64_t left = eta_file_ms(mystuff);
  std::printf("Stage %d of %d in \"%s\"; time left for the work file: %s\n", p.stage_number, p.stage_count,
              mystuff->settings.work_file, left < 0 ? "not known before the first class" : eta_words(left).c_str());
}

}  // namespace

const kernel_row_t* stage_kernel(const stage_t& stage, uint64_t disabled_kernels) {
  return find_enabled_kernel(stage.fermat, stage.exponent, stage.bit_max, disabled_kernels);
}

void print_stage_skipped(const stage_t& stage, uint64_t disabled_kernels) {
  char number[32];
  std::snprintf(number, sizeof(number), stage.fermat ? "k*2^%u+1" : "MM%u", stage.exponent);
  std::printf("No enabled kernel for %s at %d bits: DisabledKernels removes ", number, stage.bit_max);
  const char* separator = "";
  for (int i = 0; i < kernel_row_count; i++) {
    if (((disabled_kernels >> i) & 1) && kernel_covers(kernel_rows[i], stage.fermat, stage.exponent, stage.bit_max)) {
      std::printf("%s%s", separator, kernel_rows[i].name);
      separator = ", ";
    }
  }
  std::printf(". Bit level skipped.\n");
}

stage_outcome_t run_stage(mystuff_t* mystuff) {
  const int fermat = mystuff->stage.fermat;
  const unsigned exponent = mystuff->stage.exponent;
  mystuff->header_countdown = 0;
  mystuff->results_failed = 0;
  begin_stage_results();
  int factors_found = 0;

  if (fermat || exponent <= 127) {
    uint64_t lo, hi;
    stage_k_range(mystuff->stage, &lo, &hi);
    char range[100];
    format_k_range(range, sizeof(range), lo, hi, mystuff->stage.bit_max);
    std::printf("Starting trial factoring of %s in %s\n", mystuff->number_name, range);
  }

  mystuff->progress.stage_start_unix = (int64_t)time(nullptr);
  mystuff->progress.stage_start_ns = eta_now_ns();
  struct timeval stage_timer;
  timer_init(&stage_timer);
  mystuff->classes_done = 0;

  uint64_t k_lo, k_hi;
  stage_k_range(mystuff->stage, &k_lo, &k_hi);
  if (mystuff->verbosity >= 1) {
    std::printf(" k_min = %" PRIu64 "\n", k_lo);
    std::printf(" k_max = %" PRIu64 "\n", k_hi);
  }

  if (mystuff->kernel == nullptr) {
    if (find_kernel(fermat, exponent, mystuff->stage.bit_max) == nullptr) {
      std::printf(fermat && exponent > 223 ? "No kernel for that Fermat number\n" : "No kernel for that bit level\n");
      std::fflush(stdout);
      return {stage_end::no_kernel, 0};
    }
    print_stage_skipped(mystuff->stage, mystuff->settings.disabled_kernels);
    std::fflush(stdout);
    return {stage_end::skipped, 0};
  }
  std::snprintf(mystuff->kernel_name, sizeof(mystuff->kernel_name), "%s", mystuff->kernel->name);
  if (mystuff->verbosity >= 1) std::printf("Using GPU kernel \"%s\"\n", mystuff->kernel_name);

  const stage_t& stage = mystuff->stage;
  checkpoint_state_t saved;
  int classes_before = 0;
  if (mystuff->settings.checkpoints == 1 && checkpoint_read(stage, mystuff->nocheck, &saved) == 1) {
    std::printf("\nfound a valid checkpoint file!\n");
    if (mystuff->verbosity >= 1) {
      std::printf("  last finished class was: %d\n", saved.last_class);
      if (saved.class_k_done > 0)
        std::printf("  the next class was stopped after %" PRIu64 " of its k and resumes there\n", saved.class_k_done);
      std::printf("  found %d factor(s) already\n\n", saved.factors);
    } else {
      std::printf("\n");
    }
    for (int c = 0; c <= saved.last_class; c++) classes_before += class_needed(fermat, exponent, k_lo, c);
    mystuff->classes_done = classes_before;
    factors_found = saved.factors;
    restore_stage_factors(saved.listed);
  } else {
    saved = checkpoint_state_t{};
  }

  int recorded_factors = 0;
  if (stage_already_recorded(mystuff, k_lo, k_hi, &recorded_factors)) {
    std::printf(
        "the result of this stage is already the last one in \"%s\" (the work file was not rewritten after "
        "it); vorn records it in the work file without running it again\n",
        mystuff->settings.results_file);
    if (mystuff->settings.checkpoints == 1) checkpoint_delete(stage);
    std::fflush(stdout);
    return {stage_end::finished, recorded_factors};
  }

  // The checkpoint delay counts from the stage's start and from each write:
  // a checkpoint is due once more than checkpoint_delay whole seconds passed.
  auto checkpoint_due = [&] {
    return std::chrono::steady_clock::now() + std::chrono::seconds((int64_t)mystuff->settings.checkpoint_delay + 1);
  };
  class_stop_t stop{mystuff->settings.checkpoints == 1 ? checkpoint_due()
                                                       : std::chrono::steady_clock::time_point::max()};
  auto save = [&](int last_class, uint64_t class_k_done) {
    checkpoint_state_t state;
    state.last_class = last_class;
    state.factors = factors_found;
    state.class_k_done = class_k_done;
    state.listed = stage_factor_list();
    stop.due = checkpoint_due();
    checkpoint_write(stage, state);
    // The status file follows every checkpoint.
    mystuff->progress.last_checkpoint_unix = (int64_t)time(nullptr);
    status_file_write(mystuff, mystuff->quit_requests ? "stopping" : "running", true);
  };

  eta_begin_stage(mystuff, classes_before);
  mystuff->progress.stage_factors = factors_found;
  status_file_write(mystuff, "running", true);
  print_stage_place(mystuff);

  int last_done = saved.last_class;
  bool saved_last = true;                // the checkpoint on disk holds the state after class last_done
  uint64_t k_done = saved.class_k_done;  // k of the next needed class tested before this start
  for (int c = saved.last_class + 1; c < CLASS_MODULUS; c++) {
    if (!class_needed(fermat, exponent, k_lo, c)) continue;
    mystuff->current_class = c;
    if (mystuff->quit_requests) {
      // A stop that came after the last class's checkpoint test still saves that class.
      if (mystuff->settings.checkpoints == 1 && !saved_last) {
        save(last_done, 0);
      } else {
        status_file_write(mystuff, "stopping", true);
      }
      if (mystuff->settings.print_mode == 1) std::printf("\n");
      std::fflush(stdout);
      return {stage_end::stopped, 0};
    }
    mystuff->classes_done++;
    // The class runs in parts that end at a window boundary when a stop or a
    // checkpoint is due; the progress line sums the parts of this run.
    int found = 0, blocks = 0;
    uint64_t class_ms = 0;
    for (;;) {
      const uint64_t k_first = k_lo + (uint64_t)c;
      const class_end_t end =
          run_class_windows(k_first + k_done * CLASS_MODULUS, k_hi, mystuff, nullptr, nullptr, &stop);
      if (end.failure != class_failure::none) {
        std::fflush(stdout);
        return {end.failure == class_failure::bad_record ? stage_end::bad_record : stage_end::no_kernel, 0};
      }
      const uint64_t k_left = end.k_left;
      cudaError_t e = cudaGetLastError();
      if (e != cudaSuccess) {
        std::printf("ERROR: cudaGetLastError() returned %d: %s\n", (int)e, cudaGetErrorString(e));
        std::fflush(stdout);
        return {stage_end::cuda_failed, 0};
      }
      eta_note_class(mystuff);
      blocks += mystuff->blocks_launched;
      class_ms += mystuff->class_ms;
      if (k_left == 0) {
        mystuff->blocks_launched = blocks;
        mystuff->class_ms = class_ms;
        print_status_line(mystuff);
      }
      const int part_found = print_class_factors(mystuff);
      if (mystuff->results_failed != 0) {
        // A factor reached only the console: stop before a checkpoint moves past
        // it, so that the next run finds it again.
        std::printf("ERROR: vorn stops; the work file keeps this stage and the next run tests class %d again\n", c);
        std::fflush(stdout);
        return {stage_end::not_recorded, 0};
      }
      found += part_found;
      if (k_left == 0) break;
      k_done = (k_left - k_first) / CLASS_MODULUS;
      factors_found += part_found;
      found = 0;
      if (mystuff->settings.checkpoints == 1) save(last_done, k_done);
      if (mystuff->quit_requests) {
        if (mystuff->settings.print_mode == 1) std::printf("\n");
        std::fflush(stdout);
        return {stage_end::stopped, 0};
      }
    }
    k_done = 0;
    last_done = c;
    if (mystuff->verbosity == 88 && c > 10) break;  // test mode: a short stage
    factors_found += found;
    mystuff->progress.stage_factors = factors_found;
    saved_last = false;
    if (mystuff->settings.checkpoints == 1 &&
        (found > 0 || std::chrono::steady_clock::now() >= stop.due || mystuff->quit_requests)) {
      save(c, 0);
      saved_last = true;
    }
    std::fflush(stdout);
    if (mystuff->settings.stop_after_factor >= 2 && factors_found > 0 && c != CLASS_MODULUS - 1) break;
  }

  if (mystuff->settings.print_mode == 1) std::printf("\n");
  if (print_result_line(mystuff, factors_found) != 0) {
    // The next run resumes at the end of the stage and reports it again.
    if (mystuff->settings.checkpoints == 1 && last_done >= 0) save(last_done, 0);
    std::fflush(stdout);
    return {stage_end::not_recorded, 0};
  }
  // Before the checkpoint goes: the rewrite of the work file follows it at once.
  status_file_write(mystuff, "running", true);
  if (mystuff->settings.checkpoints == 1) checkpoint_delete(stage);
  print_time_report(timer_diff(&stage_timer), classes_before);
  std::fflush(stdout);
  return {stage_end::finished, factors_found};
}
