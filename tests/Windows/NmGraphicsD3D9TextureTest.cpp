// Graph textures on Wine's Direct3D 9 driver: graphs loaded from PNG files get real textures
// whose texels are read back equal to the image through each upload route (a pooled staging
// texture, a pooled staging surface with the edges replicated, staging surfaces into a render
// target, a managed texture written directly with its mip chain), also when the loads are
// queued; and the rules by which a texture set's device objects are made.
#include "NmBaseImage.h"
#include "NmCommon.h"
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmMemory.h"

#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestImages.h"
#include "NmTestLog.h"
#include "NmTestProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

// Builds a texel in which every channel depends on the position, so a shifted, swapped or padded
// texel is counted as a mismatch. Alpha always has its top bit set, so it lies in 0x80..0xFF.
// Example: x=3, y=2 gives alpha 0x85, red 27 (0x1B), green 15 (0x0F) and blue 25 (0x19), which
// makes 0x851B0F19.
uint32_t SourcePixel(int x, int y)
{
    return uint32_t(0x80 | ((x + y) & 0x7F)) << 24 | uint32_t((x * 7 + y * 3) & 0xFF) << 16 |
           uint32_t((x * 5) & 0xFF) << 8 | uint32_t((y * 11 + x) & 0xFF);
}

std::vector<uint32_t> SourcePixels(int width, int height)
{
    // Row-major and tightly packed, width*height entries, which is the layout EncodePng is given.
    // Sizes are multiplied as size_t so that large pictures do not overflow int.
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            pixels[size_t(y) * size_t(width) + size_t(x)] = SourcePixel(x, y);
    return pixels;
}

// Writes name.png of that size and loads it as a graph.
int LoadPicture(const char *name, int width, int height)
{
    // The wide file name is made by widening each char on its own, which is only correct for ASCII
    // names such as the ones these tests use.
    const std::string file = std::string(name) + ".png";
    NimbalTest::WriteTestFile(std::wstring(file.begin(), file.end()),
                              NimbalTest::EncodePng(width, height, SourcePixels(width, height)));
    // Returns the graph handle, or -1 on failure; the tests assert against -1.
    return LoadGraphFromFile(file.c_str(), 0);
}

GRAPH_TEXTURE_D3D9 *Objects(int graph)
{
    // Returns the renderer's objects for the graph's first piece only. It gives null for an
    // unknown graph, but callers dereference the result at once, so they must pass a graph that
    // loaded.
    GRAPH_DATA *data = Graphics_Image_LookupGraph(graph, 0);
    return data != nullptr ? Graphics_D3D9_PieceObjects(&data->TexSet->Pieces[0]) : nullptr;
}

// Texels that differ from the source inside width x height of a texture texWidth wide.
int Mismatches(const std::vector<uint32_t> &texels, int texWidth, int width, int height)
{
    // Only the used width x height area is compared; each row starts texWidth texels apart, so
    // padding columns are skipped. Example: for 100x60 in a 128-wide texture, row y starts at
    // y*128 and texels 100..127 are ignored. It returns a count rather than a flag, so a failure
    // shows how many texels differ.
    int wrong = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            wrong += texels[size_t(y) * size_t(texWidth) + size_t(x)] != SourcePixel(x, y);
    return wrong;
}

// One engine run for the program; each suite starts the renderer it needs: the 9Ex device, or
// the plain one, whose textures can be managed.
class EngineRun : public testing::Environment
{
public:
    // Starts the engine once for the whole test program; each suite then starts its own device on
    // top of it.
    void SetUp() override { ASSERT_EQ(NimbalTest::StartEngineForDirect3D9(1), 0); }
    void TearDown() override { NimbalTest::StopEngineWithDirect3D9(); }
};
testing::Environment *const Engine = NimbalTest::AddProgramEnvironment(__FILE__, new EngineRun);

template <int UseEx>
class TexturesOn : public testing::Test
{
protected:
    // Each instantiation starts its device once per suite: UseEx 1 for Textures and 0 for
    // PlainDeviceTextures.
    static void SetUpTestSuite() { ASSERT_EQ(NimbalTest::StartDirect3D9(UseEx), 0); }
    static void TearDownTestSuite() { NimbalTest::StopDirect3D9(); }
    // Records the heap block count before the test, so TearDown can check that nothing the test
    // made is left behind.
    void SetUp() override { blocks = Memory_GetBlockCount(); }
    void TearDown() override
    {
        // Undoes the global settings the tests change. MipLevels goes back to 0.
        // TexturePow2Required is derived again from the device caps, because some tests force it
        // to 1. Queued loading is switched off.
        GraphCreateSettings.MipLevels = 0;
        GraphicsScreenState.TexturePow2Required = D3D9DeviceCaps.TextureCaps & D3DPTEXTURECAPS_POW2 ? 1 : 0;
        SetASyncLoadMode(0);
        Handle_DeleteAll(HANDLE_TYPE_GRAPH, nullptr);
        // Pooled staging objects stay alive after a load, as the pool counts checked below show.
        // They are released before the block count is compared, or they would be counted as leaks.
        Graphics_Backend_ReleaseSysMemCaches_D3D9();
        EXPECT_EQ(Memory_GetBlockCount(), blocks) << "every graph and staging object gave back its memory";
    }
    int blocks = 0;
};
using Textures = TexturesOn<1>;
using PlainDeviceTextures = TexturesOn<0>;

}  // namespace

TEST_F(Textures, AWholeTextureGoesUpThroughAPooledTexture)
{
    const int graph = LoadPicture("whole", 64, 32);
    ASSERT_NE(graph, -1);
    GRAPH_TEXTURE_D3D9 *objects = Objects(graph);
    ASSERT_NE(objects->Texture, nullptr);
    // The texture is read back by drawing it. 64x32 is already a power of two, so the whole
    // texture is used and the stride is 64.
    EXPECT_EQ(Mismatches(NimbalTest::ReadTextureByDrawing(objects->Texture, 64, 32), 64, 64, 32), 0);
    // The staging texture stays in its pool, given back; no staging surface was needed.
    EXPECT_EQ(D3D9SysMemTexturePool.Count, 1);
    // Lent 0 means the one pooled staging texture has been handed back after the upload.
    EXPECT_EQ(D3D9SysMemTexturePool.Entries[0].Lent, 0);
    EXPECT_EQ(D3D9SysMemSurfacePool.Count, 0);
}

TEST_F(Textures, PowerOfTwoTexturesReplicateTheImageEdges)
{
    // With power-of-two sizes forced, 100x60 is rounded up to the next powers of two, 128x64, so
    // only part of the texture holds the image.
    GraphicsScreenState.TexturePow2Required = 1;
    const int graph = LoadPicture("edges", 100, 60);
    ASSERT_NE(graph, -1);
    const GRAPH_TEXPIECE &piece = Graphics_Image_LookupGraph(graph, 0)->TexSet->Pieces[0];
    ASSERT_EQ(piece.TexWidth, 128);
    ASSERT_EQ(piece.TexHeight, 64);
    const std::vector<uint32_t> texels = NimbalTest::ReadTextureByDrawing(Objects(graph)->Texture, 128, 64);
    ASSERT_EQ(texels.size(), size_t(128 * 64));
    EXPECT_EQ(Mismatches(texels, 128, 100, 60), 0);
    auto at = [&](int x, int y) { return texels[size_t(y) * 128 + size_t(x)]; };
    // Edge replication is checked one texel beyond the image: column 100 must equal column 99 on
    // every row, row 60 must equal row 59, and the corner (100,60) must equal (99,59).
    for (int y = 0; y < 60; y++)
        ASSERT_EQ(at(100, y), at(99, y)) << "row " << y;
    for (int x = 0; x < 100; x++)
        ASSERT_EQ(at(x, 60), at(x, 59)) << "column " << x;
    EXPECT_EQ(at(100, 60), at(99, 59));
    // A part of the texture goes through a pooled surface.
    EXPECT_EQ(D3D9SysMemSurfacePool.Count, 1);
    EXPECT_EQ(D3D9SysMemTexturePool.Count, 0);
}

TEST_F(Textures, RenderTargetGraphsTakeImagesThroughSurfaces)
{
    GRAPH_CREATE_PARAM param;
    Graphics_Image_InitCreateParamsFromSettings(&param);
    Graphics_Image_InitCreateParamsDrawable(&param, 32, 1);
    // Makes a blank 48x40 render-target graph; its surface, not a staged texture, is read back
    // below.
    const int graph = Graphics_Image_CreateBlankGraph(&param, 48, 40, 0, 0, 0, 0, 0);
    ASSERT_NE(graph, -1);
    GRAPH_TEXTURE_D3D9 *objects = Objects(graph);
    ASSERT_NE(objects->Surfaces[0], nullptr);
    const std::vector<uint32_t> cleared = NimbalTest::ReadRenderTarget(objects->Surfaces[0]);
    ASSERT_FALSE(cleared.empty());
    // The cleared surface reads back 0, so all four channels are zero.
    EXPECT_EQ(cleared[0], 0u) << "a new render-target graph is transparent black";

    BASEIMG image = {};
    ASSERT_EQ(AllocBaseImageA8R8G8B8(48, 40, &image), 0);
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 48; x++)
            static_cast<uint32_t *>(image.Pixels)[y * image.Pitch / 4 + x] = SourcePixel(x, y);
    EXPECT_EQ(Graphics_Image_TransferWholeImage(&image, nullptr, 0, 0, graph, 0, 0), 0);
    FreeBaseImage(&image);
    const std::vector<uint32_t> texels = NimbalTest::ReadRenderTarget(objects->Surfaces[0]);
    D3DSURFACE_DESC desc = {};
    // The surface can be wider than 48, so its real width from the description is used as the
    // stride.
    D3D9Surf_GetDesc(objects->Surfaces[0], &desc);
    EXPECT_EQ(Mismatches(texels, int(desc.Width), 48, 40), 0);

    EXPECT_EQ(Graphics_Backend_FillGraphColor_D3D9(Graphics_Image_LookupGraph(graph, 0), 10, 20, 30, 40, 0), 0);
    // The fill arguments 10, 20, 30, 40 come back as 0x280A141E: alpha 0x28=40, red 0x0A=10, green
    // 0x14=20, blue 0x1E=30. The arguments are therefore red, green, blue, alpha, stored as ARGB.
    EXPECT_EQ(NimbalTest::ReadRenderTarget(objects->Surfaces[0])[0], 0x280A141Eu);
}

TEST_F(Textures, QueuedLoadsGiveTheSameTexels)
{
    GraphicsScreenState.TexturePow2Required = 1;
    // Both loads are queued: one fits its texture exactly, the other needs the power-of-two
    // padding. Queued mode is switched off before the texels are read.
    SetASyncLoadMode(1);
    const int whole = LoadPicture("queuedwhole", 64, 32);
    const int part = LoadPicture("queuedpart", 100, 60);
    ASSERT_NE(whole, -1);
    ASSERT_NE(part, -1);
    SetASyncLoadMode(0);
    EXPECT_EQ(Mismatches(NimbalTest::ReadTextureByDrawing(Objects(whole)->Texture, 64, 32), 64, 64, 32), 0);
    // The padded picture is checked with the same 128 stride as in the direct-load edge test.
    EXPECT_EQ(Mismatches(NimbalTest::ReadTextureByDrawing(Objects(part)->Texture, 128, 64), 128, 100, 60), 0);
}

namespace {

// The engine's mip chain: the image at the top left of a zeroed power-of-two area, halved
// level by level, each level's pixel the truncated mean of the four below it.
std::vector<std::vector<uint32_t>> ExpectedMips(int width, int height, int levels, int *areaWidth)
{
    // Rounds each side up to a power of two; 300x200 becomes 512x256.
    int w = 1, h = 1;
    while (w < width)
        w *= 2;
    while (h < height)
        h *= 2;
    *areaWidth = w;
    std::vector<std::vector<uint32_t>> out;
    // The area starts zeroed, so at the image's right and bottom edges the averages take in zeros
    // from the padding.
    std::vector<uint32_t> area(size_t(w) * size_t(h), 0);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            area[size_t(y) * size_t(w) + size_t(x)] = SourcePixel(x, y);
    out.push_back(area);
    // Every level is kept in a full w*h buffer with stride w, whatever its size, so callers index
    // each level with areaWidth.
    for (int level = 1; level < levels; level++) {
        // sw and sh are the previous level's size and dw and dh the new one. For 512x256, level 1
        // goes from 512x256 to 256x128, and neither side drops below 1.
        const int sw = std::max(1, w >> (level - 1)), sh = std::max(1, h >> (level - 1));
        const int dw = std::max(1, sw / 2), dh = std::max(1, sh / 2);
        const std::vector<uint32_t> &from = out.back();
        std::vector<uint32_t> to(size_t(w) * size_t(h), 0);
        for (int y = 0; y < dh; y++) {
            for (int x = 0; x < dw; x++) {
                // When a side has shrunk to 1, the second sample index repeats the first. n counts
                // only the distinct samples, so it is 4, 2 or 1.
                const int xs[2] = {2 * x, sw > 1 ? 2 * x + 1 : 2 * x};
                const int ys[2] = {2 * y, sh > 1 ? 2 * y + 1 : 2 * y};
                const int n = (sw > 1 ? 2 : 1) * (sh > 1 ? 2 : 1);
                uint32_t pixel = 0;
                // Each 8-bit channel is averaged on its own and truncated. Example: channel values
                // 1, 2, 2, 2 give 7/4 = 1.
                for (int shift = 0; shift < 32; shift += 8) {
                    uint32_t sum = 0;
                    for (int j = 0; j < (sh > 1 ? 2 : 1); j++)
                        for (int i = 0; i < (sw > 1 ? 2 : 1); i++)
                            sum += from[size_t(ys[j]) * size_t(w) + size_t(xs[i])] >> shift & 0xFF;
                    pixel |= (sum / uint32_t(n)) << shift;
                }
                to[size_t(y) * size_t(w) + size_t(x)] = pixel;
            }
        }
        out.push_back(to);
    }
    return out;
}

}  // namespace

TEST_F(PlainDeviceTextures, ManagedTexturesGetTheirMipChain)
{
    // On the plain device this 50x30 picture gets a managed texture, written directly without
    // staging.
    const int single = LoadPicture("managed", 50, 30);
    ASSERT_NE(single, -1);
    int w = 0, h = 0;
    std::vector<uint32_t> texels =
        NimbalTest::ReadTextureLevel(static_cast<IDirect3DTexture9 *>(Objects(single)->Texture), 0, &w, &h);
    // The level may be padded wider than the picture, so only a lower bound is checked and w is
    // used as the stride.
    ASSERT_GE(w, 50);
    EXPECT_EQ(Mismatches(texels, w, 50, 30), 0);
    EXPECT_EQ(D3D9SysMemTexturePool.Count + D3D9SysMemSurfacePool.Count, 0) << "managed textures need no staging";

    GraphCreateSettings.MipLevels = -1;
    const int graph = LoadPicture("mips", 300, 200);
    ASSERT_NE(graph, -1);
    const GRAPH_TEXSET *set = Graphics_Image_LookupGraph(graph, 0)->TexSet;
    // For a 300x200 picture the set is expected to end up with 9 levels and a managed format.
    ASSERT_EQ(set->MipLevels, 9);
    ASSERT_EQ(set->Format.Managed, 1);
    int areaWidth = 0;
    const auto expected = ExpectedMips(300, 200, set->MipLevels, &areaWidth);
    auto *texture = static_cast<IDirect3DTexture9 *>(Objects(graph)->Texture);
    for (int level = 0; level < set->MipLevels; level++) {
        texels = NimbalTest::ReadTextureLevel(texture, level, &w, &h);
        // The region compared at each level is the picture's size shifted down: level 3 is 37x25
        // (300>>3, 200>>3). Each level is compared against the expected chain with stride
        // areaWidth (512).
        const int rw = std::max(1, 300 >> level), rh = std::max(1, 200 >> level);
        ASSERT_GE(w, rw) << level;
        ASSERT_GE(h, rh) << level;
        int wrong = 0;
        for (int y = 0; y < rh; y++)
            for (int x = 0; x < rw; x++)
                wrong += texels[size_t(y) * size_t(w) + size_t(x)] !=
                         expected[size_t(level)][size_t(y) * size_t(areaWidth) + size_t(x)];
        EXPECT_EQ(wrong, 0) << "level " << level << " (" << rw << " x " << rh << ")";
    }
}

namespace {

// A texture set of one w x h piece made in the test, with room for the renderer's record.
struct OWN_SET
{
    // One calloc'd block holds the set, its single piece and room for a GRAPH_TEXTURE_D3D9. calloc
    // zeroes the block, so every field not set here is 0 and the device objects start null.
    GRAPH_TEXSET *Set;
    explicit OWN_SET(int formatIndex, int width, int height)
    {
        const size_t bytes = sizeof(GRAPH_TEXSET) + sizeof(GRAPH_TEXPIECE) + sizeof(GRAPH_TEXTURE_D3D9);
        Set = static_cast<GRAPH_TEXSET *>(std::calloc(1, bytes));
        Set->FormatIndex = formatIndex;
        Set->Format.Hardware = 1;
        Set->MipLevels = 1;
        Set->PieceCount = 1;
        Set->Width = width;
        Set->Height = height;
        GRAPH_TEXPIECE &piece = Set->Pieces[0];
        // Aims the piece's Texture pointer at the room reserved just past the piece's own entry.
        piece.Texture = reinterpret_cast<uint8_t *>(&Set->Pieces[1]);
        piece.TexWidth = piece.UsedWidth = width;
        piece.TexHeight = piece.UsedHeight = height;
    }
    ~OWN_SET()
    {
        // Device objects are released before the block is freed, because the release reads the
        // set.
        Graphics_Backend_ReleaseGraphTextures_D3D9(Set);
        std::free(Set);
    }
    GRAPH_TEXTURE_D3D9 *Objects() { return Graphics_D3D9_PieceObjects(&Set->Pieces[0]); }
};

}  // namespace

TEST_F(Textures, SetsGetTheObjectsTheirDescriptionAsksFor)
{
    {
        // No device format for the set: refused before anything is made.
        OWN_SET set(19, 16, 16);
        NimbalTest::LogCapture log(L"NoFormatLog.txt");
        // A format index with no device format makes creation return -1 and log the line below; no
        // texture is made.
        EXPECT_EQ(Graphics_Backend_CreateGraphTextures_D3D9(set.Set, 0), -1);
        EXPECT_NE(log.Text().find("指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\r\n"),
                  std::string::npos);
        EXPECT_EQ(set.Objects()->Texture, nullptr);
    }
    {
        // A managed set on a 9Ex device is made in the default pool; only missing objects are
        // made again.
        OWN_SET set(9, 16, 16);
        set.Set->Format.Managed = 1;
        ASSERT_EQ(Graphics_Backend_CreateGraphTextures_D3D9(set.Set, 0), 0);
        // On the 9Ex device a managed request is turned into a non-managed one, so creation clears
        // the flag.
        EXPECT_EQ(set.Set->Format.Managed, 0);
        IDirect3DBaseTexture9 *texture = set.Objects()->Texture;
        // One surface is released and nulled, then creation is run again. The texture pointer must
        // stay the same while the surface is made anew, so only missing objects are created.
        ComObject_Release(set.Objects()->Surfaces[0]);
        set.Objects()->Surfaces[0] = nullptr;
        ASSERT_EQ(Graphics_Backend_CreateGraphTextures_D3D9(set.Set, 0), 0);
        EXPECT_EQ(set.Objects()->Texture, texture);
        EXPECT_NE(set.Objects()->Surfaces[0], nullptr);
        GRAPH_DATA graph = {};
        graph.TexSet = set.Set;
        // The zeroed GRAPH_DATA carries only the set. Filling a graph that is not drawable returns
        // 2 rather than 0 or -1.
        EXPECT_EQ(Graphics_Backend_FillGraphColor_D3D9(&graph, 1, 2, 3, 4, 0), 2) << "not drawable";
    }
    {
        // Render targets: a depth surface only when asked for (the screen has no multisampling).
        OWN_SET set(37, 32, 32);
        set.Set->Format.Drawable = 1;
        ASSERT_EQ(Graphics_Backend_CreateGraphTextures_D3D9(set.Set, 0), 0);
        // A drawable set gets no depth surface unless its DepthSurface field asks for one. Calling
        // create again after setting the field adds the depth surface to the same set.
        EXPECT_EQ(set.Objects()->DepthSurface, nullptr);
        EXPECT_EQ(set.Objects()->MultiSampleSurface, nullptr);
        set.Set->DepthSurface = 1;
        ASSERT_EQ(Graphics_Backend_CreateGraphTextures_D3D9(set.Set, 0), 0);
        EXPECT_NE(set.Objects()->DepthSurface, nullptr);
        GRAPH_DATA graph = {};
        graph.TexSet = set.Set;
        EXPECT_EQ(Graphics_Backend_CheckDepthBufferGraph_D3D9(-2, &graph), 0);
    }
    {
        // Four samples where the device takes them: a multisample surface and a depth surface
        // of the piece's own, since the screen is not multisampled.
        auto type = D3DMULTISAMPLE_4_SAMPLES;
        DWORD quality = 0;
        // The block runs only when the device reports four-sample support for this format;
        // otherwise it is skipped without failing.
        if (D3D9Obj_CheckMultiSample(D3D9TextureFormatTable[37], &type, &quality, 1) == 0) {
            OWN_SET set(37, 32, 32);
            set.Set->Format.Drawable = 1;
            set.Set->Format.MultiSampleCount = 4;
            ASSERT_EQ(Graphics_Backend_CreateGraphTextures_D3D9(set.Set, 0), 0);
            EXPECT_NE(set.Objects()->MultiSampleSurface, nullptr);
            EXPECT_NE(set.Objects()->DepthSurface, nullptr);
        }
    }
}

TEST_F(PlainDeviceTextures, BlockDataGoesUpAsItIsAndNothingElseIntoABlockTexture)
{
    // Looks up the table entry the test relies on and skips when it is not DXT1 on this driver.
    if (D3D9TextureFormatTable[12] != D3DFMT_DXT1)
        GTEST_SKIP() << "the driver has no DXT1 textures";
    // DXT1 stores 4x4 texel blocks of 8 bytes each. An 8x8 texture is therefore 2x2 blocks, 32
    // bytes in all, with 16 bytes in each row of blocks.
    OWN_SET set(12, 8, 8);
    set.Set->Format.Managed = 1;
    ASSERT_EQ(Graphics_Backend_CreateGraphTextures_D3D9(set.Set, 0), 0);
    auto *texture = static_cast<IDirect3DTexture9 *>(set.Objects()->Texture);

    // Four DXT1 blocks of 8 bytes.
    std::vector<uint8_t> blocks(32);
    for (size_t i = 0; i < blocks.size(); i++)
        blocks[i] = uint8_t(i * 37 + 5);
    BASEIMG dxt = {};
    dxt.Format.Kind = COLORFORMAT_KIND_DXT1;
    dxt.Width = dxt.Height = 8;
    dxt.Pixels = blocks.data();
    const RECT whole = {0, 0, 8, 8};
    const COLORFORMAT *format = Graphics_D3D9_FormatToColorData(D3DFMT_A8R8G8B8);
    ASSERT_EQ(Graphics_D3D9_Texture_UploadLevel0(set.Set, &whole, &whole, 0, texture, 8, 8, 8, 8, &dxt, nullptr,
                                                 format, 0, 0, 0),
              0);
    D3DLOCKED_RECT locked = {};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(std::memcmp(locked.pBits, blocks.data(), 16), 0);
    // The second row of blocks (bytes 16..31) starts Pitch bytes after the first, because the
    // locked pitch counts per row of blocks.
    EXPECT_EQ(std::memcmp(static_cast<uint8_t *>(locked.pBits) + locked.Pitch, blocks.data() + 16, 16), 0);
    texture->UnlockRect(0);

    // Plain pixels into block data fail with the log line and leave the texture as it was.
    BASEIMG plain = {};
    ASSERT_EQ(AllocBaseImageA8R8G8B8(8, 8, &plain), 0);
    std::memset(plain.Pixels, 0x55, size_t(plain.Pitch) * 8);
    NimbalTest::LogCapture log(L"DxtLog.txt");
    EXPECT_EQ(Graphics_D3D9_Texture_UploadLevel0(set.Set, &whole, &whole, 0, texture, 8, 8, 8, 8, &plain, nullptr,
                                                 format, 0, 0, 0),
              -1);
    EXPECT_NE(log.Text().find("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\r\n"),
              std::string::npos);
    FreeBaseImage(&plain);
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // The failed upload left the first row of blocks as it was.
    EXPECT_EQ(std::memcmp(locked.pBits, blocks.data(), 16), 0);
    texture->UnlockRect(0);
}

TEST(TextureSources, BlockSourcesAreDecompressedUnlessTheTextureHasTheirFormat)
{
    // The format table is global, so the two entries are saved and restored. Only EXPECTs run in
    // between, so the restore is always reached.
    D3DFORMAT saved[2] = {D3D9TextureFormatTable[9], D3D9TextureFormatTable[16]};
    D3D9TextureFormatTable[9] = D3DFMT_A8R8G8B8;
    D3D9TextureFormatTable[16] = D3DFMT_DXT5;
    GRAPH_TEXSET set = {};
    set.Format.Hardware = 1;
    const struct
    {
        // Each case gives the hardware flag, the format index, the colour and alpha source kinds
        // (-1 for no alpha source), and the expected decompress flags for colour and alpha.
        int Hardware, FormatIndex, ColorKind, AlphaKind, Color, Alpha;
    } cases[] = {
        {1, 16, COLORFORMAT_KIND_DXT5, -1, 0, 0},
        {1, 16, COLORFORMAT_KIND_DXT1, COLORFORMAT_KIND_DXT5, 1, 0},
        {1, 9, COLORFORMAT_KIND_DXT5, COLORFORMAT_KIND_PLAIN, 1, 0},
        {1, 9, COLORFORMAT_KIND_BC7, -1, 1, 0},
        {1, 9, COLORFORMAT_KIND_PLAIN, -1, 0, 0},
        {0, 16, COLORFORMAT_KIND_DXT5, COLORFORMAT_KIND_DXT3, 1, 1},
    };
    for (const auto &c : cases) {
        set.Format.Hardware = uint8_t(c.Hardware);
        set.FormatIndex = c.FormatIndex;
        // Starting both outputs at -1 shows that the call writes each of them in every case.
        int color = -1, alpha = -1;
        // Example traces: a DXT5 colour source into entry 16, now DXT5, stays compressed (0). A
        // DXT1 source into the same entry is decompressed (1). With Hardware 0, both the colour
        // and the alpha sources are decompressed even though the texture is DXT5.
        EXPECT_EQ(Graphics_Backend_CheckTextureSourceFormat_D3D9(&set, c.ColorKind, &color, c.AlphaKind, &alpha), 0);
        EXPECT_EQ(color, c.Color) << c.FormatIndex << " " << c.ColorKind;
        EXPECT_EQ(alpha, c.Alpha) << c.FormatIndex << " " << c.AlphaKind;
    }
    // Null output pointers are accepted and still give 0.
    EXPECT_EQ(Graphics_Backend_CheckTextureSourceFormat_D3D9(&set, 1, nullptr, -1, nullptr), 0);
    D3D9TextureFormatTable[9] = saved[0];
    D3D9TextureFormatTable[16] = saved[1];
}
