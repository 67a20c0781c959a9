# Tests (GoogleTest, GMP as an independent oracle) and benchmarks (Google
# Benchmark). Against the device layer every area is tested. In the CUDA build
# the areas whose checks run on the device are built with nvcc against the
# real runtime; there each program is one test, which skips without a device
# (tests/gpu_main.cpp). Files named *_layer_test.cpp use the layer's test
# controls and exist only in the default build.
enable_testing()
find_package(GTest REQUIRED)
if(NOT VORN_CUDA)
  find_package(benchmark REQUIRED)
endif()
include(GoogleTest)

find_path(GMP_INCLUDE_DIR gmp.h REQUIRED)
find_library(GMP_LIBRARY gmp REQUIRED)
add_library(vorn_gmp INTERFACE)
target_include_directories(vorn_gmp INTERFACE ${GMP_INCLUDE_DIR})
target_link_libraries(vorn_gmp INTERFACE ${GMP_LIBRARY})

# The program that the end-to-end tests start. In a cross build the tests run under the
# emulator, and a program they start must be run through it too (no binfmt_misc is assumed).
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " vorn_emulator)
  set(VORN_TESTED_BINARY ${CMAKE_BINARY_DIR}/vorn_emulated)
  file(GENERATE OUTPUT ${VORN_TESTED_BINARY} CONTENT "#!/bin/sh\nexec ${vorn_emulator} \"$<TARGET_FILE:vorn>\" \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
else()
  set(VORN_TESTED_BINARY $<TARGET_FILE:vorn>)
endif()

# One test program per area; it links only the modules it names, so a broken
# area does not stop the others from building.
function(vorn_test area)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${area}/*.cpp ${CMAKE_SOURCE_DIR}/tests/${area}/*.cu)
  if(VORN_CUDA)
    list(FILTER sources EXCLUDE REGEX "_layer_test\\.cpp$")
  endif()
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
  target_link_libraries(test_${area} PRIVATE vorn_cpu vorn_gmp ZLIB::ZLIB GTest::gtest)
  target_compile_definitions(test_${area} PRIVATE
    VORN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VORN_BINARY="${VORN_TESTED_BINARY}")
  if(VORN_CUDA)
    target_sources(test_${area} PRIVATE ${CMAKE_SOURCE_DIR}/tests/gpu_main.cpp)
    add_test(NAME test_${area} COMMAND test_${area})
    set_tests_properties(test_${area} PROPERTIES TIMEOUT 3600 SKIP_REGULAR_EXPRESSION "no CUDA device: skipped")
    return()
  endif()
  target_link_libraries(test_${area} PRIVATE GTest::gtest_main)
  # Labelled by area, so that CI can run some areas again (ctest -L). The whole
  # program's runs would take ten times as long under the shared-memory write
  # check; the kernels meet it in their own areas.
  set(environment "")
  set(filter "*")
  if(area STREQUAL "run")
    set(environment VORN_RACE_CHECK=0)
    # Tests that compare an estimate with the time a run really takes run alone,
    # so that other tests do not take the cores from under them.
    set(filter "-*.*RealTime*")
    # Under the sanitizers a whole stage runs a hundred times slower: these runs of whole
    # stages check what is reported (the status file, results.jsonl's facts, resuming, the
    # merge of a running campaign, a rewrite refused, a stop within a long class, a faulty
    # kernel among the self-test's), each a minute or more on two cores; the default build
    # runs them, their readers and writers have unit tests and fuzz targets under the
    # sanitizers, and the self-test itself runs here.
    if(VORN_SANITIZE)
      string(APPEND filter ":StatusFile.*:Cases/RunFacts.*:Cases/StagesOfOneExponent.*:Cases/LongClass.*"
             ":Kernels/FaultyKernel.*"
             ":Campaign.MergedJsonlAndStatusWhileTheCampaignRuns:HostileFiles.FailedRewriteStopsAndIsNotRecordedTwice")
    endif()
    gtest_discover_tests(test_${area} DISCOVERY_TIMEOUT 120 TEST_FILTER "*.*RealTime*"
      PROPERTIES TIMEOUT 1200 LABELS ${area} ENVIRONMENT "${environment}" RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(test_${area} DISCOVERY_TIMEOUT 120 TEST_FILTER "${filter}"
    PROPERTIES TIMEOUT 1200 LABELS ${area} ENVIRONMENT "${environment}")
endfunction()

# The exponentiation has one engine per CPU path (cpu/arith_path.h); the default run
# takes the fastest, these take each other one again over the tests that check residues
# and factors: GMP's tables, the kernels' planted and published factors, end to end.
# The fastest is the IFMA engine where this machine's CPU has it, else the AVX2 engine,
# else 64-bit limbs.
try_run(VORN_SIMD_PROBE_RUN VORN_SIMD_PROBE_BUILT ${CMAKE_BINARY_DIR}/simd_probe
        ${CMAKE_SOURCE_DIR}/cmake/cpu_simd_probe.cpp RUN_OUTPUT_VARIABLE VORN_CPU_SIMD)
if(NOT VORN_SIMD_PROBE_BUILT OR NOT VORN_SIMD_PROBE_RUN EQUAL 0)
  set(VORN_CPU_SIMD "")
endif()
set(VORN_OTHER_ARITH_PATHS words32)
if(VORN_CPU_SIMD)
  list(APPEND VORN_OTHER_ARITH_PATHS limbs64)
endif()
if("ifma" IN_LIST VORN_CPU_SIMD AND "avx2" IN_LIST VORN_CPU_SIMD)
  list(APPEND VORN_OTHER_ARITH_PATHS avx2)
endif()
message(STATUS "Exponentiation engines tested besides the fastest: ${VORN_OTHER_ARITH_PATHS}")
function(vorn_test_on_other_paths area filter)
  foreach(path IN LISTS VORN_OTHER_ARITH_PATHS)
    set(tests "${filter}")
    # Under the sanitizers the AVX2 engine beside the IFMA default takes only GMP's tables:
    # the batch tests see its memory on every width and shape, the default build its factors.
    if(VORN_SANITIZE AND path STREQUAL "avx2" AND area STREQUAL "kernels")
      set(tests "ArithPowmod.*")
    endif()
    gtest_discover_tests(test_${area} DISCOVERY_TIMEOUT 120 TEST_FILTER "${tests}" TEST_SUFFIX "@${path}"
                         PROPERTIES TIMEOUT 1200 ENVIRONMENT "VORN_ARITH_PATH=${path}")
  endforeach()
endfunction()

# The sieve and its set-up have a CPU shape beside the GPU's kernels (cpu/sieve_path.h);
# the default run takes the CPU shape, these run the GPU's kernels again over the tests
# that check bits, positions and the factors found.
function(vorn_test_on_gpu_sieve area filter)
  gtest_discover_tests(test_${area} DISCOVERY_TIMEOUT 120 TEST_FILTER "${filter}" TEST_SUFFIX "@gpu_sieve"
                       PROPERTIES TIMEOUT 1200 ENVIRONMENT "VORN_SIEVE_PATH=gpu")
endfunction()

if(VORN_CUDA)
  vorn_test(kernels vorn_kernels vorn_known_factors)
  vorn_test(sieve vorn_sieve)
  return()
endif()

vorn_test(device)
vorn_test(cpu)
vorn_test(krange vorn_krange)
vorn_test(files vorn_files vorn_krange vorn_kernels)
vorn_test(bignum vorn_bignum vorn_kernels vorn_krange vorn_known_factors)
vorn_test(report vorn_report vorn_bignum vorn_krange)
vorn_test(campaign vorn_campaign vorn_files vorn_report vorn_bignum vorn_krange vorn_kernels)
vorn_test(kernels vorn_kernels vorn_known_factors)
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
vorn_test(durability vorn_files vorn_report vorn_bignum vorn_krange vorn_kernels)
if(TARGET test_durability)
  target_link_libraries(test_durability PRIVATE ${CMAKE_DL_LIBS})
endif()
vorn_test(run ${VORN_MODULES})
vorn_test_on_other_paths(cpu "ArithPath.*")
vorn_test_on_other_paths(kernels "ArithPowmod.*:Kernels/*")
# The IFMA and AVX2 engines' logic over the scalar model of their instructions, on every
# machine (the batch tests take both models in their own loop): GMP's tables and the
# kernels' factors, a fraction of a second each.
foreach(model IN ITEMS ifma_model avx2_model)
  gtest_discover_tests(test_kernels DISCOVERY_TIMEOUT 120 TEST_FILTER "ArithPowmod.*:Kernels/*" TEST_SUFFIX "@${model}"
                       PROPERTIES TIMEOUT 1200 ENVIRONMENT "VORN_ARITH_PATH=${model}")
endforeach()
# The whole program on the other path checks results, not memory: the default build's run is enough.
if(NOT VORN_SANITIZE)
  vorn_test_on_other_paths(run "E2E.*:Cases/Planted.*:Cases/PublishedFactor.*:Cases/ClassFactors.*:ClassLoop.*")
endif()
# The per-class loop over many windows: its program wraps the kernel choice to watch
# the launches.
vorn_test(tf_class ${VORN_MODULES})
# The split over workers is the CPU shape's alone; the GPU's kernels on 128M-bit windows
# take minutes under the sanitizers, where the sieve's own tests see their memory.
vorn_test_on_gpu_sieve(sieve "*-*SieveSplit*")
if(NOT VORN_SANITIZE)
  vorn_test_on_gpu_sieve(tf_class "*")
  vorn_test_on_gpu_sieve(run "E2E.*:Cases/Planted.*:Cases/PublishedFactor.*:ClassLoop.*")
endif()
if(TARGET test_tf_class)
  target_link_options(test_tf_class PRIVATE -Wl,--wrap=_Z13choose_kerneliji)
  # its host reference walks hundreds of millions of bits: optimised in every build
  if(VORN_SANITIZE)
    target_compile_options(test_tf_class PRIVATE -O2)
  endif()
endif()
# The end-to-end tests run the real binary.
if(TARGET test_run)
  add_dependencies(test_run vorn)
endif()

# Timings under the sanitizers mean nothing: that build leaves the benchmarks out.
if(NOT VORN_SANITIZE)
  file(GLOB bench_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
  foreach(src IN LISTS bench_sources)
    get_filename_component(name ${src} NAME_WE)
    add_executable(bench_${name} ${src})
    target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/bench ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(bench_${name} PRIVATE vorn_lib vorn_gmp benchmark::benchmark)
  endforeach()
endif()

# The Slurm example on a one-node cluster of this machine (root only; it
# installs slurm-wlm and munge when missing). Once per CI run: the sanitizer
# build has nothing to add to it, and a cross build's program does not run on it.
if(NOT VORN_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME slurm_cluster COMMAND bash ${CMAKE_SOURCE_DIR}/tests/slurm/cluster_test.sh $<TARGET_FILE:vorn>)
  set_tests_properties(slurm_cluster PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1200)
endif()
