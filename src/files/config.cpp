// Reads every setting of vorn.ini into the run-state record in a fixed order,
// printing each warning and, at verbosity >= 1, the "Runtime options" block.
#include <cstdio>
#include <cstring>

#include "files/config.h"

namespace {

constexpr const char* kIniFile = "vorn.ini";

// An identifier key: the text, or empty and shown as "(none)". `label` is the
// report line up to the value.
void read_identifier(const char* key, char* field, unsigned size, const char* label, int verbosity) {
  if (my_read_string(kIniFile, key, field, size) != 0) field[0] = '\0';
  if (verbosity >= 1) std::printf("%s%s\n", label, field[0] != '\0' ? field : "(none)");
}

}  // namespace

int read_config(mystuff_t* mystuff) {
  const int verbosity = mystuff->verbosity;
  int i;

  if (verbosity >= 1) {
    std::printf("\nRuntime options\n");
    std::printf("  GPU Sieving               enabled\n");
  }

  if (my_read_int(kIniFile, "GPUSievePrimes", &i) != 0) {
    std::printf("WARNING: Cannot read GPUSievePrimes from vorn.ini, using default value (%d)\n", 82486);
    mystuff->gpu_sieve_primes = 82486;
    mystuff->gpu_sieve_primes_auto = 1;
    if (verbosity >= 1) std::printf("  GPUSievePrimes            depends on worktodo entry\n");
  } else {
    if (i > 1075000) {
      std::printf("WARNING: Read GPUSievePrimes=%d from vorn.ini, using max value (%d)\n", i, 1075000);
      i = 1075000;
    } else if (i < 0) {
      std::printf("WARNING: Read GPUSievePrimes=%d from vorn.ini, using min value (%d)\n", i, 0);
      i = 0;
    }
    mystuff->gpu_sieve_primes = i;
    mystuff->gpu_sieve_primes_auto = 0;
    if (verbosity >= 1) std::printf("  GPUSievePrimes            %d\n", i);
  }

  if (my_read_int(kIniFile, "GPUSieveSize", &i) != 0) {
    std::printf("WARNING: Cannot read GPUSieveSize from vorn.ini, using default value (%d)\n", 128);
    i = 128;
  } else if (i > 128) {
    std::printf("WARNING: Read GPUSieveSize=%d from vorn.ini, using max value (%d)\n", i, 128);
    i = 128;
  } else if (i < 4) {
    std::printf("WARNING: Read GPUSieveSize=%d from vorn.ini, using min value (%d)\n", i, 4);
    i = 4;
  }
  if (verbosity >= 1) std::printf("  GPUSieveSize              %dM bits\n", i);
  mystuff->gpu_sieve_size = i << 20;

  if (my_read_int(kIniFile, "GPUSieveProcessSize", &i) != 0) {
    std::printf("WARNING: Cannot read GPUSieveProcessSize from vorn.ini, using default value (%d)\n", 8);
    i = 8;
  } else {
    if (i > 64) {
      std::printf("WARNING: Read GPUSieveProcessSize=%d from vorn.ini, using max value (%d)\n", i, 64);
      i = 64;
    } else if (i < 8) {
      std::printf("WARNING: Read GPUSieveProcessSize=%d from vorn.ini, using min value (%d)\n", i, 8);
      i = 8;
    } else if (i % 8 != 0) {
      std::printf("WARNING: Read GPUSieveProcessSize=%d from vorn.ini.  It must be a multiple of 8, using %d instead\n",
                  i, i - i % 8);
      i -= i % 8;
    }
    if (mystuff->gpu_sieve_size % (i << 10) != 0) {
      std::printf("WARNING: GPUSieveProcessSize (%d) must evenly divide GPUSieveSize.  Using %d instead\n", i, 8);
      i = 8;
    }
  }
  if (verbosity >= 1) std::printf("  GPUSieveProcessSize       %dK bits\n", i);
  mystuff->gpu_sieve_processing_size = i << 10;

  read_disabled_kernels(kIniFile, mystuff);

  if (my_read_string(kIniFile, "WorkFile", mystuff->work_file, 50) != 0) {
    std::snprintf(mystuff->work_file, sizeof(mystuff->work_file), "%s", "worktodo.txt");
    std::printf("WARNING: can't read WorkFile from vorn.ini, using default (%s)\n", mystuff->work_file);
  }
  if (verbosity >= 1) std::printf("  WorkFile                  %s\n", mystuff->work_file);

  if (my_read_int(kIniFile, "Checkpoints", &i) != 0) {
    std::printf("WARNING: Cannot read Checkpoints from vorn.ini, enabled by default\n");
    i = 1;
  } else if ((unsigned)i > 1) {
    std::printf("WARNING: Checkpoints must be 0 or 1, enabled by default\n");
    i = 1;
  }
  if (verbosity >= 1) std::printf(i ? "  Checkpoints               enabled\n" : "  Checkpoints               disabled\n");
  mystuff->checkpoints = i;

  if (my_read_int(kIniFile, "CheckpointDelay", &i) != 0) {
    std::printf("WARNING: Cannot read CheckpointDelay from vorn.ini, set to 30s by default\n");
    i = 30;
  } else if (i > 900) {
    std::printf("WARNING: Maximum value for CheckpointDelay is 900s\n");
    i = 900;
  } else if (i < 0) {
    std::printf("WARNING: Minimum value for CheckpointDelay is 0s\n");
    i = 0;
  }
  if (verbosity >= 1) std::printf("  CheckpointDelay           %ds\n", i);
  mystuff->checkpoint_delay = i;
  mystuff->stages = 1;

  if (my_read_int(kIniFile, "StopAfterFactor", &i) != 0) {
    std::printf("WARNING: Cannot read StopAfterFactor from vorn.ini, set to 1 by default\n");
    i = 1;
  } else if ((unsigned)i > 2) {
    std::printf("WARNING: StopAfterFactor must be 0, 1 or 2, set to 1 by default\n");
    i = 1;
  }
  if (verbosity >= 1) {
    static const char* const shown[] = {"disabled", "bitlevel", "class"};
    std::printf("  StopAfterFactor           %s\n", shown[i]);
  }
  mystuff->stop_after_factor = i;

  if (my_read_int(kIniFile, "PrintMode", &i) != 0) {
    std::printf("WARNING: Cannot read PrintMode from vorn.ini, set to 0 by default\n");
    i = 0;
  } else if ((unsigned)i > 1) {
    std::printf("WARNING: PrintMode must be 0 or 1, set to 0 by default\n");
    i = 0;
  }
  if (verbosity >= 1) std::printf(i ? "  PrintMode                 compact\n" : "  PrintMode                 full\n");
  mystuff->print_mode = i;

  read_identifier("V5UserID", mystuff->v5_user_id, 50, "  V5UserID                  ", verbosity);
  read_identifier("ComputerID", mystuff->computer_id, 50, "  ComputerID                ", verbosity);

  std::memset(mystuff->progress_header, 0, sizeof(mystuff->progress_header));
  if (my_read_string(kIniFile, "GPUProgressHeader", mystuff->progress_header, 250) != 0) {
    std::snprintf(mystuff->progress_header, sizeof(mystuff->progress_header), "%s",
                  "    class |  raw cand. |    time |    ETA |  raw rate | SievePrimes");
    std::printf("WARNING, no GPUProgressHeader specified in vorn.ini, using default\n");
  }
  if (verbosity >= 2) std::printf("  GPUProgressHeader         \"%s\"\n", mystuff->progress_header);

  std::memset(mystuff->progress_format, 0, sizeof(mystuff->progress_format));
  if (my_read_string(kIniFile, "GPUProgressFormat", mystuff->progress_format, 250) != 0) {
    std::snprintf(mystuff->progress_format, sizeof(mystuff->progress_format),
                  "%%C/%4d |    %%n | %%ts | %%e | %%rM/s |     %%s", CLASS_MODULUS);
    std::printf("WARNING, no GPUProgressFormat specified in vorn.ini, using default\n");
  }
  if (verbosity >= 2) std::printf("  GPUProgressFormat            \"%s\"\n", mystuff->progress_format);

  if (my_read_int(kIniFile, "TimeStampInResults", &i) != 0) {
    std::printf("WARNING: Cannot read TimeStampInResults from vorn.ini, set to 0 by default\n");
    i = 0;
  } else if ((unsigned)i > 1) {
    std::printf("WARNING: TimeStampInResults must be 0 or 1, set to 0 by default\n");
    i = 0;
  }
  if (verbosity >= 1) std::printf(i ? "  TimeStampInResults        yes\n" : "  TimeStampInResults        no\n");
  mystuff->time_stamp_in_results = i;

  if (my_read_int(kIniFile, "ResultsJSON", &i) != 0) {
    std::printf("WARNING: Cannot read ResultsJSON from vorn.ini, enabled by default\n");
    i = 1;
  } else if ((unsigned)i > 1) {
    std::printf("WARNING: ResultsJSON must be 0 or 1, enabled by default\n");
    i = 1;
  }
  if (verbosity >= 1) std::printf(i ? "  ResultsJSON               enabled\n" : "  ResultsJSON               disabled\n");
  mystuff->results_json = i;

  return 0;
}
