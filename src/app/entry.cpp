// The program's entry: options, start-up report, configuration, CUDA runtime and
// device checks, the result buffer, the signal handler, and the loop over the
// assignments of the work file and their one-bit stages.
#include "app/entry.h"

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/check_command.h"
#include "campaign/campaign.h"
#include "campaign/split_record.h"
#include "cpu/engines.h"
#include "device/gpu.h"
#include "files/checkpoint.h"
#include "files/config.h"
#include "files/dir_lock.h"
#include "files/preflight.h"
#include "files/scan_int.h"
#include "files/work_claim.h"
#include "files/work_lock.h"
#include "files/worktodo.h"
#include "files/worktodo_refused.h"
#include "kernels/kernel_table.h"
#include "kernels/result_layout.h"
#include "krange/krange.h"
#include "report/build_info.h"
#include "run/mystuff.h"
#include "run/signals.h"
#include "run/stage_place.h"
#include "run/stage_runner.h"
#include "run/status_file.h"
#include "run/timer.h"
#include "selftest/selftest.h"
#include "sieve/gpusieve.h"

namespace {

// A base-10 int that must be the whole argument and fit 32 bits. An empty
// argument reads as 0, as it always has (-d "" is the first device).
bool parse_int_arg(const char* text, int* value) {
  if (*text == '\0') {
    *value = 0;
    return true;
  }
  return scan_int(text, value, int_overflow::refuse, int_rest::refuse);
}

void print_usage(const char* name) {
  std::printf("Usage: %s [options]\n", name);
  std::printf("  -h                     display this help and exit\n");
  std::printf("  -d <device number>     specify the device number used by this program\n");
  std::printf("  -v <number>            set verbosity (min = 0, default = 1, max = 3)\n");
  std::printf("  -st                    run the self-test of every GPU kernel and exit\n");
  std::printf("  -st2                   run the longer self-test of every GPU kernel and exit\n");
  std::printf("  -check                 read the work file as a run would, run nothing, say what each line does\n");
  std::printf("  -status [DIR]          show where the search in DIR (default: here) or a split campaign stands\n");
  std::printf("  -split <N> <DIR>       split the work here into N part directories DIR/part-001 ...\n");
  std::printf("  -merge <DIR>           sum up the parts' results of a split, also into DIR/merged.jsonl\n");
  std::printf("  -nocheck               accept checkpoint files without comparing their checksum\n");
  std::printf("  -gs                    accepted for compatibility (the sieve always runs on the GPU)\n");
  std::printf("  -v 88                  test mode: cuts every stage short; never for real work\n");
  std::printf("  --help                 as -h\n");
  std::printf("  --version              print the version and the build and exit\n");
  std::printf("  --timertest            run a ten-second self-test of the timer and exit\n");
  std::printf("\n");
}

void print_version() {
  std::printf("vorn %s (%dbit built)\n", VORN_VERSION, (int)(sizeof(void*) * 8));
  std::printf("build: %s\n", build_text().c_str());
}

void print_last_CUDA_error() {
  cudaError_t e = cudaGetLastError();
  if (e != cudaSuccess) std::printf("  cudaGetLastError() returned %d: %s\n", (int)e, cudaGetErrorString(e));
}

[[noreturn]] void fail(int status) {
  std::fflush(stdout);
  std::exit(status);
}

// Returns -1 when the run goes on, otherwise the exit status.
int parse_options(mystuff_t* mystuff, int argc, char** argv, int* device, int* selftest, bool* check) {
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      print_usage(argv[0]);
      return 0;
    } else if (std::strcmp(arg, "-d") == 0) {
      if (i + 1 >= argc) {
        std::printf("ERROR: no device number specified for option \"-d\"\n");
        return 1;
      }
      if (!parse_int_arg(argv[++i], device)) {
        std::printf("ERROR: can't parse <device number> for option \"-d\"\n");
        return 1;
      }
    } else if (std::strcmp(arg, "-v") == 0) {
      if (i + 1 >= argc) {
        std::printf("ERROR: no verbosity level specified for option \"-v\"\n");
        return 1;
      }
      int level;
      if (!parse_int_arg(argv[++i], &level)) {
        std::printf("ERROR: can't parse verbosity level for option \"-v\"\n");
        return 1;
      }
      if (level > 3 && level != 88) {
        std::printf("WARNING: maximum verbosity level is 3\n");
        level = 3;
      } else if (level < 0) {
        std::printf("WARNING: minumum verbosity level is 0\n");
        level = 0;
      }
      mystuff->verbosity = level;
    } else if (std::strcmp(arg, "-st") == 0) {
      *selftest = SELFTEST_SHORT;
    } else if (std::strcmp(arg, "--version") == 0) {
      print_version();
      return 0;
    } else if (std::strcmp(arg, "-check") == 0) {
      *check = true;
    } else if (std::strcmp(arg, "-st2") == 0) {
      *selftest = SELFTEST_LONG;
    } else if (std::strcmp(arg, "-nocheck") == 0) {
      mystuff->nocheck = 1;
    } else if (std::strcmp(arg, "-gs") == 0) {
      mystuff->gpu_sieving = 1;
    } else if (std::strcmp(arg, "-split") == 0) {
      if (i + 2 >= argc) {
        std::printf("ERROR: option \"-split\" needs a number of parts and a directory\n");
        return 1;
      }
      return campaign_split(argv[i + 1], argv[i + 2]);
    } else if (std::strcmp(arg, "-merge") == 0) {
      if (i + 1 >= argc) {
        std::printf("ERROR: option \"-merge\" needs the directory of a split\n");
        return 1;
      }
      return campaign_merge(argv[i + 1]);
    } else if (std::strcmp(arg, "-status") == 0) {
      return show_status(i + 1 < argc && argv[i + 1][0] != '-' ? argv[i + 1] : nullptr);
    } else if (std::strcmp(arg, "--timertest") == 0) {
      timertest();
      return 0;
    } else {
      std::printf("ERROR: argument \"%s\" is unrecognized.\n", arg);
      return 1;
    }
  }
  return -1;
}

// Version and device checks, the blocking-sync flag and the result buffers.
void start_device(mystuff_t* mystuff, int device) {
  const int v = mystuff->verbosity;
  if (v >= 1) {
    std::printf("\nCUDA version info\n");
    std::printf("  binary compiled for CUDA  %d.%d\n", VORN_CUDA_TARGET_VERSION / 1000, VORN_CUDA_TARGET_VERSION % 100);
  }
  int runtime_version = 0, driver_version = 0;
  cudaRuntimeGetVersion(&runtime_version);
  if (v >= 1) std::printf("  CUDA runtime version      %d.%d\n", runtime_version / 1000, runtime_version % 100);
  cudaDriverGetVersion(&driver_version);
  if (v >= 1) std::printf("  CUDA driver version       %d.%d\n", driver_version / 1000, driver_version % 100);
  if (driver_version < VORN_CUDA_TARGET_VERSION) {
    std::printf("ERROR: current CUDA driver version is lower than the CUDA toolkit version used during compile!\n");
    std::printf("       Please update your graphics driver.\n");
    fail(1);
  }
  if (runtime_version != VORN_CUDA_TARGET_VERSION) {
    std::printf("ERROR: CUDA runtime version must match the CUDA toolkit version used during compile!\n");
    fail(1);
  }

  if (cudaSetDevice(device) != cudaSuccess) {
    std::printf("cudaSetDevice(%d) failed\n", device);
    print_last_CUDA_error();
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess || count <= 0) {
      std::printf("  this machine has no CUDA device\n");
    } else {
      std::printf("  this machine has %d device%s: -d takes %s\n", count, count == 1 ? "" : "s",
                  count == 1 ? "0 only" : ("0 to " + std::to_string(count - 1)).c_str());
    }
    fail(1);
  }
  cudaDeviceProp info;
  std::memset(&info, 0, sizeof(info));
  cudaGetDeviceProperties(&info, device);
  if (v >= 1) {
    std::printf("\nCUDA device info\n");
    std::printf("  name                      %s\n", info.name);
    std::printf("  compute capability        %d.%d\n", info.major, info.minor);
  }
  std::snprintf(mystuff->device, sizeof(mystuff->device), "%s", device_text(info.name, info.major, info.minor).c_str());
  if (info.major == 1) {
    std::printf("Sorry, devices with compute capability 1.x are not supported!\n");
    fail(1);
  }
  if (v >= 1) {
    std::printf("  maximum threads per block %d\n", info.maxThreadsPerBlock);
    int cores = 0;
    if (info.major == 2 && info.minor == 0) cores = 32;
    if (info.major == 2 && info.minor == 1) cores = 48;
    if (info.major == 3 && info.minor == 0) cores = 192;
    if (cores > 0) {
      std::printf("  number of multiprocessors %d (%d shader cores)\n", info.multiProcessorCount,
                  info.multiProcessorCount * cores);
    } else {
      std::printf("  number of mutliprocessors %d (unknown number of shader cores)\n", info.multiProcessorCount);
    }
    std::printf("  clock rate                %dMHz\n", info.clockRate / 1000);
  }
  // Asked at every verbosity, so that a bad order setting ends the run here.
  const char* thread_order = vorn_device_thread_order();
  if (v >= 2 && thread_order) std::printf("  thread order              %s\n", thread_order);
  if (v >= 2) std::printf("  exponentiation engine     %s\n", vorn_arith_engine());
  if (v >= 2) std::printf("  sieve shape               %s\n", vorn_sieve_shape());
  if (info.maxThreadsPerBlock < THREADS_PER_BLOCK) {
    std::printf("\nERROR: THREADS_PER_BLOCK > deviceinfo.maxThreadsPerBlock\n");
    fail(1);
  }
  cudaSetDeviceFlags(cudaDeviceScheduleBlockingSync);
  if (v >= 1) std::printf("\n");

  if (cudaHostAlloc((void**)&mystuff->h_RES, RES_WORDS * sizeof(unsigned int), 0) != cudaSuccess) {
    mystuff->h_RES = nullptr;
    std::printf("ERROR: cudaHostAlloc(h_RES) failed\n");
    print_last_CUDA_error();
    fail(1);
  }
  if (cudaMalloc((void**)&mystuff->d_RES, RES_WORDS * sizeof(unsigned int)) != cudaSuccess) {
    mystuff->d_RES = nullptr;
    std::printf("ERROR: cudaMalloc(d_RES) failed\n");
    print_last_CUDA_error();
    fail(1);
  }
}

void release(mystuff_t* mystuff) {
  cudaFree(mystuff->d_RES);
  cudaFreeHost(mystuff->h_RES);
  mystuff->d_RES = nullptr;
  mystuff->h_RES = nullptr;
  gpusieve_free(&mystuff->sieve);
}

void print_assignment(const mystuff_t* mystuff, const stage_t& assignment) {
  if (mystuff->verbosity < 1) return;
  if (!assignment.fermat && assignment.exponent > 127) return;
  uint64_t lo, hi;
  stage_k_range(assignment, &lo, &hi);
  if (assignment.bit_min + 1 == assignment.bit_max) {
    std::printf("got assignment: %s, k range %" PRIu64 " to %" PRIu64 " (%d-bit factors)\n", mystuff->number_name, lo,
                hi, assignment.bit_max);
  } else {
    std::printf("got assignment: %s, k range %" PRIu64 " to %" PRIu64 " (%d to %d bit factors)\n", mystuff->number_name,
                lo, hi, assignment.bit_min + 1, assignment.bit_max);
  }
}

// Whether a line's next stage has a kernel that DisabledKernels leaves.
bool first_stage_has_kernel(const stage_t& assignment, void* context) {
  const mystuff_t* mystuff = static_cast<const mystuff_t*>(context);
  const stage_t stage = first_stage(assignment, mystuff->settings.stages == 1);
  if (stage_kernel(stage, mystuff->settings.disabled_kernels) != nullptr) return true;
  // the stage reports the missing kernel itself
  return find_kernel(stage.fermat, stage.exponent, stage.bit_max) == nullptr;
}

// The selection's test of a line: as above, and when there is no such kernel
// says so, naming the disabled kernels.
bool first_stage_runs(const stage_t& assignment, void* context) {
  if (first_stage_has_kernel(assignment, context)) return true;
  const mystuff_t* mystuff = static_cast<const mystuff_t*>(context);
  print_stage_skipped(first_stage(assignment, mystuff->settings.stages == 1), mystuff->settings.disabled_kernels);
  return false;
}

// Works through the assignments until the work file is used up, a rewrite
// fails or a stop is requested. Returns the exit status: 1 when the run stops
// on what the user must mend (a line handed to a split, the work file taken
// by another vorn), else 0. The work file is read and rewritten only under
// its lock file, so that lines another program adds in the meantime are read
// with it and kept. A stop request ends the wait before a read; the rewrite of
// a finished stage waits on, as a class does (a second signal ends it at once).
// *used_up tells whether it ended because the work file is used up.
int assignment_loop(mystuff_t* mystuff, bool* used_up) {
  *used_up = false;
  for (;;) {
    if (work_lock_take(mystuff->settings.work_file, &mystuff->quit_requests, STOP_ENDS_WAIT) != WORK_LOCK_TAKEN)
      return 0;
    // Another program may have replaced the work file: the claim follows it.
    if (work_claim_check(mystuff->settings.work_file) != 0) {
      work_lock_release();
      return 1;
    }
    stage_t assignment{};
    int r = get_next_runnable_assignment(mystuff->settings.work_file, &assignment, mystuff->assignment_key,
                                         mystuff->verbosity, first_stage_runs, mystuff);
    const bool handed = r == 0 && refuse_handed_assignment(mystuff->settings.work_file, assignment);
    work_lock_release();
    if (handed) return 1;
    if (r != 0) {
      if (r == 1) {
        std::printf("ERROR: get_next_assignment(): can't open \"%s\"\n", mystuff->settings.work_file);
      } else if (r == 2) {
        std::printf("ERROR: get_next_assignment(): no valid assignment found in \"%s\"\n", mystuff->settings.work_file);
      } else {
        std::printf("ERROR: get_next_assignment(): Unknown error (%d)\n", r);
      }
      *used_up = r == 2;
      return 0;
    }
    std::snprintf(mystuff->number_name, sizeof(mystuff->number_name), assignment.fermat ? "k*2^%u+1" : "MM%u",
                  assignment.exponent);
    print_assignment(mystuff, assignment);

    // Stage by stage; the work file's line is rewritten after each, its lower bound raised.
    for (;;) {
      if (mystuff->quit_requests) return 0;
      mystuff->stage = first_stage(assignment, mystuff->settings.stages == 1);
      mystuff->kernel = stage_kernel(mystuff->stage, mystuff->settings.disabled_kernels);
      place_stage(mystuff);
      const stage_outcome_t outcome = run_stage(mystuff);
      if (outcome.end == stage_end::stopped) continue;
      // The line keeps this stage; from now on the selection passes over it.
      if (outcome.end == stage_end::skipped) break;
      if (outcome.end != stage_end::finished) fail(1);
      const int found = outcome.factors;
      mystuff->progress.stages_done++;
      mystuff->progress.factors_done += found;
      // 0: the line is done (its last bit level, or a factor with StopAfterFactor).
      const int bit_min_new = (mystuff->settings.stop_after_factor > 0 && found > 0) ||
                                      mystuff->stage.bit_max == assignment.bit_max
                                  ? 0
                                  : mystuff->stage.bit_max;
      // Without the lock the lock's ERROR is printed.
      bool rewritten = false;
      if (work_lock_take(mystuff->settings.work_file, &mystuff->quit_requests, STOP_WAITS_ON) == WORK_LOCK_TAKEN) {
        const clear_result_t cleared = clear_assignment(mystuff->settings.work_file, assignment, bit_min_new);
        const int error = errno;
        work_lock_release();
        rewritten = cleared == CLEAR_DONE;
        if (!rewritten) std::printf("%s\n", clear_error_text(cleared, mystuff->settings.work_file, error).c_str());
      }
      std::fflush(stdout);
      // The stage is recorded in results.txt but not in the work file: going on
      // would run stages the work file does not say are next. The next run finds
      // the stage's result line and records it without running it again.
      if (!rewritten) {
        std::printf("ERROR: vorn stops: the work file \"%s\" could not be rewritten after this stage\n",
                    mystuff->settings.work_file);
        return 1;
      }
      if (bit_min_new == 0) break;
      assignment.bit_min = bit_min_new;
    }
    if (mystuff->quit_requests) return 0;
  }
}

}  // namespace

int vorn_main(int argc, char** argv) {
  // Whole lines reach a pipe or log file at once, in order with the signal
  // handler's direct writes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Past a file-size limit a write then fails with EFBIG and the append that met
  // it is cut back, instead of the process dying with a line half written.
  std::signal(SIGXFSZ, SIG_IGN);

  static mystuff_t mystuff;
  mystuff_init(&mystuff);
  int device = 0;
  int selftest = 0;
  bool check = false;
  int status = parse_options(&mystuff, argc, argv, &device, &selftest, &check);
  if (status >= 0) {
    std::fflush(stdout);
    return status;
  }

  std::printf("vorn v%s (%dbit built)\n\n", VORN_VERSION, (int)(sizeof(void*) * 8));
  if (mystuff.verbosity >= 1) {
    std::printf("Compiletime options\n");
    std::printf("  THREADS_PER_BLOCK         %d\n", THREADS_PER_BLOCK);
    std::printf("  MORE_CLASSES              enabled\n");
  }
  if (selftest != 0) {
    // Settings of its own and no files: the self-test needs no vorn.ini.
    start_device(&mystuff, device);
    status = run_selftest(&mystuff, (selftest_level_t)selftest);
    release(&mystuff);
    std::fflush(stdout);
    return status;
  }
  if (check) {
    // The settings and the device quietly: the listing is what -check is for.
    const int verbosity = mystuff.verbosity;
    mystuff.verbosity = 0;
    read_config(&mystuff.settings, &mystuff.sieve, mystuff.verbosity);
    start_device(&mystuff, device);
    mystuff.verbosity = verbosity;
    status = check_command(&mystuff);
    release(&mystuff);
    std::fflush(stdout);
    return status;
  }
  if (dir_lock_take() != 0) fail(1);
  if (read_config(&mystuff.settings, &mystuff.sieve, mystuff.verbosity) != 0) fail(1);
  if (preflight_check(mystuff.settings) != 0) fail(1);
  // A work file that cannot be opened, or that another vorn works on, ends the
  // run here; a used-up one is no failure.
  if (work_claim_take(mystuff.settings.work_file) != 0) fail(1);
  start_device(&mystuff, device);
  register_signal_handler(&mystuff);
  worktodo_warn_once(true);

  bool used_up = false;
  status = assignment_loop(&mystuff, &used_up);
  status_file_write(&mystuff, used_up ? "finished" : "stopped", mystuff.progress.stage_count > 0);
  // The one place that names every line left alone, however long the run was.
  print_refused_lines(mystuff.settings.work_file, refused_lines(mystuff.settings.work_file, first_stage_has_kernel,
                                                                &mystuff, "no enabled kernel for its next bit level"));
  if (used_up) {
    const int stages = mystuff.progress.stages_done, factors = mystuff.progress.factors_done;
    std::printf("all assignments done: %d stage%s, %d factor%s\n", stages, stages == 1 ? "" : "s", factors,
                factors == 1 ? "" : "s");
  }

  release(&mystuff);
  work_claim_release();
  dir_lock_release();
  std::fflush(stdout);
  return status;
}
