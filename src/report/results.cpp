// Reports of found factors and finished bit levels. Each report reaches a
// results file in one append that is synced before the caller goes on, so the
// work file is never rewritten ahead of the result it records; an append that
// fails is cut back to where it began, so no torn line is left, and reported.
#include "report/results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bignum/verify.h"
#include "krange/krange.h"
#include "report/build_info.h"
#include "report/eta.h"
#include "report/results_json.h"

namespace {

// The factors of the stage in progress, for its line in results.jsonl.
std::vector<json_factor_t> stage_factors;

// "UID: user/computer, " when both identifiers are set, else empty.
void user_prefix(const mystuff_t* mystuff, char* prefix, size_t size) {
  prefix[0] = '\0';
  if (mystuff->settings.v5_user_id[0] != '\0' && mystuff->settings.computer_id[0] != '\0')
    std::snprintf(prefix, size, "UID: %.50s/%.50s, ", mystuff->settings.v5_user_id, mystuff->settings.computer_id);
}

std::string timestamp_line() {
  time_t now = time(nullptr);
  char text[32];
  ctime_r(&now, text);
  text[strcspn(text, "\n")] = '\0';
  char line[40];
  std::snprintf(line, sizeof line, "[%s]\n", text);
  return line;
}

// Appends `text` to `path` and syncs it. 0 on success, with *start the size
// the file had before; else the errno, the file cut back to that size, and
// *opened telling whether the file could be opened at all.
// A file whose last line was torn (by a crash of an older version, or an edit)
// gets a line end first, so that the torn bytes stay a line of their own, which
// readers pass over, and the new line is whole.
int append_whole(const char* path, const std::string& line, off_t* start, bool* opened) {
  int fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  const bool readable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);  // write-only
  *opened = fd >= 0;
  if (fd < 0) return errno;
  struct stat st;
  *start = fstat(fd, &st) == 0 ? st.st_size : 0;
  char last = '\n';
  if (readable && *start > 0 && pread(fd, &last, 1, *start - 1) != 1) last = '\n';
  const std::string text = last == '\n' ? line : "\n" + line;
  int error = 0;
  for (size_t done = 0; done < text.size() && error == 0;) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += (size_t)n;
    } else if (n == 0 || errno != EINTR) {
      error = n == 0 ? EIO : errno;
    }
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (error != 0 && ftruncate(fd, *start) == 0) fsync(fd);
  if (close(fd) != 0 && error == 0) {
    // Reported as failed, so the line must go too: the caller keeps the stage.
    error = errno;
    const int again = open(path, O_WRONLY | O_CLOEXEC);
    if (again >= 0) {
      if (ftruncate(again, *start) == 0) fsync(again);
      close(again);
    }
  }
  return error;
}

void report_results_failure(const mystuff_t* mystuff, bool opened) {
  if (opened)
    std::printf("ERROR: can't write to \"%s\"; this result is only on the console\n", mystuff->settings.results_file);
  else
    std::printf("ERROR: can't open \"%s\" for appending; this result is only on the console\n",
                mystuff->settings.results_file);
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

void print_timestamp(FILE* file) { std::fputs(timestamp_line().c_str(), file); }

void begin_stage_results() { stage_factors.clear(); }

const std::vector<json_factor_t>& stage_factor_list() { return stage_factors; }

void restore_stage_factors(const std::vector<json_factor_t>& factors) { stage_factors = factors; }

void print_factor(mystuff_t* mystuff, int index, const char* factor_text) {
  char prefix[110];
  user_prefix(mystuff, prefix, sizeof prefix);

  char name[80];
  std::string line;
  if (index <= 9) {
    const int m = mystuff->stage.fermat ? which_fermat_number(mystuff->h_RES, mystuff->stage.exponent, index) : 0;
    if (mystuff->stage.fermat)
      std::snprintf(name, sizeof name, "F%d", m);
    else
      std::snprintf(name, sizeof name, "%.31s", mystuff->number_name);
    stage_factors.push_back({factor_text, m});

    if (mystuff->settings.print_mode == 1 && index == 0) std::printf("\n");
    std::printf("%s has a factor: %s\n", name, factor_text);
    const char* marker = mystuff->settings.stop_after_factor == 2 && mystuff->classes_done <= 959 ? "*" : "";
    char tag[160];
    std::snprintf(tag, sizeof tag, " [TF:%d:%d%s:vorn %s %s]\n", mystuff->stage.bit_min, mystuff->stage.bit_max, marker,
                  VORN_VERSION, mystuff->kernel_name);
    line = std::string(prefix) + name + " has a factor: " + factor_text + tag;
  } else {
    std::printf("%s: %d additional factors not shown\n", mystuff->number_name, index - 10);
    char text[200];
    std::snprintf(text, sizeof text, "%s%s: %d additional factors not shown\n", prefix, mystuff->number_name,
                  index - 10);
    line = text;
  }
  std::fflush(stdout);
  if (mystuff->settings.time_stamp_in_results == 1 && index == 0) line = timestamp_line() + line;

  off_t start;
  bool opened;
  const int error = append_whole(mystuff->settings.results_file, line, &start, &opened);
  if (error != 0) {
    mystuff->results_failed = error;
    report_results_failure(mystuff, opened);
  }
}

int print_result_line(mystuff_t* mystuff, int factors_found) {
  char prefix[110];
  user_prefix(mystuff, prefix, sizeof prefix);
  char range[100];
  uint64_t from, to;
  stage_k_range(mystuff->stage, &from, &to);
  format_k_range(range, sizeof range, from, to, mystuff->stage.bit_max);

  char result[250];
  // A stage without factor that did not reach every class (the test mode's
  // short stages) says so too: it is no proof that the range holds none.
  if (factors_found == 0)
    std::snprintf(result, sizeof result, "no factor for %s in %s%s [vorn %s %s]", mystuff->number_name, range,
                  mystuff->classes_done < NUM_CLASSES_NEEDED ? " (partially tested)" : "", VORN_VERSION,
                  mystuff->kernel_name);
  else
    std::snprintf(result, sizeof result, "found %d factor%s for %s in %s%s [vorn %s %s]", factors_found,
                  factors_found >= 2 ? "s" : "", mystuff->number_name, range,
                  mystuff->classes_done <= 959 ? " (partially tested)" : "", VORN_VERSION, mystuff->kernel_name);
  std::printf("%s\n", result);
  std::fflush(stdout);

  const char* failed_file = mystuff->settings.results_file;
  std::string text = std::string(prefix) + result + "\n";
  if (mystuff->settings.time_stamp_in_results == 1) text = timestamp_line() + text;
  off_t start, json_start;
  bool opened;
  int error = append_whole(mystuff->settings.results_file, text, &start, &opened);
  if (error == 0 && mystuff->settings.results_json == 1) {
    const int64_t now = (int64_t)time(nullptr);
    const stage_progress_t& p = mystuff->progress;
    const json_run_facts_t facts{mystuff->device,
                                 build_text(),
                                 host_name(),
                                 p.stage_start_unix,
                                 (double)(eta_now_ns() - p.stage_start_ns) / 1e9,
                                 p.classes_before > 0,
                                 mystuff->nocheck != 0,
                                 mystuff->verbosity == 88 && mystuff->classes_done < NUM_CLASSES_NEEDED};
    const std::string json =
        results_json_line(mystuff, from, to, factors_found, stage_factors.data(), stage_factors.size(), now, &facts);
    error = append_whole(mystuff->settings.results_json_file, json, &json_start, &opened);
    if (error != 0) {
      // Both files or neither, so that the stage is recorded once when it is
      // reported again; should the cut fail too, it is recorded twice.
      failed_file = mystuff->settings.results_json_file;
      (void)!truncate(mystuff->settings.results_file, start);
    }
  }
  if (error != 0) {
    std::printf("ERROR: can't append to \"%s\" (%s); the work file keeps this stage. Result: %s\n", failed_file,
                std::strerror(error), result);
    std::fflush(stdout);
  }
  return error;
}
