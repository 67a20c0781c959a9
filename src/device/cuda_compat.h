// Adjustments of the real CUDA runtime's interface to the one the program is
// written against, for toolkits that changed it.
#pragma once

#include <cuda_runtime.h>

#if defined(CUDART_VERSION) && CUDART_VERSION >= 13000
// CUDA 13 dropped the clock rate from the device property record; bring it back,
// read through the device attribute that replaced it.
struct vorn_cuda_device_prop : cudaDeviceProp {
  int clockRate;  // kHz
};

inline cudaError_t vorn_cuda_get_device_properties(vorn_cuda_device_prop* prop, int device) {
  const cudaError_t e = cudaGetDeviceProperties(static_cast<cudaDeviceProp*>(prop), device);
  prop->clockRate = 0;
  if (e == cudaSuccess && cudaDeviceGetAttribute(&prop->clockRate, cudaDevAttrClockRate, device) != cudaSuccess) {
    prop->clockRate = 0;
    (void)cudaGetLastError();  // the rate is informational; its absence is no error of the caller's
  }
  return e;
}

#undef cudaGetDeviceProperties
#define cudaDeviceProp vorn_cuda_device_prop
#define cudaGetDeviceProperties vorn_cuda_get_device_properties
#endif
