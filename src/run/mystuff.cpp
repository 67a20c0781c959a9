// Initial values of the run-state record, set before the options are parsed.
#include "run/mystuff.h"

#include <cstring>

void mystuff_init(mystuff_t* mystuff) {
  std::memset(mystuff, 0, sizeof(*mystuff));
  mystuff->stage.bit_min = -1;
  mystuff->stage.bit_max = -1;
  mystuff->verbosity = 1;
  mystuff->gpu_sieving = 1;
  mystuff->sieve.size = 134217728;
  mystuff->sieve.primes = DEFAULT_SIEVE_PRIMES;
  mystuff->sieve.processing_size = 2048;
  mystuff->sieve.primes_auto = 1;
  std::strcpy(mystuff->settings.results_file, RESULTS_FILE);
  std::strcpy(mystuff->settings.results_json_file, "results.jsonl");
  mystuff->settings.results_json = 1;
}
