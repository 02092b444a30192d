// Movie graphs keep showing their changing frames after a device restore on software,
// Direct3D 9Ex and Direct3D 11 alike: a movie playing across the restore, one whose load is
// queued across it and one opened after it, each an engine Theora movie, Media Foundation movies
// drawn from their planes and from RGB frames, and a DirectShow movie. What each renderer
// presents is read back and its distinct pictures counted over a bounded number of frames.
#include "NmCommon.h"
#include "NmGraphics.h"
#include "NmHandle.h"
#include "NmMovie.h"
#include "Nimbal.h"

#include "NmTestCodecs.h"
#include "NmTestFiles.h"
#include "NmTestHangGuard.h"
#include "NmTestMovies.h"
#include "NmTestRenderers.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

constexpr int kMovieWidth = 64, kMovieHeight = 48;
// Pictures a playing movie shows within the frames below: every movie here loops through frames
// that differ from each other, ten or more a second.
constexpr int kWantedPictures = 3;
// Frames a movie is watched for at most, each after a pause of a few milliseconds: several
// seconds of any of them, which pass through every one of its frames.
constexpr int kWatchedFrames = 300;
constexpr int kHangRounds = 600;

// The movie a graph shows, played from where it is, looping.
int Play(int graph)
{
    const GRAPH_DATA *g = Graphics_Image_LookupGraph(graph, 0);
    if (g == nullptr || g->TexSet == nullptr || g->TexSet->MovieHandle == -1)
        return -1;
    return Movie_Play(g->TexSet->MovieHandle, 1);
}

// The movie's picture at the top-left of the screen, as presented.
std::vector<uint32_t> ShownPicture(int graph)
{
    ClearDrawTarget(nullptr);
    if (DrawImage(0, 0, graph, 0) != 0)
        return {};
    return NimbalTest::PresentAndReadTopLeft(kMovieWidth, kMovieHeight);
}

// The distinct pictures the graph shows, frame after frame, until kWantedPictures were seen or
// kWatchedFrames have gone.
int DistinctPictures(int graph)
{
    std::set<std::vector<uint32_t>> seen;
    for (int frame = 0; frame < kWatchedFrames && int(seen.size()) < kWantedPictures; frame++) {
        const std::vector<uint32_t> picture = ShownPicture(graph);
        if (picture.empty())
            return -1;
        seen.insert(picture);
        Sleep(5);
    }
    return int(seen.size());
}

struct Movie
{
    const char *Name;
    std::string Path;
    bool DirectShow = false;              // Media Foundation hidden while it opens
};

}  // namespace

TEST(MovieRestore, MoviesKeepShowingTheirFramesAfterARestoreOnEveryRenderer)
{
    NimbalTest::TheoraMovieSpec spec;
    spec.Width = kMovieWidth;
    spec.Height = kMovieHeight;
    spec.Frames = 20;
    spec.RateNumerator = 20;
    spec.RateDenominator = 1;
    NimbalTest::WriteTestFile(L"moving.ogv", NimbalTest::MakeOggTheora(spec));
    const Movie movies[] = {
        {"Theora", "moving.ogv"},
        {"Media Foundation", std::string(NM_MOVIE_FIXTURES_DIR) + "/i420.avi"},
        {"Media Foundation RGB", std::string(NM_MOVIE_FIXTURES_DIR) + "/rgb32f20.avi"},
        {"DirectShow", std::string(NM_MOVIE_FIXTURES_DIR) + "/i420.avi", true},
    };
    for (const NimbalTest::TestRenderer &renderer : NimbalTest::kTestRenderers) {
        SCOPED_TRACE(renderer.Name);
        ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(renderer, L"NimbalMovieRestoreTest"));
        for (const Movie &movie : movies) {
            SCOPED_TRACE(movie.Name);
            NimbalTest::HangGuard guard(std::string(renderer.Name) + ", " + movie.Name, kHangRounds);
            std::unique_ptr<NimbalTest::MediaFoundationHidden> hidden;
            if (movie.DirectShow)
                hidden = std::make_unique<NimbalTest::MediaFoundationHidden>();
            const int playing = LoadGraphFromFile(movie.Path.c_str(), 0);
            ASSERT_GT(playing, 0);
            ASSERT_EQ(Play(playing), 0);
            EXPECT_GE(DistinctPictures(playing), kWantedPictures) << "before the restore";

            SetASyncLoadMode(1);
            const int queued = LoadGraphFromFile(movie.Path.c_str(), 0);
            SetASyncLoadMode(0);
            ASSERT_GT(queued, 0);
            ASSERT_EQ(Graphics_Screen_RestoreDevice(), 0);
            ASSERT_TRUE(NimbalTest::SettleQueuedLoads(kHangRounds * 10));
            ASSERT_EQ(Play(queued), 0);
            const int opened = LoadGraphFromFile(movie.Path.c_str(), 0);
            ASSERT_GT(opened, 0);
            ASSERT_EQ(Play(opened), 0);

            const struct
            {
                const char *Name;
                int Graph;
            } after[] = {{"playing across the restore", playing},
                         {"queued across the restore", queued},
                         {"opened after the restore", opened}};
            for (const auto &m : after)
                EXPECT_GE(DistinctPictures(m.Graph), kWantedPictures) << m.Name;
            for (const auto &m : after)
                Handle_Delete(m.Graph, 0, 0);
        }
        ShutdownEngine();
    }
}
