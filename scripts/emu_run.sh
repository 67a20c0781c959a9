#!/usr/bin/env bash
# Runs a program of the emulated CUDA build (preset cuda-emu, build-cuda-emu/)
# with the emulated CUDA runtime in place of the real one, in the caller's
# working directory:
#
#   scripts/emu_run.sh PROGRAM [ARGS...]
#
# PROGRAM is a path, or the name of a program of that build (vorn, test_kernels,
# test_sieve). The device model, the seed and the reported versions are the
# environment's VORN_EMU_DEVICE, VORN_EMU_SEED, VORN_EMU_RUNTIME_VERSION and
# VORN_EMU_DRIVER_VERSION (README).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-cuda-emu"
if [ $# -lt 1 ]; then
  echo "usage: scripts/emu_run.sh PROGRAM [ARGS...]" >&2
  exit 2
fi
program=$1
shift
[[ "$program" == */* ]] || program="$build/$program"
libs=("$build"/emu-lib/libcudart.so.*)
if [ ! -f "${libs[0]}" ]; then
  echo "emu_run: no emulated runtime in $build/emu-lib (cmake --preset cuda-emu && cmake --build --preset cuda-emu)" >&2
  exit 2
fi
export LD_LIBRARY_PATH="$build/emu-lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
exec "$program" "$@"
