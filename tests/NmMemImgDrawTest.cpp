// The plain blit and its pixel operations: the packed add and subtract against their
// per-channel meaning, worked pixels of every operation row, the entry's refusals, and each
// kernel family against a slow reference written here from the operation and selection tables.
#include "NmBaseImage.h"
#include "NmMemImg.h"
#include "NmMemImgPixelOps.h"
#include "NmMemory.h"
#include "NmTestMemImg.h"
#include "NmTestMemImgReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

// Blend mode 0 with 255, bright 0xFFFFFF and blend-image parameters 0 and 255 are the neutral
// settings the cases below assume.
class MemImgDrawTest : public NimbalTest::MemImgFixture
{
protected:
    void SetUp() override
    {
        MemImgFixture::SetUp();
        MemImg_SetBlend(0, 255);
        MemImg_SetBright(0xFFFFFF);
        MemImg_SetBlendImageParams(0, 255);
    }
};

using NimbalTest::BytesOf;
using NimbalTest::Chan;
using NimbalTest::ClipTo;
using NimbalTest::GuardedDest;
using NimbalTest::MemImgPool;
using NimbalTest::MemImgRng;
using NimbalTest::OneTexel;
using NimbalTest::kRef16;
using NimbalTest::kRef32;
using NimbalTest::OwnedMemImg;
using NimbalTest::RandomBlendImage;
using NimbalTest::RandomBright;
using NimbalTest::RandomPixel;
using NimbalTest::RandomPool;
using NimbalTest::Read;
using NimbalTest::RefAdd;
using NimbalTest::RefCall;
using NimbalTest::RefFormat;
using NimbalTest::RefOp;
using NimbalTest::RefSub;
using NimbalTest::Write;

// ---- Packed add and subtract -------------------------------------------------------------------

TEST_F(MemImgDrawTest, PackedAddAndSubtractWorkedValues)
{
    struct Case
    {
        const char *name;
        uint32_t (*fn)(uint32_t, uint32_t);
        uint32_t x, d, expected;
    };
    // For example, add16 green: 0x07C0 holds green 62, adding 2 overflows the six bits, so green
    // saturates at 63 and the carry lifts red to 1, which gives 0x0FC0.
    const Case cases[] = {
        // A carry out of blue sets the lowest bit of green; a saturating red sets byte 3.
        {"add32 blue carry", MemImg_PackedAdd32, 0x00000064, 0x000000C8, 0x000001FF},
        {"add32 red saturates", MemImg_PackedAdd32, 0x00800000, 0x00800000, 0x01FF0000},
        {"sub32 white less one each", MemImg_PackedSub32, 0x00010101, 0x00FFFFFF, 0x00FFFFFE},
        {"sub32 clears byte 3, keeps guard bits", MemImg_PackedSub32, 0xFF000000, 0xAB102030, 0x00112130},
        {"add16 green saturates into red", MemImg_PackedAdd16, 0x07C0, 0x0040, 0x0FC0},
        {"add16 blue carry", MemImg_PackedAdd16, 0x001F, 0x0001, 0x003F},
        {"sub16 black from white", MemImg_PackedSub16, 0x0000, 0xFFFF, 0xFFDF},
        {"sub16 green borrow", MemImg_PackedSub16, 0x0040, 0xF800, 0xF000},
        {"sub16 black from green", MemImg_PackedSub16, 0x0000, 0x07E0, 0x0FC0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.fn(c.x, c.d), c.expected) << c.name;
}

// The formulas against the per-channel descriptions, on the channel edges and a million pairs
// of addends that fit their channels (as the operations build them).
TEST_F(MemImgDrawTest, PackedFormulasEqualTheirPerChannelDescriptions)
{
    // A fixed seed, so a failing pair shows up again on every run.
    std::mt19937 rng(45);
    for (const RefFormat *f : {&kRef32, &kRef16}) {
        std::vector<int> edges[3];
        for (int c = 0; c < 3; c++) {
            // The edges for an 8-bit channel are 0, 1, 2, 127, 128, 254 and 255; for a 5-bit one
            // they are 0, 1, 2, 15, 16, 30 and 31.
            const int maxC = (1 << f->Width[c]) - 1;
            edges[c] = {0, 1, 2, maxC / 2, maxC / 2 + 1, maxC - 1, maxC};
        }
        auto check = [&](const int t[3], uint32_t d) {
            // Channel 0 sits at bit 0, the others at their format's shifts.
            const uint32_t x = uint32_t(t[0]) | uint32_t(t[1]) << f->Shift[1] | uint32_t(t[2]) << f->Shift[2];
            const uint32_t add = f->Wide ? MemImg_PackedAdd32(x, d) : MemImg_PackedAdd16(x, d);
            const uint32_t sub = f->Wide ? MemImg_PackedSub32(x, d) : MemImg_PackedSub16(x, d);
            ASSERT_EQ(add, RefAdd(*f, t, d)) << std::hex << "add " << x << " " << d;
            ASSERT_EQ(sub, RefSub(*f, t, d)) << std::hex << "sub " << x << " " << d;
        };
        // Every edge triple against every edge triple: 7^6 = 117649 pairs per format.
        for (int tb : edges[0])
            for (int tg : edges[1])
                for (int tr : edges[2])
                    for (int db : edges[0])
                        for (int dg : edges[1])
                            for (int dr : edges[2]) {
                                const int t[3] = {tb, tg, tr};
                                check(t, uint32_t(db) | uint32_t(dg) << f->Shift[1] | uint32_t(dr) << f->Shift[2]);
                            }
        for (int i = 0; i < 1000000; i++) {
            const uint32_t r = rng();
            // Chan draws each channel within its width, so these addends fit their channels as the
            // operations build them.
            const int t[3] = {Chan(*f, r, 0), Chan(*f, r, 1), Chan(*f, r, 2)};
            // Byte 3 of a 32-bit destination takes no part in either.
            check(t, f->Wide ? uint32_t(rng()) : uint32_t(rng()) & 0xFFFF);
        }
    }
}

// ---- Worked pixels -----------------------------------------------------------------------------

// A 1 x 1 source drawn over a 1 x 1 destination. A source word of an alpha image carries its
// alpha where the image stores it (byte 3, or byte 2 of a 16-bit pixel).
struct Worked
{
    const char *name;
    bool wide, alpha;
    int mode, param;
    uint32_t bright;
    int trans;
    uint32_t key;
    int blend;              // blend value, -1 for no blend image
    uint32_t src, dst, expected;
};

// Sets the blend, the bright value and a one-pixel clip, draws the 1 x 1 source at (0,0) and
// returns the destination word.
uint32_t DrawOne(const Worked &w)
{
    const int type = w.wide ? MEMIMG_COLOR_X8R8G8B8 : MEMIMG_COLOR_R5G6B5;
    OneTexel src(type, w.alpha ? NimbalTest::ALPHA : NimbalTest::DIRECT, w.src, w.key, w.blend);
    OwnedMemImg dst;
    EXPECT_EQ(MemImg_Create(dst.get(), 1, 1, -1, 0, type, 0, 0, 0, nullptr), 0);
    Write(dst.Img, 0, 0, w.dst);
    MemImg_SetBlend(w.mode, w.param);
    MemImg_SetBright(w.bright);
    ClipTo(0, 0, 1, 1);
    MemImg_DrawImage(dst.get(), src.Src.get(), 0, 0, w.trans, src.BlendImage);
    return Read(dst.Img, 0, 0);
}

TEST_F(MemImgDrawTest, WorkedPixelsOfTheOperationRows)
{
    const uint32_t off = 0xFFFFFF;
    // The 16-bit "truncates toward zero" case: red 31 + (0 - 31) * 128 / 256 = 31 - 15.5, and
    // truncating -15.5 to -15 leaves 16, that is 0x8000. "1-N P128 white over black" gives 15, 31
    // and 15, that is 0x7BEF.
    const Worked cases[] = {
        // 32-bit.
        {"1 P255 stores the whole word", true, false, 1, 255, off, 0, 0, -1, 0x12345678, 0x00000000, 0x12345678},
        {"1-N P128 white over black", true, false, 1, 128, off, 0, 0, -1, 0x00FFFFFF, 0xAB000000, 0xAB7F7F7F},
        {"1-N P128 black over white", true, false, 1, 128, off, 0, 0, -1, 0x00000000, 0x00FFFFFF, 0x007F7F7F},
        {"1-N P254", true, false, 1, 254, off, 0, 0, -1, 0x00FFFFFF, 0x00000000, 0x00FDFDFD},
        {"4-N divides by 256", true, false, 4, 0, off, 0, 0, -1, 0x00FFFFFF, 0x55FFFFFF, 0x55FEFEFE},
        {"2-N blue carry", true, false, 2, 255, off, 0, 0, -1, 0x00000064, 0x000000C8, 0x000001FF},
        {"2-N red sets byte 3", true, false, 2, 255, off, 0, 0, -1, 0x00800000, 0x00800000, 0x01FF0000},
        {"3-N", true, false, 3, 255, off, 0, 0, -1, 0x00010101, 0x00FFFFFF, 0x00FFFFFE},
        {"bright FFFFFE is on", true, false, 0, 0, 0x00FFFFFE, 0, 0, -1, 0x000000FF, 0x33000000, 0x330000FE},
        {"bright FFFFFFFF is off", true, false, 0, 0, 0xFFFFFFFF, 0, 0, -1, 0x120000FF, 0x33000000, 0x120000FF},
        {"byte 3 takes part in the key", true, false, 0, 0, off, 1, 0, -1, 0x01000000, 0x00ABCDEF, 0x01000000},
        {"the key skips", true, false, 0, 0, off, 1, 0x01000000, -1, 0x01000000, 0x00ABCDEF, 0x00ABCDEF},
        {"4 alpha 0 turns black", true, true, 4, 0, off, 1, 0, -1, 0x00FFFFFF, 0x00808080, 0x00000000},
        {"1 alpha 0 is skipped", true, true, 1, 128, off, 1, 0, -1, 0x00FFFFFF, 0x00808080, 0x00808080},
        {"1 P200 alpha 255 form N", true, true, 1, 200, off, 1, 0, -1, 0xFFFFFFFF, 0x00000000, 0x00C7C7C7},
        {"1 P200 alpha 255 form A", true, true, 1, 200, off, 0, 0, -1, 0xFFFFFFFF, 0x00000000, 0x00C6C6C6},
        {"0 copies alpha 0 words", true, true, 0, 0, off, 0, 0, -1, 0x00FFFFFF, 0x00112233, 0x00FFFFFF},
        {"0 with bright blends by alpha", true, true, 0, 0, 0xFEFEFE, 0, 0, -1, 0x00FFFFFF, 0x00112233, 0x00112233},
        {"1 P255 with blend image is 0-I", true, false, 1, 255, off, 0, 0, 255, 0x00FFFFFF, 0x00000000, 0x00FEFEFE},
        // 16-bit.
        {"0-I T255 white over black", false, false, 0, 0, off, 0, 0, 255, 0xFFFF, 0x0000, 0xF7DE},
        {"1-N P128 white over black", false, false, 1, 128, off, 0, 0, -1, 0xFFFF, 0x0000, 0x7BEF},
        {"1-N P128 truncates toward zero", false, false, 1, 128, off, 0, 0, -1, 0x0000, 0xF800, 0x8000},
        {"1-N P1 black over white", false, false, 1, 1, off, 0, 0, -1, 0x0000, 0xFFFF, 0xFFFF},
        {"1-I P*T 1 black over white", false, false, 1, 1, off, 0, 0, 1, 0x0000, 0xFFFF, 0xF7DE},
        {"1-I P*T 1 white over black", false, false, 1, 1, off, 0, 0, 1, 0xFFFF, 0x0000, 0x0000},
        {"1 P255 copies", false, false, 1, 255, off, 0, 0, -1, 0x1234, 0x0000, 0x1234},
        {"10-N P255 inverts", false, false, 10, 255, off, 0, 0, -1, 0x0000, 0x1234, 0xFFFF},
        {"10-I P255 T255", false, false, 10, 255, off, 0, 0, 255, 0x0000, 0x0000, 0xF7DE},
        {"4-N white over white", false, false, 4, 128, off, 0, 0, -1, 0xFFFF, 0xFFFF, 0xF7DE},
        {"4-N P0 still draws", false, false, 4, 0, off, 0, 0, -1, 0xFFFF, 0xFFFF, 0xF7DE},
        {"4 alpha 0 turns black", false, true, 4, 0, off, 1, 0, -1, 0x0000FFFF, 0xFFFF, 0x0000},
        {"1 alpha 0 is skipped", false, true, 1, 128, off, 1, 0, -1, 0x0000FFFF, 0xFFFF, 0xFFFF},
        {"bright 808080", false, false, 0, 0, 0x808080, 0, 0, -1, 0xFFFF, 0x0000, 0x7BEF},
        {"a key above 16 bits skips nothing", false, false, 0, 0, off, 1, 0x10000, -1, 0x0000, 0xFFFF, 0x0000},
        {"10 tests the key before inverting", false, false, 10, 255, off, 1, 0x0000, -1, 0x0000, 0x1234, 0x1234},
        {"2-A bright: alpha first", false, true, 2, 255, 0x808080, 0, 0, -1, 0x80FFFF, 0x0000,
         // (31 * 128 >> 8) = 15 -> 128 * 15 / 255 = 7; green 63 -> 31 -> 15
         7u << 11 | 15u << 5 | 7u},
        {"11-A no bright: finer green", false, true, 11, 255, off, 0, 0, -1, 0xFE0020, 0x07E0,
         // 63 + floor((floor(1 * 63 / 2) - 32 * 63) * 255 * 254 / 2^21) = 1, where the coarse row gives 0
         0x0020},
    };
    for (const Worked &w : cases)
        EXPECT_EQ(DrawOne(w), w.expected) << w.name;
}

// ---- Entry -------------------------------------------------------------------------------------

TEST_F(MemImgDrawTest, RefusedCallsLeaveTheDestinationUntouched)
{
    struct Case
    {
        const char *name;
        int srcType, srcPalette, dstType, dstPalette, dstAlpha;
        int mode, param, x, y;
        int blendW, blendH, blendType;   // blendW 0: no blend image
    };
    // Source and destination must share one of these colour types; the cases below vary one
    // refusal reason each.
    const int t32 = MEMIMG_COLOR_X8R8G8B8, t16 = MEMIMG_COLOR_R5G6B5, t8 = MEMIMG_COLOR_SINGLE8;
    const Case cases[] = {
        {"colour types differ", t32, 0, t16, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"palette destination", t32, 0, t32, 1, 0, 0, 0, 0, 0, 0, 0, 0},
        {"alpha destination", t16, 0, t16, 0, 1, 0, 0, 0, 0, 0, 0, 0},
        {"single-channel images", t8, 0, t8, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"left of the clip", t32, 0, t32, 0, 0, 0, 0, -4, 0, 0, 0, 0},
        {"above the clip", t32, 0, t32, 0, 0, 0, 0, 0, -3, 0, 0, 0},
        {"right of the clip", t32, 0, t32, 0, 0, 0, 0, 6, 0, 0, 0, 0},
        {"below the clip", t16, 0, t16, 0, 0, 0, 0, 0, 5, 0, 0, 0},
        {"far outside", t32, 0, t32, 0, 0, 0, 0, 0x7FFFFFF0, 0x7FFFFFF0, 0, 0, 0},
        {"mode 7", t32, 0, t32, 0, 0, 7, 128, 0, 0, 0, 0, 0},
        {"mode 12", t16, 1, t16, 0, 0, 12, 128, 0, 0, 0, 0, 0},
        {"mode -1", t32, 0, t32, 0, 0, -1, 128, 0, 0, 0, 0, 0},
        {"mode 1 P0", t32, 1, t32, 0, 0, 1, 0, 0, 0, 0, 0, 0},
        {"mode 2 P0", t16, 0, t16, 0, 0, 2, 0, 0, 0, 0, 0, 0},
        {"mode 3 P0", t32, 0, t32, 0, 0, 3, 0, 0, 0, 0, 0, 0},
        {"blend image too narrow", t32, 0, t32, 0, 0, 0, 0, 0, 0, 3, 3, t8},
        {"blend image too low", t16, 0, t16, 0, 0, 0, 0, 0, 0, 4, 2, t8},
        {"blend image not of bytes", t32, 0, t32, 0, 0, 0, 0, 0, 0, 4, 3, t16},
    };
    // The clip equals the 5 x 4 destination. The 4 x 3 source at x -4 ends at column 0 and at y -3
    // ends at row 0, so not one pixel lands inside.
    ClipTo(0, 0, 5, 4);
    for (const Case &c : cases) {
        OwnedMemImg src, dst, blend;
        ASSERT_EQ(MemImg_Create(src.get(), 4, 3, -1, 0xFFFFFFFF, c.srcType, c.srcPalette, 0, 0, nullptr), 0) << c.name;
        ASSERT_EQ(MemImg_Create(dst.get(), 5, 4, -1, 0, c.dstType, c.dstPalette, c.dstAlpha, 0, nullptr), 0) << c.name;
        std::memset(src->Pixels, 0x5A, size_t(src->Store->Pitch) * 3);
        std::memset(dst->Pixels, 0xC3, size_t(dst->Store->Pitch) * 4);
        const std::vector<uint8_t> before(dst->Pixels, dst->Pixels + dst->Store->Pitch * 4);
        if (c.blendW > 0) {
            ASSERT_EQ(MemImg_Create(blend.get(), c.blendW, c.blendH, -1, 0, c.blendType, 0, 0, 0, nullptr), 0);
        }
        MemImg_SetBlend(c.mode, c.param);
        // Both flags are raised so a refused call can be seen to leave them; a call that draws
        // clears them, as the next test shows.
        dst->Store->RunTableValid = dst->Store->PremulValid = 1;
        MemImg_DrawImage(dst.get(), src.get(), c.x, c.y, 0, c.blendW > 0 ? blend.get() : nullptr);
        EXPECT_EQ(std::vector<uint8_t>(dst->Pixels, dst->Pixels + dst->Store->Pitch * 4), before) << c.name;
        EXPECT_EQ(dst->Store->RunTableValid, 1) << c.name;
    }

    // A palette source whose store lost its palette.
    OwnedMemImg src, dst;
    ASSERT_EQ(MemImg_Create(src.get(), 2, 2, -1, 0, t32, 1, 0, 0, nullptr), 0);
    ASSERT_EQ(MemImg_Create(dst.get(), 2, 2, -1, 0, t32, 0, 0, 0, nullptr), 0);
    std::memset(dst->Pixels, 0xC3, size_t(dst->Store->Pitch) * 2);
    // The palette pointer is restored after the draw so the image is released as made; the
    // destination must still read 0xC3C3C3C3.
    void *palette = src->Store->Palette;
    src->Store->Palette = nullptr;
    MemImg_SetBlend(0, 255);
    MemImg_DrawImage(dst.get(), src.get(), 0, 0, 0, nullptr);
    src->Store->Palette = palette;
    EXPECT_EQ(Read(dst.Img, 1, 1), 0xC3C3C3C3u);
}

TEST_F(MemImgDrawTest, ADrawClearsTheDestinationsPlanesAndStaysInsideItsClip)
{
    OwnedMemImg src, dst;
    ASSERT_EQ(MemImg_Create(src.get(), 3, 3, -1, 0, MEMIMG_COLOR_X8R8G8B8, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(MemImg_Create(dst.get(), 4, 4, -1, 0, MEMIMG_COLOR_X8R8G8B8, 0, 0, 1, nullptr), 0);
    MemImg_Fill(src.get(), nullptr, 0x00FFFFFF);
    MemImg_Fill(dst.get(), nullptr, 0);
    dst->Store->RunTableValid = dst->Store->PremulValid = 1;
    // A clip reaching past the destination is cut to it.
    ClipTo(-10, -10, 100, 100);
    MemImg_SetBlend(0, 255);
    MemImg_DrawImage(dst.get(), src.get(), 2, 2, 0, nullptr);
    EXPECT_EQ(dst->Store->RunTableValid, 0);
    EXPECT_EQ(dst->Store->PremulValid, 0);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(Read(dst.Img, x, y), x >= 2 && y >= 2 ? 0x00FFFFFFu : 0u) << x << "," << y;
}

// A source that overlaps its destination sees the pixels already drawn: copying a row one
// pixel to the right repeats its first pixel, and adding it does so cumulatively.
TEST_F(MemImgDrawTest, OverlappingImagesAreDrawnPixelByPixel)
{
    for (int type : {int(MEMIMG_COLOR_X8R8G8B8), int(MEMIMG_COLOR_R5G6B5)}) {
        OwnedMemImg store, row0, row1;
        ASSERT_EQ(MemImg_Create(store.get(), 40, 2, -1, 0, type, 0, 0, 0, nullptr), 0);
        std::vector<uint32_t> old(40);
        for (int x = 0; x < 40; x++) {
            Write(store.Img, x, 0, 0x00030201u * uint32_t(x + 1));
            Write(store.Img, x, 1, 0x00030201u * uint32_t(x + 1));
            // Read back after writing, so old holds the value as the 16-bit store keeps it.
            old[size_t(x)] = Read(store.Img, x, 1);
        }
        MemImg_MakeSubView(row0.get(), store.get(), 0, 0, 39, 1);
        MemImg_MakeSubView(row1.get(), store.get(), 0, 1, 39, 1);
        ClipTo(0, 0, 40, 2);
        MemImg_SetBlend(0, 255);
        // Row 0 copied onto itself one pixel right. Each pixel reads the one just written, so
        // every pixel ends equal to pixel 0.
        MemImg_DrawImage(store.get(), row0.get(), 1, 0, 0, nullptr);
        MemImg_SetBlend(2, 255);
        MemImg_DrawImage(store.get(), row1.get(), 1, 1, 0, nullptr);
        // With mode 2 the same overlap accumulates: pixel x becomes the packed sum of old[0] to
        // old[x], in order.
        uint32_t sum = old[0];
        for (int x = 1; x < 40; x++) {
            EXPECT_EQ(Read(store.Img, x, 0), Read(store.Img, 0, 0)) << type << " copy at " << x;
            sum = type == MEMIMG_COLOR_X8R8G8B8 ? MemImg_PackedAdd32(sum, old[size_t(x)])
                                                : MemImg_PackedAdd16(sum, old[size_t(x)]);
            EXPECT_EQ(Read(store.Img, x, 1), sum) << type << " add at " << x;
        }
    }
}

// The run table the conversion builds decides per run: opaque runs take the form without
// alpha, translucent ones the alpha form, transparent ones are stepped over, alpha 0 untouched
// even in mode 4, where the direct path (the same source partly clipped) turns it black.
TEST_F(MemImgDrawTest, RunTableKindsChooseTheForm)
{
    for (int type : {int(MEMIMG_COLOR_X8R8G8B8), int(MEMIMG_COLOR_R5G6B5)}) {
        const bool wide = type == MEMIMG_COLOR_X8R8G8B8;
        NimbalTest::OwnedImage base;
        ASSERT_EQ(AllocBaseImageA8R8G8B8(70, 1, &base.Img), 0);
        for (int x = 0; x < 70; x++) {
            // Green only: alpha 255, then 254, then 0, then 255 over two runs (64 and 3).
            const uint32_t pixel = x == 1 ? 0xFE00FF00u : x == 2 ? 0x0000FF00u : 0xFF00FF00u;
            std::memcpy(static_cast<uint8_t *>(base.Img.Pixels) + size_t(x) * 4, &pixel, 4);
        }
        OwnedMemImg src, dst;
        // A source with alpha and a run table, filled by the conversion from the 70 x 1 image.
        ASSERT_EQ(MemImg_Create(src.get(), 70, 1, -1, 0, type, 0, 1, 1, nullptr), 0);
        ASSERT_EQ(MemImg_CopyFromBaseImage(&base.Img, nullptr, src.get(), 0, 0, 70, 1, 0, 0, 0), 0);
        ASSERT_EQ(src->Store->RunTableValid, 1);
        ASSERT_EQ(MemImg_Create(dst.get(), 72, 1, -1, 0, type, 0, 0, 0, nullptr), 0);
        auto green = [&](int x) { return wide ? Read(dst.Img, x, 0) >> 8 & 0xFF : Read(dst.Img, x, 0) >> 5 & 0x3F; };

        MemImg_Fill(dst.get(), nullptr, 0);
        ClipTo(0, 0, 72, 1);
        MemImg_SetBlend(1, 200);
        // Drawn at x 1: destination 1 holds source 0 (alpha 255) and 2 holds source 1 (alpha 254).
        // Destination 3 holds source 2 (alpha 0) and stays 0, 70 holds the last source pixel, and
        // 71 lies past the source.
        MemImg_DrawImage(dst.get(), src.get(), 1, 0, 1, nullptr);
        // 32-bit: 255 * 200 / 256 = 199 and floor(255 * 200 * 254 / 2^16) = 197; 16-bit: 63 * 200 / 255
        // through the delta row = 49 and floor(63 * 254 * 200 / 2^16) = 48.
        EXPECT_EQ(green(1), wide ? 199u : 49u) << type;
        EXPECT_EQ(green(2), wide ? 197u : 48u) << type;
        EXPECT_EQ(green(3), 0u) << type;
        EXPECT_EQ(green(70), wide ? 199u : 49u) << type;
        EXPECT_EQ(green(71), 0u) << type;

        const uint32_t grey = wide ? 0x00808080u : 0x8410u;
        MemImg_Fill(dst.get(), nullptr, grey);
        MemImg_SetBlend(4, 0);
        // Mode 4 with P 0 through the run table: the alpha-0 pixel at destination 3 keeps its
        // grey.
        MemImg_DrawImage(dst.get(), src.get(), 1, 0, 1, nullptr);
        EXPECT_EQ(Read(dst.Img, 3, 0), grey) << type;
        // The clip right of 70 cuts off destination 70, the source's last column, so the pixel at
        // 3 now turns black.
        ClipTo(0, 0, 70, 1);
        MemImg_DrawImage(dst.get(), src.get(), 1, 0, 1, nullptr);
        EXPECT_EQ(Read(dst.Img, 3, 0), 0u) << type;
    }
}

// ---- Kernel families against the reference ------------------------------------------------------

struct Options
{
    bool Wide, Palette, RunPath;
    int Mode, Param;
    bool Blend, Bright, Alpha, Trans;
};

// Names the family, path and options of a failing draw in at most 199 characters.
std::string Describe(const Options &o, int trial)
{
    char b[200];
    std::snprintf(b, sizeof(b), "%s%s%s mode %d P %d blend %d bright %d alpha %d trans %d trial %d",
                  o.Wide ? "32-bit" : "16-bit", o.Palette ? " palette" : "", o.RunPath ? " run table" : " direct",
                  o.Mode, o.Param, o.Blend, o.Bright, o.Alpha, o.Trans, trial);
    return b;
}

// The run kinds of a source as its table records them, and the table itself.
std::vector<uint8_t> BuildRunTable(const std::vector<int> &kinds, int width, int height)
{
    // Each byte is kind << 6 | (length - 1), runs are at most 64 long, and each row ends with
    // 0xC0. Kinds {1,1,0} on a row of 3 give 0x41, 0x00 and 0xC0.
    std::vector<uint8_t> table;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width;) {
            int n = 1;
            while (x + n < width && n < 64 && kinds[y * width + x + n] == kinds[y * width + x])
                n++;
            table.push_back(uint8_t(kinds[y * width + x] << 6 | (n - 1)));
            x += n;
        }
        table.push_back(0xC0);
    }
    return table;
}

// One random draw with these options; false (with a failure added) when a byte of the
// destination's store differs from the reference.
bool DrawMatchesReference(MemImgRng &rng, const Options &o, int trial)
{
    const int type = o.Wide ? MEMIMG_COLOR_X8R8G8B8 : MEMIMG_COLOR_R5G6B5;
    // A palette source carries no alpha. A 32-bit or alpha source uses 4-byte pixels, a palette
    // source 1 byte, and a plain 16-bit source 2.
    const bool alpha = o.Alpha && !o.Palette;
    const int srcBytes = o.Palette ? 1 : o.Wide || alpha ? 4 : 2;
    const int dstBytes = o.Wide ? 4 : 2;

    // The source: a padded store, or a view inside one (not on the run-table path).
    const int sw = rng.In(1, 12), sh = rng.In(1, 8);
    // About one draw in three on the direct path uses a view inside a larger store, so the
    // source's pitch exceeds its width.
    const bool view = !o.RunPath && rng.In(0, 2) == 0;
    const int storeW = view ? sw + rng.In(1, 4) : sw, storeH = view ? sh + rng.In(1, 3) : sh;
    OwnedMemImg srcStore, srcView;
    // The pitch adds 0 to 5 bytes of padding, and the whole store, padding included, is filled
    // with random bytes.
    if (MemImg_Create(srcStore.get(), storeW, storeH, storeW * srcBytes + rng.In(0, 5), 0, type, o.Palette, alpha,
                      o.RunPath, nullptr) != 0) {
        ADD_FAILURE() << "source not made";
        return false;
    }
    MEMIMG_STORE &ss = *srcStore->Store;
    for (int i = 0; i < ss.Pitch * storeH; i++)
        ss.Buffer[i] = uint8_t(rng.Word());
    MEMIMG *src = srcStore.get();
    if (view) {
        MemImg_MakeSubView(srcView.get(), srcStore.get(), rng.In(0, storeW - sw), rng.In(0, storeH - sh), sw, sh);
        src = srcView.get();
    }
    // The palette holds 256 entries of the destination's pixel size.
    if (o.Palette)
        for (int i = 0; i < 256 * dstBytes; i++)
            static_cast<uint8_t *>(ss.Palette)[i] = uint8_t(rng.Word());

    // Pixels from a small pool, so that keys hit; alphas of 0 and 255 often.
    const MemImgPool pool = RandomPool(rng, o.Wide, o.Palette);
    const uint32_t key = pool.Key;
    std::vector<int> kinds(size_t(sw) * sh);
    ss.TransparentColor = key;
    // The run path always keys; elsewhere the key is on unless In(0, 5) gives 0.
    ss.UseTransparent = rng.In(0, 5) != 0 || o.RunPath ? 1 : 0;
    for (int y = 0; y < sh; y++)
        for (int x = 0; x < sw; x++) {
            uint32_t a = 0;
            const uint32_t v = RandomPixel(rng, pool, o.Wide, alpha, &a);
            // With alpha, the kind is 0 for alpha 0, 1 for alpha 255 and 2 between them; without
            // alpha, the key gives 0 and any other pixel 1.
            kinds[size_t(y) * sw + x] = alpha ? (a == 0 ? 0 : a == 255 ? 1 : 2) : v == key ? 0 : 1;
            Write(*src, x, y, v);
        }
    if (o.RunPath) {
        const std::vector<uint8_t> table = BuildRunTable(kinds, sw, sh);
        std::memcpy(ss.RunTable, table.data(), table.size());
        ss.RunTableValid = 1;
        // Pixels changed after the table was made: the recorded kinds still decide.
        for (int i = rng.In(0, 3); i > 0; i--)
            Write(*src, rng.In(0, sw - 1), rng.In(0, sh - 1), rng.Word());
    }

    // On the run path the destination is at least the source's size, and the source is placed
    // wholly inside it and inside the clip.
    const int dw = o.RunPath ? sw + rng.In(0, 5) : rng.In(1, 14), dh = o.RunPath ? sh + rng.In(0, 4) : rng.In(1, 10);
    GuardedDest dest;
    if (!dest.Make(rng, type, dw, dh))
        return false;

    // Placement and clip: partly outside on the direct path, wholly inside on the run-table path.
    int x, y;
    RECT clip;
    if (o.RunPath) {
        x = rng.In(0, dw - sw);
        y = rng.In(0, dh - sh);
        clip = RECT{rng.In(-3, 0), rng.In(-3, 0), dw + rng.In(0, 3), dh + rng.In(0, 3)};
    } else {
        // On the direct path the source may lie partly or wholly outside, and the clip may start 3
        // pixels before the destination and end 3 after it.
        x = rng.In(-sw, dw);
        y = rng.In(-sh, dh);
        clip = RECT{rng.In(-3, dw / 2), rng.In(-3, dh / 2), rng.In(dw / 2, dw + 3), rng.In(dh / 2, dh + 3)};
    }
    MemImg_SetClipRect(&clip);

    OwnedMemImg blend;
    if (o.Blend && !RandomBlendImage(rng, sw, sh, blend))
        return false;
    const uint32_t bright = RandomBright(rng, o.Bright);
    MemImg_SetBlend(o.Mode, o.Param);
    MemImg_SetBright(bright);
    // The run path always draws with transparency 1; the direct path picks 1 or 2.
    const int trans = o.Trans ? (o.RunPath ? 1 : rng.In(1, 2)) : 0;

    // The reference.
    std::vector<uint8_t> expected = dest.Contents();
    int mode = o.Mode;
    // Only these modes change pixels; 5, 9, 12 and -1 in CheckFamily must leave the destination as
    // it was.
    bool draws = mode == 0 || mode == 1 || mode == 2 || mode == 3 || mode == 4 || mode == 10 || mode == 11;
    // Mode 1 at P 255 is treated as mode 0, and modes 1 to 3 at P 0 draw nothing, matching the
    // refusals tested above.
    if (mode == 1 && o.Param == 255)
        mode = 0;
    if ((mode == 1 || mode == 2 || mode == 3) && o.Param == 0)
        draws = false;
    const bool transOn = trans != 0 && ss.UseTransparent != 0;
    const RefCall call = {o.Wide ? &kRef32 : &kRef16, mode, o.Param, bright, o.Bright};
    // The clip is first cut to the destination, as the draw does.
    const int cl = std::max<int>(0, clip.left), ct = std::max<int>(0, clip.top);
    const int cr = std::min<int>(dw, clip.right), cb = std::min<int>(dh, clip.bottom);
    for (int sy = 0; sy < sh && draws; sy++)
        for (int sx = 0; sx < sw; sx++) {
            const int dx = x + sx, dy = y + sy;
            if (dx < cl || dx >= cr || dy < ct || dy >= cb)
                continue;
            const uint32_t raw = Read(*src, sx, sy);
            uint32_t word = raw, a = 0, pixelKey = raw;
            // A palette index is looked up at dstBytes per entry and gives a word without alpha; a
            // 16-bit word takes bits 0 to 15 and its alpha comes from byte 2.
            if (o.Palette) {
                word = 0;
                std::memcpy(&word, static_cast<uint8_t *>(ss.Palette) + raw * dstBytes, size_t(dstBytes));
            } else if (!o.Wide) {
                word = pixelKey = raw & 0xFFFF;
                a = raw >> 16 & 0xFF;
            } else {
                a = raw >> 24;
            }
            bool skip = false, alphaForm = false;
            if (o.RunPath) {
                const int kind = kinds[size_t(sy) * sw + sx];
                skip = kind == 0;
                alphaForm = alpha && kind == 2;
            } else if (!alpha) {
                skip = transOn && pixelKey == key;
            } else if (transOn) {
                // Alpha 0 is skipped only in modes up to 3 and in 16-bit mode 10; elsewhere it is
                // drawn, as in "4 alpha 0 turns black". Every alpha short of 255 uses the alpha
                // form.
                const bool skipsZero = mode <= 3 || (!o.Wide && mode == 10);
                skip = a == 0 && skipsZero;
                alphaForm = a != 255;
            } else {
                // Without transparency the alpha form is used except in mode 0 with neither a
                // blend image nor bright.
                alphaForm = !(mode == 0 && !o.Blend && !o.Bright);
            }
            if (skip)
                continue;
            // The blend byte under the source pixel is mapped through MemImgBlendImageTable to the
            // value the operation takes.
            const int t = o.Blend ? MemImgBlendImageTable[blend->Pixels[sy * blend->Store->Pitch + sx]] : 0;
            uint8_t *at = dest.In(expected, dx, dy);
            uint32_t d = 0;
            std::memcpy(&d, at, size_t(dstBytes));
            const uint32_t out = RefOp(call, alphaForm, o.Blend, word, d, int(a), t);
            std::memcpy(at, &out, size_t(dstBytes));
        }

    // The real draw goes to the guarded view, and Difference then compares the whole store with
    // the reference.
    MemImg_DrawImage(dest.View.get(), src, x, y, trans, o.Blend ? blend.get() : nullptr);
    const std::string difference = dest.Difference(expected);
    if (difference.empty())
        return true;
    ADD_FAILURE() << Describe(o, trial) << ": " << difference << "; source " << sw << "x" << sh << " at " << x << ","
                  << y;
    return false;
}

// Every mode (and some that draw nothing), every option the family has a loop for, and the
// parameter values the rules single out; each combination on fresh random images.
void CheckFamily(bool wide, bool palette, bool runPath, uint32_t seed)
{
    MemImgRng rng(seed);
    const int modes[] = {0, 1, 2, 3, 4, 10, 11, 5, 9, 12, -1};
    for (int mode : modes)
        for (int bits = 0; bits < 16; bits++) {
            Options o = {wide, palette, runPath, mode, 0, (bits & 8) != 0, (bits & 4) != 0, (bits & 2) != 0,
                         (bits & 1) != 0};
            // Palette sources have no alpha, and the run path needs transparency on, so those
            // combinations are skipped.
            if ((palette && o.Alpha) || (runPath && !o.Trans))
                continue;
            for (int param : {0, 1, 128, 200, 254, 255, -1}) {
                // A parameter of -1 stands for a random value from 2 to 253 beside the fixed ones.
                o.Param = param >= 0 ? param : rng.In(2, 253);
                // The first mismatch ends the family, so one fault adds one failure instead of
                // thousands.
                for (int trial = 0; trial < 3; trial++)
                    if (!DrawMatchesReference(rng, o, trial))
                        return;
            }
        }
}

TEST_F(MemImgDrawTest, Direct32BitKernelsMatchTheReference)
{
    // Each family has its own fixed seed, so its random images repeat run after run.
    CheckFamily(true, false, false, 32);
}

TEST_F(MemImgDrawTest, Direct16BitKernelsMatchTheReference)
{
    CheckFamily(false, false, false, 16);
}

TEST_F(MemImgDrawTest, RunTableKernelsMatchTheReference)
{
    CheckFamily(true, false, true, 132);
    CheckFamily(false, false, true, 116);
}

TEST_F(MemImgDrawTest, PaletteKernelsMatchTheReference)
{
    for (bool runPath : {false, true}) {
        CheckFamily(true, true, runPath, 232);
        CheckFamily(false, true, runPath, 216);
    }
}

}  // namespace
