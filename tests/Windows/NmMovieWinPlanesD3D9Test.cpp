// A DirectShow movie graph on the Direct3D 9Ex device: a YUY2 and a planar movie reach the
// renderer as planes, the graph is drawn from its Y and UV plane graphs through the renderer's
// YUV filter, and what is read back from the device equals the CPU image of the same frame
// within the filter's rounding.
#include <gtest/gtest.h>

#include "NmWinAPI.h"

#include <algorithm>
#include <cstdlib>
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

}  // namespace

TEST_F(NmMovieWinPlanesD3D9, PlaneFramesDrawAsTheirCpuImage)
{
    struct Case {
        const char *Kind;
        int (*Convert)(const uint8_t *, int, int, BASEIMG *);
    };
    for (const Case c : {Case{"yuy2", YuvFrame_YUY2ToX8R8G8B8}, Case{"i420", YuvFrame_YV12ToX8R8G8B8}}) {
        SCOPED_TRACE(c.Kind);
        const std::string path = std::string(NM_MOVIE_FIXTURES_DIR) + "/" + c.Kind + ".avi";
        const int graph = LoadGraphFromFile(path.c_str(), 0);
        ASSERT_GT(graph, 0);
        MOVIE_HANDLE_DATA *m = MovieOf(graph);
        ASSERT_NE(m, nullptr);
        MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
        ASSERT_NE(p->GraphBuilder, nullptr);
        ASSERT_EQ(Movie_DrawsFromPlanes(m), 1);
        // Paused, the graph hands the renderer its first frame and holds it.
        p->MediaControl->Pause();
        ASSERT_TRUE(NimbalTest::UpdateMovieUntil(m, [&] { return m->YGraph != -1 && m->UVGraph != -1; }));
        ClearDrawTarget(nullptr);
        ASSERT_EQ(DrawImage(0, 0, graph, 1), 0);
        const std::vector<uint32_t> screen = NimbalTest::PresentAndReadScreen();
        ASSERT_FALSE(screen.empty());

        // The CPU image of the renderer's frame 0, as the file stores it (planar files reach the
        // renderer with their chroma planes swapped).
        const NimbalTest::MovieBytes raw = NimbalTest::ReadMovieFixture(std::string(c.Kind) + ".raw");
        NimbalTest::MovieBytes frame(raw.begin(), raw.begin() + long(raw.size() / 6));
        if (std::string(c.Kind) == "i420") {
            const size_t plane = kWidth * kHeight, quarter = plane / 4;
            std::swap_ranges(frame.begin() + long(plane), frame.begin() + long(plane + quarter),
                             frame.begin() + long(plane + quarter));
        }
        BASEIMG want;
        ASSERT_EQ(AllocBaseImageX8R8G8B8(kWidth, kHeight, &want), 0);
        c.Convert(frame.data(), kWidth, kHeight, &want);
        int worst = 0;
        for (int y = 0; y < kHeight; y++) {
            const uint32_t *row =
                reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(want.Pixels) + y * want.Pitch);
            for (int x = 0; x < kWidth; x++)
                for (int shift : {0, 8, 16})
                    worst = std::max(worst, std::abs(int(screen[size_t(y) * kScreenWidth + size_t(x)] >> shift & 0xFF) -
                                                     int(row[x] >> shift & 0xFF)));
        }
        EXPECT_LE(worst, 2);
        FreeBaseImage(&want);
        Handle_Delete(graph, 0, 0);
    }
}
