// The scaled blit's kernels: the plain blit's frame widened by the 16.16 stepping that
// MemImg_DrawScaled sets up, the scaled choice of form per source pixel and the one walk that
// every kernel shares. A kernel is this walk x a plain-blit source x selection x operation,
// instantiated once per combination of options and chosen once per call from a table.
#pragma once

#include "NmMemImgBlit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace Nimbal {

// The blit frame's pointers name the first drawn pixel of the first drawn row (Src, Dest and
// Blend), Width and Height the clipped size; its skips are not used. The steps walk the source
// backwards on a mirrored axis.
struct MemImgScaledFrame : MemImgBlitFrame
{
    int64_t ErrX0, ErrY0;               // both in 1..Scale
    int64_t ScaleX16, ScaleY16;         // destination pixels per source pixel, 16.16, in 1..2^31-1
    ptrdiff_t SrcPixelStep, SrcRowStep;
    ptrdiff_t BlendPixelStep, BlendRowStep;
    ptrdiff_t DestPitch;
    bool Overlaps;                      // the source's bytes meet the drawn destination's
};

// The kernel for a mode index (into MemImgOps::kModes) and the call's options; the frame passed
// to it is a MemImgScaledFrame. Palette kernels ignore alpha.
MemImgBlitKernel MemImg_ScaledKernel32(bool palette, int modeIndex, bool blend, bool bright, bool alpha, bool trans);
MemImgBlitKernel MemImg_ScaledKernel16(bool palette, int modeIndex, bool blend, bool bright, bool alpha, bool trans);

namespace MemImgScaled {

using MemImgBlit::Pick;
using MemImgBlit::PICK_ALPHA;
using MemImgBlit::PICK_PLAIN;
using MemImgBlit::PICK_SKIP;
using MemImgOps::FormOf;
using MemImgOps::Op;

template <class Fmt, class Src, int Mode, bool Alpha, bool Trans>
struct Select : MemImgBlit::SelectStandard<Fmt, Src, Mode, Alpha, Trans> {};
// With transparency on, the scaled blit skips alpha 0 in every mode, where the standard choice
// draws it in the alpha form in some (multiply turns it black there, here it stays).
template <class Fmt, class Src, int Mode> struct Select<Fmt, Src, Mode, true, true>
{
    static Pick Of(const uint8_t *s, const MemImgBlitFrame &)
    {
        const uint32_t a = Src::Alpha(s);
        return a == 0 ? PICK_SKIP : a == 255 ? PICK_PLAIN : PICK_ALPHA;
    }
};

// The run of destination pixels one source pixel covers, all with the colour, alpha and blend
// value read once: a source overlapping its destination gives the value it had when reached.
template <class Fmt, int Mode, bool BlendImg, bool Bright, bool WithAlpha>
inline void DrawRun(uint8_t *d, int count, uint32_t color, uint32_t a, uint32_t t, const MemImgOps::Rows &rows)
{
    using O = Op<Fmt, Mode, FormOf(BlendImg, WithAlpha), Bright>;
    for (int i = 0; i < count; i++, d += Fmt::kBytes)
        Fmt::Store(d, O::Apply(color, Fmt::Load(d), a, t, rows));
}

// One row of the walk, from its first source pixel s (blend byte b) and destination pixel d: a
// source pixel is classified once and its run is drawn or passed over whole. With e = (column
// + 1) x Scale - (offset into the rectangle) x 65536, a pixel's run is ceil(e / 65536) and the
// next column comes when e drops to 0 or below. Nothing steps past the last pixel drawn, so the
// pointers never leave the images.
template <class Fmt, class Src, int Mode, bool BlendImg, bool Bright, bool Alpha, bool Trans>
inline void WalkRow(const MemImgScaledFrame &f, const uint8_t *s, const uint8_t *b, uint8_t *d)
{
    using Sel = Select<Fmt, Src, Mode, Alpha, Trans>;
    int64_t e = f.ErrX0;
    for (int left = f.Width;;) {
        const int run = int(std::min<int64_t>((e + 0xFFFF) >> 16, left));
        const uint32_t t = BlendImg ? f.BlendTable[*b] : 0;
        switch (Sel::Of(s, f)) {
        case PICK_SKIP: break;
        case PICK_PLAIN: DrawRun<Fmt, Mode, BlendImg, Bright, false>(d, run, Src::Color(s, f), 0, t, f.Rows); break;
        case PICK_ALPHA:
            if constexpr (Alpha)
                DrawRun<Fmt, Mode, BlendImg, Bright, true>(d, run, Src::Color(s, f), Src::Alpha(s), t, f.Rows);
            break;
        }
        d += ptrdiff_t(run) * Fmt::kBytes;
        left -= run;
        if (left == 0)
            return;
        e -= int64_t(run) << 16;
        do {
            s += f.SrcPixelStep;
            if constexpr (BlendImg)
                b += f.BlendPixelStep;
            e += f.ScaleX16;
        } while (e <= 0);
    }
}

// A row of a plain copy enlarged by the whole factor K: a first run of `first` pixels, then K
// pixels per source pixel, `count` in all; the walk's runs, without its error term.
template <class Fmt, int K> inline void CopyRowByFactor(uint8_t *d, const uint8_t *s, int first, int count)
{
    constexpr int B = Fmt::kBytes;
    const int n = std::min(first, count);
    const uint32_t v0 = Fmt::Load(s);
    for (int j = 0; j < n; j++)
        Fmt::Store(d + B * j, v0);
    d += B * n;
    count -= n;
    const int whole = count / K, rest = count % K;
    if constexpr (B == 4) {
        // A source pixel's whole run in one store: the compiler widens this loop, where
        // pixel-at-a-time stores stayed one word at a time.
        for (int i = 0; i < whole; i++) {
            uint32_t run[K];
            std::memcpy(&run[0], s + B * (i + 1), B);
            for (int j = 1; j < K; j++)
                run[j] = run[0];
            std::memcpy(d + B * K * i, run, sizeof run);
        }
    } else {
        for (int i = 0; i < whole; i++) {
            const uint32_t v = Fmt::Load(s + B * (i + 1));
            for (int j = 0; j < K; j++)
                Fmt::Store(d + B * (i * K + j), v);
        }
    }
    if (rest != 0) {
        const uint32_t v = Fmt::Load(s + B * (whole + 1));
        for (int j = 0; j < rest; j++)
            Fmt::Store(d + B * (whole * K + j), v);
    }
}

// The walk: rows from the top, each with WalkRow; the rows step the way the columns do.
//
// A plain copy (the source word itself, nothing of the destination read) from a source that
// does not overlap the destination takes two short cuts with the same pixels: a row that samples
// the source row of the row before is that row again, and an enlargement by a whole factor up
// to 4 fills its runs without the error term.
template <class Fmt, class Src, int Mode, bool BlendImg, bool Bright, bool Alpha, bool Trans>
void MemImgScaledKernel(const MemImgBlitFrame &frame)
{
    // A copy of its own: the pixel stores could otherwise alias the frame and reload it.
    const MemImgScaledFrame f = static_cast<const MemImgScaledFrame &>(frame);
    constexpr bool kPlainCopy = Mode == 0 && !BlendImg && !Bright && !Alpha && !Trans &&
                                (std::is_same_v<Src, MemImgBlit::Src32> || std::is_same_v<Src, MemImgBlit::Src16>);
    const bool shortCuts = kPlainCopy && !f.Overlaps;
    const int factor = shortCuts && f.SrcPixelStep == Fmt::kBytes && f.ScaleX16 % 0x10000 == 0 &&
                               f.ScaleX16 <= 4 * 0x10000
                           ? int(f.ScaleX16 >> 16)
                           : 0;
    const int first = int((f.ErrX0 + 0xFFFF) >> 16);
    const size_t rowBytes = size_t(f.Width) * Fmt::kBytes;
    const uint8_t *srcRow = f.Src, *blendRow = f.Blend;
    uint8_t *destRow = f.Dest;
    int64_t rowErr = f.ErrY0;
    bool sameSourceRow = false;
    for (int y = 0;;) {
        if (shortCuts && sameSourceRow)
            std::memcpy(destRow, destRow - f.DestPitch, rowBytes);
        else if (factor == 1)
            std::memcpy(destRow, srcRow, rowBytes);
        else if (factor == 2)
            CopyRowByFactor<Fmt, 2>(destRow, srcRow, first, f.Width);
        else if (factor == 3)
            CopyRowByFactor<Fmt, 3>(destRow, srcRow, first, f.Width);
        else if (factor == 4)
            CopyRowByFactor<Fmt, 4>(destRow, srcRow, first, f.Width);
        else
            WalkRow<Fmt, Src, Mode, BlendImg, Bright, Alpha, Trans>(f, srcRow, blendRow, destRow);
        if (++y == f.Height)
            break;
        destRow += f.DestPitch;
        sameSourceRow = true;
        for (rowErr -= 0x10000; rowErr <= 0; rowErr += f.ScaleY16) {
            srcRow += f.SrcRowStep;
            if constexpr (BlendImg)
                blendRow += f.BlendRowStep;
            sameSourceRow = false;
        }
    }
}

// The 168 loops of a colour type: 112 direct (mode x blend image x bright x alpha x
// transparency; SrcA the source with alpha) and 56 palette (without alpha), as tables indexed
// by the mode index above the option bits, and the one a call's options select.
template <class Fmt, class Src, class SrcA>
MemImgBlitKernel KernelOf(bool palette, int modeIndex, bool blend, bool bright, bool alpha, bool trans)
{
    using namespace MemImgBlit;
    static constexpr auto kDirect = MakeTable(
        [](auto i) {
            constexpr size_t I = decltype(i)::value;
            using S = std::conditional_t<kBit<I, 1>, SrcA, Src>;
            return &MemImgScaledKernel<Fmt, S, kModeAt<I, 4>, kBit<I, 3>, kBit<I, 2>, kBit<I, 1>, kBit<I, 0>>;
        },
        std::make_index_sequence<MemImgOps::kModeCount * 16>());
    static constexpr auto kPalette = MakeTable(
        [](auto i) {
            constexpr size_t I = decltype(i)::value;
            return &MemImgScaledKernel<Fmt, SrcPal<Fmt>, kModeAt<I, 3>, kBit<I, 2>, kBit<I, 1>, false, kBit<I, 0>>;
        },
        std::make_index_sequence<MemImgOps::kModeCount * 8>());
    static_assert(kDirect.size() == 7 * 16 && kPalette.size() == 7 * 8, "one loop per combination of options");
    if (palette)
        return kPalette[size_t(modeIndex) << 3 | size_t(blend) << 2 | size_t(bright) << 1 | size_t(trans)];
    return kDirect[size_t(modeIndex) << 4 | size_t(blend) << 3 | size_t(bright) << 2 | size_t(alpha) << 1 |
                   size_t(trans)];
}

}  // namespace MemImgScaled

}  // namespace Nimbal
