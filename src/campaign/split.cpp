// vorn -split N DIR: every stage of every usable line of the work file is cut
// into N k ranges (split_plan.cpp), and part i gets a work file with its k-bound
// lines and a copy of vorn.ini. Nothing is written unless the whole plan holds;
// the record of the split is written last, so a merge never sees half a split.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "campaign/campaign.h"
#include "campaign/manifest.h"
#include "campaign/split_plan.h"
#include "campaign/split_record.h"
#include "campaign/whole_file.h"
#include "files/config.h"
#include "files/dir_lock.h"
#include "files/regular_file.h"
#include "files/scan_int.h"
#include "files/work_claim.h"
#include "files/worktodo.h"
#include "report/results.h"

namespace {

constexpr size_t kMaxLineChars = WORKTODO_LINE_CHARS - 1;  // the longest line the parser uses, without its line feed

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The printable part of a line as read, for the console.
std::string shown(const std::string& raw) {
  std::string s = raw;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

bool parse_parts(const char* text, int* parts) {
  int v;
  if (!scan_int(text, &v, int_overflow::refuse, int_rest::refuse) || v < 1 || v > kMaxSplitParts) return false;
  *parts = v;
  return true;
}

// Reads the work file and plans every stage; lines that are not split are
// listed. Returns false after printing why no split can be made.
bool plan(const char* work_file, int parts, manifest_t* m, std::vector<std::string>* work,
          std::vector<std::pair<unsigned, assignment_t>>* handed) {
  FILE* f = std::fopen(work_file, "r");
  if (f == nullptr) {
    std::printf("ERROR: can't open workfile \"%s\"\n", work_file);
    return false;
  }
  skip_utf8_bom(f);
  assignment_t a{};
  char line[WORKTODO_LINE_CHARS + 1];
  char* tail = nullptr;
  std::string raw;
  bool ok = true;
  unsigned usable = 0;
  for (unsigned number = 1;; number++) {
    const int r = parse_worktodo_line_raw(f, &a, line, &tail, &raw);
    if (r == WORKTODO_EOF) break;
    if (r == WORKTODO_BLANK) continue;
    if (r == WORKTODO_COMMENT) {
      std::printf("line %u not split (comment): %s\n", number, shown(raw).c_str());
      continue;
    }
    if (r != WORKTODO_OK || !valid_assignment(a.kind == 2, a.exponent, a.bit_min, a.bit_max, 0)) {
      std::printf("line %u not split (%s): %s\n", number, worktodo_reason(r, a, raw).c_str(), shown(raw).c_str());
      continue;
    }
    usable++;
    handed->push_back({number, a});
    const std::vector<split_stage_t> stages = line_stages(a);
    std::printf("line %u (%s): %zu stage%s\n", number, shown(std::string(line, (size_t)(tail - line))).c_str(),
                stages.size(), stages.size() == 1 ? "" : "s");
    for (const split_stage_t& s : stages) {
      manifest_stage_t st{number, s, {}};
      if (split_stage(s, parts, &st.pieces) != 0) {
        std::printf("ERROR: line %u: the %d-bit stage can't be cut into exact k ranges\n", number, s.bit_min + 1);
        ok = false;
        continue;
      }
      char range[100];
      format_k_range(range, sizeof range, s.k_lo, s.k_hi, s.bit_min + 1);
      if (s.k_lo > s.k_hi)
        std::printf("  %s: no k to search, no part gets it\n", range);
      else
        std::printf("  %s: %zu of %d parts\n", range, st.pieces.size(), parts);
      for (const split_piece_t& p : st.pieces) {
        const std::string text = piece_line(s, a.assignment_key, p);
        if (text.size() > kMaxLineChars) {
          std::printf("ERROR: line %u: a part's line would be longer than %zu characters: %s\n", number, kMaxLineChars,
                      text.c_str());
          ok = false;
          break;
        }
        (*work)[p.part - 1] += text + "\n";
      }
      m->stages.push_back(st);
    }
  }
  const bool read_ok = !std::ferror(f);
  std::fclose(f);
  if (!read_ok) {
    std::printf("ERROR: can't read workfile \"%s\"\n", work_file);
    return false;
  }
  if (usable == 0) {
    std::printf("ERROR: no valid assignment found in \"%s\"; nothing split\n", work_file);
    return false;
  }
  return ok;
}

// The part's vorn.ini: the original with ComputerID given the part's number
// ("box" -> "box-001"; none set: "part-001"), so that results tell the parts
// apart. The first line that sets the key (a non-empty value) is changed, or
// a line is added. False, with the reason in *error, when the identifier
// would not fit.
bool part_ini(const std::string& ini, int part, int parts, std::string* out, std::string* error) {
  const std::string name = part_name(part, parts);
  std::string suffix(1, '-');
  suffix.append(name, name.find('-') + 1, std::string::npos);
  constexpr const char* kKey = "ComputerID=";
  constexpr size_t kLongest = sizeof(settings_t::computer_id) - 1;
  size_t start = 0;
  while (start < ini.size()) {
    size_t end = ini.find('\n', start);
    if (end == std::string::npos) end = ini.size();
    size_t value_end = end;
    if (value_end > start && ini[value_end - 1] == '\r') value_end--;
    const size_t value = start + std::strlen(kKey);
    if (ini.compare(start, std::strlen(kKey), kKey) == 0 && value_end > value) {
      if (value_end - value + suffix.size() > kLongest) {
        *error = "ComputerID \"" + ini.substr(value, value_end - value) +
                 "\" is too long to take the parts' suffix \"" + suffix + "\" (" + std::to_string(kLongest) +
                 " characters in all)";
        return false;
      }
      *out = ini.substr(0, value_end) + suffix + ini.substr(value_end);
      return true;
    }
    start = end + 1;
  }
  *out = ini;
  if (!out->empty() && out->back() != '\n') *out += "\n";
  *out += std::string(kKey) + name + "\n";
  return true;
}

// Says which of the lines an earlier split from here already took.
void note_handed_before(const std::vector<std::pair<unsigned, assignment_t>>& lines) {
  std::vector<handed_line_t> before;
  if (!read_handed_lines(&before)) return;
  for (const auto& [number, a] : lines) {
    for (const handed_line_t& h : before) {
      if (h.fermat == (a.kind == 2 ? 1 : 0) && h.exponent == a.exponent && h.bit_min == a.bit_min &&
          h.bit_max == a.bit_max && h.k_min == a.k_min && h.k_max == a.k_max) {
        std::printf("note: line %u was handed to an earlier split too (into \"%s\")\n", number, h.dir.c_str());
        break;
      }
    }
  }
}

}  // namespace

int campaign_split(const char* parts_text, const char* dir) {
  int parts = 0;
  if (!parse_parts(parts_text, &parts)) {
    std::printf("ERROR: can't parse the number of parts \"%s\" for option \"-split\" (1 to %d)\n", parts_text,
                kMaxSplitParts);
    return 1;
  }
  char work_file[sizeof(settings_t::work_file)];
  if (read_work_file_setting(work_file, sizeof work_file, false) != 0) return 1;
  // Each part reads its own copy of vorn.ini: a WorkFile with a directory in it
  // would send every part to the same work file.
  if (std::strchr(work_file, '/') != nullptr) {
    std::printf("ERROR: WorkFile \"%s\" names a directory; -split needs a plain file name\n", work_file);
    return 1;
  }
  std::string ini;
  const bool have_ini = read_whole_file(kIniFile, &ini);
  if (!have_ini)
    std::printf("WARNING: no %s here; the parts get one with only their ComputerID and run with the defaults\n",
                kIniFile);

  // Nothing may rewrite the work file while it is cut up: a vorn running here
  // would go on with lines the parts then run as well.
  if (dir_lock_take() != 0 || work_claim_take(work_file) != 0) return 1;

  manifest_t m{parts, {}};
  std::vector<std::string> work((size_t)parts);  // the parts' work files
  std::vector<std::pair<unsigned, assignment_t>> handed;
  if (!plan(work_file, parts, &m, &work, &handed)) return 1;
  std::vector<std::string> inis((size_t)parts);
  for (int i = 1; i <= parts; i++) {
    std::string error;
    if (!part_ini(ini, i, parts, &inis[i - 1], &error)) {
      std::printf("ERROR: %s; nothing split\n", error.c_str());
      return 1;
    }
  }
  note_handed_before(handed);

  const std::string base = dir;
  const std::string manifest_path = base + "/" + kManifestName;
  if (exists(manifest_path) || exists(base + "/" + part_name(1, parts))) {
    std::printf("ERROR: \"%s\" already holds a split; choose a new directory\n", dir);
    return 1;
  }
  if (mkdir(dir, 0777) != 0 && errno != EEXIST) {
    std::printf("ERROR: can't create directory \"%s\": %s\n", dir, std::strerror(errno));
    return 1;
  }
  for (int i = 1; i <= parts; i++) {
    const std::string part_dir = base + "/" + part_name(i, parts);
    if (mkdir(part_dir.c_str(), 0777) != 0 || !write_synced_file(part_dir + "/" + work_file, work[i - 1]) ||
        !write_synced_file(part_dir + "/" + kIniFile, inis[i - 1])) {
      std::printf("ERROR: can't write \"%s\": %s; the split is incomplete (no %s)\n", part_dir.c_str(),
                  std::strerror(errno), kManifestName);
      return 1;
    }
  }
  const std::string temp = manifest_path + ".tmp";
  if (!write_synced_file(temp, manifest_text(m)) || std::rename(temp.c_str(), manifest_path.c_str()) != 0) {
    std::printf("ERROR: can't write \"%s\"; the split is incomplete\n", manifest_path.c_str());
    std::remove(temp.c_str());
    return 1;
  }
  std::printf("wrote %s/%s ... %s/%s and %s\n", dir, part_name(1, parts).c_str(), dir, part_name(parts, parts).c_str(),
              manifest_path.c_str());
  std::vector<handed_line_t> record;
  record.reserve(handed.size());
  const time_t now = time(nullptr);
  for (const auto& [number, a] : handed) record.push_back(handed_line_of(a, now, dir));
  if (!record_handed_lines(record)) {
    std::printf("ERROR: can't write \"%s\" (%s): vorn run here would search the split's lines again\n",
                kSplitRecordName, std::strerror(errno));
    return 1;
  }
  std::printf("the original work file \"%s\" is unchanged; %s records its %zu line%s handed to the split\n", work_file,
              kSplitRecordName, record.size(), record.size() == 1 ? "" : "s");
  return 0;
}
