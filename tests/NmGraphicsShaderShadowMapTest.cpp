// Shadow maps: the light basis, the light matrices fitted around the shadowed area, the end of a
// shadow-map pass and what deleting a map in use tells the renderer.
#include "NmGraphics.h"
#include "NmHandle.h"
#include "NmMask.h"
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

class ShadowMapTest : public testing::Test
{
protected:
    // Handle types are registered before the map is created. The draw and transform states are
    // zeroed with a 640 x 480 target so each test starts alike, and calls made while creating the
    // map are cleared so tests see only their own.
    void SetUp() override
    {
        savedDraw_ = GraphicsDrawState;
        savedTransform_ = GraphicsTransformState;
        blocksBefore_ = Memory_GetBlockCount();
        renderer_.emplace();
        ASSERT_EQ(Graphics_Shader_RegisterHandleTypes(), 0);
        GraphicsDrawState = {};
        GraphicsTransformState = {};
        GraphicsDrawState.TargetWidth = 640;
        GraphicsDrawState.TargetHeight = 480;
        handle_ = Handle_Create(HANDLE_TYPE_SHADOWMAP, 0, 0);
        map_ = Graphics_ShadowMap_LookupHandle(handle_, 0);
        ASSERT_NE(map_, nullptr);
        renderer_->ClearCalls();
    }
    // Handle types are unregistered while the renderer still exists, before both states are put
    // back and the block count is checked.
    void TearDown() override
    {
        Graphics_Shader_UnregisterHandleTypes();
        renderer_.reset();
        GraphicsDrawState = savedDraw_;
        GraphicsTransformState = savedTransform_;
        EXPECT_EQ(Memory_GetBlockCount(), blocksBefore_);
    }
    // Returns rows 0 to 2 of one column of LightBasis, so each basis direction can be compared as
    // a vector.
    std::vector<float> Column(int column) const
    {
        const MAT4F &b = map_->LightBasis;
        return {b.m[0][column], b.m[1][column], b.m[2][column]};
    }

    std::optional<RecordingRenderer> renderer_;
    GRAPHICS_DRAW_STATE savedDraw_;
    GRAPHICS_TRANSFORM_STATE savedTransform_;
    int blocksBefore_ = 0;
    int handle_ = -1;
    SHADOWMAP_DATA *map_ = nullptr;
};

TEST_F(ShadowMapTest, ANewMapLooksStraightDownWithTheFallbackSide)
{
    // Packs both sizes into one check: -1 and -1 give -1 * 10 + -1 = -11.
    EXPECT_EQ(map_->Width * 10 + map_->Height, -11);
    EXPECT_FLOAT_EQ(map_->CompareParam1, 0.002f);
    EXPECT_FLOAT_EQ(map_->CompareParam2, 0.0007f);
    EXPECT_FLOAT_EQ(map_->ExtraParam, 1.0f);
    EXPECT_EQ(map_->LightProjection.m[3][3], 1.0f);
    // PlatformPart points at the map's own Platform member.
    EXPECT_EQ(map_->PlatformPart, static_cast<void *>(map_->Platform));
    // Straight down the y axis crossed with the light is zero: the side comes from the x axis.
    EXPECT_EQ(Column(0), (std::vector<float>{0, 0, -1}));
    // The third column is the default light (0, -1, 0), the second is the x axis, and the first,
    // (0, 0, -1), completes the basis.
    EXPECT_EQ(Column(1), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(Column(2), (std::vector<float>{0, -1, 0}));

    // A light of (2, 0, 0) gives a third column of (1, 0, 0). The basis is unit length while
    // LightDirection keeps the 2 as given, and LightView shares its rotation entries with the
    // basis.
    ASSERT_EQ(Graphics_ShadowMap_SetLightDirection(handle_, VEC3F{2.0f, 0.0f, 0.0f}), 0);
    EXPECT_EQ(Column(0), (std::vector<float>{0, 0, -1}));
    EXPECT_EQ(Column(1), (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(Column(2), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(map_->LightDirection.x, 2.0f);
    EXPECT_EQ(map_->LightView.m[2][0], map_->LightBasis.m[2][0]);
    // A handle other than the created map is refused with -1.
    EXPECT_EQ(Graphics_ShadowMap_SetLightDirection(handle_ + 1, VEC3F{1.0f, 0.0f, 0.0f}), -1);
    EXPECT_EQ(renderer_->Calls().size(), 0u);   // not drawing: nothing is loaded
}

TEST_F(ShadowMapTest, WhileDrawingTheLightMatricesFitTheAreaAndAreLoaded)
{
    // A box 4 wide, 2 high and 6 deep round (10, 20, 30), in the second area (flag clear).
    const VEC3F low = {8, 19, 27}, high = {12, 21, 33};
    // Bit 0 of i picks x, bit 1 picks y and bit 2 picks z from low or high, which gives the box's
    // eight corners.
    for (int i = 0; i < 8; i++)
        map_->Areas[1][i] = {i & 1 ? high.x : low.x, i & 2 ? high.y : low.y, i & 4 ? high.z : low.z};
    // Only a map marked as drawing loads its matrices into the renderer: one view transform, with
    // projection mode 2.
    map_->Drawing = 1;
    ASSERT_EQ(Graphics_ShadowMap_SetLightDirection(handle_, VEC3F{0.0f, 0.0f, 1.0f}), 0);
    EXPECT_EQ(renderer_->Count("Graphics_Backend_SetViewTransform"), 1);
    EXPECT_EQ(GraphicsTransformState.ProjectionMode, 2);
    // Every corner lands inside the light's clip box, and the box is filled edge to edge.
    float lowOut[3] = {9, 9, 9}, highOut[3] = {-9, -9, -9};
    // The bounds start outside the clip range, so the first corner replaces each of them.
    for (const VEC3F &corner : map_->Areas[1]) {
        VEC3F p;
        Vec3FTransform(&p, &corner, &map_->LightViewProjection);
        const float v[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; a++) {
            lowOut[a] = v[a] < lowOut[a] ? v[a] : lowOut[a];
            highOut[a] = v[a] > highOut[a] ? v[a] : highOut[a];
        }
    }
    // Corners reaching -1 and 1 on x and y, and 0 and 1 on z, show that the fit touches every side
    // and does not merely contain the box.
    const float expectLow[3] = {-1, -1, 0}, expectHigh[3] = {1, 1, 1};
    for (int a = 0; a < 3; a++) {
        EXPECT_NEAR(lowOut[a], expectLow[a], 1e-5) << a;
        EXPECT_NEAR(highOut[a], expectHigh[a], 1e-5) << a;
    }
    // The transform now in GraphicsTransformState is the map's own view and projection.
    EXPECT_EQ(GraphicsTransformState.ViewF.m[3][2], map_->LightView.m[3][2]);
    EXPECT_EQ(GraphicsTransformState.ProjectionF.m[2][2], map_->LightProjection.m[2][2]);
}

TEST_F(ShadowMapTest, EndingAPassPutsTheCameraAndTargetsBack)
{
    EXPECT_EQ(Graphics_ShadowMap_EndDraw(), -1);   // no pass

    SHADOWMAP_SAVED_STATE &saved = map_->Saved;
    // Slot 0 is saved as -2 and the rest as -1. EndDraw must copy them back into DrawTargets as
    // stored.
    for (int slot = 0; slot < kDrawTargetSlots; slot++)
        saved.Targets[slot] = slot == 0 ? -2 : -1;
    saved.Fog = 1;
    saved.Camera.Set = 1;
    saved.Camera.Position = {1, 2, 3};
    Mat4DIdentity(&saved.Camera.View);
    saved.Camera.View.m[3][0] = 4.0;
    saved.Camera.CentreX = 100;
    saved.Camera.CentreY = 50;
    saved.ProjectionMode = 2;
    Mat4DIdentity(&saved.ProjectionSource);
    saved.ProjectionSource.m[1][1] = 3.0;
    saved.Near = 5;
    map_->Drawing = 1;
    map_->BlurStrength = 0;
    GraphicsDrawState.ShadowMapDrawing = 1;
    GraphicsDrawState.ShadowMapDrawHandle = handle_;
    ASSERT_EQ(Graphics_ShadowMap_EndDraw(), 0);

    const GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    // The sum is 0 only with the map's Drawing flag, the pass flag and the pass handle all
    // cleared.
    EXPECT_EQ(map_->Drawing + GraphicsDrawState.ShadowMapDrawing + GraphicsDrawState.ShadowMapDrawHandle, 0);
    EXPECT_EQ(GraphicsDrawState.DrawTargets[0], -2);
    EXPECT_EQ(GraphicsDrawState.FogOn, 1);
    EXPECT_EQ(t.Camera.Position.y, 2.0);
    EXPECT_EQ(t.View.m[3][0], 4.0);
    // CentreX 100 and CentreY 50 are packed as 100 * 1000 + 50 = 100050.
    EXPECT_EQ(t.Camera.CentreX * 1000 + t.Camera.CentreY, 100050.0);
    EXPECT_EQ(t.ProjectionMode, 2);
    EXPECT_EQ(t.Projection.m[1][1], 3.0);
    EXPECT_EQ(t.Near, 5.0);
    // The shader selection is refreshed once, with a pointer argument.
    EXPECT_EQ(renderer_->CallsOf("Graphics_Backend_RefreshShaderSelection"), (std::vector<std::string>{"ptr"}));

    // A pass whose map is no longer drawing ends without putting anything back.
    GraphicsDrawState.ShadowMapDrawing = 1;
    // The map's Drawing flag is already 0 from the pass above. So this EndDraw returns -1 and
    // clears the pass flag without refreshing shaders.
    GraphicsDrawState.ShadowMapDrawHandle = handle_;
    renderer_->ClearCalls();
    EXPECT_EQ(Graphics_ShadowMap_EndDraw(), -1);
    EXPECT_EQ(GraphicsDrawState.ShadowMapDrawing, 0);
    EXPECT_EQ(renderer_->Count("Graphics_Backend_RefreshShaderSelection"), 0);
}

TEST_F(ShadowMapTest, APassThatSavedNoMaskFlagLeavesTheMaskScreenOn)
{
    // A mask screen in use; the pass's starter saved the targets but not the mask flag.
    const MASK_SCREEN_STATE savedMask = MaskScreenState;
    // A one-byte buffer gives MaskBuffer a non-null value for a mask screen marked as created and
    // in use.
    uint8_t maskByte = 0;
    MaskScreenState.Initialized = 1;
    MaskScreenState.MaskBuffer = &maskByte;
    MaskScreenState.Created = MaskScreenState.UseRequested = MaskScreenState.Effective = 1;
    for (int slot = 0; slot < kDrawTargetSlots; slot++)
        map_->Saved.Targets[slot] = slot == 0 ? -2 : -1;
    map_->Drawing = 1;
    GraphicsDrawState.ShadowMapDrawing = 1;
    GraphicsDrawState.ShadowMapDrawHandle = handle_;
    // Saved.MaskScreen is left as the new map has it, and the mask screen stays requested and
    // effective.
    ASSERT_EQ(Graphics_ShadowMap_EndDraw(), 0);
    EXPECT_EQ(MaskScreenState.UseRequested, 1);
    EXPECT_EQ(MaskScreenState.Effective, 1);

    // A starter that saved the flag gets it back.
    map_->Saved.MaskScreen = 0;
    // With Saved.MaskScreen set to 0, the next EndDraw turns the mask request off.
    map_->Drawing = 1;
    GraphicsDrawState.ShadowMapDrawing = 1;
    GraphicsDrawState.ShadowMapDrawHandle = handle_;
    ASSERT_EQ(Graphics_ShadowMap_EndDraw(), 0);
    EXPECT_EQ(MaskScreenState.UseRequested, 0);
    // The mask state is restored here because the fixture's TearDown does not touch it.
    MaskScreenState = savedMask;
}

TEST_F(ShadowMapTest, DeletingAMapInUseTellsTheRendererAndItsOwner)
{
    int lost = 0;
    // The deletion writes 1 through LostFlag, which is how the map's owner learns of it.
    map_->LostFlag = &lost;
    // The map sits in slot 1 of the in-use list with lighting on. Deleting it clears the slot,
    // drops the count to 0 and sends the shader-selection, shadow-constant, lighting and
    // light-constant updates, in that order, before releasing the map.
    GraphicsDrawState.ShadowMapsInUse[1] = handle_;
    GraphicsDrawState.ShadowMapsInUseCount = 1;
    GraphicsDrawState.LightingOn = 1;
    ASSERT_EQ(Handle_Delete(handle_, 0, 0), 0);
    EXPECT_EQ(GraphicsDrawState.ShadowMapsInUse[1], 0);
    EXPECT_EQ(GraphicsDrawState.ShadowMapsInUseCount, 0);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(renderer_->Calls(), (std::vector<std::string>{"Graphics_Backend_InvalidateShaderSelection()",
                                                            "Graphics_Backend_RefreshShadowMapConstants()",
                                                            "Graphics_Backend_SetLightingOn(1)",
                                                            "Graphics_Backend_RefreshLightConstants()",
                                                            "Graphics_Backend_ReleaseShadowMap(ptr)"}));
    // A map nobody uses just goes.
    const int other = Handle_Create(HANDLE_TYPE_SHADOWMAP, 0, 0);
    renderer_->ClearCalls();
    // A map missing from the in-use list only has its renderer part released.
    ASSERT_EQ(Handle_Delete(other, 0, 0), 0);
    EXPECT_EQ(renderer_->Calls(), (std::vector<std::string>{"Graphics_Backend_ReleaseShadowMap(ptr)"}));
}

}  // namespace
