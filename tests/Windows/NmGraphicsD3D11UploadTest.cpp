// Uploads into graph textures on Wine's Direct3D 11 device, read back from the textures: block
// data goes up as it is (split into pieces, and with its own mip chain); images that bring
// their mip levels go up level by level, others get levels halved from the top one; cube
// faces land in their array slices. Loaded at once and through a loader thread alike.
#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmGraphicsD3D11State.h"
#include "NmHandle.h"
#include "Nimbal.h"

#include "NmTestDirect3D11.h"
#include "NmTestFiles.h"
#include "NmTestImageFiles.h"
#include "NmTestImages.h"
#include "NmTestProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace Nimbal;

namespace {

class EngineRun : public testing::Environment
{
public:
    void SetUp() override { ASSERT_EQ(NimbalTest::StartEngineWithDirect3D11(), 0); }
    void TearDown() override { NimbalTest::StopEngineWithDirect3D11(); }
};
// The Direct3D 11 engine is started once for this test program, before any test, and stopped after
// all of them; a failed start fails the environment setup.
testing::Environment *const Engine = NimbalTest::AddProgramEnvironment(__FILE__, new EngineRun);

class Uploads : public testing::Test
{
protected:
    // Tests change GraphCreateSettings (MipLevels, MaxTextureSize); the copy saved here is put
    // back in TearDown so no test sees another's settings.
    void SetUp() override { savedSettings_ = GraphCreateSettings; }
    void TearDown() override
    {
        // Load already switches queued loading off after each call; resetting it here as well
        // leaves the next test loading at once whatever happened in this one.
        SetASyncLoadMode(0);
        GraphCreateSettings = savedSettings_;
        // Every handle kept by Load or Keep is deleted here, after the settings are restored.
        for (int handle : handles_)
            Handle_Delete(handle, 0, 0);
    }
    // Loads a file at once or on a loader thread, and waits for it.
    int Load(const char *file, bool queued)
    {
        // Queued loading is switched on only around the one load call, so nothing else in the test
        // goes through the loader thread.
        SetASyncLoadMode(queued ? 1 : 0);
        const int graph = LoadGraphFromFile(file, 0);
        SetASyncLoadMode(0);
        // Only a positive handle counts as loaded; a failed load is not kept but still returned,
        // so the caller's ASSERT_GT reports it.
        if (graph > 0) {
            handles_.push_back(graph);
            int ignored = 0;
            // The size query is made only for the wait named above; both outputs go into one
            // discarded int.
            QueryImageSize(graph, &ignored, &ignored);
        }
        return graph;
    }
    int Keep(int handle)
    {
        if (handle > 0)
            handles_.push_back(handle);
        return handle;
    }
    static ID3D11Texture2D *TextureOf(int graph, int piece)
    {
        const GRAPH_DATA *data = Graphics_Image_LookupGraph(graph, 0);
        // Returns null for an unknown graph or a piece past PieceCount; DescOf then yields a
        // zeroed description, so the following asserts fail instead of crashing.
        if (data == nullptr || piece >= data->TexSet->PieceCount)
            return nullptr;
        // Assumes the graph's textures were made by the Direct3D 11 backend.
        return static_cast<const GRAPH_TEXTURE_D3D11 *>(data->TexSet->Pieces[piece].Texture)->Texture;
    }
    static D3D11_TEXTURE2D_DESC DescOf(ID3D11Texture2D *texture)
    {
        // Zeroed first, so a null texture reads as MipLevels 0, ArraySize 0 and
        // DXGI_FORMAT_UNKNOWN.
        D3D11_TEXTURE2D_DESC desc = {};
        if (texture != nullptr)
            texture->GetDesc(&desc);
        return desc;
    }

    GRAPH_CREATE_SETTINGS savedSettings_;
    std::vector<int> handles_;
};

int Halved(int size, int level)
{
    // Size of a mip level, never below 1: a width of 32 gives 4 at level 3, and a height of 16
    // gives 1 at level 5 instead of 0.
    return std::max(size >> level, 1);
}

// Opaque, and different per face, level and pixel.
uint32_t Pixel(int face, int level, int x, int y)
{
    // Red is level*50+face*7, green x*5+30, blue y*9+face; the sizes used keep every channel under
    // 256. Face 1, level 0, pixel (2, 3) gives 0xFF07281C.
    return 0xFF000000u | uint32_t(level * 50 + face * 7) << 16 | uint32_t(x * 5 + 30) << 8 | uint32_t(y * 9 + face);
}

// An A8R8G8B8 DDS of `levels` levels and 1 or 6 faces, each face with its whole chain.
std::vector<uint8_t> PixelDds(int width, int height, int levels, int faces)
{
    NimbalTest::DdsLayout layout;
    layout.Width = uint32_t(width);
    layout.Height = uint32_t(height);
    // The mipmap flag, count and caps are set only when there is more than one level; a
    // single-level file writes a MipCount of 0.
    layout.Flags = 0x1007 | (levels > 1 ? 0x20000 : 0);
    layout.MipCount = uint32_t(levels > 1 ? levels : 0);
    layout.Caps = 0x1000 | (levels > 1 ? 0x400008 : 0) | (faces > 1 ? 0x8 : 0);
    layout.Caps2 = faces > 1 ? 0xFE00 : 0;
    // Faces are the outer loop, so each face's whole chain comes before the next face. Each pixel
    // is written low byte first: blue, green, red, alpha.
    for (int face = 0; face < faces; face++)
        for (int level = 0; level < levels; level++)
            for (int y = 0; y < Halved(height, level); y++)
                for (int x = 0; x < Halved(width, level); x++)
                    for (int shift : {0, 8, 16, 24})
                        layout.Extension.push_back(uint8_t(Pixel(face, level, x, y) >> shift));
    return NimbalTest::MakeDds(layout);
}

// The pixels of a texture level that differ from the model in colour.
int Wrong(const std::vector<uint32_t> &texels, int width, int height, uint32_t (*model)(int, int, int, int), int face,
          int level)
{
    // A size mismatch returns -1, so a check that expects 0 still fails.
    if (texels.size() != size_t(width) * size_t(height))
        return -1;
    int wrong = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            wrong += (texels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF) != (model(face, level, x, y) & 0xFFFFFF);
    return wrong;
}

TEST_F(Uploads, ImagesThatBringTheirLevelsAndCubeFacesFillEachSubresource)
{
    NimbalTest::WriteTestFile(L"levels11.dds", PixelDds(32, 16, 3, 1));
    NimbalTest::WriteTestFile(L"cube11.dds", PixelDds(8, 8, 1, 6));
    NimbalTest::WriteTestFile(L"cubelevels11.dds", PixelDds(8, 8, 2, 6));
    struct Case
    {
        const char *File;
        int Width, Height, Levels, Faces;
    };
    const Case cases[] = {
        {"levels11.dds", 32, 16, 3, 1},
        {"cube11.dds", 8, 8, 1, 6},
        {"cubelevels11.dds", 8, 8, 2, 6},
    };
    for (const Case &c : cases)
        for (bool queued : {false, true}) {
            SCOPED_TRACE(std::string(c.File) + (queued ? ", queued" : ", at once"));
            const int graph = Load(c.File, queued);
            ASSERT_GT(graph, 0);
            ID3D11Texture2D *texture = TextureOf(graph, 0);
            const D3D11_TEXTURE2D_DESC desc = DescOf(texture);
            // These asserts stop the case before reading levels or array slices the texture does
            // not have.
            ASSERT_EQ(int(desc.MipLevels), c.Levels);
            ASSERT_EQ(int(desc.ArraySize), c.Faces);
            EXPECT_EQ((desc.MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE) != 0, c.Faces == 6);
            for (int face = 0; face < c.Faces; face++)
                for (int level = 0; level < c.Levels; level++) {
                    int w = 0, h = 0;
                    // The face is read as the array slice, so a cube's six faces are checked
                    // through slices 0 to 5.
                    const auto texels = NimbalTest::ReadTexture11(texture, level, face, &w, &h);
                    ASSERT_EQ(w, Halved(c.Width, level));
                    ASSERT_EQ(h, Halved(c.Height, level));
                    EXPECT_EQ(Wrong(texels, w, h, Pixel, face, level), 0) << "face " << face << ", level " << level;
                }
        }
}

TEST_F(Uploads, LevelsTheImageLacksAreHalvedFromTheTopLevel)
{
    // Each level is the 2 x 2 average of the one above, within one level of rounding.
    GraphCreateSettings.MipLevels = 4;
    std::vector<uint32_t> source;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 32; x++)
            source.push_back(0xFF000000u | uint32_t(x * 8) << 16 | uint32_t(y * 16) << 8 | uint32_t((x * y) & 0xFF));
    NimbalTest::WriteTestFile(L"halved11.png", NimbalTest::EncodePng(32, 16, source));
    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "at once");
        const int graph = Load("halved11.png", queued);
        ASSERT_GT(graph, 0);
        ID3D11Texture2D *texture = TextureOf(graph, 0);
        ASSERT_EQ(int(DescOf(texture).MipLevels), 4);
        // Each level is modelled from the previous model, not from the texture read back; mw is
        // the previous level's width, used to index that model.
        std::vector<uint32_t> model = source;
        int mw = 32;
        for (int level = 0; level < 4; level++) {
            int w = 0, h = 0;
            const auto texels = NimbalTest::ReadTexture11(texture, level, 0, &w, &h);
            ASSERT_EQ(w, Halved(32, level));
            ASSERT_EQ(texels.size(), size_t(w) * size_t(h));
            if (level > 0) {
                std::vector<uint32_t> next;
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++) {
                        uint32_t p = 0;
                        for (int shift : {0, 8, 16}) {
                            int sum = 0;
                            for (int k = 0; k < 4; k++)
                                sum += int(model[size_t(2 * y + k / 2) * size_t(mw) + size_t(2 * x + k % 2)] >> shift & 0xFF);
                            // Integer division rounds down; a device that rounds the other way
                            // stays within the tolerance of 1 below.
                            p |= uint32_t(sum / 4) << shift;
                        }
                        next.push_back(p);
                    }
                model = next;
                mw = w;
            }
            int wrong = 0;
            for (size_t i = 0; i < texels.size(); i++)
                for (int shift : {0, 8, 16})
                    wrong += std::abs(int(texels[i] >> shift & 0xFF) - int(model[i] >> shift & 0xFF)) > 1;
            EXPECT_EQ(wrong, 0) << "level " << level;
        }
    }
}

// 565 colour of a block: red rises along the row, blue falls, green tells the row.
std::vector<uint8_t> Dxt1Blocks(int blocksX, int blocksY, int salt)
{
    std::vector<uint8_t> blocks;
    for (int by = 0; by < blocksY; by++)
        for (int bx = 0; bx < blocksX; bx++) {
            // Red is (bx+salt)%32 in bits 11 to 15, green (by*9+salt)%64 in bits 5 to 10, and blue
            // 31-bx%32. At bx 1, by 0, salt 0 this gives 0x081E.
            const uint16_t color = uint16_t((bx + salt) % 32 << 11 | (by * 9 + salt) % 64 << 5 | (31 - bx % 32));
            // Both endpoint colours are the same, written low byte first; the four index bytes
            // that follow differ per block.
            for (int i = 0; i < 2; i++) {
                blocks.push_back(uint8_t(color));
                blocks.push_back(uint8_t(color >> 8));
            }
            for (int i = 0; i < 4; i++)
                blocks.push_back(uint8_t(bx * 37 + by * 11 + i + salt));
        }
    return blocks;
}

TEST_F(Uploads, BlockDataGoesUpAsItIsIntoEachPieceAndLevel)
{
    // 128 x 8 of DXT1 blocks split into two 64-pixel textures: each takes its half of every
    // block row.
    std::vector<uint8_t> blocks = Dxt1Blocks(32, 2, 0);
    // 128 x 8 pixels of DXT1 is 32 blocks across by 2 rows, at 8 bytes per block.
    BASEIMG image = {};
    InitColorFormatA8R8G8B8(&image.Format);
    image.Format.Kind = COLORFORMAT_KIND_DXT1;
    image.Format.BitsPerPixel = 4;
    image.Width = 128;
    image.Height = 8;
    image.Pixels = blocks.data();
    // A limit of 64 splits the 128-pixel width into two pieces, which the PieceCount check below
    // confirms.
    GraphCreateSettings.MaxTextureSize = 64;
    const int split = Keep(Graphics_Image_NewGraphFromBaseImage(&image, nullptr, 0, 0));
    ASSERT_GT(split, 0);
    ASSERT_EQ(Graphics_Image_LookupGraph(split, 0)->TexSet->PieceCount, 2);
    for (int piece = 0; piece < 2; piece++) {
        ID3D11Texture2D *texture = TextureOf(split, piece);
        ASSERT_EQ(DescOf(texture).Format, DXGI_FORMAT_BC1_UNORM) << "piece " << piece;
        std::vector<uint8_t> expected;
        for (int by = 0; by < 2; by++) {
            // A row's half starts at (by*32 + piece*16)*8 bytes. For piece 1 in block row 1 that
            // is 384, and its 16 blocks take 128 bytes.
            const auto row = blocks.begin() + (by * 32 + piece * 16) * 8;
            expected.insert(expected.end(), row, row + 16 * 8);
        }
        EXPECT_EQ(NimbalTest::ReadTextureBlocks11(texture, 0, 0, 8), expected) << "piece " << piece;
    }
    // Cleared before the file load below, so the 16 x 16 chain is not split; TearDown would
    // restore the saved value anyway.
    GraphCreateSettings.MaxTextureSize = 0;

    // A 16 x 16 DXT1 file with its chain of 16, 8 and 4 pixels.
    NimbalTest::DdsLayout layout;
    layout.Width = layout.Height = 16;
    layout.Flags = 0x1007 | 0x20000;
    layout.MipCount = 3;
    layout.PixelFlags = 0x4;
    layout.FourCC = NimbalTest::DdsCode("DXT1");
    layout.BitCount = 0;
    layout.Caps = 0x1000 | 0x400008;
    std::vector<std::vector<uint8_t>> levels;
    for (int level = 0; level < 3; level++) {
        // The three levels hold 4 x 4, 2 x 2 and 1 x 1 blocks. The salt of level*5 makes each
        // level's bytes differ from the others.
        levels.push_back(Dxt1Blocks(4 >> level, 4 >> level, level * 5));
        layout.Extension.insert(layout.Extension.end(), levels.back().begin(), levels.back().end());
    }
    NimbalTest::WriteTestFile(L"chain11.dds", NimbalTest::MakeDds(layout));
    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "at once");
        const int graph = Load("chain11.dds", queued);
        ASSERT_GT(graph, 0);
        ID3D11Texture2D *texture = TextureOf(graph, 0);
        const D3D11_TEXTURE2D_DESC desc = DescOf(texture);
        ASSERT_EQ(desc.Format, DXGI_FORMAT_BC1_UNORM);
        ASSERT_EQ(int(desc.MipLevels), 3);
        for (int level = 0; level < 3; level++)
            EXPECT_EQ(NimbalTest::ReadTextureBlocks11(texture, level, 0, 8), levels[size_t(level)]) << "level " << level;
    }
}

}  // namespace
