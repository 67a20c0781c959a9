// The shared-memory write check of test builds. Static __shared__ variables are
// thread-local storage of the worker, so the whole thread-local block of the
// module that holds the layer is watched (less the layer's own variables), and
// with it the block's dynamic shared memory. Global memory is not watched: it
// has no bounds known here, and other workers change it at the same time.
#include "device/race_check.h"

#if defined(VORN_RACE_CHECK)

#include <link.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/layer_carry.h"
#include "device/layer_exec.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace vorn_layer {

namespace {

struct byte_state_t {
  uint32_t written = 0;  // interval stamp of the last change charged to a thread
  uint32_t atomic = 0;   // interval stamp of the last atomic on the byte
  uint32_t owner = 0;    // the thread charged with that change
};

struct region_t {
  explicit region_t(const char* place) : what(place) {}
  const char* what;  // printf format of the byte's place, given its offset
  unsigned char* base = nullptr;
  size_t bytes = 0;
  std::vector<unsigned char> copy;  // the contents when the running stretch began
  std::vector<byte_state_t> state;

  void track(void* p, size_t n) {
    base = static_cast<unsigned char*>(p);
    bytes = p ? n : 0;
    if (state.size() < bytes) state.resize(bytes);
    copy.assign(base, base + bytes);
  }
  bool holds(const void* p) const {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return b >= base && b < base + bytes;
  }
};

struct checker_t {
  region_t tls{"the byte at thread-local offset 0x%zx (a static __shared__ variable; nm shows their offsets)"};
  region_t dynamic{"byte %zu of dynamic shared memory"};
  uint32_t stamp = 1;
  std::vector<std::pair<const unsigned char*, const unsigned char*>> exempt;
};

constinit thread_local checker_t* checker = nullptr;
// Frees a worker's checker when the worker ends.
struct checker_owner_t {
  ~checker_owner_t() {
    delete checker;
    checker = nullptr;
  }
};
thread_local checker_owner_t checker_owner;

struct tls_search_t {
  const void* inside;
  void* base = nullptr;
  size_t bytes = 0;
};

// The calling thread's copy of the thread-local block that holds `inside`.
int find_tls_block(dl_phdr_info* info, size_t, void* arg) {
  tls_search_t* s = static_cast<tls_search_t*>(arg);
  for (int i = 0; i < info->dlpi_phnum; i++) {
    if (info->dlpi_phdr[i].p_type != PT_TLS || !info->dlpi_tls_data) continue;
    const char* b = static_cast<const char*>(info->dlpi_tls_data);
    const size_t n = info->dlpi_phdr[i].p_memsz;
    if (static_cast<const char*>(s->inside) >= b && static_cast<const char*>(s->inside) < b + n) {
      s->base = info->dlpi_tls_data;
      s->bytes = n;
      return 1;
    }
  }
  return 0;
}

// VORN_RACE_CHECK=0 in the environment turns the check off, for long runs of the
// whole program in which it would cost too much.
bool switched_off() {
  static const bool off = [] {
    const char* v = std::getenv("VORN_RACE_CHECK");
    return v && std::strcmp(v, "0") == 0;
  }();
  return off;
}

checker_t* get_checker() {
  if (checker) return checker;
  (void)&checker_owner;  // constructed, so that its destructor runs at the thread's end
  checker = new checker_t;
  tls_search_t s{&thread_idx};
  dl_iterate_phdr(find_tls_block, &s);
  if (!s.base) {
    std::fprintf(stderr, "device layer: cannot find the thread-local block of static shared memory\n");
    std::abort();
  }
  checker->tls.track(s.base, s.bytes);
  race_exempt(&thread_idx, sizeof thread_idx);
  race_exempt(&block_idx, sizeof block_idx);
  race_exempt(&block_dim, sizeof block_dim);
  race_exempt(&grid_dim, sizeof grid_dim);
  race_exempt(&dynamic_shared, sizeof dynamic_shared);
  race_exempt(&carry, sizeof carry);
  race_exempt(&checker, sizeof checker);
  return checker;
}

bool exempted(const checker_t* c, const unsigned char* p) {
  for (const auto& [from, to] : c->exempt)
    if (p >= from && p < to) return true;
  return false;
}

[[noreturn]] void report(const region_t& r, size_t offset, unsigned first, unsigned second) {
  std::fflush(stdout);
  char place[160];
  std::snprintf(place, sizeof place, r.what, offset);
  std::fprintf(stderr,
               "device layer: threads %u and %u of block (%u,%u,%u) both changed %s between two barriers, "
               "neither with an atomic\n",
               first, second, block_idx.x, block_idx.y, block_idx.z, place);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_print_stack_trace();  // where the second thread reached its barrier or its end
#endif
  std::abort();
}

// The region's own memory is read without the sanitizer's checks: the
// thread-local block has parts it does not know as accessible.
// Most of the memory is unchanged: large equal runs are skipped by memcmp, and
// only the 64-byte pieces that differ are looked at byte by byte.
__attribute__((no_sanitize("address"))) void charge(checker_t* c, region_t& r, unsigned thread) {
  constexpr size_t run = 4096, piece = 64;
  unsigned char* copy = r.copy.data();
  for (size_t at = 0; at < r.bytes; at += run) {
    const size_t run_end = std::min(r.bytes, at + run);
    if (std::memcmp(r.base + at, copy + at, run_end - at) == 0) continue;
    for (size_t from = at; from < run_end; from += piece) {
      const size_t end = std::min(run_end, from + piece);
      if (std::memcmp(r.base + from, copy + from, end - from) == 0) continue;
      for (size_t i = from; i < end; i++) {
        if (r.base[i] == copy[i]) continue;
        copy[i] = r.base[i];
        if (exempted(c, r.base + i)) continue;
        byte_state_t& s = r.state[i];
        if (s.atomic == c->stamp) continue;
        if (s.written == c->stamp && s.owner != thread) report(r, i, s.owner, thread);
        s.written = c->stamp;
        s.owner = thread;
      }
    }
  }
}

void next_stamp(checker_t* c) {
  if (++c->stamp != 0) return;
  // After 2^32 intervals old stamps could match again: forget them.
  for (region_t* r : {&c->tls, &c->dynamic}) std::fill(r->state.begin(), r->state.end(), byte_state_t{});
  c->stamp = 1;
}

}  // namespace

void race_exempt(const void* p, size_t bytes) {
  if (switched_off()) return;
  checker_t* c = get_checker();
  const unsigned char* b = static_cast<const unsigned char*>(p);
  c->exempt.emplace_back(b, b + bytes);
}

void race_block_begin(const void* dynamic, size_t dynamic_bytes) {
  if (switched_off()) return;
  checker_t* c = get_checker();
  c->tls.track(c->tls.base, c->tls.bytes);
  c->dynamic.track(const_cast<void*>(dynamic), dynamic_bytes);
  next_stamp(c);
}

void race_stretch_end(unsigned thread) {
  if (switched_off()) return;
  checker_t* c = get_checker();
  charge(c, c->tls, thread);
  charge(c, c->dynamic, thread);
}

void race_interval_end() {
  if (!switched_off()) next_stamp(get_checker());
}

void race_note_atomic(const void* p, size_t bytes) {
  checker_t* c = checker;
  if (!c) return;
  for (region_t* r : {&c->tls, &c->dynamic}) {
    if (!r->holds(p)) continue;
    const size_t at = static_cast<const unsigned char*>(p) - r->base;
    for (size_t i = at; i < at + bytes && i < r->bytes; i++) r->state[i].atomic = c->stamp;
  }
}

}  // namespace vorn_layer

#endif
