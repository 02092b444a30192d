// Without any system font the default font becomes the built-in font file with the built-in
// 8 x 16 bitmap font as its glyph images.
#include "NmFont.h"

#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "NmMemImg.h"
#include "NmSystem.h"
#include "NmWinAPI.h"

#include "NmTestFontRenderer.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <ostream>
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

// The program-wide settings for new graphs, as any other thread would read them while the
// fallback's glyph image is read; the watcher declines, so the image's own loader takes it.
struct GRAPH_SETTINGS_SEEN
{
    int Red, Green, Blue, DeleteOnReset;
    bool operator==(const GRAPH_SETTINGS_SEEN &o) const
    {
        return Red == o.Red && Green == o.Green && Blue == o.Blue && DeleteOnReset == o.DeleteOnReset;
    }
};

void PrintTo(const GRAPH_SETTINGS_SEEN &s, std::ostream *out)
{
    *out << "{key " << s.Red << "," << s.Green << "," << s.Blue << ", delete on reset " << s.DeleteOnReset << "}";
}

std::vector<GRAPH_SETTINGS_SEEN> SeenWhileReading;

int WatchingLoader(IMAGE_STREAM *, BASEIMG *)
{
    GRAPH_SETTINGS_SEEN seen = {};
    GetColorKey(&seen.Red, &seen.Green, &seen.Blue);
    seen.DeleteOnReset = GetNewGraphDeleteOnReset();
    SeenWhileReading.push_back(seen);
    return -1;
}

// The colour a graph's pixels are transparent by: kept in its image for software drawing, and
// with its textures for the upload on a device.
uint32_t TransparentColourOf(int graph)
{
    const GRAPH_DATA *data = Graphics_Image_LookupGraph(graph, 0);
    if (data == nullptr || data->TexSet == nullptr)
        return 0xDEADBEEF;
    const GRAPH_TEXSET *set = data->TexSet;
    return set->Format.Hardware ? set->TransColor : set->Image.Store->TransparentColor;
}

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

// The glyph images are keyed by their magenta background and outlive a mode change's purge, on a
// device and in software, while the program's own colour key and reset setting stay as the
// program set them, also for anything that reads them while the glyphs are made.
TEST_F(FontFallbackTest, TheBuiltInGlyphsTakeTheirKeyAndKeepingWithoutTheProgramsSettings)
{
    struct MODE
    {
        const char *Name;
        bool Software;
    };
    const MODE modes[] = {{"on a device", false}, {"in software", true}};
    const GRAPH_SETTINGS_SEEN program = {0, 128, 0, 1};
    SystemFonts(false);
    BaseImageState.ExtraLoaders[0] = WatchingLoader;
    BaseImageState.ExtraLoaderCount = 1;
    for (const MODE &mode : modes) {
        SCOPED_TRACE(mode.Name);
        // Whatever an earlier fallback made goes on the renderer that made it.
        for (int &glyph : FontModuleState.FallbackGlyphs)
            Handle_Delete(glyph, 0, 0);
        Handle_Delete(DefaultFontHandle, 0, 0);
        const int32_t kind = ActiveGraphicsBackend;
        const int hardware = GraphicsScreenState.HardwareInUse;
        if (mode.Software) {
            ActiveGraphicsBackend = GRAPHICS_BACKEND_NONE;
            GraphicsScreenState.HardwareInUse = 0;
        }

        SetColorKey(program.Red, program.Green, program.Blue);
        SetNewGraphDeleteOnReset(program.DeleteOnReset);
        SeenWhileReading.clear();
        ASSERT_EQ(SetDefaultFontStateW(nullptr, 20, -1, NM_FONTTYPE_NORMAL, 1, -1, 0), 0);
        ASSERT_EQ(FontModuleState.FallbackActive, 1);
        EXPECT_EQ(SeenWhileReading, std::vector<GRAPH_SETTINGS_SEEN>{program});
        GRAPH_SETTINGS_SEEN after = {};
        GetColorKey(&after.Red, &after.Green, &after.Blue);
        after.DeleteOnReset = GetNewGraphDeleteOnReset();
        EXPECT_EQ(after, program);

        // The same picture loaded by the program under the magenta key: what the glyphs match.
        SetColorKey(255, 0, 255);
        int reference = -1;
        ASSERT_EQ(CreateDivGraphFromFileImage(FontModuleState.FallbackImage, FontModuleState.FallbackImageSize, 1, 1,
                                              1, 8, 16, &reference, 0, 0, nullptr, 0),
                  0);
        SetColorKey(program.Red, program.Green, program.Blue);
        for (int code : {0, int('A'), 127}) {
            const int glyph = FontModuleState.FallbackGlyphs[code];
            EXPECT_EQ(TransparentColourOf(glyph), TransparentColourOf(reference)) << code;
            EXPECT_EQ(Graphics_Image_KeepOnDeleteAll(Handle_GetHeader(glyph)), 1) << code;
        }

        Handle_Delete(reference, 0, 0);
        for (int &glyph : FontModuleState.FallbackGlyphs)
            Handle_Delete(glyph, 0, 0);
        Handle_Delete(DefaultFontHandle, 0, 0);
        ActiveGraphicsBackend = kind;
        GraphicsScreenState.HardwareInUse = hardware;
    }
    BaseImageState.ExtraLoaderCount = 0;
    SetColorKey(0, 0, 0);
    SystemFonts(true);
}
