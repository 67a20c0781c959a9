// The machine-readable results file results.jsonl: one JSON object per stage
// result, closed by a CRC-32 (zlib's) of the line's own bytes so that a reader
// can tell a whole, unedited line from the line alone.
#pragma once

#include <cstdint>
#include <string>

#include "run/mystuff.h"

// One found factor: decimal digits and, for a Fermat search, the m of the F_m
// it divides (else 0).
struct json_factor_t {
  std::string digits;
  int fermat_m;
};

// A JSON string literal of `text`: quotes, backslashes and control characters
// escaped, valid UTF-8 kept, any other byte as \u00XX.
std::string json_string(const std::string& text);

// What a coordinator wants to know of the run that made a stage's line.
struct json_run_facts_t {
  std::string device;   // the GPU with its compute capability, or the device layer with its engine and CPU
  std::string build;    // the build (device layer and engine, or CUDA and its architectures)
  std::string host;     // the host name, given where ComputerID is not set
  int64_t stage_start;  // Unix time the stage began in this run
  double elapsed;       // seconds from then to its result
  bool resumed;         // from a checkpoint of an earlier run
  bool nocheck;         // checkpoints accepted without their checksum (-nocheck)
  bool test_mode;       // cut short by the test mode (-v 88)
};

// The stage's line, checksum and line feed included. `factor_count` is the
// stage's count, which can exceed the factors listed (those found before a
// restart, or beyond the ten a class reports).
std::string results_json_line(const mystuff_t* mystuff, uint64_t k_from, uint64_t k_to, int factor_count,
                              const json_factor_t* factors, size_t listed, int64_t unix_time,
                              const json_run_facts_t* facts = nullptr);
