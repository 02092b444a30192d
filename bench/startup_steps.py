#!/usr/bin/env python3
"""Prints the step table of the engine's start-ups that one log holds.

Usage: startup_steps.py [Log.txt]

Run the start-up rows first, for example from build/benchrun:
    ../../tools/wine/run.sh .. ../bench/NmBench.exe --only engine --reps 9 startup
Every start of the program appends its lines to Log.txt, between "Nimbalの初期化処理開始" and
"Nimbalの初期化処理終了". A step runs from a line of the start's first level (one TAB) to the
next such line or the end of the start, and is named after the line it starts from. The table
gives, per renderer, the milliseconds of each step as the median over the warm starts (every
start but the first of its renderer), the steps under a millisecond summed on one line, then
the start's whole time.
"""
import re
import statistics
import sys

BEGIN = "Nimbalの初期化処理開始"
END = "Nimbalの初期化処理終了"
LINE = re.compile(r"^(\d+):(\t*)(.*)$")


def starts(lines):
    """Each start as a list of (ms, level, text), the end line last."""
    current = None
    for line in lines:
        m = LINE.match(line)
        if not m:
            continue
        ms, level, text = int(m.group(1)), len(m.group(2)), m.group(3).strip()
        if level == 0 and text.startswith(BEGIN):
            current = [(ms, 0, text)]
        elif current is not None:
            current.append((ms, level, text))
            if level == 0 and text.startswith(END):
                yield current
                current = None


def renderer(start):
    texts = " ".join(text for _, _, text in start)
    return "Direct3D 11" if "d3d11.dll" in texts else "Direct3D 9"


def steps(start):
    """(step name, ms) in order; a step's name drops the figures that change from start to start."""
    firsts = [(ms, text) for ms, level, text in start if level == 1] + [(start[-1][0], None)]
    out = []
    for (ms, text), (next_ms, _) in zip(firsts, firsts[1:]):
        name = re.sub(r"[\d.]+(MB|GHz|KHz)", r"#\1", text)[:60]
        out.append((name, next_ms - ms))
    return out


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "Log.txt"
    with open(path, encoding="utf-8-sig", errors="replace") as f:
        lines = f.read().splitlines()
    by_renderer = {}
    for start in starts(lines):
        by_renderer.setdefault(renderer(start), []).append(start)
    for name, all_starts in by_renderer.items():
        warm = all_starts[1:] or all_starts
        order, times = [], {}
        for start in warm:
            for step, ms in steps(start):
                if step not in times:
                    order.append(step)
                    times[step] = []
                times[step].append(ms)
        totals = [start[-1][0] - start[0][0] for start in warm]
        print(f"{name}: {len(warm)} warm starts of {len(all_starts)}")
        small, small_ms = 0, 0.0
        for step in order:
            ms = statistics.median(times[step])
            if ms < 1:
                small, small_ms = small + 1, small_ms + ms
            else:
                print(f"  {ms:6.1f} ms  after: {step}")
        print(f"  {small_ms:6.1f} ms  the {small} steps under a millisecond")
        print(f"  {statistics.median(totals):6.1f} ms  the whole start")


if __name__ == "__main__":
    main()
