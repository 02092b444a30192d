// The memory of large fonts on the software renderer, Direct3D 9Ex and Direct3D 11: a font of
// size 2000, plain or anti-aliased, made, drawn and deleted, leaves the engine heap as it found
// it, to the byte and the block.
#include "NmFont.h"
#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "NmHandle.h"
#include "NmMemory.h"
#include "Nimbal.h"

#include "NmTestDirect3D9.h"
#include "NmTestFilterGraphs.h"
#include "NmTestRenderers.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Nimbal;

namespace {

int MakeLargeFont(int type)
{
    FONT_CREATE_PARAM param;
    Font_InitCreateParams(&param);
    // One cell: the cache texture of a single glyph of this size, which the devices make far
    // sooner than the automatic cache of many.
    param.CacheCellCount = 1;
    return CreateFontToHandle(&param, L"IPAGothic", 2000, -1, type, 1, -1, 0, -1, 0);
}

// One glyph drawn, so that its cell is written and sent to the texture, then the frame shown.
void DrawGlyph(int font)
{
    EXPECT_EQ(DrawTextWithFontW(0, 0, L"W", -1, MakeScreenColor(255, 255, 255), font, 0, 0), 0);
    EXPECT_EQ(PresentScreen(), 0);
}

}  // namespace

TEST(FontMemory, ADeletedLargeFontLeavesTheHeapAsItFoundItOnEveryRenderer)
{
    const struct
    {
        const char *Name;
        int Type;
    } rows[] = {{"plain", NM_FONTTYPE_NORMAL}, {"anti-aliased", NM_FONTTYPE_ANTIALIASING}};
    for (const NimbalTest::TestRenderer &renderer : NimbalTest::kTestRenderers) {
        SCOPED_TRACE(renderer.Name);
        ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(renderer, L"NimbalFontMemoryTest"));
        // A 1024 x 1024 picture and the default font's glyph first: what a renderer keeps
        // between uploads of that size is no font's.
        std::vector<int> made;
        NimbalTest::MakeFilterGraph(made, NimbalTest::Pixels(1024, 1024, 0xFF204060u), false);
        EXPECT_EQ(Handle_Delete(made[0], 0, 0), 0);
        DrawGlyph(GetDefaultFontHandle());
        const int64_t bytes = Memory_GetTotalSize();
        const int blocks = Memory_GetBlockCount();
        for (const auto &row : rows) {
            SCOPED_TRACE(row.Name);
            const int font = MakeLargeFont(row.Type);
            ASSERT_GT(font, 0);
            EXPECT_EQ(Font_GetHandleData(font)->UseTextureCache, renderer.Version != 0 ? 1 : 0);
            DrawGlyph(font);
            EXPECT_EQ(Handle_Delete(font, 0, 0), 0);
            EXPECT_EQ(Memory_GetTotalSize() - bytes, 0) << "bytes kept";
            EXPECT_EQ(Memory_GetBlockCount() - blocks, 0) << "blocks kept";
        }
        EXPECT_EQ(Memory_CheckHeaps(), 0);
        EXPECT_EQ(ShutdownEngine(), 0);
    }
}
