#!/usr/bin/env bash
# The program on aarch64, under emulation: cross-builds vorn and the tests of its kernels
# (preset aarch64: cmake/aarch64-linux-gnu.cmake, build-aarch64/) and runs under
# qemu-user the device layer's tests (fibers, barriers, shared memory, atomics), the
# arithmetic against GMP, the factoring kernels and the sieve, on the default engine
# (64-bit limbs there) and where they have one a second time on the GPU's 32-bit word
# code, then the whole program as a user starts it: its self-test (every kernel on its
# published factors) in an empty scratch directory. The host side of a run (files,
# reports, campaigns) has no code of its own per architecture: its tests run natively.
# Installs what is missing first (the arm64 architecture, the cross compiler,
# qemu-user, the arm64 libraries). Warnings are errors (VORN_WERROR=OFF lets them
# pass); JOBS sets the parallel builds and tests (default: nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  as_root dpkg --add-architecture arm64
fi
install_missing cmake make python3 g++-aarch64-linux-gnu qemu-user \
  libgmp-dev:arm64 libgtest-dev:arm64 libbenchmark-dev:arm64 zlib1g-dev:arm64
jobs=${JOBS:-$(nproc)}
cmake --preset aarch64 "-DVORN_WERROR=${VORN_WERROR:-ON}" >/dev/null
cmake --build --preset aarch64 -j "$jobs" --target vorn test_device test_cpu test_kernels test_arith_hard test_sieve

# Left out: the death tests of the style that starts the test program again, which an
# emulated process cannot do (the host runs no aarch64 program without binfmt_misc).
cannot='^(AddressSanitizerDeathTest|KernelChoiceDeathTest|KernelLaunchDeathTest|ValidateCheckRecordDeathTest|CheckCudaErrors)\.'
# Every run's output is kept, so that the totals close the run.
ctest_log=$(mktemp)
scratch=$(mktemp -d /tmp/vorn-aarch64.XXXXXX)
trap 'rm -rf "$ctest_log" "$scratch"' EXIT
ctest() { command ctest "$@" 2>&1 | tee -a "$ctest_log"; }
ctest --preset aarch64 -j "$jobs" -L '^(device|cpu|kernels|arith_hard|sieve)$' -E "$cannot"
ctest --preset aarch64 -j "$jobs" -R '@words32$' -E "$cannot"

echo "vorn -st under qemu-aarch64 in $scratch"
vorn=$PWD/build-aarch64/vorn_emulated
(cd "$scratch" && "$vorn" -v 2 -st)
[ -z "$(ls -A "$scratch")" ] || { echo "the self-test left files in $scratch"; exit 1; }
total=$(grep -Eo 'tests failed out of [0-9]+' "$ctest_log" | awk '{s += $NF} END {print s + 0}')
skipped=$(grep -c '(Skipped)' "$ctest_log" || true)
echo "aarch64 tests: $((total - skipped)) passed, 0 failed, $skipped skipped; self-test passed"
