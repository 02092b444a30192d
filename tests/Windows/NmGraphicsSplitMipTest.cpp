// Mip-mapped pictures split into several textures, on Direct3D 9 and Direct3D 11 as presented:
// every piece, the small ones at the right and bottom edges too, holds the levels its own size
// allows and shows its part of the picture, also after the device is restored. DDS files that
// bring their own levels load on both, and each piece's levels hold the file's own: where an
// edge piece starts at or past a deeper level's edge, that level's last column or row.
#include "NmWinAPI.h"

#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "NmGraphicsD3D11State.h"
#include "NmGraphicsD3D9.h"
#include "Nimbal.h"

#include "NmTestDirect3D11.h"
#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestImageFiles.h"
#include "NmTestImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

constexpr int kWidth = 640, kHeight = 480;

// Opaque and different at every pixel, so a missing or shifted piece shows.
uint32_t Pixel(int x, int y)
{
    return 0xFF000000u | uint32_t(x * 2 + 40) << 16 | uint32_t(y * 2 + 30) << 8 | uint32_t((x * 7 + y * 3) & 0xFF);
}

// The picture's own level `level` (0 is the picture itself): opaque, and different at every
// pixel and from what halving the level above would give.
uint32_t LevelPixel(int level, int x, int y)
{
    if (level == 0)
        return Pixel(x, y);
    return 0xFF000000u | uint32_t(level * 50) << 16 | uint32_t((x * 5 + y * 3) & 0xFF) << 8 |
           uint32_t((x * 11 + y * 7 + level * 37) & 0xFF);
}

int LevelSide(int side, int level)
{
    return side >> level > 0 ? side >> level : 1;
}

struct SplitCase
{
    int Width, Height;
    int MipLevels;   // the creation request (-1 the full chain), or the levels a DDS file brings
    bool OwnLevels;  // a DDS file of A8R8G8B8 levels of its own
};

// Split at 64: 100 into pieces of 64, 32 and 4, 200 into three of 64 and one of 8; the narrow
// pieces hold fewer levels than their picture. Level 3 of a 100-wide picture is 12 wide, where
// the 4-wide piece starts (96 >> 3 = 12).
const SplitCase kCases[] = {
    {100, 8, 7, false},  {100, 100, 4, false}, {200, 20, -1, false},
    {100, 100, 4, true}, {100, 8, 7, true},    {100, 8, 4, true},    {200, 20, 5, true},
};

std::vector<uint8_t> OwnLevelsDds(const SplitCase &c)
{
    NimbalTest::DdsLayout layout;
    layout.Width = uint32_t(c.Width);
    layout.Height = uint32_t(c.Height);
    layout.Flags = 0x21007;
    layout.MipCount = uint32_t(c.MipLevels);
    layout.Caps = 0x401008;
    std::vector<uint8_t> file = NimbalTest::MakeDds(layout);
    for (int level = 0; level < c.MipLevels; level++)
        for (int y = 0; y < LevelSide(c.Height, level); y++)
            for (int x = 0; x < LevelSide(c.Width, level); x++) {
                const uint32_t v = LevelPixel(level, x, y);
                file.insert(file.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
            }
    return file;
}

// One level of one piece's texture as 0xAARRGGBB rows of *width texels; empty past its levels.
using ReadPieceLevel = std::function<std::vector<uint32_t>(const GRAPH_TEXPIECE &, int level, int *width)>;

// Texels of every level of every piece that differ from the file's own level: texel (x, y) of
// level j shows the level's pixel at the piece's origin shifted by j, plus (x, y), the origin
// held inside the level.
int WrongLevelTexels(int graph, const SplitCase &c, const ReadPieceLevel &read)
{
    const GRAPH_DATA *data = Graphics_Image_LookupGraph(graph, 0);
    if (data == nullptr || data->TexSet == nullptr)
        return -1;
    int wrong = 0;
    for (int p = 0; p < data->TexSet->PieceCount; p++) {
        const GRAPH_TEXPIECE &piece = data->TexSet->Pieces[p];
        for (int level = 0; level < c.MipLevels; level++) {
            int texWidth = 0;
            const std::vector<uint32_t> texels = read(piece, level, &texWidth);
            if (texels.empty())
                break;
            const int levelWidth = LevelSide(c.Width, level), levelHeight = LevelSide(c.Height, level);
            const int left = std::min(piece.X >> level, levelWidth - 1), top = std::min(piece.Y >> level, levelHeight - 1);
            const int width = std::min(LevelSide(piece.TexWidth, level), levelWidth - left);
            const int height = std::min(LevelSide(piece.TexHeight, level), levelHeight - top);
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++)
                    wrong += texels[size_t(y) * size_t(texWidth) + size_t(x)] != LevelPixel(level, left + x, top + y);
        }
    }
    return wrong;
}

struct CaseResult
{
    int WrongPixels;   // of the presented screen, drawn 1:1; -1 when the graph did not load or draw
    int WrongTexels;   // of the pieces' levels, for files with levels of their own
};

// Draws every case 1:1 and returns, per case, how many pixels of the presented screen differ
// from the picture and how many texels from the file's own levels; the same again after a
// device restore.
std::vector<CaseResult> DrawCases(const std::function<std::vector<uint32_t>()> &present, const ReadPieceLevel &read,
                                  std::vector<CaseResult> *afterRestore)
{
    std::vector<int> graphs;
    const GRAPH_CREATE_SETTINGS saved = GraphCreateSettings;
    GraphCreateSettings.MaxTextureSize = 64;
    for (const SplitCase &c : kCases) {
        const std::wstring size = std::to_wstring(c.Width) + L"x" + std::to_wstring(c.Height);
        std::wstring name;
        if (c.OwnLevels) {
            name = L"split" + size + L"-" + std::to_wstring(c.MipLevels) + L"levels.dds";
            NimbalTest::WriteTestFile(name, OwnLevelsDds(c));
            GraphCreateSettings.MipLevels = 0;
        } else {
            std::vector<uint32_t> pixels;
            for (int y = 0; y < c.Height; y++)
                for (int x = 0; x < c.Width; x++)
                    pixels.push_back(Pixel(x, y));
            name = L"split" + size + L".png";
            NimbalTest::WriteTestFile(name, NimbalTest::EncodePng(c.Width, c.Height, pixels));
            GraphCreateSettings.MipLevels = c.MipLevels;
        }
        graphs.push_back(LoadGraphFromFileExW(name.c_str(), 1, 0, 0));
    }
    GraphCreateSettings = saved;
    const auto check = [&] {
        std::vector<CaseResult> results;
        for (size_t i = 0; i < graphs.size(); i++) {
            const SplitCase &c = kCases[i];
            SetDrawTarget(-2);
            SetTextureFilterMode(0);
            SetBlendMode(0, 255);
            DrawRectangle(0, 0, kWidth, kHeight, MakeScreenColor(0, 0, 0), 1);
            if (graphs[i] <= 0 || DrawImage(0, 0, graphs[i], 0) != 0) {
                results.push_back({-1, -1});
                continue;
            }
            const std::vector<uint32_t> screen = present();
            int count = 0;
            for (int y = 0; y < c.Height; y++)
                for (int x = 0; x < c.Width; x++)
                    count += screen.size() != size_t(kWidth * kHeight) ||
                             screen[size_t(y) * kWidth + size_t(x)] != (Pixel(x, y) & 0xFFFFFF);
            results.push_back({count, c.OwnLevels ? WrongLevelTexels(graphs[i], c, read) : 0});
        }
        return results;
    };
    const std::vector<CaseResult> before = check();
    *afterRestore = Graphics_Screen_RestoreDevice() == 0 ? check() : std::vector<CaseResult>(graphs.size(), {-2, -2});
    return before;
}

std::vector<uint32_t> ReadLevel9(const GRAPH_TEXPIECE &piece, int level, int *width)
{
    GRAPH_TEXTURE_D3D9 *objects = Graphics_D3D9_PieceObjects(&piece);
    if (objects == nullptr || objects->Texture == nullptr || level >= int(objects->Texture->GetLevelCount()))
        return {};
    int height = 0;
    return NimbalTest::ReadTextureLevel(static_cast<IDirect3DTexture9 *>(objects->Texture), level, width, &height);
}

std::vector<uint32_t> ReadLevel11(const GRAPH_TEXPIECE &piece, int level, int *width)
{
    const auto *record = static_cast<const GRAPH_TEXTURE_D3D11 *>(piece.Texture);
    if (record == nullptr || record->Texture == nullptr)
        return {};
    D3D11_TEXTURE2D_DESC desc = {};
    record->Texture->GetDesc(&desc);
    if (level >= int(desc.MipLevels))
        return {};
    int height = 0;
    return NimbalTest::ReadTexture11(record->Texture, level, 0, width, &height);
}

TEST(GraphicsSplitMip, EveryPieceShowsItsPartOnBothRenderers)
{
    struct Renderer
    {
        const char *Name;
        std::function<int()> Start;
        std::function<std::vector<uint32_t>()> Present;
        ReadPieceLevel Read;
    };
    const Renderer renderers[] = {
        {"Direct3D 9",
         [] {
             NimbalTest::PrepareEngineWindow(L"NimbalSplitMipTest");
             return SelectDirect3DVersion(2) == 0 && InitializeEngine() == 0 &&
                            ActiveGraphicsBackend == GRAPHICS_BACKEND_D3D9
                        ? 0
                        : -1;
         },
         [] { return NimbalTest::PresentAndReadScreen(); }, ReadLevel9},
        {"Direct3D 11", [] { return NimbalTest::StartEngineWithDirect3D11(kWidth, kHeight); },
         [] { return NimbalTest::PresentAndReadScreen11(); }, ReadLevel11},
    };
    for (const Renderer &renderer : renderers) {
        SCOPED_TRACE(renderer.Name);
        ASSERT_EQ(renderer.Start(), 0);
        std::vector<CaseResult> restored;
        const std::vector<CaseResult> drawn = DrawCases(renderer.Present, renderer.Read, &restored);
        ShutdownEngine();
        for (size_t i = 0; i < drawn.size(); i++) {
            const SplitCase &c = kCases[i];
            const std::string name = std::to_string(c.Width) + "x" + std::to_string(c.Height) + ", " +
                                     std::to_string(c.MipLevels) + (c.OwnLevels ? " levels of its own" : " levels");
            // Point-sampled 1:1 copies of 8-bit pixels, and levels copied as they are: exact.
            EXPECT_EQ(drawn[i].WrongPixels, 0) << name;
            EXPECT_EQ(drawn[i].WrongTexels, 0) << name;
            EXPECT_EQ(restored[i].WrongPixels, 0) << name << ", after a restore";
            EXPECT_EQ(restored[i].WrongTexels, 0) << name << ", after a restore";
        }
    }
}

}  // namespace
