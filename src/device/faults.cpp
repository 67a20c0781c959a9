// Test controls of the device layer: launches of one named kernel run with a fault
// raised, which the factoring kernels turn into wrong residues (VORN_TEST_FAULT) or into
// factor reports they drop while their check records stay right (VORN_TEST_DROP_FACTORS),
// so that tests can show that a wrong kernel is caught and named, by its residues and by
// the factors it must find.
#include <atomic>
#include <mutex>
#include <string>

#include "device/layer_exec.h"
#include "device/test_controls.h"

namespace {

// The two faults, each with the kernel it strikes: empty for none, "*" for every kernel.
enum fault_t { kWrongResidues, kDroppedFactors, kFaults };

std::mutex faulty_mutex;
std::string faulty_name[kFaults];
std::atomic<bool> any_faulty{false};  // lets launches skip the lock when no kernel is faulty
std::atomic<bool> fault_raised[kFaults] = {false, false};

void set_faulty(fault_t fault, const char* name) {
  std::lock_guard<std::mutex> lock(faulty_mutex);
  faulty_name[fault] = name != nullptr ? name : "";
  fault_raised[fault].store(false, std::memory_order_relaxed);
  any_faulty.store(!faulty_name[kWrongResidues].empty() || !faulty_name[kDroppedFactors].empty(),
                   std::memory_order_relaxed);
}

}  // namespace

namespace vorn_layer {

void note_launch(const char* kernel_name) {
  if (!any_faulty.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(faulty_mutex);
  for (int f = 0; f < kFaults; f++) {
    const std::string& name = faulty_name[f];
    fault_raised[f].store(!name.empty() && (name == "*" || name == kernel_name), std::memory_order_relaxed);
  }
}

bool fault_injected() { return fault_raised[kWrongResidues].load(std::memory_order_relaxed); }

bool factors_dropped() { return fault_raised[kDroppedFactors].load(std::memory_order_relaxed); }

}  // namespace vorn_layer

void vorn_layer_set_faulty_kernel(const char* name) { set_faulty(kWrongResidues, name); }

void vorn_layer_set_factor_dropping_kernel(const char* name) { set_faulty(kDroppedFactors, name); }
