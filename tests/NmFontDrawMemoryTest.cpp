// Memory drawing: the pixels a memory-cache glyph writes into a software image at 8, 16 and 32
// bits for each kind of cache value, with and without the over flag, clipped, and turned for
// vertical text; and a string drawn through the layout into an image.
#include "NmFont.h"

#include "NmGraphics.h"
#include "NmMemImg.h"

#include "NmTestFontFiles.h"
#include "NmGraphicsSession.h"
#include "NmTestFontRenderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

constexpr uint32_t kOld = 0x77777777;

// A test-made image of w x h pixels of the given size, framed by guard pixels that a write
// outside the image would change.
struct TestImage
{
    TestImage(int w, int h, int bytes) : Bytes(bytes), W(w), H(h), Data(size_t((h + 2) * (w + 2) * bytes), 0x77)
    {
        Store.Pitch = (w + 2) * bytes;
        Image.Marker = MEMIMG_MARKER;
        Image.Width = w;
        Image.Height = h;
        Image.Store = &Store;
        Image.Pixels = Data.data() + Store.Pitch + bytes;
    }
    uint32_t At(int x, int y) const
    {
        uint32_t v = 0;
        std::memcpy(&v, Image.Pixels + y * Store.Pitch + x * Bytes, size_t(Bytes));
        return Bytes == 4 ? v : v & ((1u << (8 * Bytes)) - 1);
    }
    bool GuardsIntact() const
    {
        for (int y = -1; y <= H; y++)
            for (int x = -1; x <= W; x++)
                if ((y < 0 || y == H || x < 0 || x == W) && At(x, y) != (kOld & ((Bytes == 4) ? ~0u : (1u << (8 * Bytes)) - 1)))
                    return false;
        return true;
    }
    int Bytes, W, H;
    std::vector<uint8_t> Data;
    MEMIMG_STORE Store = {};
    MEMIMG Image = {};
};

const RECT kAll = {-100, -100, 100, 100};

}  // namespace

// Each kind of cache value at each depth: the covered pixel's value, and an uncovered pixel
// with and without the over flag.
TEST(FontDrawMemoryTest, CacheValuesBecomePixels)
{
    struct Row
    {
        uint32_t FontType;
        int Bits;          // of the cache
        uint8_t Value;     // one cache byte (1-bit caches: the top bit is the pixel)
        int Depth;
        uint32_t Color, Edge;
        int Bytes;         // written pixel size; 0: nothing written
        uint32_t Expected;
    };
    const Row rows[] = {
        {NM_FONTTYPE_NORMAL, 1, 0x80, 8, 0x12, 0x34, 1, 0x12},
        {NM_FONTTYPE_NORMAL, 1, 0x80, 16, 0xF800, 0x001F, 2, 0xF800},
        {NM_FONTTYPE_NORMAL, 1, 0x80, 32, 0x123456, 0x654321, 4, 0x123456},
        {NM_FONTTYPE_EDGE, 8, 1, 8, 0x12, 0x34, 1, 0x12},
        {NM_FONTTYPE_EDGE, 8, 2, 8, 0x12, 0x34, 1, 0x34},
        {NM_FONTTYPE_EDGE, 8, 2, 16, 0xF800, 0x001F, 2, 0x001F},
        {NM_FONTTYPE_EDGE, 8, 1, 32, 0x123456, 0x654321, 4, 0x123456},
        // Anti-aliased: level 15 is alpha 240; 16-bit screens keep the colour in the low half
        // and the alpha in bits 16-23 of a 32-bit pixel; 8-bit screens draw none.
        {NM_FONTTYPE_ANTIALIASING, 8, 15, 32, 0x123456, 0, 4, 0xF0123456},
        {NM_FONTTYPE_ANTIALIASING_8X8, 8, 3, 32, 0x123456, 0, 4, 0x30123456},
        {NM_FONTTYPE_ANTIALIASING, 8, 15, 16, 0xF800, 0, 4, 0x00F0F800},
        {NM_FONTTYPE_ANTIALIASING, 8, 15, 8, 0x12, 0, 0, 0},
        // Anti-aliased edge: full body; edge only; a mix with w = b x 4096 / alpha.
        {NM_FONTTYPE_ANTIALIASING_EDGE, 8, 0x0F, 32, 0xFF0000, 0x0000FF, 4, 0xFFFF0000},
        {NM_FONTTYPE_ANTIALIASING_EDGE, 8, 0x40, 32, 0xFF0000, 0x0000FF, 4, 0x400000FF},
        // b 7, g 15: alpha 232, w 123: red 255 x 123 / 256 = 122, blue 255 - 122 = 133.
        {NM_FONTTYPE_ANTIALIASING_EDGE, 8, 0xF7, 32, 0xFF0000, 0x0000FF, 4, 0xE87A0085},
        // The same in 5-6-5: red 31 x 123 / 256 = 14, blue 31 - 14 = 17.
        {NM_FONTTYPE_ANTIALIASING_EDGE_16X16, 8, 0xF7, 16, 0xF800, 0x001F, 4, 0x00E87011},
        {NM_FONTTYPE_ANTIALIASING_EDGE, 8, 0x0F, 16, 0xF800, 0x001F, 4, 0x00FFF800},
    };
    for (const Row &row : rows) {
        for (int over = 0; over < 2; over++) {
            const int bytes = row.Bytes != 0 ? row.Bytes : row.Depth / 8;
            TestImage image(4, 3, bytes);
            // A 2 x 1 glyph: the value, then an empty pixel.
            const uint8_t cache[2] = {row.Value, 0};
            Font_WriteGlyphPixels(&image.Image, row.Depth, kAll, over, row.FontType, cache, 2, row.Bits, 0, 0, 2, 1, 1,
                                  1, 0, row.Color, row.Edge);
            const uint32_t mask = bytes == 4 ? ~0u : (1u << (8 * bytes)) - 1;
            const char *what = over ? "over" : "not over";
            if (row.Bytes == 0) {
                EXPECT_EQ(image.At(1, 1), kOld & mask) << "row " << (&row - rows);
                continue;
            }
            EXPECT_EQ(image.At(1, 1), row.Expected) << "row " << (&row - rows) << ", " << what;
            EXPECT_EQ(image.At(2, 1), over ? kOld & mask : 0u) << "row " << (&row - rows) << ", " << what;
            EXPECT_EQ(image.At(3, 1), kOld & mask);
            EXPECT_TRUE(image.GuardsIntact());
        }
    }
}

// A 3 x 2 one-bit glyph (rows 101 and 011) placed, clipped and turned.
TEST(FontDrawMemoryTest, PlacementClippingAndVerticalText)
{
    const uint8_t cache[4] = {0xA0, 0, 0x60, 0};   // pitch 2: the glyph at source (0, 0)
    struct Row
    {
        RECT Clip;
        int Left, Top, Vertical;
        std::vector<const char *> Picture;   // 5 x 4; '#' colour, '.' untouched
    };
    const Row rows[] = {
        {kAll, 1, 1, 0, {".....", ".#.#.", "..##.", "....."}},
        // The clip (and the image) cut a column and a row; the rest stays in place.
        {{2, 2, 100, 100}, 1, 1, 0, {".....", ".....", "..##.", "....."}},
        {kAll, 3, 2, 0, {".....", ".....", "...#.", "....#"}},
        {kAll, -1, -1, 0, {"##...", ".....", ".....", "....."}},
        // Turned a quarter clockwise: source row 0 is the right column, source column 0 the top
        // row; the box is 2 wide and 3 high.
        {kAll, 1, 0, 1, {"..#..", ".#...", ".##..", "....."}},
        {{0, 0, 5, 2}, 1, 0, 1, {"..#..", ".#...", ".....", "....."}},
        {kAll, 4, 2, 1, {".....", ".....", ".....", "....#"}},
    };
    for (const Row &row : rows) {
        TestImage image(5, 4, 4);
        Font_WriteGlyphPixels(&image.Image, 32, row.Clip, 1, NM_FONTTYPE_NORMAL, cache, 2, 1, 0, 0, 3, 2, row.Left,
                              row.Top, row.Vertical, 0x00ABCDEF, 0);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 5; x++)
                EXPECT_EQ(image.At(x, y), row.Picture[size_t(y)][x] == '#' ? 0x00ABCDEFu : kOld)
                    << "row " << (&row - rows) << " at " << x << ", " << y;
        EXPECT_TRUE(image.GuardsIntact()) << "row " << (&row - rows);
    }
}

namespace {

class FontDrawMemoryLayoutTest : public FontRendererFixture
{
};

}  // namespace

// A memory-cache font draws a string's glyphs into an image, each where the layout puts it:
// the pixels set are the cache's own, moved by the pen.
TEST_F(FontDrawMemoryLayoutTest, AStringIsWrittenWhereTheLayoutPutsIt)
{
    UseMemoryCaches(true);
    TestFile f;
    f.Glyphs = {Glyph('A', 0, false), Glyph('B', 0, true, 11, 13)};
    const std::vector<uint8_t> file = BuildFontFile(f);
    FONT_CREATE_PARAM param;
    Font_InitCreateParams(&param);
    const int font = Font_LoadFromFileImage(&param, file.data(), int(file.size()), 0, -1, 0);
    ASSERT_NE(font, -1);
    FONT_HANDLE_DATA *data = Data(font);
    ASSERT_EQ(data->UseTextureCache, 0);
    const int bitsBefore = GraphicsScreenState.ColorBits;
    GraphicsScreenState.ColorBits = 32;

    TestImage image(64, 40, 4);
    FONT_LAYOUT_REQUEST r = {};
    r.Draw = 1;
    r.Text = L"AB";
    r.Length = -1;
    r.Font = data;
    r.X = 5;
    r.Y = 7;
    r.Dest = &image.Image;
    r.Clip = {0, 0, 64, 40};
    r.Over = 1;
    r.Color = 0xFFFFFF;
    r.IntCoords = 1;
    EXPECT_EQ(Font_DrawOrMeasureCore(r), 9 + 13);
    EXPECT_TRUE(image.GuardsIntact());
    // Each glyph's cell bits reappear at pen + offset: 'A' at (5 + 1, 7 + 3), 'B' at (5 + 9 + 1, 7 + 3).
    int expected = 0, found = 0;
    for (const auto &[code, pen] : {std::pair<wchar_t, int>{L'A', 0}, {L'B', 9}}) {
        int ox = 0, oy = 0;
        FONT_HANDLE_DATA *holder = nullptr;
        const FONT_CACHE_CELL *cell = Font_CacheLookupGlyph(data, code, 0, &holder, &ox, &oy, 1, 0);
        ASSERT_NE(cell, nullptr);
        const int side = data->Info.MaxWidth;
        for (int y = 0; y < cell->Height; y++)
            for (int x = 0; x < cell->Width; x++) {
                const uint8_t byte = data->MemCache[(cell->Row * side + y) * data->MemCachePitch + x / 8];
                const bool set = (byte >> (7 - x % 8)) & 1;
                expected += set;
                const uint32_t pixel = image.At(5 + pen + cell->OffsetX + x, 7 + cell->OffsetY + y);
                EXPECT_EQ(pixel, set ? 0xFFFFFFu : kOld);
            }
    }
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 64; x++)
            found += image.At(x, y) == 0xFFFFFF;
    EXPECT_GT(expected, 0);
    EXPECT_EQ(found, expected);
    // Memory drawing neither scales nor rotates.
    r.Scale = 1;
    r.ScaleX = r.ScaleY = 2;
    EXPECT_EQ(Font_DrawOrMeasureCore(r), -1);
    EXPECT_EQ(GraphicsDrawState.TextColorMode, 0);
    GraphicsScreenState.ColorBits = bitsBefore;
    Handle_Delete(font, 0, 0);
}

// On a software screen the public call writes the glyphs into the screen, directly or, while a
// blend mode is in force, through the work image blended like any image.
namespace {

class FontDrawSoftwareTest : public FontFixture
{
protected:
    void SetUp() override
    {
        session_ = std::make_unique<GraphicsSession>(GraphicsSession::Software, 64, 48);
        ASSERT_EQ(session_->StartResult(), 0);
        FontFixture::SetUp();
    }
    void TearDown() override
    {
        FontFixture::TearDown();
        session_.reset();
    }
    std::unique_ptr<GraphicsSession> session_;
};

}  // namespace

TEST_F(FontDrawSoftwareTest, DirectAndBlendedThroughTheWorkImage)
{
    TestFile f;
    f.Glyphs = {Glyph('A', 0, false)};
    const std::vector<uint8_t> file = BuildFontFile(f);
    FONT_CREATE_PARAM param;
    Font_InitCreateParams(&param);
    const int font = Font_LoadFromFileImage(&param, file.data(), int(file.size()), 0, -1, 0);
    ASSERT_NE(font, -1);
    ASSERT_EQ(Font_GetHandleData(font)->UseTextureCache, 0);
    MEMIMG &screen = GraphicsScreenState.MainScreenImage;
    const auto pixel = [&screen](int x, int y) {
        uint32_t v = 0;
        std::memcpy(&v, screen.Pixels + y * screen.Store->Pitch + x * 4, 4);
        return v & 0xFFFFFF;
    };
    MemImg_Fill(&screen, nullptr, 0);
    ASSERT_EQ(DrawTextWithFontW(5, 6, L"A", -1, MakeScreenColor(255, 255, 255), font, 0, 0), 0);
    std::vector<bool> ink;
    int count = 0;
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) {
            ink.push_back(pixel(x, y) != 0);
            count += pixel(x, y) != 0;
            if (pixel(x, y) != 0) {
                EXPECT_EQ(pixel(x, y), 0xFFFFFFu);
                // Inside the glyph's image box, 1 right of the pen and 3 down.
                EXPECT_TRUE(x >= 6 && x < 6 + 7 && y >= 9 && y < 9 + 9) << x << ", " << y;
            }
        }
    EXPECT_GT(count, 0);

    MemImg_Fill(&screen, nullptr, 0);
    SetBlendMode(1, 128);
    ASSERT_EQ(DrawTextWithFontW(5, 6, L"A", -1, MakeScreenColor(255, 255, 255), font, 0, 0), 0);
    SetBlendMode(0, 255);
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) {
            const uint32_t v = pixel(x, y);
            if (ink[size_t(y * 64 + x)]) {
                EXPECT_NEAR(int(v & 0xFF), 128, 2) << x << ", " << y;
            } else {
                EXPECT_EQ(v, 0u) << x << ", " << y;
            }
        }
    Handle_Delete(font, 0, 0);
}
