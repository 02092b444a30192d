// A frame loop on the Direct3D 9Ex device as a game runs it: the back buffer chosen after the
// start, then draw, present and the message service, frame after frame. A present must not
// make the window repaint: the paint handler presents the back buffer again, so a present that
// invalidates the window keeps the message service busy for ever.
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmWindow.h"
#include "Nimbal.h"

#include "NmTestDirect3D9.h"

#include <gtest/gtest.h>

#include <cwchar>

using namespace Nimbal;

namespace {

constexpr int kFrames = 20;
// Far more paints than any start shows: the loop is cut there instead of spinning on.
constexpr int kRunawayPaints = 8 * kFrames;

int Paints = 0;
bool CountPaints = false;

// Sees every message the service takes from the queue, before it is dispatched.
LRESULT CALLBACK CountPaintMessages(int code, WPARAM wParam, LPARAM lParam)
{
    MSG *msg = reinterpret_cast<MSG *>(lParam);
    if (code == HC_ACTION && wParam == PM_REMOVE && CountPaints && msg->message == WM_PAINT &&
        msg->hwnd == GetMainWindowHwnd() && ++Paints >= kRunawayPaints)
        WindowState.QuitFlag = 1;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(D3D9FrameLoop, BackBufferFramesPresentWithoutRepaintingTheWindow)
{
    NimbalTest::PrepareEngineWindow(L"NimbalFrameLoopTest");
    ASSERT_EQ(SelectDirect3DVersion(2), 0);
    ASSERT_EQ(InitializeEngine(), 0);
    ASSERT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
    ASSERT_NE(D3D9Objects.DeviceEx, nullptr);
    ASSERT_EQ(SetDrawTarget(-2), 0);

    HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, CountPaintMessages, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    CountPaints = true;
    int frames = 0;
    while (frames < kFrames && ProcessWindowMessages() == 0) {
        ASSERT_EQ(ClearDrawTarget(nullptr), 0);
        ASSERT_EQ(DrawRectangle(8 * frames, 40, 8 * frames + 32, 72, MakeScreenColor(255, 128, 0), 1), 0);
        ASSERT_EQ(PresentScreen(), 0);
        ++frames;
    }
    CountPaints = false;
    UnhookWindowsHookEx(hook);
    const bool cut = Paints >= kRunawayPaints;
    WindowState.QuitFlag = 0;

    EXPECT_FALSE(cut) << "the message service kept dispatching paints after frame " << frames;
    EXPECT_EQ(frames, kFrames);
    EXPECT_LT(Paints, kFrames) << "presents repaint the window";
    EXPECT_EQ(ShutdownEngine(), 0);
}

}  // namespace
