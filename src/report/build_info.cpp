// The build's, the device's and the machine's descriptions.
#include "report/build_info.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "cpu/engines.h"

// Describes the build, the device and the machine as plain text. VORN_CUDA_BUILD picks at compile
// time whether the first two give CUDA details or the CPU layer's engine; in the CPU variant the
// device text also takes in the model name that cpu_model reads from /proc/cpuinfo.
std::string build_text() {
#if defined(VORN_CUDA_BUILD)
#if defined(VORN_CUDA_ARCHS)
  return std::string("CUDA, architectures ") + VORN_CUDA_ARCHS;
#else
  return "CUDA";
#endif
#else
  return std::string("CPU device layer, exponentiation engine ") + vorn_arith_engine() + ", sieve shape " +
         vorn_sieve_shape();
#endif
}

std::string device_text(const char* name, int major, int minor) {
#if defined(VORN_CUDA_BUILD)
  char text[320];
  std::snprintf(text, sizeof text, "%s, compute capability %d.%d", name, major, minor);
  return text;
#else
  (void)major;
  (void)minor;
  return std::string(name) + ", engine " + vorn_arith_engine() + ", " + cpu_model();
#endif
}

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) break;
    size_t start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? "unknown CPU" : line.substr(start);
  }
  return "unknown CPU";
}

std::string host_name() {
  char name[256];
  if (gethostname(name, sizeof name) != 0) return "";
  // POSIX leaves open whether a name cut to fit the buffer is terminated, so the last byte is
  // forced to zero before the string is built.
  name[sizeof name - 1] = '\0';
  return name;
}
