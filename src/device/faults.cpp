// A test control of the device layer: launches of one named kernel run with a
// fault flag raised, which the factoring kernels turn into wrong residues, so
// that tests can show that a wrong kernel is caught and named.
#include <atomic>
#include <mutex>
#include <string>

#include "device/layer_exec.h"
#include "device/test_controls.h"

namespace {

std::mutex faulty_mutex;
std::string faulty_name;              // empty: no kernel is faulty
std::atomic<bool> any_faulty{false};  // lets launches skip the lock when no kernel is faulty
std::atomic<bool> fault_raised{false};

}  // namespace

namespace vorn_layer {

void note_launch(const char* kernel_name) {
  if (!any_faulty.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(faulty_mutex);
  fault_raised.store(!faulty_name.empty() && faulty_name == kernel_name, std::memory_order_relaxed);
}

bool fault_injected() { return fault_raised.load(std::memory_order_relaxed); }

}  // namespace vorn_layer

void vorn_layer_set_faulty_kernel(const char* name) {
  std::lock_guard<std::mutex> lock(faulty_mutex);
  faulty_name = name != nullptr ? name : "";
  fault_raised.store(false, std::memory_order_relaxed);
  any_faulty.store(!faulty_name.empty(), std::memory_order_relaxed);
}
