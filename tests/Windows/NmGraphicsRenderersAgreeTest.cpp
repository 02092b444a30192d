// Software, Direct3D 9Ex and Direct3D 11 draw the same scenes through the public calls, each
// scene in a cell of its own of one frame; the frames, read back as each renderer presents
// them, agree cell by cell within the bound written beside each scene for each pair of
// renderers, with the reason for it. Direct3D 9Ex draws the scenes of graphs of one and two
// channels again through its fixed-function texture stages, which show what its shaders show.
#include "NmFont.h"
#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "NmGraphicsD3D9.h"
#include "Nimbal.h"
#include "NmWindow.h"

#include "NmTestCodecs.h"
#include "NmTestDirect3D11.h"
#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestFilterGraphs.h"
#include "NmTestFilterPixels.h"
#include "NmTestGdiCapture.h"
#include "NmTestImageFiles.h"
#include "NmTestImages.h"
#include "NmTestMask.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace Nimbal;
using NimbalTest::Pixels;

namespace {

constexpr int kCell = 64, kColumns = 10, kRows = 5;
constexpr int kWidth = kCell * kColumns, kHeight = kCell * kRows;
constexpr double kQuarterTurn = 1.5707963267948966;

// ---- The graphs every scene may use ------------------------------------------------------------

struct GRAPHS
{
    int Image = -1;    // 16 x 16, colours per pixel, alpha rising from 0 row by row
    int Opaque = -1;   // the same colours, opaque
    int Half = -1;     // 16 x 16 red: the left half transparent, the right half at alpha 128
    int Ramp = -1;     // 13 x 4 grey ramp of 19 levels a column, drawable
    int Tint = -1;     // 16 x 16 of one blue at alpha 128
    int Movie = -1;    // an Ogg Theora movie of 64 x 48
    std::vector<int> *Made = nullptr;
};

uint32_t PatternPixel(int x, int y, uint32_t alpha)
{
    return alpha << 24 | uint32_t(200 - x * 9) << 16 | uint32_t(30 + y * 12) << 8 | uint32_t((x * y) & 0xFF);
}

int LoadPng(const wchar_t *name, int width, int height, const std::vector<uint32_t> &pixels)
{
    NimbalTest::WriteTestFile(name, NimbalTest::EncodePng(width, height, pixels));
    const std::wstring wide(name);
    return LoadGraphFromFile(std::string(wide.begin(), wide.end()).c_str(), 0);
}

GRAPHS LoadGraphs(std::vector<int> &made)
{
    GRAPHS g;
    g.Made = &made;
    std::vector<uint32_t> image, opaque, half, tint;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            image.push_back(PatternPixel(x, y, uint32_t(y * 16 + x)));
            opaque.push_back(PatternPixel(x, y, 255));
            half.push_back(x < 8 ? 0x00FF2828u : 0x80FF2828u);
            tint.push_back(0x802050E0u);
        }
    g.Image = LoadPng(L"agree-image.png", 16, 16, image);
    g.Opaque = LoadPng(L"agree-opaque.png", 16, 16, opaque);
    g.Half = LoadPng(L"agree-half.png", 16, 16, half);
    g.Tint = LoadPng(L"agree-tint.png", 16, 16, tint);
    Pixels ramp(13, 4);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 13; x++)
            ramp.At(x, y) = NimbalTest::Argb(255, 19 * x, 19 * x, 19 * x);
    g.Ramp = NimbalTest::MakeFilterGraph(made, ramp, true);
    NimbalTest::TheoraMovieSpec spec;
    spec.Frames = 4;
    NimbalTest::WriteTestFile(L"agree-movie.ogv", NimbalTest::MakeOggTheora(spec));
    g.Movie = LoadGraphFromFile("agree-movie.ogv", 0);
    return g;
}

// ---- Helpers of the scenes ---------------------------------------------------------------------

// Scenes draw only inside their cell.
void ClipToCell(int x, int y)
{
    SetDrawClipRect(x, y, x + kCell, y + kCell);
}

uint32_t Color(uint32_t rgb)
{
    return MakeScreenColor(int(rgb >> 16), int(rgb >> 8 & 0xFF), int(rgb & 0xFF));
}

VERTEX2D Vertex(float x, float y, uint32_t argb, float u, float v)
{
    VERTEX2D vertex = {};
    vertex.X = x;
    vertex.Y = y;
    vertex.Rhw = 1.0f;
    vertex.A = uint8_t(argb >> 24);
    vertex.R = uint8_t(argb >> 16);
    vertex.G = uint8_t(argb >> 8);
    vertex.B = uint8_t(argb);
    vertex.U = u;
    vertex.V = v;
    return vertex;
}

// A drawable graph of the test pixels, with alpha.
int Drawable(const GRAPHS &g, const Pixels &pixels)
{
    return NimbalTest::MakeFilterGraph(*g.Made, pixels, true);
}

// A draw target without alpha (software draws into no other) in one colour.
int OpaqueTarget(const GRAPHS &g, int width, int height, uint32_t rgb)
{
    GRAPH_CREATE_PARAM param;
    Graphics_Image_InitCreateParamsFromSettings(&param);
    Graphics_Image_InitCreateParamsDrawable(&param, 32, 0);
    const int graph = Graphics_Image_CreateBlankGraph(&param, width, height, 0, 0, 0, 0, 0);
    g.Made->push_back(graph);
    SetDrawTarget(graph);
    DrawRectangleFilled(0, 0, width, height, Color(rgb));
    return graph;
}

// Image draws at a quarter pixel past whole positions: a renderer that samples at the pixel
// centres lands them on the whole pixel; one that samples at pixel corners a pixel further.
constexpr float kQuarter = 0.25f;

// ---- The scenes ----------------------------------------------------------------------------

void Boxes(const GRAPHS &, int x, int y)
{
    DrawRectangleFilled(x + 4, y + 4, x + 28, y + 20, Color(0xFF0000));
    DrawRectangleOutline(x + 32, y + 4, x + 60, y + 28, Color(0xFFFF00));
    DrawRectangleOutline(x + 4, y + 32, x + 28, y + 56, Color(0x00FF80));
    SetBlendMode(1, 128);
    DrawRectangleFilled(x + 10, y + 12, x + 50, y + 40, Color(0x00FFFF));
    SetBlendMode(0, 255);
    SetDrawClipRect(x + 40, y + 40, x + 60, y + 60);
    DrawRectangleFilled(x + 30, y + 30, x + 64, y + 64, Color(0xFFFFFF));
}

void Lines(const GRAPHS &g, int x, int y)
{
    // Ends inside their pixels, away from the rasterisers' ties.
    const float fx = float(x) + 0.3f, fy = float(y) + 0.3f;
    const VERTEX2D lines[8] = {
        Vertex(fx + 2, fy + 4, 0xFFFFFFFF, 0, 0),   Vertex(fx + 60, fy + 4, 0xFFFFFFFF, 0, 0),
        Vertex(fx + 4, fy + 8, 0xFFFF0000, 0, 0),   Vertex(fx + 4, fy + 60, 0xFFFF0000, 0, 0),
        Vertex(fx + 8, fy + 10, 0xFF00FF00, 0, 0),  Vertex(fx + 60, fy + 40, 0xFF00FF00, 0, 0),
        Vertex(fx + 10, fy + 60, 0xFFFFFF00, 0, 0), Vertex(fx + 50, fy + 14, 0xFF0000FF, 0, 0),
    };
    DrawUserVertices2D(lines, 8, 2, -5, 0);
    const VERTEX2D textured[2] = {Vertex(fx + 8, fy + 50, 0xFFFFFFFF, 0, 0.5f),
                                  Vertex(fx + 60, fy + 56, 0xFFFFFFFF, 1, 0.5f)};
    DrawUserVertices2D(textured, 2, 2, g.Opaque, 0);
}

void Circles(const GRAPHS &, int x, int y)
{
    DrawDiscOrRing(x + 16, y + 16, 12, Color(0x00FF00), 1, 1);
    DrawDiscOrRing(x + 47, y + 16, 12, Color(0xFFFF00), 0, 1);
    DrawDiscOrRing(x + 16, y + 47, 13, Color(0xFF00FF), 0, 4);
    SetDrawClipRect(x + 40, y + 40, x + 64, y + 64);
    DrawDiscOrRing(x + 42, y + 42, 15, Color(0xFFFFFF), 1, 1);
}

// Discs of radius 1 to 30 about one centre, each adding 8 to the green of a black cell: a pixel's
// level counts the discs that cover it, so a pixel any one disc loses or gains shows. They are
// drawn under the whole frame as the clip, as a game draws them: the device's viewport follows
// the clip, and where a span's end pixel falls can hang on it.
void Discs(const GRAPHS &, int x, int y)
{
    DrawRectangleFilled(x, y, x + kCell, y + kCell, Color(0));
    SetBlendMode(2, 255);
    SetDrawClipRect(0, 0, kWidth, kHeight);
    for (int r = 1; r <= 30; r++)
        DrawDiscOrRing(x + 32, y + 32, r, Color(0x000800), 1, 1);
}

// One-pixel circles (red) and rings three pixels thick (blue) of radius 1 to 30 about one
// centre, counted and clipped as the discs are.
void Rings(const GRAPHS &, int x, int y)
{
    DrawRectangleFilled(x, y, x + kCell, y + kCell, Color(0));
    SetBlendMode(2, 255);
    SetDrawClipRect(0, 0, kWidth, kHeight);
    for (int r = 1; r <= 30; r++) {
        DrawDiscOrRing(x + 32, y + 32, r, Color(0x080000), 0, 1);
        DrawDiscOrRing(x + 32, y + 32, r, Color(0x000008), 0, 3);
    }
}

void Triangles(const GRAPHS &g, int x, int y)
{
    const float fx = float(x) + kQuarter, fy = float(y) + kQuarter;
    const VERTEX2D flat[3] = {Vertex(fx + 4, fy + 4, 0xFFFF8000, 0, 0), Vertex(fx + 40, fy + 10, 0xFF00FF80, 0, 0),
                              Vertex(fx + 10, fy + 36, 0xFF8000FF, 0, 0)};
    DrawUserVertices2D(flat, 3, 4, -5, 0);
    // The graph's texels mapped 2:1 on the axes, so that nearest sampling takes every texel
    // whole on a renderer that samples at pixel centres.
    const VERTEX2D textured[6] = {
        Vertex(fx + 28, fy + 28, 0xFFFFFFFF, 0, 0), Vertex(fx + 60, fy + 28, 0xFFFFFFFF, 1, 0),
        Vertex(fx + 28, fy + 60, 0xFFFFFFFF, 0, 1), Vertex(fx + 60, fy + 28, 0xFFFFFFFF, 1, 0),
        Vertex(fx + 60, fy + 60, 0xFFFFFFFF, 1, 1), Vertex(fx + 28, fy + 60, 0xFFFFFFFF, 0, 1),
    };
    DrawUserVertices2D(textured, 6, 4, g.Opaque, 0);
}

void PlainImages(const GRAPHS &g, int x, int y)
{
    DrawImage(x + 4, y + 4, g.Opaque, 0);
    DrawImage(x + 24, y + 4, g.Image, 1);
    DrawImage(x + 44, y + 4, g.Image, 0);
    DrawImagePart(x + 4, y + 28, 4, 2, 10, 12, g.Opaque, 0, 0, 0);
    DrawImagePart(x + 24, y + 28, 2, 4, 12, 10, g.Image, 1, 1, 0);
}

void FloatImages(const GRAPHS &g, int x, int y)
{
    const float fx = float(x) + kQuarter, fy = float(y) + kQuarter;
    DrawImageFloat(fx + 4, fy + 4, g.Opaque, 0);
    DrawImageFloat(fx + 24, fy + 4, g.Image, 1);
    DrawImagePartFloat(fx + 44, fy + 4, 2, 2, 12, 12, g.Opaque, 0, 0, 0);
    DrawImageStretchedFloat(fx + 4, fy + 28, fx + 36, fy + 60, g.Opaque, 0);
    DrawImageMirroredFloat(fx + 42, fy + 30, g.Image, 1, 1, 0);
}

// Whole scales, so that every pixel centre lies inside one texel on every renderer.
void StretchedImages(const GRAPHS &g, int x, int y)
{
    DrawImageStretched(x + 2, y + 2, x + 34, y + 34, g.Opaque, 0);
    DrawImageStretched(x + 62, y + 2, x + 46, y + 34, g.Image, 1);   // edges reversed: mirrored
    DrawImageStretched(x + 2, y + 38, x + 50, y + 54, g.Opaque, 0);
    DrawImageRotated(x + 54, y + 50, 1.0, 0.0, g.Image, 1, 0, 0);
}

void TurnedImages(const GRAPHS &g, int x, int y)
{
    DrawImageRotated(x + 16, y + 16, 1.0, kQuarterTurn, g.Opaque, 0, 0, 0);
    DrawImageRotated(x + 48, y + 16, 1.0, 2 * kQuarterTurn, g.Image, 1, 0, 0);
    DrawImageRotated(x + 20, y + 44, 2.0, 0.0, g.Opaque, 0, 1, 0);
    DrawImageRotated(x + 52, y + 48, 1.0, 3 * kQuarterTurn, g.Opaque, 0, 1, 0);
}

void MirroredImages(const GRAPHS &g, int x, int y)
{
    DrawImageMirrored(x + 4, y + 4, g.Opaque, 0, 1, 0);
    DrawImageMirrored(x + 24, y + 4, g.Opaque, 0, 0, 1);
    DrawImageMirrored(x + 44, y + 4, g.Image, 1, 1, 1);
    DrawImagePart(x + 4, y + 28, 0, 0, 12, 16, g.Opaque, 0, 1, 0);
}

void FreeQuads(const GRAPHS &g, int x, int y)
{
    const float fx = float(x) + kQuarter, fy = float(y) + kQuarter;
    // Rectangles at whole scales: stretched, turned by a quarter, mirrored.
    DrawImageQuadFloat(fx + 4, fy + 4, fx + 36, fy + 4, fx + 36, fy + 20, fx + 4, fy + 20, g.Opaque, 0);
    DrawImageQuadFloat(fx + 60, fy + 4, fx + 60, fy + 20, fx + 44, fy + 20, fx + 44, fy + 4, g.Opaque, 0);
    DrawImageQuadFloat(fx + 36, fy + 28, fx + 4, fy + 28, fx + 4, fy + 60, fx + 36, fy + 60, g.Image, 1);
}

void SimpleQuads(const GRAPHS &g, int x, int y)
{
    const float fx = float(x) + kQuarter, fy = float(y) + kQuarter;
    const float vertices[] = {
        fx + 4,  fy + 4,  0, 0, fx + 36, fy + 4,  1, 0, fx + 4,  fy + 36, 0, 1, fx + 36, fy + 36, 1, 1,
        fx + 40, fy + 40, 0, 0, fx + 56, fy + 40, 1, 0, fx + 40, fy + 56, 0, 1, fx + 56, fy + 56, 1, 1,
    };
    const SIMPLE_QUAD_PARAM param = {2, vertices, g.Opaque, 0};
    DrawImageSimpleQuad(&param);
}

// Every mode over the striped cell, at parameter 200, with the alpha image and the opaque one.
void DrawModes(const GRAPHS &g, int x, int y, const std::vector<int> &modes, bool withOpaque)
{
    int slot = 0;
    for (int mode : modes) {
        SetBlendMode(mode, 200);
        DrawImage(x + slot % 4 * 16, y + slot / 4 * 16, g.Image, 1);
        slot++;
        if (withOpaque) {
            DrawImage(x + slot % 4 * 16, y + slot / 4 * 16, g.Opaque, 0);
            slot++;
        }
    }
    SetBlendMode(0, 255);
}

void SoftwareBlendModes(const GRAPHS &g, int x, int y)
{
    DrawModes(g, x, y, {0, 1, 2, 3, 10, 11}, true);
    // Multiplying, software weighs the source by its alpha and the devices' rows do not: only
    // an opaque source means the same on both.
    SetBlendMode(4, 200);
    DrawImage(x + 32, y + 48, g.Opaque, 0);
    SetBlendMode(0, 255);
}

void BlendModesFrom5(const GRAPHS &g, int x, int y)
{
    DrawModes(g, x, y, {5, 6, 7, 8, 9, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}, false);
}

void BlendModesFrom23(const GRAPHS &g, int x, int y)
{
    DrawModes(g, x, y, {23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37}, false);
}

void ModeZeroIntoAlphaTarget(const GRAPHS &g, int x, int y)
{
    const int target = Drawable(g, Pixels(48, 48, NimbalTest::Argb(255, 128, 128, 128)));
    SetDrawTarget(target);
    // Mode 0 after a blending mode: the clear pixels of an image keep the grey under them,
    // the half-clear ones blend by their alpha.
    SetBlendMode(1, 255);
    DrawImage(0, 0, g.Opaque, 0);
    SetBlendMode(0, 255);
    DrawImage(16, 16, g.Half, 1);
    DrawImage(28, 4, g.Image, 1);
    SetDrawTarget(-2);
    ClipToCell(x, y);
    DrawImage(x + 8, y + 8, target, 0);
}

void DrawBrightness(const GRAPHS &g, int x, int y)
{
    SetDrawTint(255, 128, 64);
    DrawImage(x + 4, y + 4, g.Opaque, 0);
    DrawImage(x + 24, y + 4, g.Image, 1);
    DrawRectangleFilled(x + 44, y + 4, x + 60, y + 20, Color(0xFFFFFF));
    SetDrawTint(64, 200, 255);
    SetBlendMode(1, 160);
    DrawImageStretched(x + 4, y + 28, x + 36, y + 60, g.Opaque, 0);
    DrawRectangleFilled(x + 40, y + 28, x + 60, y + 60, Color(0xC0C0C0));
}

void DrawTargetDrawnBack(const GRAPHS &g, int x, int y)
{
    const int target = OpaqueTarget(g, 20, 20, 0x14283C);
    DrawRectangleFilled(2, 2, 10, 10, Color(0xFF8000));
    DrawImage(6, 6, g.Image, 1);
    DrawDiscOrRing(14, 5, 4, Color(0x00FFFF), 1, 1);
    SetDrawTarget(-2);
    ClipToCell(x, y);
    DrawImage(x + 2, y + 2, target, 0);
    DrawImageStretched(x + 24, y + 24, x + 64, y + 64, target, 0);
}

void ReadBack(const GRAPHS &g, int x, int y)
{
    DrawRectangleFilled(x + 4, y + 4, x + 16, y + 16, Color(0x123456));
    DrawImage(x + 20, y + 4, g.Opaque, 0);
    SetBlendMode(1, 100);
    DrawRectangleFilled(x + 40, y + 4, x + 60, y + 16, Color(0xF0E0D0));
    SetBlendMode(0, 255);
    const int probes[4][2] = {{8, 8}, {27, 9}, {31, 15}, {50, 10}};
    for (int i = 0; i < 4; i++) {
        const int color = ReadScreenPixel(x + probes[i][0], y + probes[i][1]);
        DrawRectangleFilled(x + 4 + i * 14, y + 30, x + 16 + i * 14, y + 60, uint32_t(color));
    }
}

void Mask(const GRAPHS &g, int x, int y)
{
    // Squares of 8 pixels let drawing through, their neighbours keep the cell.
    NimbalTest::MakeMaskScreen([](int mx, int my) { return uint8_t((mx / 8 + my / 8) % 2); }, 0, kWidth, kHeight);
    DrawImageStretched(x + 2, y + 2, x + 50, y + 34, g.Opaque, 0);
    DrawRectangleFilled(x + 10, y + 44, x + 54, y + 60, Color(0xFFFF00));
    NimbalTest::EndMaskScreen();
}

void Text(const GRAPHS &, int x, int y)
{
    DrawFormattedText(x + 2, y + 2, Color(0xFFFFFF), "Ag9");
    DrawFormattedText(x + 4, y + 30, Color(0xFF4000), "%d#", 42);
}

void Movie(const GRAPHS &g, int x, int y)
{
    DrawImage(x, y + 8, g.Movie, 0);
}

// Each filter on its own copy of the test pixels, drawn back in a grid of 16-pixel cells.
struct FILTERED
{
    const GRAPHS &g;
    int X, Y;
    // No pixel's lightness near the threshold of the two kinds that compare with 128.
    Pixels Source = NimbalTest::TestPixels(16, 16, 7, 128, false);
    int Slot = 0;

    template <typename Apply>
    void operator()(Apply apply)
    {
        const int graph = Drawable(g, Source);
        apply(graph);
        DrawImage(X + Slot % 4 * 16, Y + Slot / 4 * 16, graph, 0);
        Slot++;
    }
};

void HueMoves(const GRAPHS &g, int x, int y)
{
    FILTERED filtered{g, x, y};
    filtered([](int h) { ApplyImageFilter(h, NM_IMAGEFILTER_HSB, 0, 90, 0, 30); });
    filtered([](int h) { ApplyImageFilter(h, NM_IMAGEFILTER_HSB, 1, 200, 50, -20); });
    filtered([](int h) { ApplyImageFilter(h, NM_IMAGEFILTER_HSB, 0, -140, -60, 0); });
    filtered([](int h) { ApplyImageFilter(h, NM_IMAGEFILTER_PMA_HSB, 0, 45, 20, -10); });
}

void FiltersInPlace(const GRAPHS &g, int x, int y)
{
    FILTERED filtered{g, x, y};
    filtered([](int h) { ApplyImageFilter(h, NM_IMAGEFILTER_MONO, -60, 40); });
    filtered([](int h) { ApplyImageFilter(h, NM_IMAGEFILTER_GAUSS, 8, 200); });
    filtered([](int h) { ApplyImageFilter(h, NM_IMAGEFILTER_GAUSS, 16, 800); });
    filtered([](int h) { ApplyImageFilter(h, NM_IMAGEFILTER_DOWNSCALE, 2); });
    filtered([](int h) { ApplyImageFilter(h, NM_IMAGEFILTER_BRIGHTCLIP, 2, 128, 1, 0x2040C0, 255); });
    filtered([](int h) { ApplyImageFilter(h, NM_IMAGEFILTER_BRIGHTSCALE, 40, 200); });
    filtered([](int h) { ApplyImageFilter(h, NM_IMAGEFILTER_INVERT); });
    filtered([](int h) { ApplyImageFilter(h, NM_IMAGEFILTER_LEVEL, 30, 220, 150, 10, 240); });
    filtered([](int h) { ApplyImageFilter(h, NM_IMAGEFILTER_TWOCOLOR, 128, 0x0000FF, 255, 0xFFFF00, 255); });
    filtered([](int h) { ApplyImageFilter(h, NM_IMAGEFILTER_REPLACEMENT, 0, 0, 0, 0, 255, 255, 255, 255); });
    filtered([](int h) { ApplyImageFilter(h, NM_IMAGEFILTER_PREMULALPHA); });
    filtered([&](int h) { ApplyImageFilter(h, NM_IMAGEFILTER_GRADIENTMAP, g.Opaque, 0); });
    filtered([](int h) { ApplyImageFilter(h, NM_IMAGEFILTER_PMA_INVERT); });
    // The ramp of 13 columns: down-scaled by 2 the sampled span is 12 columns.
    const int ramp = Drawable(g, Pixels(13, 4, NimbalTest::Argb(255, 0, 0, 0)));
    ApplyImageFilterTo(g.Ramp, ramp, NM_IMAGEFILTER_DOWNSCALE, 2);
    DrawImageStretched(x + 32, y + 48, x + 58, y + 64, ramp, 0);
}

// Into another graph at a moved point: a two-pass blur, a down-scale of a width the factor
// does not divide, an inversion of a part of the source.
void FiltersMoved(const GRAPHS &g, int x, int y)
{
    const Pixels source = NimbalTest::TestPixels(32, 16, 11, -1, false);
    const int from = Drawable(g, source);
    const int blurred = Drawable(g, Pixels(40, 24, NimbalTest::Argb(255, 0, 64, 0)));
    ApplyImageFilterRect(from, blurred, 0, 0, 32, 16, 8, 4, NM_IMAGEFILTER_GAUSS, 8, 100);
    DrawImage(x, y, blurred, 0);
    const int scaled = Drawable(g, Pixels(16, 8, NimbalTest::Argb(255, 0, 0, 64)));
    ApplyImageFilterRect(g.Ramp, scaled, 0, 0, 13, 4, 3, 2, NM_IMAGEFILTER_DOWNSCALE, 2);
    DrawImageStretched(x, y + 28, x + 32, y + 44, scaled, 0);
    const int inverted = Drawable(g, Pixels(24, 16, NimbalTest::Argb(255, 90, 0, 0)));
    ApplyImageFilterRect(from, inverted, 4, 2, 20, 14, 6, 3, NM_IMAGEFILTER_INVERT);
    DrawImage(x + 36, y + 28, inverted, 0);
    const int partial = Drawable(g, Pixels(24, 16, NimbalTest::Argb(255, 0, 0, 0)));
    ApplyImageFilterRect(from, partial, 0, 0, 16, 16, 2, 0, NM_IMAGEFILTER_GAUSS, 8, 400);
    DrawImage(x + 36, y + 48, partial, 0);
}

// The cases every renderer's filters are held to the CPU by beyond whole images (moved points,
// parts, sizes the down-scale's factor does not divide, a down-scale below its factor, colours
// out of range, the chroma under a rectangle), each destination in a slot of its own.
void FilterCases(const GRAPHS &g, int x, int y)
{
    const auto make = [&g](const Pixels &pixels, bool drawable) {
        return NimbalTest::MakeFilterGraph(*g.Made, pixels, drawable);
    };
    uint32_t seed = NimbalTest::kRectCaseSeed;
    int slot = 0;
    for (const NimbalTest::RectCase &c : NimbalTest::RectCasesOfEveryRenderer(make)) {
        const NimbalTest::RectRun run = NimbalTest::RunRectCase(c, seed, make);
        DrawImage(x + slot % 3 * 21, y + slot / 3 * 16, run.Dest, 0);
        slot++;
    }
}

// One graph blended over another in the kinds that take no arguments, the add-with-alpha kinds
// among them.
void ImageBlends(const GRAPHS &g, int x, int y)
{
    const int kinds[] = {NM_IMAGEBLEND_NORMAL,        NM_IMAGEBLEND_MULTIPLE,  NM_IMAGEBLEND_DIFFERENCE,
                         NM_IMAGEBLEND_ADD,           NM_IMAGEBLEND_SCREEN,    NM_IMAGEBLEND_OVERLAY,
                         NM_IMAGEBLEND_DODGE,         NM_IMAGEBLEND_BURN,      NM_IMAGEBLEND_DARKEN,
                         NM_IMAGEBLEND_LIGHTEN,       NM_IMAGEBLEND_SOFTLIGHT, NM_IMAGEBLEND_HARDLIGHT,
                         NM_IMAGEBLEND_EXCLUSION,     NM_IMAGEBLEND_NORMAL_ALPHACH,
                         NM_IMAGEBLEND_ADD_ALPHACH,   NM_IMAGEBLEND_PMA_ADD_ALPHACH};
    for (int i = 0; i < int(std::size(kinds)); i++) {
        const bool pma = kinds[i] >= NM_IMAGEBLEND_PMA_NORMAL;
        const int source = NimbalTest::MakeFilterGraph(*g.Made, NimbalTest::TestPixels(16, 16, 80 + i, -1, pma), false);
        const int blend = NimbalTest::MakeFilterGraph(*g.Made, NimbalTest::TestPixels(16, 16, 120 + i, -1, pma), false);
        const int dest = NimbalTest::MakeFilterGraph(*g.Made, Pixels(16, 16, NimbalTest::Argb(255, 0, 0, 0)), true);
        NimbalTest::BlendV(source, blend, dest, 200, kinds[i], 16, 16, 0, 0);
        DrawImage(x + i % 4 * 16, y + i / 4 * 16, dest, 0);
    }
}

// A half-transparent colour drawn as quads square to the pixels at whole scales, so that which
// texel lands where cannot matter: every pixel is blended once, those on the diagonal between a
// quad's two triangles too.
void HalfTransparentQuads(const GRAPHS &g, int x, int y)
{
    const float fx = float(x) + kQuarter, fy = float(y) + kQuarter;
    DrawImageQuadFloat(fx + 4, fy + 4, fx + 36, fy + 4, fx + 36, fy + 36, fx + 4, fy + 36, g.Tint, 1);
    DrawImageQuadFloat(fx + 40, fy + 4, fx + 56, fy + 4, fx + 56, fy + 52, fx + 40, fy + 52, g.Tint, 1);
    DrawImageQuadFloat(fx + 4, fy + 40, fx + 36, fy + 40, fx + 36, fy + 56, fx + 4, fy + 56, g.Tint, 1);
}

// A 6 x 4 part of the pattern, unturned and mirrored each way: the rotated draw reads a
// mirrored source from its far end at every scale. Even sides put every edge on a pixel edge
// about a whole centre.
int PatternPart(const GRAPHS &g)
{
    const int part = CreateSubGraph(3, 5, 6, 4, g.Image);
    g.Made->push_back(part);
    return part;
}

void MirroredRotatedImages(const GRAPHS &g, int x, int y)
{
    const int part = PatternPart(g);
    DrawImageRotated(x + 8, y + 8, 1.0, 0.0, part, 1, 1, 0);
    DrawImageRotated(x + 24, y + 8, 1.0, 0.0, part, 1, 0, 1);
    DrawImageRotated(x + 40, y + 8, 1.0, 0.0, part, 1, 1, 1);
    DrawImageRotated(x + 24, y + 24, 1.0, 0.0, g.Opaque, 0, 1, 1);
}

void MirroredRotatedImagesScaled(const GRAPHS &g, int x, int y)
{
    const int part = PatternPart(g);
    DrawImageRotated(x + 12, y + 8, 3.0, 0.0, part, 1, 0, 1);
    DrawImageRotated(x + 44, y + 8, 3.0, 0.0, part, 1, 1, 1);
    DrawImageRotated(x + 16, y + 36, 5.0, 0.0, part, 1, 1, 0);
    DrawImageRotated(x + 48, y + 50, 5.0, 0.0, part, 1, 1, 1);
    DrawImageRotated(x + 52, y + 28, 1.0, 0.0, part, 0, 1, 1);
}

// ---- One- and two-channel graphs --------------------------------------------------------------

// A graph has the channels it was made with; one it does not have shows full, as reading a
// pixel back gives it: one channel shows (red, 255, 255), two (red, green, 255), both opaque.

// Every depth of a graph of one or two channels: 8 and 16 bits integer, 16 and 32 bits float.
struct CHANNEL_DEPTH
{
    int Channels, Bits;
    bool IsFloat;
};
const CHANNEL_DEPTH kChannelDepths[8] = {{1, 8, false}, {1, 16, false}, {1, 16, true}, {1, 32, true},
                                         {2, 8, false}, {2, 16, false}, {2, 16, true}, {2, 32, true}};

// A drawable graph of one or two channels of the bits given, integer or float.
int ChannelTarget(const GRAPHS &g, int channels, int bits, bool isFloat, int width, int height)
{
    GRAPH_CREATE_PARAM param;
    Graphics_Image_InitCreateParamsFromSettings(&param);
    Graphics_Image_InitCreateParamsDrawable(&param, 32, 0);
    param.DrawableChannelCount = channels;
    param.BitsPerChannel = bits;
    param.DrawableFloat = isFloat ? 1 : 0;
    const int graph = Graphics_Image_CreateBlankGraph(&param, width, height, 0, 0, 0, 0, 0);
    g.Made->push_back(graph);
    return graph;
}

// A graph of 32-bit colour, drawable or plain.
int ColorGraph(const GRAPHS &g, bool drawable, int width, int height)
{
    GRAPH_CREATE_PARAM param;
    Graphics_Image_InitCreateParamsFromSettings(&param);
    if (drawable)
        Graphics_Image_InitCreateParamsDrawable(&param, 32, 0);
    else
        Graphics_Image_InitCreateParams(&param, 32, 0, 0);
    const int graph = Graphics_Image_CreateBlankGraph(&param, width, height, 0, 0, 0, 0, 0);
    g.Made->push_back(graph);
    return graph;
}

// Fills a graph in two colours, a rectangle over the whole, and clears another to a third.
void FillAndClear(int filled, int cleared, int size, uint32_t outer, uint32_t inner, uint32_t background)
{
    FillGraphArea(filled, 0, 0, size, size, int(outer >> 16), int(outer >> 8 & 0xFF), int(outer & 0xFF), 255);
    FillGraphArea(filled, 2, 2, size - 4, size - 4, int(inner >> 16), int(inner >> 8 & 0xFF), int(inner & 0xFF),
                  255);
    GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    const int kept[3] = {s.BackgroundRed, s.BackgroundGreen, s.BackgroundBlue};
    s.BackgroundRed = int(background >> 16);
    s.BackgroundGreen = int(background >> 8 & 0xFF);
    s.BackgroundBlue = int(background & 0xFF);
    SetDrawTarget(cleared);
    ClearDrawTarget(nullptr);
    s.BackgroundRed = kept[0];
    s.BackgroundGreen = kept[1];
    s.BackgroundBlue = kept[2];
}

// The sample of channel c of pixel (x, y) of a graph filled from the CPU.
using CHANNEL_SAMPLE = std::function<uint8_t(int x, int y, int c)>;

// A plain graph of one or two 8-bit channels filled from the CPU.
int ChannelUpload(const GRAPHS &g, int channels, int width, int height, const CHANNEL_SAMPLE &sample)
{
    GRAPH_CREATE_PARAM param;
    Graphics_Image_InitCreateParamsFromSettings(&param);
    Graphics_Image_InitCreateParams(&param, 32, 0, 0);
    param.ChannelCount = channels;
    param.BitsPerChannel = 8;
    const int graph = Graphics_Image_CreateBlankGraph(&param, width, height, 0, 0, 0, 0, 0);
    g.Made->push_back(graph);
    std::vector<uint8_t> bytes;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < channels; c++)
                bytes.push_back(sample(x, y, c));
    BASEIMG image = {};
    InitColorFormatFromMasks(&image.Format, 0, 0, 0, 0, 0, channels, 8, 0);
    image.Width = width;
    image.Height = height;
    image.Pitch = width * channels;
    image.Pixels = bytes.data();
    const RECT whole = {0, 0, width, height};
    Graphics_Image_BlitSourceToGraph(&whole, 0, 0, graph, &image, nullptr, 0, 0, 0, 0);
    return graph;
}

// The same filled with a ramp of the first channel across, of the second down.
int ChannelUpload(const GRAPHS &g, int channels, int width, int height)
{
    return ChannelUpload(g, channels, width, height,
                         [](int x, int y, int c) { return uint8_t(c == 0 ? 40 + x * 13 : 230 - y * 17); });
}

// Each kind drawn into, filled and cleared; drawn, read back, copied into a plain and a drawable
// colour graph, and saved and loaded again; in colours whose missing channels are full already:
// software, which keeps no channels (its one- and two-channel graphs are colour graphs), shows
// them as given too.
void ChannelGraphs(const GRAPHS &g, int x, int y)
{
    struct KIND
    {
        int Channels;
        uint32_t Outer, Inner;
    };
    const KIND kinds[2] = {{1, 0xC8FFFF, 0x5AFFFF}, {2, 0xC83CFF, 0x1EDCFF}};
    for (int k = 0; k < 2; k++) {
        const int top = y + 2 + k * 32;
        const int graph = ChannelTarget(g, kinds[k].Channels, 8, false, 12, 12);
        const int plain = ColorGraph(g, false, 12, 12), drawable = ColorGraph(g, true, 12, 12);
        SetDrawTarget(graph);
        DrawRectangleFilled(0, 0, 12, 12, Color(kinds[k].Outer));
        DrawRectangleFilled(3, 3, 9, 9, Color(kinds[k].Inner));
        const int outer = ReadScreenPixel(1, 1), inner = ReadScreenPixel(5, 5);
        CopyDrawTargetToGraph(0, 0, 12, 12, plain);
        CopyDrawTargetToGraph(0, 0, 12, 12, drawable);
        const std::string file = "agree-channels-" + std::to_string(k) + ".png";
        SaveDrawTargetToFile(0, 0, 12, 12, file.c_str(), 2, 0, 0, 0);
        const int saved = LoadGraphFromFile(file.c_str(), 0);
        g.Made->push_back(saved);
        SetDrawTarget(-2);
        ClipToCell(x, y);
        DrawImage(x + 2, top, graph, 0);
        DrawImage(x + 17, top, graph, 1);
        DrawRectangleFilled(x + 32, top, x + 44, top + 6, uint32_t(outer));
        DrawRectangleFilled(x + 32, top + 6, x + 44, top + 12, uint32_t(inner));
        DrawImage(x + 47, top, plain, 0);
        DrawImage(x + 2, top + 15, drawable, 0);
        DrawImage(x + 17, top + 15, saved, 0);
        const int filled = ChannelTarget(g, kinds[k].Channels, 8, false, 12, 12);
        const int cleared = ChannelTarget(g, kinds[k].Channels, 8, false, 12, 12);
        FillAndClear(filled, cleared, 12, kinds[k].Inner, kinds[k].Outer, kinds[k].Outer);
        SetDrawTarget(-2);
        ClipToCell(x, y);
        DrawImage(x + 32, top + 15, filled, 0);
        DrawImage(x + 47, top + 15, cleared, 0);
    }
}

// Every depth in colours that are not full where the kind has no channel, its pixels read back
// beside it; the graphs of one and two channels uploaded from the CPU, tinted and blended.
void ChannelGraphsOfEveryDepth(const GRAPHS &g, int x, int y)
{
    for (int k = 0; k < 8; k++) {
        const int left = x + k % 4 * 16, top = y + k / 4 * 16;
        const CHANNEL_DEPTH &d = kChannelDepths[k];
        const int graph = ChannelTarget(g, d.Channels, d.Bits, d.IsFloat, 10, 10);
        SetDrawTarget(graph);
        DrawRectangleFilled(0, 0, 10, 10, Color(0xC86432));
        DrawRectangleFilled(2, 2, 8, 8, Color(0x28B4FA));
        const int outer = ReadScreenPixel(0, 0), inner = ReadScreenPixel(4, 4);
        SetDrawTarget(-2);
        ClipToCell(x, y);
        DrawImage(left, top, graph, 1);
        DrawRectangleFilled(left + 10, top, left + 15, top + 5, uint32_t(outer));
        DrawRectangleFilled(left + 10, top + 5, left + 15, top + 10, uint32_t(inner));
    }
    const int one = ChannelUpload(g, 1, 14, 12), two = ChannelUpload(g, 2, 14, 12);
    DrawImage(x + 2, y + 34, one, 1);
    DrawImage(x + 18, y + 34, two, 1);
    SetDrawTint(255, 128, 64);
    DrawImage(x + 34, y + 34, one, 0);
    DrawImage(x + 48, y + 34, two, 0);
    SetDrawTint(255, 255, 255);
    SetBlendMode(1, 128);
    DrawImage(x + 2, y + 48, one, 1);
    DrawImageStretched(x + 18, y + 48, x + 46, y + 60, two, 1);
    SetBlendMode(0, 255);
}

// Every depth filled in two colours and cleared to a third, none of them full where the kind has
// no channel.
void ChannelGraphsFilledAndCleared(const GRAPHS &g, int x, int y)
{
    for (int k = 0; k < 8; k++) {
        const int left = x + k % 4 * 16, top = y + k / 4 * 32;
        const CHANNEL_DEPTH &d = kChannelDepths[k];
        const int filled = ChannelTarget(g, d.Channels, d.Bits, d.IsFloat, 12, 12);
        const int cleared = ChannelTarget(g, d.Channels, d.Bits, d.IsFloat, 12, 12);
        FillAndClear(filled, cleared, 12, 0xC86432, 0x28B4FA, 0x5A3C1E);
        SetDrawTarget(-2);
        ClipToCell(x, y);
        DrawImage(left + 2, top + 2, filled, 0);
        DrawImage(left + 2, top + 16, cleared, 0);
    }
}

// Graphs of 32-bit colour, plain and drawable, of widths that end rows inside a block of
// stores, filled in two colours; under each a drawable graph cleared to a third colour.
void GraphsFilledAndCleared(const GRAPHS &g, int x, int y)
{
    const int sizes[4] = {13, 11, 14, 9};
    for (int k = 0; k < 4; k++) {
        const int filled = ColorGraph(g, k % 2 == 1, sizes[k], sizes[k]);
        const int cleared = ColorGraph(g, true, sizes[k], sizes[k]);
        FillAndClear(filled, cleared, sizes[k], 0xC86432 ^ uint32_t(k * 0x304050), 0x28B4FA, 0x5A3C1E + uint32_t(k));
        SetDrawTarget(-2);
        ClipToCell(x, y);
        DrawImage(x + 2 + k * 15, y + 2, filled, 0);
        DrawImage(x + 2 + k * 15, y + 20, cleared, 0);
    }
}

// Discs and rings far larger than the screen, each in a quarter of the cell: a disc of radius
// INT_MAX and a ring of radius 50 and thickness 2^30 (no hole) fill theirs; a disc of radius 2^30
// centred far to the left and an outline of radius 2^28 centred far above cross theirs.
void HugeDiscsAndRings(const GRAPHS &, int x, int y)
{
    struct Huge
    {
        int Dx, Dy, Radius, Fill, Thickness;
        uint32_t Rgb;
    };
    const Huge shapes[4] = {{16, 16, INT_MAX, 1, 1, 0xC83C14},
                            {16, 16, 50, 0, 1 << 30, 0x14C83C},
                            {16 - (1 << 30), 16, 1 << 30, 1, 1, 0x3C14C8},
                            {16, 16 - (1 << 28), 1 << 28, 0, 1, 0xF0F0F0}};
    for (int q = 0; q < 4; q++) {
        const int qx = x + q % 2 * 32, qy = y + q / 2 * 32;
        SetDrawClipRect(qx, qy, qx + 32, qy + 32);
        const Huge &h = shapes[q];
        DrawDiscOrRing(qx + h.Dx, qy + h.Dy, h.Radius, Color(h.Rgb), h.Fill, h.Thickness);
    }
}

// Fills whose rectangle passes a 24 x 24 graph's edge (the sums past INT_MAX among them) are
// refused and paint nothing; the fills inside it show.
void FillsPastTheGraphsEdge(const GRAPHS &g, int x, int y)
{
    const RECT refused[4] = {{INT_MAX, 0, 10, 10}, {0, INT_MAX, 10, 10}, {INT_MAX - 5, INT_MAX - 5, 10, 10},
                             {1, 1, INT_MAX, INT_MAX}};
    for (int k = 0; k < 2; k++) {
        const int graph = ColorGraph(g, k == 1, 24, 24);
        FillGraphArea(graph, 0, 0, 24, 24, 40, 120, 200, 255);
        for (const RECT &r : refused)
            FillGraphArea(graph, r.left, r.top, r.right, r.bottom, 255, 0, 0, 255);
        FillGraphArea(graph, 4, 4, 16, 16, 230, 200, 20, 255);
        SetDrawTarget(-2);
        ClipToCell(x, y);
        DrawImage(x + 4 + k * 30, y + 4, graph, 0);
    }
}

// Each graph drawn through a blend graph of each type, one column a type: cross-faded with the
// alpha image at 128, wiped by its alpha (0 to 95 over the graphs' rows) at border 40 sharply and
// at border 30 over a range of 100, and cut by its alpha; Direct3D 9 draws them all through its
// fixed-function stages.
void ThroughBlendGraphs(const GRAPHS &g, int x, int y, const std::vector<int> &graphs, int step)
{
    for (size_t i = 0; i < graphs.size(); i++) {
        const int top = y + 2 + int(i) * step;
        SetDrawBlendImage(g.Image, 0, 128);
        DrawImage(x + 2, top, graphs[i], 0);
        SetDrawBlendImageType1(g.Image, 40, 1);
        DrawImage(x + 17, top, graphs[i], 0);
        SetDrawBlendImageType1(g.Image, 30, 100);
        DrawImage(x + 32, top, graphs[i], 0);
        SetDrawBlendImage(g.Image, 2);
        DrawImage(x + 47, top, graphs[i], 1);
    }
    SetDrawBlendImage(-1, 0, 0);
}

// Graphs of one and two channels, 8-bit and 16-bit float, drawn in colours that are not full
// where they have no channel, and uploaded from the CPU; two of them tinted in the last rows.
void ChannelGraphsThroughBlendGraphs(const GRAPHS &g, int x, int y)
{
    std::vector<int> graphs;
    for (int k = 0; k < 4; k++) {
        const int graph = ChannelTarget(g, k % 2 + 1, k < 2 ? 8 : 16, k >= 2, 12, 6);
        SetDrawTarget(graph);
        DrawRectangleFilled(0, 0, 12, 6, Color(0xC86432));
        DrawRectangleFilled(3, 2, 9, 4, Color(0x28B4FA));
        graphs.push_back(graph);
    }
    SetDrawTarget(-2);
    ClipToCell(x, y);
    graphs.push_back(ChannelUpload(g, 1, 12, 6));
    graphs.push_back(ChannelUpload(g, 2, 12, 6));
    ThroughBlendGraphs(g, x, y, graphs, 7);
    SetDrawTint(255, 128, 64);
    ThroughBlendGraphs(g, x, y + 44, {graphs[0], graphs[5]}, 9);
}

// ---- Blend graphs of each kind -----------------------------------------------------------------

// 8 x 8 images drawn through 8 x 8 blend graphs, each draw in a slot of 9 x 9 of a 7 x 7 grid.
constexpr int kBlendSide = 8, kBlendSlot = 9;

// The blend value of each pixel: 2 to 254 in steps of 4 in an order unlike the images', so that
// no pixel lies on a border of the scenes (multiples of 4), where an alpha test may go either way.
int BlendValue(int px, int py)
{
    return 2 + 4 * ((py * kBlendSide + px) * 29 % 64);
}

// A 24-bit picture (no alpha) of the given colours, loaded as a graph; with `blendGraph` as a
// graph made for blending, which keeps the picture's red as its blend value.
int LoadOpaqueTga(const wchar_t *name, const std::function<uint32_t(int, int)> &rgb, bool blendGraph)
{
    NimbalTest::TgaLayout tga;
    tga.Width = tga.Height = kBlendSide;
    for (int py = 0; py < kBlendSide; py++)
        for (int px = 0; px < kBlendSide; px++) {
            const uint32_t c = rgb(px, py);
            tga.Data.insert(tga.Data.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
        }
    NimbalTest::WriteTestFile(name, NimbalTest::MakeTga(tga));
    GraphCreateSettings.BlendGraph = blendGraph ? 1 : 0;
    const std::wstring wide(name);
    const int graph = LoadGraphFromFile(std::string(wide.begin(), wide.end()).c_str(), 0);
    GraphCreateSettings.BlendGraph = 0;
    return graph;
}

struct BLEND_GRAPHS
{
    int Image;          // colours per pixel, alpha from 0 to 255 in an order of its own; drawn with trans
    int Opaque;         // colours per pixel without alpha; drawn without trans
    int WithAlpha;      // colour blend graph whose alpha is the blend value
    int WithoutAlpha;   // colour blend graph without alpha
    int OneByte;        // blend graph of one byte a pixel: the blend value, grey
};

BLEND_GRAPHS LoadBlendGraphs()
{
    std::vector<uint32_t> image, withAlpha;
    for (int py = 0; py < kBlendSide; py++)
        for (int px = 0; px < kBlendSide; px++) {
            image.push_back(PatternPixel(px, py, uint32_t((px * 5 + py * 3) % 8 * 255 / 7)));
            withAlpha.push_back(uint32_t(BlendValue(px, py)) << 24 | uint32_t(40 + px * 25) << 16 |
                                uint32_t(220 - py * 20) << 8 | 0x90u);
        }
    BLEND_GRAPHS b;
    b.Image = LoadPng(L"agree-blend-image.png", kBlendSide, kBlendSide, image);
    b.Opaque = LoadOpaqueTga(L"agree-blend-opaque.tga", [](int px, int py) { return PatternPixel(px, py, 0); }, false);
    b.WithAlpha = LoadPng(L"agree-blend-alpha.png", kBlendSide, kBlendSide, withAlpha);
    b.WithoutAlpha = LoadOpaqueTga(
        L"agree-blend-colour.tga",
        [](int px, int py) {
            return uint32_t(BlendValue(px, py)) << 16 | uint32_t(30 + px * 28) << 8 | uint32_t(py * 30);
        },
        false);
    b.OneByte = LoadOpaqueTga(
        L"agree-blend-byte.tga", [](int px, int py) { return uint32_t(BlendValue(px, py)) * 0x010101u; }, true);
    return b;
}

// One row of the grid: the image drawn (with trans for the one with alpha), the blend mode and
// its parameter, and the tint.
struct BLEND_ROW
{
    bool WithAlpha;
    int Mode, Param;
    uint32_t Tint;
};

void DrawInSlot(const BLEND_GRAPHS &b, int x, int y, int column, int row, const BLEND_ROW &r)
{
    SetBlendMode(r.Mode, r.Param);
    SetDrawTint(int(r.Tint >> 16), int(r.Tint >> 8 & 0xFF), int(r.Tint & 0xFF));
    DrawImage(x + 1 + column * kBlendSlot, y + 1 + row * kBlendSlot, r.WithAlpha ? b.Image : b.Opaque,
              r.WithAlpha ? 1 : 0);
    SetBlendMode(0, 255);
    SetDrawTint(255, 255, 255);
    SetDrawBlendImage(-1, 0, 0);
}

// Cross-fades at 0, 64, 128, 230 and 255 and alpha cuts, of the image with alpha and of the one
// without, in blend mode 0, in mode 1 at 160, tinted, and in modes 21 and 12, which brighten four
// times. The blend graphs take turns along the rows and the columns, so that each meets each
// parameter with each image.
void CrossFadesAndAlphaCuts(const GRAPHS &, int x, int y)
{
    const BLEND_GRAPHS b = LoadBlendGraphs();
    const int blends[3] = {b.WithAlpha, b.WithoutAlpha, b.OneByte};
    const int parameters[5] = {0, 64, 128, 230, 255};
    const BLEND_ROW rows[7] = {{true, 0, 255, 0xFFFFFF}, {false, 0, 255, 0xFFFFFF}, {true, 1, 160, 0xFFFFFF},
                               {false, 1, 160, 0xFFFFFF}, {true, 0, 255, 0xFF8040}, {false, 21, 200, 0xFF8040},
                               {true, 12, 200, 0xFFFFFF}};
    for (int r = 0; r < 7; r++)
        for (int column = 0; column < 7; column++) {
            const int blend = blends[(r + column) % 3];
            if (column < 5)
                SetDrawBlendImage(blend, 0, parameters[column]);
            else
                SetDrawBlendImage(blend, 2);
            DrawInSlot(b, x, y, column, r, rows[r]);
        }
}

// Wipes of each (border, range) of a column through the blend graph `blend`, a row each of the
// settings given. A sharp wipe (range 0 or 1) the devices draw unblended, where the image's
// alpha and the blend parameter only move the threshold and software blends by them: without
// `sharpToo`, sharp wipes only in rows of the image without alpha in blend mode 0.
void Wipes(const BLEND_GRAPHS &b, int x, int y, int blend, const std::vector<BLEND_ROW> &rows, int firstRow,
           bool sharpToo)
{
    struct WIPE
    {
        int Border, Range;
    };
    // The ramp's width goes by the range: up to 64, up to 128 and above.
    const WIPE wipes[7] = {{128, 0}, {60, 1}, {128, 2}, {200, 63}, {100, 100}, {30, 200}, {255, 64}};
    for (size_t r = 0; r < rows.size(); r++)
        for (int column = 0; column < 7; column++) {
            const WIPE &w = wipes[column];
            const bool plain = !rows[r].WithAlpha && rows[r].Mode == 0;
            if (w.Range < 2 && !sharpToo && !plain)
                continue;
            SetDrawBlendImageType1(blend, w.Border, w.Range);
            DrawInSlot(b, x, y, column, firstRow + int(r), rows[r]);
        }
}

const std::vector<BLEND_ROW> kWipeRows = {{false, 0, 255, 0xFFFFFF}, {true, 0, 255, 0xFFFFFF},
                                          {false, 1, 160, 0xFFFFFF}, {true, 1, 160, 0xFFFFFF}};

// Wipes through the colour blend graphs, with alpha (rows 0 to 3) and without (4 to 6).
void WipesThroughColourBlendGraphs(const GRAPHS &, int x, int y)
{
    const BLEND_GRAPHS b = LoadBlendGraphs();
    Wipes(b, x, y, b.WithAlpha, kWipeRows, 0, true);
    Wipes(b, x, y, b.WithoutAlpha, {kWipeRows[0], kWipeRows[1], kWipeRows[3]}, 4, true);
}

// Wipes through the one-byte blend graph, a tinted row and one in the additive mode besides.
void WipesThroughOneByteBlendGraphs(const GRAPHS &, int x, int y)
{
    const BLEND_GRAPHS b = LoadBlendGraphs();
    std::vector<BLEND_ROW> rows = kWipeRows;
    rows.push_back({false, 0, 255, 0xFF8040});
    rows.push_back({true, 2, 200, 0xFFFFFF});
    Wipes(b, x, y, b.OneByte, rows, 0, false);
}

// A movie's planes for the YUV filter: Y, or U and V, in a graph of 8-bit channels or, wide, in
// a 32-bit graph, channels 0, 1 and 2 in blue, green and red; there the filter reads Y and U from
// blue and V from green, or, without a chroma graph, Y, U and V from blue, green and red.
int PlaneGraph(const GRAPHS &g, bool wide, int channels, int width, int height, const CHANNEL_SAMPLE &sample)
{
    if (!wide)
        return ChannelUpload(g, channels, width, height, sample);
    Pixels pixels(width, height);
    for (int py = 0; py < height; py++)
        for (int px = 0; px < width; px++)
            pixels.At(px, py) = NimbalTest::Argb(255, channels > 2 ? sample(px, py, 2) : 0,
                                                 channels > 1 ? sample(px, py, 1) : 0, sample(px, py, 0));
    return NimbalTest::MakeFilterGraph(*g.Made, pixels, false);
}

uint8_t LumaSample(int px, int py, int)
{
    return uint8_t(30 + 6 * px + 4 * py);
}

uint8_t ChromaSample(int px, int py, int c)
{
    return uint8_t(c == 0 ? 70 + 9 * px + 5 * py : 190 - 7 * px - 6 * py);
}

// The YUV filter from parts of plane graphs, which the devices gather into a work graph before
// the pass unless the part starts at the origin: at an offset, at sizes that are no power of
// two, with planes of 8-bit channels and of 32-bit pixels, with the alpha of the right half.
void PlaneYuvFilters(const GRAPHS &g, int x, int y)
{
    struct PLANE_CASE
    {
        bool Wide;                       // 32-bit graphs rather than planes of 8-bit channels
        int LumaWidth, LumaHeight;
        RECT Part;                       // of the luma graph, as the filter's source
        int ChromaWidth, ChromaHeight;
        int Kind;
    };
    const PLANE_CASE cases[] = {
        {false, 34, 16, {0, 0, 32, 16}, 16, 8, NM_IMAGEFILTER_Y2UV1TORGB},
        {false, 34, 16, {2, 0, 34, 16}, 16, 8, NM_IMAGEFILTER_Y2UV1TORGB},
        {false, 32, 16, {2, 1, 32, 15}, 15, 7, NM_IMAGEFILTER_Y2UV1TORGB},
        {true, 32, 16, {2, 1, 32, 15}, 15, 7, NM_IMAGEFILTER_Y2UV1TORGB},
        {false, 32, 16, {2, 1, 32, 15}, 15, 7, NM_IMAGEFILTER_Y2UV1TORGB_RRA},
    };
    int slot = 0;
    for (const PLANE_CASE &c : cases) {
        const int luma = PlaneGraph(g, c.Wide, 1, c.LumaWidth, c.LumaHeight, LumaSample);
        const int chroma = PlaneGraph(g, c.Wide, 2, c.ChromaWidth, c.ChromaHeight, ChromaSample);
        const int width = int(c.Part.right - c.Part.left), height = int(c.Part.bottom - c.Part.top);
        const int part = CreateSubGraph(int(c.Part.left), int(c.Part.top), width, height, luma);
        g.Made->push_back(part);
        const int out = Drawable(g, Pixels(width, height, NimbalTest::Argb(255, 255, 0, 255)));
        if (c.Kind == NM_IMAGEFILTER_Y2UV1TORGB_RRA)
            ApplyImageFilterRect(part, out, 0, 0, width / 2, height, 0, 0, c.Kind, chroma);
        else
            ApplyImageFilterTo(part, out, c.Kind, chroma);
        DrawImage(x + slot % 2 * 32, y + slot / 2 * 16, out, c.Kind == NM_IMAGEFILTER_Y2UV1TORGB_RRA ? 1 : 0);
        slot++;
    }
}

// ---- The table -----------------------------------------------------------------------------

// How far two renderers' pictures of a scene may part: the largest difference of a channel
// at any pixel of the scene's cell; -1 compares nothing.
constexpr int kNotCompared = -1;

struct SCENE
{
    const char *Name;
    void (*Draw)(const GRAPHS &, int x, int y);
    int SoftwareD3D9, SoftwareD3D11, D3D9D3D11;
};

// Software blends with its tables and shifts, which stop a level or two short where the devices
// round (its Parts give 254 for a full white over black); the devices agree exactly wherever
// one call is meant to draw one picture.
const SCENE kScenes[] = {
    // First, so that their cells stay at the left of the frame as scenes are added: on Wine's
    // Direct3D 9 device where a line's end pixel falls varied across the frame, and discs drawn
    // as lines lost pixels at its left.
    {"discs of radius 1 to 30", Discs, 0, 0, 0},
    {"rings of radius 1 to 30", Rings, 0, 0, 0},
    // The half-strength box: software's shift by 8 against the devices' division by 255.
    {"boxes", Boxes, 1, 1, 0},
    // Software has no vertex rasteriser: caller vertex lists draw nothing there.
    {"lines", Lines, kNotCompared, kNotCompared, 0},
    {"circles", Circles, 0, 0, 0},
    {"triangles", Triangles, kNotCompared, kNotCompared, 0},
    // Images with alpha blend through software's tables.
    {"plain images", PlainImages, 2, 2, 0},
    {"images at float positions", FloatImages, 2, 2, 0},
    {"stretched images", StretchedImages, 2, 2, 0},
    // Software turns by its own mapping, whose right-angle turns land a pixel right of and
    // below the devices' (column i of row j of a 5 x 3 image at x = 101 - j about x 100).
    {"turned images", TurnedImages, kNotCompared, kNotCompared, 0},
    {"mirrored images", MirroredImages, 2, 2, 0},
    // Software's quad rasteriser maps its texels by its own rule: a mirrored or turned quad
    // takes its texels half a texel apart from the devices', split along its diagonal.
    {"free quads", FreeQuads, kNotCompared, kNotCompared, 0},
    // Software draws no simple quads.
    {"simple quads", SimpleQuads, kNotCompared, kNotCompared, 0},
    // Software's integer blend steps: up to 4 levels short in modes 10 and 11.
    {"the blend modes software has", SoftwareBlendModes, 4, 4, 0},
    // Software draws nothing in the other modes.
    {"blend modes 5 to 22", BlendModesFrom5, kNotCompared, kNotCompared, 0},
    {"blend modes 23 to 37", BlendModesFrom23, kNotCompared, kNotCompared, 0},
    // Software draws into no target with alpha.
    {"mode 0 into a target with alpha", ModeZeroIntoAlphaTarget, kNotCompared, kNotCompared, 0},
    // Draw brightness through software's product table.
    {"draw brightness", DrawBrightness, 2, 2, 0},
    {"a draw target drawn back", DrawTargetDrawnBack, 2, 2, 0},
    {"read-back", ReadBack, 1, 1, 0},
    {"a mask", Mask, 1, 1, 0},
    // The devices filter in floating point, the CPU in fixed point: blurs and gradient maps
    // part by up to 4 levels.
    {"filters in place", FiltersInPlace, 4, 4, 0},
    {"filters into a moved rectangle", FiltersMoved, 4, 4, 0},
    // Hue moves part by up to 5 levels from the CPU's, and by 3 between the two devices'
    // passes.
    {"hue moves", HueMoves, 5, 5, 3},
    {"text", Text, 0, 0, 0},
    // The CPU converts a movie's planes with its own integer rounding, the devices' pass in
    // floating point: up to 5 levels; the two devices' passes within 2.
    {"a movie", Movie, 5, 5, 2},
    // The CPU's fixed point and the devices' floating point: up to 3 levels where a premultiplied
    // colour is divided back out, as each device's filter test holds them to the CPU.
    {"filter cases past the whole image", FilterCases, 4, 4, 0},
    {"image blends", ImageBlends, 4, 4, 0},
    // One colour at alpha 128: software's blend table against the devices' division.
    {"half-transparent quads", HalfTransparentQuads, 2, 2, 0},
    // Through software's alpha-blend tables, as the plain images.
    {"mirrored rotated images", MirroredRotatedImages, 2, 2, 0},
    // Software's mapping starts a scaled rotated image's blocks a pixel right of and below the
    // devices' (a 6 x 4 image at scale 3 about x 12: its first block at 4, the devices' at 3),
    // unmirrored as mirrored, and its rotated draw blends an image with alpha by its alpha even
    // without transparency: the devices are held to each other.
    {"mirrored rotated images at scales 3 and 5", MirroredRotatedImagesScaled, kNotCompared, kNotCompared, 0},
    // Drawn, read back, copied and saved, every renderer shows the same colours exactly.
    {"one- and two-channel graphs", ChannelGraphs, 0, 0, 0},
    // Software keeps no channels: its one- and two-channel graphs are colour graphs that show
    // every channel drawn into them, and a CPU image of one or two channels becomes grey there.
    // The devices show the channels a graph has and full for the others, alike to the level.
    {"one- and two-channel graphs of every depth", ChannelGraphsOfEveryDepth, kNotCompared, kNotCompared, 0},
    // Likewise: software's colour graphs take every channel filled or cleared into them.
    {"one- and two-channel graphs filled and cleared", ChannelGraphsFilledAndCleared, kNotCompared, kNotCompared, 0},
    // The CPU converts in 15-bit fixed point and truncates, the devices' passes in floating point
    // and round: up to 2 levels; the two devices' passes agree.
    {"YUV filters of plane graphs", PlaneYuvFilters, 2, 2, 0},
    // Software wipes through blend graphs of one byte a pixel only: its draws through the colour
    // blend graphs of this scene fail.
    {"one- and two-channel graphs through blend graphs", ChannelGraphsThroughBlendGraphs, kNotCompared, kNotCompared,
     0},
    // Software's blend image only wipes: its cross-fades and alpha cuts fail.
    {"cross-fades and alpha cuts through blend graphs", CrossFadesAndAlphaCuts, kNotCompared, kNotCompared, 0},
    // Software's draws through colour blend graphs fail.
    {"wipes through colour blend graphs", WipesThroughColourBlendGraphs, kNotCompared, kNotCompared, 0},
    // Software's blend table scales the image by a 256th short of the devices' division.
    {"wipes through one-byte blend graphs", WipesThroughOneByteBlendGraphs, 2, 2, 0},
    // Fills and clears store the colour itself on every renderer.
    {"graphs filled and cleared", GraphsFilledAndCleared, 0, 0, 0},
    // Every renderer walks one circle and clips its spans to the same visible rows and columns.
    {"discs and rings far larger than the screen", HugeDiscsAndRings, 0, 0, 0},
    {"fills past a graph's edge", FillsPastTheGraphsEdge, 0, 0, 0},
};
static_assert(std::size(kScenes) <= size_t(kColumns * kRows));

// ---- The renderers -------------------------------------------------------------------------

int StartRenderer(int version, const wchar_t *title)
{
    NimbalTest::PrepareEngineWindow(title);
    if (SelectDirect3DVersion(version) != 0 || SetScreenMode(kWidth, kHeight, 32, 0) != 0)
        return -1;
    return InitializeEngine();
}

int StartSoftware()
{
    return StartRenderer(0, L"NimbalAgreeSoftware") == 0 && ActiveGraphicsBackend == GRAPHICS_BACKEND_NONE ? 0 : -1;
}

int StartDirect3D9Ex()
{
    return StartRenderer(2, L"NimbalAgreeD3D9") == 0 && ActiveGraphicsBackend == GRAPHICS_BACKEND_D3D9 ? 0 : -1;
}

int StartDirect3D11()
{
    return NimbalTest::StartEngineWithDirect3D11(kWidth, kHeight);
}

// The software screen as the window shows it after the present.
std::vector<uint32_t> PresentSoftware()
{
    return NimbalTest::PresentAndReadWindow(kWidth, kHeight);
}

std::vector<uint32_t> PresentDirect3D9()
{
    return NimbalTest::PresentAndReadScreen();
}

std::vector<uint32_t> PresentDirect3D11()
{
    return NimbalTest::PresentAndReadScreen11();
}

struct RENDERER
{
    const char *Name;
    int (*Start)();
    std::vector<uint32_t> (*Present)();
};
const RENDERER kRenderers[] = {
    {"software", StartSoftware, PresentSoftware},
    {"Direct3D 9Ex", StartDirect3D9Ex, PresentDirect3D9},
    {"Direct3D 11", StartDirect3D11, PresentDirect3D11},
};

// Each scene from the same start: default settings, its cell striped so that blending shows.
void ResetCell(int x, int y)
{
    SetDrawTarget(-2);
    SetBlendMode(0, 255);
    SetDrawTint(255, 255, 255);
    SetTextureFilterMode(0);
    ClipToCell(x, y);
    DrawRectangleFilled(x, y, x + kCell, y + kCell, Color(0x2850C8));
    for (int i = 0; i < kCell / 8; i++)
        DrawRectangleFilled(x + i * 8, y, x + i * 8 + 4, y + kCell, MakeScreenColor(i * 32, 255 - i * 32, 128));
}

using SCENE_DRAW = std::function<void(const GRAPHS &, int x, int y)>;

// The scenes each in its cell, left to right and then down, on the renderer started afresh
// (`started` runs right after the start), and the frame as the renderer presents it.
std::vector<uint32_t> DrawFrame(const RENDERER &renderer, const std::vector<SCENE_DRAW> &scenes,
                                const std::function<void()> &started = nullptr)
{
    std::vector<uint32_t> frame;
    if (renderer.Start() != 0) {
        ADD_FAILURE() << renderer.Name << " did not start";
        ShutdownEngine();
        return frame;
    }
    if (started)
        started();
    std::vector<int> made;
    const GRAPHS g = LoadGraphs(made);
    SetDrawTarget(-2);
    SetDrawClipRect(0, 0, kWidth, kHeight);
    DrawRectangleFilled(0, 0, kWidth, kHeight, Color(0));
    for (size_t s = 0; s < scenes.size(); s++) {
        const int x = int(s) % kColumns * kCell, y = int(s) / kColumns * kCell;
        ResetCell(x, y);
        scenes[s](g, x, y);
    }
    SetDrawTarget(-2);
    frame = renderer.Present();
    ShutdownEngine();
    return frame;
}

int Channel(uint32_t color, int shift)
{
    return int(color >> shift & 0xFF);
}

// The rectangle of `width` x `height` at (x0, y0) of two frames agrees within `bound` in every
// channel of every pixel; false when it does not.
bool ExpectAreasAgree(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, int x0, int y0, int width,
                      int height, int bound, const std::string &what)
{
    int beyond = 0, largest = 0, firstX = -1, firstY = -1;
    uint32_t firstA = 0, firstB = 0;
    for (int y = y0; y < y0 + height; y++)
        for (int x = x0; x < x0 + width; x++) {
            const uint32_t pa = a[size_t(y) * kWidth + size_t(x)], pb = b[size_t(y) * kWidth + size_t(x)];
            int difference = 0;
            for (int shift : {16, 8, 0})
                difference = std::max(difference, std::abs(Channel(pa, shift) - Channel(pb, shift)));
            largest = std::max(largest, difference);
            if (difference > bound && beyond++ == 0) {
                firstX = x - x0;
                firstY = y - y0;
                firstA = pa;
                firstB = pb;
            }
        }
    EXPECT_EQ(beyond, 0) << what << ": pixels more than " << bound << " apart, up to " << largest
                         << "; the first at (" << firstX << ", " << firstY << ") of the area: " << std::hex << firstA
                         << " against " << firstB;
    return beyond == 0;
}

// Cell `cell` of two frames agrees within `bound`.
void ExpectCellsAgree(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, size_t cell, int bound,
                      const std::string &what)
{
    ExpectAreasAgree(a, b, int(cell) % kColumns * kCell, int(cell) / kColumns * kCell, kCell, kCell, bound, what);
}

// The frames as they were presented, to look at.
void WriteFrames(const std::vector<std::vector<uint32_t>> &frames, const std::vector<std::wstring> &files)
{
    for (size_t r = 0; r < frames.size() && r < files.size(); r++) {
        std::vector<uint32_t> opaque = frames[r];
        for (uint32_t &pixel : opaque)
            pixel |= 0xFF000000u;
        NimbalTest::WriteTestFile(files[r].c_str(), NimbalTest::EncodePng(kWidth, kHeight, opaque));
    }
}

// The renderers compared, and the bound of a scene that holds them.
struct PAIR
{
    int A, B;
    int SCENE::*Bound;
};
const PAIR kPairs[] = {{0, 1, &SCENE::SoftwareD3D9}, {0, 2, &SCENE::SoftwareD3D11}, {1, 2, &SCENE::D3D9D3D11}};

TEST(RenderersAgree, EveryScenePresentsTheSamePictureWithinItsBound)
{
    std::vector<SCENE_DRAW> scenes;
    for (const SCENE &scene : kScenes)
        scenes.push_back(scene.Draw);
    std::vector<std::vector<uint32_t>> frames;
    for (const RENDERER &r : kRenderers) {
        frames.push_back(DrawFrame(r, scenes));
        ASSERT_EQ(frames.back().size(), size_t(kWidth) * kHeight) << r.Name << ": what it presented";
    }
    for (size_t s = 0; s < std::size(kScenes); s++)
        for (const PAIR &pair : kPairs)
            if (kScenes[s].*pair.Bound != kNotCompared)
                ExpectCellsAgree(frames[size_t(pair.A)], frames[size_t(pair.B)], s, kScenes[s].*pair.Bound,
                                 std::string(kScenes[s].Name) + ", " + kRenderers[pair.A].Name + " against " +
                                     kRenderers[pair.B].Name);
    if (HasFailure())
        WriteFrames(frames, {L"agree-software.png", L"agree-d3d9.png", L"agree-d3d11.png"});
}

// ---- Stretched draws at texel ties -----------------------------------------------------------

// Where a stretched draw puts a pixel's centre exactly on the edge between two texels, the pixel
// takes the texel on its left (above it) on the screen: the one its left (top) edge lies in,
// where software samples. Each scene fills a frame of its own.

// A graph without alpha of colours at random, so that a texel taken from its neighbour shows.
int TieGraph(const GRAPHS &g, int width, int height, uint32_t seed)
{
    const Pixels pixels = NimbalTest::TestPixels(width, height, seed, -1, false);
    const int graph = ColorGraph(g, false, width, height);
    const BASEIMG image = pixels.View();
    const RECT whole = {0, 0, width, height};
    Graphics_Image_BlitSourceToGraph(&whole, 0, 0, graph, &image, nullptr, 0, 0, 0, 0);
    return graph;
}

// A graph of the target's pixels: columns and rows of colours at random drawn at (0, 0) and
// read back.
int ReadBackGraph(const GRAPHS &g, int width, int height, uint32_t seed)
{
    const Pixels colours = NimbalTest::TestPixels(width, height, seed, -1, false);
    for (int py = 0; py < height; py++)
        for (int px = 0; px < width; px++)
            DrawRectangleFilled(px, py, px + 1, py + 1, Color(colours.At(px, py) & 0xFFFFFF));
    const int graph = ColorGraph(g, false, width, height);
    CopyDrawTargetToGraph(0, 0, width, height, graph);
    return graph;
}

void WholeFrame()
{
    SetDrawClipRect(0, 0, kWidth, kHeight);
    DrawRectangleFilled(0, 0, kWidth, kHeight, Color(0x2850C8));
}

// An image and its blend graph, 48 x 8 each, stretched to 73 x 10 in every blend mode: the
// centre of column 36 falls on the edge of texels 23 and 24 of both, those of rows 2 and 7 on the
// edges at rows 2 and 6. Direct3D 9 has no blend-graph form of mode 11, the multiply toward white.
void BlendImageTies(const GRAPHS &g, int, int)
{
    WholeFrame();
    const int image = TieGraph(g, 48, 8, 301), blend = TieGraph(g, 48, 8, 302);
    for (int mode = 0; mode < 38; mode++) {
        if (mode == 11)
            continue;
        const int left = mode % 8 * 80 + mode / 8, top = mode / 8 * 12;
        SetBlendMode(mode, 200);
        SetDrawBlendImage(blend, 0, 128);
        DrawImageStretched(left, top, left + 73, top + 10, image, 1);
    }
    SetDrawBlendImage(-1, 0, 0);
    SetBlendMode(0, 255);
}

// Graphs read back from the target stretched from 128 columns to 300: the centres of columns 37,
// 112, 187 and 262 fall on texel edges 16, 48, 80 and 112. At several places, mirrored too.
void ReadBackTies(const GRAPHS &g, int, int)
{
    WholeFrame();
    const int graph = ReadBackGraph(g, 128, 8, 303);
    WholeFrame();
    for (int i = 0; i < 6; i++) {
        const int left = i % 2 * 333 + i, top = i / 2 * 40 + 20;
        if (i < 4)
            DrawImageStretched(left, top, left + 300, top + 16, graph, 0);
        else
            DrawImageStretched(left + 300, top, left, top + 16, graph, 0);
    }
}

// Through a mask, images 64 rows high stretched to 201 (the centre of row 100 falls on the edge
// of rows 31 and 32), whole in the frame and cut by its bottom edge; and 64 columns wide.
void MaskTies(const GRAPHS &g, int, int)
{
    WholeFrame();
    const int high = TieGraph(g, 6, 64, 304), wide = TieGraph(g, 64, 4, 305);
    NimbalTest::MakeMaskScreen([](int mx, int my) { return uint8_t(mx % 7 == 3 || my % 9 == 4); }, 0, kWidth,
                               kHeight);
    for (int i = 0; i < 8; i++) {
        const int left = i * 24, top = i < 4 ? 40 + i * 2 : 100 + i * 3;
        DrawImageStretched(left, top, left + 18, top + 201, high, 0);
    }
    for (int i = 0; i < 12; i++) {
        const int left = 200 + i % 2 * 220 + i, top = i / 2 * 20;
        DrawImageStretched(left, top, left + 201, top + 12, wide, 0);
    }
    NimbalTest::EndMaskScreen();
}

// Shrunk by 2, every pixel's centre falls on a texel edge, and its left (top) edge lies in the
// texel on its left (above it): plain and mirrored, read back, and through a mask.
void HalvedTies(const GRAPHS &g, int, int)
{
    WholeFrame();
    const int readBack = ReadBackGraph(g, 64, 32, 305);
    WholeFrame();
    const int image = TieGraph(g, 64, 32, 306);
    for (int i = 0; i < 8; i++) {
        const int left = i * 75 + i % 3, top = 10 + i % 2 * 5, graph = i % 2 ? readBack : image;
        if (i < 4)
            DrawImageStretched(left, top, left + 32, top + 16, graph, 0);
        else
            DrawImageStretched(left + 32, top + 16, left, top, graph, 0);
    }
    NimbalTest::MakeMaskScreen([](int mx, int my) { return uint8_t((mx / 5 + my / 3) % 2); }, 0, kWidth, kHeight);
    for (int i = 0; i < 4; i++) {
        const int left = i * 75 + i, top = 60 + i;
        DrawImageStretched(left, top, left + 32, top + 16, i % 2 ? readBack : image, 0);
        DrawImageStretched(left + 72, top + 56, left + 40, top + 40, i % 2 ? image : readBack, 0);
    }
    NimbalTest::EndMaskScreen();
}

// Each renderer rounds a texture coordinate its own way, so that a sample exactly on a texel
// edge could go to either texel; they all send it to the texel on the pixel's left (above it).
TEST(RenderersAgree, StretchedDrawsTakeTheSameTexelAtATie)
{
    const SCENE scenes[] = {
        // Software's blend image only wipes, and software draws nothing in modes above 11.
        {"a blend-image draw stretched 48 to 73 in every blend mode", BlendImageTies, kNotCompared, kNotCompared, 0},
        // Software samples at a pixel's left (top) edge, the devices at its centre: at scales that
        // are not whole they take different texels away from the ties too.
        {"read-back graphs stretched 128 to 300", ReadBackTies, kNotCompared, kNotCompared, 0},
        {"images stretched 64 to 201 through a mask", MaskTies, kNotCompared, kNotCompared, 0},
        // At half size a pixel's left edge lies in the texel left of its centre: one picture.
        {"graphs shrunk by 2, plain, mirrored and through a mask", HalvedTies, 0, 0, 0},
    };
    for (size_t s = 0; s < std::size(scenes); s++) {
        const SCENE &scene = scenes[s];
        std::vector<std::vector<uint32_t>> frames;
        for (const RENDERER &r : kRenderers) {
            frames.push_back(DrawFrame(r, {scene.Draw}));
            ASSERT_EQ(frames.back().size(), size_t(kWidth) * kHeight) << r.Name << ": what it presented";
        }
        bool agree = true;
        for (const PAIR &pair : kPairs)
            if (scene.*pair.Bound != kNotCompared)
                agree &= ExpectAreasAgree(frames[size_t(pair.A)], frames[size_t(pair.B)], 0, 0, kWidth, kHeight,
                                          scene.*pair.Bound,
                                          std::string(scene.Name) + ", " + kRenderers[pair.A].Name + " against " +
                                              kRenderers[pair.B].Name);
        if (!agree) {
            const std::wstring n = L"ties-" + std::to_wstring(s);
            WriteFrames(frames, {n + L"-software.png", n + L"-d3d9.png", n + L"-d3d11.png"});
        }
    }
}

// A draw through a blend graph, text, then the same draw again a few rows lower: the text takes
// the blend graph off its glyphs and puts it back, of the type and with the parameters the program
// set, so the second draw presents the first's pixels exactly. Each row of the table is a cell of
// one frame; the images are drawn where the cell's stripes run straight down, over the same
// background. Software draws only its wipes (its cross-fades and alpha cuts fail), alike before
// and after the text.
TEST(RenderersAgree, TextBetweenTwoDrawsThroughABlendGraphLeavesTheSecondAsTheFirst)
{
    struct BLEND_SETTING
    {
        const char *Name;
        int Type;
        int First, Second;   // the type's parameters
    };
    const BLEND_SETTING settings[] = {
        {"cross-fade at 128", 0, 128, 0},
        {"wipe at border 100, range 60", 1, 100, 60},
        {"alpha cut", 2, 0, 0},
    };
    // The images at y + 2 and y + 40, the text between them.
    constexpr int kFirstY = 2, kSecondY = 40, kDrawnWidth = 2 * kBlendSide + 4;
    std::vector<SCENE_DRAW> scenes;
    for (const BLEND_SETTING &setting : settings)
        scenes.push_back([&setting](const GRAPHS &, int x, int y) {
            const BLEND_GRAPHS b = LoadBlendGraphs();
            const auto draw = [&](int top) {
                DrawImage(x + 2, y + top, b.Image, 1);
                DrawImage(x + 6 + kBlendSide, y + top, b.Opaque, 0);
            };
            if (setting.Type == 0)
                SetDrawBlendImage(b.OneByte, 0, setting.First);
            else if (setting.Type == 1)
                SetDrawBlendImage(b.OneByte, 1, setting.First, setting.Second);
            else
                SetDrawBlendImage(b.OneByte, 2);
            draw(kFirstY);
            const int font = GetDefaultFontHandle();
            EXPECT_EQ(Font_GetHandleData(font)->UseTextureCache, ActiveGraphicsBackend != GRAPHICS_BACKEND_NONE);
            EXPECT_EQ(DrawTextWithFontW(x + 2, y + 16, L"Ag9", -1, Color(0xFFFFFF), font, 0, 0), 0);
            draw(kSecondY);
            SetDrawBlendImage(-1, 0, 0);
        });
    for (const RENDERER &r : kRenderers) {
        const std::vector<uint32_t> frame = DrawFrame(r, scenes);
        ASSERT_EQ(frame.size(), size_t(kWidth) * kHeight) << r.Name << ": what it presented";
        for (size_t s = 0; s < std::size(settings); s++) {
            const int x0 = int(s) % kColumns * kCell, y0 = int(s) / kColumns * kCell;
            int differ = 0;
            uint32_t before = 0, after = 0;
            for (int y = 0; y < kBlendSide; y++)
                for (int x = x0 + 2; x < x0 + 2 + kDrawnWidth; x++) {
                    const uint32_t first = frame[size_t(y0 + kFirstY + y) * kWidth + size_t(x)] & 0xFFFFFF;
                    const uint32_t second = frame[size_t(y0 + kSecondY + y) * kWidth + size_t(x)] & 0xFFFFFF;
                    if (first != second && differ++ == 0)
                        before = first, after = second;
                }
            EXPECT_EQ(differ, 0) << r.Name << ", " << settings[s].Name << ": pixels that differ after the text, the first "
                                 << std::hex << before << " then " << after;
        }
    }
}

// ---- Direct3D 9's fixed-function stages ------------------------------------------------------

// Graphs of one and two channels drawn as 3D vertex lists whose preparation flags may add
// specular: plainly, tinted, inverted (mode 10) and multiplied toward white (mode 11). Two graphs
// of the same channels follow each other, so that only the texture changes between them.
void ChannelGraphsAsLists(const GRAPHS &g, int x, int y, uint32_t listFlags)
{
    std::vector<int> graphs;
    for (int channels : {1, 2}) {
        const int graph = ChannelTarget(g, channels, 8, false, 12, 12);
        SetDrawTarget(graph);
        DrawRectangleFilled(0, 0, 12, 12, Color(0xC86432));
        DrawRectangleFilled(3, 3, 9, 9, Color(0x28B4FA));
        graphs.push_back(graph);
        graphs.push_back(ChannelUpload(g, channels, 12, 12));
    }
    SetDrawTarget(-2);
    ClipToCell(x, y);
    for (int setting = 0; setting < 4; setting++) {
        SetDrawTint(255, setting == 1 ? 128 : 255, setting == 1 ? 64 : 255);
        SetBlendMode(setting == 2 ? 10 : setting == 3 ? 11 : 0, 200);
        for (size_t i = 0; i < graphs.size(); i++) {
            // Corners at the pixel edges, where this device samples, in the order the list's
            // texture corners take: top-left, top-right, bottom-left, bottom-right, then the
            // second triangle's bottom-left and top-right.
            const float left = float(x + 2 + int(i) * 15) - 0.5f, top = float(y + 2 + setting * 15) - 0.5f;
            const float xs[6] = {left, left + 12, left, left + 12, left, left + 12};
            const float ys[6] = {top, top, top + 12, top + 12, top + 12, top};
            VERTEX_TEX_2D list[6];
            for (int v = 0; v < 6; v++)
                list[v] = VERTEX_TEX_2D{xs[v], ys[v], 0.0f, 1.0f, 0xFFFFFFFF, 0.0f, 0.0f};
            Graphics_D3D9_Draw_VertexList2D(list, 6, D3DPT_TRIANGLELIST, graphs[i], listFlags, 1, 1, 0, 0, 0, 0);
        }
    }
    SetBlendMode(0, 255);
    SetDrawTint(255, 255, 255);
}

// As on a device without pixel shaders: the fixed-function programs draw everything.
void WithoutPixelShaders()
{
    const D3D9_SHADER_MODEL real = D3D9ShaderModel;
    D3D9ShaderModel = D3D9_SHADER_MODEL{};
    Graphics_D3D9_BuiltinShaders_Setup();
    D3D9ShaderModel = real;
    EXPECT_EQ(ProgrammableShaderUse, 0);
}

// Direct3D 9 draws through its fixed-function texture stages where its blend shaders do not
// serve: 3D draws with specular, and every draw on a device without pixel shaders (and draws
// through a blend graph always, which the scenes above hold to Direct3D 11). There a graph of
// one or two channels shows what the shaders show.
TEST(RenderersAgree, Direct3D9FixedStagesShowOneAndTwoChannelGraphsAsItsShadersDo)
{
    struct PATH
    {
        const char *Name;
        uint32_t ListFlags;
        bool Shaders;
    };
    const PATH paths[] = {
        {"the blend shaders", 0, true},
        // The preparation's specular bit sends 3D draws to the fixed stages.
        {"3D lists with specular", 0x400, true},
        {"a device without pixel shaders", 0, false},
    };
    struct PATH_SCENE
    {
        const char *Name;
        std::function<void(const GRAPHS &, int x, int y, uint32_t listFlags)> Draw;
        int Bound;
    };
    const PATH_SCENE scenes[] = {
        {"one- and two-channel graphs", [](const GRAPHS &g, int x, int y, uint32_t) { ChannelGraphs(g, x, y); }, 0},
        {"one- and two-channel graphs of every depth",
         [](const GRAPHS &g, int x, int y, uint32_t) { ChannelGraphsOfEveryDepth(g, x, y); }, 0},
        {"one- and two-channel graphs as 3D lists", ChannelGraphsAsLists, 0},
    };
    std::vector<std::vector<uint32_t>> frames;
    for (const PATH &path : paths) {
        std::vector<SCENE_DRAW> draws;
        for (const PATH_SCENE &scene : scenes)
            draws.push_back([&scene, &path](const GRAPHS &g, int x, int y) { scene.Draw(g, x, y, path.ListFlags); });
        frames.push_back(DrawFrame(kRenderers[1], draws, path.Shaders ? nullptr : WithoutPixelShaders));
        ASSERT_EQ(frames.back().size(), size_t(kWidth) * kHeight) << path.Name << ": what it presented";
    }
    for (size_t p = 1; p < std::size(paths); p++)
        for (size_t s = 0; s < std::size(scenes); s++)
            ExpectCellsAgree(frames[0], frames[p], s, scenes[s].Bound,
                             std::string(scenes[s].Name) + ", " + paths[p].Name + " against " + paths[0].Name);
    if (HasFailure())
        WriteFrames(frames, {L"paths-shaders.png", L"paths-specular.png", L"paths-fixed.png"});
}

// ---- Gathered sources ----------------------------------------------------------------------

uint8_t PackedSample(int px, int py, int c)
{
    return c == 0 ? LumaSample(px, py, 0) : ChromaSample(px, py, c - 1);
}

// What a YUV kind makes of a part of a graph, which the devices gather into a work graph at the
// origin first, is what it makes of the same pixels in a graph of their own, which they read as
// it is: with a chroma graph (planes of 8-bit channels and 32-bit graphs) and without one (Y, U
// and V in one 32-bit graph, which only the devices convert), with and without the alpha of the
// right half. Each result is drawn with its alpha over grey; the two must present the same.
TEST(RenderersAgree, AGatheredYuvSourceConvertsAsItsPixelsStandingAlone)
{
    struct GATHER_CASE
    {
        int Kind;
        bool Wide;
        bool DevicesOnly;
    };
    const GATHER_CASE cases[] = {
        {NM_IMAGEFILTER_Y2UV1TORGB, false, false},     {NM_IMAGEFILTER_Y2UV1TORGB, true, false},
        {NM_IMAGEFILTER_Y2UV1TORGB_RRA, false, false}, {NM_IMAGEFILTER_Y2UV2TORGB, true, true},
        {NM_IMAGEFILTER_Y2UV2TORGB_RRA, true, true},
    };
    // A 30 x 14 part at (2, 1) of a 32 x 16 graph, the chroma a half each way.
    constexpr int kPartX = 2, kPartY = 1, kPartWidth = 30, kPartHeight = 14;
    for (const RENDERER &r : kRenderers) {
        SCOPED_TRACE(r.Name);
        ASSERT_EQ(r.Start(), 0);
        const bool software = ActiveGraphicsBackend == GRAPHICS_BACKEND_NONE;
        std::vector<int> made;
        const GRAPHS g = {-1, -1, -1, -1, -1, -1, &made};
        SetDrawTarget(-2);
        SetDrawClipRect(0, 0, kWidth, kHeight);
        DrawRectangleFilled(0, 0, kWidth, kHeight, Color(0x808080));
        int slot = 0;
        for (const GATHER_CASE &c : cases) {
            const bool chroma = c.Kind == NM_IMAGEFILTER_Y2UV1TORGB || c.Kind == NM_IMAGEFILTER_Y2UV1TORGB_RRA;
            const int channels = chroma ? 1 : 3;
            const CHANNEL_SAMPLE sample = chroma ? CHANNEL_SAMPLE(LumaSample) : CHANNEL_SAMPLE(PackedSample);
            const int whole = PlaneGraph(g, c.Wide, channels, kPartX + kPartWidth, kPartY + kPartHeight + 1, sample);
            const int part = CreateSubGraph(kPartX, kPartY, kPartWidth, kPartHeight, whole);
            made.push_back(part);
            const int alone = PlaneGraph(g, c.Wide, channels, kPartWidth, kPartHeight, [&](int px, int py, int ch) {
                return sample(px + kPartX, py + kPartY, ch);
            });
            const int uv = chroma ? PlaneGraph(g, c.Wide, 2, kPartWidth / 2, kPartHeight / 2, ChromaSample) : -1;
            const bool right = c.Kind == NM_IMAGEFILTER_Y2UV1TORGB_RRA || c.Kind == NM_IMAGEFILTER_Y2UV2TORGB_RRA;
            const int width = right ? kPartWidth / 2 : kPartWidth;
            for (const int source : {part, alone}) {
                const int out = Drawable(g, Pixels(kPartWidth, kPartHeight, NimbalTest::Argb(255, 255, 0, 255)));
                const int result = ApplyImageFilterRect(source, out, 0, 0, width, kPartHeight, 0, 0, c.Kind, uv);
                if (!(software && c.DevicesOnly)) {
                    EXPECT_EQ(result, 0) << "kind " << c.Kind << (source == part ? ", gathered" : ", standing alone");
                }
                DrawImage(slot * 40, source == part ? 0 : 32, out, 1);
            }
            slot++;
        }
        const std::vector<uint32_t> frame = r.Present();
        ShutdownEngine();
        ASSERT_EQ(frame.size(), size_t(kWidth) * kHeight);
        for (int i = 0; i < slot; i++) {
            int differ = 0;
            for (int y = 0; y < kPartHeight; y++)
                for (int x = i * 40; x < i * 40 + kPartWidth; x++)
                    differ += (frame[size_t(y) * kWidth + size_t(x)] & 0xFFFFFF) !=
                                      (frame[size_t(y + 32) * kWidth + size_t(x)] & 0xFFFFFF)
                                  ? 1
                                  : 0;
            EXPECT_EQ(differ, 0) << "kind " << cases[i].Kind << (cases[i].Wide ? " of 32-bit graphs" : " of planes")
                                 << ": pixels that differ";
        }
    }
}

// ---- DDS files whose pitch field the data does not follow ---------------------------------------

constexpr int kDdsSide = 10;

// A 10 x 10 opaque A8R8G8B8 DDS of the pattern with the pitch flag and field `pitch`, its rows
// `padding` bytes apart more than packed.
std::vector<uint8_t> PatternDds(uint32_t pitch, int padding)
{
    NimbalTest::DdsLayout layout;
    layout.Width = layout.Height = kDdsSide;
    layout.Flags = 0x100F;
    layout.Pitch = pitch;
    for (int y = 0; y < kDdsSide; y++) {
        for (int x = 0; x < kDdsSide; x++)
            for (int shift : {0, 8, 16, 24})
                layout.Extension.push_back(uint8_t(PatternPixel(x, y, 255) >> shift));
        layout.Extension.insert(layout.Extension.end(), size_t(padding), 0x5A);
    }
    return NimbalTest::MakeDds(layout);
}

// Writers often put a wrong value in the pitch field: packed rows under the row plus 4, the size
// of all the data and 0 load on every renderer as the file with the right field does, and rows
// that a padding field pads show without their padding. 1:1 opaque copies: exact on every
// renderer.
TEST(RenderersAgree, DdsFilesWhosePitchFieldTheDataDoesNotFollowShowTheirPixels)
{
    constexpr uint32_t kRow = kDdsSide * 4;
    const struct
    {
        const wchar_t *File;
        uint32_t Pitch;
        int Padding;
    } files[] = {
        {L"pitch-right.dds", kRow, 0},
        {L"pitch-row-plus-4.dds", kRow + 4, 0},
        {L"pitch-whole-data.dds", kRow * kDdsSide, 0},
        {L"pitch-zero.dds", 0, 0},
        {L"pitch-padded.dds", kRow + 4, 4},
    };
    for (const auto &f : files)
        NimbalTest::WriteTestFile(f.File, PatternDds(f.Pitch, f.Padding));
    const SCENE_DRAW scene = [&files](const GRAPHS &, int x, int y) {
        for (size_t i = 0; i < std::size(files); i++) {
            const std::wstring wide(files[i].File);
            const int graph = LoadGraphFromFile(std::string(wide.begin(), wide.end()).c_str(), 0);
            EXPECT_GT(graph, 0) << std::string(wide.begin(), wide.end());
            DrawImage(x + 2 + int(i) * (kDdsSide + 2), y + 2, graph, 0);
        }
    };
    std::vector<std::vector<uint32_t>> frames;
    for (const RENDERER &r : kRenderers) {
        SCOPED_TRACE(r.Name);
        frames.push_back(DrawFrame(r, {scene}));
        ASSERT_EQ(frames.back().size(), size_t(kWidth) * kHeight);
        for (size_t i = 0; i < std::size(files); i++) {
            int wrong = 0;
            for (int y = 0; y < kDdsSide; y++)
                for (int x = 0; x < kDdsSide; x++)
                    wrong += (frames.back()[size_t(2 + y) * kWidth + 2 + i * (kDdsSide + 2) + size_t(x)] & 0xFFFFFF) !=
                             (PatternPixel(x, y, 255) & 0xFFFFFF);
            const std::wstring wide(files[i].File);
            EXPECT_EQ(wrong, 0) << std::string(wide.begin(), wide.end()) << ": pixels unlike the picture";
        }
    }
    ExpectCellsAgree(frames[0], frames[1], 0, 0, "software against Direct3D 9Ex");
    ExpectCellsAgree(frames[0], frames[2], 0, 0, "software against Direct3D 11");
}

}  // namespace
