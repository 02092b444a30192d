// Movie graphs on Wine's Direct3D 11 device, drawn from their Y and UV plane graphs (one and
// two channels) through the renderer's YUV filter: a Theora movie and a Media Foundation movie
// show the CPU conversion of the same frame's samples (clamped to the studio range the plane
// path spreads over 8 bits), within the filter's rounding, and a DirectShow movie what Media
// Foundation's planes show of the same clip.
#include <gtest/gtest.h>

#include "NmWinAPI.h"

#include <memory>
#include <string>
#include <vector>

#include "NmGraphics.h"
#include "NmGraphicsD3D11State.h"
#include "NmHandle.h"
#include "NmMovie.h"
#include "NmMovieWin.h"
#include "NmTestCodecs.h"
#include "NmTestDirect3D11.h"
#include "NmTestMovies.h"
#include "NmTestStudioRange.h"
#include "NmUseCLibOggTheora.h"
#include "Nimbal.h"

using namespace Nimbal;

namespace {

constexpr int kScreenWidth = 640;

MOVIE_HANDLE_DATA *MovieOf(int graph)
{
    GRAPH_DATA *g = Graphics_Image_LookupGraph(graph, 0);
    return g != nullptr && g->TexSet != nullptr ? Movie_GetHandleData(g->TexSet->MovieHandle) : nullptr;
}

// The format of a graph's first texture.
DXGI_FORMAT TextureFormat(int graph)
{
    const GRAPH_DATA *g = Graphics_Image_LookupGraph(graph, 0);
    if (g == nullptr || g->TexSet == nullptr || g->TexSet->PieceCount < 1)
        return DXGI_FORMAT_UNKNOWN;
    const auto *record = static_cast<const GRAPH_TEXTURE_D3D11 *>(g->TexSet->Pieces[0].Texture);
    D3D11_TEXTURE2D_DESC desc = {};
    record->Texture->GetDesc(&desc);
    return desc.Format;
}

// The graph drawn at (0, 0) on a cleared screen, as presented.
std::vector<uint32_t> Shown(int graph)
{
    ClearDrawTarget(nullptr);
    EXPECT_EQ(DrawImage(0, 0, graph, 1), 0);
    return NimbalTest::PresentAndReadScreen11();
}

class D3D11Movies : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(NimbalTest::StartEngineWithDirect3D11(), 0);
        ASSERT_EQ(SetDrawTarget(-2), 0);
        SetTextureFilterMode(0);
    }
    static void TearDownTestSuite() { NimbalTest::StopEngineWithDirect3D11(); }
};

}  // namespace

TEST_F(D3D11Movies, TheoraPlanesDrawAsTheCpuFrame)
{
    NimbalTest::TheoraMovieSpec spec;
    spec.Width = 96;
    spec.Height = 64;
    spec.Frames = 20;
    const std::vector<uint8_t> file = NimbalTest::MakeOggTheora(spec);
    GRAPH_LOAD_PARAM param;
    Graphics_Image_InitLoadParams(&param);
    const int graph =
        Graphics_Image_CreateGraphFromMemory(&param, 0, -1, file.data(), int64_t(file.size()), nullptr, 0, 0, 0, 0);
    ASSERT_GT(graph, 0);
    MOVIE_HANDLE_DATA *m = MovieOf(graph);
    ASSERT_NE(m, nullptr);
    for (int frame : {0, 13}) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        TheoraMovie_SeekToFrame(m->TheoraDecoder, frame);
        const std::vector<uint32_t> shown = Shown(graph);
        ASSERT_FALSE(shown.empty());
        const int y = TheoraMovie_GetYGraph(m->TheoraDecoder);
        ASSERT_NE(y, -1) << "drawn from the plane graphs";
        EXPECT_EQ(TextureFormat(y), DXGI_FORMAT_R8_UNORM);
        EXPECT_EQ(TextureFormat(TheoraMovie_GetUvGraph(m->TheoraDecoder)), DXGI_FORMAT_R8G8_UNORM);
        const THEORA_FRAME_STOCK *stock = TheoraMovie_FindCurrentStock(m->TheoraDecoder);
        ASSERT_NE(stock, nullptr);
        BASEIMG want = NimbalTest::StudioClampedImage(*stock);
        EXPECT_LE(NimbalTest::WorstChannel(shown.data(), kScreenWidth, static_cast<const uint32_t *>(want.Pixels),
                                           want.Pitch / 4, 96, 64),
                  2);
        FreeBaseImage(&want);
    }
    Handle_Delete(graph, 0, 0);
}

TEST_F(D3D11Movies, MediaFoundationPlanesDrawAsTheCpuFrame)
{
    constexpr int kWidth = 64, kHeight = 48;
    const std::string path = std::string(NM_MOVIE_FIXTURES_DIR) + "/i420.avi";
    const int graph = LoadGraphFromFile(path.c_str(), 0);
    ASSERT_GT(graph, 0);
    MOVIE_HANDLE_DATA *m = MovieOf(graph);
    ASSERT_NE(m, nullptr);
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    ASSERT_NE(p->SourceReader, nullptr) << "Media Foundation comes first";
    ASSERT_EQ(Movie_DrawsFromPlanes(m), 1);
    ASSERT_TRUE(NimbalTest::UpdateMovieUntil(m, [&] { return m->YGraph != -1 && m->UVGraph != -1; }));
    EXPECT_EQ(TextureFormat(m->UVGraph), DXGI_FORMAT_R8G8_UNORM);
    const std::vector<uint32_t> shown = Shown(graph);
    ASSERT_FALSE(shown.empty());
    // The player's own conversion of the planes it holds (the RGB frame of the same time), of
    // samples in the studio range.
    NimbalTest::ClampToStudioRange(p->YPlane, p->YPlanePitch, kWidth, kHeight, true);
    NimbalTest::ClampToStudioRange(p->UVPlane, p->UVPlanePitch, 2 * p->UVPlaneWidth, p->UVPlaneHeight, false);
    MovieMF_PlanesToXrgb(m);
    const NimbalTest::MovieImage want = NimbalTest::MovieImageOf(m->FrameImage);
    ASSERT_EQ(want.size(), size_t(kWidth * kHeight));
    EXPECT_LE(NimbalTest::WorstChannel(shown.data(), kScreenWidth, want.data(), kWidth, kWidth, kHeight), 2);
    Handle_Delete(graph, 0, 0);
}

TEST_F(D3D11Movies, DirectShowPlanesDrawAsMediaFoundationsPlanes)
{
    constexpr int kWidth = 64, kHeight = 48;
    const std::string path = std::string(NM_MOVIE_FIXTURES_DIR) + "/i420.avi";
    std::vector<uint32_t> shown[2];
    for (const bool directShow : {false, true}) {
        SCOPED_TRACE(directShow ? "DirectShow" : "Media Foundation");
        // Media Foundation comes first: hidden, the clip goes to DirectShow.
        std::unique_ptr<NimbalTest::MediaFoundationHidden> hidden;
        if (directShow)
            hidden = std::make_unique<NimbalTest::MediaFoundationHidden>();
        const int graph = LoadGraphFromFile(path.c_str(), 0);
        ASSERT_GT(graph, 0);
        MOVIE_HANDLE_DATA *m = MovieOf(graph);
        ASSERT_NE(m, nullptr);
        MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
        ASSERT_EQ(p->GraphBuilder != nullptr, directShow);
        ASSERT_EQ(Movie_DrawsFromPlanes(m), 1);
        // Paused, the DirectShow graph hands the renderer its first frame and holds it.
        if (directShow)
            p->MediaControl->Pause();
        ASSERT_TRUE(NimbalTest::UpdateMovieUntil(m, [&] { return m->YGraph != -1 && m->UVGraph != -1; }));
        shown[directShow] = Shown(graph);
        ASSERT_FALSE(shown[directShow].empty());
        Handle_Delete(graph, 0, 0);
    }
    // The first frame's samples, spread alike over 8 bits and drawn by the same filter: equal
    // but for rounding.
    EXPECT_LE(NimbalTest::WorstChannel(shown[1].data(), kScreenWidth, shown[0].data(), kScreenWidth, kWidth, kHeight),
              1);
}
