// Without any system font the default font becomes the built-in font file with the built-in
// 8 x 16 bitmap font as its glyph images.
#include "NmFont.h"

#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmSystem.h"
#include "NmWinAPI.h"

#include "NmTestFontRenderer.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

class FontFallbackTest : public NimbalTest::FontRendererFixture
{
protected:
    static void SetUpTestSuite()
    {
        SetUpWithoutThreads();
        BaseImage_Initialize();
    }
    static void TearDownTestSuite()
    {
        BaseImage_Terminate();
        FontRendererFixture::TearDownTestSuite();
    }
    static void SystemFonts(bool on) { NimbalTest::SetSystemFontsAvailable(on); }
};

}  // namespace

TEST_F(FontFallbackTest, TheBuiltInBitmapFontStandsIn)
{
    SystemFonts(false);
    // New settings make the default font again: no system font can be had.
    EXPECT_EQ(SetDefaultFontStateW(nullptr, 20, -1, NM_FONTTYPE_NORMAL, 1, -1, 0), 0);
    const FONT_HANDLE_DATA *font = Data(-2);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->FromFontFile, 1);
    EXPECT_EQ(FontModuleState.FallbackActive, 1);
    EXPECT_EQ(std::wstring(font->FaceName), L"ＭＳ ゴシック");
    EXPECT_EQ(font->Info.Size, 16);
    EXPECT_EQ(font->UserGlyphCount, 128);
    for (int code = 0; code < 128; code++) {
        int width = 0, height = 0;
        ASSERT_EQ(QueryImageSize(FontModuleState.FallbackGlyphs[code], &width, &height), 0) << code;
        EXPECT_EQ(width, 8);
        EXPECT_EQ(height, 16);
    }
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_GRAPH].LiveCount, 128 + 1);   // and the font's cache texture
    // 8 pixels a character; characters above 127 advance by the spacing alone.
    EXPECT_EQ(GetTextWidthWithFontW(L"ABC", 0, -1, -2, 0), 24);
    EXPECT_EQ(SetDefaultFontSpacing(2), 0);
    EXPECT_EQ(GetTextWidthWithFontW(L"A\x3042" L"B", 0, -1, -2, 0), 10 + 2 + 10);
    // The glyph images stay: a later fallback uses them again (without the settings' spacing).
    const int first = FontModuleState.FallbackGlyphs[65];
    Handle_Delete(DefaultFontHandle, 0, 0);
    EXPECT_EQ(GetTextWidthWithFontW(L"AB", 0, -1, -2, 0), 16);
    EXPECT_EQ(FontModuleState.FallbackGlyphs[65], first);

    // With system fonts back the fallback stays while its glyph images exist; the reset around
    // a mode change makes a system font, and later settings apply to it.
    SystemFonts(true);
    EXPECT_EQ(SetDefaultFontStateW(nullptr, 18, -1, NM_FONTTYPE_NORMAL, 1, -1, 0), 0);
    EXPECT_EQ(Data(-2)->FromFontFile, 1);
    EXPECT_EQ(Font_ReinitializeFonts(), 0);
    EXPECT_EQ(Data(-2)->FromFontFile, 0);
    EXPECT_EQ(FontModuleState.FallbackActive, 0);
    EXPECT_EQ(SetDefaultFontStateW(nullptr, 18, -1, NM_FONTTYPE_NORMAL, 1, -1, 0), 0);
    EXPECT_EQ(GetFontHandleSize(-2), 18);
    // Shut-down frees the glyph images (the fixture checks that no graph is left).
}

// The built-in glyphs are drawn as their own graphs, one character cell (8 pixels) apart;
// characters above 127 only move the pen by the spacing.
TEST_F(FontFallbackTest, TheBuiltInGlyphsDrawEightPixelsApart)
{
    SystemFonts(false);
    ASSERT_EQ(SetDefaultFontStateW(nullptr, 20, -1, NM_FONTTYPE_NORMAL, 1, -1, 0), 0);
    ASSERT_EQ(FontModuleState.FallbackActive, 1);
    SetDrawClipRect(0, 0, 640, 480);
    EngineInitialized = 1;   // the image calls draw only in a running engine
    const auto draws = [this](const wchar_t *text) {
        renderer_->ClearCalls();
        EXPECT_EQ(DrawTextWithFontW(10, 20, text, -1, 0xFFFFFF, -2, 0, 0), 0);
        return renderer_->CallsOf("Graphics_Backend_DrawImage");
    };
    const auto at = [](int x, int code) {
        char text[96];
        std::snprintf(text, sizeof text, "%d, 20, %d, 20, graph 0x%08X, null, 1, 1", x, x,
                      unsigned(FontModuleState.FallbackGlyphs[code]));
        return std::string(text);
    };
    EXPECT_EQ(draws(L"ABC"), (std::vector<std::string>{at(10, 'A'), at(18, 'B'), at(26, 'C')}));
    EXPECT_EQ(draws(L"A\x3042" L"B"), (std::vector<std::string>{at(10, 'A'), at(18, 'B')}));
    EXPECT_EQ(SetDefaultFontSpacing(2), 0);
    EXPECT_EQ(draws(L"A\x3042" L"B"), (std::vector<std::string>{at(10, 'A'), at(22, 'B')}));
    EngineInitialized = 0;
    SystemFonts(true);
}
