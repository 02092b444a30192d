// Fonts across engine restarts in one process: a font made and drawn after a shut-down and a
// second start on the Direct3D 9Ex renderer, and the font module started on its own after the
// engine has ended (as the benchmark's text row does).
#include "NmFont.h"
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmWindow.h"
#include "Nimbal.h"

#include "NmTestDirect3D9.h"
#include "NmTestFonts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

int StartEngineOnDirect3D9Ex()
{
    NimbalTest::PrepareEngineWindow(L"NimbalFontRestartTest");
    if (SetAllowDirect3D11(0) != 0 || SelectDirect3DVersion(2) != 0 || EnableHardwareDrawing(1) != 0)
        return -1;
    return InitializeEngine();
}

int MakeGothic()
{
    FONT_CREATE_PARAM param;
    Font_InitCreateParams(&param);
    return CreateFontToHandle(&param, L"IPAGothic", 24, -1, NM_FONTTYPE_NORMAL, 1, -1, 0, -1, 0);
}

// Pixels of the back buffer that are not black after the text was drawn on a black screen.
int InkOfText(int font)
{
    SetDrawClipRect(0, 0, 640, 480);
    Graphics_Backend_DrawFilledRect_Win(0, 0, 640, 480, MakeScreenColor(0, 0, 0));
    if (DrawTextWithFontW(30, 100, L"Score 100 あいう", -1, MakeScreenColor(255, 255, 255), font, 0, 0) != 0)
        return -1;
    Graphics_Backend_FlushVertices_Win(0);
    Graphics_D3D9_Scene_End();
    int ink = 0;
    for (uint32_t pixel : NimbalTest::ReadRenderTarget(D3D9State.RenderTargets[0]))
        ink += (pixel & 0xFFFFFF) != 0;
    return ink;
}

}  // namespace

TEST(FontRestart, AFontIsMadeAndDrawnAfterEachStart)
{
    for (int start = 1; start <= 2; start++) {
        ASSERT_EQ(StartEngineOnDirect3D9Ex(), 0) << "start " << start;
        ASSERT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
        EXPECT_GT(GetDefaultFontHandle(), 0) << "start " << start;
        const int font = MakeGothic();
        ASSERT_GT(font, 0) << "start " << start;
        EXPECT_EQ(Font_GetHandleData(font)->UseTextureCache, 1) << "start " << start;
        EXPECT_GT(InkOfText(font), 0) << "start " << start;
        EXPECT_EQ(ShutdownEngine(), 0);
    }
}

class FontAfterShutDown : public NimbalTest::FontFixture
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(StartEngineOnDirect3D9Ex(), 0);
        ASSERT_EQ(ShutdownEngine(), 0);
        FontFixture::SetUpTestSuite();
    }
};

TEST_F(FontAfterShutDown, TheModuleOnItsOwnMakesFonts)
{
    EXPECT_GT(GetDefaultFontHandle(), 0);
    const int font = MakeGothic();
    ASSERT_GT(font, 0);
    EXPECT_GT(GetTextWidthWithFontW(L"OK", 2, -1, font, 0), 0);
}
