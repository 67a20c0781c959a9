// The estimates of time left and their texts.
#include "report/eta.h"

#include <chrono>
#include <cstdio>

#include "kernels/kernel_table.h"

// Turns sums of wall, sieve and kernel time into estimates of time left. eta_begin_stage takes a
// snapshot of the running counters, eta_note_class adds the differences after a class and moves
// the snapshot on, and the estimators only read the sums. A stage's own rate is used once it has
// finished a class in this run; before that, and for later stages, a model built from the whole
// run's rates stands in.
double kernel_relative_cost(const kernel_row_t* kernel, unsigned exponent) {
  const double words = kernel != nullptr ? kernel->words : 3;
  return words * words * (double)exponent;
}

double class_raw_candidates(uint64_t k_lo, uint64_t k_hi, int per_block) {
  if (k_hi < k_lo || per_block <= 0) return 0;
  // The k of one class, rounded up to whole kernel blocks as the class loop launches them.
  const uint64_t per_class = (k_hi - k_lo) / CLASS_MODULUS + 1;
  // Rounds up, since a partly filled block still costs a whole one: 11 k per class with 8 per
  // block give 2 blocks, counted as 16 candidates.
  const uint64_t blocks = (per_class + (uint64_t)per_block - 1) / (uint64_t)per_block;
  return (double)blocks * per_block;
}

int64_t eta_now_ns() {
  return (int64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void eta_begin_stage(mystuff_t* mystuff, int classes_before) {
  stage_progress_t& p = mystuff->progress;
  p.stage_wall_ns = 0;
  p.stage_raw_done = 0;
  // Marks that no class of this stage has been noted yet, so eta_note_class has no earlier time to
  // measure from.
  p.last_note_ns = -1;
  p.last_setup_ns = mystuff->setup_ns;
  p.last_sieve_ns = mystuff->sieve_ns;
  p.last_kernel_ns = mystuff->kernel_ns;
  p.classes_before = classes_before;
}

void eta_note_class(mystuff_t* mystuff) {
  stage_progress_t& p = mystuff->progress;
  const int64_t now = eta_now_ns();
  const double kernel = (double)(mystuff->kernel_ns - p.last_kernel_ns);
  const double sieve = (double)(mystuff->sieve_ns - p.last_sieve_ns);
  // The first class is the sum of its timed parts; later ones take the whole gap since the last
  // note, which includes work between classes.
  const double wall = p.last_note_ns < 0 ? (double)(mystuff->setup_ns - p.last_setup_ns) + sieve + kernel
                                         : (double)(now - p.last_note_ns);
  p.classes++;
  p.wall_ns += wall;
  p.stage_wall_ns += wall;
  const double raw = (double)mystuff->sieve.processing_size * mystuff->blocks_launched;
  p.raw += raw;
  p.stage_raw_done += raw;
  p.sieve_ns += sieve;
  p.kernel_ns += kernel;
  // Dividing by the relative cost makes kernels comparable: at exponent 127, 3 words cost 9 * 127
  // = 1143 and 4 words 2032.
  p.kernel_unit_ns += kernel / kernel_relative_cost(mystuff->kernel, mystuff->stage.exponent);
  p.last_note_ns = now;
  p.last_setup_ns = mystuff->setup_ns;
  p.last_sieve_ns = mystuff->sieve_ns;
  p.last_kernel_ns = mystuff->kernel_ns;
}

int64_t eta_stage_ms(const mystuff_t* mystuff) {
  const stage_progress_t& p = mystuff->progress;
  // Classes from a checkpoint have no time in this run, so they must not enter the rate. With 300
  // done, 100 of them before, 200 s spent here means 1 s per class.
  const int run = mystuff->classes_done - p.classes_before;
  if (run <= 0) return -1;
  const int left = mystuff->classes_done >= NUM_CLASSES_NEEDED ? 0 : NUM_CLASSES_NEEDED - mystuff->classes_done;
  return (int64_t)(p.stage_wall_ns / run * left / 1e6);
}

namespace {

struct rates_t {
  double per_class_ns, sieve_per_raw, kernel_unit_per_raw;
};

bool run_rates(const stage_progress_t& p, rates_t* r) {
  if (p.classes == 0 || p.raw <= 0) return false;
  const double fixed = p.wall_ns - p.sieve_ns - p.kernel_ns;
  // Held at 0 when the sieve and kernel times add up to more than the wall time.
  r->per_class_ns = fixed > 0 ? fixed / (double)p.classes : 0;
  r->sieve_per_raw = p.sieve_ns / p.raw;
  r->kernel_unit_per_raw = p.kernel_unit_ns / p.raw;
  return true;
}

}  // namespace

int64_t eta_model_stage_ms(const mystuff_t* mystuff, double raw_per_class, double cost) {
  rates_t r;
  if (!run_rates(mystuff->progress, &r)) return -1;
  const double per_class = r.per_class_ns + raw_per_class * (r.sieve_per_raw + r.kernel_unit_per_raw * cost);
  return (int64_t)(per_class * NUM_CLASSES_NEEDED / 1e6);
}

int64_t eta_file_ms(const mystuff_t* mystuff) {
  const stage_progress_t& p = mystuff->progress;
  rates_t r;
  if (!run_rates(p, &r)) return -1;
  int64_t stage = eta_stage_ms(mystuff);
  if (stage < 0) {
    const int left = NUM_CLASSES_NEEDED - (mystuff->classes_done < 0 ? 0 : mystuff->classes_done);
    // The model gives a whole stage, so it is scaled down to the classes a checkpoint left to do.
    stage = eta_model_stage_ms(mystuff, p.stage_raw, p.stage_cost) * (left > 0 ? left : 0) / NUM_CLASSES_NEEDED;
  }
  // The rest sums are per class, hence the factor; the weighted one already contains each stage's
  // kernel cost.
  const double rest = (double)NUM_CLASSES_NEEDED * (p.rest_stages * r.per_class_ns + p.rest_raw * r.sieve_per_raw +
                                                    p.rest_weighted_raw * r.kernel_unit_per_raw);
  return stage + (int64_t)(rest / 1e6);
}

std::string eta_short(int64_t ms) {
  // The unit is chosen after rounding, so 3599600 ms shows as 1h00m and not 60m00s.
  const unsigned long long remaining = (unsigned long long)(ms < 0 ? 0 : ms) + 500;
  const unsigned long long s = remaining / 1000;
  char text[48];
  if (s < 3600)
    std::snprintf(text, sizeof text, "%2llum%02llus", remaining / 60000, s % 60);
  else if (s < 86400)
    std::snprintf(text, sizeof text, "%2lluh%02llum", remaining / 3600000, (remaining / 60000) % 60);
  else
    std::snprintf(text, sizeof text, "%2llud%02lluh", remaining / 86400000, (remaining / 3600000) % 24);
  return text;
}

std::string eta_words(int64_t ms) {
  const unsigned long long s = ((unsigned long long)(ms < 0 ? 0 : ms) + 500) / 1000;
  struct unit_t {
    unsigned long long seconds;
    const char* name;
  };
  static const unit_t units[] = {{86400, "day"}, {3600, "hour"}, {60, "minute"}, {1, "second"}};
  for (size_t i = 0; i < 4; i++) {
    if (s < units[i].seconds) continue;
    const unsigned long long n = s / units[i].seconds;
    // Only the next smaller unit is shown, and dropped when zero: 86460 s reads "about 1 day".
    const unsigned long long next = i + 1 < 4 ? (s % units[i].seconds) / units[i + 1].seconds : 0;
    char text[96];
    if (next > 0)
      std::snprintf(text, sizeof text, "about %llu %s%s %llu %s%s", n, units[i].name, n == 1 ? "" : "s", next,
                    units[i + 1].name, next == 1 ? "" : "s");
    else
      std::snprintf(text, sizeof text, "about %llu %s%s", n, units[i].name, n == 1 ? "" : "s");
    return text;
  }
  return "less than a second";
}
