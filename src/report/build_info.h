// What this binary is and what it runs on: the build (the CPU device layer with
// its engine, or CUDA with the architectures built), the device in use, the
// CPU model and the host name, for --version, the status file and the results.
#pragma once

#include <string>

// "CPU device layer, exponentiation engine ifma, sieve shape cpu" or
// "CUDA, architectures 75-real 86-real 86-virtual".
std::string build_text();

// The device as a coordinator wants it: a GPU's name and compute capability,
// or the device layer's name with its engine and the CPU model.
std::string device_text(const char* name, int major, int minor);

// The CPU's model name ("unknown CPU" when the system does not say).
std::string cpu_model();

// This machine's host name, empty when it has none.
std::string host_name();
