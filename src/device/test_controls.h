// Test-only controls of the CPU device layer: versions and device properties
// that the runtime reports, injected allocation failures, the number of
// workers that run the blocks of a grid, the order of a block's threads, the
// helpers of shared batches, and a kernel made to compute wrong results. The
// CPU engines have their own (cpu/cpu_controls.h).
#pragma once

struct vorn_layer_overrides {
  int driver_version = 10010;
  int runtime_version = 10010;
  int cc_major = 7;
  int cc_minor = 5;
  int max_threads_per_block = 1024;
  long fail_device_alloc_after = -1;  // n: the next n device allocations succeed, the one after fails
  long fail_host_alloc_after = -1;    // the same for page-locked host allocations; -1 never
};

void vorn_layer_set_overrides(const vorn_layer_overrides& overrides);
void vorn_layer_reset_overrides();

// n workers (the launching host thread counts as one); 0 = one per CPU the process may use.
void vorn_layer_set_workers(int n);
int vorn_layer_workers();

// Launches of the kernel called `name` (its name as given to VORN_LAUNCH) run
// with VORN_TEST_FAULT() true, which makes a factoring kernel return wrong
// residues; null or "" clears it. For launches from one host thread.
void vorn_layer_set_faulty_kernel(const char* name);

// Launches of the kernel called `name`, or of every kernel for "*", run with
// VORN_TEST_DROP_FACTORS() true, which makes a factoring kernel drop its factor
// reports while its check records stay right; null or "" clears it.
void vorn_layer_set_factor_dropping_kernel(const char* name);

// The order in which the threads of a block run in later launches, in the
// words of VORN_THREAD_ORDER ("forward", "reverse", "shuffle:SEED"). A text it
// does not know changes nothing and gives false; null returns to the order the
// environment chose.
bool vorn_layer_set_thread_order(const char* text);

// How the helpers of a shared batch (exec_batch.cpp) behave in later launches: "taken_back", each
// holds its chunk unfinished until the owner takes it back, which the owner does as soon as
// its own chunks are done; "late", each writes its results only a while after computing them,
// and the owner never takes a chunk back; null or "" as usual. False for another text.
bool vorn_layer_set_batch_helpers(const char* mode);
// The helpers' chunks since the mode was set: written back by a helper, taken back by the owner.
struct vorn_layer_helper_chunks {
  unsigned long long written;
  unsigned long long taken_back;
};
vorn_layer_helper_chunks vorn_layer_batch_helper_chunks();
