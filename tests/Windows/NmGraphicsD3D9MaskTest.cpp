// The mask screen on Wine's 9Ex device, read back after PresentScreen: images, rectangles and
// text drawn under a mask show the unmasked drawing where the mask lets it through and the
// earlier picture elsewhere; mask graphs blend by channel; growth, a pending finish and a
// device rebuild keep the mask working.
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmGraphicsD3D9Mask.h"
#include "NmGraphicsD3D9Shader.h"
#include "NmHandle.h"
#include "NmImageFilter.h"
#include "NmMask.h"
#include "Nimbal.h"

#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestImages.h"
#include "NmTestProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

// At uses kWidth as the row length of every read-back, each read-back must hold kWidth * kHeight
// pixels, and MakeMask sets the mask screen up at this size.
constexpr int kWidth = 640, kHeight = 480;
// The part of the screen the draws cover and the comparisons read.
constexpr int kArea = 96;

// Starts the engine once for the whole test program, so every test shares one device; the fixture
// therefore puts back the state each test changes.
class EngineRun : public testing::Environment
{
public:
    void SetUp() override
    {
        NimbalTest::PrepareEngineWindow(L"NimbalMaskTest");
        ASSERT_EQ(SelectDirect3DVersion(2), 0);
        ASSERT_EQ(InitializeEngine(), 0);
        ASSERT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
    }
    // Shuts the engine down once, after the last test.
    void TearDown() override { ShutdownEngine(); }
};
// The initialiser runs during static initialisation, so the environment is registered before any
// test starts.
testing::Environment *const Engine = NimbalTest::AddProgramEnvironment(__FILE__, new EngineRun);

using MaskBytes = std::function<uint8_t(int x, int y)>;

// 16 x 16 pixels of colours that differ per pixel, opaque.
uint32_t ImagePixel(int x, int y)
{
    // Red grows 15 per column and green 15 per row, while blue falls 8 per column and 7 per row.
    // Over 0 to 15 no byte leaves the range 0 to 255; for example, (1, 2) gives 0xFF0F1EE9.
    return 0xFF000000u | uint32_t(x * 15) << 16 | uint32_t(y * 15) << 8 | uint32_t(255 - x * 8 - y * 7);
}

// Each test starts drawing to the screen with the whole screen clipped and a fresh 16 x 16 image
// loaded. TearDown removes the mask screen, resets the mask fields the tests set and deletes every
// handle.
class D3D9Mask : public testing::Test
{
protected:
    void SetUp() override
    {
        // OneBitAlphaTakesBytesBelowHalfAsZero overwrites the mask alpha format, and TearDown puts
        // this saved value back.
        savedAlphaFormat_ = D3D9MaskAlphaFormat;
        // Sets the same target, clip, filter and blend for every test, whatever the previous test
        // left behind.
        SetDrawTarget(-2);
        SetDrawClipRect(0, 0, kWidth, kHeight);
        SetTextureFilterMode(0);
        SetBlendMode(0, 255);
        std::vector<uint32_t> pixels;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                pixels.push_back(ImagePixel(x, y));
        // The image is written as a PNG and loaded back as a program would; a handle that is not
        // positive means the load failed.
        NimbalTest::WriteTestFile(L"maskimage.png", NimbalTest::EncodePng(16, 16, pixels));
        image_ = LoadGraphFromFile("maskimage.png", 0);
        ASSERT_GT(image_, 0);
    }
    void TearDown() override
    {
        // The mask screen is destroyed first and the fields are reset afterwards, so the next
        // test's MakeMask starts with no mask screen.
        DestroyMaskScreen();
        MASK_SCREEN_STATE &m = MaskScreenState;
        m.UseRequested = 1;
        m.Reverse = 0;
        m.MaskGraph = 0;
        m.MaskChannel = 0;
        D3D9MaskAlphaFormat = savedAlphaFormat_;
        SetDrawTarget(-2);
        // Deletes the handles gathered by Keep, then the fixture's own image.
        for (int handle : handles_)
            Handle_Delete(handle, 0, 0);
        Handle_Delete(image_, 0, 0);
    }

    // A mask as a program would make one: the screen set up, marked created, its bytes
    // written and uploaded, masking switched on.
    static int MakeMask(const MaskBytes &bytes, int reverse)
    {
        // Any failing step gives -1, and every caller expects 0.
        if (Mask_SetupScreen(1, kWidth, kHeight) != 0)
            return -1;
        MASK_SCREEN_STATE &m = MaskScreenState;
        m.Created = 1;
        m.Reverse = reverse;
        // Rows lie MaskPitch bytes apart, which can exceed MaskWidth; because the mask has the
        // screen's size, mask coordinates are screen coordinates.
        for (int y = 0; y < m.MaskHeight; y++)
            for (int x = 0; x < m.MaskWidth; x++)
                m.MaskBuffer[y * m.MaskPitch + x] = bytes(x, y);
        RECT whole = {0, 0, m.MaskWidth, m.MaskHeight};
        // The upload follows the writing of all bytes, so the texture receives the whole pattern.
        if (Mask_D3D9_UploadMaskBytes(&whole) != 0)
            return -1;
        return EnableMaskScreen(1);
    }

    // The earlier picture: a background of two colours, so that a draw that leaked through
    // where it should not could not match it by chance.
    static void DrawBackground()
    {
        // A blue screen with a yellow strip over the left half of the compared square.
        DrawRectangle(0, 0, kWidth, kHeight, MakeScreenColor(40, 80, 200), 1);
        DrawRectangle(0, 0, kArea / 2, kArea, MakeScreenColor(200, 190, 20), 1);
    }
    // An image, a rectangle and text, all inside the kArea square, so the mask's effect on each
    // kind of draw is compared.
    void DrawContent()
    {
        DrawImage(8, 8, image_, 0);
        DrawRectangle(30, 4, 90, 20, MakeScreenColor(250, 10, 120), 1);
        DrawFormattedText(4, 40, MakeScreenColor(255, 255, 255), "Mask %d", 42);
    }

    static std::vector<uint32_t> Present() { return NimbalTest::PresentAndReadScreen(); }
    static uint32_t At(const std::vector<uint32_t> &screen, int x, int y)
    {
        // Drops the top byte so comparisons ignore alpha; at() throws rather than reading past the
        // end of a short read-back.
        return screen.at(size_t(y) * kWidth + size_t(x)) & 0xFFFFFF;
    }
    // Records the handle for TearDown and returns it unchanged, so a load can be wrapped where it
    // stands.
    int Keep(int handle)
    {
        handles_.push_back(handle);
        return handle;
    }

    // Pixels of the area where the masked screen is not the unmasked drawing where pass says
    // so, and the earlier picture elsewhere.
    static int Wrong(const std::vector<uint32_t> &masked, const std::vector<uint32_t> &drawn,
                     const std::vector<uint32_t> &earlier, const std::function<bool(int, int)> &pass)
    {
        // Counts mismatches over the kArea square only: where pass(x, y) holds, the masked pixel
        // must equal the unmasked drawing, and elsewhere the earlier picture.
        int wrong = 0;
        for (int y = 0; y < kArea; y++)
            for (int x = 0; x < kArea; x++)
                wrong += At(masked, x, y) != At(pass(x, y) ? drawn : earlier, x, y);
        return wrong;
    }

    D3DFORMAT savedAlphaFormat_ = D3DFMT_UNKNOWN;
    // Handle of the 16 x 16 test image; it stays -1 until SetUp loads it.
    int image_ = -1;
    std::vector<int> handles_;
};

// Expects the smallest power of two not below the side, with 0 giving 1; for example, 640 gives
// 1024 because 512 < 640.
TEST(D3D9MaskSizes, TexturesArePowersOfTwo)
{
    const int cases[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {480, 512}, {640, 1024}, {1024, 1024}};
    for (const auto &c : cases)
        EXPECT_EQ(Mask_D3D9_TextureSide(c[0]), c[1]) << c[0];
}

// Three pictures are compared: the background alone, the background with the content drawn
// unmasked, and, for each mask, the content drawn under the mask. The last must match one of the
// first two pixel by pixel.
TEST_F(D3D9Mask, DrawsReachTheTargetOnlyWhereTheMaskLetsThemThrough)
{
    DrawBackground();
    const std::vector<uint32_t> earlier = Present();
    DrawBackground();
    DrawContent();
    const std::vector<uint32_t> drawn = Present();
    ASSERT_EQ(drawn.size(), size_t(kWidth * kHeight));
    // The content must change (10, 10), or a mask that passed nothing could not be told from one
    // that passed everything.
    ASSERT_NE(At(drawn, 10, 10), At(earlier, 10, 10));

    struct MASK_CASE
    {
        const char *Name;
        MaskBytes Bytes;
    };
    const MASK_CASE masks[] = {
        {"all 0", [](int, int) { return uint8_t(0); }},
        {"all 255", [](int, int) { return uint8_t(255); }},
        {"left half", [](int x, int) { return uint8_t(x < kArea / 2 ? 0 : 255); }},
        {"checkerboard", [](int x, int y) { return uint8_t((x + y) & 1 ? 255 : 0); }},
    };
    for (const MASK_CASE &mask : masks)
        for (int reverse = 0; reverse < 2; reverse++) {
            SCOPED_TRACE(std::string(mask.Name) + (reverse ? ", reversed" : ""));
            // The background is drawn before the mask exists, so only DrawContent goes through the
            // mask.
            DrawBackground();
            ASSERT_EQ(MakeMask(mask.Bytes, reverse), 0);
            DrawContent();
            EnableMaskScreen(0);
            const std::vector<uint32_t> masked = Present();
            ASSERT_EQ(masked.size(), drawn.size());
            // A byte of 0 lets the drawing through unless the mask is reversed; when reversed, any
            // non-zero byte does. For the checkerboard at (1, 0) the byte is 255, so the earlier
            // picture shows, or the drawing when reversed.
            EXPECT_EQ(Wrong(masked, drawn, earlier, [&](int x, int y) { return (mask.Bytes(x, y) == 0) != (reverse == 1); }), 0);
            // Each case builds its mask afresh.
            DestroyMaskScreen();
        }
}

TEST_F(D3D9Mask, OneBitAlphaTakesBytesBelowHalfAsZero)
{
    // Stripes 8 columns wide cycle through the six values, so the 96 columns of the area show each
    // value twice.
    const MaskBytes bytes = [](int x, int) {
        static const uint8_t kValues[] = {0, 1, 127, 128, 200, 255};
        return kValues[(x / 8) % 6];
    };
    DrawBackground();
    const std::vector<uint32_t> earlier = Present();
    DrawBackground();
    DrawRectangle(0, 0, kArea, kArea, MakeScreenColor(250, 10, 120), 1);
    const std::vector<uint32_t> drawn = Present();
    for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5}) {
        SCOPED_TRACE(format == D3DFMT_A8R8G8B8 ? "A8R8G8B8" : "A1R5G5B5");
        // Set before MakeMask so that the mask texture is made in this format.
        D3D9MaskAlphaFormat = format;
        DrawBackground();
        if (MakeMask(bytes, 0) != 0) {
            // Not every device offers the format as a dynamic texture.
            EXPECT_EQ(format, D3DFMT_A1R5G5B5) << "the device has no A8R8G8B8 mask texture";
            continue;
        }
        DrawRectangle(0, 0, kArea, kArea, MakeScreenColor(250, 10, 120), 1);
        EnableMaskScreen(0);
        const std::vector<uint32_t> masked = Present();
        // With A8R8G8B8 only byte 0 lets the drawing through; with one alpha bit, bytes 0, 1 and
        // 127 do. So byte 127 shows the drawing with A1R5G5B5 but the background with A8R8G8B8.
        const int threshold = format == D3DFMT_A1R5G5B5 ? 128 : 1;
        EXPECT_EQ(Wrong(masked, drawn, earlier, [&](int x, int y) { return bytes(x, y) < threshold; }), 0);
        DestroyMaskScreen();
    }
}

TEST_F(D3D9Mask, AMaskGraphBlendsByItsChannel)
{
    // Columns of the chosen channel at 0, 128 and 255 (the other channels at the opposite),
    // so that a wrong channel shows.
    const int levels[] = {0, 128, 255};
    // Bands 16 columns wide cycle through the three levels: columns 0 to 15 at 0, 16 to 31 at 128
    // and 32 to 47 at 255.
    auto level = [&](int x) { return levels[(x / 16) % 3]; };
    // The background and rectangle colours drawn below, written as 0xRRGGBB for the per-channel
    // check.
    const uint32_t earlierColor = 0x2850C8, drawnColor = 0xFA0A78;
    for (int channel = 0; channel < 4; channel++) {
        // Channel 0 always runs; the other channels need programmable shaders and a mask-channel
        // shader for that channel.
        if (channel > 0 && (!ProgrammableShaderUse || D3D9Shaders.MaskChannel[channel][0] == nullptr))
            continue;
        std::vector<uint32_t> pixels;
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) {
                const uint32_t v = uint32_t(level(x)), o = 255 - v;
                const int shifts[4] = {24, 16, 8, 0};
                uint32_t p = 0;
                for (int c = 0; c < 4; c++)
                    p |= (c == channel ? v : o) << shifts[c];
                pixels.push_back(p);
            }
        NimbalTest::WriteTestFile(L"maskgraph.png", NimbalTest::EncodePng(64, 64, pixels));
        // Kept so TearDown deletes it; one graph is made for each channel tried.
        const int graph = Keep(LoadGraphFromFile("maskgraph.png", 0));
        ASSERT_GT(graph, 0);
        for (int reverse = 0; reverse < 2; reverse++) {
            SCOPED_TRACE("channel " + std::to_string(channel) + (reverse ? ", reversed" : ""));
            DrawRectangle(0, 0, 64, 64, MakeScreenColor(0x28, 0x50, 0xC8), 1);
            // All mask bytes are 0, so the graph's channel is what sets the weights.
            ASSERT_EQ(MakeMask([](int, int) { return uint8_t(0); }, reverse), 0);
            // Set after MakeMask, and reset to 0 after each pass so the next mask has no graph.
            MaskScreenState.MaskGraph = graph;
            MaskScreenState.MaskChannel = channel;
            DrawRectangle(0, 0, 64, 64, MakeScreenColor(0xFA, 0x0A, 0x78), 1);
            EnableMaskScreen(0);
            const std::vector<uint32_t> masked = Present();
            int wrong = 0;
            // Samples every 7th row and every column, so all three bands are checked.
            for (int y = 0; y < 64; y += 7)
                for (int x = 0; x < 64; x++) {
                    // The drawn colour weighs one minus the channel, or the channel reversed.
                    const int weight = reverse ? level(x) : 255 - level(x);
                    for (int shift : {16, 8, 0}) {
                        const int d = int(drawnColor >> shift & 0xFF), e = int(earlierColor >> shift & 0xFF);
                        // A linear blend rounded down. At level 128 unreversed the weight is 127,
                        // and red is (250 × 127 + 40 × 128) / 255 = 144.
                        const int expected = (d * weight + e * (255 - weight)) / 255;
                        // Counts each channel that is more than 3 off, which allows for rounding
                        // in the blend.
                        wrong += std::abs(int(At(masked, x, y) >> shift & 0xFF) - expected) > 3;
                    }
                }
            EXPECT_EQ(wrong, 0);
            DestroyMaskScreen();
            MaskScreenState.MaskGraph = 0;
        }
    }
}

TEST_F(D3D9Mask, GrowthKeepsTheDrawingAndTheMask)
{
    const MaskBytes checker = [](int x, int y) { return uint8_t((x + y) & 1 ? 255 : 0); };
    ASSERT_EQ(MakeMask(checker, 0), 0);
    DrawRectangle(0, 0, kArea, kArea, MakeScreenColor(250, 10, 120), 1);
    // Flushing and ending the scene put the rectangle into the mask screen surface before it is
    // read back.
    Graphics_Backend_FlushVertices_Win(0);
    Graphics_D3D9_Scene_End();
    const std::vector<uint32_t> before = NimbalTest::ReadRenderTarget(MaskD3D9State.MaskScreenSurface);
    // 1100 x 600 needs a 2048 x 1024 texture, because 1024 < 1100 and 512 < 600.
    ASSERT_EQ(Mask_SetupScreen(1, 1100, 600), 0);
    EXPECT_EQ(MaskD3D9State.TexWidth, 2048);
    EXPECT_EQ(MaskD3D9State.TexHeight, 1024);
    const std::vector<uint32_t> after = NimbalTest::ReadRenderTarget(MaskD3D9State.MaskScreenSurface);
    ASSERT_EQ(after.size(), size_t(2048 * 1024));
    int wrong = 0;
    for (int y = 0; y < kArea; y++)
        for (int x = 0; x < kArea; x++)
            wrong += (after[size_t(y) * 2048 + x] & 0xFFFFFF) != (before[size_t(y) * 1024 + x] & 0xFFFFFF);
    EXPECT_EQ(wrong, 0) << "the mask screen's contents";
    EXPECT_EQ(D3D9State.RenderTargets[0], MaskD3D9State.MaskScreenSurface) << "drawing goes on into the new one";

    // The mask bytes went up into the new texture.
    EnableMaskScreen(0);
    // The same three pictures as in the first mask test, with masking off for the first two; the
    // checker bytes uploaded before the growth must still apply.
    DrawBackground();
    const std::vector<uint32_t> earlier = Present();
    DrawBackground();
    DrawContent();
    const std::vector<uint32_t> drawn = Present();
    DrawBackground();
    EnableMaskScreen(1);
    DrawContent();
    EnableMaskScreen(0);
    const std::vector<uint32_t> masked = Present();
    EXPECT_EQ(Wrong(masked, drawn, earlier, [&](int x, int y) { return checker(x, y) == 0; }), 0);
}

TEST_F(D3D9Mask, APendingFinishCompositesOnceAtThePresent)
{
    // Bytes of 0 over the left half of the area, so only there does the drawing pass.
    const MaskBytes half = [](int x, int) { return uint8_t(x < kArea / 2 ? 0 : 255); };
    // What the model renderer draws: straight to the device, inside its one bracket.
    auto drawModels = [] {
        Graphics_Backend_DrawFilledRect_Win(10, 10, 80, 60, MakeScreenColor(250, 10, 120));
        Graphics_Backend_DrawFilledRect_Win(30, 40, 90, 90, MakeScreenColor(20, 240, 60));
    };
    DrawBackground();
    const std::vector<uint32_t> earlier = Present();
    DrawBackground();
    drawModels();
    const std::vector<uint32_t> drawn = Present();

    DrawBackground();
    ASSERT_EQ(MakeMask(half, 0), 0);
    // Prepares the mask for the draw area and marks the finish pending by hand; the check before
    // the present expects nothing to reach the target until then.
    Mask_PrepareDraw(&GraphicsDrawState.DrawArea);
    MaskScreenState.DeferredFinishPending = 1;
    drawModels();
    Graphics_Backend_FlushVertices_Win(0);
    Graphics_D3D9_Scene_End();
    // Reads the sub back buffer when one exists, and otherwise the back buffer.
    const std::vector<uint32_t> before = NimbalTest::ReadRenderTarget(D3D9SubBackBufferSurface != nullptr
                                                                          ? D3D9SubBackBufferSurface
                                                                          : D3D9BackBufferSurface);
    ASSERT_FALSE(before.empty());
    // (20, 20) lies in the left half, where the drawing will pass, yet the target must still show
    // the earlier picture.
    EXPECT_EQ(before[size_t(20) * kWidth + 20] & 0xFFFFFF, At(earlier, 20, 20)) << "nothing reached the screen yet";
    const std::vector<uint32_t> masked = Present();
    // The present performs the pending finish, clears the flag and leaves no mask nesting open.
    EXPECT_EQ(MaskScreenState.DeferredFinishPending, 0);
    EXPECT_EQ(MaskScreenState.NestCount, 0);
    EXPECT_EQ(Wrong(masked, drawn, earlier, [&](int x, int y) { return half(x, y) == 0; }), 0);
    // A second present finds nothing pending: the picture stays.
    EnableMaskScreen(0);
    EXPECT_EQ(Wrong(Present(), drawn, earlier, [&](int x, int y) { return half(x, y) == 0; }), 0);
}

TEST_F(D3D9Mask, TheMaskSurvivesADeviceRebuild)
{
    // Cells of 3 columns by 5 rows; since the mask is reversed, the drawing passes where a byte is
    // non-zero.
    const MaskBytes checker = [](int x, int y) { return uint8_t((x / 3 + y / 5) & 1 ? 255 : 0); };
    DrawBackground();
    const std::vector<uint32_t> earlier = Present();
    DrawBackground();
    DrawContent();
    const std::vector<uint32_t> drawn = Present();

    ASSERT_EQ(MakeMask(checker, 1), 0);
    // Rebuilds the device while masking is on; afterwards masking must still be effective and a
    // mask screen surface must exist.
    ASSERT_EQ(Graphics_Screen_RestoreDevice(), 0);
    EXPECT_EQ(MaskScreenState.Effective, 1);
    ASSERT_NE(MaskD3D9State.MaskScreenSurface, nullptr);
    EnableMaskScreen(0);
    // The background is drawn unmasked and only the content through the rebuilt mask.
    DrawBackground();
    EnableMaskScreen(1);
    DrawContent();
    EnableMaskScreen(0);
    const std::vector<uint32_t> masked = Present();
    EXPECT_EQ(Wrong(masked, drawn, earlier, [&](int x, int y) { return checker(x, y) != 0; }), 0);
}

}  // namespace
