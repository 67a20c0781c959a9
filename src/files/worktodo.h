// The work file: one assignment per line (MMFactor= or FermatFactor=), the
// parser of one physical line, the choice of the next assignment, and the
// rewrite that removes or shortens a line once a bit level is done.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "krange/stage.h"

struct assignment_t {
  int kind;  // 1: MMFactor=, 2: FermatFactor=, 0 only with result 5 (Factor=)
  unsigned int exponent;
  int bit_min;
  int bit_max;
  uint64_t k_min;  // 0 when the lower bound was a bit level
  uint64_t k_max;  // 0 when the upper bound was a bit level
  char assignment_key[101];
  // Why a line was refused when the result's own reason does not say it all
  // (for example which bound is not an integer); empty otherwise.
  char refusal[120];
};

// The characters of a physical line that the parser keeps, its line feed
// included; a line with more is too long. A line buffer holds one more (the null).
constexpr int WORKTODO_LINE_CHARS = 100;

// Results of parse_worktodo_line.
enum {
  WORKTODO_OK = 0,
  WORKTODO_EOF = 1,
  WORKTODO_TOO_LONG = 2,
  WORKTODO_BAD_PREFIX = 3,
  WORKTODO_BAD_FORMAT = 4,
  WORKTODO_MERSENNE = 5,
  WORKTODO_BAD_DATA = 6,
  WORKTODO_BLANK = 7,
  WORKTODO_COMMENT = 8,
};

// Reads one physical line of `file` and parses it. `line_copy` (at least
// WORKTODO_LINE_CHARS + 1 characters) receives the first WORKTODO_LINE_CHARS
// characters read; `tail` points into it,
// after the third number on results 0 and 2.
int parse_worktodo_line(FILE* file, assignment_t* assignment, char* line_copy, char** tail);

// As parse_worktodo_line; `raw` also receives every byte consumed for the
// line, including the discarded rest of an over-long line, so that a rewrite
// can copy the line whole.
int parse_worktodo_line_raw(FILE* file, assignment_t* assignment, char* line_copy, char** tail, std::string* raw);

// The reason printed for a skipped line with parser result 2 ... 6.
const char* worktodo_skip_reason(int result);

// The whole reason for a line refused with parser result 2 ... 6: the
// result's reason, then the record's refusal (": ..."), when it has one.
std::string worktodo_refusal(int result, const assignment_t& a);

// The whole reason for a refused line, with what would be accepted where that
// can be said: `result` is the parser's (2 ... 6), or 0 for a well-formed line
// that valid_assignment refuses; `raw` is the line as read. It begins with the
// result's reason ("invalid data", ...), so the warnings keep their start.
std::string worktodo_reason(int result, const assignment_t& a, const std::string& raw);

// The bit levels a number accepts: its window (MM_p), or its band's kernels
// with k below 2^64 (Fermat n). false for a number without kernels.
bool accepted_bit_levels(int is_fermat, unsigned exponent, int* lowest, int* highest);

// The band of Fermat n: its first and last n and the bit levels its kernels cover.
void fermat_band(unsigned exponent, unsigned* first_n, unsigned* last_n, int* band_low, int* band_high);

// 1 when the assignment can be run; otherwise 0, with warnings at verbosity >= 1.
int valid_assignment(int is_fermat, unsigned exponent, int bit_min, int bit_max, int verbosity);

// The line that replaces a partly done one: the line's fields with the lower
// bound bit_min_new, its comment and line end. `line`, `tail` and `raw` are
// what parse_worktodo_line_raw gave for it. Only text that the parser reads
// back as exactly that work is returned (a comment that would make the line too
// long moves to a line of its own above it); false when none fits in a line.
bool reprint_assignment(const assignment_t& line_fields, const char* line, const char* tail, const std::string& raw,
                        int bit_min_new, int bit_max, std::string* out);

// Whether an assignment (valid as above) can run now; used to pass over lines
// whose next bit level has no kernel left to run it.
typedef bool (*assignment_filter_t)(const stage_t& assignment, void* context);

// On: a line's warnings are printed once, at the first selection that meets
// it, not again at every later one (a run's setting; off by default).
void worktodo_warn_once(bool on);

// Finds the first usable line of the work file, passing over (and keeping in
// the file) every line for which `runnable` is false; a null `runnable` passes
// over none. 0: found, *assignment set (key_out may be null, else at least 101
// characters); 1: the file cannot be opened; 2: no usable line.
int get_next_runnable_assignment(const char* work_file, stage_t* assignment, char* key_out, int verbosity,
                                 assignment_filter_t runnable, void* context);

// How a rewrite of the work file by clear_assignment ended.
enum clear_result_t {
  CLEAR_DONE = 0,
  CLEAR_CANT_READ = 3,      // the work file cannot be read
  CLEAR_CANT_WRITE = 4,     // the temporary file cannot be written
  CLEAR_NOT_FOUND = 5,      // no line matches
  CLEAR_CANT_RENAME = 6,    // the temporary file cannot replace the work file
  CLEAR_LINE_TOO_LONG = 7,  // the shortened line would not fit in a work-file line (work file unchanged)
};

// Removes the assignment's line (finished) or raises its lower bound to
// bit_min_new (assignment.bit_min < bit_min_new < assignment.bit_max).
clear_result_t clear_assignment(const char* work_file, const stage_t& assignment, int bit_min_new);

// The ERROR line (without its line feed) of a rewrite that did not end
// CLEAR_DONE; `error` is the errno of the failed step (CLEAR_CANT_READ,
// CLEAR_CANT_WRITE and CLEAR_CANT_RENAME).
std::string clear_error_text(clear_result_t result, const char* work_file, int error);
