// The public start-up chooses the renderer a program asked for: Direct3D 9Ex on this machine
// when the program selects version 2, software drawing when it selects version 0. Each renderer
// names its graphics interface, and the engine end takes the name away.
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmSystem.h"
#include "NmWindow.h"
#include "Nimbal.h"

#include "NmTestDirect3D11.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>

using namespace Nimbal;

namespace {

int StartEngine(int version)
{
    ChangeWindowMode(1);
    SetRunWhenInactive(1);
    SetAllowDoubleStart(1);
    wchar_t title[64];
    swprintf(title, 64, L"NimbalStartUpTest%lu", GetCurrentProcessId());
    SetMainWindowTitleW(title);
    WindowState.ClassName[0] = 0;
    return SelectDirect3DVersion(version) == 0 && InitializeEngine() == 0 ? 0 : -1;
}

TEST(GraphicsStartUpWin, VersionTwoStartsDirect3D9AndShutDownEndsIt)
{
    ASSERT_EQ(StartEngine(2), 0);
    EXPECT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
    EXPECT_EQ(GraphicsScreenState.HardwareInUse, 1);
    EXPECT_EQ(IsHardwareRendering(), 1);
    EXPECT_EQ(Graphics_Backend_IsDeviceValid_Win(), 1);
    EXPECT_EQ(SelectDirect3DVersion(0), -1);
    EXPECT_EQ(ShutdownEngine(), 0);
    EXPECT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_NONE);
    EXPECT_EQ(GraphicsScreenState.HardwareInUse, 0);
}

TEST(GraphicsStartUpWin, VersionZeroDrawsInSoftware)
{
    ASSERT_EQ(StartEngine(0), 0);
    EXPECT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_NONE);
    EXPECT_EQ(IsHardwareRendering(), 0);
    EXPECT_EQ(MemImg_IsValid(&GraphicsScreenState.MainScreenImage), 1);
    EXPECT_EQ(ShutdownEngine(), 0);
    EXPECT_EQ(MemImg_IsValid(&GraphicsScreenState.MainScreenImage), 0);
}

// One process, one renderer after another: none keeps the name of the one before it.
TEST(GraphicsStartUpWin, EachRendererNamesItsInterfaceAndTheEngineEndClearsTheName)
{
    ASSERT_EQ(NimbalTest::StartEngineWithDirect3D11(), 0);
    EXPECT_STREQ(GraphicsScreenState.GraphicsApiName, L"DirectX 11");
    NimbalTest::StopEngineWithDirect3D11();
    EXPECT_STREQ(GraphicsScreenState.GraphicsApiName, L"");

    ASSERT_EQ(StartEngine(2), 0);
    EXPECT_STREQ(GraphicsScreenState.GraphicsApiName, L"DirectX 9");
    EXPECT_EQ(ShutdownEngine(), 0);
    EXPECT_STREQ(GraphicsScreenState.GraphicsApiName, L"");

    ASSERT_EQ(StartEngine(0), 0);
    EXPECT_STREQ(GraphicsScreenState.GraphicsApiName, L"");
    EXPECT_EQ(ShutdownEngine(), 0);
}

}  // namespace
