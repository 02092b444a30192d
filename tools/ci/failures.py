#!/usr/bin/env python3
"""Prints the failed checks of each failed test of a ctest run, read from ctest's console output.

    ctest --output-on-failure ... | tee ctest-output.txt
    tools/ci/failures.py ctest-output.txt [--lines 40]

A failed test's whole output can run to thousands of lines; the end of the console shows only
its checks: each failure line with what it compared, the fuzz and crash reports, and the names
of the failed cases, at most --lines a test.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from slowest import LINE as STATUS, read_console  # noqa: E402

START = re.compile(r"^\s+Start\s+\d+:")
SUMMARY = re.compile(r"^\d+% tests passed")
# A check's first line; the lines after it, up to the next marker or blank line, say what it
# compared and which case it was.
FAILURE = re.compile(r": Failure$|^fuzz: |^crash|^\[  FAILED  \]")
EXPLAINING = 8


def failed_outputs(lines):
    """(name, result, output lines) for every test ctest printed as not passed."""
    failed, current = [], None
    for raw in lines:
        line = raw.rstrip("\r\n")
        status = STATUS.search(line)
        if status or START.match(line) or SUMMARY.match(line):
            current = None
        result = (status.group("result").lstrip("*").strip() or "Passed") if status else ""
        if status and result != "Passed":
            current = (status.group("name"), result, [])
            failed.append(current)
        elif current is not None:
            current[2].append(line)
    return failed


def checks(output, limit):
    """The failure lines of one test's output with the lines that explain each, up to limit."""
    kept, explaining = [], 0
    for line in output:
        if FAILURE.search(line):
            kept.append(line)
            explaining = 0 if line.startswith("[") else EXPLAINING
        elif explaining > 0 and line.strip() and not line.startswith("["):
            kept.append(line)
            explaining -= 1
        else:
            explaining = 0
        if len(kept) >= limit:
            kept.append("...")
            break
    return kept


def main():
    args, lines = read_console(__doc__, "--lines", 40, "at most this many lines a test", "failures")
    if lines is None:
        return 1
    failed = failed_outputs(lines)
    for name, result, output in failed:
        print(f"{name} ({result}):")
        found = checks(output, args.lines)
        for line in found or (output[-args.lines:] if output else ["  (no output)"]):
            print(f"  {line}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
