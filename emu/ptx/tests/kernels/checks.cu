// Small kernels for the executor's checks: each fault_* kernel has one planted
// fault that a check must report; the clean_* kernels are the same shapes
// without it and must pass under every thread order.

// memcheck: thread n writes one element past the n-element allocation.
extern "C" __global__ void fault_global_past_end(int* p, int n) {
  if (threadIdx.x <= n) p[threadIdx.x] = 1;
}

// memcheck: a block of 65 threads writes a 64-word shared array one word past
// its end, beyond the block's shared memory.
extern "C" __global__ void fault_shared_past_end(int* out) {
  __shared__ int s[64];
  s[threadIdx.x] = (int)threadIdx.x;
  __syncthreads();
  out[threadIdx.x] = s[threadIdx.x % 64];
}

// memcheck: a 4-byte store at an odd address.
extern "C" __global__ void fault_misaligned(char* p) { *(int*)(p + 1 + threadIdx.x * 4) = 5; }

// initcheck: global memory read that nothing wrote.
extern "C" __global__ void fault_global_uninitialised(const int* in, int* out) { out[threadIdx.x] = in[threadIdx.x]; }

// initcheck: half the block writes its shared word, all read theirs.
extern "C" __global__ void fault_shared_uninitialised(int* out) {
  __shared__ int s[64];
  if (threadIdx.x < 32) s[threadIdx.x] = (int)threadIdx.x;
  __syncthreads();
  out[threadIdx.x] = s[threadIdx.x];
}

// racecheck: each thread reads its neighbour's word with no barrier between.
extern "C" __global__ void fault_shared_race(int* out) {
  __shared__ int s[64];
  s[threadIdx.x] = (int)threadIdx.x;
  out[threadIdx.x] = s[(threadIdx.x + 1) % 64];
}

extern "C" __global__ void clean_shared_neighbour(int* out) {
  __shared__ int s[64];
  s[threadIdx.x] = (int)threadIdx.x;
  __syncthreads();
  out[threadIdx.x] = s[(threadIdx.x + 1) % 64];
}

// synccheck: the lower half of the block waits at a barrier the upper half never reaches.
extern "C" __global__ void fault_barrier_not_reached(int* out) {
  if (threadIdx.x < 16) {
    __syncthreads();
    out[threadIdx.x] = 1;
  }
}

// synccheck: odd and even threads wait at two different barriers.
extern "C" __global__ void fault_barrier_two_places(int* out) {
  if (threadIdx.x & 1) {
    out[threadIdx.x] = 1;
    asm volatile("bar.sync 0;");
    out[threadIdx.x] += 2;
  } else {
    out[threadIdx.x] = 3;
    asm volatile("bar.sync 0;");
    out[threadIdx.x] *= 5;
  }
}

// Shared and global atomics, divergent loops and barriers: block b writes the
// sum of i * i for i < blockDim.x to sums[b] and counts its threads in *count.
extern "C" __global__ void clean_block_sums(unsigned* sums, unsigned* count) {
  __shared__ unsigned total;
  __shared__ unsigned squares[256];
  if (threadIdx.x == 0) total = 0;
  unsigned sq = 0;
  for (unsigned i = 0; i < threadIdx.x; i++) sq += 2 * i + 1;  // a loop of per-thread length
  squares[threadIdx.x] = sq;
  __syncthreads();
  atomicAdd(&total, squares[threadIdx.x]);
  atomicInc(count, 0xffffffffu);
  __syncthreads();
  if (threadIdx.x == 0) sums[blockIdx.x] = total;
}

// Dynamic shared memory after a static array.
extern "C" __global__ void clean_dynamic_shared(unsigned* out) {
  extern __shared__ unsigned dyn[];
  __shared__ unsigned fixed[32];
  if (threadIdx.x < 32) fixed[threadIdx.x] = 7;
  dyn[threadIdx.x] = threadIdx.x * 3;
  __syncthreads();
  out[threadIdx.x] = dyn[blockDim.x - 1 - threadIdx.x] + fixed[0];
}
