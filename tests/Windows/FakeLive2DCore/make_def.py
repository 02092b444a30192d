#!/usr/bin/env python3
"""Writes the export file of one fake Core library:
  all         the 36 plain names
  decorated   the 36 stdcall-decorated names only
  no-reset    the plain names without csmResetDrawableDynamicFlags
  no-version  the plain names without csmGetVersion"""
import sys

# Plain name and the bytes of its arguments on 32-bit stdcall, in the Core's order.
EXPORTS = [
    ("csmGetVersion", 0), ("csmGetLatestMocVersion", 0), ("csmGetMocVersion", 8),
    ("csmGetLogFunction", 0), ("csmSetLogFunction", 4), ("csmReviveMocInPlace", 8),
    ("csmGetSizeofModel", 4), ("csmInitializeModelInPlace", 12), ("csmUpdateModel", 4),
    ("csmReadCanvasInfo", 16), ("csmGetParameterCount", 4), ("csmGetParameterIds", 4),
    ("csmGetParameterMinimumValues", 4), ("csmGetParameterMaximumValues", 4),
    ("csmGetParameterDefaultValues", 4), ("csmGetParameterValues", 4), ("csmGetPartCount", 4),
    ("csmGetPartIds", 4), ("csmGetPartOpacities", 4), ("csmGetPartParentPartIndices", 4),
    ("csmGetDrawableCount", 4), ("csmGetDrawableIds", 4), ("csmGetDrawableConstantFlags", 4),
    ("csmGetDrawableDynamicFlags", 4), ("csmGetDrawableTextureIndices", 4),
    ("csmGetDrawableDrawOrders", 4), ("csmGetDrawableRenderOrders", 4),
    ("csmGetDrawableOpacities", 4), ("csmGetDrawableMaskCounts", 4), ("csmGetDrawableMasks", 4),
    ("csmGetDrawableVertexCounts", 4), ("csmGetDrawableVertexPositions", 4),
    ("csmGetDrawableVertexUvs", 4), ("csmGetDrawableIndexCounts", 4), ("csmGetDrawableIndices", 4),
    ("csmResetDrawableDynamicFlags", 4),
]


def names(mode):
    if mode == "decorated":
        return [f"_{name}@{size}" for name, size in EXPORTS]
    left_out = {"all": None, "no-reset": "csmResetDrawableDynamicFlags", "no-version": "csmGetVersion"}[mode]
    return [name for name, _ in EXPORTS if name != left_out]


def main():
    out, mode = sys.argv[1], sys.argv[2]
    lines = ["EXPORTS"] + [f"  {name} = FakeCoreEntry" for name in names(mode)]
    with open(out, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
