// Direct3D 9 draws through a blend graph on Wine's 9Ex device, read back and compared with what
// the texture-stage program of each blend-graph type gives: the cross-fade towards the blend
// graph, the wipe by the blend graph's alpha against a border (hard, or soft over a range) and
// the blend graph's alpha multiplying the image's.
#include "NmGraphicsD3D9Pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>

namespace {

// The blend graph: 4 x 4 greys (alpha = red) in an order unlike the image's rising alpha, with
// values on both sides of the borders below.
int BlendValue(int x, int y)
{
    static const int kValues[16] = {0, 30, 60, 96, 100, 110, 120, 127, 128, 130, 140, 160, 180, 200, 230, 255};
    return kValues[(y * 4 + x) * 7 % 16];
}

struct BlendGraphCase
{
    const char *Name;
    int Type, First, Second;   // blend-graph type and its parameters
    int Mode, Param;           // blend mode
    int Trans;                 // drawn with transparency: the image's alpha counts
    int Tint[3];
};

double Clamp01(double v)
{
    return std::min(1.0, std::max(0.0, v));
}

// The wipe's factor alpha (0-255), operation sign and alpha multiplier for a range of 2 or
// more: the blend graph's alpha less (or plus) the factor, scaled so that the soft edge spans
// about range levels of it.
void WipeTerms(int border, int range, int *factor, int *sign, int *multiply)
{
    const int scale = range <= 64 ? 1280 : range <= 128 ? 768 : 512;
    const int knee = scale - 256;
    const int t = scale - border * scale / 255;
    *multiply = range <= 64 ? 4 : range <= 128 ? 2 : 1;
    if (t < knee) {
        *factor = 255 - t * 255 / knee;
        *sign = -1;
    } else {
        *factor = range <= 64 ? (t - knee) / 4 : range <= 128 ? (t - knee) / 2 : (t - knee) * 255 / 256;
        *sign = 1;
    }
}

struct Outcome
{
    uint32_t Color;
    bool EitherWay;   // the alpha test compares a value within a step of its reference
};

// One pixel of the image drawn through the blend graph over dest, stage by stage as the
// programs of the blend-graph types (stage kind 0) give it, then the blend equation.
Outcome Expected(const BlendGraphCase &c, int x, int y, uint32_t dest)
{
    const uint32_t texel = ImagePixel(x, y);
    const double imageAlpha = double(texel >> 24) / 255.0, graph = BlendValue(x, y) / 255.0;
    const bool useColor = c.Tint[0] < 255 || c.Tint[1] < 255 || c.Tint[2] < 255, useAlpha = c.Mode != 0;
    const double vertexAlpha = useAlpha ? c.Param / 255.0 : 1.0;
    const bool textureAlpha = c.Trans != 0;
    double color[3], alpha;
    for (int k = 0; k < 3; k++)
        color[k] = Channel(texel, 16 - 8 * k) / 255.0;
    // Mode 0 blends by alpha when the texture's alpha counts, and always with the wipe.
    int row = c.Mode;
    if (row == 0 && (textureAlpha || c.Type == 1))
        row = 1;
    bool blend = row != 0, alphaTest = blend;
    double reference = 0;
    bool greaterEqual = false;
    if (c.Type == 0) {
        // Blend graph at stage 0, image at stage 1 mixed towards it by the factor alpha.
        const double f = c.First / 255.0;
        for (double &v : color)
            v = graph * f + v * (1 - f);
        alpha = graph * f + imageAlpha * (1 - f);
        if (useColor || useAlpha) {
            for (int k = 0; k < 3; k++)
                color[k] *= c.Tint[k] / 255.0;
            alpha *= vertexAlpha;
        }
    } else if (c.Type == 1) {
        if (c.First == 255)
            return {dest, false};
        if (useColor)
            for (int k = 0; k < 3; k++)
                color[k] *= c.Tint[k] / 255.0;
        if (c.Second < 2) {
            // The blend graph's alpha (times the image's) against the border, drawn unblended.
            alpha = graph * vertexAlpha * (textureAlpha ? imageAlpha : 1.0);
            blend = false;
            alphaTest = true;
            greaterEqual = true;
            reference = c.First == 0 && textureAlpha ? 1 : c.First;
        } else {
            int factor, sign, multiply;
            WipeTerms(c.First, c.Second, &factor, &sign, &multiply);
            // The vertex alpha comes after the steepened edge: at half strength the image
            // shows at half where the wipe has passed.
            const double edge = Clamp01(graph + sign * factor / 255.0);
            alpha = Clamp01(edge * multiply) * vertexAlpha * (textureAlpha ? imageAlpha : 1.0);
            alphaTest = false;
        }
    } else {
        // The image at stage 0, its alpha times the blend graph's at stage 1.
        alpha = imageAlpha * graph;
        if (useColor || useAlpha) {
            for (int k = 0; k < 3; k++)
                color[k] *= c.Tint[k] / 255.0;
            alpha *= vertexAlpha;
        }
    }
    // A pixel that passes the greater-than test by a hair blends with alpha near 0: dest
    // either way. Against the wipe's border, one a step from it may go either way.
    const double alphaByte = alpha * 255;
    bool eitherWay = false;
    if (alphaTest && greaterEqual) {
        eitherWay = std::abs(alphaByte - reference) < 1;
        if (alphaByte < reference && !eitherWay)
            return {dest, false};
    } else if (alphaTest && alphaByte <= reference) {
        return {dest, false};
    }
    uint32_t out = 0;
    for (int k = 0; k < 3; k++) {
        const int shift = 16 - 8 * k;
        const double d = Channel(dest, shift) / 255.0;
        double v = color[k];
        if (blend)
            v = row == 2 ? d + v * alpha : v * alpha + d * (1 - alpha);
        out |= uint32_t(Clamp01(v) * 255 + 0.5) << shift;
    }
    return {out, eitherWay};
}

// A suite of its own: the picture program's tests share the executable.
class D3D9BlendGraphPictures : public D3D9Pictures
{
};

TEST_F(D3D9BlendGraphPictures, BlendGraphTypesFollowTheirStagePrograms)
{
    // A 24-bit blend graph: its red becomes its alpha.
    NimbalTest::TgaLayout tga;
    tga.Width = tga.Height = 4;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            const uint8_t v = uint8_t(BlendValue(x, y));
            tga.Data.insert(tga.Data.end(), {v, v, v});
        }
    NimbalTest::WriteTestFile(L"blend.tga", NimbalTest::MakeTga(tga));
    GraphCreateSettings.BlendGraph = 1;
    const int blendHandle = LoadGraphFromFile("blend.tga", 0);
    GraphCreateSettings.BlendGraph = 0;
    ASSERT_GE(blendHandle, 0);
    GRAPH_DATA *blendGraph = Graphics_Image_LookupGraph(blendHandle, 0);
    ASSERT_NE(blendGraph, nullptr);
    ASSERT_EQ(blendGraph->TexSet->Format.BlendGraph, 1);

    const BlendGraphCase cases[] = {
        {"type 0, parameter 96", 0, 96, 0, 0, 255, 1, {255, 255, 255}},
        {"type 0, parameter 200, alpha mode at 128", 0, 200, 0, 1, 128, 1, {255, 255, 255}},
        {"type 0, parameter 60, add with a coloured tint", 0, 60, 0, 2, 255, 1, {255, 128, 40}},
        {"type 1, border 128, range 1, image alpha unused", 1, 128, 1, 0, 255, 0, {255, 255, 255}},
        {"type 1, border 0, range 1, image alpha: reference 1", 1, 0, 1, 0, 255, 1, {255, 255, 255}},
        {"type 1, border 100, range 1, alpha mode at 200", 1, 100, 1, 1, 200, 1, {255, 255, 255}},
        {"type 1, border 128, range 64", 1, 128, 64, 0, 255, 0, {255, 255, 255}},
        {"type 1, border 200, range 100, image alpha", 1, 200, 100, 0, 255, 1, {255, 255, 255}},
        {"type 1, border 30, range 200, coloured tint", 1, 30, 200, 0, 255, 0, {90, 255, 200}},
        {"type 1, border 60, range 40, alpha mode at 128, image alpha unused", 1, 60, 40, 1, 128, 0, {255, 255, 255}},
        {"type 1, border 255: nothing drawn", 1, 255, 1, 0, 255, 1, {255, 255, 255}},
        {"type 2", 2, 0, 0, 0, 255, 1, {255, 255, 255}},
        {"type 2, alpha mode at 160, coloured tint", 2, 0, 0, 1, 160, 1, {90, 255, 200}},
    };
    const uint32_t stripe = 0xDCB41E;   // every other column of the ground
    Clear();
    for (int x = 1; x < 64; x += 2)
        Graphics_Backend_DrawFilledRect_Win(x, 0, x + 1, 64, MakeScreenColor(0xDC, 0xB4, 0x1E));
    for (size_t i = 0; i < std::size(cases); i++) {
        const BlendGraphCase &c = cases[i];
        ASSERT_EQ(SetDrawBlendImage(blendHandle, c.Type, c.First, c.Second), 0) << c.Name;
        SetBlendMode(c.Mode, c.Param);
        SetDrawTint(c.Tint[0], c.Tint[1], c.Tint[2]);
        ASSERT_EQ(DrawImage(4 + int(i) % 8 * 7, 4 + int(i) / 8 * 7, handle_, c.Trans), 0) << c.Name;
    }
    SetDrawBlendImage(0, 0);
    const std::vector<uint32_t> pixels = Read();
    SetBlendMode(0, 255);
    SetDrawTint(255, 255, 255);
    ASSERT_FALSE(pixels.empty());
    for (size_t i = 0; i < std::size(cases); i++) {
        int wrong = 0;
        std::string first;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) {
                const int px = 4 + int(i) % 8 * 7 + x, py = 4 + int(i) / 8 * 7 + y;
                const uint32_t ground = px % 2 ? stripe : kBackground & 0xFFFFFF;
                const Outcome expected = Expected(cases[i], x, y, ground);
                const uint32_t actual = At(pixels, px, py);
                if (Near(actual, expected.Color) || (expected.EitherWay && Near(actual, ground)))
                    continue;
                if (wrong++ == 0) {
                    char text[96];
                    std::snprintf(text, sizeof(text), "at %d, %d %06X, expected %06X", x, y, unsigned(actual),
                                  unsigned(expected.Color));
                    first = text;
                }
            }
        EXPECT_EQ(wrong, 0) << cases[i].Name << ": " << first;
    }
    Handle_Delete(blendHandle, 0, 0);
}

}  // namespace
