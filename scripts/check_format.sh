#!/usr/bin/env bash
# Checks that every C++ and CUDA source git knows of is laid out as .clang-format
# says; lists the files that are not and fails. scripts/format.sh fixes them.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$format" ] || { echo "check_format: clang-format is not installed (scripts/setup.sh installs it)"; exit 1; }
bad=()
while IFS= read -r -d '' f; do
  "$format" --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done < <(git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' '*.cu' '*.cuh')
if ((${#bad[@]})); then
  printf '  %s\n' "${bad[@]}"
  echo "check_format: ${#bad[@]} files differ from .clang-format (bash scripts/format.sh rewrites them)"
  exit 1
fi
echo "check_format: every source is formatted"
