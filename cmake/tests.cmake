# Tests (GoogleTest, GMP as an independent oracle) and benchmarks (Google
# Benchmark), built only against the device layer.
enable_testing()
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
include(GoogleTest)

find_path(GMP_INCLUDE_DIR gmp.h REQUIRED)
find_library(GMP_LIBRARY gmp REQUIRED)
add_library(vorn_gmp INTERFACE)
target_include_directories(vorn_gmp INTERFACE ${GMP_INCLUDE_DIR})
target_link_libraries(vorn_gmp INTERFACE ${GMP_LIBRARY})

# One test program per area; it links only the modules it names, so a broken
# area does not stop the others from building.
function(vorn_test area)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${area}/*.cpp ${CMAKE_SOURCE_DIR}/tests/${area}/*.cu)
  if(NOT sources)
    return()
  endif()
  vorn_gpu_sources(${sources})
  set(objects "")
  foreach(m IN LISTS ARGN)
    if(TARGET ${m})
      list(APPEND objects $<TARGET_OBJECTS:${m}>)
    endif()
  endforeach()
  add_executable(test_${area} ${sources} ${objects})
  target_include_directories(test_${area} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${area} PRIVATE vorn_device vorn_gmp GTest::gtest GTest::gtest_main)
  target_compile_definitions(test_${area} PRIVATE
    VORN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VORN_BINARY="$<TARGET_FILE:vorn>")
  gtest_discover_tests(test_${area} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 1200)
endfunction()

vorn_test(device)
vorn_test(classes vorn_classes)
vorn_test(files vorn_files vorn_classes)
vorn_test(bignum vorn_bignum vorn_kernels vorn_classes)
vorn_test(report vorn_report vorn_bignum vorn_classes)
vorn_test(kernels vorn_kernels)
# The exponentiation on hard moduli, built with the reduction's correction counter; it
# links no kernel objects, so the counting copy of the arithmetic is the only one.
vorn_test(arith_hard)
if(TARGET test_arith_hard)
  target_compile_definitions(test_arith_hard PRIVATE VORN_COUNT_BARRETT_CORRECTIONS)
  # Optimised even in the sanitizer build: at -O1 each word of the unrolled arithmetic
  # goes through memory and the checks of it dominate; without stack instrumentation
  # (as for the kernels) the file compiles in a third of the time. Heap, global and
  # undefined-behaviour checks stay on.
  if(VORN_SANITIZE)
    target_compile_options(test_arith_hard PRIVATE -O2 --param=asan-stack=0)
  endif()
endif()
vorn_test(sieve vorn_sieve)
# Its own program: it replaces the C library's sync, rename, write and close.
vorn_test(durability vorn_files vorn_report vorn_bignum vorn_classes)
if(TARGET test_durability)
  target_link_libraries(test_durability PRIVATE ${CMAKE_DL_LIBS})
endif()
vorn_test(run ${VORN_MODULES})
# The per-class loop over many windows: its program wraps the kernel choice to watch
# the launches.
vorn_test(windows ${VORN_MODULES})
if(TARGET test_windows)
  target_link_options(test_windows PRIVATE -Wl,--wrap=_Z13choose_kerneliji)
  # its host reference walks hundreds of millions of bits: optimised in every build
  if(VORN_SANITIZE)
    target_compile_options(test_windows PRIVATE -O2)
  endif()
endif()
# The end-to-end tests run the real binary.
if(TARGET test_run)
  add_dependencies(test_run vorn)
endif()

file(GLOB bench_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
foreach(src IN LISTS bench_sources)
  get_filename_component(name ${src} NAME_WE)
  add_executable(bench_${name} ${src})
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(bench_${name} PRIVATE vorn_lib vorn_gmp benchmark::benchmark)
endforeach()
