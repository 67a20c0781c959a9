#!/usr/bin/env bash
# The Slurm example on a real one-node cluster: munged, slurmctld and slurmd
# from Debian's packages run on localhost with a private configuration (no
# cgroups; the two GPUs are /dev/null and /dev/zero in gres.conf, the device
# layer of the default build doing their work). The campaign is split, submitted with
# examples/slurm/submit.sh, merged and compared with an unsplit run; a second
# campaign has one task stopped by SIGTERM through Slurm and requeued, and its
# merge must equal the undisturbed one.
#
#   cluster_test.sh VORN_BINARY
#
# Runs as root (slurmd must), installs slurmctld, slurmd, slurm-client and
# munge with apt-get when they are missing, and stops every daemon it started,
# also those a package installation starts as system services. Exit 77
# (skipped) when not root or when the packages cannot be installed.
set -euo pipefail

vorn=$(realpath "${1:?usage: cluster_test.sh VORN_BINARY}")
src=$(cd "$(dirname "$0")/../.." && pwd)
skip() { echo "SKIPPED: the Slurm cluster test: $*"; exit 77; }
fail() { echo "FAILED: $*"; dump_logs; exit 1; }
started=$(date +%s)

# --- packages --------------------------------------------------------------
need=()
for pkg in slurmctld slurmd slurm-client munge; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
[ "$(id -u)" -eq 0 ] || skip "needs root to run slurmd"
if ((${#need[@]})); then
  echo "installing ${need[*]}"
  apt-get -o DPkg::Lock::Timeout=600 update -qq >/dev/null 2>&1 || true
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${need[@]}" \
    >/dev/null 2>&1 || skip "could not install ${need[*]} with apt-get"
  # On a machine with systemd the packages start their services; this test
  # runs daemons of its own and leaves none behind.
  if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
    for svc in slurmd slurmctld munge; do
      systemctl is-active --quiet "$svc" 2>/dev/null && systemctl stop "$svc" && echo "stopped the $svc service the installation started"
    done
  fi
fi
for cmd in munged slurmctld slurmd sbatch squeue scontrol scancel sinfo; do
  command -v "$cmd" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin:/sbin
  command -v "$cmd" >/dev/null 2>&1 || skip "$cmd not found after installing"
done
installed=$(date +%s)

# --- a private cluster -------------------------------------------------------
work=$(mktemp -d /tmp/vorn-slurm.XXXXXX)
chmod 755 "$work"
pids=()
unsplit_pid=""
dump_logs() {
  for log in "$work"/*.log; do
    [ -f "$log" ] && { echo "--- $log"; tail -n 30 "$log"; }
  done
  return 0
}
cleanup() {
  # Jobs first (their step daemons outlive slurmd), then the daemons, by the
  # process ids this script started, last first.
  if ((${#pids[@]} > 1)); then
    squeue -h -o %A 2>/dev/null | sort -u | xargs -r scancel 2>/dev/null || true
    for _ in $(seq 100); do [ -z "$(squeue -h -o %A 2>/dev/null)" ] && break; sleep 0.1; done
  fi
  [ -z "$unsplit_pid" ] || kill "$unsplit_pid" 2>/dev/null || true
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  [ -n "${KEEP_SLURM_TEST:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM

# Two free TCP ports for slurmctld and slurmd.
free_port() {
  local p
  for _ in $(seq 100); do
    p=$((20000 + RANDOM % 20000))
    (echo >/dev/tcp/127.0.0.1/$p) 2>/dev/null || { echo $p; return; }
  done
  echo 0
}
ctld_port=$(free_port)
slurmd_port=$(free_port)
[ "$ctld_port" != "$slurmd_port" ] || slurmd_port=$((ctld_port + 1))

mkdir -p "$work/state" "$work/spool" "$work/munge"
head -c 1024 /dev/urandom > "$work/munge/munge.key"
chmod 700 "$work/munge"
chmod 400 "$work/munge/munge.key"

conf=$work/slurm.conf
cat > "$conf" <<CONF
ClusterName=vorntest
SlurmctldHost=localhost
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge/munge.socket,cred_expire=10
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
MpiDefault=none
ReturnToService=2
SlurmdParameters=config_overrides
GresTypes=gpu
MinJobAge=3600
KillWait=30
NodeName=vornnode NodeHostname=$(hostname) NodeAddr=127.0.0.1 CPUs=2 Gres=gpu:2 State=UNKNOWN
PartitionName=gpus Nodes=vornnode Default=YES MaxTime=INFINITE State=UP
CONF
cat > "$work/gres.conf" <<CONF
NodeName=vornnode Name=gpu File=/dev/null
NodeName=vornnode Name=gpu File=/dev/zero
CONF
export SLURM_CONF=$conf

munged --force --foreground --key-file="$work/munge/munge.key" --socket="$work/munge/munge.socket" \
  --pid-file="$work/munge/munged.pid" --seed-file="$work/munge/munge.seed" --log-file="$work/munged.log" \
  >"$work/munged.out.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$work/munge/munge.socket" ] && break; sleep 0.1; done
[ -S "$work/munge/munge.socket" ] || skip "munged did not start: $(tail -n 3 "$work/munged.log" 2>/dev/null)"

env SLURM_CONF="$conf" slurmctld -D -i -f "$conf" >"$work/slurmctld.out.log" 2>&1 &
pids+=($!)
env SLURM_CONF="$conf" slurmd -D -N vornnode -f "$conf" >"$work/slurmd.out.log" 2>&1 &
pids+=($!)
for _ in $(seq 120); do
  state=$(sinfo -h -n vornnode -o %T 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 0.5
done
[ "${state:-}" = idle ] || fail "the node did not come up (state '${state:-none}')"
up=$(date +%s)
echo "cluster up: install $((installed - started)) s, start $((up - installed)) s"

# --- the campaign ------------------------------------------------------------
# Three stages of MM31 with the published factor 2*20269004*(2^31-1)+1 in the
# first; small sieve settings keep each task to seconds on a CPU.
camp=$work/campaign
mkdir -p "$camp"
chmod 755 "$camp"
cat > "$camp/vorn.ini" <<INI
GPUSievePrimes=0
GPUSieveSize=4
GPUSieveProcessSize=8
WorkFile=worktodo.txt
Checkpoints=1
CheckpointDelay=1
StopAfterFactor=0
PrintMode=0
TimeStampInResults=0
INI
echo "MMFactor=31,56,59" > "$camp/worktodo.txt"

# The undisturbed reference: one unsplit run, beside the cluster's work.
mkdir "$work/unsplit"
cp "$camp/vorn.ini" "$camp/worktodo.txt" "$work/unsplit/"
(cd "$work/unsplit" && "$vorn" -v 0 >run.log 2>&1) &
unsplit_pid=$!

task_state() {  # job_task -> state
  scontrol show job "$1" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p' | head -n 1
}
wait_array() {  # job id, timeout seconds: all tasks done
  local job=$1 limit=$2 t0 left
  t0=$(date +%s)
  while :; do
    left=$(squeue -h -j "$job" -t PENDING,RUNNING,CONFIGURING,COMPLETING,REQUEUED,SUSPENDED -o %i 2>/dev/null | wc -l)
    [ "$left" -eq 0 ] && return 0
    (($(date +%s) - t0 > limit)) && fail "job $job not finished after $limit s"
    sleep 1
  done
}
submit() {  # dir -> job id
  (cd "$camp" && VORN="$vorn" bash "$src/examples/slurm/submit.sh" 3 "$1" --cpus-per-task=1) | tee "$1.submit.log" >&2
  sed -n 's/^submitted job array \([0-9]*\).*/\1/p' "$1.submit.log"
}
# The stages of a merge's report; its closing "written: DIR/merged.jsonl" names its own directory.
stages_of() { sed -n '/^stages:/,$p' "$1" | grep -v '^written: '; }

cd "$camp"
t0=$(date +%s)
job=$(submit "$camp/plain")
[ -n "$job" ] || fail "no job id from submit.sh"
wait_array "$job" 600
"$vorn" -merge "$camp/plain" >"$work/plain.merge" || fail "merge of the undisturbed campaign: $(cat "$work/plain.merge")"
plain_time=$(($(date +%s) - t0))
cat "$work/plain.merge"
grep -q "MM31 has a factor: 87054709261955177 \[TF:56:57:" "$work/plain.merge" || fail "the factor is missing"
grep -q "^3 of 3 stages complete" "$work/plain.merge" || fail "not every stage complete"
for t in 1 2 3; do
  [ "$(task_state "${job}_$t")" = COMPLETED ] || fail "task $t: $(task_state "${job}_$t")"
done

wait "$unsplit_pid" || fail "the unsplit run failed: $(tail "$work/unsplit/run.log")"
while IFS= read -r line; do
  case $line in
    *" has a factor: "*) grep -qF "  $line" "$work/plain.merge" || fail "merge lacks: $line" ;;
    *) grep -qxF "  $line" "$work/plain.merge" || fail "merge lacks the unsplit result: $line" ;;
  esac
done <"$work/unsplit/results.txt"

# --- SIGTERM through Slurm, then a requeue -----------------------------------
t0=$(date +%s)
job=$(submit "$camp/stopped")
[ -n "$job" ] || fail "no job id from submit.sh"
log2="$camp/stopped/slurm-${job}_2.out"
for _ in $(seq 600); do
  [ "$(task_state "${job}_2")" = RUNNING ] && grep -q "^ *[0-9]*/4620" "$log2" 2>/dev/null && break
  sleep 0.1
done
grep -q "^ *[0-9]*/4620" "$log2" || fail "task 2 did not start its classes"
scancel --batch --signal=TERM "${job}_2"
for _ in $(seq 600); do
  state=$(task_state "${job}_2")
  [ "$state" = COMPLETED ] || [ "$state" = FAILED ] && break
  sleep 0.2
done
[ "$state" = COMPLETED ] || fail "task 2 after SIGTERM: $state"
[ -s "$camp/stopped/part-002/worktodo.txt" ] || fail "task 2 finished before the signal; nothing to resume"
# A signal during a stage's last class lets the stage end, and one between two
# stages stops before the next begins (a task's first stage takes well under a
# second here): nothing is left to save, and the requeued task starts the next
# stage afresh. Any other stop leaves a checkpoint.
between_stages=0
if ! ls "$camp/stopped/part-002" | grep -Eq "^M31_[0-9_]+\.ckp$"; then
  after=$(sed -n '/received signal/,$p' "$log2")
  grep -Eq "^(no factor|found [0-9]+ factors?) for " <<<"$after" || ! grep -Eq "^ *[0-9]+/4620" <<<"$after" ||
    fail "task 2 left no checkpoint"
  between_stages=1
fi
scontrol requeue "${job}_2"
wait_array "$job" 600
[ "$between_stages" = 1 ] || grep -q "found a valid checkpoint file" "$log2" ||
  fail "the requeued task did not resume from its checkpoint"
"$vorn" -merge "$camp/stopped" >"$work/stopped.merge" || fail "merge after the requeue: $(cat "$work/stopped.merge")"
stopped_time=$(($(date +%s) - t0))
diff <(stages_of "$work/plain.merge") <(stages_of "$work/stopped.merge") || fail "the requeued campaign differs"
diff <(sed -n '/^factors found/,/^stages:/p' "$work/plain.merge") \
  <(sed -n '/^factors found/,/^stages:/p' "$work/stopped.merge") || fail "the factors differ"

echo "task 2 of the stopped campaign$([ "$between_stages" = 1 ] && echo ", stopped between two stages"):"
grep -E "^vorn task|found a valid checkpoint|last finished class|caught|SIGTERM|signal" "$log2" || true
echo "PASSED: Slurm cluster test (install $((installed - started)) s, cluster start $((up - installed)) s," \
  "undisturbed campaign $plain_time s, stopped and requeued campaign $stopped_time s, total $(($(date +%s) - started)) s)"
