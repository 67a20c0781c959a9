#!/usr/bin/env bash
# Builds vorn and runs every test, the kernel areas also with the threads of
# each block in reverse and shuffled order, the device layer's tests also on
# the fibers' ucontext switch, then every test again under AddressSanitizer
# and UndefinedBehaviorSanitizer. Every build treats a compiler
# warning as an error (VORN_WERROR=OFF in the environment lets warnings pass).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
# Every ctest run's output is kept, so that the totals close the run.
ctest_log=$(mktemp)
trap 'rm -f "$ctest_log"' EXIT
ctest() { command ctest "$@" 2>&1 | tee -a "$ctest_log"; }
werror="-DVORN_WERROR=${VORN_WERROR:-ON}"
cmake --preset default "$werror" >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"
# The layer runs a block's threads in one order, a GPU in none: the areas with
# kernels (the layer itself, factoring kernels, sieve, the class loop's windows and
# per-class runs) again with each block's threads reversed and shuffled. The whole
# program's runs launch the same kernels through the same class loop: they run once.
for order in reverse shuffle:20261221; do
  echo "Thread order $order"
  VORN_THREAD_ORDER=$order ctest --preset default -j "$jobs" -L '^(device|cpu|kernels|sieve|tf_class)$'
done
# The fibers' fallback switch (ucontext, for machines without the assembly)
# built and run here too, under the layer's own tests.
cmake --preset ucontext "$werror" >/dev/null
cmake --build --preset ucontext -j "$jobs" --target test_device test_cpu
ctest --preset ucontext -j "$jobs" -L '^(device|cpu)$'
cmake --preset sanitize "$werror" >/dev/null
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"
total=$(grep -Eo 'tests failed out of [0-9]+' "$ctest_log" | awk '{s += $NF} END {print s + 0}')
skipped=$(grep -c '(Skipped)' "$ctest_log" || true)
echo "tests: $((total - skipped)) passed, 0 failed, $skipped skipped"
