// Finding a stage's result at the end of the results files.
#include "report/results_recorded.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "report/results.h"
#include "report/results_read.h"

namespace {

// A stage's result comes after its factor lines, so it lies within the last
// few kilobytes unless a later stage has written many factors since.
constexpr off_t kTailBytes = 1 << 16;

// The whole lines in the last kTailBytes of a regular file.
std::string file_tail(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st;
  std::string text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const off_t from = st.st_size > kTailBytes ? st.st_size - kTailBytes : 0;
    text.resize((size_t)(st.st_size - from));
    const ssize_t n = pread(fd, text.data(), text.size(), from);
    text.resize(n > 0 ? (size_t)n : 0);
    if (from > 0) text.erase(0, text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1);
  }
  close(fd);
  return text;
}

// The lines of text from the last one back, each without its line end.
template <typename Visit>
void lines_backwards(const std::string& text, Visit visit) {
  size_t end = text.size();  // one past the line's last byte, its line end excluded
  if (end > 0 && text[end - 1] == '\n') end--;
  for (;;) {
    const size_t newline = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    const size_t start = newline == std::string::npos ? 0 : newline + 1;
    if (!visit(text.substr(start, end - start)) || newline == std::string::npos) return;
    end = newline;
  }
}

}  // namespace

bool stage_already_recorded(const mystuff_t* m, uint64_t k_lo, uint64_t k_hi, int* factors) {
  char range[100];
  format_k_range(range, sizeof range, k_lo, k_hi, m->stage.bit_max);
  const std::string tag = std::string("vorn " VORN_VERSION " ") + m->kernel_name;
  bool recorded = false;
  lines_backwards(file_tail(m->settings.results_file), [&](const std::string& line) {
    result_line_t r;
    if (parse_result_line(line, &r) != RESULT_LINE_STAGE) return true;  // look further back
    recorded = r.name == m->number_name && r.range == range && r.tag == tag;
    *factors = r.count;
    return false;
  });
  if (!recorded || m->settings.results_json != 1) return recorded;
  char fields[200];
  std::snprintf(fields, sizeof fields,
                "\"worktype\":\"%s\",\"exponent\":%u,\"k_min\":%" PRIu64 ",\"k_max\":%" PRIu64
                ",\"bit_min\":%d,\"bit_max\":%d,",
                m->stage.fermat ? "F" : "MM", m->stage.exponent, k_lo, k_hi, m->stage.bit_min, m->stage.bit_max);
  recorded = false;
  lines_backwards(file_tail(m->settings.results_json_file), [&](const std::string& line) {
    if (line.empty()) return true;
    recorded = line.find(fields) != std::string::npos && line.back() == '}';
    return false;
  });
  return recorded;
}
