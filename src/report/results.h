// Factor lines, stage result lines and time stamps, printed on the console and
// appended to the results file.
#pragma once

#include <cstdint>

#include <cstdio>
#include <vector>

#include "report/results_json.h"
#include "run/mystuff.h"

// index 0..9: factor `index` of the current class, factor_text its decimal
// digits. index >= 10: index - 10 factors of the class were not shown.
void print_factor(mystuff_t* mystuff, int index, const char* factor_text);

// Forgets the factors of the previous stage; called when a stage starts.
void begin_stage_results();

// The factors of the stage in progress that its line in results.jsonl will
// list: those printed since it started, after those a checkpoint restored.
const std::vector<json_factor_t>& stage_factor_list();
void restore_stage_factors(const std::vector<json_factor_t>& factors);

// The outcome of the bit level that has just ended, on the console and in the
// results file (and results.jsonl when it is on). 0 when it was recorded
// whole; else the errno, after an ERROR line that repeats the result.
int print_result_line(mystuff_t* mystuff, int factors_found);

// Writes "[<ctime text>]" and a line end.
void print_timestamp(FILE* file);

// "k range: <lo> to <hi> (<bit_max_stage>-bit factors)", both ends divided by the
// largest of 10^15 (P), 10^12 (T), 10^9 (G), 10^6 (M) that divides both.
void format_k_range(char* text, size_t size, uint64_t lo, uint64_t hi, int bit_max_stage);
