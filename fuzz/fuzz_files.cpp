// The fuzz targets' scratch directory and file helpers.
#include "fuzz_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

void fuzz_enter_scratch_dir() {
  static bool entered = false;
  if (entered) return;
  entered = true;
  // In memory where the machine has it: the readers' writes are synced, and a
  // sync to a disk would bound the run to a few hundred inputs a second.
  char in_memory[] = "/dev/shm/vorn-fuzz.XXXXXX";
  char on_disk[] = "/tmp/vorn-fuzz.XXXXXX";
  const char* dir = mkdtemp(in_memory);
  if (dir == nullptr) dir = mkdtemp(on_disk);
  if (dir == nullptr || chdir(dir) != 0) std::abort();
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

void fuzz_write(const char* name, const std::string& content) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string fuzz_read(const char* name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void fuzz_check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz property failed: %s\n", what);
  std::abort();
}

std::string fuzz_cut(const uint8_t* data, size_t size, uint8_t separator, std::string* rest) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  const size_t at = all.find((char)separator);
  if (at == std::string::npos) {
    rest->clear();
    return all;
  }
  *rest = all.substr(at + 1);
  return all.substr(0, at);
}
