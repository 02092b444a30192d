// The triangle kernel: the double-to-int conversion of its gradients, the pixels a triangle
// covers (at negative coordinates too) and in any vertex order, the plain textured copy, the
// flat colours' worked values, the refusals, and flat triangles on random shapes against a slow
// reference written here from the coverage rule, with guard bytes around the destination.
#include "NmMemImg.h"
#include "NmMemory.h"
#include "NmTestMemImg.h"
#include "NmTestMemImgFlat.h"
#include "NmTimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

class MemImgTriangleTest : public MemImgFixture
{
protected:
    void SetUp() override
    {
        MemImgFixture::SetUp();
        MemImg_SetBlend(0, 255);
        MemImg_SetBright(0xFFFFFF);
    }
};

const int t32 = MEMIMG_COLOR_X8R8G8B8, t16 = MEMIMG_COLOR_R5G6B5;

void Flat(MEMIMG *dest, std::array<MEMIMG_VERTEX, 3> v, uint32_t color)
{
    MemImg_DrawTriangle(dest, nullptr, v.data(), 0, nullptr, color);
}

TEST_F(MemImgTriangleTest, DoubleToIntTruncatesAndGivesIntMinOutsideTheRange)
{
    const struct
    {
        double value;
        int expected;
    } cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {0.0, 0},
        {2147483647.9, 2147483647},
        {-2147483648.9, INT_MIN},
        {2147483648.0, INT_MIN},
        {1e10, INT_MIN},
        {-1e10, INT_MIN},
        {-2147483649.0, INT_MIN},
        {std::numeric_limits<double>::quiet_NaN(), INT_MIN},
        {std::numeric_limits<double>::infinity(), INT_MIN},
        {-std::numeric_limits<double>::infinity(), INT_MIN},
    };
    for (const auto &c : cases)
        EXPECT_EQ(System_DoubleToInt(c.value), c.expected) << c.value;
}

// ---- Coverage ------------------------------------------------------------------------------------

TEST_F(MemImgTriangleTest, TrianglesCoverTheirRowsAndSpans)
{
    struct Case
    {
        const char *name;
        RECT clip;
        std::array<MEMIMG_VERTEX, 3> v;
        std::vector<std::string> picture;
    };
    const RECT all = {0, 0, 10, 6};
    const std::vector<Case> cases = {
        {"flat top: spans include both ends, the bottom row is not drawn", all,
         {{{0, 0, 0, 0}, {4, 0, 0, 0}, {0, 4, 0, 0}}},
         {"11111.....", "1111......", "111.......", "11........", "..........", ".........."}},
        {"flat bottom", all, {{{0, 0, 0, 0}, {0, 4, 0, 0}, {4, 4, 0, 0}}},
         {"1.........", "11........", "111.......", "1111......", "..........", ".........."}},
        {"middle vertex on the left", all, {{{5, 0, 0, 0}, {1, 2, 0, 0}, {8, 5, 0, 0}}},
         {".....1....", "...1111...", ".111111...", "...11111..", "......11..", ".........."}},
        {"middle vertex on the right", all, {{{2, 0, 0, 0}, {8, 3, 0, 0}, {4, 5, 0, 0}}},
         {"..1.......", "..111.....", "...1111...", "...111111.", "....111...", ".........."}},
        // Its right x at row 5 lies on a pixel's left edge less two steps.
        {"the lower right edge starts a step right of the middle vertex", {0, 0, 10, 7},
         {{{0, 0, 0, 0}, {6, 2, 0, 0}, {8, 6, 0, 0}}},
         {"1.........", ".111......", "...1111...", "....1111..", ".....111..", ".......1..", ".........."}},
        {"on one line", all, {{{0, 0, 0, 0}, {3, 3, 0, 0}, {9, 9, 0, 0}}},
         {"..........", "..........", "..........", "..........", "..........", ".........."}},
        // Rows above 0 are whole rows too: rows -3 to 1, and row 0 as wide as its place says.
        {"top vertex above row 0", all, {{{0, -3, 0, 0}, {0, 2, 0, 0}, {5, 2, 0, 0}}},
         {"1111......", "11111.....", "..........", "..........", "..........", ".........."}},
        // The middle vertex's row is drawn once, from the lower segment.
        {"top above row 0, middle on the left", {0, 0, 10, 9}, {{{3, -3, 0, 0}, {0, 2, 0, 0}, {9, 8, 0, 0}}},
         {".11111....", ".11111....", "1111111...", "..11111...", "...11111..", ".....111..", "......111.",
          "........1.", ".........."}},
        {"wholly left of column 0", all, {{{-5, 0, 0, 0}, {-1, 0, 0, 0}, {-3, 4, 0, 0}}},
         {"..........", "..........", "..........", "..........", "..........", ".........."}},
        {"clipped on every side", {2, 1, 5, 3}, {{{0, 0, 0, 0}, {9, 0, 0, 0}, {0, 5, 0, 0}}},
         {"..........", "..111.....", "..111.....", "..........", "..........", ".........."}},
        {"a clip of no width", {3, 0, 3, 6}, {{{0, 0, 0, 0}, {9, 0, 0, 0}, {0, 5, 0, 0}}},
         {"..........", "..........", "..........", "..........", "..........", ".........."}},
    };
    for (const Case &c : cases) {
        CountingImage img(10, int(c.picture.size()));
        MemImg_SetClipRect(&c.clip);
        Flat(img.Img.get(), c.v, CountingImage::kColor);
        EXPECT_EQ(img.Picture(), c.picture) << c.name;
    }
}

// ---- The plain textured copy -----------------------------------------------------------------------

// A 4 x 4 source whose texel (x, y) is 0xA0YYXX00 | (x + 4y) in the destination's format.
struct Source
{
    OwnedMemImg Img;
    Source(int type, int palette)
    {
        EXPECT_EQ(MemImg_Create(Img.get(), 4, 4, -1, 0, type, palette, 0, 0, nullptr), 0);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                PixelWrite(Img.Img, x, y, palette ? uint32_t(255 - x - 4 * y) : Texel(type, x, y));
        if (palette)
            for (int i = 0; i < 16; i++) {
                const uint32_t entry = Texel(type, i % 4, i / 4);
                std::memcpy(static_cast<uint8_t *>(Img->Store->Palette) + (255 - i) * (type == t32 ? 4 : 2), &entry,
                            type == t32 ? 4 : 2);
            }
    }
    static uint32_t Texel(int type, int x, int y)
    {
        const uint32_t v = 0xA0000000u | uint32_t(y) << 16 | uint32_t(x) << 8 | uint32_t(x + 4 * y);
        return type == t32 ? v : v & 0xFFFF;
    }
};

TEST_F(MemImgTriangleTest, ThePlainCopyWritesTheTexelOfEachPixel)
{
    for (int type : {t32, t16})
        for (int palette : {0, 1}) {
            const std::string name = std::string(type == t32 ? "32-bit" : "16-bit") + (palette ? " palette" : "");
            Source src(type, palette);
            OwnedMemImg dst;
            ASSERT_EQ(MemImg_Create(dst.get(), 7, 6, -1, 0, type, 0, 0, 0, nullptr), 0);
            // Texel x, y at pixel x, y; the texel column 4 lies outside the source.
            const MEMIMG_VERTEX v[3] = {{0, 0, 0, 0}, {4, 0, 4, 0}, {0, 4, 0, 4}};
            // A left clip changes no texel; the texel column left of the source is not drawn.
            const MEMIMG_VERTEX shifted[3] = {{2, 0, -1, 0}, {6, 0, 3, 0}, {2, 4, -1, 4}};
            for (int variant = 0; variant < 3; variant++) {
                MemImg_Fill(dst.get(), nullptr, 0x5555);
                SetClip(variant == 1 ? 2 : 0, 0, 7, 6);
                MemImg_DrawTriangle(dst.get(), src.Img.get(), variant == 2 ? shifted : v, 0, nullptr, 0);
                for (int y = 0; y < 6; y++)
                    for (int x = 0; x < 7; x++) {
                        const int tx = variant == 2 ? x - 3 : x;
                        const int right = variant == 2 ? 6 - y : 4 - y;
                        const bool drawn = y < 4 && x <= right && x >= (variant == 0 ? 0 : 2) && tx >= 0 && tx < 4;
                        EXPECT_EQ(PixelRead(dst.Img, x, y), drawn ? Source::Texel(type, tx, y) : 0x5555u)
                            << name << " variant " << variant << " at " << x << "," << y;
                    }
            }
        }
}

// An image drawn as a quad of two triangles lands texel for texel wherever it lies, also across
// the top and left edges, where whole pixels are still taken by floor.
TEST_F(MemImgTriangleTest, AQuadOfTwoTrianglesLandsTexelForTexel)
{
    Source src(t32, 0);
    OwnedMemImg dst;
    ASSERT_EQ(MemImg_Create(dst.get(), 7, 6, -1, 0, t32, 0, 0, 0, nullptr), 0);
    SetClip(0, 0, 7, 6);
    const int origins[][2] = {{1, 1}, {0, 0}, {-1, -2}, {-3, 1}, {4, -3}, {-2, 3}};
    for (const auto &o : origins) {
        MemImg_Fill(dst.get(), nullptr, 0x5555);
        const int x0 = o[0], y0 = o[1];
        const MEMIMG_VERTEX quad[4] = {
            {x0, y0, 0, 0}, {x0 + 4, y0, 4, 0}, {x0, y0 + 4, 0, 4}, {x0 + 4, y0 + 4, 4, 4}};
        MemImg_DrawTriangle(dst.get(), src.Img.get(), &quad[0], 0, nullptr, 0);
        MemImg_DrawTriangle(dst.get(), src.Img.get(), &quad[1], 0, nullptr, 0);
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 7; x++) {
                const bool inside = x >= x0 && x < x0 + 4 && y >= y0 && y < y0 + 4;
                EXPECT_EQ(PixelRead(dst.Img, x, y), inside ? Source::Texel(t32, x - x0, y - y0) : 0x5555u)
                    << "origin " << x0 << "," << y0 << " at " << x << "," << y;
            }
    }
}

// A source that does not use its transparent colour ignores the transparency flag.
TEST_F(MemImgTriangleTest, TheTransparencyFlagNeedsASourceThatUsesIt)
{
    Source src(t32, 0);
    src.Img->Store->UseTransparent = 0;
    src.Img->Store->TransparentColor = Source::Texel(t32, 0, 0);
    OwnedMemImg dst;
    ASSERT_EQ(MemImg_Create(dst.get(), 4, 4, -1, 0, t32, 0, 0, 0, nullptr), 0);
    MemImg_Fill(dst.get(), nullptr, 0);
    SetClip(0, 0, 4, 4);
    const MEMIMG_VERTEX v[3] = {{0, 0, 0, 0}, {4, 0, 4, 0}, {0, 4, 0, 4}};
    MemImg_DrawTriangle(dst.get(), src.Img.get(), v, 1, nullptr, 0);
    EXPECT_EQ(PixelRead(dst.Img, 0, 0), Source::Texel(t32, 0, 0));
    EXPECT_EQ(PixelRead(dst.Img, 1, 2), Source::Texel(t32, 1, 2));
}

// ---- Flat colours --------------------------------------------------------------------------------

TEST_F(MemImgTriangleTest, FlatColoursGiveTheWorkedValues)
{
    const FlatCase cases[] = {
        {"copy writes byte 3", t32, 0, 0, 0xFFFFFF, 0xAB123456, 0, 0xAB123456},
        {"bright bits 24-31 do not count", t32, 0, 0, 0x12FFFFFF, 0xAB123456, 0, 0xAB123456},
        {"bright 128 through the product rows", t32, 0, 0, 0x808080, 0x00FFFFFF, 0, 0x00808080},
        {"16-bit bright 128", t16, 0, 0, 0x808080, 0xFFFF, 0, 0x7BEF},
        {"bright 255 keeps a full channel", t32, 0, 0, 0xFFFFFE, 0xFFFFFF, 0, 0xFFFFFE},
        {"16-bit bright 255 keeps a full field", t16, 0, 0, 0xFFFFFE, 0xFFFF, 0, 0xFFFE},
        {"16-bit colour keeps its low 16 bits", t16, 0, 0, 0xFFFFFF, 0xFFFF2345, 0, 0x2345},
        {"alpha 255 is a copy", t32, 1, 255, 0xFFFFFF, 0x80112233, 0xFFFFFFFF, 0x80112233},
        {"alpha 128 of white over black", t32, 1, 128, 0xFFFFFF, 0xFFFFFF, 0xFF000000, 0xFF7F7F7F},
        {"16-bit alpha 128 of white over black", t16, 1, 128, 0xFFFFFF, 0xFFFF, 0, 0x7BEF},
        {"16-bit alpha 128 of black over white", t16, 1, 128, 0xFFFFFF, 0, 0xFFFF, 0x8410},
        {"multiply white on white keeps byte 3", t32, 4, 9, 0xFFFFFF, 0xFFFFFF, 0x77FFFFFF, 0x77FEFEFE},
        {"16-bit multiply white on white", t16, 4, 9, 0xFFFFFF, 0xFFFF, 0xFFFF, 0xF7DE},
        {"add carries red into byte 3", t32, 2, 255, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x01FFFFFF},
        {"subtract of black", t32, 3, 255, 0xFFFFFF, 0, 0xFF000000, 0x00010100},
        {"16-bit subtract of black from black", t16, 3, 255, 0xFFFFFF, 0, 0, 0x0800},
        {"16-bit subtract of black from white", t16, 3, 255, 0xFFFFFF, 0, 0xFFFF, 0xFFDF},
        {"inverse alpha 255 of black over black", t32, 10, 255, 0xFFFFFF, 0, 0, 0xFEFEFE},
        {"multiply-alpha 128", t32, 11, 128, 0xFFFFFF, 0x808080, 0xFFFFFF, 0xBFBFBF},
        {"inverse alpha P 0 leaves the pixel", t32, 10, 0, 0xFFFFFF, 0x123456, 0x89ABCDEF, 0x89ABCDEF},
        {"multiply-alpha P 0 leaves the pixel", t16, 11, 0, 0xFFFFFF, 0x1234, 0x9876, 0x9876},
        {"alpha P 0 draws nothing", t32, 1, 0, 0xFFFFFF, 0xFFFFFF, 0x11223344, 0x11223344},
        {"add P 0 draws nothing", t16, 2, 0, 0xFFFFFF, 0xFFFF, 0x1234, 0x1234},
        {"subtract P 0 draws nothing", t32, 3, 0, 0xFFFFFF, 0xFFFFFF, 0x11223344, 0x11223344},
        {"mode 5 draws nothing", t32, 5, 128, 0xFFFFFF, 0xFFFFFF, 0x11223344, 0x11223344},
        {"mode 12 draws nothing", t16, 12, 128, 0xFFFFFF, 0xFFFF, 0x1234, 0x1234},
        {"mode -1 draws nothing", t32, -1, 128, 0xFFFFFF, 0xFFFFFF, 0x11223344, 0x11223344},
    };
    SetClip(0, 0, 2, 2);
    for (const FlatCase &c : cases) {
        OwnedMemImg img;
        ASSERT_TRUE(MakeFlatCase(img, c, 2, 2));
        Flat(img.get(), {{{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}}}, c.Color);
        EXPECT_EQ(PixelRead(img.Img, 0, 0), c.Expected) << c.Name;
        EXPECT_EQ(PixelRead(img.Img, 1, 1), c.Dest) << c.Name << ": outside the triangle";
    }
}

TEST_F(MemImgTriangleTest, AFlatTriangleIgnoresTheBlendImageAndTransparency)
{
    OwnedMemImg blend, plain, other;
    ASSERT_EQ(MemImg_Create(blend.get(), 1, 1, -1, 0, MEMIMG_COLOR_SINGLE8, 0, 0, 0, nullptr), 0);
    blend->Pixels[0] = 0;
    for (OwnedMemImg *img : {&plain, &other}) {
        ASSERT_EQ(MemImg_Create(img->get(), 6, 6, -1, 0, t32, 0, 0, 0, nullptr), 0);
        MemImg_Fill(img->get(), nullptr, 0x00406080);
    }
    SetClip(0, 0, 6, 6);
    MemImg_SetBlend(1, 100);
    const MEMIMG_VERTEX v[3] = {{0, 0, 0, 0}, {5, 1, 900, 900}, {2, 5, -900, 7}};
    MemImg_DrawTriangle(plain.get(), nullptr, v, 0, nullptr, 0x00FF8040);
    MemImg_DrawTriangle(other.get(), nullptr, v, 1, blend.get(), 0x00FF8040);
    EXPECT_NE(PixelRead(plain.Img, 1, 1), 0x00406080u);
    EXPECT_EQ(std::memcmp(plain->Pixels, other->Pixels, size_t(plain->Store->Pitch) * 6), 0);
}

TEST_F(MemImgTriangleTest, RefusedTrianglesLeaveTheDestinationUntouched)
{
    struct Case
    {
        const char *name;
        int dstType, dstPalette, dstAlpha;
        int srcType;   // -1: a flat triangle
        int srcWidth;
        std::array<MEMIMG_VERTEX, 3> v;
    };
    const std::array<MEMIMG_VERTEX, 3> good = {{{0, 0, 0, 0}, {4, 0, 4, 0}, {0, 4, 0, 4}}};
    const Case cases[] = {
        {"16-bit source, 32-bit destination", t32, 0, 0, t16, 4, good},
        {"palette destination", t32, 1, 0, -1, 4, good},
        {"alpha destination", t16, 0, 1, -1, 4, good},
        {"8-bit destination", MEMIMG_COLOR_SINGLE8, 0, 0, -1, 4, good},
        {"8-bit images", MEMIMG_COLOR_SINGLE8, 0, 0, MEMIMG_COLOR_SINGLE8, 4, good},
        {"a vertex at 8192", t32, 0, 0, -1, 4, {{{0, 0, 0, 0}, {8192, 0, 0, 0}, {0, 4, 0, 0}}}},
        {"a vertex below -8192", t32, 0, 0, -1, 4, {{{0, 0, 0, 0}, {4, 0, 0, 0}, {0, -8193, 0, 0}}}},
        {"vertices 16000 apart", t32, 0, 0, -1, 4, {{{-8000, 0, 0, 0}, {8000, 0, 0, 0}, {0, 4, 0, 0}}}},
        {"far vertices", t32, 0, 0, -1, 4, {{{INT_MIN, 0, 0, 0}, {INT_MAX, 0, 0, 0}, {0, INT_MAX, 0, 0}}}},
        {"a texel coordinate at 8192", t32, 0, 0, t32, 4, {{{0, 0, 0, 0}, {4, 0, 8192, 0}, {0, 4, 0, 4}}}},
        {"a source wider than 8192", t32, 0, 0, t32, 8193, good},
    };
    SetClip(0, 0, 6, 6);
    for (const Case &c : cases) {
        OwnedMemImg dst, src;
        ASSERT_EQ(MemImg_Create(dst.get(), 6, 6, -1, 0, c.dstType, c.dstPalette, c.dstAlpha, 0, nullptr), 0) << c.name;
        if (c.srcType >= 0) {
            ASSERT_EQ(MemImg_Create(src.get(), c.srcWidth, 4, -1, 0, c.srcType, 0, 0, 0, nullptr), 0) << c.name;
        }
        const size_t size = size_t(dst->Store->Pitch) * 6;
        std::memset(dst->Pixels, 0x5A, size);
        const std::vector<uint8_t> before(dst->Pixels, dst->Pixels + size);
        MemImg_DrawTriangle(dst.get(), c.srcType >= 0 ? src.get() : nullptr, c.v.data(), 0, nullptr, 0xFFFFFFFF);
        EXPECT_EQ(std::vector<uint8_t>(dst->Pixels, dst->Pixels + size), before) << c.name;
    }
    MemImg_DrawTriangle(nullptr, nullptr, good.data(), 0, nullptr, 0);
    OwnedMemImg dst;
    ASSERT_EQ(MemImg_Create(dst.get(), 6, 6, -1, 0, t32, 0, 0, 0, nullptr), 0);
    MemImg_DrawTriangle(dst.get(), nullptr, nullptr, 0, nullptr, 0);
}

// ---- Flat triangles on random shapes against the reference ---------------------------------------

// The pixels of each row by the coverage rule: rows from the top vertex's to the one above the
// bottom vertex's, each from its left edge's whole pixel to its right edge's, with whole pixels
// taken by floor. Edges are the fixed-point segments of the set-up, evaluated row by row.
struct RefEdge
{
    int64_t StartX, StartRow, Step;
    int64_t At(int64_t y) const { return StartX + Step * (y - StartRow); }
};

RefEdge MakeEdge(int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
    const int64_t rows = (y1 - y0) >> 18;
    return RefEdge{x0, y0 >> 18, (x1 - x0) / rows};
}

int64_t Floor18(int64_t v)
{
    return v >= 0 ? v / 262144 : -((-v + 262143) / 262144);
}

// Calls plot(x, y) for each covered pixel inside the clip.
template <class Plot> void RefTriangle(const std::array<MEMIMG_VERTEX, 3> &v, const RECT &clip, Plot plot)
{
    int64_t X[3], Y[3];
    for (int i = 0; i < 3; i++) {
        X[i] = int64_t(v[i].X) * 262144 + 131072;
        Y[i] = int64_t(v[i].Y) * 262144 + 131072;
    }
    if ((X[1] - X[0]) * (Y[2] - Y[0]) == (X[2] - X[0]) * (Y[1] - Y[0]))
        return;
    int o[3] = {0, 1, 2};
    std::stable_sort(o, o + 3, [&](int a, int b) { return Y[a] < Y[b]; });
    const int t = o[0], m = o[1], b = o[2];
    RefEdge left0{}, left1{}, right0{}, right1{};
    int64_t splitRow = Y[m] >> 18;   // rows from here on use the lower segments
    if (Y[t] == Y[m]) {
        const int l = X[t] > X[m] ? m : t, r = l == m ? t : m;
        left0 = left1 = MakeEdge(X[l], Y[l], X[b], Y[b]);
        right0 = right1 = MakeEdge(X[r], Y[r], X[b], Y[b]);
    } else if (Y[m] == Y[b]) {
        const int l = X[m] > X[b] ? b : m, r = l == b ? m : b;
        left0 = left1 = MakeEdge(X[t], Y[t], X[l], Y[l]);
        right0 = right1 = MakeEdge(X[t], Y[t], X[r], Y[r]);
    } else {
        const double sM = double(X[m] - X[t]) / (double(Y[m] - Y[t]) / 262144.0);
        const double sB = double(X[b] - X[t]) / (double(Y[b] - Y[t]) / 262144.0);
        if (sB > sM) {
            left0 = MakeEdge(X[t], Y[t], X[m], Y[m]);
            left1 = MakeEdge(X[m], Y[m], X[b], Y[b]);
            right0 = right1 = MakeEdge(X[t], Y[t], X[b], Y[b]);
        } else {
            right0 = MakeEdge(X[t], Y[t], X[m], Y[m]);
            right1 = MakeEdge(X[m] + 1, Y[m], X[b], Y[b]);
            left0 = left1 = MakeEdge(X[t], Y[t], X[b], Y[b]);
        }
    }
    for (int64_t y = Y[t] >> 18; y < (Y[b] >> 18); y++) {
        if (y < clip.top || y >= clip.bottom)
            continue;
        const int64_t l = Floor18((y < splitRow ? left0 : left1).At(y));
        const int64_t r = Floor18((y < splitRow ? right0 : right1).At(y));
        for (int64_t x = std::max<int64_t>(l, clip.left); x <= r && x < clip.right; x++)
            plot(int(x), int(y));
    }
}

// Every vertex order of a triangle draws the same pixels, each once.
TEST_F(MemImgTriangleTest, FlatTrianglesMatchTheReference)
{
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    CheckFlatFamily(13102, 12, true, [&orders](FlatTrial &t) {
        // Small triangles about the image, with a shared row or column now and then; u and v
        // have no effect.
        std::array<MEMIMG_VERTEX, 3> v;
        for (MEMIMG_VERTEX &p : v)
            p = MEMIMG_VERTEX{t.Rng.In(-6, t.W + 6), t.Rng.In(-6, t.H + 6), int(t.Rng.Word()), int(t.Rng.Word())};
        if (t.Rng.In(0, 3) == 0)
            v[1].Y = v[0].Y;
        if (t.Rng.In(0, 3) == 0)
            v[2].X = v[t.Rng.In(0, 1)].X;
        RefTriangle(v, t.Inside, [&t](int x, int y) { t.Plot(x, y); });
        std::string what = "triangle";
        for (const auto &order : orders) {
            std::memcpy(t.Img.Store->Store->Buffer, t.Img.Before.data(), t.Img.Size());
            const MEMIMG_VERTEX ordered[3] = {v[order[0]], v[order[1]], v[order[2]]};
            MemImg_DrawTriangle(t.Img.View.get(), nullptr, ordered, 0, nullptr, t.Color);
            what = "triangle (" + std::to_string(ordered[0].X) + "," + std::to_string(ordered[0].Y) + ") (" +
                   std::to_string(ordered[1].X) + "," + std::to_string(ordered[1].Y) + ") (" +
                   std::to_string(ordered[2].X) + "," + std::to_string(ordered[2].Y) + ")";
            if (t.Img.FirstDifference(t.Expected) >= 0)
                break;
        }
        return what;
    });
}

}  // namespace
