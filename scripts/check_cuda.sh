#!/usr/bin/env bash
# Builds the real CUDA binary and the CUDA test programs (preset cuda). On a
# machine without an NVIDIA driver the binary must stop with the driver-version
# error and exit status 1, and every test program must skip with its one line
# and exit status 0. CUDA_ARCHS (e.g. "75-real;120-real") replaces the default
# list of GPU architectures for this build; VORN_CUDA_TESTS=OFF builds the binary
# alone (CI builds and runs the test programs on the emulated runtime instead). Warnings of nvcc, ptxas and the host
# compiler are errors (VORN_WERROR=OFF in the environment lets them pass).
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PATH:/usr/local/cuda/bin"
werror="-DVORN_WERROR=${VORN_WERROR:-ON}"
tests="-DVORN_CUDA_TESTS=${VORN_CUDA_TESTS:-ON}"
if [ -n "${CUDA_ARCHS:-}" ]; then
  cmake --preset cuda "$werror" "$tests" -DCMAKE_CUDA_ARCHITECTURES="$CUDA_ARCHS" >/dev/null
else
  cmake --preset cuda "$werror" "$tests" >/dev/null
fi
jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8
cmake --build --preset cuda -j "$jobs"
set +e
# an empty work file, so that the run reaches the device checks
out=$(cd "$(mktemp -d)" && : >worktodo.txt && "$OLDPWD/build-cuda/vorn" 2>&1)
rc=$?
set -e
echo "$out" | tail -3
if [ $rc -ne 1 ] || ! grep -q "ERROR: current CUDA driver version is lower than the CUDA toolkit version used during compile!" <<<"$out"; then
  echo "check_cuda: expected the driver-version error and exit status 1 (got $rc)"
  exit 1
fi

[ "${VORN_CUDA_TESTS:-ON}" = OFF ] && exit 0
programs=(build-cuda/test_*)
[ -x "${programs[0]}" ] || { echo "check_cuda: no CUDA test programs were built"; exit 1; }
for t in "${programs[@]}"; do
  [ -f "$t" ] && [ -x "$t" ] || continue
  set +e
  out=$("$t" 2>&1)
  rc=$?
  set -e
  if [ $rc -ne 0 ] || [ "$out" != "no CUDA device: skipped" ]; then
    echo "check_cuda: $t without a device: expected the skip line and exit status 0 (got $rc):"
    echo "$out" | head -5
    exit 1
  fi
done
echo "check_cuda: ${#programs[@]} CUDA test programs skip without a device"
