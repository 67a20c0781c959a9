// The record a split leaves in the directory it was made from, so that vorn
// run there does not search again what the split's parts search.
//
// File vorn-splits.txt in that directory, plain text:
//   vorn-splits 1                                         format version
//   split <unix time> <DIR>                               one split, DIR as given
//   line <MM|F> <exponent> <bit_min> <bit_max> <k_min> <k_max>
// each "line" record is a work-file line handed to the split above it, as the
// parser read it (k 0: the bound was a bit level). Lines starting with # are
// comments. A work-file line whose assignment is recorded here is not run; a
// line added after the split with other bounds is.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "files/worktodo.h"

constexpr const char* kSplitRecordName = "vorn-splits.txt";

struct handed_line_t {
  int fermat;
  unsigned exponent;
  int bit_min;
  int bit_max;
  uint64_t k_min;
  uint64_t k_max;
  time_t when;      // of the split
  std::string dir;  // the split's directory
};

handed_line_t handed_line_of(const assignment_t& a, time_t when, const std::string& dir);

// Adds the lines of one split to the record in the current directory (through
// a synced temporary file and a rename). false on failure, with errno.
bool record_handed_lines(const std::vector<handed_line_t>& lines);

// The record of the current directory; false when there is one that cannot be
// read or parsed (none at all: true, empty).
bool read_handed_lines(std::vector<handed_line_t>* lines);

// Refuses to start an assignment that a split from this directory holds: an
// ERROR naming the work-file line and the split, and true. False when the
// assignment may run (a damaged record gives a WARNING and false).
bool refuse_handed_assignment(const char* work_file, const stage_t& assignment);
