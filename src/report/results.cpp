// Reports of found factors and finished bit levels. The results file is opened
// for each report and closed at once; every append is flushed to the disk
// before the caller goes on, so the work file is never rewritten ahead of the
// result it records, and a file that cannot be written is reported loudly.
#include "report/results.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>

#include "bignum/verify.h"
#include "krange.h"

namespace {

// "UID: user/computer, " when both identifiers are set, else empty.
void user_prefix(const mystuff_t* mystuff, char* prefix, size_t size) {
  prefix[0] = '\0';
  if (mystuff->v5_user_id[0] != '\0' && mystuff->computer_id[0] != '\0')
    std::snprintf(prefix, size, "UID: %.50s/%.50s, ", mystuff->v5_user_id, mystuff->computer_id);
}

FILE* open_results(const mystuff_t* mystuff) { return std::fopen(mystuff->results_file, "a"); }

// Flushes, syncs and closes the results file; returns 0 when everything that
// was written since the open reached the file.
int close_results(FILE* f, bool write_failed) {
  if (std::fflush(f) != 0 || std::ferror(f)) write_failed = true;
  if (!write_failed && fsync(fileno(f)) != 0) write_failed = true;
  if (std::fclose(f) != 0) write_failed = true;
  return write_failed ? 1 : 0;
}

void report_results_failure(const mystuff_t* mystuff, bool opened) {
  if (opened)
    std::printf("ERROR: can't write to \"%s\"; this result is only on the console\n", mystuff->results_file);
  else
    std::printf("ERROR: can't open \"%s\" for appending; this result is only on the console\n",
                mystuff->results_file);
  std::fflush(stdout);
}

}  // namespace

void format_k_range(char* text, size_t size, uint64_t lo, uint64_t hi, int bit_max_stage) {
  struct unit_t {
    uint64_t size;
    const char* format;
  };
  static const unit_t units[] = {
      {1000000000000000ull, "k range: %lluP to %lluP"},
      {1000000000000ull, "k range: %lluT to %lluT"},
      {1000000000ull, "k range: %lluG to %lluG"},
      {1000000ull, "k range: %lluM to %lluM"},
      {1ull, "k range: %llu to %llu"},
  };
  int len = 0;
  for (const unit_t& u : units) {
    if (lo % u.size == 0 && hi % u.size == 0) {
      len = std::snprintf(text, size, u.format, (unsigned long long)(lo / u.size), (unsigned long long)(hi / u.size));
      break;
    }
  }
  if (len >= 0 && (size_t)len < size) std::snprintf(text + len, size - len, " (%d-bit factors)", bit_max_stage);
}

void print_timestamp(FILE* file) {
  time_t now = time(nullptr);
  char text[32];
  ctime_r(&now, text);
  text[strcspn(text, "\n")] = '\0';
  std::fprintf(file, "[%s]\n", text);
}

void print_factor(mystuff_t* mystuff, int index, const char* factor_text) {
  char prefix[110];
  user_prefix(mystuff, prefix, sizeof prefix);

  char name[80];
  if (index <= 9) {
    if (mystuff->fermat)
      std::snprintf(name, sizeof name, "F%d", which_fermat_number(mystuff, index));
    else
      std::snprintf(name, sizeof name, "%.31s", mystuff->number_name);
  }

  FILE* f = open_results(mystuff);
  bool write_failed = false;
  if (f && mystuff->time_stamp_in_results == 1 && index == 0) {
    print_timestamp(f);
  }

  if (index <= 9) {
    if (mystuff->print_mode == 1 && index == 0) std::printf("\n");
    std::printf("%s has a factor: %s\n", name, factor_text);
    const char* marker = mystuff->stop_after_factor == 2 && mystuff->classes_done <= 959 ? "*" : "";
    if (f && std::fprintf(f, "%s%s has a factor: %s [TF:%d:%d%s:vorn %s %s]\n", prefix, name, factor_text,
                          mystuff->bit_min, mystuff->bit_max_stage, marker, VORN_VERSION, mystuff->kernel_name) < 0)
      write_failed = true;
  } else {
    std::printf("%s: %d additional factors not shown\n", mystuff->number_name, index - 10);
    if (f && std::fprintf(f, "%s%s: %d additional factors not shown\n", prefix, mystuff->number_name, index - 10) < 0)
      write_failed = true;
  }
  std::fflush(stdout);

  if (!f)
    report_results_failure(mystuff, false);
  else if (close_results(f, write_failed) != 0)
    report_results_failure(mystuff, true);
}

void print_result_line(mystuff_t* mystuff, int factors_found) {
  char prefix[110];
  user_prefix(mystuff, prefix, sizeof prefix);
  char range[100];
  uint64_t from, to;
  stage_k_range(mystuff->fermat, mystuff->exponent, mystuff->bit_min, mystuff->bit_max_stage, mystuff->k_min_limit,
                mystuff->k_max_limit, &from, &to);
  format_k_range(range, sizeof range, from, to, mystuff->bit_max_stage);

  char result[250];
  if (factors_found == 0)
    std::snprintf(result, sizeof result, "no factor for %s in %s [vorn %s %s]", mystuff->number_name, range,
                  VORN_VERSION, mystuff->kernel_name);
  else
    std::snprintf(result, sizeof result, "found %d factor%s for %s in %s%s [vorn %s %s]", factors_found,
                  factors_found >= 2 ? "s" : "", mystuff->number_name, range,
                  mystuff->classes_done <= 959 ? " (partially tested)" : "", VORN_VERSION, mystuff->kernel_name);

  FILE* f = open_results(mystuff);
  bool write_failed = false;
  if (f && mystuff->time_stamp_in_results == 1) print_timestamp(f);
  std::printf("%s\n", result);
  std::fflush(stdout);
  if (f && std::fprintf(f, "%s%s\n", prefix, result) < 0) write_failed = true;

  if (!f)
    report_results_failure(mystuff, false);
  else if (close_results(f, write_failed) != 0)
    report_results_failure(mystuff, true);
}
