// What Wine's 9Ex device shows after PresentScreen, for the engine started as a game starts it:
// images that bring their own mip levels, uploaded into a part of a texture and into pieces
// (also block data), copies of the screen into graphs, sub-graphs as draw targets and lock
// sources, parts of a sheet's cells, discs of every radius, and caller vertex lists; corners on
// pixel edges for every kind of quad and list; an image's alpha in a target with alpha; and
// device calls that fail.
#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmGraphicsCircle.h"
#include "NmGraphicsD3D9.h"
#include "NmHandle.h"
#include "Nimbal.h"

#include "NmRecordingD3D9Device.h"
#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestImageFiles.h"
#include "NmTestImages.h"
#include "NmTestLog.h"
#include "NmTestProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

constexpr int kWidth = 640, kHeight = 480;

class EngineRun : public testing::Environment
{
public:
    void SetUp() override
    {
        NimbalTest::PrepareEngineWindow(L"NimbalPresentedTest");
        ASSERT_EQ(SelectDirect3DVersion(2), 0);
        ASSERT_EQ(InitializeEngine(), 0);
        ASSERT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
        ASSERT_EQ(SetDrawTarget(-2), 0);
    }
    void TearDown() override { ShutdownEngine(); }
};
testing::Environment *const Engine = NimbalTest::AddProgramEnvironment(__FILE__, new EngineRun);

class Presented : public testing::Test
{
protected:
    void SetUp() override
    {
        savedSettings_ = GraphCreateSettings;
        SetDrawTarget(-2);
        SetTextureFilterMode(0);
        SetBlendMode(0, 255);
        ClearToBlack();
    }
    void TearDown() override
    {
        GraphCreateSettings = savedSettings_;
        SetDrawTarget(-2);
        for (int handle : handles_)
            Handle_Delete(handle, 0, 0);
    }

    static void ClearToBlack()
    {
        SetDrawClipRect(0, 0, kWidth, kHeight);
        DrawRectangle(0, 0, kWidth, kHeight, MakeScreenColor(0, 0, 0), 1);
    }
    int Keep(int handle)
    {
        if (handle > 0)
            handles_.push_back(handle);
        return handle;
    }
    // A drawable graph of that size, filled with one colour.
    int DrawableGraph(int width, int height, uint32_t rgb)
    {
        GRAPH_CREATE_PARAM param;
        Graphics_Image_InitCreateParamsFromSettings(&param);
        Graphics_Image_InitCreateParamsDrawable(&param, 32, 0);
        const int graph = Keep(Graphics_Image_CreateBlankGraph(&param, width, height, 0, 0, 0, 0, 0));
        if (graph > 0 && SetDrawTarget(graph) == 0) {
            DrawRectangle(0, 0, width, height, MakeScreenColor(rgb >> 16, rgb >> 8 & 0xFF, rgb & 0xFF), 1);
            SetDrawTarget(-2);
        }
        return graph;
    }

    static uint32_t At(const std::vector<uint32_t> &screen, int x, int y)
    {
        return screen.at(size_t(y) * kWidth + size_t(x));
    }

    GRAPH_CREATE_SETTINGS savedSettings_;
    std::vector<int> handles_;
};

::testing::AssertionResult Near(uint32_t actual, uint32_t expected, int tolerance)
{
    for (int shift : {16, 8, 0})
        if (std::abs(int(actual >> shift & 0xFF) - int(expected >> shift & 0xFF)) > tolerance)
            return ::testing::AssertionFailure() << std::hex << actual << " is not " << expected;
    return ::testing::AssertionSuccess();
}

// ---- Images that bring their mip levels ------------------------------------------------------

constexpr int kMipWidth = 100, kMipHeight = 8, kMipLevels = 4;

// Opaque, and different per level and per pixel.
uint32_t MipPixel(int level, int x, int y)
{
    return 0xFF000000u | uint32_t(level * 36) << 16 | uint32_t(x * 2 + 30) << 8 | uint32_t(y * 25 + level);
}

// A 100 x 8 A8R8G8B8 DDS with 4 levels.
std::vector<uint8_t> MipDds()
{
    NimbalTest::DdsLayout layout;
    layout.Width = kMipWidth;
    layout.Height = kMipHeight;
    layout.Flags = 0x1007 | 0x20000;       // with the mip count
    layout.MipCount = kMipLevels;
    layout.Caps = 0x1000 | 0x400000 | 0x8;  // texture, mip map, complex
    for (int level = 0; level < kMipLevels; level++) {
        const int w = std::max(kMipWidth >> level, 1), h = std::max(kMipHeight >> level, 1);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int shift : {0, 8, 16, 24})
                    layout.Extension.push_back(uint8_t(MipPixel(level, x, y) >> shift));
    }
    return NimbalTest::MakeDds(layout);
}

TEST_F(Presented, ImageMipLevelsGoUpForTheirPartOfEachTexture)
{
    NimbalTest::WriteTestFile(L"mips.dds", MipDds());
    struct Case
    {
        const char *Name;
        int MaxTextureSize;    // 0: the device's
        int X, Width;          // the part drawn: a sub-graph, or the whole graph
        bool Restore;
    };
    const Case cases[] = {
        {"a sub-graph, refilled by a restore", 0, 16, 32, true},
        {"the image split into 64-pixel pieces", 64, 0, kMipWidth, false},
    };
    for (const Case &c : cases) {
        GraphCreateSettings.MaxTextureSize = c.MaxTextureSize;
        const int graph = Keep(LoadGraphFromFile("mips.dds", 0));
        ASSERT_GT(graph, 0) << c.Name;
        ASSERT_EQ(Graphics_Image_LookupGraph(graph, 0)->TexSet->MipLevels, kMipLevels) << c.Name;
        const int part = c.Width == kMipWidth ? graph : Keep(CreateSubGraph(c.X, 0, c.Width, kMipHeight, graph));
        ASSERT_GT(part, 0) << c.Name;
        if (c.Restore) {
            ASSERT_EQ(Graphics_Screen_RestoreDevice(), 0) << c.Name;
        }
        SetTextureFilterMode(0);
        ClearToBlack();
        // Level 0 drawn 1:1; level 1 point-sampled at half size.
        ASSERT_EQ(DrawImage(0, 0, part, 0), 0);
        ASSERT_EQ(DrawImageStretched(0, 20, c.Width / 2, 20 + kMipHeight / 2, part, 0), 0);
        const std::vector<uint32_t> screen = NimbalTest::PresentAndReadScreen();
        ASSERT_EQ(screen.size(), size_t(kWidth * kHeight));
        int wrong = 0;
        for (int y = 0; y < kMipHeight; y++)
            for (int x = 0; x < c.Width; x++)
                wrong += At(screen, x, y) != (MipPixel(0, c.X + x, y) & 0xFFFFFF);
        EXPECT_EQ(wrong, 0) << c.Name << ": level 0";
        wrong = 0;
        for (int y = 0; y < kMipHeight / 2; y++)
            for (int x = 0; x < c.Width / 2; x++)
                wrong += At(screen, x, 20 + y) != (MipPixel(1, c.X / 2 + x, y) & 0xFFFFFF);
        EXPECT_EQ(wrong, 0) << c.Name << ": level 1";
    }
}

// 565 colour of block (bx, by): red rises along the row, blue falls, green tells the row.
uint16_t BlockColor(int bx, int by)
{
    return uint16_t(bx << 11 | (by * 63) << 5 | (31 - bx));
}

uint32_t BlockRgb(int bx, int by)
{
    const uint32_t r = uint32_t(bx) * 255 / 31, g = uint32_t(by * 63) * 255 / 63, b = uint32_t(31 - bx) * 255 / 31;
    return r << 16 | g << 8 | b;
}

TEST_F(Presented, BlockDataGoesUpFromItsOwnPlaceInTheImage)
{
    // 128 x 8 of DXT1 blocks, each of one colour, split into two 64-pixel textures: the
    // second takes the right half of every block row.
    constexpr int kBlocksX = 32, kBlocksY = 2;
    std::vector<uint8_t> blocks;
    for (int by = 0; by < kBlocksY; by++)
        for (int bx = 0; bx < kBlocksX; bx++) {
            const uint16_t color = BlockColor(bx, by);
            for (int i = 0; i < 2; i++) {
                blocks.push_back(uint8_t(color));
                blocks.push_back(uint8_t(color >> 8));
            }
            blocks.insert(blocks.end(), 4, 0);
        }
    BASEIMG image = {};
    InitColorFormatA8R8G8B8(&image.Format);
    image.Format.Kind = COLORFORMAT_KIND_DXT1;
    image.Format.BitsPerPixel = 4;
    image.Width = kBlocksX * 4;
    image.Height = kBlocksY * 4;
    image.Pixels = blocks.data();
    GraphCreateSettings.MaxTextureSize = 64;
    const int graph = Keep(Graphics_Image_NewGraphFromBaseImage(&image, nullptr, 0, 0));
    ASSERT_GT(graph, 0);
    const GRAPH_TEXSET *set = Graphics_Image_LookupGraph(graph, 0)->TexSet;
    ASSERT_EQ(set->PieceCount, 2);
    if (Graphics_D3D9_TexSetFormat(set) != D3DFMT_DXT1)
        GTEST_SKIP() << "no DXT1 textures on this device: the blocks were decompressed";
    ASSERT_EQ(DrawImage(0, 0, graph, 0), 0);
    const std::vector<uint32_t> screen = NimbalTest::PresentAndReadScreen();
    ASSERT_EQ(screen.size(), size_t(kWidth * kHeight));
    for (int by = 0; by < kBlocksY; by++)
        for (int bx = 0; bx < kBlocksX; bx++)
            EXPECT_TRUE(Near(At(screen, bx * 4 + 1, by * 4 + 1), BlockRgb(bx, by), 4)) << bx << ", " << by;
}

// ---- Copies of the screen into graphs --------------------------------------------------------

// Four quarters of a 32 x 32 square at (16, 16) in colours of their own.
constexpr uint32_t kQuarters[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};

void DrawQuarters()
{
    for (int q = 0; q < 4; q++) {
        const int x = 16 + q % 2 * 16, y = 16 + q / 2 * 16;
        DrawRectangle(x, y, x + 16, y + 16, MakeScreenColor(kQuarters[q] >> 16, kQuarters[q] >> 8 & 0xFF,
                                                            kQuarters[q] & 0xFF), 1);
    }
}

TEST_F(Presented, CopiesOfTheScreenLandInTheGraph)
{
    NimbalTest::WriteTestFile(L"plain.png", NimbalTest::EncodePng(32, 32, std::vector<uint32_t>(32 * 32, 0xFF808080u)));
    const int plain = Keep(LoadGraphFromFile("plain.png", 0));
    ASSERT_GT(plain, 0);
    ASSERT_FALSE(Graphics_Image_LookupGraph(plain, 0)->TexSet->Format.Drawable);
    const int parent = DrawableGraph(64, 64, 0x808080);
    const int part = Keep(CreateSubGraph(16, 16, 32, 32, parent));
    ASSERT_GT(part, 0);
    struct Case
    {
        const char *Name;
        int Graph;
        int DrawnGraph, DrawnX, DrawnY;   // what shows the copy, and where the copy is in it
    };
    const Case cases[] = {
        {"a graph that is no draw target", plain, plain, 0, 0},
        {"a sub-graph of a draw target", part, parent, 16, 16},
    };
    for (const Case &c : cases) {
        ClearToBlack();
        DrawQuarters();
        ASSERT_EQ(CopyDrawTargetToGraph(16, 16, 48, 48, c.Graph), 0) << c.Name;
        ClearToBlack();
        ASSERT_EQ(DrawImage(200, 100, c.DrawnGraph, 0), 0);
        const std::vector<uint32_t> screen = NimbalTest::PresentAndReadScreen();
        ASSERT_EQ(screen.size(), size_t(kWidth * kHeight));
        for (int q = 0; q < 4; q++)
            EXPECT_EQ(At(screen, 200 + c.DrawnX + q % 2 * 16 + 8, 100 + c.DrawnY + q / 2 * 16 + 8), kQuarters[q])
                << c.Name << ": quarter " << q;
        if (c.DrawnGraph == parent) {
            EXPECT_EQ(At(screen, 200 + 4, 100 + 4), 0x808080u) << "the rest of the parent";
        }
    }
}

// ---- Sub-graphs as draw targets and lock sources ---------------------------------------------

TEST_F(Presented, SubGraphsAreDrawnIntoOnlyFromTheTopLeft)
{
    const int parent = DrawableGraph(128, 128, 0x404040);
    const int corner = Keep(CreateSubGraph(0, 0, 64, 64, parent));
    const int inner = Keep(CreateSubGraph(64, 64, 64, 64, parent));
    ASSERT_GT(corner, 0);
    ASSERT_GT(inner, 0);
    const NimbalTest::LogTail log("Log.txt");
    // Drawn into, the inner part would show over its parent's top-left: it is refused.
    EXPECT_EQ(SetDrawTarget(inner), -1);
    EXPECT_EQ(GetDrawTarget(), -2);
    EXPECT_NE(log.Text().find("左上以外から切り出した派生グラフィックは描画対象にできません"), std::string::npos);
    ASSERT_EQ(SetDrawTarget(corner), 0);
    DrawRectangle(0, 0, 8, 8, MakeScreenColor(255, 0, 0), 1);
    ASSERT_EQ(SetDrawTarget(parent), 0);
    DrawRectangle(64, 64, 72, 72, MakeScreenColor(0, 0, 255), 1);
    ASSERT_EQ(SetDrawTarget(-2), 0);

    // A lock of a sub-graph reads its own pixels.
    BASEIMG locked = {};
    const RECT rect = {0, 0, 4, 4};
    ASSERT_EQ(Graphics_Screen_LockDrawTarget(&rect, &locked, inner, -1, -1, 1, 0), 0);
    const uint32_t first = *static_cast<const uint32_t *>(locked.Pixels) & 0xFFFFFF;
    Graphics_Screen_UnlockDrawTarget();
    EXPECT_EQ(first, 0x0000FFu) << "the inner part's top-left, not its parent's";

    ClearToBlack();
    ASSERT_EQ(DrawImage(0, 0, parent, 0), 0);
    const std::vector<uint32_t> screen = NimbalTest::PresentAndReadScreen();
    ASSERT_EQ(screen.size(), size_t(kWidth * kHeight));
    EXPECT_EQ(At(screen, 2, 2), 0xFF0000u) << "drawn through the corner part";
    EXPECT_EQ(At(screen, 66, 66), 0x0000FFu);
    EXPECT_EQ(At(screen, 10, 10), 0x404040u);
}

// ---- Parts of a sheet's cells ------------------------------------------------------------------

TEST_F(Presented, APartOfACellStaysInsideTheCell)
{
    // A 4 x 4 sheet of two 2 x 4 cells: the left cell red, the right one green.
    std::vector<uint32_t> pixels(16);
    for (int i = 0; i < 16; i++)
        pixels[size_t(i)] = i % 4 < 2 ? 0xFFFF0000u : 0xFF00FF00u;
    NimbalTest::WriteTestFile(L"sheet.png", NimbalTest::EncodePng(4, 4, pixels));
    int cells[2] = {-1, -1};
    ASSERT_EQ(LoadDivGraphFromFile("sheet.png", 2, 2, 1, 2, 4, cells, 0, 0, 0), 0);
    Keep(cells[0]);
    Keep(cells[1]);
    ASSERT_EQ(Graphics_Image_LookupGraph(cells[0], 0)->DrawPieceCount, 1);
    struct Case
    {
        const char *Name;
        int SrcX, Width;
        int Result;
        int RedColumns;   // drawn at x 20 onwards
    };
    const Case cases[] = {
        {"wider than the cell: cut to it", 0, 4, 0, 2},
        {"starting inside, reaching past the edge", 1, 3, 0, 1},
        {"starting past the edge", 2, 1, -1, 0},
        {"starting left of the cell", -1, 2, -1, 0},
    };
    for (const Case &c : cases) {
        ClearToBlack();
        EXPECT_EQ(DrawImagePartFloat(20.0f, 20.0f, c.SrcX, 0, c.Width, 4, cells[0], 0, 0, 0), c.Result) << c.Name;
        const std::vector<uint32_t> screen = NimbalTest::PresentAndReadScreen();
        ASSERT_EQ(screen.size(), size_t(kWidth * kHeight));
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(At(screen, 20 + x, 21), x < c.RedColumns ? 0xFF0000u : 0u) << c.Name << " at " << x;
    }
}

// ---- Discs ------------------------------------------------------------------------------------

// Discs of every radius from 1 to 30 side by side across the screen, drawn under the whole
// screen as the clip and each under a clip of its own box (the device's viewport follows the
// clip), cover exactly the rows of their midpoint spans: no row loses or gains an end pixel.
TEST_F(Presented, DiscsOfEveryRadiusCoverExactlyTheirSpans)
{
    struct DISC
    {
        int X, Y, R;
    };
    std::vector<DISC> discs;
    int x = 0, y = 0, rowHeight = 0;
    for (int r = 1; r <= 30; r++) {
        const int side = 2 * r + 3;
        if (x + side > kWidth) {
            x = 0;
            y += rowHeight;
            rowHeight = 0;
        }
        discs.push_back({x + r + 1, y + r + 1, r});
        x += side;
        rowHeight = std::max(rowHeight, side);
    }
    ASSERT_LE(y + rowHeight, kHeight);
    std::vector<uint8_t> inside(size_t(kWidth) * kHeight);
    for (const DISC &d : discs)
        Graphics_Circle_TraceDisc(d.X, d.Y, d.R, 0, 0, true, RECT{0, 0, kWidth, kHeight},
                                  [&](int64_t row, int64_t first, int64_t last) {
                                      for (int64_t px = first; px <= last; px++)
                                          inside[size_t(row) * kWidth + size_t(px)] = 1;
                                  });
    for (const bool ownClip : {false, true}) {
        ClearToBlack();
        for (const DISC &d : discs) {
            if (ownClip)
                SetDrawClipRect(d.X - d.R - 1, d.Y - d.R - 1, d.X + d.R + 2, d.Y + d.R + 2);
            ASSERT_EQ(DrawDiscOrRing(d.X, d.Y, d.R, MakeScreenColor(255, 255, 255), 1, 1), 0);
        }
        SetDrawClipRect(0, 0, kWidth, kHeight);
        const std::vector<uint32_t> screen = NimbalTest::PresentAndReadScreen();
        ASSERT_EQ(screen.size(), size_t(kWidth * kHeight));
        for (const DISC &d : discs) {
            int lost = 0, gained = 0;
            for (int py = d.Y - d.R - 1; py <= d.Y + d.R + 1; py++)
                for (int px = d.X - d.R - 1; px <= d.X + d.R + 1; px++) {
                    const bool lit = At(screen, px, py) == 0xFFFFFFu;
                    const bool want = inside[size_t(py) * kWidth + size_t(px)] != 0;
                    lost += want && !lit ? 1 : 0;
                    gained += lit && !want ? 1 : 0;
                }
            EXPECT_EQ(lost + gained, 0) << "radius " << d.R << (ownClip ? " under its own clip" : "") << ": "
                                        << lost << " pixels lost, " << gained << " gained";
        }
    }
}

// ---- Caller vertex lists ----------------------------------------------------------------------

VERTEX2D Vertex(float x, float y, uint32_t rgb)
{
    VERTEX2D v = {};
    v.X = x;
    v.Y = y;
    v.Rhw = 1.0f;
    v.R = uint8_t(rgb >> 16);
    v.G = uint8_t(rgb >> 8);
    v.B = uint8_t(rgb);
    v.A = 255;
    return v;
}

TEST_F(Presented, VertexListsAreCheckedAndCutToTheDevicesPrimitiveCount)
{
    // Four white squares of two triangles each, 10 pixels apart.
    std::vector<VERTEX2D> squares;
    for (int i = 0; i < 4; i++) {
        const float x = 10.0f + i * 10.0f;
        for (const auto &p : {std::pair<float, float>{0, 0}, {5, 0}, {0, 5}, {5, 5}, {0, 5}, {5, 0}})
            squares.push_back(Vertex(x + p.first, 10.0f + p.second, 0xFFFFFF));
    }
    struct Refusal
    {
        const char *Name;
        const VERTEX2D *Vertices;
        int Count, Kind;
    };
    const Refusal refusals[] = {
        {"no list", nullptr, 6, D3DPT_TRIANGLELIST},
        {"no vertices", squares.data(), 0, D3DPT_TRIANGLELIST},
        {"a negative count", squares.data(), -1, D3DPT_TRIANGLELIST},
        {"kind 0", squares.data(), 6, 0},
        {"an unknown kind", squares.data(), 6, 7},
    };
    for (const Refusal &r : refusals) {
        EXPECT_EQ(Graphics_Backend_DrawUserVertices_D3D9(r.Vertices, r.Count, r.Kind, nullptr, 0, 0, 0, 0, 0), -1)
            << r.Name;
        VERTEX_TEX_2D *list = reinterpret_cast<VERTEX_TEX_2D *>(const_cast<VERTEX2D *>(r.Vertices));
        EXPECT_EQ(Graphics_D3D9_Draw_VertexList2D(list, r.Count, r.Kind, -1, 0, 0, 0, 0, 0, 0, 0), -1) << r.Name;
    }

    // A device that takes 4 triangles a call draws the first two squares of the list.
    ClearToBlack();
    const DWORD maxPrimitives = D3D9DeviceCaps.MaxPrimitiveCount;
    D3D9DeviceCaps.MaxPrimitiveCount = 4;
    EXPECT_EQ(DrawUserVertices2D(squares.data(), int(squares.size()), D3DPT_TRIANGLELIST, -5, 0), 0);
    D3D9DeviceCaps.MaxPrimitiveCount = maxPrimitives;
    const std::vector<uint32_t> screen = NimbalTest::PresentAndReadScreen();
    ASSERT_EQ(screen.size(), size_t(kWidth * kHeight));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(At(screen, 12 + i * 10, 12), i < 2 ? 0xFFFFFFu : 0u) << "square " << i;
}

// ---- Where the draws land and how they blend --------------------------------------------------

// A graph loaded from pixels given as 0xAARRGGBB rows.
int LoadPixels(const char *name, int width, int height, const std::vector<uint32_t> &pixels)
{
    NimbalTest::WriteTestFile(std::wstring(name, name + std::strlen(name)), NimbalTest::EncodePng(width, height, pixels));
    return LoadGraphFromFile(name, 0);
}

// Corners on pixel edges mean the same on every renderer: with linear sampling each pixel centre
// meets a texel centre, so a 4 x 4 image lands texel for texel on the 4 x 4 pixels it covers.
TEST_F(Presented, QuadsSimpleQuadsAndVertexListsOnPixelEdgesShowTheirTexels)
{
    // Programs and the font core are told so, and shift nothing themselves.
    EXPECT_EQ(GetFloatCoordMode(), 1);
    std::vector<uint32_t> texels;
    for (int i = 0; i < 16; i++)
        texels.push_back(0xFF000000u | uint32_t(i * 16) << 16 | uint32_t(255 - i * 15) << 8 | uint32_t(i % 2 * 200));
    const int image = Keep(LoadPixels("edges.png", 4, 4, texels));
    ASSERT_GT(image, 0);
    const GRAPH_DATA *graph = Graphics_Image_LookupGraph(image, 0);
    const float u = graph->DrawPieces[0].Vertex[3].U, v = graph->DrawPieces[0].Vertex[3].V;
    SetTextureFilterMode(1);
    ASSERT_EQ(DrawImageQuadFloat(8, 8, 12, 8, 12, 12, 8, 12, image, 0), 0);
    const float corners[16] = {20, 8, 0, 0, 24, 8, u, 0, 20, 12, 0, v, 24, 12, u, v};
    const SIMPLE_QUAD_PARAM block = {1, corners, image, 0};
    ASSERT_EQ(DrawImageSimpleQuad(&block), 0);
    std::vector<VERTEX2D> list;
    for (const auto &p : {std::pair<int, int>{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 1}, {1, 0}}) {
        VERTEX2D vertex = Vertex(32.0f + 4 * p.first, 8.0f + 4 * p.second, 0xFFFFFF);
        vertex.U = p.first * u;
        vertex.V = p.second * v;
        list.push_back(vertex);
    }
    ASSERT_EQ(DrawUserVertices2D(list.data(), int(list.size()), D3DPT_TRIANGLELIST, image, 0), 0);
    SetTextureFilterMode(0);
    const std::vector<uint32_t> screen = NimbalTest::PresentAndReadScreen();
    ASSERT_EQ(screen.size(), size_t(kWidth * kHeight));
    // Bounds: the free quad keeps a sixteenth of a texel in from its edges, which weighs in about
    // 5 % of a neighbour (steps up to 200 here); the others sample texel centres exactly. Half a
    // pixel off would weigh in half.
    const struct
    {
        const char *What;
        int Bound;
    } kinds[3] = {{"free quad", 12}, {"simple quad", 2}, {"vertex list", 2}};
    for (int k = 0; k < 3; k++) {
        const int left = 8 + 12 * k;
        const char *what = kinds[k].What;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                EXPECT_TRUE(Near(At(screen, left + x, 8 + y), texels[size_t(y * 4 + x)], kinds[k].Bound))
                    << what << " at " << x << ", " << y;
        EXPECT_EQ(At(screen, left - 1, 9) & 0xFFFFFF, 0u) << what << ": nothing left of it";
        EXPECT_EQ(At(screen, left + 4, 9) & 0xFFFFFF, 0u) << what << ": nothing right of it";
        EXPECT_EQ(At(screen, left + 1, 12) & 0xFFFFFF, 0u) << what << ": nothing below it";
    }
}

// Drawing into a target with alpha without a blend mode copies the alpha too, but an image that
// brings its own alpha still blends by it: its clear pixels leave the target as it was.
TEST_F(Presented, AnImagesAlphaBlendsItIntoATargetWithAlphaInModeNone)
{
    const std::vector<uint32_t> pixels = {0x00FF0000u, 0x80FF0000u, 0xFFFF0000u};
    const int image = Keep(LoadPixels("alpha.png", 3, 1, pixels));
    ASSERT_GT(image, 0);
    GRAPH_CREATE_PARAM param;
    Graphics_Image_InitCreateParamsFromSettings(&param);
    Graphics_Image_InitCreateParamsDrawable(&param, 32, 1);
    const int target = Keep(Graphics_Image_CreateBlankGraph(&param, 8, 8, 0, 0, 0, 0, 0));
    ASSERT_GT(target, 0);
    ASSERT_EQ(SetDrawTarget(target), 0);
    ASSERT_EQ(GraphicsDrawState.TargetHasAlpha, 1);
    DrawRectangle(0, 0, 8, 8, MakeScreenColor(40, 40, 40), 1);
    ASSERT_EQ(DrawImage(2, 2, image, 1), 0);
    SetDrawTarget(-2);
    ASSERT_EQ(DrawImage(100, 100, target, 0), 0);
    const std::vector<uint32_t> screen = NimbalTest::PresentAndReadScreen();
    ASSERT_EQ(screen.size(), size_t(kWidth * kHeight));
    EXPECT_TRUE(Near(At(screen, 102, 102), 0x282828, 1)) << "alpha 0 leaves the grey";
    EXPECT_TRUE(Near(At(screen, 103, 102), 0x941414, 2)) << "alpha 128 mixes half and half";
    EXPECT_TRUE(Near(At(screen, 104, 102), 0xFF0000, 1)) << "alpha 255 covers";
    EXPECT_TRUE(Near(At(screen, 101, 102), 0x282828, 1)) << "beside the image the grey stays";
}

// ---- Device calls that fail ---------------------------------------------------------------------

TEST_F(Presented, FailedDeviceCopiesAndFillsAreReported)
{
    NimbalTest::WriteTestFile(L"square.png", NimbalTest::EncodePng(32, 32, std::vector<uint32_t>(32 * 32, 0xFF336699u)));
    const int graph = Keep(LoadGraphFromFile("square.png", 0));
    ASSERT_GT(graph, 0);
    const int target = DrawableGraph(32, 32, 0);
    ASSERT_GT(target, 0);
    std::vector<uint32_t> pixels(32 * 32, 0xFF00FF00u);
    BASEIMG image = {};
    InitColorFormatA8R8G8B8(&image.Format);
    image.Width = image.Height = 32;
    image.Pitch = 32 * 4;
    image.Pixels = pixels.data();
    const RECT part = {0, 0, 16, 16}, whole = {0, 0, 32, 32};
    const auto upload = [&](const RECT &rect) {
        return Graphics_Image_BlitSourceToGraph(&rect, 0, 0, graph, &image, nullptr, 0, 0, 0, 0);
    };
    // Each route once on the device itself, so that the staging pools hold their objects.
    ASSERT_EQ(upload(part), 0);
    ASSERT_EQ(upload(whole), 0);
    struct Case
    {
        const char *Name;
        const char *Method;
        std::function<int()> Call;
    };
    const Case cases[] = {
        {"a part of a texture: its staging surface copied up", "UpdateSurface", [&] { return upload(part); }},
        {"a whole texture: its staging texture copied up", "UpdateTexture", [&] { return upload(whole); }},
        {"a draw target filled", "ColorFill",
         [&] { return Graphics_Image_FillGraphWithParams(target, 10, 20, 30, 255, 0); }},
    };
    for (const Case &c : cases) {
        {
            NimbalTest::RecordingD3D9Device device;
            device.Fail(c.Method, D3DERR_INVALIDCALL);
            EXPECT_EQ(c.Call(), -1) << c.Name;
            EXPECT_GE(device.Count(c.Method), 1) << c.Name;
        }
        // The recording device left the state cache out of step with the real one.
        Graphics_D3D9_ReapplyDeviceSettings();
    }
}

}  // namespace
