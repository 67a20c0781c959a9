// The record a split leaves beside its parts, so that a merge knows the
// original stages and which part holds which k range of each.
//
// File DIR/vorn-split.txt, plain text, one record per line:
//   vorn-split 2                       format version
//   parts <N>                          part directories part-001 ... part-<N>
//   stage <line> <MM|F> <exponent> <bit_min> <k_lo> <k_hi> <pieces>
//   piece <part> <k_lo> <k_hi>         one line per piece, after its stage
//   end <stages> <pieces>              the last line: how many of each the record holds
// <line> is the stage's line number in the original work file; the stage is
// the bit level bit_min -> bit_min+1 with the k range k_lo ... k_hi; each piece
// is the k range one part searches and reports for it, the pieces in the order
// of their parts. Parts without a piece line for a stage have no share of it.
// Lines starting with # are comments. Numbers are unsigned decimal digits.
// Version 1 (older vorns) has no end line, so a record cut at a line end can't
// be told from a smaller one there; it is still read.
#pragma once

#include <string>
#include <vector>

#include "campaign/split_plan.h"

constexpr const char* kManifestName = "vorn-split.txt";

struct manifest_stage_t {
  unsigned line;
  split_stage_t stage;
  std::vector<split_piece_t> pieces;  // only part, k_lo and k_hi are kept
};

struct manifest_t {
  int parts;
  std::vector<manifest_stage_t> stages;
  int version = 2;  // of the text read
};

// The most parts a split makes, and so the most a record may name.
constexpr int kMaxSplitParts = 99999;

std::string manifest_text(const manifest_t& m);

// 0 when the text is a whole manifest with every number within its limits,
// else 1 with the reason (and its line) in *why when given.
int parse_manifest(const std::string& text, manifest_t* m, std::string* why = nullptr);

// 0 when the pieces of every stage cover its k range exactly, in order, without
// a gap or an overlap (nor a piece where the stage has no k), else 1 with the
// reason in *why when given.
int check_manifest_cover(const manifest_t& m, std::string* why = nullptr);

// "part-001" ... : at least three digits, more when there are more parts.
std::string part_name(int part, int parts);
