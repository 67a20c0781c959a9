#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/, clang's libFuzzer with ASan and UBSan) in
# build-fuzz/ and runs each for FUZZ_SECONDS (default 10) from its seed corpus
# and dictionary, two at a time: under a minute of fuzzing in all on two cores. Prints each
# target's executions per second; fails when one finds a crash, a sanitizer
# report or a broken property, and names the input that did it. The seeds in
# the repository stay as they are: each run starts from a copy.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_missing clang libclang-rt-dev nlohmann-json3-dev cmake make zlib1g-dev
seconds=${FUZZ_SECONDS:-10}
jobs=${FUZZ_JOBS:-2}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVORN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORN_WERROR="${VORN_WERROR:-ON}" >/dev/null
cmake --build build-fuzz --target fuzz_all -j "$jobs" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
targets=(worktodo ini checkpoint rewrite split_record merge lock results_line json)

run_one() {
  local t=$1
  mkdir -p "$work/$t/corpus" "$work/$t/crashes"
  cp fuzz/corpus/"$t"/* "$work/$t/corpus/"
  local dict=()
  [ -f fuzz/dict/"$t".dict ] && dict=(-dict=fuzz/dict/"$t".dict)
  set +e
  build-fuzz/fuzz/fuzz_"$t" "$work/$t/corpus" "${dict[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/$t/crashes/" -rss_limit_mb=1024 >"$work/$t/log" 2>&1
  echo $? >"$work/$t/status"
  set -e
}

for ((i = 0; i < ${#targets[@]}; i += jobs)); do
  for t in "${targets[@]:i:jobs}"; do run_one "$t" & done
  wait
done

failed=0
printf '%-14s %12s %10s %s\n' target executions exec/s result
for t in "${targets[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$t/log" | grep -o '[0-9]*$' || echo 0)
  rate=$(grep -o 'exec/s: [0-9]*' "$work/$t/log" | tail -1 | grep -o '[0-9]*$' || echo 0)
  status=$(cat "$work/$t/status")
  result=ok
  if [ "$status" != 0 ]; then
    result="FAILED (status $status)"
    failed=1
  fi
  printf '%-14s %12s %10s %s\n' "$t" "${runs:-0}" "${rate:-0}" "$result"
  if [ "$status" != 0 ]; then
    grep -E 'ERROR|SUMMARY|property|runtime error' "$work/$t/log" | head -20 || true
    for input in "$work/$t"/crashes/*; do
      [ -f "$input" ] || continue
      echo "input $(basename "$input"):"
      od -c "$input" | head -20
    done
  fi
done
exit "$failed"
