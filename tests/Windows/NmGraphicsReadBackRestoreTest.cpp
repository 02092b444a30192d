// Reads of the screen without a present, right after a device restore, on software, Direct3D 9
// and Direct3D 11: each renderer reads what it read before the restore, the process grows no
// more over the reads than before the restore, and a playing movie drawn and read back frame by
// frame shows a new picture every frame.
#include "NmGraphics.h"
#include "NmHandle.h"
#include "NmMovie.h"
#include "Nimbal.h"

#include "NmTestCodecs.h"
#include "NmTestFiles.h"
#include "NmTestRenderers.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

constexpr int kWidth = 640, kHeight = 480;
// One copy of the whole screen as the read-back makes it, four bytes a pixel.
constexpr int64_t kScreenCopyBytes = int64_t(kWidth) * kHeight * 4;
// A read may leave some screen-sized copies in the driver's pools, never one a read: the reads
// below are several times this many, each drawn over first, so that one copy kept a read goes
// past the bound while the whole run stays below a hundred megabytes.
constexpr int64_t kGrowthBound = 8 * kScreenCopyBytes;
constexpr int kFrames = 6, kReadsPerFrame = 8;
// Polls of a few milliseconds for the movie's next picture: seconds, where it comes within 50 ms.
constexpr int kPolls = 600;

// What the process holds privately: the commit charge on Windows, the resident and swapped
// anonymous memory under Wine (which reports no private usage of its own).
int64_t PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                                 sizeof counters))
        return -1;
    return int64_t(counters.PrivateUsage > counters.PagefileUsage ? counters.PrivateUsage : counters.PagefileUsage);
}

// Frames of a rectangle drawn and read back without a present, the rectangle drawn again before
// every read; the pixel values read, frame by frame.
std::vector<int> DrawAndRead()
{
    std::vector<int> read;
    for (int frame = 0; frame < kFrames; frame++) {
        ClearDrawTarget(nullptr);
        for (int i = 0; i < kReadsPerFrame; i++) {
            EXPECT_EQ(DrawRectangleFilled(0, 0, 64, 64, MakeScreenColor(200, 100 + frame, 50 + i)), 0);
            read.push_back(ReadScreenPixel(10, 10));
        }
    }
    return read;
}

struct Growth
{
    int64_t Bytes;
    std::vector<int> Read;
};

Growth MeasuredDrawAndRead()
{
    // The first reads on a new device set up the driver's pools: they are not the reads measured.
    DrawAndRead();
    const int64_t before = PrivateBytes();
    Growth g;
    g.Read = DrawAndRead();
    g.Bytes = PrivateBytes() - before;
    EXPECT_GE(before, 0) << "the process's memory could not be asked";
    return g;
}

// Screen colours as read, in the 5-6-5 bits every renderer's screen holds (engine running).
std::vector<int> As565(const std::vector<int> &read)
{
    std::vector<int> out;
    for (int colour : read) {
        int red = 0, green = 0, blue = 0;
        SplitScreenColor(uint32_t(colour), &red, &green, &blue);
        out.push_back((red >> 3) << 11 | (green >> 2) << 5 | blue >> 3);
    }
    return out;
}

const MOVIE_HANDLE_DATA *MovieOf(int graph)
{
    const GRAPH_DATA *g = Graphics_Image_LookupGraph(graph, 0);
    return g != nullptr && g->TexSet != nullptr ? Movie_GetHandleData(g->TexSet->MovieHandle) : nullptr;
}

// The movie frame due now.
int64_t DueFrame(const MOVIE_HANDLE_DATA *m)
{
    Movie_Update(m->Header.Handle, 0);
    return int64_t(double(m->PlayTime) * m->FrameRate / 1e6);
}

// Waits until the movie is due at a frame other than `shown`; false when it never moved.
bool WaitForNextFrame(const MOVIE_HANDLE_DATA *m, int64_t shown)
{
    for (int poll = 0; poll < kPolls; poll++) {
        if (DueFrame(m) != shown)
            return true;
        Sleep(5);
    }
    return false;
}

}  // namespace

TEST(ReadBackRestore, ReadsWithoutAPresentCostAfterARestoreWhatTheyCostBeforeOnEveryRenderer)
{
    std::vector<std::vector<int>> readOn;
    for (const NimbalTest::TestRenderer &renderer : NimbalTest::kTestRenderers) {
        SCOPED_TRACE(renderer.Name);
        ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(renderer, L"NimbalReadBackRestoreTest"));
        ASSERT_EQ(SetDrawTarget(-2), 0);
        const Growth before = MeasuredDrawAndRead();
        ASSERT_EQ(Graphics_Screen_RestoreDevice(), 0);
        const Growth after = MeasuredDrawAndRead();
        EXPECT_LT(before.Bytes, kGrowthBound) << "before the restore";
        EXPECT_LT(after.Bytes, kGrowthBound) << "after the restore, " << before.Bytes << " bytes before it";
        EXPECT_EQ(after.Read, before.Read) << "the restore changes nothing that is read";
        EXPECT_EQ(std::count(after.Read.begin(), after.Read.end(), -1), 0);
        readOn.push_back(As565(after.Read));
        ShutdownEngine();
    }
    // Bound 0 at 5-6-5 bits: every read lies inside a rectangle filled with one flat colour, which
    // every renderer writes exactly; the devices run a 16-bit screen, software a 32-bit one.
    for (size_t i = 1; i < readOn.size(); i++)
        EXPECT_EQ(readOn[i], readOn[0]) << NimbalTest::kTestRenderers[i].Name << " against "
                                        << NimbalTest::kTestRenderers[0].Name;
}

TEST(ReadBackRestore, AMovieReadBackWithoutAPresentAfterARestoreKeepsShowingItsPictures)
{
    NimbalTest::TheoraMovieSpec spec;  // 64 x 48
    spec.Frames = 20;
    spec.RateNumerator = 20;
    spec.RateDenominator = 1;
    NimbalTest::WriteTestFile(L"moving.ogv", NimbalTest::MakeOggTheora(spec));
    for (const NimbalTest::TestRenderer &renderer : NimbalTest::kTestRenderers) {
        SCOPED_TRACE(renderer.Name);
        ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(renderer, L"NimbalReadBackRestoreTest"));
        const int graph = LoadGraphFromFile("moving.ogv", 0);
        ASSERT_GT(graph, 0);
        ASSERT_NE(MovieOf(graph), nullptr);
        ASSERT_EQ(Movie_Play(MovieOf(graph)->Header.Handle, 1), 0);
        ASSERT_EQ(Graphics_Screen_RestoreDevice(), 0);
        const MOVIE_HANDLE_DATA *movie = MovieOf(graph);
        ASSERT_NE(movie, nullptr);

        // Every frame waits for the movie's next picture, then draws the movie before each of its
        // reads of a few pixels: the gradient under them drifts with every picture of the movie.
        std::vector<std::vector<int>> pictures;
        int64_t shown = -1, before = 0;
        for (int frame = 0; frame <= kFrames; frame++) {
            if (frame == 1)
                before = PrivateBytes();
            ASSERT_TRUE(WaitForNextFrame(movie, shown)) << "frame " << frame;
            shown = DueFrame(movie);
            ClearDrawTarget(nullptr);
            std::vector<int> picture;
            for (int i = 0; i < kReadsPerFrame; i++) {
                ASSERT_EQ(DrawImage(0, 0, graph, 0), 0);
                picture.push_back(ReadScreenPixel(5 + i * 7, 5 + i * 5));
            }
            pictures.push_back(picture);
        }
        // The decoder may land a picture a frame late on a loaded machine; a movie that stops
        // showing its pictures shows one or two over the whole run.
        int changes = 0;
        for (size_t i = 1; i < pictures.size(); i++)
            changes += pictures[i] != pictures[i - 1] ? 1 : 0;
        EXPECT_GE(changes, kFrames / 2) << "the movie's pictures changed " << changes << " times in " << kFrames
                                        << " frames";
        EXPECT_LT(PrivateBytes() - before, kGrowthBound);
        Handle_Delete(graph, 0, 0);
        ShutdownEngine();
    }
}
