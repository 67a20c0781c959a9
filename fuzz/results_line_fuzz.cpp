// The reader of results.txt lines: what it takes for a factor or a stage
// result reads again, from its own text, as the same thing.
#include <string>

#include "fuzz_files.h"
#include "report/results_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  result_line_t r;
  const int kind = parse_result_line(line, &r);
  fuzz_check(kind == r.kind, "the kind returned is the kind recorded");
  if (kind == RESULT_LINE_OTHER) return 0;
  result_line_t again;
  fuzz_check(parse_result_line(r.text, &again) == kind, "its own text reads as the same kind");
  fuzz_check(again.name == r.name && again.factor == r.factor && again.range == r.range && again.count == r.count &&
                 again.partial == r.partial && again.tag == r.tag,
             "its own text reads as the same fields");
  if (kind == RESULT_LINE_FACTOR)
    fuzz_check(!r.factor.empty() && r.factor.find_first_not_of("0123456789") == std::string::npos, "digits");
  if (kind == RESULT_LINE_STAGE) fuzz_check(r.range.compare(0, 9, "k range: ") == 0, "a k range");
  return 0;
}
