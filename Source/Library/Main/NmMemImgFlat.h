// The flat-colour operations of the software shapes (boxes, lines, circles) and of flat
// triangles: one colour, prepared once per call, combined with each destination pixel by the
// blend mode. They are not the image operations of NmMemImgPixelOps.h: mode 0 on a 32-bit
// image stores the whole prepared word, mode 10 inverts the colour after draw bright, and the
// colour is prepared before the mode is looked at.
//
// A loop fixes one FlatOp<Fmt, Mode>; the shapes and the triangles differ only in how draw
// bright prepares the colour (FlatPrepare below).
#pragma once

#include "NmMemImg.h"
#include "NmMemImgFill.h"
#include "NmMemImgPixelOps.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace Nimbal {

// What a flat loop reads per pixel, settled once per call.
struct MemImgFlatColor
{
    uint32_t K;                 // the prepared colour; a 16-bit one in bits 0-15
    uint32_t X;                 // modes 2 and 3: product[P] of each channel of K, packed
    MemImgOps::Rows Rows;
};

namespace MemImgFlat {

using MemImgOps::Channel;
using MemImgOps::ForEachChannel;
using MemImgOps::Fmt16;
using MemImgOps::Fmt32;

// One destination word d under the flat colour; returns the new word.
template <class Fmt, int Mode> struct FlatOp
{
    static uint32_t Apply(uint32_t d, const MemImgFlatColor &f)
    {
        if constexpr (Mode == 0) {
            // The whole prepared word, byte 3 of a 32-bit colour too, even with draw bright on.
            return f.K;
        } else if constexpr (Mode == 2) {
            return Fmt::PackedAdd(f.X, d);
        } else if constexpr (Mode == 3) {
            return Fmt::PackedSub(f.X, d);
        } else {
            uint32_t out = 0;
            ForEachChannel([&](auto channel) {
                constexpr int c = decltype(channel)::value;
                const uint32_t k = Channel<Fmt, c>(f.K), dc = Channel<Fmt, c>(d);
                uint32_t r;
                if constexpr (Mode == 4) {
                    r = (k * dc) >> Fmt::kWidth[c];
                } else {
                    static_assert(Mode == 1 || Mode == 10 || Mode == 11, "a blend mode without a flat operation");
                    // Mode 10 inverts the colour as draw bright left it.
                    const uint32_t t = Mode == 1 ? k : Mode == 10 ? Fmt::kMax[c] - k : (k * dc) >> Fmt::kWidth[c];
                    r = Fmt::FormNStep(dc, t, f.Rows);
                }
                out |= r << Fmt::kShift[c];
            });
            return out | (d & Fmt::kKept);
        }
    }
};

// count pixels from p, left to right.
template <class Fmt, int Mode> inline void FlatSpan(uint8_t *p, int count, const MemImgFlatColor &f)
{
    if constexpr (Mode == 0) {
        // A run of one word, filled in blocks when the run starts on a whole word.
        using Word = std::conditional_t<Fmt::kBytes == 4, uint32_t, uint16_t>;
        if (reinterpret_cast<uintptr_t>(p) % sizeof(Word) == 0) {
            MemImg_FillWords(reinterpret_cast<Word *>(p), count, Word(f.K));
            return;
        }
        for (int i = 0; i < count; i++, p += Fmt::kBytes)
            Fmt::Store(p, f.K);
    } else {
        for (int i = 0; i < count; i++, p += Fmt::kBytes)
            Fmt::Store(p, FlatOp<Fmt, Mode>::Apply(Fmt::Load(p), f));
    }
}

enum BrightRule : int {
    BRIGHT_SHIFT,   // boxes, lines, circles
    BRIGHT_TABLE,   // flat triangles
};

template <class Fmt, BrightRule Rule> struct FlatPrepare;
// Shapes scale each channel by bright / 256, and only while draw bright is on.
template <class Fmt> struct FlatPrepare<Fmt, BRIGHT_SHIFT>
{
    static uint32_t Channel(uint32_t value, int c, uint32_t bright, const MemImgOps::Rows &)
    {
        return (value * (bright >> (8 * c) & 0xFF)) >> 8;
    }
    static bool Applies(uint32_t bright) { return !MemImg_BrightIsOff(bright); }
};
// Triangles go through the product rows (bright / 255) whether draw bright is on or off.
template <class Fmt> struct FlatPrepare<Fmt, BRIGHT_TABLE>
{
    static uint32_t Channel(uint32_t value, int c, uint32_t, const MemImgOps::Rows &rows)
    {
        return uint32_t(rows.Bright[c][value]);
    }
    static bool Applies(uint32_t) { return true; }
};

// The colour of a call under the draw state. A 16-bit colour keeps its low 16 bits: the
// channels above would index past the product rows.
template <class Fmt, BrightRule Rule> MemImgFlatColor MakeFlatColor(uint32_t color)
{
    MemImgFlatColor f;
    f.Rows = MemImgOps::Rows::For(MemImgDrawState.BlendParam, MemImgDrawState.DrawBright);
    const uint32_t bright = MemImgDrawState.DrawBright;
    uint32_t c = Fmt::kBytes == 2 ? color & 0xFFFFu : color;
    if (FlatPrepare<Fmt, Rule>::Applies(bright)) {
        uint32_t k = c & Fmt::kKept;
        ForEachChannel([&](auto channel) {
            constexpr int ch = decltype(channel)::value;
            k |= FlatPrepare<Fmt, Rule>::Channel(MemImgOps::Channel<Fmt, ch>(c), ch, bright, f.Rows) << Fmt::kShift[ch];
        });
        c = k;
    }
    f.K = c;
    f.X = 0;
    ForEachChannel([&](auto channel) {
        constexpr int ch = decltype(channel)::value;
        f.X |= uint32_t(f.Rows.Param[MemImgOps::Channel<Fmt, ch>(c)]) << Fmt::kShift[ch];
    });
    return f;
}

template <BrightRule Rule> MemImgFlatColor MakeFlatColor(bool wide, uint32_t color)
{
    return wide ? MakeFlatColor<Fmt32, Rule>(color) : MakeFlatColor<Fmt16, Rule>(color);
}

// The index into MemImgOps::kModes of the loop a call runs, or -1 when it draws nothing: mode 1
// at full parameter is a copy; modes 1, 2 and 3 at parameter 0 change nothing.
inline int FlatModeIndex()
{
    int mode = MemImgDrawState.BlendMode;
    const int param = std::clamp(MemImgDrawState.BlendParam, 0, 255);
    if (mode == MEMIMG_BLEND_ALPHA && param == 255)
        mode = MEMIMG_BLEND_NONE;
    if (param == 0 && (mode == MEMIMG_BLEND_ALPHA || mode == MEMIMG_BLEND_ADD || mode == MEMIMG_BLEND_SUBTRACT))
        return -1;
    for (int i = 0; i < MemImgOps::kModeCount; i++)
        if (MemImgOps::kModes[i] == mode)
            return i;
    return -1;
}

// A destination the flat shapes draw into: set up, 16- or 32-bit, without palette or alpha (a
// palette pixel is one byte and the loops write two or four).
inline bool FlatTarget(const MEMIMG *image)
{
    if (image == nullptr || !MemImg_IsValid(image))
        return false;
    const MEMIMG_STORE &s = *image->Store;
    return s.UsePalette != 1 && s.UseAlpha != 1 &&
           (s.ColorType == MEMIMG_COLOR_R5G6B5 || s.ColorType == MEMIMG_COLOR_X8R8G8B8);
}

// A table of N loops made at compile time: entry I is at(integral_constant<I>).
template <size_t N, class Fn> constexpr auto LoopTable(Fn at)
{
    return [&]<size_t... I>(std::index_sequence<I...>) {
        return std::array{at(std::integral_constant<size_t, I>())...};
    }(std::make_index_sequence<N>());
}

// The mode of entry I of a table whose lower B bits choose among variants.
template <size_t I, int B> constexpr int kModeOf = MemImgOps::kModes[I >> B];

}  // namespace MemImgFlat

}  // namespace Nimbal
