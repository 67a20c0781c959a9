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

int my_read_int(const char* file_name, const char* key, int* value) {
  FILE* f = std::fopen(file_name, "r");
  if (f == nullptr) return 1;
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

int my_read_string(const char* file_name, const char* key, char* buffer, unsigned size) {
  if (size == 0) return 1;
  FILE* f = std::fopen(file_name, "r");
  if (f == nullptr) return 1;
  std::string line;
  int found = 1;
  while (next_line(f, &line)) {
    const char* text = value_of(line, key);
    if (text == nullptr) continue;
    size_t n = std::strlen(text);
    if (n == 0) continue;  // an empty value counts as absent
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    found = 0;
    break;
  }
  std::fclose(f);
  return found;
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
