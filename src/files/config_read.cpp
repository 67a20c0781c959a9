// Key lookups in a key=value file: a line counts for a key only when it starts
// with the key's exact characters followed directly by '='. A line is read
// whole however long it is, and a carriage return that ends it (a file saved
// on Windows) is not part of the value.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "files/config.h"
#include "files/nearest_name.h"
#include "files/regular_file.h"
#include "files/scan_int.h"

namespace {

// The next physical line without its line end ("\n", "\r\n", or a final "\r"
// at the end of the file); false at the end of the file.
bool next_line(FILE* f, std::string* line) {
  line->clear();
  int c;
  bool any = false;
  while ((c = std::getc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    line->push_back((char)c);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return any;
}

// The text after "key=" when the line starts with it, else null.
const char* value_of(const std::string& line, const char* key) {
  const size_t n = std::strlen(key);
  if (line.compare(0, n, key) != 0 || line.size() <= n || line[n] != '=') return nullptr;
  return line.c_str() + n + 1;
}

}  // namespace

int config_read_int(const char* file_name, const char* key, int* value) {
  FILE* f = std::fopen(file_name, "r");
  if (f == nullptr) return 1;
  skip_utf8_bom(f);
  std::string line;
  int found = 1;
  while (next_line(f, &line)) {
    const char* text = value_of(line, key);
    if (text != nullptr && scan_int(text, value, int_overflow::clamp, int_rest::ignore)) {
      found = 0;
      break;
    }
  }
  std::fclose(f);
  return found;
}

int config_read_text(const char* file_name, const char* key, std::string* value) {
  FILE* f = std::fopen(file_name, "r");
  if (f == nullptr) return 1;
  skip_utf8_bom(f);
  std::string line;
  int found = 1;
  while (next_line(f, &line)) {
    const char* text = value_of(line, key);
    if (text == nullptr || *text == '\0') continue;  // an empty value counts as absent
    *value = text;
    found = 0;
    break;
  }
  std::fclose(f);
  return found;
}

int config_read_string(const char* file_name, const char* key, char* buffer, unsigned size) {
  if (size == 0) return 1;
  std::string text;
  if (config_read_text(file_name, key, &text) != 0) return 1;
  const size_t n = text.size() > size - 1 ? size - 1 : text.size();
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return 0;
}

int read_work_file_setting(char* work_file, size_t size, bool warn) {
  std::string path;
  if (config_read_text(kIniFile, "WorkFile", &path) != 0) {
    std::snprintf(work_file, size, "%s", kDefaultWorkFile);
    if (warn) std::printf("WARNING: can't read WorkFile from vorn.ini, using default (%s)\n", work_file);
    return 0;
  }
  if (path.size() >= size) {
    std::printf("ERROR: WorkFile in %s is %zu characters long, more than the %zu a path may have here\n", kIniFile,
                path.size(), size - 1);
    return 1;
  }
  std::memcpy(work_file, path.c_str(), path.size() + 1);
  return 0;
}

const char* const kConfigKeys[] = {
    "GPUSievePrimes", "GPUSieveSize",      "GPUSieveProcessSize", "DisabledKernels",    "WorkFile",
    "Checkpoints",    "CheckpointDelay",   "StopAfterFactor",     "PrintMode",          "V5UserID",
    "ComputerID",     "GPUProgressHeader", "GPUProgressFormat",   "TimeStampInResults", "ResultsJSON",
};
const size_t kConfigKeyCount = sizeof(kConfigKeys) / sizeof(kConfigKeys[0]);

void warn_unknown_keys(const char* file_name) {
  FILE* f = std::fopen(file_name, "r");
  if (f == nullptr) return;
  skip_utf8_bom(f);
  std::set<std::string> named;
  std::string line;
  for (unsigned number = 1; next_line(f, &line); number++) {
    size_t n = 0;
    while (n < line.size() && (std::isalnum((unsigned char)line[n]) || line[n] == '_')) n++;
    if (n == 0 || !std::isalpha((unsigned char)line[0])) continue;
    size_t at = n;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) at++;
    if (at == line.size() || line[at] != '=') continue;
    const std::string key = line.substr(0, n);
    bool known = false;
    for (size_t i = 0; i < kConfigKeyCount && !known; i++) known = key == kConfigKeys[i];
    if (known || !named.insert(key).second) continue;
    std::printf("WARNING: %s line %u: unknown key \"%s\", ignoring it; the nearest known key is \"%s\"\n", file_name,
                number, key.c_str(), nearest_name(key, kConfigKeys, kConfigKeyCount));
  }
  std::fclose(f);
}
