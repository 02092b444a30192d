// Mip-mapped pictures split into several textures, on Direct3D 9 and Direct3D 11 as presented:
// every piece, the small ones at the right and bottom edges too, holds the levels its own size
// allows and shows its part of the picture, also after the device is restored. DDS files that
// bring their own levels load on both, and each piece's levels hold the file's own: where an
// edge piece starts at or past a deeper level's edge, that level's last column or row, and for
// block-compressed files that level's last column or row of blocks.
#include "NmWinAPI.h"

#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "NmGraphicsD3D11State.h"
#include "NmGraphicsD3D9.h"
#include "NmHandle.h"
#include "Nimbal.h"

#include "NmTestBlocks.h"
#include "NmTestDirect3D11.h"
#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestGuardedMemory.h"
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

int LevelBlocks(int side, int level)
{
    return (LevelSide(side, level) + 3) / 4;
}

struct SplitCase
{
    int Width, Height;
    int MipLevels;   // the creation request (-1 the full chain), or the levels a DDS file brings
    bool OwnLevels;  // a DDS file of levels of its own
    int Kind = COLORFORMAT_KIND_PLAIN;   // of those levels: A8R8G8B8 pixels, or a block kind

    bool Blocks() const { return Kind != COLORFORMAT_KIND_PLAIN; }
};

// Split at 64: 100 into pieces of 64, 32 and 4, 200 into three of 64 and one of 8, 98 into 64,
// 32 and 4 and 102 into 64, 32 and 8 (block pieces are whole blocks); the narrow pieces hold
// fewer levels than their picture. Level 3 of a 100-wide picture is 12 wide, where the 4-wide
// piece starts (96 >> 3 = 12): 3 blocks, the piece's origin the fourth. So are level 4 of 200
// (192 >> 4 = 12) and levels 2 and 3 of 98 (24 and 12 wide, 6 and 3 blocks).
const SplitCase kCases[] = {
    {100, 8, 7, false},
    {100, 100, 4, false},
    {200, 20, -1, false},
    {100, 100, 4, true},
    {100, 8, 7, true},
    {100, 8, 4, true},
    {200, 20, 5, true},
    {100, 100, 4, true, COLORFORMAT_KIND_DXT1},
    {100, 100, 4, true, COLORFORMAT_KIND_DXT5},
    {100, 8, 7, true, COLORFORMAT_KIND_DXT1},
    {100, 8, 4, true, COLORFORMAT_KIND_DXT3},
    {200, 20, 5, true, COLORFORMAT_KIND_DXT1},
    {200, 20, 5, true, COLORFORMAT_KIND_BC7},
    {98, 102, 7, true, COLORFORMAT_KIND_DXT1},
    {98, 102, 7, true, COLORFORMAT_KIND_DXT5},
};

// Block (bx, by) of the file's level `level`: two exact colours of its own.
NimbalTest::TwoColourBlock FileBlock(const SplitCase &c, int level, int bx, int by)
{
    return NimbalTest::MakeTwoColourBlock(c.Kind, uint32_t(level) << 24 | uint32_t(by) << 12 | uint32_t(bx));
}

// The bytes of one level of a block file, block row by block row.
std::vector<uint8_t> FileBlockLevel(const SplitCase &c, int level)
{
    std::vector<uint8_t> bytes;
    for (int by = 0; by < LevelBlocks(c.Height, level); by++)
        for (int bx = 0; bx < LevelBlocks(c.Width, level); bx++)
            NimbalTest::AppendBlock(c.Kind, FileBlock(c, level, bx, by), &bytes);
    return bytes;
}

// What drawing the picture 1:1 shows at (x, y), 0x00RRGGBB.
uint32_t ShownPixel(const SplitCase &c, int x, int y)
{
    const uint32_t argb = c.Blocks() ? NimbalTest::TexelOf(FileBlock(c, 0, x / 4, y / 4), x % 4, y % 4) : Pixel(x, y);
    return argb & 0xFFFFFF;
}

std::vector<uint8_t> OwnLevelsDds(const SplitCase &c)
{
    NimbalTest::DdsLayout layout;
    layout.Width = uint32_t(c.Width);
    layout.Height = uint32_t(c.Height);
    layout.Flags = 0x21007;
    layout.MipCount = uint32_t(c.MipLevels);
    layout.Caps = 0x401008;
    if (c.Blocks()) {
        layout.PixelFlags = 4;
        layout.BitCount = 0;
        if (c.Kind == COLORFORMAT_KIND_BC7) {
            layout.FourCC = NimbalTest::DdsCode("DX10");
            layout.Extension.assign(20, 0);
            layout.Extension[0] = 98;   // DXGI_FORMAT_BC7_UNORM
        } else {
            layout.FourCC = NimbalTest::DdsCode(c.Kind == COLORFORMAT_KIND_DXT1   ? "DXT1"
                                                : c.Kind == COLORFORMAT_KIND_DXT3 ? "DXT3"
                                                                                  : "DXT5");
        }
    }
    std::vector<uint8_t> file = NimbalTest::MakeDds(layout);
    for (int level = 0; level < c.MipLevels; level++) {
        if (c.Blocks()) {
            const std::vector<uint8_t> blocks = FileBlockLevel(c, level);
            file.insert(file.end(), blocks.begin(), blocks.end());
            continue;
        }
        for (int y = 0; y < LevelSide(c.Height, level); y++)
            for (int x = 0; x < LevelSide(c.Width, level); x++) {
                const uint32_t v = LevelPixel(level, x, y);
                file.insert(file.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
            }
    }
    return file;
}

// One level of one piece's texture as 0xAARRGGBB rows of *width texels; empty past its levels.
using ReadPieceLevel = std::function<std::vector<uint32_t>(const GRAPH_TEXPIECE &, int level, int *width)>;
// Whether block (x, y) of a level of a block texture holds the block: its bytes, or where the
// device hands out no bytes, the texels it shows.
using BlockMatches = std::function<bool(int x, int y, const NimbalTest::TwoColourBlock &block)>;
// One level of one piece's texture, to be compared block by block; empty when the level cannot
// be read or the texture is not of the kind's format.
using ReadPieceBlocks = std::function<BlockMatches(const GRAPH_TEXPIECE &, int level, int kind)>;

struct LevelReaders
{
    ReadPieceLevel Texels;
    ReadPieceBlocks Blocks;
};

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

// The same for a block file, in whole blocks: block (x, y) of level j is the level's block at
// the piece's origin shifted by j, in blocks, plus (x, y), the origin held inside the level.
// -1 when a piece's level cannot be read as blocks of the file's format.
int WrongLevelBlocks(int graph, const SplitCase &c, const ReadPieceBlocks &read)
{
    const GRAPH_DATA *data = Graphics_Image_LookupGraph(graph, 0);
    if (data == nullptr || data->TexSet == nullptr)
        return -1;
    int wrong = 0;
    for (int p = 0; p < data->TexSet->PieceCount; p++) {
        const GRAPH_TEXPIECE &piece = data->TexSet->Pieces[p];
        const int levels = Graphics_Image_PieceMipLevels(data->TexSet, piece.TexWidth, piece.TexHeight);
        for (int level = 0; level < levels; level++) {
            const BlockMatches matches = read(piece, level, c.Kind);
            if (!matches)
                return -1;
            const int columns = LevelBlocks(c.Width, level), rows = LevelBlocks(c.Height, level);
            const int left = std::min((piece.X >> level) / 4, columns - 1);
            const int top = std::min((piece.Y >> level) / 4, rows - 1);
            const int width = std::min(LevelBlocks(piece.TexWidth, level), columns - left);
            const int height = std::min(LevelBlocks(piece.TexHeight, level), rows - top);
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++)
                    wrong += !matches(x, y, FileBlock(c, level, left + x, top + y));
        }
    }
    return wrong;
}

struct CaseResult
{
    int WrongPixels;   // of the presented screen, drawn 1:1; -1 when the graph did not load or draw
    int WrongLevels;   // texels (blocks of block files) of the pieces' levels, for files with levels
                       // of their own
};

// Rows of a kind a renderer has no textures for are not loaded there.
constexpr CaseResult kNotTaken = {-3, -3};

// Draws every case 1:1 and returns, per case, how many pixels of the presented screen differ
// from the picture and how many texels (blocks) from the file's own levels; the same again
// after a device restore.
std::vector<CaseResult> DrawCases(const std::function<std::vector<uint32_t>()> &present, const LevelReaders &read,
                                  const std::function<bool(const SplitCase &)> &takes,
                                  std::vector<CaseResult> *afterRestore)
{
    std::vector<int> graphs;
    const GRAPH_CREATE_SETTINGS saved = GraphCreateSettings;
    GraphCreateSettings.MaxTextureSize = 64;
    for (const SplitCase &c : kCases) {
        const std::wstring size = std::to_wstring(c.Width) + L"x" + std::to_wstring(c.Height);
        std::wstring name;
        if (!takes(c)) {
            graphs.push_back(0);
            continue;
        }
        if (c.OwnLevels) {
            name = L"split" + size + L"-" + std::to_wstring(c.MipLevels) + L"levels-" + std::to_wstring(c.Kind) +
                   L".dds";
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
            if (!takes(c)) {
                results.push_back(kNotTaken);
                continue;
            }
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
                             screen[size_t(y) * kWidth + size_t(x)] != ShownPixel(c, x, y);
            results.push_back({count, !c.OwnLevels ? 0
                                      : c.Blocks() ? WrongLevelBlocks(graphs[i], c, read.Blocks)
                                                   : WrongLevelTexels(graphs[i], c, read.Texels)});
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

// 9Ex's default-pool block textures cannot be locked: the level is drawn into a target of its
// size, and a block judged by the texels it shows inside the level.
BlockMatches ReadBlocks9(const GRAPH_TEXPIECE &piece, int level, int kind)
{
    static const D3DFORMAT formats[] = {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5};
    GRAPH_TEXTURE_D3D9 *objects = Graphics_D3D9_PieceObjects(&piece);
    D3DSURFACE_DESC desc = {};
    if (kind > COLORFORMAT_KIND_DXT5 || objects == nullptr || objects->Texture == nullptr ||
        static_cast<IDirect3DTexture9 *>(objects->Texture)->GetLevelDesc(UINT(level), &desc) != D3D_OK ||
        desc.Format != formats[kind - COLORFORMAT_KIND_DXT1])
        return nullptr;
    const int width = int(desc.Width), height = int(desc.Height);
    const std::vector<uint32_t> texels = NimbalTest::ReadTextureByDrawing(objects->Texture, width, height, level);
    if (texels.size() != size_t(width) * size_t(height))
        return nullptr;
    return [texels, width, height](int bx, int by, const NimbalTest::TwoColourBlock &block) {
        for (int y = by * 4; y < std::min(by * 4 + 4, height); y++)
            for (int x = bx * 4; x < std::min(bx * 4 + 4, width); x++)
                if (texels[size_t(y) * size_t(width) + size_t(x)] != NimbalTest::TexelOf(block, x % 4, y % 4))
                    return false;
        return true;
    };
}

// The level's bytes through a staging copy.
BlockMatches ReadBlocks11(const GRAPH_TEXPIECE &piece, int level, int kind)
{
    const DXGI_FORMAT formats[] = {DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC2_UNORM,
                                   DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC7_UNORM};
    const auto *record = static_cast<const GRAPH_TEXTURE_D3D11 *>(piece.Texture);
    if (record == nullptr || record->Texture == nullptr)
        return nullptr;
    D3D11_TEXTURE2D_DESC desc = {};
    record->Texture->GetDesc(&desc);
    if (level >= int(desc.MipLevels) || desc.Format != formats[kind - COLORFORMAT_KIND_DXT1])
        return nullptr;
    const size_t blockBytes = size_t(NimbalTest::BlockBytes(kind));
    const std::vector<uint8_t> bytes = NimbalTest::ReadTextureBlocks11(record->Texture, level, 0, int(blockBytes));
    const size_t columns = size_t(LevelBlocks(int(desc.Width), level));
    if (bytes.size() != columns * size_t(LevelBlocks(int(desc.Height), level)) * blockBytes)
        return nullptr;
    return [bytes, columns, blockBytes, kind](int bx, int by, const NimbalTest::TwoColourBlock &block) {
        std::vector<uint8_t> want;
        NimbalTest::AppendBlock(kind, block, &want);
        return std::equal(want.begin(), want.end(),
                          bytes.begin() + ptrdiff_t((size_t(by) * columns + size_t(bx)) * blockBytes));
    };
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

struct Renderer
{
    const char *Name;
    std::function<int()> Start;
    std::function<std::vector<uint32_t>()> Present;
    LevelReaders Read;
    std::function<bool(const SplitCase &)> Takes;
};

const Renderer kRenderers[] = {
    {"Direct3D 9",
     [] {
         NimbalTest::PrepareEngineWindow(L"NimbalSplitMipTest");
         return SelectDirect3DVersion(2) == 0 && InitializeEngine() == 0 &&
                        ActiveGraphicsBackend == GRAPHICS_BACKEND_D3D9
                    ? 0
                    : -1;
     },
     [] { return NimbalTest::PresentAndReadScreen(); }, {ReadLevel9, ReadBlocks9},
     // The device has no BC7 textures, and such pictures are not decompressed for it.
     [](const SplitCase &c) { return c.Kind != COLORFORMAT_KIND_BC7; }},
    {"Direct3D 11", [] { return NimbalTest::StartEngineWithDirect3D11(kWidth, kHeight); },
     [] { return NimbalTest::PresentAndReadScreen11(); }, {ReadLevel11, ReadBlocks11},
     [](const SplitCase &) { return true; }},
};

std::string CaseName(const SplitCase &c)
{
    static const char *const kKinds[] = {"", "DXT1 ", "DXT2 ", "DXT3 ", "DXT4 ", "DXT5 ", "BC7 "};
    return std::to_string(c.Width) + "x" + std::to_string(c.Height) + ", " + std::to_string(c.MipLevels) + " " +
           kKinds[c.Kind] + (c.OwnLevels ? "levels of its own" : "levels");
}

TEST(GraphicsSplitMip, EveryPieceShowsItsPartOnBothRenderers)
{
    for (const Renderer &renderer : kRenderers) {
        SCOPED_TRACE(renderer.Name);
        ASSERT_EQ(renderer.Start(), 0);
        std::vector<CaseResult> restored;
        const std::vector<CaseResult> drawn = DrawCases(renderer.Present, renderer.Read, renderer.Takes, &restored);
        ShutdownEngine();
        for (size_t i = 0; i < drawn.size(); i++) {
            const SplitCase &c = kCases[i];
            if (!renderer.Takes(c))
                continue;
            // Point-sampled 1:1 copies of 8-bit pixels or of blocks' end-point colours, and levels
            // copied as they are: exact.
            EXPECT_EQ(drawn[i].WrongPixels, 0) << CaseName(c);
            EXPECT_EQ(drawn[i].WrongLevels, 0) << CaseName(c);
            EXPECT_EQ(restored[i].WrongPixels, 0) << CaseName(c) << ", after a restore";
            EXPECT_EQ(restored[i].WrongLevels, 0) << CaseName(c) << ", after a restore";
        }
    }
}

TEST(GraphicsSplitMip, BlockLevelsGoUpFromInsideTheImageOnBothRenderers)
{
    // The block rows as images of the program's own whose last level ends where a page nobody
    // may read begins: the pieces' levels are read from the image alone.
    for (const Renderer &renderer : kRenderers) {
        SCOPED_TRACE(renderer.Name);
        ASSERT_EQ(renderer.Start(), 0);
        const GRAPH_CREATE_SETTINGS saved = GraphCreateSettings;
        GraphCreateSettings.MaxTextureSize = 64;
        for (const SplitCase &c : kCases) {
            if (!c.Blocks() || !renderer.Takes(c))
                continue;
            std::vector<uint8_t> levels;
            for (int level = 0; level < c.MipLevels; level++) {
                const std::vector<uint8_t> blocks = FileBlockLevel(c, level);
                levels.insert(levels.end(), blocks.begin(), blocks.end());
            }
            const NimbalTest::GuardedMemory memory(levels);
            ASSERT_NE(memory.Data, nullptr);
            BASEIMG image = {};
            InitColorFormatA8R8G8B8(&image.Format);
            image.Format.Kind = c.Kind;
            image.Format.BitsPerPixel = c.Kind == COLORFORMAT_KIND_DXT1 ? 4 : 8;
            image.Width = c.Width;
            image.Height = c.Height;
            image.MipCount = c.MipLevels;
            image.Pixels = memory.Data;
            int graph = -1, pastTheEnd = -1;
            {
                const NimbalTest::GuardPageReads reads(memory);
                graph = Graphics_Image_NewGraphFromBaseImage(&image, nullptr, 0, 0);
                pastTheEnd = reads.Count();
            }
            EXPECT_GT(graph, 0) << CaseName(c);
            EXPECT_EQ(pastTheEnd, 0) << CaseName(c) << ": reads of the page after the image";
            EXPECT_EQ(WrongLevelBlocks(graph, c, renderer.Read.Blocks), 0) << CaseName(c);
            Handle_Delete(graph, 0, 0);
        }
        GraphCreateSettings = saved;
        ShutdownEngine();
    }
}

// ---- Levels of one colour each, of every block kind ---------------------------------------------

constexpr int kLevelSide = 64, kLevelCount = 7;

// Level j's colour: opaque, and of 5:6:5 end points that widen back to these bytes exactly, so
// that premultiplied and straight colour are the same pixels.
constexpr uint32_t kLevelColours[kLevelCount] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00,
                                                 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF};

// A 64 x 64 DDS of 7 levels of `kind` (COLORFORMAT_KIND_PLAIN: A8R8G8B8), each level one colour.
std::vector<uint8_t> OneColourLevelsDds(int kind)
{
    static const char *const kCodes[] = {"", "DXT1", "DXT2", "DXT3", "DXT4", "DXT5"};
    NimbalTest::DdsLayout layout;
    layout.Width = layout.Height = kLevelSide;
    layout.Flags = 0x21007;
    layout.MipCount = kLevelCount;
    layout.Caps = 0x401008;
    if (kind != COLORFORMAT_KIND_PLAIN) {
        layout.PixelFlags = 4;
        layout.FourCC = NimbalTest::DdsCode(kCodes[kind]);
    }
    std::vector<uint8_t> file = NimbalTest::MakeDds(layout);
    for (int level = 0; level < kLevelCount; level++) {
        const uint32_t colour = kLevelColours[level];
        const int side = LevelSide(kLevelSide, level);
        if (kind == COLORFORMAT_KIND_PLAIN) {
            for (int i = 0; i < side * side; i++)
                file.insert(file.end(), {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16), 0xFF});
            continue;
        }
        for (int i = 0; i < LevelBlocks(kLevelSide, level) * LevelBlocks(kLevelSide, level); i++)
            NimbalTest::AppendBlock(kind, NimbalTest::TwoColourBlock{colour, colour, 0}, &file);
    }
    return file;
}

// The squares a graph of the 64 x 64 levels is drawn into, point-sampled: level j at 64 >> j a
// side, which samples that level alone.
int LevelSquareX(int level)
{
    return 70 * level;
}

TEST(GraphicsSplitMip, OwnLevelsOfEveryBlockKindShowAtTheirSizesOnBothRenderers)
{
    // DXT2 and DXT4 store premultiplied colour; at alpha 255 every kind holds the same pixels.
    const int kinds[] = {COLORFORMAT_KIND_PLAIN, COLORFORMAT_KIND_DXT1, COLORFORMAT_KIND_DXT2,
                         COLORFORMAT_KIND_DXT3, COLORFORMAT_KIND_DXT4, COLORFORMAT_KIND_DXT5};
    static const char *const kNames[] = {"A8R8G8B8", "DXT1", "DXT2", "DXT3", "DXT4", "DXT5"};
    for (const int kind : kinds)
        NimbalTest::WriteTestFile(L"levels-" + std::to_wstring(kind) + L".dds", OneColourLevelsDds(kind));
    // Per renderer, per kind, per level: the square drawn, row by row.
    std::vector<std::vector<std::vector<std::vector<uint32_t>>>> squares;
    for (const Renderer &renderer : kRenderers) {
        SCOPED_TRACE(renderer.Name);
        ASSERT_EQ(renderer.Start(), 0);
        const GRAPH_CREATE_SETTINGS saved = GraphCreateSettings;
        GraphCreateSettings.MipLevels = 0;
        SetDrawTarget(-2);
        SetTextureFilterMode(0);
        SetBlendMode(0, 255);
        DrawRectangle(0, 0, kWidth, kHeight, MakeScreenColor(0, 0, 0), 1);
        for (size_t k = 0; k < std::size(kinds); k++) {
            const int graph = LoadGraphFromFileExW((L"levels-" + std::to_wstring(kinds[k]) + L".dds").c_str(), 1, 0, 0);
            EXPECT_GT(graph, 0) << kNames[k];
            const int top = 70 * int(k);
            for (int level = 0; level < kLevelCount; level++) {
                const int side = LevelSide(kLevelSide, level);
                DrawImageStretched(LevelSquareX(level), top, LevelSquareX(level) + side, top + side, graph, 0);
            }
        }
        GraphCreateSettings = saved;
        const std::vector<uint32_t> screen = renderer.Present();
        ShutdownEngine();
        ASSERT_EQ(screen.size(), size_t(kWidth * kHeight));
        squares.emplace_back();
        for (size_t k = 0; k < std::size(kinds); k++) {
            squares.back().emplace_back();
            for (int level = 0; level < kLevelCount; level++) {
                const int side = LevelSide(kLevelSide, level);
                std::vector<uint32_t> square;
                for (int y = 0; y < side; y++)
                    for (int x = 0; x < side; x++)
                        square.push_back(screen[size_t(70 * int(k) + y) * kWidth + size_t(LevelSquareX(level) + x)]);
                squares.back().back().push_back(square);
            }
        }
    }
    // Point-sampled copies of one exact colour: every square is its level's colour, so each kind
    // shows what the others show on both renderers.
    const auto differ = [](const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
        int count = 0;
        for (size_t i = 0; i < a.size(); i++)
            count += (a[i] & 0xFFFFFF) != (b[i] & 0xFFFFFF);
        return count;
    };
    for (size_t r = 0; r < squares.size(); r++)
        for (size_t k = 0; k < std::size(kinds); k++)
            for (int level = 0; level < kLevelCount; level++) {
                const std::vector<uint32_t> &square = squares[r][k][size_t(level)];
                const std::string what = std::string(kRenderers[r].Name) + ", " + kNames[k] + ", level " +
                                         std::to_string(level) + ": pixels ";
                EXPECT_EQ(differ(square, std::vector<uint32_t>(square.size(), kLevelColours[level])), 0)
                    << what << "not of the level's colour";
                // DXT2 against DXT3, DXT4 against DXT5, and each kind against Direct3D 9's.
                if (kinds[k] == COLORFORMAT_KIND_DXT2 || kinds[k] == COLORFORMAT_KIND_DXT4) {
                    EXPECT_EQ(differ(square, squares[r][k + 1][size_t(level)]), 0) << what << "unlike " << kNames[k + 1];
                }
                if (r > 0) {
                    EXPECT_EQ(differ(square, squares[0][k][size_t(level)]), 0) << what << "unlike " << kRenderers[0].Name;
                }
            }
}

}  // namespace
