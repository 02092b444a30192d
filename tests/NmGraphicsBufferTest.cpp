// Vertex and index buffers: writes are checked against the buffer's size, kept in its copy and
// passed to the renderer; deleting a buffer releases its device buffer and its copy.
#include "NmCRuntime.h"
#include "NmGraphics.h"
#include "NmHandle.h"
#include "NmMemory.h"
#include "Nimbal.h"

#include "NmRecordingRenderer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Nimbal;
using NimbalTest::RecordingRenderer;

namespace {

constexpr int kElements = 100;

class BufferTest : public testing::Test
{
protected:
    void SetUp() override
    {
        blocksBefore_ = Memory_GetBlockCount();
        renderer_.emplace();
        ASSERT_EQ(Graphics_Shader_RegisterHandleTypes(), 0);
        vertices_ = MakeBuffer(HANDLE_TYPE_VERTEXBUFFER, 4);
        indices_ = MakeBuffer(HANDLE_TYPE_INDEXBUFFER, 2);
        renderer_->ClearCalls();
    }
    void TearDown() override
    {
        Graphics_Shader_UnregisterHandleTypes();
        renderer_.reset();
        EXPECT_EQ(Memory_GetBlockCount(), blocksBefore_);
    }
    // A buffer as the renderer makes them: element size, count and a zeroed copy.
    static int MakeBuffer(int type, int elementSize)
    {
        const int handle = Handle_Create(type, 0, 0);
        auto *buffer = reinterpret_cast<GRAPHICS_BUFFER_DATA *>(Handle_GetHeader(handle));
        EXPECT_EQ(buffer->Kind, 0);
        EXPECT_EQ(buffer->PlatformPart, static_cast<void *>(buffer->Platform));
        buffer->ElementSize = elementSize;
        buffer->ElementCount = kElements;
        buffer->Data = NM_CALLOC(uint64_t(elementSize) * kElements);
        return handle;
    }
    static const uint8_t *Copy(int handle)
    {
        return static_cast<const uint8_t *>(reinterpret_cast<GRAPHICS_BUFFER_DATA *>(Handle_GetHeader(handle))->Data);
    }

    std::optional<RecordingRenderer> renderer_;
    int vertices_ = -1, indices_ = -1;
    int blocksBefore_ = 0;
};

TEST_F(BufferTest, WritesStayInsideTheBuffer)
{
    std::vector<uint32_t> source(20);
    for (int i = 0; i < 20; i++)
        source[i] = 0x01010101u * uint32_t(i + 1);
    struct Case
    {
        int Start, Count, Result;
    };
    const Case cases[] = {{95, 10, -1}, {-1, 2, -1}, {0, -1, -1}, {101, 0, -1}, {95, 5, 0}, {0, 20, 0}, {100, 0, 0}};
    for (const Case &c : cases) {
        renderer_->ClearCalls();
        std::vector<uint8_t> before(Copy(vertices_), Copy(vertices_) + 4 * kElements);
        EXPECT_EQ(WriteVertexBufferData(c.Start, source.data(), c.Count, vertices_), c.Result)
            << c.Start << " " << c.Count;
        if (c.Result != 0) {
            EXPECT_EQ(renderer_->Count("Graphics_Backend_WriteVertexBuffer"), 0) << c.Start;
            EXPECT_EQ(MemCompare(before.data(), Copy(vertices_), 4 * kElements), 0) << c.Start;
            continue;
        }
        EXPECT_EQ(renderer_->CallsOf("Graphics_Backend_WriteVertexBuffer"),
                  (std::vector<std::string>{"ptr, " + std::to_string(c.Start) + ", ptr, " + std::to_string(c.Count)}));
        EXPECT_EQ(MemCompare(Copy(vertices_) + 4 * c.Start, source.data(), uint32_t(4 * c.Count)), 0) << c.Start;
    }
    // The first write reached the end of the buffer and nothing past it.
    EXPECT_EQ(Copy(vertices_)[4 * 99 + 3], 5);

    // Index buffers take 2-byte elements; a vertex buffer is no index buffer.
    const uint16_t indices[3] = {7, 8, 9};
    ASSERT_EQ(WriteIndexBufferData(98, indices, 2, indices_), 0);
    EXPECT_EQ(Copy(indices_)[2 * 99], 8);
    EXPECT_EQ(WriteIndexBufferData(98, indices, 3, indices_), -1);
    EXPECT_EQ(WriteIndexBufferData(0, indices, 1, vertices_), -1);
    EXPECT_EQ(WriteVertexBufferData(0, indices, 1, indices_), -1);
    // A device that fails the write fails the call; the copy keeps what was written.
    renderer_->SetResult("Graphics_Backend_WriteIndexBuffer", -1);
    EXPECT_EQ(WriteIndexBufferData(0, indices, 1, indices_), -1);
    EXPECT_EQ(Copy(indices_)[0], 7);
}

TEST_F(BufferTest, DeletingABufferReleasesItsDeviceBufferAndCopy)
{
    ASSERT_EQ(Handle_Delete(vertices_, 0, 0), 0);
    ASSERT_EQ(Handle_Delete(indices_, 0, 0), 0);
    EXPECT_EQ(renderer_->Calls(), (std::vector<std::string>{"Graphics_Backend_ReleaseIndexBuffer(ptr)",
                                                            "Graphics_Backend_ReleaseIndexBuffer(ptr)"}));
    // Constant buffers have device buffers on Direct3D 11 only.
    Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D11, renderer_->Table());
    ActiveGraphicsBackend = GRAPHICS_BACKEND_D3D11;
    renderer_->ClearCalls();
    ASSERT_EQ(Handle_Delete(Handle_Create(HANDLE_TYPE_SHADERCONSTANTBUFFER, 0, 0), 0, 0), 0);
    EXPECT_EQ(renderer_->Calls(), (std::vector<std::string>{"Graphics_Backend_ReleaseConstantBuffer(ptr)"}));
}

}  // namespace
