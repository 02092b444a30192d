// Graph handles against a recording renderer: set-up and texture pieces, draw pieces, pixel
// transfer, sub-graphs, queries, deletion, fills and the restore of filled graphs; and the
// same graphs in software storage.
#include "NmCRuntime.h"
#include "NmFont.h"
#include "NmGraphics.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "Nimbal.h"

#include "NmRecordingRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace Nimbal;
using NimbalTest::RecordingRenderer;

namespace {

// Turns a graph handle into its data; the tests below expect null once a handle has been deleted.
GRAPH_DATA *Data(int handle)
{
    return Graphics_Image_LookupGraph(handle, 0);
}

// An A8R8G8B8 image whose every pixel is different and opaque.
struct TestImage
{
    BASEIMG Image = {};
    TestImage(int width, int height)
    {
        AllocBaseImageA8R8G8B8(width, height, &Image);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                At(x, y) = Expected(x, y);
    }
    ~TestImage() { FreeBaseImage(&Image); }
    // Rows are Pitch bytes apart, which may be more than width × 4, so the row start is found in
    // bytes before the pixel is indexed by x.
    uint32_t &At(int x, int y)
    {
        return reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(Image.Pixels) + y * Image.Pitch)[x];
    }
    // Alpha 0xFF and red 0x40 are fixed, green holds x + 1 and blue holds y + 1, so a pixel tells
    // its own position. This holds while both coordinates stay under 255; beyond that the sum
    // would carry into the next byte. The + 1 keeps green and blue at (0, 0) from being zero.
    static uint32_t Expected(int x, int y) { return 0xFF400000u | uint32_t(x + 1) << 8 | uint32_t(y + 1); }
};

// Each test starts graphics on a fresh recording renderer that takes power-of-two sizes up to
// 4096. Each must end with every texture set released, the memory block count back where it
// started and the heaps consistent. SetUp saves the globals a test may change, and TearDown puts
// them back.
class GraphTest : public testing::Test
{
protected:
    void SetUp() override
    {
        blocksBefore_ = Memory_GetBlockCount();
        savedSettings_ = GraphCreateSettings;
        savedDrawState_ = GraphicsDrawState;
        renderer_ = std::make_unique<RecordingRenderer>();
        renderer_->SetTextureCaps(4096, 1, 0, 0);
        ASSERT_EQ(Graphics_StartUp(), 0);
        // These tests count graphs and renderer calls: the default font's cache is not theirs.
        Font_Shutdown();
        // Cleared last, so the calls made by start-up and the font shut-down do not show in a
        // test's call lists.
        renderer_->ClearCalls();
    }

    void TearDown() override
    {
        // Graphics shut down while the renderer still exists, since the renderer is what counts
        // the live texture sets checked next.
        Graphics_ShutDown();
        EXPECT_EQ(renderer_->LiveTextureSets(), 0);
        renderer_.reset();
        GraphCreateSettings = savedSettings_;
        GraphicsDrawState = savedDrawState_;
        ActiveGraphicsBackend = GRAPHICS_BACKEND_NONE;
        EXPECT_EQ(Memory_GetBlockCount(), blocksBefore_);
        EXPECT_EQ(Memory_CheckHeaps(), 0);
    }

    // A blank graph of the current storage kind.
    int Blank(int width, int height, int drawable = 0, int neverDelete = 0)
    {
        // Drawable and plain graphs start from different parameter sets, and NeverDelete is
        // applied to either. The result is -1 when the graph cannot be made, as the 5000-wide
        // drawable case shows.
        GRAPH_CREATE_PARAM p;
        if (drawable)
            Graphics_Image_InitCreateParamsDrawable(&p, 32, 1);
        else
            Graphics_Image_InitCreateParams(&p, 32, 1, 0);
        p.NeverDelete = neverDelete;
        return Graphics_Image_CreateBlankGraph(&p, width, height, 0, 0, 0, 0, 0);
    }

    // Makes a graph from one image with default load parameters and returns its handle, or -1 when
    // it cannot be made.
    int FromImage(BASEIMG *image)
    {
        GRAPH_LOAD_PARAM param;
        Graphics_Image_InitLoadParams(&param);
        return Graphics_Image_CreateGraphFromImagesWithParams(&param, 0, -1, image, nullptr, 1, 0, 0, 0);
    }

    // Reads each pixel back through the renderer and compares it with the test image at the same
    // point shifted by the origin, so a sub-graph at (10, 12) must show image pixel (10 + x, 12 +
    // y). Every mismatch is counted, but only the first three are reported, because wrong++ < 3
    // tests the count before adding.
    void ExpectPixels(int graph, int originX, int originY, int width, int height)
    {
        int wrong = 0;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                if (renderer_->GraphPixel(graph, x, y) != TestImage::Expected(originX + x, originY + y) && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " of graph at " << originX << "," << originY;
        EXPECT_EQ(wrong, 0);
    }

    std::unique_ptr<RecordingRenderer> renderer_;
    int blocksBefore_ = 0;
    GRAPH_CREATE_SETTINGS savedSettings_;
    GRAPHICS_DRAW_STATE savedDrawState_;
};

}  // namespace

// A 5000 × 800 graph under power-of-two caps: 5000 splits into 4096 and 1024, 800 rounds to 1024,
// and both pieces come from a single CreateGraphTextures call.
TEST_F(GraphTest, WideImagesSplitIntoPowerOfTwoPiecesThatTheDrawPiecesTile)
{
    const int graph = Blank(5000, 800);
    ASSERT_NE(graph, -1);
    const GRAPH_DATA *g = Data(graph);
    const GRAPH_TEXSET *set = g->TexSet;
    ASSERT_EQ(set->PieceCount, 2);
    EXPECT_EQ(set->FormatIndex, 9);
    EXPECT_EQ(set->Pieces[0].TexWidth, 4096);
    EXPECT_EQ(set->Pieces[0].TexHeight, 1024);
    EXPECT_EQ(set->Pieces[1].X, 4096);
    EXPECT_EQ(set->Pieces[1].TexWidth, 1024);
    // The right piece uses 5000 − 4096 = 904 of its 1024 columns and 800 of its 1024 rows.
    EXPECT_EQ(set->Pieces[1].UsedWidth, 904);
    EXPECT_EQ(set->Pieces[1].UsedHeight, 800);
    EXPECT_EQ(renderer_->CallsOf("Graphics_Backend_CreateGraphTextures"), std::vector<std::string>{"ptr, 0"});

    ASSERT_EQ(g->DrawPieceCount, 2);
    const GRAPH_DRAWPIECE &right = g->DrawPieces[1];
    EXPECT_EQ(right.DestX, 4096);
    EXPECT_EQ(right.SrcX, 0);
    EXPECT_EQ(right.Width, 904);
    EXPECT_EQ(right.Height, 800);
    EXPECT_FLOAT_EQ(right.Vertex[1].X, 5000.0f);
    // Texture coordinates stop at the used part: 904 / 1024 across and 800 / 1024 down.
    EXPECT_FLOAT_EQ(right.Vertex[1].U, 904.0f / 1024.0f);
    EXPECT_FLOAT_EQ(right.Vertex[3].V, 800.0f / 1024.0f);
    // On or above the anti-diagonal y = 800 - 0.16 x.
    EXPECT_EQ(std::vector<int>(right.AboveDiagonal, right.AboveDiagonal + 4), (std::vector<int>{1, 1, 0, 0}));
    // With the corners in the order top-left, top-right, bottom-left, bottom-right, the line is at
    // y = 144.64 at x = 4096 and at 0 at x = 5000. So the right piece's top corners count and its
    // bottom corners at y = 800 do not. The left piece's bottom-left corner (0, 800) lies on the
    // line and counts.
    const GRAPH_DRAWPIECE &left = g->DrawPieces[0];
    EXPECT_EQ(std::vector<int>(left.AboveDiagonal, left.AboveDiagonal + 4), (std::vector<int>{1, 1, 1, 0}));

    // The texture size reported matches the first piece, 4096 × 1024, not the total.
    int tw = 0, th = 0;
    EXPECT_EQ(QueryImageTextureSize(graph, &tw, &th), 0);
    EXPECT_EQ(tw, 4096);
    EXPECT_EQ(th, 1024);
    // A 1 × 1 graph keeps a 1-wide texture, since 1 is already a power of two.
    const int small = Blank(1, 1);
    EXPECT_EQ(Data(small)->TexSet->Pieces[0].TexWidth, 1);

    // A graph that is to be drawn into must be one texture.
    EXPECT_EQ(Blank(5000, 8, 1), -1);
    // A drawable graph must be one texture, so 5000 wide is refused while 4096, the maximum, is
    // made.
    EXPECT_EQ(Blank(4096, 8, 1) != -1, true);

    // A device of square textures only: a 64 x 16 piece becomes four of 16 x 16 along it.
    renderer_->SetTextureCaps(4096, 0, 0, 1);
    const int strip = Blank(64, 16);
    ASSERT_NE(strip, -1);
    const GRAPH_TEXSET *squares = Data(strip)->TexSet;
    ASSERT_EQ(squares->PieceCount, 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(squares->Pieces[i].X, i * 16) << i;
        EXPECT_EQ(squares->Pieces[i].TexWidth, 16) << i;
        EXPECT_EQ(squares->Pieces[i].TexHeight, 16) << i;
        EXPECT_EQ(squares->Pieces[i].UsedWidth, 16) << i;
    }
    EXPECT_EQ(Data(strip)->DrawPieceCount, 4);
}

// With the maximum at 16, 40 splits into 16, 16 and 8 on each side, giving 3 × 3 = 9 pieces. The
// handle's data block keeps the four-piece size it was made with, even though it has nine draw
// pieces.
TEST_F(GraphTest, AnImageSplitOverManyPiecesReachesEachPieceWithItsPixels)
{
    // Nine pieces of at most 16 pixels: more draw pieces than the handle block holds inline.
    GraphCreateSettings.MaxTextureSize = 16;
    TestImage image(40, 40);
    const int graph = FromImage(&image.Image);
    ASSERT_NE(graph, -1);
    const GRAPH_DATA *g = Data(graph);
    EXPECT_EQ(g->TexSet->PieceCount, 9);
    EXPECT_EQ(g->DrawPieceCount, 9);
    EXPECT_EQ(g->Header.DataSize, GraphDataSize(4));   // the size it was created with
    ExpectPixels(graph, 0, 0, 40, 40);
    for (int i = 0; i < 9; i++) {
        const GRAPH_TEXPIECE &piece = g->TexSet->Pieces[i];
        // The first texel of each piece is the image pixel at that piece's origin, so each piece
        // received its own part of the image.
        const std::vector<uint32_t> &texels = renderer_->Texels(g->TexSet, i);
        EXPECT_EQ(texels[0], TestImage::Expected(piece.X, piece.Y)) << i;
    }

    // A sub-graph across four pieces draws from all of them; one of 1 x 1 from one.
    const int sub = CreateSubGraph(10, 12, 20, 17, graph);
    ASSERT_NE(sub, -1);
    EXPECT_EQ(Data(sub)->DrawPieceCount, 4);
    ExpectPixels(sub, 10, 12, 20, 17);
    const int dot = CreateSubGraph(16, 16, 1, 1, graph);
    EXPECT_EQ(Data(dot)->DrawPieceCount, 1);
    ExpectPixels(dot, 16, 16, 1, 1);

    // A texture set never has more pieces than the draw-piece marking holds: 19 x 19 pieces
    // of 16 are refused, 16 x 16 are made.
    GRAPH_CREATE_PARAM p;
    Graphics_Image_InitCreateParams(&p, 32, 1, 0);
    p.MaxTextureSize = 16;
    EXPECT_EQ(Graphics_Image_CreateBlankGraph(&p, 300, 300, 0, 0, 0, 0, 0), -1);
    const int most = Graphics_Image_CreateBlankGraph(&p, 256, 256, 0, 0, 0, 0, 0);
    ASSERT_NE(most, -1);
    EXPECT_EQ(Data(most)->DrawPieceCount, 256);
}

TEST_F(GraphTest, FloatPositionedDrawPieces)
{
    const int source = Blank(64, 64);
    struct Case {
        float X, Width;
        int SrcX, IntWidth;
    } cases[] = {
        {10.5f, 20.3f, 10, 21},     // 0.8 of a pixel cut off: one more
        {10.0f, 20.005f, 10, 20},   // 0.005 is not counted
        {10.25f, 20.0f, 10, 21},
        {40.5f, 30.0f, 40, 24},     // clamped to the source's edge: 40.5 + 23.5
    };
    for (const Case &c : cases) {
        const int sub = Graphics_Image_NewSubGraph(1, int(c.X), c.X, 0, 0.0f, int(c.Width), c.Width, 8, 8.0f, source, 0);
        ASSERT_NE(sub, -1) << c.X;
        const GRAPH_DRAWPIECE &piece = Data(sub)->DrawPieces[0];
        EXPECT_EQ(piece.SrcX, c.SrcX) << c.X << " " << c.Width;
        EXPECT_EQ(piece.Width, c.IntWidth) << c.X << " " << c.Width;
        EXPECT_FLOAT_EQ(piece.SrcXF, c.X);
        EXPECT_FLOAT_EQ(piece.Vertex[0].U, c.X / 64.0f);
    }
}

// A sub-graph of a sub-graph adds the offsets, 10 + 5 and 20 + 5. It is cut to its parent's size:
// 30 − 5 = 25 wide and 40 − 5 = 35 high. All three graphs share the source's texture set, so its
// reference count is 3.
TEST_F(GraphTest, SubGraphsClampAddOffsetsAndRefuseEmptyRectangles)
{
    const int source = Blank(100, 80);
    const int sub = CreateSubGraph(10, 20, 30, 40, source);
    ASSERT_NE(sub, -1);
    const int subSub = CreateSubGraph(5, 5, 100, 100, sub);
    ASSERT_NE(subSub, -1);
    const GRAPH_DATA *g = Data(subSub);
    EXPECT_EQ(g->PosX, 15);
    EXPECT_EQ(g->PosY, 25);
    EXPECT_EQ(g->Width, 25);    // ends at the source's edge
    EXPECT_EQ(g->Height, 35);
    EXPECT_EQ(g->TexSet, Data(source)->TexSet);
    EXPECT_EQ(g->TexSet->RefCount, 3);

    // Refused: a start at either far edge, a negative start, a zero width and a negative height;
    // after these, a handle that is not a graph.
    struct Refused {
        int X, Y, Width, Height;
    } refused[] = {{100, 0, 5, 5}, {0, 80, 5, 5}, {-1, 0, 5, 5}, {0, -1, 5, 5}, {0, 0, 0, 5}, {0, 0, 5, -3}};
    for (const Refused &r : refused)
        EXPECT_EQ(CreateSubGraph(r.X, r.Y, r.Width, r.Height, source), -1) << r.X << "," << r.Y << " " << r.Width
                                                                            << "x" << r.Height;
    EXPECT_EQ(CreateSubGraph(0, 0, 5, 5, 12345), -1);

    // A sub-graph outlives its source; the set goes with the last graph.
    ASSERT_EQ(Handle_Delete(source, 0, 0), 0);
    ASSERT_EQ(Handle_Delete(sub, 0, 0), 0);
    EXPECT_EQ(renderer_->LiveTextureSets(), 1);
    EXPECT_EQ(Data(subSub)->TexSet->RefCount, 1);
    ASSERT_EQ(Handle_Delete(subSub, 0, 0), 0);
    EXPECT_EQ(renderer_->LiveTextureSets(), 0);
}

// -2 and -4 both report the screen size set here, while -3 and a handle that names no graph give
// -1.
TEST_F(GraphTest, SizeQueries)
{
    GraphicsScreenState.Width = 800;
    GraphicsScreenState.Height = 600;
    int w = 0, h = 0;
    for (int screen : {-2, -4}) {
        EXPECT_EQ(QueryImageSize(screen, &w, &h), 0);
        EXPECT_EQ(w, 800);
        EXPECT_EQ(h, 600);
    }
    EXPECT_EQ(QueryImageSize(-3, &w, &h), -1);
    EXPECT_EQ(QueryImageSize(0x04000000, &w, &h), -1);
    const int graph = Blank(800, 8);
    // Either output may be null, and only the other is written.
    EXPECT_EQ(QueryImageSize(graph, nullptr, &h), 0);
    EXPECT_EQ(h, 8);
    // The texture size is the rounded one, 800 → 1024 wide, while 8 high is already a power of
    // two; the screen has no texture size.
    EXPECT_EQ(QueryImageTextureSize(graph, &w, &h), 0);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(QueryImageTextureSize(-2, &w, &h), -1);
    EXPECT_EQ(Graphics_Image_IsMultiSampleTarget(graph), 0);
}

// Without the fixture no graphics system is started: the screen reports 640 × 480, null outputs
// are accepted and an unknown handle is neither sized nor valid.
TEST(GraphQueries, ScreenSizesBeforeAnyGraphExists)
{
    int w = 0, h = 0;
    EXPECT_EQ(QueryImageSize(-2, &w, &h), 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(QueryImageSize(-4, nullptr, nullptr), 0);
    EXPECT_EQ(QueryImageSize(0x04000001, &w, &h), -1);
    EXPECT_EQ(Graphics_Image_CheckGraphHandle(0x04000001), 0);
}

// Deleting a graph that is a draw target sets its notify flag, which registration set to 0, and
// turns slot 0 back to the screen, -4. For a graph in another slot, the slot is cleared to -1. The
// renderer then sees the refresh, the slot reset and the texture release, in that order.
TEST_F(GraphTest, DeletionReleasesEverythingThatRefersToTheGraph)
{
    const int target = Blank(32, 32, 1);
    const int extra = Blank(32, 32, 1);
    GraphicsDrawState.DrawTargets[0] = target;
    GraphicsDrawState.DrawTargets[2] = extra;
    int lost = -1;
    EXPECT_EQ(SetGraphLostNotify(target, &lost), 0);
    EXPECT_EQ(lost, 0);
    ASSERT_EQ(Handle_Delete(target, 0, 0), 0);
    EXPECT_EQ(GetDrawTarget(), -4);
    EXPECT_EQ(lost, 1);
    renderer_->ClearCalls();
    ASSERT_EQ(Handle_Delete(extra, 0, 0), 0);
    EXPECT_EQ(GraphicsDrawState.DrawTargets[2], -1);
    EXPECT_EQ(renderer_->Calls(), (std::vector<std::string>{"Graphics_Backend_RefreshTargetState()",
                                                            "Graphics_Backend_SetRenderTargetSlot(2, -1, 0, 0)",
                                                            "Graphics_Backend_ReleaseGraphTextures(ptr)"}));

    // A movie shown by a texture set goes with the set's last graph.
    ASSERT_EQ(Handle_RegisterType(HANDLE_TYPE_MOVIE, sizeof(HANDLE_HEADER), 16, nullptr, nullptr, nullptr, L"Movie"), 0);
    // The movie handle type is registered only for this part and unregistered at the end. The
    // movie survives the first graph's deletion because the sub-graph still holds the set, and it
    // goes with the set when the sub-graph is deleted.
    const int movie = Handle_Create(HANDLE_TYPE_MOVIE, 0, -1);
    const int graph = Blank(16, 16);
    const int sub = CreateSubGraph(0, 0, 8, 8, graph);
    Data(graph)->TexSet->MovieHandle = movie;
    ASSERT_EQ(Handle_Delete(graph, 0, 0), 0);
    EXPECT_NE(Handle_GetHeader(movie), nullptr);
    ASSERT_EQ(Handle_Delete(sub, 0, 0), 0);
    EXPECT_EQ(Handle_GetHeader(movie), nullptr);
    Handle_UnregisterType(HANDLE_TYPE_MOVIE);
}

// Turning delete-on-reset off makes the graph built from the settings exempt, and its sub-graph is
// kept along with it. The flag is turned back on before the delete-all, so only the graphs made
// while it was off are exempt.
TEST_F(GraphTest, DeleteAllKeepsNeverDeleteAndExemptGraphsByTheirRules)
{
    const int plain = Blank(8, 8);
    const int never = Blank(8, 8, 0, 1);
    SetNewGraphDeleteOnReset(0);
    EXPECT_EQ(GetNewGraphDeleteOnReset(), 0);
    GRAPH_CREATE_PARAM p;
    Graphics_Image_InitCreateParamsFromSettings(&p);
    const int exempt = Graphics_Image_CreateBlankGraph(&p, 8, 8, 0, 0, 0, 0, 0);
    const int exemptSub = CreateSubGraph(0, 0, 4, 4, exempt);
    SetNewGraphDeleteOnReset(1);

    // A screen-mode reset: never-delete and exempt graphs stay.
    Handle_DeleteAll(HANDLE_TYPE_GRAPH, Graphics_Image_KeepOnDeleteAll);
    EXPECT_EQ(Data(plain), nullptr);
    EXPECT_NE(Data(never), nullptr);
    EXPECT_NE(Data(exempt), nullptr);
    EXPECT_NE(Data(exemptSub), nullptr);
    // Shut-down: only never-delete graphs stay.
    GraphicsScreenState.ShuttingDown = 1;
    // The shut-down flag changes the keep rule: exempt graphs go and never-delete graphs stay.
    Handle_DeleteAll(HANDLE_TYPE_GRAPH, Graphics_Image_KeepOnDeleteAll);
    GraphicsScreenState.ShuttingDown = 0;
    EXPECT_EQ(Data(exempt), nullptr);
    EXPECT_EQ(Data(exemptSub), nullptr);
    EXPECT_NE(Data(never), nullptr);
}

// An empty source rectangle, zero wide, returns 0 without any renderer call.
TEST_F(GraphTest, TransfersClipToTheImageAndBlockSourcesToWholeBlocks)
{
    const int graph = Blank(16, 16);
    TestImage image(10, 10);
    renderer_->ClearCalls();
    const RECT empty = {3, 3, 3, 9};
    EXPECT_EQ(Graphics_Image_BlitSourceToGraph(&empty, 0, 0, graph, &image.Image, nullptr, 0, 0, 0, 0), 0);
    EXPECT_EQ(renderer_->Count("Graphics_Backend_BlitImageToGraph"), 0);

    // A source position past the image's own pixels reads only what the image holds.
    EXPECT_EQ(CopyBitmapOrImageToGraph(nullptr, nullptr, nullptr, 0, &image.Image, nullptr, 4, 0, graph), 0);
    // The call shows the source rectangle cut at the image's 10 pixels, starting at x 4. Graph
    // pixel (5, 9) then holds image pixel (9, 9), four columns further on, and the graph records 4
    // as its origin.
    EXPECT_EQ(renderer_->CallsOf("Graphics_Backend_BlitImageToGraph"),
              std::vector<std::string>{"(4,0,10,10), 0, 0, " + std::to_string(graph) + ", ptr, null, 0, 1, 0, 0"});
    EXPECT_EQ(renderer_->GraphPixel(graph, 5, 9), TestImage::Expected(9, 9));
    EXPECT_EQ(Data(graph)->OriginX, 4);

    // A 6 x 6 DXT1 image goes whole: 8 x 8, decompressed for a device without block textures.
    uint8_t blocks[4 * 8] = {};
    // Four 8-byte blocks, 2 × 2, cover the 6 × 6 image rounded up to 8 × 8.
    for (int b = 0; b < 4; b++)
        blocks[b * 8 + 0] = blocks[b * 8 + 1] = 0xFF;   // colour 0 white, all indices 0
    BASEIMG dxt = {};
    InitColorFormatA8R8G8B8(&dxt.Format);
    dxt.Format.Kind = COLORFORMAT_KIND_DXT1;
    dxt.Format.BitsPerPixel = 4;
    dxt.Width = dxt.Height = 6;
    dxt.Pixels = blocks;
    renderer_->ClearCalls();
    const RECT whole = {0, 0, 6, 6};
    // The transfer covers whole blocks, 0 to 8 on both axes, and decoded pixel (7, 7) is white;
    // the caller's pixel pointer and kind come back unchanged.
    EXPECT_EQ(Graphics_Image_BlitSourceToGraph(&whole, 0, 0, graph, &dxt, nullptr, 0, 0, 0, 0), 0);
    EXPECT_EQ(renderer_->CallsOf("Graphics_Backend_BlitImageToGraph"),
              std::vector<std::string>{"(0,0,8,8), 0, 0, " + std::to_string(graph) + ", ptr, null, 0, 0, 0, 0"});
    EXPECT_EQ(renderer_->GraphPixel(graph, 7, 7) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(dxt.Pixels, blocks);   // the caller's image is left as it was
    EXPECT_EQ(dxt.Format.Kind, COLORFORMAT_KIND_DXT1);

    // A cube-map set takes only images with faces, and a plain set none.
    dxt.ImageCount = 6;
    // Six faces make the image a cube-map source, which this plain set refuses.
    EXPECT_EQ(Graphics_Image_BlitSourceToGraph(&whole, 0, 0, graph, &dxt, nullptr, 0, 0, 0, 0), -1);
}

// 10 × 10 rounds up to 3 × 3 blocks of 8 bytes, 72 bytes in all; block 8 is the last one and
// covers pixels 8 to 11, so (9, 9) is white. The graph keeps its own copy to restore from. After
// the caller's bytes are overwritten and the textures cleared, restore brings back white at (9, 9)
// and black at (0, 0).
TEST_F(GraphTest, ABlockImageIsKeptWholeToRestoreFrom)
{
    // 10 x 10 DXT1 is 3 x 3 blocks, 72 bytes: the last block white, the others black.
    uint8_t blocks[9 * 8] = {};
    blocks[8 * 8] = blocks[8 * 8 + 1] = 0xFF;
    BASEIMG dxt = {};
    InitColorFormatA8R8G8B8(&dxt.Format);
    dxt.Format.Kind = COLORFORMAT_KIND_DXT1;
    dxt.Format.BitsPerPixel = 4;
    dxt.Width = dxt.Height = 10;
    dxt.Pixels = blocks;
    const int graph = FromImage(&dxt);
    ASSERT_NE(graph, -1);
    ASSERT_NE(Data(graph)->RestoreSource, nullptr);
    EXPECT_EQ(renderer_->GraphPixel(graph, 9, 9) & 0xFFFFFF, 0xFFFFFFu);
    std::fill(blocks, blocks + sizeof blocks, uint8_t(0x55));   // the caller's image is its own

    renderer_->ClearTextures();
    EXPECT_EQ(RunGraphRestore(), 0);
    EXPECT_EQ(renderer_->GraphPixel(graph, 9, 9) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(renderer_->GraphPixel(graph, 0, 0) & 0xFFFFFF, 0u);
}

TEST_F(GraphTest, ColourFillsAndTheirRestore)
{
    // The renderer cannot fill this graph: an image of the colour goes in and is kept.
    renderer_->SetResult("Graphics_Backend_FillGraphColor", 2);
    const int graph = Blank(8, 8);
    // The renderer's fill returns 2, so the graph falls back to an image of the colour and keeps
    // that image as its restore source. The colour is clamped before the call, 300 → 255 and -5 →
    // 0, giving pixel 0x80FF1400 for alpha 128, red 255, green 20 and blue 0.
    EXPECT_EQ(Graphics_Image_FillGraphWithParams(graph, 300, 20, -5, 128, 0), 0);
    EXPECT_EQ(renderer_->CallsOf("Graphics_Backend_FillGraphColor").back(), "graph " + [&] {
        char text[16];
        snprintf(text, sizeof text, "0x%08X", unsigned(graph));
        return std::string(text);
    }() + ", 255, 20, 0, 128, 0");
    EXPECT_EQ(renderer_->GraphPixel(graph, 7, 7), 0x80FF1400u);
    ASSERT_NE(Data(graph)->RestoreSource, nullptr);
    ASSERT_NE(Data(graph)->RestoreSource->Image, nullptr);

    // With KeepNoRestoreSource set, a filled graph keeps nothing. After the device-loss clean-up
    // and the restore, this graph reads 0 while the first one gets its colour back.
    GraphCreateSettings.KeepNoRestoreSource = 1;
    const int unkept = Blank(8, 8);
    EXPECT_EQ(Graphics_Image_FillGraphWithParams(unkept, 0, 0, 255, 255, 0), 0);
    EXPECT_EQ(Data(unkept)->RestoreSource, nullptr);

    renderer_->ClearTextures();
    EXPECT_EQ(Graphics_Image_DeleteDeviceLostGraphs(), 0);
    EXPECT_EQ(RunGraphRestore(), 0);
    EXPECT_EQ(renderer_->GraphPixel(graph, 0, 0), 0x80FF1400u);
    EXPECT_EQ(renderer_->GraphPixel(unkept, 0, 0), 0u);

    // An area of a graph that is not the whole set: a filled image of the area only.
    const int whole = Blank(16, 16);
    const int sub = CreateSubGraph(4, 4, 8, 8, whole);
    // The sub-graph is 8 wide, so x 8 lies just outside it and the fill is refused.
    EXPECT_EQ(FillGraphArea(sub, 8, 0, 1, 1, 0, 0, 0, 0), -1);   // outside the sub-graph
    renderer_->ClearCalls();
    // A sub-graph that is not the whole set is filled without the renderer's fill. Only its
    // 4-to-11 square of the parent changes, and the pixels just outside stay 0.
    EXPECT_EQ(Graphics_Image_FillGraphWithParams(sub, 1, 2, 3, 255, 0), 0);
    EXPECT_EQ(renderer_->Count("Graphics_Backend_FillGraphColor"), 0);
    EXPECT_EQ(renderer_->GraphPixel(whole, 4, 4), 0xFF010203u);
    EXPECT_EQ(renderer_->GraphPixel(whole, 11, 11), 0xFF010203u);
    EXPECT_EQ(renderer_->GraphPixel(whole, 3, 4), 0u);
    EXPECT_EQ(renderer_->GraphPixel(whole, 12, 11), 0u);

    // A drawable graph's area is drawn with the copy blend mode, and the draw state put back.
    const int target = Blank(32, 32, 1);
    const int targetSub = CreateSubGraph(0, 0, 16, 16, target);
    (void)targetSub;
    renderer_->ClearCalls();
    GraphicsDrawState.BlendMode = 1;
    GraphicsDrawState.BlendParam = 77;
    // Filling part of a drawable graph draws a rectangle whose right and bottom edges are x +
    // width = 12. The colour is 0xFF0A141E, from 10, 20 and 30 with alpha FF. Afterwards blend
    // mode 1 and parameter 77 come back, and the draw colour's top byte, 0x4D, is that 77.
    EXPECT_EQ(FillGraphArea(target, 4, 4, 8, 8, 10, 20, 30, 128), 0);
    // The graph's area (set by the target change and again by the fill), then the screen's
    // draw area put back (by the target change and again by the restore).
    EXPECT_EQ(renderer_->CallsOf("Graphics_Backend_SetClipRect"),
              (std::vector<std::string>{"0, 0, 32, 32", "0, 0, 32, 32", "0, 0, 640, 480", "0, 0, 640, 480"}));
    EXPECT_EQ(renderer_->CallsOf("Graphics_Backend_DrawFilledRect"), std::vector<std::string>{"4, 4, 12, 12, 0xFF0A141E"});
    EXPECT_EQ(GraphicsDrawState.BlendMode, 1);
    EXPECT_EQ(GraphicsDrawState.BlendParam, 77);
    EXPECT_EQ(renderer_->DrawColor, 0x4DFFFFFFu);
}

// Each refused copy returns -1 before any renderer call: 17 wide into a 16-wide graph, a right
// edge of 641 past the 640 screen, and a rectangle of zero width.
TEST_F(GraphTest, ScreenCopiesAndClippingHelpers)
{
    const int dest = Blank(16, 16);
    const int source = Blank(32, 32, 1);
    renderer_->ClearCalls();
    EXPECT_EQ(Graphics_Image_CopyScreenToGraph(source, 0, 0, 0, 0, 17, 4, 0, 0, dest), -1);   // wider than the graph
    EXPECT_EQ(Graphics_Image_CopyScreenToGraph(-2, 0, 0, 630, 0, 641, 4, 0, 0, dest), -1);    // past the screen
    EXPECT_EQ(Graphics_Image_CopyScreenToGraph(source, 0, 0, 4, 4, 4, 8, 0, 0, dest), -1);    // empty
    EXPECT_TRUE(renderer_->Calls().empty());
    // A valid copy from the screen, -2, passes the screen's full size and the requested rectangle
    // from 10, 20 to 26, 36 through to the renderer.
    EXPECT_EQ(Graphics_Image_CopyScreenToGraph(-2, 0, 0, 10, 20, 26, 36, 0, 0, dest), 0);
    EXPECT_EQ(renderer_->CallsOf("Graphics_Backend_CopyTargetToGraph"),
              std::vector<std::string>{"graph 0x" + [&] {
                  char t[16];
                  snprintf(t, sizeof t, "%08X", unsigned(dest));
                  return std::string(t);
              }() + ", null, -2, 0, 0, 640, 480, 10, 20, 26, 36, 0, 0"});

    // The piece sits at x 100 with 50 × 50 used pixels, and the request is placed from x 90 to
    // 120. The overlap, 100 to 120, is 0 to 20 inside the piece, and the source skips the 10
    // columns before it: 200 + 10 = 210 to 230.
    GRAPH_TEXPIECE piece = {};
    piece.X = 100;
    piece.UsedWidth = 50;
    piece.UsedHeight = 50;
    RECT inPiece, inRequest;
    // A request from x 90, 30 wide, whose source starts at (200, 300).
    ASSERT_EQ(Graphics_Image_ClipToTexturePiece(&piece, 200, 300, 30, 10, 90, 5, &inPiece, &inRequest, 0), 0);
    EXPECT_EQ(inPiece.left, 0);
    EXPECT_EQ(inPiece.right, 20);
    EXPECT_EQ(inPiece.top, 5);
    EXPECT_EQ(inPiece.bottom, 15);
    EXPECT_EQ(inRequest.left, 210);
    EXPECT_EQ(inRequest.right, 230);
    EXPECT_EQ(inRequest.top, 300);
    // A request that ends at 100, or one that starts at 150, misses the piece's 100-to-150 span
    // and gives -1.
    EXPECT_EQ(Graphics_Image_ClipToTexturePiece(&piece, 0, 0, 10, 10, 90, 0, &inPiece, &inRequest, 0), -1);
    EXPECT_EQ(Graphics_Image_ClipToTexturePiece(&piece, 0, 0, 10, 10, 150, 0, &inPiece, &inRequest, 0), -1);
    ASSERT_EQ(Graphics_Image_ClipToTexturePiece(&piece, 1, 2, 30, 10, 91, 5, &inPiece, &inRequest, 1), 0);
    EXPECT_EQ(inPiece.right, 24);    // 21 rounded up
    EXPECT_EQ(inRequest.left, 12);   // 1 + 9
    GRAPH_DRAWPIECE drawPiece = {};
    drawPiece.DestX = 10;
    drawPiece.SrcX = 64;
    drawPiece.Width = 20;
    drawPiece.Height = 20;
    // For a draw piece at destination x 10 that reads from source x 64, a request covering 0 to
    // 100 keeps all 20 of the piece's columns: source 64 to 84, request side from 10.
    ASSERT_EQ(Graphics_Image_ClipToDrawPiece(&drawPiece, 0, 0, 100, 100, 0, 0, &inPiece, &inRequest, 0), 0);
    EXPECT_EQ(inPiece.left, 64);
    EXPECT_EQ(inPiece.right, 84);
    EXPECT_EQ(inRequest.left, 10);
}

// The plain white graph is made once, and the same handle is returned until device loss deletes
// it; the next call then makes it again under a new handle. The noise graph, 4 wide in format 26,
// behaves the same way.
TEST_F(GraphTest, BuiltInGraphsComeBackUnderNewHandlesAfterDeviceLoss)
{
    const int white = Graphics_Image_GetPlainWhiteGraph();
    ASSERT_NE(white, -1);
    EXPECT_EQ(Graphics_Image_GetPlainWhiteGraph(), white);
    EXPECT_EQ(renderer_->GraphPixel(white, 7, 7), 0xFFFFFFFFu);
    const int noise = Graphics_Image_GetSsaoNoiseGraph();
    ASSERT_NE(noise, -1);
    EXPECT_EQ(Data(noise)->TexSet->FormatIndex, 26);
    EXPECT_EQ(Data(noise)->Width, 4);

    EXPECT_EQ(Graphics_Image_DeleteDeviceLostGraphs(), 0);
    EXPECT_EQ(Data(white), nullptr);
    EXPECT_EQ(Data(noise), nullptr);
    const int again = Graphics_Image_GetPlainWhiteGraph();
    ASSERT_NE(again, -1);
    EXPECT_NE(again, white);
    EXPECT_NE(Graphics_Image_GetSsaoNoiseGraph(), noise);
}

// A captureless lambda converts to a function pointer, so the count has to live in a static.
// Registering null puts back the built-in restorer, so a later restore no longer calls the lambda.
TEST_F(GraphTest, RestorerRegistration)
{
    static int calls = 0;
    RegisterGraphRestorer([] { calls++; });
    EXPECT_EQ(HasGraphRestorer(), 1);
    EXPECT_EQ(RunGraphRestore(), 0);
    EXPECT_EQ(calls, 1);
    RegisterGraphRestorer(nullptr);   // the built-in one
    EXPECT_EQ(HasGraphRestorer(), 1);
    EXPECT_EQ(RunGraphRestore(), 0);
    EXPECT_EQ(calls, 1);
}

// Software storage: no renderer, every graph a view of its set's MEMIMG.
class SoftwareGraphTest : public testing::Test
{
protected:
    // Starts with no backend and software storage requested, so graphs live in memory images;
    // TearDown makes the same memory checks as GraphTest.
    void SetUp() override
    {
        blocksBefore_ = Memory_GetBlockCount();
        ActiveGraphicsBackend = GRAPHICS_BACKEND_NONE;
        GraphicsScreenState.HardwareInUse = 0;
        GraphicsScreenState.SoftwareRequested = 1;
        ASSERT_EQ(Graphics_StartUp(), 0);
    }
    void TearDown() override
    {
        Graphics_ShutDown();
        GraphicsScreenState.SoftwareRequested = 0;
        EXPECT_EQ(Memory_GetBlockCount(), blocksBefore_);
        EXPECT_EQ(Memory_CheckHeaps(), 0);
    }
    // A graph's own Image view already points at its rectangle's first pixel and uses the shared
    // store's pitch, so pixel (0, 0) of a sub-graph is its parent's (4, 4).
    static uint32_t Pixel32(int graph, int x, int y)
    {
        const GRAPH_DATA *g = Data(graph);
        return reinterpret_cast<const uint32_t *>(g->Image.Pixels + y * g->Image.Store->Pitch)[x];
    }
    int blocksBefore_ = 0;
};

// In software storage the set gets format index 53, past 48, the last index the table lookup
// accepts.
TEST_F(SoftwareGraphTest, FillsAndTransfersReachOnlyTheGraphsRectangle)
{
    GRAPH_CREATE_PARAM p;
    Graphics_Image_InitCreateParams(&p, 32, 0, 0);
    const int whole = Graphics_Image_CreateBlankGraph(&p, 16, 16, 0, 0, 0, 0, 0);
    ASSERT_NE(whole, -1);
    EXPECT_EQ(Data(whole)->TexSet->FormatIndex, 53);
    Graphics_Image_FillGraphWithParams(whole, 0, 0, 0, 255, 0);
    const int sub = CreateSubGraph(4, 4, 8, 8, whole);
    // The sub-graph fill covers 4 to 11 of the parent with colour 0x0A141E, made from 10, 20 and
    // 30, and leaves columns 3 and 12 black from the first fill.
    EXPECT_EQ(Graphics_Image_FillGraphWithParams(sub, 10, 20, 30, 255, 0), 0);
    EXPECT_EQ(Pixel32(whole, 4, 4) & 0xFFFFFF, 0x0A141Eu);
    EXPECT_EQ(Pixel32(whole, 11, 11) & 0xFFFFFF, 0x0A141Eu);
    EXPECT_EQ(Pixel32(whole, 3, 4) & 0xFFFFFF, 0u);
    EXPECT_EQ(Pixel32(whole, 12, 4) & 0xFFFFFF, 0u);
    EXPECT_EQ(Pixel32(sub, 0, 0), Pixel32(whole, 4, 4));

    TestImage image(6, 5);
    // The 6 × 5 image lands at the sub-graph's origin, from parent (4, 4) to (9, 8), and column 10
    // keeps the fill.
    EXPECT_EQ(CopyBitmapOrImageToGraph(nullptr, nullptr, nullptr, 0, &image.Image, nullptr, 0, 0, sub), 0);
    EXPECT_EQ(Pixel32(whole, 4, 4) & 0xFFFFFF, TestImage::Expected(0, 0) & 0xFFFFFF);
    EXPECT_EQ(Pixel32(whole, 9, 8) & 0xFFFFFF, TestImage::Expected(5, 4) & 0xFFFFFF);
    EXPECT_EQ(Pixel32(whole, 10, 8) & 0xFFFFFF, 0x0A141Eu);
    EXPECT_EQ(Graphics_Image_BlendGraphTooSmall(Data(sub)), -1);   // no blend graph set
}

// The colour key 0x00FF00 is absent from a palette whose entries have blue equal to the index and
// no green or red, so index 0 becomes the transparent one. Setting entry 7 to pure green puts the
// key into the palette, and its index, 7, becomes the transparent one.
TEST_F(SoftwareGraphTest, APaletteWithoutTheColourKeyMakesIndexZeroTransparent)
{
    GraphCreateSettings.TransColor = 0x00FF00;
    BASEIMG image = {};
    ASSERT_EQ(AllocBaseImagePal8(4, 4, &image, 0), 0);
    for (int i = 0; i < 256; i++) {
        image.Format.Palette[i][0] = uint8_t(i);   // blue, green, red, alpha
        image.Format.Palette[i][1] = 0;
        image.Format.Palette[i][2] = 0;
    }
    MemFill(image.Pixels, 3, uint64_t(image.Pitch) * 4);
    const int graph = Graphics_Image_NewGraphFromBaseImage(&image, nullptr, 1, 0);
    ASSERT_NE(graph, -1);
    const MEMIMG_STORE *store = Data(graph)->TexSet->Image.Store;
    EXPECT_EQ(store->UsePalette, 1);
    EXPECT_EQ(store->TransparentColor, 0u);
    // With the key in the palette, its index.
    image.Format.Palette[7][1] = 0xFF;
    image.Format.Palette[7][0] = 0;
    const int keyed = Graphics_Image_NewGraphFromBaseImage(&image, nullptr, 1, 0);
    EXPECT_EQ(Data(keyed)->TexSet->Image.Store->TransparentColor, 7u);
    FreeBaseImage(&image);
    GraphCreateSettings.TransColor = 0;
}
