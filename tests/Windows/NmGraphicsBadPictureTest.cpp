// Picture files that no loader takes, damaged files of the engine's own formats and files of no
// format at all, loaded into graphs at once and queued (four copies each, all at once) on the
// software renderer, Direct3D 9 and Direct3D 11: every load fails with -1 (a queued one deletes
// its handle) without any of them being handed to a movie player, every queued load settles, a
// good picture queued after them loads, one loaded before is untouched, and the engine shuts
// down. Files that begin like a platform player's container and are junk after it reach the
// players, and fail within the platform decoder bound the same way.
#include "NmWinAPI.h"

#include "NmASyncLoad.h"
#include "NmCommon.h"
#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "NmPlatformCall.h"
#include "Nimbal.h"

#include "NmTestCodecs.h"
#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestImageFiles.h"
#include "NmTestImages.h"
#include "NmTestLog.h"
#include "NmTestMoviePlayers.h"
#include "NmTestHangGuard.h"
#include "NmTestProgram.h"
#include "NmTestRenderers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

using Bytes = std::vector<uint8_t>;

// A load or a shut-down that has not returned after a minute (600 rounds of the guard) is a hang
// (the movie players were seen never to return on such files), not a slow machine: the program
// ends naming it.
constexpr int kHangRounds = 600;

void PutBE32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// A PNG signature and header, then a chunk whose length field claims far more than follows.
Bytes PngWithHugeChunk(const char *type, uint32_t length)
{
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
               0, 0, 0, 4, 0, 0, 0, 4, 8, 6, 0, 0, 0, 0, 0, 0, 0};
    const size_t at = b.size();
    b.resize(at + 12);
    PutBE32(b, at, length);
    for (int i = 0; i < 4; ++i)
        b[at + 4 + i] = uint8_t(type[i]);
    return b;
}

struct BadFile
{
    const char *Name;
    Bytes Content;
};

void WriteBadFiles(const std::vector<BadFile> &files)
{
    for (const BadFile &file : files)
        NimbalTest::WriteTestFile(std::wstring(file.Name, file.Name + std::strlen(file.Name)), file.Content);
}

Bytes Cut(Bytes file, size_t bytes)
{
    file.resize(file.size() - bytes);
    return file;
}

std::vector<BadFile> BadFiles()
{
    const Bytes png = NimbalTest::EncodePng(4, 4, std::vector<uint32_t>(16, 0xFF336699u));
    Bytes bmp = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0};
    NimbalTest::DdsLayout argb;
    argb.Width = argb.Height = 8;
    argb.DataBytes = 256;
    // A wrong pitch field (the row plus 4) over rows the file does not hold even packed.
    NimbalTest::DdsLayout wrongPitch = argb;
    wrongPitch.Flags = 0x100F, wrongPitch.Pitch = 36;
    NimbalTest::DdsLayout dxt1 = argb;
    dxt1.PixelFlags = 4, dxt1.FourCC = NimbalTest::DdsCode("DXT1");
    dxt1.DataBytes = 32;
    NimbalTest::TheoraMovieSpec movie;
    movie.Frames = 4;
    const Bytes theora = NimbalTest::MakeOggTheora(movie);
    return {
        {"text.txt", {'a', 'b', 'c'}},
        {"noise.bin", NimbalTest::RandomBytes(4096, 71)},
        {"header.bmp", bmp},
        {"rows-cut.bmp", Cut(NimbalTest::MakeBmp({24, 0, 16, 16, 40, {}, Bytes(16 * 48, 0x40)}), 100)},
        {"pixels-cut.dds", Cut(NimbalTest::MakeDds(argb), 1)},
        {"blocks-cut.dds", Cut(NimbalTest::MakeDds(dxt1), 8)},
        {"pitch-field-cut.dds", Cut(NimbalTest::MakeDds(wrongPitch), 1)},
        {"start.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'}},
        {"cut.png", Bytes(png.begin(), png.begin() + 19)},
        {"text-chunk.png", PngWithHugeChunk("tEXt", 0x3FFFFFFFu)},
        {"palette-chunk.png", PngWithHugeChunk("sPLT", 0x7FFFFFFFu)},
        {"calibration-chunk.png", PngWithHugeChunk("cHRM", 0x5FFFFFFFu)},
        {"headers-cut.ogv", Bytes(theora.begin(), theora.begin() + 200)},
    };
}

constexpr int kQueuedCopies = 4;
// Far beyond what a loader thread needs for files refused at their first bytes; a load handed to
// a player that never returns stays pending through them all.
constexpr int kSettleRounds = 20000;

TEST(GraphicsBadPicture, UnloadableFilesFailAtOnceAndQueuedOnEveryRendererWithoutReachingAPlayer)
{
    const std::vector<BadFile> files = BadFiles();
    WriteBadFiles(files);
    NimbalTest::WriteTestFile(L"good.png", NimbalTest::EncodePng(6, 5, std::vector<uint32_t>(30, 0xFF102030u)));

    for (const NimbalTest::TestRenderer &renderer : NimbalTest::kTestRenderers) {
        SCOPED_TRACE(renderer.Name);
        ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(renderer, L"NimbalBadPictureTest"));
        const int good = LoadGraphFromFile("good.png", 0);
        ASSERT_GT(good, 0);
        NimbalTest::MoviePlayerCalls players;
        for (const BadFile &file : files) {
            NimbalTest::HangGuard guard(std::string(renderer.Name) + ", " + file.Name, kHangRounds);
            EXPECT_EQ(LoadGraphFromFile(file.Name, 0), -1) << file.Name;
        }
        EXPECT_EQ(players.Calls(), 0) << "files handed to a movie player at once";

        // Handles of loads still pending would wait for them: the guard covers the checks and
        // the shut-down too.
        NimbalTest::HangGuard guard(std::string(renderer.Name) + ", queued loads and ShutdownEngine", kHangRounds);
        SetASyncLoadMode(1);
        std::vector<int> queued;
        for (int copy = 0; copy < kQueuedCopies; ++copy)
            for (const BadFile &file : files)
                queued.push_back(LoadGraphFromFile(file.Name, 0));
        const int later = LoadGraphFromFile("good.png", 0);
        EXPECT_TRUE(NimbalTest::SettleQueuedLoads(kSettleRounds)) << ASyncLoad_GetPendingCount() << " queued loads still pending";
        EXPECT_EQ(players.Calls(), 0) << "queued files handed to a movie player";
        int w = 0, h = 0, deleted = 0;
        for (const int handle : queued) {
            EXPECT_GT(handle, 0) << "a queued load hands out its handle at once";
            deleted += QueryImageSize(handle, &w, &h) == -1;
        }
        EXPECT_EQ(deleted, int(queued.size())) << "every failed load's handle is deleted";
        for (const int graph : {good, later}) {
            EXPECT_EQ(QueryImageSize(graph, &w, &h), 0);
            EXPECT_EQ(w, 6);
            EXPECT_EQ(h, 5);
        }
        ShutdownEngine();
    }
}


// Files that begin exactly like a container the platform players accept and are junk after it:
// they pass the container gate and are handed to the players, whose source creation has been
// seen never to return on them. Each load fails within the platform decoder bound.
std::vector<BadFile> ContainerLookalikes()
{
    std::vector<BadFile> files;
    static const char *const kMatroska[] = {"junk-1.mkv", "junk-2.mkv", "junk-3.mkv"};
    static const char *const kAvi[] = {"junk-1.avi", "junk-2.avi", "junk-3.avi"};
    for (uint32_t seed = 0; seed < 3; ++seed) {
        Bytes mkv = {0x1A, 0x45, 0xDF, 0xA3};
        const Bytes junk = NimbalTest::RandomBytes(600, 8300 + seed);
        mkv.insert(mkv.end(), junk.begin(), junk.end());
        files.push_back({kMatroska[seed], mkv});
        Bytes avi = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' ', 'L', 'I', 'S', 'T'};
        const Bytes more = NimbalTest::RandomBytes(600, 8400 + seed);
        avi.insert(avi.end(), more.begin(), more.end());
        const uint32_t size = uint32_t(avi.size() - 8);
        for (int i = 0; i < 4; ++i)
            avi[4 + i] = uint8_t(size >> (8 * i));
        files.push_back({kAvi[seed], avi});
    }
    return files;
}

// The bound each platform call of these rows runs under: a row that reaches a stuck player
// costs this, not the users' few seconds.
constexpr uint32_t kRowBoundMs = 250;

}  // namespace

// ---- Files of the engine's own formats that their readers recognise and refuse ------------

namespace {

// Each a file whose reader knows it by its first bytes and refuses it for a field no picture
// can have or data it lacks; the load ends there, offered neither to the platform codec nor to
// a movie player, with the failure's log line.
std::vector<BadFile> RefusedFiles()
{
    NimbalTest::DdsLayout noWidth;
    noWidth.Width = 0;
    noWidth.DataBytes = 64;
    NimbalTest::DdsLayout hugeSides = noWidth;
    hugeSides.Width = hugeSides.Height = 0xFFFFFFFFu;
    Bytes tiffJunkDirectory = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const Bytes junk = NimbalTest::RandomBytes(120, 84);
    tiffJunkDirectory.insert(tiffJunkDirectory.end(), junk.begin(), junk.end());
    return {
        {"width-0x80000043.bmp", NimbalTest::MakeBmp({24, 0, int32_t(0x80000043u), 4, 40, {}, Bytes(48, 0x33)})},
        {"height-0.bmp", NimbalTest::MakeBmp({24, 0, 4, 0, 40, {}, Bytes(48, 0x33)})},
        {"rows-past-the-limit.bmp", NimbalTest::MakeBmp({32, 0, 0x7FFFFFFF, 0x7FFFFFFF, 40, {}, Bytes(16, 1)})},
        {"width-0.dds", NimbalTest::MakeDds(noWidth)},
        {"sides-0xFFFFFFFF.dds", NimbalTest::MakeDds(hugeSides)},
        {"junk-directory.tif", tiffJunkDirectory},
        {"width-0x80000043.bgra", NimbalTest::MakeRawBgra(0x08080808, int32_t(0x80000043u), 1, Bytes(16, 9))},
        {"cut.jpg", {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00}},
    };
}

TEST(GraphicsBadPicture, RecognisedAndRefusedFilesFailAtOnceAndQueuedOnEveryRenderer)
{
    const std::vector<BadFile> files = RefusedFiles();
    WriteBadFiles(files);
    for (const NimbalTest::TestRenderer &renderer : NimbalTest::kTestRenderers) {
        SCOPED_TRACE(renderer.Name);
        ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(renderer, L"NimbalRefusedPictureTest"));
        NimbalTest::MoviePlayerCalls players;
        for (const BadFile &file : files) {
            for (const int queued : {0, 1}) {
                const std::string row = std::string(renderer.Name) + ", " + file.Name + (queued ? ", queued" : "");
                SCOPED_TRACE(row);
                NimbalTest::LogCapture log(L"RefusedPictureLog.txt");
                int handle;
                bool settled;
                {
                    NimbalTest::HangGuard guard(row, kHangRounds);
                    SetASyncLoadMode(queued);
                    handle = LoadGraphFromFile(file.Name, 0);
                    settled = NimbalTest::SettleQueuedLoads(kSettleRounds);
                }
                SetASyncLoadMode(0);
                EXPECT_TRUE(settled) << "the queued load ends";
                int w = 0, h = 0;
                if (queued)
                    EXPECT_EQ(QueryImageSize(handle, &w, &h), -1) << "the failed load's handle is deleted";
                else
                    EXPECT_EQ(handle, -1);
                // Logged only where a reader's refusal ends the load, before the platform codec.
                EXPECT_NE(log.Text().find(std::string(file.Name) + " のロードに失敗しました"), std::string::npos)
                    << log.Text();
            }
        }
        EXPECT_EQ(players.Calls(), 0) << "files handed to a movie player";
        NimbalTest::HangGuard guard(std::string(renderer.Name) + ", ShutdownEngine", kHangRounds);
        ShutdownEngine();
    }
}

}  // namespace

// Run by hand (--gtest_also_run_disabled_tests): under the test platform every one of these
// leaves Media Foundation's parser stuck for good on a thread of its own, and the platform's
// media framework then crashes the process as it exits, after every check has passed.
TEST(GraphicsBadPicture, DISABLED_ContainerLookalikesFailWithinTheBoundAtOnceTwiceAndQueuedOnEveryRenderer)
{
    const std::vector<BadFile> files = ContainerLookalikes();
    WriteBadFiles(files);
    NimbalTest::WriteTestFile(L"good.png", NimbalTest::EncodePng(6, 5, std::vector<uint32_t>(30, 0xFF102030u)));
    PlatformCall_SetTestHook(nullptr, kRowBoundMs);

    for (const NimbalTest::TestRenderer &renderer : NimbalTest::kTestRenderers) {
        SCOPED_TRACE(renderer.Name);
        ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(renderer, L"NimbalBadPictureTest"));
        // The same file twice in a row: a player left stuck by the first load holds up no other.
        for (const BadFile &file : files)
            for (const char *turn : {"first", "second"}) {
                NimbalTest::HangGuard guard(std::string(renderer.Name) + ", " + file.Name + ", " + turn, kHangRounds);
                EXPECT_EQ(LoadGraphFromFile(file.Name, 0), -1) << file.Name << ", " << turn;
            }

        NimbalTest::HangGuard guard(std::string(renderer.Name) + ", queued lookalikes and ShutdownEngine", kHangRounds);
        SetASyncLoadMode(1);
        std::vector<int> queued;
        for (int copy = 0; copy < 2; ++copy)
            for (const BadFile &file : files)
                queued.push_back(LoadGraphFromFile(file.Name, 0));
        const int later = LoadGraphFromFile("good.png", 0);
        EXPECT_TRUE(NimbalTest::SettleQueuedLoads(kSettleRounds)) << ASyncLoad_GetPendingCount() << " queued loads still pending";
        int w = 0, h = 0, deleted = 0;
        for (const int handle : queued) {
            EXPECT_GT(handle, 0) << "a queued load hands out its handle at once";
            deleted += QueryImageSize(handle, &w, &h) == -1;
        }
        EXPECT_EQ(deleted, int(queued.size())) << "every failed load's handle is deleted";
        EXPECT_EQ(QueryImageSize(later, &w, &h), 0) << "a good picture queued after them loads";
        EXPECT_EQ(ShutdownEngine(), 0);
    }
    PlatformCall_SetTestHook(nullptr, 0);
}
