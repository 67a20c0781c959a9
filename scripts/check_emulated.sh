#!/usr/bin/env bash
# Runs the real CUDA binary on the emulated CUDA runtime (preset cuda-emu,
# emu/): builds the preset, then the emulator's own tests, the test programs
# on the toolkit's runtime (they must skip: no device), the version gate,
# the device models' start-up report, `vorn -st` in an empty directory that
# must stay empty, the CUDA test programs with their GMP tables, the shipped
# example against the device layer's build (build/vorn, built when missing),
# and the planted faults below, each of which a run must catch. Prints each
# part's time. Warnings are errors (VORN_WERROR=OFF lets them pass).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export PATH="$PATH:/usr/local/cuda/bin"
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
emu=("$root/scripts/emu_run.sh")
scratch=$(mktemp -d /tmp/vorn-emulated.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "check_emulated: $*"
  exit 1
}
part_start=$SECONDS
part_done() {
  echo "check_emulated: $1 passed ($((SECONDS - part_start)) s)"
  part_start=$SECONDS
}
# Runs a command, keeping its output and status in $out and $rc.
capture() {
  set +e
  out=$("$@" 2>&1)
  rc=$?
  set -e
}

cmake --preset cuda-emu -DVORN_WERROR="${VORN_WERROR:-ON}" >/dev/null
cmake --build --preset cuda-emu -j "$jobs" >/dev/null
part_done "build"

ctest --test-dir build-cuda-emu -L 'emu' -j "$jobs" --output-on-failure | grep -E 'tests passed|No tests'
part_done "the emulator's tests"

# On the toolkit's own runtime, which finds no device here, each test program
# skips with its one line and exit status 0.
for t in build-cuda-emu/test_*; do
  [ -f "$t" ] && [ -x "$t" ] || continue
  capture "$t"
  [ $rc -eq 0 ] && [ "$out" = "no CUDA device: skipped" ] ||
    fail "$t without a device: expected the skip line and exit status 0 (got $rc): $(head -5 <<<"$out")"
done
part_done "the test programs without a device"

# The version gate: the toolkit's own runtime starts (an empty work file: the
# device is checked, then exit 0), another runtime, or an older driver, is
# refused with its message.
mkdir "$scratch/gate"
cd "$scratch/gate"
: >worktodo.txt
toolkit=$(sed -n 's/^#define CUDART_VERSION *\([0-9]*\).*/\1/p' /usr/local/cuda/include/cuda_runtime_api.h)
shown="$((toolkit / 1000)).$((toolkit % 100))"
capture "${emu[@]}" vorn
[ $rc -eq 0 ] && grep -q "binary compiled for CUDA  $shown" <<<"$out" && grep -q "CUDA runtime version      $shown" <<<"$out" &&
  grep -q "CUDA device info" <<<"$out" ||
  fail "the toolkit's own runtime (${shown}) did not start (status $rc): $out"
capture env VORN_EMU_RUNTIME_VERSION=$((toolkit - 10)) "${emu[@]}" vorn
[ $rc -eq 1 ] && grep -q "ERROR: CUDA runtime version must match the CUDA toolkit version used during compile!" <<<"$out" ||
  fail "another runtime version was not refused (status $rc): $out"
capture env VORN_EMU_DRIVER_VERSION=$((toolkit - 10)) "${emu[@]}" vorn
[ $rc -eq 1 ] && grep -q "ERROR: current CUDA driver version is lower than the CUDA toolkit version used during compile!" <<<"$out" ||
  fail "an older driver was not refused (status $rc): $out"
capture env VORN_EMU_DRIVER_VERSION=$((toolkit + 10)) "${emu[@]}" vorn
[ $rc -eq 0 ] || fail "a newer driver was refused (status $rc): $out"
# Each device model's name and compute capability in the start-up report.
for model in "rtx4090:RTX 4090:8.9" "t4:Tesla T4:7.5" "rtx5090:RTX 5090:12.0"; do
  IFS=: read -r key name cc <<<"$model"
  capture env VORN_EMU_DEVICE="$key" "${emu[@]}" vorn
  grep -q "name .*$name (emulated)" <<<"$out" && grep -q "compute capability        $cc" <<<"$out" ||
    fail "VORN_EMU_DEVICE=$key: the start-up report does not show $name $cc: $out"
done
cd "$root"
part_done "version gate and device models"

# Until the PTX executor is in the checkout the library fails every launch.
if [ ! -f emu/ptx/CMakeLists.txt ]; then
  echo "check_emulated: no PTX executor (emu/ptx) in this checkout: the kernels' runs are left out"
  exit 0
fi

# The self-test writes no file: its directory must stay empty.
mkdir "$scratch/selftest"
capture bash -c 'cd "$1" && shift && "$@" -st' _ "$scratch/selftest" "${emu[@]}" vorn
passed=$(grep -cE '^[A-Za-z0-9_]+ +tests +[0-9]+ +passed +[1-9][0-9]* +failed +0$' <<<"$out" || true)
[ $rc -eq 0 ] && [ "$passed" -eq 51 ] || fail "vorn -st: status $rc, $passed of 51 kernel lines passed: $(tail -20 <<<"$out")"
rmdir "$scratch/selftest" || fail "vorn -st left files behind: $(ls -A "$scratch/selftest")"
tail -1 <<<"$out"
part_done "vorn -st"

for t in test_kernels test_sieve; do
  capture "${emu[@]}" "$t" --gtest_brief=1
  [ $rc -eq 0 ] && grep -q '^\[  PASSED  \]' <<<"$out" || fail "$t: status $rc: $(tail -30 <<<"$out")"
  echo "$t: $(grep '^\[==========\]' <<<"$out" | tail -1)"
  part_done "$t"
done

# The shipped example: the same results.txt lines and results.jsonl records
# (what a stage found, not how or where it ran: build, device, times) as the
# device layer's build.
[ -x build/vorn ] || { cmake --preset default >/dev/null && cmake --build --preset default -j "$jobs" --target vorn >/dev/null; }
for side in layer emulated; do
  mkdir "$scratch/$side"
  cp examples/worktodo.txt examples/vorn.ini "$scratch/$side/"
done
(cd "$scratch/layer" && "$root/build/vorn" >/dev/null)
capture bash -c 'cd "$1" && shift && "$@"' _ "$scratch/emulated" "${emu[@]}" vorn
[ $rc -eq 0 ] || fail "the example on the emulated runtime: status $rc: $(tail -20 <<<"$out")"
cmp "$scratch/layer/results.txt" "$scratch/emulated/results.txt" ||
  fail "results.txt differs: $(diff "$scratch/layer/results.txt" "$scratch/emulated/results.txt")"
records() { python3 -c 'import json, sys
keys = ("program", "worktype", "exponent", "k_min", "k_max", "bit_min", "bit_max", "range_complete", "factors",
        "factor_count")
for line in open(sys.argv[1]):
    r = json.loads(line); print(json.dumps({k: r.get(k) for k in keys}, sort_keys=True))' "$1"; }
[ "$(records "$scratch/layer/results.jsonl")" = "$(records "$scratch/emulated/results.jsonl")" ] ||
  fail "results.jsonl differs: $(diff <(records "$scratch/layer/results.jsonl") <(records "$scratch/emulated/results.jsonl"))"
sed 's/^/  /' "$scratch/emulated/results.txt"
part_done "the example"

# Planted faults in the PTX the GPU runs (VORN_EMU_PLANT, emu/runtime/ptx_plant.h),
# each the code a fault of the source compiles to: every carry-in of a chain
# dropped (cuda_carry.h's __addc_cc as add.cc), the segment sieve's first
# barrier gone, its initialising loop one word past each thread's words (the
# last thread's past the array), and the Barrett reciprocal's float estimate
# lowered by 3 * 2^-24 instead of 2^-20: enough for a correctly rounded
# reciprocal (with rcp.approx planted as rcp.rn as well, GMP's tables pass),
# not for rcp.approx's documented 1 ulp.
# name | program and arguments | plant | what the run must report (ERE).
plants=$(cat <<'EOF'
carry_dropped | test_kernels --gtest_filter=ArithPowmod.* | *|addc\.cc\.u32|add.cc.u32|all | \[  FAILED  \] ArithPowmod
sieve_barrier_missing | test_sieve --gtest_filter=Windows/SegmentSieve.* | SegSieve|^\s*bar\.sync\s+0;\s*$||first | vorn-emu: (racecheck|initcheck)
shared_write_past_array | test_sieve --gtest_filter=Windows/SegmentSieve.* | SegSieve|(st\.shared\.u32\s+\[%r\d+)\+28\],\s*(%r\d+);|$1+28], $2;\n$1+32], $2;|first | vorn-emu: (memcheck|racecheck)
rcp_taken_as_exact | test_kernels --gtest_filter=ArithBarrettMu.*:ArithPowmod.* | *|0f3F7FFFF0|0f3F7FFFFD|all | \[  FAILED  \] Arith
EOF
)
mkdir "$scratch/plants"
cd "$scratch/plants"
while IFS= read -r row; do
  IFS='|' read -r name command k m r w expect <<<"$row"
  name=$(xargs <<<"$name")
  plant="$(xargs <<<"$k")|$m|$r|$(xargs <<<"$w")"
  read -r -a cmd <<<"$command"
  capture env VORN_EMU_PLANT="$plant" "${emu[@]}" "${cmd[@]}"
  grep -q "vorn-emu: planted" <<<"$out" || fail "$name: the plant matched no PTX line"
  [ $rc -ne 0 ] && grep -Eq "$(sed 's/^ *//; s/ *$//' <<<"$expect")" <<<"$out" ||
    fail "$name: the run did not catch the planted fault (status $rc): $(tail -10 <<<"$out")"
  echo "  $name: caught"
done <<<"$plants"
# A kernel fault in a run ends it with the CUDA error, before any record of
# the faulty class is read; the work file stays, no result is written.
cp "$root/examples/worktodo.txt" "$root/examples/vorn.ini" .
capture env VORN_EMU_PLANT="SegSieve|^\s*bar\.sync\s+0;\s*$||first" "${emu[@]}" vorn
[ $rc -eq 1 ] && grep -q "^ERROR: cudaGetLastError() returned 719: unspecified launch failure" <<<"$out" &&
  cmp -s worktodo.txt "$root/examples/worktodo.txt" && [ ! -e results.txt ] && [ ! -e results.jsonl ] ||
  fail "a kernel fault in a run was not reported as a CUDA error (status $rc): $(tail -5 <<<"$out")"
echo "  kernel fault in a run: reported"
cd "$root"
part_done "planted faults"
