// Started graphics for the drawing tests: the recording renderer as Direct3D 9, or software
// screens of a given size, with the engine counted as running. Everything it changed goes
// back when it ends, and it checks that graphics gave back all they allocated.
//
//     NimbalTest::GraphicsSession session(NimbalTest::GraphicsSession::Software, 64, 48);
//     ASSERT_EQ(session.StartResult(), 0);
#pragma once

#include "NmGraphics.h"
#include "NmRecordingRenderer.h"

#include <memory>

namespace NimbalTest {

class GraphicsSession
{
public:
    enum Kind { Recorded, Software };
    // Software screens are 32-bit unless colorBits says 16; the recorded renderer keeps the
    // screen size it finds.
    explicit GraphicsSession(Kind kind, int width = 640, int height = 480, int colorBits = 32);
    ~GraphicsSession();
    GraphicsSession(const GraphicsSession &) = delete;
    GraphicsSession &operator=(const GraphicsSession &) = delete;

    int StartResult() const { return startResult_; }
    // Null for software drawing.
    RecordingRenderer *Renderer() { return renderer_.get(); }

private:
    std::unique_ptr<RecordingRenderer> renderer_;
    Nimbal::GRAPHICS_SCREEN_STATE savedScreen_;
    Nimbal::MEMIMG_DRAW_STATE savedSoft_;
    int blocksBefore_ = 0;
    int startResult_ = -1;
};

}  // namespace NimbalTest
