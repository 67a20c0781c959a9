// How one stage (one bit level) of an assignment is cut into the k ranges of
// N parts, and the work-file line that gives a part exactly its range. Pure
// functions: the split command writes what they plan, the tests check it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/worktodo.h"

// One one-bit stage of a work-file line, with the k range the driver searches.
struct split_stage_t {
  int fermat;
  unsigned exponent;
  int bit_min;  // the stage covers factors from 2^bit_min to 2^(bit_min+1)
  uint64_t k_lo;
  uint64_t k_hi;  // k_lo > k_hi: the stage holds no k at all
};

// A part's share of a stage: the line bounds as written and the k range the
// part's run then searches and reports (stage_k_range of that line).
struct split_piece_t {
  int part;  // 1 ... N
  std::string lower;
  std::string upper;
  uint64_t k_lo;
  uint64_t k_hi;
};

// The stages of a parsed line, in the order the program runs them.
std::vector<split_stage_t> line_stages(const assignment_t& a);

// Cuts a stage into `parts` consecutive pieces; parts whose share holds no k are
// left out. Returns 0, or 1 when a planned line would not give its part exactly
// its range (the plan is then unusable).
int split_stage(const split_stage_t& stage, int parts, std::vector<split_piece_t>* pieces);

// Null when the pieces, in the order of their parts, cover the stage's k range
// exactly: the first starts at its first k, the last ends at its last, each
// next one starts one k after the one before ends (or on that k, where the
// large grid's neighbours share their bound), no piece is empty, and a stage
// without k has no piece. Otherwise the reason.
const char* stage_cover_fault(const split_stage_t& stage, const std::vector<split_piece_t>& pieces);

// The work-file line of a piece ("MMFactor=[key,]p,lower,upper"), no line end.
std::string piece_line(const split_stage_t& stage, const char* key, const split_piece_t& piece);

// Parses one work-file line held in memory (without its line end).
int parse_line_text(const std::string& text, assignment_t* a);
