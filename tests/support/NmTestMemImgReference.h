// Software-image tests: a slow reference of the image pixel operations, per channel with
// runtime ifs, straight from the operation tables; divisions by 255 are written as divisions,
// the packed add and subtract as their per-channel descriptions. It shares nothing with the
// kernels but the engine's tables.
#pragma once

#include <algorithm>
#include <cstdint>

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

}  // namespace NimbalTest
