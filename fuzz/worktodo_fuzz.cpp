// The work file's line reader and the choice of the next assignment. The raw
// bytes the reader hands on for each line (what a rewrite copies) are exactly
// the file's bytes, and a chosen assignment is one vorn accepts.
#include <cstdio>
#include <string>

#include "files/worktodo.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_enter_scratch_dir();
  const std::string text(reinterpret_cast<const char*>(data), size);
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (f != nullptr && size > 0) {
    std::string copied, raw;
    assignment_t a{};
    char line[WORKTODO_LINE_CHARS + 1];
    char* tail = nullptr;
    for (;;) {
      const int r = parse_worktodo_line_raw(f, &a, line, &tail, &raw);
      if (r == WORKTODO_EOF) break;
      copied += raw;
    }
    std::fclose(f);
    fuzz_check(copied == text, "the raw lines are the file's bytes");
  }
  fuzz_write("worktodo.txt", text);
  stage_t chosen{};
  char key[101];
  if (get_next_runnable_assignment("worktodo.txt", &chosen, key, 0, nullptr, nullptr) == 0) {
    fuzz_check(valid_assignment(chosen.fermat, chosen.exponent, chosen.bit_min, chosen.bit_max, 0) == 1,
               "the chosen line is valid");
  }
  return 0;
}
