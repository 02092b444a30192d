#!/usr/bin/env python3
"""Writes the list of the Direct3D 11 renderer's built-in shaders: which template, entry point,
profile and definitions make each member of each indexed pack.

Usage: make_shader_list.py TEMPLATE_DIR OUTPUT_DIR [PARTS]

Writes OUTPUT_DIR/shaders.list, the compiler tool's input (one shader a line: OUTPUT SOURCE
ENTRY PROFILE NAME=VALUE...), with the 3D pack's shaders in lists of their own (compiled apart,
so that a change to one set leaves the other), split into PARTS lists OUTPUT_DIR/3d.<part>.list
(default 1) that the build runs side by side, and OUTPUT_DIR/<pack>.members
for each pack, one "INDEX FILE" a line, which make_code_table.py reads. The compiled members land in OUTPUT_DIR/<pack>/; the
image-filter shaders, one template a family under filters/ with the variant table Direct3D 9
shares, land in OUTPUT_DIR/filters/ under their archive names.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "D3D9Shaders"))
from filter_variants import filter_variants  # noqa: E402

# The blend rows' colour paths, and the four sections of the textured pixel shaders: one
# texture, then a blend texture of type 0, 1 and 2.
VARIANTS = 7
TEXTURED_SECTIONS = 4
STANDARD_VERTEX_SHADERS = [
    "Base_VERTEX_NOTEX_2D", "Base_VERTEX2D", "Base_VERTEX_BLENDTEX_2D", "Base_VERTEX_NOTEX_3D",
    "Base_VERTEX_3D", "Base_VERTEX3D", "Base_VERTEX3DSHADER", "Base_VERTEX2DSHADER",
]
# Mask channels in the front end's numbering; -1 is the mask image's own channel.
MASK_CHANNELS = [0, 1, 2, 3]


def base_pack():
    """The 259 members in pack order: (name, template, entry, profile, definitions)."""
    members = []
    for n, name in enumerate(STANDARD_VERTEX_SHADERS):
        members.append((name + ".vso", "StandardVertex.hlsl", "main", "vs_4_0", {"FORMAT": n}))
    for v in range(VARIANTS):
        for a in range(2):
            members.append(("Base_PS_NoTex_V%d_A%d.pso" % (v, a), "StandardPixel.hlsl", "main", "ps_4_0",
                            {"SECTION": 0, "VARIANT": v, "RGB": 0, "VALPHA": 0, "ATEST": a}))
    for section in range(1, TEXTURED_SECTIONS + 1):
        for v in range(VARIANTS):
            for f in range(2):
                for x in range(2):
                    for a in range(2):
                        members.append(("Base_PS_Tex%d_V%d_F%d_X%d_A%d.pso" % (section, v, f, x, a),
                                        "StandardPixel.hlsl", "main", "ps_4_0",
                                        {"SECTION": section, "VARIANT": v, "RGB": f, "VALPHA": x, "ATEST": a}))
    for reverse in range(2):
        members.append(("Base_PS_Mask_R%d.pso" % reverse, "Mask.hlsl", "main", "ps_4_0",
                        {"CHANNEL": -1, "REVERSE": reverse}))
    for reverse in range(2):
        for channel in MASK_CHANNELS:
            members.append(("Base_PS_Mask_Ch%d_R%d.pso" % (channel, reverse), "Mask.hlsl", "main", "ps_4_0",
                            {"CHANNEL": channel, "REVERSE": reverse}))
    members.append(("Base_VS_Copy.vso", "Copy.hlsl", "CopyVS", "vs_4_0", {}))
    members.append(("Base_VS_Copy8.vso", "Copy.hlsl", "Copy8VS", "vs_4_0", {}))
    members.append(("Base_PS_Copy.pso", "Copy.hlsl", "CopyPS", "ps_4_0", {}))
    assert len(members) == 259
    return members


def filter_members():
    """The filter archive's members and the RGBA-mix pack's 512 entries, as base_pack gives
    them: (name, template, entry, profile, definitions)."""
    members, mix = filter_variants("d3d11")
    shape = lambda rows: [(name, "filters/%s.hlsl" % family, "main", "ps_4_0", params)
                          for name, family, params in rows]
    return shape(members), shape(mix)


def rgbamix_pack():
    return filter_members()[1]


def non_increasing(length, top):
    """Tuples of `length` values from 0 to `top`, each at most its predecessor, in the order
    the renderer numbers them: the first value ascending outermost, the last innermost."""
    if length == 0:
        return [()]
    return [(first,) + rest for first in range(top + 1) for rest in non_increasing(length - 1, first)]


LIGHT_TYPES_6 = non_increasing(6, 3)   # 84 combinations of six light types (I)
LIGHT_TYPES_3 = non_increasing(3, 3)   # 20 of three (J)
LIGHT_KINDS_3 = non_increasing(3, 2)   # 10 of three light kinds (K)
PIXEL_VARIANTS = VARIANTS * 2          # blend-row variant x 2 + alpha-test bit (l)
FOG_MODES = 4


def pack3d():
    """The 2822 members of the 3D pack in pack order. Members of the same definitions share
    one compiled file (the per-vertex pixel shaders without shadow maps are the unlit ones)."""
    def vs(defines):
        name = "Scene3D_VS_" + "_".join("%s%d" % item for item in sorted(defines.items())) + ".vso"
        return (name, "Scene3DVertex.hlsl", "main", "vs_4_0", defines)

    def ps(defines, l):
        defines = dict(defines, VARIANT=l // 2, ATEST=l % 2)
        name = "Scene3D_PS_" + "_".join("%s%d" % item for item in sorted(defines.items())) + ".pso"
        return (name, "Scene3DPixel.hlsl", "main", "ps_4_0", defines)

    def lights(types):
        return {"LIGHT%d" % i: t for i, t in enumerate(types)}

    members = []
    for d in range(2):
        for m in range(FOG_MODES):
            members.append(vs({"FAMILY": 0, "SHADOW": d, "FOG": m}))
    for d in range(2):
        for types in LIGHT_TYPES_6:
            for l in range(PIXEL_VARIANTS):
                members.append(ps(dict(lights(types), FAMILY=0, SHADOW=d), l))
    members += [vs({"FAMILY": 1, "FOG": 0})] * 2
    for m in range(FOG_MODES):
        members.append(vs({"FAMILY": 2, "FOG": m}))
    for d in range(2):
        for m in range(FOG_MODES):
            for types in LIGHT_TYPES_3:
                members.append(vs(dict(lights(types), FAMILY=3, SHADOW=d, FOG=m)))
    for a in range(2):
        members.append(ps({"FAMILY": 1}, a))
    for l in range(PIXEL_VARIANTS):
        members.append(ps({"FAMILY": 2}, l))
    for d in range(2):
        for kinds in LIGHT_KINDS_3:
            for l in range(PIXEL_VARIANTS):
                if d == 0:
                    members.append(ps({"FAMILY": 2}, l))
                else:
                    members.append(ps({"FAMILY": 3, "KIND0": kinds[0], "KIND1": kinds[1], "KIND2": kinds[2]}, l))
    assert len(LIGHT_TYPES_6) == 84 and len(LIGHT_TYPES_3) == 20 and len(LIGHT_KINDS_3) == 10
    assert len(members) == 2822
    return members


# The packs whose shaders are written so far; the others are built empty.
PACKS = {"base": base_pack, "rgbamix": rgbamix_pack, "3d": pack3d}


def write_parts(out, name, lines, parts):
    """Writes lines into OUTPUT_DIR/<name>.<part>.list, dealt out in turn: neighbouring lines are
    variants of one family and cost alike, so every part gets a like share of the work."""
    for part in range(parts):
        with open(os.path.join(out, "%s.%d.list" % (name, part)), "w") as f:
            f.write("".join(line + "\n" for line in lines[part::parts]))


def main(argv):
    if len(argv) not in (3, 4):
        sys.exit(__doc__)
    templates, out = argv[1], argv[2]
    parts = int(argv[3]) if len(argv) == 4 else 1
    lines = []
    lists = {"3d": []}
    for pack, members in PACKS.items():
        os.makedirs(os.path.join(out, pack), exist_ok=True)
        compiled = set()
        pack_lines = lists.get(pack, lines)
        with open(os.path.join(out, pack + ".members"), "w") as index:
            for i, (name, template, entry, profile, defines) in enumerate(members()):
                output = os.path.join(out, pack, name)
                index.write("%d %s\n" % (i, output))
                if output in compiled:
                    continue
                compiled.add(output)
                definitions = " ".join("%s=%s" % item for item in sorted(defines.items()))
                pack_lines.append(" ".join(filter(None, [output, os.path.join(templates, template), entry, profile,
                                                         definitions])))
    os.makedirs(os.path.join(out, "filters"), exist_ok=True)
    for name, template, entry, profile, defines in filter_members()[0]:
        definitions = " ".join("%s=%s" % item for item in sorted(defines.items()))
        lines.append(" ".join([os.path.join(out, "filters", name), os.path.join(templates, template), entry, profile,
                               definitions]))
    with open(os.path.join(out, "shaders.list"), "w") as f:
        f.write("\n".join(lines) + "\n")
    write_parts(out, "3d", lists["3d"], parts)


if __name__ == "__main__":
    main(sys.argv)
