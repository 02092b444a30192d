// Movie handles on a scripted clock: opening from memory and by path (and the failures' log
// lines), the due frame, loops and their sound restart, the end that waits for the sound,
// speed, pausing and resuming all movies, surface release and closing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NmHandle.h"
#include "NmMemory.h"
#include "NmMovie.h"
#include "NmSoundWin.h"
#include "NmTestCodecs.h"
#include "NmTestFiles.h"
#include "NmTestLog.h"
#include "NmTestSound.h"
#include "NmUseCLibOggTheora.h"
#include "Nimbal.h"

using namespace Nimbal;
using NimbalTest::MakeOggTheora;
using NimbalTest::TheoraMovieSpec;

namespace {

using Bytes = std::vector<uint8_t>;

// The time in microseconds that the movies see as now. It only grows across the suite, so tests
// compare differences or read it back, as with ClockBase.
int64_t ScriptedNow = 0;
int64_t ScriptedClock()
{
    return ScriptedNow;
}

const MOVIE_OPEN_PARAM kNoSettings = {0, 0, 0};

// 60 frames at 30000/1001 fps (about 2 s), with or without about 1 s of sound.
Bytes MovieFile(bool sound, int frames = 60, int soundSamples = 22050)
{
    TheoraMovieSpec spec;
    spec.Width = 32;
    spec.Height = 32;
    spec.Frames = frames;
    if (sound) {
        // Sample values stay within -2000..1999; per the tests' expectations, 22050 samples come
        // out as a 1000 ms sound and 66150 as 3 s.
        spec.Sound.resize(size_t(soundSamples));
        for (size_t i = 0; i < spec.Sound.size(); i++)
            spec.Sound[i] = int16_t((i * 53) % 4000 - 2000);
    }
    return MakeOggTheora(spec);
}

class NmMovie : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The engine starts once for the whole suite: test sound output is set before it starts,
        // and the scripted clock is installed after.
        ChangeWindowMode(1);
        SetRunWhenInactive(1);
        SetMainWindowTitleW(L"NmMovieTest");
        Sound_SetTestOutput_Win(2, 48000, 16, 16, 0);
        ASSERT_EQ(InitializeEngine(), 0);
        Movie_SetClock(ScriptedClock);
    }
    static void TearDownTestSuite()
    {
        // The clock is removed before shutdown, in the reverse order of setup.
        Movie_SetClock(nullptr);
        ShutdownEngine();
        Sound_SetTestOutput_Win(0, 0, 0, 0, 0);
    }
    void TearDown() override
    {
        // Every handle in Opened is deleted after each test; tests that open a movie by hand push
        // it there themselves.
        for (int movie : Opened)
            Handle_Delete(movie, 0, 0);
    }
    // A movie over a file image the test keeps alive; -1 when the open failed.
    int Open(const Bytes &file, int noSound = 0)
    {
        // The image is kept in the fixture. When the outer vector grows, moving each inner vector
        // keeps its buffer, so pointers held by earlier movies stay valid.
        Images.push_back(file);
        const int movie = Movie_OpenWithParam(-1, &kNoSettings, nullptr, Images.back().data(),
                                              (long long)Images.back().size(), nullptr, nullptr, 0, noSound, 0);
        if (movie != -1)
            Opened.push_back(movie);
        return movie;
    }
    // Moves the scripted clock on and updates the movie.
    static void Advance(int movie, int64_t micros)
    {
        // The clock moves before the update, so the update sees the whole step.
        ScriptedNow += micros;
        Movie_Update(movie, 0);
    }
    static int Frame(int movie) { return TheoraMovie_GetCurrentFrame(Movie_GetHandleData(movie)->TheoraDecoder); }

    std::vector<Bytes> Images;
    std::vector<int> Opened;
};

}  // namespace

TEST_F(NmMovie, OpensPausedOnFrameZeroWithItsSizeRateAndSound)
{
    const Bytes file = MovieFile(true);
    Images.push_back(file);
    // Opened by hand to read the width and height out of the open call.
    int width = 0, height = 0;
    const int movie = Movie_OpenWithParam(-1, &kNoSettings, nullptr, Images.back().data(),
                                          (long long)Images.back().size(), &width, &height, 0, 0, 0);
    ASSERT_NE(movie, -1);
    Opened.push_back(movie);
    EXPECT_EQ(Handle_GetType(movie), int(HANDLE_TYPE_MOVIE));
    MOVIE_HANDLE_DATA *m = Movie_GetHandleData(movie);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);
    EXPECT_EQ(m->UseTheora, 1);
    EXPECT_EQ(m->FrameCount, 60);
    EXPECT_EQ(m->TotalTime, 2002);  // 1000 / 29.97 x 60, truncated
    // The movie opens paused and not playing; Playing turns to 1 only after Movie_Play, and
    // PauseAll leaves it at 1.
    EXPECT_EQ(m->Paused, 1);
    EXPECT_EQ(m->Playing, 0);
    EXPECT_EQ(m->PlayType, 1);
    EXPECT_GE(m->SoundHandle, 0);
    EXPECT_EQ(m->SoundTotalTime, 1000);
    EXPECT_EQ(m->SoundLongerThanMovie, 0);
    // Before any update, the shown image is the decoder's base image on frame 0.
    EXPECT_EQ(m->CurrentImage, TheoraMovie_GetBaseImage(m->TheoraDecoder));
    EXPECT_EQ(Frame(movie), 0);
}

TEST_F(NmMovie, AMovieWithoutASoundTrackOpensQuietly)
{
    // Log output is captured for the test; opening a movie with no sound track writes nothing.
    NimbalTest::LogCapture log(L"MovieQuietLog.txt");
    const int movie = Open(MovieFile(false));
    ASSERT_NE(movie, -1);
    EXPECT_EQ(Movie_GetHandleData(movie)->SoundHandle, -1);
    EXPECT_EQ(log.Text(), "");
}

TEST_F(NmMovie, OpenFailuresLogTheirLineAndLeaveNoHandle)
{
    NimbalTest::WriteTestFile(L"notamovie.ogv", std::string("plainly not a movie"));
    struct Case {
        const char *Name;
        const wchar_t *Path;
        const char *Line;
    };
    const Case cases[] = {
        {"memory image", nullptr, "ムービーファイルオープン処理時に失敗しました"},
        {"file", L"notamovie.ogv", "ムービーファイルオープン処理時にエラーが発生しました"},
    };
    // Seven bytes that are not an Ogg stream; the file case first writes a similar text to disk.
    const Bytes image = {'n', 'o', 't', ' ', 'O', 'g', 'g'};
    for (const Case &c : cases) {
        NimbalTest::LogCapture log(L"MovieOpenLog.txt");
        // Live handles and blocks are counted before each attempt, to show that a failed open
        // leaves neither behind.
        const int blocks = Memory_GetBlockCount();
        const int live = HandleTypeTable[HANDLE_TYPE_MOVIE].LiveCount;
        // A path case passes no memory image, and a memory case passes no path.
        EXPECT_EQ(Movie_OpenWithParam(-1, &kNoSettings, c.Path, c.Path ? nullptr : image.data(),
                                      (long long)image.size(), nullptr, nullptr, 0, 0, 0),
                  -1)
            << c.Name;
        EXPECT_NE(log.Text().find(c.Line), std::string::npos) << c.Name << ": " << log.Text();
        EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_MOVIE].LiveCount, live) << c.Name;
        EXPECT_EQ(Memory_GetBlockCount(), blocks) << c.Name;
    }
}

TEST_F(NmMovie, TheDueFrameFollowsTheClockAndSpeed)
{
    struct Case {
        double Speed;
        int64_t Micros, PlayTime;
        int Frame;
    };
    // A frame lasts 1001/30000 s, or 33366.7 us. PlayTime is the clock's advance times the speed,
    // and the frame is PlayTime divided by that length, truncated. 0.3 is kept as 19660/65536, so
    // 1000000 × 19660 / 65536 = 299987.8 becomes 299987, which is frame 8.
    const Case cases[] = {
        {1.0, 1000000, 1000000, 29},          // 29.97 frames in a second
        {1.0, 33366, 33366, 0},               // just short of the second frame (33366.7 us)
        {1.0, 33367, 33367, 1},
        {0.5, 1000000, 500000, 14},           // half the time: 14.98 frames
        {2.0, 1000000, 2000000, 59},          // 59.94
        {0.3, 1000000, 299987, 8},            // the speed in 1/65536 steps: 19660 / 65536
        {1.0 + 1e-10, 1000000, 1000000, 29},  // close enough to 1 to run unscaled
        {1.0 - 1e-10, 1000000, 1000000, 29},
    };
    const Bytes file = MovieFile(false);
    for (const Case &c : cases) {
        // A new silent movie for each case, so no sound drives its end.
        const int movie = Open(file, 1);
        ASSERT_NE(movie, -1);
        ASSERT_EQ(Movie_Play(movie, 0), 0);
        // Speed is set on the record after play begins and before any clock step.
        Movie_GetHandleData(movie)->Speed = c.Speed;
        Advance(movie, c.Micros);
        EXPECT_EQ(Movie_GetHandleData(movie)->PlayTime, c.PlayTime) << "speed " << c.Speed;
        EXPECT_EQ(Frame(movie), c.Frame) << "speed " << c.Speed << " after " << c.Micros << " us";
    }
}

TEST_F(NmMovie, ALoopWrapsToTheDueFrameAndRestartsItsSound)
{
    const int movie = Open(MovieFile(true));
    ASSERT_NE(movie, -1);
    // The second argument 1 makes the movie loop; the sound has moved on before the wrap, so a
    // position of 0 afterwards shows a restart.
    ASSERT_EQ(Movie_Play(movie, 1), 0);
    MOVIE_HANDLE_DATA *m = Movie_GetHandleData(movie);
    Advance(movie, 1900000);  // frame 56
    ASSERT_EQ(Frame(movie), 56);
    NimbalTest::MixBytes(4800);  // the sound moves on
    ASSERT_GT(GetSoundHandlePosition(m->SoundHandle), 0);
    Advance(movie, 200000);  // 2.1 s: frame 62 of 60, so frame 2
    EXPECT_EQ(Frame(movie), 2);
    EXPECT_EQ(m->Paused, 0);
    EXPECT_EQ(GetSoundHandlePosition(m->SoundHandle), 0);  // restarted from the top
    EXPECT_EQ(CheckSoundHandlePlaying(m->SoundHandle), 1);
}

TEST_F(NmMovie, WithoutALoopTheMovieEndsOnItsLastFrameOnceItsSoundHasStopped)
{
    // The sound (3 s) outlasts the movie (2 s).
    const int withSound = Open(MovieFile(true, 60, 66150));
    const int silent = Open(MovieFile(false), 1);
    ASSERT_NE(withSound, -1);
    ASSERT_NE(silent, -1);
    for (int movie : {withSound, silent})
        ASSERT_EQ(Movie_Play(movie, 0), 0);
    // A 5 s jump passes the 2 s end of both movies at once.
    ScriptedNow += 5000000;
    for (int movie : {withSound, silent})
        Movie_Update(movie, 0);
    for (int movie : {withSound, silent})
        EXPECT_EQ(Frame(movie), 59);
    // Reaching the last frame is one update; the end test comes at the next.
    Movie_Update(withSound, 0);
    Movie_Update(silent, 0);
    // The silent movie stops at the second update: paused and no longer playing.
    EXPECT_EQ(Movie_GetHandleData(silent)->Paused, 1);
    EXPECT_EQ(Movie_GetHandleData(silent)->Playing, 0);
    MOVIE_HANDLE_DATA *m = Movie_GetHandleData(withSound);
    // The 3 s sound keeps the other movie playing past its last frame until the sound stops.
    EXPECT_EQ(m->SoundLongerThanMovie, 1);
    EXPECT_EQ(m->Paused, 0);
    EXPECT_EQ(m->Playing, 1);
    // Stopping the sound by hand lets the next update end the movie, still on frame 59.
    StopSoundHandle(m->SoundHandle, 0);
    Movie_Update(withSound, 0);
    EXPECT_EQ(m->Paused, 1);
    EXPECT_EQ(m->Playing, 0);
    EXPECT_EQ(Frame(withSound), 59);
}

TEST_F(NmMovie, PauseAllAndResumeAllMoveOnlyPlayingMovies)
{
    // One movie is opened but never played; the other loops with sound.
    const int opened = Open(MovieFile(false), 1);
    const int playing = Open(MovieFile(true));
    ASSERT_NE(opened, -1);
    ASSERT_NE(playing, -1);
    ASSERT_EQ(Movie_Play(playing, 1), 0);
    Advance(playing, 500000);  // frame 14
    MOVIE_HANDLE_DATA *o = Movie_GetHandleData(opened);
    MOVIE_HANDLE_DATA *p = Movie_GetHandleData(playing);

    ScriptedNow += 100000;  // the pause brings the position up to date first: frame 17
    ASSERT_EQ(Movie_PauseAll(), 0);
    EXPECT_EQ(o->Paused, 1);
    EXPECT_EQ(o->Playing, 0);
    EXPECT_EQ(p->Paused, 1);
    // Pausing sets Paused but leaves Playing at 1, which ResumeAll looks for; the movie that was
    // never played keeps Playing at 0 and is not resumed.
    EXPECT_EQ(p->Playing, 1);
    EXPECT_EQ(Frame(playing), 17);
    EXPECT_EQ(CheckSoundHandlePlaying(p->SoundHandle), 0);

    // Three seconds pass while paused, and the frame stays at 17.
    Advance(playing, 3000000);  // paused: nothing moves
    EXPECT_EQ(Frame(playing), 17);

    ASSERT_EQ(Movie_ResumeAll(), 0);
    EXPECT_EQ(o->Paused, 1);
    EXPECT_EQ(o->Playing, 0);
    EXPECT_EQ(p->Paused, 0);
    EXPECT_EQ(p->Playing, 1);
    // Resuming sets PlayTime to the start of the held frame, 1000000 / 29.97 × 17 = 567233 us, and
    // ClockBase to now, so the paused time is not counted.
    EXPECT_EQ(p->PlayTime, int64_t(1000000.0 / (30000.0 / 1001.0) * 17));  // the start of frame 17
    EXPECT_EQ(p->ClockBase, ScriptedNow);
    EXPECT_EQ(CheckSoundHandlePlaying(p->SoundHandle), 1);
}

TEST_F(NmMovie, SurfaceReleaseMarksTheDecoderAndBadHandlesFail)
{
    const int movie = Open(MovieFile(false), 1);
    ASSERT_NE(movie, -1);
    // Releasing the surface only marks the decoder.
    EXPECT_EQ(Movie_ReleaseSurface(movie), 0);
    EXPECT_EQ(Movie_GetHandleData(movie)->TheoraDecoder->SurfaceLost, 1);
    // -1, 0 and the number after a live movie are each refused by every call.
    for (int bad : {-1, 0, movie + 1}) {
        EXPECT_EQ(Movie_ReleaseSurface(bad), -1);
        EXPECT_EQ(Movie_Update(bad, 0), -1);
        EXPECT_EQ(Movie_Play(bad, 0), -1);
        EXPECT_EQ(Movie_GetHandleData(bad), nullptr);
    }
}

TEST_F(NmMovie, DeletingAMovieDeletesItsSoundAndGivesBackItsBlocks)
{
    // One image is shared by all twenty movies.
    const Bytes file = MovieFile(true);
    Images.push_back(file);
    const int blocks = Memory_GetBlockCount();
    const int sounds = HandleTypeTable[HANDLE_TYPE_SOUND].LiveCount;
    // Twenty looping movies are each advanced i × 0.7 s, up to 13.3 s, before deletion, so
    // deletion meets the sound at many points. Afterwards the live sound handles and the blocks
    // are back at their starting counts.
    for (int i = 0; i < 20; i++) {
        const int movie = Movie_OpenWithParam(-1, &kNoSettings, nullptr, Images.back().data(),
                                              (long long)Images.back().size(), nullptr, nullptr, 0, 0, 0);
        ASSERT_NE(movie, -1);
        Movie_Play(movie, 1);
        Advance(movie, 700000 * i);
        ASSERT_EQ(Handle_Delete(movie, 0, 0), 0);
    }
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_SOUND].LiveCount, sounds);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
}
