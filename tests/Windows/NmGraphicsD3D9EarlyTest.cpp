// The Direct3D 9 start's slow calls begun on workers as the engine starts: every step writes the
// same log lines in the same order whether its result came from a worker or was made in place
// (the workers could not start), also when a step fails, and whatever the workers made and no
// step took is released; a start refused as a second copy begins none of them.
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmCommon.h"
#include "NmSystem.h"
#include "NmWinAPI.h"
#include "NmWindow.h"
#include "Nimbal.h"

#include "NmTestDirect3D9.h"
#include "NmTestLog.h"
#include "NmTestRunningCopy.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

const GUID ClsidDirectDraw7 = {0x3C305196, 0x50DB, 0x11D3, {0x9C, 0xFE, 0x00, 0xC0, 0x4F, 0xD9, 0x30, 0xC5}};

// What the start asked the system for and on which thread; every object made is held once more
// here, so that its last release shows that the engine let go of it.
struct Asked
{
    std::mutex Lock;
    std::vector<DWORD> DirectDrawThreads, Direct3DThreads;
    std::vector<IUnknown *> Held;
    // The libraries stay loaded until those last releases, whatever the engine does with its own.
    HMODULE Pinned[2] = {};
    bool RefuseDirectDraw = false, HideCreate9Ex = false, FailThreads = false;
};
Asked Seen;

decltype(WinApi.CoCreateInstance) RealCoCreateInstance = nullptr;
decltype(WinApi.GetProcAddress) RealGetProcAddress = nullptr;
decltype(WinApi.CreateThread) RealCreateThread = nullptr;
using Create9Ex = HRESULT(WINAPI *)(UINT, IDirect3D9Ex **);
Create9Ex RealCreate9Ex = nullptr;

void Hold(IUnknown *object)
{
    object->AddRef();
    std::lock_guard<std::mutex> lock(Seen.Lock);
    Seen.Held.push_back(object);
}

HRESULT WINAPI SeamCoCreateInstance(REFCLSID id, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID *out)
{
    if (std::memcmp(&id, &ClsidDirectDraw7, sizeof(GUID)) != 0)
        return RealCoCreateInstance(id, outer, context, iid, out);
    {
        std::lock_guard<std::mutex> lock(Seen.Lock);
        Seen.DirectDrawThreads.push_back(GetCurrentThreadId());
    }
    if (Seen.RefuseDirectDraw) {
        *out = nullptr;
        return REGDB_E_CLASSNOTREG;
    }
    const HRESULT hr = RealCoCreateInstance(id, outer, context, iid, out);
    if (hr == S_OK && *out != nullptr)
        Hold(static_cast<IUnknown *>(*out));
    return hr;
}

HRESULT WINAPI HoldingCreate9Ex(UINT version, IDirect3D9Ex **out)
{
    {
        std::lock_guard<std::mutex> lock(Seen.Lock);
        Seen.Direct3DThreads.push_back(GetCurrentThreadId());
    }
    const HRESULT hr = RealCreate9Ex(version, out);
    if (hr == S_OK && *out != nullptr)
        Hold(*out);
    return hr;
}

FARPROC WINAPI SeamGetProcAddress(HMODULE module, LPCSTR name)
{
    const bool create9Ex = (reinterpret_cast<uintptr_t>(name) >> 16) != 0 && std::strcmp(name, "Direct3DCreate9Ex") == 0;
    if (!create9Ex)
        return RealGetProcAddress(module, name);
    if (Seen.HideCreate9Ex)
        return nullptr;
    RealCreate9Ex = reinterpret_cast<Create9Ex>(reinterpret_cast<void *>(RealGetProcAddress(module, name)));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(HoldingCreate9Ex));
}

HANDLE WINAPI SeamCreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                               LPVOID parameter, DWORD flags, LPDWORD id)
{
    if (Seen.FailThreads) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return RealCreateThread(attributes, stack, start, parameter, flags, id);
}

// The seams for one start; the asked record starts empty.
struct Seams
{
    explicit Seams(bool refuseDirectDraw = false, bool hideCreate9Ex = false)
    {
        WinApi_EnsureLoaded();
        Seen.Pinned[0] = LoadLibraryW(L"d3d9.dll");
        Seen.Pinned[1] = LoadLibraryW(L"ddraw.dll");
        Seen.DirectDrawThreads.clear();
        Seen.Direct3DThreads.clear();
        Seen.Held.clear();
        Seen.RefuseDirectDraw = refuseDirectDraw;
        Seen.HideCreate9Ex = hideCreate9Ex;
        Seen.FailThreads = false;
        RealCoCreateInstance = WinApi.CoCreateInstance;
        RealGetProcAddress = WinApi.GetProcAddress;
        RealCreateThread = WinApi.CreateThread;
        WinApi.CoCreateInstance = SeamCoCreateInstance;
        WinApi.GetProcAddress = SeamGetProcAddress;
        WinApi.CreateThread = SeamCreateThread;
    }
    ~Seams()
    {
        WinApi.CoCreateInstance = RealCoCreateInstance;
        WinApi.GetProcAddress = RealGetProcAddress;
        WinApi.CreateThread = RealCreateThread;
    }
};

// Every object made has been released by the engine: the hold here is the last reference.
void ExpectEveryObjectReleased(const char *what)
{
    for (IUnknown *object : Seen.Held)
        EXPECT_EQ(object->Release(), 0u) << what;
    Seen.Held.clear();
    for (HMODULE &library : Seen.Pinned) {
        FreeLibrary(library);
        library = nullptr;
    }
}

bool AllOn(const std::vector<DWORD> &threads, DWORD thread)
{
    for (DWORD t : threads)
        if (t != thread)
            return false;
    return true;
}

// The renderer's start as the engine's start makes it: its early calls begun (or, with threads
// failing, not), then the renderer started, then what no step took dropped. The log of the start.
std::string StartRendererAsTheEngineStartDoes(bool early, int *result)
{
    Seen.FailThreads = !early;
    // The early calls begin for a hardware start, as the engine's own start would have it.
    GraphicsScreenState.SoftwareRequested = 0;
    Graphics_D3D9_StartEarly();
    GraphicsScreenState.SoftwareRequested = 1;
    Seen.FailThreads = false;
    NimbalTest::LogCapture log(L"D3D9EarlyLog.txt");
    *result = NimbalTest::StartDirect3D9(1);
    Graphics_D3D9_FinishEarly();
    return log.Text();
}

TEST(D3D9Early, StepsLogTheSameLinesFromAWorkerAsInPlace)
{
    ASSERT_EQ(NimbalTest::StartEngineForDirect3D9(1), 0);
    const DWORD main = GetCurrentThreadId();
    const struct
    {
        const char *Name;
        bool RefuseDirectDraw, HideCreate9Ex;
        int Result;
        const char *Line;
    } cases[] = {
        {"every step succeeds", false, false, 0, "IDirect3D9Ex オブジェクトを取得します.... 成功\r\n"},
        {"DirectDraw refused", true, false, -1,
         "DirectDraw オブジェクトの取得を行います....  オブジェクトの取得に失敗しました"},
        {"no 9Ex in the library", false, true, 0,
         "IDirect3D9Ex オブジェクトを取得します.... IDirect3D9 オブジェクトを取得します.... 成功\r\n"},
    };
    for (const auto &c : cases) {
        std::string logs[2];
        for (const bool early : {true, false}) {
            int result = 1;
            {
                Seams seams(c.RefuseDirectDraw, c.HideCreate9Ex);
                logs[early] = StartRendererAsTheEngineStartDoes(early, &result);
            }
            EXPECT_EQ(result, c.Result) << c.Name << (early ? " (early)" : " (in place)");
            NimbalTest::StopDirect3D9();
            ASSERT_FALSE(Seen.DirectDrawThreads.empty()) << c.Name;
            // Early, the first request is a worker's; a refused one is asked again in place.
            EXPECT_EQ(Seen.DirectDrawThreads.front() != main, early) << c.Name;
            if (!c.HideCreate9Ex && !c.RefuseDirectDraw) {
                EXPECT_EQ(Seen.Direct3DThreads.size(), 1u) << c.Name;
            }
            if (!early) {
                EXPECT_TRUE(AllOn(Seen.DirectDrawThreads, main) && AllOn(Seen.Direct3DThreads, main)) << c.Name;
            }
            ExpectEveryObjectReleased(c.Name);
        }
        EXPECT_EQ(logs[true], logs[false]) << c.Name;
        EXPECT_NE(logs[true].find(c.Line), std::string::npos) << c.Name << ":\n" << logs[true];
    }
    NimbalTest::StopEngineWithDirect3D9();
}

// The blank waits of DirectDraw objects, held on a worker until the test opens the gate: the
// slot is patched in the objects' shared table for the test's length.
struct HeldBlanks
{
    static constexpr int kWaitSlot = 22;  // IDirectDraw7::WaitForVerticalBlank
    using Wait = HRESULT(STDMETHODCALLTYPE *)(IDirectDraw7 *, DWORD, HANDLE);
    static inline Wait Real = nullptr;
    static inline HANDLE Gate = nullptr;
    static inline DWORD Main = 0;
    void **Table = nullptr;

    static HRESULT STDMETHODCALLTYPE Held(IDirectDraw7 *self, DWORD flags, HANDLE event)
    {
        if (GetCurrentThreadId() != Main)
            WaitForSingleObject(Gate, INFINITE);
        return Real(self, flags, event);
    }
    explicit HeldBlanks(IDirectDraw7 *any)
    {
        Main = GetCurrentThreadId();
        Gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        Table = *reinterpret_cast<void ***>(any);
        Real = reinterpret_cast<Wait>(Table[kWaitSlot]);
        Patch(reinterpret_cast<void *>(Held));
    }
    ~HeldBlanks()
    {
        SetEvent(Gate);
        Patch(reinterpret_cast<void *>(Real));
        CloseHandle(Gate);
    }
    void Patch(void *entry)
    {
        DWORD old = 0;
        VirtualProtect(&Table[kWaitSlot], sizeof(void *), PAGE_READWRITE, &old);
        Table[kWaitSlot] = entry;
        VirtualProtect(&Table[kWaitSlot], sizeof(void *), old, &old);
    }
};

// The DirectDraw step takes its object while the worker still measures the blank on it; the
// measuring step waits for the interval, and dropping it waits for the worker before the object
// may go.
TEST(D3D9Early, TheDirectDrawObjectIsHandedOverBeforeItsBlankIsMeasured)
{
    WinApi_EnsureLoaded();
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IDirectDraw7 *probe = nullptr;
    ASSERT_EQ(DDraw7_Make(&probe), 0);
    HeldBlanks blanks(probe);
    probe->Release();

    GraphicsScreenState.SoftwareRequested = 1;   // the DirectDraw worker alone
    Graphics_D3D9_StartEarly();
    GraphicsScreenState.SoftwareRequested = 0;
    // The gate opens once the object is taken, or, should the take wait for the measurement,
    // after a bounded number of polls so that the test ends either way.
    static volatile LONG taken = 0, openedFirst = 0;
    taken = 0;
    openedFirst = 0;
    HANDLE opener = CreateThread(
        nullptr, 0,
        [](void *) -> DWORD {
            for (int poll = 0; poll < 1000 && !taken; ++poll)
                Sleep(10);
            openedFirst = !taken;
            SetEvent(HeldBlanks::Gate);
            return 0;
        },
        nullptr, 0, nullptr);
    IDirectDraw7 *object = Graphics_D3D9_TakeEarlyDirectDraw();
    InterlockedExchange(&taken, 1);
    EXPECT_NE(object, nullptr);
    int64_t interval = 0;
    EXPECT_TRUE(Graphics_D3D9_TakeEarlyVBlankInterval(&interval)) << "the worker measured";
    EXPECT_FALSE(Graphics_D3D9_TakeEarlyVBlankInterval(&interval)) << "taken once";
    WaitForSingleObject(opener, INFINITE);
    CloseHandle(opener);
    EXPECT_EQ(openedFirst, 0) << "the object was taken only after its measurement";
    Graphics_D3D9_DropEarlyVBlankInterval();
    if (object != nullptr)
        object->Release();
    Graphics_D3D9_FinishEarly();
    if (SUCCEEDED(com))
        CoUninitialize();
}

// A second copy is refused before the renderer's slow calls begin, so the refusal waits for
// none of them: nothing is asked of the system's Direct3D.
TEST(D3D9Early, AStartRefusedAsASecondCopyBeginsNoWorker)
{
    wchar_t title[64];
    swprintf(title, 64, L"NmGraphicsD3D9EarlyTest%lu", GetCurrentProcessId());
    NimbalTest::RunningCopy other(title);
    ASSERT_NE(other.Window, nullptr);
    ChangeWindowMode(1);
    SetRunWhenInactive(1);
    SetAllowDoubleStart(0);
    SetMainWindowTitleW(title);
    WindowState.ClassName[0] = 0;
    ASSERT_EQ(SelectDirect3DVersion(2), 0);
    {
        Seams seams;
        EXPECT_EQ(InitializeEngine(), -1);
    }
    EXPECT_EQ(GetLastEngineErrorCode(), kErrorDoubleStart);
    EXPECT_TRUE(Seen.DirectDrawThreads.empty());
    EXPECT_TRUE(Seen.Direct3DThreads.empty());
    ExpectEveryObjectReleased("the refused start");

    other.Close();
    SetAllowDoubleStart(1);
    ASSERT_EQ(InitializeEngine(), 0) << "the failed start-up left nothing behind";
    EXPECT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
    EXPECT_NE(D3D9Objects.DeviceEx, nullptr);
    EXPECT_EQ(ShutdownEngine(), 0);
}

}  // namespace
