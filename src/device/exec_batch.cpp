// The batches of a grid's last blocks shared with the workers that have no block left
// (device/layer_batch.h): the owner publishes its batch in chunks, idle workers compute
// chunks on copies, and the owner takes back a chunk whose helper is slow.
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "device/executor.h"
#include "device/test_controls.h"

namespace vorn_layer {
namespace {

// What a helper's chunk is doing, in the low bits of its word (the epoch above them).
enum chunk_phase : unsigned { copying, computing, writing, written, taken_back, phase_bits = 3 };

// The test control of the helpers (vorn_layer_set_batch_helpers), and what they did since.
enum class helper_mode : int { normal, taken_back, late };
std::atomic<helper_mode> helpers_mode{helper_mode::normal};
std::atomic<unsigned long long> helper_chunks_written{0}, helper_chunks_taken_back{0};

// Claims a chunk of the batch published in s; returns its index (and the epoch), or ~0u.
unsigned claim_chunk(shared_batch_t& s, uint64_t* epoch) {
  uint64_t v = s.state.load(std::memory_order_acquire);
  for (;;) {
    const unsigned chunks = (unsigned)(v >> 16) & 0xffff, next = (unsigned)v & 0xffff;
    if (next >= chunks) return ~0u;
    if (s.state.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
      *epoch = v >> 32;
      return next;
    }
  }
}

unsigned chunk_size(const shared_batch_t& s, unsigned chunk) {
  const unsigned first = chunk * batch_chunk;
  return s.count - first < batch_chunk ? s.count - first : batch_chunk;
}

// Computes one chunk of another executor's batch on copies; false when there was none.
bool help_with(shared_batch_t& s) {
  uint64_t epoch;
  const unsigned c = claim_chunk(s, &epoch);
  if (c == ~0u) return false;
  const uint64_t tag = epoch << phase_bits;
  const unsigned n = chunk_size(s, c), words = (unsigned)s.kind.words;
  const batch_entry* theirs = s.entries + c * batch_chunk;
  unsigned q[batch_chunk][batch_max_words], r[batch_chunk][batch_max_words];
  batch_entry mine[batch_chunk];
  for (unsigned i = 0; i < n; i++) {
    for (unsigned w = 0; w < words; w++) q[i][w] = theirs[i].q[w];
    mine[i] = batch_entry{q[i], r[i], theirs[i].e};
  }
  const batch_kind kind = s.kind;
  uint64_t expected = tag | computing;
  s.chunk[c].store(expected, std::memory_order_release);
  const helper_mode mode = helpers_mode.load(std::memory_order_relaxed);
  if (mode == helper_mode::taken_back) {
    // as a helper that lost its CPU: the chunk stays unfinished until its owner takes it back
    // (or, should the owner not, for a second, after which the helper goes on as usual)
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (s.chunk[c].load(std::memory_order_acquire) == expected && std::chrono::steady_clock::now() < until)
      cpu_relax();
    if (s.chunk[c].load(std::memory_order_acquire) != expected) return true;
  }
  kind.run(kind, mine, n);
  if (mode == helper_mode::late) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!s.chunk[c].compare_exchange_strong(expected, tag | writing, std::memory_order_acq_rel)) return true;
  for (unsigned i = 0; i < n; i++)
    for (unsigned w = 0; w < words; w++) theirs[i].r[w] = r[i][w];
  s.chunk[c].store(tag | written, std::memory_order_release);
  helper_chunks_written.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// The batch in chunks that idle workers may take; returns when every result is written.
void share_batch(shared_batch_t& s, const batch_kind& kind, const batch_entry* entries, unsigned count) {
  const unsigned chunks = (count + batch_chunk - 1) / batch_chunk;
  const uint64_t epoch = (s.state.load(std::memory_order_relaxed) >> 32) + 1, tag = epoch << phase_bits;
  s.kind = kind;
  s.entries = entries;
  s.count = count;
  for (unsigned c = 0; c < chunks; c++) s.chunk[c].store(tag | copying, std::memory_order_relaxed);
  const auto start = std::chrono::steady_clock::now();
  s.state.store(epoch << 32 | (uint64_t)chunks << 16, std::memory_order_release);
  uint32_t own = 0;
  uint64_t e;
  for (unsigned c = claim_chunk(s, &e); c != ~0u; c = claim_chunk(s, &e)) {
    kind.run(kind, entries + c * batch_chunk, chunk_size(s, c));
    own |= 1u << c;
  }
  // The helpers' chunks: waited for about as long as two chunks of one's own take, then
  // taken back from a helper still computing. Copying and writing back are short.
  const auto now = std::chrono::steady_clock::now();
  const auto per_chunk = own ? (now - start) / std::popcount(own) : std::chrono::microseconds(20);
  const helper_mode mode = helpers_mode.load(std::memory_order_relaxed);
  const auto until = mode == helper_mode::taken_back ? now
                     : mode == helper_mode::late     ? std::chrono::steady_clock::time_point::max()
                                                     : now + 2 * per_chunk;
  for (unsigned c = 0; c < chunks; c++) {
    if (own & (1u << c)) continue;
    for (unsigned i = 0;; i++) {
      uint64_t v = s.chunk[c].load(std::memory_order_acquire);
      if (v == (tag | written)) break;
      if (v == (tag | computing) && i % 64 == 63 && std::chrono::steady_clock::now() > until &&
          s.chunk[c].compare_exchange_strong(v, tag | taken_back, std::memory_order_acq_rel)) {
        kind.run(kind, entries + c * batch_chunk, chunk_size(s, c));
        helper_chunks_taken_back.fetch_add(1, std::memory_order_relaxed);
        break;
      }
      cpu_relax();
    }
  }
}

}  // namespace

// Computes a chunk of some executor's shared batch; false when there was none.
bool help_with_batches(const job_t* job) {
  bool helped = false;
  for (int i = 0; i < job->share_count; i++) helped |= help_with(job->shares[i]);
  return helped;
}

void run_batch(executor_t* ex, const batch_kind& kind, const batch_entry* entries, unsigned count) {
  // Shared only once every block is handed out (before that no worker is idle), and
  // only when the last batch of the kind took long enough per entry.
  if (ex->share && count > batch_chunk && ex->entry_ns >= share_min_entry_ns && kind == ex->timed_kind &&
      ex->job->next_block.load(std::memory_order_relaxed) >= ex->job->blocks) {
    share_batch(*ex->share, kind, entries, count);
  } else {
    const auto start = std::chrono::steady_clock::now();
    kind.run(kind, entries, count);
    ex->entry_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() / count;
    ex->timed_kind = kind;
  }
}

void flush_batch(executor_t* ex) {
  if (ex->batch.empty()) return;
  run_batch(ex, ex->kind, ex->batch.data(), (unsigned)ex->batch.size());
  ex->batch.clear();
}

}  // namespace vorn_layer

bool vorn_layer_set_batch_helpers(const char* mode) {
  using vorn_layer::helper_mode;
  helper_mode m;
  if (!mode || !*mode)
    m = helper_mode::normal;
  else if (std::strcmp(mode, "taken_back") == 0)
    m = helper_mode::taken_back;
  else if (std::strcmp(mode, "late") == 0)
    m = helper_mode::late;
  else
    return false;
  std::lock_guard<std::mutex> lock(vorn_layer::launch_mutex);
  vorn_layer::helpers_mode.store(m);
  vorn_layer::helper_chunks_written.store(0);
  vorn_layer::helper_chunks_taken_back.store(0);
  return true;
}

vorn_layer_helper_chunks vorn_layer_batch_helper_chunks() {
  return {vorn_layer::helper_chunks_written.load(), vorn_layer::helper_chunks_taken_back.load()};
}
