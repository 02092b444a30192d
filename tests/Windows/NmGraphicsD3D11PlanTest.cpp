// The Direct3D 11 renderer's pure choices: the stretch copy's vertices, the present's source
// and destination rectangles, which depth buffer a target draws with, the pixel decode of a
// locked target (shared with Direct3D 9), the full-brightness lookup volume and the draw colour's byte order; and the
// filter and blend passes the renderer does not run yet, which fail rather than report an
// unfiltered image as done.
#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmGraphicsD3D11.h"
#include "NmGraphicsD3D11Target.h"
#include "NmGraphicsD3D9.h"
#include "NmGraphicsFormatDecode.h"
#include "NmImageFilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using namespace Nimbal;

namespace {

// The stretch copy maps the source rectangle into texture coordinates and the destination
// rectangle into clip space. Here the source {0, 0, 320, 240} of a 640 x 480 texture gives U and V
// from 0 to 320/640 = 240/480 = 0.5. The destination {160, 120, 480, 360} gives X = 160/640·2−1 =
// −0.5 to 480/640·2−1 = 0.5, and Y = 1−120/480·2 = 0.5 down to 1−360/480·2 = −0.5, with Y growing
// upwards.
TEST(D3D11StretchCopyVertices, SourceRectangleBecomesTextureCoordinatesAndDestinationClipSpace)
{
    D3D11_COPY_VERTEX v[4];
    // Arguments run: source rectangle, source texture width and height, destination rectangle,
    // destination width and height, then an optional second rectangle with its own texture width
    // and height. No second rectangle (nullptr, 0, 0) is passed here.
    Graphics_D3D11_StretchCopy_MakeVertices({0, 0, 320, 240}, 640, 480, {160, 120, 480, 360}, 640, 480, nullptr, 0,
                                            0, v);
    // Strip order: left top, right top, left bottom, right bottom.
    const float want[4][4] = {
        {-0.5f, 0.5f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f, 0.0f}, {-0.5f, -0.5f, 0.0f, 0.5f}, {0.5f, -0.5f, 0.5f, 0.5f}};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(v[i].X, want[i][0]);
        EXPECT_FLOAT_EQ(v[i].Y, want[i][1]);
        EXPECT_FLOAT_EQ(v[i].U0, want[i][2]);
        EXPECT_FLOAT_EQ(v[i].V0, want[i][3]);
        // Without a second rectangle the second coordinates stay zero.
        EXPECT_EQ(v[i].U1, 0.0f);
    }
    // A second texture's rectangle gives the second coordinates.
    const RECT second = {64, 0, 128, 32};
    // The second rectangle {64, 0, 128, 32} over a 128 x 64 texture gives U1 from 64/128 = 0.5 to
    // 128/128 = 1.0 and V1 down to 32/64 = 0.5. The full-size destination puts the left edge at X
    // = −1 and the bottom at Y = −1.
    Graphics_D3D11_StretchCopy_MakeVertices({0, 0, 640, 480}, 640, 480, {0, 0, 640, 480}, 640, 480, &second, 128,
                                            64, v);
    EXPECT_FLOAT_EQ(v[0].U1, 0.5f);
    EXPECT_FLOAT_EQ(v[3].U1, 1.0f);
    EXPECT_FLOAT_EQ(v[3].V1, 0.5f);
    EXPECT_FLOAT_EQ(v[0].X, -1.0f);
    EXPECT_FLOAT_EQ(v[3].Y, -1.0f);
}

// A 640 x 480 windowed present with the same scale on both axes and the given back-buffer size.
// Each case copies it and changes only the fields it tests.
D3D11_PRESENT_INPUT Windowed(double scale, int backWidth, int backHeight)
{
    D3D11_PRESENT_INPUT in = {};
    in.Width = 640;
    in.Height = 480;
    in.Windowed = 1;
    in.ScaleX = in.ScaleY = scale;
    in.BackBufferWidth = backWidth;
    in.BackBufferHeight = backHeight;
    return in;
}

// The source shrinks to what the back buffer holds at the scale: 700/1.25 = 560 columns and
// 600/1.25 = 480 rows. A 240-row back buffer at scale 1 keeps 240 source rows.
TEST(D3D11PlanPresent, RectanglesFollowScaleFitAndTheBackBuffer)
{
    struct CASE
    {
        const char *Name;
        D3D11_PRESENT_INPUT In;
        RECT Source, Dest;
    };
    // A maximised window centres the 640 x 480 image in its 800 x 600 client: (800−640)/2 = 80 and
    // (600−480)/2 = 60.
    D3D11_PRESENT_INPUT maximized = Windowed(1.0, 800, 600);
    maximized.MaximizedFit = 1;
    maximized.MaximizedClient = {0, 0, 800, 600};
    // With the tool bar, the image sits at the bottom of the 520-row client, 520−480 = 40 rows
    // down.
    D3D11_PRESENT_INPUT toolbar = Windowed(1.0, 640, 520);
    toolbar.Toolbar = 1;
    toolbar.ClientHeight = 520;
    // Full screen (not windowed) in fit mode takes the fit rectangle as the destination unchanged.
    D3D11_PRESENT_INPUT fit = Windowed(1.0, 1024, 768);
    fit.Windowed = 0;
    fit.FitMode = 1;
    fit.FitRect = {64, 0, 960, 768};
    // The 320 x 240 emulation reads the top-left quarter of the image and stretches it over the
    // whole 640 x 480 destination.
    D3D11_PRESENT_INPUT emulated = Windowed(1.0, 640, 480);
    emulated.Emulate320x240 = 1;
    const CASE cases[] = {
        {"1:1", Windowed(1.0, 640, 480), {0, 0, 640, 480}, {0, 0, 640, 480}},
        {"past the right edge", Windowed(1.25, 700, 600), {0, 0, 560, 480}, {0, 0, 700, 600}},
        {"past the bottom edge", Windowed(1.0, 640, 240), {0, 0, 640, 240}, {0, 0, 640, 240}},
        {"maximised, centred", maximized, {0, 0, 640, 480}, {80, 60, 720, 540}},
        {"tool bar above", toolbar, {0, 0, 640, 480}, {0, 40, 640, 520}},
        {"full screen fit rectangle", fit, {0, 0, 640, 480}, {64, 0, 960, 768}},
        {"320 x 240 doubled", emulated, {0, 0, 320, 240}, {0, 0, 640, 480}},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.Name);
        const D3D11_PRESENT_RECTS r = Graphics_D3D11_PlanPresent(c.In);
        // Comparing the four edges as vectors makes a failure print all of them together.
        EXPECT_EQ(std::vector<LONG>({r.Source.left, r.Source.top, r.Source.right, r.Source.bottom}),
                  std::vector<LONG>({c.Source.left, c.Source.top, c.Source.right, c.Source.bottom}));
        EXPECT_EQ(std::vector<LONG>({r.Dest.left, r.Dest.top, r.Dest.right, r.Dest.bottom}),
                  std::vector<LONG>({c.Dest.left, c.Dest.top, c.Dest.right, c.Dest.bottom}));
    }
}

// The 512 x 512 graph cannot share the 640 x 480 default depth buffer and has none of its own, so
// it gets none. A graph of the default's size uses the default. A graph with its own depth buffer
// uses that. A 1024 x 1024 depth graph covers 512 x 512 and wins over the graph's own buffer.
// Cutting the depth graph's height to 256 falls back to the graph's own buffer. The screen uses
// the default. The shadow-map flag decides even for a graph.
TEST(D3D11ChooseDepthBuffer, TargetsGetADepthBufferOfTheirSizeOrNone)
{
    D3D11_DEPTH_INPUT graph = {};
    graph.GraphTypeReady = 1;
    graph.HasGraph = 1;
    graph.GraphWidth = graph.GraphHeight = 512;
    graph.DefaultWidth = 640;
    graph.DefaultHeight = 480;
    D3D11_DEPTH_INPUT sameSize = graph;
    sameSize.GraphWidth = 640;
    sameSize.GraphHeight = 480;
    D3D11_DEPTH_INPUT own = graph;
    own.HasOwnDepth = 1;
    D3D11_DEPTH_INPUT bigDepthGraph = own;
    bigDepthGraph.HasDepthGraph = 1;
    bigDepthGraph.DepthGraphWidth = bigDepthGraph.DepthGraphHeight = 1024;
    D3D11_DEPTH_INPUT smallDepthGraph = bigDepthGraph;
    smallDepthGraph.DepthGraphHeight = 256;
    D3D11_DEPTH_INPUT screen = {};
    screen.GraphTypeReady = 1;
    screen.TargetWidth = screen.DefaultWidth = 640;
    screen.TargetHeight = screen.DefaultHeight = 480;
    D3D11_DEPTH_INPUT shadow = graph;
    shadow.ShadowMap = 1;
    const struct
    {
        const char *Name;
        D3D11_DEPTH_INPUT In;
        D3D11_DEPTH_CHOICE Want;
    } cases[] = {
        {"512 x 512 graph, 640 x 480 default", graph, D3D11_DEPTH_NONE},
        {"graph of the default's size", sameSize, D3D11_DEPTH_DEFAULT},
        {"graph with its own", own, D3D11_DEPTH_OWN},
        {"depth graph big enough", bigDepthGraph, D3D11_DEPTH_DEPTH_GRAPH},
        {"depth graph too small", smallDepthGraph, D3D11_DEPTH_OWN},
        {"the screen", screen, D3D11_DEPTH_DEFAULT},
        {"a shadow map", shadow, D3D11_DEPTH_SHADOWMAP},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Graphics_D3D11_ChooseDepthBuffer(c.In), c.Want) << c.Name;
}

// Each format maps to a descriptor that the shared decoder reads into 0xAARRGGBB, always with
// alpha FF. Floats clamp to 0..1 and scale by 255, dropping the fraction: 0.5 gives 127.5, which
// becomes 0x7F. 2.0 clamps to 0xFF, −1.0 clamps to 0x00, and 0.25 gives 63.75, which becomes 0x3F.
TEST(D3D11DecodeTargetPixel, EveryChannelFormatOfBothRenderersReadsPerChannel)
{
    // Channels red first; a format without green or blue reads them as full, as the floats do.
    const uint16_t halves[4] = {0x3800, 0x4000, 0xBC00, 0x3C00};   // 0.5, 2.0, -1.0, 1.0
    const float floats[4] = {0.0f, 1.0f, 0.25f, 0.0f};
    // The zero alpha byte checks that alpha is read as opaque rather than copied.
    const uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x00};
    // 16-bit unsigned channels scale by 255/65535, so 0x4040 becomes 0x40, 0x8080 becomes 0x80 and
    // 0xFFFF becomes 0xFF.
    const uint16_t words[4] = {0x4040, 0x8080, 0xFFFF, 0x0000};
    // 0x0101 is exactly level 1 (257 = 65535/255), while 0x00FF falls just short and truncates to
    // 0.
    const uint16_t odd[4] = {0x4041, 0x0101, 0x00FF, 0x0000};    // cut down to the level below
    const uint32_t argb = 0x00ABCDEF;
    struct Case {
        const char *Name;
        const COLORFORMAT *Format;
        const void *Pixel;
        uint32_t Want;
    };
    // The Direct3D 9 G32R32F case starts at floats[1], so red reads 1.0 and green 0.25. The 16-bit
    // float R16F case reads only 0.5, giving 0x7F.
    const Case cases[] = {
        {"R16G16B16A16_FLOAT", Graphics_D3D11_FormatToColorFormat(DXGI_FORMAT_R16G16B16A16_FLOAT), halves, 0xFF7FFF00u},
        {"R32G32B32A32_FLOAT", Graphics_D3D11_FormatToColorFormat(DXGI_FORMAT_R32G32B32A32_FLOAT), floats, 0xFF00FF3Fu},
        {"R32_FLOAT", Graphics_D3D11_FormatToColorFormat(DXGI_FORMAT_R32_FLOAT), &floats[2], 0xFF3FFFFFu},
        {"R8G8B8A8_UNORM, alpha reads as opaque", Graphics_D3D11_FormatToColorFormat(DXGI_FORMAT_R8G8B8A8_UNORM), bytes,
         0xFF123456u},
        {"R8_UNORM", Graphics_D3D11_FormatToColorFormat(DXGI_FORMAT_R8_UNORM), bytes, 0xFF12FFFFu},
        {"R8G8_UNORM", Graphics_D3D11_FormatToColorFormat(DXGI_FORMAT_R8G8_UNORM), bytes, 0xFF1234FFu},
        {"R16_UNORM", Graphics_D3D11_FormatToColorFormat(DXGI_FORMAT_R16_UNORM), words, 0xFF40FFFFu},
        {"R16G16_UNORM", Graphics_D3D11_FormatToColorFormat(DXGI_FORMAT_R16G16_UNORM), odd, 0xFF4001FFu},
        {"R16G16B16A16_UNORM", Graphics_D3D11_FormatToColorFormat(DXGI_FORMAT_R16G16B16A16_UNORM), words, 0xFF4080FFu},
        {"R16G16B16A16_UNORM below whole levels", Graphics_D3D11_FormatToColorFormat(DXGI_FORMAT_R16G16B16A16_UNORM),
         odd, 0xFF400100u},
        {"Direct3D 9 A8R8G8B8", Graphics_D3D9_FormatToColorData(D3DFMT_A8R8G8B8), &argb, 0xFFABCDEFu},
        {"Direct3D 9 G32R32F", Graphics_D3D9_FormatToColorData(D3DFMT_G32R32F), &floats[1], 0xFFFF3FFFu},
        {"Direct3D 9 A16B16G16R16", Graphics_D3D9_FormatToColorData(D3DFMT_A16B16G16R16), words, 0xFF4080FFu},
        {"Direct3D 9 R16F", Graphics_D3D9_FormatToColorData(D3DFMT_R16F), halves, 0xFF7FFFFFu},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_NE(c.Format, nullptr);
        EXPECT_EQ(uint32_t(Graphics_DecodeTargetPixel(*c.Format, c.Pixel)), c.Want);
    }
    // A graph of one or two channels reads full in the channels it lacks, also from a device
    // format that holds more of them.
    struct GraphCase {
        const char *Name;
        const COLORFORMAT *Format;
        const void *Pixel;
        int Channels;
        uint32_t Want;
    };
    // The third argument caps how many channels are read: one keeps red only and two keep red and
    // green, whatever the device format holds. Zero reads the format as a full colour. Two float
    // channels of 0.5 and 2.0 give 7F and a clamped FF.
    const GraphCase graphs[] = {
        {"one channel in Direct3D 9 A8R8G8B8", Graphics_D3D9_FormatToColorData(D3DFMT_A8R8G8B8), &argb, 1, 0xFFABFFFFu},
        {"two channels in Direct3D 9 A8R8G8B8", Graphics_D3D9_FormatToColorData(D3DFMT_A8R8G8B8), &argb, 2, 0xFFABCDFFu},
        {"one channel in Direct3D 9 G16R16", Graphics_D3D9_FormatToColorData(D3DFMT_G16R16), words, 1, 0xFF40FFFFu},
        {"one channel in R8G8B8A8_UNORM", Graphics_D3D11_FormatToColorFormat(DXGI_FORMAT_R8G8B8A8_UNORM), bytes, 1,
         0xFF12FFFFu},
        {"two channels in R16G16B16A16_FLOAT", Graphics_D3D11_FormatToColorFormat(DXGI_FORMAT_R16G16B16A16_FLOAT),
         halves, 2, 0xFF7FFFFFu},
        {"a colour graph", Graphics_D3D11_FormatToColorFormat(DXGI_FORMAT_R8G8B8A8_UNORM), bytes, 0, 0xFF123456u},
    };
    for (const GraphCase &c : graphs) {
        SCOPED_TRACE(c.Name);
        ASSERT_NE(c.Format, nullptr);
        EXPECT_EQ(uint32_t(Graphics_DecodeTargetPixel(*c.Format, c.Pixel, c.Channels)), c.Want);
    }
    // Block-compressed formats have no per-pixel descriptor, so both lookups return null.
    EXPECT_EQ(Graphics_D3D11_FormatToColorFormat(DXGI_FORMAT_BC1_UNORM), nullptr);
    EXPECT_EQ(Graphics_D3D9_FormatToColorData(D3DFMT_DXT1), nullptr);
}

// The lookup volume maps a dark input (0, 0, 0) to opaque white. A red-only input at 127 is raised
// to full red with blue left at zero, and alpha stays 255.
TEST(D3D11FullBrightnessVolume, DarkInputIsWhiteAndHuesReachFullBrightness)
{
    uint8_t texel[4];
    Graphics_D3D11_FullBrightnessTexel(0, 0, 0, texel);
    EXPECT_EQ(std::vector<int>(texel, texel + 4), std::vector<int>({255, 255, 255, 255}));
    // Bytes are blue, green, red, alpha: pure red input lights byte 2.
    Graphics_D3D11_FullBrightnessTexel(127, 0, 0, texel);
    EXPECT_EQ(texel[2], 255);
    EXPECT_EQ(texel[0], 0);
    EXPECT_EQ(texel[3], 255);
}

// The tint 0xFF8000 is red FF, green 80, blue 00. Order 1 stores it B, G, R, A, and order 0 stores
// it R, G, B, A. A nonzero blend mode replaces the alpha with the blend parameter, here 128. The
// global draw and screen state are saved and restored afterwards, so the rest of the suite sees
// them unchanged.
TEST(D3D11DrawColor, TheTintAndBlendParameterPackInTheFeatureLevelsByteOrder)
{
    const GRAPHICS_DRAW_STATE savedDraw = GraphicsDrawState;
    const int savedOrder = GraphicsScreenState.VertexColorInD3DOrder;
    const struct
    {
        int Order, BlendMode, BlendParam;
        uint8_t Bytes[4];   // in memory
    } cases[] = {
        {1, 0, 0, {0, 128, 255, 255}},     // 10_0 and above: B, G, R, A
        {0, 0, 0, {255, 128, 0, 255}},     // below: R, G, B, A
        {1, 1, 128, {0, 128, 255, 128}},   // a blend gives its parameter as alpha
        {0, 1, 128, {255, 128, 0, 128}},
    };
    GraphicsDrawState.Tint = 0xFF8000;
    for (const auto &c : cases) {
        GraphicsScreenState.VertexColorInD3DOrder = c.Order;
        GraphicsDrawState.BlendMode = c.BlendMode;
        GraphicsDrawState.BlendParam = c.BlendParam;
        const uint32_t packed = Graphics_D3D11_Draw_PackDrawColor();
        uint8_t bytes[4];
        // Copying the packed value into bytes shows its order in memory, which is the order a
        // vertex buffer receives.
        std::memcpy(bytes, &packed, 4);
        EXPECT_EQ(std::vector<int>(bytes, bytes + 4), std::vector<int>(c.Bytes, c.Bytes + 4))
            << "order " << c.Order << ", blend " << c.BlendMode;
    }
    GraphicsDrawState = savedDraw;
    GraphicsScreenState.VertexColorInD3DOrder = savedOrder;
}

// Every filter and blend pass of the Direct3D 11 table returns −1 for a zeroed run, whatever its
// parameters. The lambdas capture the table, the run and the array by reference, and these live
// for the whole loop. std::function gives every pass the same call shape.
TEST(D3D11BackendTable, FilterAndBlendPassesItDoesNotRunFail)
{
    const GRAPHICS_BACKEND_TABLE &t = Graphics_D3D11_BackendTable;
    IMGFILTER_RUN run = {};
    const float four[4] = {};
    const struct
    {
        const char *Name;
        std::function<int()> Call;
    } passes[] = {
        {"Basic", [&] { return t.ImageBlend_Backend_Basic(&run); }},
        {"ChannelMix", [&] { return t.ImageBlend_Backend_ChannelMix(&run, 0, 1, 2, 3, 0); }},
        {"Mono", [&] { return t.ImageFilter_Backend_Mono(&run, 0.0f, 0.0f); }},
        {"Gauss", [&] { return t.ImageFilter_Backend_Gauss(&run, 8, 100.0f, four); }},
        {"DownScale", [&] { return t.ImageFilter_Backend_DownScale(&run, 2); }},
        {"BrightClip", [&] { return t.ImageFilter_Backend_BrightClip(&run, 0, 0.5f, 1, four, 0); }},
        {"BrightScale", [&] { return t.ImageFilter_Backend_BrightScale(&run, 0, 255, 0); }},
        {"Hsb", [&] { return t.ImageFilter_Backend_Hsb(&run, 0, 0.0f, 0.0f, 0.0f, 0); }},
        {"Invert", [&] { return t.ImageFilter_Backend_Invert(&run, 0); }},
        {"Level", [&] { return t.ImageFilter_Backend_Level(&run, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0); }},
        {"TwoColor", [&] { return t.ImageFilter_Backend_TwoColor(&run, 0.5f, four, four, 0); }},
        {"GradientMap", [&] { return t.ImageFilter_Backend_GradientMap(&run, -1, 0, 0); }},
        {"Replace", [&] { return t.ImageFilter_Backend_Replace(&run, 0u, 1u, 0); }},
        {"PremulAlpha", [&] { return t.ImageFilter_Backend_PremulAlpha(&run); }},
        {"InterpAlpha", [&] { return t.ImageFilter_Backend_InterpAlpha(&run); }},
        {"YuvToRgb", [&] { return t.ImageFilter_Backend_YuvToRgb(&run, -1); }},
        {"BicubicScale", [&] { return t.ImageFilter_Backend_BicubicScale(&run, 64, 64); }},
        {"Lanczos3Scale", [&] { return t.ImageFilter_Backend_Lanczos3Scale(&run, 64, 64); }},
        {"FloatColorScale", [&] { return t.ImageFilter_Backend_FloatColorScale(&run, four, four); }},
        {"Ssao", [&] { return t.ImageFilter_Backend_Ssao(&run, -1, 1.0f, 1.0f, 1.0f, 1.0f, 0u, 1.0f, -1); }},
    };
    for (const auto &pass : passes)
        EXPECT_EQ(pass.Call(), -1) << pass.Name;
}

}  // namespace
