// The split of a stage into parts: the pieces must cover the stage's candidates
// exactly (no gap, no candidate twice), in part order, as evenly as whole class
// periods allow, and each piece's work-file line must read back into exactly
// its own k range. Candidates are counted per residue modulo 4620 with the
// class filter, independently of the planner's grid.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "campaign/manifest.h"
#include "campaign/split_plan.h"
#include "krange/krange.h"

namespace {

using u128 = unsigned __int128;

// Number of k in [lo, hi] that can hold a factor.
u128 candidates(const split_stage_t& s, uint64_t lo, uint64_t hi) {
  if (lo > hi) return 0;
  static std::vector<int> residues;
  static int fermat = -1;
  static unsigned exponent = 0;
  if (fermat != s.fermat || exponent != s.exponent) {
    fermat = s.fermat;
    exponent = s.exponent;
    residues.clear();
    for (int r = 0; r < 4620; r++)
      if (class_needed(s.fermat, s.exponent, 0, r)) residues.push_back(r);
  }
  u128 total = 0;
  for (int r : residues) {
    // k = r mod 4620 in [lo, hi]
    const u128 first = lo + (u128)((r + 4620 - lo % 4620) % 4620);
    if (first <= hi) total += ((u128)hi - first) / 4620 + 1;
  }
  return total;
}

struct line_case_t {
  const char* line;
};

const line_case_t kLines[] = {
    {"MMFactor=61,81,84"},                            // bit levels, three stages
    {"MMFactor=31,20000000,20500000"},                // k bounds in one stage
    {"FermatFactor=54,4000,5000"},                    // k bounds over two stages
    {"FermatFactor=N/A,36,25709000000,25710000000"},  // assignment key
    {"MMFactor=abc,31,93,95"},                        // large k, the top sliver of MM31 stages
    {"FermatFactor=40,100,104"},                      // large k up to 2^64 - 1
    {"FermatFactor=63,64,67"},                        // fewer k than parts
    {"MMFactor=127,147,150"},                         // small k, large candidates
    {"MMFactor=61,122,125"},                          // k beyond 10^15 with a second term
    {"FermatFactor=100,1e15,2000000000000000"},       // straddles the exact-bound limit
};

const int kParts[] = {1, 2, 7, 960, 1000};

TEST(SplitPlan, PiecesCoverEveryStageExactly) {
  for (const line_case_t& c : kLines) {
    assignment_t a{};
    ASSERT_EQ(parse_line_text(c.line, &a), WORKTODO_OK) << c.line;
    for (const split_stage_t& s : line_stages(a)) {
      for (int parts : kParts) {
        SCOPED_TRACE(std::string(c.line) + " stage " + std::to_string(s.bit_min) + " parts " + std::to_string(parts));
        std::vector<split_piece_t> pieces;
        ASSERT_EQ(split_stage(s, parts, &pieces), 0);
        ASSERT_FALSE(pieces.empty());
        EXPECT_EQ(pieces.front().k_lo, s.k_lo);
        EXPECT_EQ(pieces.back().k_hi, s.k_hi);
        u128 total = 0;
        for (size_t i = 0; i < pieces.size(); i++) {
          const split_piece_t& p = pieces[i];
          ASSERT_LE(p.k_lo, p.k_hi);
          ASSERT_GE(p.part, 1);
          ASSERT_LE(p.part, parts);
          total += candidates(s, p.k_lo, p.k_hi);
          if (i > 0) {
            const split_piece_t& q = pieces[i - 1];
            EXPECT_LT(q.part, p.part);
            // Either the next range starts one k later, or both share a k
            // that can hold no factor.
            if (p.k_lo != q.k_hi + 1) {
              EXPECT_EQ(p.k_lo, q.k_hi);
              EXPECT_FALSE(class_needed(s.fermat, s.exponent, p.k_lo, 0));
            }
          }
          // The line of the piece gives exactly this one stage and range.
          assignment_t back{};
          const std::string text = piece_line(s, a.assignment_key, p);
          ASSERT_EQ(parse_line_text(text, &back), WORKTODO_OK) << text;
          EXPECT_STREQ(back.assignment_key, a.assignment_key);
          EXPECT_TRUE(valid_assignment(back.kind == 2, back.exponent, back.bit_min, back.bit_max, 0)) << text;
          int nonempty = 0;
          for (const split_stage_t& t : line_stages(back)) {
            if (t.k_lo > t.k_hi) continue;
            nonempty++;
            EXPECT_EQ(t.bit_min, s.bit_min) << text;
            EXPECT_EQ(t.k_lo, p.k_lo) << text;
            EXPECT_EQ(t.k_hi, p.k_hi) << text;
          }
          EXPECT_EQ(nonempty, 1) << text;
          EXPECT_LE(text.size(), 99u);
        }
        EXPECT_TRUE(total == candidates(s, s.k_lo, s.k_hi));
        if (parts == 1) {
          EXPECT_EQ(pieces.size(), 1u);
        }
      }
    }
  }
}

// Pieces between the first and the last are whole numbers of grid steps and
// differ by at most one step; the stage's ends may add a part of a step.
TEST(SplitPlan, PiecesAreEven) {
  const char* lines[] = {"MMFactor=61,81,82", "MMFactor=31,93,94", "FermatFactor=40,100,101"};
  for (const char* line : lines) {
    assignment_t a{};
    ASSERT_EQ(parse_line_text(line, &a), WORKTODO_OK);
    const split_stage_t s = line_stages(a).front();
    for (int parts : {7, 100}) {
      std::vector<split_piece_t> pieces;
      ASSERT_EQ(split_stage(s, parts, &pieces), 0);
      ASSERT_EQ((int)pieces.size(), parts) << line;
      const uint64_t step = s.k_hi < 1000000000000000ull ? 4620 : 59136000;
      uint64_t smallest = UINT64_MAX, largest = 0;
      for (size_t i = 1; i + 1 < pieces.size(); i++) {
        const uint64_t w = pieces[i + 1].k_lo - pieces[i].k_lo;
        EXPECT_EQ(w % step, 0u) << line;
        smallest = std::min(smallest, w);
        largest = std::max(largest, w);
      }
      EXPECT_LE(largest - smallest, step) << line << " parts " << parts;
      // The ends are within a step of the even share.
      const uint64_t share = (uint64_t)(((u128)s.k_hi - s.k_lo + 1) / parts);
      EXPECT_LE(pieces[1].k_lo - s.k_lo, share + step) << line;
      EXPECT_GE(pieces[1].k_lo - s.k_lo + step, share) << line;
    }
  }
}

// A stage with fewer class periods than parts leaves parts out, never splits
// a period; the parts that take part keep their numbers in order.
TEST(SplitPlan, MorePartsThanPeriods) {
  assignment_t a{};
  ASSERT_EQ(parse_line_text("MMFactor=31,20000000,20050000", &a), WORKTODO_OK);
  const split_stage_t s = line_stages(a).front();
  std::vector<split_piece_t> pieces;
  ASSERT_EQ(split_stage(s, 960, &pieces), 0);
  // 50001 k: 10 whole periods plus the two ends make at most 12 pieces.
  EXPECT_GE(pieces.size(), 10u);
  EXPECT_LE(pieces.size(), 12u);
  for (size_t i = 1; i < pieces.size(); i++) EXPECT_EQ(pieces[i].k_lo % 4620, 0u);
}

TEST(SplitPlan, EmptyStageHasNoPieces) {
  const split_stage_t s{0, 31, 60, 2000, 1000};
  std::vector<split_piece_t> pieces;
  EXPECT_EQ(split_stage(s, 7, &pieces), 0);
  EXPECT_TRUE(pieces.empty());
}

TEST(Manifest, RoundTrip) {
  manifest_t m{7, {}};
  m.stages.push_back({3, {0, 61, 81, 524288, 1048575}, {{1, "", "", 524288, 600599}, {7, "", "", 600600, 1048575}}});
  m.stages.push_back({5, {1, 40, 103, 1ull << 63, UINT64_MAX}, {}});
  m.stages.push_back({5, {1, 40, 100, 1ull << 60, (1ull << 61) - 1}, {{2, "", "", 1ull << 60, (1ull << 61) - 1}}});
  manifest_t back{};
  ASSERT_EQ(parse_manifest(manifest_text(m), &back), 0);
  ASSERT_EQ(back.parts, 7);
  ASSERT_EQ(back.stages.size(), m.stages.size());
  for (size_t i = 0; i < m.stages.size(); i++) {
    EXPECT_EQ(back.stages[i].line, m.stages[i].line);
    EXPECT_EQ(back.stages[i].stage.fermat, m.stages[i].stage.fermat);
    EXPECT_EQ(back.stages[i].stage.exponent, m.stages[i].stage.exponent);
    EXPECT_EQ(back.stages[i].stage.bit_min, m.stages[i].stage.bit_min);
    EXPECT_EQ(back.stages[i].stage.k_lo, m.stages[i].stage.k_lo);
    EXPECT_EQ(back.stages[i].stage.k_hi, m.stages[i].stage.k_hi);
    ASSERT_EQ(back.stages[i].pieces.size(), m.stages[i].pieces.size());
    for (size_t j = 0; j < m.stages[i].pieces.size(); j++) {
      EXPECT_EQ(back.stages[i].pieces[j].part, m.stages[i].pieces[j].part);
      EXPECT_EQ(back.stages[i].pieces[j].k_lo, m.stages[i].pieces[j].k_lo);
      EXPECT_EQ(back.stages[i].pieces[j].k_hi, m.stages[i].pieces[j].k_hi);
    }
  }
  const char* broken[] = {"", "vorn-split 2\nparts 1\n", "vorn-split 1\nparts 2\nstage 1 MM 61 81 1 2 1\n",
                          "vorn-split 1\nparts 2\nstage 1 MM 61 81 1 2 1\npiece 3 1 2\n",
                          "vorn-split 1\nparts 2\nstage 1 XX 61 81 1 2 0\n",
                          // numbers beyond int or with junk after the digits, which must not
                          // be read as some other value
                          "vorn-split 1\nparts 4294967298\n", "vorn-split 4294967297\nparts 1\n",
                          "vorn-split 1\nparts 2\nstage 1 MM 61 4294967377 1 2 0\n",
                          "vorn-split 1\nparts 2\nstage 1 MM 61 81 1 2 1\npiece 4294967297 1 2\n",
                          "vorn-split 1\nparts 2x\n", "vorn-split 1\nparts 2\nstage 1 MM 61 81x 1 2 0\n",
                          "vorn-split 1\nparts 2\nstage 1 MM 61 81 1 2 1\npiece 1x 1 2\n"};
  for (const char* text : broken) EXPECT_NE(parse_manifest(text, &back), 0) << text;
}

// What a record says of its own end and of its numbers is checked: a record cut
// short, a signed or oversized number, a count that differs, a line after the end.
TEST(Manifest, RefusesWhatItCannotVouchFor) {
  manifest_t m{3, {}};
  m.stages.push_back(
      {1, {0, 31, 56, 8388608, 16777215}, {{1, "", "", 8388608, 11088319}, {3, "", "", 11088320, 16777215}}});
  const std::string whole = manifest_text(m);
  manifest_t back{};
  std::string why;
  ASSERT_EQ(parse_manifest(whole, &back, &why), 0) << why;
  EXPECT_EQ(back.version, 2);
  EXPECT_EQ(check_manifest_cover(back, &why), 0) << why;
  const size_t end = whole.find("end ");
  ASSERT_NE(end, std::string::npos);
  struct refused_case {
    std::string text;
    const char* reason;
  };
  const refused_case cases[] = {
      {whole.substr(0, end), "cut short"},
      {whole.substr(0, whole.size() - 1), "no line end"},
      {whole.substr(0, end) + "end 1 1\n", "counts"},
      {whole + "stage 2 MM 31 56 1 2 0\n", "after the end line"},
      {"vorn-split 2\nparts -1\nend 0 0\n", "parts"},
      {"vorn-split 2\nparts 2000000000\nend 0 0\n", "parts"},
      {"vorn-split 2\nparts  3\nend 0 0\n", "blanks"},
      {"vorn-split 3\nparts 3\nend 0 0\n", "version"},
      {"vorn-split 2\nparts 3\nstage 1 MM 31 56 -1 16777215 0\nend 1 0\n", "unsigned"},
      {"vorn-split 2\nparts 3\nstage 1 MM 31 56 1 2 4\n", "unsigned"},
      {"vorn-split 2\nparts 3\nstage 1 MM 62 56 1 2 0\nend 1 0\n", "does not run"},
      {"vorn-split 2\nparts 3\nstage 1 MM 31 56 1 2 1\npiece 4 1 2\nend 1 1\n", "part of the split"},
      {"vorn-split 2\nparts 3\nstage 1 MM 31 56 1 2 1\npiece 0 1 2\nend 1 1\n", "part of the split"},
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.text);
    why.clear();
    EXPECT_EQ(parse_manifest(c.text, &back, &why), 1);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
  // An older vorn's record has no end line and is still read.
  std::string old = whole.substr(0, end);
  old.replace(old.find("vorn-split 2"), 12, "vorn-split 1");
  ASSERT_EQ(parse_manifest(old, &back, &why), 0) << why;
  EXPECT_EQ(back.version, 1);
  EXPECT_EQ(back.stages.size(), 1u);
}

// The pieces of a stage must cover it: no gap, no overlap, in the order of their
// parts; the large grid's neighbours share their bound.
TEST(Manifest, PiecesMustCoverEachStage) {
  const split_stage_t small{0, 31, 56, 100, 400};
  const uint64_t big = 2000000000000000ull;
  const split_stage_t large{0, 61, 113, big, big + 1000};
  struct cover_case {
    const char* name;
    split_stage_t stage;
    std::vector<split_piece_t> pieces;
    const char* fault;  // null: covered
  };
  const cover_case cases[] = {
      {"whole", small, {{1, "", "", 100, 199}, {2, "", "", 200, 400}}, nullptr},
      {"one piece", small, {{2, "", "", 100, 400}}, nullptr},
      {"gap", small, {{1, "", "", 100, 199}, {2, "", "", 201, 400}}, "gap"},
      {"overlap", small, {{1, "", "", 100, 200}, {2, "", "", 200, 400}}, "overlap"},
      {"shared bound on the large grid",
       large,
       {{1, "", "", big, big + 500}, {2, "", "", big + 500, big + 1000}},
       nullptr},
      {"late start", small, {{1, "", "", 101, 400}}, "first"},
      {"early end", small, {{1, "", "", 100, 399}}, "last"},
      {"none", small, {}, "no piece"},
      {"parts out of order", small, {{2, "", "", 100, 199}, {1, "", "", 200, 400}}, "order"},
      {"a piece in an empty stage", {0, 31, 56, 400, 100}, {{1, "", "", 400, 100}}, "no k"},
  };
  for (const cover_case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* fault = stage_cover_fault(c.stage, c.pieces);
    if (c.fault == nullptr) {
      EXPECT_EQ(fault, nullptr) << fault;
    } else {
      ASSERT_NE(fault, nullptr);
      EXPECT_NE(std::string(fault).find(c.fault), std::string::npos) << fault;
    }
  }
}

TEST(Manifest, PartNames) {
  EXPECT_EQ(part_name(1, 7), "part-001");
  EXPECT_EQ(part_name(960, 999), "part-960");
  EXPECT_EQ(part_name(7, 1000), "part-0007");
  EXPECT_EQ(part_name(12345, 12345), "part-12345");
}

}  // namespace
