#!/usr/bin/env python3
"""Writes a shader code table: 512 little-endian 16-bit code sizes, then the codes back to back
in entry order. An entry without code has size 0.

Usage: make_code_table.py OUTPUT [INDEX=FILE ...]
"""
import struct
import sys

ENTRIES = 512


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    codes = [b""] * ENTRIES
    for item in argv[2:]:
        index, _, path = item.partition("=")
        if not index.isdigit() or int(index) >= ENTRIES or not path:
            sys.exit("make_code_table.py: expected INDEX=FILE with INDEX below %d, not %r" % (ENTRIES, item))
        with open(path, "rb") as f:
            codes[int(index)] = f.read()
        if len(codes[int(index)]) > 0xFFFF:
            sys.exit("make_code_table.py: %s is larger than a 16-bit size" % path)
    with open(argv[1], "wb") as out:
        out.write(struct.pack("<%dH" % ENTRIES, *(len(code) for code in codes)))
        for code in codes:
            out.write(code)


if __name__ == "__main__":
    main(sys.argv)
