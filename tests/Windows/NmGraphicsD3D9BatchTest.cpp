// The Direct3D 9 vertex batch on a recording device: how many quads one call takes, when a
// queued batch is drawn or dropped, and the scene opening.
#include "NmCommon.h"
#include "NmGraphicsD3D9.h"
#include "NmRecordingD3D9Device.h"

#include <gtest/gtest.h>

using namespace Nimbal;
using NimbalTest::RecordingD3D9Device;

namespace {

TEST(D3D9Batch, QuadsPerCallStopShortOfTheArray)
{
    const struct {
        int Kind, Quads, Stride;
    } cases[] = {{0, 537, 20}, {1, 389, 28}, {2, 272, 40}};
    for (const auto &c : cases) {
        RecordingD3D9Device device;
        D3D9Batch.Kind = c.Kind;
        Graphics_D3D9_Batch_Reset();
        for (int i = 0; i < c.Quads + 1; i++)
            Graphics_D3D9_Batch_Reserve(6, D3DPT_TRIANGLELIST);
        ASSERT_EQ(device.Draws.size(), 1u) << "kind " << c.Kind;
        EXPECT_EQ(device.Draws[0].PrimitiveCount, uint32_t(c.Quads * 2));
        EXPECT_EQ(device.Draws[0].Stride, uint32_t(c.Stride));
        EXPECT_EQ(D3D9Batch.Count, 6);
        Graphics_Backend_FlushVertices_D3D9(0);
        ASSERT_EQ(device.Draws.size(), 2u);
        EXPECT_EQ(device.Draws[1].PrimitiveCount, 2u);
        EXPECT_EQ(D3D9DrawCallCount, 2);
    }
}

TEST(D3D9Batch, AnotherPrimitiveTypeDrawsWhatIsQueued)
{
    RecordingD3D9Device device;
    Graphics_D3D9_Batch_Reserve(6, D3DPT_TRIANGLELIST);
    Graphics_D3D9_Batch_Reserve(2, D3DPT_LINELIST);
    ASSERT_EQ(device.Draws.size(), 1u);
    EXPECT_EQ(device.Draws[0].PrimitiveType, uint32_t(D3DPT_TRIANGLELIST));
    EXPECT_EQ(D3D9Batch.PrimitiveType, D3DPT_LINELIST);
    EXPECT_EQ(D3D9Batch.Count, 2);
}

TEST(D3D9Batch, FlushDrawsOnlyWhatShouldBeSeen)
{
    RecordingD3D9Device device;
    // Nothing queued: no draw, the write position back at the start.
    EXPECT_EQ(Graphics_Backend_FlushVertices_D3D9(0), 0);
    EXPECT_EQ(device.Count("DrawPrimitiveUP"), 0);
    EXPECT_EQ(D3D9Batch.WritePos, D3D9Batch.Arrays[1]);

    // The end request drops the batch.
    Graphics_D3D9_Batch_Reserve(6, D3DPT_TRIANGLELIST);
    RequestAppEnd();
    EXPECT_EQ(Graphics_Backend_FlushVertices_D3D9(0), 0);
    ClearAppEndRequest();
    EXPECT_EQ(device.Count("DrawPrimitiveUP"), 0);
    EXPECT_EQ(D3D9Batch.Count, 0);

    // Skip-draw drops a flushed batch, but a full one is still drawn.
    D3D9Batch.SkipDraw = 1;
    Graphics_D3D9_Batch_Reserve(6, D3DPT_TRIANGLELIST);
    Graphics_Backend_FlushVertices_D3D9(0);
    EXPECT_EQ(device.Count("DrawPrimitiveUP"), 0);
    for (int i = 0; i < 390; i++)
        Graphics_D3D9_Batch_Reserve(6, D3DPT_TRIANGLELIST);
    EXPECT_EQ(device.Count("DrawPrimitiveUP"), 1);
}

TEST(D3D9Batch, FlushOpensTheSceneOnceAndANewSceneAsksForPreparation)
{
    RecordingD3D9Device device;
    D3D9DrawParams.LastPrepareFlags = 0x8001;
    Graphics_D3D9_Batch_Reserve(6, D3DPT_TRIANGLELIST);
    Graphics_Backend_FlushVertices_D3D9(0);
    Graphics_D3D9_Scene_Begin();
    EXPECT_EQ(device.Count("BeginScene"), 1);
    EXPECT_EQ(D3D9InScene, 1);
    EXPECT_EQ(D3D9DrawParams.LastPrepareFlags, 0u);
    // The draw went out with the layout of its slot.
    EXPECT_EQ(device.Count("SetFVF", D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1), 1);
}

TEST(D3D9Batch, PrimitiveCounts)
{
    const struct {
        int Type, Vertices, Primitives;
    } cases[] = {{D3DPT_POINTLIST, 5, 5},     {D3DPT_LINELIST, 5, 2},     {D3DPT_LINESTRIP, 5, 4},
                 {D3DPT_TRIANGLELIST, 7, 2},  {D3DPT_TRIANGLESTRIP, 5, 3}, {D3DPT_TRIANGLEFAN, 5, 3},
                 {0, 5, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(Graphics_D3D9_PrimitiveCount(c.Type, c.Vertices), c.Primitives) << c.Type;
}

}  // namespace
