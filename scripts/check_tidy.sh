#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy: the bug-prone and performance checks) over every
# source of the default build, as its compile_commands.json compiles it (the .cu
# files as C++ against the device layer), and fails on any finding. The build
# directory only needs configuring; JOBS sets the parallel runs (default: nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
[ -n "$tidy" ] || { echo "check_tidy: clang-tidy is not installed (scripts/setup.sh installs it)"; exit 1; }
runner=$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)
[ -f build/compile_commands.json ] || cmake --preset default >/dev/null
jobs=${JOBS:-$(nproc)}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Every file of the build: the program, its tests and benchmarks.
files=$(python3 -c 'import json, sys; print("\n".join(sorted({e["file"] for e in json.load(open(sys.argv[1]))})))' \
  build/compile_commands.json)
# The build's compiler is GCC: clang's parser does not know some of its
# attributes (optimize), which is no finding.
extra=-extra-arg=-Wno-unknown-attributes
set +e
if [ -n "$runner" ]; then
  "$runner" -clang-tidy-binary "$tidy" -p build -j "$jobs" -quiet "$extra" >"$log" 2>&1
else
  xargs -P "$jobs" -n 1 "$tidy" -p build --quiet "$extra" <<<"$files" >"$log" 2>&1
fi
rc=$?
set -e
# One line per finding (a header's finding is reported from every file that includes it).
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): .*\[[a-z]+-' |
  sed "s|^$PWD/||; s/,-warnings-as-errors\]/]/" | sort -u || true)
if [ $rc -ne 0 ] || [ -n "$findings" ]; then
  if [ -n "$findings" ]; then echo "$findings"; else sed 's/\x1b\[[0-9;]*m//g' "$log" | tail -30; fi
  echo "check_tidy: $(grep -c . <<<"$findings") findings (clang-tidy exit status $rc)"
  exit 1
fi
echo "check_tidy: $(wc -l <<<"$files") files, no findings"
