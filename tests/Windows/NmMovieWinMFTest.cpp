// Movies through Media Foundation's source reader under Wine: the rate's fixed-point frame
// numbers, the decoder paddings and the images are checked as tables; the AVI files written at
// build time play in order to their last frame (a planar file's planes exactly as stored), the
// seek keeps to the frames there are, a looping movie wraps, an archived movie reads a copy that
// keeps its extension, Media Foundation starts once and shuts down after its last reader, and a
// platform without it leaves the movie to DirectShow.
#include <gtest/gtest.h>

#include "NmWinAPI.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NmBaseImage.h"
#include "NmFile.h"
#include "NmHandle.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmMovie.h"
#include "NmMoviePlatform.h"
#include "NmMovieWin.h"
#include "NmMovieWinMFStart.h"
#include "NmTestFiles.h"
#include "NmTestLog.h"
#include "NmTestMovies.h"
#include "Nimbal.h"

using namespace Nimbal;
using NimbalTest::MovieBytes;
using NimbalTest::MovieFixturePath;
using NimbalTest::MovieImage;
using NimbalTest::MovieShown;

namespace {

constexpr int kWidth = 64, kHeight = 48, kFrames = 6;

// A record of the player's own, for the calls that need no reader.
struct HandMadeMovie
{
    MOVIE_HANDLE_DATA Movie = {};
    MOVIE_PLATFORM_DATA Platform = {};
    HandMadeMovie(uint32_t width, uint32_t height)
    {
        Movie.Platform = &Platform;
        Platform.VideoWidth = width;
        Platform.VideoHeight = height;
    }
    ~HandMadeMovie() { Movie_ReleaseMF_Win(&Platform); }
};

uint8_t Clamp(int v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Studio-range BT.601 by the fixed-point terms (exact 4:2:0) or in single precision (any other
// layout), as 0xAARRGGBB.
uint32_t StudioColour(int y, int u, int v, bool fixedPoint)
{
    int r, g, b;
    if (fixedPoint) {
        const int yc = 19070 * (y - 16);
        r = (yc + 26148 * (v - 128)) >> 14;
        g = (yc - 6406 * (u - 128) - 13320 * (v - 128)) >> 14;
        b = (yc + 33062 * (u - 128)) >> 14;
    } else {
        const float yy = 1.164f * float(y - 16);
        r = int(yy + 1.596f * float(v - 128));
        g = int(yy - 0.391f * float(u - 128) - 0.813f * float(v - 128));
        b = int(yy + 2.018f * float(u - 128));
    }
    return 0xFF000000u | uint32_t(Clamp(r)) << 16 | uint32_t(Clamp(g)) << 8 | Clamp(b);
}

// The file's frames as the generator drew them (blue, green, red per pixel): the picture a
// frame converted by the platform from any layout comes near.
std::vector<MovieImage> GeneratorFrames()
{
    std::vector<MovieImage> frames;
    for (int f = 0; f < kFrames; f++) {
        MovieImage image(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++)
                image[size_t(y) * kWidth + size_t(x)] = 0xFF000000u |
                                                        uint32_t((x * 3 + y * 2 + f * 16) & 255) << 16 |
                                                        uint32_t((y * 5 + f * 24) & 255) << 8 |
                                                        uint32_t((x * 7 + f * 40) & 255);
        frames.push_back(image);
    }
    return frames;
}

// The generator's frame a shown frame is nearest to, when it is near one (mean channel
// difference under 24); else -1.
int NearestFrame(const std::vector<MovieImage> &frames, const MovieImage &shown)
{
    int best = -1;
    double bestDifference = 24;
    for (size_t i = 0; i < frames.size(); i++) {
        if (frames[i].size() != shown.size())
            continue;
        double sum = 0;
        for (size_t p = 0; p < shown.size(); p++)
            for (int shift = 0; shift < 24; shift += 8)
                sum += std::abs(int((frames[i][p] >> shift) & 255) - int((shown[p] >> shift) & 255));
        const double difference = sum / double(shown.size() * 3);
        if (difference < bestDifference) {
            bestDifference = difference;
            best = int(i);
        }
    }
    return best;
}

// Frame f of the planar fixture: its Y rows, then its U and V rows.
const uint8_t *I420Frame(const MovieBytes &raw, int f)
{
    return raw.data() + size_t(f) * (kWidth * kHeight * 3 / 2);
}

// The movie's planes equal frame f of the planar fixture, byte for byte.
::testing::AssertionResult PlanesAreFrame(const MOVIE_PLATFORM_DATA *p, const MovieBytes &raw, int f)
{
    const uint8_t *frame = I420Frame(raw, f);
    const uint8_t *u = frame + kWidth * kHeight, *v = u + kWidth * kHeight / 4;
    for (int y = 0; y < kHeight; y++)
        if (std::memcmp(p->YPlane + size_t(y) * size_t(p->YPlanePitch), frame + y * kWidth, kWidth) != 0)
            return ::testing::AssertionFailure() << "Y row " << y << " is not frame " << f << "'s";
    for (int y = 0; y < kHeight / 2; y++)
        for (int x = 0; x < kWidth / 2; x++) {
            const uint8_t *pair = p->UVPlane + size_t(y) * size_t(p->UVPlanePitch) + 2 * x;
            if (pair[0] != u[y * kWidth / 2 + x] || pair[1] != v[y * kWidth / 2 + x])
                return ::testing::AssertionFailure() << "U,V pair " << x << "," << y << " is not frame " << f << "'s";
        }
    return ::testing::AssertionSuccess();
}

HRESULT WINAPI FailingStartup(ULONG, DWORD)
{
    return E_FAIL;
}

class NmMovieWinMF : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        WinApi_EnsureLoaded();
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        File_Initialize();
        BaseImage_Initialize();
        Movie_Initialize();
    }
    static void TearDownTestSuite() { Movie_Terminate(); }
};

}  // namespace

TEST(NmMovieWinMFTables, FramesAreNumberedByTheRatesFixedPointTerms)
{
    struct Due {
        int64_t PlayTime;
        uint32_t Num, Den, Frame;
    };
    const int64_t distant = int64_t(1) << 50;
    for (const Due c : {Due{1000000, 30000, 1001, 29}, Due{1000000, 10, 1, 10}, Due{550000, 10, 1, 5},
                        Due{0, 30000, 1001, 0}, Due{-40000, 10, 1, 0},
                        Due{distant, 60, 1, uint32_t(distant * 60 / 1000000)}}) {
        SCOPED_TRACE(c.PlayTime);
        EXPECT_EQ(MovieMF_DueFrame(c.PlayTime, c.Num, c.Den), c.Frame);
    }
    struct Stamp {
        int64_t Time, FrameTime;
        uint32_t Num, Den;
        int32_t Frame;
    };
    // A stamp a little early still names its frame: a quarter frame is added first.
    for (const Stamp c : {Stamp{10000000, 333666, 30000, 1001, 30}, Stamp{3000000, 1000000, 10, 1, 3},
                          Stamp{2990000, 1000000, 10, 1, 3}, Stamp{2740000, 1000000, 10, 1, 2},
                          Stamp{0, 1000000, 10, 1, 0}, Stamp{-50000000, 1000000, 10, 1, 0}}) {
        SCOPED_TRACE(c.Time);
        EXPECT_EQ(MovieMF_SampleFrame(c.Time, c.FrameTime, c.Num, c.Den), c.Frame);
    }
}

TEST(NmMovieWinMFTables, PlanesAreFoundInTheFirstPaddingThatFits)
{
    struct Case {
        uint32_t Width, Height;
        uint64_t Length;
        int Candidate;
        uint32_t YPitch, YRows, UVPitch, UVRows;
    };
    for (const Case c : {Case{1920, 1080, 1920 * 1088 + 2 * 960 * 544, 1, 1920, 1088, 960, 544},
                         Case{1920, 1080, 1920 * 1080 * 3 / 2, 3, 1920, 1080, 960, 540},
                         Case{64, 48, 4608, 2, 64, 48, 32, 24},
                         Case{641, 480, 642 * 480 + 2 * 320 * 240, 5, 642, 480, 320, 240},
                         Case{641, 480, 642 * 480 + 2 * 320 * 240 - 1, 0, 0, 0, 0, 0},
                         Case{64, 48, 0, 0, 0, 0, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height) + " in " + std::to_string(c.Length));
        MOVIE_MF_PLANE_LAYOUT layout = {};
        ASSERT_EQ(MovieMF_FindPlaneLayout(c.Width, c.Height, c.Length, &layout), c.Candidate);
        if (c.Candidate != 0) {
            EXPECT_EQ(layout.YPitch, c.YPitch);
            EXPECT_EQ(layout.YRows, c.YRows);
            EXPECT_EQ(layout.UVPitch, c.UVPitch);
            EXPECT_EQ(layout.UVRows, c.UVRows);
        }
    }
}

TEST(NmMovieWinMFTables, ImagesAreLaidOutForTheVideoSizeOrRefused)
{
    const int64_t blocks = Memory_GetBlockCount();
    {
        HandMadeMovie odd(641, 480);
        ASSERT_EQ(MovieMF_SetupImages(&odd.Movie), 0);
        const MOVIE_PLATFORM_DATA &p = odd.Platform;
        EXPECT_EQ(p.YPlanePitch, 656);
        EXPECT_EQ(p.UVPlanePitch, 656);
        EXPECT_EQ(p.UVPlaneWidth, 320);
        EXPECT_EQ(p.UVPlaneHeight, 240);
        EXPECT_EQ(odd.Movie.FrameImage.Pitch, 2576);
        EXPECT_EQ(odd.Movie.FrameImage.Pixels, p.XrgbBuffer);
        EXPECT_EQ(odd.Movie.CurrentImage, &odd.Movie.FrameImage);
    }
    // No picture, or one whose frame image would pass 2 GiB.
    for (const auto &size : {std::pair<uint32_t, uint32_t>{0, 48}, {64, 0}, {0x80000000u, 2}, {40000, 40000},
                             {0xFFFFFFFFu, 0xFFFFFFFFu}}) {
        SCOPED_TRACE(std::to_string(size.first) + " x " + std::to_string(size.second));
        HandMadeMovie refused(size.first, size.second);
        EXPECT_EQ(MovieMF_SetupImages(&refused.Movie), -1);
    }
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
}

TEST(NmMovieWinMFTables, PlanesConvertByTheirSubsampling)
{
    // 4 x 2 is exact 4:2:0 (fixed point); 3 x 3 is not (single precision), and its last column
    // and row take the edge pair: the bytes after the pairs hold a pair that must not be read.
    struct Case {
        uint32_t Width, Height;
        bool FixedPoint;
    };
    BaseImage_Initialize();
    for (const Case c : {Case{4, 2, true}, Case{3, 3, false}}) {
        SCOPED_TRACE(c.Width);
        HandMadeMovie movie(c.Width, c.Height);
        ASSERT_EQ(MovieMF_SetupImages(&movie.Movie), 0);
        MOVIE_PLATFORM_DATA &p = movie.Platform;
        for (uint32_t y = 0; y < c.Height; y++)
            for (uint32_t x = 0; x < c.Width; x++)
                p.YPlane[y * uint32_t(p.YPlanePitch) + x] = uint8_t(20 + 70 * x + 23 * y);
        const uint8_t pairs[6] = {90, 200, 170, 60, 0, 255};
        std::memcpy(p.UVPlane, pairs, sizeof pairs);
        MovieMF_PlanesToXrgb(&movie.Movie);
        const MovieImage shown = NimbalTest::MovieImageOf(movie.Movie.FrameImage);
        for (uint32_t y = 0; y < c.Height; y++)
            for (uint32_t x = 0; x < c.Width; x++) {
                const uint32_t pair = x / 2 < uint32_t(p.UVPlaneWidth) ? x / 2 : uint32_t(p.UVPlaneWidth) - 1;
                const uint32_t want = StudioColour(p.YPlane[y * uint32_t(p.YPlanePitch) + x], pairs[2 * pair],
                                                   pairs[2 * pair + 1], c.FixedPoint);
                EXPECT_EQ(shown[y * c.Width + x], want) << x << "," << y;
            }
    }
}

TEST_F(NmMovieWinMF, EveryFixturePlaysInOrderToItsLastFrame)
{
    const std::vector<MovieImage> generated = GeneratorFrames();
    const MovieBytes i420 = NimbalTest::ReadMovieFixture("i420.raw");
    ASSERT_EQ(i420.size(), size_t(kFrames) * kWidth * kHeight * 3 / 2);
    for (const char *kind : {"rgb24", "rgb32", "yuy2", "i420"}) {
        SCOPED_TRACE(kind);
        const int64_t blocks = Memory_GetBlockCount();
        MovieShown shown;
        MOVIE_HANDLE_DATA *m = NimbalTest::OpenMovie(MovieFixturePath(std::string(kind) + ".avi"), &shown);
        ASSERT_NE(m, nullptr);
        MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
        ASSERT_NE(p->SourceReader, nullptr) << "Media Foundation comes first";
        EXPECT_EQ(p->GraphBuilder, nullptr);
        EXPECT_EQ(m->Width, kWidth);
        EXPECT_EQ(m->Height, kHeight);
        EXPECT_EQ(p->MfFrameCount, kFrames);
        EXPECT_EQ(p->FrameTime, 1000000);
        EXPECT_EQ(p->PixelAspectNum, 1u);
        EXPECT_EQ(p->PixelAspectDen, 1u);
        // The open reads frame 0.
        EXPECT_EQ(p->LastSampleFrame, 0);
        EXPECT_EQ(p->XrgbReady, 1);
        if (std::string(kind) == "i420") {
            EXPECT_TRUE(PlanesAreFrame(p, i420, 0));
        }
        ASSERT_EQ(Movie_Play(m->Header.Handle, 0), 0);
        EXPECT_TRUE(NimbalTest::UpdateMovieUntil(m, [&] { return m->Paused == 1; })) << "the movie never ended";
        EXPECT_EQ(m->Playing, 0);
        EXPECT_EQ(p->WantedFrame, kFrames - 1);
        int last = -1;
        for (const MovieImage &frame : shown.Frames) {
            const int index = NearestFrame(generated, frame);
            EXPECT_GE(index, last) << "a frame none of the file's, or out of order";
            last = index;
        }
        EXPECT_EQ(last, kFrames - 1) << "the last frame is shown at the end";
        if (std::string(kind) == "i420") {
            EXPECT_TRUE(PlanesAreFrame(p, i420, kFrames - 1));
        }
        Handle_Delete(m->Header.Handle, 0, 0);
        EXPECT_EQ(Memory_GetBlockCount(), blocks);
    }
}

TEST_F(NmMovieWinMF, SeeksKeepToTheFramesThereAre)
{
    const MovieBytes raw = NimbalTest::ReadMovieFixture("i420.raw");
    MovieShown shown;
    MOVIE_HANDLE_DATA *m = NimbalTest::OpenMovie(MovieFixturePath("i420.avi"), &shown);
    ASSERT_NE(m, nullptr);
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    ASSERT_NE(p->SourceReader, nullptr);
    EXPECT_EQ(Movie_SeekToFrame_Win(m, p->MfFrameCount), -1);
    EXPECT_EQ(Movie_SeekToFrame_Win(m, -1), -1);
    EXPECT_EQ(p->WantedFrame, 0) << "a refused seek changes nothing";
    EXPECT_EQ(p->XrgbReady, 1);
    // Forward to the last frame, then back: the seek reads nothing, the next read does.
    for (const int frame : {kFrames - 1, 2}) {
        SCOPED_TRACE(frame);
        ASSERT_EQ(Movie_SeekToFrame_Win(m, frame), 0);
        EXPECT_EQ(p->WantedFrame, frame);
        EXPECT_EQ(p->XrgbReady, 0);
        EXPECT_EQ(p->PlanesReady, 0);
        EXPECT_EQ(p->LastSampleFrame, -1);
        EXPECT_EQ(p->MfPlayTime, int64_t(frame) * 100000);
        ASSERT_EQ(Movie_ReadMFFrame_Win(m, 1, 0, 0), 0);
        EXPECT_EQ(p->LastSampleFrame, frame);
        EXPECT_TRUE(PlanesAreFrame(p, raw, frame));
    }
    Handle_Delete(m->Header.Handle, 0, 0);
}

TEST_F(NmMovieWinMF, ALoopingMovieWrapsAndKeepsPlaying)
{
    MovieShown shown;
    MOVIE_HANDLE_DATA *m = NimbalTest::OpenMovie(MovieFixturePath("i420.avi"), &shown);
    ASSERT_NE(m, nullptr);
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    ASSERT_EQ(Movie_Play(m->Header.Handle, 1), 0);
    int highest = 0;
    EXPECT_TRUE(NimbalTest::UpdateMovieUntil(m, [&] {
        highest = p->WantedFrame > highest ? p->WantedFrame : highest;
        return highest == kFrames - 1 && p->WantedFrame < highest;
    })) << "the movie never wrapped";
    EXPECT_EQ(m->Playing, 1);
    EXPECT_EQ(m->Paused, 0);
    Handle_Delete(m->Header.Handle, 0, 0);
}

TEST_F(NmMovieWinMF, AnArchivedMovieReadsACopyThatKeepsItsExtension)
{
    ASSERT_TRUE(NimbalTest::WriteMovieArchive(L"mffilms.pim", "i420.avi"));

    MovieShown shown;
    MOVIE_HANDLE_DATA *m = NimbalTest::OpenMovie(L"mffilms/clip.avi", &shown);
    ASSERT_NE(m, nullptr);
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    ASSERT_NE(p->SourceReader, nullptr);
    ASSERT_EQ(p->TempFileMade, 1);
    const std::wstring copy = p->FilePath;
    EXPECT_EQ(copy.substr(copy.size() - 4), L".avi");
    EXPECT_NE(GetFileAttributesW(copy.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(p->XrgbReady, 1);
    EXPECT_TRUE(PlanesAreFrame(p, NimbalTest::ReadMovieFixture("i420.raw"), 0));
    Handle_Delete(m->Header.Handle, 0, 0);
    EXPECT_EQ(GetFileAttributesW(copy.c_str()), INVALID_FILE_ATTRIBUTES) << "the copy goes with the movie";
    NimbalTest::EndMovieArchive();
}

TEST_F(NmMovieWinMF, AnOpenWithoutSoundIsComplete)
{
    MovieShown shown;
    MOVIE_HANDLE_DATA *m = NimbalTest::OpenMovie(MovieFixturePath("i420.avi"), &shown, 0, 1);
    ASSERT_NE(m, nullptr);
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    EXPECT_EQ(p->MfSoundHandle, -1);
    EXPECT_NE(p->OutputMediaType, nullptr);
    EXPECT_NE(m->FrameImage.Pixels, nullptr);
    EXPECT_EQ(p->XrgbReady, 1);
    ASSERT_EQ(Movie_Play(m->Header.Handle, 0), 0);
    EXPECT_TRUE(NimbalTest::UpdateMovieUntil(m, [&] { return m->Paused == 1; }));
    EXPECT_EQ(p->WantedFrame, kFrames - 1);
    Handle_Delete(m->Header.Handle, 0, 0);
}

TEST_F(NmMovieWinMF, WithoutMediaFoundationTheMovieGoesToDirectShow)
{
    NimbalTest::MediaFoundationHidden hidden;
    MovieShown shown;
    MOVIE_HANDLE_DATA *m = NimbalTest::OpenMovie(MovieFixturePath("i420.avi"), &shown);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(MoviePlatform(m)->SourceReader, nullptr);
    EXPECT_NE(MoviePlatform(m)->GraphBuilder, nullptr);
    Handle_Delete(m->Header.Handle, 0, 0);
}

TEST_F(NmMovieWinMF, MediaFoundationStartsOnceAndStopsAfterItsLastReader)
{
    MovieShown shown;
    MOVIE_HANDLE_DATA *m = NimbalTest::OpenMovie(MovieFixturePath("i420.avi"), &shown);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(MediaFoundationStarted, 1);
    const int holders = MediaFoundation_HolderCount_Win();
    EXPECT_GE(holders, 1);
    // The movie layer ends while the movie's reader is alive: the shut-down waits for it.
    Movie_Terminate_Win();
    EXPECT_EQ(MediaFoundationStarted, 1);
    Handle_Delete(m->Header.Handle, 0, 0);
    EXPECT_EQ(MediaFoundation_HolderCount_Win(), holders - 1);
    EXPECT_EQ(MediaFoundationStarted, holders == 1 ? 0 : 1);

    // A failed start is logged, leaves the flag clear and the movie to DirectShow; the next
    // open starts again.
    {
        NimbalTest::LogCapture log(L"MFStartupLog.txt");
        const auto startup = WinApi.MFStartup;
        WinApi.MFStartup = FailingStartup;
        const int started = MediaFoundationStarted;
        m = NimbalTest::OpenMovie(MovieFixturePath("i420.avi"), &shown);
        WinApi.MFStartup = startup;
        if (started == 0) {
            EXPECT_TRUE(NimbalTest::AppearInOrder(log.Text(), {"MFStartup Error"})) << log.Text();
            EXPECT_EQ(MediaFoundationStarted, 0);
            ASSERT_NE(m, nullptr);
            EXPECT_NE(MoviePlatform(m)->GraphBuilder, nullptr);
        }
        if (m != nullptr)
            Handle_Delete(m->Header.Handle, 0, 0);
    }
    m = NimbalTest::OpenMovie(MovieFixturePath("i420.avi"), &shown);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(MoviePlatform(m)->SourceReader, nullptr);
    EXPECT_EQ(MediaFoundationStarted, 1);
    Handle_Delete(m->Header.Handle, 0, 0);
}
