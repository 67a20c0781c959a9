// The batched exponentiation as the layer schedules it: the threads of a block hand in
// exponentiations of different widths, shapes and exponents between barriers, some leave
// early, in every thread order; each gets its own residue (GMP says which), and threads
// that take no part are not held up. Workers without a block left compute parts of the
// last blocks' batches.
#include <gmp.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/cpu_features.h"
#include "device/gpu.h"
#include "device/test_controls.h"
#include "kernels/powmod.cuh"

namespace {

constexpr int kThreads = 100;  // not a multiple of a vector's lanes
constexpr int kBlocks = 3;
constexpr int kRounds = 3;
constexpr int kWords = 5;  // room for the widest shape below

// One exponentiation a thread does in a round: the entry by `kind`, q in words, e.
struct job_t {
  int kind;  // 0: 3 words; 1: 5 words; 2: the Fermat entry on 4 words, q = 1 mod 2^64
  unsigned q[kWords];
  unsigned e;
};

bool leaves_early(unsigned t) { return t % 7 == 3; }

// r = 2^(2^e) mod q through the entry of the job's kind.
__device__ void exponentiate(const job_t& j, unsigned* r) {
  if (j.kind == 0) {
    uint_words<3> q;
    for (int i = 0; i < 3; i++) q.d[i] = j.q[i];
    const uint_words<3> x = pow2_pow2_mod<3>(q, j.e);
    for (int i = 0; i < 3; i++) r[i] = x.d[i];
  } else if (j.kind == 1) {
    uint_words<5> q;
    for (int i = 0; i < 5; i++) q.d[i] = j.q[i];
    const uint_words<5> x = pow2_pow2_mod<5>(q, j.e);
    for (int i = 0; i < 5; i++) r[i] = x.d[i];
  } else {
    uint_words<4> q;
    for (int i = 0; i < 4; i++) q.d[i] = j.q[i];
    const uint_words<4> x = pow2_pow2_mod_fermat<4, 2>(q, j.e);
    for (int i = 0; i < 4; i++) r[i] = x.d[i];
  }
}

__global__ void batch_kernel(const job_t* jobs, unsigned* out) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  if (leaves_early(threadIdx.x)) return;
  for (int round = 0; round < kRounds; round++) {
    const job_t& j = jobs[t * kRounds + round];
    unsigned* r = out + (t * kRounds + round) * kWords;
    exponentiate(j, r);
    __syncthreads();
  }
}

// Block 0 works round after round, of one shape each; the other blocks do the first
// round only (a batch of their own: a worker helps only after costly batches), so their
// workers are idle while block 0's later batches run and take chunks of them.
constexpr int kLongBlocks = 4;
constexpr int kLongThreads = 250;  // batches of 250: whole chunks of entries and a part
constexpr int kLongRounds = 12;    // four of each kind

int long_rounds(unsigned block) { return block == 0 ? kLongRounds : 1; }

__global__ void long_block_kernel(const job_t* jobs, unsigned* out) {
  if (leaves_early(threadIdx.x)) return;
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  for (int round = 0; round < long_rounds(blockIdx.x); round++) {
    const job_t& j = jobs[t * kLongRounds + round];
    unsigned* r = out + (t * kLongRounds + round) * kWords;
    exponentiate(j, r);
  }
}

int words_of(int kind) { return kind == 0 ? 3 : kind == 1 ? 5 : 4; }

// An odd q of the kind: random lengths up to the width, a few tiny ones, the Fermat
// kind k*2^64 + 1.
job_t make_job(std::mt19937_64& gen, int kind) {
  job_t j{kind, {}, 1u + (unsigned)(gen() % 150)};
  const int words = words_of(kind);
  const int len = 2 + (int)(gen() % (32 * words - 1));
  for (int i = 0; i < words; i++) j.q[i] = (unsigned)gen();
  for (int b = len; b < 32 * words; b++) j.q[b / 32] &= ~(1u << (b % 32));
  j.q[(len - 1) / 32] |= 1u << ((len - 1) % 32);
  j.q[0] |= 1u;
  if (gen() % 16 == 0) {
    for (int i = 0; i < words; i++) j.q[i] = 0;
    j.q[0] = 3 + 2 * (unsigned)(gen() % 4);
  }
  if (kind == 2) {
    j.q[0] = 1;
    j.q[1] = 0;
    if (j.q[3] == 0 && j.q[2] == 0) j.q[2] = 1;
  }
  return j;
}

// The residues (kWords words apart in out) that GMP does not confirm, reporting the first
// few; the jobs that skipped(i) says are not run must leave their residues as they were.
template <class Skipped>
int wrong_residues(const std::vector<job_t>& jobs, const std::vector<unsigned>& out, Skipped skipped,
                   const char* order) {
  mpz_t q, got, want, ex, two;
  mpz_inits(q, got, want, ex, two, nullptr);
  mpz_set_ui(two, 2);
  int wrong = 0;
  for (size_t i = 0; i < jobs.size(); i++) {
    const job_t& j = jobs[i];
    const unsigned* r = out.data() + i * kWords;
    if (skipped(i)) {
      EXPECT_EQ(r[0], 0xDEADBEEFu) << "a job not run left its residue as it was";
      continue;
    }
    const int words = words_of(j.kind);
    mpz_import(q, words, -1, 4, 0, 0, j.q);
    mpz_import(got, words, -1, 4, 0, 0, r);
    mpz_ui_pow_ui(ex, 2, j.e);
    mpz_powm(want, two, ex, q);
    if (mpz_cmp(got, want) != 0 && wrong++ < 3)
      ADD_FAILURE() << order << ": job " << i << " kind " << j.kind << " e " << j.e << " q "
                    << mpz_get_str(nullptr, 16, q);
  }
  mpz_clears(q, got, want, ex, two, nullptr);
  return wrong;
}

// Runs the kernel over the jobs in each thread order, each residue checked by GMP.
template <class Skipped>
void check_in_every_order(void (*kernel)(const job_t*, unsigned*), dim3 grid, dim3 block,
                          const std::vector<job_t>& jobs, Skipped skipped) {
  job_t* d_jobs = nullptr;
  unsigned* d_out = nullptr;
  const size_t out_words = jobs.size() * kWords;
  ASSERT_EQ(cudaMalloc((void**)&d_jobs, jobs.size() * sizeof(job_t)), cudaSuccess);
  ASSERT_EQ(cudaMalloc((void**)&d_out, out_words * 4), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(d_jobs, jobs.data(), jobs.size() * sizeof(job_t), cudaMemcpyHostToDevice), cudaSuccess);
  for (const char* order : {"forward", "reverse", "shuffle:7"}) {
    ASSERT_TRUE(vorn_layer_set_thread_order(order));
    std::vector<unsigned> out(out_words, 0xDEADBEEFu);
    ASSERT_EQ(cudaMemcpy(d_out, out.data(), out_words * 4, cudaMemcpyHostToDevice), cudaSuccess);
    VORN_LAUNCH(kernel, grid, block, 0, d_jobs, d_out);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(out.data(), d_out, out_words * 4, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(wrong_residues(jobs, out, skipped, order), 0) << order;
  }
  ASSERT_TRUE(vorn_layer_set_thread_order(nullptr));
  cudaFree(d_jobs);
  cudaFree(d_out);
}

TEST(ArithBatch, EveryThreadGetsItsOwnResidueInEveryOrder) {
  if (!cpu_has_ifma()) GTEST_SKIP() << "no batched engine on this CPU";
  ASSERT_TRUE(vorn_layer_set_arith_path("ifma"));
  std::mt19937_64 gen(20261221);
  std::vector<job_t> jobs;
  for (int t = 0; t < kBlocks * kThreads; t++)
    for (int round = 0; round < kRounds; round++)
      // the kinds alternate between neighbours and rounds, so batches of one shape are cut short
      jobs.push_back(make_job(gen, (t + round) % 3 == 0 ? 2 : (t + round) % 2));
  check_in_every_order(batch_kernel, dim3(kBlocks), dim3(kThreads), jobs,
                       [](size_t i) { return leaves_early((unsigned)(i / kRounds) % kThreads); });
  ASSERT_TRUE(vorn_layer_set_arith_path(nullptr));
}

TEST(ArithBatch, IdleWorkersComputeChunksOfTheLastBlocksBatches) {
  if (!cpu_has_ifma()) GTEST_SKIP() << "no batched engine on this CPU";
  ASSERT_TRUE(vorn_layer_set_arith_path("ifma"));
  vorn_layer_set_workers(kLongBlocks);
  std::mt19937_64 gen(20261222);
  std::vector<job_t> jobs;
  for (int t = 0; t < kLongBlocks * kLongThreads; t++)
    for (int round = 0; round < kLongRounds; round++) {
      // four rounds of each kind, long exponentiations: the layer shares a batch only when
      // the batch of its shape before took a while per entry
      jobs.push_back(make_job(gen, round / 4));
      jobs.back().e += 1000;
    }
  check_in_every_order(long_block_kernel, dim3(kLongBlocks), dim3(kLongThreads), jobs, [](size_t i) {
    const size_t t = i / kLongRounds;
    return leaves_early((unsigned)(t % kLongThreads)) || (int)(i % kLongRounds) >= long_rounds(t / kLongThreads);
  });
  ASSERT_TRUE(vorn_layer_set_arith_path(nullptr));
  vorn_layer_set_workers(0);
}

}  // namespace
