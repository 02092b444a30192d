// Lights: the light table and its handles, and the device slots the renderer gets the enabled
// lights in.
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

// Each test starts from an empty light table with lighting switched on. SetUp records the draw
// state and the memory block count. TearDown deletes every light, resets the table and restores
// the draw state, then expects the block count to be back where it was, so every allocation a
// light makes must be freed by the deletes.
class LightTest : public testing::Test
{
protected:
    void SetUp() override
    {
        savedDraw_ = GraphicsDrawState;
        blocksBefore_ = Memory_GetBlockCount();
        renderer_.emplace();
        // With LightingOn set, every ApplyAll starts by sending SetLightingOn(1), which is why
        // each expected call list begins with it.
        GraphicsDrawState.LightingOn = 1;
    }
    void TearDown() override
    {
        Graphics_Light_DeleteAll();
        LightTable = LIGHT_TABLE{};
        renderer_.reset();
        GraphicsDrawState = savedDraw_;
        EXPECT_EQ(Memory_GetBlockCount(), blocksBefore_);
    }
    // The kind is set only when a handle was given, so on a full table this returns -1 and never
    // looks anything up.
    int NewLight(int kind)
    {
        const int handle = Graphics_Light_NewHandle();
        if (handle >= 0)
            Graphics_Light_Lookup(handle)->Param.Kind = kind;
        return handle;
    }
    // The recorded calls are cleared first, so the result holds only what this one ApplyAll sent.
    std::vector<std::string> Apply()
    {
        renderer_->ClearCalls();
        Graphics_Light_ApplyAll();
        return renderer_->Calls();
    }

    std::optional<RecordingRenderer> renderer_;
    GRAPHICS_DRAW_STATE savedDraw_;
    int blocksBefore_ = 0;
};

TEST_F(LightTest, ANewLightHasTheDefaultsAndAHandleOfTheLightType)
{
    GraphicsDrawState.LightsChanged = GraphicsDrawState.SettingsChanged = 0;
    // The direction is normalised: (3, 0, 4) has length 5, so it is stored as (0.6, 0, 0.8).
    const int handle = CreateDirectionalLight(VEC3F{3.0f, 0.0f, 4.0f});
    ASSERT_GE(handle, 0);
    EXPECT_EQ(Handle_GetType(handle), HANDLE_TYPE_LIGHT);
    EXPECT_EQ(handle & kHandleIndexMask, 0);
    const LIGHT_DATA *light = Graphics_Light_Lookup(handle);
    ASSERT_NE(light, nullptr);
    const LIGHT_PARAM &p = light->Param;
    EXPECT_EQ(p.Kind, LIGHT_KIND_DIRECTIONAL);
    EXPECT_FLOAT_EQ(p.Direction.x, 0.6f);
    EXPECT_FLOAT_EQ(p.Direction.z, 0.8f);
    EXPECT_EQ((std::vector<float>{p.Diffuse[0], p.Diffuse[3], p.Specular[1], p.Ambient[2]}),
              (std::vector<float>{1.0f, 1.0f, 1.0f, 0.33f}));
    EXPECT_EQ((std::vector<float>{p.Range, p.Falloff, p.Attenuation0, p.Attenuation1, p.Attenuation2, p.Theta, p.Phi}),
              (std::vector<float>{2000.0f, 1.0f, 0.1f, 0.0f, 0.0f, 2.0f, 2.0f}));
    // A light has no device slot until ApplyAll gives it one.
    EXPECT_EQ(light->DeviceIndex, -1);
    // Two flags packed into one number: 11 means Enabled = 1 and Changed = 1.
    EXPECT_EQ(light->Enabled * 10 + light->Changed, 11);
    EXPECT_EQ(GraphicsDrawState.LightsChanged * 10 + GraphicsDrawState.SettingsChanged, 11);

    // A deleted light's handle stays refused when its slot is used again.
    ASSERT_EQ(Graphics_Light_DeleteHandle(handle), 0);
    const int again = Graphics_Light_NewHandle();
    // The freed index 0 is used again but with a different check number, so the old handle no
    // longer matches it.
    EXPECT_EQ(again & kHandleIndexMask, 0);
    EXPECT_NE(again, handle);
    EXPECT_EQ(Graphics_Light_Lookup(handle), nullptr);
    EXPECT_EQ(Graphics_Light_DeleteHandle(handle), -1);
    // The shift binds tighter than |, so this ORs shader type bits into a live light handle; the
    // wrong type makes it refused.
    EXPECT_EQ(Graphics_Light_DeleteHandle(again | HANDLE_TYPE_SHADER << kHandleTypeShift), -1);
}

// The point light is in table slot 0 and the directional lights are in slots 1 and 2. ApplyAll
// puts directional lights first, giving device slots 0 and 1 to table slots 1 and 2, and device
// slot 2 to the point light.
TEST_F(LightTest, DirectionalLightsTakeTheFirstDeviceSlotsWhateverTheirTableSlots)
{
    const int point = NewLight(LIGHT_KIND_POINT);
    const int first = NewLight(LIGHT_KIND_DIRECTIONAL);
    const int second = NewLight(LIGHT_KIND_DIRECTIONAL);
    EXPECT_EQ(Apply(), (std::vector<std::string>{"Graphics_Backend_SetLightingOn(1)",
                                                 "Graphics_Backend_SetLightParams(0, light 3)",
                                                 "Graphics_Backend_EnableLight(0, 1)",
                                                 "Graphics_Backend_SetLightParams(1, light 3)",
                                                 "Graphics_Backend_EnableLight(1, 1)",
                                                 "Graphics_Backend_SetLightParams(2, light 1)",
                                                 "Graphics_Backend_EnableLight(2, 1)",
                                                 "Graphics_Backend_RefreshLightConstants()"}));
    EXPECT_EQ(Graphics_Light_Lookup(point)->DeviceIndex, 2);
    // ActiveSlots lists table slots in device order.
    EXPECT_EQ((std::vector<int>(LightTable.ActiveSlots, LightTable.ActiveSlots + 3)), (std::vector<int>{1, 2, 0}));
    // 32 means ActiveCount = 3 and HighestDeviceIndex = 2.
    EXPECT_EQ(LightTable.ActiveCount * 10 + LightTable.HighestDeviceIndex, 32);
    EXPECT_EQ(GraphicsDrawState.LightsChanged, 0);

    // Switching lighting off and on keeps the set: nothing is sent again.
    EnableLighting(0);
    EXPECT_EQ(GraphicsDrawState.LightingOn, 0);
    EnableLighting(1);
    // Toggling lighting sends no parameters again, but the light constants are still refreshed.
    EXPECT_EQ(Apply(), (std::vector<std::string>{"Graphics_Backend_SetLightingOn(1)",
                                                 "Graphics_Backend_RefreshLightConstants()"}));
    // Without a change only the lighting switch goes out.
    EXPECT_EQ(Apply(), (std::vector<std::string>{"Graphics_Backend_SetLightingOn(1)"}));

    // The lights after a deleted one move down a slot; the slot left over is switched off.
    Graphics_Light_DeleteHandle(first);
    // Deleting table slot 1 moves the second directional light to device slot 0 and the point
    // light to slot 1. Device slot 2 was in use before, so it gets EnableLight(2, 0).
    EXPECT_EQ(Apply(), (std::vector<std::string>{"Graphics_Backend_SetLightingOn(1)",
                                                 "Graphics_Backend_SetLightParams(0, light 3)",
                                                 "Graphics_Backend_EnableLight(0, 1)",
                                                 "Graphics_Backend_SetLightParams(1, light 1)",
                                                 "Graphics_Backend_EnableLight(1, 1)",
                                                 "Graphics_Backend_EnableLight(2, 0)",
                                                 "Graphics_Backend_RefreshLightConstants()"}));
    EXPECT_EQ(Graphics_Light_Lookup(second)->DeviceIndex, 0);

    // A disabled light leaves the device and gives its slot up.
    Graphics_Light_Lookup(second)->Enabled = 0;
    // Enabled is written directly rather than through a call, so ForceAll is set to make the next
    // ApplyAll act on it.
    LightTable.ForceAll = 1;
    EXPECT_EQ(Apply(), (std::vector<std::string>{"Graphics_Backend_SetLightingOn(1)",
                                                 "Graphics_Backend_SetLightParams(0, light 1)",
                                                 "Graphics_Backend_EnableLight(0, 1)",
                                                 "Graphics_Backend_EnableLight(1, 0)",
                                                 "Graphics_Backend_RefreshLightConstants()"}));
}

TEST_F(LightTest, TheUsedEndStaysJustPastTheHighestLightInUse)
{
    int lights[4];
    for (int &light : lights)
        light = Graphics_Light_NewHandle();
    EXPECT_EQ(LightTable.UsedEnd, 4);
    Graphics_Light_DeleteHandle(lights[2]);
    EXPECT_EQ(LightTable.UsedEnd, 4);
    Graphics_Light_DeleteHandle(lights[3]);
    // The hole at index 2 is skipped: UsedEnd falls from 4 to 2, one past index 1.
    EXPECT_EQ(LightTable.UsedEnd, 2);   // past slot 1, the next light in use
    // A new light goes to the used end, not into a hole below it.
    Graphics_Light_DeleteHandle(lights[0]);
    // With holes at 0 and 2, the new light takes index 2, the used end, so Count becomes 2
    // (indices 1 and 2).
    EXPECT_EQ(Graphics_Light_NewHandle() & kHandleIndexMask, 2);
    EXPECT_EQ(LightTable.Count, 2);
    Graphics_Light_DeleteAll();
    // 0 means UsedEnd = 0 and Count = 0.
    EXPECT_EQ(LightTable.UsedEnd * 10 + LightTable.Count, 0);
}

TEST_F(LightTest, AFullTableTakesHolesFromTheStartAndThenRefuses)
{
    std::vector<int> lights;
    for (int i = 0; i < kLightSlots; i++)
        lights.push_back(Graphics_Light_NewHandle());
    ASSERT_EQ(lights.back() & kHandleIndexMask, kLightSlots - 1);
    // Check numbers run 0-254 and start again.
    EXPECT_EQ((lights[254] & kHandleCheckMask) >> kHandleCheckShift, 254);
    EXPECT_EQ((lights[255] & kHandleCheckMask) >> kHandleCheckShift, 0);
    // Every slot is taken, so both a bare handle and a full directional light are refused with -1.
    EXPECT_EQ(Graphics_Light_NewHandle(), -1);
    EXPECT_EQ(CreateDirectionalLight(VEC3F{0.0f, -1.0f, 0.0f}), -1);
    EXPECT_EQ(LightTable.Count, kLightSlots);
    Graphics_Light_DeleteHandle(lights[7]);
    Graphics_Light_DeleteHandle(lights[5]);
    // Holes are taken from the lowest index up: slot 5 comes back before slot 7, even though 7 was
    // freed first.
    EXPECT_EQ(Graphics_Light_NewHandle() & kHandleIndexMask, 5);
    EXPECT_EQ(Graphics_Light_NewHandle() & kHandleIndexMask, 7);
}

TEST_F(LightTest, TheDefaultLightIsMadeOnceAndGoesWithTheRest)
{
    // CreateDefault records the new light's handle in LightTable.DefaultLight.
    ASSERT_EQ(Graphics_Light_CreateDefault(), 0);
    const int first = LightTable.DefaultLight;
    const LIGHT_DATA *light = Graphics_Light_Lookup(first);
    ASSERT_NE(light, nullptr);
    EXPECT_FLOAT_EQ(light->Param.Direction.y, -0.57735026f);
    const int other = Graphics_Light_NewHandle();
    ASSERT_EQ(Graphics_Light_CreateDefault(), 0);
    // A second call makes no new light while the default one exists.
    EXPECT_EQ(LightTable.DefaultLight, first);
    // A screen-mode change keeps the default light only.
    Graphics_Light_DeleteAllButDefault();
    EXPECT_EQ(Graphics_Light_Lookup(other), nullptr);
    EXPECT_EQ(LightTable.Count, 1);
    Graphics_Light_DeleteAll();
    // DeleteAll removes the default light too and sets DefaultLight back to -1.
    EXPECT_EQ(LightTable.DefaultLight, -1);
    EXPECT_EQ(LightTable.Count, 0);
}

}  // namespace
