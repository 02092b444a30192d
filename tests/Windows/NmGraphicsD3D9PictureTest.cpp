// Direct3D 9 draws on Wine's 9Ex device, read back from the render target and compared with
// values worked out here from the blend equation: images in blend modes over a known colour,
// tinted and faded; subtraction drawn with and without the device's blend operation;
// rectangles; a disc against the span model; a right-angle rotation and a mirrored stretch;
// and the target lock with its one-lock rule.
#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmHandle.h"
#include "NmWindow.h"
#include "Nimbal.h"

#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestImageFiles.h"
#include "NmTestImages.h"

#include "NmGraphicsD3D9Pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

TEST_F(D3D9Pictures, ImagesBlendByTheirModeRow)
{
    struct ModeCase
    {
        const char *Name;
        int Mode, Param;
        int Red, Green, Blue;   // tint
    };
    const ModeCase cases[] = {
        {"no blending: the image's alpha blends", 0, 255, 255, 255, 255},
        {"alpha, half", 1, 128, 255, 255, 255},
        {"add", 2, 255, 255, 255, 255},
        {"add, coloured tint", 2, 200, 255, 128, 0},
        {"alpha, inverted colour", 10, 255, 255, 255, 255},
    };
    for (const ModeCase &c : cases) {
        Clear();
        SetBlendMode(c.Mode, c.Param);
        SetDrawTint(c.Red, c.Green, c.Blue);
        ASSERT_EQ(Graphics_Backend_DrawImage_Win(8, 8, 8.0f, 8.0f, graph_, nullptr, 1, 1), 0) << c.Name;
        const std::vector<uint32_t> pixels = Read();
        SetBlendMode(0, 255);
        SetDrawTint(255, 255, 255);
        ASSERT_FALSE(pixels.empty());
        const int tint[3] = {c.Red, c.Green, c.Blue};
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) {
                const uint32_t s = ImagePixel(x, y);
                const double alpha = double(s >> 24) / 255.0 * (c.Mode == 0 ? 1.0 : double(c.Param) / 255.0);
                uint32_t expected = 0;
                for (int k = 0; k < 3; k++) {
                    const int shift = 16 - 8 * k;
                    double source = double(Channel(s, shift)) * tint[k] / 255.0;
                    if (c.Mode == 10)
                        source = 255.0 - double(Channel(s, shift));
                    const double dest = Channel(kBackground, shift);
                    double out = c.Mode == 2 ? dest + source * alpha : source * alpha + dest * (1.0 - alpha);
                    out = std::min(255.0, std::max(0.0, out));
                    expected |= uint32_t(out + 0.5) << shift;
                }
                EXPECT_TRUE(Near(At(pixels, 8 + x, 8 + y), expected)) << c.Name << " at " << x << ", " << y;
            }
        EXPECT_TRUE(Near(At(pixels, 7, 8), kBackground)) << c.Name << ": nothing beside the image";
    }
}

// The colour columns of the blend-mode rows: factors as D3DBLEND, operation as D3DBLENDOP,
// stage kind, blending on, alpha test with blending. Rows without blending copy the colour.
struct BlendRow
{
    int Source, Destination, Operation, Kind, Blend, AlphaTest;
};
constexpr BlendRow kBlendRows[38] = {
    {0, 0, 1, 0, 0, 1},  {5, 6, 1, 0, 1, 1},  {5, 2, 1, 0, 1, 1},  {10, 1, 1, 0, 1, 1}, {1, 3, 1, 0, 1, 0},
    {5, 2, 1, 0, 1, 1},  {0, 0, 1, 0, 0, 1},  {0, 0, 1, 0, 0, 1},  {1, 2, 1, 0, 1, 0},  {10, 1, 1, 0, 1, 0},
    {5, 6, 1, 2, 1, 1},  {1, 3, 1, 1, 1, 1},  {5, 6, 1, 3, 1, 1},  {5, 2, 1, 3, 1, 1},  {2, 1, 1, 0, 1, 0},
    {2, 6, 1, 0, 1, 0},  {5, 2, 3, 0, 1, 1},  {2, 6, 1, 4, 1, 1},  {2, 2, 1, 4, 1, 1},  {2, 2, 3, 4, 1, 1},
    {2, 6, 1, 5, 1, 1},  {2, 6, 1, 6, 1, 1},  {2, 2, 1, 6, 1, 1},  {1, 1, 1, 0, 1, 0},  {2, 6, 1, 0, 1, 0},
    {2, 2, 1, 0, 1, 0},  {9, 6, 1, 0, 1, 0},  {1, 4, 1, 0, 1, 0},  {5, 6, 1, 0, 1, 0},  {5, 2, 1, 0, 1, 0},
    {9, 6, 1, 0, 1, 0},  {2, 4, 1, 0, 1, 0},  {10, 3, 1, 0, 1, 0}, {1, 2, 1, 0, 1, 0},  {1, 2, 1, 0, 1, 0},
    {1, 2, 1, 0, 1, 0},  {1, 5, 1, 0, 1, 0},  {1, 5, 1, 0, 1, 0},
};
// Mode 32 is drawn with these custom values (engine codes: inverse destination colour, source
// colour, add; the alpha ones and blending on); row 32 above holds their Direct3D values.
constexpr int kCustomBlend[7] = {7, 2, 0, 1, 0, 0, 1};

struct Rgba
{
    double R, G, B, A;
};

double Factor(int code, const Rgba &s, const Rgba &d, int channel)
{
    const double sc[3] = {s.R, s.G, s.B}, dc[3] = {d.R, d.G, d.B};
    switch (code) {
    case D3DBLEND_ZERO: return 0;
    case D3DBLEND_ONE: return 1;
    case D3DBLEND_SRCCOLOR: return sc[channel];
    case D3DBLEND_INVSRCCOLOR: return 1 - sc[channel];
    case D3DBLEND_SRCALPHA: return s.A;
    case D3DBLEND_INVSRCALPHA: return 1 - s.A;
    case D3DBLEND_DESTCOLOR: return dc[channel];
    case D3DBLEND_INVDESTCOLOR: return 1 - dc[channel];
    default: return -1;
    }
}

// What the blend equation gives for one pixel of an image drawn with transparency over dest:
// the stage kind's colour path, the alpha test, then the row's factors and operation. texel
// is 0xAARRGGBB; keyed says the image has a colour key and no alpha channel.
// Returns dest itself where the pixel is dropped.
uint32_t ExpectedBlend(int mode, int param, const int tint[3], uint32_t texel, bool keyed, uint32_t dest)
{
    // Cut-out by the colour key only in modes 0 and 8 (on whole pixels); else the texture's
    // alpha blends.
    const bool cutOut = keyed && (mode == 0 || mode == 8);
    int m = mode;
    if (m == 0 && !cutOut)
        m = 1;
    if (m == 3)
        m = 16;   // the device has reverse subtraction
    const BlendRow &row = kBlendRows[m];
    const bool useColor = tint[0] < 255 || tint[1] < 255 || tint[2] < 255, useAlpha = mode != 0;
    const double vertexAlpha = mode != 0 ? param / 255.0 : 1.0;
    const double vertex[3] = {tint[0] / 255.0, tint[1] / 255.0, tint[2] / 255.0};
    const double t[3] = {Channel(texel, 16) / 255.0, Channel(texel, 8) / 255.0, Channel(texel, 0) / 255.0};
    const double alpha = double(texel >> 24) / 255.0 * (useAlpha ? vertexAlpha : 1.0);
    double c[3];
    for (int k = 0; k < 3; k++) {
        const double base = row.Kind == 2 || row.Kind == 5 ? 1 - t[k] : t[k];
        if (row.Kind == 3 || row.Kind == 6)
            c[k] = std::min(1.0, base * vertex[k] * 4);
        else if (useColor)
            c[k] = base * vertex[k];
        else if ((row.Kind == 4 || row.Kind == 5) && useAlpha)
            c[k] = base * vertexAlpha;
        else
            c[k] = base;
        if (row.Kind == 1)
            c[k] = c[k] * alpha + (1 - alpha);   // towards the white texture factor
        if (((row.Kind == 4 || row.Kind == 5) && useColor && useAlpha) || (row.Kind == 6 && useAlpha))
            c[k] *= vertexAlpha;
    }
    const int alphaByte = int(alpha * 255 + 0.5);
    if ((cutOut && alphaByte <= 16) || (!cutOut && row.Blend && row.AlphaTest && alphaByte == 0))
        return dest;
    const Rgba src = {c[0], c[1], c[2], alpha};
    const Rgba dst = {Channel(dest, 16) / 255.0, Channel(dest, 8) / 255.0, Channel(dest, 0) / 255.0, 1.0};
    const double dc[3] = {dst.R, dst.G, dst.B};
    uint32_t out = 0;
    for (int k = 0; k < 3; k++) {
        double v = c[k];
        if (row.Blend) {
            const double a = c[k] * Factor(row.Source, src, dst, k), b = dc[k] * Factor(row.Destination, src, dst, k);
            v = row.Operation == D3DBLENDOP_REVSUBTRACT ? b - a : a + b;
        }
        v = std::min(1.0, std::max(0.0, v));
        out |= uint32_t(v * 255 + 0.5) << (16 - 8 * k);
    }
    return out;
}

TEST_F(D3D9Pictures, EveryBlendModeFollowsItsRow)
{
    ASSERT_NE(D3D9BlendOpSupported, 0) << "the model takes row 16 for mode 3";
    // The colour-keyed twin: the same colours without alpha, black (the key) in a diagonal.
    NimbalTest::TgaLayout tga;
    tga.Width = tga.Height = 4;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            const uint32_t c = (x + y) % 3 == 0 ? 0 : ImagePixel(x, y);
            tga.Data.insert(tga.Data.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
        }
    NimbalTest::WriteTestFile(L"keyed.tga", NimbalTest::MakeTga(tga));
    const int keyedHandle = LoadGraphFromFile("keyed.tga", 0);
    ASSERT_GE(keyedHandle, 0);
    GRAPH_DATA *keyed = Graphics_Image_LookupGraph(keyedHandle, 0);
    ASSERT_NE(keyed, nullptr);
    ASSERT_EQ(keyed->TexSet->Format.AlphaChannel, 0);
    ASSERT_EQ(keyed->TexSet->Format.AlphaTest, 1);

    const uint32_t stripe = 0xDCB41E;   // every other column of the ground
    const struct {
        const char *Name;
        int Param, Tint[3];
        bool Keyed;
    } variants[] = {
        {"white tint", 255, {255, 255, 255}, false},
        {"coloured tint, parameter 160", 160, {255, 128, 40}, false},
        {"keyed twin", 255, {255, 255, 255}, true},
        {"keyed twin, coloured tint, parameter 160", 160, {90, 255, 200}, true},
    };
    for (const auto &v : variants) {
        Clear();
        for (int x = 1; x < 64; x += 2)
            Graphics_Backend_DrawFilledRect_Win(x, 0, x + 1, 64, MakeScreenColor(0xDC, 0xB4, 0x1E));
        SetDrawTint(v.Tint[0], v.Tint[1], v.Tint[2]);
        std::copy(std::begin(kCustomBlend), std::end(kCustomBlend), GraphicsDrawState.CustomBlend);
        for (int mode = 0; mode < 38; mode++) {
            SetBlendMode(mode, v.Param);
            ASSERT_EQ(Graphics_Backend_DrawImage_Win(4 + mode % 8 * 7, 4 + mode / 8 * 7, float(4 + mode % 8 * 7),
                                                     float(4 + mode / 8 * 7), v.Keyed ? keyed : graph_, nullptr, 1, 1),
                      0);
        }
        const std::vector<uint32_t> pixels = Read();
        SetBlendMode(0, 255);
        SetDrawTint(255, 255, 255);
        ASSERT_FALSE(pixels.empty());
        for (int mode = 0; mode < 38; mode++) {
            int wrong = 0;
            std::string first;
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++) {
                    const int px = 4 + mode % 8 * 7 + x, py = 4 + mode / 8 * 7 + y;
                    const uint32_t ground = px % 2 ? stripe : kBackground & 0xFFFFFF;
                    const uint32_t texel = v.Keyed ? ((x + y) % 3 == 0 ? 0u : ImagePixel(x, y) | 0xFF000000u)
                                                   : ImagePixel(x, y);
                    const uint32_t expected = ExpectedBlend(mode, v.Param, v.Tint, texel, v.Keyed, ground);
                    if (!Near(At(pixels, px, py), expected)) {
                        if (wrong++ == 0) {
                            char text[96];
                            std::snprintf(text, sizeof(text), "at %d, %d %06X, expected %06X", x, y,
                                          unsigned(At(pixels, px, py)), unsigned(expected));
                            first = text;
                        }
                    }
                }
            EXPECT_EQ(wrong, 0) << v.Name << ", mode " << mode << ": " << first;
        }
    }
    Handle_Delete(keyedHandle, 0, 0);
}

// The device's reverse subtraction as the front end and the renderer both see it.
void SetSubtractBlendSupported(int on)
{
    GraphicsScreenState.SubtractBlendSupported = on;
    D3D9BlendOpSupported = on;
    D3D9DrawParams.BlendRefresh = 1;
}

TEST_F(D3D9Pictures, SubtractionWithoutTheDeviceOperationEqualsItWith)
{
    ASSERT_NE(D3D9BlendOpSupported, 0);
    const struct {
        int Param, Tint[3];
    } variants[] = {{255, {255, 255, 255}}, {160, {255, 128, 40}}};
    // Images and a rectangle in mode 3 over the striped ground, through the public calls that
    // wrap a draw in the inverting passes when the device cannot subtract.
    auto draw = [&] {
        Clear();
        for (int x = 1; x < 64; x += 2)
            Graphics_Backend_DrawFilledRect_Win(x, 0, x + 1, 64, MakeScreenColor(0xDC, 0xB4, 0x1E));
        for (size_t k = 0; k < std::size(variants); k++) {
            SetBlendMode(3, variants[k].Param);
            SetDrawTint(variants[k].Tint[0], variants[k].Tint[1], variants[k].Tint[2]);
            EXPECT_EQ(DrawImage(4 + int(k) * 7, 4, handle_, 1), 0);
        }
        SetDrawTint(255, 255, 255);
        SetBlendMode(3, 200);
        EXPECT_EQ(DrawRectangleFilled(4, 12, 30, 20, MakeScreenColor(90, 200, 30)), 0);
        SetBlendMode(0, 255);
        return Read();
    };
    const std::vector<uint32_t> with = draw();
    SetSubtractBlendSupported(0);
    const std::vector<uint32_t> without = draw();
    SetSubtractBlendSupported(1);
    ASSERT_FALSE(with.empty());
    ASSERT_EQ(with.size(), without.size());
    int wrong = 0;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            if (!Near(At(without, x, y), At(with, x, y)) && wrong++ == 0)
                ADD_FAILURE() << "at " << x << ", " << y << ": " << std::hex << At(without, x, y) << " is not "
                              << At(with, x, y);
    EXPECT_EQ(wrong, 0);
    // And both are the subtraction the blend equation gives.
    for (size_t k = 0; k < std::size(variants); k++)
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) {
                const int px = 4 + int(k) * 7 + x;
                const uint32_t ground = px % 2 ? 0xDCB41Eu : kBackground & 0xFFFFFF;
                EXPECT_TRUE(Near(At(without, px, 4 + y),
                                 ExpectedBlend(3, variants[k].Param, variants[k].Tint, ImagePixel(x, y), false, ground)))
                    << k << " at " << x << ", " << y;
            }
    const uint32_t rect = 0xDCB41Eu - ((90 * 200 / 255) << 16 | (200 * 200 / 255) << 8 | (30 * 200 / 255));
    EXPECT_TRUE(Near(At(without, 7, 14), rect)) << std::hex << At(without, 7, 14);
}

TEST_F(D3D9Pictures, SeparateAlphaModesWriteTheirAlphaIntoADrawableGraph)
{
    // The alpha columns of the separate-alpha rows (D3DBLEND source and destination; all add).
    const struct {
        int Mode, Source, Destination;
    } rows[] = {{26, 1, 2}, {27, 1, 6}, {28, 2, 6}, {29, 2, 2}, {30, 6, 6}, {31, 4, 4},
                {33, 2, 1}, {34, 8, 1}, {35, 1, 5}, {36, 8, 1}, {37, 1, 5}};
    GRAPH_CREATE_PARAM param;
    Graphics_Image_InitCreateParamsFromSettings(&param);
    Graphics_Image_InitCreateParamsDrawable(&param, 32, 1);
    const int target = Graphics_Image_CreateBlankGraph(&param, 64, 16, 0, 0, 0, 0, 0);
    ASSERT_GE(target, 0);
    GRAPH_DATA *graph = Graphics_Image_LookupGraph(target, 0);
    ASSERT_NE(graph, nullptr);
    ASSERT_EQ(FillGraphArea(target, 0, 0, 64, 16, 40, 80, 200, 128), 0);
    const int previous = GetDrawTarget();
    ASSERT_EQ(SetDrawTarget(target), 0);
    for (size_t k = 0; k < std::size(rows); k++) {
        SetBlendMode(rows[k].Mode, 255);
        ASSERT_EQ(Graphics_Backend_DrawImage_Win(int(k) * 5, 4, float(k * 5), 4.0f, graph_, nullptr, 1, 1), 0);
    }
    SetBlendMode(0, 255);
    FlushPendingDraws();
    const RECT rect = {0, 0, 64, 16};
    BASEIMG image = {};
    ASSERT_EQ(Graphics_Backend_LockTarget_D3D9(&rect, &image, target, graph, 0, 0, 1, 0), 0);
    ASSERT_EQ(image.Format.BitsPerPixel, 32);
    const int white[3] = {255, 255, 255};
    const double destAlpha = 128 / 255.0;
    for (size_t k = 0; k < std::size(rows); k++) {
        int wrong = 0;
        std::string first;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) {
                const uint32_t texel = ImagePixel(x, y);
                const double a = double(texel >> 24) / 255.0;
                auto factor = [&](int code) {
                    switch (code) {
                    case D3DBLEND_ZERO: return 0.0;
                    case D3DBLEND_ONE: return 1.0;
                    case D3DBLEND_SRCALPHA: return a;
                    case D3DBLEND_INVSRCCOLOR:
                    case D3DBLEND_INVSRCALPHA: return 1 - a;
                    case D3DBLEND_INVDESTALPHA: return 1 - destAlpha;
                    default: return -1.0;
                    }
                };
                const double alpha = a * factor(rows[k].Source) + destAlpha * factor(rows[k].Destination);
                const int expectedAlpha = int(std::min(1.0, alpha) * 255 + 0.5);
                const uint32_t pixel = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(image.Pixels) +
                                                                          image.Pitch * (4 + y))[int(k) * 5 + x];
                const uint32_t expected = ExpectedBlend(rows[k].Mode, 255, white, texel, false, 0x2850C8);
                if (std::abs(int(pixel >> 24) - expectedAlpha) > 2 || !Near(pixel & 0xFFFFFF, expected)) {
                    if (wrong++ == 0) {
                        char text[96];
                        std::snprintf(text, sizeof(text), "at %d, %d %08X, expected %02X%06X", x, y, unsigned(pixel),
                                      unsigned(expectedAlpha), unsigned(expected));
                        first = text;
                    }
                }
            }
        EXPECT_EQ(wrong, 0) << "mode " << rows[k].Mode << ": " << first;
    }
    EXPECT_EQ(Graphics_Backend_UnlockTarget_D3D9(), 0);
    SetDrawTarget(previous);
    Handle_Delete(target, 0, 0);
}

TEST_F(D3D9Pictures, RectanglesFillClipAndOutline)
{
    Clear();
    SetDrawClipRect(0, 0, 20, 64);
    Graphics_Backend_DrawFilledRect_Win(10, 4, 30, 8, MakeScreenColor(255, 0, 0));
    SetDrawClipRect(0, 0, 640, 480);
    Graphics_Backend_DrawRectOutline_Win(4, 20, 10, 24, MakeScreenColor(0, 255, 0));
    const std::vector<uint32_t> pixels = Read();
    EXPECT_EQ(At(pixels, 10, 4), 0xFF0000u);
    EXPECT_EQ(At(pixels, 19, 7), 0xFF0000u);
    EXPECT_EQ(At(pixels, 20, 7), kBackground & 0xFFFFFF) << "clipped at the draw area";
    EXPECT_EQ(At(pixels, 10, 8), kBackground & 0xFFFFFF);
    for (int x = 4; x < 10; x++) {
        EXPECT_EQ(At(pixels, x, 20), 0x00FF00u) << x;
        EXPECT_EQ(At(pixels, x, 23), 0x00FF00u) << x;
    }
    EXPECT_EQ(At(pixels, 4, 22), 0x00FF00u);
    EXPECT_EQ(At(pixels, 9, 22), 0x00FF00u);
    EXPECT_EQ(At(pixels, 6, 22), kBackground & 0xFFFFFF) << "the inside stays";
}

TEST_F(D3D9Pictures, DiscCoversTheRowsOfTheSpanModel)
{
    Clear();
    Graphics_Backend_DrawCircle_Win(30, 30, 10, MakeScreenColor(255, 255, 255), 1, 0, 0);
    const std::vector<uint32_t> pixels = Read();
    // The span model: row cy + dy covers cx - w .. cx + w, w the widest x of the midpoint
    // circle on that row.
    int wrong = 0;
    for (int y = 18; y < 43; y++)
        for (int x = 18; x < 43; x++) {
            const int dx = x - 30, dy = y - 30;
            const bool inside = dx * dx + dy * dy <= 100 + 10;   // between r^2 and (r + 1/2)^2
            const bool outside = dx * dx + dy * dy > 121;
            const bool lit = At(pixels, x, y) == 0xFFFFFFu;
            if ((inside && !lit) || (outside && lit))
                wrong++;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(D3D9Pictures, RingCoversTheRowsOfTheSpanModel)
{
    Clear();
    const int cx = 32, cy = 30, r = 12;
    for (int thickness : {2, 5}) {
        Clear();
        ASSERT_EQ(Graphics_Backend_DrawCircleThick_Win(cx, cy, r, MakeScreenColor(255, 255, 255), thickness), 0);
        const std::vector<uint32_t> pixels = Read();
        std::vector<CIRCLE_SPAN> spans(size_t(GraphicsDrawState.DrawArea.bottom));
        Graphics_Draw_FillCircleSpanTable(cx, cy, r, thickness, spans.data());
        int wrong = 0, lit = 0;
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) {
                const CIRCLE_SPAN &s = spans[size_t(y)];
                bool inside = s.Flags != 0 && x >= s.OuterLeft && x <= s.OuterRight;
                // Rows through the hole leave out what lies strictly between the inner edges.
                if (inside && (s.Flags & 0xC) != 0 && s.InnerLeft < s.InnerRight)
                    inside = x <= s.InnerLeft || x >= s.InnerRight;
                const bool white = At(pixels, x, y) == 0xFFFFFFu;
                lit += white ? 1 : 0;
                if (inside != white)
                    wrong++;
            }
        EXPECT_EQ(wrong, 0) << "thickness " << thickness;
        EXPECT_GT(lit, 5 * thickness * r) << "thickness " << thickness;
        EXPECT_EQ(At(pixels, cx, cy), kBackground & 0xFFFFFF) << "the hole stays";
    }
    EXPECT_EQ(Graphics_Backend_DrawCircleThick_Win(cx, cy, r, MakeScreenColor(255, 255, 255), 1), -1);
}

TEST_F(D3D9Pictures, SimpleQuadsDrawTheirTexelsWhereTheCornersSay)
{
    Clear();
    const float u = graph_->DrawPieces[0].Vertex[3].U, v = graph_->DrawPieces[0].Vertex[3].V;
    // The corners are pixel edges, as on every renderer: every pixel centre samples the middle
    // of a texel. The second quad has its left and right corners exchanged: a mirror image.
    const float corners[32] = {8.0f,  8.0f, 0, 0, 12.0f, 8.0f, u, 0, 8.0f,  12.0f, 0, v, 12.0f, 12.0f, u, v,
                               24.0f, 8.0f, 0, 0, 20.0f, 8.0f, u, 0, 24.0f, 12.0f, 0, v, 20.0f, 12.0f, u, v};
    const SIMPLE_QUAD_PARAM block = {2, corners, handle_, 0};
    ASSERT_EQ(Graphics_Backend_DrawImageSimpleQuad_Win(&block, graph_, nullptr), 0);
    const std::vector<uint32_t> pixels = Read();
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            EXPECT_EQ(At(pixels, 8 + x, 8 + y), ImagePixel(x, y) & 0xFFFFFF) << x << ", " << y;
            EXPECT_EQ(At(pixels, 23 - x, 8 + y), ImagePixel(x, y) & 0xFFFFFF) << x << ", " << y;
        }
    EXPECT_EQ(At(pixels, 12, 8), kBackground & 0xFFFFFF);
    EXPECT_EQ(At(pixels, 8, 12), kBackground & 0xFFFFFF);
}

TEST_F(D3D9Pictures, EvenImageRotatedByARightAngleAndMirroredStretch)
{
    Clear();
    SetBlendMode(0, 255);
    // Opaque pixels only count: alpha below 255 blends, so compare where the image is opaque.
    ASSERT_EQ(Graphics_Backend_DrawImageRotated_Win(20, 20, 20.0f, 20.0f, 1.0, 1.5707963267948966, graph_, nullptr, 0,
                                                    0, 0, 1),
              0);
    ASSERT_EQ(Graphics_Backend_DrawImageStretched_Win(48, 40, 40, 44, 48.0f, 40.0f, 40.0f, 44.0f, graph_, nullptr, 0,
                                                      1),
              0);
    const std::vector<uint32_t> pixels = Read();
    // Without transparency the colour is drawn as it is. A quarter turn clockwise: image pixel
    // (x, y) lands at (centre + 1 - y, centre - 2 + x) around the centre (20, 20).
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            EXPECT_EQ(At(pixels, 20 + 1 - y, 18 + x), ImagePixel(x, y) & 0xFFFFFF) << x << ", " << y;
            // Stretched twice as wide, mirrored: pixel (x, y) covers columns 46 - 2x and 47 - 2x.
            EXPECT_EQ(At(pixels, 47 - 2 * x, 40 + y), ImagePixel(x, y) & 0xFFFFFF) << x << ", " << y;
            EXPECT_EQ(At(pixels, 46 - 2 * x, 40 + y), ImagePixel(x, y) & 0xFFFFFF) << x << ", " << y;
        }
}

TEST_F(D3D9Pictures, MirroredPartsShowTheTexelsOfThePart)
{
    // The 2 x 2 middle of the image, mirrored each way; drawn as a mirrored image clipped to
    // the part's place, so the clipping must move the texture coordinates against the mirror.
    Clear();
    const int srcX = 1, srcY = 1, size = 2;
    const struct {
        int MirrorX, MirrorY;
    } cases[] = {{1, 0}, {0, 1}, {1, 1}};
    for (size_t k = 0; k < std::size(cases); k++)
        ASSERT_EQ(DrawImagePart(8 + int(k) * 8, 8, srcX, srcY, size, size, handle_, 0, cases[k].MirrorX,
                                cases[k].MirrorY),
                  0);
    // A mirrored stretch to twice the size hanging over the draw area's left edge.
    SetDrawClipRect(10, 0, 640, 480);
    ASSERT_EQ(DrawImageStretched(14, 20, 6, 24, handle_, 0), 0);
    SetDrawClipRect(0, 0, 640, 480);
    const std::vector<uint32_t> pixels = Read();
    for (size_t k = 0; k < std::size(cases); k++) {
        const int x0 = 8 + int(k) * 8;
        for (int j = 0; j < size; j++)
            for (int i = 0; i < size; i++) {
                const int tx = cases[k].MirrorX ? srcX + size - 1 - i : srcX + i;
                const int ty = cases[k].MirrorY ? srcY + size - 1 - j : srcY + j;
                EXPECT_EQ(At(pixels, x0 + i, 8 + j), ImagePixel(tx, ty) & 0xFFFFFF)
                    << "mirror " << cases[k].MirrorX << cases[k].MirrorY << " at " << i << ", " << j;
            }
        EXPECT_EQ(At(pixels, x0 - 1, 8), kBackground & 0xFFFFFF);
        EXPECT_EQ(At(pixels, x0 + size, 8), kBackground & 0xFFFFFF);
        EXPECT_EQ(At(pixels, x0, 8 + size), kBackground & 0xFFFFFF);
    }
    // Image column c covers columns 12 - 2c and 13 - 2c: 10 .. 13 show columns 1 and 0.
    for (int y = 0; y < 4; y++) {
        for (int x = 10; x < 14; x++)
            EXPECT_EQ(At(pixels, x, 20 + y), ImagePixel((13 - x) / 2, y) & 0xFFFFFF) << x << ", " << y;
        EXPECT_EQ(At(pixels, 9, 20 + y), kBackground & 0xFFFFFF);
    }
}

TEST_F(D3D9Pictures, DrawsOfOneTextureShareDrawCalls)
{
    // A sheet of two 2 x 4 cells cut from the 4 x 4 picture, and a second picture.
    int cells[2] = {-1, -1};
    ASSERT_EQ(LoadDivGraphFromFile("picture.png", 2, 2, 1, 2, 4, cells, 0, 0, 0), 0);
    const int other = LoadGraphFromFile("picture.png", 0);
    ASSERT_GE(other, 0);
    const struct {
        const char *Name;
        int First, Second;
        int Calls;
    } cases[] = {
        // 389 quads fill one call: 1000 quads are three.
        {"one graph", handle_, handle_, 3},
        {"two cells of a sheet alternately", cells[0], cells[1], 3},
        {"two graphs alternately", handle_, other, 1000},
    };
    SetBlendMode(1, 255);
    for (const auto &c : cases) {
        // A frame of its own: the present counts what it drew.
        ASSERT_EQ(PresentScreen(), 0);
        for (int i = 0; i < 1000; i++)
            ASSERT_EQ(DrawImage(i % 50, i % 40, i % 2 ? c.Second : c.First, 1), 0) << c.Name;
        ASSERT_EQ(PresentScreen(), 0);
        EXPECT_EQ(GraphicsScreenState.PreviousFrameDrawCalls, c.Calls) << c.Name;
    }
    Read();
    for (int handle : {cells[0], cells[1], other})
        Handle_Delete(handle, 0, 0);
}

TEST_F(D3D9Pictures, TheTargetLockReadsPixelsAndRefusesASecondLock)
{
    Clear();
    Graphics_Backend_DrawFilledRect_Win(5, 6, 6, 7, MakeScreenColor(10, 20, 30));
    Graphics_Backend_FlushVertices_Win(0);
    EXPECT_EQ(uint32_t(Graphics_Backend_ReadTargetPixel_D3D9(5, 6)), 0xFF0A141Eu);
    EXPECT_EQ(uint32_t(Graphics_Backend_ReadTargetPixel_D3D9(6, 6)), kBackground);

    const RECT rect = {4, 4, 8, 8};
    BASEIMG image = {};
    ASSERT_EQ(Graphics_Backend_LockTarget_D3D9(&rect, &image, -2, nullptr, 0, 0, 1, 0), 0);
    EXPECT_EQ(image.Width, 4);
    EXPECT_EQ(image.Format.BitsPerPixel, 32);
    const uint32_t *row = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(image.Pixels) + image.Pitch * 2);
    EXPECT_EQ(row[1] & 0xFFFFFF, 0x0A141Eu);
    BASEIMG second = {};
    EXPECT_EQ(Graphics_Backend_LockTarget_D3D9(&rect, &second, -2, nullptr, 0, 0, 1, 0), -1);
    EXPECT_EQ(Graphics_Backend_UnlockTarget_D3D9(), 0);
    ASSERT_EQ(Graphics_Backend_LockTarget_D3D9(&rect, &second, -2, nullptr, 0, 0, 1, 0), 0);
    EXPECT_EQ(Graphics_Backend_UnlockTarget_D3D9(), 0);
}

}  // namespace

namespace {

TEST_F(D3D9Pictures, TheBackgroundImageIsPaintedAndTheScreenLeftAsItWas)
{
    // The game's picture: a red square on the ground.
    SetDrawClipRect(0, 0, 640, 480);
    Graphics_Backend_DrawFilledRect_Win(0, 0, 640, 480, MakeScreenColor(40, 80, 200));
    Graphics_Backend_DrawFilledRect_Win(100, 100, 140, 140, MakeScreenColor(255, 0, 0));
    const std::vector<uint32_t> before = Read();
    ASSERT_FALSE(before.empty());
    // A 64 x 48 green background image, stretched over the screen.
    WINDOW_SYSTEM_STATE &w = WindowState;
    ASSERT_EQ(AllocBaseImageX8R8G8B8(64, 48, &w.BackImage), 0);
    PaintBaseImage(&w.BackImage, 0, 200, 0, 255);
    w.HasBackImage = 1;
    w.BackImageGraph = 0;
    // The game's own settings must neither blend the paint nor be lost by it.
    SetBlendMode(2, 100);
    SetDrawTint(255, 128, 0);
    SetTextureFilterMode(0);
    const int graphs = HandleTypeTable[HANDLE_TYPE_GRAPH].LiveCount;
    const int target = GetDrawTarget();

    EXPECT_EQ(Window_PaintBackImage(nullptr), 0);

    // What the display shows (read through GDI from the screen): the image, stretched.
    POINT origin = {0, 0};
    ClientToScreen(Window_GetOutputHwnd(), &origin);
    HDC screen = GetDC(nullptr);
    for (const auto &at : {std::pair<int, int>{5, 5}, {120, 120}, {600, 400}})
        EXPECT_EQ(GetPixel(screen, origin.x + at.first, origin.y + at.second) & 0xFFFFFF, RGB(0, 200, 0))
            << "the image is shown at " << at.first << ", " << at.second;
    ReleaseDC(nullptr, screen);
    EXPECT_NE(Graphics_Image_LookupGraph(w.BackImageGraph, 0), nullptr) << "the image's graph is kept";
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_GRAPH].LiveCount, graphs + 1) << "no other graph is left behind";
    int mode = 0, param = 0;
    GetBlendMode(&mode, &param);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(param, 100);
    EXPECT_EQ(GraphicsDrawState.FilterMode, 0);
    EXPECT_EQ(GraphicsDrawState.Tint, 0xFF8000u);
    EXPECT_EQ(GetDrawTarget(), target);
    EXPECT_EQ(w.PaintingBackground, 0);
    const std::vector<uint32_t> after = Read();
    ASSERT_EQ(after.size(), before.size());
    for (const auto &at : {std::pair<int, int>{5, 5}, {120, 120}, {139, 100}, {600, 400}})
        EXPECT_TRUE(Near(At(after, at.first, at.second), At(before, at.first, at.second)))
            << "the back buffer is as before at " << at.first << ", " << at.second << ": " << std::hex
            << At(after, at.first, at.second) << " " << At(before, at.first, at.second);

    // A second paint reuses the graph.
    const int graph = w.BackImageGraph;
    EXPECT_EQ(Window_PaintBackImage(nullptr), 0);
    EXPECT_EQ(w.BackImageGraph, graph);
    SetBlendMode(0, 255);
    SetDrawTint(255, 255, 255);
    Handle_Delete(w.BackImageGraph, 0, 0);
    FreeBaseImage(&w.BackImage);
    w.HasBackImage = 0;
    w.BackImageGraph = 0;
    EXPECT_EQ(Window_PaintBackImage(nullptr), -1) << "no image";
}

TEST_F(D3D9Pictures, ALayeredWindowIsFilledFromTheBackBuffer)
{
    SetDrawClipRect(0, 0, 640, 480);
    Graphics_Backend_DrawFilledRect_Win(0, 0, 640, 480, MakeScreenColor(40, 80, 200));
    Graphics_Backend_DrawFilledRect_Win(10, 10, 20, 20, MakeScreenColor(255, 0, 0));
    Graphics_Backend_FlushVertices_Win(0);
    GraphicsScreenState.TransparentColor = 0x2850C8;
    WindowState.LayeredColorKeyMode = 1;
    ASSERT_EQ(Graphics_Backend_Present_D3D9(), 0);
    WindowState.LayeredColorKeyMode = 0;
    GraphicsScreenState.TransparentColor = 0;
    ASSERT_NE(WindowState.LayeredDibPixels, nullptr);
    ASSERT_EQ(WindowState.LayeredDibWidth, 640);
    const int caption = WindowState.LayeredDibHeight - 480;
    const uint32_t *dib = static_cast<const uint32_t *>(WindowState.LayeredDibPixels);
    EXPECT_EQ(dib[size_t(5 + caption) * 640 + 5], 0u) << "the key colour is transparent";
    EXPECT_EQ(dib[size_t(15 + caption) * 640 + 15], 0xFFFF0000u) << "the rest opaque";
}

}  // namespace
