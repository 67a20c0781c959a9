// The CUDA runtime calls the program uses, served by the CPU device layer:
// device 0 is the CPU, device memory is host memory, copies are memcpy, and the
// last error is kept per host thread.
#pragma once

#include <cstddef>

#include "device/layer_types.h"

// The toolkit version (1000*major + 10*minor) the start-up check compares the
// runtime and driver versions with: the layer reports the toolkit the GPU code
// targets, the CUDA build the toolkit that compiled it (cuda_compat.h).
#define VORN_CUDA_TARGET_VERSION 10010

const char* cudaGetErrorString(cudaError_t error);
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();

cudaError_t cudaRuntimeGetVersion(int* version);
cudaError_t cudaDriverGetVersion(int* version);
cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device);
cudaError_t cudaSetDeviceFlags(unsigned int flags);
cudaError_t cudaDeviceSetCacheConfig(cudaFuncCache config);
cudaError_t cudaDeviceSynchronize();

cudaError_t cudaMalloc(void** ptr, size_t size);
cudaError_t cudaFree(void* ptr);
cudaError_t cudaHostAlloc(void** ptr, size_t size, unsigned int flags);
cudaError_t cudaFreeHost(void* ptr);
cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemset(void* ptr, int value, size_t count);

// Typed forms, as the CUDA runtime offers them for C++.
template <class T>
inline cudaError_t cudaMalloc(T** ptr, size_t size) {
  return cudaMalloc(reinterpret_cast<void**>(ptr), size);
}
template <class T>
inline cudaError_t cudaHostAlloc(T** ptr, size_t size, unsigned int flags) {
  return cudaHostAlloc(reinterpret_cast<void**>(ptr), size, flags);
}

namespace vorn_layer {
// Records an error for the calling host thread's next cudaGetLastError; returns it.
cudaError_t set_error(cudaError_t error);
// The maximum threads per block the device reports (overridable by tests).
int max_threads_per_block();
}  // namespace vorn_layer
