#!/usr/bin/env python3
"""Writes the first program of README.md to a source file for the build to compile.

Usage: extract_readme_example.py README.md OUTPUT.cpp

The program is the first ```cpp block after the heading "## A first program". The output is
rewritten only when its text changes, so an unrelated edit of the README recompiles nothing.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "UnityBuild"))
from make_units import write_if_changed  # noqa: E402

HEADING = "## A first program"


def first_program(lines):
    try:
        start = lines.index(HEADING)
    except ValueError:
        raise SystemExit(f"README.md has no heading '{HEADING}'")
    block = None
    for line in lines[start + 1:]:
        if block is None:
            if line.startswith("## "):
                break
            if line.strip() == "```cpp":
                block = []
        elif line.strip() == "```":
            return block
        else:
            block.append(line)
    raise SystemExit(f"README.md has no closed ```cpp block under '{HEADING}'")


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = f.read().splitlines()
    text = "// Taken out of README.md by tools/ReadmeExample/extract_readme_example.py: edit it there.\n"
    text += "\n".join(first_program(lines)) + "\n"
    write_if_changed(sys.argv[2], text)


if __name__ == "__main__":
    main()
