// The shared state and the environment's test controls.
#include "runtime_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace emu {
namespace {

constinit thread_local cudaError_t last_error = cudaSuccess;

// A value of the environment as a number; a text that is no number ends the
// process with a message, so that a typo in a test control never passes unseen.
std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') {
    std::fprintf(stderr, "vorn-emu: %s=%s is not a number\n", name, text);
    std::exit(1);
  }
  return v;
}

}  // namespace

RuntimeState& state() {
  static RuntimeState s;
  return s;
}

cudaError_t fail(cudaError_t error) {
  if (error != cudaSuccess) last_error = error;
  return error;
}

cudaError_t sticky_error() { return fail(state().sticky.load()); }

cudaError_t take_last_error() {
  const cudaError_t e = last_error;
  last_error = cudaSuccess;
  return e;
}

cudaError_t peek_last_error() { return last_error; }

int runtime_version() {
  static const int v = static_cast<int>(env_number("VORN_EMU_RUNTIME_VERSION", CUDART_VERSION));
  return v;
}

int driver_version() {
  static const int v = static_cast<int>(env_number("VORN_EMU_DRIVER_VERSION", CUDART_VERSION));
  return v;
}

std::uint64_t launch_seed(std::uint64_t n) {
  static const std::uint64_t seed = env_number("VORN_EMU_SEED", 1);
  // splitmix64 of seed and launch number: each launch its own order, the same in every run.
  std::uint64_t z = seed + (n + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace emu
