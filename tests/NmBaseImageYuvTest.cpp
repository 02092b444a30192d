// YUV movie frames: the full-range conversion's values, the six layouts of one set of samples
// giving one picture and matching planes, partial groups, small destinations, and the
// limited-range tables of module start-up.
#include "NmBaseImage.h"
#include "NmFile.h"

#include "NmTestImages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Nimbal;
using NimbalTest::OwnedImage;

namespace {

using Bytes = std::vector<uint8_t>;
using ToImage = int (*)(const uint8_t *, int, int, BASEIMG *);
using ToPlanes = int (*)(const uint8_t *, int, int, uint8_t *, uint8_t *);

enum Layout { NV11, NV12, YV12, YUY2, UYVY, YVYU };

struct LayoutFns
{
    Layout Kind;
    const char *Name;
    ToImage Image;
    ToPlanes Planes;
};

const LayoutFns kLayouts[] = {
    {NV11, "NV11", YuvFrame_NV11ToX8R8G8B8, YuvFrame_NV11ToPlanes},
    {NV12, "NV12", YuvFrame_NV12ToX8R8G8B8, YuvFrame_NV12ToPlanes},
    {YV12, "YV12", YuvFrame_YV12ToX8R8G8B8, YuvFrame_YV12ToPlanes},
    {YUY2, "YUY2", YuvFrame_YUY2ToX8R8G8B8, YuvFrame_YUY2ToPlanes},
    {UYVY, "UYVY", YuvFrame_UYVYToX8R8G8B8, YuvFrame_UYVYToPlanes},
    {YVYU, "YVYU", YuvFrame_YVYUToX8R8G8B8, YuvFrame_YVYUToPlanes},
};

// Samples whose chroma is constant over 4 x 2 blocks, so that every layout can hold them.
struct Samples
{
    int W, H;
    Bytes Y, U, V;   // Y per pixel; U and V per pixel too (equal within a block)
    uint8_t y(int x, int yy) const { return Y[size_t(yy) * W + x]; }
    uint8_t u(int x, int yy) const { return U[size_t(yy) * W + x]; }
    uint8_t v(int x, int yy) const { return V[size_t(yy) * W + x]; }
};

// Y changes with every pixel, while U and V change only every 4 columns and every 2 rows. For
// example, pixel (5, 3) has Y = (145 + 159 + 3) mod 256 = 51, U = 70 + 40 + 20 = 130 and V = 230 -
// 50 - 30 = 150.
Samples MakeSamples(int w, int h)
{
    Samples s{w, h, Bytes(size_t(w) * h), Bytes(size_t(w) * h), Bytes(size_t(w) * h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s.Y[size_t(y) * w + x] = uint8_t(x * 29 + y * 53 + 3);
            s.U[size_t(y) * w + x] = uint8_t((x / 4) * 70 + (y / 2) * 40 + 20);
            s.V[size_t(y) * w + x] = uint8_t(230 - (x / 4) * 50 - (y / 2) * 30);
        }
    return s;
}

// Builds the byte stream for a layout from the samples. The first three layouts are the Y plane
// followed by chroma; the others pack each pixel pair into four bytes. The width must be even,
// because the packed loop reads column x + 1.
Bytes Frame(Layout layout, const Samples &s)
{
    const int w = s.W, h = s.H;
    Bytes f;
    if (layout == NV11 || layout == NV12 || layout == YV12) {
        f = s.Y;
        // NV11 stores one U,V pair per 4 pixels of every row, so 8 x 4 samples give 32 + 16 bytes.
        if (layout == NV11) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; x += 4)
                    f.insert(f.end(), {s.u(x, y), s.v(x, y)});
        } else if (layout == NV12) {
            // NV12 interleaves one U,V pair per 2 x 2 block.
            for (int y = 0; y < h; y += 2)
                for (int x = 0; x < w; x += 2)
                    f.insert(f.end(), {s.u(x, y), s.v(x, y)});
        } else {
            // YV12 stores the V plane first and then the U plane, each with one byte per 2 x 2
            // block.
            for (int y = 0; y < h; y += 2)
                for (int x = 0; x < w; x += 2)
                    f.push_back(s.v(x, y));
            for (int y = 0; y < h; y += 2)
                for (int x = 0; x < w; x += 2)
                    f.push_back(s.u(x, y));
        }
        return f;
    }
    // 8 x 4 samples give 64 bytes here: four bytes per pixel pair.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            const uint8_t y0 = s.y(x, y), y1 = s.y(x + 1, y), u = s.u(x, y), v = s.v(x, y);
            if (layout == YUY2)
                f.insert(f.end(), {y0, u, y1, v});
            else if (layout == UYVY)
                f.insert(f.end(), {u, y0, v, y1});
            else
                f.insert(f.end(), {y0, v, y1, u});
        }
    return f;
}

// Where the pair of pixel (x, y) lies in a layout's chroma plane.
size_t ChromaAt(Layout layout, int w, int x, int y)
{
    // The planes output always interleaves U then V, but its row spacing depends on the layout.
    // For w = 8 and pixel (5, 3): NV11 gives 3*4 + 1*2 = 14, NV12 and YV12 give 1*8 + 2*2 = 12,
    // and the packed layouts give 3*8 + 2*2 = 28.
    if (layout == NV11)
        return size_t(y) * (w / 2) + (x / 4) * 2;
    if (layout == NV12 || layout == YV12)
        return size_t(y / 2) * w + (x / 2) * 2;
    return size_t(y) * w + (x / 2) * 2;
}

uint32_t Pixel(const BASEIMG &img, int x, int y)
{
    uint32_t v;
    // Reads the 32-bit pixel through memcpy, so no aligned uint32_t access is needed. The row
    // offset comes from Pitch, not from the width.
    std::memcpy(&v, static_cast<const uint8_t *>(img.Pixels) + y * img.Pitch + x * 4, 4);
    return v;
}

}  // namespace

// Each case is one 2 x 1 YUY2 frame with the same Y in both pixels, so both output pixels must
// equal the expected value. In every expectation the top byte is 0xFF and Y passes straight
// through to gray.
TEST(BaseImageYuvTest, FullRangeValues)
{
    struct Case
    {
        uint8_t Y, U, V;
        uint32_t Expect;
    } cases[] = {
        {255, 128, 128, 0xFFFFFFFF},
        {0, 128, 128, 0xFF000000},
        {16, 128, 128, 0xFF101010},   // no offset of 16: full range
        {128, 255, 128, 0xFF8054FF},  // blue clipped, green 84, red 128
    };
    for (const Case &c : cases) {
        const Bytes frame = {c.Y, c.U, c.Y, c.V};   // one YUY2 pair
        OwnedImage img;
        ASSERT_EQ(AllocBaseImageX8R8G8B8(2, 1, &img.Img), 0);
        ASSERT_EQ(YuvFrame_YUY2ToX8R8G8B8(frame.data(), 2, 1, &img.Img), 0);
        EXPECT_EQ(Pixel(img.Img, 0, 0), c.Expect) << int(c.Y) << " " << int(c.U);
        EXPECT_EQ(Pixel(img.Img, 1, 0), c.Expect);
    }
}

// 8 x 4 holds two NV11 groups across and two 2-row groups down, so a misplaced group cannot match
// by accident.
TEST(BaseImageYuvTest, SixLayoutsOfOneFrameGiveOnePictureAndMatchingPlanes)
{
    const int w = 8, h = 4;
    const Samples s = MakeSamples(w, h);
    OwnedImage reference;
    for (const LayoutFns &l : kLayouts) {
        const Bytes frame = Frame(l.Kind, s);
        OwnedImage img;
        ASSERT_EQ(AllocBaseImageX8R8G8B8(w, h, &img.Img), 0);
        ASSERT_EQ(l.Image(frame.data(), w, h, &img.Img), 0) << l.Name;
        // The first layout converted, NV11, becomes the reference by swapping image records
        // instead of copying pixels; every later layout must then match it exactly.
        if (!reference.Img.Pixels) {
            std::swap(reference.Img, img.Img);
            continue;
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(Pixel(img.Img, x, y), Pixel(reference.Img, x, y)) << l.Name << " " << x << "," << y;
    }
    for (const LayoutFns &l : kLayouts) {
        const Bytes frame = Frame(l.Kind, s);
        // Both planes start as 0xEE, so a byte the converter never writes keeps that value. w*h
        // bytes is enough for the widest chroma plane, whose last index for the packed layouts is
        // 31.
        Bytes yPlane(size_t(w) * h, 0xEE), uvPlane(size_t(w) * h, 0xEE);
        ASSERT_EQ(l.Planes(frame.data(), w, h, yPlane.data(), uvPlane.data()), 0) << l.Name;
        // The Y plane comes out whole even from the packed layouts, where the Y bytes are
        // interleaved with chroma.
        EXPECT_EQ(yPlane, s.Y) << l.Name;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t c = ChromaAt(l.Kind, w, x, y);
                ASSERT_EQ(uvPlane[c], s.u(x, y)) << l.Name << " U at " << x << "," << y;
                ASSERT_EQ(uvPlane[c + 1], s.v(x, y)) << l.Name << " V at " << x << "," << y;
            }
    }
}

// The frame is filled entirely with 200, so the test checks only which pixels change, not their
// values.
TEST(BaseImageYuvTest, PartialGroupsAndSmallDestinations)
{
    // A 5 x 3 NV12 frame writes the 4 x 2 area and leaves the last column and row.
    Bytes frame(5 * 3 + 2 * 2 * 2, 200);
    OwnedImage img;
    ASSERT_EQ(AllocBaseImageX8R8G8B8(5, 3, &img.Img), 0);
    // A pixel that keeps 0x5A5A5A5A was not written: (3, 1) lies inside the 4 x 2 area, (4, 0) is
    // in the last column and (0, 2) is in the last row.
    std::memset(img.Img.Pixels, 0x5A, size_t(img.Img.Pitch) * 3);
    ASSERT_EQ(YuvFrame_NV12ToX8R8G8B8(frame.data(), 5, 3, &img.Img), 0);
    EXPECT_NE(Pixel(img.Img, 3, 1), 0x5A5A5A5Au);
    EXPECT_EQ(Pixel(img.Img, 4, 0), 0x5A5A5A5Au);
    EXPECT_EQ(Pixel(img.Img, 0, 2), 0x5A5A5A5Au);

    // A destination smaller than the frame is not written.
    OwnedImage small;
    // This destination is one column narrower than the 5 x 3 frame; every layout must return -1
    // and leave pixel (0, 0) untouched.
    ASSERT_EQ(AllocBaseImageX8R8G8B8(4, 3, &small.Img), 0);
    std::memset(small.Img.Pixels, 0x5A, size_t(small.Img.Pitch) * 3);
    for (const LayoutFns &l : kLayouts)
        EXPECT_EQ(l.Image(frame.data(), 5, 3, &small.Img), -1) << l.Name;
    EXPECT_EQ(Pixel(small.Img, 0, 0), 0x5A5A5A5Au);
}

TEST(BaseImageYuvTest, StartUpBuildsTheLimitedRangeTables)
{
    // The tables are built by BaseImage_Initialize, so they are read only after it returns 0.
    File_Initialize();
    ASSERT_EQ(BaseImage_Initialize(), 0);
    EXPECT_EQ(YuvClampTable[0], 0);
    EXPECT_EQ(YuvClampTable[512], 0);
    EXPECT_EQ(YuvClampTable[767], 255);
    EXPECT_EQ(YuvClampTable[1279], 255);
    // Limited range takes Y = 16 as black, so the Y table is zero there. At 235 it is 219 steps
    // above black, each worth 19070.
    EXPECT_EQ(YuvYTable[16], 0);
    EXPECT_EQ(YuvYTable[235], 219 * 19070);
    // U is measured from 128, so U = 0 lies 128 steps away and contributes 128 * 6406 to green.
    EXPECT_EQ(YuvUToGTable[0], 128 * 6406);
    // Releases what start-up built; the test reads the tables only between the two calls.
    BaseImage_Terminate();
}
