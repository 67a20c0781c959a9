#!/usr/bin/env bash
# Builds vorn and runs it on the shipped example in a scratch directory, so the
# checkout stays clean.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target vorn
scratch=$(mktemp -d /tmp/vorn-example.XXXXXX)
cp examples/worktodo.txt examples/vorn.ini "$scratch"/
cd "$scratch"
echo "running vorn in $scratch"
"$OLDPWD/build/vorn"
echo "--- results.txt ---"
cat results.txt 2>/dev/null || true
echo "--- results.jsonl, checked ---"
python3 "$OLDPWD/scripts/results_jsonl.py" results.jsonl || true
echo "--- worktodo.txt ---"
cat worktodo.txt 2>/dev/null || true
