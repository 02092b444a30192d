// The bounded platform decoder call (see NmPlatformCall.h). A call's thread may still run after
// the engine has shut down and released its system table and heaps: it and its record use only
// the system's own imports and the run-time's allocator.
#include "NmPlatformCall.h"

#include "NmWinAPI.h"

#include <cstdlib>
#include <cwchar>

#include "NmLog.h"

namespace Nimbal {

namespace {

constexpr int kNameUnits = 260;

enum : LONG { kCallRunning, kCallDone, kCallAbandoned };

// One call's shared state: the waiting load and the call's thread each hold a reference.
struct CALL_SLOT
{
    PLATFORM_CALL *Call;
    HANDLE Done;                  // set by the thread when it ended in time
    volatile LONG State;
    volatile LONG References;
    CALL_SLOT *NextStuck;
    wchar_t Decoder[96];
    wchar_t File[kNameUnits];
};

// The calls past their bound, for the shut-down's wait and lines. The lock is a flag, never
// made or deleted: a call's thread may take it after the engine has ended.
volatile LONG StuckLock = 0;
CALL_SLOT *StuckCalls = nullptr;
volatile LONG StuckCount = 0;
volatile LONG64 LateReleases = 0;

PlatformCallHook TestHook = nullptr;
uint32_t TestBoundMs = 0;

thread_local const wchar_t *LoadName = nullptr;
thread_local bool LoadStuck = false;

struct StuckGuard
{
    StuckGuard()
    {
        while (InterlockedCompareExchange(&StuckLock, 1, 0) != 0)
            Sleep(0);
    }
    ~StuckGuard() { InterlockedExchange(&StuckLock, 0); }
};

// The code a stuck call runs in must outlive it: once one is stuck, the platform decoders'
// modules stay loaded for the rest of the process (the engine's shut-down frees its own
// references to them).
void PinDecoderModules()
{
    static const wchar_t *const kModules[] = {L"mfplat.dll",  L"mfreadwrite.dll",   L"quartz.dll",
                                              L"msacm32.dll", L"windowscodecs.dll", L"ole32.dll"};
    static volatile LONG pinned = 0;
    if (InterlockedExchange(&pinned, 1) != 0)
        return;
    for (const wchar_t *name : kModules) {
        HMODULE module = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &module);
    }
}

void DropSlot(CALL_SLOT *slot)
{
    if (InterlockedDecrement(&slot->References) != 0)
        return;
    CloseHandle(slot->Done);
    std::free(slot);
}

// Takes a stuck call off the list, with the list's reference.
void Unlist(CALL_SLOT *slot)
{
    bool listed = false;
    {
        StuckGuard guard;
        for (CALL_SLOT **at = &StuckCalls; *at != nullptr && !listed; at = &(*at)->NextStuck)
            if (*at == slot) {
                *at = slot->NextStuck;
                InterlockedDecrement(&StuckCount);
                listed = true;
            }
    }
    if (listed)
        DropSlot(slot);
}

DWORD WINAPI CallThread(LPVOID param)
{
    auto *slot = static_cast<CALL_SLOT *>(param);
    PLATFORM_CALL *call = slot->Call;
    // The platform's objects are made through COM, which the asking thread must have started.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const PlatformCallHook hook = TestHook;
    if (hook != nullptr)
        hook(call, slot->Decoder);
    else
        call->Run(call);
    if (InterlockedCompareExchange(&slot->State, kCallDone, kCallRunning) == kCallAbandoned) {
        // The load gave up on it: what it made is released here.
        call->Discard(call);
        Unlist(slot);
        InterlockedIncrement64(&LateReleases);
    } else {
        SetEvent(slot->Done);
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    DropSlot(slot);
    return 0;
}

// A load from memory, or one that named nothing, is told by its decoder alone.
void CopyName(wchar_t *out, size_t units, const wchar_t *name)
{
    std::wcsncpy(out, name != nullptr ? name : L"(no file name)", units - 1);
    out[units - 1] = 0;
}

}  // namespace

int PlatformCall_Run(PLATFORM_CALL *call, const wchar_t *decoder)
{
    auto *slot = static_cast<CALL_SLOT *>(std::calloc(1, sizeof(CALL_SLOT)));
    if (slot != nullptr)
        slot->Done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (slot == nullptr || slot->Done == nullptr) {
        std::free(slot);
        Log_FormatUtf16(L"%s の呼び出し用スレッドを用意できませんでした : %s\n", decoder, LoadName ? LoadName : L"(no file name)");
        call->Discard(call);
        return -1;
    }
    slot->Call = call;
    slot->State = kCallRunning;
    slot->References = 2;
    CopyName(slot->Decoder, sizeof slot->Decoder / sizeof slot->Decoder[0], decoder);
    CopyName(slot->File, kNameUnits, LoadName);
    HANDLE thread = CreateThread(nullptr, 0, CallThread, slot, 0, nullptr);
    if (thread == nullptr) {
        CloseHandle(slot->Done);
        std::free(slot);
        Log_FormatUtf16(L"%s の呼び出し用スレッドを用意できませんでした : %s\n", decoder, LoadName ? LoadName : L"(no file name)");
        call->Discard(call);
        return -1;
    }
    CloseHandle(thread);
    const DWORD bound = TestBoundMs != 0 ? TestBoundMs : kPlatformCallBoundMs;
    if (WaitForSingleObject(slot->Done, bound) != WAIT_OBJECT_0) {
        // Listed before it can be abandoned, so that the thread's unlisting always finds it.
        {
            StuckGuard guard;
            slot->NextStuck = StuckCalls;
            StuckCalls = slot;
            InterlockedIncrement(&StuckCount);
            InterlockedIncrement(&slot->References);
        }
        if (InterlockedCompareExchange(&slot->State, kCallAbandoned, kCallRunning) == kCallRunning) {
            PinDecoderModules();
            LoadStuck = true;
            Log_FormatUtf16(L"%s が %u ミリ秒たっても戻らないため、読み込みを失敗とします : %s\n", slot->Decoder,
                            unsigned(bound), slot->File);
            DropSlot(slot);
            return -1;
        }
        // It ended between the wait and the abandon: the result is the load's after all. The
        // list's reference goes with the unlisting, the load's own just below.
        Unlist(slot);
    }
    DropSlot(slot);
    return 0;
}

PlatformCallLoadName::PlatformCallLoadName(const wchar_t *file) : Previous(LoadName), PreviousStuck(LoadStuck)
{
    LoadName = file;
    LoadStuck = false;
}

PlatformCallLoadName::~PlatformCallLoadName()
{
    LoadName = Previous;
    LoadStuck = PreviousStuck || LoadStuck;
}

bool PlatformCallLoadName::Stuck() const
{
    return LoadStuck;
}

int PlatformCall_StuckCount()
{
    return int(InterlockedCompareExchange(&StuckCount, 0, 0));
}

int PlatformCall_StuckCountOf(const wchar_t *platform)
{
    const size_t units = std::wcslen(platform);
    int count = 0;
    StuckGuard guard;
    for (const CALL_SLOT *slot = StuckCalls; slot != nullptr; slot = slot->NextStuck)
        if (std::wcsncmp(slot->Decoder, platform, units) == 0)
            count++;
    return count;
}

int64_t PlatformCall_LateReleaseCount()
{
    return int64_t(InterlockedCompareExchange64(&LateReleases, 0, 0));
}

void PlatformCall_Shutdown()
{
    const ULONGLONG bound = TestBoundMs != 0 ? TestBoundMs : kPlatformCallShutdownBoundMs;
    const ULONGLONG start = GetTickCount64();
    while (PlatformCall_StuckCount() > 0 && GetTickCount64() - start < bound)
        Sleep(10);
    StuckGuard guard;
    for (const CALL_SLOT *slot = StuckCalls; slot != nullptr; slot = slot->NextStuck)
        Log_FormatUtf16(L"%s の呼び出しが終了処理の時点でまだ戻っていません。待たずに終了します : %s\n", slot->Decoder,
                        slot->File);
}

void PlatformCall_SetTestHook(PlatformCallHook hook, uint32_t boundMs)
{
    TestHook = hook;
    TestBoundMs = boundMs;
}

}  // namespace Nimbal
