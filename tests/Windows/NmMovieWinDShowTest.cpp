// Movies through DirectShow and the engine's renderer under Wine: uncompressed AVI files written
// at build time play, and the frames the movie hands its graph are the file's frames in order
// up to the last (RGB as stored, YUV as the renderer's conversion gives); a non-looping movie
// pauses at its end, a looping one rewinds; a movie in an archive plays from a temporary copy
// that keeps its extension and goes with the movie; damaged files open or fail cleanly. (Wine
// turns an 8-bit file into YV12 before the renderer: the frame formats are checked on their own.)
#include <gtest/gtest.h>

#include "NmWinAPI.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NmBaseImage.h"
#include "NmFile.h"
#include "NmFuzz.h"
#include "NmHandle.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmMovie.h"
#include "NmMoviePlatform.h"
#include "NmMovieWin.h"
#include "NmTestCodecs.h"
#include "NmTestFiles.h"
#include "NmTestLog.h"
#include "NmTestMoviePlayers.h"
#include "NmTestMovies.h"
#include "Nimbal.h"

using namespace Nimbal;

namespace {

constexpr int kWidth = 64, kHeight = 48, kFrames = 6;

using Bytes = NimbalTest::MovieBytes;
using Image = NimbalTest::MovieImage;
using NimbalTest::MovieFixturePath;
using Shown = NimbalTest::MovieShown;

MOVIE_HANDLE_DATA *Open(const std::wstring &path, Shown *shown, int platformAlpha = 0)
{
    return NimbalTest::OpenMovie(path, shown, platformAlpha);
}

MOVIE_HANDLE_DATA *OpenGood(const std::wstring &path, Shown *shown, int platformAlpha = 0)
{
    return NimbalTest::OpenGoodMovie(path, shown, platformAlpha);
}

template <class Done>
bool UpdateUntil(MOVIE_HANDLE_DATA *m, Done done)
{
    return NimbalTest::UpdateMovieUntil(m, done);
}

// The expected pictures of a fixture (a name starting with its layout), from its .raw frames.
std::vector<Image> ExpectedFrames(const std::string &name, int width, bool keepAlpha = false)
{
    const Bytes raw = NimbalTest::ReadMovieFixture(name + ".raw");
    std::vector<Image> frames;
    const bool i420 = name.rfind("i420", 0) == 0, yuy2 = name.rfind("yuy2", 0) == 0;
    const bool rgb32 = name.rfind("rgb32", 0) == 0;
    const size_t plane = size_t(width) * kHeight;
    const size_t frameBytes = i420 ? plane * 3 / 2 : yuy2 ? plane * 2 : rgb32 ? plane * 4 : plane * 3;
    for (size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
        const uint8_t *d = raw.data() + at;
        Image image(plane);
        if (i420 || yuy2) {
            // Studio range (the renderer's types give none); I420 reaches the renderer as YV12
            // with its chroma planes in their places.
            const size_t quarter = size_t(width / 2) * (kHeight / 2);
            for (int y = 0; y < kHeight; y++)
                for (int x = 0; x < width; x++) {
                    const size_t pair = size_t(y) * 2 * size_t(width) + size_t(x / 2) * 4;
                    const size_t chroma = plane + size_t(y / 2) * size_t(width / 2) + size_t(x / 2);
                    image[size_t(y) * width + x] =
                        i420 ? NimbalTest::StudioColour(d[size_t(y) * width + x], d[chroma], d[chroma + quarter])
                             : NimbalTest::StudioColour(d[pair + (x & 1) * 2], d[pair + 1], d[pair + 3]);
                }
        } else {
            const int bytes = rgb32 ? 4 : 3;
            for (size_t i = 0; i < image.size(); i++) {
                const uint8_t *p = d + i * size_t(bytes);
                const uint32_t alpha = keepAlpha && bytes == 4 ? p[3] : 0xFFu;
                image[i] = alpha << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            }
        }
        frames.push_back(image);
    }
    return frames;
}

int FrameIndex(const std::vector<Image> &expected, const Image &frame)
{
    for (size_t i = 0; i < expected.size(); i++)
        if (expected[i] == frame)
            return int(i);
    return -1;
}

class NmMovieWinDShow : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        WinApi_EnsureLoaded();
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        File_Initialize();
        BaseImage_Initialize();
        Movie_Initialize();
        // Media Foundation comes first and opens these files too: with it missing they come here.
        HiddenMediaFoundation = new NimbalTest::MediaFoundationHidden;
    }
    static void TearDownTestSuite()
    {
        Movie_Terminate();
        delete HiddenMediaFoundation;
    }
    static NimbalTest::MediaFoundationHidden *HiddenMediaFoundation;
};

NimbalTest::MediaFoundationHidden *NmMovieWinDShow::HiddenMediaFoundation = nullptr;

}  // namespace

TEST_F(NmMovieWinDShow, EveryFixturePlaysItsOwnFrames)
{
    struct Case {
        const char *Kind;
        int Width, Frames;
    };
    // 66 pixels of I420 come with padded rows; twenty frames end on one unlike the others.
    for (const Case c : {Case{"rgb24", kWidth, kFrames}, Case{"rgb24w65", 65, kFrames}, Case{"rgb32", kWidth, kFrames},
                         Case{"yuy2", kWidth, kFrames}, Case{"i420", kWidth, kFrames}, Case{"i420w66", 66, kFrames},
                         Case{"rgb32f20", kWidth, 20}}) {
        SCOPED_TRACE(c.Kind);
        const std::vector<Image> expected = ExpectedFrames(c.Kind, c.Width);
        ASSERT_EQ(expected.size(), size_t(c.Frames));
        const int64_t blocks = Memory_GetBlockCount();
        Shown shown;
        MOVIE_HANDLE_DATA *m = OpenGood(MovieFixturePath(std::string(c.Kind) + ".avi"), &shown);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->Width, c.Width);
        EXPECT_EQ(m->Height, kHeight);
        ASSERT_EQ(Movie_Play(m->Header.Handle, 0), 0);
        EXPECT_TRUE(UpdateUntil(m, [&] { return m->Paused == 1; })) << "the movie never ended";
        ASSERT_FALSE(shown.Frames.empty());
        int last = -1;
        for (const Image &frame : shown.Frames) {
            const int index = FrameIndex(expected, frame);
            EXPECT_GE(index, last) << "a frame none of the file's, or out of order";
            last = index;
        }
        EXPECT_EQ(last, c.Frames - 1) << "the last frame is shown at the end";
        Handle_Delete(m->Header.Handle, 0, 0);
        EXPECT_EQ(Memory_GetBlockCount(), blocks);
    }
}

TEST_F(NmMovieWinDShow, FrameFormatsFollowTheRenderersSubtype)
{
    auto *r = new N_CMovieRender;
    r->AddRef();
    for (int i = 0; i < 256; i++)
        r->Palette[i] = RGBQUAD{BYTE(i), BYTE(255 - i), BYTE(i * 3), 0};
    struct Case {
        int Subtype, PlatformAlpha, Bytes;
        bool Alpha;
    };
    for (const Case c : {Case{0, 0, 3, false}, Case{1, 0, 4, false}, Case{1, 1, 4, true}, Case{4, 1, 4, false},
                         Case{8, 0, 2, false}, Case{9, 0, 2, false}, Case{10, 0, 1, false}}) {
        SCOPED_TRACE(c.Subtype * 10 + c.PlatformAlpha);
        r->SubtypeIndex = c.Subtype;
        COLORFORMAT f = {};
        Movie_RendererColorFormat_Win(r, c.PlatformAlpha, &f);
        EXPECT_EQ(f.BytesPerPixel, c.Bytes);
        EXPECT_EQ(f.AlphaMask != 0, c.Alpha);
        for (int i = 0; c.Subtype == 10 && i < 256; i++) {
            const uint8_t want[4] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 255};
            EXPECT_EQ(std::memcmp(f.Palette[i], want, 4), 0) << i;
        }
    }
    r->Release();
}

TEST_F(NmMovieWinDShow, Only32BitFramesUnderPlatformAlphaBringTheirOwnAlpha)
{
    struct Case {
        const char *Kind;
        int PlatformAlpha, Mode;
    };
    for (const Case c : {Case{"rgb32", 1, 1}, Case{"rgb32", 0, 0}, Case{"rgb24", 1, 0}}) {
        SCOPED_TRACE(std::string(c.Kind) + (c.PlatformAlpha ? " with platform alpha" : ""));
        Shown shown;
        MOVIE_HANDLE_DATA *m = OpenGood(MovieFixturePath(std::string(c.Kind) + ".avi"), &shown, c.PlatformAlpha);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(Movie_PlatformAlphaMode_Win(m), c.Mode);
        ASSERT_EQ(Movie_Play(m->Header.Handle, 0), 0);
        EXPECT_TRUE(UpdateUntil(m, [&] { return m->Paused == 1; }));
        ASSERT_FALSE(shown.Frames.empty());
        // The fourth byte of each pixel varies in the file: kept, it is the frame's alpha.
        const std::vector<Image> expected = ExpectedFrames(c.Kind, kWidth, c.Mode == 1);
        EXPECT_EQ(FrameIndex(expected, shown.Frames.back()), kFrames - 1);
        Handle_Delete(m->Header.Handle, 0, 0);
    }
}

TEST_F(NmMovieWinDShow, ALoopingMovieRewinds)
{
    const std::vector<Image> expected = ExpectedFrames("rgb32", kWidth);
    Shown shown;
    MOVIE_HANDLE_DATA *m = OpenGood(MovieFixturePath("rgb32.avi"), &shown);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(Movie_Play(m->Header.Handle, 1), 0);
    int rewinds = 0, previous = -1;
    EXPECT_TRUE(UpdateUntil(m, [&] {
        for (; !shown.Frames.empty(); shown.Frames.erase(shown.Frames.begin())) {
            const int index = FrameIndex(expected, shown.Frames.front());
            EXPECT_GE(index, 0);
            rewinds += index < previous;
            previous = index;
        }
        return rewinds >= 1;
    }));
    EXPECT_EQ(m->Playing, 1);
    EXPECT_EQ(m->Paused, 0);
    Handle_Delete(m->Header.Handle, 0, 0);
}

TEST_F(NmMovieWinDShow, AnArchivedMoviePlaysFromACopyThatKeepsItsExtension)
{
    ASSERT_TRUE(NimbalTest::WriteMovieArchive(L"films.pim", "yuy2.avi"));

    Shown shown;
    MOVIE_HANDLE_DATA *m = OpenGood(L"films\\clip.avi", &shown);
    ASSERT_NE(m, nullptr);
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    ASSERT_EQ(p->TempFileMade, 1);
    const std::wstring copy = p->FilePath;
    EXPECT_EQ(copy.substr(copy.size() - 4), L".avi");
    EXPECT_NE(GetFileAttributesW(copy.c_str()), INVALID_FILE_ATTRIBUTES);
    ASSERT_EQ(Movie_Play(m->Header.Handle, 0), 0);
    EXPECT_TRUE(UpdateUntil(m, [&] { return !shown.Frames.empty(); }));
    EXPECT_GE(FrameIndex(ExpectedFrames("yuy2", kWidth), shown.Frames.front()), 0);
    Handle_Delete(m->Header.Handle, 0, 0);
    EXPECT_EQ(GetFileAttributesW(copy.c_str()), INVALID_FILE_ATTRIBUTES) << "the copy goes with the movie";
    NimbalTest::EndMovieArchive();
}

// The first bytes of each container the platform players play, and near misses of them.
TEST(NmMovieWinContainers, OnlyTheContainersThePlayersPlayAreGivenToThem)
{
    const auto bytes = [](std::initializer_list<int> values, size_t size = 0) {
        Bytes b;
        for (int v : values)
            b.push_back(uint8_t(v));
        if (b.size() < size)
            b.resize(size, 0x11);
        return b;
    };
    const auto at = [](Bytes b, size_t offset, uint8_t value) {
        b[offset] = value;
        return b;
    };
    const Bytes asf = bytes({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62,
                             0xCE, 0x6C}, 64);
    const Bytes transport = at(bytes({0x47}, 400), 188, 0x47);
    const Bytes timedTransport = at(bytes({0, 0, 0, 0, 0x47}, 400), 196, 0x47);
    struct Row {
        const char *Name;
        Bytes Head;
        bool Plays;
    };
    const Row rows[] = {
        {"RIFF AVI", bytes({'R', 'I', 'F', 'F', 1, 2, 3, 4, 'A', 'V', 'I', ' '}, 64), true},
        {"RIFF WAVE", bytes({'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E'}, 64), false},
        {"RIFF cut before its form", bytes({'R', 'I', 'F', 'F', 1, 2, 3, 4, 'A', 'V'}), false},
        {"ISO media", bytes({0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'}, 64), true},
        {"QuickTime", bytes({0, 0, 0, 0x20, 'm', 'o', 'o', 'v'}, 64), true},
        {"ASF", asf, true},
        {"ASF with one byte wrong", at(asf, 15, 0x6D), false},
        {"Ogg", bytes({'O', 'g', 'g', 'S', 0, 2}, 64), true},
        {"Matroska", bytes({0x1A, 0x45, 0xDF, 0xA3, 0x9F}, 64), true},
        {"MPEG program stream", bytes({0, 0, 1, 0xBA, 0x44}, 64), true},
        {"MPEG video stream", bytes({0, 0, 1, 0xB3, 0x14}, 64), true},
        {"MPEG transport stream", transport, true},
        {"timed MPEG transport stream", timedTransport, true},
        {"one transport packet's sync", bytes({0x47}, 400), false},
        {"transport stream cut in its first packet", bytes({0x47}, 188), false},
        {"BMP", bytes({'B', 'M', 70, 0, 0, 0}, 64), false},
        {"DDS", bytes({'D', 'D', 'S', ' ', 124}, 148), false},
        {"PNG", bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 64), false},
        {"JPEG", bytes({0xFF, 0xD8, 0xFF, 0xE0}, 64), false},
        {"text", bytes({'a', 'b', 'c'}), false},
        {"nothing", Bytes{}, false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(Movie_IsPlatformContainer_Win(row.Head.data(), row.Head.size()), row.Plays) << row.Name;
}

// Mutated first bytes of containers, each ending at a no-access page: the gate reads only the
// bytes it is given. Sizes the containers state (RIFF's 32-bit size, an ISO box's 32-bit and
// 64-bit sizes) are no part of its verdict, however large.
TEST(NmMovieWinContainers, MutatedFirstBytesAreJudgedWithinThem)
{
    const auto head = [](const char *start, size_t startBytes, size_t size) {
        Bytes b(start, start + startBytes);
        b.resize(size, 0x11);
        return b;
    };
    Bytes transport = head("\x47", 1, 400);
    transport[188] = 0x47;
    Bytes timedTransport = head("\0\0\0\0\x47", 5, 400);
    timedTransport[196] = 0x47;
    const Bytes fixtures[] = {
        head("RIFF\x10\0\0\0AVI LIST", 16, 64),
        head("\0\0\0\x20" "ftypisom", 12, 64),
        transport,
        timedTransport,
    };
    const auto gate = [](const uint8_t *data, size_t size) { return Movie_IsPlatformContainer_Win(data, size); };
    uint32_t seed = 7101;
    for (const Bytes &fixture : fixtures)
        NimbalTest::FuzzReader(fixture, 2000, seed++, gate);

    const std::vector<Bytes> rows = {
        head("RIFF\xFF\xFF\xFF\xFF" "AVI ", 12, 64),
        head("RIFF\xF8\xFF\xFF\xFF" "AVI ", 12, 64),
        head("\xFF\xFF\xFF\xFF" "ftyp", 8, 64),
        head("\0\0\0\x01" "mdat\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 16, 64),
        head("\0\0\0\x01" "mdat\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xF0", 16, 64),
    };
    EXPECT_EQ(NimbalTest::FuzzRows(rows, gate), int(rows.size()));
}

// Files by path that no player opens. Those that begin as no container the players play, and
// Theora movies that the engine's own reader refused as damaged, fail at once with the front's
// line without reaching a player. A fixture opens, through one player call, as the control. (A
// container the players refuse is the sound-only file below: junk behind a container's header
// is no row here, since Wine's parser now and then never returns on it.)
TEST_F(NmMovieWinDShow, WhatNoPlayerOpensFailsWithItsLines)
{
    NimbalTest::TheoraMovieSpec spec;
    spec.Frames = 8;
    const Bytes theora = NimbalTest::MakeOggTheora(spec);
    NimbalTest::TheoraMovieSpec headersOnly = spec;
    headersOnly.CutAfterHeaders = true;
    struct Row {
        const char *Name;
        Bytes File;
        int PlayerCalls;   // files handed to a player
        bool Opens;
    };
    const Row rows[] = {
        {"junk.avi", Bytes(4096, 0x5A), 0, false},
        {"text.mp4", Bytes{'n', 'o', ' ', 'm', 'o', 'v', 'i', 'e'}, 0, false},
        {"cut-in-headers.ogv", Bytes(theora.begin(), theora.begin() + 200), 0, false},
        {"headers-only.ogv", NimbalTest::MakeOggTheora(headersOnly), 0, false},
        {"rgb24.avi", NimbalTest::ReadMovieFixture("rgb24.avi"), 1, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        const std::wstring name(row.Name, row.Name + std::strlen(row.Name));
        NimbalTest::WriteTestFile(name, row.File);
        NimbalTest::LogCapture log(L"NoPlayerLog.txt");
        const int64_t blocks = Memory_GetBlockCount();
        NimbalTest::MoviePlayerCalls calls;
        Shown shown;
        MOVIE_HANDLE_DATA *m = Open(name, &shown);
        EXPECT_EQ(calls.Calls(), row.PlayerCalls);
        EXPECT_EQ(m != nullptr, row.Opens);
        if (m != nullptr) {
            Handle_Delete(m->Header.Handle, 0, 0);
            continue;
        }
        EXPECT_EQ(Memory_GetBlockCount(), blocks);
        const std::string playerLine = "Movie File Open Error : " + std::string(row.Name);
        EXPECT_EQ(log.Text().find(playerLine) != std::string::npos, row.PlayerCalls > 0) << log.Text();
        EXPECT_NE(log.Text().find("ムービーファイルオープン処理時にエラーが発生しました"), std::string::npos) << log.Text();
    }
}

// A file of sound alone is no movie: every player refuses it (DirectShow would render its sound
// and leave the renderer unconnected), with DirectShow's line, nothing left behind.
TEST_F(NmMovieWinDShow, ASoundOnlyFileIsRefused)
{
    std::vector<int16_t> tone(22050);
    for (size_t i = 0; i < tone.size(); i++)
        tone[i] = int16_t((i / 25) % 2 ? 6000 : -6000);
    NimbalTest::WriteTestFile(L"soundonly.ogg", NimbalTest::MakeOggVorbis(tone, 1, 22050));
    NimbalTest::LogCapture log(L"SoundOnlyLog.txt");
    const int64_t blocks = Memory_GetBlockCount();
    Shown shown;
    EXPECT_EQ(Open(L"soundonly.ogg", &shown), nullptr);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
    EXPECT_TRUE(NimbalTest::AppearInOrder(log.Text(), {"Movie File Open Error : soundonly.ogg",
                                                       "ムービーファイルオープン処理時にエラーが発生しました"}))
        << log.Text();
}

TEST_F(NmMovieWinDShow, DamagedFilesOpenOrFailCleanly)
{
    // Each input is a file on disk (the platform players read paths), opened, started and
    // updated a few times, then released: nothing may leak, crash, hang or stay behind. Wine's
    // parser, over the host's GStreamer, now and then never returns on a damaged input: the
    // engine's bound on the graph build fails that open, and a bound far above it here tells a
    // hang of the engine from a slow run, and ends the run at once.
    NimbalTest::FuzzLimits limits;
    limits.HangSeconds = 120;
    for (const char *kind : {"rgb24", "yuy2"}) {
        SCOPED_TRACE(kind);
        const Bytes fixture = NimbalTest::ReadMovieFixture(std::string(kind) + ".avi");
        ASSERT_FALSE(fixture.empty());
        NimbalTest::FuzzReader(fixture, 150, 5501, [](const uint8_t *data, size_t size) {
            NimbalTest::WriteTestFile(L"fuzz.avi", data, size);
            Shown shown;
            MOVIE_HANDLE_DATA *m = Open(L"fuzz.avi", &shown);
            if (m == nullptr)
                return false;
            Movie_Play(m->Header.Handle, 0);
            for (int i = 0; i < 3; i++)
                Movie_Update(m->Header.Handle, 0);
            Handle_Delete(m->Header.Handle, 0, 0);
            return true;
        }, limits);
    }
}

// The bound of the fuzz run above, in a child process: after inputs that load at once, an input
// that never returns ends the run with a line naming it and a failed status. The engine bounds
// every platform decoder call, so such a hang is the engine's own failure.
TEST_F(NmMovieWinDShow, ANeverEndingLoadEndsTheRunWithAFailure)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DeleteFileW(L"hang-status.txt");
    EXPECT_EXIT(
        {
            _putenv_s("NM_EXIT_STATUS_FILE", "hang-status.txt");
            NimbalTest::FuzzLimits limits;
            limits.HangSeconds = 1;
            const std::vector<Bytes> rows(5, Bytes(16, 1));
            int loads = 0;
            NimbalTest::FuzzRows(rows, [&](const uint8_t *, size_t) {
                if (++loads == 4)
                    WaitForSingleObject(GetCurrentProcess(), INFINITE);
                return true;
            }, limits);
            std::exit(0);
        },
        testing::ExitedWithCode(3), "row 3 did not finish in 1 s: a hang");
    std::string recorded = NimbalTest::ReadTestFile("hang-status.txt");
    recorded.erase(recorded.find_last_not_of("\r\n") + 1);
    EXPECT_EQ(recorded, "3");
}
