// Reads every setting of vorn.ini into the settings and the sieve's record in a fixed order,
// printing each warning and, at verbosity >= 1, the "Runtime options" block.
#include <cstdio>
#include <cstring>

#include "files/config.h"
#include "kernels/classes.h"
#include "sieve/sieve_layout.h"

namespace {

// What a number outside a setting's range becomes, and how the warning says it.
enum class beyond_range {
  nearest_limit,        // "Read <key>=<n> from vorn.ini, using max value (<limit>)"
  nearest_limit_named,  // "Maximum value for <key> is <limit><unit>"
  fallback,             // "<key> must be <allowed>, <fallback_said>"
};

// One integer setting of vorn.ini: its range, what stands when it is missing
// or out of range, and its line of the "Runtime options" block.
struct int_setting_t {
  const char* key;
  int fallback;
  int min, max;
  beyond_range beyond;
  const char* fallback_said;  // how the warnings name the fallback; null: "using default value (<n>)"
  const char* allowed;        // the range in words, for beyond_range::fallback
  const char* unit;           // after a number shown in the report or a nearest_limit_named warning
  const char* const* names;   // the report's word for each value min..max, or null for the number
};

constexpr const char* kDisabledEnabled[] = {"disabled", "enabled"};
constexpr const char* kStopNames[] = {"disabled", "bitlevel", "class"};
constexpr const char* kPrintNames[] = {"full", "compact"};
constexpr const char* kNoYes[] = {"no", "yes"};

constexpr int_setting_t kSievePrimes{
    "GPUSievePrimes", DEFAULT_SIEVE_PRIMES, 0, max_sieve_primes, beyond_range::nearest_limit, nullptr, nullptr, "",
    nullptr};
constexpr int_setting_t kSieveSize{"GPUSieveSize", 128,     4,        128,    beyond_range::nearest_limit,
                                   nullptr,        nullptr, "M bits", nullptr};
constexpr int_setting_t kSieveProcessSize{
    "GPUSieveProcessSize", 8, 8, 64, beyond_range::nearest_limit, nullptr, nullptr, "K bits", nullptr};
constexpr int_setting_t kCheckpoints{
    "Checkpoints", 1, 0, 1, beyond_range::fallback, "enabled by default", "0 or 1", "", kDisabledEnabled};
constexpr int_setting_t kCheckpointDelay{
    "CheckpointDelay", 30, 0, 900, beyond_range::nearest_limit_named, "set to 30s by default", nullptr, "s", nullptr};
constexpr int_setting_t kStopAfterFactor{"StopAfterFactor",     1,           0,  2,         beyond_range::fallback,
                                         "set to 1 by default", "0, 1 or 2", "", kStopNames};
constexpr int_setting_t kPrintMode{"PrintMode",           0,        0,  1,          beyond_range::fallback,
                                   "set to 0 by default", "0 or 1", "", kPrintNames};
constexpr int_setting_t kTimeStamp{"TimeStampInResults",  0,        0,  1,     beyond_range::fallback,
                                   "set to 0 by default", "0 or 1", "", kNoYes};
constexpr int_setting_t kResultsJson{
    "ResultsJSON", 1, 0, 1, beyond_range::fallback, "enabled by default", "0 or 1", "", kDisabledEnabled};

// The setting's value, held to its range, after any warning; *found tells
// whether the file had it.
int read_setting(const int_setting_t& s, bool* found = nullptr) {
  int i;
  const bool have = config_read_int(kIniFile, s.key, &i) == 0;
  if (found != nullptr) *found = have;
  if (!have) {
    if (s.fallback_said != nullptr) {
      std::printf("WARNING: Cannot read %s from vorn.ini, %s\n", s.key, s.fallback_said);
    } else {
      std::printf("WARNING: Cannot read %s from vorn.ini, using default value (%d)\n", s.key, s.fallback);
    }
    return s.fallback;
  }
  if (i >= s.min && i <= s.max) return i;
  const bool above = i > s.max;
  const int limit = above ? s.max : s.min;
  switch (s.beyond) {
    case beyond_range::nearest_limit:
      std::printf("WARNING: Read %s=%d from vorn.ini, using %s value (%d)\n", s.key, i, above ? "max" : "min", limit);
      return limit;
    case beyond_range::nearest_limit_named:
      std::printf("WARNING: %s value for %s is %d%s\n", above ? "Maximum" : "Minimum", s.key, limit, s.unit);
      return limit;
    case beyond_range::fallback: break;
  }
  std::printf("WARNING: %s must be %s, %s\n", s.key, s.allowed, s.fallback_said);
  return s.fallback;
}

// The setting's line of the "Runtime options" block, its name padded to the
// column where the values start.
void show_setting(const int_setting_t& s, int value, int verbosity) {
  if (verbosity < 1) return;
  std::printf("  %-26s", s.key);
  if (s.names != nullptr) {
    std::printf("%s\n", s.names[value - s.min]);
  } else {
    std::printf("%d%s\n", value, s.unit);
  }
}

// An identifier key: the text, or empty and shown as "(none)". `label` is the
// report line up to the value.
void read_identifier(const char* key, char* field, unsigned size, const char* label, int verbosity) {
  if (config_read_string(kIniFile, key, field, size) != 0) field[0] = '\0';
  if (verbosity >= 1) std::printf("%s%s\n", label, field[0] != '\0' ? field : "(none)");
}

}  // namespace

int read_config(settings_t* settings, sieve_t* sieve, int verbosity) {
  warn_unknown_keys(kIniFile);

  if (verbosity >= 1) {
    std::printf("\nRuntime options\n");
    std::printf("  GPU Sieving               enabled\n");
  }

  bool found;
  sieve->primes = read_setting(kSievePrimes, &found);
  sieve->primes_auto = found ? 0 : 1;
  if (found) {
    show_setting(kSievePrimes, sieve->primes, verbosity);
  } else if (verbosity >= 1) {
    std::printf("  GPUSievePrimes            depends on worktodo entry\n");
  }

  const int sieve_size = read_setting(kSieveSize);
  show_setting(kSieveSize, sieve_size, verbosity);
  sieve->size = sieve_size << 20;

  int i = read_setting(kSieveProcessSize, &found);
  if (found) {
    if (i % 8 != 0) {
      std::printf("WARNING: Read GPUSieveProcessSize=%d from vorn.ini.  It must be a multiple of 8, using %d instead\n",
                  i, i - i % 8);
      i -= i % 8;
    }
    if (sieve->size % (i << 10) != 0) {
      std::printf("WARNING: GPUSieveProcessSize (%d) must evenly divide GPUSieveSize.  Using %d instead\n", i,
                  kSieveProcessSize.fallback);
      i = kSieveProcessSize.fallback;
    }
  }
  show_setting(kSieveProcessSize, i, verbosity);
  sieve->processing_size = i << 10;

  const bool kernels_known = read_disabled_kernels(kIniFile, &settings->disabled_kernels, verbosity);

  if (read_work_file_setting(settings->work_file, sizeof(settings->work_file), true) != 0) return 1;
  if (verbosity >= 1) std::printf("  WorkFile                  %s\n", settings->work_file);

  settings->checkpoints = read_setting(kCheckpoints);
  show_setting(kCheckpoints, settings->checkpoints, verbosity);
  settings->checkpoint_delay = read_setting(kCheckpointDelay);
  show_setting(kCheckpointDelay, settings->checkpoint_delay, verbosity);
  settings->stages = 1;
  settings->stop_after_factor = read_setting(kStopAfterFactor);
  show_setting(kStopAfterFactor, settings->stop_after_factor, verbosity);
  settings->print_mode = read_setting(kPrintMode);
  show_setting(kPrintMode, settings->print_mode, verbosity);

  read_identifier("V5UserID", settings->v5_user_id, 50, "  V5UserID                  ", verbosity);
  read_identifier("ComputerID", settings->computer_id, 50, "  ComputerID                ", verbosity);

  std::memset(settings->progress_header, 0, sizeof(settings->progress_header));
  if (config_read_string(kIniFile, "GPUProgressHeader", settings->progress_header, 250) != 0) {
    std::snprintf(settings->progress_header, sizeof(settings->progress_header), "%s",
                  "    class |  raw cand. |    time |    ETA |  raw rate | SievePrimes");
    std::printf("WARNING, no GPUProgressHeader specified in vorn.ini, using default\n");
  }
  if (verbosity >= 2) std::printf("  GPUProgressHeader         \"%s\"\n", settings->progress_header);

  std::memset(settings->progress_format, 0, sizeof(settings->progress_format));
  if (config_read_string(kIniFile, "GPUProgressFormat", settings->progress_format, 250) != 0) {
    std::snprintf(settings->progress_format, sizeof(settings->progress_format),
                  "%%C/%4d |    %%n | %%ts | %%e | %%rM/s |     %%s", CLASS_MODULUS);
    std::printf("WARNING, no GPUProgressFormat specified in vorn.ini, using default\n");
  }
  if (verbosity >= 2) std::printf("  GPUProgressFormat            \"%s\"\n", settings->progress_format);

  settings->time_stamp_in_results = read_setting(kTimeStamp);
  show_setting(kTimeStamp, settings->time_stamp_in_results, verbosity);
  settings->results_json = read_setting(kResultsJson);
  show_setting(kResultsJson, settings->results_json, verbosity);

  return kernels_known ? 0 : 1;
}
