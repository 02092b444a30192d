// Program shaders and the slots of programmable drawing: shader handles made at once or on a
// loader thread, the shader selection, shader texture and render-target slots, and the shader
// model, against a recording renderer.
#include "NmASyncLoad.h"
#include "NmCommon.h"
#include "NmFont.h"
#include "NmGraphics.h"
#include "NmHandle.h"
#include "NmMemory.h"
#include "NmThread.h"
#include "Nimbal.h"

#include "NmRecordingRenderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

using namespace Nimbal;
using NimbalTest::RecordingRenderer;

namespace {

// What the device side was asked to make, for the queued creations; it refuses BadCode.
const uint32_t GoodCode[] = {0xFFFF0200, 0x0000FFFF};
// BadCode holds the same two words as GoodCode, and CreateShaderNoting refuses by address only, so
// the two must stay separate arrays for the refusal to hit just the second queued creation.
const uint32_t BadCode[] = {0xFFFF0200, 0x0000FFFF};
// Atomic because a queued creation may run the creation function away from the test thread, while
// the test reads these values after the lookup has waited for it.
std::atomic<const void *> CreatedFromCode{nullptr};
std::atomic<int> CreatedInside{-1};

// Takes the place of the renderer's shader creation in the queued test. It records the code
// pointer and last argument of each accepted creation, and returns -1 for BadCode so that creation
// fails when it runs.
int CreateShaderNoting(int shader, int kind, const void *code, int size, int flag, int inside)
{
    (void)shader;
    (void)kind;
    (void)size;
    (void)flag;
    if (code == BadCode)
        return -1;
    // Only accepted creations write here, so after both queued creations have run this still holds
    // GoodCode.
    CreatedFromCode = code;
    CreatedInside = inside;
    return 0;
}

// For the suite, starts the async loader once. For each test, starts graphics with a valid device,
// usable shaders and four render-target slots, and at the end checks that no memory block was left
// behind.
class ShaderTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The loader is told which thread is the main one before its worker threads start; queued
        // creations need both.
        ASSERT_EQ(ASyncLoad_Setup(Thread_GetSelfId()), 0);
        ASSERT_EQ(ASyncLoad_StartThreads(2), 0);
    }
    static void TearDownTestSuite()
    {
        // Stopped in the reverse order of SetUpTestSuite: threads first, then the loader itself.
        EXPECT_EQ(ASyncLoad_StopThreads(), 0);
        EXPECT_EQ(ASyncLoad_Shutdown(), 0);
    }
    void SetUp() override
    {
        // Counted before Graphics_StartUp, so the comparison in TearDown covers everything the
        // test and graphics allocated.
        blocksBefore_ = Memory_GetBlockCount();
        // Made before Graphics_StartUp, so the calls start-up makes reach the recording renderer.
        renderer_ = std::make_unique<RecordingRenderer>();
        ASSERT_EQ(Graphics_StartUp(), 0);
        // These tests count handles and renderer calls: the default font is not theirs.
        Font_Shutdown();
        // A valid device and usable shaders are the two conditions the first test turns off one at
        // a time. Four targets make slots 0 to 3 valid, so slot 4 is the first refused.
        renderer_->SetResult("Graphics_Backend_IsDeviceValid", 1);
        GraphicsScreenState.ShadersUsable = 1;
        GraphicsScreenState.RenderTargetCount = 4;
        // Start-up's own calls are dropped, so each test's call lists hold only what it caused.
        renderer_->ClearCalls();
    }
    void TearDown() override
    {
        // Queuing is switched off, then pending loads are drained, serving main-thread calls on
        // each pass, so no queued creation is still running when graphics shuts down.
        SetASyncLoadMode(0);
        while (ASyncLoad_GetPendingCount() > 0) {
            ASyncLoad_ServeMainThreadCalls();
            Thread_SleepMs(1);
        }
        // Deleted handles are freed now rather than later, or their blocks would still count in
        // the leak check below.
        Handle_ProcessDeferredDeletes(1);
        Graphics_ShutDown();
        // Destroyed after shut-down, so the releases and Terminate that shut-down makes are still
        // recorded.
        renderer_.reset();
        EXPECT_EQ(Memory_GetBlockCount(), blocksBefore_);
        EXPECT_EQ(Memory_CheckHeaps(), 0);
    }
    int MakeShader(int kind)
    {
        static const uint32_t kCode[] = {0xFFFF0200, 0x0000FFFF};
        // The size is in bytes: two 32-bit words give 8, the value the first test expects to see
        // recorded.
        return Graphics_Shader_NewHandle(kind, kCode, int(sizeof(kCode)), 0, 0, 0);
    }
    int MakeGraph(int width, int height, int mipLevels = 1)
    {
        GRAPH_CREATE_PARAM param;
        Graphics_Image_InitCreateParamsDrawable(&param, 32, 0);
        param.DrawableMipLevels = mipLevels;
        // Returns -1 on failure; callers assert on that before using the handle.
        return Graphics_Image_CreateBlankGraph(&param, width, height, 0, 0, 0, 0, 0);
    }

    std::unique_ptr<RecordingRenderer> renderer_;
    int blocksBefore_ = 0;
};

TEST_F(ShaderTest, APixelShaderIsMadeFromTheCallersCode)
{
    static const uint32_t code[] = {0xFFFF0200, 0x0000FFFF};
    const int shader = CreatePixelShaderFromBinary(code, int(sizeof(code)));
    ASSERT_NE(shader, -1);
    EXPECT_EQ(Handle_GetType(shader), HANDLE_TYPE_SHADER);
    // Recorded as text: the new handle, 1, the code as "ptr", the byte size 8, then two zeros.
    EXPECT_EQ(renderer_->CallsOf("Graphics_Backend_CreateShader"),
              (std::vector<std::string>{std::to_string(shader) + ", 1, ptr, 8, 0, 0"}));
    const SHADER_DATA *data = Graphics_Shader_LookupHandle(shader, 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->Kind, SHADER_KIND_PIXEL);
    // The platform-specific part points into the shader data's own Platform storage.
    EXPECT_EQ(data->PlatformPart, static_cast<const void *>(data->Platform));

    // A device that refuses the code leaves no handle behind.
    renderer_->SetResult("Graphics_Backend_CreateShader", -1);
    EXPECT_EQ(CreatePixelShaderFromBinary(code, int(sizeof(code))), -1);
    // One live shader: the first. The refused creation deleted the handle it had made.
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_SHADER].LiveCount, 1);
    renderer_->SetResult("Graphics_Backend_CreateShader", 0);
    // Without a device or usable shaders nothing reaches the renderer.
    renderer_->ClearCalls();
    GraphicsScreenState.ShadersUsable = 0;
    EXPECT_EQ(CreatePixelShaderFromBinary(code, int(sizeof(code))), -1);
    GraphicsScreenState.ShadersUsable = 1;
    renderer_->SetResult("Graphics_Backend_IsDeviceValid", 0);
    EXPECT_EQ(CreatePixelShaderFromBinary(code, int(sizeof(code))), -1);
    // Neither refused creation reached the renderer; both were stopped before it.
    EXPECT_EQ(renderer_->Count("Graphics_Backend_CreateShader"), 0);
    Handle_Delete(shader, 0, 0);
}

TEST_F(ShaderTest, AQueuedCreationUsesTheCallersCodeWhenItRuns)
{
    // A copy of the recording table, with only shader creation swapped out. It is installed under
    // Direct3D 9, the active renderer, and the recording table is put back before the test ends.
    GRAPHICS_BACKEND_TABLE table = *renderer_->Table();
    table.Graphics_Backend_CreateShader = CreateShaderNoting;
    Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D9, &table);
    // Cleared so a value from an earlier run cannot make the check below pass.
    CreatedFromCode = nullptr;
    // Mode 1 queues creations, so both calls return a handle at once, before any device shader
    // exists.
    SetASyncLoadMode(1);
    const int shader = CreatePixelShaderFromBinary(GoodCode, int(sizeof(GoodCode)));
    const int failing = CreatePixelShaderFromBinary(BadCode, int(sizeof(BadCode)));
    SetASyncLoadMode(0);
    ASSERT_NE(shader, -1);
    ASSERT_NE(failing, -1);   // its failure shows when it has run
    // The lookup waits for the creation; the first was made, the second is gone.
    const SHADER_DATA *data = Graphics_Shader_LookupHandle(shader, 0);
    ASSERT_NE(data, nullptr);
    // A count of 0 shows the lookup returned only after the queued creation had finished.
    EXPECT_EQ(data->Header.ASyncLoadCount, 0);
    EXPECT_EQ(CreatedFromCode.load(), static_cast<const void *>(GoodCode));
    // A queued creation passes 1 as its last argument; the immediate creation in the first test
    // passes 0.
    EXPECT_EQ(CreatedInside.load(), 1);
    // The failed creation has removed its handle, so both lookup and selection refuse it.
    EXPECT_EQ(Graphics_Shader_LookupHandle(failing, 0), nullptr);
    EXPECT_EQ(SelectPixelShader(failing), -1);
    Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D9, renderer_->Table());
    Handle_Delete(shader, 0, 0);
}

TEST_F(ShaderTest, SelectionsTakeShadersOfTheirKindOnly)
{
    const int vertex = MakeShader(SHADER_KIND_VERTEX);
    const int pixel = MakeShader(SHADER_KIND_PIXEL);
    ASSERT_EQ(SelectPixelShader(pixel), 0);
    ASSERT_EQ(SelectVertexShader(vertex), 0);
    // Cross-kind selections return -1 and leave the earlier selection in place, as the next two
    // checks show.
    EXPECT_EQ(SelectPixelShader(vertex), -1);
    EXPECT_EQ(SelectVertexShader(pixel), -1);
    EXPECT_EQ(GraphicsDrawState.PixelShader, pixel);
    EXPECT_EQ(GraphicsDrawState.VertexShader, vertex);
    // Handle 0 clears the pixel selection and is accepted.
    ASSERT_EQ(SelectPixelShader(0), 0);
    EXPECT_EQ(GraphicsDrawState.PixelShader, 0);
    // Deleting the selected shader leaves none selected and releases its device shader.
    renderer_->ClearCalls();
    // Deleting the selected vertex shader resets the selection to 0 and releases its device shader
    // exactly once.
    ASSERT_EQ(Handle_Delete(vertex, 0, 0), 0);
    EXPECT_EQ(GraphicsDrawState.VertexShader, 0);
    EXPECT_EQ(renderer_->Count("Graphics_Backend_ReleaseShader"), 1);
    EXPECT_EQ(SelectVertexShader(vertex), -1);
    Handle_Delete(pixel, 0, 0);
}

TEST_F(ShaderTest, ShaderModelComesFromTheRendererOrTheFeatureLevel)
{
    // With a renderer active, its answer is returned unchanged.
    renderer_->SetResult("Graphics_Backend_GetShaderModelVersion", 300);
    EXPECT_EQ(GetShaderModelVersion(), 300);
    ActiveGraphicsBackend = GRAPHICS_BACKEND_NONE;
    // No active renderer gives 0 without asking any renderer.
    EXPECT_EQ(GetShaderModelVersion(), 0);
    ActiveGraphicsBackend = GRAPHICS_BACKEND_D3D9;
    // Pairs of feature level and expected shader model. Levels from 0xb000 up to 0xb100 give 500,
    // 0xa000 and 0xa100 give 400, and 0x9100 to 0x9300 give 200. The unlisted levels 0x9000,
    // 0xc000 and 0 give 0.
    const int levels[][2] = {{0xb100, 500}, {0xb000, 500}, {0xa100, 400}, {0xa000, 400}, {0x9300, 200},
                             {0x9200, 200}, {0x9100, 200}, {0x9000, 0},   {0xc000, 0},   {0, 0}};
    for (const auto &level : levels)
        EXPECT_EQ(Graphics_Shader_ModelFromFeatureLevel(level[0]), level[1]) << std::hex << level[0];
}

TEST_F(ShaderTest, ShaderTexturesTakeGraphsAndShadowMapsInSixteenSlots)
{
    const int graph = MakeGraph(8, 8);
    ASSERT_NE(graph, -1);
    const int shadowMap = Handle_Create(HANDLE_TYPE_SHADOWMAP, 0, 0);
    const int shader = MakeShader(SHADER_KIND_PIXEL);
    struct Case
    {
        int Slot, Handle, Result, Stored;
    };
    // Each case gives slot, handle, expected result, and the value expected in the slot, or -1
    // when the slot lies outside 0..15 and is not read. Handle -1 clears slot 3 to 0. Slots 16, -2
    // and -1 are refused. A shader handle and handle 0 are both refused, leaving slot 4 at 0.
    const Case cases[] = {
        {3, graph, 0, graph},   {15, shadowMap, 0, shadowMap}, {3, -1, 0, 0},   {16, graph, -1, -1},
        {-2, graph, -1, -1},    {-1, graph, -1, -1},           {4, shader, -1, 0}, {4, 0, -1, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(BindShaderTexture(c.Slot, c.Handle), c.Result) << c.Slot << " " << c.Handle;
        // Only in-range slots are read, so the out-of-range cases never index ShaderTextures.
        if (c.Stored >= 0) {
            EXPECT_EQ(GraphicsDrawState.ShaderTextures[c.Slot], c.Stored) << c.Slot << " " << c.Handle;
        }
    }
    Handle_Delete(shader, 0, 0);
    Handle_Delete(shadowMap, 0, 0);
    Handle_Delete(graph, 0, 0);
}

TEST_F(ShaderTest, RenderTargetSlotsBindWithinTheRenderersCount)
{
    // A 64 x 32 graph with four mip levels has levels 0 to 3 (64x32, 32x16, 16x8, 8x4), so mip 3
    // is accepted and mip 4 refused.
    const int graph = MakeGraph(64, 32, 4);
    ASSERT_NE(graph, -1);
    renderer_->ClearCalls();
    // Slot 4 equals the count of four set in SetUp, so it is the first slot past the end.
    EXPECT_EQ(BindRenderTargetSlot(4, graph, 0, 0), -1);
    EXPECT_EQ(BindRenderTargetSlot(-1, graph, 0, 0), -1);
    // A graph that is no cube map has one surface; this one has four mip levels.
    EXPECT_EQ(BindRenderTargetSlot(2, graph, 1, 0), -1);
    EXPECT_EQ(BindRenderTargetSlot(2, graph, 0, 4), -1);
    // Every refused bind stops before the renderer and leaves slot 2 at -1.
    EXPECT_EQ(renderer_->Count("Graphics_Backend_SetRenderTargetSlot"), 0);
    EXPECT_EQ(GraphicsDrawState.DrawTargets[2], -1);

    ASSERT_EQ(BindRenderTargetSlot(2, graph, 0, 3), 0);
    // A valid bind refreshes the target state first, then passes slot, graph, surface and mip to
    // the renderer.
    EXPECT_EQ(renderer_->Calls(), (std::vector<std::string>{"Graphics_Backend_RefreshTargetState()",
                                                            "Graphics_Backend_SetRenderTargetSlot(2, " +
                                                                std::to_string(graph) + ", 0, 3)"}));
    EXPECT_EQ(GraphicsDrawState.DrawTargets[2], graph);
    EXPECT_EQ(GraphicsDrawState.TargetMips[2], 3);
    renderer_->SetResult("Graphics_Backend_SetRenderTargetSlot", -1);
    // A renderer failure is passed back as -1.
    EXPECT_EQ(BindRenderTargetSlot(1, graph, 0, 0), -1);
    renderer_->SetResult("Graphics_Backend_SetRenderTargetSlot", 0);

    // Slot 0 at a mip level: the draw target is that level's size, with the camera for it.
    ASSERT_EQ(BindRenderTargetSlot(0, graph, 0, 1), 0);
    EXPECT_EQ(GraphicsDrawState.DrawTargets[0], graph);
    // Mip 1 of 64 x 32 is 32 x 16, giving 32 * 1000 + 16 = 32016. The camera's x of 16 is half
    // that width.
    EXPECT_EQ(GraphicsDrawState.TargetWidth * 1000 + GraphicsDrawState.TargetHeight, 32016);
    EXPECT_EQ(GraphicsDrawState.DrawArea.right, 32);
    EXPECT_EQ(GraphicsTransformState.Camera.Position.x, 16.0);
    // A target without a size changes nothing.
    EXPECT_EQ(BindRenderTargetSlot(0, graph + 1, 0, 1), -1);
    EXPECT_EQ(GraphicsDrawState.DrawTargets[0], graph);
    // Slot 0 at surface 0, mip 0 is the draw target itself.
    ASSERT_EQ(BindRenderTargetSlot(0, -2, 0, 0), 0);
    EXPECT_EQ(GraphicsDrawState.DrawTargets[0], -2);
    // Software drawing has no slots beside the draw target.
    GraphicsScreenState.HardwareInUse = 0;
    EXPECT_EQ(BindRenderTargetSlot(1, graph, 0, 0), -1);
    GraphicsScreenState.HardwareInUse = 1;
    Handle_Delete(graph, 0, 0);
}

}  // namespace
