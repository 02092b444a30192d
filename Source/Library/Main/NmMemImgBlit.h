// The plain blit's kernels: the per-call frame MemImg_DrawImage fills, the source policies,
// the choice of form per pixel and the two walks (every pixel of the clipped rectangle, or
// the source's transparency run table). A kernel is walk x source x selection x operation,
// instantiated once per combination of options and chosen once per call from a table.
#pragma once

#include "NmMemImgPixelOps.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace Nimbal {

struct MEMIMG_STORE;

// Everything a blit kernel reads, settled before its loop starts.
struct MemImgBlitFrame
{
    int DestX, DestY;               // top-left of the clipped rectangle in the destination
    int SrcX, SrcY;                 // its first pixel inside the source
    int Width, Height;              // both at least 1
    const uint8_t *Src;
    uint8_t *Dest;
    const uint8_t *Blend;           // the blend image's byte under the first source pixel, or null
    ptrdiff_t SrcSkip, DestSkip, BlendSkip;   // pitch less the bytes of one clipped row
    int TransFlag;                  // 0 when the source store does not use transparency
    uint32_t TransColor;            // compared with the whole source word, or a palette index
    const uint8_t *Palette;         // 256 entries in the destination's pixel format
    const uint8_t *RunTable;
    MemImgOps::Rows Rows;
    const uint8_t *BlendTable;      // blend value per blend-image byte
};

using MemImgBlitKernel = void (*)(const MemImgBlitFrame &);

// The kernel of each family for a mode index (into MemImgOps::kModes) and the call's options;
// options a family has no loops for are ignored.
MemImgBlitKernel MemImg_BlitKernel32(bool runTable, int modeIndex, bool blend, bool bright, bool alpha, bool trans);
MemImgBlitKernel MemImg_BlitKernel16(bool runTable, int modeIndex, bool blend, bool bright, bool alpha, bool trans);
MemImgBlitKernel MemImg_BlitKernelPalette(int colorType, bool runTable, int modeIndex, bool blend, bool bright,
                                          bool trans);

// What the image draws share before their geometry. Whether source can be drawn into target:
// both set up, of one colour type the kernels know, a target without palette or alpha and a
// palette source with its palette.
bool MemImg_BlitCompatible(const MEMIMG *target, const MEMIMG *source);
// Cuts the box [left, right) x [top, bottom) to the target's draw clip and returns the
// kernel-table index of the draw state's mode after its parameter's short cuts (mode 1 at 255
// is mode 0, modes 1 to 3 at 0 draw nothing); -1 when nothing is drawn. param gets the
// parameter, clamped to the table rows.
int MemImg_BlitClipAndMode(const MEMIMG *target, int64_t &left, int64_t &top, int64_t &right, int64_t &bottom,
                           int *param);
int MemImg_SourceBytesPerPixel(const MEMIMG_STORE &store);

namespace MemImgBlit {

using MemImgOps::Form;
using MemImgOps::FormOf;
using MemImgOps::Fmt16;
using MemImgOps::Fmt32;
using MemImgOps::Op;

// Sources: how far a pixel reaches, its colour word, the value compared with the transparent
// colour and its alpha. The blits and the triangles share them; a frame gives the palette.
struct Src32
{
    static constexpr int kStep = 4;
    template <class Frame> static uint32_t Color(const uint8_t *p, const Frame &) { return Fmt32::Load(p); }
    static uint32_t Key(const uint8_t *p) { return Fmt32::Load(p); }
    static uint32_t Alpha(const uint8_t *p) { return p[3]; }
};
struct Src16
{
    static constexpr int kStep = 2;
    template <class Frame> static uint32_t Color(const uint8_t *p, const Frame &) { return Fmt16::Load(p); }
    static uint32_t Key(const uint8_t *p) { return Fmt16::Load(p); }
    static uint32_t Alpha(const uint8_t *) { return 255; }
};
// A 16-bit pixel with alpha: the word, the alpha and a byte that is not read.
struct Src16A
{
    static constexpr int kStep = 4;
    template <class Frame> static uint32_t Color(const uint8_t *p, const Frame &) { return Fmt16::Load(p); }
    static uint32_t Key(const uint8_t *p) { return Fmt16::Load(p); }
    static uint32_t Alpha(const uint8_t *p) { return p[2]; }
};
// A palette index: the key is the index itself, the colour its entry; never an alpha.
template <class Fmt> struct SrcPal
{
    static constexpr int kStep = 1;
    template <class Frame> static uint32_t Color(const uint8_t *p, const Frame &f)
    {
        return Fmt::Load(f.Palette + Fmt::kBytes * *p);
    }
    static uint32_t Key(const uint8_t *p) { return *p; }
    static uint32_t Alpha(const uint8_t *) { return 255; }
};

enum Pick : int { PICK_SKIP, PICK_PLAIN, PICK_ALPHA };

// The standard choice per pixel: the transparent colour for sources without alpha, the alpha
// for the others (alpha 0 skipped only in the modes where it would draw nothing anyway).
template <class Fmt, class Src, int Mode, bool Alpha, bool Trans> struct SelectStandard
{
    template <class Frame> static Pick Of(const uint8_t *s, const Frame &f)
    {
        if constexpr (!Alpha) {
            if constexpr (Trans)
                return Src::Key(s) == f.TransColor ? PICK_SKIP : PICK_PLAIN;
            else
                return PICK_PLAIN;
        } else if constexpr (Trans) {
            const uint32_t a = Src::Alpha(s);
            if (a == 255)
                return PICK_PLAIN;
            return a == 0 && Fmt::SkipsAlphaZero(Mode) ? PICK_SKIP : PICK_ALPHA;
        } else {
            return PICK_ALPHA;
        }
    }
};

// The direct blit's choice: the standard one, except E4 below.
template <class Fmt, class Src, int Mode, bool BlendImg, bool Bright, bool Alpha, bool Trans>
struct MemImgDirectSelect : SelectStandard<Fmt, Src, Mode, Alpha, Trans> {};
// E4: a plain copy of an alpha source without transparency copies the pixel words as they are.
template <class Fmt, class Src> struct MemImgDirectSelect<Fmt, Src, 0, false, false, true, false>
{
    template <class Frame> static Pick Of(const uint8_t *, const Frame &) { return PICK_PLAIN; }
};

// One pixel through the kernel's operation, with or without its alpha. A frame gives the
// palette, the blend table and the call's rows.
template <class Fmt, class Src, int Mode, bool BlendImg, bool Bright> struct Pixel
{
    template <bool WithAlpha, class Frame>
    static void Draw(const uint8_t *s, uint8_t *d, const uint8_t *b, const Frame &f)
    {
        const uint32_t t = BlendImg ? f.BlendTable[*b] : 0;
        const uint32_t a = WithAlpha ? Src::Alpha(s) : 0;
        Fmt::Store(d, Op<Fmt, Mode, FormOf(BlendImg, WithAlpha), Bright>::Apply(Src::Color(s, f), Fmt::Load(d), a, t,
                                                                                  f.Rows));
    }
    // The pixel as the selection Sel picks it: skipped, drawn plain or with its alpha.
    template <class Sel, bool Alpha, class Frame>
    static void DrawSelected(const uint8_t *s, uint8_t *d, const uint8_t *b, const Frame &f)
    {
        switch (Sel::Of(s, f)) {
        case PICK_SKIP: break;
        case PICK_PLAIN: Draw<false>(s, d, b, f); break;
        case PICK_ALPHA:
            if constexpr (Alpha)
                Draw<true>(s, d, b, f);
            break;
        }
    }
};

// Whole pixel words from s to d, as a block copy when the two runs of bytes do not overlap, else
// pixel by pixel forward, each read before it is written.
template <class Fmt> inline void CopyWords(uint8_t *d, const uint8_t *s, size_t bytes)
{
    const uintptr_t from = reinterpret_cast<uintptr_t>(s), to = reinterpret_cast<uintptr_t>(d);
    if (to + bytes <= from || from + bytes <= to) {
        std::memcpy(d, s, bytes);
    } else {
        for (size_t i = 0; i < bytes; i += Fmt::kBytes)
            Fmt::Store(d + i, Fmt::Load(s + i));
    }
}

// The direct walk: every pixel of the clipped rectangle in order, each read and written before
// the next is read, so an overlapping source sees the pixels already drawn.
template <class Fmt, class Src, int Mode, bool BlendImg, bool Bright, bool Alpha, bool Trans>
void MemImgDirectKernel(const MemImgBlitFrame &frame)
{
    // A copy of its own: the pixel stores could otherwise alias the frame and reload it.
    const MemImgBlitFrame f = frame;
    using Px = Pixel<Fmt, Src, Mode, BlendImg, Bright>;
    using Sel = MemImgDirectSelect<Fmt, Src, Mode, BlendImg, Bright, Alpha, Trans>;
    const uint8_t *s = f.Src;
    uint8_t *d = f.Dest;
    const uint8_t *b = f.Blend;
    // Whole words copied as they are: a row whose source bytes do not overlap its destination
    // bytes is a block copy; an overlapping one goes pixel by pixel as below.
    constexpr bool kRowCopy = Mode == 0 && !BlendImg && !Bright && !Trans && Src::kStep == Fmt::kBytes &&
                              (std::is_same_v<Src, Src32> || std::is_same_v<Src, Src16>);
    if constexpr (kRowCopy) {
        const size_t rowBytes = size_t(f.Width) * Fmt::kBytes;
        for (int y = 0; y < f.Height; y++) {
            CopyWords<Fmt>(d, s, rowBytes);
            s += ptrdiff_t(rowBytes) + f.SrcSkip;
            d += ptrdiff_t(rowBytes) + f.DestSkip;
        }
        return;
    }
    for (int y = 0; y < f.Height; y++) {
        for (int x = 0; x < f.Width; x++) {
            Px::template DrawSelected<Sel, Alpha>(s, d, b, f);
            s += Src::kStep;
            d += Fmt::kBytes;
            if constexpr (BlendImg)
                b++;
        }
        s += f.SrcSkip;
        d += f.DestSkip;
        if constexpr (BlendImg)
            b += f.BlendSkip;
    }
}

// E5, the run-table walk: the kinds recorded when the table was built decide, so transparent
// runs (alpha 0 included, in every mode) are stepped over whole and translucent runs of an
// alpha source take the alpha form.
template <class Fmt, class Src, int Mode, bool BlendImg, bool Bright, bool Alpha>
void MemImgRunKernel(const MemImgBlitFrame &frame)
{
    const MemImgBlitFrame f = frame;
    using Px = Pixel<Fmt, Src, Mode, BlendImg, Bright>;
    const uint8_t *run = f.RunTable;
    const uint8_t *s = f.Src;
    uint8_t *d = f.Dest;
    const uint8_t *b = f.Blend;
    for (int y = 0; y < f.Height;) {
        const uint32_t code = *run++;
        if (code >= 0xC0) {
            s += f.SrcSkip;
            d += f.DestSkip;
            if constexpr (BlendImg)
                b += f.BlendSkip;
            y++;
            continue;
        }
        const int n = int(code & 0x3F) + 1;
        const uint32_t kind = code >> 6;
        if (kind == 0) {
            s += n * Src::kStep;
            d += n * Fmt::kBytes;
            if constexpr (BlendImg)
                b += n;
            continue;
        }
        // The form is chosen once per run.
        auto drawRun = [&](auto withAlpha) {
            for (int i = 0; i < n; i++) {
                Px::template Draw<decltype(withAlpha)::value>(s, d, b, f);
                s += Src::kStep;
                d += Fmt::kBytes;
                if constexpr (BlendImg)
                    b++;
            }
        };
        if constexpr (Alpha) {
            if (kind == 2) {
                drawRun(std::true_type());
                continue;
            }
        }
        drawRun(std::false_type());
    }
}

// Bit B of a kernel index: the tables put the mode index above the option bits, the first
// option highest.
template <size_t I, int B> constexpr bool kBit = ((I >> B) & 1) != 0;
template <size_t I, int OptionBits> constexpr int kModeAt = MemImgOps::kModes[I >> OptionBits];

template <class Fn, size_t... I> constexpr auto MakeTable(Fn at, std::index_sequence<I...>)
{
    return std::array<MemImgBlitKernel, sizeof...(I)>{at(std::integral_constant<size_t, I>())...};
}

}  // namespace MemImgBlit

}  // namespace Nimbal
