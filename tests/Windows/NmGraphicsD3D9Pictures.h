// The shared set-up of the Direct3D 9 picture programs: the engine with the renderer on Wine's
// 9Ex device, a 4 x 4 image of rising alpha, a corner cleared to a known colour, and the
// render target read back after the draws. Each picture program includes it once.
#pragma once

#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmHandle.h"
#include "Nimbal.h"

#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestImageFiles.h"
#include "NmTestImages.h"
#include "NmTestProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using namespace Nimbal;

constexpr uint32_t kBackground = 0xFF2850C8;   // red 40, green 80, blue 200

// 4 x 4 pixels: colours that differ per pixel, alpha rising from 0 to 255 across them.
uint32_t ImagePixel(int x, int y)
{
    const int i = y * 4 + x;
    return uint32_t(i * 17) << 24 | uint32_t(200 - i * 9) << 16 | uint32_t(30 + i * 12) << 8 | uint32_t(i * 5);
}

class EngineRun : public testing::Environment
{
public:
    void SetUp() override
    {
        // The engine starts drawing in software; the renderer is started on it and set up as
        // the graphics start would.
        ASSERT_EQ(NimbalTest::StartEngineWithDirect3D9(1), 0);
        ASSERT_EQ(Graphics_Backend_SetupDevice_D3D9(), 0);
    }
    void TearDown() override { NimbalTest::StopEngineWithDirect3D9(); }
};
// The environment belongs to the program that includes this header, hence its file name.
testing::Environment *const Engine = NimbalTest::AddProgramEnvironment(__BASE_FILE__, new EngineRun);

class D3D9Pictures : public testing::Test
{
protected:
    void SetUp() override
    {
        std::vector<uint32_t> pixels;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                pixels.push_back(ImagePixel(x, y));
        NimbalTest::WriteTestFile(L"picture.png", NimbalTest::EncodePng(4, 4, pixels));
        handle_ = LoadGraphFromFile("picture.png", 0);
        ASSERT_GE(handle_, 0);
        graph_ = Graphics_Image_LookupGraph(handle_, 0);
        ASSERT_NE(graph_, nullptr);
        SetDrawClipRect(0, 0, 640, 480);
        SetTextureFilterMode(0);
        SetDrawTint(255, 255, 255);
        SetBlendMode(0, 255);
    }
    void TearDown() override
    {
        SetBlendMode(0, 255);
        SetDrawTint(255, 255, 255);
        Graphics_Backend_UnlockTarget_D3D9();
        Handle_Delete(handle_, 0, 0);
    }

    // Clears a 64 x 64 corner to the background colour.
    void Clear()
    {
        const int mode = GraphicsDrawState.BlendMode, param = GraphicsDrawState.BlendParam;
        SetBlendMode(0, 255);
        Graphics_Backend_DrawFilledRect_Win(0, 0, 64, 64, MakeScreenColor(40, 80, 200));
        SetBlendMode(mode, param);
    }
    std::vector<uint32_t> Read()
    {
        Graphics_Backend_FlushVertices_Win(0);
        Graphics_D3D9_Scene_End();
        std::vector<uint32_t> pixels = NimbalTest::ReadRenderTarget(D3D9State.RenderTargets[0]);
        width_ = 0;
        D3DSURFACE_DESC desc = {};
        if (D3D9State.RenderTargets[0] != nullptr && D3D9Surf_GetDesc(D3D9State.RenderTargets[0], &desc) == D3D_OK)
            width_ = int(desc.Width);
        return pixels;
    }
    uint32_t At(const std::vector<uint32_t> &pixels, int x, int y) const
    {
        return pixels.at(size_t(y) * size_t(width_) + size_t(x)) & 0xFFFFFF;
    }

    int handle_ = -1;
    GRAPH_DATA *graph_ = nullptr;
    int width_ = 0;
};

int Channel(uint32_t color, int shift)
{
    return int((color >> shift) & 0xFF);
}

// Each channel within 2 of what the blend equation gives.
::testing::AssertionResult Near(uint32_t actual, uint32_t expected)
{
    for (int shift : {16, 8, 0})
        if (std::abs(Channel(actual, shift) - Channel(expected, shift)) > 2)
            return ::testing::AssertionFailure() << std::hex << actual << " is not " << expected;
    return ::testing::AssertionSuccess();
}

}  // namespace
