// The glyph cell writer without GDI or a device: fonts made by hand with a memory cache or a
// texture cache image of each format, fed small source bitmaps of every kind.
#include "NmFont.h"
#include "NmGraphics.h"
#include "NmMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

using namespace Nimbal;

namespace {

enum CACHE_KIND { MEM, TEX16, TEX32, TEX16PM, TEX32PM, PAL16, PAL256 };

const char *CacheName(CACHE_KIND c)
{
    static const char *names[] = {"memory", "16-bit", "32-bit", "16-bit premultiplied", "32-bit premultiplied",
                                  "palette 16", "palette 256"};
    return names[c];
}

// A font block with a cache of its own, as the set-up leaves it, but made without a device:
// cells of side S in two columns.
class CellFont
{
public:
    CellFont(uint32_t type, int edge, CACHE_KIND cache, int side = 16, int cells = 4)
    {
        f = static_cast<FONT_HANDLE_DATA *>(NM_CALLOC(sizeof(FONT_HANDLE_DATA)));
        f->FontType = type;
        f->EdgeSize = uint32_t(edge);
        f->Info.MaxWidth = uint16_t(side);
        f->Info.Height = uint16_t(side);
        f->CellCount = cells;
        const bool antiAlias = (type & kFontTypeAntiAliasBit) != 0;
        if (cache == MEM) {
            f->MemCacheBitsPerPixel = type == NM_FONTTYPE_NORMAL ? 1 : 8;
            f->CacheWidth = side;
            f->CacheHeight = cells * side;
            f->CacheRows = cells;
            f->MemCachePitch = (side * int(f->MemCacheBitsPerPixel) + 7) / 8;
            f->MemCache = static_cast<uint8_t *>(NM_CALLOC(uint64_t(f->MemCachePitch) * f->CacheHeight));
        } else {
            f->UseTextureCache = 1;
            f->TextureBitDepth = cache == TEX32 || cache == TEX32PM ? 32 : 16;
            f->PremultipliedAlpha = cache == TEX16PM || cache == TEX32PM;
            f->CacheRows = (cells + 1) / 2;
            f->CacheWidth = 2 * side;
            f->CacheHeight = f->CacheRows * side;
            COLORFORMAT format;
            if (cache == PAL16 || cache == PAL256) {
                InitColorFormatPalette(&format);
                format.MaxPaletteIndex = cache == PAL16 ? 15 : 255;
            } else {
                format = *GetTextureFormatDesc(antiAlias, !antiAlias, f->TextureBitDepth == 32, 0);
            }
            const int width = f->CacheWidth * ((type & kFontTypeEdgeBit) ? 2 : 1);
            EXPECT_EQ(AllocBaseImageWithFormat(width, f->CacheHeight, &format, &f->CacheImage), 0);
            std::memset(f->CacheImage.Pixels, 0xA5, size_t(f->CacheImage.Pitch) * f->CacheHeight);
        }
        // Exactly the set-up's size, so that the heap check sees any overrun.
        f->WorkBufferSize = uint32_t((side + 4) * (side + 4));
        f->WorkBuffer = static_cast<uint8_t *>(NM_ALLOC(f->WorkBufferSize));
        if (edge > 4) {
            COLORFORMAT format;
            InitColorFormatPalette(&format);
            AllocBaseImageWithFormat(2 * edge + 1, 2 * edge + 1, &format, &f->EdgeBrush);
            PaintBaseImage(&f->EdgeBrush, 0, 0, 0, 0);
            DrawBaseImageCircle(&f->EdgeBrush, edge, edge, edge, 255, 255, 255, 0, 1);
        }
        Font_ClearCache(f);
    }

    ~CellFont()
    {
        NM_FREE(f->MemCache);
        NM_FREE(f->WorkBuffer);
        FreeBaseImage(&f->CacheImage);
        FreeBaseImage(&f->EdgeBrush);
        NM_FREE(f);
    }

    int Write(int kind, const std::vector<uint8_t> &image, uint32_t width, uint32_t height, uint32_t pitch,
              int cell = 0, uint32_t code = 'A', int top = 0, int advance = 10)
    {
        return Font_CacheWriteGlyphImage(f, &f->Cells[cell], code, 0, 0, kind, image.data(), width, height, pitch, 0,
                                         top, advance, 1);
    }

    // A pixel of cell 0 relative to where the glyph body starts (the edge half with edge set).
    uint32_t Pixel(int x, int y, bool edgeHalf = false) const
    {
        const int e = int(f->EdgeSize);
        if (!f->UseTextureCache) {
            const uint8_t *row = f->MemCache + (y + e) * f->MemCachePitch;
            if (f->MemCacheBitsPerPixel == 1)
                return (row[(x + e) / 8] >> (7 - (x + e) % 8)) & 1;
            return row[x + e];
        }
        const int px = 1 + e + x + (edgeHalf ? f->CacheWidth : 0), py = 1 + e + y;
        const uint8_t *row = static_cast<const uint8_t *>(f->CacheImage.Pixels) + py * f->CacheImage.Pitch;
        switch (f->CacheImage.Format.BytesPerPixel) {
        case 1: return row[px];
        case 2: return reinterpret_cast<const uint16_t *>(row)[px];
        default: return reinterpret_cast<const uint32_t *>(row)[px];
        }
    }

    // Cell 0's pixels in the edge half (or the memory cache) that equal a value.
    int CountEdge(uint32_t value) const
    {
        const int side = f->Info.MaxWidth, e = int(f->EdgeSize);
        int n = 0;
        for (int y = -e; y < side - e - (f->UseTextureCache ? 1 : 0); y++)
            for (int x = -e; x < side - e - (f->UseTextureCache ? 1 : 0); x++)
                n += Pixel(x, y, true) == value;
        return n;
    }

    FONT_HANDLE_DATA *f;
};

// Source bitmaps: one byte per pixel rows, or packed bits.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> values)
{
    return std::vector<uint8_t>(values);
}

class CellWriterTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { Font_BuildLevelTables(); }
    void SetUp() override { blocksBefore_ = Memory_GetBlockCount(); }
    void TearDown() override
    {
        EXPECT_EQ(Memory_GetBlockCount(), blocksBefore_);
        EXPECT_EQ(Memory_CheckHeaps(), 0);
    }
    int blocksBefore_ = 0;
};

}  // namespace

TEST_F(CellWriterTest, LevelTables)
{
    EXPECT_EQ(GlyphBitCount[0xB5], 5);
    EXPECT_EQ(GlyphLevel8To16[255], 16);
    EXPECT_EQ(GlyphLevel8To16[128], 8);
    EXPECT_EQ(GlyphLevel8To64[255], 64);
    const uint8_t fourTo16[16] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t fourTo64[16] = {0, 4, 8, 12, 17, 21, 25, 29, 34, 38, 42, 46, 51, 55, 59, 64};
    EXPECT_EQ(std::memcmp(GlyphLevel4To16, fourTo16, 16), 0);
    EXPECT_EQ(std::memcmp(GlyphLevel4To64, fourTo64, 16), 0);
    EXPECT_EQ(GlyphLevel64To255[1], 3);
    EXPECT_EQ(GlyphLevel64To255[64], 255);
}

// One source pixel of each level through every destination the font types reach.
TEST_F(CellWriterTest, BodyPixelsOfEveryKindAndCache)
{
    struct Row
    {
        uint32_t type;
        CACHE_KIND cache;
        int kind;
        uint8_t level;
        uint32_t expected;
    };
    const Row rows[] = {
        {NM_FONTTYPE_NORMAL, TEX16, FONT_GLYPH_1BIT, 0x80, 0xFFFF},   // A1R5G5B5 with alpha test
        {NM_FONTTYPE_NORMAL, TEX16, FONT_GLYPH_1BIT, 0x00, 0x7FFF},
        {NM_FONTTYPE_NORMAL, TEX16PM, FONT_GLYPH_1BIT, 0x80, 0xFFFF},
        {NM_FONTTYPE_NORMAL, TEX16PM, FONT_GLYPH_1BIT, 0x00, 0},
        {NM_FONTTYPE_NORMAL, TEX32, FONT_GLYPH_TEXTOUT, 9, 0xFFFFFFFF},
        {NM_FONTTYPE_NORMAL, PAL16, FONT_GLYPH_1BIT, 0x80, 15},
        {NM_FONTTYPE_NORMAL, PAL256, FONT_GLYPH_TEXTOUT, 1, 255},
        {NM_FONTTYPE_ANTIALIASING, MEM, FONT_GLYPH_LEVEL16, 16, 15},
        {NM_FONTTYPE_ANTIALIASING, MEM, FONT_GLYPH_LEVEL16, 8, 7},
        {NM_FONTTYPE_ANTIALIASING, MEM, FONT_GLYPH_LEVEL16, 1, 0},
        {NM_FONTTYPE_ANTIALIASING, MEM, FONT_GLYPH_LEVEL64, 64, 15},   // >> 2
        {NM_FONTTYPE_ANTIALIASING, MEM, FONT_GLYPH_LEVEL255, 128, 7},  // 16 x 128 / 255
        {NM_FONTTYPE_ANTIALIASING_4X4, MEM, FONT_GLYPH_4BIT, 0xF0, 15},
        {NM_FONTTYPE_ANTIALIASING_4X4, MEM, FONT_GLYPH_4BIT, 0x10, 1},
        {NM_FONTTYPE_ANTIALIASING, TEX16, FONT_GLYPH_LEVEL16, 16, 0xFFFF},   // A4R4G4B4: alpha 15
        {NM_FONTTYPE_ANTIALIASING, TEX16, FONT_GLYPH_LEVEL16, 1, 0x0FFF},
        {NM_FONTTYPE_ANTIALIASING, TEX16, FONT_GLYPH_LEVEL16, 0, 0x0FFF},
        {NM_FONTTYPE_ANTIALIASING, TEX16PM, FONT_GLYPH_LEVEL16, 16, 0xFFFF},
        {NM_FONTTYPE_ANTIALIASING, TEX16PM, FONT_GLYPH_LEVEL16, 5, 0x5555},
        {NM_FONTTYPE_ANTIALIASING, TEX16PM, FONT_GLYPH_LEVEL16, 0, 0},
        {NM_FONTTYPE_ANTIALIASING, TEX32, FONT_GLYPH_LEVEL16, 16, 0xFFFFFFFF},   // alpha 255
        {NM_FONTTYPE_ANTIALIASING, TEX32, FONT_GLYPH_LEVEL16, 1, 0x0FFFFFFF},
        {NM_FONTTYPE_ANTIALIASING, TEX32, FONT_GLYPH_LEVEL16, 0, 0x00FFFFFF},
        {NM_FONTTYPE_ANTIALIASING, TEX32, FONT_GLYPH_LEVEL64, 64, 0xFCFFFFFF},   // alpha 252
        {NM_FONTTYPE_ANTIALIASING, TEX32, FONT_GLYPH_LEVEL64, 1, 0x00FFFFFF},
        {NM_FONTTYPE_ANTIALIASING, TEX32, FONT_GLYPH_LEVEL255, 128, 0x80FFFFFF},
        {NM_FONTTYPE_ANTIALIASING, TEX32PM, FONT_GLYPH_LEVEL16, 16, 0xFFFFFFFF},
        {NM_FONTTYPE_ANTIALIASING, TEX32PM, FONT_GLYPH_LEVEL16, 8, 0x80808080},
        {NM_FONTTYPE_ANTIALIASING, TEX32PM, FONT_GLYPH_LEVEL64, 64, 0xFFFFFFFF},
        {NM_FONTTYPE_ANTIALIASING, TEX32PM, FONT_GLYPH_LEVEL64, 1, 0x04040404},
        {NM_FONTTYPE_ANTIALIASING, TEX32PM, FONT_GLYPH_LEVEL64, 0, 0},
        {NM_FONTTYPE_ANTIALIASING_4X4, TEX32, FONT_GLYPH_4BIT, 0xF0, 0xFCFFFFFF},   // 15 -> 64
        {NM_FONTTYPE_ANTIALIASING, PAL256, FONT_GLYPH_LEVEL16, 16, 255},
        {NM_FONTTYPE_ANTIALIASING, PAL256, FONT_GLYPH_LEVEL16, 1, 15},
        {NM_FONTTYPE_ANTIALIASING, PAL256, FONT_GLYPH_LEVEL64, 64, 255},
        {NM_FONTTYPE_ANTIALIASING, PAL16, FONT_GLYPH_LEVEL64, 64, 15},
        {NM_FONTTYPE_ANTIALIASING, PAL16, FONT_GLYPH_LEVEL64, 4, 0},
        {NM_FONTTYPE_ANTIALIASING, PAL16, FONT_GLYPH_LEVEL255, 255, 15},
    };
    for (const Row &r : rows) {
        CellFont font(r.type, 0, r.cache);
        EXPECT_EQ(font.Write(r.kind, Bytes({r.level, 0, 0, 0}), 1, 1, 4), 0);
        EXPECT_EQ(font.Pixel(0, 0), r.expected)
            << "type " << r.type << ", " << CacheName(r.cache) << ", kind " << r.kind << ", level " << int(r.level);
        EXPECT_EQ(font.f->Cells[0].Width, 1);
        EXPECT_TRUE(font.f->GlyphTable['A'].Present);
    }
}

TEST_F(CellWriterTest, OneBitMemoryRowsAndUnsupportedKinds)
{
    CellFont font(NM_FONTTYPE_NORMAL, 0, MEM);
    EXPECT_EQ(font.Write(FONT_GLYPH_1BIT, Bytes({0xA0, 0, 0, 0, 0x40, 0, 0, 0}), 3, 2, 4), 0);
    EXPECT_EQ(font.f->MemCache[0], 0xA0);
    EXPECT_EQ(font.f->MemCache[font.f->MemCachePitch], 0x40);

    // A kind the cache does not take: cleared and given its metrics, but not registered.
    EXPECT_EQ(font.Write(FONT_GLYPH_LEVEL16, Bytes({16, 0, 0, 0}), 1, 1, 4, 0, 'B', 0, 7), -1);
    EXPECT_EQ(font.f->MemCache[0], 0);
    EXPECT_EQ(font.f->Cells[0].Advance, 7);
    EXPECT_EQ(font.f->Cells[0].InUse, 0);
    EXPECT_FALSE(font.f->GlyphTable['A'].Present);
    EXPECT_FALSE(font.f->GlyphTable['B'].Present);
}

// Supersampled 1-bit sources are reduced by counting each block's samples.
TEST_F(CellWriterTest, SupersampledSourcesAreCountedPerBlock)
{
    struct Row
    {
        uint32_t type;
        CACHE_KIND cache;
        uint32_t expected;   // of a fully covered block
    };
    const Row rows[] = {
        {NM_FONTTYPE_ANTIALIASING_4X4, MEM, 15},
        {NM_FONTTYPE_ANTIALIASING_8X8, MEM, 15},
        {NM_FONTTYPE_ANTIALIASING_16X16, MEM, 15},   // 0-16, stored 16 - 1
        {NM_FONTTYPE_ANTIALIASING_16X16, TEX16, 0xFFFF},
        {NM_FONTTYPE_ANTIALIASING_4X4, TEX32, 0xFCFFFFFF},
        {NM_FONTTYPE_ANTIALIASING_8X8, TEX32, 0xFCFFFFFF},
        {NM_FONTTYPE_ANTIALIASING_16X16, TEX32, 0xFFFFFFFF},   // 256 samples taken as 255
    };
    for (const Row &r : rows) {
        const int s = Font_TypeScale(r.type);
        const int kind = s == 4 ? FONT_GLYPH_1BIT_X4 : s == 8 ? FONT_GLYPH_1BIT_X8 : FONT_GLYPH_1BIT_X16;
        std::vector<uint8_t> image(size_t(4 * s), 0xFF);   // s rows of 32 samples
        CellFont font(r.type, 0, r.cache);
        EXPECT_EQ(font.Write(kind, image, uint32_t(2 * s), uint32_t(s), 4, 0, 'A', 0, 10 * s), 0);
        EXPECT_EQ(font.Pixel(0, 0), r.expected) << "type " << r.type << ", " << CacheName(r.cache);
        EXPECT_EQ(font.Pixel(1, 0), r.expected);
        EXPECT_EQ(font.f->Cells[0].Width, 2);
        EXPECT_EQ(font.f->Cells[0].Height, 1);
        EXPECT_EQ(font.f->Cells[0].Advance, 10);
    }

    // 4X4 with the glyph's top 5 enlarged pixels above the line: OffsetY -2 with 3 rows left
    // over, so the first output row covers only the source's first row.
    CellFont font(NM_FONTTYPE_ANTIALIASING_4X4, 0, MEM);
    EXPECT_EQ(font.Write(FONT_GLYPH_1BIT_X4, Bytes({0xF0, 0, 0, 0, 0xF0, 0, 0, 0, 0xF0, 0, 0, 0, 0xF0, 0, 0, 0}), 4, 4,
                         4, 0, 'A', -5, 37),
              0);
    EXPECT_EQ(font.f->Cells[0].OffsetY, -2);
    EXPECT_EQ(font.f->Cells[0].Height, 2);
    EXPECT_EQ(font.f->Cells[0].Advance, 9);   // (37 + 1) / 4
    EXPECT_EQ(font.Pixel(0, 0), 3u);          // 4 samples
    EXPECT_EQ(font.Pixel(0, 1), 11u);         // 12 samples
}

// Edge sizes 1 to 5: how many pixels around one inked pixel receive edge.
TEST_F(CellWriterTest, EdgeBrushesAroundOnePixel)
{
    struct Row
    {
        int edge;
        CACHE_KIND cache;
        int stamped;
    };
    const Row rows[] = {{1, MEM, 4}, {1, TEX16, 8}, {2, MEM, 20}, {3, MEM, 28}, {4, TEX16, 68}};
    for (const Row &r : rows) {
        CellFont font(NM_FONTTYPE_EDGE, r.edge, r.cache, 24);
        EXPECT_EQ(font.Write(FONT_GLYPH_1BIT, Bytes({0x80, 0, 0, 0}), 1, 1, 4, 0, 'A', 0, 9), 0);
        const uint32_t edge = r.cache == MEM ? 2 : 0xFFFF;
        EXPECT_EQ(font.CountEdge(edge), r.stamped) << "edge " << r.edge << ", " << CacheName(r.cache);
        EXPECT_EQ(font.Pixel(0, 0), r.cache == MEM ? 1u : 0xFFFFu);
        EXPECT_EQ(font.f->Cells[0].Width, 1 + 2 * r.edge);
        EXPECT_EQ(font.f->Cells[0].Advance, 9 + 2 * r.edge);
    }
    // Size 1 in memory is a plus: the diagonal stays empty.
    CellFont plus(NM_FONTTYPE_EDGE, 1, MEM);
    plus.Write(FONT_GLYPH_1BIT, Bytes({0x80, 0, 0, 0}), 1, 1, 4);
    EXPECT_EQ(plus.Pixel(1, 0), 2u);
    EXPECT_EQ(plus.Pixel(1, 1), 0u);
    // Larger sizes stamp the font's round brush: its rim, not the corners of its square.
    CellFont round(NM_FONTTYPE_EDGE, 5, MEM, 24);
    round.Write(FONT_GLYPH_1BIT, Bytes({0x80, 0, 0, 0}), 1, 1, 4);
    EXPECT_EQ(round.Pixel(5, 0), 2u);
    EXPECT_EQ(round.Pixel(0, -5), 2u);
    EXPECT_EQ(round.Pixel(-3, 3), 2u);
    EXPECT_EQ(round.Pixel(5, 5), 0u);
    EXPECT_EQ(round.Pixel(-5, -5), 0u);
    EXPECT_EQ(round.Pixel(6, 0), 0u);
}

// Two fully covered pixels side by side: each one's edge lies under the other's body. The
// edge there is removed for every kind but the 0-255 one.
TEST_F(CellWriterTest, EdgeUnderAFullBody)
{
    struct Row
    {
        uint32_t type;
        CACHE_KIND cache;
        int kind;
        uint8_t full;
        uint32_t body, edgeUnderBody, edgeBeside;
    };
    const Row rows[] = {
        {NM_FONTTYPE_EDGE, TEX16, FONT_GLYPH_TEXTOUT, 1, 0xFFFF, 0x7FFF, 0xFFFF},
        {NM_FONTTYPE_ANTIALIASING_EDGE, TEX16, FONT_GLYPH_LEVEL16, 16, 0xFFFF, 0x0FFF, 0xFFFF},
        {NM_FONTTYPE_ANTIALIASING_EDGE, TEX32, FONT_GLYPH_LEVEL64, 64, 0xFFFFFFFF, 0x00FFFFFF, 0xFFFFFFFF},
        {NM_FONTTYPE_ANTIALIASING_EDGE, TEX32PM, FONT_GLYPH_LEVEL64, 64, 0xFFFFFFFF, 0, 0xFFFFFFFF},
        // One stamp of a level-255 neighbour: E = 255 x 255 >> 8 = 254.
        {NM_FONTTYPE_ANTIALIASING_EDGE_16X16, TEX32, FONT_GLYPH_LEVEL255, 255, 0xFFFFFFFF, 0xFEFFFFFF, 0xFEFFFFFF},
    };
    for (const Row &r : rows) {
        CellFont font(r.type, 1, r.cache);
        EXPECT_EQ(font.Write(r.kind, Bytes({r.full, r.full, 0, 0}), 2, 1, 4), 0);
        EXPECT_EQ(font.Pixel(0, 0), r.body) << "kind " << r.kind << ", " << CacheName(r.cache);
        EXPECT_EQ(font.Pixel(0, 0, true), r.edgeUnderBody) << "kind " << r.kind << ", " << CacheName(r.cache);
        EXPECT_EQ(font.Pixel(-1, 0, true), r.edgeBeside) << "kind " << r.kind << ", " << CacheName(r.cache);
    }

    // Memory caches keep body and edge in one byte.
    CellFont edge(NM_FONTTYPE_EDGE, 1, MEM);
    edge.Write(FONT_GLYPH_1BIT, Bytes({0xC0, 0, 0, 0}), 2, 1, 4);
    EXPECT_EQ(edge.Pixel(0, 0), 1u);
    EXPECT_EQ(edge.Pixel(-1, 0), 2u);
    CellFont antiAlias(NM_FONTTYPE_ANTIALIASING_EDGE, 1, MEM);
    antiAlias.Write(FONT_GLYPH_LEVEL16, Bytes({16, 9, 0, 0}), 2, 1, 4);
    EXPECT_EQ(antiAlias.Pixel(0, 0), 0x8Fu);   // body 15, edge 8 from its neighbour
    EXPECT_EQ(antiAlias.Pixel(1, 0), 0xF8u);
    EXPECT_EQ(antiAlias.Pixel(-1, 0), 0xF0u);
}

// Sources larger than the cell are cut to it: nothing is written outside the cell, the work
// buffer or the cache.
TEST_F(CellWriterTest, LargeSourcesAreCutToTheCell)
{
    const std::vector<uint8_t> big(64 * 64, 255);
    for (CACHE_KIND cache : {MEM, TEX32}) {
        CellFont font(NM_FONTTYPE_ANTIALIASING_EDGE, 2, cache, 16, 4);
        EXPECT_EQ(font.Write(FONT_GLYPH_LEVEL255, big, 64, 64, 64, 3), 0);
        EXPECT_LE(font.f->Cells[3].Width, 16);
        EXPECT_LE(font.f->Cells[3].Height, 16);
        // Cell 3 is the last in memory (the heap check sees an overrun); in the texture the
        // edge half of cell 1 lies right of it and is untouched.
        if (cache == TEX32) {
            EXPECT_EQ(reinterpret_cast<const uint32_t *>(font.f->CacheImage.Pixels)[20 * 64 + 32], 0xA5A5A5A5u);
        }
    }
    // A 1-bit glyph wider than its pitch reads empty columns past the pitch.
    CellFont font(NM_FONTTYPE_NORMAL, 0, TEX16);
    EXPECT_EQ(font.Write(FONT_GLYPH_1BIT, Bytes({0xFF}), 12, 1, 1), 0);
    EXPECT_EQ(font.Pixel(7, 0), 0xFFFFu);
    EXPECT_EQ(font.Pixel(8, 0), 0x7FFFu);
}

TEST_F(CellWriterTest, SpacesGetAnAdvanceAndNoPixels)
{
    CellFont font(NM_FONTTYPE_ANTIALIASING_EDGE_4X4, 2, MEM);
    EXPECT_EQ(Font_CacheWriteGlyphImage(font.f, &font.f->Cells[0], ' ', 0, 1, FONT_GLYPH_1BIT_X4, nullptr, 0, 0, 0, 0,
                                        0, 37, 0),
              0);
    EXPECT_EQ(font.f->Cells[0].Advance, 9 + 4);
    EXPECT_EQ(font.f->Cells[0].Width, 0);
    EXPECT_TRUE(font.f->GlyphTable[' '].Present);
}

TEST_F(CellWriterTest, RegistrationKerningAndDirtyRectangle)
{
    FONT_KERNING_PAIR pairs[] = {{'A', 'B', -1, 0}, {'A', 'V', -2, 0}, {'B', 'A', 1, 0}};
    CellFont font(NM_FONTTYPE_NORMAL, 0, TEX16, 16, 4);
    font.f->KerningPairs = pairs;
    font.f->Info.KerningPairCount = 3;
    const auto ink = Bytes({0x80, 0, 0, 0});
    font.Write(FONT_GLYPH_1BIT, ink, 1, 1, 4, 0, 'A');
    EXPECT_EQ(font.f->Cells[0].Kerning, &pairs[0]);
    EXPECT_EQ(font.f->Cells[0].KerningCount, 2u);
    EXPECT_EQ(font.f->DirtyFlag, 1);
    font.Write(FONT_GLYPH_1BIT, ink, 1, 1, 4, 3, 'C');
    EXPECT_EQ(font.f->Cells[3].Kerning, nullptr);
    const int expected[4] = {0, 0, 32, 32};   // cells 0 and 3 of two columns of two
    EXPECT_EQ(std::memcmp(font.f->DirtyRect, expected, sizeof(expected)), 0);

    // A new glyph in a cell drops the one that lived there from the table.
    font.Write(FONT_GLYPH_1BIT, ink, 1, 1, 4, 0, 'B');
    EXPECT_FALSE(font.f->GlyphTable['A'].Present);
    EXPECT_EQ(font.f->GlyphTable['B'].Cell, &font.f->Cells[0]);
    EXPECT_EQ(font.f->Cells[0].Kerning, &pairs[2]);
    font.f->KerningPairs = nullptr;
}

// Glyphs past the direct table live in a list of at most 1024; the oldest gives way.
TEST_F(CellWriterTest, TheGlyphListKeepsTheNewest1024)
{
    CellFont font(NM_FONTTYPE_NORMAL, 0, MEM, 8, 1100);
    const auto ink = Bytes({0x80, 0, 0, 0});
    for (int i = 0; i < 1025; i++)
        font.Write(FONT_GLYPH_1BIT, ink, 1, 1, 4, i, 0x20000 + uint32_t(i));
    EXPECT_EQ(font.f->ListCount, 1024);
    EXPECT_EQ(font.f->Cells[0].InUse, 0);
    EXPECT_EQ(font.f->GlyphList[0], &font.f->Cells[1]);
    EXPECT_EQ(font.f->GlyphList[1023], &font.f->Cells[1024]);
    // Rewriting a listed cell takes it out of the list first.
    font.Write(FONT_GLYPH_1BIT, ink, 1, 1, 4, 5, 'x');
    EXPECT_EQ(font.f->ListCount, 1023);
    EXPECT_EQ(font.f->GlyphList[4], &font.f->Cells[6]);
}
