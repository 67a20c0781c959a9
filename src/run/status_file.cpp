// The status file from the run-state record.
#include "run/status_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "files/atomic_file.h"
#include "krange/krange.h"
#include "report/build_info.h"
#include "report/eta.h"
#include "report/run_status.h"

namespace {

// Takes a snapshot of the run-state record, turns it into JSON and replaces the status file with
// it through a temporary file. Stage fields are filled in only when the caller says a stage is
// described. A failure never reaches the caller: it costs one warning and the search continues.
bool warned = false;  // a status file that cannot be written is said once a run

}  // namespace

void status_file_write(const mystuff_t* mystuff, const char* state, bool in_stage) {
  const stage_progress_t& p = mystuff->progress;
  run_status_t s;
  s.version = VORN_VERSION;
  s.build = build_text();
  s.device = mystuff->device;
  s.host = host_name();
  s.pid = (long)getpid();
  s.state = state;
  s.work_file = mystuff->settings.work_file;
  s.has_stage = in_stage;
  if (in_stage) {
    s.stage_number = p.stage_number;
    s.stage_count = p.stage_count;
    s.fermat = mystuff->stage.fermat != 0;
    s.exponent = mystuff->stage.exponent;
    s.bit_min = mystuff->stage.bit_min;
    s.bit_max = mystuff->stage.bit_max;
    stage_k_range(mystuff->stage, &s.k_min, &s.k_max);
    s.classes_done = mystuff->classes_done;
    s.classes_needed = NUM_CLASSES_NEEDED;
    // Classes finished before this start count as stage_raw candidates each, on top of what this
    // run has tested.
    s.candidates_tested = p.stage_raw_done + (double)p.classes_before * p.stage_raw;
    // Nanoseconds become seconds here; before any time is measured the rate is 0, which avoids
    // dividing by zero.
    s.rate = p.stage_wall_ns > 0 ? p.stage_raw_done / (p.stage_wall_ns / 1e9) : 0;
    const int64_t stage_ms = eta_stage_ms(mystuff), file_ms = eta_file_ms(mystuff);
    // Rounds to the nearest second, so 1499 ms gives 1 and 1500 ms gives 2; a negative, unknown
    // estimate stays -1.
    s.stage_eta_s = stage_ms < 0 ? -1 : (stage_ms + 500) / 1000;
    s.file_eta_s = file_ms < 0 ? -1 : (file_ms + 500) / 1000;
    s.factors = p.stage_factors;
  }
  s.last_checkpoint = p.last_checkpoint_unix;
  s.updated = (int64_t)time(nullptr);

  const std::string text = run_status_json(s);
  replacement_t r;
  int result = replace_begin(&r, kStatusFileName, "vorn.status.tmp");
  if (result == REPLACE_OK) {
    // A short write still goes through replace_commit, which learns of it from `written`.
    const bool written = std::fwrite(text.data(), 1, text.size(), r.file) == text.size();
    result = replace_commit(&r, written);
  }
  if (result != REPLACE_OK && !warned) {
    warned = true;
    std::printf("WARNING: can't write the status file \"%s\": %s (the search goes on without it)\n", kStatusFileName,
                std::strerror(errno));
  }
}
