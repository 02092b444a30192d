// The Direct3D 9 state cache on a recording device: a repeated value reaches the device once,
// a change draws the pending batch first, a forced re-issue sends again without drawing, and
// each setter's own rules (lights, anisotropy, address modes, viewport, buffers, filters).
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmRecordingD3D9Device.h"

#include <gtest/gtest.h>

using namespace Nimbal;
using NimbalTest::RecordingD3D9Device;

namespace {

// Queues one textured quad so that a flush has something to draw.
void QueueQuad()
{
    // Six vertices of a triangle list make the quad's two triangles, and the first test later
    // expects D3D9Batch.Count to read exactly 6 while that quad is still pending.
    Graphics_D3D9_Batch_Reserve(6, D3DPT_TRIANGLELIST);
}

TEST(D3D9StateCache, RepeatedValueIsSentOnceAndForcedReissueDoesNotFlush)
{
    // Constructing the recording device before any setter runs lets Count and LastValue see every
    // device call that this test makes.
    RecordingD3D9Device device;
    QueueQuad();
    // With a quad pending, cull mode 1 must reach the device once as D3DCULL_CCW, and the pending
    // quad must be drawn first, so that it still uses the old cull state.
    EXPECT_EQ(Graphics_D3D9_State_SetCullMode(1), 0);
    EXPECT_EQ(device.Count("SetRenderState", D3DRS_CULLMODE), 1);
    EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_CULLMODE), D3DCULL_CCW);
    EXPECT_EQ(device.Count("DrawPrimitiveUP"), 1);   // the quad was drawn under the old state

    // A second quad is queued, but the requested value matches the cache, so nothing is sent and
    // nothing is drawn; this quad stays pending for the rest of the test.
    QueueQuad();
    EXPECT_EQ(Graphics_D3D9_State_SetCullMode(1), 0);
    EXPECT_EQ(device.Count("SetRenderState", D3DRS_CULLMODE), 1);
    EXPECT_EQ(device.Count("DrawPrimitiveUP"), 1);

    // With ForceReapply set, the unchanged value goes to the device a second time, yet no draw
    // happens and the second quad's 6 vertices stay queued. The flag is cleared at once so later
    // calls compare against the cache again.
    D3D9State.ForceReapply = 1;
    EXPECT_EQ(Graphics_D3D9_State_SetCullMode(1), 0);
    D3D9State.ForceReapply = 0;
    EXPECT_EQ(device.Count("SetRenderState", D3DRS_CULLMODE), 2);
    EXPECT_EQ(device.Count("DrawPrimitiveUP"), 1);
    EXPECT_EQ(D3D9Batch.Count, 6);
}

// Without a device, the Expected column is each setter's answer: cull, shade, address and light
// return 0, and every other row returns -1.
TEST(D3D9StateCache, SettersWithoutDeviceAnswerByTheirRow)
{
    const struct {
        const char *Name;
        int (*Set)();
        int Expected;
    } cases[] = {
        {"cull", [] { return Graphics_D3D9_State_SetCullMode(1); }, 0},
        {"depth bias", [] { return Graphics_D3D9_State_SetDepthBias(1); }, -1},
        {"fill", [] { return Graphics_D3D9_State_SetFillMode(2); }, -1},
        {"shade", [] { return Graphics_D3D9_State_SetShadeMode(2); }, 0},
        {"depth", [] { return Graphics_D3D9_State_SetDepthEnable(0); }, -1},
        {"filter", [] { return Graphics_D3D9_State_SetFilterMode(1); }, -1},
        {"address", [] { return Graphics_D3D9_State_SetTextureAddressU(1, 0); }, 0},
        {"light", [] { return Graphics_D3D9_State_SetLightEnable(1, 1); }, 0},
        {"texture", [] { return Graphics_D3D9_DrawParam_SetTexture(nullptr); }, -1},
        {"blend", [] { return Graphics_D3D9_State_ApplyBlendMode(nullptr, 0, 1, 1); }, -1},
        {"flush", [] { return Graphics_Backend_FlushVertices_D3D9(0); }, -1},
    };
    // Every row assumes no device is installed, so the test stops here rather than checking the
    // rows against a live device.
    ASSERT_EQ(D3D9Objects.Device, nullptr);
    for (const auto &c : cases)
        EXPECT_EQ(c.Set(), c.Expected) << c.Name;
}

TEST(D3D9StateCache, LightIndicesBeyondTheCacheAreRefused)
{
    RecordingD3D9Device device;
    const D3DLIGHT9 light = {};
    // Index 256 is refused while 255 is accepted, so the light cache covers 0 through 255.
    // Negative indices are refused too, and a refused call reaches the device not at all.
    EXPECT_EQ(Graphics_D3D9_State_SetLight(256, &light), -1);
    EXPECT_EQ(Graphics_D3D9_State_SetLightEnable(300, 1), -1);
    EXPECT_EQ(Graphics_D3D9_State_SetLightEnable(-1, 1), -1);
    EXPECT_EQ(device.Count("SetLight") + device.Count("LightEnable"), 0);
    EXPECT_EQ(Graphics_D3D9_State_SetLight(255, &light), 0);
    EXPECT_EQ(device.Count("SetLight", 255), 1);

    // The highest enabled light walks down past lights that are off.
    Graphics_D3D9_State_SetLightEnable(3, 1);
    Graphics_D3D9_State_SetLightEnable(7, 1);
    // HighestEnabledLight follows the largest enabled index. Enabling 3 and then 7 gives 7,
    // switching 7 off falls back to 3, and switching 3 off leaves 0.
    EXPECT_EQ(D3D9State.HighestEnabledLight, 7);
    Graphics_D3D9_State_SetLightEnable(7, 0);
    EXPECT_EQ(D3D9State.HighestEnabledLight, 3);
    Graphics_D3D9_State_SetLightEnable(3, 0);
    EXPECT_EQ(D3D9State.HighestEnabledLight, 0);
}

TEST(D3D9StateCache, FrontEndLightsReachTheDevice)
{
    RecordingD3D9Device device;
    // Installing the D3D9 table and making it the active back end routes the front-end light and
    // lighting calls here. Both settings are put back at the end, so later tests see the previous
    // table.
    const GRAPHICS_BACKEND_TABLE *previous =
        Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D9, &Graphics_D3D9_BackendTable);
    const int active = ActiveGraphicsBackend;
    ActiveGraphicsBackend = GRAPHICS_BACKEND_D3D9;

    // The direction is given with length 2, and the check below expects z to arrive as 1, so the
    // direction is normalized on the way to the device.
    const int light = CreateDirectionalLight(VEC3F{0.0f, 0.0f, 2.0f});
    ASSERT_GE(light, 0);
    Graphics_Light_ApplyAll();
    // Graphics_Light_ApplyAll is the call that gives the front-end light a device index, so the
    // lookup has to come after it.
    const int index = Graphics_Light_Lookup(light)->DeviceIndex;
    ASSERT_GE(index, 0);
    EXPECT_EQ(device.Count("SetLight", uint64_t(index)), 1);
    EXPECT_EQ(device.Count("LightEnable", uint64_t(index)), 1);
    EXPECT_EQ(D3D9State.LightEnabled[index], 1);
    // The front end's parameters arrive as the fixed-function light, field for field.
    const D3DLIGHT9 &sent = D3D9FixedState.Lights[index];
    EXPECT_EQ(sent.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_FLOAT_EQ(sent.Direction.z, 1.0f);
    EXPECT_FLOAT_EQ(sent.Diffuse.r, 1.0f);
    EXPECT_FLOAT_EQ(sent.Ambient.b, 0.33f);
    EXPECT_FLOAT_EQ(sent.Range, 2000.0f);
    EXPECT_FLOAT_EQ(sent.Attenuation0, 0.1f);
    // EnableLighting maps straight onto D3DRS_LIGHTING, with 0 sent as FALSE and 1 as TRUE.
    EnableLighting(0);
    EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_LIGHTING), FALSE);
    EnableLighting(1);
    EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_LIGHTING), TRUE);

    Graphics_Light_DeleteHandle(light);
    ActiveGraphicsBackend = active;
    Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D9, previous);
}

TEST(D3D9StateCache, MaxAnisotropyIsBoundedAndBroadcastOnce)
{
    RecordingD3D9Device device;
    // With the cap at 4, a request of 0 is raised to 1 and becomes the all-samplers value. A
    // request of 16 is cut to 4 and sent, and 9 is also cut to 4, which matches the cache, so
    // nothing is sent.
    D3D9DeviceCaps.MaxAnisotropy = 4;
    D3D9State.MaxAnisotropyAll = 0;
    EXPECT_EQ(Graphics_D3D9_State_SetMaxAnisotropy(0, -1), 0);
    EXPECT_EQ(D3D9State.MaxAnisotropyAll, 1);
    EXPECT_EQ(Graphics_D3D9_State_SetMaxAnisotropy(16, -1), 0);
    EXPECT_EQ(device.LastValue("SetSamplerState", 0, D3DSAMP_MAXANISOTROPY), 4);
    const int calls = device.Count("SetSamplerState");
    EXPECT_EQ(Graphics_D3D9_State_SetMaxAnisotropy(9, -1), 0);   // cut to 4 again: nothing to do
    // Sampler index 16 sends nothing. Sampler 3 alone with 2 is sent, and MaxAnisotropyAll becomes
    // -1 because the samplers no longer share one value.
    EXPECT_EQ(Graphics_D3D9_State_SetMaxAnisotropy(2, 16), 0);
    EXPECT_EQ(device.Count("SetSamplerState"), calls);
    EXPECT_EQ(Graphics_D3D9_State_SetMaxAnisotropy(2, 3), 0);
    EXPECT_EQ(device.LastValue("SetSamplerState", 3, D3DSAMP_MAXANISOTROPY), 2);
    EXPECT_EQ(D3D9State.MaxAnisotropyAll, -1);
}

TEST(D3D9StateCache, AddressModesForAllSamplersCompareAllSixteen)
{
    RecordingD3D9Device device;
    // Sampler 16 is refused, while -1 means all sixteen samplers with one call each. After sampler
    // 5 changes to wrap, the all-samplers clamp no longer matches and sends all sixteen again: 16
    // + 1 + 16 = 33.
    EXPECT_EQ(Graphics_D3D9_State_SetTextureAddressU(D3DTADDRESS_CLAMP, 16), -1);
    EXPECT_EQ(Graphics_D3D9_State_SetTextureAddressU(D3DTADDRESS_CLAMP, -1), 0);
    EXPECT_EQ(device.Count("SetSamplerState"), 16);
    EXPECT_EQ(Graphics_D3D9_State_SetTextureAddressU(D3DTADDRESS_CLAMP, -1), 0);
    EXPECT_EQ(device.Count("SetSamplerState"), 16);
    EXPECT_EQ(Graphics_D3D9_State_SetTextureAddressU(D3DTADDRESS_WRAP, 5), 0);
    EXPECT_EQ(Graphics_D3D9_State_SetTextureAddressU(D3DTADDRESS_CLAMP, -1), 0);
    EXPECT_EQ(device.Count("SetSamplerState"), 33);
}

TEST(D3D9StateCache, ViewportComparesPlaceAndSizeAndKeepsTheOldOneOnFailure)
{
    RecordingD3D9Device device;
    D3DVIEWPORT9 viewport = {0, 0, 640, 480, 0.0f, 1.0f};
    EXPECT_EQ(Graphics_D3D9_State_SetViewport(&viewport), 0);
    viewport.MaxZ = 0.5f;
    // Only MaxZ changed, and the comparison covers place and size alone, so no second SetViewport
    // is sent. When the device fails the call, the cache keeps the 640 width it held before.
    EXPECT_EQ(Graphics_D3D9_State_SetViewport(&viewport), 0);
    EXPECT_EQ(device.Count("SetViewport"), 1);

    device.Fail("SetViewport", D3DERR_INVALIDCALL);
    viewport.Width = 320;
    EXPECT_EQ(Graphics_D3D9_State_SetViewport(&viewport), -1);
    EXPECT_EQ(D3D9State.Viewport.Width, 640u);
}

TEST(D3D9StateCache, NullBuffersOnlyForgetTheCache)
{
    RecordingD3D9Device device;
    // The pointer value only serves as the buffer's identity in the cache. Setting null clears the
    // cache without calling SetIndices, so setting the same buffer again is sent: 2 calls.
    auto *buffer = reinterpret_cast<IDirect3DIndexBuffer9 *>(uintptr_t(0x1000));
    Graphics_D3D9_State_SetIndexBuffer(buffer);
    Graphics_D3D9_State_SetIndexBuffer(nullptr);
    Graphics_D3D9_State_SetIndexBuffer(buffer);
    EXPECT_EQ(device.Count("SetIndices"), 2);
}

TEST(D3D9StateCache, ACustomSamplerFilterMakesTheNextFilterModeLookAgain)
{
    RecordingD3D9Device device;
    // Filter mode 1 costs 48 sampler-state calls, three states for each of sixteen samplers, and
    // repeating it costs none.
    EXPECT_EQ(Graphics_D3D9_State_SetFilterMode(1), 0);
    EXPECT_EQ(device.Count("SetSamplerState"), 48);
    EXPECT_EQ(Graphics_D3D9_State_SetFilterMode(1), 0);
    EXPECT_EQ(device.Count("SetSamplerState"), 48);
    // A custom sampler filter sets FilterMode to 3 even when the value was unchanged and nothing
    // was sent. The POINT change then sends one call, and the next filter mode 1 puts back only
    // that one differing state as LINEAR: 48 + 1 + 1 = 50.
    EXPECT_EQ(Graphics_D3D9_State_SetSampleFilter(2, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR), 0);
    EXPECT_EQ(D3D9State.FilterMode, 3);
    EXPECT_EQ(device.Count("SetSamplerState"), 48);   // the value was unchanged
    EXPECT_EQ(Graphics_D3D9_State_SetSampleFilter(2, D3DSAMP_MAGFILTER, D3DTEXF_POINT), 0);
    EXPECT_EQ(Graphics_D3D9_State_SetFilterMode(1), 0);
    EXPECT_EQ(device.LastValue("SetSamplerState", 2, D3DSAMP_MAGFILTER), D3DTEXF_LINEAR);
    EXPECT_EQ(device.Count("SetSamplerState"), 50);
    // Mode 7 is outside the accepted filter modes and is refused.
    EXPECT_EQ(Graphics_D3D9_State_SetFilterMode(7), -1);
}

}  // namespace
