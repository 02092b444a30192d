#!/usr/bin/env python3
"""Counts the instruction slots of assembled Direct3D 9 pixel shaders and fails on any program
over its model's limits. Wine's assembler and device take ps_2_0 code past the limits a real
device enforces, so the build checks what a driver would refuse.

Usage: check_shader_slots.py MODELS STAMP
MODELS has "FILE MODEL" lines (MODEL ps_2_0 or ps_3_0); STAMP is written when all fit.
"""
import struct
import sys

# ps_2_0: 64 arithmetic and 32 texture slots; ps_3_0 at least 512 slots of either kind.
LIMITS = {"ps_2_0": (64, 32), "ps_3_0": (512, 512)}
# Opcodes that take no slot (declarations, definitions, the end of a comment-free stream).
FREE = {0x0000, 0x001F, 0x0051, 0x002F, 0x0030}   # nop, dcl, def, defb, defi
TEXTURE = {0x0041, 0x0042, 0x005D, 0x005F}         # texkill, texld, texldd, texldl
# Macro instructions that count more than one arithmetic slot in ps_2_0.
COST = {0x0012: 2, 0x0020: 3, 0x0024: 3, 0x0014: 4, 0x0015: 3, 0x0016: 4, 0x0017: 3, 0x0018: 2,
        0x0021: 2, 0x0025: 8}                      # lrp, pow, nrm, m4x4, m4x3, m3x4, m3x3, m3x2, crs, sincos


def count(code):
    """(model name, arithmetic slots, texture slots) of a pixel shader's bytecode."""
    words = struct.unpack("<%dI" % (len(code) // 4), code[:len(code) // 4 * 4])
    if not words or words[0] >> 16 != 0xFFFF:
        raise ValueError("not a pixel shader")
    model = "ps_%d_%d" % ((words[0] >> 8) & 0xFF, words[0] & 0xFF)
    arithmetic = texture = 0
    i = 1
    while i < len(words):
        token = words[i]
        opcode = token & 0xFFFF
        if opcode == 0xFFFF:
            return model, arithmetic, texture
        if opcode == 0xFFFE:                      # comment: its length in bits 16-30
            i += 1 + ((token >> 16) & 0x7FFF)
            continue
        length = (token >> 24) & 0x0F
        if opcode in TEXTURE:
            texture += 1
        elif opcode not in FREE:
            arithmetic += COST.get(opcode, 1)
        i += 1 + length
    raise ValueError("no end token")


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    failures = []
    with open(argv[1]) as f:
        entries = [line.split() for line in f if line.strip()]
    for path, wanted in entries:
        with open(path, "rb") as f:
            model, arithmetic, texture = count(f.read())
        if model != wanted:
            failures.append("%s: assembled as %s, wanted %s" % (path, model, wanted))
            continue
        arith_limit, tex_limit = LIMITS[model]
        if arithmetic > arith_limit or texture > tex_limit:
            failures.append("%s: %d arithmetic and %d texture slots, %s allows %d and %d" %
                            (path, arithmetic, texture, model, arith_limit, tex_limit))
    if failures:
        sys.exit("check_shader_slots.py:\n  " + "\n  ".join(failures))
    with open(argv[2], "w") as f:
        f.write("%d programs fit\n" % len(entries))


if __name__ == "__main__":
    main(sys.argv)
