// Vertex- and index-buffer handles on Wine's 9Ex device: the first write makes the device buffer
// from the handle's copy, later writes go through a lock of their range, and a rebuild makes
// the buffers again from the copies; each time the buffers draw the picture they hold.
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmHandle.h"
#include "NmMemory.h"
#include "Nimbal.h"

#include "NmTestDirect3D9.h"
#include "NmTestProgram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Nimbal;

namespace {

class EngineRun : public testing::Environment
{
public:
    void SetUp() override { ASSERT_EQ(NimbalTest::StartEngineWithDirect3D9(1), 0); }
    void TearDown() override { NimbalTest::StopEngineWithDirect3D9(); }
};
testing::Environment *const Engine = NimbalTest::AddProgramEnvironment(__FILE__, new EngineRun);

struct SCREEN_VERTEX
{
    float X, Y, Z, Rhw;
    uint32_t Color;
};

int MakeBuffer(int type, int elementSize, int count, int kind)
{
    const int handle = Handle_Create(type, 0, -1);
    auto *buffer = reinterpret_cast<GRAPHICS_BUFFER_DATA *>(Handle_GetHeader(handle));
    buffer->Kind = kind;
    buffer->ElementSize = elementSize;
    buffer->ElementCount = count;
    buffer->Data = NM_CALLOC(uint64_t(elementSize) * uint64_t(count));
    return handle;
}

template <typename T>
T *DeviceBuffer(int handle)
{
    return *static_cast<T **>(reinterpret_cast<GRAPHICS_BUFFER_DATA *>(Handle_GetHeader(handle))->PlatformPart);
}

// Clears the back buffer to black, draws the two triangles of the buffers and reads it back.
std::vector<uint32_t> DrawBuffers(int vertices, int indices)
{
    D3D9Dev_SetRenderTarget(0, D3D9BackBufferSurface);
    D3D9Dev_Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    NimbalTest::SetUnlitDrawStates(nullptr, D3DTA_DIFFUSE);
    D3D9Dev_SetVertexShader(nullptr);
    D3D9Dev_SetPixelShader(nullptr);
    D3D9Dev_SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    D3D9Dev_SetStreamSource(0, DeviceBuffer<IDirect3DVertexBuffer9>(vertices), 0, sizeof(SCREEN_VERTEX));
    D3D9Dev_SetIndices(DeviceBuffer<IDirect3DIndexBuffer9>(indices));
    D3D9Dev_BeginScene();
    D3D9Dev_DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
    D3D9Dev_EndScene();
    D3D9Dev_SetStreamSource(0, nullptr, 0, 0);
    D3D9Dev_SetIndices(nullptr);
    std::vector<uint32_t> pixels = NimbalTest::ReadRenderTarget(D3D9BackBufferSurface);
    // The drawing changed device states behind the state cache's back.
    D3D9State = GRAPHICS_D3D9_STATE();
    return pixels;
}

uint32_t Pixel(const std::vector<uint32_t> &pixels, int x, int y)
{
    return pixels.empty() ? 0 : pixels[size_t(y) * 640 + size_t(x)] & 0xFFFFFF;
}

TEST(D3D9BufferHandles, BuffersDrawWhatWasWrittenBeforeAndAfterARebuild)
{
    struct Case
    {
        int IndexSize, Kind;            // kind 1: 32-bit indices
    };
    for (const Case &c : {Case{2, 0}, Case{4, 1}}) {
        const int vertices = MakeBuffer(HANDLE_TYPE_VERTEXBUFFER, sizeof(SCREEN_VERTEX), 4, 0);
        const int indices = MakeBuffer(HANDLE_TYPE_INDEXBUFFER, c.IndexSize, 6, c.Kind);
        const SCREEN_VERTEX quad[4] = {{100, 100, 0, 1, 0xFF00FF00u},
                                       {300, 100, 0, 1, 0xFF00FF00u},
                                       {100, 200, 0, 1, 0xFF00FF00u},
                                       {300, 200, 0, 1, 0xFF00FF00u}};
        const uint32_t order[6] = {0, 1, 2, 2, 1, 3};
        std::vector<uint8_t> indexBytes(size_t(c.IndexSize) * 6);
        for (int k = 0; k < 6; k++)
            std::memcpy(&indexBytes[size_t(k) * c.IndexSize], &order[k], size_t(c.IndexSize));
        EXPECT_EQ(DeviceBuffer<IUnknown>(vertices), nullptr);
        ASSERT_EQ(WriteVertexBufferData(0, quad, 4, vertices), 0);
        ASSERT_EQ(WriteIndexBufferData(0, indexBytes.data(), 6, indices), 0);
        ASSERT_NE(DeviceBuffer<IUnknown>(vertices), nullptr);

        std::vector<uint32_t> pixels = DrawBuffers(vertices, indices);
        EXPECT_EQ(Pixel(pixels, 200, 150), 0x00FF00u) << c.IndexSize;
        EXPECT_EQ(Pixel(pixels, 50, 50), 0u);

        // A write of the last three vertices goes through a lock of their range: the second
        // triangle turns red, the first keeps a green corner.
        SCREEN_VERTEX red[3] = {quad[1], quad[2], quad[3]};
        for (SCREEN_VERTEX &vertex : red)
            vertex.Color = 0xFFFF0000u;
        ASSERT_EQ(WriteVertexBufferData(1, red, 3, vertices), 0);
        pixels = DrawBuffers(vertices, indices);
        EXPECT_EQ(Pixel(pixels, 280, 190), 0xFF0000u);
        EXPECT_NE(Pixel(pixels, 110, 110), 0xFF0000u);

        ASSERT_EQ(Graphics_Screen_RestoreDevice(), 0);
        ASSERT_NE(DeviceBuffer<IUnknown>(vertices), nullptr);
        ASSERT_NE(DeviceBuffer<IUnknown>(indices), nullptr);
        pixels = DrawBuffers(vertices, indices);
        EXPECT_EQ(Pixel(pixels, 280, 190), 0xFF0000u) << "refilled from the copy";
        EXPECT_NE(Pixel(pixels, 110, 110), 0xFF0000u);
        EXPECT_EQ(Pixel(pixels, 350, 150), 0u);

        Handle_Delete(vertices, 0, 0);
        Handle_Delete(indices, 0, 0);
    }
}

}  // namespace
