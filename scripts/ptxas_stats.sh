#!/usr/bin/env bash
# Compiles the factoring kernels with nvcc for sm_75 (machine code only) and
# prints, per kernel, the registers, stack frame, spill stores and loads and
# shared memory that ptxas reports. Exits non-zero when a kernel has a stack
# frame, spills, or uses more registers than its launch bounds allow (64 per
# thread for 4 resident blocks of 256 threads, 80 for 3).
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PATH:/usr/local/cuda/bin"
nvcc=${NVCC:-nvcc}
arch=${ARCH:-sm_75}
command -v "$nvcc" >/dev/null || { echo "ptxas_stats: nvcc not found"; exit 2; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Resident blocks per kernel, from the kernel list (last field of each row).
sed -n 's/^ *X(\(tolvar_[A-Za-z0-9_]*\),.*, \([0-9]\))[ \\]*$/\1 \2/p' src/kernels/tf_kernel_list.cuh >"$tmp/blocks"

pids=()
for src in src/kernels/tf_*.cu; do
  name=$(basename "$src" .cu)
  "$nvcc" -std=c++20 -DVORN_CUDA_BUILD=1 -arch="$arch" -cubin -Xptxas -v -Isrc -o "$tmp/$name.cubin" "$src" >"$tmp/$name.log" 2>&1 &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
if [ $failed -ne 0 ]; then
  cat "$tmp"/*.log
  echo "ptxas_stats: nvcc failed"
  exit 1
fi

cat "$tmp"/*.log | c++filt | awk -v blocksfile="$tmp/blocks" '
  BEGIN {
    while ((getline line < blocksfile) > 0) { split(line, f, " "); blocks[f[1]] = f[2]; order[++rows] = f[1] }
    printf "%-32s %6s %5s %6s %6s %6s %6s %5s\n", "kernel", "blocks", "regs", "cap", "stack", "spillS", "spillL", "smem"
    bad = 0
  }
  /Compiling entry function/ {
    fn = $0; sub(/.*function \047/, "", fn); sub(/\(.*/, "", fn); sub(/\047.*/, "", fn)
    stack = 0; stores = 0; loads = 0
  }
  /bytes stack frame/ { stack = $1; stores = $5; loads = $9 }
  /Used [0-9]+ registers/ && fn != "" {
    regs = $0; sub(/.*Used /, "", regs); sub(/ registers.*/, "", regs)
    smem = 0; if ($0 ~ /bytes smem/) { smem = $0; sub(/ bytes smem.*/, "", smem); sub(/.*, /, "", smem) }
    b = blocks[fn]; cap = (b == 4) ? 64 : (b == 3) ? 80 : 0
    flag = ""
    if (stack > 0 || stores > 0 || loads > 0 || cap == 0 || regs + 0 > cap) { flag = "  <-- over the limits"; bad = 1 }
    out[fn] = sprintf("%-32s %6s %5d %6d %6d %6d %6d %5d%s", fn, b, regs, cap, stack, stores, loads, smem, flag)
    n++; fn = ""
  }
  END {
    for (i = 1; i <= rows; i++) print (order[i] in out) ? out[order[i]] : sprintf("%-32s not compiled", order[i])
    if (n != 51) { printf "ptxas_stats: %d kernels reported, expected 51\n", n; bad = 1 }
    exit bad
  }'
