// Key lookups in a key=value file: a line counts for a key only when it starts
// with the key's exact characters followed directly by '='.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/config.h"

namespace {

// The text after "key=" when the piece starts with it, else null.
const char* value_of(const char* piece, const char* key) {
  const size_t n = std::strlen(key);
  if (std::strncmp(piece, key, n) != 0 || piece[n] != '=') return nullptr;
  return piece + n + 1;
}

// A signed decimal integer as "%d" reads it (leading white space skipped,
// trailing text ignored); values beyond int are held at the nearest limit.
bool scan_int(const char* text, int* value) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text) return false;
  if (errno == ERANGE || v > INT_MAX) {
    *value = v < 0 ? INT_MIN : INT_MAX;
  } else if (v < INT_MIN) {
    *value = INT_MIN;
  } else {
    *value = (int)v;
  }
  return true;
}

}  // namespace

int my_read_int(const char* file_name, const char* key, int* value) {
  FILE* f = std::fopen(file_name, "r");
  if (f == nullptr) return 1;
  char piece[100];
  int found = 1;
  while (std::fgets(piece, sizeof(piece), f) != nullptr) {
    const char* text = value_of(piece, key);
    if (text != nullptr && scan_int(text, value)) {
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
  char piece[250];
  int found = 1;
  while (std::fgets(piece, sizeof(piece), f) != nullptr) {
    const char* text = value_of(piece, key);
    if (text == nullptr) continue;
    size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == '\n') n--;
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
