// The one decimal integer reader, over strtol: strtol takes the white space,
// the sign and the digits; what lies beyond int or after the digits is left to
// the caller's choice.
#include "files/scan_int.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

bool scan_int(const char* text, int* value, int_overflow overflow, int_rest rest, const char** end) {
  char* stop = nullptr;
  errno = 0;
  const long v = std::strtol(text, &stop, 10);
  if (stop == text) return false;
  if (rest == int_rest::refuse && *stop != '\0') return false;
  const bool beyond = errno == ERANGE || v < INT_MIN || v > INT_MAX;
  if (beyond && overflow == int_overflow::refuse) return false;
  *value = !beyond ? (int)v : v < 0 ? INT_MIN : INT_MAX;
  if (end != nullptr) *end = stop;
  return true;
}
