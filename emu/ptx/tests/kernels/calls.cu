// Calls to functions that nvcc keeps out of line: the executor inlines them.
// Thread t stores calls_reference(t).
#include "calls_functions.h"

extern "C" __global__ void calls(unsigned long long* out) { out[threadIdx.x] = calls_reference(threadIdx.x); }
