#!/usr/bin/env bash
# Compiles the factoring kernels with nvcc as machine code for every
# architecture the CUDA build targets (or those in ARCHS, e.g. ARCHS="75 120")
# and prints, per architecture and kernel, the registers, stack frame, spill
# stores and loads and shared memory that ptxas reports. Exits non-zero when a
# kernel has a stack frame, spills, or uses more registers than its launch
# bounds allow on that architecture: the register file shared by 3 or 4
# resident blocks of 256 threads, in steps of 8 (64 and 80 registers with 64K
# registers per multiprocessor), at most the architecture's per-thread limit.
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PATH:/usr/local/cuda/bin"
nvcc=${NVCC:-nvcc}
command -v "$nvcc" >/dev/null || { echo "ptxas_stats: nvcc not found"; exit 2; }
if [ -z "${ARCHS:-}" ]; then
  ARCHS=$(cmake -DVORN_NVCC="$(command -v "$nvcc")" -P cmake/cuda_archs.cmake | sed -n 's/-real$//p')
fi
archs=$(tr ';,' '  ' <<<"$ARCHS" | sed 's/sm_//g; s/-real//g')
jobs=${JOBS:-$(nproc)}

# KEEP_CUBINS=DIR keeps the machine code and ptxas's logs there (<arch>_<file>.cubin,
# .log) for scripts/sass_stats.sh.
if [ -n "${KEEP_CUBINS:-}" ]; then
  tmp=$KEEP_CUBINS
  mkdir -p "$tmp"
else
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
fi

# Resident blocks per kernel, from the kernel list (last field of each row).
sed -n 's/^ *X(\(tolvar_[A-Za-z0-9_]*\),.*, *\([0-9]\))[ \\]*$/\1 \2/p' src/kernels/tf_kernel_list.cuh >"$tmp/blocks"

for arch in $archs; do
  for src in src/kernels/tf_*.cu; do echo "$arch $src"; done
done | xargs -P "$jobs" -L 1 sh -c '
  name=$(basename "$3" .cu)
  "$0" -std=c++20 -DVORN_CUDA_BUILD=1 -arch=sm_$2 -cubin -Xptxas -v -Isrc -o "$1/$2_$name.cubin" "$3" \
    >"$1/$2_$name.log" 2>&1 || { cat "$1/$2_$name.log"; echo "ptxas_stats: nvcc failed for sm_$2 $3"; exit 255; }
' "$nvcc" "$tmp" || exit 1

bad=0
for arch in $archs; do
  echo "sm_$arch"
  cat "$tmp/${arch}"_*.log | c++filt | awk -v blocksfile="$tmp/blocks" -v arch="$arch" '
    BEGIN {
      while ((getline line < blocksfile) > 0) { split(line, f, " "); blocks[f[1]] = f[2]; order[++rows] = f[1] }
      # Registers per multiprocessor and per thread; sm_37 has twice the file, sm_30 a lower per-thread limit.
      regfile = (arch == 37) ? 131072 : 65536
      maxregs = (arch == 30) ? 63 : 255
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
      b = blocks[fn]; cap = 0
      if (b > 0) { cap = int(regfile / (256 * b) / 8) * 8; if (cap > maxregs) cap = maxregs }
      flag = ""
      if (stack > 0 || stores > 0 || loads > 0 || cap == 0 || regs + 0 > cap) { flag = "  <-- over the limits"; bad = 1 }
      out[fn] = sprintf("%-32s %6s %5d %6d %6d %6d %6d %5d%s", fn, b, regs, cap, stack, stores, loads, smem, flag)
      n++; fn = ""
    }
    END {
      for (i = 1; i <= rows; i++) print (order[i] in out) ? out[order[i]] : sprintf("%-32s not compiled", order[i])
      if (n != rows) { printf "ptxas_stats: %d kernels reported for sm_%s, expected %d\n", n, arch, rows; bad = 1 }
      exit bad
    }' || bad=1
done
exit $bad
