#!/usr/bin/env python3
"""Prints the longest tests of a ctest run, read from ctest's console output.

    ctest ... | tee ctest-output.txt
    tools/ci/slowest.py ctest-output.txt [--count 10]

A test that waits for another to end (a window waiting for the focus, a lock held too long)
shows here long before its time reaches its timeout.
"""
import argparse
import re
import sys

# "  3/145 Test  #12: NmHeapTest ..............   Passed    3.21 sec"
# " 17/145 Test  #40: NmSoundWinTest ..........***Failed  120.05 sec"
LINE = re.compile(r"Test\s+#\d+:\s+(?P<name>\S+)\s+\.*\s*(?P<result>.*?)\s+(?P<seconds>\d+(?:\.\d+)?)\s+sec\s*$")


def read_times(lines):
    """(seconds, name, result) for every test line, in the order ctest printed them."""
    times = []
    for line in lines:
        match = LINE.search(line)
        if match:
            result = match.group("result").lstrip("*").strip() or "Passed"
            times.append((float(match.group("seconds")), match.group("name"), result))
    return times


def read_console(doc, option, default, what, tool):
    """The CI console tools' arguments (the console's path and one count option) and the
    console's lines ('-': standard input); no lines, after a line saying why, when unreadable."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("output", help="ctest's console output ('-' for standard input)")
    parser.add_argument(option, type=int, default=default, help=what)
    args = parser.parse_args()
    if args.output == "-":
        return args, sys.stdin.readlines()
    try:
        with open(args.output, encoding="utf-8", errors="replace") as stream:
            return args, stream.readlines()
    except OSError as error:
        print(f"{tool}: no console to read ({error.strerror}: {args.output})")
        return args, None


def main():
    args, lines = read_console(__doc__, "--count", 10, "how many tests to print", "slowest")
    if lines is None:
        return 1
    times = read_times(lines)
    if not times:
        print("slowest: no test times in the output")
        return 1
    times.sort(key=lambda t: t[0], reverse=True)
    print(f"The {min(args.count, len(times))} longest of {len(times)} tests:")
    for seconds, name, result in times[: args.count]:
        print(f"  {seconds:8.1f} s  {name}{'' if result == 'Passed' else '  (' + result + ')'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
