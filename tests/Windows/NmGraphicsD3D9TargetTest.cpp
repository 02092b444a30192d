// Direct3D 9 draw targets and the remaining back-end operations on a recording device: which
// depth surface a target gets, the draw area as viewport and scissor, the projection constants
// and the fixed-function values mirrored into shader constants.
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmRecordingD3D9Device.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Nimbal;
using NimbalTest::RecordingD3D9Device;

namespace {

// The register index is scaled by 16 to find its place in Values of the first vertex-float slot,
// and that place is read as four floats.
const float *VertexRegister(int index)
{
    const D3D9_SHADERCONST_SLOT &slot = D3D9ShaderConstants.Slots[D3D9_SHADERCONST_VERTEX_FLOAT][0];
    return reinterpret_cast<const float *>(slot.Values + index * 16);
}

TEST(D3D9Targets, DepthSurfaceChoice)
{
    struct DepthCase
    {
        const char *Name;
        D3D9_DEPTH_CHOICE Choice;
        D3D9DepthSource Expected;
    };
    // ShadowMap, MaskScreen, TargetIsGraph, TargetWidth, TargetHeight, DepthGraph, its width, height,
    // TargetOwnDepth, DefaultWidth, DefaultHeight.
    const DepthCase cases[] = {
        {"screen", {0, 0, 0, 640, 480, 0, 0, 0, 0, 1024, 1024}, D3D9_DEPTH_DEFAULT},
        {"screen, large depth graph", {0, 0, 0, 640, 480, 1, 640, 480, 0, 1024, 1024}, D3D9_DEPTH_GRAPH},
        {"screen, small depth graph", {0, 0, 0, 640, 480, 1, 320, 480, 0, 1024, 1024}, D3D9_DEPTH_DEFAULT},
        {"graph within the default", {0, 0, 1, 640, 480, 0, 0, 0, 0, 1024, 1024}, D3D9_DEPTH_DEFAULT},
        {"graph beyond the default", {0, 0, 1, 2048, 2048, 0, 0, 0, 0, 1024, 1024}, D3D9_DEPTH_NONE},
        {"graph with its own", {0, 0, 1, 2048, 2048, 0, 0, 0, 1, 1024, 1024}, D3D9_DEPTH_TARGET_OWN},
        {"graph, depth graph fits", {0, 0, 1, 256, 256, 1, 256, 256, 1, 1024, 1024}, D3D9_DEPTH_GRAPH},
        {"graph, depth graph too low", {0, 0, 1, 256, 256, 1, 256, 255, 1, 1024, 1024}, D3D9_DEPTH_TARGET_OWN},
        {"mask screen", {0, 1, 1, 2048, 2048, 1, 4096, 4096, 1, 1024, 1024}, D3D9_DEPTH_DEFAULT},
        {"shadow map", {1, 1, 1, 2048, 2048, 1, 4096, 4096, 1, 1024, 1024}, D3D9_DEPTH_SHADOWMAP},
    };
    // A depth graph is used when it is at least the target's size: 640x480 fits, but 320 wide does
    // not. A 256x255 graph is too low, so the target's own depth is used. A graph target beyond
    // the 1024 default gets none unless it has its own. Mask screen gives the default, and shadow
    // map takes precedence over everything else.
    for (const DepthCase &c : cases)
        EXPECT_EQ(Graphics_D3D9_ChooseDepthSource(c.Choice), c.Expected) << c.Name;
}

TEST(D3D9Targets, DrawAreaBecomesViewportScissorAndProjection)
{
    RecordingD3D9Device device;
    Graphics_D3D9_ShaderConst_InitSet(&D3D9ShaderConstants);
    const GRAPHICS_DRAW_STATE savedDraw = GraphicsDrawState;
    const GRAPHICS_TRANSFORM_STATE savedTransform = GraphicsTransformState;
    GraphicsDrawState.DrawArea = {10, 20, 10, 100};
    // Left and right are both 10, so the area is empty: the call fails and neither a viewport nor
    // a scissor is sent.
    EXPECT_EQ(Graphics_Backend_SetClipRect_D3D9(10, 20, 10, 100), -1);
    EXPECT_EQ(device.Count("SetViewport"), 0);
    EXPECT_EQ(device.Count("SetScissorRect"), 0);

    // In 2D the identity projection times the inverse draw-area viewport: pixel (10, 20) is the
    // top-left corner of clip space, pixel (110, 120) the bottom-right.
    SetDrawClipRect(10, 20, 110, 120);
    for (int row = 0; row < 4; row++)
        for (int column = 0; column < 4; column++)
            GraphicsTransformState.Projection2D.m[row][column] = row == column ? 1.0f : 0.0f;
    GraphicsDrawState.Is2DCurrent = 1;
    device.Clear();
    EXPECT_EQ(Graphics_Backend_SetClipRect_D3D9(10, 20, 110, 120), 0);
    // The area from (10, 20) to (110, 120) gives a 100 by 100 viewport and one scissor rectangle.
    EXPECT_EQ(device.LastValue("SetViewport", 100), 100) << "width 100, height 100";
    EXPECT_EQ(device.Count("SetScissorRect"), 1);
    float m[4][4];
    Graphics_D3D9_ProjectionMatrix(m);
    // The assertions pin the values: m[0][0] = 0.02 and m[3][0] = -1.2, so 10 * 0.02 - 1.2 = -1
    // and 110 * 0.02 - 1.2 = 1. Likewise m[1][1] = -0.02 and m[3][1] = 1.4, so 20 * -0.02 + 1.4 =
    // 1.
    EXPECT_FLOAT_EQ(10.0f * m[0][0] + m[3][0], -1.0f);
    EXPECT_FLOAT_EQ(110.0f * m[0][0] + m[3][0], 1.0f);
    EXPECT_FLOAT_EQ(20.0f * m[1][1] + m[3][1], 1.0f);
    EXPECT_FLOAT_EQ(120.0f * m[1][1] + m[3][1], -1.0f);
    // The vertex shaders get it transposed in c2-c5.
    EXPECT_FLOAT_EQ(VertexRegister(2)[3], m[3][0]);
    EXPECT_FLOAT_EQ(VertexRegister(3)[1], m[1][1]);
    // The saved globals are restored so that the draw area and projections set here do not leak
    // into other tests.
    GraphicsDrawState = savedDraw;
    GraphicsTransformState = savedTransform;
}

TEST(D3D9FixedStates, FogMaterialAndTextureTransformReachDeviceAndConstants)
{
    RecordingD3D9Device device;
    Graphics_D3D9_ShaderConst_InitSet(&D3D9ShaderConstants);
    Graphics_D3D9_State_SetFogStartEnd(10.0f, 50.0f);
    Graphics_D3D9_State_SetFogDensity(0.25f);
    const float *fog = VertexRegister(10);
    // Register c10 holds end / (end - start) = 50 / 40, then -1 / (end - start), then the density.
    EXPECT_FLOAT_EQ(fog[0], 50.0f / 40.0f);
    EXPECT_FLOAT_EQ(fog[1], -1.0f / 40.0f);
    EXPECT_FLOAT_EQ(fog[2], 0.25f);
    EXPECT_EQ(device.Count("SetRenderState", D3DRS_FOGSTART), 1);
    // Only the end changed, so FOGEND is sent again while FOGSTART is not.
    Graphics_D3D9_State_SetFogStartEnd(10.0f, 60.0f);
    EXPECT_EQ(device.Count("SetRenderState", D3DRS_FOGSTART), 1) << "an unchanged start is not sent";
    EXPECT_EQ(device.Count("SetRenderState", D3DRS_FOGEND), 2);

    D3DMATERIAL9 material = {};
    material.Ambient = {0.5f, 0.5f, 0.5f, 1.0f};
    material.Emissive = {0.1f, 0.2f, 0.3f, 0.0f};
    material.Power = 8.0f;
    Graphics_D3D9_State_SetAmbientColor(0xFF804020);
    Graphics_D3D9_State_SetMaterial(&material, nullptr);
    const float *ambient = VertexRegister(1);
    // 0xFF804020 gives red 128 and blue 32 out of 255. Register c1 is the material ambient times
    // the ambient color plus the emissive color, and c13.x carries the specular Power of 8.
    EXPECT_NEAR(ambient[0], 0.5f * 128.0f / 255.0f + 0.1f, 1e-6);
    EXPECT_NEAR(ambient[2], 0.5f * 32.0f / 255.0f + 0.3f, 1e-6);
    EXPECT_FLOAT_EQ(VertexRegister(13)[0], 8.0f);
    Graphics_D3D9_State_SetMaterial(&material, nullptr);
    EXPECT_EQ(device.Count("SetMaterial"), 1) << "an unchanged material is not sent again";

    // A stage that was never on and is switched off costs nothing.
    MAT4F identity = {};
    for (int i = 0; i < 4; i++)
        identity.m[i][i] = 1.0f;
    device.Clear();
    // A first argument of 0 with count 2 sends nothing. A first argument of 1 sets stage 2's flags
    // to D3DTTFF_COUNT3, and count -1 then leaves stages 0 to 3 all at D3DTTFF_DISABLE.
    Graphics_D3D9_State_SetTextureTransform(0, &identity, 2);
    EXPECT_EQ(device.Count("SetTextureStageState"), 0);
    Graphics_D3D9_State_SetTextureTransform(1, &identity, 2);
    EXPECT_EQ(device.LastValue("SetTextureStageState", 2, D3DTSS_TEXTURETRANSFORMFLAGS), D3DTTFF_COUNT3);
    Graphics_D3D9_State_SetTextureTransform(0, &identity, -1);
    for (int stage = 0; stage < 4; stage++)
        EXPECT_EQ(device.LastValue("SetTextureStageState", stage, D3DTSS_TEXTURETRANSFORMFLAGS), D3DTTFF_DISABLE);
}

}  // namespace
