// Movies through Media Foundation's source reader under Wine: the rate's fixed-point frame
// numbers, the decoder paddings and the images are checked as tables; the AVI files written at
// build time play in order to their last frame (a planar file's planes exactly as stored), the
// seek keeps to the frames there are, a looping movie wraps, an archived movie reads a copy that
// keeps its extension, Media Foundation starts once and shuts down after its last reader, a
// platform without it leaves the movie to DirectShow, and damaged files and hostile values from
// the headers or the reader open or fail cleanly.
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

// The file's frames as the generator drew them (blue, green, red per pixel): the picture a
// frame converted by the platform from any layout comes near.
std::vector<MovieImage> GeneratorFrames(int count = kFrames)
{
    std::vector<MovieImage> frames;
    for (int f = 0; f < count; f++) {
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

// The movie's planes equal frame f of a planar fixture (I420 rows without padding), byte for byte.
::testing::AssertionResult PlanesAreFrame(const MOVIE_PLATFORM_DATA *p, const MovieBytes &raw, int f,
                                          int width = kWidth)
{
    const int w2 = width / 2;
    const uint8_t *frame = raw.data() + size_t(f) * size_t(width * kHeight + 2 * w2 * (kHeight / 2));
    const uint8_t *u = frame + width * kHeight, *v = u + w2 * (kHeight / 2);
    for (int y = 0; y < kHeight; y++)
        if (std::memcmp(p->YPlane + size_t(y) * size_t(p->YPlanePitch), frame + y * width, size_t(width)) != 0)
            return ::testing::AssertionFailure() << "Y row " << y << " is not frame " << f << "'s";
    for (int y = 0; y < kHeight / 2; y++)
        for (int x = 0; x < w2; x++) {
            const uint8_t *pair = p->UVPlane + size_t(y) * size_t(p->UVPlanePitch) + 2 * x;
            if (pair[0] != u[y * w2 + x] || pair[1] != v[y * w2 + x])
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
                          Stamp{0, 1000000, 10, 1, 0}, Stamp{-50000000, 1000000, 10, 1, 0},
                          Stamp{INT64_MIN, 1000000, 10, 1, 0},
                          // The low 32 bits of frame 9,223,372,036,854, the last a stamp can name.
                          Stamp{INT64_MAX, 1000000, 10, 1, 2077252342}}) {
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
                         Case{64, 48, 0, 0, 0, 0, 0, 0},
                         // Rows on four bytes fill the buffer exactly where the guess would not.
                         Case{66, 48, 68 * 48 + 2 * 36 * 24, 6, 68, 48, 36, 24},
                         Case{66, 48, 68 * 48 + 2 * 34 * 24, 4, 68, 48, 34, 24},
                         Case{67, 49, 68 * 50 + 2 * 36 * 25, 6, 68, 50, 36, 25}}) {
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

// A pitch the decoder gives sets the rows' pitch (the chroma rows half of it); the rows are
// padded as the table's first fit.
TEST(NmMovieWinMFTables, AGivenPitchSetsTheRowsPitch)
{
    struct Case {
        uint32_t Width, Height, Pitch;
        uint64_t Length;
        int Candidate;
        uint32_t YRows, UVRows;
    };
    for (const Case c : {Case{1920, 1080, 2048, 2048 * 1088 * 3 / 2, 1, 1088, 544},
                         Case{66, 48, 80, 80 * 48 * 3 / 2, 2, 48, 24},
                         Case{66, 48, 68, 68 * 48 * 3 / 2, 2, 48, 24},
                         Case{66, 48, 68, 68 * 48 * 3 / 2 - 1, 0, 0, 0},
                         Case{66, 48, 64, 1 << 20, 0, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.Width) + " at pitch " + std::to_string(c.Pitch));
        MOVIE_MF_PLANE_LAYOUT layout = {};
        ASSERT_EQ(MovieMF_PlaneLayoutForPitch(c.Width, c.Height, c.Pitch, c.Length, &layout), c.Candidate);
        if (c.Candidate != 0) {
            EXPECT_EQ(layout.YPitch, c.Pitch);
            EXPECT_EQ(layout.UVPitch, c.Pitch / 2);
            EXPECT_EQ(layout.YRows, c.YRows);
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
    // A type that says full range converts as the base-image module's full-range frames do.
    struct Case {
        uint32_t Width, Height;
        bool FixedPoint, Full;
    };
    BaseImage_Initialize();
    for (const Case c : {Case{4, 2, true, false}, Case{3, 3, false, false}, Case{4, 2, true, true}}) {
        SCOPED_TRACE(std::to_string(c.Width) + (c.Full ? " full range" : ""));
        HandMadeMovie movie(c.Width, c.Height);
        ASSERT_EQ(MovieMF_SetupImages(&movie.Movie), 0);
        MOVIE_PLATFORM_DATA &p = movie.Platform;
        p.FullRange = c.Full ? 1 : 0;
        for (uint32_t y = 0; y < c.Height; y++)
            for (uint32_t x = 0; x < c.Width; x++)
                p.YPlane[y * uint32_t(p.YPlanePitch) + x] = uint8_t(20 + 70 * x + 23 * y);
        const uint8_t pairs[6] = {90, 200, 170, 60, 0, 255};
        std::memcpy(p.UVPlane, pairs, sizeof pairs);
        MovieMF_PlanesToXrgb(&movie.Movie);
        const MovieImage shown = NimbalTest::MovieImageOf(movie.Movie.FrameImage);
        if (c.Full) {
            // The same planes as one NV12 frame: luma rows, then the row of pairs.
            std::vector<uint8_t> nv12(c.Width * c.Height + c.Width);
            for (uint32_t y = 0; y < c.Height; y++)
                std::memcpy(&nv12[y * c.Width], p.YPlane + y * uint32_t(p.YPlanePitch), c.Width);
            std::memcpy(&nv12[c.Width * c.Height], pairs, c.Width);
            BASEIMG full;
            ASSERT_EQ(AllocBaseImageX8R8G8B8(int(c.Width), int(c.Height), &full), 0);
            YuvFrame_NV12ToX8R8G8B8(nv12.data(), int(c.Width), int(c.Height), &full);
            EXPECT_EQ(NimbalTest::MovieImageOf(full), shown);
            FreeBaseImage(&full);
            continue;
        }
        for (uint32_t y = 0; y < c.Height; y++)
            for (uint32_t x = 0; x < c.Width; x++) {
                const uint32_t pair = x / 2 < uint32_t(p.UVPlaneWidth) ? x / 2 : uint32_t(p.UVPlaneWidth) - 1;
                const uint32_t want = NimbalTest::StudioColour(p.YPlane[y * uint32_t(p.YPlanePitch) + x], pairs[2 * pair],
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

namespace {

// A fixture opened through Media Foundation; null when it failed or went to another player.
MOVIE_HANDLE_DATA *OpenWithReader(const char *fixture, MovieShown *shown)
{
    MOVIE_HANDLE_DATA *m = NimbalTest::OpenMovie(MovieFixturePath(fixture), shown);
    if (m != nullptr && MoviePlatform(m)->SourceReader == nullptr) {
        Handle_Delete(m->Header.Handle, 0, 0);
        return nullptr;
    }
    return m;
}

}  // namespace

// A width whose rows the decoder pads: each plane is read at the buffer's own pitch.
TEST_F(NmMovieWinMF, PaddedRowsAreReadAtTheBuffersPitch)
{
    const MovieBytes raw = NimbalTest::ReadMovieFixture("i420w66.raw");
    MovieShown shown;
    MOVIE_HANDLE_DATA *m = OpenWithReader("i420w66.avi", &shown);
    ASSERT_NE(m, nullptr);
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    EXPECT_EQ(m->Width, 66);
    EXPECT_TRUE(PlanesAreFrame(p, raw, 0, 66));
    ASSERT_EQ(Movie_SeekToFrame_Win(m, kFrames - 1), 0);
    ASSERT_EQ(Movie_ReadMFFrame_Win(m, 1, 0, 0), 0);
    EXPECT_TRUE(PlanesAreFrame(p, raw, kFrames - 1, 66));
    Handle_Delete(m->Header.Handle, 0, 0);
}

// Twenty frames, each unlike the others: the movie counts them all and ends on the last.
TEST_F(NmMovieWinMF, AMovieEndsOnItsLastFrame)
{
    const std::vector<MovieImage> generated = GeneratorFrames(20);
    MovieShown shown;
    MOVIE_HANDLE_DATA *m = OpenWithReader("rgb32f20.avi", &shown);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(MoviePlatform(m)->MfFrameCount, 20);
    ASSERT_EQ(Movie_Play(m->Header.Handle, 0), 0);
    EXPECT_TRUE(NimbalTest::UpdateMovieUntil(m, [&] { return m->Paused == 1; })) << "the movie never ended";
    ASSERT_FALSE(shown.Frames.empty());
    EXPECT_EQ(NearestFrame(generated, shown.Frames.back()), 19);
    Handle_Delete(m->Header.Handle, 0, 0);
}

TEST_F(NmMovieWinMF, SeeksKeepToTheFramesThereAre)
{
    const MovieBytes raw = NimbalTest::ReadMovieFixture("i420.raw");
    MovieShown shown;
    MOVIE_HANDLE_DATA *m = OpenWithReader("i420.avi", &shown);
    ASSERT_NE(m, nullptr);
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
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

namespace {

// Media Foundation's refused files are copied once more with their extension: the copies the
// temporary folder holds.
int TemporaryMovieCopies()
{
    wchar_t folder[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, folder);
    if (n == 0 || n >= MAX_PATH - 12)
        return -1;
    std::wstring pattern(folder, n);
    pattern += L"tmp*.avi";
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileW(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    int count = 0;
    do
        count++;
    while (FindNextFileW(h, &found));
    FindClose(h);
    return count;
}

// One damaged file through Media Foundation alone: opened, its first and last frames read, a
// seek back, play and a few updates, then released. An accepted movie has a picture, a rate
// and frames (every division of the clock is by them); nothing may crash, leak, hang or stay on
// disk. True when the movie opened.
bool PlayDamagedMovie(const uint8_t *data, size_t size)
{
    NimbalTest::WriteTestFile(L"mffuzz.avi", data, size);
    const int copies = TemporaryMovieCopies();
    MovieShown shown;
    MOVIE_HANDLE_DATA *m = NimbalTest::OpenMovie(L"mffuzz.avi", &shown);
    if (m != nullptr) {
        MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
        EXPECT_NE(p->SourceReader, nullptr);
        EXPECT_GT(m->Width, 0);
        EXPECT_GT(m->Height, 0);
        EXPECT_NE(p->FrameRateNum, 0u);
        EXPECT_NE(p->FrameRateDen, 0u);
        EXPECT_GT(p->MfFrameCount, 0);
        if (Movie_SeekToFrame_Win(m, p->MfFrameCount - 1) == 0)
            Movie_ReadMFFrame_Win(m, 1, 1, 0);
        Movie_SeekToFrame_Win(m, 0);
        Movie_Play(m->Header.Handle, 1);
        for (int i = 0; i < 3; i++)
            Movie_Update(m->Header.Handle, 0);
        Handle_Delete(m->Header.Handle, 0, 0);
    }
    EXPECT_EQ(TemporaryMovieCopies(), copies) << "a temporary copy stayed behind";
    return m != nullptr;
}

// Media Foundation's decoder under Wine can wait for good on a damaged file, which the engine's
// bound on its calls fails: a bound far above that tells a hang of the engine from a slow run.
NimbalTest::FuzzLimits DamagedMovieLimits()
{
    NimbalTest::FuzzLimits limits;
    limits.HangSeconds = 120;
    return limits;
}

// The fixture with 4-byte fields set, each found by the chunk or list tag it follows.
struct MovieField
{
    const char *Tag;
    int At;  // from the tag's first byte: 4 is a chunk's size, 8 its first data byte
    uint32_t Value;
};

MovieBytes WithFields(MovieBytes avi, std::initializer_list<MovieField> fields)
{
    for (const MovieField &f : fields) {
        const std::string text(avi.begin(), avi.end());
        const size_t tag = text.find(f.Tag);
        EXPECT_NE(tag, std::string::npos) << f.Tag;
        if (tag == std::string::npos)
            continue;
        for (int i = 0; i < 4; i++)
            avi[tag + size_t(f.At) + size_t(i)] = uint8_t(f.Value >> (8 * i));
    }
    return avi;
}

}  // namespace

// The exact values a mutation rarely reaches, in the chunks after the header list: the frame
// list's and a frame's size and the index's size and first entry at and near 2^32. Wine's parser
// does not always return from the open of a file whose header list is damaged (its own or a
// chunk's size past the file, a picture 0, 2^16 or from 2^31 wide or high, a rate of 2^32 - 1):
// the sizes, rates and durations a header gives reach the player from the reader of the next
// test instead.
TEST_F(NmMovieWinMF, HostileChunkSizesOpenOrFailCleanly)
{
    const MovieBytes avi = NimbalTest::ReadMovieFixture("i420.avi");
    ASSERT_FALSE(avi.empty());
    NimbalTest::DirectShowHidden hidden;
    constexpr uint32_t kTop = 0xFFFFFFFFu, kHalf = 0x80000000u;
    // From the tag: 4 the chunk's size; a list's size is 4 before its kind ("movi"); idx1 16
    // the first entry's offset, 20 its size.
    const std::vector<MovieBytes> rows = {
        WithFields(avi, {{"movi", -4, kTop}}),
        WithFields(avi, {{"movi", -4, kHalf}}),
        WithFields(avi, {{"00dc", 4, kTop}}),
        WithFields(avi, {{"00dc", 4, kTop - 1}}),
        WithFields(avi, {{"00dc", 4, kHalf - 1}}),
        WithFields(avi, {{"idx1", 4, kTop}}),
        WithFields(avi, {{"idx1", 16, kTop}}),
        WithFields(avi, {{"idx1", 20, kTop}}),
        WithFields(avi, {{"idx1", 16, kTop}, {"idx1", 20, kTop}}),
    };
    NimbalTest::FuzzRows(rows, PlayDamagedMovie, DamagedMovieLimits());
}

namespace {

// A source reader of the test's own, for the values Wine's parser never lets through: it
// reports the row's picture size, rate and duration and hands out samples of the row's length
// and stamp, then the end of the stream.
struct ReaderRow
{
    uint32_t Width, Height, RateNum, RateDen;
    uint64_t Duration;
    uint32_t SampleLength;
    int64_t Stamp;
    bool Opens;
};

class RowReader : public IMFSourceReader
{
public:
    explicit RowReader(const ReaderRow &row) : Row(row) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **out) override
    {
        if (id != __uuidof(IUnknown) && id != __uuidof(IMFSourceReader)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&Refs)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = InterlockedDecrement(&Refs);
        if (left == 0)
            delete this;
        return ULONG(left);
    }
    HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD, BOOL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD, DWORD, IMFMediaType **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD stream, IMFMediaType **type) override
    {
        if (stream != DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM) || FAILED(WinApi.MFCreateMediaType(type)))
            return E_INVALIDARG;
        (*type)->SetUINT64(MF_MT_FRAME_SIZE, uint64_t(Row.Width) << 32 | Row.Height);
        (*type)->SetUINT64(MF_MT_FRAME_RATE, uint64_t(Row.RateNum) << 32 | Row.RateDen);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD, DWORD *, IMFMediaType *) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID, REFPROPVARIANT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ReadSample(DWORD, DWORD, DWORD *index, DWORD *flags, LONGLONG *stamp,
                                         IMFSample **sample) override
    {
        *index = 0;
        *flags = 0;
        *stamp = Row.Stamp;
        *sample = nullptr;
        if (++Reads > 8) {
            *flags = MF_SOURCE_READERF_ENDOFSTREAM;
            return S_OK;
        }
        using CreateSample = HRESULT(WINAPI *)(IMFSample **);
        using CreateBuffer = HRESULT(WINAPI *)(DWORD, IMFMediaBuffer **);
        const auto createSample = reinterpret_cast<CreateSample>(
            reinterpret_cast<void *>(GetProcAddress(WinApi.MfPlatModule, "MFCreateSample")));
        const auto createBuffer = reinterpret_cast<CreateBuffer>(
            reinterpret_cast<void *>(GetProcAddress(WinApi.MfPlatModule, "MFCreateMemoryBuffer")));
        IMFMediaBuffer *buffer = nullptr;
        if (createSample == nullptr || createBuffer == nullptr || FAILED(createSample(sample)) ||
            FAILED(createBuffer(Row.SampleLength > 0 ? Row.SampleLength : 1, &buffer)))
            return E_FAIL;
        buffer->SetCurrentLength(Row.SampleLength);
        (*sample)->AddBuffer(buffer);
        buffer->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Flush(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD, REFGUID, REFIID, void **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPresentationAttribute(DWORD, REFGUID, PROPVARIANT *value) override
    {
        value->vt = VT_UI8;
        value->uhVal.QuadPart = Row.Duration;
        return S_OK;
    }

private:
    virtual ~RowReader() = default;
    LONG Refs = 1;
    ReaderRow Row;
    int Reads = 0;
};

ReaderRow CurrentReaderRow;

HRESULT WINAPI CreateRowReader(IMFByteStream *, IMFAttributes *, IMFSourceReader **reader)
{
    *reader = new RowReader(CurrentReaderRow);
    return S_OK;
}

}  // namespace

// What the source reader reports goes into divisions, frame numbers and allocations: sizes of 0
// and near 2^32, rates of 0 and 2^32 - 1, durations near 2^63 and 2^64, and samples shorter than
// a frame or stamped at the ends of the 64-bit range. A movie the player cannot show is refused
// at the open; one it can is read, sought and played without a fault.
TEST_F(NmMovieWinMF, HostileReaderValuesAreRefusedOrPlayedSafely)
{
    constexpr uint32_t kTop = 0xFFFFFFFFu;
    constexpr uint64_t kSecond = 10000000, kFrame = 64 * 48 * 3 / 2;
    constexpr int64_t kMax = INT64_MAX, kMin = INT64_MIN;
    const ReaderRow rows[] = {
        {64, 48, 10, 1, 6 * kSecond / 10, kFrame, 0, true},
        {0, 48, 10, 1, kSecond, kFrame, 0, false},
        {64, 0, 10, 1, kSecond, kFrame, 0, false},
        {kTop, kTop, 10, 1, kSecond, kFrame, 0, false},
        {0x80000000u, 2, 10, 1, kSecond, kFrame, 0, false},
        {65536, 65536, 10, 1, kSecond, kFrame, 0, false},
        {64, 48, 0, 1, kSecond, kFrame, 0, false},
        {64, 48, 10, 0, kSecond, kFrame, 0, false},
        {64, 48, 0, 0, kSecond, kFrame, 0, false},
        // 2^32 - 1 frames a second: the count passes 2^31 and is no count.
        {64, 48, kTop, 1, kSecond, kFrame, 0, false},
        // One frame in 2^32 - 1 seconds: a second holds none.
        {64, 48, 1, kTop, kSecond, kFrame, 0, false},
        {64, 48, 1, kTop, ~uint64_t(0) >> 1, kFrame, 0, true},
        {64, 48, 10, 1, 0, kFrame, 0, false},
        {64, 48, 10, 1, ~uint64_t(0), kFrame, 0, false},
        {64, 48, 10, 1, ~uint64_t(0) >> 1, kFrame, 0, true},
        // The count is the low 32 bits of the product: here 2^31 and over, no count.
        {64, 48, kTop, kTop, ~uint64_t(0) >> 1, kFrame, 0, false},
        {64, 48, 10, 1, kSecond, 0, 0, true},
        {64, 48, 10, 1, kSecond, 1, 0, true},
        {64, 48, 10, 1, kSecond, kFrame - 1, 0, true},
        {65, 49, 10, 1, kSecond, 66 * 50 + 2 * 33 * 25, 0, true},
        {64, 48, 10, 1, kSecond, kFrame, kMax, true},
        {64, 48, 10, 1, kSecond, kFrame, kMin, true},
        {64, 48, 1, kTop, ~uint64_t(0) >> 1, kFrame, kMax, true},
    };
    NimbalTest::DirectShowHidden hidden;
    const auto createReader = WinApi.MFCreateSourceReaderFromByteStream;
    WinApi.MFCreateSourceReaderFromByteStream = CreateRowReader;
    // Each row as the bytes the shared table run hands over, for its leak, heap and size checks.
    std::vector<MovieBytes> inputs;
    for (const ReaderRow &row : rows) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(&row);
        inputs.emplace_back(bytes, bytes + sizeof row);
    }
    const MovieBytes avi = NimbalTest::ReadMovieFixture("i420.avi");
    int row = 0;
    NimbalTest::FuzzRows(inputs, [&](const uint8_t *data, size_t) {
        std::memcpy(&CurrentReaderRow, data, sizeof CurrentReaderRow);
        SCOPED_TRACE("reader row " + std::to_string(row++));
        const bool opened = PlayDamagedMovie(avi.data(), avi.size());
        EXPECT_EQ(opened, CurrentReaderRow.Opens);
        return opened;
    });
    WinApi.MFCreateSourceReaderFromByteStream = createReader;
}

namespace {

// Wine's parser does not always return from the open of a file whose header list is damaged
// (see above): the mutations that reach it keep the fixture's header list, while the reader's
// rows carry hostile header values to the player.
bool KeepsHeaderList(const uint8_t *data, size_t size, const MovieBytes &fixture)
{
    // The RIFF header, then the header list: its tag, size and body.
    const size_t list = 12 + 8 + (uint32_t(fixture[16]) | uint32_t(fixture[17]) << 8 |
                                  uint32_t(fixture[18]) << 16 | uint32_t(fixture[19]) << 24);
    return size >= list && list <= fixture.size() && std::memcmp(data, fixture.data(), list) == 0;
}

}  // namespace

// Runs last: a long run of damaged files through Wine's media layer is what has upset it before.
TEST_F(NmMovieWinMF, DamagedFilesOpenOrFailCleanly)
{
    NimbalTest::DirectShowHidden hidden;
    uint32_t seed = 5502;
    for (const char *kind : {"i420", "rgb24"}) {
        SCOPED_TRACE(kind);
        const MovieBytes fixture = NimbalTest::ReadMovieFixture(std::string(kind) + ".avi");
        ASSERT_FALSE(fixture.empty());
        const int accepted = NimbalTest::FuzzReader(
            fixture, 200, seed++,
            [&](const uint8_t *data, size_t size) {
                return KeepsHeaderList(data, size, fixture) && PlayDamagedMovie(data, size);
            },
            DamagedMovieLimits());
        EXPECT_GT(accepted, 0) << "no damaged file reached the player";
    }
}
