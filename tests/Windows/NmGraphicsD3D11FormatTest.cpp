// Direct3D 11 device choices that need no device: the adapter that shows the window, the
// feature levels offered, the limits by feature level, the format of each kind over a table of
// support bits, and the CPU layouts of the formats.
#include "NmGraphicsD3D11.h"

#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmRecordingD3D11Device.h"
#include "NmTestLog.h"

#include <gtest/gtest.h>

using namespace Nimbal;
using NimbalTest::RecordingD3D11Device;

namespace {

using Outputs = std::initializer_list<std::initializer_list<RECT>>;

// Adapters with the outputs given (each attached), in order.
GRAPHICS_D3D11_ADAPTERLIST MakeList(Outputs adapters)
{
    // Zero-initialised so Count and every OutputCount start at 0; Count then grows by one per
    // adapter.
    GRAPHICS_D3D11_ADAPTERLIST list = {};
    for (const auto &outputs : adapters) {
        GRAPHICS_D3D11_ADAPTER &a = list.Adapters[list.Count++];
        for (const RECT &r : outputs) {
            a.Outputs[a.OutputCount].DesktopCoordinates = r;
            // Every output is marked attached to the desktop, so the choice never skips one for
            // being detached.
            a.Outputs[a.OutputCount++].AttachedToDesktop = TRUE;
        }
    }
    return list;
}

// Two 1920 x 1080 outputs side by side, the second starting at x 1920.
constexpr RECT kLeft = {0, 0, 1920, 1080}, kRight = {1920, 0, 3840, 1080};

}  // namespace

TEST(D3D11DeviceChoice, AdapterChoiceByContainmentThenLargestOverlapOfTheLastOutput)
{
    struct Case
    {
        const char *What;
        Outputs Adapters;
        // Index of the adapter in use before the choice.
        int Current;
        RECT Window;
        // Index the choice must return.
        int Chosen;
    } cases[] = {
        {"the current adapter keeps a window it holds", {{kLeft}, {kLeft}}, 1, {10, 10, 650, 490}, 1},
        {"else the first adapter holding it", {{kRight}, {kLeft}}, 0, {10, 10, 650, 490}, 1},
        {"across two adapters: the larger overlap", {{kLeft}, {kRight}}, 0, {1800, 0, 2440, 480}, 1},
        {"judged by the last output only", {{kLeft, {5000, 0, 6000, 1000}}, {kRight}}, 1, {100, 0, 1950, 480}, 1},
        {"outside every output: the index stays", {{kLeft}, {kRight}}, 1, {-900, -900, -260, -420}, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Graphics_D3D11_ChooseAdapter(MakeList(c.Adapters), c.Current, c.Window), c.Chosen) << c.What;
}

TEST(D3D11DeviceChoice, FeatureLevelsOfferedBySettings)
{
    // Seven slots hold every level the choice can offer.
    D3D_FEATURE_LEVEL levels[7];
    int32_t minimum = 0;
    // Settings 0 with no minimum offer only 11_1 and 11_0.
    ASSERT_EQ(Graphics_D3D11_FeatureLevelsToOffer(&minimum, 0, levels), 2);
    EXPECT_EQ(levels[0], D3D_FEATURE_LEVEL_11_1);
    EXPECT_EQ(levels[1], D3D_FEATURE_LEVEL_11_0);

    // WARP without a minimum: 11_1 down to 10_0, and the minimum is kept for later creations.
    ASSERT_EQ(Graphics_D3D11_FeatureLevelsToOffer(&minimum, 1, levels), 4);
    EXPECT_EQ(levels[3], D3D_FEATURE_LEVEL_10_0);
    EXPECT_EQ(minimum, D3D_FEATURE_LEVEL_10_0);

    minimum = D3D_FEATURE_LEVEL_9_3;
    // A minimum of 9_3 offers five levels: 11_1, 11_0, 10_1, 10_0 and 9_3.
    EXPECT_EQ(Graphics_D3D11_FeatureLevelsToOffer(&minimum, 0, levels), 5);
    // Above 11_1 nothing is left; the device creation then fails without asking the system.
    minimum = 0xc000;
    EXPECT_EQ(Graphics_D3D11_FeatureLevelsToOffer(&minimum, 0, levels), 0);
}

TEST(D3D11DeviceChoice, LimitsByFeatureLevel)
{
    // The global screen state is saved and restored at the end, and per-pixel lighting is set back
    // to 0, so the limits set here do not reach other tests.
    GRAPHICS_SCREEN_STATE saved = GraphicsScreenState;
    GraphicsScreenState.TexturePow2Required = 1;
    D3D11UsePerPixelLighting = 1;
    // At 9_1 per-pixel lighting is turned off even though it was asked for.
    Graphics_D3D11_ApplyFeatureLevelLimits(D3D_FEATURE_LEVEL_9_1);
    EXPECT_EQ(GraphicsScreenState.MaxTextureWidth, 2048);
    EXPECT_EQ(GraphicsScreenState.MaxTextureSize, 2048);
    EXPECT_EQ(GraphicsScreenState.RenderTargetCount, 1);
    EXPECT_EQ(GraphicsScreenState.MaxPrimitiveCount, 0xFFFF);
    EXPECT_EQ(GraphicsScreenState.VertexColorInD3DOrder, 0);
    EXPECT_EQ(GraphicsScreenState.TexturePow2Required, 1) << "9_x leaves it as it was";
    EXPECT_EQ(D3D11UsePerPixelLighting, 0);

    D3D11UsePerPixelLighting = 1;
    // At 11_0 the power-of-two requirement set above is cleared and the lighting setting is kept.
    Graphics_D3D11_ApplyFeatureLevelLimits(D3D_FEATURE_LEVEL_11_0);
    EXPECT_EQ(GraphicsScreenState.MaxTextureHeight, 16384);
    EXPECT_EQ(GraphicsScreenState.RenderTargetCount, 8);
    EXPECT_EQ(GraphicsScreenState.MaxPrimitiveCount, 0x7FFFFFFF);
    EXPECT_EQ(GraphicsScreenState.MaxVertexIndex, 0xFFFF);
    EXPECT_EQ(GraphicsScreenState.VertexColorInD3DOrder, 1);
    EXPECT_EQ(GraphicsScreenState.TexturePow2Required, 0);
    EXPECT_EQ(D3D11UsePerPixelLighting, 1);
    GraphicsScreenState = saved;
    D3D11UsePerPixelLighting = 0;
}

namespace {

constexpr uint32_t kTex = D3D11_FORMAT_SUPPORT_TEXTURE2D;
// A format that can be both a 2D texture and a render target.
constexpr uint32_t kTarget = kTex | D3D11_FORMAT_SUPPORT_RENDER_TARGET;
constexpr uint32_t kDepth = D3D11_FORMAT_SUPPORT_DEPTH_STENCIL;

// Passed to Graphics_D3D11_ChooseFormats as its support query; the answers are meant to come from
// the FormatSupport table the test gives its RecordingD3D11Device.
HRESULT Support(DXGI_FORMAT format, UINT *bits)
{
    return D3D11Dev_CheckFormatSupport(format, bits);
}

}  // namespace

TEST(D3D11Format, KindsFallBackWhenTheDeviceLacksTheirFormats)
{
    RecordingD3D11Device device;
    // No 16-bit or X8 colour, no BC formats, no 24- or 32-bit depth; R8G8B8A8 a texture only.
    device.FormatSupport = {{DXGI_FORMAT_R8G8B8A8_UNORM, kTex}, {DXGI_FORMAT_R16G16B16A16_FLOAT, kTarget},
                            {DXGI_FORMAT_R8_UNORM, kTex}};
    GRAPHICS_D3D11_FORMATS f = {};
    NimbalTest::LogCapture log(L"D3D11FormatsLog.txt");
    // 16 is the screen's bit depth, as the later "a 16-bit screen" check shows.
    Graphics_D3D11_ChooseFormats(&Support, 16, &f);
    const std::string text = log.Text();
    const int rgba = DXGI_FORMAT_R8G8B8A8_UNORM;
    EXPECT_EQ(f.ScreenFormat, rgba);
    EXPECT_EQ(f.TextureFormat[6], rgba);
    EXPECT_EQ(f.TextureFormat[7], rgba) << "the 32-bit colour falls back to the 16-bit one";
    EXPECT_EQ(f.TextureFormat[10], rgba);
    EXPECT_EQ(f.TextureFormat[12], rgba) << "DXT1 takes the 16-bit alpha-test format";
    EXPECT_EQ(f.TextureFormat[13], rgba);
    EXPECT_EQ(f.TextureFormat[15], rgba);
    // Kind 19 finds no supported format and stays 0.
    EXPECT_EQ(f.TextureFormat[19], 0);
    EXPECT_EQ(f.TextureFormat[27], int(DXGI_FORMAT_R8_UNORM));
    EXPECT_EQ(f.TextureFormat[29], int(DXGI_FORMAT_R16G16B16A16_FLOAT));
    EXPECT_EQ(f.TextureFormat[37], 0) << "texture-only formats are skipped for drawing";
    EXPECT_EQ(f.TextureFormat[39], int(DXGI_FORMAT_R16G16B16A16_FLOAT));
    // On a 16-bit screen kind 49 follows kind 35, which is 0 here because no format can be drawn
    // to as that kind.
    EXPECT_EQ(f.TextureFormat[49], f.TextureFormat[35]) << "a 16-bit screen";
    EXPECT_EQ(f.TextureFormat[35], 0);
    EXPECT_EQ(f.TextureFormat[50], int(DXGI_FORMAT_R8_UNORM));
    for (int d = 0; d < 3; d++) {
        // All three depth kinds end on D16 for both the texture and the view, though D16 is not in
        // the support table.
        EXPECT_EQ(f.DepthTextureFormat[d], int(DXGI_FORMAT_D16_UNORM));
        EXPECT_EQ(f.DepthStencilViewFormat[d], int(DXGI_FORMAT_D16_UNORM));
    }
    // The log lines, each ending in CRLF, must appear in this order.
    EXPECT_TRUE(NimbalTest::AppearInOrder(
        text, {"画面のフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM です\r\n",
               "32bit Zバッファフォーマットは DXGI_FORMAT_D16_UNORM です\r\n",
               "16bit カラーフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM です\r\n", "ＤＸＴ１テクスチャフォーマットは使えません\r\n",
               "ＤＸＴ２テクスチャフォーマットは使えません\r\n", "ＤＸＴ４テクスチャフォーマットは使えません\r\n"}))
        << text;
    // A kind without a format logs its none line as a line of its own.
    EXPECT_NE(text.find("\r\n使用できる ABGR 整数 16 ビット型カラーフォーマットがありませんでした\r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\r\n使用できるアルファ付き 32bit 描画可能カラーフォーマットが見つかりませんでした\r\n"),
              std::string::npos);
}

TEST(D3D11Format, FullSupportTakesTheFirstCandidates)
{
    RecordingD3D11Device device;
    // Each of these formats can be a texture and a render target; the BC formats get the same
    // bits.
    for (int format : {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B5G5R5A1_UNORM, DXGI_FORMAT_B4G4R4A4_UNORM,
                       DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_BC1_UNORM,
                       DXGI_FORMAT_BC3_UNORM})
        device.FormatSupport[format] = kTarget;
    device.FormatSupport[DXGI_FORMAT_D24_UNORM_S8_UINT] = kDepth;
    device.FormatSupport[DXGI_FORMAT_D32_FLOAT] = kDepth;
    GRAPHICS_D3D11_FORMATS f = {};
    NimbalTest::LogCapture log(L"D3D11FormatsFullLog.txt");
    // 32 is the screen's bit depth, so kind 49 now follows kind 36.
    Graphics_D3D11_ChooseFormats(&Support, 32, &f);
    EXPECT_EQ(f.TextureFormat[6], int(DXGI_FORMAT_B5G6R5_UNORM));
    EXPECT_EQ(f.TextureFormat[8], int(DXGI_FORMAT_B4G4R4A4_UNORM));
    EXPECT_EQ(f.TextureFormat[12], int(DXGI_FORMAT_BC1_UNORM));
    EXPECT_EQ(f.TextureFormat[16], int(DXGI_FORMAT_BC3_UNORM));
    EXPECT_EQ(f.TextureFormat[49], f.TextureFormat[36]) << "a 32-bit screen";
    // With D24S8 and D32 supported, depth textures are made in a typeless format, here
    // R24G8_TYPELESS for kind 1, and sampled through a matching view format such as R32_FLOAT for
    // kind 2.
    EXPECT_EQ(f.DepthTextureFormat[1], int(DXGI_FORMAT_R24G8_TYPELESS));
    EXPECT_EQ(f.DepthViewFormat[2], int(DXGI_FORMAT_R32_FLOAT));
    EXPECT_NE(log.Text().find("ＤＸＴ１テクスチャフォーマットは DXGI_FORMAT_BC1_UNORM です\r\n"), std::string::npos);
}

TEST(D3D11Format, ColorFormatsOfTheChosenFormats)
{
    const COLORFORMAT *rgba = Graphics_D3D11_FormatToColorFormat(DXGI_FORMAT_R8G8B8A8_UNORM);
    ASSERT_NE(rgba, nullptr);
    // A second lookup of the same format returns the same pointer, not a new description.
    EXPECT_EQ(rgba, Graphics_D3D11_FormatToColorFormat(DXGI_FORMAT_R8G8B8A8_UNORM));
    EXPECT_EQ(rgba->RedMask, 0xFFu);
    EXPECT_EQ(rgba->AlphaMask, 0xFF000000u);
    const COLORFORMAT *b5g6r5 = Graphics_D3D11_FormatToColorFormat(DXGI_FORMAT_B5G6R5_UNORM);
    ASSERT_NE(b5g6r5, nullptr);
    EXPECT_EQ(b5g6r5->GreenMask, 0x07E0u);
    EXPECT_EQ(b5g6r5->AlphaMask, 0u);
    // A compressed format, a depth format and 0 have no colour layout and give nullptr.
    for (int none : {int(DXGI_FORMAT_BC1_UNORM), int(DXGI_FORMAT_D16_UNORM), 0})
        EXPECT_EQ(Graphics_D3D11_FormatToColorFormat(none), nullptr) << none;
}
