// Pixels for the image filter tests: A8R8G8B8 images the tests own, the CPU result a filter or
// blend kind computes over them, and the calls with their ten variadic arguments spelled out.
#pragma once

#include "NmImageFilter.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <ostream>
#include <random>
#include <vector>

namespace NimbalTest {

constexpr uint32_t Argb(int a, int r, int g, int b)
{
    return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// Pixels as 0xAARRGGBB row by row.
struct Pixels
{
    int Width = 0, Height = 0;
    std::vector<uint32_t> Data;
    Pixels() = default;
    Pixels(int width, int height, uint32_t fill = 0) : Width(width), Height(height), Data(size_t(width) * height, fill) {}
    uint32_t &At(int x, int y) { return Data[size_t(y) * Width + x]; }
    uint32_t At(int x, int y) const { return Data[size_t(y) * Width + x]; }
    // A base image viewing these pixels.
    Nimbal::BASEIMG View() const
    {
        Nimbal::BASEIMG image = {};
        Nimbal::InitColorFormatA8R8G8B8(&image.Format);
        image.Width = Width;
        image.Height = Height;
        image.Pitch = Width * 4;
        image.Pixels = const_cast<uint32_t *>(Data.data());
        return image;
    }
    bool operator==(const Pixels &other) const
    {
        return Width == other.Width && Height == other.Height && Data == other.Data;
    }
};

// A failed comparison shows the size and the first pixels.
inline void PrintTo(const Pixels &p, std::ostream *out)
{
    *out << p.Width << " x " << p.Height << ":" << std::hex;
    for (size_t i = 0; i < p.Data.size() && i < 6; i++)
        *out << " " << p.Data[i];
    *out << std::dec;
}

// The colours alone: what the screen keeps of the pixels.
inline Pixels Colours(Pixels p)
{
    for (uint32_t &pixel : p.Data)
        pixel &= 0xFFFFFF;
    return p;
}

inline Pixels RandomPixels(int width, int height, uint32_t seed)
{
    Pixels p(width, height);
    std::mt19937 random(seed);
    for (uint32_t &pixel : p.Data)
        pixel = uint32_t(random());
    return p;
}

// Up to ten int arguments of a kind; unused ones are never read.
struct Args
{
    int V[10] = {};
    Args(std::initializer_list<int> values)
    {
        int i = 0;
        for (const int v : values)
            V[i++] = v;
    }
};

// The CPU result over source (and blend) pixels; keep: what the destination keeps. Empty when
// the kind refuses.
inline Pixels Expected(int isBlend, int kind, int ratio, const Pixels &source, const Pixels *blend,
                       const Pixels *keep, const Args &a, const RECT *rect = nullptr)
{
    const Nimbal::BASEIMG s = source.View();
    const Nimbal::BASEIMG b = blend != nullptr ? blend->View() : Nimbal::BASEIMG{};
    const Nimbal::BASEIMG k = keep != nullptr ? keep->View() : Nimbal::BASEIMG{};
    Nimbal::BASEIMG out = {};
    Pixels result;
    if (Nimbal::ImageFilter_ComputeImages(isBlend, kind, ratio, &s, rect, blend != nullptr ? &b : nullptr,
                                          keep != nullptr ? &k : nullptr, &out, a.V[0], a.V[1], a.V[2], a.V[3],
                                          a.V[4], a.V[5], a.V[6], a.V[7], a.V[8], a.V[9]) == 0) {
        result = Pixels(out.Width, out.Height);
        for (int y = 0; y < out.Height; y++)
            for (int x = 0; x < out.Width; x++)
                result.At(x, y) = reinterpret_cast<const uint32_t *>(static_cast<uint8_t *>(out.Pixels) +
                                                                     y * out.Pitch)[x];
    }
    Nimbal::FreeBaseImage(&out);
    return result;
}

inline int Filter(int source, int dest, int x1, int y1, int x2, int y2, int destX, int destY, int kind,
                  const Args &a)
{
    return Nimbal::ApplyImageFilterRect(source, dest, x1, y1, x2, y2, destX, destY, kind, a.V[0], a.V[1], a.V[2],
                                        a.V[3], a.V[4], a.V[5], a.V[6], a.V[7], a.V[8], a.V[9]);
}

// A blend through the engine's own entry, which takes its kind's arguments as a va_list.
inline int BlendV(int source, int blend, int dest, int ratio, int kind, int width, int height, int destX, int destY,
                  ...)
{
    va_list args;
    va_start(args, destY);
    const int result = Nimbal::ImageFilter_Execute(1, source, blend, dest, ratio, kind, 0, 0, width, height, 0, 0, 0,
                                                   0, 0, 0, destX, destY, args);
    va_end(args);
    return result;
}

// The largest difference of any channel of any pixel; 1000 for images of other sizes.
inline int Distance(const Pixels &a, const Pixels &b)
{
    if (a.Width != b.Width || a.Height != b.Height || a.Data.empty())
        return 1000;
    int worst = 0;
    for (size_t i = 0; i < a.Data.size(); i++)
        for (int shift = 0; shift < 32; shift += 8) {
            const int d = std::abs(int((a.Data[i] >> shift) & 0xFF) - int((b.Data[i] >> shift) & 0xFF));
            worst = d > worst ? d : worst;
        }
    return worst;
}

// 12-bit luma as the CPU computes it.
inline int Luma(uint32_t p)
{
    return 1224 * int((p >> 16) & 0xFF) + 2404 * int((p >> 8) & 0xFF) + 466 * int(p & 0xFF);
}

// Random pixels whose luma keeps 4 levels from a threshold (in levels; -1: none), so that the
// device's and the CPU's slightly different luma fall on the same side. Premultiplied images
// keep their colour at or below their alpha, and with a threshold an alpha of 128 or more, so
// that the colour divided back out is within a level or two of the one that was multiplied in.
inline Pixels TestPixels(int width, int height, uint32_t seed, int threshold, bool premultiplied)
{
    Pixels p = RandomPixels(width, height, seed);
    for (uint32_t &pixel : p.Data) {
        if (threshold >= 0 && std::abs(Luma(pixel) - threshold * 4096) < 4 * 4096)
            pixel = (pixel & 0xFF000000) | (threshold < 128 ? 0xFFFFFF : 0);
        if (premultiplied) {
            const uint32_t a = threshold >= 0 ? 128 + (pixel >> 25) : pixel >> 24;
            uint32_t c[3] = {(pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF};
            for (uint32_t &v : c)
                v = v * a / 255;
            pixel = a << 24 | c[0] << 16 | c[1] << 8 | c[2];
        }
    }
    return p;
}

// A filter of a rectangle of a source to a point of a destination: the cases a renderer is held
// to the CPU by beyond whole images (moved destinations, partial rectangles, sizes that are no
// multiple of a down-scale's factor, a down-scale below its factor, colours out of range).
struct RectCase
{
    const char *What;
    int Kind;
    Args Arguments;
    int SourceWidth, SourceHeight;
    RECT Rect;
    int DestX, DestY;                 // -1: in place, the result at the rectangle's corner
    int DestWidth, DestHeight;        // of a destination graph of its own
    int Threshold;                    // luma level the pixels keep away from, -1 none
    int Tolerance;
};

// What the destination shows after the case's CPU result is written into old: at the point, and
// for an in-place down-scale into its rectangle cleared first. Nothing changes when the CPU
// produces nothing.
inline Pixels ExpectedAfter(const RectCase &c, const Pixels &source, const Pixels &old)
{
    const bool inPlace = c.DestX < 0;
    const int dx = inPlace ? c.Rect.left : c.DestX, dy = inPlace ? c.Rect.top : c.DestY;
    const int w = c.Rect.right - c.Rect.left, h = c.Rect.bottom - c.Rect.top;
    Pixels keep(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            keep.At(x, y) = dx + x < old.Width && dy + y < old.Height ? old.At(dx + x, dy + y) : 0;
    const Pixels result = Expected(0, c.Kind, 0, source, nullptr, &keep, c.Arguments, &c.Rect);
    Pixels want = old;
    if (result.Data.empty())
        return want;
    if (inPlace && c.Kind == Nimbal::NM_IMAGEFILTER_DOWNSCALE)
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                want.At(dx + x, dy + y) = 0;
    for (int y = 0; y < result.Height; y++)
        for (int x = 0; x < result.Width; x++)
            want.At(dx + x, dy + y) = result.At(x, y);
    return want;
}

// The cases every renderer runs; make(pixels, drawable) makes the chroma graphs they read.
// Bounds: 2 levels where the renderer computes in floats what the CPU does in fixed point, 3
// where premultiplied colour is divided back out, 0 where nothing may change.
template <typename Make>
std::vector<RectCase> RectCasesOfEveryRenderer(Make make)
{
    using namespace Nimbal;
    const int half16 = make(RandomPixels(8, 2, 41), false);     // half the width of 16 x 2
    const int half13 = make(RandomPixels(6, 2, 42), false);     // half the width of 13 x 2, cut
    const int halfBoth = make(RandomPixels(8, 4, 43), false);   // half of 16 x 8 both ways
    return {
        // Sizes no multiple of the factor: the sample points stay on the CPU's blocks.
        {"down-scale by 2 of 13 x 4", NM_IMAGEFILTER_DOWNSCALE, {2}, 13, 4, {0, 0, 13, 4}, 0, 0, 13, 4, -1, 2},
        {"down-scale by 4 of part, moved", NM_IMAGEFILTER_DOWNSCALE, {4}, 20, 12, {1, 2, 14, 8}, 5, 3, 20, 12, -1, 2},
        {"down-scale by 8 in place, 13 x 11", NM_IMAGEFILTER_DOWNSCALE, {8}, 13, 11, {0, 0, 13, 11}, -1, -1, 0, 0,
         -1, 2},
        // Smaller than its factor: nothing to reduce, so the source stays.
        {"in-place down-scale below its factor", NM_IMAGEFILTER_DOWNSCALE, {2}, 4, 4, {1, 1, 2, 2}, -1, -1, 0, 0,
         -1, 0},
        {"mono of part, moved", NM_IMAGEFILTER_MONO, {40, -90}, 16, 8, {3, 1, 11, 6}, 6, 2, 16, 8, -1, 2},
        // Colours out of range are clamped as the CPU clamps them.
        {"pma brightclip, fill alpha 999", NM_IMAGEFILTER_PMA_BRIGHTCLIP, {2, 150, 1, 0xABCDEF, 999}, 16, 8,
         {0, 0, 16, 8}, 0, 0, 16, 8, 150, 3},
        {"brightclip, fill flag 2 and alpha -40", NM_IMAGEFILTER_BRIGHTCLIP, {5, 120, 2, 0x3366CC, -40}, 16, 8,
         {2, 1, 14, 7}, 1, 1, 16, 8, 120, 2},
        {"two colour, alphas 999 and -5", NM_IMAGEFILTER_TWOCOLOR, {100, 0x102030, 999, 0xA0B0C0, -5}, 16, 8,
         {0, 0, 16, 8}, 0, 0, 16, 8, 100, 2},
        {"pma two colour, alpha 700", NM_IMAGEFILTER_PMA_TWOCOLOR, {60, 0x406080, 700, 0x000080, 64}, 16, 8,
         {0, 0, 16, 8}, 0, 0, 16, 8, 60, 3},
        // The chroma under the rectangle, clamped at an odd edge.
        {"yuv of columns 4-11, half-width chroma", NM_IMAGEFILTER_Y2UV1TORGB, {half16}, 16, 2, {4, 0, 12, 2}, 0, 0,
         16, 2, -1, 2},
        {"yuv of columns 3-12 of 13, chroma 6 wide", NM_IMAGEFILTER_Y2UV1TORGB, {half13}, 13, 2, {3, 0, 13, 2}, 1,
         0, 13, 2, -1, 2},
        {"yuv of part, half chroma both ways, moved", NM_IMAGEFILTER_Y2UV1TORGB, {halfBoth}, 16, 8, {5, 3, 13, 7}, 1,
         1, 16, 8, -1, 2},
    };
}

// What one case ran on: its seeded source, the destination as it was before, the destination
// graph and the filter's answer.
struct RectRun
{
    Pixels Source, Old;
    int Dest = -1;
    int Result = -1;
};

// Makes the case's graphs from pixels of the next seeds and runs it on the renderer in use;
// make(pixels, drawable) makes a graph.
template <typename Make>
RectRun RunRectCase(const RectCase &c, uint32_t &seed, Make make)
{
    const bool pma = c.Kind >= Nimbal::NM_IMAGEFILTER_PMA_BRIGHTCLIP;
    RectRun run;
    run.Source = TestPixels(c.SourceWidth, c.SourceHeight, seed++, c.Threshold, pma);
    run.Old = run.Source;
    int src = -1;
    if (c.DestX < 0) {
        src = run.Dest = make(run.Source, true);
    } else {
        run.Old = TestPixels(c.DestWidth, c.DestHeight, seed++, -1, pma);
        src = make(run.Source, false);
        run.Dest = make(run.Old, true);
    }
    const int dx = c.DestX < 0 ? c.Rect.left : c.DestX, dy = c.DestX < 0 ? c.Rect.top : c.DestY;
    run.Result = Filter(src, run.Dest, c.Rect.left, c.Rect.top, c.Rect.right, c.Rect.bottom, dx, dy, c.Kind,
                        c.Arguments);
    return run;
}

// The seed the first case's pixels come from.
constexpr uint32_t kRectCaseSeed = 700;

// Runs every case on the renderer in use against the CPU: make(pixels, drawable) makes a graph,
// read(graph) reads it back; note(what, distance) hears the largest difference of each case.
template <typename Make, typename Read, typename Note>
void CheckRectCases(const std::vector<RectCase> &cases, Make make, Read read, Note note)
{
    uint32_t seed = kRectCaseSeed;
    for (const RectCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.What << " (kind " << c.Kind << ")");
        const RectRun run = RunRectCase(c, seed, make);
        ASSERT_EQ(run.Result, 0);
        const int d = Distance(read(run.Dest), ExpectedAfter(c, run.Source, run.Old));
        EXPECT_LE(d, c.Tolerance);
        note(c.What, d);
    }
}

// Scale and offset (red, green, blue, alpha each) of the float colour scale, which Direct3D 11
// alone draws (Direct3D 9 has no pass for it, software no CPU path): values that are no finite
// float make no picture and are refused on every renderer alike.
struct FloatScaleCase
{
    const char *What;
    double Values[8];
    bool Usable;
};

inline std::vector<FloatScaleCase> FloatScaleCases()
{
    const double nan = std::nan(""), inf = HUGE_VAL;
    return {
        {"the identity", {1, 1, 1, 1, 0, 0, 0, 0}, true},
        {"colour halved, a quarter added to red", {0.5, 0.5, 0.5, 1, 0.25, 0, 0, 0}, true},
        {"a scale that is not a number", {nan, 1, 1, 1, 0, 0, 0, 0}, false},
        {"an offset of minus infinity", {1, 1, 1, 1, 0, 0, -inf, 0}, false},
        {"an alpha scale beyond the float range", {1, 1, 1, 1e300, 0, 0, 0, 0}, false},
        {"every value not a number", {nan, nan, nan, nan, nan, nan, nan, nan}, false},
    };
}

// What the scale makes of a pixel, each channel clamped to 0-1.
inline uint32_t FloatScaled(uint32_t pixel, const double (&v)[8])
{
    static const int kShifts[4] = {16, 8, 0, 24};
    uint32_t out = 0;
    for (int c = 0; c < 4; c++) {
        const double x = double((pixel >> kShifts[c]) & 0xFF) / 255.0 * v[c] + v[4 + c];
        out |= uint32_t(std::lround(std::fmin(std::fmax(x, 0.0), 1.0) * 255.0)) << kShifts[c];
    }
    return out;
}

// Runs every case graph to graph on the renderer in use: make(pixels, drawable) makes a graph,
// read(graph) reads it back; draws: whether this renderer draws usable values. A refusal leaves
// the destination as it was.
template <typename Make, typename Read>
void CheckFloatScaleCases(Make make, Read read, bool draws)
{
    uint32_t seed = 900;
    for (const FloatScaleCase &c : FloatScaleCases()) {
        SCOPED_TRACE(c.What);
        const Pixels source = TestPixels(16, 8, seed++, -1, false), old = TestPixels(16, 8, seed++, -1, false);
        const int src = make(source, false), dest = make(old, true);
        const double *v = c.Values;
        const int result = Nimbal::ApplyImageFilterRect(src, dest, 0, 0, 16, 8, 0, 0,
                                                        Nimbal::NM_IMAGEFILTER_FLOATCOLORSCALE, v[0], v[1], v[2],
                                                        v[3], v[4], v[5], v[6], v[7]);
        if (!c.Usable || !draws) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(read(dest), old) << "the destination after a refusal";
            continue;
        }
        EXPECT_EQ(result, 0);
        Pixels want = source;
        for (uint32_t &pixel : want.Data)
            pixel = FloatScaled(pixel, c.Values);
        // The device's floats against the test's doubles: a level of rounding.
        EXPECT_LE(Distance(read(dest), want), 1);
    }
}

// The kernels the scaling kinds follow: Keys' cubic (a = -0.5, reach 2) and the Lanczos window
// (a = 3, reach 3).
inline double CubicKernel(double x)
{
    x = std::fabs(x);
    return x < 1 ? 1.5 * x * x * x - 2.5 * x * x + 1 : x < 2 ? -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2 : 0;
}
inline double Lanczos3Kernel(double x)
{
    if (std::fabs(x) < 1e-9)
        return 1;
    if (std::fabs(x) >= 3)
        return 0;
    const double p = 3.14159265358979 * x;
    return 3 * std::sin(p) * std::sin(p / 3) / (p * p);
}
// Column x of a 16-pixel step (8 at 0, 8 at 255) scaled up 4 times through a kernel, the edge
// pixels repeated past the ends.
inline double ScaledStep(double (*kernel)(double), int reach, int x)
{
    const double p = (x + 0.5) / 4.0 - 0.5;
    const int base = int(std::floor(p));
    double sum = 0, weights = 0;
    for (int i = base - reach + 1; i <= base + reach; i++) {
        const double w = kernel(p - i);
        const int clamped = i < 0 ? 0 : i > 15 ? 15 : i;
        sum += w * (clamped < 8 ? 0 : 255);
        weights += w;
    }
    return std::fmin(255.0, std::fmax(0.0, sum / weights));
}

}  // namespace NimbalTest
