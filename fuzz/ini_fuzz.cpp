// vorn.ini: every setting read from arbitrary text lands within its limits.
#include <cstring>
#include <string>

#include "files/config.h"
#include "fuzz_files.h"
#include "run/mystuff.h"

// Writes the input as kIniFile, reads it back with read_config into a freshly initialised state,
// and holds the settings to their limits. The limits are checked only when read_config returns 0;
// any other result is accepted as a refusal.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_enter_scratch_dir();
  fuzz_write(kIniFile, std::string(reinterpret_cast<const char*>(data), size));
  // The object is static and keeps the previous input's values, so mystuff_init has to run before
  // each read.
  static mystuff_t m;
  mystuff_init(&m);
  m.verbosity = size > 0 && (data[0] & 1) ? 1 : 0;  // the report too, now and then
  if (read_config(&m.settings, &m.sieve, m.verbosity) == 0) {
    fuzz_check(std::strlen(m.settings.work_file) > 0 &&
                   std::strlen(m.settings.work_file) < sizeof(m.settings.work_file),
               "WorkFile");
    fuzz_check(m.settings.checkpoints == 0 || m.settings.checkpoints == 1, "Checkpoints");
    fuzz_check(m.settings.checkpoint_delay >= 0 && m.settings.checkpoint_delay <= 900, "CheckpointDelay");
    fuzz_check(m.settings.stop_after_factor >= 0 && m.settings.stop_after_factor <= 2, "StopAfterFactor");
    fuzz_check(m.settings.print_mode == 0 || m.settings.print_mode == 1, "PrintMode");
    fuzz_check(m.settings.results_json == 0 || m.settings.results_json == 1, "ResultsJSON");
    fuzz_check(m.sieve.primes >= 0 && m.sieve.primes <= 1075000, "GPUSievePrimes");
    // The test for a positive size comes first, so a zero never reaches the remainder.
    fuzz_check(m.sieve.processing_size > 0 && m.sieve.size % m.sieve.processing_size == 0,
               "GPUSieveProcessSize divides GPUSieveSize");
    fuzz_check(std::strlen(m.settings.v5_user_id) < sizeof(m.settings.v5_user_id), "V5UserID");
  }
  return 0;
}
