// Discs, outlines and rings of huge radius or thickness through DrawDiscOrRing on software,
// Direct3D 9 and Direct3D 11, as each presents them: whatever covers the whole screen paints all
// of it, whatever misses it paints none of it, an edge crossing the screen lies where the
// midpoint circle puts it, and the three renderers agree. Each draw is watched by a hang guard:
// the work of a draw follows the visible rows and columns, not the radius.
#include "NmWinAPI.h"

#include "NmGraphicsBackend.h"
#include "Nimbal.h"

#include "NmTestHangGuard.h"
#include "NmTestRenderers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr uint32_t kLit = 0xFFFFFF;

// A draw that has not returned after a minute (600 rounds of the guard) is a stall.
constexpr int kHangRounds = 600;

struct PROBE
{
    int X, Y;
    bool Lit;
};

struct SCENE
{
    const char *Name;
    int X, Y, Radius, Fill, Thickness;
    std::vector<PROBE> Probes;   // the four corners and the centre, then any other
    int Bound;                   // pixels any two renderers may tell apart
};

// The four corners and the centre, all lit or all dark.
std::vector<PROBE> FivePoints(bool lit)
{
    return {{0, 0, lit}, {kWidth - 1, 0, lit}, {0, kHeight - 1, lit}, {kWidth - 1, kHeight - 1, lit},
            {kWidth / 2, kHeight / 2, lit}};
}

std::vector<PROBE> With(std::vector<PROBE> probes, std::vector<PROBE> more)
{
    probes.insert(probes.end(), more.begin(), more.end());
    return probes;
}

// Rows cut by an edge end where the midpoint circle puts that edge on every renderer: a span's
// end pixel is its own on each (Direct3D 9's bands and lines and Direct3D 11's lines end inside
// it), so shapes that fill or miss the screen, and the edges, agree exactly.
const SCENE kScenes[] = {
    {"disc of radius INT_MAX", 320, 240, INT_MAX, 1, 1, FivePoints(true), 0},
    // This disc and the two outlines of radius 2^28 came out right before, but only after a walk
    // over their whole radius: the hang guard watches them, and the tracers' own test bounds
    // their work.
    {"disc of radius 2^30", 320, 240, 1 << 30, 1, 1, FivePoints(true), 0},
    // The outline lies 2^28 away from every pixel.
    {"outline of radius 2^28 round the centre", 320, 240, 1 << 28, 0, 1, FivePoints(false), 0},
    // Its lowest point is the screen's centre, and its lowest row runs far past both sides.
    {"outline of radius 2^28 touching the centre", 320, 240 - (1 << 28), 1 << 28, 0, 1,
     With({{0, 0, false}, {kWidth - 1, 0, false}, {0, kHeight - 1, false}, {kWidth - 1, kHeight - 1, false},
           {kWidth / 2, kHeight / 2, true}},
          {{0, kHeight / 2, true}, {kWidth - 1, kHeight / 2, true}, {kWidth / 2, kHeight / 2 - 1, false}}),
     0},
    {"outline of radius INT_MAX touching the centre", 320, 240 - INT_MAX, INT_MAX, 0, 1,
     With({{0, 0, false}, {kWidth - 1, 0, false}, {0, kHeight - 1, false}, {kWidth - 1, kHeight - 1, false},
           {kWidth / 2, kHeight / 2, true}},
          {{0, kHeight / 2, true}, {kWidth - 1, kHeight / 2, true}, {kWidth / 2, kHeight / 2 + 1, false}}),
     0},
    // A ring's inner radius below 0 leaves no hole: each of these is a disc over the screen.
    {"ring of radius 50, thickness 65000", 320, 240, 50, 0, 65000, FivePoints(true), 0},
    {"ring of radius 50, thickness 70000", 320, 240, 50, 0, 70000, FivePoints(true), 0},
    {"ring of radius 50, thickness 2^29", 320, 240, 50, 0, 1 << 29, FivePoints(true), 0},
    {"ring of radius 50, thickness 2^30", 320, 240, 50, 0, 1 << 30, FivePoints(true), 0},
    {"ring of radius 50, thickness INT_MAX", 320, 240, 50, 0, INT_MAX, FivePoints(true), 0},
    {"ring of radius INT_MAX, thickness 2^30", 320, 240, INT_MAX, 0, 1 << 30, FivePoints(false), 0},
    // The hole, of radius 99,500, holds the whole screen.
    {"ring whose hole holds the screen", 320, 240, 100000, 0, 1000, FivePoints(false), 0},
    // Centre 2^31 - 300 above row 300: the disc covers the rows down to 300.
    {"disc of radius INT_MAX from far above", 320, 300 - INT_MAX, INT_MAX, 1, 1,
     With({{0, 0, true}, {kWidth - 1, 0, true}, {0, kHeight - 1, false}, {kWidth - 1, kHeight - 1, false},
           {kWidth / 2, kHeight / 2, true}},
          {{kWidth / 2, 300, true}, {kWidth / 2, 301, false}}),
     0},
    // Centre at the far left: the right edge runs down column 319.
    {"disc of radius INT_MAX from the far left", INT_MIN + 320, 240, INT_MAX, 1, 1,
     With({{0, 0, true}, {kWidth - 1, 0, false}, {0, kHeight - 1, true}, {kWidth - 1, kHeight - 1, false},
           {kWidth / 2, kHeight / 2, false}},
          {{kWidth / 2 - 1, kHeight / 2, true}, {kWidth / 2 - 1, 0, true}, {kWidth / 2, 0, false}}),
     0},
    // Its highest row is 490, below the screen.
    {"disc of radius INT_MAX - 490 from far below", 320, INT_MAX, INT_MAX - 490, 1, 1, FivePoints(false), 0},
    {"ring of radius 2^30 from far below, thickness 2^20", 320, INT_MAX, 1 << 30, 0, 1 << 20, FivePoints(false), 0},
    // Controls: a small disc and ring, their pixels where they always were. Above, the rings
    // and discs that miss the screen are controls as well.
    {"disc of radius 20", 320, 240, 20, 1, 1,
     With({{0, 0, false}, {kWidth - 1, 0, false}, {0, kHeight - 1, false}, {kWidth - 1, kHeight - 1, false},
           {kWidth / 2, kHeight / 2, true}},
          {{340, 240, true}, {341, 240, false}, {320, 219, false}}),
     0},
    {"ring of radius 50, thickness 10", 320, 240, 50, 0, 10,
     With(FivePoints(false), {{370, 240, true}, {375, 240, true}, {376, 240, false}, {364, 240, false}}), 0},
};

// Every scene alone on a black screen, as the renderer presents it.
std::vector<std::vector<uint32_t>> DrawScenes(const NimbalTest::TestRenderer &renderer)
{
    std::vector<std::vector<uint32_t>> frames;
    NimbalTest::PrepareEngineWindow(L"NimbalHugeCircleTest");
    if (SelectDirect3DVersion(renderer.Version) != 0 || SetScreenMode(kWidth, kHeight, 32, 0) != 0 ||
        InitializeEngine() != 0 || ActiveGraphicsBackend != renderer.Backend) {
        ADD_FAILURE() << renderer.Name << " did not start";
        ShutdownEngine();
        return frames;
    }
    for (const SCENE &scene : kScenes) {
        SetDrawTarget(-2);
        SetDrawClipRect(0, 0, kWidth, kHeight);
        DrawRectangleFilled(0, 0, kWidth, kHeight, MakeScreenColor(0, 0, 0));
        {
            NimbalTest::HangGuard guard(std::string(renderer.Name) + ", " + scene.Name, kHangRounds);
            EXPECT_EQ(DrawDiscOrRing(scene.X, scene.Y, scene.Radius, MakeScreenColor(255, 255, 255), scene.Fill,
                                     scene.Thickness),
                      0)
                << scene.Name;
        }
        frames.push_back(NimbalTest::PresentAndReadShown(kWidth, kHeight));
    }
    ShutdownEngine();
    return frames;
}

int PixelsApart(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b)
{
    if (a.size() != b.size())
        return INT_MAX;
    int apart = 0;
    for (size_t i = 0; i < a.size(); i++)
        apart += (a[i] & 0xFFFFFF) != (b[i] & 0xFFFFFF) ? 1 : 0;
    return apart;
}

TEST(GraphicsHugeCircles, PaintWhatTheyCoverOnEveryRendererAlike)
{
    std::vector<std::vector<std::vector<uint32_t>>> shown;
    for (const NimbalTest::TestRenderer &renderer : NimbalTest::kTestRenderers) {
        shown.push_back(DrawScenes(renderer));
        const std::vector<std::vector<uint32_t>> &frames = shown.back();
        ASSERT_EQ(frames.size(), std::size(kScenes)) << renderer.Name;
        for (size_t s = 0; s < std::size(kScenes); s++) {
            const SCENE &scene = kScenes[s];
            ASSERT_EQ(frames[s].size(), size_t(kWidth) * kHeight) << renderer.Name << ", " << scene.Name;
            for (const PROBE &p : scene.Probes)
                EXPECT_EQ((frames[s][size_t(p.Y) * kWidth + size_t(p.X)] & 0xFFFFFF) == kLit, p.Lit)
                    << renderer.Name << ", " << scene.Name << ", pixel (" << p.X << ", " << p.Y << ")";
        }
    }
    for (size_t s = 0; s < std::size(kScenes); s++)
        for (size_t a = 0; a < shown.size(); a++)
            for (size_t b = a + 1; b < shown.size(); b++)
                EXPECT_LE(PixelsApart(shown[a][s], shown[b][s]), kScenes[s].Bound)
                    << kScenes[s].Name << ": " << NimbalTest::kTestRenderers[a].Name << " and "
                    << NimbalTest::kTestRenderers[b].Name;
}

}  // namespace
