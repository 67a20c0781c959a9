#!/usr/bin/env bash
# Development tool, not a CI gate: plants plausible bugs in the hot paths, one at a
# time, in a scratch copy of the checkout, rebuilds, runs the tests that should notice
# and prints which bugs were caught. A survivor is a bug the tests would let through.
#
#   scripts/mutate.sh [-j N] [--full] [--keep] [name ...]
#
# -j N    build and test jobs (default 4); --full runs the whole suite per mutation
# instead of the tests listed with it; --keep leaves the scratch copy in /tmp;
# names pick mutations from the table below (default: all). --list prints the table.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=4
full=0
keep=0
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs="$2"; shift 2 ;;
    -j*) jobs="${1#-j}"; shift ;;
    --full) full=1; shift ;;
    --keep) keep=1; shift ;;
    --list) names+=(--list); shift ;;
    *) names+=("$1"); shift ;;
  esac
done

# The mutations: name, file, the text to replace (it must occur exactly once), the
# replacement, the build targets and the tests (a ctest -R pattern) that should fail.
table=$(cat <<'EOF'
barrett_third_correction | src/kernels/powmod.cuh
      if (wide_sub_if_ge<W + 1>(r, qx)) VORN_BARRETT_CORRECTION(3);
>>>
      VORN_BARRETT_CORRECTION(3);
| test_arith_hard | HardModuli
%%
barrett_second_correction | src/kernels/powmod.cuh
    if (wide_sub_if_ge<W + 1>(r, qx)) {
      VORN_BARRETT_CORRECTION(2);
>>>
    if (false) {
      VORN_BARRETT_CORRECTION(2);
| test_arith_hard | HardModuli
%%
fermat_product_top_carry | src/kernels/powmod.cuh
      else t.d[i] = chain_add<(W > J), false>(0u, p.d[i - J]);
>>>
      else t.d[i] = chain_add<false, false>(0u, p.d[i - J]);
| test_arith_hard | HardModuli
%%
window_step_int | src/tf_class.cpp
  const uint64_t window_step = S * CLASS_MODULUS;
>>>
  const int window_step = mystuff->gpu_sieve_size * CLASS_MODULUS;
| test_windows test_run vorn | ClassWindows|ClassLoop
%%
class_remaining_short | src/tf_class.cpp
(k_max - k_base) / CLASS_MODULUS + 1;
>>>
(k_max - k_base) / CLASS_MODULUS;
| test_windows test_run vorn | ClassWindows|ClassLoop
%%
class_no_excess_clear | src/tf_class.cpp
    if (remaining != window_bits) gpusieve_clear_excess(mystuff, remaining, window_bits);
>>>
    (void)window_bits;
| test_windows test_run vorn | ClassWindows|ClassLoop
%%
sieve_single_hit_late | src/gpusieve.cu
  else if (d - l < (unsigned)block_size)
    clear_bit(segment, d - l);
>>>
  (void)0;
| test_windows test_sieve | ClassWindows|SegmentSieve
%%
sieve_multiple_wrap | src/gpusieve.cu
  int f = (int)pos - (int)mod_rcp(seg_start, l, rcp);
  if (f < 0) f += (int)l;
>>>
  int f = (int)pos - (int)mod_rcp(seg_start, l, rcp);
  if (f < 0) f += (int)l - 1;
| test_sieve | SegmentSieve
%%
kernel_skips_last_candidate | src/kernels/tf_kernel.cuh
    for (unsigned int c = base + t; c < end; c += THREADS_PER_BLOCK) {
>>>
    for (unsigned int c = base + t; c + 1 < end; c += THREADS_PER_BLOCK) {
| test_kernels test_windows | Kernels/|ClassWindows
%%
fermat_factor_residue | src/kernels/tf_candidate.cuh
  unsigned int diff = r.d[0] ^ (q.d[0] - 1);
>>>
  unsigned int diff = r.d[0] ^ q.d[0];
| test_kernels | Kernels/
%%
recheck_low_word_only | src/bignum/verify.cpp
  if (dn_equal(v, g)) return;
>>>
  if (v[1] == g[1]) return;
| test_bignum | ValidateCheckRecord
%%
recheck_sieve_bound | src/bignum/verify.cpp
  for (unsigned int d = 13; d <= 251; d++) {
>>>
  for (unsigned int d = 13; d < 251; d++) {
| test_bignum | ValidateCheckRecord
%%
rewrite_no_sync | src/files/worktodo_rewrite.cpp
  ok = ok && std::fflush(f) == 0 && !std::ferror(f) && fsync(fileno(f)) == 0;
>>>
  ok = ok && std::fflush(f) == 0 && !std::ferror(f);
| test_durability test_files | FailingCall|DurableOrder|ClearAssignment
%%
rewrite_rename_unchecked | src/files/worktodo_rewrite.cpp
  if (std::rename(kTempName, work_file) != 0) return 6;
>>>
  (void)std::rename(kTempName, work_file);
| test_durability test_files | FailingCall|DurableOrder|ClearAssignment
%%
rewrite_close_unchecked | src/files/worktodo_rewrite.cpp
  return std::fclose(f) == 0 && ok;
>>>
  std::fclose(f);
  return ok;
| test_durability test_files | FailingCall|DurableOrder|ClearAssignment
%%
checkpoint_no_sync | src/files/checkpoint.cpp
  ok = ok && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
>>>
  ok = ok && std::fflush(f) == 0;
| test_durability test_files test_run vorn | FailingCall|DurableOrder|Checkpoint
%%
results_no_sync | src/report/results.cpp
  if (!write_failed && fsync(fileno(f)) != 0) write_failed = true;
>>>
  (void)0;
| test_durability test_report | FailingCall|DurableOrder|ResultsTest
%%
results_truncated | src/report/results.cpp
std::fopen(mystuff->results_file, "a");
>>>
std::fopen(mystuff->results_file, "w");
| test_durability test_report | FailingCall|DurableOrder|ResultsTest
EOF
)

scratch=$(mktemp -d /tmp/vorn-mutate-XXXXXX)
cleanup() { [ "$keep" = 1 ] && echo "scratch copy kept in $scratch" || rm -rf "$scratch"; }
trap cleanup EXIT

# The scratch copy: the files git knows of or would add, as they are now.
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$scratch" 2>/dev/null || true

MUTATIONS="$table" python3 - "$scratch" "$jobs" "$full" "${names[@]+"${names[@]}"}" <<'PYEOF'
import os, subprocess, sys, time
scratch, jobs, full, wanted = sys.argv[1], sys.argv[2], sys.argv[3] == "1", sys.argv[4:]
table = os.environ["MUTATIONS"]
muts = []
for block in table.split("%%"):
    block = block.strip("\n")
    if not block.strip():
        continue
    head, rest = block.split("\n", 1)
    name, path = [x.strip() for x in head.split("|")]
    body, tail = rest.rsplit("\n|", 1)
    old, new = body.split("\n>>>\n")
    targets, tests = [x.strip() for x in tail.split("|", 1)]
    muts.append(dict(name=name, path=path, old=old, new=new, targets=targets.split(), tests=tests))
if "--list" in wanted:
    for m in muts:
        print(f"{m['name']:30} {m['path']:34} tests: {m['tests']}")
    sys.exit(0)
if wanted:
    unknown = set(wanted) - {m["name"] for m in muts}
    if unknown:
        sys.exit("unknown mutations: " + " ".join(sorted(unknown)))
    muts = [m for m in muts if m["name"] in wanted]

build = os.path.join(scratch, "build")
def run(cmd, log):
    with open(log, "a") as f:
        return subprocess.run(cmd, cwd=scratch, stdout=f, stderr=subprocess.STDOUT).returncode

log = os.path.join(scratch, "mutate.log")
print(f"scratch copy {scratch}; building it unchanged first (log: {log})", flush=True)
if run(["cmake", "-S", ".", "-B", build, "-DCMAKE_BUILD_TYPE=Release"], log) != 0 or \
   run(["cmake", "--build", build, "-j", jobs], log) != 0:
    sys.exit("the unchanged copy does not build; see " + log)

def ctest(pattern):
    cmd = ["ctest", "--test-dir", build, "-j", jobs, "--timeout", "600"]
    if pattern:
        cmd += ["-R", pattern]
    out = subprocess.run(cmd, cwd=scratch, capture_output=True, text=True).stdout
    with open(log, "a") as f:
        f.write(out)
    failed = [l.split(" - ", 1)[1].split(" (", 1)[0].split("  #", 1)[0] for l in out.splitlines()
              if " - " in l and "(" in l and l.lstrip()[0:1].isdigit()]
    total = [l for l in out.splitlines() if "tests passed" in l]
    return failed, (total[0].strip() if total else "no tests ran")

rows = []
for m in muts:
    path = os.path.join(scratch, m["path"])
    text = open(path).read()
    count = text.count(m["old"])
    if count != 1:
        rows.append((m["name"], "NOT APPLIED", f"the text occurs {count} times in {m['path']}"))
        continue
    open(path, "w").write(text.replace(m["old"], m["new"]))
    start = time.time()
    try:
        targets = [] if full else sum((["--target", t] for t in m["targets"]), [])
        if run(["cmake", "--build", build, "-j", jobs] + targets, log) != 0:
            rows.append((m["name"], "NO BUILD", "the mutant does not compile"))
            continue
        failed, summary = ctest(None if full else m["tests"])
        verdict = "caught" if failed else "SURVIVED"
        detail = (", ".join(failed[:3]) + (" ..." if len(failed) > 3 else "")) if failed else summary
        rows.append((m["name"], verdict, f"{time.time() - start:.0f}s; {len(failed)} failing: {detail}"))
    finally:
        open(path, "w").write(text)
    print(f"{rows[-1][0]:30} {rows[-1][1]}", flush=True)

print()
print(f"{'mutation':30} {'result':12} details")
print(f"{'-' * 30} {'-' * 12} {'-' * 40}")
for name, verdict, detail in rows:
    print(f"{name:30} {verdict:12} {detail}")
survivors = sum(1 for r in rows if r[1] != "caught")
print(f"\n{len(rows) - survivors} of {len(rows)} caught")
PYEOF
