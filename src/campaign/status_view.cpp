// vorn -status [DIR]: where the search in a directory stands, for people. A
// split campaign's directory lists each part's state and the campaign's time
// left. Nothing is changed: the status file, the work file, the checkpoints
// and the split record are only read.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "campaign/campaign.h"
#include "campaign/manifest.h"
#include "campaign/part_state.h"
#include "campaign/whole_file.h"
#include "files/config.h"
#include "files/work_plan.h"
#include "report/eta.h"

namespace {

// Prints where a directory's search stands, starting from show_status: a directory whose manifest
// parses is shown as a campaign, another one as a single search. The campaign view reads the state
// of each part from its subdirectory and takes the longest time left among the running ones. The
// single view prints the status details if there are some, and otherwise falls back on the work
// file and the checkpoints. Times left are in seconds, a negative one meaning not known, while
// eta_words takes milliseconds.
std::string seconds_words(int64_t s) { return s < 0 ? "not known yet" : eta_words(s * 1000); }

// The work file a directory's vorn.ini names (the default without one).
std::string work_file_of(const std::string& dir) {
  std::string ini, name = kDefaultWorkFile;
  if (read_whole_file(dir + "/" + kIniFile, &ini)) {
    std::istringstream lines(ini);
    std::string line;
    while (std::getline(lines, line)) {
      // The key must stand at the very start of the line, and the last such line wins because the
      // loop goes on. The 9 below is the length of "WorkFile=".
      if (line.rfind("WorkFile=", 0) != 0) continue;
      name = line.substr(9);
      while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
    }
  }
  // A relative name is taken from the directory asked about, not from the one the command runs in.
  return !name.empty() && name[0] == '/' ? name : dir + "/" + name;
}

void print_details(const run_status_t& s) {
  std::printf("  vorn %s (%s) on %s\n", s.version.c_str(), s.build.c_str(), s.host.c_str());
  std::printf("  device: %s\n", s.device.c_str());
  if (!s.has_stage) {
    std::printf("  work file: %s, no stage run\n", s.work_file.c_str());
    return;
  }
  std::printf("  work file: %s, stage %d of %d\n", s.work_file.c_str(), s.stage_number, s.stage_count);
  char number[32];
  // Both formats take exactly one unsigned value, so the same argument serves either: exponent 127
  // gives "k*2^127+1" or "MM127".
  std::snprintf(number, sizeof number, s.fermat ? "k*2^%u+1" : "MM%u", s.exponent);
  std::printf("  stage: %s from 2^%d to 2^%d, k %" PRIu64 " to %" PRIu64 "\n", number, s.bit_min, s.bit_max, s.k_min,
              s.k_max);
  std::printf("  classes: %d of %d (%d %%), %.0f candidates tested, %.2fM candidates/s\n", s.classes_done,
              s.classes_needed, stage_percent(s), s.candidates_tested, s.rate / 1e6);
  std::printf("  time left: %s for the stage, %s for the work file\n", seconds_words(s.stage_eta_s).c_str(),
              seconds_words(s.file_eta_s).c_str());
  std::printf("  factors in this stage: %d\n", s.factors);
  std::printf("  last checkpoint: %s\n", s.last_checkpoint > 0 ? utc_text(s.last_checkpoint).c_str() : "none");
  std::printf("  updated: %s\n", utc_text(s.updated).c_str());
}

// Without a status file: what the work file and the checkpoints say. Returns
// whether there was anything.
bool print_files(const std::string& dir) {
  bool any = false;
  const std::string work = work_file_of(dir);
  std::vector<plan_line_t> lines;
  if (read_work_plan(work.c_str(), 0, &lines) == 0) {
    const size_t stages = runnable_stages(lines).size();
    size_t refused = 0;
    // A line that is not accepted counts as refused only if it carries a reason.
    for (const plan_line_t& l : lines) refused += l.accepted || l.reason.empty() ? 0 : 1;
    std::printf("  work file %s: %zu stage%s to run", work.c_str(), stages, stages == 1 ? "" : "s");
    if (refused > 0) std::printf(", %zu line%s refused (vorn -check says why)", refused, refused == 1 ? "" : "s");
    std::printf("\n");
    // A readable work file with nothing to run and nothing refused is printed, yet does not count
    // as something found.
    any = stages > 0 || refused > 0;
  }
  std::error_code ec;
  // With ec, a directory that cannot be opened gives an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // At least one character must stand before ".ckp"; the length test also keeps size() - 4 from
    // wrapping on short names.
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".ckp") != 0) continue;
    std::string text;
    unsigned e;
    int b0, b1, classes, last;
    unsigned long long k0, k1;
    char version[16];
    int n = 0;
    // %n is not counted in the 7 and leaves n at 0 if the colon is missing. For "127 70 71 0 0
    // 4620 1:35" n is 21, and the second scan reads 35 as the last class.
    if (read_whole_file(entry.path().string(), &text) &&
        std::sscanf(text.c_str(), "%u %d %d %llu %llu %d %15[^: ]:%n", &e, &b0, &b1, &k0, &k1, &classes, version, &n) ==
            7 &&
        n > 0 && std::sscanf(text.c_str() + n, "%d", &last) == 1) {
      std::printf("  checkpoint %s: bit level %d to %d, k %llu to %llu, last finished class %d\n", name.c_str(), b0, b1,
                  k0, k1, last);
    } else {
      std::printf("  checkpoint %s: not readable as a checkpoint\n", name.c_str());
    }
    // An unreadable checkpoint counts as something found too.
    any = true;
  }
  return any;
}

int directory_status(const std::string& dir) {
  const part_state_t p = read_part_state(dir);
  std::printf("%s: %s\n", dir.c_str(), part_state_text(p).c_str());
  if (p.has_status) {
    print_details(p.status);
    if (p.activity == PART_ENDED || p.activity == PART_STOPPED)
      std::printf("  the next vorn started there resumes from the last checkpoint\n");
    return 0;
  }
  // The result is 1 only when there is neither a status nor anything to report from the files.
  return print_files(dir) ? 0 : 1;
}

int campaign_status(const std::string& dir, const manifest_t& m) {
  std::printf("%s: a split campaign of %d parts, %zu stages\n", dir.c_str(), m.parts, m.stages.size());
  int finished = 0, running = 0, idle = 0;
  int64_t longest = -1;
  bool unknown = false;
  for (int part = 1; part <= m.parts; part++) {
    const std::string name = part_name(part, m.parts);
    const part_state_t p = read_part_state(dir + "/" + name);
    std::string line = part_state_text(p);
    if (p.activity == PART_FINISHED) {
      finished++;
    } else if (p.activity == PART_RUNNING) {
      running++;
      const int64_t left = p.status.has_stage ? p.status.file_eta_s : -1;
      // One running part without a known time makes the campaign's time unknown, since it could be
      // the longest. Parts with 3600 and 7200 seconds left give 7200; a third with -1 gives no
      // time at all.
      if (left < 0) unknown = true;
      if (left > longest) longest = left;
      line += ", time left " + seconds_words(left);
    } else {
      // Every state other than finished or running lands here, so the three counts add up to
      // m.parts.
      idle++;
    }
    std::printf("  %s: %s\n", name.c_str(), line.c_str());
  }
  std::printf("%d of %d parts finished, %d running, %d not running\n", finished, m.parts, running, idle);
  if (finished == m.parts) {
    std::printf("campaign's time left: none, every part is finished (vorn -merge %s sums them up)\n", dir.c_str());
  } else if (running > 0 && !unknown) {
    // longest is at least 0 here, because a part runs and none of the running ones had a negative
    // time. Idle parts have no share in it, so they are named separately.
    std::printf("campaign's time left: %s (its longest running part)%s\n", eta_words(longest * 1000).c_str(),
                idle > 0 ? ", and the parts not running" : "");
  } else {
    std::printf("campaign's time left: not known until every part that is left runs\n");
  }
  return 0;
}

}  // namespace

int show_status(const char* dir_arg) {
  const std::string dir = dir_arg != nullptr ? dir_arg : ".";
  std::string text;
  if (read_whole_file(dir + "/" + kManifestName, &text)) {
    manifest_t m;
    // A manifest that does not parse is no error here: the directory is then shown as a single
    // search.
    if (parse_manifest(text, &m) == 0) return campaign_status(dir, m);
  }
  return directory_status(dir);
}
