// The software shapes: the flat-colour operations' worked values, the pixels each shape covers
// (clipped ones included) and how often it visits each, the refusals, and each family on random
// shapes against a slow reference written here, with guard bytes around the destination.
#include "NmMemImg.h"
#include "NmMemory.h"
#include "NmTestMemImg.h"
#include "NmTestMemImgFlat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

// Every test starts from blend mode 0 at strength 255 and brightness 0xFFFFFF, the settings most
// flat cases below use. These are process-wide settings, so resetting them here keeps a test that
// changes them, such as the disc blend test, from reaching the next one.
class MemImgShapeTest : public MemImgFixture
{
protected:
    void SetUp() override
    {
        // The base fixture's setup runs before the blend and brightness are reset.
        MemImgFixture::SetUp();
        MemImg_SetBlend(0, 255);
        MemImg_SetBright(0xFFFFFF);
    }
};

// Short names for the two colour types the shapes draw into, keeping the case tables narrow.
const int t32 = MEMIMG_COLOR_X8R8G8B8, t16 = MEMIMG_COLOR_R5G6B5;

// ---- The flat-colour operations ----------------------------------------------------------------

// Each worked value through the box, a line and a filled circle of one pixel each: all three
// apply the same operation to the pixel.
TEST_F(MemImgShapeTest, FlatOperationsGiveTheWorkedValues)
{
    // Each row gives, after its name, the colour type, blend mode, strength P, brightness, colour,
    // the pixel's starting value and the value expected. For example, 16-bit alpha 128 of white
    // over black expects 0x7BEF, each field just under half of full, and black over white expects
    // 0x8410, each field just over half. Adding 0x64 to 0xC8 in blue is 0x12C, yet the expected
    // pixel holds 0xFF in blue and 1 in green. Modes 7, 12 and -1, and P 0 in alpha, add and
    // subtract, leave the start value; multiply at P 0 still draws.
    const FlatCase cases[] = {
        {"copy stores byte 3, bright halves by shift", t32, 0, 0, 0x808080, 0xFF204060, 0x12345678, 0xFF102030},
        {"copy with bright off", t32, 0, 0, 0xFFFFFFFF, 0xAB204060, 0, 0xAB204060},
        {"16-bit bright 255 lowers a full field", t16, 0, 0, 0xFFFFFE, 0xFFFF, 0, 0xF7DE},
        {"16-bit colour keeps its low 16 bits", t16, 0, 0, 0xFFFFFF, 0x1F81F, 0, 0xF81F},
        {"alpha 128 of white over black", t32, 1, 128, 0xFFFFFF, 0xFFFFFF, 0, 0x7F7F7F},
        {"alpha 128 of black over white keeps byte 3", t32, 1, 128, 0xFFFFFF, 0, 0xFFFFFFFF, 0xFF7F7F7F},
        {"alpha 255 is a copy", t32, 1, 255, 0xFFFFFF, 0x80112233, 0x00FFFFFF, 0x80112233},
        {"16-bit alpha 128 of white over black", t16, 1, 128, 0xFFFFFF, 0xFFFF, 0, 0x7BEF},
        {"16-bit alpha 128 of black over white", t16, 1, 128, 0xFFFFFF, 0, 0xFFFF, 0x8410},
        {"16-bit multiply white on white", t16, 4, 128, 0xFFFFFF, 0xFFFF, 0xFFFF, 0xF7DE},
        {"multiply at P 0 still draws", t32, 4, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFEFEFE},
        {"inverse alpha 255 of black over black", t32, 10, 255, 0xFFFFFF, 0, 0, 0xFEFEFE},
        {"inverse alpha inverts after bright", t32, 10, 255, 0x000000, 0xFFFFFF, 0, 0xFEFEFE},
        {"16-bit inverse alpha 255", t16, 10, 255, 0xFFFFFF, 0x0000, 0x0000, 0xFFFF},
        {"multiply-alpha 128", t32, 11, 128, 0xFFFFFF, 0x808080, 0xFFFFFF, 0xBFBFBF},
        {"16-bit subtract of black", t16, 3, 77, 0xFFFFFF, 0, 0x0020, 0x0800},
        {"add carries blue into green", t32, 2, 255, 0xFFFFFF, 0x000064, 0x0000C8, 0x0001FF},
        {"add sets byte 3 on a red carry", t32, 2, 255, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x01FFFFFF},
        {"add scales the colour by P / 255", t32, 2, 128, 0xFFFFFF, 0x0000FF, 0, 0x000080},
        {"alpha P 0 draws nothing", t32, 1, 0, 0xFFFFFF, 0xFFFFFF, 0x11223344, 0x11223344},
        {"add P 0 draws nothing", t16, 2, 0, 0xFFFFFF, 0xFFFF, 0x1234, 0x1234},
        {"subtract P 0 draws nothing", t32, 3, 0, 0xFFFFFF, 0xFFFFFF, 0x11223344, 0x11223344},
        {"mode 7 draws nothing", t32, 7, 128, 0xFFFFFF, 0xFFFFFF, 0x11223344, 0x11223344},
        {"mode 12 draws nothing", t16, 12, 128, 0xFFFFFF, 0xFFFF, 0x1234, 0x1234},
        {"mode -1 draws nothing", t32, -1, 128, 0xFFFFFF, 0xFFFFFF, 0x11223344, 0x11223344},
    };
    // The clip is exactly the three pixels, one per shape, so no shape can reach another's pixel.
    SetClip(0, 0, 3, 1);
    for (const FlatCase &c : cases) {
        // A fresh image per case, so an earlier case's writes cannot show up in a later one.
        OwnedMemImg img;
        // Builds the 3-by-1 image for the case; a failure stops the test rather than reading a
        // missing image.
        ASSERT_TRUE(MakeFlatCase(img, c, 3, 1));
        const RECT box = {0, 0, 1, 1};
        MemImg_FillBox(img.get(), &box, c.Color);
        // A line does not draw its end pixel, as the line tests show, so this touches only x 1 and
        // leaves x 2 to the circle.
        MemImg_DrawLine(img.get(), 1, 0, 2, 0, c.Color);
        // Radius 0 with the fill flag set covers just the centre once, as the circle cases show.
        // An outline of radius 0 would visit it four times and apply the operation four times.
        MemImg_DrawCircle(img.get(), 2, 0, 0, c.Color, 1, 0, 0);
        EXPECT_EQ(Read(img.Img, 0, 0), c.Expected) << c.Name << ": box";
        EXPECT_EQ(Read(img.Img, 1, 0), c.Expected) << c.Name << ": line";
        EXPECT_EQ(Read(img.Img, 2, 0), c.Expected) << c.Name << ": circle";
    }
}

// ---- Boxes --------------------------------------------------------------------------------------

TEST_F(MemImgShapeTest, BoxesCoverTheirClippedRectangle)
{
    // whole passes no rectangle, which asks for the whole image, still limited by the clip.
    // picture shows each pixel's visit count, '.' for none.
    struct Case
    {
        const char *name;
        RECT clip;
        bool whole;
        RECT box;
        std::vector<std::string> picture;
    };
    // Right and bottom edges are exclusive, so {1,1,3,3} covers columns and rows 1 and 2. Reversed
    // edges give the same box. A box wider than the image is held to the image even when the clip
    // reaches past it.
    const std::vector<Case> cases = {
        {"edges in order", {0, 0, 5, 4}, false, {1, 1, 3, 3}, {".....", ".11..", ".11..", "....."}},
        {"edges reversed", {0, 0, 5, 4}, false, {3, 3, 1, 1}, {".....", ".11..", ".11..", "....."}},
        {"the whole image", {0, 0, 5, 4}, true, {}, {"11111", "11111", "11111", "11111"}},
        {"the whole image inside the clip", {1, 1, 4, 3}, true, {}, {".....", ".111.", ".111.", "....."}},
        {"clipped on every side", {1, 1, 4, 3}, false, {-5, -5, 9, 9}, {".....", ".111.", ".111.", "....."}},
        {"a clip past the image", {-3, -3, 9, 9}, false, {-5, 2, 9, 9}, {".....", ".....", "11111", "11111"}},
        {"wholly right of the clip", {0, 0, 3, 4}, false, {3, 0, 5, 4}, {".....", ".....", ".....", "....."}},
        {"wholly above the clip", {0, 2, 5, 4}, false, {0, -3, 5, 2}, {".....", ".....", ".....", "....."}},
        {"left equal to right", {0, 0, 5, 4}, false, {2, 0, 2, 4}, {".....", ".....", ".....", "....."}},
        {"an empty clip", {2, 0, 2, 4}, true, {}, {".....", ".....", ".....", "....."}},
    };
    for (const Case &c : cases) {
        CountingImage img(5, 4);
        // The clip is process-wide, so it is set again for every case before drawing.
        MemImg_SetClipRect(&c.clip);
        MemImg_FillBox(img.Img.get(), c.whole ? nullptr : &c.box, CountingImage::kColor);
        EXPECT_EQ(img.Picture(), c.picture) << c.name;
    }
}

// Destinations the shapes cannot draw into are left as they were, by every shape.
TEST_F(MemImgShapeTest, ShapesRefuseOtherDestinations)
{
    // type, palette and alpha are passed to MemImg_Create to make each destination the shapes must
    // leave alone.
    struct Case
    {
        const char *name;
        int type, palette, alpha;
    };
    const Case cases[] = {
        {"palette", t32, 1, 0},
        {"16-bit palette", t16, 1, 0},
        {"alpha", t32, 0, 1},
        {"16-bit alpha", t16, 0, 1},
        {"8-bit", MEMIMG_COLOR_SINGLE8, 0, 0},
        {"16-bit single channel", MEMIMG_COLOR_SINGLE16, 0, 0},
    };
    SetClip(0, 0, 8, 8);
    // One line record: two ends, the colour, and a sixth field that the line-record test shows is
    // not read.
    const MEMIMG_LINE lines[1] = {{0, 0, 7, 7, 0xFFFFFFFF, 0}};
    for (const Case &c : cases) {
        OwnedMemImg img;
        ASSERT_EQ(MemImg_Create(img.get(), 8, 8, -1, 0, c.type, c.palette, c.alpha, 0, nullptr), 0) << c.name;
        // Pitch times the row count takes in any padding at row ends, so writes there would also
        // be caught.
        const size_t size = size_t(img->Store->Pitch) * 8;
        // A recognisable byte pattern, so any write by any shape changes a byte and shows in the
        // comparison.
        std::memset(img->Pixels, 0x5A, size);
        const std::vector<uint8_t> before(img->Pixels, img->Pixels + size);
        // Every drawing entry is tried, including both the disc and the outline form of the
        // circle.
        MemImg_FillBox(img.get(), nullptr, 0xFFFFFFFF);
        MemImg_DrawLine(img.get(), 0, 0, 7, 3, 0xFFFFFFFF);
        MemImg_DrawLines(img.get(), lines, 1);
        MemImg_DrawCircle(img.get(), 4, 4, 3, 0xFFFFFFFF, 0, 0, 0);
        MemImg_DrawCircle(img.get(), 4, 4, 3, 0xFFFFFFFF, 1, 0, 0);
        EXPECT_EQ(std::vector<uint8_t>(img->Pixels, img->Pixels + size), before) << c.name;
    }
    // Calls with no image have no expectation: they pass by returning.
    MemImg_FillBox(nullptr, nullptr, 0);
    MemImg_DrawLine(nullptr, 0, 0, 1, 1, 0);
    MemImg_DrawCircle(nullptr, 0, 0, 1, 0, 1, 0, 0);
}

// ---- Lines --------------------------------------------------------------------------------------

TEST_F(MemImgShapeTest, LinesDrawTheirPixelLists)
{
    using Pixels = std::vector<std::pair<int, int>>;
    struct Case
    {
        const char *name;
        int size;
        RECT clip;
        int x1, y1, x2, y2;
        Pixels pixels;   // row by row
    };
    // The end pixel is never drawn. Rightward 0 to 5 covers 0..4, leftward 5 to 0 covers 5..1, and
    // a point draws nothing. In the walk leaving the clip, 0,99 to 10,100 has error 5 plus 1 per
    // step and reaches 10 on the fifth pixel. The row then becomes 100, outside the clip, and
    // nothing further is drawn. The far ends span the whole 32-bit range yet still cover the full
    // row or column.
    const std::vector<Case> cases = {
        {"rightward", 12, {0, 0, 12, 12}, 0, 0, 5, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
        {"leftward", 12, {0, 0, 12, 12}, 5, 0, 0, 0, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}},
        {"a point", 12, {0, 0, 12, 12}, 3, 3, 3, 3, {}},
        {"diagonal", 12, {0, 0, 12, 12}, 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
        {"shallow", 12, {0, 0, 12, 12}, 0, 0, 4, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {"steep", 12, {0, 0, 12, 12}, 0, 0, 1, 4, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {"upward steep", 12, {0, 0, 12, 12}, 1, 4, 0, 0, {{0, 1}, {0, 2}, {1, 3}, {1, 4}}},
        {"across the clip", 12, {0, 0, 10, 10}, -10, 5, 20, 5,
         {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}, {8, 5}, {9, 5}}},
        {"diagonal from outside", 12, {0, 0, 10, 10}, 15, 15, -5, -5,
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}}},
        {"the walk leaves the clip", 100, {0, 0, 100, 100}, 0, 99, 10, 100,
         {{0, 99}, {1, 99}, {2, 99}, {3, 99}, {4, 99}}},
        {"inside a clip off the origin", 12, {2, 3, 6, 9}, 0, 0, 11, 11, {{3, 3}, {4, 4}, {5, 5}}},
        {"wholly left of the clip", 12, {4, 0, 12, 12}, 0, 0, 3, 11, {}},
        {"wholly below the clip", 12, {0, 0, 12, 4}, 0, 4, 11, 11, {}},
        {"end one pixel outside", 12, {0, 0, 4, 4}, 0, 1, 4, 1, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}},
        {"far ends", 12, {0, 0, 12, 12}, -2147483647 - 1, 3, 2147483647, 3,
         {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}, {8, 3}, {9, 3}, {10, 3}, {11, 3}}},
        {"far steep ends", 12, {0, 0, 12, 12}, 5, -2147483647 - 1, 5, 2147483647,
         {{5, 0}, {5, 1}, {5, 2}, {5, 3}, {5, 4}, {5, 5}, {5, 6}, {5, 7}, {5, 8}, {5, 9}, {5, 10}, {5, 11}}},
    };
    for (const Case &c : cases) {
        CountingImage img(c.size, c.size);
        MemImg_SetClipRect(&c.clip);
        MemImg_DrawLine(img.Img.get(), c.x1, c.y1, c.x2, c.y2, CountingImage::kColor);
        EXPECT_EQ(img.Visited(), c.pixels) << c.name;
        // Each listed pixel must hold a count of 1, which shows the walk never returns to a pixel.
        for (const auto &p : img.Visited())
            EXPECT_EQ(Read(img.Img.Img, p.first, p.second), 1u) << c.name << ": a pixel visited twice";
    }
}

TEST_F(MemImgShapeTest, LineRecordsDrawInOrder)
{
    // The clip covers the whole 6-by-5 image, so only the records decide what is drawn.
    SetClip(0, 0, 6, 5);
    CountingImage img(6, 5);
    // The outline of a box as four lines, each leaving its end to the next; the sixth field is
    // not read. Then the top edge again: a blend acts twice on a line drawn twice.
    const MEMIMG_LINE lines[5] = {{1, 1, 4, 1, 1, 0},
                                  {4, 1, 4, 3, 1, -7},
                                  {4, 3, 1, 3, 1, 12345},
                                  {1, 3, 1, 1, 1, 0},
                                  {1, 1, 4, 1, 1, 0}};
    // Each record skips its end, so the right edge's line starts at 4,1 and draws it once. The
    // repeated top edge counts 1..3 twice, giving ".2221.".
    MemImg_DrawLines(img.Img.get(), lines, 5);
    EXPECT_EQ(img.Picture(), (std::vector<std::string>{"......", ".2221.", ".1..1.", ".1111.", "......"}));
    // Counts of zero or less, and no record list, must each leave the picture as it was.
    MemImg_DrawLines(img.Img.get(), lines, 0);
    MemImg_DrawLines(img.Img.get(), lines, -1);
    MemImg_DrawLines(img.Img.get(), nullptr, 3);
    EXPECT_EQ(img.Picture(), (std::vector<std::string>{"......", ".2221.", ".1..1.", ".1111.", "......"}));
}

// ---- Circles ------------------------------------------------------------------------------------

TEST_F(MemImgShapeTest, CirclesDrawTheirShapesWithTheirRepeats)
{
    // ex and ey, when set, drop one column at the right and one row at the bottom, giving a shape
    // 2r wide or high instead of 2r + 1.
    struct Case
    {
        const char *name;
        RECT clip;
        int cx, cy, r, fill, ex, ey;
        std::vector<std::string> picture;
    };
    const RECT all = {0, 0, 9, 9};
    // At r 3 the trace reaches x = y = 2, where its two octant point sets meet, so each outline
    // diagonal is visited twice. At r 0 all four axis points fall on the centre. The largest
    // radius fills the disc across the image, while its outline passes outside and draws nothing
    // here. A negative radius draws nothing.
    const std::vector<Case> cases = {
        {"r 0 filled", all, 4, 4, 0, 1, 0, 0,
         {".........", ".........", ".........", ".........", "....1....", ".........", ".........", ".........",
          "........."}},
        {"r 0 outline visits the centre four times", all, 4, 4, 0, 0, 0, 0,
         {".........", ".........", ".........", ".........", "....4....", ".........", ".........", ".........",
          "........."}},
        {"r 1 filled", all, 4, 4, 1, 1, 0, 0,
         {".........", ".........", ".........", "....1....", "...111...", "....1....", ".........", ".........",
          "........."}},
        {"r 1 outline", all, 4, 4, 1, 0, 0, 0,
         {".........", ".........", ".........", "....1....", "...1.1...", "....1....", ".........", ".........",
          "........."}},
        {"r 3 filled", all, 4, 4, 3, 1, 0, 0,
         {".........", "...111...", "..11111..", ".1111111.", ".1111111.", ".1111111.", "..11111..", "...111...",
          "........."}},
        {"r 3 outline, diagonals twice", all, 4, 4, 3, 0, 0, 0,
         {".........", "...111...", "..2...2..", ".1.....1.", ".1.....1.", ".1.....1.", "..2...2..", "...111...",
          "........."}},
        {"r 3 filled, even width and height", all, 4, 4, 3, 1, 1, 1,
         {".........", "...11....", "..1111...", ".111111..", ".111111..", "..1111...", "...11....", ".........",
          "........."}},
        {"r 3 outline, even width and height", all, 4, 4, 3, 0, 1, 1,
         {".........", "...11....", "..2..2...", ".1....1..", ".1....1..", "..2..2...", "...11....", ".........",
          "........."}},
        {"r 1 filled, even width", all, 4, 4, 1, 1, 1, 0,
         {".........", ".........", ".........", ".........", "...11....", ".........", ".........", ".........",
          "........."}},
        {"filled across the clip's bottom and right", {0, 0, 6, 6}, 5, 5, 2, 1, 0, 0,
         {".........", ".........", ".........", "....11...", "...111...", "...111...", ".........", ".........",
          "........."}},
        {"outline across the clip's left and top", {3, 3, 9, 9}, 3, 3, 3, 0, 0, 0,
         {".........", ".........", ".........", "......1..", "......1..", ".....2...", "...11....", ".........",
          "........."}},
        {"wholly outside the clip", {0, 0, 4, 4}, 7, 7, 2, 1, 0, 0,
         {".........", ".........", ".........", ".........", ".........", ".........", ".........", ".........",
          "........."}},
        {"an empty clip", {4, 0, 4, 9}, 4, 4, 3, 1, 0, 0,
         {".........", ".........", ".........", ".........", ".........", ".........", ".........", ".........",
          "........."}},
        {"a disc of the largest radius", all, 4, 4, 2147483647, 1, 0, 0,
         {"111111111", "111111111", "111111111", "111111111", "111111111", "111111111", "111111111", "111111111",
          "111111111"}},
        {"a circle of the largest radius", all, 4, 4, 2147483647, 0, 0, 0,
         {".........", ".........", ".........", ".........", ".........", ".........", ".........", ".........",
          "........."}},
        {"a negative radius", all, 4, 4, -2, 1, 0, 0,
         {".........", ".........", ".........", ".........", ".........", ".........", ".........", ".........",
          "........."}},
    };
    for (const Case &c : cases) {
        CountingImage img(9, 9);
        MemImg_SetClipRect(&c.clip);
        // The block count before and after must match, so whatever the circle allocates is freed
        // within the call.
        const int blocks = Memory_GetBlockCount();
        MemImg_DrawCircle(img.Img.get(), c.cx, c.cy, c.r, CountingImage::kColor, c.fill, c.ex, c.ey);
        EXPECT_EQ(img.Picture(), c.picture) << c.name;
        EXPECT_EQ(Memory_GetBlockCount(), blocks) << c.name << ": the row flags outlive the call";
    }
}

// A disc in mode 1 blends each pixel once, where its outline blends the diagonal points twice.
TEST_F(MemImgShapeTest, ADiscBlendsEachPixelOnce)
{
    SetClip(0, 0, 9, 9);
    // Runs the same circle as a disc, then as an outline, on a black image.
    for (int fill : {1, 0}) {
        OwnedMemImg img;
        ASSERT_EQ(MemImg_Create(img.get(), 9, 9, -1, 0, t32, 0, 0, 0, nullptr), 0);
        MemImg_Fill(img.get(), nullptr, 0);
        // Mode 1 at 128 turns black into 0x7F7F7F after one pass. A second pass over that value
        // gives 0xBFBFBF, which shows a pixel drawn twice.
        MemImg_SetBlend(1, 128);
        MemImg_DrawCircle(img.get(), 4, 4, 3, 0xFFFFFF, fill, 0, 0);
        // The centre is inside the disc but not on the outline, so it stays black for the outline.
        EXPECT_EQ(Read(img.Img, 4, 4), fill ? 0x7F7F7Fu : 0u);
        EXPECT_EQ(Read(img.Img, 4, 1), 0x7F7F7Fu);
        // 2,2 is a diagonal point of radius 3: the disc reaches it once, the outline twice.
        EXPECT_EQ(Read(img.Img, 2, 2), fill ? 0x7F7F7Fu : 0xBFBFBFu) << fill;
    }
}

// ---- Each family on random shapes against the reference ------------------------------------------

std::string Point(const char *name, int64_t x, int64_t y)
{
    // Labels a trial's shape in failure messages, for example "box -3,2".
    return std::string(name) + " " + std::to_string(x) + "," + std::to_string(y);
}

TEST_F(MemImgShapeTest, BoxesMatchTheReference)
{
    // The callback plots the pixels it expects into the reference through Plot. It then draws the
    // real shape and returns a description for failure messages.
    CheckFlatFamily(208, 12, false, [](FlatTrial &t) {
        // In(0, 5) has six outcomes, so about one trial in six fills the whole image.
        const bool whole = t.Rng.In(0, 5) == 0;
        // Edges range up to 4 past the image on each side and may come in either order, so
        // clipping and edge sorting are both exercised.
        const RECT box = {t.Rng.In(-4, t.W + 4), t.Rng.In(-4, t.H + 4), t.Rng.In(-4, t.W + 4), t.Rng.In(-4, t.H + 4)};
        // The reference sorts the edges and treats right and bottom as exclusive, matching the box
        // cases above.
        const RECT area = whole ? RECT{0, 0, t.W, t.H}
                                : RECT{std::min(box.left, box.right), std::min(box.top, box.bottom),
                                       std::max(box.left, box.right), std::max(box.top, box.bottom)};
        for (int y = area.top; y < area.bottom; y++)
            for (int x = area.left; x < area.right; x++)
                t.Plot(x, y);
        MemImg_FillBox(t.Img.View.get(), whole ? nullptr : &box, t.Color);
        return whole ? std::string("whole box") : Point("box", box.left, box.top) + Point(" to", box.right, box.bottom);
    });
}

// Lines with both ends inside the clip follow the error-term walk exactly; lines crossing it
// change nothing outside it.
TEST_F(MemImgShapeTest, LinesMatchTheReference)
{
    // Captured by reference, so it keeps counting across trials and alternates inside and crossing
    // lines.
    int n = 0;
    CheckFlatFamily(209, 16, false, [&n](FlatTrial &t) {
        const RECT &c = t.Inside;
        // Even trials keep both ends inside the clip, unless the clip is empty and no inside point
        // exists.
        const bool inside = n++ % 2 == 0 && c.right > c.left && c.bottom > c.top;
        int x1, y1, x2, y2;
        if (inside) {
            x1 = t.Rng.In(c.left, c.right - 1), y1 = t.Rng.In(c.top, c.bottom - 1);
            x2 = t.Rng.In(c.left, c.right - 1), y2 = t.Rng.In(c.top, c.bottom - 1);
        } else {
            x1 = t.Rng.In(-20, t.W + 20), y1 = t.Rng.In(-20, t.H + 20);
            x2 = t.Rng.In(-20, t.W + 20), y2 = t.Rng.In(-20, t.H + 20);
        }
        MemImg_DrawLine(t.Img.View.get(), x1, y1, x2, y2, t.Color);
        if (inside) {
            // The reference walk steps the longer axis each pixel and the shorter one when the
            // error reaches n. It starts at n/2 and stops before the end. For 0,0 to 4,1: n 4,
            // minor 1, e 2, giving 0,0, 1,0, then e reaches 4, so 2,1 and 3,1.
            const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
            const int cs = x2 < x1 ? -1 : 1, rs = y2 < y1 ? -1 : 1;
            // This n hides the trial counter for the rest of this block.
            const int n = std::max(dx, dy), minor = std::min(dx, dy);
            int x = x1, y = y1, e = n / 2;
            for (int i = 0; i < n; i++) {
                t.Plot(x, y);
                e += minor;
                (dx >= dy ? x : y) += dx >= dy ? cs : rs;
                if (e >= n) {
                    (dx >= dy ? y : x) += dx >= dy ? rs : cs;
                    e -= n;
                }
            }
        } else {
            // Inside the clip anything may change; outside it nothing.
            const std::vector<uint8_t> drawn(t.Img.Store->Store->Buffer, t.Img.Store->Store->Buffer + t.Img.Size());
            for (int y = c.top; y < c.bottom; y++)
                for (int x = c.left; x < c.right; x++)
                    t.Img.Set(t.Expected, x, y, t.Img.Get(drawn, x, y));
        }
        return Point("line", x1, y1) + Point(" to", x2, y2);
    });
}

// The circle's points and spans as the midpoint trace gives them: every outline point applies
// the operation again; a row of the disc takes the first span that reaches it inside the clip.
TEST_F(MemImgShapeTest, CirclesMatchTheReference)
{
    CheckFlatFamily(210, 12, false, [](FlatTrial &t) {
        // The centre may lie up to 4 past the image. ex and ey are each set in about one trial in
        // four.
        const int64_t cx = t.Rng.In(-4, t.W + 4), cy = t.Rng.In(-4, t.H + 4), radius = t.Rng.In(0, 9);
        const int fill = t.Rng.In(0, 1), ex = t.Rng.In(0, 3) == 0, ey = t.Rng.In(0, 3) == 0;
        // One flag per image row: the first span reaching a row inside the clip draws it, and
        // later spans for that row are dropped.
        std::vector<bool> rowDone(size_t(t.H), false);
        auto span = [&](int64_t y, int64_t xl, int64_t xr) {
            // A span is dropped when its row is outside the clip or already drawn, or when it lies
            // wholly right or left of the clip. xr counts as inclusive.
            if (y < t.Inside.top || y >= t.Inside.bottom || rowDone[size_t(y)] || xl >= t.Inside.right ||
                xr < t.Inside.left)
                return;
            rowDone[size_t(y)] = true;
            for (int64_t x = xl; x <= xr; x++)
                t.Plot(x, y);
        };
        // Midpoint trace from the top point. For r 3, dv starts at -3, and x runs 0, 1, 2 against
        // y 3, 3, 2 before y drops below x.
        int64_t x = 0, y = radius, dv = 3 - 2 * radius;
        do {
            if (fill) {
                // With ey set the centre row is not drawn here; the x = 1 span at cy - ey + 1
                // covers it instead.
                if (x == 0 && !ey)
                    span(cy, cx - radius, cx - ex + radius);
                // x 0 is left out here so the middle row is not offered twice.
                if (x >= 1) {
                    span(cy - ey + x, cx - y, cx - ex + y);
                    span(cy - x, cx - y, cx - ex + y);
                }
                // Rows y away from the centre are only offered when the trace is about to step y
                // down.
                if (dv >= 0) {
                    span(cy - ey + y, cx - x, cx - ex + x);
                    span(cy - y, cx - x, cx - ex + x);
                }
            } else if (x == 0) {
                // At x 0 the four axis points are plotted one by one. At radius 0 all four are the
                // centre, giving the count of four.
                if (!ey) {
                    t.Plot(cx - radius, cy);
                    t.Plot(cx + radius - ex, cy);
                }
                if (!ex) {
                    t.Plot(cx, cy + radius - ey);
                    t.Plot(cx, cy - radius);
                }
            } else {
                // The eight octant points. When x equals y, each of the {-y,x} set coincides with
                // one of the {-x,y} set, so the diagonals are visited twice.
                const int64_t points[8][2] = {{-y, x - ey}, {y - ex, x - ey}, {-y, -x}, {y - ex, -x},
                                              {-x, y - ey}, {x - ex, y - ey}, {-x, -y}, {x - ex, -y}};
                for (const auto &p : points)
                    t.Plot(cx + p[0], cy + p[1]);
            }
            // y is stepped down before it scales dv. The x term uses x before its increment.
            if (dv >= 0)
                dv -= 4 * --y;
            dv += 4 * x++ + 6;
        } while (y >= x);
        // The real circle is drawn only after the reference is traced, with the same values cast
        // back to int.
        MemImg_DrawCircle(t.Img.View.get(), int(cx), int(cy), int(radius), t.Color, fill, ex, ey);
        return Point(fill ? "disc at" : "circle at", cx, cy) + " r " + std::to_string(radius) + " ex " +
               std::to_string(ex) + " ey " + std::to_string(ey);
    });
}

}  // namespace
