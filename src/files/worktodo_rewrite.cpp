// Rewriting the work file after a bit level: the finished line goes (with the
// comments that lead up to it), or a partly done line gets its next lower
// bound. The new content is written to a temporary file that then replaces
// the work file in one rename, so the work file always holds either the old or
// the new content.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "files/worktodo.h"

namespace {

constexpr const char* kTempName = "__worktodo__.tmp";

bool line_matches(const assignment_t& a, int fermat, unsigned exponent, int bit_min, int bit_max, uint64_t k_min,
                  uint64_t k_max, bool compare_k_min) {
  return a.kind == (fermat ? 2 : 1) && a.exponent == exponent && a.bit_min == bit_min && a.bit_max == bit_max &&
         (k_max == 0 || a.k_max == k_max) && (!compare_k_min || k_min == 0 || a.k_min == k_min);
}

// Number of the first line that goes with the finished assignment: the lines
// after the last well-formed line (or after the first blank line, when no
// well-formed line comes first) up to the finished line. 0 when nothing is cut.
unsigned find_cut(FILE* f, int fermat, unsigned exponent, int bit_min, int bit_max, uint64_t k_min, uint64_t k_max) {
  assignment_t a{};
  char line[101];
  char* tail = nullptr;
  unsigned cut = 0;
  for (unsigned number = 1;; number++) {
    const int r = parse_worktodo_line(f, &a, line, &tail);
    if (r == WORKTODO_EOF) break;
    if (r == WORKTODO_OK) {
      if (line_matches(a, fermat, exponent, bit_min, bit_max, k_min, k_max, true)) {
        if (cut == 0 || number < cut) cut = number;
        break;
      }
      cut = number + 1;
    } else if (r == WORKTODO_BLANK && cut == 0) {
      cut = number + 1;
    }
  }
  return cut;
}

// The same file under two names would be emptied by creating the temporary file.
bool same_file(const char* a, const char* b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool write_bytes(FILE* f, const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

// Flushes the temporary file to the disk and closes it; false on any error.
bool finish_temp(FILE* f, bool ok) {
  ok = ok && std::fflush(f) == 0 && !std::ferror(f) && fsync(fileno(f)) == 0;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int clear_assignment(const char* work_file, int fermat, unsigned exponent, int bit_min, int bit_max, uint64_t k_min,
                     uint64_t k_max, int bit_min_new) {
  FILE* in = std::fopen(work_file, "r");
  if (in == nullptr) return 3;
  if (same_file(work_file, kTempName)) {
    std::fclose(in);
    return 4;
  }
  FILE* out = std::fopen(kTempName, "w");
  if (out == nullptr) {
    std::fclose(in);
    return 4;
  }

  const bool partial = bit_min < bit_min_new && bit_min_new < bit_max;
  const unsigned cut = partial ? 0 : find_cut(in, fermat, exponent, bit_min, bit_max, k_min, k_max);

  if (std::fseek(in, 0, SEEK_SET) != 0) {
    std::fclose(in);
    in = std::fopen(work_file, "r");
    if (in == nullptr) {
      std::fclose(out);
      return 3;
    }
  }
  std::clearerr(in);

  assignment_t a{};
  char line[101];
  char* tail = nullptr;
  std::string raw;
  bool found = false;
  bool written = true;
  bool unfit = false;
  for (unsigned number = 1;; number++) {
    const int r = parse_worktodo_line_raw(in, &a, line, &tail, &raw);
    if (r == WORKTODO_EOF) break;
    if (!found && r == WORKTODO_OK) {
      if (line_matches(a, fermat, exponent, bit_min, bit_max, k_min, k_max, false)) {
        found = true;
        if (partial) {
          std::string rewritten;
          if (!reprint_assignment(a, line, tail, raw, bit_min_new, bit_max, &rewritten)) unfit = true;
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
  if (!finish_temp(out, written)) {
    std::remove(kTempName);
    return 4;
  }
  if (!read_ok) return 3;
  if (!found) return 5;
  if (unfit) {
    std::remove(kTempName);
    return 7;
  }
  if (std::rename(kTempName, work_file) != 0) return 6;
  return 0;
}
