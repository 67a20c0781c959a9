// Cutting a stage's k range into the ranges of N parts. A cut is a k where one
// part ends and the next begins; cuts lie on a grid of whole class periods, so
// every part between two cuts holds the same number of candidates of each of
// the 4620 residues, and each cut must be written as a work-file bound that the
// parser reads back exactly and into the same bit level.
#include "campaign/split_plan.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kernels/classes.h"
#include "krange/krange.h"

namespace {

using u128 = unsigned __int128;

// Below this the parser holds a k bound exactly; from it on only to a multiple
// of 1000 (and through a double), so an upper bound one below a lower bound
// cannot be written there.
constexpr uint64_t kExactBoundLimit = 1000000000000000ull;

// Cuts of a stage lie at r + g*j. In small stages g is one class period and a
// part ends one k before the next begins. In large stages the cuts are
// multiples of 1000 that a double holds exactly (g = 2^11 * 3 * 5^3 * 7 * 11, a
// multiple of the class period; 256000 = 1 mod 3 and 0 mod 4): every such k is
// even and gives 2*k*M_p + 1 = 0 mod 3, so it is no candidate of either kind,
// and neighbouring parts share it as their common bound without sharing work.
struct grid_t {
  uint64_t g;
  uint64_t r;
  bool shared;  // a part's upper bound is the next part's lower bound
};

constexpr grid_t kSmallGrid = {CLASS_MODULUS, 0, false};
constexpr grid_t kLargeGrid = {59136000, 256000, true};

// Searching for a cut that reads back into its stage goes down at most this
// many grid steps (the widest unreadable zone, near the top of an MM31 stage,
// is about 80 steps of the large grid).
constexpr int kMaxSearchSteps = 4096;

std::string decimal(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIu64, v);
  return text;
}

std::string line_text(const split_stage_t& s, const char* key, const std::string& lower, const std::string& upper) {
  std::string line = s.fermat ? "FermatFactor=" : "MMFactor=";
  if (key != nullptr && key[0] != '\0') line += std::string(key) + ",";
  return line + decimal(s.exponent) + "," + lower + "," + upper;
}

// The grid point nearest to t (the lower one on a tie).
u128 nearest_grid_point(u128 t, const grid_t& grid) {
  if (t <= grid.r) return grid.r;
  const u128 d = (t - grid.r) % grid.g;
  const u128 base = t - d;
  return d * 2 > grid.g ? base + grid.g : base;
}

// Whether a cut at c can be written: as a lower bound it must read back as k = c
// in the stage's bit level, and the previous part's upper bound likewise.
bool cut_readable(const split_stage_t& s, const grid_t& grid, uint64_t c) {
  assignment_t a{};
  const std::string low = decimal(s.bit_min), high = decimal(s.bit_min + 1);
  if (parse_line_text(line_text(s, nullptr, decimal(c), high), &a) != WORKTODO_OK) return false;
  if (a.bit_min != s.bit_min || a.k_min != c) return false;
  const uint64_t u = grid.shared ? c : c - 1;
  if (parse_line_text(line_text(s, nullptr, low, decimal(u)), &a) != WORKTODO_OK) return false;
  return a.bit_max == s.bit_min + 1 && a.k_max == u;
}

// The bounds of the stage itself: a bit level where the stage starts or ends
// with it, else the k limit of the original line.
std::string stage_lower(const split_stage_t& s) {
  return s.k_lo == calculate_k_min(s.fermat, s.exponent, s.bit_min) ? decimal(s.bit_min) : decimal(s.k_lo);
}
std::string stage_upper(const split_stage_t& s) {
  return s.k_hi == calculate_k_max(s.fermat, s.exponent, s.bit_min + 1) ? decimal(s.bit_min + 1) : decimal(s.k_hi);
}

// The piece's line must give exactly one stage with k in it: this one, with
// the planned k range.
bool check_piece(const split_stage_t& s, const split_piece_t& piece) {
  assignment_t a{};
  if (parse_line_text(line_text(s, nullptr, piece.lower, piece.upper), &a) != WORKTODO_OK) return false;
  if (!valid_assignment(a.kind == 2, a.exponent, a.bit_min, a.bit_max, 0)) return false;
  int found = 0;
  for (const split_stage_t& t : line_stages(a)) {
    if (t.k_lo > t.k_hi) continue;
    if (t.bit_min != s.bit_min || t.k_lo != piece.k_lo || t.k_hi != piece.k_hi) return false;
    found++;
  }
  return found == 1;
}

}  // namespace

const char* stage_cover_fault(const split_stage_t& s, const std::vector<split_piece_t>& pieces) {
  if (s.k_lo > s.k_hi) return pieces.empty() ? nullptr : "a piece where the stage has no k";
  if (pieces.empty()) return "no piece covers it";
  const bool shared = s.k_hi >= kExactBoundLimit;
  if (pieces.front().k_lo != s.k_lo) return "its first piece does not start at its first k";
  if (pieces.back().k_hi != s.k_hi) return "its last piece does not end at its last k";
  for (size_t i = 0; i < pieces.size(); i++) {
    const split_piece_t& p = pieces[i];
    if (p.k_lo > p.k_hi) return "a piece without k";
    if (i == 0) continue;
    const split_piece_t& before = pieces[i - 1];
    if (p.part <= before.part) return "its pieces are not in the order of their parts";
    const bool next = before.k_hi < UINT64_MAX && p.k_lo == before.k_hi + 1;
    if (!next && !(shared && p.k_lo == before.k_hi)) {
      return p.k_lo > before.k_hi ? "a gap between two pieces" : "two pieces overlap";
    }
  }
  return nullptr;
}

int parse_line_text(const std::string& text, assignment_t* a) {
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (f == nullptr) return WORKTODO_EOF;
  char copy[WORKTODO_LINE_CHARS + 1];
  char* tail = nullptr;
  const int r = parse_worktodo_line(f, a, copy, &tail);
  std::fclose(f);
  return r;
}

std::vector<split_stage_t> line_stages(const assignment_t& a) {
  std::vector<split_stage_t> stages;
  const int fermat = a.kind == 2 ? 1 : 0;
  for (int b = a.bit_min; b < a.bit_max; b++) {
    split_stage_t s{fermat, a.exponent, b, 0, 0};
    stage_k_range(stage_t{fermat, a.exponent, b, b + 1, a.k_min, a.k_max}, &s.k_lo, &s.k_hi);
    stages.push_back(s);
  }
  return stages;
}

int split_stage(const split_stage_t& s, int parts, std::vector<split_piece_t>* pieces) {
  pieces->clear();
  if (s.k_lo > s.k_hi || parts < 1) return 0;
  const grid_t& grid = s.k_hi < kExactBoundLimit ? kSmallGrid : kLargeGrid;
  const u128 lo = s.k_lo, end = (u128)s.k_hi + 1, width = end - lo;

  // cut[i] is the first k of part i+1 (0-based parts), cut[0] = lo, cut[parts] = end.
  std::vector<u128> cut(parts + 1);
  cut[0] = lo;
  cut[parts] = end;
  for (int i = 1; i < parts; i++) {
    u128 c = nearest_grid_point(lo + width * (u128)i / (u128)parts, grid);
    for (int steps = 0; c > lo && c < end && !cut_readable(s, grid, (uint64_t)c); steps++) {
      if (steps == kMaxSearchSteps || c < lo + grid.g) {
        c = lo;
        break;
      }
      c -= grid.g;
    }
    // A shared bound at the stage's last k would leave the next part nothing.
    if (c <= lo) c = lo;
    if (c >= end || (grid.shared && c + 1 >= end)) c = end;
    cut[i] = c < cut[i - 1] ? cut[i - 1] : c;
  }

  for (int i = 0; i < parts; i++) {
    if (cut[i] == cut[i + 1]) continue;
    split_piece_t piece{i + 1, "", "", (uint64_t)cut[i], 0};
    piece.lower = cut[i] == lo ? stage_lower(s) : decimal(piece.k_lo);
    if (cut[i + 1] == end) {
      piece.k_hi = s.k_hi;
      piece.upper = stage_upper(s);
    } else {
      piece.k_hi = (uint64_t)(grid.shared ? cut[i + 1] : cut[i + 1] - 1);
      piece.upper = decimal(piece.k_hi);
    }
    if (!check_piece(s, piece)) return 1;
    pieces->push_back(piece);
  }
  return 0;
}

std::string piece_line(const split_stage_t& stage, const char* key, const split_piece_t& piece) {
  return line_text(stage, key, piece.lower, piece.upper);
}
