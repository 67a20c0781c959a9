// Placing the current stage among the work file's stages.
#include "run/stage_place.h"

#include "files/work_plan.h"
#include "kernels/kernel_table.h"
#include "krange/krange.h"
#include "report/eta.h"

// Measures the current stage, then rereads the work file and sums up its other runnable stages,
// both plain and weighted by kernel cost, into mystuff->progress. The stage and the sieve's
// processing size are read here, so they must be set first.
void place_stage(mystuff_t* mystuff) {
  stage_progress_t& p = mystuff->progress;
  uint64_t k_lo, k_hi;
  stage_k_range(mystuff->stage, &k_lo, &k_hi);
  const int P = mystuff->sieve.processing_size;
  p.stage_raw = class_raw_candidates(k_lo, k_hi, P);
  p.stage_cost = kernel_relative_cost(mystuff->kernel, mystuff->stage.exponent);

  std::vector<plan_line_t> lines;
  // A failed read leaves no lines, so the rest sums stay zero.
  if (read_work_plan(mystuff->settings.work_file, mystuff->settings.disabled_kernels, &lines) != 0) lines.clear();
  const std::vector<plan_stage_t> stages = runnable_stages(lines);
  int before = -1;
  p.rest_stages = 0;
  p.rest_raw = 0;
  p.rest_weighted_raw = 0;
  for (size_t i = 0; i < stages.size(); i++) {
    const plan_stage_t& s = stages[i];
    // Only the first match is the current stage; a later identical entry counts as remaining work.
    if (before < 0 && s.fermat == mystuff->stage.fermat && s.exponent == mystuff->stage.exponent &&
        s.bit_min == mystuff->stage.bit_min && s.bit_max_stage == mystuff->stage.bit_max && s.k_lo == k_lo &&
        s.k_hi == k_hi) {
      before = (int)i;
      continue;
    }
    const double raw = class_raw_candidates(s.k_lo, s.k_hi, P);
    p.rest_stages++;
    p.rest_raw += raw;
    p.rest_weighted_raw += raw * kernel_relative_cost(s.kernel, s.exponent);
  }
  // With stages_done 2 and a match at index 1 of four, this gives stage 4 of 6.
  p.stage_number = p.stages_done + 1 + (before > 0 ? before : 0);
  p.stage_count = p.stages_done + 1 + p.rest_stages;
}
