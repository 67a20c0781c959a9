#!/usr/bin/env bash
# Builds the real CUDA binary; without a driver it must stop with the
# driver-version error and exit status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PATH:/usr/local/cuda/bin"
cmake --preset cuda >/dev/null
jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8
cmake --build --preset cuda -j "$jobs"
set +e
out=$(cd "$(mktemp -d)" && "$OLDPWD/build-cuda/vorn" 2>&1)
rc=$?
set -e
echo "$out" | tail -3
if [ $rc -ne 1 ] || ! grep -q "ERROR: current CUDA driver version is lower than the CUDA toolkit version used during compile!" <<<"$out"; then
  echo "check_cuda: expected the driver-version error and exit status 1 (got $rc)"
  exit 1
fi
