// Draw target, draw area and screen reads: what a renderer sees when the target changes, how
// the area is kept inside the target, the pixel read, the target lock, and the screenshot
// written from the software screen.
#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmSystem.h"
#include "Nimbal.h"

#include "NmGraphicsSession.h"
#include "NmRecordingRenderer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace Nimbal;
using NimbalTest::GraphicsSession;
using NimbalTest::RecordingRenderer;

namespace {

// Runs each test in a recorded graphics session on a 640 x 480 screen. renderer_ points into the
// session and is valid only while the session lives.
class TargetTest : public testing::Test
{
protected:
    void SetUp() override
    {
        session_.emplace(GraphicsSession::Recorded);
        ASSERT_EQ(session_->StartResult(), 0);
        renderer_ = session_->Renderer();
    }
    void TearDown() override { session_.reset(); }
    // Drawable graphs can be draw targets; the plain ones made here are refused as targets.
    int Blank(int width, int height, int drawable)
    {
        GRAPH_CREATE_PARAM p;
        if (drawable)
            Graphics_Image_InitCreateParamsDrawable(&p, 32, 0);
        else
            Graphics_Image_InitCreateParams(&p, 32, 0, 0);
        return Graphics_Image_CreateBlankGraph(&p, width, height, 0, 0, 0, 0, 0);
    }
    // Formats one integer into a string of at most 95 characters.
    static std::string Text(const char *format, int value)
    {
        char text[96];
        std::snprintf(text, sizeof text, format, value);
        return text;
    }

    std::optional<GraphicsSession> session_;
    RecordingRenderer *renderer_ = nullptr;
};

TEST_F(TargetTest, DrawAreaIsOrderedAndKeptInsideTheTarget)
{
    struct CASE
    {
        int Left, Top, Right, Bottom;
        RECT Expected;
        int Empty;
    };
    // Reversed corners are put in order: 100,50,10,5 becomes 10,5,100,50. Corners outside the
    // target are clamped to 640 x 480. A zero-width area, whether given or produced by clamping
    // (700 to 800 becomes 640 to 640), is marked empty and never sent to the renderer.
    const CASE cases[] = {
        {100, 50, 10, 5, {10, 5, 100, 50}, 0},
        {-20, -5, 700, 900, {0, 0, 640, 480}, 0},
        {30, 10, 30, 90, {30, 10, 30, 90}, 1},
        {700, 10, 800, 20, {640, 10, 640, 20}, 1},
    };
    for (const CASE &c : cases) {
        renderer_->ClearCalls();
        EXPECT_EQ(SetDrawClipRect(c.Left, c.Top, c.Right, c.Bottom), 0);
        const RECT &a = GraphicsDrawState.DrawArea;
        EXPECT_EQ(std::vector<LONG>({a.left, a.top, a.right, a.bottom}),
                  std::vector<LONG>({c.Expected.left, c.Expected.top, c.Expected.right, c.Expected.bottom}))
            << c.Left;
        EXPECT_EQ(GraphicsDrawState.DrawAreaF[2], float(c.Expected.right)) << c.Left;
        // The requested area keeps the caller's values as given, before ordering and clamping.
        EXPECT_EQ(GraphicsDrawState.RequestedDrawArea.left, c.Left);
        EXPECT_EQ(GraphicsDrawState.DrawAreaEmpty, c.Empty) << c.Left;
        EXPECT_EQ(renderer_->Count("Graphics_Backend_SetClipRect"), c.Empty ? 0 : 1) << c.Left;
    }
    // A target that is gone has no area.
    GraphicsDrawState.DrawTargets[0] = 0x04000123;
    EXPECT_EQ(SetDrawClipRect(0, 0, 10, 10), -1);
    GraphicsDrawState.DrawTargets[0] = -2;
}

TEST_F(TargetTest, ChangingTheTargetTellsTheRendererAndResetsTheArea)
{
    const int drawable = Blank(100, 60, 1), plain = Blank(8, 8, 0);
    ASSERT_GE(drawable, 0);
    renderer_->ClearCalls();
    // Graphics start leaves the front screen the target.
    EXPECT_EQ(GetDrawTarget(), -4);
    // Each bad target is refused without any renderer call, and the front screen stays the target:
    // -1 and -5, a plain graph, a handle naming no graph, and one more value that names none.
    for (int bad : {-1, -5, plain, drawable + 1, 0x0C000001})
        EXPECT_EQ(SetDrawTarget(bad), -1) << bad;
    EXPECT_EQ(GetDrawTarget(), -4);
    EXPECT_TRUE(renderer_->Calls().empty());

    // Leaving the front screen shows it first.
    ASSERT_EQ(SetDrawTarget(drawable), 0);
    const auto &calls = renderer_->Calls();
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls[0], "Graphics_Backend_CopyToBackBuffer()");
    EXPECT_EQ(calls[1], "Graphics_Backend_Present()");
    EXPECT_EQ(calls[2], "Graphics_Backend_RefreshTargetState()");
    char expected[128];
    std::snprintf(expected, sizeof expected, "Graphics_Backend_SetDrawTarget(%d, 0, 0, graph 0x%08X, null, null, null)",
                  drawable, unsigned(drawable));
    EXPECT_EQ(calls[3], expected);
    EXPECT_EQ(calls.back(), Text("Graphics_Backend_AfterSetDrawTarget(%d)", drawable));
    // The area resets to the whole new target, 100 x 60.
    EXPECT_EQ(renderer_->CallsOf("Graphics_Backend_SetClipRect"), std::vector<std::string>{"0, 0, 100, 60"});
    EXPECT_EQ(GetDrawTarget(), drawable);
    EXPECT_EQ(GraphicsDrawState.TargetWidth * 1000 + GraphicsDrawState.TargetHeight, 100060);

    renderer_->ClearCalls();
    // Moving between targets that are not the front screen presents nothing.
    ASSERT_EQ(SetDrawTarget(-2), 0);
    EXPECT_EQ(renderer_->Count("Graphics_Backend_Present"), 0);
    EXPECT_EQ(renderer_->CallsOf("Graphics_Backend_SetClipRect"), std::vector<std::string>{"0, 0, 640, 480"});

    // Not started: no target at all.
    Graphics_ShutDown();
    EXPECT_EQ(SetDrawTarget(-2), -1);
}

TEST_F(TargetTest, LocksAreOneAtATimeAndInsideTheTarget)
{
    BASEIMG image;
    // Refused in turn: right edge 641 past the width, left edge -1, zero width, and bottom above
    // top.
    for (const RECT &r : {RECT{0, 0, 641, 480}, RECT{-1, 0, 10, 10}, RECT{5, 5, 5, 10}, RECT{0, 10, 10, 9}})
        EXPECT_EQ(Graphics_Screen_LockDrawTarget(&r, &image, -1, -1, -1, 1, 0), -1);
    const RECT rect = {0, 0, 640, 480};
    EXPECT_EQ(Graphics_Screen_LockDrawTarget(&rect, &image, -1, -1, -1, 1, 0), 0);
    // A second lock while locked is refused without reaching the renderer, so LockTarget is
    // counted once.
    EXPECT_EQ(Graphics_Screen_LockDrawTarget(&rect, &image, -1, -1, -1, 1, 0), -1);
    EXPECT_EQ(renderer_->Count("Graphics_Backend_LockTarget"), 1);
    EXPECT_EQ(Graphics_Screen_UnlockDrawTarget(), 0);
    // Unlocking when nothing is locked still returns 0, but only the first unlock reaches the
    // renderer.
    EXPECT_EQ(Graphics_Screen_UnlockDrawTarget(), 0);
    EXPECT_EQ(renderer_->Count("Graphics_Backend_UnlockTarget"), 1);
    renderer_->SetResult("Graphics_Backend_LockTarget", -1);
    // When the renderer's lock fails, the target is left unlocked.
    EXPECT_EQ(Graphics_Screen_LockDrawTarget(&rect, &image, -1, -1, -1, 1, 0), -1);
    EXPECT_EQ(GraphicsDrawState.TargetLocked, 0);

    // Pixel reads stop at the target's edge.
    renderer_->SetResult("Graphics_Backend_ReadTargetPixel", 0x123456);
    // Inside the target the renderer's value is returned; x 640 and y -1 lie outside and give -1.
    EXPECT_EQ(ReadScreenPixel(639, 479), 0x123456);
    EXPECT_EQ(ReadScreenPixel(640, 0), -1);
    EXPECT_EQ(ReadScreenPixel(0, -1), -1);
}

// A picture file written by the test, read back through the engine's loaders.
int LoadFile(const char *path, BASEIMG *image)
{
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr)
        return -1;
    // At most 1 << 21 bytes are read, then the vector shrinks to the count actually read.
    std::vector<char> bytes(1 << 21);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    IMGLOAD_PARAM param;
    BaseImage_InitLoadParam(&param, 0);
    // Decodes from memory into image and returns 0 on success, as the callers assert.
    return LoadBaseImageFromSource(&param, nullptr, bytes.data(), int64_t(bytes.size()), 1, 0, 0, 0, image, nullptr,
                                   nullptr);
}

// Software graphics on the game's 640 x 480 screen.
class SoftwareTargetTest : public testing::Test
{
protected:
    void SetUp() override
    {
        session_.emplace(GraphicsSession::Software, 640, 480);
        ASSERT_EQ(session_->StartResult(), 0);
        ASSERT_EQ(SetDrawTarget(-2), 0);
    }
    void TearDown() override { session_.reset(); }
    std::optional<GraphicsSession> session_;
};

TEST_F(SoftwareTargetTest, TheScreenshotIsTheScreenAsABmp)
{
    // A filled rectangle from (10,20) to (30,40). (9,20) lies left of it and stays black, and x
    // 640 is off the screen.
    ASSERT_EQ(DrawRectangle(10, 20, 30, 40, MakeScreenColor(0, 0, 255), 1), 0);
    EXPECT_EQ(ReadScreenPixel(10, 20) & 0xFFFFFF, 0x0000FF);
    EXPECT_EQ(ReadScreenPixel(9, 20) & 0xFFFFFF, 0);
    EXPECT_EQ(ReadScreenPixel(640, 0), -1);

    std::remove("Save.bmp");
    // The whole 640 x 480 screen is written and read back through the image loaders.
    EXPECT_EQ(SaveDrawTargetToFile(0, 0, 640, 480, "Save.bmp", 0, 80, 0, -1), 0);
    BASEIMG saved = {};
    ASSERT_EQ(LoadFile("Save.bmp", &saved), 0);
    EXPECT_EQ(saved.Width * 1000 + saved.Height, 640480);
    int r = 0, g = 0, b = 0, a = 0;
    ReadBaseImagePixel(&saved, 10, 20, &r, &g, &b, &a);
    // 255 here means red 0, green 0, blue 255. At x 30 blue is 0, so the rectangle's right edge is
    // exclusive.
    EXPECT_EQ(r * 1000000 + g * 1000 + b, 255);
    ReadBaseImagePixel(&saved, 30, 20, &r, &g, &b, &a);
    EXPECT_EQ(b, 0);
    FreeBaseImage(&saved);
    // Saving locks the target while reading it and leaves it unlocked afterwards, on success and
    // on each failure below.
    EXPECT_EQ(GraphicsDrawState.TargetLocked, 0);

    // A rectangle outside the target, a path that cannot be written and a type without a
    // writer all say so.
    EXPECT_EQ(SaveDrawTargetToFile(0, 0, 641, 480, "Wide.bmp", 0, 80, 0, -1), -1);
    EXPECT_EQ(SaveDrawTargetToFile(5, 0, 5, 480, "Empty.bmp", 0, 80, 0, -1), -1);
    EXPECT_EQ(SaveDrawTargetToFileW(0, 0, 640, 480, L"NoSuchFolder\\Save.bmp", 0, 80, 0, -1), -1);
    // Type 9 has no writer, so the save fails.
    EXPECT_EQ(SaveDrawTargetToFileW(0, 0, 64, 48, L"Odd.img", 9, 80, 0, -1), -1);
    EXPECT_EQ(GraphicsDrawState.TargetLocked, 0);
    // Part of the screen as a PNG.
    EXPECT_EQ(SaveDrawTargetToFileW(10, 20, 20, 25, L"Part.png", 2, 80, 0, 6), 0);
    ASSERT_EQ(LoadFile("Part.png", &saved), 0);
    EXPECT_EQ(saved.Width * 1000 + saved.Height, 10005);
    FreeBaseImage(&saved);
}

TEST_F(SoftwareTargetTest, GraphTargetsAreCheckedBeforeAnythingChanges)
{
    GRAPH_CREATE_PARAM p;
    Graphics_Image_InitCreateParamsDrawable(&p, 32, 1);
    // Last argument 1 gives the graph alpha; 0 below gives none.
    const int withAlpha = Graphics_Image_CreateBlankGraph(&p, 16, 16, 0, 0, 0, 0, 0);
    Graphics_Image_InitCreateParamsDrawable(&p, 32, 0);
    const int plain = Graphics_Image_CreateBlankGraph(&p, 16, 8, 0, 0, 0, 0, 0);
    ASSERT_GE(withAlpha, 0);
    ASSERT_GE(plain, 0);
    // Software drawing cannot draw into alpha: refused, and the old target still draws.
    EXPECT_EQ(SetDrawTarget(withAlpha), -1);
    EXPECT_EQ(GetDrawTarget(), -2);
    EXPECT_EQ(GraphicsScreenState.SoftwareTarget, &GraphicsScreenState.MainScreenImage);

    ASSERT_EQ(SetDrawTarget(plain), 0);
    // The area resets to the 16 x 8 graph, giving 16 * 100 + 8 = 1608, so the 100 x 100 rectangle
    // is clipped to it.
    EXPECT_EQ(GraphicsDrawState.DrawArea.right * 100 + GraphicsDrawState.DrawArea.bottom, 1608);
    ASSERT_EQ(DrawRectangle(0, 0, 100, 100, MakeScreenColor(0, 255, 0), 1), 0);
    EXPECT_EQ(ReadScreenPixel(15, 7) & 0xFFFFFF, 0x00FF00);
    EXPECT_EQ(ReadScreenPixel(16, 0), -1);
    // The graph's pixels come back through a copy of the target.
    Graphics_Image_InitCreateParams(&p, 32, 0, 0);
    const int copy = Graphics_Image_CreateBlankGraph(&p, 4, 2, 0, 0, 0, 0, 0);
    // A 4 x 3 source does not fit the 4 x 2 copy and is refused. (2,2) to (6,4) is exactly 4 x 2.
    EXPECT_EQ(CopyDrawTargetToGraph(0, 0, 4, 3, copy), -1);
    EXPECT_EQ(CopyDrawTargetToGraph(2, 2, 6, 4, copy), 0);
    const GRAPH_DATA *c = Graphics_Image_LookupGraph(copy, 0);
    // Pixel 3 of the copy is (3,0), taken from the target's (5,2) inside the green fill.
    EXPECT_EQ(reinterpret_cast<const uint32_t *>(c->Image.Pixels)[3] & 0xFFFFFF, 0x00FF00u);
    ASSERT_EQ(SetDrawTarget(-2), 0);
    // Back on the screen, (15,7) is still black: the green went into the graph only.
    EXPECT_EQ(ReadScreenPixel(15, 7) & 0xFFFFFF, 0);
}

}  // namespace
