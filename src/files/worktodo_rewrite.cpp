// Rewriting the work file after a bit level: the finished line goes (with the
// comments that lead up to it), or a partly done line gets its next lower
// bound. The new content is written to a temporary file beside the work file
// that then replaces it in one rename, so the work file always holds either the
// old or the new content.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "files/atomic_file.h"
#include "files/regular_file.h"
#include "files/work_claim.h"
#include "files/worktodo.h"

namespace {

constexpr const char* kTempName = "__worktodo__.tmp";

bool line_matches(const assignment_t& a, const stage_t& s, bool compare_k_min) {
  return a.kind == (s.fermat ? 2 : 1) && a.exponent == s.exponent && a.bit_min == s.bit_min && a.bit_max == s.bit_max &&
         (s.k_max == 0 || a.k_max == s.k_max) && (!compare_k_min || s.k_min == 0 || a.k_min == s.k_min);
}

// Number of the first line that goes with the finished assignment: the
// comment and blank lines after the last other line that is not one (or after
// the first blank line, when no such line comes first) up to the finished
// line. A line vorn refused is such a line: it stays word for word, with the
// comments that lead up to it. 0 when nothing is cut.
unsigned find_cut(FILE* f, const stage_t& assignment) {
  assignment_t a{};
  char line[WORKTODO_LINE_CHARS + 1];
  char* tail = nullptr;
  unsigned cut = 0;
  for (unsigned number = 1;; number++) {
    const int r = parse_worktodo_line(f, &a, line, &tail);
    if (r == WORKTODO_EOF) break;
    if (r == WORKTODO_OK && line_matches(a, assignment, true)) {
      if (cut == 0 || number < cut) cut = number;
      break;
    }
    // A line of its own, or the blank line that ends a header block.
    const bool own_line = r != WORKTODO_BLANK && r != WORKTODO_COMMENT;
    if (own_line || (r == WORKTODO_BLANK && cut == 0)) cut = number + 1;
  }
  return cut;
}

bool write_bytes(FILE* f, const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

}  // namespace

clear_result_t clear_assignment(const char* work_file, const stage_t& assignment, int bit_min_new) {
  FILE* in = open_regular_for_reading(work_file);
  if (in == nullptr) return CLEAR_CANT_READ;
  replacement_t temp;
  if (replace_begin(&temp, work_file, kTempName) != REPLACE_OK) {
    std::fclose(in);
    return CLEAR_CANT_WRITE;
  }
  FILE* out = temp.file;
  // A byte order mark stays at the start of the file, before whatever line comes first.
  const bool bom = skip_utf8_bom(in);

  const bool partial = assignment.bit_min < bit_min_new && bit_min_new < assignment.bit_max;
  const unsigned cut = partial ? 0 : find_cut(in, assignment);

  if (std::fseek(in, 0, SEEK_SET) != 0) {
    std::fclose(in);
    in = open_regular_for_reading(work_file);
    if (in == nullptr) {
      replace_abandon(&temp);
      return CLEAR_CANT_READ;
    }
  }
  std::clearerr(in);
  if (bom) skip_utf8_bom(in);

  assignment_t a{};
  char line[WORKTODO_LINE_CHARS + 1];
  char* tail = nullptr;
  std::string raw;
  bool found = false;
  bool written = !bom || write_bytes(out, kUtf8Bom);
  bool unfit = false;
  for (unsigned number = 1;; number++) {
    const int r = parse_worktodo_line_raw(in, &a, line, &tail, &raw);
    if (r == WORKTODO_EOF) break;
    if (!found && r == WORKTODO_OK) {
      if (line_matches(a, assignment, false)) {
        found = true;
        if (partial) {
          std::string rewritten;
          if (!reprint_assignment(a, line, tail, raw, bit_min_new, assignment.bit_max, &rewritten)) unfit = true;
          written = write_bytes(out, rewritten) && written;
        }
        continue;
      }
    } else if (!found && cut != 0 && number >= cut) {
      continue;  // a comment or malformed line that belongs to the finished line
    }
    written = write_bytes(out, raw) && written;
  }

  // A read error would leave the new content short: keep the old work file.
  const bool read_ok = !std::ferror(in);
  std::fclose(in);
  if (replace_finish(&temp, written) != REPLACE_OK) return CLEAR_CANT_WRITE;
  if (!read_ok) {
    replace_abandon(&temp);
    return CLEAR_CANT_READ;
  }
  if (!found) return CLEAR_NOT_FOUND;  // the temporary file stays for inspection
  if (unfit) {
    replace_abandon(&temp);
    return CLEAR_LINE_TOO_LONG;
  }
  // The new file is claimed before it takes the name: no second vorn can
  // claim it in between.
  work_claim_adopt(temp.temp.c_str());
  const bool renamed = replace_rename(&temp) == REPLACE_OK;
  const int error = errno;  // the rename's, for the caller's message
  work_claim_adopted(renamed);
  errno = error;
  return renamed ? CLEAR_DONE : CLEAR_CANT_RENAME;
}

std::string clear_error_text(clear_result_t result, const char* work_file, int error) {
  const std::string what = "ERROR: clear_assignment() / modify_assignment(): ";
  const std::string file = std::string("\"") + work_file + "\"";
  switch (result) {
    case CLEAR_DONE: break;
    case CLEAR_CANT_READ: return what + "can't open " + file + ": " + std::strerror(error);
    case CLEAR_CANT_WRITE: return what + "can't open \"" + kTempName + "\": " + std::strerror(error);
    case CLEAR_NOT_FOUND: return what + "assignment not found in " + file;
    case CLEAR_CANT_RENAME: return what + "can't rename workfiles: " + std::strerror(error);
    case CLEAR_LINE_TOO_LONG:
      return what + "the rewritten line would not fit in " + file + "; shorten its key or comment";
  }
  return "";
}
