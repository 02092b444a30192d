// What a program sets stays what every renderer reads back and draws with, on software,
// Direct3D 9Ex and Direct3D 11 in turn: the draw area and what is derived from the matrices
// through it, a device restore, and a screen-mode or window-mode change. After each step a
// white rectangle is drawn and the presented screen read; the renderers' pictures are compared
// with each other within the bound written beside each comparison.
#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "NmMath.h"
#include "Nimbal.h"

#include "NmTestCamera.h"
#include "NmTestHangGuard.h"
#include "NmTestRenderers.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace Nimbal;
using NimbalTest::kTestRenderers;
using NimbalTest::TestRenderer;
using NimbalTest::ToScreen;
using NimbalTest::ToWorld;

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr size_t kRendererCount = std::size(kTestRenderers);

void Start(const TestRenderer &renderer)
{
    // 32 bits, so that software's screen holds the same bytes as the devices' back buffers.
    ASSERT_EQ(SetScreenMode(kWidth, kHeight, 32, 0), 0);
    ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(renderer, L"NimbalStateWinTest"));
    ASSERT_EQ(SetDrawTarget(-2), 0);
}

std::string Text(const VEC3D &v)
{
    std::ostringstream out;
    out << "(" << v.x << ", " << v.y << ", " << v.z << ")";
    return out.str();
}

bool Near(const VEC3D &a, const VEC3D &b, double bound)
{
    return std::fabs(a.x - b.x) <= bound && std::fabs(a.y - b.y) <= bound && std::fabs(a.z - b.z) <= bound;
}

// A cube round a centre, its corners in the order the model renderer uses.
std::array<VEC3F, 8> Box(VEC3D centre, float half)
{
    const float x0 = float(centre.x) - half, y0 = float(centre.y) - half, z0 = float(centre.z) - half;
    const float x1 = float(centre.x) + half, y1 = float(centre.y) + half, z1 = float(centre.z) + half;
    return {{{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
             {x0, y1, z1}, {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}}};
}

// The whole screen filled black (opaque), then a white rectangle over all of it with the
// program's settings through the given draw area; the presented screen.
std::vector<uint32_t> WhiteRectangleOverBlack(const RECT &area)
{
    const int blend = GraphicsDrawState.BlendMode, param = GraphicsDrawState.BlendParam;
    SetBlendMode(0, 255);
    SetDrawClipRect(0, 0, kWidth, kHeight);
    DrawRectangleFilled(0, 0, kWidth, kHeight, MakeScreenColor(0, 0, 0));
    SetBlendMode(blend, param);
    SetDrawClipRect(area.left, area.top, area.right, area.bottom);
    DrawRectangleFilled(0, 0, kWidth, kHeight, MakeScreenColor(255, 255, 255));
    return NimbalTest::PresentAndReadShown();
}

using NimbalTest::LargestDifference;

// ---- The draw area --------------------------------------------------------------------------

TEST(StateOnEveryRenderer, TheDrawAreaRefreshesTheConversionsTheViewportCopyAndTheFrustum)
{
    // A camera of the program's own, a point in the lower right of its view and a box behind it.
    const VEC3D eye = {320.0, 240.0, -800.0};
    const VEC3D point = {500.0, 120.0, 0.0};
    const VEC3D behind = {320.0, 240.0, -1600.0};
    struct Step
    {
        const char *Name;
        RECT Area;
    };
    const Step steps[] = {
        {"the whole screen", {0, 0, kWidth, kHeight}},
        {"the top-left quarter", {0, 0, 320, 240}},
        {"a strip at the right", {560, 100, 640, 400}},
        // No box is outside an empty area.
        {"an empty area", {5, 5, 5, 5}},
        {"the whole screen again", {0, 0, kWidth, kHeight}},
    };
    std::vector<uint32_t> frames[kRendererCount][std::size(steps)];
    for (size_t r = 0; r < kRendererCount; r++) {
        const TestRenderer &renderer = kTestRenderers[r];
        SCOPED_TRACE(renderer.Name);
        ASSERT_NO_FATAL_FAILURE(Start(renderer));
        ASSERT_EQ(SetCameraLookAtDouble(eye, {320.0, 240.0, 0.0}, {0.0, 1.0, 0.0}), 0);
        const VEC3D full = ToScreen(point);
        ASSERT_GT(full.x, 320.0) << "the point lies right of the top-left quarter";
        ASSERT_GT(full.y, 240.0) << "the point lies below the top-left quarter";
        for (size_t s = 0; s < std::size(steps); s++) {
            const Step &step = steps[s];
            SCOPED_TRACE(step.Name);
            const RECT &a = step.Area;
            const bool empty = a.left == a.right || a.top == a.bottom;
            frames[r][s] = WhiteRectangleOverBlack(a);
            // The black over the whole screen set the whole screen's viewport, which an empty
            // area keeps.
            const RECT viewportArea = empty ? RECT{0, 0, kWidth, kHeight} : a;
            // The whole view maps onto the area the viewport belongs to.
            const double sx = double(viewportArea.right - viewportArea.left) / kWidth;
            const double sy = double(viewportArea.bottom - viewportArea.top) / kHeight;
            const VEC3D expected = {viewportArea.left + full.x * sx, viewportArea.top + full.y * sy, full.z};
            const VEC3D screen = ToScreen(point);
            EXPECT_TRUE(Near(screen, expected, 1e-6)) << Text(screen) << " instead of " << Text(expected);
            const VEC3D world = ToWorld(expected);
            EXPECT_TRUE(Near(world, point, 1e-3)) << Text(world) << " instead of " << Text(point);
            const GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
            int stale = 0;
            for (int i = 0; i < 4; i++)
                for (int j = 0; j < 4; j++)
                    stale += t.ViewportF.m[i][j] != float(t.Viewport.m[i][j]);
            EXPECT_EQ(stale, 0) << "elements of the float viewport that are not the viewport's";
            const std::array<VEC3F, 8> visible = Box(point, 1.0f), hidden = Box(behind, 1.0f);
            EXPECT_EQ(Graphics_Camera_IsBoxOutsideView(visible.data()), 0) << "a box the view shows";
            EXPECT_EQ(Graphics_Camera_IsBoxOutsideView(hidden.data()), empty ? 0 : 1) << "a box behind the camera";

            const std::vector<uint32_t> &frame = frames[r][s];
            ASSERT_EQ(frame.size(), size_t(kWidth) * kHeight);
            int wrong = 0;
            for (int y = 0; y < kHeight; y++)
                for (int x = 0; x < kWidth; x++) {
                    const bool inside = x >= a.left && x < a.right && y >= a.top && y < a.bottom;
                    wrong += frame[size_t(y) * kWidth + size_t(x)] != (inside ? 0xFFFFFFu : 0u);
                }
            EXPECT_EQ(wrong, 0) << "pixels that are not white inside the area and black outside";
        }
        ShutdownEngine();
    }
    // Bound 0 for every pair: an opaque fill inside a rectangle stores the colour itself.
    for (size_t s = 0; s < std::size(steps); s++)
        for (size_t r = 1; r < kRendererCount; r++)
            EXPECT_EQ(LargestDifference(frames[0][s], frames[r][s], 0xFFFFFF), 0)
                << steps[s].Name << ": software and " << kTestRenderers[r].Name;
}

// ---- What the program set, read back --------------------------------------------------------

// The program's state: a camera, a world matrix, draw settings and a light of its own.
struct PROGRAM_STATE
{
    MAT4D World, View, Projection, Viewport;
    VEC3D Screen;   // where a world point lands
    int BlendMode, BlendParam;
    uint32_t Tint;
    int Added[3];
    int FogOn, LightingOn;
    int Lights;          // lights in the table, the default one included
    int ProgramLight;    // the program's light handle still names a light
};

const VEC3D kPoint = {60.0, 300.0, 40.0};

PROGRAM_STATE ReadState(int light)
{
    const GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    const GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    PROGRAM_STATE s = {};
    s.World = t.World;
    s.View = t.View;
    s.Projection = t.Projection;
    s.Viewport = t.Viewport;
    s.Screen = ToScreen(kPoint);
    GetBlendMode(&s.BlendMode, &s.BlendParam);
    s.Tint = d.Tint;
    GetAdditiveColor(&s.Added[0], &s.Added[1], &s.Added[2]);
    s.FogOn = d.FogOn;
    s.LightingOn = d.LightingOn;
    s.Lights = LightTable.Count;
    s.ProgramLight = Graphics_Light_Lookup(light) != nullptr;
    return s;
}

bool SameMatrix(const MAT4D &a, const MAT4D &b)
{
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            if (a.m[i][j] != b.m[i][j])
                return false;
    return true;
}

// Each field that differs, by name.
std::string Differences(const PROGRAM_STATE &a, const PROGRAM_STATE &b)
{
    std::string out;
    auto note = [&](bool same, const char *name) {
        if (!same)
            out += std::string(" ") + name;
    };
    note(SameMatrix(a.World, b.World), "world");
    note(SameMatrix(a.View, b.View), "view");
    note(SameMatrix(a.Projection, b.Projection), "projection");
    note(SameMatrix(a.Viewport, b.Viewport), "viewport");
    note(Near(a.Screen, b.Screen, 1e-9), "world-to-screen");
    note(a.BlendMode == b.BlendMode && a.BlendParam == b.BlendParam, "blend");
    note(a.Tint == b.Tint, "tint");
    note(a.Added[0] == b.Added[0] && a.Added[1] == b.Added[1] && a.Added[2] == b.Added[2], "added-colour");
    note(a.FogOn == b.FogOn, "fog");
    note(a.LightingOn == b.LightingOn, "lighting");
    note(a.Lights == b.Lights, "light-count");
    note(a.ProgramLight == b.ProgramLight, "program-light");
    return out;
}

MAT4D ScaleAndMove(double scale, double x, double y, double z)
{
    MAT4D m;
    Mat4DIdentity(&m);
    m.m[0][0] = m.m[1][1] = m.m[2][2] = scale;
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// The program's camera, world matrix and draw settings; its light is made apart.
void SetProgramState()
{
    SetDrawTarget(-2);
    SetCameraLookAtDouble({300.0, 200.0, -700.0}, {320.0, 240.0, 0.0}, {0.0, 1.0, 0.0});
    SetMatrixWorldDouble(ScaleAndMove(1.5, 15.0, -25.0, 7.0));
    SetBlendMode(1, 128);
    SetDrawTint(255, 64, 0);
    SetAdditiveColor(0, 0, 96);
    EnableFog(1);
    EnableLighting(0);
}

int MakeProgramLight()
{
    return CreateDirectionalLight({0.0f, 0.0f, 1.0f});
}

const RECT kWholeScreen = {0, 0, kWidth, kHeight};

// Software draws without the added colour, which only the devices add: its blue is left out of
// the comparison with them. Red and green: bound 1, software rounds the half-translucent blend
// its own way. The two devices blend alike: bound 0.
void ExpectRenderersAgree(const std::vector<uint32_t> (&frames)[kRendererCount], const char *scene)
{
    for (size_t r = 1; r < kRendererCount; r++)
        EXPECT_LE(LargestDifference(frames[0], frames[r], 0xFFFF00), 1)
            << scene << ": software and " << kTestRenderers[r].Name;
    EXPECT_EQ(LargestDifference(frames[1], frames[2], 0xFFFFFF), 0) << scene << ": the two devices";
}

TEST(StateOnEveryRenderer, ADeviceRestoreKeepsTheMatricesAndDrawsWithEverySetting)
{
    std::vector<uint32_t> before[kRendererCount], after[kRendererCount], again[kRendererCount];
    for (size_t r = 0; r < kRendererCount; r++) {
        const TestRenderer &renderer = kTestRenderers[r];
        SCOPED_TRACE(renderer.Name);
        ASSERT_NO_FATAL_FAILURE(Start(renderer));
        SetProgramState();
        const int light = MakeProgramLight();
        ASSERT_GE(light, 0);
        const PROGRAM_STATE set = ReadState(light);
        before[r] = WhiteRectangleOverBlack(kWholeScreen);
        ASSERT_EQ(Graphics_Screen_RestoreDevice(), 0);
        EXPECT_EQ(Differences(ReadState(light), set), "") << "what a restore changed";
        after[r] = WhiteRectangleOverBlack(kWholeScreen);
        EXPECT_EQ(LargestDifference(before[r], after[r], 0xFFFFFF), 0) << "the picture a restore changed";
        // The program sets the same values again: nothing changes, and it draws the same.
        SetProgramState();
        EXPECT_EQ(Differences(ReadState(light), set), "") << "what setting it all again changed";
        again[r] = WhiteRectangleOverBlack(kWholeScreen);
        EXPECT_EQ(LargestDifference(before[r], again[r], 0xFFFFFF), 0) << "the picture after setting it all again";
        ShutdownEngine();
    }
    ExpectRenderersAgree(before, "before the restore");
    ExpectRenderersAgree(after, "after the restore");
    ExpectRenderersAgree(again, "after setting it all again");
}

// ---- A mode change --------------------------------------------------------------------------

// The draw settings alone: what a mode change starts afresh, whatever size the screen has.
PROGRAM_STATE DrawSettingsOf(PROGRAM_STATE s)
{
    s.World = s.View = s.Projection = s.Viewport = MAT4D{};
    s.Screen = VEC3D{};
    return s;
}

// A change away and the change back, each a restart of graphics.
struct MODE_CHANGE
{
    const char *Name;
    int (*Away)();
    int (*Back)();
};

int ToLargerScreen()
{
    return SetScreenMode(800, 600, 32, 0);
}

int ToFirstScreen()
{
    return SetScreenMode(kWidth, kHeight, 32, 0);
}

int ToFullScreen()
{
    return ChangeWindowMode(0);
}

int ToWindow()
{
    return ChangeWindowMode(1);
}

TEST(StateOnEveryRenderer, AModeChangeStartsTheDrawSettingsAfreshAndTheProgramSetsThemAgain)
{
    const MODE_CHANGE changes[] = {
        {"SetScreenMode", ToLargerScreen, ToFirstScreen},
        {"ChangeWindowMode", ToFullScreen, ToWindow},
    };
    std::vector<uint32_t> before[kRendererCount], after[std::size(changes)][kRendererCount];
    for (size_t r = 0; r < kRendererCount; r++) {
        const TestRenderer &renderer = kTestRenderers[r];
        SCOPED_TRACE(renderer.Name);
        ASSERT_NO_FATAL_FAILURE(Start(renderer));
        const PROGRAM_STATE started = ReadState(-1);
        SetProgramState();
        int light = MakeProgramLight();
        ASSERT_GE(light, 0);
        const PROGRAM_STATE set = ReadState(light);
        before[r] = WhiteRectangleOverBlack(kWholeScreen);
        for (size_t c = 0; c < std::size(changes); c++) {
            const MODE_CHANGE &change = changes[c];
            SCOPED_TRACE(change.Name);
            {
                NimbalTest::HangGuard guard(std::string(renderer.Name) + ", " + change.Name, 600);
                ASSERT_EQ(change.Away(), 0);
            }
            EXPECT_EQ(Differences(DrawSettingsOf(ReadState(light)), DrawSettingsOf(started)), "")
                << "settings the change away did not start afresh";
            SetProgramState();
            light = MakeProgramLight();
            {
                NimbalTest::HangGuard guard(std::string(renderer.Name) + ", " + change.Name + " back", 600);
                ASSERT_EQ(change.Back(), 0);
            }
            EXPECT_EQ(Differences(ReadState(light), started), "") << "what the change back did not start afresh";
            // The program sets its state again, its light too: one light of its own, and the
            // picture it drew before the changes.
            SetProgramState();
            light = MakeProgramLight();
            EXPECT_EQ(Differences(ReadState(light), set), "") << "the state set again";
            after[c][r] = WhiteRectangleOverBlack(kWholeScreen);
            EXPECT_EQ(LargestDifference(before[r], after[c][r], 0xFFFFFF), 0) << "the picture after the changes";
        }
        ShutdownEngine();
    }
    ExpectRenderersAgree(before, "before the changes");
    for (size_t c = 0; c < std::size(changes); c++)
        ExpectRenderersAgree(after[c], changes[c].Name);
}

}  // namespace
