// A DirectShow movie graph on the Direct3D 9Ex device: a YUY2 and a planar movie reach the
// renderer as planes, the graph is drawn from its Y and UV plane graphs through the renderer's
// YUV filter, and what is presented equals the CPU path's studio-range image of the same frame
// (its samples clamped to the range the plane path spreads), and the planar movie as Media
// Foundation's plane path shows it, within the filter's rounding.
#include <gtest/gtest.h>

#include "NmWinAPI.h"

#include <algorithm>
#include <string>
#include <vector>

#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "NmHandle.h"
#include "NmMovie.h"
#include "NmMovieWin.h"
#include "NmTestDirect3D9.h"
#include "NmTestMovies.h"
#include "NmTestStudioRange.h"
#include "NmUseCStrmBaseFilter.h"
#include "Nimbal.h"

using namespace Nimbal;

namespace {

constexpr int kScreenWidth = 640, kWidth = 64, kHeight = 48;

class NmMovieWinPlanesD3D9 : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        NimbalTest::PrepareEngineWindow(L"NmMovieWinPlanesD3D9Test");
        ASSERT_EQ(SelectDirect3DVersion(2), 0);
        ASSERT_EQ(InitializeEngine(), 0);
        ASSERT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
        ASSERT_EQ(SetDrawTarget(-2), 0);
        SetTextureFilterMode(0);
        // The planes are the DirectShow renderer's: Media Foundation, which comes first, is hidden.
        Hidden = new NimbalTest::MediaFoundationHidden;
    }
    static void TearDownTestSuite()
    {
        ShutdownEngine();
        delete Hidden;
    }
    static NimbalTest::MediaFoundationHidden *Hidden;
};

NimbalTest::MediaFoundationHidden *NmMovieWinPlanesD3D9::Hidden = nullptr;

MOVIE_HANDLE_DATA *MovieOf(int graph)
{
    GRAPH_DATA *g = Graphics_Image_LookupGraph(graph, 0);
    return g != nullptr && g->TexSet != nullptr ? Movie_GetHandleData(g->TexSet->MovieHandle) : nullptr;
}

// The graph drawn at (0, 0) on a cleared screen, as presented.
std::vector<uint32_t> Shown(int graph)
{
    ClearDrawTarget(nullptr);
    EXPECT_EQ(DrawImage(0, 0, graph, 1), 0);
    return NimbalTest::PresentAndReadScreen();
}

// Loads a fixture as a graph and draws its first frame from its plane graphs; empty when it did not.
std::vector<uint32_t> ShownFromPlanes(const std::string &path, int *graph)
{
    *graph = LoadGraphFromFile(path.c_str(), 0);
    MOVIE_HANDLE_DATA *m = *graph > 0 ? MovieOf(*graph) : nullptr;
    if (m == nullptr || Movie_DrawsFromPlanes(m) != 1)
        return {};
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    // Paused, a DirectShow graph hands the renderer its first frame and holds it.
    if (p->MediaControl != nullptr)
        p->MediaControl->Pause();
    if (!NimbalTest::UpdateMovieUntil(m, [&] { return m->YGraph != -1 && m->UVGraph != -1; }))
        return {};
    return Shown(*graph);
}

}  // namespace

TEST_F(NmMovieWinPlanesD3D9, PlaneFramesDrawAsTheirCpuImage)
{
    struct Case {
        const char *Kind;
        int (*ToPlanes)(const uint8_t *, int, int, uint8_t *, uint8_t *);
        int ShiftY;   // chroma rows: one a row (4:2:2) or one for two (4:2:0)
    };
    for (const Case c : {Case{"yuy2", YuvFrame_YUY2ToPlanes, 0}, Case{"i420", YuvFrame_YV12ToPlanes, 1}}) {
        SCOPED_TRACE(c.Kind);
        const std::string path = std::string(NM_MOVIE_FIXTURES_DIR) + "/" + c.Kind + ".avi";
        int graph = -1;
        const std::vector<uint32_t> screen = ShownFromPlanes(path, &graph);
        ASSERT_FALSE(screen.empty());
        ASSERT_NE(MoviePlatform(MovieOf(graph))->GraphBuilder, nullptr);

        // The CPU path's image of the renderer's frame 0, as the file stores it (planar files
        // reach the renderer with their chroma planes swapped), of samples in the studio range.
        const NimbalTest::MovieBytes raw = NimbalTest::ReadMovieFixture(std::string(c.Kind) + ".raw");
        NimbalTest::MovieBytes frame(raw.begin(), raw.begin() + long(raw.size() / 6));
        if (std::string(c.Kind) == "i420") {
            const size_t plane = kWidth * kHeight, quarter = plane / 4;
            std::swap_ranges(frame.begin() + long(plane), frame.begin() + long(plane + quarter),
                             frame.begin() + long(plane + quarter));
        }
        const int uvRows = kHeight >> c.ShiftY;
        std::vector<uint8_t> y(size_t(kWidth) * kHeight), uv(size_t(kWidth) * size_t(uvRows));
        c.ToPlanes(frame.data(), kWidth, kHeight, y.data(), uv.data());
        NimbalTest::ClampToStudioRange(y.data(), kWidth, kWidth, kHeight, true);
        NimbalTest::ClampToStudioRange(uv.data(), kWidth, kWidth, uvRows, false);
        BASEIMG want;
        ASSERT_EQ(AllocBaseImageX8R8G8B8(kWidth, kHeight, &want), 0);
        MovieRender_StudioPlanesToXrgb(y.data(), kWidth, uv.data(), kWidth, kWidth, kHeight, 1, c.ShiftY, &want);
        // The filter converts in single precision what the CPU path converts by fixed-point
        // tables, from samples spread over 8 bits: 2 of rounding per channel.
        EXPECT_LE(NimbalTest::WorstChannel(screen.data(), kScreenWidth, static_cast<const uint32_t *>(want.Pixels),
                                           want.Pitch / 4, kWidth, kHeight),
                  2);
        FreeBaseImage(&want);
        Handle_Delete(graph, 0, 0);
    }
}

TEST_F(NmMovieWinPlanesD3D9, DirectShowPlanesShowAClipAsMediaFoundationsPlanesDo)
{
    const std::string path = std::string(NM_MOVIE_FIXTURES_DIR) + "/i420.avi";
    int viaDirectShow = -1, viaMediaFoundation = -1;
    const std::vector<uint32_t> directShow = ShownFromPlanes(path, &viaDirectShow);
    ASSERT_FALSE(directShow.empty());
    ASSERT_NE(MoviePlatform(MovieOf(viaDirectShow))->GraphBuilder, nullptr);
    std::vector<uint32_t> mediaFoundation;
    {
        // Media Foundation, hidden for the suite, comes first again.
        delete Hidden;
        Hidden = nullptr;
        mediaFoundation = ShownFromPlanes(path, &viaMediaFoundation);
        Hidden = new NimbalTest::MediaFoundationHidden;
    }
    ASSERT_FALSE(mediaFoundation.empty());
    ASSERT_NE(MoviePlatform(MovieOf(viaMediaFoundation))->SourceReader, nullptr);
    // The same samples, spread alike and drawn by the same filter: equal but for rounding.
    EXPECT_LE(NimbalTest::WorstChannel(directShow.data(), kScreenWidth, mediaFoundation.data(), kScreenWidth, kWidth,
                                       kHeight),
              1);
    Handle_Delete(viaDirectShow, 0, 0);
    Handle_Delete(viaMediaFoundation, 0, 0);
}
