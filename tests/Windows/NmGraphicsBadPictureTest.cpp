// Picture files that no loader takes, loaded into graphs at once and on the loader threads, on
// the software renderer, Direct3D 9 and Direct3D 11: every load fails with -1 (a queued one
// deletes its handle), the program lives on, and a graph loaded before is untouched. A damaged
// file of a format the engine decodes itself is refused without being offered to the movie
// players; a file no decoder knows still is.
#include "NmASyncLoad.h"
#include "NmCommon.h"
#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "Nimbal.h"

#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestImages.h"
#include "NmTestLog.h"
#include "NmTestProgram.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

using Bytes = std::vector<uint8_t>;

// A load that has not returned after this long is a hang (the movie players were seen never
// to return on such files), not a slow machine: the program ends naming it.
constexpr DWORD kHangBoundMs = 60000;

class HangGuard
{
public:
    explicit HangGuard(const std::string &what) : what_(what)
    {
        done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, Watch, this, 0, nullptr);
    }
    ~HangGuard()
    {
        SetEvent(done_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(done_);
    }

private:
    static DWORD WINAPI Watch(void *self)
    {
        auto *guard = static_cast<HangGuard *>(self);
        if (WaitForSingleObject(guard->done_, kHangBoundMs) == WAIT_TIMEOUT) {
            std::fprintf(stderr, "hang: %s has not returned\n", guard->what_.c_str());
            std::fflush(stderr);
            NimbalTest::RecordExitStatus(1);
            TerminateProcess(GetCurrentProcess(), 1);
        }
        return 0;
    }
    std::string what_;
    HANDLE done_ = nullptr, thread_ = nullptr;
};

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
    bool Picture;   // a format one of the engine's decoders knows by its first bytes
};

std::vector<BadFile> BadFiles()
{
    const Bytes png = NimbalTest::EncodePng(4, 4, std::vector<uint32_t>(16, 0xFF336699u));
    Bytes bmp = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0};
    return {
        {"text.txt", {'a', 'b', 'c'}, false},
        {"header.bmp", bmp, true},
        {"start.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'}, true},
        {"cut.png", Bytes(png.begin(), png.begin() + 19), true},
        {"text-chunk.png", PngWithHugeChunk("tEXt", 0x3FFFFFFFu), true},
        {"palette-chunk.png", PngWithHugeChunk("sPLT", 0x7FFFFFFFu), true},
        {"calibration-chunk.png", PngWithHugeChunk("cHRM", 0x5FFFFFFFu), true},
    };
}

struct Renderer
{
    const char *Name;
    int Version;   // SelectDirect3DVersion
    GraphicsBackendKind Backend;
};

const Renderer kRenderers[] = {
    {"software", 0, GRAPHICS_BACKEND_NONE},
    {"Direct3D 9", 2, GRAPHICS_BACKEND_D3D9},
    {"Direct3D 11", 3, GRAPHICS_BACKEND_D3D11},
};

void FinishQueuedLoads()
{
    SetASyncLoadMode(0);
    while (ASyncLoad_GetPendingCount() > 0) {
        ASyncLoad_ServeMainThreadCalls();
        Sleep(1);
    }
}

constexpr const char *kMovieOpenFailed = "ムービーファイルオープン処理時";

TEST(GraphicsBadPicture, UnloadableFilesFailAtOnceAndQueuedOnEveryRenderer)
{
    const std::vector<BadFile> files = BadFiles();
    for (const BadFile &file : files)
        NimbalTest::WriteTestFile(std::wstring(file.Name, file.Name + std::strlen(file.Name)), file.Content);
    NimbalTest::WriteTestFile(L"good.png", NimbalTest::EncodePng(6, 5, std::vector<uint32_t>(30, 0xFF102030u)));

    for (const Renderer &renderer : kRenderers) {
        SCOPED_TRACE(renderer.Name);
        NimbalTest::PrepareEngineWindow(L"NimbalBadPictureTest");
        ASSERT_EQ(SelectDirect3DVersion(renderer.Version), 0);
        ASSERT_EQ(InitializeEngine(), 0);
        ASSERT_EQ(ActiveGraphicsBackend, renderer.Backend);
        const int good = LoadGraphFromFile("good.png", 0);
        ASSERT_GT(good, 0);
        for (const BadFile &file : files) {
            for (const int queued : {0, 1}) {
                const std::string row = std::string(renderer.Name) + ", " + file.Name + (queued ? ", queued" : "");
                SCOPED_TRACE(row);
                NimbalTest::LogCapture log(L"BadPictureLog.txt");
                int handle;
                {
                    HangGuard guard(row);
                    SetASyncLoadMode(queued);
                    handle = LoadGraphFromFile(file.Name, 0);
                    FinishQueuedLoads();
                }
                int w = 0, h = 0;
                if (queued) {
                    EXPECT_GT(handle, 0) << "a queued load hands out its handle at once";
                    EXPECT_EQ(QueryImageSize(handle, &w, &h), -1) << "the failed load's handle is deleted";
                } else {
                    EXPECT_EQ(handle, -1);
                }
                const bool triedAsMovie = log.Text().find(kMovieOpenFailed) != std::string::npos;
                EXPECT_EQ(triedAsMovie, !file.Picture) << log.Text();
            }
        }
        int w = 0, h = 0;
        EXPECT_EQ(QueryImageSize(good, &w, &h), 0);
        EXPECT_EQ(w, 6);
        EXPECT_EQ(h, 5);
        ShutdownEngine();
    }
}

}  // namespace
