// The pixel operations of the software image kernels: how one source pixel combines with one
// destination pixel of a 32-bit (X8R8G8B8) or 16-bit (R5G6B5) image in each blend mode, with or
// without the source's alpha and a blend image. Every image kernel (plain, scaled, rotated)
// applies these, so the rounding lives here once.
//
// A kernel fixes an Op<Fmt, Mode, Form, Bright> per loop; nothing about the mode or its
// options is tested per pixel. The arithmetic is bit-exact to the engine's published pixels:
// division by 255 only through the product and delta tables, every other scaling a product
// and a right shift that floors, 16-bit channels kept at their own 5 and 6 bits.
//
// Register of exceptions to the generic rows (each an explicit specialisation below):
//   E1 Op<Fmt32, 0, N, bright off>  stores the whole source word, byte 3 included.
//   E2 Op<Fmt16, 2|3, A, bright on> applies the alpha before the bright scaling.
//   E3 Op<Fmt16, 11, A, bright off> keeps five more bits of the green product.
//   E4 the direct blit copies the whole word for mode 0 from an alpha source with
//      transparency, bright and blend image off (MemImgDirectSelect, NmMemImgBlit.h).
//   E5 the run-table blit lets the run kind choose the form and never writes alpha 0
//      (MemImgRunKernel, NmMemImgBlit.h).
#pragma once

#include "NmMemImgState.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Nimbal {

// The saturating add and subtract of the three channels of two pixels in one word operation.
// Not an exact per-channel saturation in the lowest bits of green and red: the engine's pixels
// are defined by these formulas.
constexpr uint32_t MemImg_PackedAdd32(uint32_t t, uint32_t d)
{
    const uint32_t s = (t & 0x00FEFEFFu) + (d & 0x00FEFEFFu);
    const uint32_t c = s & 0x01010100u;
    return s | (c - (c >> 8)) | ((t | d) & 0x00010100u);
}
constexpr uint32_t MemImg_PackedSub32(uint32_t t, uint32_t d)
{
    const uint32_t s = (d | 0x01010100u) - (t & 0xFEFEFEFFu);
    const uint32_t c = s & 0x01010100u;
    return s & (c - (c >> 8));
}
constexpr uint32_t MemImg_PackedAdd16(uint32_t x, uint32_t d)
{
    const uint32_t s = (x & 0xF7DFu) + (d & 0xF7DFu);
    const uint32_t c = s & 0x8210820u;
    return (s | (c - (c >> 5)) | ((x | d) & 0x0820u)) & 0xFFFFu;
}
constexpr uint32_t MemImg_PackedSub16(uint32_t x, uint32_t d)
{
    const uint32_t s = (d | 0x8210820u) - (x & 0xF7DFu);
    const uint32_t c = s & 0x8210820u;
    return (s & (c - (c >> 5))) & 0xFFFFu;
}

namespace MemImgOps {

// The source alpha and blend image a pixel is drawn with: N neither, A alpha, I blend image,
// IA both.
enum Form : int { FORM_N, FORM_A, FORM_I, FORM_IA };

constexpr Form FormOf(bool blendImage, bool alpha)
{
    return blendImage ? (alpha ? FORM_IA : FORM_I) : (alpha ? FORM_A : FORM_N);
}

// The blend modes that draw, in the order of the kernel tables.
constexpr int kModes[] = {0, 1, 2, 3, 4, 10, 11};
constexpr int kModeCount = int(sizeof(kModes) / sizeof(kModes[0]));

// The table rows a call settles once: product[P], the delta row of P through its centre and
// the product rows of the three bright bytes (blue, green, red).
struct Rows
{
    const int *Param;
    const int *Delta;
    const int *Bright[3];
    int P;

    static Rows For(int param, uint32_t bright)
    {
        // The rows exist for 0..255 only.
        param = param < 0 ? 0 : param > 255 ? 255 : param;
        return Rows{MemImg_MulRow(param),
                    MemImg_SignedMulCentre(param),
                    {MemImg_MulRow(int(bright & 0xFF)), MemImg_MulRow(int(bright >> 8 & 0xFF)),
                     MemImg_MulRow(int(bright >> 16 & 0xFF))},
                    param};
    }
};

// d + floor((x - d) * k / 2^n) for k < 2^n: moves d toward x by k / 2^n, flooring toward minus
// infinity. With three factors (n = 24) the product reaches 255^4 and is formed in 64 bits.
template <int N> inline uint32_t Blend(uint32_t d, uint32_t x, uint32_t k)
{
    if constexpr (N <= 16)
        return uint32_t(int32_t(d) + ((int32_t(x) - int32_t(d)) * int32_t(k) >> N));
    else
        return uint32_t(int64_t(d) + ((int64_t(int32_t(x) - int32_t(d)) * int64_t(k)) >> N));
}

// The weight of a form (1, a, T or T * a) and its shift.
template <Form F> constexpr int kFormShift = F == FORM_N ? 0 : F == FORM_IA ? 16 : 8;
template <Form F> inline uint32_t FormWeight(uint32_t a, uint32_t t)
{
    if constexpr (F == FORM_N)
        return 1;
    else if constexpr (F == FORM_A)
        return a;
    else if constexpr (F == FORM_I)
        return t;
    else
        return t * a;
}

// X8R8G8B8: three 8-bit channels, blue lowest; byte 3 kept by the blend rows.
struct Fmt32
{
    static constexpr int kBytes = 4;
    static constexpr int kWidth[3] = {8, 8, 8};
    static constexpr int kShift[3] = {0, 8, 16};
    static constexpr uint32_t kMax[3] = {255, 255, 255};
    static constexpr uint32_t kKept = 0xFF000000u;
    // Alpha 0 is skipped with transparency on in these modes; the others draw it in form A.
    static constexpr bool SkipsAlphaZero(int mode) { return mode <= 3; }

    static uint32_t Load(const uint8_t *p)
    {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    static void Store(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

    // Form N of modes 1, 10 and 11 divides by 256.
    static uint32_t FormNStep(uint32_t d, uint32_t x, const Rows &rows) { return Blend<8>(d, x, uint32_t(rows.P)); }
    // The addend of modes 2 and 3: one product shifted, except form N through the parameter row.
    template <Form F> static uint32_t Addend(uint32_t s, uint32_t k, const Rows &rows)
    {
        if constexpr (F == FORM_N)
            return uint32_t(rows.Param[s]);
        else
            return (s * k * uint32_t(rows.P)) >> (kFormShift<F> + 8);
    }
    static uint32_t PackedAdd(uint32_t x, uint32_t d) { return MemImg_PackedAdd32(x, d); }
    static uint32_t PackedSub(uint32_t x, uint32_t d) { return MemImg_PackedSub32(x, d); }
};

// R5G6B5: channels of 5, 6 and 5 bits, never widened.
struct Fmt16
{
    static constexpr int kBytes = 2;
    static constexpr int kWidth[3] = {5, 6, 5};
    static constexpr int kShift[3] = {0, 5, 11};
    static constexpr uint32_t kMax[3] = {31, 63, 31};
    static constexpr uint32_t kKept = 0;
    static constexpr bool SkipsAlphaZero(int mode) { return mode <= 3 || mode == 10; }

    static uint32_t Load(const uint8_t *p)
    {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    static void Store(uint8_t *p, uint32_t v)
    {
        const uint16_t w = uint16_t(v);
        std::memcpy(p, &w, 2);
    }

    // Form N of modes 1, 10 and 11 divides by 255 through the delta row, truncating.
    static uint32_t FormNStep(uint32_t d, uint32_t x, const Rows &rows)
    {
        return uint32_t(int32_t(d) + rows.Delta[int32_t(x) - int32_t(d)]);
    }
    // The addend of modes 2 and 3: shifted by the form first, then scaled by the parameter row.
    template <Form F> static uint32_t Addend(uint32_t s, uint32_t k, const Rows &rows)
    {
        return uint32_t(rows.Param[(s * k) >> kFormShift<F>]);
    }
    static uint32_t PackedAdd(uint32_t x, uint32_t d) { return MemImg_PackedAdd16(x, d); }
    static uint32_t PackedSub(uint32_t x, uint32_t d) { return MemImg_PackedSub16(x, d); }
};

template <class Fmt, int C> inline uint32_t Channel(uint32_t word)
{
    return word >> Fmt::kShift[C] & Fmt::kMax[C];
}

// Calls fn with blue, green and red as compile-time indices, so that every shift and mask of a
// channel is a constant.
template <class Fn> inline void ForEachChannel(Fn fn)
{
    fn(std::integral_constant<int, 0>());
    fn(std::integral_constant<int, 1>());
    fn(std::integral_constant<int, 2>());
}

// Source preparation: mode 10 inverts, then draw bright scales through its product rows.
template <class Fmt, int Mode, bool Bright, int c> inline uint32_t Prepare(uint32_t v, const Rows &rows)
{
    if constexpr (Mode == 10)
        v = Fmt::kMax[c] - v;
    if constexpr (Bright)
        v = uint32_t(rows.Bright[c][v]);
    return v;
}

// One source pixel (the colour word, its alpha a and blend value t) over one destination word d;
// returns the new destination word.
template <class Fmt, int Mode, Form F, bool Bright> struct Op
{
    static uint32_t Apply(uint32_t src, uint32_t d, uint32_t a, uint32_t t, const Rows &rows)
    {
        const uint32_t k = FormWeight<F>(a, t);
        constexpr int n = kFormShift<F>;
        uint32_t out = 0;
        ForEachChannel([&](auto channel) {
            constexpr int c = decltype(channel)::value;
            const uint32_t s = Prepare<Fmt, Mode, Bright, c>(Channel<Fmt, c>(src), rows);
            const uint32_t dc = Channel<Fmt, c>(d);
            uint32_t r;
            if constexpr (Mode == 0) {
                r = F == FORM_N ? s : Blend<n>(dc, s, k);
            } else if constexpr (Mode == 1 || Mode == 10 || Mode == 11) {
                const uint32_t x = Mode == 11 ? (s * dc) >> Fmt::kWidth[c] : s;
                r = F == FORM_N ? Fmt::FormNStep(dc, x, rows) : Blend<n + 8>(dc, x, uint32_t(rows.P) * k);
            } else if constexpr (Mode == 2 || Mode == 3) {
                r = Fmt::template Addend<F>(s, k, rows);
            } else {
                static_assert(Mode == 4, "a blend mode without an operation");
                r = (s * k * dc) >> (n + Fmt::kWidth[c]);
            }
            out |= r << Fmt::kShift[c];
        });
        if constexpr (Mode == 2)
            return Fmt::PackedAdd(out, d);
        else if constexpr (Mode == 3)
            return Fmt::PackedSub(out, d);
        else
            return out | (d & Fmt::kKept);
    }
};

// E1: a plain copy keeps the source word whole, its byte 3 too.
template <> struct Op<Fmt32, 0, FORM_N, false>
{
    static uint32_t Apply(uint32_t src, uint32_t, uint32_t, uint32_t, const Rows &) { return src; }
};

// E2: in 16-bit add and subtract with alpha, the alpha scales the raw channel before the bright.
template <int Mode> struct AlphaFirstAddend16
{
    static uint32_t Apply(uint32_t src, uint32_t d, uint32_t a, uint32_t, const Rows &rows)
    {
        uint32_t x = 0;
        ForEachChannel([&](auto channel) {
            constexpr int c = decltype(channel)::value;
            x |= uint32_t(rows.Param[rows.Bright[c][(Channel<Fmt16, c>(src) * a) >> 8]]) << Fmt16::kShift[c];
        });
        return Mode == 2 ? MemImg_PackedAdd16(x, d) : MemImg_PackedSub16(x, d);
    }
};
template <> struct Op<Fmt16, 2, FORM_A, true> : AlphaFirstAddend16<2> {};
template <> struct Op<Fmt16, 3, FORM_A, true> : AlphaFirstAddend16<3> {};

// E3: 16-bit multiply-alpha with alpha and no bright keeps five more bits of the green product.
template <> struct Op<Fmt16, 11, FORM_A, false>
{
    static uint32_t Apply(uint32_t src, uint32_t d, uint32_t a, uint32_t, const Rows &rows)
    {
        const uint32_t dR = Channel<Fmt16, 2>(d), dB = Channel<Fmt16, 0>(d);
        const uint32_t out = Blend<16>(dR, (Channel<Fmt16, 2>(src) * dR) >> 5, uint32_t(rows.P) * a) << 11 |
                             Blend<16>(dB, (Channel<Fmt16, 0>(src) * dB) >> 5, uint32_t(rows.P) * a);
        const int32_t sG = int32_t(Channel<Fmt16, 1>(src)), dG = int32_t(Channel<Fmt16, 1>(d));
        const int64_t step = (int64_t((sG * dG) >> 1) - 32 * dG) * rows.P * int64_t(a);
        return out | uint32_t(dG + (step >> 21)) << 5;
    }
};

}  // namespace MemImgOps

}  // namespace Nimbal
