// Where the vorn of one directory stands, from its status file, its
// checkpoints and its results: running (and how far), stopped, ended without
// a stop, finished, or never started. Read only: nothing in the directory is
// changed.
#pragma once

#include <string>

#include "report/run_status.h"

enum part_activity_t {
  PART_NEVER_STARTED,  // no status file, no checkpoint, no results
  PART_UNKNOWN,        // files of a run, but no status file
  PART_RUNNING,        // a live vorn writes the status file
  PART_STOPPED,        // stopped by a signal or an error; resumes at its next start
  PART_ENDED,          // its vorn is gone without saying so (killed, crashed, rebooted)
  PART_FINISHED,       // its work file was used up
};

struct part_state_t {
  part_activity_t activity = PART_NEVER_STARTED;
  bool has_status = false;
  run_status_t status;
};

part_state_t read_part_state(const std::string& dir);

// Whether the process `pid` of the status file is a live vorn on this machine.
bool vorn_alive(const run_status_t& status);

// A stage's share done in whole percent.
int stage_percent(const run_status_t& status);

// "running, 57 % of stage 2 of 3", "stopped at 57 % of stage 2 of 3", "finished", "never started", ...
std::string part_state_text(const part_state_t& state);
