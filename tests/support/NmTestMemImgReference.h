// Software-image tests: a slow reference of the image pixel operations, per channel with
// runtime ifs, straight from the operation tables; divisions by 255 are written as divisions,
// the packed add and subtract as their per-channel descriptions. It shares nothing with the
// kernels but the engine's tables. Then the random inputs the image kernels are checked with.
#pragma once

#include "NmMemImg.h"
#include "NmTestMemImg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace NimbalTest {

inline int64_t FloorShift(int64_t v, int n)
{
    const int64_t q = int64_t(1) << n;
    return v >= 0 ? v / q : -((-v + q - 1) / q);
}

inline int RefBlend(int d, int x, int64_t k, int n)
{
    return int(d + FloorShift(int64_t(x - d) * k, n));
}

struct RefFormat
{
    bool Wide;
    int Width[3];   // blue, green, red
    int Shift[3];
};
inline const RefFormat kRef32 = {true, {8, 8, 8}, {0, 8, 16}};
inline const RefFormat kRef16 = {false, {5, 6, 5}, {0, 5, 11}};

inline int Chan(const RefFormat &f, uint32_t word, int c)
{
    return int(word >> f.Shift[c] & ((1u << f.Width[c]) - 1));
}

// The saturating add per channel, as its description reads.
inline uint32_t RefAdd(const RefFormat &f, const int t[3], uint32_t dw)
{
    int d[3] = {Chan(f, dw, 0), Chan(f, dw, 1), Chan(f, dw, 2)};
    const int top = f.Wide ? 128 : 16, gTop = f.Wide ? 128 : 32;
    const int hG = (d[1] >> 1) + (t[1] >> 1), hR = (d[2] >> 1) + (t[2] >> 1);
    const int maxB = (1 << f.Width[0]) - 1;
    const int b = std::min(maxB, d[0] + t[0]);
    const bool blueCarry = d[0] + t[0] > maxB;
    int g, r;
    if (f.Wide)
        g = hG >= gTop ? 255 : 2 * hG + ((d[1] & 1) || (t[1] & 1) || blueCarry ? 1 : 0);
    else
        g = 2 * std::min(hG, 31) + ((d[1] & 1) || (t[1] & 1) || blueCarry ? 1 : 0);
    r = hR >= top ? (f.Wide ? 255 : 31) : 2 * hR + ((d[2] & 1) || (t[2] & 1) || hG >= gTop ? 1 : 0);
    uint32_t out = uint32_t(b) | uint32_t(g) << f.Shift[1] | uint32_t(r) << f.Shift[2];
    if (f.Wide && hR >= 128)
        out |= 1u << 24;
    return out;
}

inline uint32_t RefSub(const RefFormat &f, const int t[3], uint32_t dw)
{
    int d[3] = {Chan(f, dw, 0), Chan(f, dw, 1), Chan(f, dw, 2)};
    const int eG = (d[1] >> 1) - (t[1] >> 1), eR = (d[2] >> 1) - (t[2] >> 1);
    const int b = std::max(0, d[0] - t[0]);
    int g;
    if (f.Wide)
        g = eG < 0 ? 0 : 2 * eG + (d[0] >= t[0] ? 1 : 0);
    else
        g = eG < 0 ? 0 : 2 * eG;
    const int r = eR < 0 ? 0 : 2 * eR + (eG >= 0 ? 1 : 0);
    return uint32_t(b) | uint32_t(g) << f.Shift[1] | uint32_t(r) << f.Shift[2];
}

struct RefCall
{
    const RefFormat *Fmt;
    int Mode;           // after the P rules
    int P;
    uint32_t Bright;
    bool BrightOn;
};

// One operation row on a source word s (alpha a, blend value t when those forms apply).
inline uint32_t RefOp(const RefCall &call, bool hasA, bool hasT, uint32_t s, uint32_t d, int a, int t)
{
    const RefFormat &f = *call.Fmt;
    const int mode = call.Mode, P = call.P;
    if (f.Wide && mode == 0 && !hasA && !hasT && !call.BrightOn)
        return s;
    int addend[3] = {};
    uint32_t out = 0;
    for (int c = 0; c < 3; c++) {
        const int w = f.Width[c], maxC = (1 << w) - 1;
        const int brightC = int(call.Bright >> (8 * c) & 0xFF);
        const int raw = Chan(f, s, c);
        int v = raw;
        if (mode == 10)
            v = maxC - v;
        if (call.BrightOn)
            v = brightC * v / 255;
        const int dc = Chan(f, d, c);
        int r = dc;
        int64_t k = 1;
        int n = 0;
        if (hasA) {
            k *= a;
            n += 8;
        }
        if (hasT) {
            k *= t;
            n += 8;
        }
        switch (mode) {
        case 0:
            r = !hasA && !hasT ? v : RefBlend(dc, v, k, n);
            break;
        case 1:
        case 10:
        case 11: {
            int x = mode == 11 ? (v * dc) >> w : v;
            if (!hasA && !hasT)
                r = f.Wide ? RefBlend(dc, x, P, 8) : dc + (x - dc) * P / 255;
            else if (!f.Wide && mode == 11 && hasA && !hasT && !call.BrightOn && c == 1)
                r = dc + int(FloorShift((int64_t((raw * dc) / 2) - 32 * dc) * P * a, 21));
            else
                r = RefBlend(dc, x, k * P, n + 8);
            break;
        }
        case 2:
        case 3:
            if (f.Wide)
                addend[c] = !hasA && !hasT ? P * v / 255 : int((int64_t(v) * k * P) >> (n + 8));
            else if (hasA && !hasT && call.BrightOn)
                addend[c] = P * (brightC * ((raw * a) >> 8) / 255) / 255;
            else
                addend[c] = P * int((int64_t(v) * k) >> n) / 255;
            break;
        case 4:
            r = int((int64_t(v) * k * dc) >> (n + w));
            break;
        }
        out |= uint32_t(r) << f.Shift[c];
    }
    if (mode == 2)
        return RefAdd(f, addend, d);
    if (mode == 3)
        return RefSub(f, addend, d);
    return f.Wide ? out | (d & 0xFF000000u) : out;
}

// ---- Random inputs -----------------------------------------------------------------------------

struct MemImgRng
{
    std::mt19937 Gen;
    explicit MemImgRng(uint32_t seed) : Gen(seed) {}
    int In(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(Gen); }
    uint32_t Word() { return Gen(); }
};

// Four values a random source takes its pixels from (indices for a palette source), so that the
// transparent colour hits, and that colour: the first value, one that differs from it only where
// the comparison must still look (byte 3, the bits above 16, an index above 255), or any word.
struct MemImgPool
{
    uint32_t Values[4];
    uint32_t Key;
};

inline MemImgPool RandomPool(MemImgRng &rng, bool wide, bool palette)
{
    MemImgPool pool;
    for (uint32_t &p : pool.Values)
        p = palette ? uint32_t(rng.In(0, 255)) : rng.Word() & (wide ? 0xFFFFFFFFu : 0xFFFFu);
    const uint32_t first = pool.Values[0];
    switch (rng.In(0, 3)) {
    case 0: pool.Key = palette ? 256 + first : wide ? first ^ 0x01000000 : first | 0x10000; break;
    case 1: pool.Key = rng.Word(); break;
    default: pool.Key = first; break;
    }
    return pool;
}

// A pixel of the pool. With alpha, *alpha gets an alpha of 0 or 255 as often as one between,
// stored where the image keeps it (byte 3, or byte 2 of a 16-bit pixel under a random byte 3).
inline uint32_t RandomPixel(MemImgRng &rng, const MemImgPool &pool, bool wide, bool alpha, uint32_t *alphaOut)
{
    uint32_t v = pool.Values[rng.In(0, 3)];
    if (!alpha)
        return v;
    const int r = rng.In(0, 3);
    const uint32_t a = r == 0 ? 0 : r == 1 ? 255 : uint32_t(rng.In(1, 254));
    *alphaOut = a;
    return wide ? (v & 0x00FFFFFF) | a << 24 : (v & 0xFFFF) | a << 16 | (rng.Word() & 0xFF000000);
}

// ---- Kernel families against the reference ------------------------------------------------------

// The options of one loop of a textured family.
struct KernelOptions
{
    bool Wide, Palette;
    int Mode, Param;
    bool Blend, Bright, Alpha, Trans;
    std::string Describe(int trial) const
    {
        char b[160];
        std::snprintf(b, sizeof(b), "%s%s mode %d P %d blend %d bright %d alpha %d trans %d trial %d",
                      Wide ? "32-bit" : "16-bit", Palette ? " palette" : "", Mode, Param, Blend, Bright, Alpha, Trans,
                      trial);
        return b;
    }
};

// Every mode (and some without an operation), every option of the family, the parameter values
// the rules single out and a random one, trials times each: trial(options, i) draws one and
// returns false on a difference, which ends the walk.
template <class Trial> void ForEveryKernelOption(MemImgRng &rng, bool wide, bool palette, int trials, Trial trial)
{
    const int modes[] = {0, 1, 2, 3, 4, 10, 11, 5, 6, 7, 8, 9, 12, -1};
    for (int mode : modes)
        for (int bits = 0; bits < 16; bits++) {
            KernelOptions o = {wide, palette, mode, 0, (bits & 8) != 0, (bits & 4) != 0, (bits & 2) != 0,
                               (bits & 1) != 0};
            if (palette && o.Alpha)
                continue;
            for (int param : {0, 1, 128, 200, 254, 255, -1}) {
                o.Param = param >= 0 ? param : rng.In(2, 253);
                for (int i = 0; i < trials; i++)
                    if (!trial(o, i))
                        return;
            }
        }
}

// ---- Worked pixels ---------------------------------------------------------------------------

enum SourceKind : int { DIRECT, ALPHA, PALETTE };

// A 1 x 1 source holding one texel, and, for a weight of 0 or more, a 1 x 1 blend image whose
// byte the blend table maps to that weight. An alpha texel carries its alpha where the image
// keeps it (byte 3, or byte 2 of a 16-bit pixel); a palette texel is index 5 with texel as its
// entry 5.
struct OneTexel
{
    OwnedMemImg Src, Blend;
    const Nimbal::MEMIMG *BlendImage = nullptr;

    OneTexel(int type, SourceKind kind, uint32_t texel, uint32_t key, int weight)
    {
        const bool wide = type == Nimbal::MEMIMG_COLOR_X8R8G8B8;
        EXPECT_EQ(Nimbal::MemImg_Create(Src.get(), 1, 1, -1, key, type, kind == PALETTE, kind == ALPHA, 0, nullptr), 0);
        if (kind == PALETTE) {
            Src->Pixels[0] = 5;
            std::memcpy(static_cast<uint8_t *>(Src->Store->Palette) + 5 * (wide ? 4 : 2), &texel, wide ? 4 : 2);
        } else {
            Write(Src.Img, 0, 0, texel);
        }
        if (weight >= 0) {
            EXPECT_EQ(Nimbal::MemImg_Create(Blend.get(), 1, 1, -1, 0, Nimbal::MEMIMG_COLOR_SINGLE8, 0, 0, 0, nullptr), 0);
            Blend->Pixels[0] = 7;
            Nimbal::MemImgBlendImageTable[7] = uint8_t(weight);
            BlendImage = Blend.get();
        }
    }
};

// A random source of w x h for the image kernels: a padded store, or (when asked) a view
// inside a larger one; pixels from a pool so that the key hits, alphas of 0 and 255 often, a
// random palette; and the store's transparent colour set to the pool's key, used or not.
struct RandomSource
{
    OwnedMemImg Store, ViewImg;
    Nimbal::MEMIMG *Img = nullptr;
    bool Wide = false, Palette = false, Alpha = false;
    uint32_t Key = 0;

    bool Make(MemImgRng &rng, bool wide, bool palette, bool alpha, int w, int h, bool mayBeView)
    {
        Wide = wide;
        Palette = palette;
        Alpha = alpha && !palette;
        const int type = wide ? Nimbal::MEMIMG_COLOR_X8R8G8B8 : Nimbal::MEMIMG_COLOR_R5G6B5;
        const int bytes = palette ? 1 : wide || Alpha ? 4 : 2;
        const bool view = mayBeView && rng.In(0, 2) == 0;
        const int storeW = view ? w + rng.In(1, 4) : w, storeH = view ? h + rng.In(1, 3) : h;
        if (Nimbal::MemImg_Create(Store.get(), storeW, storeH, storeW * bytes + rng.In(0, 5), 0, type, palette,
                                  Alpha, 0, nullptr) != 0) {
            ADD_FAILURE() << "source not made";
            return false;
        }
        Nimbal::MEMIMG_STORE &ss = *Store->Store;
        for (int i = 0; i < ss.Pitch * storeH; i++)
            ss.Buffer[i] = uint8_t(rng.Word());
        Img = Store.get();
        if (view) {
            Nimbal::MemImg_MakeSubView(ViewImg.get(), Store.get(), rng.In(0, storeW - w), rng.In(0, storeH - h), w, h);
            Img = ViewImg.get();
        }
        if (palette)
            for (int i = 0; i < 256 * (wide ? 4 : 2); i++)
                static_cast<uint8_t *>(ss.Palette)[i] = uint8_t(rng.Word());
        const MemImgPool pool = RandomPool(rng, wide, palette);
        Key = pool.Key;
        ss.TransparentColor = Key;
        ss.UseTransparent = rng.In(0, 5) != 0 ? 1 : 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                uint32_t a = 0;
                Write(*Img, x, y, RandomPixel(rng, pool, wide, Alpha, &a));
            }
        return true;
    }

    // Texel (x, y): its colour in the destination's format, its alpha and the value the
    // transparent colour is compared with.
    struct Texel
    {
        uint32_t Word, A, KeyValue;
    };
    Texel At(int x, int y) const
    {
        const uint32_t raw = Read(*Img, x, y);
        if (Palette) {
            uint32_t word = 0;
            std::memcpy(&word, static_cast<const uint8_t *>(Img->Store->Palette) + raw * (Wide ? 4 : 2),
                        Wide ? 4 : 2);
            return {word, 0, raw};
        }
        if (!Wide)
            return {raw & 0xFFFF, raw >> 16 & 0xFF, raw & 0xFFFF};
        return {raw, raw >> 24, raw};
    }
    bool TransOn(int trans) const { return trans != 0 && Img->Store->UseTransparent != 0; }
};

// The standard selection of a texel: false when the pixel is skipped; *alphaForm tells whether
// the alpha enters. The colour key without alpha; with alpha and transparency, alpha 255 draws
// as without alpha and alpha 0 is skipped except where its operation draws it (multiply in
// either format, and mode 10, whose alpha 0 leaves the pixel anyway, in 32-bit).
inline bool RefStandardPick(bool wide, int mode, bool alpha, bool transOn, uint32_t key,
                            const RandomSource::Texel &t, bool *alphaForm)
{
    *alphaForm = false;
    if (!alpha)
        return !(transOn && t.KeyValue == key);
    if (!transOn) {
        *alphaForm = true;
        return true;
    }
    if (t.A == 0 && (mode <= 3 || (!wide && mode == 10)))
        return false;
    *alphaForm = t.A != 255;
    return true;
}

// The mode a call draws in after the parameter's rules, or -1 when it draws nothing: mode 1 at
// 255 is mode 0; modes 1, 2 and 3 at 0 and modes without an operation draw nothing.
inline int RefDrawnMode(int mode, int param)
{
    if (mode == 1 && param == 255)
        return 0;
    if ((mode == 1 || mode == 2 || mode == 3) && param == 0)
        return -1;
    return mode == 0 || mode == 1 || mode == 2 || mode == 3 || mode == 4 || mode == 10 || mode == 11 ? mode : -1;
}

// A blend image of random bytes at least w x h with padded rows, and a blend table of 0, 255 and
// random entries; false, with a failure added, when the image cannot be made.
inline bool RandomBlendImage(MemImgRng &rng, int w, int h, OwnedMemImg &blend)
{
    const int bw = w + rng.In(0, 3), bh = h + rng.In(0, 2);
    if (Nimbal::MemImg_Create(blend.get(), bw, bh, bw + rng.In(0, 3), 0, Nimbal::MEMIMG_COLOR_SINGLE8, 0, 0, 0,
                              nullptr) != 0) {
        ADD_FAILURE() << "blend image not made";
        return false;
    }
    for (int i = 0; i < blend->Store->Pitch * bh; i++)
        blend->Pixels[i] = uint8_t(rng.Word());
    for (uint8_t &v : Nimbal::MemImgBlendImageTable) {
        const int r = rng.In(0, 3);
        v = r == 0 ? 0 : r == 1 ? 255 : uint8_t(rng.Word());
    }
    return true;
}

// Any draw bright that is on, or either of the two values that are off.
inline uint32_t RandomBright(MemImgRng &rng, bool on)
{
    if (!on)
        return rng.In(0, 1) ? 0x00FFFFFF : 0xFFFFFFFF;
    const uint32_t bright = rng.Word();
    return (bright & 0xFFFFFF) == 0xFFFFFF ? bright ^ 1 : bright;
}

// A destination view of w x h at (2, 1) inside a store of random bytes with padded rows; the
// store's other bytes are its guards.
struct GuardedDest
{
    OwnedMemImg Store, View;
    int Bytes = 0;
    size_t Size = 0;

    bool Make(MemImgRng &rng, int type, int w, int h)
    {
        if (!Create(type, w, h, (w + 4) * (type == Nimbal::MEMIMG_COLOR_X8R8G8B8 ? 4 : 2) + rng.In(0, 5)))
            return false;
        for (size_t i = 0; i < Size; i++)
            Store->Store->Buffer[i] = uint8_t(rng.Word());
        return true;
    }
    // The same view in a store of its own holding the bytes given.
    bool MakeCopy(const GuardedDest &other, const std::vector<uint8_t> &bytes)
    {
        const Nimbal::MEMIMG &view = other.View.Img;
        if (!Create(view.Store->ColorType, view.Width, view.Height, view.Store->Pitch))
            return false;
        std::copy(bytes.begin(), bytes.end(), Store->Store->Buffer);
        return true;
    }
    std::vector<uint8_t> Contents() const { return std::vector<uint8_t>(Buffer(), Buffer() + Size); }
    // Pixel (x, y) of the view in a copy of the store's bytes.
    uint8_t *In(std::vector<uint8_t> &bytes, int64_t x, int64_t y) const
    {
        return bytes.data() + size_t(y + 1) * size_t(Store.Img.Store->Pitch) + size_t(x + 2) * size_t(Bytes);
    }
    // The first byte of the store that differs from expected; empty when none does.
    std::string Difference(const std::vector<uint8_t> &expected) const
    {
        for (size_t i = 0; i < Size; i++)
            if (Buffer()[i] != expected[i]) {
                char b[120];
                const size_t pitch = size_t(Store.Img.Store->Pitch);
                std::snprintf(b, sizeof(b), "store byte %zu of row %zu is %d, not %d (view at 2,1)", i % pitch,
                              i / pitch, Buffer()[i], expected[i]);
                return b;
            }
        return std::string();
    }

private:
    bool Create(int type, int w, int h, int pitch)
    {
        Bytes = type == Nimbal::MEMIMG_COLOR_X8R8G8B8 ? 4 : 2;
        if (Nimbal::MemImg_Create(Store.get(), w + 4, h + 3, pitch, 0, type, 0, 0, 0, nullptr) != 0) {
            ADD_FAILURE() << "destination not made";
            return false;
        }
        Size = size_t(pitch) * size_t(h + 3);
        Nimbal::MemImg_MakeSubView(View.get(), Store.get(), 2, 1, w, h);
        return true;
    }
    const uint8_t *Buffer() const { return Store.Img.Store->Buffer; }
};

}  // namespace NimbalTest
