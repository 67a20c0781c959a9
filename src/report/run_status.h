// The status file vorn.status: one flat JSON object that says where the run in
// a directory stands (the stage, its classes, rates and times left, the
// process and its state). Built and read back here; written by the run.
#pragma once

#include <cstdint>
#include <string>

constexpr const char* kStatusFileName = "vorn.status";

struct run_status_t {
  std::string version, build, device, host, state, work_file;
  long pid = 0;
  bool has_stage = false;  // the members below describe a stage
  int stage_number = 0, stage_count = 0;
  bool fermat = false;
  unsigned exponent = 0;
  int bit_min = 0, bit_max = 0;
  uint64_t k_min = 0, k_max = 0;
  int classes_done = 0, classes_needed = 0;
  double candidates_tested = 0;
  double rate = 0;           // raw candidates per second in this run
  int64_t stage_eta_s = -1;  // -1: not known
  int64_t file_eta_s = -1;
  int factors = 0;
  int64_t last_checkpoint = 0;  // Unix time, 0: none in this run
  int64_t updated = 0;
};

// The object and a line feed.
std::string run_status_json(const run_status_t& status);

// Reads an object made by run_status_json; false when the text is not one.
bool parse_run_status(const std::string& text, run_status_t* status);

// "2027-01-04T00:50:00Z".
std::string utc_text(int64_t unix_time);
