#!/usr/bin/env python3
"""Writes one translation unit that compiles several test programs of a folder together.

    make_test_batch.py OUTPUT SOURCE...

Each SOURCE (a path the compiler finds on its include path) is included inside a namespace of
its own, so that the file-local names of two programs (helpers in anonymous namespaces, static
functions) never meet. The headers they include are included first, at global scope, so that
the includes inside each namespace find them already read. The programs' tests keep their own
source file (__FILE__), which is how a test and a global environment find their program.

What a shared unit saves is the parse of GoogleTest, the system headers and the engine's headers
once per program rather than once per batch.
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "UnityBuild"))
from make_units import write_if_changed  # noqa: E402

INCLUDE = re.compile(r"^\s*#\s*include\s*[<\"]")
CONDITIONAL = re.compile(r"^\s*#\s*(if|ifdef|ifndef)\b")


def includes_of(path):
    """The program's include lines, in order; an include under a condition stops the batch."""
    lines = []
    depth = 0
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if CONDITIONAL.match(line):
                depth += 1
            elif re.match(r"^\s*#\s*endif\b", line):
                depth -= 1
            elif INCLUDE.match(line):
                if depth > 0:
                    sys.exit(f"{path}:{number}: an include under a condition cannot be read ahead; "
                             "compile this program alone")
                lines.append(line.strip())
    return lines


def main():
    output, root, sources = sys.argv[1], sys.argv[2], sys.argv[3:]
    text = [f"// Made by {os.path.basename(__file__)}: {len(sources)} test programs compiled as one unit.\n"]
    seen = set()
    for source in sources:
        for line in includes_of(os.path.join(root, source)):
            if line not in seen:
                seen.add(line)
                text.append(line + "\n")
    for source in sources:
        program = re.sub(r"[^A-Za-z0-9_]", "_", os.path.splitext(os.path.basename(source))[0])
        text.append(f"\nnamespace NmTestProgram_{program} {{\n#include \"{source}\"\n}}\n")
    # Left untouched when nothing changed, so that the unit is not compiled again for nothing.
    write_if_changed(output, "".join(text))


if __name__ == "__main__":
    main()
