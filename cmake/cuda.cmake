# Real CUDA build: nvcc compiles the .cu files as CUDA, the CUDA runtime is
# linked. By default GPU code is built as machine code for every listed
# architecture the installed nvcc supports, plus PTX of the newest one, so that
# later GPUs compile it when the program loads (cmake/cuda_archs.cmake).
# Setting CMAKE_CUDA_ARCHITECTURES replaces that list.
if(NOT CMAKE_CUDA_COMPILER)
  find_program(VORN_NVCC nvcc HINTS /usr/local/cuda/bin ENV CUDA_PATH PATH_SUFFIXES bin)
  if(VORN_NVCC)
    set(CMAKE_CUDA_COMPILER ${VORN_NVCC})
  endif()
endif()

if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES)
  include(${CMAKE_CURRENT_LIST_DIR}/cuda_archs.cmake)
  set(vorn_archs "")
  if(CMAKE_CUDA_COMPILER)
    vorn_default_cuda_archs(vorn_archs ${CMAKE_CUDA_COMPILER})
  endif()
  if(NOT vorn_archs)
    message(FATAL_ERROR "nvcc supports none of the GPU architectures ${vorn_listed_archs}")
  endif()
  set(CMAKE_CUDA_ARCHITECTURES ${vorn_archs} CACHE STRING "GPU architectures to build code for")
endif()
message(STATUS "vorn: CUDA architectures ${CMAKE_CUDA_ARCHITECTURES}")

enable_language(CUDA)
find_package(CUDAToolkit REQUIRED)

# C++20 where nvcc takes it (older CMake does not know the flag for nvcc), else 17.
set(vorn_cuda_std 20)
if(NOT DEFINED CMAKE_CUDA20_STANDARD_COMPILE_OPTION)
  file(WRITE ${CMAKE_BINARY_DIR}/vorn_std_probe.cu "template <class T> concept vorn_probe_concept = true;\nint main() { return 0; }\n")
  execute_process(COMMAND ${CMAKE_CUDA_COMPILER} -std=c++20 -c ${CMAKE_BINARY_DIR}/vorn_std_probe.cu
                          -o ${CMAKE_BINARY_DIR}/vorn_std_probe.o
                  RESULT_VARIABLE vorn_std_probe_failed OUTPUT_QUIET ERROR_QUIET)
  if(vorn_std_probe_failed)
    set(vorn_cuda_std 17)
  else()
    set(CMAKE_CUDA20_STANDARD_COMPILE_OPTION "-std=c++20")
    set(CMAKE_CUDA20_EXTENSION_COMPILE_OPTION "-std=c++20")
    set(CMAKE_CUDA20_COMPILE_FEATURES "cuda_std_20")
    list(APPEND CMAKE_CUDA_COMPILE_FEATURES cuda_std_20)
  endif()
endif()
set(CMAKE_CUDA_STANDARD ${vorn_cuda_std})
set(CMAKE_CUDA_STANDARD_REQUIRED ON)
message(STATUS "vorn: CUDA code as C++${vorn_cuda_std}")
set(CMAKE_CUDA_EXTENSIONS OFF)
add_compile_options("$<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-Wall,-Wextra>")
if(VORN_WERROR)
  # nvcc's own and ptxas's warnings (all-warnings) and the host compiler's.
  add_compile_options("$<$<COMPILE_LANGUAGE:CUDA>:SHELL:-Werror all-warnings>"
                      "$<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-Werror>")
endif()
# --version names the architectures the binary carries code for.
string(REPLACE ";" " " vorn_archs_text "${CMAKE_CUDA_ARCHITECTURES}")
add_compile_definitions(VORN_CUDA_ARCHS="${vorn_archs_text}")
