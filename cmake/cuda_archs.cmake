# The GPU architectures the CUDA build targets by default: machine code for
# every architecture of the list below that the installed nvcc can generate,
# and PTX of the newest of them, which the driver compiles at load time on a
# GPU newer than any of the list. Included by cuda.cmake; `cmake
# -DVORN_NVCC=<nvcc> -P cmake/cuda_archs.cmake` prints the list (one entry a
# line) for scripts that compile the kernels outside CMake.
set(vorn_listed_archs 30 35 37 50 60 61 70 75 80 86 89 90 100 120)

# vorn_default_cuda_archs(<out> <nvcc>): the list in CMAKE_CUDA_ARCHITECTURES
# syntax (75-real;...;120-real;120-virtual), empty when nvcc supports none.
function(vorn_default_cuda_archs out nvcc)
  execute_process(COMMAND ${nvcc} --list-gpu-code OUTPUT_VARIABLE code RESULT_VARIABLE code_failed ERROR_QUIET)
  execute_process(COMMAND ${nvcc} --list-gpu-arch OUTPUT_VARIABLE virt ERROR_QUIET)
  # Toolkits before 11.0 have no --list-gpu-code; they generate machine code
  # for every virtual architecture they list.
  if(code_failed OR NOT code MATCHES "sm_")
    string(REPLACE "compute_" "sm_" code "${virt}")
  endif()
  set(archs "")
  set(newest "")
  foreach(arch IN LISTS vorn_listed_archs)
    if(code MATCHES "sm_${arch}([^0-9a-z]|$)")
      list(APPEND archs ${arch}-real)
      if(virt MATCHES "compute_${arch}([^0-9a-z]|$)")
        set(newest ${arch})
      endif()
    endif()
  endforeach()
  if(newest)
    list(APPEND archs ${newest}-virtual)
  endif()
  set(${out} "${archs}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT VORN_NVCC)
    set(VORN_NVCC nvcc)
  endif()
  vorn_default_cuda_archs(archs ${VORN_NVCC})
  foreach(arch IN LISTS archs)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${arch}")
  endforeach()
endif()
