#!/usr/bin/env python3
"""Lists the model shader pack: the 18 families of the model shader choice in pack order, each
entry decoded from its index into the definitions of ModelVertex.hlsl or ModelPixel.hlsl.

Usage: make_model_shaders.py TEMPLATE_DIR OUTPUT_DIR [PARTS]

Writes OUTPUT_DIR/model.<part>.list (the compiler tool's input, one shader a line, split into
PARTS lists, default 1, that the build runs side by side) and
OUTPUT_DIR/model.members ("INDEX FILE" a line, for make_code_table.py). Entries whose
definitions come out the same share one compiled member.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from make_shader_list import write_parts  # noqa: E402

VERTEX, PIXEL = "ModelVertex.hlsl", "ModelPixel.hlsl"


def triples(top):
    """The non-increasing triples over 0..top in lexicographic order: a light combination's
    number is its place here."""
    return [(a, b, c) for a in range(top + 1) for b in range(a + 1) for c in range(b + 1)]


LIGHT_KINDS = triples(3)       # 20: kinds 0 off, 1 point, 2 spot, 3 directional
# The pixel shaders lit per vertex (and the toon ones among them) have a digit H for the ten
# reduced combinations (0 off, 1 point or spot, 2 directional); the vertex lights them, so the
# ten share one code and one compile.
REDUCED_KINDS = triples(2)
assert len(REDUCED_KINDS) == 10


# With shadow maps (S) the three-light pair lights each pixel as the six-light pair does, by
# as many lights as the combination has: each of the first three lights takes the shadow of the
# maps it casts into, which a sum of the lights made per vertex cannot tell apart.
def three_light_vs(s, t, b, f, g):
    return vs(1, t, b, f, 1) if s else vs(0, t, b, f, 0, LIGHT_KINDS[g])


def three_light_ps(s, h, a, **material):
    if s:
        return ps(1, a, s=1, c=sum(1 for kind in REDUCED_KINDS[h] if kind), **material)
    return ps(0, a, **material)


def digits(index, *radices):
    """index split into mixed-radix digits, the first radix the most significant."""
    out = []
    for radix in reversed(radices):
        out.append(index % radix)
        index //= radix
    assert index == 0
    return list(reversed(out))


def vs(pass_, t, b, f=0, s=0, kinds=(0, 0, 0)):
    d = {"PASS": pass_, "T": t, "B": b, "F": f, "S": s}
    if pass_ == 0:
        d.update({"K0": kinds[0], "K1": kinds[1], "K2": kinds[2]})
    return VERTEX, "vs_4_0", d


def ps(pass_, a, b=0, s=0, toon=0, l=0, n=0, m=0, sm=0, c=0):
    return PIXEL, "ps_4_0", {"PASS": pass_, "A": a, "B": b, "S": s, "TOON": toon, "L": l, "N": n, "M": m, "SM": sm,
                             "C": c}


def toon_shadow(i):
    # Kind 1 at N x 2 + A, kind 2 at 12 + SM x 4 + A: the same depth output for all.
    return ps(4, i % 2)


# (name, entries, entry(index) -> (template, profile, definitions)), in pack order.
FAMILIES = [
    ("NMDPS_OutputMode", 2, lambda i: ps(5, 0, b=i)),
    ("NMDVS_SixLight", 48, lambda i: (lambda s, t, b, f: vs(1, t, b, f, s))(*digits(i, 2, 3, 2, 4))),
    ("NMDPS_SixLightToon1", 192,
     lambda i: (lambda s, n, m, b, c, a: ps(1, a, b, s, 1, n=n, m=m, c=c + 1))(*digits(i, 2, 2, 2, 2, 6, 2))),
    ("NMDPS_SixLightToon2", 72, lambda i: (lambda s, sm, c, a: ps(1, a, 0, s, 2, sm=sm, c=c + 1))(*digits(i, 2, 3, 6, 2))),
    ("NMDPS_SixLight", 240, lambda i: (lambda s, l, b, c, a: ps(1, a, b, s, l=l, c=c + 1))(*digits(i, 2, 5, 2, 6, 2))),
    ("NMDPS_MaterialType", 18, lambda i: ps(3, i % 2)),
    ("NMDVS_OutlineShadowMap", 6, lambda i: (lambda t, b: vs(3, t, b))(*digits(i, 3, 2))),
    ("NMDVS_Outline", 24, lambda i: (lambda t, b, f: vs(3, t, b, f))(*digits(i, 3, 2, 4))),
    ("NMDVS_ShadowMap", 6, lambda i: (lambda t, b: vs(4, t, b))(*digits(i, 3, 2))),
    ("NMDVS_Unlit", 24, lambda i: (lambda t, b, f: vs(2, t, b, f))(*digits(i, 3, 2, 4))),
    ("NMDVS_ThreeLight", 960, lambda i: three_light_vs(*digits(i, 2, 3, 2, 4, 20))),
    ("NMDPS_ShadowMapToon", 24, toon_shadow),
    ("NMDPS_ShadowMap", 2, lambda i: ps(4, i)),
    ("NMDPS_UnlitToon", 8, lambda i: ps(2, i % 2)),
    ("NMDPS_Unlit", 10, lambda i: (lambda l, a: ps(2, a, l=l))(*digits(i, 5, 2))),
    ("NMDPS_ThreeLightToon1", 320,
     lambda i: (lambda s, n, m, b, h, a: three_light_ps(s, h, a, b=b, toon=1, n=n, m=m))(*digits(i, 2, 2, 2, 2, 10, 2))),
    ("NMDPS_ThreeLightToon2", 120,
     lambda i: (lambda s, sm, h, a: three_light_ps(s, h, a, toon=2, sm=sm))(*digits(i, 2, 3, 10, 2))),
    ("NMDPS_ThreeLight", 400,
     lambda i: (lambda s, l, b, h, a: three_light_ps(s, h, a, b=b, l=l))(*digits(i, 2, 5, 2, 10, 2))),
]
PACK_ENTRIES = 2476
assert sum(count for _, count, _ in FAMILIES) == PACK_ENTRIES


def members():
    """(index, template, profile, definitions) of every entry in pack order."""
    index = 0
    for _, count, entry in FAMILIES:
        for i in range(count):
            template, profile, defines = entry(i)
            yield index, template, profile, defines
            index += 1


def main(argv):
    if len(argv) not in (3, 4):
        sys.exit(__doc__)
    templates, out = argv[1], argv[2]
    parts = int(argv[3]) if len(argv) == 4 else 1
    os.makedirs(os.path.join(out, "model"), exist_ok=True)
    compiled = {}
    lines, index_lines = [], []
    for index, template, profile, defines in members():
        key = (template, profile, tuple(sorted(defines.items())))
        if key not in compiled:
            name = "Model_%03d_%s.%s" % (len(compiled), "vs" if template == VERTEX else "ps",
                                          "vso" if template == VERTEX else "pso")
            output = os.path.join(out, "model", name)
            compiled[key] = output
            definitions = " ".join("%s=%s" % item for item in key[2])
            lines.append(" ".join([output, os.path.join(templates, template), "main", profile, definitions]))
        index_lines.append("%d %s" % (index, compiled[key]))
    write_parts(out, "model", lines, parts)
    with open(os.path.join(out, "model.members"), "w") as f:
        f.write("\n".join(index_lines) + "\n")


if __name__ == "__main__":
    main(sys.argv)
