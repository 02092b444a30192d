// What the kernels that sample a source by texel position share (the textured triangles and the
// rotated blit): a span of destination pixels whose 14.18 texel position moves by a fixed step,
// each pixel drawn when its texel lies inside the source, and the tables of their loops, one per
// combination of destination format, source kind, blend mode and modifiers.
//
// A frame holds Src, SrcPitch, UMax, VMax (Width and Height of the source in 14.18), Blend,
// BlendPitch, and what the pixel operations read (Palette, TransColor, BlendTable, Rows).
#pragma once

#include "NmBaseImage.h"
#include "NmMemImg.h"
#include "NmMemImgBlit.h"
#include "NmMemImgFlat.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Nimbal {

constexpr int kMemImgTexelShift = 18;   // fraction bits of texel positions

// The pixels i of a span, first to last, whose texel coordinate c0 + i * dc passes the unsigned
// bounds test c < max, for a max of at most 2^31: the per-pixel test solved once. False when the
// coordinate wraps within the span; then each pixel has to be tested.
inline bool MemImg_TexelRunInside(uint32_t c0, int32_t dc, int32_t count, uint32_t max, int64_t *first,
                                  int64_t *last)
{
    // Below 2^31 the unsigned test is the signed range [0, max).
    const int64_t s0 = int32_t(c0), end = s0 + int64_t(count - 1) * dc, top = int64_t(max) - 1;
    if (end < INT32_MIN || end > INT32_MAX)
        return false;
    auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    auto ceilDiv = [&](int64_t a, int64_t b) { return -floorDiv(-a, b); };
    int64_t lo = 0, hi = count - 1;
    if (dc == 0) {
        if (s0 < 0 || s0 > top)
            hi = -1;
    } else if (dc > 0) {
        lo = std::max(lo, ceilDiv(-s0, dc));
        hi = std::min(hi, floorDiv(top - s0, dc));
    } else {
        lo = std::max(lo, ceilDiv(s0 - top, -int64_t(dc)));
        hi = std::min(hi, floorDiv(s0, -int64_t(dc)));
    }
    *first = std::max(*first, lo);
    *last = std::min(*last, hi);
    return true;
}

namespace MemImgTexel {

using MemImgOps::Fmt16;
using MemImgOps::Fmt32;

// The texel source of a region: a palette index, or a direct texel of the destination's format,
// a 16-bit one with alpha taking 4 bytes.
template <class Fmt> using SrcPalette = MemImgBlit::SrcPal<Fmt>;
template <class Fmt, bool Alpha>
using SrcDirect = std::conditional_t<Fmt::kBytes == 4, MemImgBlit::Src32,
                                     std::conditional_t<Alpha, MemImgBlit::Src16A, MemImgBlit::Src16>>;

// count pixels from d, the first at texel position (u, v), the next ones du and dv further. Each
// pixel whose texel lies inside the source is drawn by the image operation of its loop under the
// standard selection (the colour key on the raw texel, or the alpha tests), read and written
// before the next is read.
template <class Fmt, class Src, int Mode, bool BlendImg, bool Bright, bool Alpha, bool Trans, class Frame>
void Span(const Frame &f, uint8_t *d, int32_t count, uint32_t u, uint32_t v, int32_t du, int32_t dv)
{
    using Sel = MemImgBlit::SelectStandard<Fmt, Src, Mode, Alpha, Trans>;
    using Px = MemImgBlit::Pixel<Fmt, Src, Mode, BlendImg, Bright>;
    // A plain copy of whole texel words.
    constexpr bool kCopy = Mode == 0 && !BlendImg && !Bright && !Alpha && !Trans && Src::kStep == Fmt::kBytes;
    auto texel = [&f](uint32_t tu, uint32_t tv) {
        return f.Src + ptrdiff_t(tv >> kMemImgTexelShift) * f.SrcPitch + ptrdiff_t(tu >> kMemImgTexelShift) * Src::kStep;
    };
    auto blend = [&f](uint32_t tu, uint32_t tv) {
        return BlendImg ? f.Blend + ptrdiff_t(tv >> kMemImgTexelShift) * f.BlendPitch +
                              ptrdiff_t(tu >> kMemImgTexelShift)
                        : nullptr;
    };
    int64_t first = 0, last = count - 1;
    if (!MemImg_TexelRunInside(u, du, count, f.UMax, &first, &last) ||
        !MemImg_TexelRunInside(v, dv, count, f.VMax, &first, &last)) {
        for (int32_t i = 0; i < count; i++, d += Fmt::kBytes) {
            // Texels outside the source, a negative position among them, are not drawn.
            if (u < f.UMax && v < f.VMax)
                Px::template DrawSelected<Sel, Alpha>(texel(u, v), d, blend(u, v), f);
            u += uint32_t(du);
            v += uint32_t(dv);
        }
        return;
    }
    if (first > last)
        return;
    // Only the pixels inside the source, each texel found as the per-pixel walk finds it.
    d += first * Fmt::kBytes;
    u += uint32_t(du) * uint32_t(first);
    v += uint32_t(dv) * uint32_t(first);
    const int64_t n = last - first + 1;
    if (dv == 0 && du == 1 << kMemImgTexelShift) {
        // A run of consecutive texels of one row.
        const uint8_t *t = texel(u, v), *b = blend(u, v);
        if constexpr (kCopy) {
            MemImgBlit::CopyWords<Fmt>(d, t, size_t(n) * Fmt::kBytes);
        } else {
            for (int64_t i = 0; i < n; i++, d += Fmt::kBytes, t += Src::kStep) {
                Px::template DrawSelected<Sel, Alpha>(t, d, b, f);
                if constexpr (BlendImg)
                    b++;
            }
        }
        return;
    }
    for (int64_t i = 0; i < n; i++, d += Fmt::kBytes) {
        Px::template DrawSelected<Sel, Alpha>(texel(u, v), d, blend(u, v), f);
        u += uint32_t(du);
        v += uint32_t(dv);
    }
}

template <size_t I, int B> constexpr bool kOpt = ((I >> B) & 1) != 0;

// The loop tables of one family of textured loops: Kernel<Fmt, Src, Mode, BlendImg, Bright,
// Alpha, Trans>::Run for every combination, ordered by mode first, then by the options, the
// first named highest (blend image, draw bright, source alpha for direct sources only,
// transparency).
template <template <class, class, int, bool, bool, bool, bool> class Kernel, class Fmt> constexpr auto PaletteLoops()
{
    return MemImgFlat::LoopTable<MemImgOps::kModeCount * 8>([](auto i) {
        constexpr size_t I = decltype(i)::value;
        return &Kernel<Fmt, SrcPalette<Fmt>, MemImgFlat::kModeOf<I, 3>, kOpt<I, 2>, kOpt<I, 1>, false,
                       kOpt<I, 0>>::Run;
    });
}
template <template <class, class, int, bool, bool, bool, bool> class Kernel, class Fmt> constexpr auto DirectLoops()
{
    return MemImgFlat::LoopTable<MemImgOps::kModeCount * 16>([](auto i) {
        constexpr size_t I = decltype(i)::value;
        return &Kernel<Fmt, SrcDirect<Fmt, kOpt<I, 1>>, MemImgFlat::kModeOf<I, 4>, kOpt<I, 3>, kOpt<I, 2>,
                       kOpt<I, 1>, kOpt<I, 0>>::Run;
    });
}

template <template <class, class, int, bool, bool, bool, bool> class Kernel> struct Loops
{
    static constexpr auto kPalette32 = PaletteLoops<Kernel, Fmt32>();
    static constexpr auto kDirect32 = DirectLoops<Kernel, Fmt32>();
    static constexpr auto kPalette16 = PaletteLoops<Kernel, Fmt16>();
    static constexpr auto kDirect16 = DirectLoops<Kernel, Fmt16>();
    static_assert(kPalette32.size() == 56 && kDirect32.size() == 112 && kPalette16.size() == 56 &&
                      kDirect16.size() == 112,
                  "one loop per combination of region, mode and options: 336");
    using Loop = typename decltype(kPalette32)::value_type;

    // The loop of a call on a source of colour type 0 or 1 for the draw state's mode, or null
    // when the mode draws nothing (mode 1 at parameter 255 draws as mode 0; modes 1, 2 and 3 at
    // parameter 0 draw nothing, from a palette source too).
    static Loop Choose(const MEMIMG_STORE &src, int trans, bool blend)
    {
        const int modeIndex = MemImgFlat::FlatModeIndex();
        if (modeIndex < 0)
            return nullptr;
        const size_t b = blend ? 1 : 0, br = MemImg_BrightIsOff(MemImgDrawState.DrawBright) ? 0 : 1,
                     t = trans != 0 ? 1 : 0;
        const bool wide = src.ColorType == MEMIMG_COLOR_X8R8G8B8;
        if (src.UsePalette == 1)
            return (wide ? kPalette32 : kPalette16)[size_t(modeIndex) << 3 | b << 2 | br << 1 | t];
        const size_t a = src.UseAlpha == 1 ? 1 : 0;
        return (wide ? kDirect32 : kDirect16)[size_t(modeIndex) << 4 | b << 3 | br << 2 | a << 1 | t];
    }
};

}  // namespace MemImgTexel

// Fills what frame f reads of the source and the blend image, when source (of colour type 0 or
// 1) can be drawn: a palette source needs its palette, and a blend image is read at the source's
// texels, so it has to be one byte a pixel and at least as large. False when nothing is drawn.
template <class Frame> bool MemImg_TexelSource(Frame &f, const MEMIMG *source, const MEMIMG *blend)
{
    const MEMIMG_STORE &src = *source->Store;
    if ((src.ColorType != MEMIMG_COLOR_R5G6B5 && src.ColorType != MEMIMG_COLOR_X8R8G8B8) ||
        (src.UsePalette == 1 && src.Palette == nullptr))
        return false;
    if (blend != nullptr &&
        (!MemImg_IsValid(blend) || blend->Store->ColorFormat == nullptr ||
         blend->Store->ColorFormat->BytesPerPixel != 1 || blend->Width < source->Width ||
         blend->Height < source->Height))
        return false;
    f.Src = source->Pixels;
    f.SrcPitch = src.Pitch;
    f.UMax = uint32_t(source->Width) << kMemImgTexelShift;
    f.VMax = uint32_t(source->Height) << kMemImgTexelShift;
    f.TransColor = src.TransparentColor;
    f.Palette = static_cast<const uint8_t *>(src.Palette);
    if (blend != nullptr) {
        f.Blend = blend->Pixels;
        f.BlendPitch = blend->Store->Pitch;
        f.BlendTable = MemImgBlendImageTable;
    }
    f.Rows = MemImgOps::Rows::For(MemImgDrawState.BlendParam, MemImgDrawState.DrawBright);
    return true;
}

}  // namespace Nimbal
