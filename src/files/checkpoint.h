// Checkpoint files, one per stage: M<p>_<bit_min>_<bit_max>.ckp (F<n>_… for the
// k*2^n+1 kind), with _<first k>_<last k> added when k limits narrow the bit
// level. One line naming the range, the last finished class, how far the next
// class got, the factors found so far and their digits, with a CRC-32, so that
// an interrupted stage resumes at the sieve window where it stopped and reports
// every factor it found. The files of an earlier format, M<p>.ckp / F<n>.ckp
// (one per exponent, whole classes, no digits), are still read by their stage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "krange/stage.h"
#include "report/results_json.h"

// How far a stage got.
struct checkpoint_state_t {
  int last_class = -1;                // the last finished class, -1 when none
  int factors = 0;                    // factors counted so far
  uint64_t class_k_done = 0;          // k already tested of the first needed class after last_class
  std::vector<json_factor_t> listed;  // the factors found so far, as results.jsonl lists them
};

// The stage's checkpoint file name.
std::string checkpoint_file_name(const stage_t& stage);

// Saves the state of a stage; true when it reached the disk. On failure a
// warning, and any earlier checkpoint stays as it was.
bool checkpoint_write(const stage_t& stage, const checkpoint_state_t& state);

// 1 when a valid checkpoint of exactly this stage exists (its own file, else a
// file of the earlier format that belongs to it), with *state set; else 0. A
// damaged file is named in a warning and kept aside as <name>.bad; a file of
// the earlier format that belongs to another stage of the exponent is left
// alone for that stage.
int checkpoint_read(const stage_t& stage, int nocheck, checkpoint_state_t* state);

// Removes the stage's checkpoint, and a file of the earlier format when it
// belongs to this stage; a warning unless it removed them or there was none.
void checkpoint_delete(const stage_t& stage);

// CRC-32, polynomial 0x04C11DB7, register from 0, most significant bit first,
// no reflection, no final inversion ("abc" gives 0x2C17398C).
uint32_t checkpoint_checksum(const char* text, int length);
