#!/usr/bin/env bash
# Splits the work file of the current directory into N parts and submits a
# Slurm job array of N tasks, one GPU each, that runs vorn in every part.
#
#   submit.sh N DIR [sbatch options ...]
#
# Run it where vorn.ini and the work file are. When the array has finished,
# `vorn -merge DIR` prints the campaign's result. Environment:
#   VORN            the vorn binary (default: vorn on PATH), made absolute
#   VORN_SLURM_GRES the GPU request per task (default gpu:1; empty: none, for
#                   clusters that hand out GPUs some other way)
set -euo pipefail

parts=${1:?usage: submit.sh N DIR [sbatch options ...]}
dir=${2:?usage: submit.sh N DIR [sbatch options ...]}
shift 2

here=$(cd "$(dirname "$0")" && pwd)
vorn=${VORN:-$(command -v vorn || true)}
[ -n "$vorn" ] || { echo "submit.sh: no vorn on PATH; set VORN" >&2; exit 1; }
vorn=$(cd "$(dirname "$vorn")" && pwd)/$(basename "$vorn")
gres=${VORN_SLURM_GRES-gpu:1}

"$vorn" -split "$parts" "$dir"
dir=$(cd "$dir" && pwd)

options=(--array="1-$parts" --output="$dir/slurm-%A_%a.out" --chdir="$dir")
[ -n "$gres" ] && options+=(--gres="$gres")
job=$(VORN="$vorn" sbatch --parsable --export=ALL "${options[@]}" "$@" "$here/vorn-job.sh" "$dir")
job=${job%%;*}
echo "submitted job array $job: $parts tasks"
echo "when it has finished: $vorn -merge $dir"
