// Flat-colour software draws in tests: the operations written slowly per channel from their
// tables, a destination inside a store whose other bytes are guards, and a seeded generator.
#pragma once

#include "NmMemImg.h"
#include "NmMemImgPixelOps.h"
#include "NmTestMemImg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace NimbalTest {

class FlatRng
{
public:
    explicit FlatRng(uint32_t seed) : engine_(seed) {}
    int In(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
    uint32_t Word() { return uint32_t(engine_()); }

private:
    std::mt19937 engine_;
};

// Channel c (0 blue, 1 green, 2 red) of a 32-bit or 565 word, and its width.
inline int FlatWidth(bool wide, int c)
{
    return wide ? 8 : c == 1 ? 6 : 5;
}
inline int FlatShift(bool wide, int c)
{
    return wide ? 8 * c : c == 0 ? 0 : c == 1 ? 5 : 11;
}
inline uint32_t FlatChannel(bool wide, uint32_t word, int c)
{
    return word >> FlatShift(wide, c) & ((1u << FlatWidth(wide, c)) - 1);
}

// The prepared colour: shapes scale by bright / 256 while bright is on; triangles by
// bright * c / 255, truncated, always. A 16-bit colour is its low 16 bits.
inline uint32_t RefFlatPrepare(bool wide, bool triangle, uint32_t color, uint32_t bright)
{
    if (!wide)
        color &= 0xFFFF;
    if (!triangle && (bright & 0xFFFFFF) == 0xFFFFFF)
        return color;
    uint32_t k = wide ? color & 0xFF000000u : 0;
    for (int c = 0; c < 3; c++) {
        const uint32_t v = FlatChannel(wide, color, c), b = bright >> (8 * c) & 0xFF;
        k |= (triangle ? v * b / 255 : v * b / 256) << FlatShift(wide, c);
    }
    return k;
}

// Mode 1 at 255 is a copy; modes 1, 2, 3 at 0 and modes outside 0-4, 10, 11 draw nothing.
inline bool RefFlatDraws(int mode, int param)
{
    if ((mode == 1 || mode == 2 || mode == 3) && param == 0)
        return false;
    return (mode >= 0 && mode <= 4) || mode == 10 || mode == 11;
}

// The new destination word d under prepared colour k, per the operation tables.
inline uint32_t RefFlatOp(bool wide, int mode, int param, uint32_t k, uint32_t d)
{
    if (mode == 1 && param == 255)
        mode = 0;
    if (mode == 0)
        return wide ? k : k & 0xFFFF;
    if (mode == 2 || mode == 3) {
        uint32_t x = 0;
        for (int c = 0; c < 3; c++)
            x |= FlatChannel(wide, k, c) * uint32_t(param) / 255 << FlatShift(wide, c);
        if (wide)
            return mode == 2 ? Nimbal::MemImg_PackedAdd32(x, d) : Nimbal::MemImg_PackedSub32(x, d);
        return mode == 2 ? Nimbal::MemImg_PackedAdd16(x, d) : Nimbal::MemImg_PackedSub16(x, d);
    }
    uint32_t out = wide ? d & 0xFF000000u : 0;
    for (int c = 0; c < 3; c++) {
        const int w = FlatWidth(wide, c);
        const int kc = int(FlatChannel(wide, k, c)), dc = int(FlatChannel(wide, d, c)), max = (1 << w) - 1;
        int r;
        if (mode == 4) {
            r = (kc * dc) >> w;
        } else {
            const int t = mode == 1 ? kc : mode == 10 ? max - kc : (kc * dc) >> w;
            // 32-bit: a change of (t - d) * P / 256, floored; 16-bit: / 255, toward zero.
            r = wide ? dc + ((t - dc) * param >= 0 ? (t - dc) * param / 256 : -((-(t - dc) * param + 255) / 256))
                     : dc + (t - dc) * param / 255;
        }
        out |= uint32_t(r) << FlatShift(wide, c);
    }
    return out;
}

// A view of width x height at (2, 1) inside a store two pixels wider on each side and a row
// taller on each side, with padded rows; every store byte is random to start with, so that a
// write outside the view shows.
struct GuardedImage
{
    OwnedMemImg Store, View;
    std::vector<uint8_t> Before;

    bool Make(FlatRng &rng, bool wide, int width, int height)
    {
        const int bytes = wide ? 4 : 2;
        const int type = wide ? Nimbal::MEMIMG_COLOR_X8R8G8B8 : Nimbal::MEMIMG_COLOR_R5G6B5;
        if (Nimbal::MemImg_Create(Store.get(), width + 4, height + 2, (width + 4) * bytes + rng.In(0, 3) * 2, 0, type,
                                  0, 0, 0, nullptr) != 0)
            return false;
        for (size_t i = 0; i < Size(); i++)
            Store->Store->Buffer[i] = uint8_t(rng.Word());
        Nimbal::MemImg_MakeSubView(View.get(), Store.get(), 2, 1, width, height);
        Before.assign(Store->Store->Buffer, Store->Store->Buffer + Size());
        return true;
    }
    size_t Size() { return size_t(Store->Store->Pitch) * size_t(Store->Height); }
    int Bytes() { return BytesOf(Store.Img); }
    // Pixel (x, y) of the view in a copy of the store's bytes.
    uint32_t Get(const std::vector<uint8_t> &bytes, int x, int y)
    {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + size_t(y + 1) * Store->Store->Pitch + size_t(x + 2) * Bytes(), size_t(Bytes()));
        return v;
    }
    void Set(std::vector<uint8_t> &bytes, int x, int y, uint32_t v)
    {
        std::memcpy(bytes.data() + size_t(y + 1) * Store->Store->Pitch + size_t(x + 2) * Bytes(), &v, size_t(Bytes()));
    }
    // The first store byte that differs from expected, or -1.
    long FirstDifference(const std::vector<uint8_t> &expected)
    {
        for (size_t i = 0; i < Size(); i++)
            if (Store->Store->Buffer[i] != expected[i])
                return long(i);
        return -1;
    }
};

inline void SetClip(int left, int top, int right, int bottom)
{
    const RECT r = {left, top, right, bottom};
    Nimbal::MemImg_SetClipRect(&r);
}

// A worked value: the colour drawn in a mode over a destination pixel gives expected.
struct FlatCase
{
    const char *Name;
    int Type, Mode, Param;
    uint32_t Bright, Color, Dest, Expected;
};

// An image of width x height filled with the case's destination pixel, under its draw state.
inline bool MakeFlatCase(OwnedMemImg &img, const FlatCase &c, int width, int height)
{
    if (Nimbal::MemImg_Create(img.get(), width, height, -1, 0, c.Type, 0, 0, 0, nullptr) != 0)
        return false;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            Write(img.Img, x, y, c.Dest);
    Nimbal::MemImg_SetBlend(c.Mode, c.Param);
    Nimbal::MemImg_SetBright(c.Bright);
    return true;
}

// A black 32-bit image on which every draw adds 1 to blue: a pixel shows how often a shape
// visited it.
struct CountingImage
{
    OwnedMemImg Img;
    explicit CountingImage(int width, int height)
    {
        EXPECT_EQ(Nimbal::MemImg_Create(Img.get(), width, height, -1, 0, Nimbal::MEMIMG_COLOR_X8R8G8B8, 0, 0, 0,
                                        nullptr),
                  0);
        Nimbal::MemImg_Fill(Img.get(), nullptr, 0);
        Nimbal::MemImg_SetBlend(2, 255);
    }
    static constexpr uint32_t kColor = 1;
    // Rows of '.' (not visited) and visit counts.
    std::vector<std::string> Picture()
    {
        std::vector<std::string> rows;
        for (int y = 0; y < Img->Height; y++) {
            std::string row;
            for (int x = 0; x < Img->Width; x++) {
                const uint32_t v = Read(Img.Img, x, y);
                row += v == 0 ? '.' : v < 10 ? char('0' + v) : '?';
            }
            rows.push_back(row);
        }
        return rows;
    }
    // The visited pixels, row by row.
    std::vector<std::pair<int, int>> Visited()
    {
        std::vector<std::pair<int, int>> out;
        for (int y = 0; y < Img->Height; y++)
            for (int x = 0; x < Img->Width; x++)
                if (Read(Img.Img, x, y) != 0)
                    out.push_back({x, y});
        return out;
    }
};

// ---- Random draws against the reference

inline const int kFlatModes[] = {0, 1, 2, 3, 4, 10, 11, 5, 6, 7, 8, 9, 12, -1};

// One random draw: a guarded destination of w x h, the draw state (the clip may reach past the
// destination) and the bytes the store should hold afterwards.
struct FlatTrial
{
    FlatRng &Rng;
    bool Wide;
    bool Triangle;                 // the colour is prepared as a triangle's
    int Mode, Param, W = 0, H = 0;
    uint32_t Bright = 0, Color = 0;
    RECT Clip = {}, Inside = {};   // as set; cut to the destination
    GuardedImage Img;
    std::vector<uint8_t> Expected;

    FlatTrial(FlatRng &rng, bool wide, int mode, bool triangle) : Rng(rng), Wide(wide), Triangle(triangle), Mode(mode)
    {
        W = rng.In(1, 16);
        H = rng.In(1, 12);
        EXPECT_TRUE(Img.Make(rng, wide, W, H));
        const int params[] = {0, 1, 128, 254, 255};
        Param = rng.In(0, 2) == 0 ? rng.In(0, 255) : params[rng.In(0, 4)];
        Bright = rng.In(0, 2) == 0 ? 0xFFFFFF | (rng.Word() & 0xFF000000) : rng.Word();
        Color = rng.Word();
        if (!wide && rng.In(0, 3) != 0)
            Color &= 0xFFFF;
        Clip = RECT{rng.In(-2, W / 2), rng.In(-2, H / 2), rng.In(W / 2, W + 2), rng.In(H / 2, H + 2)};
        Inside = RECT{std::max<LONG>(0, Clip.left), std::max<LONG>(0, Clip.top), std::min<LONG>(W, Clip.right),
                      std::min<LONG>(H, Clip.bottom)};
        Nimbal::MemImg_SetBlend(mode, Param);
        Nimbal::MemImg_SetBright(Bright);
        Nimbal::MemImg_SetClipRect(&Clip);
        Expected = Img.Before;
    }
    bool InClip(int64_t x, int64_t y) const
    {
        return x >= Inside.left && x < Inside.right && y >= Inside.top && y < Inside.bottom;
    }
    // The operation applied to pixel (x, y) of Expected, when it lies in the clip.
    void Plot(int64_t x, int64_t y)
    {
        if (!InClip(x, y) || !RefFlatDraws(Mode, Param))
            return;
        const uint32_t k = RefFlatPrepare(Wide, Triangle, Color, Bright);
        Img.Set(Expected, int(x), int(y), RefFlatOp(Wide, Mode, Param, k, Img.Get(Expected, int(x), int(y))));
    }
    std::string Describe(const std::string &shape) const
    {
        return shape + (Wide ? ", 32-bit" : ", 16-bit") + " mode " + std::to_string(Mode) + " P " +
               std::to_string(Param) + " bright " + std::to_string(Bright) + " colour " + std::to_string(Color);
    }
};

// Both colour types, every mode and some that draw nothing, trials random draws each; draw
// makes one and says what it drew. Stops at the first store that differs from the reference.
template <class DrawFn> void CheckFlatFamily(uint32_t seed, int trials, bool triangle, DrawFn draw)
{
    FlatRng rng(seed);
    for (bool wide : {true, false})
        for (int mode : kFlatModes)
            for (int i = 0; i < trials; i++) {
                FlatTrial t(rng, wide, mode, triangle);
                const std::string what = draw(t);
                const long at = t.Img.FirstDifference(t.Expected);
                if (at >= 0) {
                    ADD_FAILURE() << t.Describe(what) << ": store byte " << at << " (row "
                                  << at / t.Img.Store->Store->Pitch << ") is " << int(t.Img.Store->Store->Buffer[at])
                                  << ", not " << int(t.Expected[size_t(at)]);
                    return;
                }
            }
}

}  // namespace NimbalTest
