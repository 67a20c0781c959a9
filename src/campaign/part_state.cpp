// Reading a directory's state without touching it.
#include "campaign/part_state.h"

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "campaign/whole_file.h"
#include "report/build_info.h"

namespace {

// With the error code passed in, a directory that is missing or can't be opened gives an empty
// loop, so the answer is false. A file named just ".ckp" doesn't count.
bool has_run_files(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == "results.txt" || (name.size() > 4 && name.compare(name.size() - 4, 4, ".ckp") == 0)) return true;
  }
  return false;
}

}  // namespace

bool vorn_alive(const run_status_t& s) {
  // A pid means something only on the host that wrote it, and kill() takes 0 or a negative number
  // as a process group.
  if (s.pid <= 0 || s.host != host_name()) return false;
  // Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but
  // belongs to another user.
  if (kill((pid_t)s.pid, 0) != 0 && errno != EPERM) return false;
  // The id may belong to another program by now.
  std::ifstream comm("/proc/" + std::to_string(s.pid) + "/comm");
  std::string name;
  // When the name can't be read, the process that answered kill() still counts as alive.
  return !std::getline(comm, name) || name.rfind("vorn", 0) == 0;
}

int stage_percent(const run_status_t& s) {
  // Multiplied in 64 bits before dividing, and rounded down: 199 of 200 classes gives 99, so 100
  // appears only once all are done.
  return s.classes_needed > 0 ? (int)((int64_t)s.classes_done * 100 / s.classes_needed) : 0;
}

part_state_t read_part_state(const std::string& dir) {
  part_state_t p;
  std::string text;
  if (read_whole_file(dir + "/" + kStatusFileName, &text) && parse_run_status(text, &p.status)) {
    p.has_status = true;
    const std::string& state = p.status.state;
    // The order decides: "finished" holds even while the process lives, but a live process
    // outranks "stopped".
    if (state == "finished")
      p.activity = PART_FINISHED;
    else if (vorn_alive(p.status))
      p.activity = PART_RUNNING;
    else if (state == "stopped")
      p.activity = PART_STOPPED;
    else
      p.activity = PART_ENDED;
    return p;
  }
  // Reached when the status file is unreadable or doesn't parse.
  p.activity = has_run_files(dir) ? PART_UNKNOWN : PART_NEVER_STARTED;
  return p;
}

std::string part_state_text(const part_state_t& p) {
  const run_status_t& s = p.status;
  std::string where;
  if (p.has_status && s.has_stage) {
    where = std::to_string(stage_percent(s)) + " % of stage " + std::to_string(s.stage_number) + " of " +
            std::to_string(s.stage_count);
  }
  switch (p.activity) {
    case PART_NEVER_STARTED: return "never started";
    case PART_UNKNOWN: return "not running, no status file";
    case PART_FINISHED: return "finished";
    case PART_RUNNING: return where.empty() ? "running" : "running, " + where;
    case PART_STOPPED: return where.empty() ? "stopped" : "stopped at " + where;
    case PART_ENDED:
      return "not running: its vorn (process " + std::to_string(s.pid) + ") ended without a stop" +
             (where.empty() ? "" : " at " + where);
  }
  return "";
}
