#!/usr/bin/env python3
"""Checks vorn's results.jsonl and prints a summary of its stages and factors.

Every line must be whole (ended by a line feed), be one JSON object, and end
with the member "checksum": the CRC-32 (zlib, PNG) of the line's bytes from its
first byte up to, not including, the ',"checksum":' that introduces it, in 8
upper-case hex digits. A line that names its "device" must also carry the
other facts of its run, each of its type: "build" (text), "stage_start" (UTC,
2027-01-04T00:50:00Z), "elapsed_seconds" (a number, not negative), "resumed",
"nocheck" and "test_mode" (true or false), and "host" (text) where it has no
"computer". Exit status 0 when every line passes, 1 when one does not, 2 when
the file cannot be read.

    python3 scripts/results_jsonl.py [results.jsonl]
"""
import json
import re
import sys
import zlib

CHECKSUM = re.compile(rb',"checksum":"([0-9A-F]{8})"\}\n\Z')


def check_line(raw):
    """The parsed object of one line, or raise ValueError with the reason."""
    if not raw.endswith(b"\n"):
        raise ValueError("not whole (no line feed at its end)")
    at = raw.rfind(b',"checksum":')
    m = CHECKSUM.match(raw, at) if at >= 0 else None
    if m is None:
        raise ValueError("does not end with its checksum")
    if int(m.group(1), 16) != zlib.crc32(raw[:at]):
        raise ValueError("checksum %s does not match its content" % m.group(1).decode())
    try:
        record = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        raise ValueError("not a JSON object: %s" % e) from None
    if not isinstance(record, dict) or list(record)[-1:] != ["checksum"]:
        raise ValueError("not a JSON object ending with its checksum")
    if "device" in record:
        check_run_facts(record)
    return record


STAGE_START = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\Z")


def check_run_facts(record):
    """The members that say which run made the line; raise ValueError when one is missing or wrong."""
    def text(name):
        if not isinstance(record.get(name), str):
            raise ValueError("its %s is missing or not text" % name)
    for name in ("device", "build"):
        text(name)
    if "computer" not in record:
        text("host")
    if not isinstance(record.get("stage_start"), str) or not STAGE_START.match(record["stage_start"]):
        raise ValueError("its stage_start is missing or not a UTC time")
    elapsed = record.get("elapsed_seconds")
    if isinstance(elapsed, bool) or not isinstance(elapsed, (int, float)) or elapsed < 0:
        raise ValueError("its elapsed_seconds is missing or not a number of seconds")
    for name in ("resumed", "nocheck", "test_mode"):
        if not isinstance(record.get(name), bool):
            raise ValueError("its %s is missing or not true or false" % name)


def number_name(record):
    if record.get("worktype") == "F":
        return "k*2^%d+1" % record["exponent"]
    return "MM%d" % record["exponent"]


def factor_text(record, factor):
    if isinstance(factor, dict):
        return "F%d has a factor: %s" % (factor["m"], factor["factor"])
    return "%s has a factor: %s" % (number_name(record), factor)


def main(argv):
    path = argv[1] if len(argv) > 1 else "results.jsonl"
    try:
        with open(path, "rb") as f:
            lines = f.read().splitlines(keepends=True)
    except OSError as e:
        print("%s: %s" % (path, e.strerror))
        return 2
    bad = 0
    records = []
    for number, raw in enumerate(lines, 1):
        try:
            records.append(check_line(raw))
        except ValueError as e:
            print("%s: line %d: %s" % (path, number, e))
            bad += 1
    partial = sum(1 for r in records if not r.get("range_complete"))
    factors = [(r, f) for r in records for f in r.get("factors", [])]
    unlisted = sum(max(0, r.get("factor_count", 0) - len(r.get("factors", []))) for r in records)
    print("%s: %d lines, %s" % (path, len(lines), "every checksum right" if bad == 0 else "%d bad" % bad))
    print("stages: %d (%d complete, %d partially tested)" % (len(records), len(records) - partial, partial))
    flagged = [(name, sum(1 for r in records if r.get(name) is True)) for name in ("resumed", "nocheck", "test_mode")]
    if any(n for _, n in flagged):
        print("  " + ", ".join("%s: %d" % (name, n) for name, n in flagged if n))
    print("factors: %d" % len(factors) + (" (and %d counted but not listed)" % unlisted if unlisted else ""))
    for r, f in factors:
        print("  %s [TF:%d:%d]" % (factor_text(r, f), r["bit_min"], r["bit_max"]))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
