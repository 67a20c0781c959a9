# The program's modules, one object library per area, so that an area and its
# tests build on their own. vorn_lib bundles them for the program, the
# end-to-end tests and the benchmarks.

add_subdirectory(src/device)
add_subdirectory(src/cpu)

# Marks .cu files as C++ for the host build; under VORN_CUDA nvcc compiles them.
function(vorn_gpu_sources)
  foreach(src IN LISTS ARGN)
    if(src MATCHES "\\.cu$" AND NOT VORN_CUDA)
      set_source_files_properties(${src} PROPERTIES LANGUAGE CXX)
    endif()
  endforeach()
endfunction()

set(VORN_MODULES "")
function(vorn_module name)
  set(sources "")
  foreach(pattern IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${pattern})
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/src/app/main\\.cpp$")
  if(sources)
    vorn_gpu_sources(${sources})
    add_library(${name} OBJECT ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC vorn_cpu)
    set(VORN_MODULES ${VORN_MODULES} ${name} PARENT_SCOPE)
  endif()
endfunction()

vorn_module(vorn_krange src/krange/*.cpp)
vorn_module(vorn_files src/files/*.cpp)
vorn_module(vorn_bignum src/bignum/*.cpp)
vorn_module(vorn_report src/report/*.cpp)
# zlib's CRC-32 closes every line of results.jsonl.
find_package(ZLIB REQUIRED)
target_link_libraries(vorn_report PUBLIC ZLIB::ZLIB)
vorn_module(vorn_campaign src/campaign/*.cpp)
vorn_module(vorn_kernels src/kernels/*.cu src/kernels/*.cpp)
# Each factoring kernel is one large inlined function; AddressSanitizer's stack
# instrumentation makes such files take many minutes to compile. Heap, global
# and undefined-behaviour checks stay on.
if(VORN_SANITIZE)
  file(GLOB vorn_tf_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/kernels/tf_*.cu)
  set_source_files_properties(${vorn_tf_sources} PROPERTIES COMPILE_OPTIONS "--param=asan-stack=0")
endif()
vorn_module(vorn_sieve src/sieve/*.cu)
vorn_module(vorn_known_factors src/selftest/known_factors.cpp)
vorn_module(vorn_selftest src/selftest/selftest*.cpp)
vorn_module(vorn_run src/run/*.cpp)
vorn_module(vorn_app src/app/*.cpp)

set(VORN_OBJECTS "")
foreach(m IN LISTS VORN_MODULES)
  list(APPEND VORN_OBJECTS $<TARGET_OBJECTS:${m}>)
endforeach()
add_library(vorn_lib STATIC ${VORN_OBJECTS})
target_include_directories(vorn_lib PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vorn_lib PUBLIC vorn_cpu ZLIB::ZLIB)

add_executable(vorn src/app/main.cpp)
target_link_libraries(vorn PRIVATE vorn_lib)

if(NOT VORN_CUDA OR VORN_CUDA_TESTS)
  include(cmake/tests.cmake)
endif()
