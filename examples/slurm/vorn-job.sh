#!/usr/bin/env bash
# One task of a vorn campaign on a Slurm cluster: runs vorn in the part
# directory of this array task (DIR/part-<task>, made by vorn -split) on the
# GPU Slurm gives the task, which is device 0 of what the task can see.
#
# Submitted by submit.sh as a job array with one task per part. Slurm sends
# SIGTERM five minutes ahead of the time limit (--signal), and on a preemption
# with a grace time; vorn then finishes its class, writes its checkpoint and
# exits, and the task, once requeued (--requeue: at once after a preemption;
# `scontrol requeue <job>_<task>` after a time limit), resumes from it.
#SBATCH --job-name=vorn
#SBATCH --requeue
#SBATCH --open-mode=append
#SBATCH --signal=B:TERM@300
set -euo pipefail

dir=${1:?usage: vorn-job.sh DIR (the directory vorn -split wrote)}
vorn=${VORN:-vorn}
task=${SLURM_ARRAY_TASK_ID:?vorn-job.sh runs as a task of a job array}

# The parts are numbered with at least three digits, more for large splits.
first=$(ls -d "$dir"/part-* | head -n 1)
digits=${first##*/part-}
part=$(printf '%s/part-%0*d' "$dir" "${#digits}" "$task")
cd "$part"

echo "vorn task $task of job ${SLURM_ARRAY_JOB_ID:-?} on $(hostname) in $part, GPUs ${CUDA_VISIBLE_DEVICES:-unset}," \
  "restart ${SLURM_RESTART_COUNT:-0}"
# exec: the batch shell becomes vorn, so the signal Slurm sends reaches it.
exec "$vorn" -d 0
