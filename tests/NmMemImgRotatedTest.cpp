// The rotated blit and the quad blit: the geometry's worked examples, where a mirrored image
// lands, a half-transparent quad blended once per pixel, the pixel operations' worked values,
// the refusals and the quad's box test, and the three kernel families on random turns and
// scales against a slow reference that maps every box pixel from the set-up's formulas.
#include "NmMemImg.h"
#include "NmMemImgRotated.h"
#include "NmTestMemImg.h"
#include "NmTestMemImgReference.h"

#include "NmCRuntime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

// Fixture for every test here: after the shared set-up it selects blend mode 0 with parameter 255
// and brightness 0xFFFFFF, so each test starts from the same settings even when an earlier test
// changed them.
class MemImgRotatedTest : public MemImgFixture
{
protected:
    void SetUp() override
    {
        MemImgFixture::SetUp();
        MemImg_SetBlend(0, 255);
        MemImg_SetBright(0xFFFFFF);
    }
};

// Shorthands for the 32-bit and 16-bit colour types that most cases draw between.
const int t32 = MEMIMG_COLOR_X8R8G8B8, t16 = MEMIMG_COLOR_R5G6B5;

// A w x h 32-bit source whose texel (i, j) is 0x00010000 * (i + 1) + 0x100 * (j + 1) + 7.
uint32_t TexelValue(int i, int j)
{
    // For example, TexelValue(2, 1) is 0x030207. While i and j stay below 255, every texel of a
    // source has its own word, so a pixel showing the wrong texel reads as a different value; the
    // low byte is always 7.
    return uint32_t(i + 1) << 16 | uint32_t(j + 1) << 8 | 7u;
}

// Being a fatal assertion inside a void helper, a failed create returns only from this helper and
// not from the calling test.
void MakeNumbered(OwnedMemImg &src, int w, int h)
{
    ASSERT_EQ(MemImg_Create(src.get(), w, h, -1, 0, t32, 0, 0, 0, nullptr), 0);
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++)
            Write(src.Img, i, j, TexelValue(i, j));
}

// Fill value for pixels a draw must leave alone; its low byte 0x55 differs from the 7 of every
// TexelValue, so it cannot be mistaken for a drawn texel.
const uint32_t kUntouched = 0x5555;

// ---- Geometry ------------------------------------------------------------------------------------

TEST_F(MemImgRotatedTest, TheSetUpGivesTheWorkedBoxesAndSteps)
{
    // The box is Left, Top, Right, Bottom, and positions and steps are in 1/262144 of a texel (u
    // >> 18 is the column). They are held as uint32_t, so a negative start such as -3 texels
    // appears as uint32_t(-786432).
    struct Case
    {
        const char *name;
        float angle, scale;
        int box[4];
        uint32_t u, v, du, dv, duRow, dvRow;
    };
    const float quarter = float(3.14159265358979 / 2);
    // Angle 0 traced: the 5 x 3 source centred on (100, 50) has corners at 97.5..102.5 and
    // 48.5..51.5. Truncation gives 97..102 and 48..51, and the margins give 95..106 and 46..55.
    // Then U = (95 - 100) + 2 = -3 texels. The geometry's DuRow is the row step less the row's Du
    // steps: 0 - 11 x 262144 = -2883584. At a quarter turn, 0 - 9 x (-262144) gives 2359296.
    const Case cases[] = {
        {"angle 0", 0.f, 1.f, {95, 46, 106, 55}, uint32_t(-786432), uint32_t(-786432), 262144, 0, uint32_t(-2883584),
         262144},
        {"a quarter turn", quarter, 1.f, {96, 45, 105, 56}, uint32_t(-786432), 1310720, 0, uint32_t(-262144), 262144,
         2359296},
        {"scale 2", 0.f, 2.f, {93, 45, 109, 57}, uint32_t(-393216), uint32_t(-393216), 131072, 0,
         uint32_t(-16 * 131072), 131072},
    };
    OwnedMemImg src, dst;
    MakeNumbered(src, 5, 3);
    ASSERT_EQ(MemImg_Create(dst.get(), 200, 100, -1, 0, t32, 0, 0, 0, nullptr), 0);
    ClipTo(0, 0, 200, 100);
    for (const Case &c : cases) {
        MemImgRotatedGeometry g;
        // The destination is 200 x 100 and the box lies well inside it, so the clip does not cut
        // the expected boxes.
        ASSERT_TRUE(MemImg_RotatedSetUp(dst.get(), src.get(), 100, 50, c.angle, c.scale, c.scale, 0, 0, &g)) << c.name;
        EXPECT_EQ((std::vector<int>{g.Left, g.Top, g.Right, g.Bottom}),
                  (std::vector<int>{c.box[0], c.box[1], c.box[2], c.box[3]}))
            << c.name;
        EXPECT_EQ((std::vector<uint32_t>{g.U, g.V, g.Du, g.Dv, g.DuRow, g.DvRow}),
                  (std::vector<uint32_t>{c.u, c.v, c.du, c.dv, c.duRow, c.dvRow}))
            << c.name;
    }
}

// Where each texel lands, every other pixel of the destination untouched.
TEST_F(MemImgRotatedTest, TexelsLandWhereTheMappingPutsThem)
{
    // Each case pairs a draw with a function that names the source texel a destination pixel
    // should show, returning false for pixels that must keep kUntouched.
    struct Case
    {
        const char *name;
        float angle, scale;
        // The texel a destination pixel shows, or false.
        std::function<bool(int x, int y, int *i, int *j)> texel;
    };
    const float quarter = float(3.14159265358979 / 2);
    // With angle 0, U starts at -3 texels at box column 95 and gains one per pixel, so column 98
    // reaches texel 0. At scale 2, U starts at -1.5 and gains 0.5, so texel 0 covers columns 96
    // and 97.
    const Case cases[] = {
        {"angle 0: column i on 98 + i, row j on 49 + j", 0.f, 1.f,
         [](int x, int y, int *i, int *j) {
             *i = x - 98;
             *j = y - 49;
             return *i >= 0 && *i < 5 && *j >= 0 && *j < 3;
         }},
        {"a quarter turn: (i, j) on (101 - j, 48 + i)", quarter, 1.f,
         [](int x, int y, int *i, int *j) {
             *j = 101 - x;
             *i = y - 48;
             return *i >= 0 && *i < 5 && *j >= 0 && *j < 3;
         }},
        {"scale 2: blocks at (96 + 2i, 48 + 2j)", 0.f, 2.f,
         [](int x, int y, int *i, int *j) {
             *i = (x - 96) >> 1;
             *j = (y - 48) >> 1;
             return x >= 96 && *i < 5 && y >= 48 && *j < 3;
         }},
    };
    OwnedMemImg src, dst;
    MakeNumbered(src, 5, 3);
    ASSERT_EQ(MemImg_Create(dst.get(), 200, 100, -1, 0, t32, 0, 0, 0, nullptr), 0);
    ClipTo(0, 0, 200, 100);
    for (const Case &c : cases) {
        // Refilled for every case, so pixels drawn by the previous case cannot hide a missing
        // write.
        MemImg_Fill(dst.get(), nullptr, kUntouched);
        MemImg_DrawRotated(dst.get(), src.get(), 100, 50, c.angle, c.scale, c.scale, 0, 0, 0, nullptr);
        // Every mismatch counts, but only the first three per case are reported, which keeps a
        // broken mapping from flooding the output.
        int wrong = 0;
        for (int y = 0; y < 100; y++)
            for (int x = 0; x < 200; x++) {
                int i = 0, j = 0;
                // The whole 200 x 100 destination is checked, so stray writes outside the expected
                // block fail too.
                const uint32_t expected = c.texel(x, y, &i, &j) ? TexelValue(i, j) : kUntouched;
                if (Read(dst.Img, x, y) != expected && wrong++ < 3)
                    ADD_FAILURE() << c.name << " at " << x << "," << y << ": " << std::hex << Read(dst.Img, x, y);
            }
    }
}

// A pixel whose position is one step left of the source (u = -1, which truncates to column 0) is
// outside: a 1-pixel-wide source tripled about x = 100 starts on 101, its centre column's u being
// the truncated -4/3 of a pixel plus 4 truncated thirds.
TEST_F(MemImgRotatedTest, APositionJustLeftOfTheSourceIsNotDrawn)
{
    OwnedMemImg src, dst;
    MakeNumbered(src, 1, 3);
    ASSERT_EQ(MemImg_Create(dst.get(), 200, 100, -1, 0, t32, 0, 0, 0, nullptr), 0);
    ClipTo(0, 0, 200, 100);
    MemImgRotatedGeometry g;
    // Traced: half-width 1.5 puts the left corner at 98.5, truncated to 98, less 2 gives 96. Du =
    // 262144 / 3 = 87381, and U = -4 x 262144 / 3 = -349525.33, truncated to -349525. Four steps
    // later, at column 100, u = -1.
    ASSERT_TRUE(MemImg_RotatedSetUp(dst.get(), src.get(), 100, 50, 0.f, 3.f, 3.f, 0, 0, &g));
    ASSERT_EQ(g.Left, 96);
    // Read as unsigned, -1 is far beyond the source width, so column 100 must stay blank.
    // Truncating it toward zero would instead have picked column 0.
    ASSERT_EQ(g.U + 4 * g.Du, 0xFFFFFFFFu) << "column 100";
    MemImg_Fill(dst.get(), nullptr, kUntouched);
    MemImg_DrawRotated(dst.get(), src.get(), 100, 50, 0.f, 3.f, 3.f, 0, 0, 0, nullptr);
    // Column 104 has u = -349525 + 8 x 87381 = 349523, which passes 262144 (one texel), so it is
    // blank as well.
    for (int y = 46; y < 53; y++) {
        EXPECT_EQ(Read(dst.Img, 100, y), kUntouched) << y;
        EXPECT_EQ(Read(dst.Img, 104, y), kUntouched) << y;
    }
    // Columns 101 to 103 have u = 87380, 174761 and 262142, all inside texel 0. The mask keeps the
    // column byte and the constant low byte, so the check holds whichever source row lands on row
    // 50.
    for (int x = 101; x < 104; x++)
        EXPECT_EQ(Read(dst.Img, x, 50) & 0xFF00FF, TexelValue(0, 0) & 0xFF00FF) << x;
}

// A mirrored image is the unmirrored draw of the source flipped in memory, pixel for pixel and
// nothing else touched: at right angles and between them, odd and even sizes, whole scales 1 to
// 5 (3 and 5 step by truncated thirds and fifths) and one between.
TEST_F(MemImgRotatedTest, AMirroredImageIsTheUnmirroredDrawOfTheFlippedSource)
{
    const double pi = 3.14159265358979;
    for (double turn : {0.0, 1.0, 2.0, -1.0, 0.37, 2.6})
        for (int w : {4, 5})
            for (int h : {3, 4})
                for (float scale : {1.f, 2.f, 3.f, 4.f, 5.f, 1.5f})
                    for (int flags = 1; flags < 4; flags++) {
                        // Flags 1 to 3 give mirror x only, mirror y only and both together.
                        const int mx = flags & 1, my = flags >> 1 & 1;
                        const float angle = float(turn * pi / 2);
                        char name[96];
                        std::snprintf(name, sizeof(name), "turn %g, %dx%d scale %g mirror x %d y %d", turn, w, h,
                                      double(scale), mx, my);
                        OwnedMemImg src, flipped, plain, mirrored;
                        MakeNumbered(src, w, h);
                        ASSERT_EQ(MemImg_Create(flipped.get(), w, h, -1, 0, t32, 0, 0, 0, nullptr), 0);
                        // The flipped source holds the numbered texels reversed in memory along
                        // each mirrored axis, which is what the mirror flags should make the draw
                        // show.
                        for (int j = 0; j < h; j++)
                            for (int i = 0; i < w; i++)
                                Write(flipped.Img, i, j, TexelValue(mx ? w - 1 - i : i, my ? h - 1 - j : j));
                        for (OwnedMemImg *img : {&plain, &mirrored}) {
                            ASSERT_EQ(MemImg_Create(img->get(), 48, 40, -1, 0, t32, 0, 0, 0, nullptr), 0);
                            MemImg_Fill(img->get(), nullptr, kUntouched);
                        }
                        ClipTo(0, 0, 48, 40);
                        // Both draws use the same centre, angle and scale and differ only in the
                        // source and the mirror flags. Any pixel that differs, inside the image or
                        // outside it, is a failure.
                        MemImg_DrawRotated(plain.get(), flipped.get(), 24, 20, angle, scale, scale, 0, 0, 0, nullptr);
                        MemImg_DrawRotated(mirrored.get(), src.get(), 24, 20, angle, scale, scale, 0, mx, my, nullptr);
                        int wrong = 0, drawn = 0;
                        for (int y = 0; y < 40; y++)
                            for (int x = 0; x < 48; x++) {
                                drawn += Read(plain.Img, x, y) != kUntouched;
                                if (Read(mirrored.Img, x, y) != Read(plain.Img, x, y) && wrong++ < 3)
                                    ADD_FAILURE() << name << " at " << x << "," << y << ": " << std::hex
                                                  << Read(mirrored.Img, x, y) << ", not " << Read(plain.Img, x, y);
                            }
                        // Without this floor, two draws that wrote nothing would match and pass.
                        EXPECT_GE(drawn, w * h) << name;
                    }
}

// The quad's box reaches 2 pixels before its points and 4 beyond, clamped into the clip.
TEST_F(MemImgRotatedTest, TheQuadBoxTestReachesTwoBeforeAndFourBeyond)
{
    // The clip's right and bottom edges are exclusive.
    const RECT clip = {10, 10, 20, 20};
    struct Case
    {
        int x, y;
        bool visible;
    } cases[] = {
        {9, 15, true}, {7, 15, true}, {6, 15, false}, {21, 15, true}, {22, 15, false},
        {15, 7, true}, {15, 6, false}, {15, 21, true}, {15, 22, false},
    };
    for (const Case &c : cases) {
        const int points[8] = {c.x, c.y, c.x, c.y, c.x, c.y, c.x, c.y};
        EXPECT_EQ(MemImg_QuadBoxVisible(points, clip), c.visible) << c.x << "," << c.y;
    }
    // At the int limits, the minus 2 and plus 4 of the margins leave the int range. Points
    // spanning the whole range must still count as covering the clip.
    const int wide[8] = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX};
    EXPECT_TRUE(MemImg_QuadBoxVisible(wide, clip));
    const int inside[8] = {12, 12, 14, 12, 12, 14, 14, 14};
    // A clip of zero width or zero height is never visible, even with the quad inside it.
    EXPECT_FALSE(MemImg_QuadBoxVisible(inside, RECT{10, 10, 10, 20}));
    EXPECT_FALSE(MemImg_QuadBoxVisible(inside, RECT{10, 10, 20, 10}));
}

// A half-transparent image of one colour through the quad's two triangles: every pixel the opaque
// draw covers is blended once, to the value one blend of that colour gives, and no other pixel
// changes. The triangles meet on the diagonal, where a pixel blended twice shows as a seam.
TEST_F(MemImgRotatedTest, AHalfTransparentQuadBlendsEachPixelOnce)
{
    const uint32_t colour = 0xC08040, ground = 0x204060;
    OwnedMemImg src;
    ASSERT_EQ(MemImg_Create(src.get(), 7, 5, -1, 0, t32, 0, 0, 0, nullptr), 0);
    MemImg_Fill(src.get(), nullptr, colour);
    // One blend of the colour over the ground, from a draw that covers each pixel once.
    OwnedMemImg one;
    ASSERT_EQ(MemImg_Create(one.get(), 1, 1, -1, 0, t32, 0, 0, 0, nullptr), 0);
    MemImg_Fill(one.get(), nullptr, ground);
    ClipTo(0, 0, 1, 1);
    MemImg_SetBlend(1, 128);
    const RECT pixel = {0, 0, 1, 1};
    MemImg_DrawScaled(one.get(), src.get(), &pixel, 0, nullptr);
    const uint32_t once = Read(one.Img, 0, 0);
    // If the blend left the ground unchanged, blended-once and never-drawn pixels could not be
    // told apart.
    ASSERT_NE(once, ground);

    struct Case
    {
        const char *name;
        float angle, scale;
        int mx, my;
        int quad[8];    // a direct quad when the scale is 0
    } cases[] = {
        {"mirrored x at 0.3", 0.3f, 1.f, 1, 0, {}},
        {"mirrored y at 1.0, scale 2", 1.0f, 2.f, 0, 1, {}},
        {"mirrored both at 2.5, scale 3", 2.5f, 3.f, 1, 1, {}},
        {"mirrored x at a quarter turn, scale 5", 1.5707964f, 5.f, 1, 0, {}},
        {"a skewed quad", 0.f, 0.f, 0, 0, {6, 4, 40, 9, 2, 30, 35, 33}},
        {"a thin quad", 0.f, 0.f, 0, 0, {3, 3, 44, 20, 4, 5, 45, 22}},
    };
    for (const Case &c : cases) {
        OwnedMemImg opaque, blended;
        for (OwnedMemImg *img : {&opaque, &blended}) {
            ASSERT_EQ(MemImg_Create(img->get(), 48, 40, -1, 0, t32, 0, 0, 0, nullptr), 0);
            MemImg_Fill(img->get(), nullptr, ground);
        }
        ClipTo(0, 0, 48, 40);
        // The same geometry is drawn twice: opaque to find the covered pixels, then at mode 1, 128
        // to check them.
        for (const auto &[img, mode] : {std::pair<OwnedMemImg *, int>{&opaque, 0}, {&blended, 1}}) {
            MemImg_SetBlend(mode, 128);
            if (c.scale == 0.f)
                MemImg_DrawQuad(img->get(), src.get(), c.quad, 0, nullptr);
            else
                MemImg_DrawRotated(img->get(), src.get(), 24, 20, c.angle, c.scale, c.scale, 0, c.mx, c.my, nullptr);
        }
        int covered = 0, wrong = 0;
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 48; x++) {
                // A pixel counts as covered only if the opaque draw changed it, which works
                // because colour differs from ground.
                const bool drawn = Read(opaque.Img, x, y) != ground;
                covered += drawn;
                // A pixel blended by both triangles would be blended twice and so would differ
                // from once; that is how a seam on the diagonal fails here.
                const uint32_t expected = drawn ? once : ground;
                if (Read(blended.Img, x, y) != expected && wrong++ < 3)
                    ADD_FAILURE() << c.name << " at " << x << "," << y << ": " << std::hex << Read(blended.Img, x, y)
                                  << ", not " << expected;
            }
        // Guards against a case whose draw covers almost nothing and would pass vacuously.
        EXPECT_GT(covered, 20) << c.name;
    }
}

// ---- Pixels ---------------------------------------------------------------------------------------

// One texel (see OneTexel) drawn 1:1 on pixel (0, 0) of a 2 x 2 destination.
struct RotatedPin
{
    // The cases that name a blend image give weight 128 and the others -1.
    const char *name;
    int type;
    SourceKind kind;
    int trans, mode, param;
    uint32_t texel, key;
    int weight;
    // dest fills all four destination pixels, and expected is what pixel (0, 0) must hold
    // afterwards.
    uint32_t dest, expected;
};

TEST_F(MemImgRotatedTest, PixelsGiveTheWorkedValues)
{
    // Placeholder for the key field of cases whose names mention no key.
    const uint32_t none = 0xDEADBEEF;
    // One worked value: mode 1 at 255 with a blend weight of 128 over black gives 255 x 255 x 128
    // >> 16 = 127 = 0x7F per channel. In 16 bits the fields 31, 63 and 31 become 15, 31 and 15,
    // which is 0x7BEF. The green 0x07E0 under mode 10 writes 0xF81F, its bitwise complement.
    const RotatedPin cases[] = {
        {"alpha 255 without transparency blends: 254, byte 3 kept", t32, ALPHA, 0, 0, 255, 0xFFFFFFFF, none, -1,
         0x12000000, 0x12FEFEFE},
        {"alpha 255 with transparency copies the word", t32, ALPHA, 1, 0, 255, 0xFFFFFFFF, none, -1, 0x12000000,
         0xFFFFFFFF},
        {"alpha 0 with transparency is skipped", t32, ALPHA, 1, 0, 255, 0x00FFFFFF, none, -1, 0x12345678, 0x12345678},
        {"mode 1 at 255 with a blend image is mode 0 by W", t32, DIRECT, 0, 1, 255, 0xFFFFFF, none, 128, 0, 0x7F7F7F},
        {"a word equal to the key is skipped", t32, DIRECT, 1, 0, 255, 0x01123456, 0x01123456, -1, 0x99, 0x99},
        {"a word that differs from the key in byte 3 is drawn", t32, DIRECT, 1, 0, 255, 0x01123456, 0x02123456, -1, 0,
         0x01123456},
        {"alpha 0, transparency, mode 1: unchanged", t32, ALPHA, 1, 1, 128, 0x00FFFFFF, none, -1, 0x123456, 0x123456},
        {"alpha 0, transparency, mode 2: unchanged", t32, ALPHA, 1, 2, 128, 0x00FFFFFF, none, -1, 0x123456, 0x123456},
        {"alpha 0, transparency, mode 3: unchanged", t32, ALPHA, 1, 3, 128, 0x00FFFFFF, none, -1, 0x123456, 0x123456},
        {"alpha 0, transparency, mode 4: black", t32, ALPHA, 1, 4, 128, 0x00FFFFFF, none, -1, 0x77123456, 0x77000000},
        {"alpha 0, transparency, mode 10: unchanged", t32, ALPHA, 1, 10, 128, 0x00FFFFFF, none, -1, 0x123456, 0x123456},
        {"alpha 0, transparency, mode 11: unchanged", t32, ALPHA, 1, 11, 128, 0x00FFFFFF, none, -1, 0x123456, 0x123456},
        {"16-bit mode 1 at 255 with a blend image is mode 0 by W", t16, DIRECT, 0, 1, 255, 0xFFFF, none, 128, 0, 0x7BEF},
        {"16-bit mode 10 skips the magenta key", t16, DIRECT, 1, 10, 255, 0xF81F, 0xF81F, -1, 0x1234, 0x1234},
        {"16-bit mode 10 draws green, whose inverse is the key", t16, DIRECT, 1, 10, 255, 0x07E0, 0xF81F, -1, 0x1234,
         0xF81F},
        {"16-bit alpha 0, transparency, mode 10: unchanged", t16, ALPHA, 1, 10, 255, 0x0000FFFF, none, -1, 0x1234,
         0x1234},
        {"palette mode 1 at 0 draws nothing", t32, PALETTE, 0, 1, 0, 0xFFFFFF, none, -1, 0x123456, 0x123456},
        {"palette mode 3 at 0 draws nothing", t32, PALETTE, 0, 3, 0, 0xFFFFFF, none, -1, 0xFF123456, 0xFF123456},
        {"16-bit palette mode 3 at 0 draws nothing", t16, PALETTE, 0, 3, 0, 0xFFFF, none, -1, 0, 0},
        {"palette mode 4 at 0 still multiplies", t32, PALETTE, 0, 4, 0, 0xFFFFFF, none, -1, 0xC8C8C8, 0xC7C7C7},
        {"palette mode 10 at 0 changes nothing", t32, PALETTE, 0, 10, 0, 0, none, -1, 0x123456, 0x123456},
        {"palette mode 11 at 0 changes nothing", t16, PALETTE, 0, 11, 0, 0, none, -1, 0x1234, 0x1234},
        {"palette copy writes the entry whole", t32, PALETTE, 0, 0, 255, 0xAB123456, none, -1, 0, 0xAB123456},
        {"mode 5 draws nothing", t32, DIRECT, 0, 5, 128, 0xFFFFFF, none, -1, 0x123456, 0x123456},
        {"mode 9 draws nothing", t16, DIRECT, 0, 9, 128, 0xFFFF, none, -1, 0x1234, 0x1234},
        {"mode 12 draws nothing", t32, ALPHA, 0, 12, 128, 0xFFFFFFFF, none, -1, 0x123456, 0x123456},
        {"mode -1 draws nothing", t16, PALETTE, 0, -1, 128, 0xFFFF, none, -1, 0x1234, 0x1234},
    };
    // Centred on (0, 0), the 1 x 1 source puts pixel (0, 0) at u = v = 0 and pixel (1, 0) at u =
    // 262144, one whole texel past a width of one. Only pixel (0, 0) can change.
    for (const RotatedPin &c : cases) {
        OneTexel src(c.type, c.kind, c.texel, c.key, c.weight);
        OwnedMemImg dst;
        ASSERT_EQ(MemImg_Create(dst.get(), 2, 2, -1, 0, c.type, 0, 0, 0, nullptr), 0);
        // A 16-bit destination stores only the low half, so the fill and the comparisons use the
        // masked value.
        const uint32_t dest = c.type == t32 ? c.dest : c.dest & 0xFFFF;
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 2; x++)
                Write(dst.Img, x, y, dest);
        MemImg_SetBlend(c.mode, c.param);
        ClipTo(0, 0, 2, 2);
        MemImg_DrawRotated(dst.get(), src.Src.get(), 0, 0, 0.f, 1.f, 1.f, c.trans, 0, 0, src.BlendImage);
        EXPECT_EQ(Read(dst.Img, 0, 0), c.expected) << c.name;
        EXPECT_EQ(Read(dst.Img, 1, 0), dest) << c.name << ": a pixel outside the source";
        EXPECT_EQ(Read(dst.Img, 1, 1), dest) << c.name << ": a pixel outside the source";
    }
}

// ---- Refusals ------------------------------------------------------------------------------------

TEST_F(MemImgRotatedTest, UnsoundCallsLeaveTheDestinationUntouched)
{
    // srcPalette, dstPalette and dstAlpha go straight to MemImg_Create. A negative blendType
    // stands for an 8-bit blend image of 3 rows instead of 4.
    struct Case
    {
        const char *name;
        int srcW, srcH, srcType, srcPalette, dstW, dstType, dstPalette, dstAlpha;
        int x, y;
        float angle, scale;
        int mirror;
        int blendW, blendType;   // blendW 0: no blend image
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Apart from the blend-image cases, each case changes one field from an otherwise drawable 4 x
    // 4 call centred on (8, 8).
    const Case cases[] = {
        {"a source wider than 8192", 8193, 1, t32, 0, 16, t32, 0, 0, 8, 8, 0.f, 1.f, 0, 0, 0},
        {"a scale of 0", 4, 4, t32, 0, 16, t32, 0, 0, 8, 8, 0.f, 0.f, 0, 0, 0},
        {"a scale of 0, mirrored", 4, 4, t32, 0, 16, t32, 0, 0, 8, 8, 0.f, 0.f, 1, 0, 0},
        {"a scale that is not a number", 4, 4, t32, 0, 16, t32, 0, 0, 8, 8, 0.f, nan, 0, 0, 0},
        {"an infinite angle", 4, 4, t32, 0, 16, t32, 0, 0, 8, 8, inf, 1.f, 0, 0, 0},
        {"a scale near 0", 4, 4, t32, 0, 16, t32, 0, 0, 8, 8, 0.3f, 1e-30f, 0, 0, 0},
        {"a centre at 8192", 4, 4, t32, 0, 16, t32, 0, 0, 8192, 8, 0.f, 1.f, 0, 0, 0},
        {"a centre below -8192", 4, 4, t32, 0, 16, t32, 0, 0, 8, -8193, 0.f, 1.f, 0, 0, 0},
        {"a blend image of fewer rows", 4, 4, t32, 0, 16, t32, 0, 0, 8, 8, 0.f, 1.f, 0, 4, -3},
        {"a blend image of two bytes a pixel", 4, 4, t32, 0, 16, t32, 0, 0, 8, 8, 0.f, 1.f, 0, 4, t16},
        {"colour types that differ", 4, 4, t16, 0, 16, t32, 0, 0, 8, 8, 0.f, 1.f, 0, 0, 0},
        {"colour types that differ, mirrored", 4, 4, t16, 0, 16, t32, 0, 0, 8, 8, 0.f, 1.f, 1, 0, 0},
        {"a palette destination", 4, 4, t32, 0, 16, t32, 1, 0, 8, 8, 0.f, 1.f, 1, 0, 0},
        {"a destination with alpha", 4, 4, t32, 0, 16, t32, 0, 1, 8, 8, 0.f, 1.f, 0, 0, 0},
        {"8-bit images", 4, 4, MEMIMG_COLOR_SINGLE8, 0, 16, MEMIMG_COLOR_SINGLE8, 0, 0, 8, 8, 0.f, 1.f, 0, 0, 0},
        // A small image scaled up over a small destination far from its centre: the box pixel
        // (0, 0) lies 4096 across and 4096 down from it.
        {"a box pixel 8192 from the centre", 4, 4, t32, 0, 16, t32, 0, 0, 4096, 4096, 0.f, 3000.f, 0, 0, 0},
    };
    for (const Case &c : cases) {
        OwnedMemImg src, dst, blend;
        ASSERT_EQ(MemImg_Create(src.get(), c.srcW, c.srcH, -1, 0, c.srcType, c.srcPalette, 0, 0, nullptr), 0) << c.name;
        MemImg_Fill(src.get(), nullptr, 0xFFFFFF);
        ASSERT_EQ(MemImg_Create(dst.get(), c.dstW, 16, -1, 0, c.dstType, c.dstPalette, c.dstAlpha, 0, nullptr), 0)
            << c.name;
        if (c.blendW > 0) {
            // Fewer rows than the 4-row source for the negative marker; otherwise the source's 4
            // rows in the given type.
            const int rows = c.blendType < 0 ? 3 : 4;
            ASSERT_EQ(MemImg_Create(blend.get(), c.blendW, rows, -1, 0,
                                    c.blendType < 0 ? MEMIMG_COLOR_SINGLE8 : c.blendType, 0, 0, 0, nullptr),
                      0);
        }
        // Whole rows are compared, pitch included, with an odd byte fill, so a write anywhere in
        // the destination's memory shows.
        const size_t size = size_t(dst->Store->Pitch) * 16;
        std::memset(dst->Pixels, 0x5A, size);
        ClipTo(0, 0, c.dstW, 16);
        // Trans is 0 here, and only the x mirror flag varies.
        MemImg_DrawRotated(dst.get(), src.get(), c.x, c.y, c.angle, c.scale, c.scale, 0, c.mirror, 0,
                           c.blendW > 0 ? blend.get() : nullptr);
        EXPECT_EQ(std::vector<uint8_t>(dst->Pixels, dst->Pixels + size), std::vector<uint8_t>(size, 0x5A)) << c.name;
    }

    // One row nearer, 8191 in all, the same image covers the destination.
    {
        OwnedMemImg src, dst;
        ASSERT_EQ(MemImg_Create(src.get(), 4, 4, -1, 0, t32, 0, 0, 0, nullptr), 0);
        MemImg_Fill(src.get(), nullptr, 0xFFFFFF);
        ASSERT_EQ(MemImg_Create(dst.get(), 16, 16, -1, 0, t32, 0, 0, 0, nullptr), 0);
        MemImg_Fill(dst.get(), nullptr, kUntouched);
        ClipTo(0, 0, 16, 16);
        // With y at 4095, box pixel (0, 0) lies 4096 + 4095 = 8191 from the centre, one less than
        // the refused case. The scaled image spans 4096 +/- 6000 across, which covers all 16 x 16
        // pixels.
        MemImg_DrawRotated(dst.get(), src.get(), 4096, 4095, 0.f, 3000.f, 3000.f, 0, 0, 0, nullptr);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                ASSERT_EQ(Read(dst.Img, x, y), 0xFFFFFFu) << x << "," << y;
    }

    // A palette source without its palette, and a draw that clears the planes' validity.
    OwnedMemImg pal, src, dst;
    ASSERT_EQ(MemImg_Create(pal.get(), 4, 4, -1, 0, t32, 1, 0, 0, nullptr), 0);
    ASSERT_EQ(MemImg_Create(src.get(), 4, 4, -1, 0, t32, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(MemImg_Create(dst.get(), 8, 8, -1, 0, t32, 0, 0, 1, nullptr), 0);
    MemImg_Fill(dst.get(), nullptr, kUntouched);
    ClipTo(0, 0, 8, 8);
    void *palette = pal->Store->Palette;
    // The source's palette pointer is cleared only for this call and restored straight after, so
    // the image leaves the test as it was created.
    pal->Store->Palette = nullptr;
    MemImg_DrawRotated(dst.get(), pal.get(), 4, 4, 0.f, 1.f, 1.f, 0, 0, 0, nullptr);
    pal->Store->Palette = palette;
    EXPECT_EQ(Read(dst.Img, 4, 4), kUntouched);
    // Both flags are set by hand so the next draw can be seen to clear them.
    dst->Store->RunTableValid = 1;
    dst->Store->PremulValid = 1;
    MemImg_DrawRotated(dst.get(), src.get(), 4, 4, 0.f, 1.f, 1.f, 0, 0, 0, nullptr);
    // Confirms this draw did write, so the cleared flags follow a real draw.
    EXPECT_NE(Read(dst.Img, 4, 4), kUntouched);
    EXPECT_EQ(dst->Store->RunTableValid, 0);
    EXPECT_EQ(dst->Store->PremulValid, 0);
}

// Rows are addressed per call: a source of more than 4096 rows lands whole.
TEST_F(MemImgRotatedTest, ASourceOfManyRowsLandsWhole)
{
    OwnedMemImg src, dst, blend;
    // The 2 x 5000 source centred on (1, 2500) maps destination row j to source row j and column 0
    // to column 0: U and V are both 0 at pixel (0, 0).
    ASSERT_EQ(MemImg_Create(src.get(), 2, 5000, -1, 0, t32, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(MemImg_Create(blend.get(), 2, 5000, -1, 0, MEMIMG_COLOR_SINGLE8, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(MemImg_Create(dst.get(), 4, 5000, -1, 0, t32, 0, 0, 0, nullptr), 0);
    for (int j = 0; j < 5000; j++) {
        Write(src.Img, 0, j, uint32_t(j));
        Write(src.Img, 1, j, uint32_t(j));
        // Both blend pixels of row j hold 7, and table entry 7 is then set to 255, so every texel
        // gets full weight.
        blend->Pixels[j * blend->Store->Pitch] = blend->Pixels[j * blend->Store->Pitch + 1] = 7;
    }
    MemImgBlendImageTable[7] = 255;
    MemImg_Fill(dst.get(), nullptr, 0);
    ClipTo(0, 0, 4, 5000);
    MemImg_SetBlend(1, 128);
    MemImg_DrawRotated(dst.get(), src.get(), 1, 2500, 0.f, 1.f, 1.f, 0, 0, 0, blend.get());
    // Rows 4095 and 4096 straddle 4096. Worked example for 4096 = 0x1000: the low byte 0 stays 0,
    // and byte 1, which is 16, gives 16 x 128 x 255 >> 16 = 7, so the pixel is 0x0700.
    for (int j : {0, 4095, 4096, 4999})
        EXPECT_EQ(Read(dst.Img, 0, j), uint32_t(((j & 0xFF) * 128 * 255) >> 16) |
                                            uint32_t((((j >> 8) & 0xFF) * 128 * 255) >> 16) << 8)
            << j;
}

// ---- The kernel families against the reference ---------------------------------------------------

// The set-up as the geometry describes it, written out slowly: the corners, the box clipped to
// the destination and the source position of each box pixel, u_top + r du_row + c du with the
// row step not reduced. False when the call draws nothing for its geometry.
struct RefRotated
{
    int64_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    // The reference's UTop and VTop are the position at box pixel (0, 0). DuRow and DvRow are full
    // left-edge steps per row, not the library's reduced ones.
    int32_t UTop = 0, VTop = 0, DuRow = 0, DvRow = 0, Du = 0, Dv = 0;

    bool Make(int sw, int sh, int x, int y, float angle, float scale, const RECT &inside)
    {
        float s, c;
        // The cosine and sine of -angle map destination offsets back to the source. Those of
        // +angle place the corners. Both are truncated to 1/262144 units.
        FloatSinCos(-angle, &s, &c);
        const int32_t Cn = int32_t(c * 262144.0f), Sn = int32_t(s * 262144.0f);
        FloatSinCos(angle, &s, &c);
        const float C = float(int32_t(c * 262144.0f)), S = float(int32_t(s * 262144.0f));
        const float hw = float(sw) * scale * 0.5f, hh = float(sh) * scale * 0.5f;
        // These rotate the scaled half-extents, giving offsets of two opposite corner pairs: X -
        // A, X + A and X - E, X + E across, and the matching B and F down.
        const float a = C * hw - S * hh, b = C * hh + S * hw, e = C * hw + S * hh, f = C * hh - S * hw;
        const int64_t A = int32_t(a), B = int32_t(b), E = int32_t(e), F = int32_t(f);
        const int64_t X = int64_t(x) * 262144, Y = int64_t(y) * 262144;
        const int64_t xs[4] = {X - A, X - E, X + A, X + E}, ys[4] = {Y - B, Y + F, Y + B, Y - F};
        // Whole pixels toward zero.
        auto whole = [](int64_t v) { return v / 262144; };
        // Two pixels before the least corner and four beyond the greatest, the same margins the
        // quad box test checks.
        Left = whole(*std::min_element(xs, xs + 4)) - 2;
        Top = whole(*std::min_element(ys, ys + 4)) - 2;
        Right = whole(*std::max_element(xs, xs + 4)) + 4;
        Bottom = whole(*std::max_element(ys, ys + 4)) + 4;
        // The box is ordered before clamping, so Right never comes before Left.
        Right = std::max(Right, Left);
        Bottom = std::max(Bottom, Top);
        Left = std::clamp<int64_t>(Left, inside.left, inside.right);
        Right = std::clamp<int64_t>(Right, inside.left, inside.right);
        Top = std::clamp<int64_t>(Top, inside.top, inside.bottom);
        Bottom = std::clamp<int64_t>(Bottom, inside.top, inside.bottom);
        // An empty box after clamping to the clip inside the destination means nothing is drawn.
        if (Left == Right || Top == Bottom)
            return false;
        // Offsets of the box's top-left and bottom-left pixels from the centre, in whole pixels.
        const int32_t ox = int32_t(Left - x), oy = int32_t(Top - y), ob = int32_t(Bottom - y);
        // Half the source in whole texels, truncated: a width of 5 gives 2, so the centre pixel
        // starts texel 2.
        const int32_t HW = (sw >> 1) * 262144, HH = (sh >> 1) * 262144;
        UTop = int32_t(float(ox * Cn - oy * Sn) / scale) + HW;
        VTop = int32_t(float(oy * Cn + ox * Sn) / scale) + HH;
        const int32_t uBottom = int32_t(float(ox * Cn - ob * Sn) / scale) + HW;
        const int32_t vBottom = int32_t(float(ob * Cn + ox * Sn) / scale) + HH;
        // The left edge's whole change over the box height, divided by the row count and
        // truncated.
        DuRow = (uBottom - UTop) / int32_t(Bottom - Top);
        DvRow = (vBottom - VTop) / int32_t(Bottom - Top);
        // Du takes the cosine of +angle and Dv the sine of -angle, each divided by the scale and
        // truncated. At scale 3 this gives Du = 87381.
        Du = int32_t(C / scale);
        Dv = int32_t(float(Sn) / scale);
        return true;
    }
    // The sum is taken as unsigned, so a position left of or above the source wraps to a huge
    // value and fails the range test, as the library treats u = -1.
    uint32_t U(int64_t c, int64_t r) const { return uint32_t(UTop) + uint32_t(r * DuRow) + uint32_t(c * Du); }
    uint32_t V(int64_t c, int64_t r) const { return uint32_t(VTop) + uint32_t(r * DvRow) + uint32_t(c * Dv); }
};

// One random draw compared with the reference. Returns false when a helper's set-up fails or any
// byte of the destination differs.
bool RotatedMatchesReference(MemImgRng &rng, const KernelOptions &o, int trial)
{
    const int type = o.Wide ? t32 : t16;
    const int sw = rng.In(1, 40), sh = rng.In(1, 40);
    RandomSource src;
    if (!src.Make(rng, o.Wide, o.Palette, o.Alpha, sw, sh, true))
        return false;
    const int dw = rng.In(8, 48), dh = rng.In(8, 40);
    GuardedDest dest;
    if (!dest.Make(rng, type, dw, dh))
        return false;
    // The clip may reach up to 3 pixels outside the destination. The reference clamps to inside,
    // its overlap with the destination.
    const RECT clip = {rng.In(-3, dw / 2), rng.In(-3, dh / 2), rng.In(dw / 2, dw + 3), rng.In(dh / 2, dh + 3)};
    MemImg_SetClipRect(&clip);
    const RECT inside = {std::max<LONG>(0, clip.left), std::max<LONG>(0, clip.top), std::min<LONG>(dw, clip.right),
                         std::min<LONG>(dh, clip.bottom)};
    OwnedMemImg blend;
    if (o.Blend && !RandomBlendImage(rng, sw, sh, blend))
        return false;
    const uint32_t bright = RandomBright(rng, o.Bright);
    MemImg_SetBlend(o.Mode, o.Param);
    MemImg_SetBright(bright);
    const int trans = o.Trans ? rng.In(1, 2) : 0;
    // Turns of any size, now and then a right angle; centres partly outside the clip.
    const float angle = rng.In(0, 3) == 0 ? float(rng.In(-4, 4) * 3.14159265358979 / 2)
                                          : float(rng.In(-7000, 7000)) / 1000.f;
    const float scale = float(rng.In(250, 4000)) / 1000.f;
    // The centre may lie up to a source's size outside the destination on either side.
    const int x = rng.In(-sw, dw + sw), y = rng.In(-sh, dh + sh);

    std::vector<uint8_t> expected = dest.Contents();
    // A negative drawn mode means the settings draw nothing, so expected stays equal to the
    // unchanged destination.
    const int mode = RefDrawnMode(o.Mode, o.Param);
    const bool alpha = o.Alpha && !o.Palette;
    const RefCall call = {o.Wide ? &kRef32 : &kRef16, mode, o.Param, bright, o.Bright};
    const int bytes = o.Wide ? 4 : 2;
    RefRotated ref;
    if (mode >= 0 && ref.Make(sw, sh, x, y, angle, scale, inside))
        for (int64_t r = 0; r < ref.Bottom - ref.Top; r++)
            for (int64_t c = 0; c < ref.Right - ref.Left; c++) {
                const uint32_t u = ref.U(c, r), v = ref.V(c, r);
                // The unsigned compare also rejects the wrapped negative positions.
                if (u >= uint32_t(sw) << 18 || v >= uint32_t(sh) << 18)
                    continue;
                const int tx = int(u >> 18), ty = int(v >> 18);
                const RandomSource::Texel t = src.At(tx, ty);
                bool alphaForm = false;
                // The reference pick decides whether this texel is drawn at all, given
                // transparency, key and alpha, and whether it takes the alpha form.
                if (!RefStandardPick(o.Wide, mode, alpha, src.TransOn(trans), src.Key, t, &alphaForm))
                    continue;
                // The blend image is read at the texel's own position through the shared table;
                // the weight is 0 when there is no blend image.
                const int weight = o.Blend ? MemImgBlendImageTable[blend->Pixels[ty * blend->Store->Pitch + tx]] : 0;
                uint8_t *at = dest.In(expected, ref.Left + c, ref.Top + r);
                uint32_t d = 0;
                // Only the destination's pixel width of bytes is read and written back, so the
                // 16-bit family leaves the word's upper half alone.
                std::memcpy(&d, at, size_t(bytes));
                const uint32_t out = RefOp(call, alphaForm, o.Blend, t.Word, d, int(t.A), weight);
                std::memcpy(at, &out, size_t(bytes));
            }

    // Drawn without mirroring. Any write outside the expected pixels, guard bytes included, makes
    // Difference non-empty.
    MemImg_DrawRotated(dest.View.get(), src.Img, x, y, angle, scale, scale, trans, 0, 0,
                       o.Blend ? blend.get() : nullptr);
    const std::string difference = dest.Difference(expected);
    if (difference.empty())
        return true;
    ADD_FAILURE() << o.Describe(trial) << ": " << difference << "; source " << sw << "x" << sh << " at " << x << ","
                  << y << " angle " << angle << " scale " << scale;
    return false;
}

void CheckRotatedFamily(bool wide, bool palette, uint32_t seed)
{
    MemImgRng rng(seed);
    // Fixed seeds make a failing trial repeat on the next run. Each option set's trial draws its
    // own random geometry.
    ForEveryKernelOption(rng, wide, palette, 2,
                         [&rng](const KernelOptions &o, int trial) { return RotatedMatchesReference(rng, o, trial); });
}

TEST_F(MemImgRotatedTest, Direct32BitKernelsMatchTheReference)
{
    CheckRotatedFamily(true, false, 1132);
}

TEST_F(MemImgRotatedTest, Direct16BitKernelsMatchTheReference)
{
    CheckRotatedFamily(false, false, 1116);
}

TEST_F(MemImgRotatedTest, PaletteKernelsMatchTheReference)
{
    // The palette family is checked at both widths, each with its own seed.
    CheckRotatedFamily(true, true, 1232);
    CheckRotatedFamily(false, true, 1216);
}

}  // namespace
