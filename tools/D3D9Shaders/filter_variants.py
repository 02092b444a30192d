"""The image-filter shader variants both renderers build: each archive member's name, the
family template that makes it and the template's parameters, then the 512 channel-mix entries
of the code table (Direct3D 9) or RGBA-mix pack (Direct3D 11). The renderers' name tables
differ only where their Parts do: Direct3D 9 splits the HSB filter into two steps, Direct3D 11
has ambient occlusion and float colour scaling."""

CHANNELS = "RGBA"
SWIZZLE = "xyzw"
MIX_ENTRIES = 512

# The basic blends in kind order with the template's function number (kind 1 is the channel
# mix's); kinds 17-33 are their premultiplied twins, 34 and 35 the mask blend.
BLENDS = (("Normal", 0), ("Multiple", 2), ("Difference", 3), ("Add", 4), ("Screen", 5), ("Overlay", 6),
          ("Dodge", 7), ("Burn", 8), ("Darken", 9), ("Lighten", 10), ("SoftLight", 11), ("HardLight", 12),
          ("Exclusion", 13), ("Normal_AlphaCh", 14), ("Add_AlphaCh", 15), ("Multiple_AOnly", 16))


def mix_selectors(index):
    """The red, green, blue and alpha selectors (0-3) of a channel-mix entry:
    index = pma + 2 (A + 4 (B + 4 (G + 4 R)))."""
    return (index >> 7) & 3, (index >> 5) & 3, (index >> 3) & 3, (index >> 1) & 3


def filter_variants(renderer):
    """(archive members, mix entries): lists of (name, family, parameters)."""
    members = []

    def add(name, family, **params):
        members.append((name, family, params))

    def with_pma(name, family, **params):
        add(name + ".pso", family, PMA=0, **params)
        add(name + "_PMA.pso", family, PMA=1, **params)

    add("Mono.pso", "mono", PMA=0)
    for taps, pixels in ((4, "08"), (8, "16"), (16, "32")):
        add("Gauss_%sPixel_PS.pso" % pixels, "gauss", TAPS=taps, PMA=0)
    for factor, samples in ((2, 1), (4, 4), (8, 16)):
        add("DownScaleX%d.pso" % factor, "downscale", SAMPLES=samples, PMA=0)
    for greater, word in ((0, "Less"), (1, "Greater")):
        for fill in (0, 1):
            with_pma("BrightClip%s%s" % ("Fill" if fill else "", word), "clip", GREATER=greater, FILL=fill)
    with_pma("BrightnessScale", "brightscale")
    if renderer == "d3d9":
        hsb = ((0, "RGB_TO_HSB"), (1, "HSB_TO_RGB"), (2, "HSB_HLOCK"))
    else:
        hsb = ((0, "HSB_BASE"), (1, "HSB_HLOCK"))
    for mode, word in hsb:
        with_pma("Hsb_" + word, "hsb", MODE=mode)
    with_pma("Invert", "invert")
    with_pma("Level", "level")
    with_pma("TwoColor", "twocolor")
    for reverse in (0, 1):
        with_pma("GradientMap" + ("Rev" if reverse else ""), "gradient", REVERSE=reverse)
    with_pma("Replacement", "replace")
    add("PremultipliedAlpha.pso", "alpha", MODE=0, PMA=0)
    add("InterpolatedAlpha.pso", "alpha", MODE=1, PMA=1)
    for name, chroma, right in (("Y2uv2ToRgb", 0, 0), ("Y2uv1ToRgb", 1, 0), ("Y2uv2ToRgb_RRA", 0, 1),
                                ("Y2uv1ToRgb_RRA", 1, 1)):
        add(name + ".pso", "yuv", CHROMA=chroma, RIGHT=right, PMA=0)
    add("Bicubic.pso", "bicubic", PMA=0)
    add("Lanczos3.pso", "lanczos3", PMA=0)
    if renderer == "d3d11":
        for step, name in enumerate(("SSAO", "SSAO_Blur", "SSAO_MIX")):
            add(name + ".pso", "ssao", STEP=step, PMA=0)
        add("FloatColorScale.pso", "floatscale", PMA=0)
    for pma in (0, 1):
        for word, kind in BLENDS:
            add("BasBF_%s%s.pso" % (word, "_PMA" if pma else ""), "blend", FUNC=kind, PMA=pma)
    with_pma("BasBF_Mask", "blend", FUNC=34)
    # The channel mix: any selectors through constants, then the fixed choices of one colour
    # channel or the identity, each with the other image's alpha. Colour and alpha are copied
    # bytes, so a premultiplied twin is its plain program.
    for pma in (0, 1):
        suffix = "_PMA" if pma else ""
        add("RGBAMix_Base%s.pso" % suffix, "mix", BASE=1, PMA=0)
        for x in range(3):
            for y in range(4):
                add("RGBAMix_S%sS%sS%sB%s%s.pso" % ((CHANNELS[x],) * 3 + (CHANNELS[y], suffix)), "mix", BASE=0,
                    SR=SWIZZLE[x], SG=SWIZZLE[x], SB=SWIZZLE[x], SA=SWIZZLE[y], ALPHA_IMAGE=1, PMA=0)
        for y in range(4):
            add("RGBAMix_SRSGSBB%s%s.pso" % (CHANNELS[y], suffix), "mix", BASE=0, SR="x", SG="y", SB="z",
                SA=SWIZZLE[y], ALPHA_IMAGE=1, PMA=0)
    mix = []
    for i in range(MIX_ENTRIES):
        r, g, b, a = mix_selectors(i)
        mix.append(("%03d.pso" % i, "mix", dict(BASE=0, SR=SWIZZLE[r], SG=SWIZZLE[g], SB=SWIZZLE[b], SA=SWIZZLE[a],
                                               ALPHA_IMAGE=0, PMA=0)))
    return members, mix
