// The work file checked line by line, with a short calibration of this
// device's rates for the estimates.
#include "app/check_command.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "files/work_plan.h"
#include "files/worktodo.h"
#include "kernels/kernel_table.h"
#include "krange/krange.h"
#include "report/eta.h"
#include "run/class_runner.h"

namespace {

// Lists what each line of the work file would do and estimates its time from one short
// measurement. The first runnable stage is calibrated before the listing, which leaves a
// representative class in m->progress for the estimates that follow. Stages on other kernels or
// exponents are scaled by their relative cost instead of being measured. Refused lines are counted
// along the way and decide the exit status.
constexpr int kWarmUpClasses = 2;
// An odd count gives a true median: of nine sorted classes, index 4 has four on either side.
constexpr int kCalibrationClasses = 9;
// Each calibration class covers at most this many candidates: enough to see the
// sieve's and the kernel's rates, short enough to take a moment.
constexpr uint64_t kCalibrationBits = (uint64_t)1 << 22;

std::string number_name(const plan_stage_t& s) {
  char text[32];
  std::snprintf(text, sizeof text, s.fermat ? "k*2^%u+1" : "MM%u", s.exponent);
  return text;
}

// Runs the first classes of `s` (each cut short) and keeps the rates of the
// median class in the record: the first classes warm the device up, and on a
// shared machine single classes can take many times as long.
void calibrate(mystuff_t* m, const plan_stage_t& s) {
  // The stage is copied into m because the class runner is handed m and not s. s.kernel must not
  // be null, as its name is read here.
  m->stage.fermat = s.fermat;
  m->stage.exponent = s.exponent;
  m->stage.bit_min = s.bit_min;
  m->stage.bit_max = s.bit_max_stage;
  m->kernel = s.kernel;
  std::snprintf(m->kernel_name, sizeof m->kernel_name, "%s", s.kernel->name);
  const int64_t start = eta_now_ns();
  std::vector<stage_progress_t> classes;
  for (int c = 0; c < CLASS_MODULUS && (int)classes.size() < kWarmUpClasses + kCalibrationClasses; c++) {
    if (!class_needed(s.fermat, s.exponent, s.k_lo, c)) continue;
    const uint64_t k_base = s.k_lo + (uint64_t)c;
    // k_base grows with c, so once it passes k_hi no later class has a candidate either. This also
    // keeps the subtraction below from wrapping.
    if (k_base > s.k_hi) break;
    // A class holds one k in every CLASS_MODULUS, so its candidates spread over that many times as
    // many k.
    const uint64_t span = kCalibrationBits * CLASS_MODULUS;
    // Comparing the distance, not k_base + span, avoids overflow near the top of 64 bits.
    const uint64_t k_max = s.k_hi - k_base > span ? k_base + span : s.k_hi;
    // Cleared for each class, so that every saved record describes one class alone.
    m->progress = stage_progress_t{};
    eta_begin_stage(m, 0);
    run_class_windows(k_base, k_max, m, nullptr, nullptr);
    eta_note_class(m);
    classes.push_back(m->progress);
  }
  // At most half the classes are dropped: 11 leave 9, 3 leave 2, and a single one is kept. The
  // timed list is therefore empty only when no class ran.
  const auto warm_up = (std::ptrdiff_t)std::min<size_t>(kWarmUpClasses, classes.size() / 2);
  std::vector<stage_progress_t> timed(classes.begin() + warm_up, classes.end());
  std::sort(timed.begin(), timed.end(),
            [](const stage_progress_t& a, const stage_progress_t& b) { return a.wall_ns < b.wall_ns; });
  m->progress = timed.empty() ? stage_progress_t{} : timed[timed.size() / 2];
  std::printf("calibrated on this device: %zu classes of %s from 2^%d to 2^%d in %.2f s\n\n", classes.size(),
              number_name(s).c_str(), s.bit_min, s.bit_max_stage, (double)(eta_now_ns() - start) / 1e9);
}

// The candidate count from class_raw_candidates is for one class, so the printed total multiplies
// it by NUM_CLASSES_NEEDED. A stage without a kernel returns early, before its cost would be asked
// for.
void print_stage(const mystuff_t* m, const plan_stage_t& s) {
  const int P = m->sieve.processing_size;
  const double raw = class_raw_candidates(s.k_lo, s.k_hi, P);
  std::printf("  %s %d -> %d bits: k %" PRIu64 " to %" PRIu64 ", %.3g candidates, ", number_name(s).c_str(), s.bit_min,
              s.bit_max_stage, s.k_lo, s.k_hi, raw * NUM_CLASSES_NEEDED);
  if (s.kernel == nullptr) {
    std::printf("no enabled kernel (DisabledKernels)\n");
    return;
  }
  const int64_t ms = eta_model_stage_ms(m, raw, kernel_relative_cost(s.kernel, s.exponent));
  std::printf("kernel %s, %s\n", s.kernel->name, ms < 0 ? "time not known" : eta_words(ms).c_str());
}

}  // namespace

int check_command(mystuff_t* m) {
  std::vector<plan_line_t> lines;
  if (read_work_plan(m->settings.work_file, m->settings.disabled_kernels, &lines) != 0) {
    std::printf("ERROR: can't open the work file \"%s\": %s\n", m->settings.work_file, std::strerror(errno));
    return 1;
  }
  std::printf("vorn -check: \"%s\" read as a run reads it; nothing is run and no file is changed\n",
              m->settings.work_file);
  const std::vector<plan_stage_t> stages = runnable_stages(lines);
  if (!stages.empty()) calibrate(m, stages[0]);

  int accepted = 0, refused = 0;
  size_t stage_count = 0;
  int64_t total_ms = 0;
  bool timed = true;
  for (const plan_line_t& line : lines) {
    if (line.result == WORKTODO_BLANK || line.result == WORKTODO_COMMENT) {
      std::printf("line %u: %s\n", line.number, line.result == WORKTODO_BLANK ? "blank" : "comment");
      continue;
    }
    // Only the first stage decides. A line of three stages whose second has no kernel is still
    // accepted and adds two to stage_count.
    const bool runs = line.accepted && !line.stages.empty() && line.stages[0].kernel != nullptr;
    if (!runs) {
      refused++;
      const std::string reason = line.accepted ? std::string("no enabled kernel for its next bit level") : line.reason;
      std::printf("line %u: refused: %s\n  %s\n", line.number, reason.c_str(), line.text.c_str());
      continue;
    }
    accepted++;
    std::printf("line %u: accepted: %s\n", line.number, line.text.c_str());
    for (const plan_stage_t& s : line.stages) {
      print_stage(m, s);
      if (s.kernel == nullptr) continue;
      stage_count++;
      const int64_t ms = eta_model_stage_ms(m, class_raw_candidates(s.k_lo, s.k_hi, m->sieve.processing_size),
                                            kernel_relative_cost(s.kernel, s.exponent));
      // One stage of unknown time makes the whole total unknown; it adds 0 so that the negative
      // marker does not lower the sum.
      if (ms < 0) timed = false;
      total_ms += ms < 0 ? 0 : ms;
    }
  }
  std::printf("\n%d line%s accepted (%zu stage%s", accepted, accepted == 1 ? "" : "s", stage_count,
              stage_count == 1 ? "" : "s");
  if (stage_count > 0) std::printf(", %s on this device", timed ? eta_words(total_ms).c_str() : "time not known");
  std::printf("), %d refused\n", refused);
  // Blank and comment lines count as neither, so a file holding nothing else gives 0.
  return refused == 0 ? 0 : 1;
}
