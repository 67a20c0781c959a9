// The fuzz targets link the kernel table (its names and bit levels are what
// vorn.ini and the work file are read against) but no kernel and no CPU engine:
// these launchers stand in for the real ones and end the process, since no
// reader calls one, and the build report names a stand-in engine.
#include <cstdio>
#include <cstdlib>

#include "kernels/tf_launchers.cuh"

#define TF_ABORTING_LAUNCHER(name, family, n_min, n_max, limit, bits, W, min_blocks)              \
  void name##_launch(int, int, unsigned int, int96, unsigned int*, unsigned int, unsigned int*) { \
    std::fprintf(stderr, "fuzz target: kernel " #name " launched\n");                             \
    std::abort();                                                                                 \
  }
TF_KERNELS_ALL(TF_ABORTING_LAUNCHER)
#undef TF_ABORTING_LAUNCHER

const char* vorn_arith_engine() { return "none (fuzz target)"; }
const char* vorn_sieve_shape() { return "none (fuzz target)"; }
