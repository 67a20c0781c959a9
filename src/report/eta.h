// Estimates of the time left, for the stage from its own rate so far and for
// the whole work file from this run's rates: a fixed cost per class (set-up,
// reports, checkpoints), the sieve's cost per raw candidate, and the kernels'
// cost per raw candidate scaled by each kernel's relative cost. Also the
// texts that show them.
#pragma once

#include <cstdint>
#include <string>

#include "run/mystuff.h"

struct kernel_row_t;

// A kernel's cost per candidate relative to others: one squaring per bit of the
// exponent, each a product of `words` by `words` words.
double kernel_relative_cost(const kernel_row_t* kernel, unsigned exponent);

// The raw candidates (sieve bits the kernels are launched on) of a class of a
// stage from k_lo to k_hi, with `per_block` bits per kernel block.
double class_raw_candidates(uint64_t k_lo, uint64_t k_hi, int per_block);

// Steady clock in nanoseconds.
int64_t eta_now_ns();

// The class loop of a stage begins in this run, after `classes_before` classes
// done by an earlier one.
void eta_begin_stage(mystuff_t* mystuff, int classes_before);

// A class has ended (its times are in the record's sums).
void eta_note_class(mystuff_t* mystuff);

// Milliseconds left for the stage from its rate so far; -1 before its first class.
int64_t eta_stage_ms(const mystuff_t* mystuff);

// Milliseconds left for the work file: the stage's time left and the model's
// estimate of the stages after it; -1 while this run has no rate yet.
int64_t eta_file_ms(const mystuff_t* mystuff);

// The model's estimate of a stage of `raw` raw candidates per class and a kernel
// of relative cost `cost`, from this run's rates; -1 without a rate.
int64_t eta_model_stage_ms(const mystuff_t* mystuff, double raw_per_class, double cost);

// "%2um%02us", "%2uh%02um" or "%2ud%02uh" (the widths of the progress line's
// estimate) for a time left of `ms` milliseconds, rounded to whole seconds.
std::string eta_short(int64_t ms);

// The time in words: "about 2 hours 5 minutes", "less than a second".
std::string eta_words(int64_t ms);
