// The DisabledKernels setting: a comma-separated list of kernel names that the
// kernel choice passes over, so that a user whose GPU gets one kernel wrong can
// keep searching with the others.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/config.h"
#include "files/nearest_name.h"
#include "files/regular_file.h"
#include "kernels/kernel_table.h"

namespace {

constexpr const char* kKey = "DisabledKernels=";

// The value of the first line that starts with the key, read whole however
// long it is; empty when there is none.
std::string read_value(const char* file_name) {
  FILE* f = std::fopen(file_name, "r");
  if (f == nullptr) return "";
  skip_utf8_bom(f);
  std::string line;
  std::string value;
  bool found = false;
  for (int c = std::fgetc(f);; c = std::fgetc(f)) {
    if (c == EOF || c == '\n') {
      if (line.compare(0, std::strlen(kKey), kKey) == 0) {
        value = line.substr(std::strlen(kKey));
        found = true;
      }
      line.clear();
      if (found || c == EOF) break;
    } else {
      line.push_back((char)c);
    }
  }
  std::fclose(f);
  return value;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The kernels a DisabledKernels value names (comma-separated, blanks around
// names ignored) as a mask over kernel_rows; false after an ERROR for the
// first name that is no kernel: vorn must not run the kernel the user meant
// to switch off.
bool parse_disabled_kernels(const std::string& value, uint64_t* mask) {
  *mask = 0;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(',', start);
    if (end == std::string::npos) end = value.size();
    size_t a = start, b = end;
    while (a < b && is_blank(value[a])) a++;
    while (b > a && is_blank(value[b - 1])) b--;
    if (b > a) {
      const std::string name = value.substr(a, b - a);
      const int row = kernel_row_index(name.c_str());
      if (row < 0) {
        std::vector<const char*> names;
        names.reserve((size_t)kernel_row_count);
        for (int i = 0; i < kernel_row_count; i++) names.push_back(kernel_rows[i].name);
        std::printf("ERROR: DisabledKernels names an unknown kernel \"%s\"; the nearest kernel name is \"%s\"\n",
                    name.c_str(), nearest_name(name, names.data(), names.size()));
        return false;
      }
      *mask |= (uint64_t)1 << row;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

bool read_disabled_kernels(const char* file_name, uint64_t* disabled_kernels, int verbosity) {
  if (!parse_disabled_kernels(read_value(file_name), disabled_kernels)) return false;
  if (verbosity < 1) return true;
  std::printf("  DisabledKernels           ");
  const char* separator = "";
  for (int i = 0; i < kernel_row_count; i++) {
    if ((*disabled_kernels >> i) & 1) {
      std::printf("%s%s", separator, kernel_rows[i].name);
      separator = ",";
    }
  }
  std::printf("%s\n", separator[0] == '\0' ? "(none)" : "");
  return true;
}
