#!/usr/bin/env python3
"""Static machine-code figures of the factoring kernels, from nvdisasm output.

For each kernel it finds the modular-squaring loop (the innermost loop with the
most multiplies), counts the instructions on the longest path through its body
(a warp runs every branch one of its lanes takes), the multiplies on that path,
and the per-candidate set-up: the longest path through the candidate loop
outside the squaring loop (--show-setup lists its blocks), and the usual one, of a warp that
finds no factor and keeps no check record. From these and the kernel list it models an upper
bound on candidates per second of an RTX 4090. With --budget it compares the
counts with a budget file and fails when a kernel got worse.
"""
import argparse
import os
import re
import sys
from collections import defaultdict

# RTX 4090: 128 SMs at 2.52 GHz; 4 schedulers issue one warp instruction each
# per clock (128 thread instructions), the integer multiply-add pipe does 64 per
# clock, carry-chained ones at half rate.
SMS, CLOCK_HZ, ISSUE_PER_CLOCK, MAD_PER_CLOCK = 128, 2.52e9, 128, 64

FUNC = re.compile(r"^\.text\.(\S+):$")
LABEL = re.compile(r"^(\.L_x_\d+):$")
INSN = re.compile(r"^\s*/\*([0-9a-f]{4,})\*/\s+(.*?)\s*;\s*$")
TARGET = re.compile(r"`\((\.L_x_\d+)\)")
KERNEL_ROW = re.compile(r"^\s*X\((tolvar_\w+),\s*(MM|F),\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)\)")


def opcode(text):
    """The opcode with its modifiers, without the predicate guard."""
    t = text.split()
    if t and t[0].startswith("@"):
        t = t[1:]
    return t[0] if t else ""


def is_multiply(op):
    # IMAD.MOV, IMAD.SHL and IMAD.IADD are moves, shifts and additions that the
    # compiler puts on the multiply pipe; they are no product halves.
    if op.startswith("IMUL"):
        return True
    return op.startswith("IMAD") and not any(op.startswith(p) for p in ("IMAD.MOV", "IMAD.SHL", "IMAD.IADD"))


def halves(op):
    """Product halves an instruction forms: a wide multiply forms both."""
    if not is_multiply(op):
        return 0
    return 2 if ".WIDE" in op else 1


def on_mad_pipe(op):
    return op.startswith("IMAD") or op.startswith("IMUL")


def is_chained(op):
    return ".X" in op.split(".")[1:] or op.endswith(".X")


def is_jump(op):
    # CALL.REL.NOINC is how the compiler leaves a loop nest to a reconvergence
    # point: a jump, not a call.
    return op.startswith(("BRA", "JMP")) or op.startswith("CALL.REL.NOINC")


def parse(path):
    """{mangled name: [(label or None, opcode, full text)]} in program order."""
    funcs, cur, pending = {}, None, []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            m = FUNC.match(line.strip())
            if m:
                cur = funcs.setdefault(m.group(1), [])
                pending = []
                continue
            if cur is None:
                continue
            m = LABEL.match(line.strip())
            if m:
                pending.append(m.group(1))
                continue
            m = INSN.match(line)
            if m:
                cur.append((pending, opcode(m.group(2)), m.group(2)))
                pending = []
    return funcs


def blocks_of(insns):
    """Basic blocks [(first, last)] and the successor lists."""
    label_at = {}
    starts = {0}
    for i, (labels, op, text) in enumerate(insns):
        for lab in labels:
            label_at[lab] = i
            starts.add(i)
        if is_jump(op) or op.startswith(("EXIT", "RET", "BRX", "JMX")) or op == "BPT":
            starts.add(i + 1)
    starts = sorted(s for s in starts if s < len(insns))
    block_of = {}
    blocks = []
    for b, s in enumerate(starts):
        e = (starts[b + 1] if b + 1 < len(starts) else len(insns)) - 1
        blocks.append((s, e))
        for i in range(s, e + 1):
            block_of[i] = b
    succ = []
    for b, (s, e) in enumerate(blocks):
        labels, op, text = insns[e]
        out = []
        guarded = text.startswith("@") or re.search(r"BRA\s+!?U?P\d", text) is not None
        if is_jump(op):
            m = TARGET.search(text)
            if m and m.group(1) in label_at:
                out.append(block_of[label_at[m.group(1)]])
            if guarded and b + 1 < len(blocks):
                out.append(b + 1)
        elif op.startswith(("EXIT", "RET")):
            if guarded and b + 1 < len(blocks):
                out.append(b + 1)
        elif b + 1 < len(blocks):
            out.append(b + 1)
        succ.append(out)
    return blocks, succ


def natural_loops(succ):
    """{header: set of blocks} for every back edge (target dominates source)."""
    n = len(succ)
    pred = defaultdict(list)
    for b, out in enumerate(succ):
        for c in out:
            pred[c].append(b)
    # dominators by the iterative data-flow method (blocks are few)
    order, seen = [], set()
    stack = [(0, iter(succ[0]))]
    seen.add(0)
    while stack:
        b, it = stack[-1]
        nxt = next(it, None)
        if nxt is None:
            order.append(b)
            stack.pop()
        elif nxt not in seen:
            seen.add(nxt)
            stack.append((nxt, iter(succ[nxt])))
    rpo = list(reversed(order))
    dom = {b: set(rpo) for b in rpo}
    dom[0] = {0}
    changed = True
    while changed:
        changed = False
        for b in rpo[1:]:
            ps = [dom[p] for p in pred[b] if p in dom]
            new = set.intersection(*ps) | {b} if ps else {b}
            if new != dom[b]:
                dom[b], changed = new, True
    loops = defaultdict(set)
    for b in rpo:
        for h in succ[b]:
            if h in dom.get(b, ()):
                body, work = {h, b}, ([b] if b != h else [])
                while work:
                    x = work.pop()
                    for p in pred[x]:
                        if p not in body and p in dom and h in dom[p]:
                            body.add(p)
                            work.append(p)
                loops[h] |= body
    return loops


def longest_path(blocks, succ, weight, nodes, src, sinks, skip=frozenset(), path=None):
    """Longest weighted path from src to any of sinks within nodes, ignoring
    edges back to src (the loop's back edges) and nodes in skip. Returns the
    path's weight tuple sums (first component decides); a list given as path
    receives the path's blocks."""
    memo = {}

    def best(b, depth=0):
        if b in memo:
            return memo[b]
        memo[b] = None  # guards against cycles of inner loops
        here = weight[b]
        cands = [(here, None)] if b in sinks else []
        for c in succ[b]:
            if c == src or c not in nodes or c in skip:
                continue
            sub = best(c, depth + 1)
            if sub is not None:
                cands.append((tuple(x + y for x, y in zip(here, sub[0])), c))
        memo[b] = max(cands, key=lambda w: w[0]) if cands else None
        return memo[b]

    sys.setrecursionlimit(100000)
    top = best(src)
    if top is None:
        return None
    if path is not None:
        b = src
        while b is not None:
            path.append(b)
            b = memo[b][1]
    return top[0]


INC = re.compile(r"^IADD3 (R\d+), \1, (-?0x[0-9a-f]+), RZ$")


def unroll_factor(insns, blocks, body):
    """Passes of the source loop in one pass of the machine loop: the step of the counter
    that the loop compares, up or down (1 where none is found)."""
    texts = [insns[i][2] for b in body for i in range(blocks[b][0], blocks[b][1] + 1)]
    for t in texts:
        m = INC.match(t)
        if m and any(t2.startswith("ISETP") and re.search(m.group(1) + r"\b", t2) for t2 in texts):
            return abs(int(m.group(2), 16))
    return 1


def analyse(insns, width, lazy):
    """width: the kernel's words; lazy: every q of the kernel leaves the exponentiation's
    headroom (kLazyShift leading zero bits), so it runs the loop without subtractions."""
    blocks, succ = blocks_of(insns)

    def w(b):
        s, e = blocks[b]
        ops = [insns[i][1] for i in range(s, e + 1)]
        mult = sum(is_multiply(o) for o in ops)
        pipe = sum((2 if is_chained(o) else 1) for o in ops if on_mad_pipe(o))
        half = sum(halves(o) for o in ops)
        return (e - s + 1, mult, pipe, half)

    weight = [w(b) for b in range(len(blocks))]
    loops = natural_loops(succ)
    innermost = {h: body for h, body in loops.items()
                 if not any(h2 != h and h2 in body for h2 in loops)}
    if not innermost:
        return None
    # per innermost loop: the longest path through its body over the squarings it makes in
    # one pass (the compiler unrolls the narrow widths' loops)
    per_loop = {}
    for h, body in innermost.items():
        latches = {b for b in body if h in succ[b]}
        path = longest_path(blocks, succ, weight, body, h, latches)
        if path:
            n = unroll_factor(insns, blocks, body)
            per_loop[h] = tuple(x // n for x in path)
    # the squaring loops of the kernel's own width: the one with the most multiplies per
    # squaring, which subtracts after every squaring, and the one of a q with headroom,
    # whose remainder is a word shorter (a few multiplies fewer, where the next narrower
    # width's loop has about ((width-1)/width)^2 of them: the cut is halfway between).
    # A kernel whose q all have the headroom runs the latter.
    top = max(v[1] for v in per_loop.values())
    cut = top * (1 + ((width - 1) / width) ** 2) / 2
    own = [h for h in per_loop if per_loop[h][1] > cut]
    if lazy:
        sq_head = min(own, key=lambda h: per_loop[h][0])
    else:
        sq_head = max(own, key=lambda h: per_loop[h][1])
    sq_body = innermost[sq_head]
    per_sq = per_loop[sq_head]
    # the candidate loop: the smallest loop that holds the squaring loop
    outer = [h for h, body in loops.items() if h != sq_head and sq_body <= body]
    setup = usual = None
    setup_path = []
    if outer:
        c_head = min(outer, key=lambda h: len(loops[h]))
        c_body = loops[c_head]
        c_latches = {b for b in c_body if c_head in succ[b]}
        # the squaring loops of narrower widths are other candidates' paths; a
        # loop around the latch is the warp's wait for its lanes (VOTE, YIELD)
        other_loops = set()
        for h, body in loops.items():
            if h not in (c_head, sq_head) and body < c_body and not (body & c_latches):
                other_loops |= body
        zero = (0, 0, 0, 0)
        # collapse the squaring loop into its header: the path may enter it and
        # leave through any of its exits, at no cost
        exits = {c for b in sq_body for c in succ[b] if c not in sq_body}
        succ2 = [list(s) for s in succ]
        succ2[sq_head] = sorted(exits)
        weight2 = list(weight)
        for b in sq_body:
            weight2[b] = zero
        nodes = (c_body - sq_body) | {sq_head}
        before = longest_path(blocks, succ2, weight2, nodes, c_head, {sq_head}, other_loops, setup_path)
        after = longest_path(blocks, succ2, weight2, nodes, sq_head, c_latches, other_loops, setup_path)
        if before and after:
            setup = tuple(x + y for x, y in zip(before, after))
            usual = usual_setup(blocks, insns, succ2, weight2, nodes, c_head, sq_head, c_latches, other_loops, per_sq)
    return {"insns_per_sq": per_sq[0], "mult_per_sq": per_sq[1], "pipe_per_sq": per_sq[2], "halves_per_sq": per_sq[3],
            "setup": setup[0] if setup else 0, "setup_pipe": setup[2] if setup else 0,
            "usual": usual[0] if setup else 0, "usual_pipe": usual[2] if setup else 0,
            "setup_blocks": [(blocks[b], weight2[b]) for b in setup_path] if setup else []}


# the global stores and atomics of the candidate loop: the found factor's report and the
# check record, which a warp runs only when one of its lanes found a factor, or in the
# first warp of block 0
RARE = ("ATOMG", "STG", "RED")


def usual_setup(blocks, insns, succ, weight, nodes, c_head, sq_head, latches, skip, per_sq):
    """The set-up of a warp that finds no factor and keeps no record: the longest path
    without the rare blocks that a branch goes around, less a squaring that the compiler moved next to the loop (the
    remainder of an unrolled loop, which the model counts among the squarings). Such a
    block is found as one within two blocks of the loop on the path whose instructions and
    multiplies are within a fifth of a squaring's."""
    # a block that also ends in a jump may carry the loop's own branch beside predicated
    # stores, which every warp issues: only blocks that a branch goes around are left out
    def ops(b):
        return [insns[i][1] for i in range(blocks[b][0], blocks[b][1] + 1)]

    rare = {b for b in nodes if any(o.startswith(RARE) for o in ops(b)) and not any(is_jump(o) for o in ops(b))}
    path = []
    parts = [longest_path(blocks, succ, weight, nodes, c_head, {sq_head}, skip | rare, path),
             longest_path(blocks, succ, weight, nodes, sq_head, latches, skip | rare, path)]
    if None in parts:  # a rare block on every path: keep them
        path = []
        parts = [longest_path(blocks, succ, weight, nodes, c_head, {sq_head}, skip, path),
                 longest_path(blocks, succ, weight, nodes, sq_head, latches, skip, path)]
    total = tuple(x + y for x, y in zip(*parts))
    at = [i for i, b in enumerate(path) if b == sq_head]
    near = {path[i] for a in at for i in range(a - 2, a + 3) if 0 <= i < len(path) and path[i] != sq_head}
    for b in near:
        w = weight[b]
        if abs(w[0] - per_sq[0]) <= per_sq[0] / 5 and abs(w[1] - per_sq[1]) <= per_sq[1] / 5:
            total = tuple(x - y for x, y in zip(total, w))
    return total


def kernel_rows(listfile):
    rows = []
    with open(listfile) as f:
        for line in f:
            m = KERNEL_ROW.match(line)
            if m:
                rows.append({"name": m.group(1), "family": m.group(2), "n_min": int(m.group(3)), "n_max": int(m.group(4)),
                             "bits": int(m.group(6)), "W": int(m.group(7))})
    return rows


def lazy_shift_of(path):
    """The leading zero bits of q from which the exponentiation skips the subtractions."""
    with open(path) as f:
        m = re.search(r"constexpr unsigned int kLazyShift = (\d+);", f.read())
    if not m:
        sys.exit(f"sass_stats: no kLazyShift in {path}")
    return int(m.group(1))


def squarings(row):
    """Squarings of one candidate at the kernel's top bit level: for MM_p, p of them less
    the start; for the Fermat kernels, F_(n-2) at the smallest n of the range (the
    largest for the kernels from n = 0, whose small n need hardly any)."""
    if row["family"] == "MM":
        e = row["n_min"]
    else:
        e = (row["n_min"] if row["n_min"] >= 32 else row["n_max"]) - 2
    bits = row["bits"]
    t = (bits - 2).bit_length() - 1  # 2^t <= bits - 1
    return max(e - t, 0)


def cycles(insns, pipe):
    return max(insns / ISSUE_PER_CLOCK, pipe / MAD_PER_CLOCK)


# opcodes that tell which part of the set-up a block is: the list read, the
# reciprocal's float start and count of leading zeros, the report and the record
LANDMARKS = ("LDS", "MUFU", "FLO", "I2F", "F2I", "ATOMG", "STG")


def show_setup(name, insns, setup_blocks):
    """The blocks of a kernel's set-up path in path order: instructions, multiplies, landmarks."""
    print(f"{name}: the set-up path")
    last = None
    for (s, e), w in setup_blocks:
        if (s, e) == last:
            continue  # the squaring loop ends one half of the path and starts the other
        last = (s, e)
        ops = [insns[i][1] for i in range(s, e + 1)]
        marks = sorted({o.split(".")[0] for o in ops if o.startswith(LANDMARKS)})
        what = "the squaring loop" if w[0] == 0 else " ".join(marks)
        print(f"  [{s:5}..{e:5}] {w[0]:4} instructions {w[1]:3} multiplies  {what}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", required=True, help="the kernel list header")
    ap.add_argument("--regs", help="file of 'kernel registers' lines")
    ap.add_argument("--budget", help="budget file to check against")
    ap.add_argument("--write-budget", help="write the counts as a budget file")
    ap.add_argument("--arch", required=True)
    ap.add_argument("--show-setup", metavar="KERNEL", help="list the blocks on the set-up path of KERNEL")
    ap.add_argument("sass", nargs="+")
    a = ap.parse_args()

    funcs = {}
    for p in a.sass:
        funcs.update(parse(p))
    regs = {}
    if a.regs:
        with open(a.regs) as f:
            for line in f:
                k, v = line.split()
                regs[k] = int(v)
    rows = kernel_rows(a.list)
    lazy_shift = lazy_shift_of(os.path.join(os.path.dirname(a.list), "powmod.cuh"))
    print(f"{a.arch}: per squaring on its longest path, per candidate set-up, RTX 4090 model bound")
    print(f"{'kernel':32} {'W':>2} {'sq':>4} {'ins/sq':>7} {'mul/sq':>7} {'halves':>6} {'ins/mul':>7} {'ins/half':>8} "
          f"{'iss/pipe':>8} {'setup':>6} {'usual':>6} {'usual/sq':>8} {'in time':>7} {'regs':>5} {'Mcand/s':>9}")
    results, bad = {}, False
    for row in rows:
        name = row["name"]
        mangled = [k for k in funcs if k.startswith(f"_Z{len(name)}{name}")]
        if not mangled:
            print(f"{name:32} not found")
            bad = True
            continue
        r = analyse(funcs[mangled[0]], row["W"], row["bits"] <= 32 * row["W"] - lazy_shift)
        if r is None:
            print(f"{name:32} no loop found")
            bad = True
            continue
        if a.show_setup and a.show_setup in name:
            show_setup(name, funcs[mangled[0]], r["setup_blocks"])
        n = squarings(row)
        per_cand = n * cycles(r["insns_per_sq"], r["pipe_per_sq"]) + cycles(r["usual"], r["usual_pipe"])
        rate = SMS * CLOCK_HZ / per_cand / 1e6 if per_cand else 0
        ratio = r["insns_per_sq"] / r["mult_per_sq"] if r["mult_per_sq"] else 0
        half_ratio = r["insns_per_sq"] / r["halves_per_sq"] if r["halves_per_sq"] else 0
        # the squaring's issue slots over the multiply pipe's: above 1 the loop is bound by issue
        issue_pipe = r["insns_per_sq"] / ISSUE_PER_CLOCK / (r["pipe_per_sq"] / MAD_PER_CLOCK) if r["pipe_per_sq"] else 0
        sq_cycles = cycles(r["insns_per_sq"], r["pipe_per_sq"])
        setup_time = cycles(r["usual"], r["usual_pipe"]) / sq_cycles if sq_cycles else 0
        setup_sq = r["usual"] / r["insns_per_sq"] if r["insns_per_sq"] else 0
        rg = regs.get(name, 0)
        print(f"{name:32} {row['W']:>2} {n:>4} {r['insns_per_sq']:>7} {r['mult_per_sq']:>7} {r['halves_per_sq']:>6} {ratio:>7.2f} "
              f"{half_ratio:>8.2f} {issue_pipe:>8.2f} {r['setup']:>6} {r['usual']:>6} {setup_sq:>8.2f} {setup_time:>7.2f} {rg:>5} "
              f"{rate:>9.1f}")
        results[name] = (r["insns_per_sq"], r["mult_per_sq"], r["setup"], rg)
    if a.write_budget:
        with open(a.write_budget, "w") as f:
            f.write(f"# {a.arch}: kernel, instructions per squaring, multiplies per squaring, set-up instructions\n")
            for name, v in results.items():
                f.write(f"{name} {v[0]} {v[1]} {v[2]}\n")
    if a.budget:
        with open(a.budget) as f:
            for line in f:
                if line.startswith("#") or not line.strip():
                    continue
                name, *vals = line.split()
                vals = [int(v) for v in vals]
                got = results.get(name)
                if got is None:
                    print(f"budget: {name} has no figures")
                    bad = True
                    continue
                # registers are the launch bounds' business (ptxas_stats.sh)
                what = ("instructions per squaring", "multiplies per squaring", "set-up instructions")
                for label, g, b in zip(what, got, vals):
                    if g > b:
                        print(f"budget: {name} {label} {g} over its budget of {b}")
                        bad = True
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
