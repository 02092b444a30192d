// The triangle kernel: the double-to-int conversion of its gradients, the pixels a triangle
// covers (at negative coordinates too) and in any vertex order, the plain textured copy, the
// flat colours' and the textured modes' worked values, the refusals, and flat and textured
// triangles on random shapes against a slow reference written here from the coverage rule and
// the texture plane, with guard bytes around the destination.
#include "NmMemImg.h"
#include "NmMemory.h"
#include "NmTestMemImg.h"
#include "NmTestMemImgFlat.h"
#include "NmTestMemImgReference.h"
#include "NmTimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

// Fixture for every test here. The blend and bright settings are process-wide: each MemImg_Set*
// call takes no image. Resetting them to mode 0, parameter 255 and bright 0xFFFFFF in each set-up
// keeps one test's settings from leaking into the next. Tests that draw without setting them get
// the plain copy the worked cases expect.
class MemImgTriangleTest : public MemImgFixture
{
protected:
    void SetUp() override
    {
        // The base set-up runs first, so these two settings override anything it leaves behind.
        MemImgFixture::SetUp();
        MemImg_SetBlend(0, 255);
        MemImg_SetBright(0xFFFFFF);
    }
};

// Shorthands for the two destination formats the kernel draws into. The refusal test shows that
// 8-bit, palette and alpha destinations draw nothing.
const int t32 = MEMIMG_COLOR_X8R8G8B8, t16 = MEMIMG_COLOR_R5G6B5;

// With no source image, the colour argument is what gets drawn. The transparency flag is 0 and
// there is no blend image. Taking the vertices by value lets callers pass a braced list directly.
void Flat(MEMIMG *dest, std::array<MEMIMG_VERTEX, 3> v, uint32_t color)
{
    MemImg_DrawTriangle(dest, nullptr, v.data(), 0, nullptr, color);
}

// Values inside the int range truncate toward zero, so 2.9 gives 2 and -2.9 gives -2. Everything
// past either end gives INT_MIN, as do NaN and both infinities. The -2147483648.9 case truncates
// to INT_MIN itself, so it expects the same value by either rule.
TEST_F(MemImgTriangleTest, DoubleToIntTruncatesAndGivesIntMinOutsideTheRange)
{
    // One input and the int the conversion must return for it.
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
    // The input is streamed with each failure, so a broken case names itself.
    for (const auto &c : cases)
        EXPECT_EQ(System_DoubleToInt(c.value), c.expected) << c.value;
}

// ---- Coverage ------------------------------------------------------------------------------------

TEST_F(MemImgTriangleTest, TrianglesCoverTheirRowsAndSpans)
{
    // One coverage case. Each picture string is one destination row: '1' on the pixels the
    // triangle drew and '.' on those it left. The row count also sets the image height.
    struct Case
    {
        const char *name;
        RECT clip;
        std::array<MEMIMG_VERTEX, 3> v;
        std::vector<std::string> picture;
    };
    // A clip equal to the whole 10 x 6 image, used where a case needs no clipping.
    const RECT all = {0, 0, 10, 6};
    // Trace the first case, (0,0) (4,0) (0,4). Row 0 spans columns 0 to 4, so both ends are drawn.
    // Each following row loses a column, down to columns 0 to 1 at row 3. Row 4, the bottom
    // vertex's row, stays empty. The same half-open rule in y shows in every case: no picture
    // draws the row of its lowest vertex.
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
    // Each case gets a fresh image, so no case sees pixels left by the one before it.
    for (const Case &c : cases) {
        // The height comes from the picture, so cases with 7 or 9 rows get images of that height.
        CountingImage img(10, int(c.picture.size()));
        // The clip is global state, so each case sets its own before drawing.
        MemImg_SetClipRect(&c.clip);
        // A flat triangle in CountingImage's own colour, so the picture tells drawn pixels apart
        // from the rest.
        Flat(img.Img.get(), c.v, CountingImage::kColor);
        // The case name is streamed so a failing picture says which shape it came from.
        EXPECT_EQ(img.Picture(), c.picture) << c.name;
    }
}

// ---- The plain textured copy -----------------------------------------------------------------------

// A 4 x 4 source whose texel (x, y) is 0xA0YYXX00 | (x + 4y) in the destination's format.
struct Source
{
    // The 4 x 4 source image the textured copy tests read from.
    OwnedMemImg Img;
    // Builds the same 16 colours two ways. A direct source stores Texel(x, y) in each pixel. A
    // palette source stores the index 255 - x - 4y there and puts Texel(x, y) into that palette
    // entry. Either way texel (x, y) resolves to the same colour, so one expectation serves both.
    Source(int type, int palette)
    {
        // EXPECT rather than ASSERT, since a constructor cannot return early from the test.
        EXPECT_EQ(MemImg_Create(Img.get(), 4, 4, -1, 0, type, palette, 0, 0, nullptr), 0);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                Write(Img.Img, x, y, palette ? uint32_t(255 - x - 4 * y) : Texel(type, x, y));
        // Palette entry i holds Texel(i % 4, i / 4) at index 255 - i. That is the index the pixel
        // loop above wrote for x = i % 4, y = i / 4. Entries are 4 bytes wide for 32-bit sources
        // and 2 bytes for 16-bit.
        if (palette)
            for (int i = 0; i < 16; i++) {
                const uint32_t entry = Texel(type, i % 4, i / 4);
                // The byte offset is the index times the entry size. Only that many bytes of the
                // entry are copied.
                std::memcpy(static_cast<uint8_t *>(Img->Store->Palette) + (255 - i) * (type == t32 ? 4 : 2), &entry,
                            type == t32 ? 4 : 2);
            }
    }
    // Every texel differs in its low byte, x + 4y running 0 to 15, so a pixel drawn from the wrong
    // texel shows up. For example, (1, 2) gives 0xA0000000 | 0x20000 | 0x100 | 9 = 0xA0020109, and
    // 0x0109 for 16-bit. The 0xA0 in byte 3 checks that a 32-bit copy writes that byte too.
    static uint32_t Texel(int type, int x, int y)
    {
        const uint32_t v = 0xA0000000u | uint32_t(y) << 16 | uint32_t(x) << 8 | uint32_t(x + 4 * y);
        return type == t32 ? v : v & 0xFFFF;
    }
};

// Covers 32-bit and 16-bit destinations, each with a direct and a palette source, under three
// placements of the same triangle.
TEST_F(MemImgTriangleTest, ThePlainCopyWritesTheTexelOfEachPixel)
{
    // Four combinations: both formats, each with a direct and a palette source.
    for (int type : {t32, t16})
        for (int palette : {0, 1}) {
            const std::string name = std::string(type == t32 ? "32-bit" : "16-bit") + (palette ? " palette" : "");
            Source src(type, palette);
            OwnedMemImg dst;
            // The destination is wider and taller than the triangle, so pixels right of and below
            // it show what was left untouched.
            ASSERT_EQ(MemImg_Create(dst.get(), 7, 6, -1, 0, type, 0, 0, 0, nullptr), 0);
            // Texel x, y at pixel x, y; the texel column 4 lies outside the source.
            const MEMIMG_VERTEX v[3] = {{0, 0, 0, 0}, {4, 0, 4, 0}, {0, 4, 0, 4}};
            // A left clip changes no texel; the texel column left of the source is not drawn.
            const MEMIMG_VERTEX shifted[3] = {{2, 0, -1, 0}, {6, 0, 3, 0}, {2, 4, -1, 4}};
            // Variant 0 draws with the full clip. Variant 1 clips columns 0 and 1 away. Variant 2
            // draws the shifted triangle, whose pixel x reads texel x - 3.
            for (int variant = 0; variant < 3; variant++) {
                // 0x5555 marks pixels the triangle must not touch.
                MemImg_Fill(dst.get(), nullptr, 0x5555);
                // Only variant 1 narrows the clip, starting it at column 2.
                SetClip(variant == 1 ? 2 : 0, 0, 7, 6);
                MemImg_DrawTriangle(dst.get(), src.Img.get(), variant == 2 ? shifted : v, 0, nullptr, 0);
                for (int y = 0; y < 6; y++)
                    for (int x = 0; x < 7; x++) {
                        // In the shifted triangle, the vertex at x 2 has u -1. So x 2 reads texel
                        // -1 and is not drawn, and x 3 reads texel 0.
                        const int tx = variant == 2 ? x - 3 : x;
                        // The right edge at row y lies at column 4 - y, or 6 - y when shifted, and
                        // spans include it. At row 0 of variant 0, columns 0 to 4 are covered.
                        // Column 4 maps to texel 4, past the source, so the tx < 4 test leaves it
                        // undrawn.
                        const int right = variant == 2 ? 6 - y : 4 - y;
                        // A pixel is drawn only when all of these hold: its row is above the
                        // bottom vertex's, it lies inside both edges and the clip, and its texel
                        // lies inside the source.
                        const bool drawn = y < 4 && x <= right && x >= (variant == 0 ? 0 : 2) && tx >= 0 && tx < 4;
                        EXPECT_EQ(Read(dst.Img, x, y), drawn ? Source::Texel(type, tx, y) : 0x5555u)
                            << name << " variant " << variant << " at " << x << "," << y;
                    }
            }
        }
}

// An image drawn as a quad of two triangles lands texel for texel wherever it lies, also across
// the top and left edges, where whole pixels are still taken by floor.
TEST_F(MemImgTriangleTest, AQuadOfTwoTrianglesLandsTexelForTexel)
{
    // A 32-bit direct source, so expected values come straight from Source::Texel.
    Source src(t32, 0);
    OwnedMemImg dst;
    ASSERT_EQ(MemImg_Create(dst.get(), 7, 6, -1, 0, t32, 0, 0, 0, nullptr), 0);
    SetClip(0, 0, 7, 6);
    // Origins with negative coordinates put the quad across the top, the left, or both edges of
    // the destination.
    const int origins[][2] = {{1, 1}, {0, 0}, {-1, -2}, {-3, 1}, {4, -3}, {-2, 3}};
    for (const auto &o : origins) {
        // Refilled for each origin so the previous quad leaves nothing behind.
        MemImg_Fill(dst.get(), nullptr, 0x5555);
        const int x0 = o[0], y0 = o[1];
        // Corners in the order top left, top right, bottom left, bottom right. Vertices 0-2 form
        // one triangle and vertices 1-3 the other, so the two share the diagonal from top right to
        // bottom left.
        const MEMIMG_VERTEX quad[4] = {
            {x0, y0, 0, 0}, {x0 + 4, y0, 4, 0}, {x0, y0 + 4, 0, 4}, {x0 + 4, y0 + 4, 4, 4}};
        // The first triangle, from the top-left, top-right and bottom-left corners.
        MemImg_DrawTriangle(dst.get(), src.Img.get(), &quad[0], 0, nullptr, 0);
        // The second triangle, from the top-right, bottom-left and bottom-right corners.
        MemImg_DrawTriangle(dst.get(), src.Img.get(), &quad[1], 0, nullptr, 0);
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 7; x++) {
                // Exactly the 4 x 4 block at the origin changes. The column at x0 + 4 maps to
                // texel 4, outside the source. The row at y0 + 4 is the bottom vertices' row,
                // which is not drawn.
                const bool inside = x >= x0 && x < x0 + 4 && y >= y0 && y < y0 + 4;
                // Pixel (x, y) must hold the texel at its offset from the origin.
                EXPECT_EQ(Read(dst.Img, x, y), inside ? Source::Texel(t32, x - x0, y - y0) : 0x5555u)
                    << "origin " << x0 << "," << y0 << " at " << x << "," << y;
            }
    }
}

// A source that does not use its transparent colour ignores the transparency flag.
TEST_F(MemImgTriangleTest, TheTransparencyFlagNeedsASourceThatUsesIt)
{
    // A direct 32-bit source whose transparent colour is set to texel (0, 0), with its use
    // switched off.
    Source src(t32, 0);
    // Use of the transparent colour is switched off on the source's store.
    src.Img->Store->UseTransparent = 0;
    // Texel (0, 0) itself is named as the transparent colour, so it would be skipped if the flag
    // were honoured.
    src.Img->Store->TransparentColor = Source::Texel(t32, 0, 0);
    OwnedMemImg dst;
    ASSERT_EQ(MemImg_Create(dst.get(), 4, 4, -1, 0, t32, 0, 0, 0, nullptr), 0);
    MemImg_Fill(dst.get(), nullptr, 0);
    SetClip(0, 0, 4, 4);
    const MEMIMG_VERTEX v[3] = {{0, 0, 0, 0}, {4, 0, 4, 0}, {0, 4, 0, 4}};
    // Transparency flag 1 is passed, but pixel (0, 0) must still get the texel equal to the
    // transparent colour.
    MemImg_DrawTriangle(dst.get(), src.Img.get(), v, 1, nullptr, 0);
    EXPECT_EQ(Read(dst.Img, 0, 0), Source::Texel(t32, 0, 0));
    // A second pixel with an ordinary texel.
    EXPECT_EQ(Read(dst.Img, 1, 2), Source::Texel(t32, 1, 2));
}

// ---- Flat colours --------------------------------------------------------------------------------

TEST_F(MemImgTriangleTest, FlatColoursGiveTheWorkedValues)
{
    // The columns read as name, destination type, mode, parameter, bright, colour, destination
    // pixel and expected pixel. Example: 16-bit bright 128 turns 0xFFFF into 0x7BEF, which is red
    // 15, green 31 and blue 15, one below half in each field. Modes 1, 2 and 3 at parameter 0
    // leave the pixel alone. Modes 10 and 11 at parameter 0 are pinned to the same result. Modes
    // 5, 12 and -1 have no operation and change nothing.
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
    // The clip is the whole 2 x 2 image.
    SetClip(0, 0, 2, 2);
    for (const FlatCase &c : cases) {
        OwnedMemImg img;
        // MakeFlatCase builds the 2 x 2 destination for the case, and ASSERT stops the test if it
        // cannot.
        ASSERT_TRUE(MakeFlatCase(img, c, 2, 2));
        // By the coverage rule this covers row 0 only, columns 0 and 1, and not row 1. Pixel (0,
        // 0) carries the result, and (1, 1) shows that the rest of the image stays as it was.
        Flat(img.get(), {{{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}}}, c.Color);
        EXPECT_EQ(Read(img.Img, 0, 0), c.Expected) << c.Name;
        EXPECT_EQ(Read(img.Img, 1, 1), c.Dest) << c.Name << ": outside the triangle";
    }
}

// A flat triangle draws the same pixels whether or not a transparency flag and a blend image are
// passed. The vertices carry large texel coordinates, which a flat triangle must not use either.
TEST_F(MemImgTriangleTest, AFlatTriangleIgnoresTheBlendImageAndTransparency)
{
    OwnedMemImg blend, plain, other;
    // A one-pixel 8-bit blend image.
    ASSERT_EQ(MemImg_Create(blend.get(), 1, 1, -1, 0, MEMIMG_COLOR_SINGLE8, 0, 0, 0, nullptr), 0);
    // Its one pixel is set to 0.
    blend->Pixels[0] = 0;
    // Two identical destinations, so the two draws can be compared byte for byte.
    for (OwnedMemImg *img : {&plain, &other}) {
        ASSERT_EQ(MemImg_Create(img->get(), 6, 6, -1, 0, t32, 0, 0, 0, nullptr), 0);
        MemImg_Fill(img->get(), nullptr, 0x00406080);
    }
    SetClip(0, 0, 6, 6);
    // Mode 1 with parameter 100, so both draws mix with the pixel rather than copy over it.
    MemImg_SetBlend(1, 100);
    // The u and v values of ±900 are far outside any source, since there is none.
    const MEMIMG_VERTEX v[3] = {{0, 0, 0, 0}, {5, 1, 900, 900}, {2, 5, -900, 7}};
    MemImg_DrawTriangle(plain.get(), nullptr, v, 0, nullptr, 0x00FF8040);
    MemImg_DrawTriangle(other.get(), nullptr, v, 1, blend.get(), 0x00FF8040);
    // The pixel must have changed, so the equal buffers below cannot come from two draws that did
    // nothing.
    EXPECT_NE(Read(plain.Img, 1, 1), 0x00406080u);
    // The whole pixel store, pitch times rows, must be the same in both images.
    EXPECT_EQ(std::memcmp(plain->Pixels, other->Pixels, size_t(plain->Store->Pitch) * 6), 0);
}

TEST_F(MemImgTriangleTest, RefusedTrianglesLeaveTheDestinationUntouched)
{
    // One refused call: the destination's type and its palette and alpha flags, the source's type
    // and width, and the vertices.
    struct Case
    {
        const char *name;
        int dstType, dstPalette, dstAlpha;
        int srcType;   // -1: a flat triangle
        int srcWidth;
        std::array<MEMIMG_VERTEX, 3> v;
    };
    // A triangle that would draw if the images were acceptable, so each case refuses for its own
    // stated reason alone.
    const std::array<MEMIMG_VERTEX, 3> good = {{{0, 0, 0, 0}, {4, 0, 4, 0}, {0, 4, 0, 4}}};
    // The position limits are pinned on both sides. A vertex at x 8192 and one at y -8193 are
    // refused. So are two vertices 16000 apart, though each lies inside ±8192, and vertices at the
    // ends of the int range. A texel coordinate of 8192 and a source 8193 pixels wide are refused
    // too.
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
    // The clip covers the whole 6 x 6 destination.
    SetClip(0, 0, 6, 6);
    for (const Case &c : cases) {
        OwnedMemImg dst, src;
        // The destination is created per case with that case's type and flags.
        ASSERT_EQ(MemImg_Create(dst.get(), 6, 6, -1, 0, c.dstType, c.dstPalette, c.dstAlpha, 0, nullptr), 0) << c.name;
        // A source is created only for textured cases. The rest pass none and draw flat.
        if (c.srcType >= 0) {
            ASSERT_EQ(MemImg_Create(src.get(), c.srcWidth, 4, -1, 0, c.srcType, 0, 0, 0, nullptr), 0) << c.name;
        }
        // The whole pixel store, pitch times six rows, is compared.
        const size_t size = size_t(dst->Store->Pitch) * 6;
        // Every byte is set to 0x5A, and a snapshot is kept to compare against after the call.
        std::memset(dst->Pixels, 0x5A, size);
        const std::vector<uint8_t> before(dst->Pixels, dst->Pixels + size);
        // Colour 0xFFFFFFFF would change every byte of a drawn flat triangle, so a draw that went
        // through would show.
        MemImg_DrawTriangle(dst.get(), c.srcType >= 0 ? src.get() : nullptr, c.v.data(), 0, nullptr, 0xFFFFFFFF);
        EXPECT_EQ(std::vector<uint8_t>(dst->Pixels, dst->Pixels + size), before) << c.name;
    }
    // A null destination must return without drawing or crashing. The test only needs the call to
    // come back.
    MemImg_DrawTriangle(nullptr, nullptr, good.data(), 0, nullptr, 0);
    // A valid destination for the null-vertex call below.
    OwnedMemImg dst;
    ASSERT_EQ(MemImg_Create(dst.get(), 6, 6, -1, 0, t32, 0, 0, 0, nullptr), 0);
    // A valid destination with a null vertex pointer must likewise just return.
    MemImg_DrawTriangle(dst.get(), nullptr, nullptr, 0, nullptr, 0);
}

// ---- Flat triangles on random shapes against the reference ---------------------------------------

// The pixels of each row by the coverage rule: rows from the top vertex's to the one above the
// bottom vertex's, each from its left edge's whole pixel to its right edge's, with whole pixels
// taken by floor. Edges are the fixed-point segments of the set-up, evaluated row by row.
struct RefEdge
{
    // X values are 18-bit fixed point, 262144 to a pixel. StartX holds at whole row StartRow, and
    // Step is the change in x from one row to the next.
    int64_t StartX, StartRow, Step;
    // The edge's x at row y, found by straight-line stepping from its start row.
    int64_t At(int64_t y) const { return StartX + Step * (y - StartRow); }
};

// An edge between two fixed-point points, with y1 below y0. Every fixed-point Y in RefTriangle is
// a whole number of pixels plus a half. So two different Y values always lie at least one row
// apart, and rows is never 0 for the edges built there.
RefEdge MakeEdge(int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
    // The number of whole rows the edge spans.
    const int64_t rows = (y1 - y0) >> 18;
    // The step truncates toward zero. For example, x 0.5 to 4.5 over 4 rows gives (4 × 262144) / 4
    // = 262144, one pixel per row.
    return RefEdge{x0, y0 >> 18, (x1 - x0) / rows};
}

// Rounds an 18-bit fixed-point value down to its whole pixel, also below zero. 262143 gives 0, -1
// gives -1, -262144 gives -1 and -262145 gives -2.
int64_t Floor18(int64_t v)
{
    // Plain division truncates toward zero, so negative values are rounded up by hand first.
    return v >= 0 ? v / 262144 : -((-v + 262143) / 262144);
}

// Calls plot(x, y) for each covered pixel inside the clip.
template <class Plot> void RefTriangle(const std::array<MEMIMG_VERTEX, 3> &v, const RECT &clip, Plot plot)
{
    // The vertices in 18-bit fixed point, as pixel centres.
    int64_t X[3], Y[3];
    for (int i = 0; i < 3; i++) {
        // 131072 is half a pixel, so an integer vertex sits at the centre of its pixel.
        X[i] = int64_t(v[i].X) * 262144 + 131072;
        Y[i] = int64_t(v[i].Y) * 262144 + 131072;
    }
    // A zero cross product means the three points lie on one line, and nothing is drawn. This is
    // the "on one line" coverage case.
    if ((X[1] - X[0]) * (Y[2] - Y[0]) == (X[2] - X[0]) * (Y[1] - Y[0]))
        return;
    // Vertex indices in the order they will be sorted by y.
    int o[3] = {0, 1, 2};
    // A stable sort, so vertices with equal y keep their input order. The top and middle vertex of
    // a flat-top triangle therefore come in the order given.
    std::stable_sort(o, o + 3, [&](int a, int b) { return Y[a] < Y[b]; });
    // t is the top vertex, m the middle and b the bottom.
    const int t = o[0], m = o[1], b = o[2];
    RefEdge left0{}, left1{}, right0{}, right1{};
    int64_t splitRow = Y[m] >> 18;   // rows from here on use the lower segments
    // Flat top: the two top vertices share a row. The one with smaller x, or t on a tie, starts
    // the left edge, and both edges run to the bottom vertex for every row.
    if (Y[t] == Y[m]) {
        const int l = X[t] > X[m] ? m : t, r = l == m ? t : m;
        left0 = left1 = MakeEdge(X[l], Y[l], X[b], Y[b]);
        right0 = right1 = MakeEdge(X[r], Y[r], X[b], Y[b]);
    } else if (Y[m] == Y[b]) {
        const int l = X[m] > X[b] ? b : m, r = l == b ? m : b;
        left0 = left1 = MakeEdge(X[t], Y[t], X[l], Y[l]);
        right0 = right1 = MakeEdge(X[t], Y[t], X[r], Y[r]);
    } else {
        // The change in x per row from the top vertex to the middle one.
        const double sM = double(X[m] - X[t]) / (double(Y[m] - Y[t]) / 262144.0);
        // The change in x per row from the top vertex to the bottom one.
        const double sB = double(X[b] - X[t]) / (double(Y[b] - Y[t]) / 262144.0);
        // Middle vertex on the left: the left side bends at it, and the long edge is the right
        // side for every row.
        if (sB > sM) {
            left0 = MakeEdge(X[t], Y[t], X[m], Y[m]);
            left1 = MakeEdge(X[m], Y[m], X[b], Y[b]);
            right0 = right1 = MakeEdge(X[t], Y[t], X[b], Y[b]);
        } else {
            right0 = MakeEdge(X[t], Y[t], X[m], Y[m]);
            // The lower right segment starts one fixed-point step right of the middle vertex. The
            // coverage case with the middle vertex on the right pins a row where that step decides
            // the last pixel.
            right1 = MakeEdge(X[m] + 1, Y[m], X[b], Y[b]);
            // The long edge is the left side for every row.
            left0 = left1 = MakeEdge(X[t], Y[t], X[b], Y[b]);
        }
    }
    // Rows run from the top vertex's row up to, but not including, the bottom vertex's row.
    // Shifting by 18 takes the whole row, so a vertex at y -3 starts at row -3.
    for (int64_t y = Y[t] >> 18; y < (Y[b] >> 18); y++) {
        // Rows outside the clip are skipped, but the edges are still evaluated from their own
        // start rows.
        if (y < clip.top || y >= clip.bottom)
            continue;
        // Rows before splitRow take the upper segment and later rows the lower one, so the middle
        // vertex's row is drawn once, from the lower segment.
        const int64_t l = Floor18((y < splitRow ? left0 : left1).At(y));
        // The right end of the span, from the right edge's segment for this row.
        const int64_t r = Floor18((y < splitRow ? right0 : right1).At(y));
        // Each span runs from the left edge's whole pixel to the right edge's, both included, cut
        // to the clip.
        for (int64_t x = std::max<int64_t>(l, clip.left); x <= r && x < clip.right; x++)
            plot(int(x), int(y));
    }
}

// Every vertex order of a triangle draws the same pixels, each once.
TEST_F(MemImgTriangleTest, FlatTrianglesMatchTheReference)
{
    // All six orders of three vertices.
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    // The lambda fills in the expected image, draws the same triangle in each vertex order, and
    // returns a description of the last triangle drawn for any failure message.
    CheckFlatFamily(13102, 12, true, [&orders](FlatTrial &t) {
        // Small triangles about the image, with a shared row or column now and then; u and v
        // have no effect.
        std::array<MEMIMG_VERTEX, 3> v;
        // Vertices land up to 6 pixels past each side of the image. U and V are random words,
        // which a flat triangle must ignore.
        for (MEMIMG_VERTEX &p : v)
            p = MEMIMG_VERTEX{t.Rng.In(-6, t.W + 6), t.Rng.In(-6, t.H + 6), int(t.Rng.Word()), int(t.Rng.Word())};
        // Now and then the first two vertices share a row, giving a flat top or flat bottom.
        if (t.Rng.In(0, 3) == 0)
            v[1].Y = v[0].Y;
        // Now and then the third vertex shares a column with one of the first two.
        if (t.Rng.In(0, 3) == 0)
            v[2].X = v[t.Rng.In(0, 1)].X;
        // The reference plots the covered pixels inside the clipped image into the expected image.
        RefTriangle(v, t.Inside, [&t](int x, int y) { t.Plot(x, y); });
        std::string what = "triangle";
        for (const auto &order : orders) {
            // Each order starts from the same untouched image.
            std::memcpy(t.Img.Store->Store->Buffer, t.Img.Before.data(), t.Img.Size());
            // The triangle's vertices rearranged into this order.
            const MEMIMG_VERTEX ordered[3] = {v[order[0]], v[order[1]], v[order[2]]};
            // The kernel draws the same triangle in this vertex order with the trial's colour.
            MemImg_DrawTriangle(t.Img.View.get(), nullptr, ordered, 0, nullptr, t.Color);
            // The description names the vertices in the order drawn, so a failure says which order
            // broke.
            what = "triangle (" + std::to_string(ordered[0].X) + "," + std::to_string(ordered[0].Y) + ") (" +
                   std::to_string(ordered[1].X) + "," + std::to_string(ordered[1].Y) + ") (" +
                   std::to_string(ordered[2].X) + "," + std::to_string(ordered[2].Y) + ")";
            // At the first order that differs from the expected image, the loop stops. The image
            // then holds that order's result and the description names it.
            if (t.Img.FirstDifference(t.Expected) >= 0)
                break;
        }
        // The description of the last order drawn.
        return what;
    });
}

// ---- Textured pixels: the worked values ---------------------------------------------------------

constexpr SourceKind PAL = PALETTE, DIR = DIRECT, ALP = ALPHA;

// One texel (see OneTexel) over one pixel.
struct TexelPin
{
    // The name printed with a failure.
    const char *name;
    // The format of both the destination and the source.
    int type;
    // Whether the one texel comes from a palette, a direct source, or a direct source with
    // per-texel alpha.
    SourceKind kind;
    // The transparency flag, then the blend mode and its parameter.
    int trans, mode, param;
    // The bright value, then the texel, then the colour key. The cases show that a palette key is
    // compared with the index.
    uint32_t bright, texel, key;
    int weight;            // blend-image weight, -1 for no blend image
    // Written to all four destination pixels before the draw; expected at pixel (0, 0) afterwards.
    uint32_t dest, expected;
};

// Pixel (0, 0) after a triangle that covers it with texel (0, 0) of a 1 x 1 source; its other
// pixels (one of them with u = 1, outside the source) must stay as they were.
uint32_t DrawTexelPin(const TexelPin &c)
{
    // Whether the pin draws 32-bit rather than 16-bit pixels.
    const bool wide = c.type == t32;
    // OneTexel builds the 1 x 1 source for the pin's format, kind, texel, key and blend weight.
    OneTexel src(c.type, c.kind, c.texel, c.key, c.weight);
    OwnedMemImg dst;
    // A 2 x 2 destination in the pin's own format.
    EXPECT_EQ(MemImg_Create(dst.get(), 2, 2, -1, 0, c.type, 0, 0, 0, nullptr), 0);
    // All four pixels start as the pin's destination value.
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 2; x++)
            Write(dst.Img, x, y, c.dest);
    // The pin's mode, parameter and bright are set for this draw alone, since SetUp restores them
    // for the next test.
    MemImg_SetBlend(c.mode, c.param);
    MemImg_SetBright(c.bright);
    // The clip is the whole 2 x 2 destination.
    SetClip(0, 0, 2, 2);
    // Texel (0, 0) lands on pixel (0, 0). Row 0 also covers pixel (1, 0), whose u of 1 lies past
    // the 1 x 1 source, so (0, 0) is the only pixel that can change.
    const MEMIMG_VERTEX v[3] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}};
    // A textured draw, so the colour argument is 0.
    MemImg_DrawTriangle(dst.get(), src.Src.get(), v, c.trans, src.BlendImage, 0);
    // A 16-bit pixel reads back as its low 16 bits, so the destination value is masked before
    // comparing.
    const uint32_t mask = wide ? 0xFFFFFFFF : 0xFFFF;
    EXPECT_EQ(Read(dst.Img, 1, 0), c.dest & mask) << c.name << ": a texel outside the source was drawn";
    EXPECT_EQ(Read(dst.Img, 1, 1), c.dest & mask) << c.name << ": outside the triangle";
    // The one pixel the pin is about, checked by the caller.
    return Read(dst.Img, 0, 0);
}

// Each row is one texel over one pixel, with its exact expected result.
TEST_F(MemImgTriangleTest, TexturedPixelsGiveTheWorkedValues)
{
    // off is the bright value under which the copy pins return the texel unchanged. none is a key
    // that no pin's texel equals and that lies above 255, which for a palette source means it
    // never skips.
    const uint32_t off = 0xFFFFFF, none = 0xDEADBEEF;
    // Columns: name, type, kind, transparency flag, mode, parameter, bright, texel, key, blend
    // weight, destination and expected value. The values pin exact rounding. For example, 16-bit
    // white at W 255 over black gives 0xF7DE, which is 30, 62, 30. The packed add of 0x010101 and
    // 0x010101 gives 0x010102, not 0x020202.
    const TexelPin cases[] = {
        // Mode 0: copies, bright and the blends by W and A.
        {"copy of a palette entry writes its byte 3", t32, PAL, 0, 0, 128, off, 0xAB123456, none, -1, 0x11000000, 0xAB123456},
        {"copy of a texel writes its byte 3", t32, DIR, 0, 0, 0, off, 0xAB123456, none, -1, 0, 0xAB123456},
        {"bright bits 24-31 do not count", t32, DIR, 0, 0, 0, 0x12FFFFFF, 0xAB123456, none, -1, 0, 0xAB123456},
        {"bright writes the colour bytes only", t32, DIR, 0, 0, 0, 0x808080, 0xABFFFFFF, none, -1, 0x77000000, 0x77808080},
        {"bright 255, 255, 254 lowers blue alone", t32, DIR, 0, 0, 0, 0xFFFFFE, 0xFFFFFF, none, -1, 0, 0xFFFFFE},
        {"16-bit bright 128: 15, 31, 15", t16, DIR, 0, 0, 0, 0x808080, 0xFFFF, none, -1, 0, 0x7BEF},
        {"W 0 leaves the pixel", t32, PAL, 0, 0, 0, off, 0xFFFFFF, none, 0, 0x11223344, 0x11223344},
        {"W 255 of 255 over 0: 254, byte 3 kept", t32, PAL, 0, 0, 0, off, 0xFFFFFF, none, 255, 0x77000000, 0x77FEFEFE},
        {"16-bit W 255 of white over black: 30, 62, 30", t16, DIR, 0, 0, 0, off, 0xFFFF, none, 255, 0, 0xF7DE},
        {"floor: 0 over 255 by 128 gives 127", t32, DIR, 0, 0, 0, off, 0, none, 128, 0xFFFFFF, 0x7F7F7F},
        {"alpha 0 without transparency leaves the colour", t32, ALP, 0, 0, 0, off, 0x00FFFFFF, none, -1, 0x11223344, 0x11223344},
        {"alpha 255 without transparency: 254", t32, ALP, 0, 0, 0, off, 0xFFFFFFFF, none, -1, 0, 0xFEFEFE},
        {"alpha and W 255 without transparency: 253", t32, ALP, 0, 0, 0, off, 0xFFFFFFFF, none, 255, 0, 0xFDFDFD},
        {"alpha 255 with transparency copies the texel", t32, ALP, 1, 0, 0, off, 0xFF123456, none, -1, 0, 0xFF123456},
        {"alpha 255 with transparency is weighted by W alone", t32, ALP, 1, 0, 0, off, 0xFFFFFFFF, none, 128, 0, 0x7F7F7F},
        {"16-bit W and A 255: red past 2^31 is still 30", t16, ALP, 0, 0, 0, off, 0x00FFF800, none, 255, 0, 0xF000},
        {"alpha 0 with transparency is skipped under W 255", t32, ALP, 1, 0, 0, off, 0x00FFFFFF, none, 255, 0x11223344, 0x11223344},
        {"16-bit alpha is byte 2: 0 skips whatever byte 3 holds", t16, ALP, 1, 0, 0, off, 0xFF00FFFF, none, -1, 0x1234, 0x1234},
        {"16-bit alpha 255 with transparency copies the word", t16, ALP, 1, 0, 0, off, 0x00FF1234, none, -1, 0, 0x1234},
        // The colour key.
        {"palette key on the index whatever the entry", t32, PAL, 1, 0, 0, off, 0x123456, 5, -1, 0x11, 0x11},
        {"a palette key above 255 never skips", t32, PAL, 1, 0, 0, off, 0x123456, 261, -1, 0, 0x123456},
        {"a texel that differs from the key in byte 3 is drawn", t32, DIR, 1, 0, 0, off, 0x01123456, 0x02123456, -1, 0, 0x01123456},
        {"a texel equal to the key is skipped", t32, DIR, 1, 0, 0, off, 0x01123456, 0x01123456, -1, 0x99, 0x99},
        {"the key sees the raw texel, before bright", t32, DIR, 1, 0, 0, 0x808080, 0xFFFFFF, 0xFFFFFF, -1, 0x42, 0x42},
        {"a brightened colour equal to the key is drawn", t32, DIR, 1, 0, 0, 0x808080, 0xFFFFFF, 0x808080, -1, 0, 0x808080},
        {"16-bit key on the word", t16, DIR, 1, 0, 0, off, 0x1234, 0x1234, -1, 0x4321, 0x4321},
        {"the key needs the transparency flag", t16, DIR, 0, 0, 0, off, 0x1234, 0x1234, -1, 0, 0x1234},
        // Mode 1.
        {"P 128 of 255 over 0: 127", t32, DIR, 0, 1, 128, off, 0xFFFFFF, none, -1, 0, 0x7F7F7F},
        {"P 128 of 0 over 255: 127", t32, DIR, 0, 1, 128, off, 0, none, -1, 0xFFFFFF, 0x7F7F7F},
        {"P 1 of 255 over 0: 0", t32, DIR, 0, 1, 1, off, 0xFFFFFF, none, -1, 0, 0},
        {"P 1 of 0 over 255: 254", t32, DIR, 0, 1, 1, off, 0, none, -1, 0xFFFFFF, 0xFEFEFE},
        {"P 254 of 255 over 0: 253", t32, DIR, 0, 1, 254, off, 0xFFFFFF, none, -1, 0, 0xFDFDFD},
        {"P 254 of 0 over 255: 1", t32, DIR, 0, 1, 254, off, 0, none, -1, 0xFFFFFF, 0x010101},
        {"the P mix keeps byte 3", t32, PAL, 0, 1, 128, off, 0xABFFFFFF, none, -1, 0x77000000, 0x777F7F7F},
        {"16-bit delta P 128, white over black: 15, 31, 15", t16, DIR, 0, 1, 128, off, 0xFFFF, none, -1, 0, 0x7BEF},
        {"16-bit delta P 128, black over white: 16, 32, 16", t16, DIR, 0, 1, 128, off, 0, none, -1, 0xFFFF, 0x8410},
        {"16-bit delta P 254, white over black: 30, 62, 30", t16, PAL, 0, 1, 254, off, 0xFFFF, none, -1, 0, 0xF7DE},
        {"16-bit delta P 1 raises nothing", t16, DIR, 0, 1, 1, off, 0xFFFF, none, -1, 0, 0},
        {"16-bit delta P 1 lowers nothing", t16, DIR, 0, 1, 1, off, 0, none, -1, 0xFFFF, 0xFFFF},
        {"P·W, P 254, W 255: 252", t32, PAL, 0, 1, 254, off, 0xFFFFFF, none, 255, 0, 0xFCFCFC},
        {"P·W·A, A 255 as well: 251", t32, ALP, 0, 1, 254, off, 0xFFFFFFFF, none, 255, 0, 0xFBFBFB},
        {"alpha source P 254 without transparency: 252", t32, ALP, 0, 1, 254, off, 0xFFFFFFFF, none, -1, 0, 0xFCFCFC},
        {"alpha source P 254 with transparency: 253", t32, ALP, 1, 1, 254, off, 0xFFFFFFFF, none, -1, 0, 0xFDFDFD},
        {"alpha source 0 over 255 without transparency: 2", t32, ALP, 0, 1, 254, off, 0xFF000000, none, -1, 0xFFFFFF, 0x020202},
        {"alpha source 0 over 255 with transparency: 1", t32, ALP, 1, 1, 254, off, 0xFF000000, none, -1, 0xFFFFFF, 0x010101},
        {"16-bit alpha source, black over white, P·A: 15, 31, 15", t16, ALP, 0, 1, 128, off, 0x00FF0000, none, -1, 0xFFFF, 0x7BEF},
        {"16-bit alpha source, black over white, delta: 16, 32, 16", t16, ALP, 1, 1, 128, off, 0x00FF0000, none, -1, 0xFFFF, 0x8410},
        {"P·W·A sum above 2^31: 104", t32, ALP, 0, 1, 200, off, 0xC80A0A0A, none, 255, 0xFAFAFA, 0x686868},
        {"alpha 0 without transparency writes the pixel back", t32, ALP, 0, 1, 128, off, 0x00FFFFFF, none, -1, 0x11223344, 0x11223344},
        {"P 0 draws nothing", t32, DIR, 0, 1, 0, off, 0xFFFFFF, none, -1, 0x11223344, 0x11223344},
        {"P 255 is mode 0, byte 3 too", t32, DIR, 0, 1, 255, off, 0xAB123456, none, -1, 0, 0xAB123456},
        // Mode 2: the packed add, X = S at P 255.
        {"add white to white: byte 3 gets the carry", t32, DIR, 0, 2, 255, off, 0xFFFFFF, none, -1, 0xFFFFFF, 0x01FFFFFF},
        {"add 128s", t32, DIR, 0, 2, 255, off, 0x808080, none, -1, 0x808080, 0x01FFFFFF},
        {"add 127s to 128s", t32, DIR, 0, 2, 255, off, 0x7F7F7F, none, -1, 0x808080, 0x00FFFFFF},
        {"add 64s to 128s", t32, DIR, 0, 2, 255, off, 0x404040, none, -1, 0x808080, 0xC0C0C0},
        {"add 1s: 1, 1, 2", t32, DIR, 0, 2, 255, off, 0x010101, none, -1, 0x010101, 0x010102},
        {"blue carries into green", t32, DIR, 0, 2, 255, off, 0x000064, none, -1, 0x0000C8, 0x0001FF},
        {"green carries into red", t32, DIR, 0, 2, 255, off, 0x006400, none, -1, 0x00C800, 0x01FF00},
        {"red carries into byte 3", t32, DIR, 0, 2, 255, off, 0x640000, none, -1, 0xC80000, 0x01FF0000},
        {"1 and 255 in blue", t32, DIR, 0, 2, 255, off, 0x000001, none, -1, 0x0000FF, 0x0001FF},
        {"16-bit add white to white", t16, DIR, 0, 2, 255, off, 0xFFFF, none, -1, 0xFFFF, 0xFFFF},
        {"16-bit add halves", t16, DIR, 0, 2, 255, off, 0x8410, none, -1, 0x8410, 0xFFFF},
        {"16-bit add quarters to halves", t16, DIR, 0, 2, 255, off, 0x4208, none, -1, 0x8410, 0xC618},
        {"16-bit add 1s: 1, 1, 2", t16, DIR, 0, 2, 255, off, 0x0821, none, -1, 0x0821, 0x0822},
        {"16-bit add (1, 2, 1)s: 1, 4, 2", t16, DIR, 0, 2, 255, off, 0x0841, none, -1, 0x0841, 0x0882},
        {"16-bit green saturates at 62 and carries into red", t16, DIR, 0, 2, 255, off, 0x0040, none, -1, 0x07C0, 0x0FC0},
        {"16-bit green 1 and 62: 63, no carry", t16, DIR, 0, 2, 255, off, 0x0020, none, -1, 0x07C0, 0x07E0},
        {"16-bit blue carries into green", t16, DIR, 0, 2, 255, off, 0x0001, none, -1, 0x001F, 0x003F},
        {"alpha 255, P 255, with transparency adds 255", t32, ALP, 1, 2, 255, off, 0xFFFFFFFF, none, -1, 0, 0xFFFFFF},
        {"alpha 255, P 255, without transparency adds 253", t32, ALP, 0, 2, 255, off, 0xFFFFFFFF, none, -1, 0, 0xFDFDFD},
        {"16-bit alpha 255 without transparency adds 30, 62, 30", t16, ALP, 0, 2, 255, off, 0x00FFFFFF, none, -1, 0, 0xF7DE},
        {"the largest amount with alpha and blend image: 252", t32, ALP, 0, 2, 255, off, 0xFFFFFFFF, none, 255, 0, 0xFCFCFC},
        {"adding nothing clears byte 3", t32, DIR, 0, 2, 255, off, 0xFFFFFF, none, 0, 0xAB112233, 0x00112233},
        {"add at P 0 draws nothing", t16, DIR, 0, 2, 0, off, 0xFFFF, none, -1, 0x1234, 0x1234},
        // Mode 3: the packed subtract. At P 0 a palette source draws nothing either, where the
        // zero amount would have set the lowest bits of green and red (and cleared byte 3).
        {"palette, P 0: subtracting nothing leaves the pixel", t32, PAL, 0, 3, 0, off, 0xFFFFFF, none, -1, 0xFF123456, 0xFF123456},
        {"palette, P 0: black stays black", t32, PAL, 0, 3, 0, off, 0xFFFFFF, none, -1, 0, 0},
        {"16-bit palette, P 0: black stays black", t16, PAL, 0, 3, 0, off, 0xFFFF, none, -1, 0, 0},
        {"16-bit palette, P 0: white stays white", t16, PAL, 0, 3, 0, off, 0xFFFF, none, -1, 0xFFFF, 0xFFFF},
        {"direct, P 0: nothing", t32, DIR, 0, 3, 0, off, 0xFFFFFF, none, -1, 0x11223344, 0x11223344},
        {"0x80s less 0x40s", t32, DIR, 0, 3, 255, off, 0x404040, none, -1, 0x808080, 0x414140},
        {"white less white: 1, 1, 0", t32, DIR, 0, 3, 255, off, 0xFFFFFF, none, -1, 0xFFFFFF, 0x010100},
        {"black less blue 1: red 1", t32, DIR, 0, 3, 255, off, 0x000001, none, -1, 0, 0x010000},
        {"byte 3 is cleared", t32, PAL, 0, 3, 255, off, 0x404040, none, -1, 0xFF808080, 0x00414140},
        {"16-bit 0x8410 less 0x4208", t16, DIR, 0, 3, 255, off, 0x4208, none, -1, 0x8410, 0x4A08},
        {"16-bit white less white", t16, DIR, 0, 3, 255, off, 0xFFFF, none, -1, 0xFFFF, 0x0800},
        {"alpha 255, P 255, with transparency from white", t32, ALP, 1, 3, 255, off, 0xFFFFFFFF, none, -1, 0xFFFFFF, 0x010100},
        {"alpha 255, P 255, without transparency: 3, 3, 2", t32, ALP, 0, 3, 255, off, 0xFFFFFFFF, none, -1, 0xFFFFFF, 0x030302},
        {"16-bit alpha 255 without transparency subtracts 30, 62, 30", t16, ALP, 0, 3, 255, off, 0x00FFFFFF, none, -1, 0xFFFF, 0x0801},
        {"16-bit alpha 255 with transparency subtracts 31, 63, 31", t16, ALP, 1, 3, 255, off, 0x00FFFFFF, none, -1, 0xFFFF, 0x0800},
        {"W 0 writes the zero-subtrahend result", t32, DIR, 0, 3, 255, off, 0xFFFFFF, none, 0, 0xFF000000, 0x00010100},
        // Mode 4: the product, shifted once.
        {"200 times 100: 78", t32, DIR, 0, 4, 0, off, 0xC8C8C8, none, -1, 0x646464, 0x4E4E4E},
        {"200 times 100, W 128: 39", t32, DIR, 0, 4, 0, off, 0xC8C8C8, none, 128, 0x646464, 0x272727},
        {"200 times 100, W 128, A 64: 9", t32, ALP, 0, 4, 0, off, 0x40C8C8C8, none, 128, 0x646464, 0x090909},
        {"white times white: 254, byte 3 kept", t32, DIR, 0, 4, 0, off, 0xFFFFFF, none, -1, 0xABFFFFFF, 0xABFEFEFE},
        {"white times white, W 255: 253", t32, DIR, 0, 4, 0, off, 0xFFFFFF, none, 255, 0xFFFFFF, 0xFDFDFD},
        {"all four factors 255 pass 2^31: 252", t32, ALP, 0, 4, 0, off, 0xFFFFFFFF, none, 255, 0xFFFFFF, 0xFCFCFC},
        {"16-bit white times white", t16, DIR, 0, 4, 0, off, 0xFFFF, none, -1, 0xFFFF, 0xF7DE},
        {"16-bit white times white, W 255: 29, 61, 29", t16, DIR, 0, 4, 0, off, 0xFFFF, none, 255, 0xFFFF, 0xEFBD},
        {"16-bit white times white, A 255: 29, 61, 29", t16, ALP, 0, 4, 0, off, 0x00FFFFFF, none, -1, 0xFFFF, 0xEFBD},
        {"16-bit white times white, W and A 255", t16, ALP, 0, 4, 0, off, 0x00FFFFFF, none, 255, 0xFFFF, 0xEFBD},
        {"alpha 255 with transparency: 254", t32, ALP, 1, 4, 0, off, 0xFFFFFFFF, none, -1, 0xFFFFFF, 0xFEFEFE},
        {"alpha 255 without transparency: 253", t32, ALP, 0, 4, 0, off, 0xFFFFFFFF, none, -1, 0xFFFFFF, 0xFDFDFD},
        {"alpha 255 and W 255 with transparency: 253", t32, ALP, 1, 4, 0, off, 0xFFFFFFFF, none, 255, 0xFFFFFF, 0xFDFDFD},
        {"alpha 0 with transparency is black, byte 3 kept", t32, ALP, 1, 4, 0, off, 0x00FFFFFF, none, -1, 0x77FFFFFF, 0x77000000},
        {"16-bit alpha 0 with transparency is black", t16, ALP, 1, 4, 0, off, 0x0000FFFF, none, -1, 0xFFFF, 0},
        {"bright 0 makes black", t32, DIR, 0, 4, 0, 0, 0xFFFFFF, none, -1, 0xFFFFFF, 0},
        {"bright 128, white times 200: 100", t32, DIR, 0, 4, 0, 0x808080, 0xFFFFFF, none, -1, 0xC8C8C8, 0x646464},
        {"P 0 still multiplies", t32, DIR, 0, 4, 0, off, 0xFFFFFF, none, -1, 0xC8C8C8, 0xC7C7C7},
        {"the key leaves the pixel", t32, DIR, 1, 4, 0, off, 0x123456, 0x123456, -1, 0x998877, 0x998877},
        // Mode 10: toward the complement, brightened after it.
        {"P 255, black over black: 254", t32, DIR, 0, 10, 255, off, 0, none, -1, 0, 0xFEFEFE},
        {"P 255, white over white: 0", t32, DIR, 0, 10, 255, off, 0xFFFFFF, none, -1, 0xFFFFFF, 0},
        {"P 128, black over black: 127", t32, DIR, 0, 10, 128, off, 0, none, -1, 0, 0x7F7F7F},
        {"P 1, 100 under white: 99", t32, DIR, 0, 10, 1, off, 0xFFFFFF, none, -1, 0x646464, 0x636363},
        {"P 1, 100 under black: 100", t32, DIR, 0, 10, 1, off, 0, none, -1, 0x646464, 0x646464},
        {"P 200, the worked pixel, byte 3 kept", t32, PAL, 0, 10, 200, off, 0x223344, none, -1, 0x99887766, 0x99CAB9A8},
        {"16-bit P 255, black gives white", t16, DIR, 0, 10, 255, off, 0, none, -1, 0x1234, 0xFFFF},
        {"16-bit P 255, white gives black", t16, DIR, 0, 10, 255, off, 0xFFFF, none, -1, 0x1234, 0},
        {"16-bit P 254, black over black", t16, DIR, 0, 10, 254, off, 0, none, -1, 0, 0xF7DE},
        {"16-bit P 128, black over black", t16, PAL, 0, 10, 128, off, 0, none, -1, 0, 0x7BEF},
        {"16-bit P 1 changes nothing", t16, DIR, 0, 10, 1, off, 0, none, -1, 0, 0},
        {"16-bit P·W 255, 255, black over black", t16, DIR, 0, 10, 255, off, 0, none, 255, 0, 0xF7DE},
        {"bright 128, P 255, black over black: 127", t32, DIR, 0, 10, 255, 0x808080, 0, none, -1, 0, 0x7F7F7F},
        {"16-bit bright 128, P 255, black over black", t16, DIR, 0, 10, 255, 0x808080, 0, none, -1, 0, 0x7BEF},
        {"bright 128, P 255, white: 0", t32, DIR, 0, 10, 255, 0x808080, 0xFFFFFF, none, -1, 0, 0},
        {"alpha black A 255 without transparency: 253", t32, ALP, 0, 10, 255, off, 0xFF000000, none, -1, 0, 0xFDFDFD},
        {"alpha black A 255 with transparency: 254", t32, ALP, 1, 10, 255, off, 0xFF000000, none, -1, 0, 0xFEFEFE},
        {"P·W·A all 255, black over black: 252", t32, ALP, 0, 10, 255, off, 0xFF000000, none, 255, 0, 0xFCFCFC},
        {"P·W·A all 255, white over white: 2", t32, ALP, 0, 10, 255, off, 0xFFFFFFFF, none, 255, 0xFFFFFF, 0x020202},
        {"W 0 leaves the pixel", t32, DIR, 0, 10, 255, off, 0, none, 0, 0x123456, 0x123456},
        {"alpha 0 with transparency leaves the pixel", t32, ALP, 1, 10, 255, off, 0, none, -1, 0x123456, 0x123456},
        {"alpha 0 without transparency leaves the pixel", t32, ALP, 0, 10, 255, off, 0, none, -1, 0x123456, 0x123456},
        {"16-bit alpha 0 leaves the pixel", t16, ALP, 1, 10, 255, off, 0, none, -1, 0x1234, 0x1234},
        {"P 0 leaves the pixel", t32, DIR, 0, 10, 0, off, 0, none, -1, 0x123456, 0x123456},
        // Mode 11: toward the product.
        {"P 255, 255 on 255: 254", t32, DIR, 0, 11, 255, off, 0xFFFFFF, none, -1, 0xFFFFFF, 0xFEFEFE},
        {"P 255, 0 on 200: 0", t32, DIR, 0, 11, 255, off, 0, none, -1, 0xC8C8C8, 0},
        {"P 255, 128 on 200: 100", t32, DIR, 0, 11, 255, off, 0x808080, none, -1, 0xC8C8C8, 0x646464},
        {"P 128, 0 on 255: 127", t32, DIR, 0, 11, 128, off, 0, none, -1, 0xFFFFFF, 0x7F7F7F},
        {"P 128, 128 on 255, byte 3 kept", t32, PAL, 0, 11, 128, off, 0x808080, none, -1, 0xABFFFFFF, 0xABBFBFBF},
        {"16-bit P 128, black on white: 16, 32, 16", t16, DIR, 0, 11, 128, off, 0, none, -1, 0xFFFF, 0x8410},
        {"16-bit P 255, white on white: 30, 62, 30", t16, DIR, 0, 11, 255, off, 0xFFFF, none, -1, 0xFFFF, 0xF7DE},
        {"0 stays 0", t32, ALP, 0, 11, 200, off, 0x80FFFFFF, none, 100, 0, 0},
        {"W 0 leaves the pixel", t32, DIR, 0, 11, 255, off, 0, none, 0, 0x123456, 0x123456},
        {"alpha black A 255, P 255, on 255 without transparency: 1", t32, ALP, 0, 11, 255, off, 0xFF000000, none, -1, 0xFFFFFF, 0x010101},
        {"alpha black A 255, P 255, on 255 with transparency: 0", t32, ALP, 1, 11, 255, off, 0xFF000000, none, -1, 0xFFFFFF, 0},
        {"alpha 0 with transparency leaves the pixel", t32, ALP, 1, 11, 255, off, 0, none, -1, 0x123456, 0x123456},
        {"alpha 0 without transparency leaves the pixel", t32, ALP, 0, 11, 255, off, 0, none, -1, 0x123456, 0x123456},
        {"16-bit green in field position: green 2 under 23 gives 1", t16, ALP, 0, 11, 200, off, 0x00FA02E0, none, -1, 0x0040, 0x0020},
        {"the same with bright on: 0", t16, ALP, 0, 11, 200, 0x00FF00, 0x00FA02E0, none, -1, 0x0040, 0},
        {"16-bit P 0 leaves the pixel", t16, DIR, 0, 11, 0, off, 0xFFFF, none, -1, 0x1234, 0x1234},
        // Modes without an operation.
        {"mode 5 draws nothing", t32, DIR, 0, 5, 128, off, 0xFFFFFF, none, -1, 0x11223344, 0x11223344},
        {"mode 12 draws nothing", t16, PAL, 0, 12, 128, off, 0xFFFF, none, -1, 0x1234, 0x1234},
        {"mode -1 draws nothing", t32, ALP, 0, -1, 128, off, 0xFFFFFFFF, none, -1, 0x11223344, 0x11223344},
    };
    // Streams the pin's name and format with any failure.
    for (const TexelPin &c : cases)
        EXPECT_EQ(DrawTexelPin(c), c.expected) << c.name << (c.type == t32 ? " (32-bit)" : " (16-bit)");
}

// ---- Textured triangles on random shapes against the reference ----------------------------------

// The texture plane of the set-up: gradients from the whole-unit differences toward the other
// two vertices, anchored at the first vertex of smallest x.
struct RefPlane
{
    // Gradients of u and v per pixel in x and in y, in 18-bit fixed point.
    int32_t DuDx = 0, DuDy = 0, DvDx = 0, DvDy = 0;
    // The anchor pixel, where the texel position equals the anchor texel.
    int64_t AX = 0, AY = 0;
    // The anchor texel in 18-bit fixed point. The shift is done in 32 bits and wraps for large
    // coordinates.
    uint32_t AU = 0, AV = 0;

    // For (0,0,0,0) (4,0,4,0) (0,4,0,4): the anchor is vertex 0, M is vertex 1 and R is vertex 2.
    // det is 0·0 - 4·4 = -16. DuDx is (0·0 - 4·4) · 262144 / -16 = 262144, and DvDy works out the
    // same. DuDy and DvDx come out 0, so the plane steps one texel per pixel.
    explicit RefPlane(const std::array<MEMIMG_VERTEX, 3> &v)
    {
        // The strict < keeps the first vertex among those with the smallest x.
        int l = 0;
        for (int i = 1; i < 3; i++)
            if (v[i].X < v[l].X)
                l = i;
        // The other two vertices, taken in cyclic order after the anchor.
        const MEMIMG_VERTEX &L = v[l], &M = v[(l + 1) % 3], &R = v[(l + 2) % 3];
        // The position differences are taken in 64 bits, so the products below cannot overflow for
        // any int input.
        const int64_t dxR = R.X - L.X, dyR = R.Y - L.Y, dxM = M.X - L.X, dyM = M.Y - L.Y;
        // The texel-coordinate differences, also in 64 bits.
        const int64_t duR = R.U - L.U, dvR = R.V - L.V, duM = M.U - L.U, dvM = M.V - L.V;
        // Twice the signed area. It is 0 when the vertices lie on one line. The gradients then
        // divide by zero, but RefTriangle returns before plotting such a triangle, so the plane is
        // never read.
        const double det = double(dxR * dyM - dxM * dyR);
        // Cramer's rule, scaled by 2^18, converted by System_DoubleToInt. As the first test pins,
        // that conversion truncates toward zero and gives INT_MIN outside the int range.
        auto gradient = [det](int64_t n) { return System_DoubleToInt(double(n) * 262144.0 / det); };
        // The change in u per pixel in x.
        DuDx = gradient(duR * dyM - duM * dyR);
        // The change in u per pixel in y.
        DuDy = gradient(duM * dxR - duR * dxM);
        // The change in v per pixel in x.
        DvDx = gradient(dvR * dyM - dvM * dyR);
        // The change in v per pixel in y.
        DvDy = gradient(dvM * dxR - dvR * dxM);
        AX = L.X;
        AY = L.Y;
        AU = uint32_t(L.U) << 18;
        AV = uint32_t(L.V) << 18;
    }
    // The texel position of pixel (x, y), wrapping in 32 bits.
    uint32_t U(int64_t x, int64_t y) const { return uint32_t(DuDx) * uint32_t(x - AX) + uint32_t(DuDy) * uint32_t(y - AY) + AU; }
    // The same for v.
    uint32_t V(int64_t x, int64_t y) const { return uint32_t(DvDx) * uint32_t(x - AX) + uint32_t(DvDy) * uint32_t(y - AY) + AV; }
};

// One random textured triangle with these options into a guarded destination. Returns whether
// the reference changed a pixel; a byte that differs from it adds a failure.
bool TexturedTriangleTrial(MemImgRng &rng, const KernelOptions &o, int trial, bool *failed)
{
    // The format of both the source and the destination.
    const int type = o.Wide ? t32 : t16;
    // A source of 1 to 10 texels each way.
    const int sw = rng.In(1, 10), sh = rng.In(1, 10);
    RandomSource src;
    // A source or destination that cannot be made counts as a failure and is not counted as a
    // change.
    if (!src.Make(rng, o.Wide, o.Palette, o.Alpha, sw, sh, true))
        return *failed = true, false;
    // A destination of 1 to 14 by 1 to 10 pixels.
    const int dw = rng.In(1, 14), dh = rng.In(1, 10);
    GuardedDest dest;
    if (!dest.Make(rng, type, dw, dh))
        return *failed = true, false;
    // Each clip edge may lie up to 3 pixels outside the image. Left is never past dw / 2 and right
    // never before it, and likewise for top and bottom.
    const RECT clip = {rng.In(-3, dw / 2), rng.In(-3, dh / 2), rng.In(dw / 2, dw + 3), rng.In(dh / 2, dh + 3)};
    MemImg_SetClipRect(&clip);
    // The clip cut to the image: the only pixels the reference plots.
    const RECT inside = {std::max<LONG>(0, clip.left), std::max<LONG>(0, clip.top), std::min<LONG>(dw, clip.right),
                         std::min<LONG>(dh, clip.bottom)};
    OwnedMemImg blend;
    // The blend image has the source's size, so the reference can index it by texel.
    if (o.Blend && !RandomBlendImage(rng, sw, sh, blend))
        return *failed = true, false;
    // The bright value for this trial, drawn by RandomBright under the bright option.
    const uint32_t bright = RandomBright(rng, o.Bright);
    // The region's mode and parameter, set for the kernel's draw below.
    MemImg_SetBlend(o.Mode, o.Param);
    MemImg_SetBright(bright);
    // When the transparency option is on, the flag is either 1 or 2.
    const int trans = o.Trans ? rng.In(1, 2) : 0;

    // Texel coordinates reach a little past the source on every side; now and then the image
    // lies 1:1 on the destination, whose spans run along one texel row.
    std::array<MEMIMG_VERTEX, 3> v;
    // About one trial in four maps the image 1:1 onto the destination.
    const bool oneToOne = rng.In(0, 3) == 0;
    const int ox = rng.In(-3, 3), oy = rng.In(-3, 3);
    for (MEMIMG_VERTEX &p : v) {
        // Positions reach up to 4 pixels past the destination. Texel coordinates reach up to 2
        // past the source.
        p = MEMIMG_VERTEX{rng.In(-4, dw + 4), rng.In(-4, dh + 4), rng.In(-2, sw + 2), rng.In(-2, sh + 2)};
        if (oneToOne) {
            // A fixed offset from x and y makes u and v move one texel per pixel, with v constant
            // along each span.
            p.U = p.X + ox;
            p.V = p.Y + oy;
        }
    }

    // The expected bytes start as the destination's current contents, guards included, and only
    // reference-drawn pixels change.
    std::vector<uint8_t> expected = dest.Contents();
    // The reference draws only when this is non-negative.
    const int mode = RefDrawnMode(o.Mode, o.Param);
    // Per-texel alpha counts only for direct sources.
    const bool alpha = o.Alpha && !o.Palette;
    // The reference call carries the format's table, the mode the reference draws, the parameter,
    // the bright value and whether bright is on.
    const RefCall call = {o.Wide ? &kRef32 : &kRef16, mode, o.Param, bright, o.Bright};
    // The texture plane that gives each covered pixel its texel position.
    const RefPlane plane(v);
    // Bytes per pixel in this format.
    const int bytes = o.Wide ? 4 : 2;
    // Records whether any reference pixel actually changed. CheckTexturedRegion needs this to
    // prove each loop ran.
    bool changed = false;
    if (mode >= 0)
        RefTriangle(v, inside, [&](int x, int y) {
            // The pixel's texel position in 18-bit fixed point.
            const uint32_t u = plane.U(x, y), w = plane.V(x, y);
            // Texel positions outside the source, including wrapped negative ones, draw nothing.
            if (u >= uint32_t(sw) << 18 || w >= uint32_t(sh) << 18)
                return;
            // The whole texel column and row.
            const int tx = int(u >> 18), ty = int(w >> 18);
            // The source texel the pixel reads.
            const RandomSource::Texel t = src.At(tx, ty);
            bool alphaForm = false;
            // RefStandardPick skips keyed or transparent texels. It also says whether the alpha
            // form of the operation applies.
            if (!RefStandardPick(o.Wide, mode, alpha, src.TransOn(trans), src.Key, t, &alphaForm))
                return;
            // The weight is looked up through MemImgBlendImageTable from the blend pixel at the
            // same texel. It is 0 when there is no blend image.
            const int weight = o.Blend ? MemImgBlendImageTable[blend->Pixels[ty * blend->Store->Pitch + tx]] : 0;
            // The pixel's bytes inside the expected copy.
            uint8_t *at = dest.In(expected, x, y);
            uint32_t d = 0;
            // Reads the pixel as 2 or 4 bytes, leaving the rest of d zero.
            std::memcpy(&d, at, size_t(bytes));
            // The result the reference computes for this pixel.
            const uint32_t out = RefOp(call, alphaForm, o.Blend, t.Word, d, int(t.A), weight);
            // Changed becomes true as soon as any reference result differs from the pixel it
            // replaces.
            changed = changed || out != d;
            // Writes back only the pixel's own bytes.
            std::memcpy(at, &out, size_t(bytes));
        });

    // The kernel draws the same triangle into the guarded destination.
    MemImg_DrawTriangle(dest.View.get(), src.Img, v.data(), trans, o.Blend ? blend.get() : nullptr, 0);
    // The difference text is empty when every byte, guards included, matches the expected copy.
    const std::string difference = dest.Difference(expected);
    if (!difference.empty()) {
        char b[160];
        // The source size and vertices are appended to the failure. snprintf cuts the text to the
        // buffer rather than overrunning it.
        std::snprintf(b, sizeof(b), "; source %dx%d, triangle (%d,%d %d,%d) (%d,%d %d,%d) (%d,%d %d,%d)", sw, sh,
                      v[0].X, v[0].Y, v[0].U, v[0].V, v[1].X, v[1].Y, v[1].U, v[1].V, v[2].X, v[2].Y, v[2].U, v[2].V);
        // The failure message leads with the trial's options as KernelOptions describes them.
        ADD_FAILURE() << o.Describe(trial) << ": " << difference << b;
        *failed = true;
    }
    return changed;
}

// Every mode (and some without an operation), every option of the region, the parameter values
// the rules single out and a random one; each combination that has a loop must change a pixel
// in some trial, so that every loop of the table is run.
void CheckTexturedRegion(bool wide, bool palette, uint32_t seed)
{
    // One generator drives every trial of the region, so a given seed replays the same sequence.
    MemImgRng rng(seed);
    // The option bits are blend 8, bright 4, alpha 2 and transparency 1.
    std::set<std::pair<int, int>> hit;   // mode, options
    // A trial that fails stops counting as passed for that option set.
    ForEveryKernelOption(rng, wide, palette, 3, [&](const KernelOptions &o, int trial) {
        bool failed = false;
        // Only a trial whose reference changed a pixel records its combination.
        if (TexturedTriangleTrial(rng, o, trial, &failed))
            hit.insert({o.Mode, o.Blend << 3 | o.Bright << 2 | o.Alpha << 1 | o.Trans});
        return !failed;
    });
    // Only modes with an operation are required to draw.
    for (int mode : {0, 1, 2, 3, 4, 10, 11})
        for (int bits = 0; bits < 16; bits++)
            if (!(palette && (bits & 2))) {
                // A combination that never changed a pixel is reported, so every loop for it must
                // have run at least once.
                EXPECT_EQ(hit.count({mode, bits}), 1u) << "mode " << mode << " options " << bits << ": no trial drew";
            }
}

// Each region runs from its own fixed seed.
TEST_F(MemImgTriangleTest, Textured32BitPaletteTrianglesMatchTheReference)
{
    CheckTexturedRegion(true, true, 1332);
}

TEST_F(MemImgTriangleTest, Textured32BitDirectTrianglesMatchTheReference)
{
    CheckTexturedRegion(true, false, 1032);
}

TEST_F(MemImgTriangleTest, Textured16BitPaletteTrianglesMatchTheReference)
{
    CheckTexturedRegion(false, true, 1316);
}

TEST_F(MemImgTriangleTest, Textured16BitDirectTrianglesMatchTheReference)
{
    CheckTexturedRegion(false, false, 1016);
}

// An axis-aligned 1:1 quad in mode 0 is the plain blit of the image: the column right of the
// image maps past its last texel and the row below it is not covered.
TEST_F(MemImgTriangleTest, AnAxisAlignedQuadInMode0IsThePlainBlit)
{
    // Sixty trials from a fixed seed.
    MemImgRng rng(48);
    for (int trial = 0; trial < 60; trial++) {
        // The format alternates each trial. Every third trial uses a palette source.
        const bool wide = trial % 2 == 0, palette = trial % 3 == 0;
        const int type = wide ? t32 : t16;
        // The source is 1 to 9 texels each way and the destination 1 to 12 pixels each way.
        const int sw = rng.In(1, 9), sh = rng.In(1, 9), dw = rng.In(1, 12), dh = rng.In(1, 12);
        RandomSource src;
        GuardedDest quad;
        // A source without per-texel alpha.
        ASSERT_TRUE(src.Make(rng, wide, palette, false, sw, sh, true));
        ASSERT_TRUE(quad.Make(rng, type, dw, dh));
        GuardedDest blit;
        // The blit target starts with the same contents as the quad's, so the two results can be
        // compared byte for byte.
        ASSERT_TRUE(blit.MakeCopy(quad, quad.Contents()));
        const RECT clip = {rng.In(-2, dw / 2), rng.In(-2, dh / 2), rng.In(dw / 2, dw + 2), rng.In(dh / 2, dh + 2)};
        MemImg_SetClipRect(&clip);
        // A random parameter under mode 0; the quad must still match the plain blit whatever it
        // is.
        MemImg_SetBlend(0, rng.In(0, 255));
        MemImg_SetBright(0xFFFFFF);
        // The image may start up to its own size left of or above the destination, or at its far
        // edge.
        const int x = rng.In(-sw, dw), y = rng.In(-sh, dh);
        // The same corner order as the quad test above, with u and v equal to the offsets from the
        // top-left corner.
        const MEMIMG_VERTEX v[4] = {{x, y, 0, 0}, {x + sw, y, sw, 0}, {x, y + sh, 0, sh}, {x + sw, y + sh, sw, sh}};
        MemImg_DrawTriangle(quad.View.get(), src.Img, &v[0], 0, nullptr, 0);
        MemImg_DrawTriangle(quad.View.get(), src.Img, &v[1], 0, nullptr, 0);
        // MemImg_DrawImage at the same position gives the expected result.
        MemImg_DrawImage(blit.View.get(), src.Img, x, y, 0, nullptr);
        // Any difference, guards included, fails the trial and names its sizes and position.
        EXPECT_EQ(quad.Difference(blit.Contents()), "") << "trial " << trial << ": " << sw << "x" << sh << " at " << x
                                                         << "," << y;
    }
}

// What a textured triangle refuses to draw, and the flags a drawn one clears.
TEST_F(MemImgTriangleTest, TexturedTrianglesRefuseUnsoundImages)
{
    // A destination, a direct and a palette source, and two blend images that do not fit the
    // source.
    OwnedMemImg dst, src, pal, small, wideBlend;
    ASSERT_EQ(MemImg_Create(dst.get(), 6, 6, -1, 0, t32, 0, 0, 1, nullptr), 0);
    ASSERT_EQ(MemImg_Create(src.get(), 4, 4, -1, 0, t32, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(MemImg_Create(pal.get(), 4, 4, -1, 0, t32, 1, 0, 0, nullptr), 0);
    // The blend image is 8-bit like a sound one, but has one row fewer than the 4 x 4 source.
    ASSERT_EQ(MemImg_Create(small.get(), 4, 3, -1, 0, MEMIMG_COLOR_SINGLE8, 0, 0, 0, nullptr), 0);
    // The blend image has the source's size but two bytes a pixel.
    ASSERT_EQ(MemImg_Create(wideBlend.get(), 4, 4, -1, 0, t16, 0, 0, 0, nullptr), 0);
    // White, so a drawn triangle changes bytes that were set to 0x5A.
    MemImg_Fill(src.get(), nullptr, 0x00FFFFFF);
    SetClip(0, 0, 6, 6);
    const MEMIMG_VERTEX v[3] = {{0, 0, 0, 0}, {4, 0, 4, 0}, {0, 4, 0, 4}};
    const size_t size = size_t(dst->Store->Pitch) * 6;
    // True when the call left every byte of the destination at 0x5A.
    auto untouched = [&](const MEMIMG *source, const MEMIMG *blend) {
        std::memset(dst->Pixels, 0x5A, size);
        MemImg_DrawTriangle(dst.get(), source, v, 0, blend, 0);
        for (size_t i = 0; i < size; i++)
            if (dst->Pixels[i] != 0x5A)
                return false;
        return true;
    };
    EXPECT_TRUE(untouched(src.get(), small.get())) << "a blend image with fewer rows than the source";
    EXPECT_TRUE(untouched(src.get(), wideBlend.get())) << "a blend image of two bytes a pixel";
    void *palette = pal->Store->Palette;
    // The palette pointer is cleared for one call and put back right after.
    pal->Store->Palette = nullptr;
    EXPECT_TRUE(untouched(pal.get(), nullptr)) << "a palette source without its palette";
    pal->Store->Palette = palette;

    // Both flags are set, so the draw below shows that it clears them.
    dst->Store->RunTableValid = 1;
    dst->Store->PremulValid = 1;
    // A sound call must draw, changing some byte.
    EXPECT_FALSE(untouched(src.get(), nullptr));
    // The drawn triangle cleared both flags on the destination's store.
    EXPECT_EQ(dst->Store->RunTableValid, 0);
    EXPECT_EQ(dst->Store->PremulValid, 0);
}

}  // namespace
