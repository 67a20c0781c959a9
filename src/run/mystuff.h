// The run-state record: one instance lives for the whole process and is passed
// by pointer to every stage. Plain data, no behaviour; each module reads and
// writes the fields it needs.
#pragma once

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "files/settings.h"
#include "kernels/classes.h"
#include "kernels/result_layout.h"
#include "kernels/tf_block.h"
#include "krange/stage.h"
#include "report/progress.h"
#include "report/version.h"
#include "sieve/sieve_record.h"

struct kernel_row_t;

// "mystuff" is the record's historical name: all the stuff of one run.
struct mystuff_t {
  unsigned int* h_RES;  // page-locked host copy of the result buffer (result_layout.h)
  unsigned int* d_RES;  // device result buffer
  stage_t stage;        // the stage that runs, or ran last
  int nocheck;          // 1: accept checkpoints without comparing the checksum
  settings_t settings;  // what vorn.ini sets
  char number_name[32];
  int gpu_sieving;
  sieve_t sieve;                        // the sieve's settings and buffers
  volatile sig_atomic_t quit_requests;  // raised by the signal handler only
  int verbosity;
  int current_class;
  int blocks_launched;
  uint64_t class_ms;
  // Nanoseconds the class loop spent in each part, summed over classes from
  // zero at process start: the class set-up, the sieve (with the excess
  // clearing and the moves to the next window) and the factoring kernels.
  uint64_t setup_ns;
  uint64_t sieve_ns;
  uint64_t kernel_ns;
  int header_countdown;
  int classes_done;
  char kernel_name[36];
  const kernel_row_t* kernel;  // the stage's factoring kernel; null: the table's first choice
  char device[256];            // the device and its engine, for the status file and results.jsonl
  char assignment_key[101];    // the key of the work-file line, empty when it had none
  int results_failed;          // errno of a factor line of this stage that did not reach results.txt
  stage_progress_t progress;   // the stage's place and the rates the estimates of time left use
};

// Fills a record with the values every run starts from, before the options are parsed.
inline void mystuff_init(mystuff_t* mystuff) {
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
