#!/usr/bin/env bash
# Compiles the factoring kernels with nvcc for sm_75 and sm_89 (or ARCHS),
# disassembles them and prints, per kernel, the instructions and multiplies per
# modular squaring on the longest path, the per-candidate set-up, the registers
# and the RTX 4090 model bound that follows (scripts/sass_stats.py). The counts
# are static, so they are checked against scripts/sass_budget/<arch>.txt: a
# kernel that got slower fails. UPDATE_BUDGET=1 writes the budget files anew;
# SHOW_SETUP=<kernel name or part of it> lists the blocks on that kernel's set-up path.
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PATH:/usr/local/cuda/bin"
nvcc=${NVCC:-nvcc}
archs=${ARCHS:-"sm_75 sm_89"}
command -v "$nvcc" >/dev/null || { echo "sass_stats: nvcc not found"; exit 2; }

# cuobjdump and nvdisasm are not part of every toolkit install: PyPI has them.
work=build-sass
venv=$work/venv
nvdisasm=$(command -v nvdisasm || true)
if [ -z "$nvdisasm" ]; then
  nvdisasm=$(find "$venv" -name nvdisasm -type f 2>/dev/null | head -1 || true)
  if [ -z "$nvdisasm" ]; then
    mkdir -p "$work"
    python3 -m venv "$venv"
    "$venv/bin/pip" install -q nvidia-cuda-nvdisasm
    nvdisasm=$(find "$venv" -name nvdisasm -type f | head -1)
  fi
fi

status=0
for arch in $archs; do
  out=$work/$arch
  mkdir -p "$out"
  # CUBINS=DIR: the machine code scripts/ptxas_stats.sh kept (KEEP_CUBINS), where it has this architecture
  n=${arch#sm_}
  if [ -n "${CUBINS:-}" ] && ls "$CUBINS/${n}"_tf_*.cubin >/dev/null 2>&1; then
    rm -f "$out"/*.cubin "$out"/*.log
    for cubin in "$CUBINS/${n}"_tf_*.cubin; do
      name=$(basename "$cubin" .cubin)
      cp "$cubin" "$out/${name#${n}_}.cubin"
      cp "${cubin%.cubin}.log" "$out/${name#${n}_}.log"
    done
  else
    pids=()
    for src in src/kernels/tf_*.cu; do
      name=$(basename "$src" .cu)
      "$nvcc" -std=c++20 -DVORN_CUDA_BUILD=1 -arch="$arch" -cubin -Xptxas -v -Isrc -o "$out/$name.cubin" "$src" \
        >"$out/$name.log" 2>&1 &
      pids+=($!)
    done
    failed=0
    for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
    if [ $failed -ne 0 ]; then
      cat "$out"/*.log
      echo "sass_stats: nvcc failed for $arch"
      exit 1
    fi
  fi
  for cubin in "$out"/*.cubin; do "$nvdisasm" -c "$cubin" >"${cubin%.cubin}.sass"; done
  # registers per kernel from ptxas
  cat "$out"/*.log | c++filt | awk '
    /Compiling entry function/ { fn = $0; sub(/.*function \047/, "", fn); sub(/\(.*/, "", fn); sub(/\047.*/, "", fn) }
    /Used [0-9]+ registers/ && fn != "" { r = $0; sub(/.*Used /, "", r); sub(/ registers.*/, "", r); print fn, r; fn = "" }
  ' >"$out/regs"
  budget=scripts/sass_budget/$arch.txt
  args=(--list src/kernels/tf_kernel_list.cuh --regs "$out/regs" --arch "$arch")
  if [ -n "${SHOW_SETUP:-}" ]; then args+=(--show-setup "$SHOW_SETUP"); fi
  if [ "${UPDATE_BUDGET:-0}" = 1 ]; then
    mkdir -p scripts/sass_budget
    args+=(--write-budget "$budget")
  elif [ -f "$budget" ]; then
    args+=(--budget "$budget")
  fi
  python3 scripts/sass_stats.py "${args[@]}" "$out"/*.sass || status=1
done
exit $status
