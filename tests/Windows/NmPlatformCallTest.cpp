// The bound on platform decoder calls, through its test hook: a call held past the bound fails
// its load with a line naming the file and the decoder, the load's handle settles as failed,
// later loads go on, what the call returns late is released on its own thread, and the engine
// shuts down while a call is still held. Pictures (a movie's source reader) on every renderer,
// sounds from memory and as streams, at once and queued. While Media Foundation has calls held,
// movies open through DirectShow first; a program that ends with a call still held ends with its
// own status.
#include "NmASyncLoad.h"
#include "NmCommon.h"
#include "NmHandle.h"
#include "NmMovie.h"
#include "NmMovieWin.h"
#include "NmMovieWinMFStart.h"
#include "NmPlatformCall.h"
#include "NmSound.h"
#include "NmSoundWin.h"
#include "Nimbal.h"

#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestHangGuard.h"
#include "NmTestLog.h"
#include "NmTestMovies.h"
#include "NmTestRenderers.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

// Rounds of the hang guard (a tenth of a second each): far beyond a load that fails at its
// bound, short of the runner's time-out.
constexpr int kGuardRounds = 600;
constexpr int kSettleRounds = 30000;
// The bound the rows run under: each held call costs its load this long, not the users' bound.
constexpr uint32_t kTestBoundMs = 100;

// The hook holds the calls of one decoder until the test lets them go, then runs the real call
// (its late result then is released on the call's thread) or nothing. Other decoders refuse at
// once, so that no row depends on how long a real decoder takes on a loaded machine, unless a
// row needs them: they then run as they are, under the engine's own bound.
HANDLE LetGo = nullptr;
const wchar_t *HeldDecoder = L"";
std::atomic<int> Held{0};
std::atomic<bool> RunWhenLetGo{false};
std::atomic<bool> OthersRun{false};

void HoldingHook(PLATFORM_CALL *call, const wchar_t *decoder)
{
    if (std::wcsstr(decoder, HeldDecoder) == nullptr) {
        if (OthersRun)
            call->Run(call);
        else
            call->Result = -1;
        return;
    }
    ++Held;
    WaitForSingleObject(LetGo, INFINITE);
    if (RunWhenLetGo)
        call->Run(call);
    else
        call->Result = -1;
}

// The count of held calls once `expected` of them have reached the hook: a call past its bound
// may not have started on its thread yet on a loaded machine. Polls a bounded number of times.
int HeldWhenReached(int expected)
{
    for (int poll = 0; poll < 5000 && Held.load() < expected; poll++)
        Sleep(1);
    return Held.load();
}

class PlatformCallHold
{
public:
    enum Others { kOthersRefuse, kOthersRun };
    PlatformCallHold(const wchar_t *decoder, bool runWhenLetGo, Others others = kOthersRefuse)
    {
        HeldDecoder = decoder;
        LetGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        Held = 0;
        RunWhenLetGo = runWhenLetGo;
        OthersRun = others == kOthersRun;
        // Real calls beside the held ones keep the users' bound: a good file opens well within it.
        PlatformCall_SetTestHook(HoldingHook, others == kOthersRun ? 0 : kTestBoundMs);
    }
    // Lets every held call go, and waits (under the guard) until each has ended and released
    // what it made.
    void LetGoAndWait(const std::string &what)
    {
        PlatformCall_SetTestHook(nullptr, 0);
        SetEvent(LetGo);
        NimbalTest::HangGuard guard(what + ", held calls ending", kGuardRounds);
        while (PlatformCall_StuckCount() > 0)
            Sleep(1);
    }
    ~PlatformCallHold()
    {
        PlatformCall_SetTestHook(nullptr, 0);
        SetEvent(LetGo);
    }
    PlatformCallHold(const PlatformCallHold &) = delete;
    PlatformCallHold &operator=(const PlatformCallHold &) = delete;
};

// A call of the test's own: what Run makes is counted until Discard frees it.
struct COUNTED_CALL
{
    PLATFORM_CALL Call;
    void *Made;
    DWORD DiscardThread;
};
std::atomic<int> MadeLive{0}, Discards{0};

void RunCounted(PLATFORM_CALL *call)
{
    auto *c = reinterpret_cast<COUNTED_CALL *>(call);
    c->Made = std::malloc(16);
    ++MadeLive;
    call->Result = 0;
}

void DiscardCounted(PLATFORM_CALL *call)
{
    auto *c = reinterpret_cast<COUNTED_CALL *>(call);
    if (c->Made != nullptr) {
        std::free(c->Made);
        --MadeLive;
    }
    ++Discards;
    std::free(c);
}

COUNTED_CALL *NewCountedCall()
{
    auto *c = static_cast<COUNTED_CALL *>(std::calloc(1, sizeof(COUNTED_CALL)));
    c->Call.Run = RunCounted;
    c->Call.Discard = DiscardCounted;
    return c;
}

bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

constexpr int kMovieWidth = 64, kMovieHeight = 48;

// The last frame of the RGB24 fixture as a movie shows it.
NimbalTest::MovieImage LastRgb24Frame()
{
    const NimbalTest::MovieBytes raw = NimbalTest::ReadMovieFixture("rgb24.raw");
    const size_t pixels = size_t(kMovieWidth) * kMovieHeight;
    NimbalTest::MovieImage image(pixels);
    if (raw.size() < pixels * 3)
        return {};
    const uint8_t *frame = raw.data() + raw.size() - pixels * 3;
    for (size_t i = 0; i < pixels; i++)
        image[i] = 0xFF000000u | uint32_t(frame[3 * i + 2]) << 16 | uint32_t(frame[3 * i + 1]) << 8 | frame[3 * i];
    return image;
}

// A file that begins like an AVI file, the rest no movie.
void WriteJunkMovie(const wchar_t *path)
{
    std::vector<uint8_t> junk(6000);
    uint32_t state = 91;
    for (uint8_t &b : junk)
        b = uint8_t((state = state * 1103515245u + 12345u) >> 16);
    std::memcpy(junk.data(), "RIFF", 4);
    std::memcpy(junk.data() + 8, "AVI LIST", 8);
    NimbalTest::WriteTestFile(path, junk);
}

// A hook under which every call stays held for good.
void NeverReturningHook(PLATFORM_CALL *, const wchar_t *)
{
    WaitForSingleObject(GetCurrentProcess(), INFINITE);
}

}  // namespace

TEST(PlatformCall, ACallInTimeIsTheCallersAndOnePastItsBoundIsReleasedOnItsOwnThreadWhenItEnds)
{
    MadeLive = 0;
    Discards = 0;
    COUNTED_CALL *inTime = NewCountedCall();
    ASSERT_EQ(PlatformCall_Run(&inTime->Call, L"test decoder"), 0);
    EXPECT_EQ(inTime->Call.Result, 0);
    EXPECT_NE(inTime->Made, nullptr) << "the result is the caller's";
    EXPECT_EQ(Discards.load(), 0);
    DiscardCounted(&inTime->Call);

    const int64_t lateBefore = PlatformCall_LateReleaseCount();
    PlatformCallHold hold(L"test decoder", true);
    NimbalTest::LogCapture log(L"PlatformCallLog.txt");
    {
        PlatformCallLoadName name(L"held.bin");
        EXPECT_EQ(PlatformCall_Run(&NewCountedCall()->Call, L"test decoder"), -1);
    }
    EXPECT_EQ(HeldWhenReached(1), 1);
    EXPECT_EQ(PlatformCall_StuckCount(), 1);
    EXPECT_TRUE(Has(log.Text(), "test decoder")) << log.Text();
    EXPECT_TRUE(Has(log.Text(), "held.bin")) << log.Text();
    hold.LetGoAndWait("a held call");
    EXPECT_EQ(PlatformCall_LateReleaseCount(), lateBefore + 1);
    EXPECT_EQ(Discards.load(), 2);
    EXPECT_EQ(MadeLive.load(), 0) << "what the call made once it ended is released";
}

TEST(PlatformCall, AHeldMovieReaderFailsThePictureLoadAtOnceAndQueuedOnEveryRenderer)
{
    const std::string clipName = "rgb24.avi";
    const std::wstring wide = NimbalTest::MovieFixturePath(clipName);
    const std::string clip(wide.begin(), wide.end());
    for (const NimbalTest::TestRenderer &renderer : NimbalTest::kTestRenderers) {
        SCOPED_TRACE(renderer.Name);
        ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(renderer, L"NmPlatformCallTest"));
        const int64_t lateBefore = PlatformCall_LateReleaseCount();
        {
            // Held calls that return late: their readers are made, then released on their threads.
            PlatformCallHold hold(L"Media Foundation", true);
            NimbalTest::LogCapture log(L"PlatformCallLog.txt");
            int queued = -1;
            {
                NimbalTest::HangGuard guard(std::string(renderer.Name) + ", held loads", kGuardRounds);
                EXPECT_EQ(LoadGraphFromFile(clip.c_str(), 0), -1);
                SetASyncLoadMode(1);
                queued = LoadGraphFromFile(clip.c_str(), 0);
                EXPECT_TRUE(NimbalTest::SettleQueuedLoads(kSettleRounds)) << "the queued load settles";
            }
            EXPECT_GT(queued, 0) << "a queued load hands out its handle at once";
            int w = 0, h = 0;
            EXPECT_EQ(QueryImageSize(queued, &w, &h), -1) << "the failed load's handle is deleted";
            EXPECT_EQ(HeldWhenReached(2), 2) << "one source reader held for each load, no other player tried";
            EXPECT_TRUE(Has(log.Text(), "MFCreateSourceReaderFromByteStream")) << log.Text();
            EXPECT_TRUE(Has(log.Text(), clipName)) << log.Text();
            hold.LetGoAndWait(renderer.Name);
        }
        EXPECT_EQ(PlatformCall_LateReleaseCount(), lateBefore + 2);
        EXPECT_EQ(MediaFoundation_HolderCount_Win(), 0) << "the late readers are released";

        // Later loads go on: the same file loads while nothing holds it.
        int later = -1;
        {
            NimbalTest::HangGuard guard(std::string(renderer.Name) + ", a later load", kGuardRounds);
            later = LoadGraphFromFile(clip.c_str(), 0);
        }
        EXPECT_GT(later, 0);
        Handle_Delete(later, 0, 0);

        // A held picture codec fails the load without its file going on to a movie player.
        {
            PlatformCallHold hold(L"Imaging", true);
            NimbalTest::LogCapture log(L"PlatformCallLog.txt");
            {
                NimbalTest::HangGuard guard(std::string(renderer.Name) + ", a held picture codec", kGuardRounds);
                EXPECT_EQ(LoadGraphFromFile(clip.c_str(), 0), -1);
            }
            EXPECT_EQ(HeldWhenReached(1), 1);
            EXPECT_TRUE(Has(log.Text(), "IWICImagingFactory")) << log.Text();
            EXPECT_FALSE(Has(log.Text(), "ムービーファイルオープン")) << "no movie player tried: " << log.Text();
            hold.LetGoAndWait(std::string(renderer.Name) + ", picture codec");
        }

        // A call still held at shut-down: the engine ends without it, saying so.
        PlatformCallHold hold(L"Media Foundation", false);
        NimbalTest::LogCapture log(L"PlatformCallLog.txt");
        {
            NimbalTest::HangGuard guard(std::string(renderer.Name) + ", a load and shut-down", kGuardRounds);
            EXPECT_EQ(LoadGraphFromFile(clip.c_str(), 0), -1);
            EXPECT_EQ(ShutdownEngine(), 0);
        }
        EXPECT_EQ(PlatformCall_StuckCount(), 1);
        EXPECT_TRUE(Has(log.Text(), "終了処理の時点でまだ戻っていません")) << log.Text();
        hold.LetGoAndWait(std::string(renderer.Name) + ", after shut-down");
    }
}

TEST(PlatformCall, AHeldSoundDecoderFailsMemoryAndStreamLoadsAtOnceAndQueued)
{
    // No engine decoder and no MPEG audio frame: only Media Foundation's reader is asked.
    NimbalTest::WriteTestFile(L"held.snd", std::vector<uint8_t>(3000, 0x55));
    NimbalTest::PrepareEngineWindow(L"NmPlatformCallTest");
    Sound_SetTestOutput_Win(2, 48000, 16, 16, 0);
    ASSERT_EQ(SelectDirect3DVersion(0), 0);
    ASSERT_EQ(InitializeEngine(), 0);
    struct Row
    {
        const char *Name;
        int DataType;
    };
    for (const Row row : {Row{"memory", 0}, Row{"stream", 3}}) {
        for (const int queued : {0, 1}) {
            const std::string what = std::string(row.Name) + (queued ? ", queued" : "");
            SCOPED_TRACE(what);
            PlatformCallHold hold(L"Media Foundation", false);
            NimbalTest::LogCapture log(L"PlatformCallLog.txt");
            SOUND_LOAD_PARAM param;
            InitSoundLoadParam(&param);
            param.DataType = row.DataType;
            int handle = -1;
            bool settled = false;
            {
                NimbalTest::HangGuard guard(what, kGuardRounds);
                handle = LoadSoundFileWithParam(&param, L"held.snd", 1, -1, queued, 0);
                settled = NimbalTest::SettleQueuedLoads(kSettleRounds);
            }
            EXPECT_TRUE(settled);
            if (queued) {
                EXPECT_NE(handle, -1) << "a queued load hands out its handle at once";
                EXPECT_EQ(CheckSoundHandlePlaying(handle), -1) << "the failed load's handle is deleted";
            } else {
                EXPECT_EQ(handle, -1);
            }
            EXPECT_EQ(HeldWhenReached(1), 1) << log.Text();
            EXPECT_TRUE(Has(log.Text(), "MFCreateSourceReaderFromByteStream")) << log.Text();
            EXPECT_TRUE(Has(log.Text(), "held.snd")) << log.Text();
            hold.LetGoAndWait(what);
            EXPECT_EQ(MediaFoundation_HolderCount_Win(), 0) << "the held call's byte stream and hold are released";
        }
    }
    NimbalTest::HangGuard guard("shut-down", kGuardRounds);
    EXPECT_EQ(ShutdownEngine(), 0);
    Sound_SetTestOutput_Win(0, 0, 0, 0, 0);
}

// Media Foundation stops answering opens once a few of its calls are stuck: while it has calls
// held, a good movie opens and plays through DirectShow, which is asked first, a file neither
// opens still fails, and once the held calls have ended Media Foundation is first again.
TEST(PlatformCall, WhileMediaFoundationHasCallsHeldMoviesOpenThroughDirectShowFirst)
{
    const std::wstring clip = NimbalTest::MovieFixturePath("rgb24.avi");
    const NimbalTest::MovieImage lastFrame = LastRgb24Frame();
    ASSERT_FALSE(lastFrame.empty());
    WriteJunkMovie(L"junk.avi");
    ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(NimbalTest::kTestRenderers[0], L"NmPlatformCallTest"));
    {
        PlatformCallHold hold(L"Media Foundation", false, PlatformCallHold::kOthersRun);
        NimbalTest::MovieShown shown;
        {
            NimbalTest::HangGuard guard("a movie whose reader is held", kGuardRounds);
            EXPECT_EQ(NimbalTest::OpenMovie(clip, &shown), nullptr) << "a load that had its time tries no other player";
        }
        EXPECT_EQ(HeldWhenReached(1), 1);
        EXPECT_EQ(PlatformCall_StuckCountOf(kMoviePlatformMF), 1);
        EXPECT_EQ(PlatformCall_StuckCountOf(kMoviePlatformDShow), 0);

        for (int round = 0; round < 2; round++) {
            SCOPED_TRACE(round);
            NimbalTest::MovieShown played;
            MOVIE_HANDLE_DATA *m = nullptr;
            {
                NimbalTest::HangGuard guard("a movie while Media Foundation is held", kGuardRounds);
                m = NimbalTest::OpenMovie(clip, &played);
            }
            ASSERT_NE(m, nullptr);
            EXPECT_NE(MoviePlatform(m)->GraphBuilder, nullptr);
            EXPECT_EQ(MoviePlatform(m)->SourceReader, nullptr);
            EXPECT_EQ(m->Width, kMovieWidth);
            EXPECT_EQ(m->Height, kMovieHeight);
            ASSERT_EQ(Movie_Play(m->Header.Handle, 0), 0);
            EXPECT_TRUE(NimbalTest::UpdateMovieUntil(m, [&] { return m->Paused == 1; })) << "the movie never ended";
            ASSERT_FALSE(played.Frames.empty());
            EXPECT_EQ(played.Frames.back(), lastFrame) << "the movie plays to its last frame";
            Handle_Delete(m->Header.Handle, 0, 0);
        }
        EXPECT_EQ(HeldWhenReached(1), 1) << "Media Foundation was not asked while DirectShow opened the movie";

        {
            NimbalTest::HangGuard guard("a junk movie while Media Foundation is held", kGuardRounds);
            EXPECT_EQ(NimbalTest::OpenMovie(L"junk.avi", &shown), nullptr);
        }
        hold.LetGoAndWait("Media Foundation's held readers");
    }
    EXPECT_EQ(PlatformCall_StuckCountOf(kMoviePlatformMF), 0);
    NimbalTest::MovieShown shown;
    MOVIE_HANDLE_DATA *m = nullptr;
    {
        NimbalTest::HangGuard guard("a movie once nothing is held", kGuardRounds);
        m = NimbalTest::OpenMovie(clip, &shown);
    }
    ASSERT_NE(m, nullptr);
    EXPECT_NE(MoviePlatform(m)->SourceReader, nullptr) << "Media Foundation is first again";
    Handle_Delete(m->Header.Handle, 0, 0);
    NimbalTest::HangGuard guard("shut-down", kGuardRounds);
    EXPECT_EQ(ShutdownEngine(), 0);
}

// In a child process: a movie open whose reader never returns, the engine's shut-down and the
// program's own exit, which must give the program's status, not a crash of its last steps.
TEST(PlatformCall, AProgramEndingWithACallStillHeldEndsWithItsOwnStatus)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::wstring clip = NimbalTest::MovieFixturePath("rgb24.avi");
    EXPECT_EXIT(
        {
            NimbalTest::PrepareEngineWindow(L"NmPlatformCallTest");
            SelectDirect3DVersion(0);
            const bool started = InitializeEngine() == 0;
            PlatformCall_SetTestHook(NeverReturningHook, kTestBoundMs);
            NimbalTest::MovieShown shown;
            const bool failed = NimbalTest::OpenMovie(clip, &shown) == nullptr;
            const bool held = PlatformCall_StuckCount() == 1;
            const bool ended = ShutdownEngine() == 0;
            std::exit(started && failed && held && ended ? 23 : 1);
        },
        testing::ExitedWithCode(23), "");
}
