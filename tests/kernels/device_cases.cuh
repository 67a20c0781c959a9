// Runs a device function on a batch of test cases, one GPU thread per case, so
// that the arithmetic tests check the code where it runs: on the device layer
// in the default build and on the GPU in the CUDA build. Each case is a fixed
// number of input words and output words; the host builds and checks them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "arith_util.h"
#include "device/gpu.h"

namespace arith_test {

// What a case's device function gets: its input words and its output words.
using case_fn = void (*)(const unsigned* in, unsigned* out);

template <case_fn F>
__global__ void each_case(const unsigned* in, int in_words, unsigned* out, int out_words, int cases) {
  const int i = (int)(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < cases) F(in + (size_t)i * in_words, out + (size_t)i * out_words);
}

// The outputs of F for in.size() / in_words cases, out_words each; the output
// words start as 0xDEADBEEF, so a word F leaves alone shows.
template <case_fn F>
std::vector<unsigned> run_cases(const std::vector<unsigned>& in, int in_words, int out_words) {
  const int cases = in_words > 0 ? (int)(in.size() / (size_t)in_words) : 0;
  std::vector<unsigned> out((size_t)cases * out_words, 0xDEADBEEFu);
  if (cases == 0) return out;
  unsigned* d_in = nullptr;
  unsigned* d_out = nullptr;
  EXPECT_EQ(cudaMalloc((void**)&d_in, in.size() * 4), cudaSuccess);
  EXPECT_EQ(cudaMalloc((void**)&d_out, out.size() * 4), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(d_in, in.data(), in.size() * 4, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(d_out, out.data(), out.size() * 4, cudaMemcpyHostToDevice), cudaSuccess);
  constexpr int kThreads = 128;
  VORN_LAUNCH(each_case<F>, dim3((cases + kThreads - 1) / kThreads), dim3(kThreads), 0, d_in, in_words, d_out,
              out_words, cases);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(out.data(), d_out, out.size() * 4, cudaMemcpyDeviceToHost), cudaSuccess);
  cudaFree(d_in);
  cudaFree(d_out);
  return out;
}

// res = F(a, b) for a member of res words taking a of A words and b of B words,
// the case's input being a then b.
template <int R, int A, int B, auto F>
__device__ void binary_case(const unsigned* in, unsigned* out) {
  uint_words<R> res;
  F(&res, load<A>(in), load<B>(in + A));
  store(out, res);
}

// A host-side entry to run_cases<F> that a table can hold.
using case_runner = std::vector<unsigned> (*)(const std::vector<unsigned>& in, int in_words, int out_words);

}  // namespace arith_test
