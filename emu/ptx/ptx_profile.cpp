// Dynamic instruction counts per kernel and class; written to the file that
// VORN_EMU_PROFILE names when the process exits.
#include "ptx_profile.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace emu {

namespace {

// Collects execution counts per kernel under one mutex and turns them into a tab-separated table.
// add_counts feeds two maps keyed by program name, one of class totals and one of lane counts per
// instruction, and the readers copy out of them under the same lock. The first unforced
// profile_enabled call that finds the output file named registers the exit handler that writes the
// table.
std::mutex counts_mutex;
// Never destroyed: the report is written by an exit handler, after static destructors may have run.
std::map<std::string, KernelCounts>& counts() {
  static auto* m = new std::map<std::string, KernelCounts>;
  return *m;
}

const char* profile_file() {
  const char* f = std::getenv("VORN_EMU_PROFILE");
  return f && *f ? f : nullptr;
}

// -1 leaves the decision to the environment; 0 or 1, stored by set_profiling, overrides it.
std::atomic<int> forced{-1};

std::map<std::string, std::vector<std::uint64_t>>& per_instruction() {
  static auto* m = new std::map<std::string, std::vector<std::uint64_t>>;
  return *m;
}

void write_at_exit() {
  const char* f = profile_file();
  if (!f) return;
  std::string text = profile_report();
  std::string tmp = std::string(f) + ".tmp";
  FILE* out = std::fopen(tmp.c_str(), "w");
  if (!out) return;
  bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // fclose comes first in the expression so that it runs even after a short write, and its result
  // counts because buffered data may only reach the disk here.
  ok = std::fclose(out) == 0 && ok;
  if (ok)
    std::rename(tmp.c_str(), f);
  else
    std::remove(tmp.c_str());
}

}  // namespace

std::uint64_t KernelCounts::total() const {
  std::uint64_t t = 0;
  for (std::uint64_t c : by_class) t += c;
  return t;
}

bool profile_enabled() {
  int f = forced.load();
  if (f >= 0) return f != 0;
  // The static's initialiser runs once, so the handler is registered at most once; a forced
  // setting returns above and never gets here.
  static const bool on = [] {
    if (!profile_file()) return false;
    std::atexit(write_at_exit);
    return true;
  }();
  return on;
}

void set_profiling(bool on) { forced = on ? 1 : 0; }

void add_counts(const Program& prog, const std::vector<std::uint64_t>& lane_counts, std::uint64_t launches,
                std::uint64_t threads) {
  // Summed before the lock is taken, which keeps the locked part short.
  std::uint64_t by_class[6] = {};
  for (std::size_t i = 0; i < lane_counts.size() && i < prog.code.size(); i++)
    by_class[(unsigned)prog.code[i].cls] += lane_counts[i];
  std::lock_guard<std::mutex> lock(counts_mutex);
  KernelCounts& k = counts()[prog.name];
  k.kernel = prog.name;
  k.launches += launches;
  k.threads += threads;
  for (int c = 0; c < 6; c++) k.by_class[c] += by_class[c];
  auto& v = per_instruction()[prog.name];
  // Only grows, so totals from earlier launches stay at their indices.
  if (v.size() < lane_counts.size()) v.resize(lane_counts.size(), 0);
  for (std::size_t i = 0; i < lane_counts.size(); i++) v[i] += lane_counts[i];
}

std::vector<std::uint64_t> instruction_counts(const std::string& kernel) {
  std::lock_guard<std::mutex> lock(counts_mutex);
  auto it = per_instruction().find(kernel);
  return it == per_instruction().end() ? std::vector<std::uint64_t>{} : it->second;
}

std::vector<KernelCounts> profile_counts() {
  std::lock_guard<std::mutex> lock(counts_mutex);
  std::vector<KernelCounts> out;
  for (const auto& k : counts()) out.push_back(k.second);
  return out;
}

std::string profile_report() {
  std::string s = "kernel\tlaunches\tthreads\tinstructions";
  for (const char* name : kClassNames) s += std::string("\t") + name;
  s += "\n";
  // profile_counts takes counts_mutex, which is not recursive, so this must not run with it held.
  for (const KernelCounts& k : profile_counts()) {
    s += k.kernel + "\t" + std::to_string(k.launches) + "\t" + std::to_string(k.threads) + "\t" +
         std::to_string(k.total());
    for (std::uint64_t c : k.by_class) s.append("\t").append(std::to_string(c));
    s += "\n";
  }
  return s;
}

}  // namespace emu
