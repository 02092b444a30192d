// Direct3D 11 against Direct3D 9 under Wine: the same scenes, drawn through the public calls
// on an engine started on each renderer, read back from what each presents, match within 2
// per channel. The scenes: the blend modes with tint and a parameter below 255 over a
// pattern, nearest and bilinear; filled, clipped and outlined rectangles; circles, discs and
// rings; an even image turned by a right angle, a scaled mirrored one, a mirrored stretch;
// trapezoids and caller vertex lists; blend images of each type. Draw targets of one, two and
// four channels read back channel by channel.
#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "NmGraphicsCircle.h"
#include "NmGraphicsD3D11State.h"
#include "NmCommon.h"
#include "NmHandle.h"
#include "Nimbal.h"

#include "NmTestDirect3D11.h"
#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestImages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

constexpr double kHalfPi = 1.5707963267948966;

// 16 x 16 pixels: colours that differ per pixel, alpha rising across the image.
std::vector<uint32_t> Pattern(int size, int alphaStep)
{
    std::vector<uint32_t> pixels;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            const uint32_t a = uint32_t((y * size + x) * alphaStep) & 0xFF;
            pixels.push_back(a << 24 | uint32_t(200 - x * 9) << 16 | uint32_t(30 + y * 12) << 8 |
                             uint32_t((x * y) & 0xFF));
        }
    return pixels;
}

struct GRAPHS
{
    int Image = -1;      // alpha rising from 0
    int Opaque = -1;     // no alpha
    int Blend = -1;      // a blend image: brightness rising across it
};

// Each scene starts from the same background and the default draw settings.
void Reset()
{
    SetDrawClipRect(0, 0, 640, 480);
    SetBlendMode(0, 255);
    SetDrawTint(255, 255, 255);
    SetTextureFilterMode(0);
    SetDrawBlendImage(-1, 0, 0);
    DrawRectangleFilled(0, 0, 640, 480, MakeScreenColor(40, 80, 200));
    // A pattern under the images, so that blending shows.
    for (int i = 0; i < 16; i++)
        DrawRectangleFilled(i * 40, 0, i * 40 + 20, 480, MakeScreenColor(i * 16, 255 - i * 16, 128));
}

struct SCENE
{
    const char *Name;
    std::function<void(const GRAPHS &)> Draw;
    // Where Direct3D 9 is not the model: puts the model's pixels into its frame.
    std::function<void(std::vector<uint32_t> &)> Model = nullptr;
};

// The screen's offset of float positions: Direct3D 9 puts a pixel's centre on whole
// coordinates, Direct3D 11 half a pixel further on; a program adds it to draw the same.
float FloatOffset()
{
    return GetFloatCoordMode() ? 0.5f : 0.0f;
}

struct DISC
{
    int X, Y, Radius;
    uint32_t Color;
};
const DISC kDiscs[] = {{100, 250, 40, 0xFF00FF}, {250, 250, 7, 0xFFFFFF}, {400, 250, 33, 0x00FFFF}};

// Direct3D 9 draws a disc's row spans as lines whose ends lie exactly on pixel corners, so its
// rasteriser's rounding drops the last pixel of some lower rows (at radius 40: rows 5, 20, 27
// and 31 below the centre). Direct3D 11's spans end inside their pixels: the traced spans.
void ModelDiscs(std::vector<uint32_t> &frame)
{
    for (const DISC &disc : kDiscs)
        Graphics_Circle_TraceDisc(disc.X, disc.Y, disc.Radius, 0, 0, true, RECT{0, 0, 640, 480},
                                  [&](int64_t row, int64_t first, int64_t last) {
                                      for (int64_t x = first; x <= last; x++)
                                          frame[size_t(row) * 640 + size_t(x)] = disc.Color;
                                  });
}

// A caller's vertex: screen position, colour, texture coordinates.
VERTEX2D Vertex(float x, float y, uint8_t r, uint8_t g, uint8_t b, uint8_t a, float u, float v)
{
    VERTEX2D vertex;
    vertex.X = x;
    vertex.Y = y;
    vertex.Z = 0.0f;
    vertex.Rhw = 1.0f;
    vertex.R = r;
    vertex.G = g;
    vertex.B = b;
    vertex.A = a;
    vertex.U = u;
    vertex.V = v;
    return vertex;
}

const SCENE kScenes[] = {
    {"blend modes, nearest",
     [](const GRAPHS &g) {
         for (int mode = 0; mode < 38; mode++) {
             SetBlendMode(mode, 200);
             SetDrawTint(255, 200, 150);
             DrawImage(8 + (mode % 12) * 48, 8 + (mode / 12) * 48, g.Image, 1);
             DrawImage(32 + (mode % 12) * 48, 8 + (mode / 12) * 48, g.Opaque, 0);
         }
     }},
    {"blend modes, bilinear and float positions",
     [](const GRAPHS &g) {
         SetTextureFilterMode(1);
         for (int mode = 0; mode < 38; mode++) {
             SetBlendMode(mode, 128);
             DrawImageFloat(8.5f + float(mode % 12) * 48, 8.25f + float(mode / 12) * 48, g.Image, 1);
         }
     }},
    {"rectangles filled, clipped and outlined",
     [](const GRAPHS &) {
         DrawRectangleFilled(10, 10, 60, 40, MakeScreenColor(255, 0, 0));
         DrawRectangleFilled(120, 70, 70, 50, MakeScreenColor(0, 255, 0));
         SetBlendMode(1, 100);
         DrawRectangleFilled(30, 20, 90, 60, MakeScreenColor(255, 255, 0));
         SetBlendMode(0, 255);
         SetDrawClipRect(200, 100, 260, 140);
         DrawRectangleFilled(180, 80, 300, 200, MakeScreenColor(255, 255, 255));
         SetDrawClipRect(0, 0, 640, 480);
         DrawRectangleOutline(300, 300, 340, 330, MakeScreenColor(255, 128, 0));
         DrawRectangleOutline(400, 330, 360, 300, MakeScreenColor(0, 128, 255));
     }},
    {"circles and rings",
     [](const GRAPHS &) {
         DrawDiscOrRing(200, 100, 30, MakeScreenColor(0, 255, 0), 0, 1);
         DrawDiscOrRing(300, 100, 30, MakeScreenColor(255, 255, 0), 0, 6);
         SetDrawClipRect(380, 80, 640, 480);
         DrawDiscOrRing(400, 100, 25, MakeScreenColor(255, 255, 255), 0, 1);
         SetDrawClipRect(0, 0, 640, 480);
         for (const DISC &disc : kDiscs)
             DrawDiscOrRing(disc.X, disc.Y, disc.Radius,
                            MakeScreenColor(int(disc.Color >> 16), int(disc.Color >> 8) & 0xFF, int(disc.Color & 0xFF)),
                            1, 1);
     },
     ModelDiscs},
    {"turned and mirrored images",
     [](const GRAPHS &g) {
         DrawImageRotated(100, 100, 1.0, kHalfPi, g.Opaque, 0, 0, 0);
         DrawImageRotated(200, 100, 2.0, 0.0, g.Image, 1, 1, 0);
         DrawImageStretched(360, 60, 300, 140, g.Opaque, 0);
     }},
    {"a trapezoid and caller vertex lists",
     [](const GRAPHS &g) {
         // Three tenths of a pixel on keep pixel centres off texel edges, where nearest sampling
         // could take either texel.
         const float o = FloatOffset(), q = o + 0.3f;
         // Bilinear: the grid's texture coordinates meet texel edges wherever they please.
         SetTextureFilterMode(1);
         DrawImageQuadFloat(40 + q, 40 + q, 200 + q, 40 + q, 260 + q, 180 + q, 10 + q, 180 + q, g.Image, 1);
         DrawImageQuadFloat(300 + q, 30 + q, 420 + q, 50 + q, 400 + q, 170 + q, 320 + q, 150 + q, g.Opaque, 0);
         SetTextureFilterMode(0);
         // A textured list with vertex colours, an untextured strip and a textured line list.
         const VERTEX2D triangles[6] = {
             Vertex(40 + q, 220 + q, 255, 255, 255, 255, 0, 0),  Vertex(200 + q, 220 + q, 255, 128, 0, 200, 1, 0),
             Vertex(40 + q, 380 + q, 0, 255, 128, 255, 0, 1),    Vertex(200 + q, 220 + q, 255, 128, 0, 200, 1, 0),
             Vertex(200 + q, 380 + q, 128, 128, 255, 100, 1, 1), Vertex(40 + q, 380 + q, 0, 255, 128, 255, 0, 1),
         };
         DrawUserVertices2D(triangles, 6, 4, g.Image, 1);
         const VERTEX2D strip[4] = {
             Vertex(260 + q, 220 + q, 255, 0, 0, 255, 0, 0), Vertex(400 + q, 240 + q, 0, 255, 0, 255, 0, 0),
             Vertex(250 + q, 360 + q, 0, 0, 255, 255, 0, 0), Vertex(420 + q, 380 + q, 255, 255, 0, 128, 0, 0),
         };
         DrawUserVertices2D(strip, 4, 5, -5, 1);
         // Line ends inside their pixels, away from the rasterisers' ties.
         const VERTEX2D lines[4] = {
             Vertex(450.2f + o, 220.1f + o, 255, 255, 255, 255, 0, 0),
             Vertex(600.2f + o, 220.1f + o, 255, 255, 255, 255, 1, 0),
             Vertex(450.2f + o, 230.1f + o, 255, 0, 0, 255, 0, 0.5f),
             Vertex(600.2f + o, 300.1f + o, 255, 255, 0, 255, 1, 0.5f),
         };
         DrawUserVertices2D(lines, 4, 2, g.Opaque, 0);
     }},
    {"blend images of each type",
     [](const GRAPHS &g) {
         SetDrawBlendImage(g.Blend, 0, 128);
         DrawImage(20, 20, g.Opaque, 0);
         SetDrawBlendImageType1(g.Blend, 128, 1);
         DrawImage(60, 20, g.Opaque, 0);
         SetDrawBlendImageType1(g.Blend, 128, 200);
         DrawImage(100, 20, g.Opaque, 0);
         SetDrawBlendImageType1(g.Blend, 255, 1);
         DrawImage(140, 20, g.Opaque, 0);
         SetDrawBlendImage(g.Blend, 2);
         DrawImage(180, 20, g.Image, 1);
         SetDrawBlendImage(-1, 0, 0);
     }},
};

GRAPHS LoadGraphs()
{
    GRAPHS g;
    NimbalTest::WriteTestFile(L"picture11.png", NimbalTest::EncodePng(16, 16, Pattern(16, 1)));
    std::vector<uint32_t> opaque = Pattern(16, 0);
    for (uint32_t &p : opaque)
        p |= 0xFF000000;
    NimbalTest::WriteTestFile(L"opaque11.png", NimbalTest::EncodePng(16, 16, opaque));
    std::vector<uint32_t> blend;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            const uint32_t v = uint32_t(x * 16 + y);
            blend.push_back(0xFF000000 | v << 16 | v << 8 | v);
        }
    NimbalTest::WriteTestFile(L"blend11.png", NimbalTest::EncodePng(16, 16, blend));
    g.Image = LoadGraphFromFile("picture11.png", 0);
    g.Opaque = LoadGraphFromFile("opaque11.png", 0);
    g.Blend = LoadGraphFromFile("blend11.png", 0);
    return g;
}

// Every scene's frame as the renderer presents it.
std::vector<std::vector<uint32_t>> DrawScenes(std::vector<uint32_t> (*present)())
{
    const GRAPHS g = LoadGraphs();
    std::vector<std::vector<uint32_t>> frames;
    for (const SCENE &scene : kScenes) {
        Reset();
        scene.Draw(g);
        frames.push_back(present());
    }
    Reset();
    return frames;
}

std::vector<uint32_t> Present11()
{
    return NimbalTest::PresentAndReadScreen11();
}

int Channel(uint32_t color, int shift)
{
    return int((color >> shift) & 0xFF);
}

TEST(D3D11Pictures, ScenesMatchDirect3D9)
{
    NimbalTest::PrepareEngineWindow(L"NimbalD3D11PictureTest");
    ASSERT_EQ(SelectDirect3DVersion(2), 0);
    ASSERT_EQ(InitializeEngine(), 0);
    ASSERT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
    auto expected = DrawScenes(NimbalTest::PresentAndReadScreen);
    ShutdownEngine();
    for (size_t s = 0; s < std::size(kScenes); s++)
        if (kScenes[s].Model != nullptr)
            kScenes[s].Model(expected[s]);

    ASSERT_EQ(NimbalTest::StartEngineWithDirect3D11(), 0);
    const auto actual = DrawScenes(Present11);
    NimbalTest::StopEngineWithDirect3D11();

    for (size_t s = 0; s < std::size(kScenes); s++) {
        SCOPED_TRACE(kScenes[s].Name);
        ASSERT_EQ(actual[s].size(), 640u * 480u);
        ASSERT_EQ(expected[s].size(), actual[s].size());
        int mismatches = 0, firstX = -1, firstY = -1;

        uint32_t firstExpected = 0, firstActual = 0;
        for (size_t i = 0; i < actual[s].size(); i++) {
            bool close = true;
            for (int shift : {16, 8, 0})
                close = close && std::abs(Channel(actual[s][i], shift) - Channel(expected[s][i], shift)) <= 2;
            if (!close && mismatches++ == 0) {
                firstX = int(i % 640);
                firstY = int(i / 640);
                firstExpected = expected[s][i];
                firstActual = actual[s][i];
            }
        }
        EXPECT_EQ(mismatches, 0) << "first at (" << firstX << ", " << firstY << "): " << std::hex << firstActual
                                 << " where Direct3D 9 shows " << firstExpected;
    }
}

// A 100 x 60 picture padded into a 128 x 64 texture: loaded at once and through a loader
// thread, each texture holds the picture with its last column and row repeated once beside
// it. Then 1000 draws of one graph go to the device in 3 draw calls (389 quads a batch).
TEST(D3D11Pictures, UploadsReadBackAsTheirSourceAndDrawsOfOneGraphShareCalls)
{
    ASSERT_EQ(NimbalTest::StartEngineWithDirect3D11(), 0);
    // As on a device that takes power-of-two textures only.
    GraphicsScreenState.TexturePow2Required = 1;
    GraphicsScreenState.TextureNonPow2Conditional = 0;
    std::vector<uint32_t> source;
    for (int y = 0; y < 60; y++)
        for (int x = 0; x < 100; x++)
            source.push_back(0xFF000000u | uint32_t(x * 2) << 16 | uint32_t(y * 4) << 8 | uint32_t((x + y) & 0xFF));
    NimbalTest::WriteTestFile(L"upload11.png", NimbalTest::EncodePng(100, 60, source));
    const int now = LoadGraphFromFile("upload11.png", 0);
    SetASyncLoadMode(1);
    const int queued = LoadGraphFromFile("upload11.png", 0);
    SetASyncLoadMode(0);
    for (int handle : {now, queued}) {
        SCOPED_TRACE(handle == now ? "at once" : "queued");
        int ignored = 0;
        ASSERT_EQ(QueryImageSize(handle, &ignored, &ignored), 0);
        const GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, 0);
        ASSERT_NE(graph, nullptr);
        const auto *record = static_cast<const GRAPH_TEXTURE_D3D11 *>(graph->DrawPieces[0].TexPiece->Texture);
        int width = 0, height = 0;
        const std::vector<uint32_t> texels = NimbalTest::ReadTexture11(record->Texture, 0, 0, &width, &height);
        ASSERT_EQ(width, 128);
        ASSERT_EQ(height, 64);
        int wrong = 0;
        for (int y = 0; y <= 60; y++)
            for (int x = 0; x <= 100; x++) {
                const uint32_t expected = source[size_t(y < 60 ? y : 59) * 100 + size_t(x < 100 ? x : 99)];
                wrong += (texels[size_t(y) * 128 + size_t(x)] & 0xFFFFFF) != (expected & 0xFFFFFF);
            }
        EXPECT_EQ(wrong, 0);
    }

    Graphics_Backend_TakeDrawCallCount_D3D11();
    for (int i = 0; i < 1000; i++)
        DrawImage(i % 500, i % 400, now, 0);
    Graphics_Backend_FlushVertices_Win(0);
    EXPECT_EQ(Graphics_Backend_TakeDrawCallCount_D3D11(), 3);
    NimbalTest::StopEngineWithDirect3D11();
}

// A box drawn into draw targets of one, two and four channels reads back channel by channel;
// the channels a target lacks read as full.
TEST(D3D11Pictures, ChannelTargetsReadBackTheirChannels)
{
    ASSERT_EQ(NimbalTest::StartEngineWithDirect3D11(), 0);
    struct Case {
        int Channels, Bits;
        DXGI_FORMAT Format;
        uint32_t Want;
    };
    const Case cases[] = {
        {1, 8, DXGI_FORMAT_R8_UNORM, 0xFF40FFFFu},
        {2, 8, DXGI_FORMAT_R8G8_UNORM, 0xFF4080FFu},
        {1, 16, DXGI_FORMAT_R16_UNORM, 0xFF40FFFFu},
        {4, 16, DXGI_FORMAT_R16G16B16A16_UNORM, 0xFF4080C0u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.Channels << " channels of " << c.Bits << " bits");
        GRAPH_CREATE_PARAM p;
        Graphics_Image_InitCreateParamsDrawable(&p, 32, 1);
        p.DrawableChannelCount = c.Channels;
        p.BitsPerChannel = c.Bits;
        const int graph = Graphics_Image_CreateBlankGraph(&p, 8, 8, 0, 0, 0, 0, 0);
        ASSERT_GT(graph, 0);
        const auto *record =
            static_cast<const GRAPH_TEXTURE_D3D11 *>(Graphics_Image_LookupGraph(graph, 0)->TexSet->Pieces[0].Texture);
        D3D11_TEXTURE2D_DESC desc = {};
        record->Texture->GetDesc(&desc);
        ASSERT_EQ(desc.Format, c.Format);
        ASSERT_EQ(SetDrawTarget(graph), 0);
        ASSERT_EQ(DrawRectangle(0, 0, 8, 8, MakeScreenColor(0x40, 0x80, 0xC0), 1), 0);
        EXPECT_EQ(uint32_t(ReadScreenPixel(3, 5)), c.Want);
        ASSERT_EQ(SetDrawTarget(-2), 0);
        Handle_Delete(graph, 0, 0);
    }
    NimbalTest::StopEngineWithDirect3D11();
}

}  // namespace
