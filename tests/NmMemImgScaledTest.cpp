// The scaled blit: which source pixel each destination pixel samples (enlarged, reduced,
// mirrored, clipped, zoomed past 32768 pixels), worked pixels of the operation rows, refusals,
// the read-once rule on overlapping images, and each colour type's kernels against a slow
// reference that steps pixel by pixel the way the frame describes.
#include "NmBaseImage.h"
#include "NmMemImg.h"
#include "NmMemory.h"
#include "NmTestMemImg.h"
#include "NmTestMemImgReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace Nimbal;

namespace {

// Tests MemImg_DrawScaled by comparing what it leaves in a destination with values worked out in
// the tests themselves. The fixture resets the process-wide blend, bright and blend-image settings
// before each test. Fixed cases probe which source pixel each destination pixel shows, single
// pixels of every operation, refused calls and overlapping images. Random draws are then checked
// against a reference built from Samples and RefOp, or against MemImg_DrawImage when the rectangle
// is 1:1 and unmirrored. A set of kernel keys proves that every combination of colour type, source
// kind, mode and option actually drew.
class MemImgScaledTest : public NimbalTest::MemImgFixture
{
protected:
    void SetUp() override
    {
        MemImgFixture::SetUp();
        // The blend, bright and blend-image setters take no image, so their state outlives a test.
        // Each test therefore starts from mode 0 with parameter 255, bright 0xFFFFFF (the value
        // the worked tables call off) and blend-image parameters 0 and 255, whatever the test
        // before it set.
        MemImg_SetBlend(0, 255);
        MemImg_SetBright(0xFFFFFF);
        MemImg_SetBlendImageParams(0, 255);
    }
};

using NimbalTest::ClipTo;
using NimbalTest::GuardedDest;
using NimbalTest::MemImgPool;
using NimbalTest::MemImgRng;
using NimbalTest::OneTexel;
using NimbalTest::SourceKind;
using NimbalTest::DIRECT;
using NimbalTest::ALPHA;
using NimbalTest::PALETTE;
using NimbalTest::OwnedMemImg;
using NimbalTest::RandomBlendImage;
using NimbalTest::RandomBright;
using NimbalTest::RandomPixel;
using NimbalTest::RandomPool;
using NimbalTest::Read;
using NimbalTest::RefCall;
using NimbalTest::RefOp;
using NimbalTest::Write;

// These are the two colour types the scaled draw is tested with. Both images must share one type,
// and the refusal cases show that single-channel images are turned away.
constexpr int kType32 = MEMIMG_COLOR_X8R8G8B8, kType16 = MEMIMG_COLOR_R5G6B5;

// ---- Sampling ----------------------------------------------------------------------------------

// A source whose pixel (x, y) holds y * 16 + x, drawn into a 12 x 6 destination of 0xFFFFFFFF:
// along row ProbeY the column each destination pixel shows, down column ProbeX its row ('.'
// where nothing was drawn).
TEST_F(MemImgScaledTest, EachDestinationPixelSamplesWhereTheSteppingSays)
{
    // Each case gives a source size, a rectangle whose reversed pairs mirror an axis, the clip's
    // left and right edges, the column and row to probe, and the expected 12-character and
    // 6-character strings.
    struct Case
    {
        const char *name;
        int srcW, srcH;
        RECT rect;
        int clipLeft, clipRight, probeX, probeY;
        const char *columns, *rows;
    };
    // For "2 to 5" the step is 5 * 65536 / 2 = 163840 per source pixel and each destination pixel
    // uses 65536 of it, so column 0 lasts three pixels and column 1 two. For "5 to 2" the step is
    // 26214, so one destination pixel passes columns 0 and 1 and lands on 2.
    const Case cases[] = {
        {"2 to 5 repeats columns 0, 0, 0, 1, 1", 2, 1, {0, 0, 5, 1}, 0, 12, 0, 0, "00011.......", "0....."},
        {"5 to 2 samples columns 0 and 2", 5, 1, {0, 0, 2, 1}, 0, 12, 0, 0, "02..........", "0....."},
        {"5 x 5 to 2 x 2", 5, 5, {0, 0, 2, 2}, 0, 12, 0, 0, "02..........", "02...."},
        {"a reversed pair at the source's width mirrors", 10, 1, {10, 0, 0, 1}, 0, 12, 0, 0, "9876543210..", "0....."},
        {"scale 2 gives runs of two", 4, 1, {0, 0, 8, 1}, 0, 12, 0, 0, "00112233....", "0....."},
        {"mirrored, the same runs reversed", 4, 1, {8, 0, 0, 1}, 0, 12, 0, 0, "33221100....", "0....."},
        {"clipped on the left: the rest of the whole draw", 2, 1, {-2, 0, 3, 1}, 0, 12, 0, 0, "011.........",
         "0....."},
        {"a clip from column 3", 4, 1, {0, 0, 8, 1}, 3, 12, 3, 0, "...12233....", "0....."},
        {"mirrored and clipped on the left", 2, 1, {3, 0, -2, 1}, 0, 12, 0, 0, "100.........", "0....."},
        {"clipped on the right", 4, 1, {8, 0, 16, 1}, 0, 12, 8, 0, "........0011", "0....."},
        {"a clip reaching past the destination is cut to it", 4, 1, {8, 0, 16, 1}, -30, 99, 8, 0, "........0011",
         "0....."},
        {"2 to 5 rows", 1, 2, {0, 0, 1, 5}, 0, 12, 0, 0, "0...........", "00011."},
        {"mirrored rows", 1, 2, {0, 5, 1, 0}, 0, 12, 0, 0, "0...........", "11100."},
        // (x - x1) x 65536 passes 2^31 here: the offsets are 64-bit.
        {"wider than 32768", 4, 1, {-39999, 0, 40001, 1}, 0, 12, 0, 0, "122222222222", "0....."},
        {"taller than 32768", 1, 4, {0, -39999, 1, 40001}, 0, 12, 0, 0, "0...........", "122222"},
    };
    for (const Case &c : cases) {
        OwnedMemImg src, dst;
        // Both images are 32-bit, so each source word reaches the destination unchanged in mode 0
        // at parameter 255. The values y * 16 + x stay far below 0xFFFFFFFF, so a drawn pixel is
        // never mistaken for an untouched one.
        ASSERT_EQ(MemImg_Create(src.get(), c.srcW, c.srcH, -1, 0, kType32, 0, 0, 0, nullptr), 0) << c.name;
        ASSERT_EQ(MemImg_Create(dst.get(), 12, 6, -1, 0, kType32, 0, 0, 0, nullptr), 0) << c.name;
        for (int y = 0; y < c.srcH; y++)
            for (int x = 0; x < c.srcW; x++)
                Write(src.Img, x, y, uint32_t(y * 16 + x));
        // 0xFFFFFFFF marks pixels the draw did not reach.
        MemImg_Fill(dst.get(), nullptr, 0xFFFFFFFF);
        // Only the horizontal clip varies; rows 0 to 6 cover the whole destination.
        ClipTo(c.clipLeft, 0, c.clipRight, 6);
        // A transparency argument of 0 and no blend image, so every clipped-in pixel is a plain
        // copy of the source pixel it samples.
        MemImg_DrawScaled(dst.get(), src.get(), &c.rect, 0, nullptr);
        std::string columns, rows;
        // The mark is '.' for an untouched pixel, otherwise the hex digit of the chosen part of
        // the value.
        auto mark = [](uint32_t v, uint32_t digit) { return v == 0xFFFFFFFF ? '.' : "0123456789ABCDEF"[digit & 15]; };
        for (int x = 0; x < 12; x++)
            columns += mark(Read(dst.Img, x, c.probeY), Read(dst.Img, x, c.probeY) % 16);
        for (int y = 0; y < 6; y++)
            rows += mark(Read(dst.Img, c.probeX, y), Read(dst.Img, c.probeX, y) / 16);
        EXPECT_EQ(columns, c.columns) << c.name;
        EXPECT_EQ(rows, c.rows) << c.name;
    }
}

// The blend image is read at the source pixel each destination pixel samples, mirrored with it.
TEST_F(MemImgScaledTest, AMirroredDrawMirrorsTheBlendImage)
{
    OwnedMemImg src, dst, blend;
    ASSERT_EQ(MemImg_Create(src.get(), 4, 1, -1, 0, kType32, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(MemImg_Create(dst.get(), 8, 1, -1, 0, kType32, 0, 0, 0, nullptr), 0);
    // A byte image the same size as the source. The refusal cases require the blend image to be at
    // least as wide and as high as the source, and of bytes.
    ASSERT_EQ(MemImg_Create(blend.get(), 4, 1, -1, 0, MEMIMG_COLOR_SINGLE8, 0, 0, 0, nullptr), 0);
    MemImg_Fill(src.get(), nullptr, 0x00FFFFFF);
    const uint8_t factors[4] = {0, 64, 128, 255};
    for (int x = 0; x < 4; x++) {
        // Each blend pixel holds an index from 10 to 13, and the factor reaches the draw only
        // through MemImgBlendImageTable at that index. A draw that used the blend byte directly,
        // instead of looking it up, would get a wrong result here.
        blend->Pixels[x] = uint8_t(10 + x);
        MemImgBlendImageTable[10 + x] = factors[x];
    }
    ClipTo(0, 0, 8, 1);
    for (bool mirrored : {false, true}) {
        // The destination is blackened again so the mirrored pass starts from the same pixels.
        MemImg_Fill(dst.get(), nullptr, 0);
        const RECT rect = mirrored ? RECT{8, 0, 0, 1} : RECT{0, 0, 8, 1};
        MemImg_DrawScaled(dst.get(), src.get(), &rect, 0, blend.get());
        for (int x = 0; x < 8; x++) {
            // Scale 2 gives runs of two per source column, and mirroring reverses the order.
            // Destination pixel 0 of the mirrored draw therefore reads column 3 and its factor
            // 255.
            const int column = mirrored ? 3 - x / 2 : x / 2;
            // White over black with factor f is expected to give (255 * f) >> 8 in each channel.
            // For example, 128 gives 32640 >> 8 = 127, or 0x7F7F7F; 255 gives 254; 0 leaves black.
            const uint32_t v = uint32_t(255 * factors[column]) >> 8;
            EXPECT_EQ(Read(dst.Img, x, 0), v * 0x010101u) << (mirrored ? "mirrored " : "") << x;
        }
    }
}

// ---- Worked pixels -----------------------------------------------------------------------------


// A 1 x 1 source drawn over a 1 x 1 destination through a reversed rectangle, so that the
// scaled path draws it. An alpha source word carries its alpha where the image keeps it (byte 3,
// or byte 2 of a 16-bit pixel); a palette source is index 5 with src as entry 5.
struct Worked
{
    const char *name;
    // True for the 32-bit colour type, false for 16-bit 5-6-5 pixels.
    bool wide;
    SourceKind kind;
    // Passed unchanged to MemImg_SetBlend as its mode and parameter.
    int mode, param;
    // Passed to MemImg_SetBright. The rows call 0xFFFFFF off; 0xFFFFFE already changes a pixel.
    uint32_t bright;
    // The transparency argument of the draw.
    int trans;
    // The source's transparent colour, or a palette index for a palette source.
    uint32_t key;
    int blend;              // blend factor, -1 for no blend image
    // The source word (or palette entry), the destination pixel before the draw, and the pixel
    // expected after it.
    uint32_t src, dst, expected;
};

uint32_t DrawOne(const Worked &w)
{
    // The source and destination share a colour type, as the draw requires.
    const int type = w.wide ? kType32 : kType16;
    OneTexel src(type, w.kind, w.src, w.key, w.blend);
    OwnedMemImg dst;
    EXPECT_EQ(MemImg_Create(dst.get(), 1, 1, -1, 0, type, 0, 0, 0, nullptr), 0);
    Write(dst.Img, 0, 0, w.dst);
    MemImg_SetBlend(w.mode, w.param);
    MemImg_SetBright(w.bright);
    ClipTo(0, 0, 1, 1);
    // The reversed pair mirrors even a 1 x 1 draw. The reference comparison shows that a 1:1
    // unmirrored rectangle gives exactly the plain blit's pixels, so mirroring keeps these cases
    // on the scaled path, where the rows below can differ from the plain blit.
    const RECT mirrored = {1, 0, 0, 1};
    MemImg_DrawScaled(dst.get(), src.Src.get(), &mirrored, w.trans, src.BlendImage);
    return Read(dst.Img, 0, 0);
}

TEST_F(MemImgScaledTest, WorkedPixelsOfThe32BitRows)
{
    // Here off is the bright setting the fixture installs. The last rows show 0xFFFFFE darkening
    // blue's lowest bit, and 0xFFFFFFFF leaving even byte 3 of the word.
    const uint32_t off = 0xFFFFFF, white = 0x00FFFFFF;
    const Worked cases[] = {
        {"1 P255 copies the whole word", true, DIRECT, 1, 255, off, 0, 0, -1, 0xAB123456, 0, 0xAB123456},
        {"1 P0 draws nothing", true, DIRECT, 1, 0, off, 0, 0, -1, white, 0x11223344, 0x11223344},
        {"2 P0 draws nothing", true, DIRECT, 2, 0, off, 0, 0, -1, white, 0x11223344, 0x11223344},
        {"3 P0 draws nothing", true, DIRECT, 3, 0, off, 0, 0, -1, white, 0x11223344, 0x11223344},
        // The subtract of nothing would set the low bits of green and red and clear byte 3, where
        // the plain blit leaves the pixel: it draws nothing here too.
        {"3 P0 from a palette draws nothing", true, PALETTE, 3, 0, off, 0, 0, -1, 0, 0x77C86532, 0x77C86532},
        {"1 P128 white onto black", true, DIRECT, 1, 128, off, 0, 0, -1, white, 0, 0x007F7F7F},
        {"1 P128 black onto white", true, DIRECT, 1, 128, off, 0, 0, -1, 0, white, 0x007F7F7F},
        {"1 P254 black onto white", true, DIRECT, 1, 254, off, 0, 0, -1, 0, white, 0x00010101},
        {"1 P254 alpha 255, no transparency", true, ALPHA, 1, 254, off, 0, 0, -1, 0xFF000000, white, 0x00020202},
        {"1 P254 alpha 255 is opaque", true, ALPHA, 1, 254, off, 1, 0, -1, 0xFF000000, white, 0x00010101},
        {"10 P0 leaves the colour", true, DIRECT, 10, 0, off, 0, 0, -1, 0, 0x00123456, 0x00123456},
        {"11 P0 leaves the colour", true, DIRECT, 11, 0, off, 0, 0, -1, white, 0x00123456, 0x00123456},
        {"10 P255 black onto black", true, DIRECT, 10, 255, off, 0, 0, -1, 0, 0, 0x00FEFEFE},
        {"10 P255 black onto a colour", true, DIRECT, 10, 255, off, 0, 0, -1, 0, 0x00123456, 0x00FEFEFE},
        {"11 P255 white onto a colour", true, DIRECT, 11, 255, off, 0, 0, -1, white, 0x00123456, 0x00113355},
        {"0 F255 white onto black", true, DIRECT, 0, 0, off, 0, 0, 255, white, 0, 0x00FEFEFE},
        {"4 white times white keeps byte 3", true, DIRECT, 4, 128, off, 0, 0, -1, white, 0x55FFFFFF, 0x55FEFEFE},
        {"4 grey times white", true, DIRECT, 4, 128, off, 0, 0, -1, 0x00808080, white, 0x007F7F7F},
        {"4 is the same at P0", true, DIRECT, 4, 0, off, 0, 0, -1, white, white, 0x00FEFEFE},
        {"4 F0 turns black", true, DIRECT, 4, 0, off, 0, 0, 0, white, white, 0},
        {"4 alpha 0 without transparency turns black", true, ALPHA, 4, 0, off, 0, 0, -1, white, 0x00808080, 0},
        // The plain blit turns this one black.
        {"4 alpha 0 with transparency is skipped", true, ALPHA, 4, 0, off, 1, 0, -1, white, 0x00808080, 0x00808080},
        {"the key 5 skips index 5", true, PALETTE, 0, 0, off, 1, 5, -1, white, 0, 0},
        {"a key above 255 skips no index", true, PALETTE, 0, 0, off, 1, 261, -1, white, 0, white},
        {"a key equal to the entry skips nothing", true, PALETTE, 0, 0, off, 1, white, -1, white, 0, white},
        {"the key compares byte 3", true, DIRECT, 0, 0, off, 1, 0x00123456, -1, 0x01123456, 0, 0x01123456},
        {"the key skips", true, DIRECT, 0, 0, off, 1, 0x01123456, -1, 0x01123456, 0, 0},
        {"0 alpha 0 leaves", true, ALPHA, 0, 0, off, 0, 0, -1, white, 0x77123456, 0x77123456},
        {"1 alpha 0 leaves", true, ALPHA, 1, 128, off, 0, 0, -1, white, 0x77123456, 0x77123456},
        {"10 alpha 0 leaves", true, ALPHA, 10, 128, off, 0, 0, -1, white, 0x77123456, 0x77123456},
        {"11 alpha 0 leaves", true, ALPHA, 11, 128, off, 0, 0, -1, white, 0x77123456, 0x77123456},
        {"2 alpha 0 clears byte 3", true, ALPHA, 2, 255, off, 0, 0, -1, white, 0x77123456, 0x00123456},
        {"3 alpha 0 sets low bits, clears byte 3", true, ALPHA, 3, 255, off, 0, 0, -1, white, 0x77123456, 0x00133556},
        {"1 alpha 0 with transparency is skipped", true, ALPHA, 1, 128, off, 1, 0, -1, white, 0x77123456, 0x77123456},
        {"an alpha pixel equal to the key is drawn", true, ALPHA, 0, 0, off, 1, 0x80FFFFFF, -1, 0x80FFFFFF, 0, 0x007F7F7F},
        {"add saturates blue", true, DIRECT, 2, 255, off, 0, 0, -1, 0x00326464, 0x003364C8, 0x0065C9FF},
        {"add one short in green and red", true, DIRECT, 2, 255, off, 0, 0, -1, 0x00010101, 0x007F7F7F, 0x007F7F80},
        {"add to white sets byte 3", true, DIRECT, 2, 255, off, 0, 0, -1, 0x00404040, 0x00C0C0C0, 0x01FFFFFF},
        {"add P128 clears byte 3", true, DIRECT, 2, 128, off, 0, 0, -1, white, 0xAB000000, 0x00808080},
        {"subtract white from white", true, DIRECT, 3, 255, off, 0, 0, -1, white, 0x77FFFFFF, 0x00010100},
        {"subtract one from grey", true, DIRECT, 3, 255, off, 0, 0, -1, 0x00010101, 0x00808080, 0x0081817F},
        {"subtract with blue borrowing", true, DIRECT, 3, 255, off, 0, 0, -1, 0x00640014, 0x00C8650A, 0x00656400},
        {"subtract without a borrow", true, DIRECT, 3, 255, off, 0, 0, -1, 0x00640014, 0x00C8651E, 0x0065650A},
        {"bright 808080 keeps byte 3", true, DIRECT, 0, 0, 0x808080, 0, 0, -1, 0xAAFFFFFF, 0x33000000, 0x33808080},
        {"bright 00FF00", true, DIRECT, 0, 0, 0x00FF00, 0, 0, -1, white, 0, 0x0000FF00},
        {"bright FFFFFE is on", true, DIRECT, 0, 0, 0xFFFFFE, 0, 0, -1, white, 0, 0x00FFFFFE},
        {"bright FFFFFFFF is off", true, DIRECT, 0, 0, 0xFFFFFFFF, 0, 0, -1, 0x12345678, 0, 0x12345678},
    };
    // Each case builds fresh 1 x 1 images and sets the blend mode and bright again, so no case
    // depends on the one before it.
    for (const Worked &w : cases)
        EXPECT_EQ(DrawOne(w), w.expected) << w.name;
}

TEST_F(MemImgScaledTest, WorkedPixelsOfThe16BitRows)
{
    // In 16-bit cases an alpha source word keeps its colour in the low 16 bits and its alpha in
    // byte 2, so 0xFF0000 is black at alpha 255.
    const uint32_t off = 0xFFFFFF;
    const Worked cases[] = {
        // The text's subtract of nothing would turn 0x1234 into 0x1A14.
        {"3 P0 from a palette draws nothing", false, PALETTE, 3, 0, off, 0, 0, -1, 0, 0x1234, 0x1234},
        {"1 P255 copies the entry", false, PALETTE, 1, 255, off, 0, 0, -1, 0x1234, 0, 0x1234},
        {"1 P128 white onto black", false, DIRECT, 1, 128, off, 0, 0, -1, 0xFFFF, 0, 0x7BEF},
        {"1 P128 black onto white", false, DIRECT, 1, 128, off, 0, 0, -1, 0, 0xFFFF, 0x8410},
        {"1 P254 black onto white", false, DIRECT, 1, 254, off, 0, 0, -1, 0, 0xFFFF, 0x0821},
        {"1 P254 alpha 255, no transparency", false, ALPHA, 1, 254, off, 0, 0, -1, 0xFF0000, 0xFFFF, 0},
        {"1 P254 alpha 255 is opaque", false, ALPHA, 1, 254, off, 1, 0, -1, 0xFF0000, 0xFFFF, 0x0821},
        {"10 P0 leaves the colour", false, DIRECT, 10, 0, off, 0, 0, -1, 0, 0x1234, 0x1234},
        {"11 P0 leaves the colour", false, DIRECT, 11, 0, off, 0, 0, -1, 0xFFFF, 0x1234, 0x1234},
        {"10 P255 reaches the target", false, DIRECT, 10, 255, off, 0, 0, -1, 0, 0x1234, 0xFFFF},
        {"10 P255 F255 stops short", false, DIRECT, 10, 255, off, 0, 0, 255, 0, 0, 0xF7DE},
        {"0 F255 white onto black", false, DIRECT, 0, 0, off, 0, 0, 255, 0xFFFF, 0, 0xF7DE},
        {"11 P255 white onto a colour", false, DIRECT, 11, 255, off, 0, 0, -1, 0xFFFF, 0x1234, 0x0A13},
        {"4 white times white", false, DIRECT, 4, 128, off, 0, 0, -1, 0xFFFF, 0xFFFF, 0xF7DE},
        {"4 grey times white", false, DIRECT, 4, 128, off, 0, 0, -1, 0x8410, 0xFFFF, 0x7BEF},
        {"4 is the same at P0", false, DIRECT, 4, 0, off, 0, 0, -1, 0xFFFF, 0xFFFF, 0xF7DE},
        {"4 F0 turns black", false, DIRECT, 4, 0, off, 0, 0, 0, 0xFFFF, 0xFFFF, 0},
        {"4 alpha 0 without transparency turns black", false, ALPHA, 4, 0, off, 0, 0, -1, 0xFFFF, 0xFFFF, 0},
        {"4 alpha 0 with transparency is skipped", false, ALPHA, 4, 0, off, 1, 0, -1, 0xFFFF, 0x8410, 0x8410},
        {"a key above 16 bits never matches", false, DIRECT, 0, 0, off, 1, 0x11234, -1, 0x1234, 0, 0x1234},
        {"the key skips", false, DIRECT, 0, 0, off, 1, 0x1234, -1, 0x1234, 0, 0},
        {"the key 5 skips index 5", false, PALETTE, 0, 0, off, 1, 5, -1, 0xFFFF, 0, 0},
        {"0 alpha 0 leaves", false, ALPHA, 0, 0, off, 0, 0, -1, 0xFFFF, 0x1234, 0x1234},
        {"1 alpha 0 leaves", false, ALPHA, 1, 128, off, 0, 0, -1, 0xFFFF, 0x1234, 0x1234},
        {"2 alpha 0 leaves", false, ALPHA, 2, 255, off, 0, 0, -1, 0xFFFF, 0x1234, 0x1234},
        {"10 alpha 0 leaves", false, ALPHA, 10, 128, off, 0, 0, -1, 0xFFFF, 0x1234, 0x1234},
        {"11 alpha 0 leaves", false, ALPHA, 11, 128, off, 0, 0, -1, 0xFFFF, 0x1234, 0x1234},
        {"3 alpha 0 moves the low bits", false, ALPHA, 3, 255, off, 0, 0, -1, 0xFFFF, 0x1234, 0x1A14},
        {"an alpha pixel's top byte is ignored", false, ALPHA, 0, 0, off, 1, 0, -1, 0xAB80FFFF, 0, 0x7BEF},
        {"add: green stops at 62 and carries", false, DIRECT, 2, 255, off, 0, 0, -1, 0x0040, 0x07C0, 0x0FC0},
        {"add: blue carries into green", false, DIRECT, 2, 255, off, 0, 0, -1, 0x0001, 0x001F, 0x003F},
        {"add: low bits", false, DIRECT, 2, 255, off, 0, 0, -1, 0x0821, 0x0821, 0x0822},
        {"add: red saturates", false, DIRECT, 2, 255, off, 0, 0, -1, 0x1000, 0xF000, 0xF800},
        {"add: white stays white", false, DIRECT, 2, 255, off, 0, 0, -1, 0xFFFF, 0xFFFF, 0xFFFF},
        {"subtract white from white", false, DIRECT, 3, 255, off, 0, 0, -1, 0xFFFF, 0xFFFF, 0x0800},
        {"subtract: blue", false, DIRECT, 3, 255, off, 0, 0, -1, 0x0001, 0x001F, 0x081E},
        {"subtract: green", false, DIRECT, 3, 255, off, 0, 0, -1, 0x0040, 0x07E0, 0x0F80},
        {"bright 808080", false, DIRECT, 0, 0, 0x808080, 0, 0, -1, 0xFFFF, 0, 0x7BEF},
        {"bright 00FF00", false, DIRECT, 0, 0, 0x00FF00, 0, 0, -1, 0xFFFF, 0, 0x07E0},
        {"bright FFFFFE is on", false, DIRECT, 0, 0, 0xFFFFFE, 0, 0, -1, 0xFFFF, 0, 0xFFFE},
    };
    // Every case goes through DrawOne with the same mirrored 1 x 1 rectangle as the 32-bit rows.
    for (const Worked &w : cases)
        EXPECT_EQ(DrawOne(w), w.expected) << w.name;
}

// ---- Entry -------------------------------------------------------------------------------------

TEST_F(MemImgScaledTest, RefusedCallsLeaveTheDestinationUntouched)
{
    struct Case
    {
        const char *name;
        // The palette and alpha flags go to MemImg_Create for the source and destination, and srcW
        // sets the source width.
        int srcType, srcPalette, srcW, dstType, dstPalette, dstAlpha;
        int mode, param;
        RECT rect;
        int blendW, blendH, blendType;   // blendW 0: no blend image
    };
    // t8 is the single-channel byte type, used both as a refused image type and for blend images.
    const int t32 = kType32, t16 = kType16, t8 = MEMIMG_COLOR_SINGLE8;
    // A 9 x 7 rectangle over the 5 x 4 destination, so any call that was not refused would change
    // pixels.
    const RECT r = {0, 0, 9, 7};
    const Case cases[] = {
        {"colour types differ", t32, 0, 4, t16, 0, 0, 0, 0, r, 0, 0, 0},
        {"palette destination", t32, 0, 4, t32, 1, 0, 0, 0, r, 0, 0, 0},
        {"alpha destination", t16, 0, 4, t16, 0, 1, 0, 0, r, 0, 0, 0},
        {"single-channel images", t8, 0, 4, t8, 0, 0, 0, 0, r, 0, 0, 0},
        {"no width", t32, 0, 4, t32, 0, 0, 0, 0, {3, 0, 3, 7}, 0, 0, 0},
        {"no height", t32, 0, 4, t32, 0, 0, 0, 0, {0, 5, 9, 5}, 0, 0, 0},
        {"left of the clip", t32, 0, 4, t32, 0, 0, 0, 0, {-9, 0, 0, 7}, 0, 0, 0},
        {"below the clip", t16, 0, 4, t16, 0, 0, 0, 0, {0, 5, 9, 12}, 0, 0, 0},
        {"mirrored, right of the clip", t16, 0, 4, t16, 0, 0, 0, 0, {20, 0, 5, 7}, 0, 0, 0},
        {"mode 5", t32, 0, 4, t32, 0, 0, 5, 128, r, 0, 0, 0},
        {"mode 9", t32, 0, 4, t32, 0, 0, 9, 128, r, 0, 0, 0},
        {"mode 12", t16, 1, 4, t16, 0, 0, 12, 128, r, 0, 0, 0},
        {"mode -1", t32, 0, 4, t32, 0, 0, -1, 128, r, 0, 0, 0},
        {"mode 1 P0", t32, 1, 4, t32, 0, 0, 1, 0, r, 0, 0, 0},
        {"mode 2 P0", t16, 0, 4, t16, 0, 0, 2, 0, r, 0, 0, 0},
        {"mode 3 P0", t32, 0, 4, t32, 0, 0, 3, 0, r, 0, 0, 0},
        {"mode 3 P0 from a palette", t16, 1, 4, t16, 0, 0, 3, 0, r, 0, 0, 0},
        // The drawn part would fit the blend image; the source does not.
        {"blend image narrower than the source", t32, 0, 4, t32, 0, 0, 0, 0, {0, 0, 2, 7}, 3, 3, t8},
        {"blend image lower than the source", t16, 0, 4, t16, 0, 0, 0, 0, r, 4, 2, t8},
        {"blend image not of bytes", t32, 0, 4, t32, 0, 0, 0, 0, r, 4, 3, t16},
        // 2^31 destination pixels per source pixel cannot step; the widest rectangles neither.
        {"scale 2^31", t32, 0, 1, t32, 0, 0, 0, 0, {0, 0, 32768, 7}, 0, 0, 0},
        {"the widest rectangle", t32, 0, 4, t32, 0, 0, 0, 0, {INT_MIN, 0, INT_MAX, 7}, 0, 0, 0},
        {"the widest, mirrored", t32, 0, 4, t32, 0, 0, 0, 0, {INT_MAX, INT_MAX, INT_MIN, INT_MIN}, 0, 0, 0},
        // Beyond 65536 source pixels a step could land past the last one.
        {"a source wider than 65536", t32, 0, 70000, t32, 0, 0, 0, 0, {0, 0, 16, 7}, 0, 0, 0},
    };
    // The clip is the whole destination, so "left of the clip" and "below the clip" lie wholly
    // outside the drawable pixels.
    ClipTo(0, 0, 5, 4);
    for (const Case &c : cases) {
        OwnedMemImg src, dst, blend;
        // Every source is 3 rows high; only the width varies between cases.
        ASSERT_EQ(MemImg_Create(src.get(), c.srcW, 3, -1, 0xFFFFFFFF, c.srcType, c.srcPalette, 0, 0, nullptr), 0)
            << c.name;
        ASSERT_EQ(MemImg_Create(dst.get(), 5, 4, -1, 0, c.dstType, c.dstPalette, c.dstAlpha, 0, nullptr), 0) << c.name;
        // Both stores are filled byte by byte, padding included, so any byte the draw writes shows
        // up in the comparison.
        std::memset(src->Pixels, 0x5A, size_t(src->Store->Pitch) * 3);
        std::memset(dst->Pixels, 0xC3, size_t(dst->Store->Pitch) * 4);
        // The snapshot covers every row's full pitch, not just the visible pixels.
        const std::vector<uint8_t> before(dst->Pixels, dst->Pixels + dst->Store->Pitch * 4);
        if (c.blendW > 0) {
            ASSERT_EQ(MemImg_Create(blend.get(), c.blendW, c.blendH, -1, 0, c.blendType, 0, 0, 0, nullptr), 0);
        }
        MemImg_SetBlend(c.mode, c.param);
        // Both flags are raised so a refused call can be seen to leave them alone. The end of the
        // test shows that a real draw clears them.
        dst->Store->RunTableValid = dst->Store->PremulValid = 1;
        MemImg_DrawScaled(dst.get(), src.get(), &c.rect, 0, c.blendW > 0 ? blend.get() : nullptr);
        // A refused call changes neither pixels nor flags.
        EXPECT_EQ(std::vector<uint8_t>(dst->Pixels, dst->Pixels + dst->Store->Pitch * 4), before) << c.name;
        EXPECT_EQ(dst->Store->RunTableValid, 1) << c.name;
        EXPECT_EQ(dst->Store->PremulValid, 1) << c.name;
    }

    // No rectangle, a source without pixels and a palette source whose store lost its palette.
    OwnedMemImg src, pal, dst;
    ASSERT_EQ(MemImg_Create(src.get(), 2, 2, -1, 0, kType32, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(MemImg_Create(pal.get(), 2, 2, -1, 0, kType32, 1, 0, 0, nullptr), 0);
    ASSERT_EQ(MemImg_Create(dst.get(), 5, 4, -1, 0, kType32, 0, 0, 1, nullptr), 0);
    MemImg_Fill(dst.get(), nullptr, 0xC3C3C3C3);
    MemImg_SetBlend(0, 255);
    // A null rectangle is refused.
    MemImg_DrawScaled(dst.get(), src.get(), nullptr, 0, nullptr);
    // The width is zeroed to look like a source without pixels, then restored so the source can
    // draw again below.
    src->Width = 0;
    MemImg_DrawScaled(dst.get(), src.get(), &r, 0, nullptr);
    src->Width = 2;
    // The palette pointer is saved and put back, so the store ends whole after the refused palette
    // draw.
    void *palette = pal->Store->Palette;
    pal->Store->Palette = nullptr;
    MemImg_DrawScaled(dst.get(), pal.get(), &r, 0, nullptr);
    pal->Store->Palette = palette;
    // All three calls left every pixel at the fill value.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 5; x++)
            EXPECT_EQ(Read(dst.Img, x, y), 0xC3C3C3C3u) << x << "," << y;

    // A draw clears the planes of the destination's store.
    dst->Store->RunTableValid = dst->Store->PremulValid = 1;
    // A 2 x 2 source stretched over r is drawn, and the draw resets both of the store's flags.
    MemImg_DrawScaled(dst.get(), src.get(), &r, 0, nullptr);
    EXPECT_EQ(dst->Store->RunTableValid, 0);
    EXPECT_EQ(dst->Store->PremulValid, 0);
}

// A source pixel is read once for the whole run it covers: enlarging a row over itself in mode 2,
// a run adds the value its pixel had when reached, even after the run's first pixel changed it.
TEST_F(MemImgScaledTest, OverlappingImagesReadEachSourcePixelOncePerRun)
{
    // The read-once rule must hold in both colour types.
    for (int type : {kType32, kType16}) {
        OwnedMemImg store, row;
        // Pixels 1 to 8 touch only blue, whose 5 bits in 16-bit hold the largest sum of 15.
        ASSERT_EQ(MemImg_Create(store.get(), 8, 1, -1, 0, type, 0, 0, 0, nullptr), 0);
        for (int x = 0; x < 8; x++)
            Write(store.Img, x, 0, uint32_t(x + 1));
        // The row is a view of the store's first four pixels, so the draw reads memory it is
        // writing.
        MemImg_MakeSubView(row.get(), store.get(), 0, 0, 4, 1);
        ClipTo(0, 0, 8, 1);
        // Mode 2 at parameter 255 adds the source to the destination, with no weighting to round.
        MemImg_SetBlend(2, 255);
        const RECT rect = {0, 0, 8, 1};
        MemImg_DrawScaled(store.get(), row.get(), &rect, 0, nullptr);
        // Blue only: 1 + 1, 2 + 1; then pixel 1 (now 3): 3 + 3, 4 + 3; pixel 2 (now 6): 5 + 6, ...
        const uint32_t expected[8] = {2, 3, 6, 7, 11, 12, 14, 15};
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(Read(store.Img, x, 0), expected[x]) << type << " at " << x;
    }
}

// ---- Kernels against the reference -------------------------------------------------------------

struct Options
{
    // True for 32-bit, false for 16-bit.
    bool Wide;
    SourceKind Kind;
    int Mode, Param;
    // These flags select a blend image, a bright other than off, and a nonzero transparency
    // argument.
    bool Blend, Bright, Trans;
};

std::string Describe(const Options &o, int trial)
{
    const char *kinds[] = {"direct", "alpha", "palette"};
    // snprintf cuts the label at 199 characters, far more than the format can produce.
    char b[200];
    std::snprintf(b, sizeof(b), "%s %s mode %d P %d blend %d bright %d trans %d trial %d", o.Wide ? "32-bit" : "16-bit",
                  kinds[o.Kind], o.Mode, o.Param, o.Blend, o.Bright, o.Trans, trial);
    return b;
}

// The source columns (or rows) that the destination pixels from..to-1 of a normalised edge pair
// e1..e2 sample, stepped one destination pixel at a time with the frame's error term.
std::vector<int> Samples(int64_t e1, int64_t e2, int64_t from, int64_t to, int size, bool mirrored)
{
    // The destination pixels per source pixel, in units of 1/65536. It is 64-bit because a
    // 40000-pixel edge pair already makes 40000 * 65536 pass 2^31.
    const int64_t scale = (e2 - e1) * 65536 / size;
    // The first destination pixel is measured from the unclipped edge e1, so a clipped draw steps
    // as if its hidden part had been drawn. For example, from 0 with e1 = -2 the offset is 131072.
    const int64_t offset = (from - e1) * 65536;
    // The index is the source pixel under the first destination pixel's left edge, and err is what
    // is left of that pixel's step. With the step 163840 and offset 131072, the index is 0 and err
    // is 32768.
    int64_t index = offset / scale, err = scale - offset % scale;
    std::vector<int> out;
    for (int64_t i = from; i < to; i++) {
        // A mirrored axis counts from the far end, so in a 10-wide source index 0 becomes column
        // 9.
        out.push_back(int(mirrored ? size - 1 - index : index));
        // Each destination pixel uses up 65536. When err falls to 0 or below, the next source
        // pixel starts, possibly several times per pixel when reducing. In the clipped example,
        // err goes to -32768, so pixel 1 shows column 1.
        for (err -= 65536; err <= 0; err += scale)
            index++;
    }
    return out;
}

// Which kernel a draw runs: colour type, palette, mode (after the parameter's short cuts), blend
// image, bright, alpha and transparency.
using KernelKey = std::tuple<bool, bool, int, bool, bool, bool, bool>;

// One random draw with these options; false (with a failure added) when a byte of the
// destination's store differs from the reference. kernelsHit gets the kernel of a draw that
// put a pixel through the scaled path.
bool DrawMatchesReference(MemImgRng &rng, const Options &o, int trial, std::set<KernelKey> &kernelsHit)
{
    const int type = o.Wide ? kType32 : kType16;
    const bool alpha = o.Kind == ALPHA, palette = o.Kind == PALETTE;
    // A palette source stores one index byte. A 32-bit or alpha source stores 4 bytes, since a
    // 16-bit alpha pixel keeps its alpha in byte 2. A plain 16-bit source stores 2 bytes.
    const int srcBytes = palette ? 1 : o.Wide || alpha ? 4 : 2;
    const int dstBytes = o.Wide ? 4 : 2;

    // The source, in a store with padded rows; small sizes often.
    const int sw = rng.In(0, 2) ? rng.In(1, 8) : rng.In(1, 70), sh = rng.In(0, 2) ? rng.In(1, 8) : rng.In(1, 70);
    OwnedMemImg src;
    // The pitch gets up to 5 bytes of padding, so a draw that walked rows by width instead of
    // pitch would sample the wrong pixels.
    if (MemImg_Create(src.get(), sw, sh, sw * srcBytes + rng.In(0, 5), 0, type, palette, alpha, 0, nullptr) != 0) {
        ADD_FAILURE() << "source not made";
        return false;
    }
    MEMIMG_STORE &ss = *src->Store;
    // All 256 entries get random bytes, each entry as wide as a destination pixel.
    if (palette)
        for (int i = 0; i < 256 * dstBytes; i++)
            static_cast<uint8_t *>(ss.Palette)[i] = uint8_t(rng.Word());
    const MemImgPool pool = RandomPool(rng, o.Wide, palette);
    const uint32_t key = pool.Key;
    // The pool's key becomes the transparent colour, and transparency is switched on for most
    // sources.
    ss.TransparentColor = key;
    ss.UseTransparent = rng.In(0, 5) != 0 ? 1 : 0;
    for (int y = 0; y < sh; y++)
        for (int x = 0; x < sw; x++) {
            uint32_t a = 0;
            Write(src.Img, x, y, RandomPixel(rng, pool, o.Wide, alpha, &a));
        }

    const int dw = rng.In(1, 80), dh = rng.In(1, 60);
    GuardedDest dest;
    if (!dest.Make(rng, type, dw, dh))
        return false;

    // The rectangle: 1:1, enlarged (by whole factors too) or reduced per axis, each pair reversed
    // or not, anywhere from wholly inside the clip to wholly outside it.
    auto edges = [&](int size, int room, LONG *e1, LONG *e2) {
        const int pick = rng.In(0, 4);
        const int extent = pick == 0   ? size
                           : pick == 1 ? rng.In(size, 3 * size + 8)
                           : pick == 2 ? size * rng.In(2, 4)
                                       : rng.In(1, size);
        // Mostly across the clip's middle, where some of it is drawn.
        const int start = rng.In(0, 3) == 0 ? rng.In(-extent - 2, room + 2) : rng.In(-extent / 2, room / 2);
        const bool reversed = rng.In(0, 3) == 0;
        *e1 = reversed ? start + extent : start;
        *e2 = reversed ? start : start + extent;
    };
    RECT rect;
    edges(sw, dw, &rect.left, &rect.right);
    edges(sh, dh, &rect.top, &rect.bottom);
    // The clip may reach up to 3 pixels past the destination on either side, so the draw must also
    // cut to the destination.
    const RECT clip = {rng.In(-3, dw / 2), rng.In(-3, dh / 2), rng.In(dw / 2, dw + 3), rng.In(dh / 2, dh + 3)};
    MemImg_SetClipRect(&clip);

    OwnedMemImg blend;
    if (o.Blend && !RandomBlendImage(rng, sw, sh, blend))
        return false;
    const uint32_t bright = RandomBright(rng, o.Bright);
    MemImg_SetBlend(o.Mode, o.Param);
    MemImg_SetBright(bright);
    // A nonzero transparency argument is 1 or 2; both are treated alike by the model below.
    const int trans = o.Trans ? rng.In(1, 2) : 0;
    const MEMIMG *blendImage = o.Blend ? blend.get() : nullptr;

    // The expected bytes start as the destination and are then changed pixel by pixel.
    std::vector<uint8_t> expected = dest.Contents();
    const bool mirrorX = rect.left > rect.right, mirrorY = rect.top > rect.bottom;
    // The model works on normalised edges, with mirroring kept as a separate flag.
    const int64_t x1 = std::min(rect.left, rect.right), x2 = std::max(rect.left, rect.right);
    const int64_t y1 = std::min(rect.top, rect.bottom), y2 = std::max(rect.top, rect.bottom);
    // An exact-size, unmirrored rectangle must give the plain blit's result, so MemImg_DrawImage
    // on a copy supplies the expected bytes.
    if (x2 - x1 == sw && y2 - y1 == sh && !mirrorX && !mirrorY) {
        // 1:1 and not mirrored: exactly the plain blit's pixels, on a copy of the destination.
        GuardedDest copy;
        if (!copy.MakeCopy(dest, expected))
            return false;
        MemImg_DrawImage(copy.View.get(), src.get(), int(x1), int(y1), trans, blendImage);
        expected = copy.Contents();
    } else {
        int mode = o.Mode;
        // Only modes 0 to 4, 10 and 11 draw; every other mode in the sweep must leave the
        // destination as it was.
        bool draws = mode == 0 || mode == 1 || mode == 2 || mode == 3 || mode == 4 || mode == 10 || mode == 11;
        // Mode 1 at 255 is a plain copy, so it is modelled and keyed as mode 0.
        if (mode == 1 && o.Param == 255)
            mode = 0;
        // Modes 1, 2 and 3 at parameter 0 draw nothing, as the worked rows and refusals show.
        if ((mode == 1 || mode == 2 || mode == 3) && o.Param == 0)
            draws = false;
        // Transparency applies only when both the call and the source's store ask for it.
        const bool transOn = trans != 0 && ss.UseTransparent != 0;
        const RefCall call = {o.Wide ? &NimbalTest::kRef32 : &NimbalTest::kRef16, mode, o.Param, bright, o.Bright};
        // The drawn area is the rectangle cut by the clip and by the destination; 64-bit bounds
        // avoid overflow near INT_MAX.
        const int64_t left = std::max<int64_t>({x1, clip.left, 0}), right = std::min<int64_t>({x2, clip.right, dw});
        const int64_t top = std::max<int64_t>({y1, clip.top, 0}), bottom = std::min<int64_t>({y2, clip.bottom, dh});
        bool drew = false;
        if (draws && left < right && top < bottom) {
            // Samples start from the unclipped edges x1 and y1 but cover only the drawn range, so
            // entry 0 belongs to the first drawn pixel.
            const std::vector<int> columns = Samples(x1, x2, left, right, sw, mirrorX);
            const std::vector<int> rows = Samples(y1, y2, top, bottom, sh, mirrorY);
            for (int64_t dy = top; dy < bottom; dy++)
                for (int64_t dx = left; dx < right; dx++) {
                    const int sx = columns[size_t(dx - left)], sy = rows[size_t(dy - top)];
                    const uint32_t raw = Read(src.Img, sx, sy);
                    uint32_t word = raw, a = 0, pixelKey = raw;
                    // A palette index is looked up in the palette at raw * dstBytes. The key is
                    // still compared with the index, as the "key 5" rows show.
                    if (palette) {
                        word = 0;
                        std::memcpy(&word, static_cast<uint8_t *>(ss.Palette) + raw * dstBytes, size_t(dstBytes));
                    } else if (!o.Wide) {
                        // A 16-bit pixel's colour and key comparison use the low 16 bits, and its
                        // alpha is byte 2.
                        word = pixelKey = raw & 0xFFFF;
                        a = raw >> 16 & 0xFF;
                    } else {
                        // A 32-bit pixel compares its whole word with the key, byte 3 included,
                        // and byte 3 is its alpha.
                        a = raw >> 24;
                    }
                    // Sources with alpha: 0 skipped in every mode and 255 opaque with transparency,
                    // every pixel in the alpha form without it.
                    bool skip = false, alphaForm = false;
                    if (!alpha) {
                        skip = transOn && pixelKey == key;
                    } else if (transOn) {
                        skip = a == 0;
                        alphaForm = a != 255;
                    } else {
                        alphaForm = true;
                    }
                    // A skipped pixel leaves the destination byte as it was and does not count as
                    // drawn.
                    if (skip)
                        continue;
                    drew = true;
                    // The blend factor comes from the table at the blend byte of the sampled
                    // source pixel, addressed with the blend image's own pitch.
                    const int t = o.Blend ? MemImgBlendImageTable[blend->Pixels[sy * blend->Store->Pitch + sx]] : 0;
                    uint8_t *at = dest.In(expected, dx, dy);
                    uint32_t d = 0;
                    std::memcpy(&d, at, size_t(dstBytes));
                    // RefOp returns a whole destination word, and only dstBytes of it are stored.
                    const uint32_t out = RefOp(call, alphaForm, o.Blend, word, d, int(a), t);
                    std::memcpy(at, &out, size_t(dstBytes));
                }
        }
        // A kernel counts as hit only when some pixel actually went through it, so a draw that was
        // clipped away or fully skipped does not count.
        if (drew)
            kernelsHit.insert(KernelKey(o.Wide, palette, mode, o.Blend, o.Bright, alpha, transOn));
    }

    // The real draw uses the same rectangle, clip, settings and transparency as the model.
    MemImg_DrawScaled(dest.View.get(), src.get(), &rect, trans, blendImage);
    const std::string difference = dest.Difference(expected);
    if (difference.empty())
        return true;
    // The message gives enough to rebuild the failing draw: options, trial, destination size,
    // source size and rectangle.
    ADD_FAILURE() << Describe(o, trial) << ": " << difference << " of " << dw << "x" << dh << "; source " << sw << "x"
                  << sh << " into " << rect.left << "," << rect.top << "," << rect.right << "," << rect.bottom;
    return false;
}

// Every mode (and some that draw nothing), each kind of source, every option and the parameter
// values the rules single out, each combination on fresh random images; every one of the
// colour type's 168 kernels must have drawn.
void CheckColourType(bool wide, uint32_t seed)
{
    // A fixed seed, so each run draws the same images.
    MemImgRng rng(seed);
    std::set<KernelKey> hit;
    for (SourceKind kind : {DIRECT, ALPHA, PALETTE})
        for (int mode : {0, 1, 2, 3, 4, 10, 11, 5, 6, 7, 8, 9, 12, -1})
            for (int bits = 0; bits < 8; bits++)
                for (int param : {0, 1, 128, 254, 255, -1}) {
                    // A parameter of -1 is replaced by a random value from 2 to 253. Bits 4, 2 and
                    // 1 switch on the blend image, bright and transparency flags.
                    const Options o = {wide, kind, mode, param >= 0 ? param : rng.In(2, 253), (bits & 4) != 0,
                                       (bits & 2) != 0, (bits & 1) != 0};
                    // Plain copies have short cuts of their own: more draws for them.
                    const bool plainCopy = (mode == 0 || mode == 1) && bits == 0 && kind == DIRECT;
                    // Plain copies of direct sources get 40 trials instead of 4.
                    for (int trial = 0; trial < (plainCopy ? 40 : 4); trial++)
                        if (!DrawMatchesReference(rng, o, trial, hit))
                            return;
                }
    // 168 is 3 source kinds (keyed as palette and alpha) × 7 drawing modes × blend × bright ×
    // transparency, or 3 × 7 × 2 × 2 × 2.
    EXPECT_EQ(hit.size(), 168u);
}

TEST_F(MemImgScaledTest, Kernels32BitMatchTheReference)
{
    // This sweep covers the 32-bit kernels.
    CheckColourType(true, 3205);
}

TEST_F(MemImgScaledTest, Kernels16BitMatchTheReference)
{
    // This sweep covers the 16-bit kernels, with a different seed from the 32-bit sweep.
    CheckColourType(false, 1605);
}

}  // namespace
