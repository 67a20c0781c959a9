# Real CUDA build: nvcc compiles the .cu files, the CUDA runtime is linked.
enable_language(CUDA)
