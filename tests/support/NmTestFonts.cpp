/*
 * Runs the font fixtures around each test. The suite set-up loads the system entry points, the
 * default character formats and the loader, then starts two loader threads. Each test's SetUp
 * notes the engine's block count and starts the fonts. TearDown drains pending loads, runs
 * deferred deletes and shuts the fonts down, then checks the handle type, the block count and the
 * heaps. The renderer fixture starts and stops the fonts through graphics start-up and shut-down
 * instead. SetSystemFontsAvailable reloads the entry-point table with a lookup that swaps
 * CreateFontW for one that fails.
 */
#include "NmTestFonts.h"
#include "NmTestFontRenderer.h"

#include "NmASyncLoad.h"
#include "NmCRuntime.h"
#include "NmCommon.h"
#include "NmGraphics.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmTestFiles.h"
#include "NmThread.h"
#include "NmWinAPI.h"

#include <windows.h>

using namespace Nimbal;

namespace NimbalTest {

void FontFixture::SetUpTestSuite()
{
    SetUpWithoutThreads();
    ASSERT_EQ(ASyncLoad_StartThreads(2), 0);
}

void FontFixture::SetUpWithoutThreads()
{
    WinApi_EnsureLoaded();
    InitDefaultCharFormats();
    ASSERT_EQ(ASyncLoad_Setup(Thread_GetSelfId()), 0);
}

void FontFixture::TearDownTestSuite()
{
    EXPECT_EQ(ASyncLoad_StopThreads(), 0);
    EXPECT_EQ(ASyncLoad_Shutdown(), 0);
}

void FontFixture::SetUp()
{
    blocksBefore_ = Memory_GetBlockCount();
    ASSERT_EQ(Font_Startup(), 0);
    started_ = true;
}

void FontFixture::TearDown()
{
    // Mode 0 first, so no new load is queued while the loop drains. Serving the main-thread calls
    // lets loads that wait on the main thread finish, with a 1 ms sleep between passes.
    SetASyncLoadMode(0);
    while (ASyncLoad_GetPendingCount() > 0) {
        ASyncLoad_ServeMainThreadCalls();
        Thread_SleepMs(1);
    }
    // Deferred deletes run before shut-down, so the block count below sees them freed.
    Handle_ProcessDeferredDeletes(1);
    // started_ stays false when Font_Startup failed. The renderer fixture also clears it after
    // Graphics_ShutDown, so the fonts are never shut down twice.
    if (started_) {
        EXPECT_EQ(Font_Shutdown(), 0);
    }
    EXPECT_FALSE(HandleTypeTable[HANDLE_TYPE_FONT].Initialised) << "the font handle type outlived shut-down";
    // blocksBefore_ was taken before the fonts started, so any block the test or the font module
    // leaves allocated fails here.
    EXPECT_EQ(Memory_GetBlockCount(), blocksBefore_);
    EXPECT_EQ(Memory_CheckHeaps(), 0);
}

int FontFixture::MakeFont(const wchar_t *face, int size, int thickness, int type, int charSet, int edge, int italic,
                          int cells, int async)
{
    FONT_CREATE_PARAM param;
    Font_InitCreateParams(&param);
    param.CacheCellCount = cells;
    return CreateFontToHandle(&param, face, size, thickness, type, charSet, edge, italic, -1, async);
}

void FontFixture::StartLog()
{
    Log_SetupFile();
}

std::string FontFixture::LogText()
{
    return ReadTestFile("Log.txt");
}

std::string Utf8(const std::wstring &text)
{
    // The first call only measures the UTF-8 bytes and the second writes them; an empty text gives
    // 0 bytes and an empty string.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), out.data(), bytes, nullptr, nullptr);
    return out;
}

}  // namespace NimbalTest

// ---- With a recording renderer ---------------------------------------------------------------

namespace NimbalTest {

void FontRendererFixture::SetUp()
{
    // The base SetUp is not called, so this fixture takes its own block count and leaves
    // Font_Startup to Graphics_StartUp.
    blocksBefore_ = Memory_GetBlockCount();
    renderer_ = std::make_unique<RecordingRenderer>();
    renderer_->SetTextureCaps(4096, 1, 0, 0);
    renderer_->SetResult("Graphics_Backend_IsDeviceValid", 1);
    // Graphics start-up starts the fonts.
    ASSERT_EQ(Graphics_StartUp(), 0);
}

void FontRendererFixture::TearDown()
{
    // NoTextureCache is module state that outlives the test, so it is reset before shut-down and
    // the next test starts with texture caches.
    UseMemoryCaches(false);
    Graphics_ShutDown();
    EXPECT_EQ(renderer_->LiveTextureSets(), 0);
    renderer_.reset();
    // Fonts were already shut down with the graphics; false keeps the base TearDown from calling
    // Font_Shutdown again.
    started_ = false;
    FontFixture::TearDown();
}

void FontRendererFixture::UseMemoryCaches(bool on)
{
    FontModuleState.NoTextureCache = on ? 1 : 0;
}

namespace {

HFONT WINAPI FailingCreateFontW(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                LPCWSTR)
{
    return nullptr;
}

FARPROC WINAPI LookupWithoutFonts(HMODULE module, LPCSTR name)
{
    // Only CreateFontW is replaced; every other name resolves through GetProcAddress as usual.
    if (std::string(name) == "CreateFontW")
        return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&FailingCreateFontW));
    return GetProcAddress(module, name);
}

}  // namespace

void SetSystemFontsAvailable(bool on)
{
    // The table is released before the loader changes, so the reload picks up the new lookup.
    Nimbal::WinApi_Release();
    Nimbal::WinApi_SetLoader(nullptr, on ? nullptr : &LookupWithoutFonts);
    Nimbal::WinApi_EnsureLoaded();
}

}  // namespace NimbalTest
