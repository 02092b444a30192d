// The glyph cache's sizes as arithmetic, and the caches fonts get: a texture cache on a
// recording renderer (with the fall-backs to memory), a memory cache in software.
#include "NmFont.h"

#include "NmGraphics.h"
#include "NmMemory.h"

#include "NmTestFontRenderer.h"

#include <gtest/gtest.h>

#include <string>

using namespace Nimbal;

TEST(FontCacheSizes, CellSide)
{
    struct Row
    {
        int64_t maxWidth, height, edge, side, evenHeight;
    };
    const Row rows[] = {
        {20, 17, 0, 24, 18},   // the width to a multiple of 8, the height to an even number
        {24, 17, 0, 24, 18},
        {20, 17, 2, 24, 22},
        {10, 30, 1, 32, 32},
        {0, 0, 0, 8, 0},       // never a cell of side 0
        {0xFFF8, 10, 0, 0xFFF8, 10},
        {0xFFFF, 10, 0, -1, 10},   // 65,536 does not fit the 16-bit fields
        {20, 17, 40000, -1, 80018},
    };
    for (const Row &r : rows) {
        int64_t even = -5;
        EXPECT_EQ(Font_CellSide(r.maxWidth, r.height, r.edge, &even), r.side) << r.maxWidth << " " << r.height;
        EXPECT_EQ(even, r.evenHeight) << r.maxWidth << " " << r.height;
    }
}

TEST(FontCacheSizes, TextureCacheGrowsByDoubling)
{
    struct Row
    {
        int side, edgeFont, maxTexture, wanted;
        int cells, width, height;
    };
    const Row rows[] = {
        {24, 0, 4096, 0, 441, 512, 512},     // 85% of 640 x 480 reached at 512 x 512
        {24, 0, 256, 0, 100, 256, 256},      // both sides at the device limit
        {24, 1, 4096, 0, 441, 512, 512},
        {24, 1, 512, 0, 210, 256, 512},      // an edge font's texture is twice as wide
        {24, 0, 4096, 600, 882, 1024, 512},  // a count asked for
        {8, 0, 16384, 100000, 2024, 512, 256},   // never more than 2024 cells
        {200, 0, 16384, 100000, 1600, 8192, 8192},
        {100, 0, 64, 0, 0, 64, 64},          // not one cell fits
    };
    for (const Row &r : rows) {
        int width = 0, height = 0;
        EXPECT_EQ(Font_TextureCacheSize(r.side, r.edgeFont, r.maxTexture, 640, 480, r.wanted, &width, &height), r.cells)
            << "side " << r.side << ", limit " << r.maxTexture << ", wanted " << r.wanted;
        EXPECT_EQ(width, r.width) << "side " << r.side << ", limit " << r.maxTexture;
        EXPECT_EQ(height, r.height) << "side " << r.side << ", limit " << r.maxTexture;
    }
}

TEST(FontCacheSizes, MemoryCacheCells)
{
    EXPECT_EQ(Font_MemoryCacheCells(24, 0), 568);
    EXPECT_EQ(Font_MemoryCacheCells(200, 0), 20);
    EXPECT_EQ(Font_MemoryCacheCells(8, 0), 2024);
    EXPECT_EQ(Font_MemoryCacheCells(24, 50), 50);
    EXPECT_EQ(Font_MemoryCacheCells(24, 3000), 2024);
}

namespace {

class FontCacheTest : public NimbalTest::FontRendererFixture
{
};

}  // namespace

TEST_F(FontCacheTest, TextureCachesByFontType)
{
    struct Row
    {
        int type;
        uint32_t bits;
        int bytesPerPixel, alphaWidth;
        bool edge;
    };
    // Fonts without anti-aliasing get 16 bits with an alpha test (one bit of alpha).
    const Row rows[] = {
        {NM_FONTTYPE_NORMAL, 16, 2, 1, false},
        {NM_FONTTYPE_EDGE, 16, 2, 1, true},
        {NM_FONTTYPE_ANTIALIASING, 32, 4, 8, false},
        {NM_FONTTYPE_ANTIALIASING_EDGE_8X8, 32, 4, 8, true},
    };
    for (const Row &r : rows) {
        const int handle = MakeFont(nullptr, 16, -1, r.type, 1, 2);
        ASSERT_NE(handle, -1);
        const FONT_HANDLE_DATA *font = Data(handle);
        EXPECT_EQ(font->UseTextureCache, 1) << r.type;
        EXPECT_EQ(font->TextureBitDepth, r.bits) << r.type;
        EXPECT_EQ(font->CacheImage.Format.BytesPerPixel, r.bytesPerPixel) << r.type;
        EXPECT_EQ(font->CacheImage.Width, font->CacheWidth * (r.edge ? 2 : 1)) << r.type;
        EXPECT_EQ(font->CacheImage.Format.AlphaWidth, r.alphaWidth) << r.type;
        EXPECT_GE(font->CacheGraph, 0);
        EXPECT_EQ(font->CacheEdgeGraph >= 0, r.edge) << r.type;
        EXPECT_EQ(font->TextureWidth, font->CacheImage.Width);
        EXPECT_FLOAT_EQ(font->InvTextureWidth, 1.0f / float(font->TextureWidth));
        EXPECT_GE(font->CellCount, 10);
        EXPECT_GE(int64_t(font->CacheWidth) * font->CacheHeight, 640 * 480 * 85 / 100);
        EXPECT_EQ(Handle_Delete(handle, 0, 0), 0);
    }
    // The font's graphs go with it; only the default font's remains.
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_GRAPH].LiveCount, 1);
}

TEST_F(FontCacheTest, MemoryCachesWhenNoTextureCanHoldACell)
{
    // Not one 24-pixel cell fits a 16-pixel texture: the font draws from memory.
    renderer_->SetTextureCaps(16, 1, 0, 0);
    StartLog();
    const int handle = MakeFont(nullptr, 16, -1, NM_FONTTYPE_ANTIALIASING, 1);
    ASSERT_NE(handle, -1);
    const FONT_HANDLE_DATA *font = Data(handle);
    EXPECT_EQ(font->UseTextureCache, 0);
    EXPECT_NE(font->MemCache, nullptr);
    EXPECT_EQ(font->MemCacheBitsPerPixel, 8u);
    EXPECT_EQ(font->CellCount, Font_MemoryCacheCells(font->Info.MaxWidth, 0));
    EXPECT_EQ(font->CacheGraph, -1);
    EXPECT_NE(LogText().find("テクスチャ文字キャッシュの作成に失敗しました"), std::string::npos);

    // A texture that cannot be made does the same.
    renderer_->SetTextureCaps(4096, 1, 0, 0);
    renderer_->SetResult("Graphics_Backend_CreateGraphTextures", -1);
    const int second = MakeFont(nullptr, 16, -1, NM_FONTTYPE_NORMAL, 1);
    renderer_->SetResult("Graphics_Backend_CreateGraphTextures", 0);
    ASSERT_NE(second, -1);
    EXPECT_EQ(Data(second)->UseTextureCache, 0);
    EXPECT_EQ(Data(second)->MemCacheBitsPerPixel, 1u);
    EXPECT_EQ(Data(second)->CacheImage.Pixels, nullptr);
    Handle_Delete(handle, 0, 0);
    Handle_Delete(second, 0, 0);
}

TEST_F(FontCacheTest, ALostTextureIsMadeAgainAndTheCacheEmptied)
{
    const int handle = MakeFont(nullptr, 16, -1, NM_FONTTYPE_EDGE, 1, 1);
    FONT_HANDLE_DATA *font = Data(handle);
    const int graph = font->CacheGraph;
    font->GlyphTable['A'].Present = 1;
    font->Cells[0].InUse = 1;
    font->NextCell = 5;
    font->CacheLost = 1;
    EXPECT_EQ(Font_RefreshCacheResources(font, 0), 0);
    EXPECT_EQ(font->CacheLost, 0);
    EXPECT_GE(font->CacheGraph, 0);
    EXPECT_EQ(Graphics_Image_CheckGraphHandle(graph), 0);
    EXPECT_GE(font->CacheEdgeGraph, 0);
    EXPECT_FALSE(font->GlyphTable['A'].Present);
    EXPECT_EQ(font->Cells[0].InUse, 0);
    EXPECT_EQ(font->NextCell, 0u);
    EXPECT_EQ(font->Cells[font->CellCount].Index, -1);
    EXPECT_EQ(font->Cells[font->CellCount - 1].Row, (font->CellCount - 1) % font->CacheRows);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_GRAPH].LiveCount, 3);   // with the default font's
    Handle_Delete(handle, 0, 0);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_GRAPH].LiveCount, 1);
}

TEST_F(FontCacheTest, SoftwareDrawingAndRequestedCounts)
{
    FontModuleState.NoTextureCache = 1;
    const int handle = MakeFont(nullptr, 16, -1, NM_FONTTYPE_NORMAL, 1, -1, 0, 64);
    FontModuleState.NoTextureCache = 0;
    const FONT_HANDLE_DATA *font = Data(handle);
    EXPECT_EQ(font->UseTextureCache, 0);
    EXPECT_EQ(font->CellCount, 64);
    EXPECT_EQ(font->MemCachePitch, (font->Info.MaxWidth + 7) / 8);
    EXPECT_EQ(font->CacheHeight, 64 * font->Info.MaxWidth);
    EXPECT_EQ(font->WorkBufferSize, uint32_t((font->Info.MaxWidth + 4) * (font->Info.MaxWidth + 4)));
    Handle_Delete(handle, 0, 0);
}
