// Lock-file contents: only one process id between blanks, then a line end, is
// taken for a holder, and then exactly that id.
#include <algorithm>
#include <cctype>
#include <string>

#include "files/work_lock.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const lock_holder_t h = parse_lock_holder(text.data(), text.size());
  bool digit = false;
  for (char c : text) digit = digit || std::isdigit((unsigned char)c);
  fuzz_check((h.kind == LOCK_HOLDER_NONE) == !digit, "no digit means no process id");
  if (h.kind != LOCK_HOLDER_PID) return 0;
  fuzz_check(h.pid >= 1 && h.pid <= 2147483647, "a process id");
  // The text is blanks, the id's own digits, blanks and a line end.
  // (a leading zero does no harm)
  std::string rest = text.substr(text.find_first_not_of(" \t"));
  rest = rest.substr(std::min(rest.find_first_not_of('0'), rest.size()));
  const std::string id = std::to_string(h.pid);
  fuzz_check(rest.compare(0, id.size(), id) == 0, "the id's digits");
  rest = rest.substr(id.size());
  const size_t e = rest.find_first_not_of(" \t");
  fuzz_check(e != std::string::npos && (rest.substr(e) == "\n" || rest.substr(e) == "\r\n"), "then a line end");
  return 0;
}
