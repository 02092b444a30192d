#!/usr/bin/env python3
"""Writes a shader code table: N little-endian 16-bit code sizes (512 unless --entries says
otherwise), then the codes back to back in entry order. An entry without code has size 0.

Usage: make_code_table.py OUTPUT [--entries N] [--members FILE] [INDEX=FILE ...]

A members file names one entry a line, "INDEX FILE".
"""
import struct
import sys


def main(argv):
    args = argv[1:]
    if not args:
        sys.exit(__doc__)
    output, args = args[0], args[1:]
    entries = 512
    items = []
    while args:
        arg = args.pop(0)
        if arg in ("--entries", "--members") and not args:
            sys.exit("make_code_table.py: %s needs a value" % arg)
        if arg == "--entries":
            entries = int(args.pop(0))
        elif arg == "--members":
            with open(args.pop(0)) as f:
                items += ["=".join(line.split(None, 1)) for line in f.read().splitlines() if line.strip()]
        else:
            items.append(arg)
    codes = [b""] * entries
    for item in items:
        index, _, path = item.partition("=")
        if not index.isdigit() or int(index) >= entries or not path:
            sys.exit("make_code_table.py: expected INDEX=FILE with INDEX below %d, not %r" % (entries, item))
        with open(path, "rb") as f:
            codes[int(index)] = f.read()
        if len(codes[int(index)]) > 0xFFFF:
            sys.exit("make_code_table.py: %s is larger than a 16-bit size" % path)
    with open(output, "wb") as out:
        out.write(struct.pack("<%dH" % entries, *(len(code) for code in codes)))
        for code in codes:
            out.write(code)


if __name__ == "__main__":
    main(sys.argv)
