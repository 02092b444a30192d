/*
 * Brackets one drawing test. The constructor counts heap blocks, saves the screen and
 * software-draw state, starts graphics with either a recording renderer or a software screen of
 * the given size, and marks the engine running. The destructor undoes this in reverse order and
 * expects the heap block count and the heap check to come back unchanged.
 */
#include "NmGraphicsSession.h"

#include "NmFont.h"
#include "NmMemory.h"
#include "NmSystem.h"

#include <gtest/gtest.h>

using namespace Nimbal;

namespace NimbalTest {

GraphicsSession::GraphicsSession(Kind kind, int width, int height, int colorBits)
{
    blocksBefore_ = Memory_GetBlockCount();
    savedScreen_ = GraphicsScreenState;
    savedSoft_ = MemImgDrawState;
    MemImgDrawState = MEMIMG_DRAW_STATE{};
    MemImg_SetBlendImage(nullptr);
    if (kind == Recorded) {
        renderer_ = std::make_unique<RecordingRenderer>();
    } else {
        ActiveGraphicsBackend = GRAPHICS_BACKEND_NONE;
        GraphicsScreenState.SoftwareRequested = 1;
        GraphicsScreenState.Width = width;
        GraphicsScreenState.Height = height;
        GraphicsScreenState.ColorBits = colorBits;
    }
    startResult_ = Graphics_StartUp();
    // The default font's cache is not what these tests watch.
    Font_Shutdown();
    EngineInitialized = 1;
    // Start-up's own calls are dropped, so a test counts only what it draws.
    if (renderer_ != nullptr)
        renderer_->ClearCalls();
}

GraphicsSession::~GraphicsSession()
{
    EngineInitialized = 0;
    Graphics_ShutDown();
    renderer_.reset();
    GraphicsScreenState = savedScreen_;
    MemImgDrawState = savedSoft_;
    MemImg_SetBlendImage(nullptr);   // the session's graphs are gone
    ActiveGraphicsBackend = GRAPHICS_BACKEND_NONE;
    EXPECT_EQ(Memory_GetBlockCount(), blocksBefore_);
    EXPECT_EQ(Memory_CheckHeaps(), 0);
}

}  // namespace NimbalTest
