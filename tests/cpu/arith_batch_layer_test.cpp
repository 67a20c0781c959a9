// The batched exponentiation as the layer schedules it, on every batched engine the CPU
// has: the threads of a block hand in exponentiations of different widths (3 to 8 words),
// shapes and exponents between barriers, some leave early, in every thread order; each
// gets its own residue (GMP says which), and threads that take no part are not held up.
// Workers without a block left compute parts of the last blocks' batches.
#include <gmp.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/cpu_features.h"
#include "cpu/cpu_controls.h"
#include "device/gpu.h"
#include "device/test_controls.h"
#include "kernels/powmod.cuh"

namespace {

constexpr int kThreads = 100;  // not a multiple of a vector's lanes
constexpr int kBlocks = 3;
constexpr int kRounds = 3;
constexpr int kWords = 8;  // room for the widest shape below

// The entries a thread may call: W words, and J > 0 for the Fermat entry (q = 1 mod
// 2^(32J)); the J cover no known low limb, fewer and more than the engines skip.
struct kind_t {
  int words;
  int fermat_words;
};
constexpr kind_t kKinds[] = {{3, 0}, {4, 2}, {5, 0}, {5, 1}, {6, 3}, {6, 0}, {7, 0}, {7, 5}, {8, 0}, {8, 6}};
constexpr int kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);

// One exponentiation a thread does in a round: the entry by `kind`, q in words, e.
struct job_t {
  int kind;
  unsigned q[kWords];
  unsigned e;
};

bool leaves_early(unsigned t) { return t % 7 == 3; }

template <int K>
__device__ void run_kind(const job_t& j, unsigned* r) {
  constexpr int W = kKinds[K].words, J = kKinds[K].fermat_words;
  uint_words<W> q;
  for (int i = 0; i < W; i++) q.d[i] = j.q[i];
  uint_words<W> x;
  if constexpr (J == 0)
    x = pow2_pow2_mod<W>(q, j.e);
  else
    x = pow2_pow2_mod_fermat<W, J>(q, j.e);
  for (int i = 0; i < W; i++) r[i] = x.d[i];
}

template <int... K>
__device__ void run_any(const job_t& j, unsigned* r, std::integer_sequence<int, K...>) {
  ((j.kind == K ? run_kind<K>(j, r) : void()), ...);
}

__global__ void batch_kernel(const job_t* jobs, unsigned* out) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  if (leaves_early(threadIdx.x)) return;
  for (int round = 0; round < kRounds; round++) {
    const size_t at = t * kRounds + round;
    run_any(jobs[at], out + at * kWords, std::make_integer_sequence<int, kKindCount>{});
    __syncthreads();
  }
}

// Block 0 works round after round, of one shape each; the other blocks do the first
// round only (a batch of their own: a worker helps only after costly batches), so their
// workers are idle while block 0's later batches run and take chunks of them.
constexpr int kLongBlocks = 4;
constexpr int kLongThreads = 250;        // batches of 250: whole chunks of entries and a part
constexpr int kLongRounds = 12;          // four of each of three kinds
constexpr int kLongKinds[] = {0, 2, 1};  // 3 words, 5 words, a 4-word Fermat shape

int long_rounds(unsigned block) { return block == 0 ? kLongRounds : 1; }

__global__ void long_block_kernel(const job_t* jobs, unsigned* out) {
  if (leaves_early(threadIdx.x)) return;
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  for (int round = 0; round < long_rounds(blockIdx.x); round++) {
    const size_t at = t * kLongRounds + round;
    run_any(jobs[at], out + at * kWords, std::make_integer_sequence<int, kKindCount>{});
  }
}

// An odd q of the kind: random lengths up to the width, a few tiny ones, the Fermat
// kinds k*2^(32J) + 1.
job_t make_job(std::mt19937_64& gen, int kind) {
  job_t j{kind, {}, 1u + (unsigned)(gen() % 150)};
  const int words = kKinds[kind].words, fermat_words = kKinds[kind].fermat_words;
  const int len = 2 + (int)(gen() % (32 * words - 1));
  for (int i = 0; i < words; i++) j.q[i] = (unsigned)gen();
  for (int b = len; b < 32 * words; b++) j.q[b / 32] &= ~(1u << (b % 32));
  j.q[(len - 1) / 32] |= 1u << ((len - 1) % 32);
  j.q[0] |= 1u;
  if (gen() % 16 == 0) {
    for (int i = 0; i < words; i++) j.q[i] = 0;
    j.q[0] = 3 + 2 * (unsigned)(gen() % 4);
  }
  if (fermat_words > 0) {
    j.q[0] = 1;
    for (int i = 1; i < fermat_words; i++) j.q[i] = 0;
    bool above = false;
    for (int i = fermat_words; i < words; i++) above |= j.q[i] != 0;
    if (!above) j.q[words - 1] = 1u << (gen() % 32);
  }
  return j;
}

// The kinds of a round: runs of 1 to 20 threads with the same kind, so that the batches
// (cut where the shape changes) hold every count of entries, full vectors and partial ones.
std::vector<job_t> make_jobs(std::mt19937_64& gen) {
  std::vector<job_t> jobs(kBlocks * kThreads * kRounds);
  for (int round = 0; round < kRounds; round++) {
    int kind = 0, left = 0;
    for (int t = 0; t < kBlocks * kThreads; t++) {
      if (left-- == 0) {
        kind = (int)(gen() % kKindCount);
        left = (int)(gen() % 20);
      }
      jobs[t * kRounds + round] = make_job(gen, kind);
    }
  }
  return jobs;
}

// The batched engines the CPU has; with `models`, also both engines' logic over the
// scalar model of their instructions, which every CPU has. The tests of the sharing
// between workers take the model only where the CPU has no engine: the sharing is the
// same for every engine, and the model's residues are checked on every width already.
std::vector<std::string> batched_engines(bool models) {
  std::vector<std::string> engines;
  if (models) engines = {"avx2_model", "ifma_model"};
  if (cpu_has_avx2()) engines.push_back("avx2");
  if (cpu_has_ifma()) engines.push_back("ifma");
  if (engines.empty()) engines.push_back("ifma_model");
  return engines;
}

// The residues (kWords words apart in out) that GMP does not confirm, reporting the first
// few; the jobs that skipped(i) says are not run must leave their residues as they were.
template <class Skipped>
int wrong_residues(const std::vector<job_t>& jobs, const std::vector<unsigned>& out, Skipped skipped,
                   const std::string& where) {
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
    const int words = kKinds[j.kind].words;
    mpz_import(q, words, -1, 4, 0, 0, j.q);
    mpz_import(got, words, -1, 4, 0, 0, r);
    mpz_ui_pow_ui(ex, 2, j.e);
    mpz_powm(want, two, ex, q);
    if (mpz_cmp(got, want) != 0 && wrong++ < 3)
      ADD_FAILURE() << where << ": job " << i << " kind " << j.kind << " e " << j.e << " q "
                    << mpz_get_str(nullptr, 16, q);
  }
  mpz_clears(q, got, want, ex, two, nullptr);
  return wrong;
}

// Runs the kernel over the jobs on each batched engine (with `models`, the models too) in
// each thread order, each residue checked by GMP.
template <class Skipped>
void check_everywhere(bool models, void (*kernel)(const job_t*, unsigned*), dim3 grid, dim3 block,
                      const std::vector<job_t>& jobs, Skipped skipped) {
  job_t* d_jobs = nullptr;
  unsigned* d_out = nullptr;
  const size_t out_words = jobs.size() * kWords;
  ASSERT_EQ(cudaMalloc((void**)&d_jobs, jobs.size() * sizeof(job_t)), cudaSuccess);
  ASSERT_EQ(cudaMalloc((void**)&d_out, out_words * 4), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(d_jobs, jobs.data(), jobs.size() * sizeof(job_t), cudaMemcpyHostToDevice), cudaSuccess);
  for (const std::string& engine : batched_engines(models)) {
    ASSERT_TRUE(vorn_layer_set_arith_path(engine.c_str()));
    for (const char* order : {"forward", "reverse", "shuffle:7"}) {
      ASSERT_TRUE(vorn_layer_set_thread_order(order));
      std::vector<unsigned> out(out_words, 0xDEADBEEFu);
      ASSERT_EQ(cudaMemcpy(d_out, out.data(), out_words * 4, cudaMemcpyHostToDevice), cudaSuccess);
      VORN_LAUNCH(kernel, grid, block, 0, d_jobs, d_out);
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      ASSERT_EQ(cudaMemcpy(out.data(), d_out, out_words * 4, cudaMemcpyDeviceToHost), cudaSuccess);
      const std::string where = engine + ", " + order;
      EXPECT_EQ(wrong_residues(jobs, out, skipped, where), 0) << where;
    }
  }
  ASSERT_TRUE(vorn_layer_set_thread_order(nullptr));
  ASSERT_TRUE(vorn_layer_set_arith_path(nullptr));
  cudaFree(d_jobs);
  cudaFree(d_out);
}

TEST(ArithBatch, EveryThreadGetsItsOwnResidueInEveryOrder) {
  std::mt19937_64 gen(20261221);
  check_everywhere(true, batch_kernel, dim3(kBlocks), dim3(kThreads), make_jobs(gen),
                   [](size_t i) { return leaves_early((unsigned)(i / kRounds) % kThreads); });
}

std::vector<job_t> make_long_jobs() {
  std::mt19937_64 gen(20261222);
  std::vector<job_t> jobs;
  for (int t = 0; t < kLongBlocks * kLongThreads; t++)
    for (int round = 0; round < kLongRounds; round++) {
      // four rounds of each kind, long exponentiations: the layer shares a batch only when
      // the batch of its shape before took a while per entry
      jobs.push_back(make_job(gen, kLongKinds[round / 4]));
      jobs.back().e += 1000;
    }
  return jobs;
}

void check_long_blocks(const std::vector<job_t>& jobs) {
  check_everywhere(false, long_block_kernel, dim3(kLongBlocks), dim3(kLongThreads), jobs, [](size_t i) {
    const size_t t = i / kLongRounds;
    return leaves_early((unsigned)(t % kLongThreads)) || (int)(i % kLongRounds) >= long_rounds(t / kLongThreads);
  });
}

TEST(ArithBatch, IdleWorkersComputeChunksOfTheLastBlocksBatches) {
  vorn_layer_set_workers(kLongBlocks);
  check_long_blocks(make_long_jobs());
  vorn_layer_set_workers(0);
}

// The owner of a shared batch returns only once every chunk has its results: those a helper
// still holds it takes back and computes itself, and for a helper that writes late it waits.
// Whether helpers take part at all is up to the scheduler: the launches are repeated until
// some did (on an idle machine the first does).
TEST(ArithBatch, OwnerHasEveryChunkOfAHelperBeforeItsThreadsGoOn) {
  vorn_layer_set_workers(kLongBlocks);
  const std::vector<job_t> jobs = make_long_jobs();
  for (const char* mode : {"taken_back", "late"}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(vorn_layer_set_batch_helpers(mode));
    const bool taken_back = std::string(mode) == "taken_back";
    unsigned long long chunks = 0;
    for (int attempt = 0; attempt < 100 && chunks == 0 && !HasFailure(); attempt++) {
      check_long_blocks(jobs);
      const vorn_layer_helper_chunks done = vorn_layer_batch_helper_chunks();
      chunks = taken_back ? done.taken_back : done.written;
      EXPECT_EQ(taken_back ? done.written : done.taken_back, 0u) << mode;
    }
    EXPECT_GT(chunks, 0u) << mode << ": no helper took a chunk";
  }
  ASSERT_TRUE(vorn_layer_set_batch_helpers(nullptr));
  EXPECT_FALSE(vorn_layer_set_batch_helpers("sometimes"));
  vorn_layer_set_workers(0);
}

}  // namespace
