// vorn -merge DIR: reads the split record and every part's results.txt and
// prints one summary: each factor once with its stage, and per original stage
// whether every part finished its share, which part is missing or partial (and
// whether a missing part runs or never started), and the stage's combined
// result line. The same goes to DIR/merged.jsonl, one checked JSON line per
// original stage, written through a temporary file and a rename.
//
// A part's result line belongs to the piece whose number and k range text it
// names. Factor lines name only their bit levels, so a factor line goes with
// the next result line of the same part for those bit levels (the driver
// writes a stage's factors before its result line); factors with no such line
// after them belong to the part's first unfinished piece of those bit levels.
//
// Nothing read is trusted: the record must be whole and its pieces must cover
// every stage, and every factor is checked to divide its number before it is
// listed as found; one that does not is listed apart and fails the merge.
#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "bignum/factor_check.h"
#include "campaign/campaign.h"
#include "campaign/manifest.h"
#include "campaign/part_state.h"
#include "campaign/whole_file.h"
#include "files/atomic_file.h"
#include "report/results.h"
#include "report/results_json.h"
#include "report/results_read.h"
#include "report/run_status.h"

namespace {

struct found_factor_t {
  std::string text;  // the factor line as the part wrote it (no user prefix)
  std::string name;  // F<m> or the number
  std::string digits;
  int stage;  // index into the manifest's stages, -1 when unknown
  std::vector<int> parts;
};

struct piece_state_t {
  bool result = false;  // a result line was read
  bool partial = false;
  int count = 0;   // from the result line
  int listed = 0;  // factor lines and not-shown counts seen
  std::string tag;
};

struct merge_t {
  manifest_t m;
  std::vector<part_state_t> activity;             // [part - 1]: what its directory says of its vorn
  std::vector<std::vector<piece_state_t>> state;  // [stage][piece]
  std::vector<found_factor_t> factors;
  std::map<std::string, size_t> factor_index;  // name + digits -> factors
  std::vector<found_factor_t> false_factors;   // lines whose number does not divide what they name
};

std::string number_name(const split_stage_t& s) {
  char name[32];
  std::snprintf(name, sizeof name, s.fermat ? "k*2^%u+1" : "MM%u", s.exponent);
  return name;
}

std::string range_text(const split_stage_t& s, uint64_t lo, uint64_t hi) {
  char range[100];
  format_k_range(range, sizeof range, lo, hi, s.bit_min + 1);
  return range;
}

struct pending_t {
  result_line_t line;
  int bit_min;
};

// False for a factor that fails the check; it is kept apart, never counted.
bool record_factor(merge_t* g, const result_line_t& f, int stage, int part) {
  if (!factor_divides(f.name, f.factor)) {
    g->false_factors.push_back(found_factor_t{f.text, f.name, f.factor, stage, {part}});
    return false;
  }
  const std::string key = f.name + " " + f.factor;
  auto it = g->factor_index.find(key);
  if (it == g->factor_index.end()) {
    it = g->factor_index.emplace(key, g->factors.size()).first;
    g->factors.push_back(found_factor_t{f.text, f.name, f.factor, stage, {}});
  }
  found_factor_t& found = g->factors[it->second];
  if (found.stage < 0) found.stage = stage;
  if (found.parts.empty() || found.parts.back() != part) found.parts.push_back(part);
  return true;
}

void attach(merge_t* g, const pending_t& p, int stage, size_t piece, int part) {
  if (p.line.kind == RESULT_LINE_FACTOR && !record_factor(g, p.line, stage, part)) return;
  if (stage >= 0) g->state[stage][piece].listed += p.line.kind == RESULT_LINE_FACTOR ? 1 : p.line.count;
}

// The pieces of `part`, as (stage, piece) pairs in manifest order.
std::vector<std::pair<int, size_t>> part_pieces(const manifest_t& m, int part) {
  std::vector<std::pair<int, size_t>> list;
  for (size_t s = 0; s < m.stages.size(); s++)
    for (size_t i = 0; i < m.stages[s].pieces.size(); i++)
      if (m.stages[s].pieces[i].part == part) list.push_back({(int)s, i});
  return list;
}

// Reads one part's results.txt into the piece states; returns the number of
// result lines that name none of the part's pieces.
int read_part(merge_t* g, int part, const std::string& text) {
  const std::vector<std::pair<int, size_t>> mine = part_pieces(g->m, part);
  std::vector<pending_t> pending;
  int bit_min_last = -1;  // bit level of the last factor line, for a not-shown line
  int stray = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    result_line_t r;
    const int kind = parse_result_line(text.substr(start, end - start), &r);
    start = end + 1;
    if (kind == RESULT_LINE_FACTOR) {
      bit_min_last = r.bit_min;
      pending.push_back({r, r.bit_min});
    } else if (kind == RESULT_LINE_NOT_SHOWN) {
      pending.push_back({r, bit_min_last});
    } else if (kind == RESULT_LINE_STAGE) {
      int stage = -1;
      size_t piece = 0;
      for (const auto& [s, i] : mine) {
        const manifest_stage_t& st = g->m.stages[s];
        const split_piece_t& p = st.pieces[i];
        if (r.name != number_name(st.stage) || r.range != range_text(st.stage, p.k_lo, p.k_hi)) continue;
        if (stage < 0 || (g->state[stage][piece].result && !g->state[s][i].result)) stage = s, piece = i;
      }
      if (stage < 0) {
        stray++;
        continue;
      }
      piece_state_t& ps = g->state[stage][piece];
      // A part run twice reports a stage twice; the complete report wins.
      if (!ps.result || ps.partial) {
        ps.result = true;
        ps.partial = r.partial;
        ps.count = r.count;
        ps.tag = r.tag;
      }
      const int bits = g->m.stages[stage].stage.bit_min;
      std::vector<pending_t> keep;
      for (const pending_t& p : pending) {
        if (p.bit_min == bits)
          attach(g, p, stage, piece, part);
        else
          keep.push_back(p);
      }
      pending.swap(keep);
    }
  }
  // Factors of a stage the part has not finished.
  for (const pending_t& p : pending) {
    int stage = -1;
    size_t piece = 0;
    for (const auto& [s, i] : mine) {
      if (g->m.stages[s].stage.bit_min != p.bit_min) continue;
      if (stage < 0 || (g->state[stage][piece].result && !g->state[s][i].result)) stage = s, piece = i;
    }
    attach(g, p, stage, piece, part);
    if (stage >= 0 && g->state[stage][piece].tag.empty() && p.line.kind == RESULT_LINE_FACTOR)
      g->state[stage][piece].tag = p.line.tag;
  }
  return stray;
}

// Prints the stage's summary; returns whether it is complete.
bool report_stage(const merge_t& g, size_t s) {
  const manifest_stage_t& st = g.m.stages[s];
  const std::string name = number_name(st.stage);
  const std::string range = range_text(st.stage, st.stage.k_lo, st.stage.k_hi);
  std::printf("%s in %s (line %u): ", name.c_str(), range.c_str(), st.line);
  if (st.pieces.empty()) {
    std::printf("complete, no k to search\n");
    return true;
  }
  int count = 0;
  bool any_result = false;
  std::string tag, problems;
  for (size_t i = 0; i < st.pieces.size(); i++) {
    const piece_state_t& ps = g.state[s][i];
    any_result = any_result || ps.result;
    const std::string part = part_name(st.pieces[i].part, g.m.parts);
    count += ps.result ? ps.count : ps.listed;
    if (tag.empty()) tag = ps.tag;
    std::string problem;
    if (ps.result && ps.partial)
      problem = part + " partial (partially tested)";
    else if (!ps.result && ps.listed > 0)
      problem = part + " partial (no result line)";
    else if (!ps.result)
      problem = part + " missing (" + part_state_text(g.activity[st.pieces[i].part - 1]) + ")";
    if (!problem.empty()) problems += (problems.empty() ? "" : ", ") + problem;
  }
  const bool complete = problems.empty();
  if (complete)
    std::printf("complete, %zu part%s\n", st.pieces.size(), st.pieces.size() == 1 ? "" : "s");
  else
    std::printf("incomplete: %s\n", problems.c_str());
  if (count == 0 && complete)
    std::printf("  no factor for %s in %s [%s]\n", name.c_str(), range.c_str(), tag.c_str());
  else if (count > 0)
    std::printf("  found %d factor%s for %s in %s%s [%s]\n", count, count >= 2 ? "s" : "", name.c_str(), range.c_str(),
                complete ? "" : " (partially tested)", tag.c_str());
  else if (any_result)
    std::printf("  no factor for %s in %s (partially tested) [%s]\n", name.c_str(), range.c_str(), tag.c_str());
  else
    std::printf("  no result yet\n");
  return complete;
}

// The stage's line of merged.jsonl: its parts with their pieces, results and
// states, its factors, whether it is complete, and the checksum of results.jsonl.
std::string merged_line(const merge_t& g, size_t s, int64_t now) {
  const manifest_stage_t& st = g.m.stages[s];
  char text[256];
  std::snprintf(text, sizeof text,
                "{\"program\":{\"name\":\"vorn\",\"version\":\"%s\"},\"worktype\":\"%s\",\"exponent\":%u,"
                "\"line\":%u,\"k_min\":%" PRIu64 ",\"k_max\":%" PRIu64 ",\"bit_min\":%d,\"bit_max\":%d,\"parts\":[",
                VORN_VERSION, st.stage.fermat ? "F" : "MM", st.stage.exponent, st.line, st.stage.k_lo, st.stage.k_hi,
                st.stage.bit_min, st.stage.bit_min + 1);
  std::string line = text;
  bool complete = true;
  int count = 0;
  for (size_t i = 0; i < st.pieces.size(); i++) {
    const piece_state_t& ps = g.state[s][i];
    const int part = st.pieces[i].part;
    const char* result = ps.result && !ps.partial ? "complete" : ps.result || ps.listed > 0 ? "partial" : "missing";
    complete = complete && ps.result && !ps.partial;
    count += ps.result ? ps.count : ps.listed;
    std::snprintf(text, sizeof text,
                  "%s{\"part\":\"%s\",\"k_min\":%" PRIu64 ",\"k_max\":%" PRIu64 ",\"result\":\"%s\",", i > 0 ? "," : "",
                  part_name(part, g.m.parts).c_str(), st.pieces[i].k_lo, st.pieces[i].k_hi, result);
    line += text;
    line += "\"state\":" + json_string(part_state_text(g.activity[part - 1])) + "}";
  }
  line += "],\"range_complete\":";
  line += complete ? "true" : "false";
  line += ",\"factors\":[";
  bool first = true;
  for (const found_factor_t& f : g.factors) {
    if (f.stage != (int)s) continue;
    if (!first) line += ",";
    first = false;
    if (st.stage.fermat && f.name.size() > 1 && f.name[0] == 'F')
      line += "{\"factor\":\"" + f.digits + "\",\"m\":" + f.name.substr(1) + "}";
    else
      line += "\"" + f.digits + "\"";
  }
  line += "],\"factor_count\":" + std::to_string(count);
  line += ",\"timestamp\":\"" + utc_text(now) + "\"";
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), (const Bytef*)line.data(), (uInt)line.size());
  std::snprintf(text, sizeof text, ",\"checksum\":\"%08lX\"}\n", (unsigned long)crc);
  return line + text;
}

// DIR/merged.jsonl in one step; false (with a WARNING) when it cannot be written.
bool write_merged(const std::string& dir, const merge_t& g) {
  const std::string path = dir + "/merged.jsonl";
  const int64_t now = (int64_t)time(nullptr);
  std::string text;
  for (size_t s = 0; s < g.m.stages.size(); s++) text += merged_line(g, s, now);
  replacement_t r;
  int result = replace_begin(&r, path.c_str(), "merged.jsonl.tmp");
  if (result == REPLACE_OK)
    result = replace_commit(&r, std::fwrite(text.data(), 1, text.size(), r.file) == text.size());
  if (result != REPLACE_OK) {
    std::printf("WARNING: can't write \"%s\"\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int campaign_merge(const char* dir) {
  merge_t g;
  const std::string base = dir;
  std::string text;
  if (!read_whole_file(base + "/" + kManifestName, &text)) {
    std::printf("ERROR: can't read \"%s/%s\"; merge needs a directory made by -split\n", dir, kManifestName);
    return 1;
  }
  std::string why;
  if (parse_manifest(text, &g.m, &why) != 0 || check_manifest_cover(g.m, &why) != 0) {
    std::printf("ERROR: \"%s/%s\" is not a valid split record\n", dir, kManifestName);
    std::printf("  %s\n", why.c_str());
    return 1;
  }
  if (g.m.version < 2)
    std::printf(
        "WARNING: \"%s/%s\" comes from an older vorn and has no end line: a record cut short at a line end "
        "can't be told from a smaller split\n",
        dir, kManifestName);
  for (const manifest_stage_t& st : g.m.stages) g.state.emplace_back(st.pieces.size());
  for (int part = 1; part <= g.m.parts; part++)
    g.activity.push_back(read_part_state(base + "/" + part_name(part, g.m.parts)));

  std::printf("vorn -merge %s: %d parts, %zu stages\n", dir, g.m.parts, g.m.stages.size());
  for (int part = 1; part <= g.m.parts; part++) {
    const std::string name = part_name(part, g.m.parts);
    if (!read_whole_file(base + "/" + name + "/" RESULTS_FILE, &text)) continue;
    const int stray = read_part(&g, part, text);
    if (stray > 0)
      std::printf("note: %s: %d result line%s outside the split's stages\n", name.c_str(), stray,
                  stray == 1 ? "" : "s");
  }
  std::printf("\n");
  std::printf("factors found: %zu\n", g.factors.size());
  for (const found_factor_t& f : g.factors) {
    std::string parts;
    for (int p : f.parts) parts += (parts.empty() ? "" : ", ") + part_name(p, g.m.parts);
    std::printf("  %s\n", f.text.c_str());
    if (f.stage >= 0) {
      const manifest_stage_t& st = g.m.stages[f.stage];
      std::printf("    stage %s in %s (line %u), %s\n", number_name(st.stage).c_str(),
                  range_text(st.stage, st.stage.k_lo, st.stage.k_hi).c_str(), st.line, parts.c_str());
    } else {
      std::printf("    stage unknown, %s\n", parts.c_str());
    }
  }
  if (!g.false_factors.empty()) {
    std::printf("\nfactor lines that fail the check, not counted: %zu\n", g.false_factors.size());
    for (const found_factor_t& f : g.false_factors) {
      std::printf("  %s\n", f.text.c_str());
      std::printf("    does not divide the number it names; %s\n", part_name(f.parts[0], g.m.parts).c_str());
    }
  }
  std::printf("\nstages:\n");
  size_t complete = 0;
  for (size_t s = 0; s < g.m.stages.size(); s++) complete += report_stage(g, s) ? 1 : 0;
  std::printf("\n%zu of %zu stages complete\n", complete, g.m.stages.size());
  if (write_merged(base, g)) std::printf("written: %s/merged.jsonl\n", dir);
  return complete == g.m.stages.size() && g.false_factors.empty() ? 0 : 1;
}
