// Draw state: what the setters store and what they send a renderer, the defaults of a
// graphics start, the 2D/3D switch, the blend mode 3 emulation and the snapshot.
#include "NmGraphics.h"
#include "NmMemImg.h"
#include "Nimbal.h"

#include "NmRecordingRenderer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace Nimbal;
using NimbalTest::RecordingRenderer;

namespace {

// Fixture for the draw state tests. SetUp copies the three global draw states and the started flag
// before any test changes them, and constructs the recording renderer whose call log each test
// reads. TearDown copies the saved globals back so that no test sees another's settings.
class DrawStateTest : public testing::Test
{
protected:
    void SetUp() override
    {
        savedDraw_ = GraphicsDrawState;
        savedTransform_ = GraphicsTransformState;
        savedSoft_ = MemImgDrawState;
        savedStarted_ = GraphicsScreenState.Started;
        // The renderer exists before InitDefaults runs, so the defaults' own calls are recorded.
        // ClearCalls then empties the log, and each test starts with only its own calls to check.
        renderer_.emplace();
        // Started, so that the defaults can make the front screen the target.
        GraphicsScreenState.Started = 1;
        Graphics_DrawState_InitDefaults();
        renderer_->ClearCalls();
    }
    void TearDown() override
    {
        renderer_.reset();
        GraphicsDrawState = savedDraw_;
        GraphicsTransformState = savedTransform_;
        MemImgDrawState = savedSoft_;
        GraphicsScreenState.Started = savedStarted_;
    }
    // The renderer's whole call log, one formatted string per call, in call order.
    std::vector<std::string> Calls() const { return renderer_->Calls(); }

    std::optional<RecordingRenderer> renderer_;
    GRAPHICS_DRAW_STATE savedDraw_;
    GRAPHICS_TRANSFORM_STATE savedTransform_;
    MEMIMG_DRAW_STATE savedSoft_;
    int savedStarted_ = 0;
};

// Compares exactly, with no tolerance, so a matrix must hold exact 1s on the diagonal and exact 0s
// elsewhere to pass.
bool IsIdentity(const MAT4F &m)
{
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            if (m.m[r][c] != (r == c ? 1.0f : 0.0f))
                return false;
    return true;
}

TEST_F(DrawStateTest, DefaultsAreStoredAndTheFogAndDrawAreaReachTheRenderer)
{
    // These fields are set to non-default values first, so the test proves that InitDefaults
    // overwrites them rather than leaving earlier defaults in place.
    GraphicsDrawState.Tint = 0x123456;
    GraphicsDrawState.AddressU[5] = 1;
    GraphicsDrawState.RequestedDrawArea = {1, 2, 3, 4};
    renderer_->ClearCalls();
    ASSERT_EQ(Graphics_DrawState_InitDefaults(), 0);
    // The order counts: fog first, then the draw target. Each clip rect and transform is preceded
    // by a flush. The 640 x 480 clip is sent twice, once for the target and once for the defaults'
    // requested draw area.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Graphics_Backend_SetFogMode(3)",
                                                 "Graphics_Backend_SetFogColor(0xFFFFFFFF)",
                                                 "Graphics_Backend_SetFogRange(0, 1500)",
                                                 "Graphics_Backend_RefreshTargetState()",
                                                 "Graphics_Backend_SetDrawTarget(-4, 0, 0, null, null, null, null)",
                                                 "Graphics_Backend_FlushVertices(0)",
                                                 "Graphics_Backend_SetClipRect(0, 0, 640, 480)",
                                                 // The front screen's default camera: the
                                                 // world, the viewport, the view, the projection.
                                                 "Graphics_Backend_FlushVertices(0)",
                                                 "Graphics_Backend_SetWorldTransform(ptr)",
                                                 "Graphics_Backend_FlushVertices(0)",
                                                 "Graphics_Backend_SetProjectionTransform(ptr)",
                                                 "Graphics_Backend_FlushVertices(0)",
                                                 "Graphics_Backend_SetViewTransform(ptr)",
                                                 "Graphics_Backend_FlushVertices(0)",
                                                 "Graphics_Backend_FlushVertices(0)",
                                                 "Graphics_Backend_SetProjectionTransform(ptr)",
                                                 "Graphics_Backend_AfterSetDrawTarget(-4)",
                                                 "Graphics_Backend_FlushVertices(0)",
                                                 "Graphics_Backend_SetClipRect(0, 0, 640, 480)"}));
    const GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    // The stored tint has no alpha byte. The renderer gets the blend parameter in the top byte:
    // 255 << 24 | 0xFFFFFF = 0xFFFFFFFF.
    EXPECT_EQ(d.Tint, 0xFFFFFFu);
    EXPECT_EQ(renderer_->DrawColor, 0xFFFFFFFFu);   // the white tint was forwarded
    // Each stage's three address modes pack into decimal digits. Mode 3 on all three gives 3*100 +
    // 3*10 + 3 = 333.
    for (int stage = 0; stage < kSamplerStages; stage++)
        EXPECT_EQ(d.AddressU[stage] * 100 + d.AddressV[stage] * 10 + d.AddressW[stage], 333) << stage;
    EXPECT_EQ(d.RequestedDrawArea.right, 640);   // the defaults' own area, asked for last
    EXPECT_EQ(d.BlendMode, 0);
    EXPECT_EQ(d.BlendGraph, -1);
    EXPECT_EQ(d.AlphaTestMode, -1);
    EXPECT_EQ(d.MaxAnisotropy, 1);
    EXPECT_EQ(d.FillMode, 3);
    EXPECT_EQ(d.Depth2D.CompareFunc, 4);
    EXPECT_EQ(d.Depth3D.CompareFunc, 4);
    EXPECT_EQ(d.Depth3D.TestOn, 0);
    EXPECT_FLOAT_EQ(d.DrawDepth2D, 0.2f);
    EXPECT_EQ(d.DrawTargets[0], -4);   // the front screen, after the back buffer was set
    EXPECT_EQ(d.SettingsChanged, 1);
    EXPECT_FLOAT_EQ(d.Material.Diffuse[0], 0.8f);
    EXPECT_FLOAT_EQ(d.Material.Specular[3], 0.0f);
    EXPECT_FLOAT_EQ(d.Material.Power, 20.0f);
    const GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    EXPECT_EQ(t.Fov, double(1.0471975803375244f));
    EXPECT_EQ(t.Near, 10.0);
    EXPECT_EQ(t.Far, 10000.0);
    EXPECT_TRUE(IsIdentity(t.Projection2D));
    EXPECT_EQ(GraphCreateSettings.AlphaTest, 1);
}

TEST_F(DrawStateTest, BlendModeComparesTheUnclampedParameterAndNeverFlushes)
{
    // 300 is clamped to 255 before storing. The forwarded colour is 0xFF << 24 over the white
    // tint.
    ASSERT_EQ(SetBlendMode(1, 300), 0);
    EXPECT_EQ(GraphicsDrawState.BlendParam, 255);
    EXPECT_EQ(renderer_->DrawColor, 0xFFFFFFFFu);
    // A repeat of (1, 300) is no repeat of the stored (1, 255): it forwards again.
    MemImgDrawState.BlendParam = 0;
    renderer_->DrawColor = 0;
    SetBlendMode(1, 300);
    EXPECT_EQ(MemImgDrawState.BlendParam, 255);
    EXPECT_EQ(renderer_->DrawColor, 0xFFFFFFFFu);
    // (1, 255) is.
    renderer_->DrawColor = 0;
    // (1, 255) equals the stored pair, so nothing is forwarded and DrawColor stays at the 0
    // marker.
    SetBlendMode(1, 255);
    EXPECT_EQ(renderer_->DrawColor, 0u);
    SetBlendMode(2, 128);
    // Parameter 128 is 0x80 in the top byte: 0x80 << 24 | 0xFFFFFF = 0x80FFFFFF.
    EXPECT_EQ(renderer_->DrawColor, 0x80FFFFFFu);
    int mode = 0, param = 0;
    GetBlendMode(&mode, &param);
    EXPECT_EQ(mode * 1000 + param, 2128);
    // Null out-pointers are accepted and the call still returns 0.
    EXPECT_EQ(GetBlendMode(nullptr, nullptr), 0);
    EXPECT_EQ(renderer_->Count("Graphics_Backend_FlushVertices"), 0);
}

TEST_F(DrawStateTest, TintClampsEachChannelAndComparesUnclamped)
{
    // 256 clamps to 255 and -5 clamps to 0, giving tint 0xFF0000. It is forwarded with alpha 0xFF
    // taken from the default blend parameter 255.
    SetDrawTint(256, 0, -5);
    EXPECT_EQ(GraphicsDrawState.Tint, 0xFF0000u);
    EXPECT_EQ(renderer_->DrawColor, 0xFFFF0000u);
    renderer_->DrawColor = 0;
    // The unclamped arguments (255, 0, 0) match the stored 0xFF0000, so nothing is forwarded.
    SetDrawTint(255, 0, 0);
    EXPECT_EQ(renderer_->DrawColor, 0u);
}

// Settings that change how queued vertices look: the batch goes first, then the renderer hears
// of the change; the same value again does nothing.
TEST_F(DrawStateTest, FlushingSettersFlushStoreAndForwardOnce)
{
    // Each setter is a captureless lambda, paired with the exact renderer calls expected from its
    // first call.
    struct CASE
    {
        const char *Name;
        int (*Call)();
        std::vector<std::string> Expected;
    };
    // Added colour passes 300 to the renderer unclamped. The filter mode is forwarded without a
    // flush. The depth buffer only flushes and forwards nothing.
    const CASE cases[] = {
        {"added colour", [] { return SetAdditiveColor(10, 20, 300); },
         {"Graphics_Backend_FlushVertices(0)", "Graphics_Backend_SetAddedColor(10, 20, 300)"}},
        {"fog", [] { return EnableFog(1); }, {"Graphics_Backend_FlushVertices(0)", "Graphics_Backend_SetFogOn(1)"}},
        {"depth buffer", [] { return EnableDepthBuffer(1); }, {"Graphics_Backend_FlushVertices(0)"}},
        {"wrap one stage", [] { return SetTextureWrapModes(1, 2, 15); },
         {"Graphics_Backend_FlushVertices(0)", "Graphics_Backend_SetTextureAddressUV(1, 2, 15)"}},
        {"wrap all stages", [] { return SetTextureWrapModes(4, 4, -1); },
         {"Graphics_Backend_FlushVertices(0)", "Graphics_Backend_SetTextureAddressUV(4, 4, -1)"}},
        {"filter", [] { return SetTextureFilterMode(2); }, {"Graphics_Backend_SetTextureFilterMode(2)"}},
    };
    for (const CASE &c : cases) {
        renderer_->ClearCalls();
        // SettingsChanged is cleared before each case. Every setter except added colour raises it
        // again.
        GraphicsDrawState.SettingsChanged = 0;
        EXPECT_EQ(c.Call(), 0) << c.Name;
        EXPECT_EQ(Calls(), c.Expected) << c.Name;
        EXPECT_EQ(GraphicsDrawState.SettingsChanged, std::string(c.Name) == "added colour" ? 0 : 1) << c.Name;
        renderer_->ClearCalls();
        // The same values a second time must produce neither a flush nor a forward.
        c.Call();
        EXPECT_TRUE(Calls().empty()) << c.Name << " repeated";
    }
    // The added colour is kept as channel / 255 without clamping, so 300 gives about 1.176.
    EXPECT_FLOAT_EQ(GraphicsDrawState.AddedColorF[2], 300.0f / 255.0f);
    EXPECT_EQ(GraphicsDrawState.Depth3D.TestOn, 1);
    // Stage -1 applied the modes (4, 4) to every stage, giving 4*10 + 4 = 44.
    for (int stage = 0; stage < kSamplerStages; stage++)
        EXPECT_EQ(GraphicsDrawState.AddressU[stage] * 10 + GraphicsDrawState.AddressV[stage], 44) << stage;
}

TEST_F(DrawStateTest, WrapModesRefuseStagesOutsideTheSixteen)
{
    // Stage 16 and above, and negatives other than -1, return 0 but change nothing and call
    // nothing. Stages 0 and 15 keep the default 3.
    for (const int stage : {16, 100, -2, -100}) {
        EXPECT_EQ(SetTextureWrapModes(1, 1, stage), 0) << stage;
        EXPECT_TRUE(Calls().empty()) << stage;
    }
    EXPECT_EQ(GraphicsDrawState.AddressU[0], 3);
    EXPECT_EQ(GraphicsDrawState.AddressU[15], 3);
}

TEST_F(DrawStateTest, AlphaTestClampsItsReferenceAndLetsTheRendererRederive)
{
    // Set to 7 as a marker, to show that SetAlphaTest leaves the software blend parameter alone.
    MemImgDrawState.BlendParam = 7;
    // The reference 400 is clamped to 255. No renderer call is checked; only the raised
    // SettingsChanged flag.
    SetAlphaTest(2, 400);
    EXPECT_EQ(GraphicsDrawState.AlphaTestMode, 2);
    EXPECT_EQ(GraphicsDrawState.AlphaTestRef, 255);
    EXPECT_EQ(GraphicsDrawState.SettingsChanged, 1);
    EXPECT_EQ(MemImgDrawState.BlendParam, 7);   // not the blend mode setter
}

TEST_F(DrawStateTest, BlendImageRefusesBadTypesAndHandlesAndClearsWithNull)
{
    // Types 3 and -1 are refused before any renderer call.
    EXPECT_EQ(SetDrawBlendImage(0, 3), -1);
    EXPECT_EQ(SetDrawBlendImage(0, -1), -1);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(SetDrawBlendImage(0x7FFF, 0, 10), -1);   // no graph
    GraphicsDrawState.BlendGraph = 5;
    // Handle 0 clears the blend graph to -1 and forwards null to the renderer.
    EXPECT_EQ(SetDrawBlendImage(0, 0, 10), 0);
    EXPECT_EQ(GraphicsDrawState.BlendGraph, -1);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Graphics_Backend_SetBlendGraph(null, 0, ptr)"}));
}

TEST_F(DrawStateTest, Enter2DLoadsTheIdentityOnceAndAgainAfterARestore)
{
    Graphics_DrawState_Enter2D();
    // The second Enter2D sends nothing, because the first one set Is2DCurrent.
    Graphics_DrawState_Enter2D();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Graphics_Backend_FlushVertices(0)",
                                                 "Graphics_Backend_SetProjectionTransform(ptr)"}));
    EXPECT_EQ(GraphicsDrawState.Is2DCurrent, 1);

    // A snapshot taken in 3D mode: after it comes back the next 2D draw loads its projection.
    Graphics_DrawState_Enter3D(0);
    EXPECT_EQ(GraphicsDrawState.Is2DCurrent, 0);
    EXPECT_EQ(GraphicsTransformState.Is3DCurrent, 1);
    // A save and restore taken in 3D mode. Afterwards Enter2D must load the 2D projection again,
    // exactly once.
    DRAWSTATE_SAVE save;
    Graphics_DrawState_Save(&save);
    Graphics_DrawState_Restore(&save);
    renderer_->ClearCalls();
    Graphics_DrawState_Enter2D();
    EXPECT_EQ(renderer_->Count("Graphics_Backend_SetProjectionTransform"), 1);
}

TEST_F(DrawStateTest, Enter3DLoadsWhatIsNotLoadedAndSkipsTheWorldOnRequest)
{
    // The draw target's camera loaded both matrices: as after a loss, neither is loaded now.
    GraphicsTransformState.WorldLoaded = GraphicsTransformState.ViewLoaded = 0;
    // With 1, the world matrix is skipped. The view goes straight to the device, the projection is
    // loaded after a flush, and then the texture transform follows.
    Graphics_DrawState_Enter3D(1);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Graphics_Backend_DeviceSetViewMatrix(ptr)",
                                                 "Graphics_Backend_FlushVertices(0)",
                                                 "Graphics_Backend_SetProjectionTransform(ptr)",
                                                 "Graphics_Backend_SetTextureTransform(0, ptr, -1)"}));
    // Without the world matrix 3D is not current: the next entry loads just that.
    EXPECT_EQ(GraphicsTransformState.Is3DCurrent, 0);
    renderer_->ClearCalls();
    // The view and projection are now loaded, so Enter3D(0) loads only the world matrix and marks
    // 3D as current.
    Graphics_DrawState_Enter3D(0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Graphics_Backend_DeviceSetWorldMatrix(ptr)"}));
    EXPECT_EQ(GraphicsTransformState.Is3DCurrent, 1);
}

TEST_F(DrawStateTest, SnapshotBringsTheSettingsBack)
{
    // Values spread over the draw, transform and screen states, all captured by one snapshot.
    SetBlendMode(2, 100);
    SetTextureFilterMode(1);
    SetTextureWrapModes(1, 2, 3);
    SetDrawClipRect(10, 20, 30, 40);
    GraphicsDrawState.MaxAnisotropy = 4;
    GraphicsTransformState.World.m[3][0] = 5.0;
    GraphicsScreenState.BackgroundRed = 9;
    DRAWSTATE_SAVE save;
    ASSERT_EQ(Graphics_DrawState_Save(&save), 0);
    const int savedBackground = GraphicsScreenState.BackgroundRed;

    // InitDefaults and the zeroed background overwrite every saved value, so each check below can
    // pass only through the restore.
    Graphics_DrawState_InitDefaults();
    GraphicsScreenState.BackgroundRed = 0;
    renderer_->ClearCalls();
    ASSERT_EQ(Graphics_DrawState_Restore(&save), 0);
    EXPECT_EQ(GraphicsDrawState.BlendMode * 1000 + GraphicsDrawState.BlendParam, 2100);
    EXPECT_EQ(GraphicsDrawState.FilterMode, 1);
    EXPECT_EQ(GraphicsDrawState.AddressU[3] * 10 + GraphicsDrawState.AddressV[3], 12);
    EXPECT_EQ(GraphicsDrawState.DrawArea.left, 10);
    EXPECT_EQ(GraphicsDrawState.DrawArea.bottom, 40);
    EXPECT_EQ(GraphicsDrawState.MaxAnisotropy, 4);
    EXPECT_EQ(GraphicsTransformState.World.m[3][0], 5.0);
    // The restore also rebuilds the float copy of the world matrix from the double one.
    EXPECT_EQ(GraphicsTransformState.WorldF.m[3][0], 5.0f);
    EXPECT_EQ(GraphicsScreenState.BackgroundRed, savedBackground);
    EXPECT_EQ(GraphicsScreenState.BackgroundColorEnabled, 1);
    // The restore sends anisotropy and filter mode exactly once each.
    EXPECT_EQ(renderer_->CallsOf("Graphics_Backend_SetMaxAnisotropy"), (std::vector<std::string>{"4"}));
    EXPECT_EQ(renderer_->CallsOf("Graphics_Backend_SetTextureFilterMode"), (std::vector<std::string>{"1"}));
}

TEST_F(DrawStateTest, ClipRectTakesItsCornersInEitherOrder)
{
    // The corners are given as (100, 50) and (10, 5). The area is normalised to 10, 5, 100, 50,
    // and the renderer receives the same order after a flush.
    SetDrawClipRect(100, 50, 10, 5);
    const RECT &area = GraphicsDrawState.DrawArea;
    EXPECT_EQ((std::vector<long>{area.left, area.top, area.right, area.bottom}), (std::vector<long>{10, 5, 100, 50}));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Graphics_Backend_FlushVertices(0)",
                                                 "Graphics_Backend_SetClipRect(10, 5, 100, 50)"}));
}

// Without reverse subtraction mode 3 is invert, add in mode 5, invert.
TEST_F(DrawStateTest, EmulatedSubtractionInvertsAddsAndInvertsAgain)
{
    // The tint (10, 20, 30) is 0x0A141E. Mode 3 at 128 is the mode that gets emulated.
    SetDrawTint(10, 20, 30);
    SetBlendMode(3, 128);
    const RECT rect = {1, 2, 3, 4};
    renderer_->ClearCalls();
    // The pre-pass fills the rect in white, then switches to mode 5 with the same parameter 128.
    // The renderer's colour becomes 0x80 << 24 | 0x0A141E.
    Graphics_DrawState_EmulatedBlendPrePass(&rect);
    char white[16];
    // The expected colour is printed the way the recorder prints it: 0x and eight upper-case hex
    // digits.
    std::snprintf(white, sizeof white, "0x%08X", MakeScreenColor(255, 255, 255));
    EXPECT_EQ(renderer_->CallsOf("Graphics_Backend_DrawFilledRect"),
              (std::vector<std::string>{std::string("1, 2, 3, 4, ") + white}));
    EXPECT_EQ(GraphicsDrawState.BlendMode * 1000 + GraphicsDrawState.BlendParam, 5128);
    EXPECT_EQ(GraphicsDrawState.Tint, 0x0A141Eu);
    EXPECT_EQ(renderer_->DrawColor, 0x800A141Eu);
    // The post-pass makes the second white fill and returns to mode 3, leaving the tint untouched.
    Graphics_DrawState_EmulatedBlendPostPass(&rect);
    EXPECT_EQ(renderer_->Count("Graphics_Backend_DrawFilledRect"), 2);
    EXPECT_EQ(GraphicsDrawState.BlendMode * 1000 + GraphicsDrawState.BlendParam, 3128);
    EXPECT_EQ(GraphicsDrawState.Tint, 0x0A141Eu);
}

}  // namespace
