// The device models: figures of real boards as their drivers report them.
#include "device_model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace emu {
namespace {

constexpr std::size_t KiB = 1024;

// The first row is the default.
constexpr DeviceModel kModels[] = {
    {"rtx4090", "NVIDIA GeForce RTX 4090 (emulated)", 8, 9, 128, 2520000, 10501000, 384, 25385107456ull, 48 * KiB,
     99 * KiB, 100 * KiB, 1536, 24, 72 * 1024 * 1024},
    {"t4", "Tesla T4 (emulated)", 7, 5, 40, 1590000, 5001000, 256, 15835660288ull, 48 * KiB, 64 * KiB, 64 * KiB, 1024,
     16, 4 * 1024 * 1024},
    {"rtx5090", "NVIDIA GeForce RTX 5090 (emulated)", 12, 0, 170, 2407000, 14001000, 512, 33669824512ull, 48 * KiB,
     99 * KiB, 100 * KiB, 1536, 32, 96 * 1024 * 1024},
};

// An unset or empty variable selects the first row. Otherwise the key must match exactly, case
// included; an unknown one lists the known keys and ends the process rather than running on a
// default.
const DeviceModel& choose() {
  const char* key = std::getenv("VORN_EMU_DEVICE");
  if (!key || !*key) return kModels[0];
  for (const DeviceModel& m : kModels)
    if (std::strcmp(m.key, key) == 0) return m;
  std::fprintf(stderr, "vorn-emu: VORN_EMU_DEVICE=%s names no device model; known:", key);
  for (const DeviceModel& m : kModels) std::fprintf(stderr, " %s", m.key);
  std::fprintf(stderr, "\n");
  std::exit(1);
}

}  // namespace

const DeviceModel& device_model() {
  // Chosen on the first call and kept, so later changes to the environment have no effect.
  // Initialisation of a local static is thread-safe.
  static const DeviceModel& model = choose();
  return model;
}

// count must not be null. The returned table has static storage, so the caller never frees it.
const DeviceModel* device_models(std::size_t* count) {
  *count = sizeof kModels / sizeof kModels[0];
  return kModels;
}

}  // namespace emu
