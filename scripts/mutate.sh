#!/usr/bin/env bash
# Development tool, not a CI gate: plants plausible bugs in the hot paths, one at a
# time, in a scratch copy of the checkout, rebuilds, runs the tests that should notice
# and prints which bugs were caught. A survivor is a bug the tests would let through.
#
#   scripts/mutate.sh [-j N] [--full] [--keep] [--check] [name ...]
#
# -j N    build and test jobs (default 4); --full runs the whole suite per mutation
# instead of the tests listed with it; --keep leaves the scratch copy in /tmp;
# names pick mutations from the table below (default: all). --list prints the table;
# --check only checks, without a build, that every mutation's text occurs exactly
# once in the code (run it after a change of layout).
#
# A mutation's text matches the code token by token: any white space, line breaks
# included, may stand where the text has white space or none between two tokens
# (two words stay apart), so a reformat of the code leaves the table valid.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=4
full=0
keep=0
check=0
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs="$2"; shift 2 ;;
    -j*) jobs="${1#-j}"; shift ;;
    --full) full=1; shift ;;
    --keep) keep=1; shift ;;
    --check) check=1; shift ;;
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
barrett_headroom_one_bit_short | src/kernels/powmod.cuh
constexpr unsigned int kLazyShift = 4;
>>>
constexpr unsigned int kLazyShift = 3;
| test_arith_hard | HardModuli
%%
column_product_lost_carry | src/kernels/arith_generic.cuh
    hi = chain_add<true, false>(hi, 0u);
>>>
    hi = 0u;
| test_arith_hard | HardModuli
%%
fermat_product_top_carry | src/kernels/powmod.cuh
    else t.d[i] = chain_add<(i > J), (i < R - 1)>(word_or_zero<i>(a), p.d[i - J]);
>>>
    else t.d[i] = chain_add<(i > J && i < R - 1), (i < R - 1)>(word_or_zero<i>(a), p.d[i - J]);
| test_arith_hard | HardModuli
%%
limbs64_final_carry | src/kernels/powmod_limbs64.h
    return subtract_once<N>(r, col.c0, q);
>>>
    return subtract_once<N>(r, 0, q);
| test_kernels | ArithPowmod|Kernels/
%%
limbs64_no_final_subtraction | src/kernels/powmod_limbs64.h
    return subtract_once<N>(r, col.c0, q);
>>>
    return r;
| test_kernels | ArithPowmod|Kernels/
%%
ifma_cleared_limb_carry | src/cpu/ifma_arith.h
        vec side = O::add_where(O::test(t[v][i], mask), high, one);
>>>
        vec side = high;
| test_kernels | @ifma_model
%%
ifma_carry_mask_low_bit | src/cpu/ifma_arith.h
        vec side = O::add_where(O::test(t[v][i], mask), high, one);
>>>
        vec side = O::add_where(O::test(t[v][i], one), high, one);
| test_kernels | @ifma_model
%%
lanes_unmasked | src/cpu/lane_driver.h
    square<A, N, F, V>(a, q, mp, active);
>>>
    square<A, N, F, V>(a, q, mp, all);
| test_kernels test_cpu | @ifma_model|@avx2_model|ArithBatch
%%
avx2_cleared_limb_carry | src/cpu/avx2_arith.h
        const vec cleared = O::add(t[v][i], F > 0 ? m : O::mul32(m, q[v][0]));
>>>
        const vec cleared = t[v][i];
| test_kernels test_cpu | @avx2_model|ArithBatch
%%
avx2_model_blend_by_lane | src/cpu/lane_model.h
        const uint64_t from = (k.l[i] >> (8 * byte + 7) & 1) ? yes.l[i] : no.l[i];
>>>
        const uint64_t from = (k.l[i] >> 63 & 1) ? yes.l[i] : no.l[i];
| test_cpu | LaneModel
%%
batch_limbs_from_shortest_q | src/cpu/batch_lanes.h
    len = here > len ? here : len;
>>>
    len = here < len || len == 0 ? here : len;
| test_cpu | ArithBatch
%%
window_step_int | src/run/class_runner.cpp
  const uint64_t window_step = S * CLASS_MODULUS;
>>>
  const int window_step = mystuff->gpu_sieve_size * CLASS_MODULUS;
| test_tf_class test_run vorn | ClassWindows|ClassLoop
%%
class_remaining_short | src/run/class_runner.cpp
(k_max - k) / CLASS_MODULUS + 1, 0, 0};
>>>
(k_max - k) / CLASS_MODULUS, 0, 0};
| test_tf_class test_run vorn | ClassWindows|ClassLoop
%%
class_no_excess_clear | src/run/class_runner.cpp
    if (w.remaining != w.bits) gpusieve_clear_excess(&mystuff->sieve, w.remaining, w.bits);
>>>
    (void)w.bits;
| test_tf_class test_run vorn | ClassWindows|ClassLoop
%%
sieve_single_hit_late | src/sieve/segment_kernels.cuh
  else if (d - l < (unsigned)block_size)
    clear_bit(segment, d - l);
>>>
  (void)0;
| test_tf_class test_sieve | ClassWindows|SegmentSieve
%%
sieve_multiple_wrap | src/sieve/segment_kernels.cuh
  int f = (int)pos - (int)mod_rcp(seg_start, l, rcp);
  if (f < 0) f += (int)l;
>>>
  int f = (int)pos - (int)mod_rcp(seg_start, l, rcp);
  if (f < 0) f += (int)l - 1;
| test_sieve | SegmentSieve
%%
sieve_four_a_pass_tail | src/sieve/segment_kernels.cuh
  for (; b < (unsigned)block_size; b += l) clear_bit(segment, b);
>>>
  (void)0;
| test_sieve | SegmentSieve
%%
sieve_four_a_pass_fourth | src/sieve/segment_kernels.cuh
    clear_bit(segment, b + 3 * l);
>>>
    (void)0;
| test_sieve | SegmentSieve
%%
kernel_skips_last_candidate | src/kernels/tf_kernel.cuh
    for (unsigned int c = base + t; c < end; c += THREADS_PER_BLOCK) {
>>>
    for (unsigned int c = base + t; c + 1 < end; c += THREADS_PER_BLOCK) {
| test_kernels test_tf_class | Kernels/|ClassWindows
%%
fermat_factor_residue | src/kernels/tf_candidate.cuh
  unsigned int diff = r.d[0] ^ (q.d[0] - 1);
>>>
  unsigned int diff = r.d[0] ^ q.d[0];
| test_kernels | Kernels/
%%
recheck_low_word_only | src/bignum/verify.cpp
  return dn_equal(v, g) ? CHECK_RECORD_OK : CHECK_RECORD_MISMATCH;
>>>
  return v[1] == g[1] ? CHECK_RECORD_OK : CHECK_RECORD_MISMATCH;
| test_bignum | ValidateCheckRecord|CheckRecord
%%
recheck_sieve_bound | src/bignum/verify.cpp
  for (unsigned int d = 13; d <= 251; d++) {
>>>
  for (unsigned int d = 13; d < 251; d++) {
| test_bignum | ValidateCheckRecord|CheckRecord
%%
rewrite_no_sync | src/files/atomic_file.cpp
  bool ok = written && std::fflush(r->file) == 0 && !std::ferror(r->file) && fsync(fileno(r->file)) == 0;
>>>
  bool ok = written && std::fflush(r->file) == 0 && !std::ferror(r->file) &&
            (r->temp.find("__worktodo__") != std::string::npos || fsync(fileno(r->file)) == 0);
| test_durability test_files | FailingCall|DurableOrder|ClearAssignment
%%
rewrite_rename_unchecked | src/files/worktodo_rewrite.cpp
  const bool renamed = replace_rename(&temp) == REPLACE_OK;
>>>
  const bool renamed = (replace_rename(&temp), true);
| test_durability test_files | FailingCall|DurableOrder|ClearAssignment
%%
replace_close_unchecked | src/files/atomic_file.cpp
  if (std::fclose(r->file) != 0 && ok) {
>>>
  if (std::fclose(r->file) != 0 && false) {
| test_durability test_files | FailingCall|DurableOrder|ClearAssignment|Checkpoint
%%
checkpoint_no_sync | src/files/atomic_file.cpp
  bool ok = written && std::fflush(r->file) == 0 && !std::ferror(r->file) && fsync(fileno(r->file)) == 0;
>>>
  bool ok = written && std::fflush(r->file) == 0 && !std::ferror(r->file) &&
            (r->temp.find(".ckp.") != std::string::npos || fsync(fileno(r->file)) == 0);
| test_durability test_files | FailingCall|DurableOrder|Checkpoint
%%
stop_between_classes_saves_next | src/run/stage_runner.cpp
      if (mystuff->settings.checkpoints == 1 && !saved_last) {
        save(last_done, 0);
>>>
      if (mystuff->settings.checkpoints == 1 && !saved_last) {
        save(c, 0);
| test_run | Resume
%%
lock_eperm_taken_as_gone | src/files/work_lock.cpp
    if (kill((pid_t)s.pid, 0) != 0 && errno == ESRCH) {
>>>
    if (kill((pid_t)s.pid, 0) != 0) {
| test_files | WorkLock
%%
selftest_first_factor_not_required | src/selftest/selftest.cpp
  if (c.factor >= 0 && !published_seen)
>>>
  if (c.factor > 0 && !published_seen)
| test_run vorn | SelfTest
%%
merge_last_report_wins | src/campaign/merge.cpp
      if (!ps.result || ps.partial) {
>>>
      if (true) {
| test_run vorn | Campaign.Merge
%%
merge_first_report_wins | src/campaign/merge.cpp
      if (!ps.result || ps.partial) {
>>>
      if (!ps.result) {
| test_run vorn | Campaign.Merge
%%
merge_piece_by_name_only | src/campaign/merge.cpp
        if (r.name != number_name(st.stage) || r.range != range_text(st.stage, p.k_lo, p.k_hi)) continue;
>>>
        if (r.name != number_name(st.stage)) continue;
| test_run vorn | Campaign.Merge
%%
results_no_sync | src/report/results.cpp
  if (error == 0 && fsync(fd) != 0) error = errno;
>>>
  (void)0;
| test_durability test_report | FailingCall|DurableOrder|ResultsTest
%%
results_truncated | src/report/results.cpp
  int fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
>>>
  int fd = open(path, O_RDWR | O_TRUNC | O_CREAT | O_CLOEXEC, 0666);
| test_durability test_report | FailingCall|DurableOrder|ResultsTest
EOF
)

if [ "$check" = 1 ]; then
  scratch=$PWD  # read only: nothing is copied, changed or built
else
  scratch=$(mktemp -d /tmp/vorn-mutate-XXXXXX)
  cleanup() { [ "$keep" = 1 ] && echo "scratch copy kept in $scratch" || rm -rf "$scratch"; }
  trap cleanup EXIT
  # The scratch copy: the files git knows of or would add, as they are now.
  git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$scratch" 2>/dev/null || true
fi

MUTATIONS="$table" python3 - "$scratch" "$jobs" "$full" "$check" "${names[@]+"${names[@]}"}" <<'PYEOF'
import os, re, subprocess, sys, time
scratch, jobs, full, check, wanted = sys.argv[1], sys.argv[2], sys.argv[3] == "1", sys.argv[4] == "1", sys.argv[5:]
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
    muts.append(dict(name=name, path=path, old=old, new=new.strip(), targets=targets.split(), tests=tests))


def layout_free(text):
    """A pattern for `text` in which any white space may stand between two tokens
    (at least some between two words, which must stay apart)."""
    tokens = re.findall(r"\w+|\S", text)
    parts = [re.escape(tokens[0])]
    for a, b in zip(tokens, tokens[1:]):
        parts.append(r"\s+" if re.match(r"\w", a[-1]) and re.match(r"\w", b[0]) else r"\s*")
        parts.append(re.escape(b))
    return re.compile("".join(parts))


for m in muts:
    m["pattern"] = layout_free(m["old"])
if "--list" in wanted:
    for m in muts:
        print(f"{m['name']:30} {m['path']:34} tests: {m['tests']}")
    sys.exit(0)
if wanted:
    unknown = set(wanted) - {m["name"] for m in muts}
    if unknown:
        sys.exit("unknown mutations: " + " ".join(sorted(unknown)))
    muts = [m for m in muts if m["name"] in wanted]

# A pattern that no longer matches means the code moved under the table: stop
# before anything is built rather than report the mutation as merely not applied.
stale = []
for m in muts:
    path = os.path.join(scratch, m["path"])
    count = len(m["pattern"].findall(open(path).read())) if os.path.exists(path) else 0
    if count != 1:
        stale.append(f"  {m['name']}: its text occurs {count} times in {m['path']}")
if stale:
    sys.exit("mutate.sh: mutations that do not fit the code any more (fix the table):\n" + "\n".join(stale))
if check:
    print(f"mutate.sh: all {len(muts)} mutations fit the code")
    sys.exit(0)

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
    # ctest lists skipped tests the same way as failed ones: a skip catches nothing
    failed = [l.split(" - ", 1)[1].split(" (", 1)[0].split("  #", 1)[0] for l in out.splitlines()
              if " - " in l and "(" in l and l.lstrip()[0:1].isdigit() and "(Skipped)" not in l
              and "(Disabled)" not in l]
    total = [l for l in out.splitlines() if "tests passed" in l]
    return failed, (total[0].strip() if total else "no tests ran")

rows = []
for m in muts:
    path = os.path.join(scratch, m["path"])
    text = open(path).read()
    open(path, "w").write(m["pattern"].sub(lambda _: m["new"], text, count=1))
    start = time.time()
    try:
        targets = [] if full else sum((["--target", t] for t in m["targets"]), [])
        if run(["cmake", "--build", build, "-j", jobs] + targets, log) != 0:
            rows.append((m["name"], "NO BUILD", "the mutant does not compile"))
            continue
        failed, summary = ctest(None if full else m["tests"])
        # a pattern that selects no test would make every mutant a survivor
        verdict = "caught" if failed else "NO TESTS" if summary == "no tests ran" else "SURVIVED"
        detail = (", ".join(failed[:3]) + (" ..." if len(failed) > 3 else "")) if failed else summary
        rows.append((m["name"], verdict, f"{time.time() - start:.0f}s; {len(failed)} failing: {detail}"))
    finally:
        open(path, "w").write(text)
        # Back to the unchanged programs: a later mutation's tests may run one of these
        # without rebuilding it, and a stale mutant would make them fail for nothing.
        if run(["cmake", "--build", build, "-j", jobs] + targets, log) != 0:
            sys.exit("the restored copy does not build; see " + log)
    print(f"{rows[-1][0]:30} {rows[-1][1]}", flush=True)

print()
print(f"{'mutation':30} {'result':12} details")
print(f"{'-' * 30} {'-' * 12} {'-' * 40}")
for name, verdict, detail in rows:
    print(f"{name:30} {verdict:12} {detail}")
survivors = sum(1 for r in rows if r[1] != "caught")
print(f"\n{len(rows) - survivors} of {len(rows)} caught")
# A mutant that does not compile tests nothing: the table needs fixing.
if any(r[1] in ("NO BUILD", "NO TESTS") for r in rows):
    sys.exit("mutate.sh: some mutants do not compile or select no test (see the log)")
PYEOF
