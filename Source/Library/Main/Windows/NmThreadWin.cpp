// Windows back end of the engine locks and threads.
#include "NmThread.h"

#include "NmCRuntime.h"
#include "NmWinAPI.h"

#include <cstring>

namespace Nimbal {

// CRIT_SECTION holds kOsCritSectionBytes of raw storage for the system critical section, which
// OsSection reinterprets. These asserts stop the build wherever the system object would not fit in
// that storage or would need stricter alignment than it gets.
static_assert(sizeof(CRITICAL_SECTION) <= kOsCritSectionBytes, "CRIT_SECTION too small");
static_assert(alignof(CRITICAL_SECTION) <= 8, "CRIT_SECTION misaligned");

static CRITICAL_SECTION *OsSection(CRIT_SECTION *cs);
static void CopyLockerFile(char *dest, const char *file);
static DWORD WINAPI ThreadStartRoutine(LPVOID param);

int CritSection_Init(CRIT_SECTION *cs)
{
    WinApi_EnsureLoaded();
    WinApi.InitializeCriticalSection(OsSection(cs));
    cs->File[0] = '\0';
    cs->Line = 0;
    cs->ThreadId = 0;
    return 0;
}

int CritSection_Delete(CRIT_SECTION *cs)
{
    WinApi_EnsureLoaded();
    WinApi.DeleteCriticalSection(OsSection(cs));
    return 0;
}

// Init has loaded the system table, and a section is locked only after its Init: the lock
// and unlock paths, taken by every engine allocation, skip the check.
int CritSection_Lock(CRIT_SECTION *cs, const char *file, int line)
{
    // Read before waiting: a thread blocked here has not touched the record yet.
    const DWORD self = WinApi.GetCurrentThreadId();
    WinApi.EnterCriticalSection(OsSection(cs));
    // The locker record is written only after the section is entered, so only the holding thread
    // ever writes it.
    CopyLockerFile(cs->File, file);
    cs->Line = line;
    cs->ThreadId = self;
    return 0;
}

int CritSection_LockFromOneFile(CRIT_SECTION *cs, const char *file, int line)
{
    const DWORD self = WinApi.GetCurrentThreadId();
    WinApi.EnterCriticalSection(OsSection(cs));
    // Init clears the file, so the first lock finds it empty.
    if (cs->File[0] == '\0')
        CopyLockerFile(cs->File, file);
    cs->Line = line;
    cs->ThreadId = self;
    return 0;
}

int CritSection_Unlock(CRIT_SECTION *cs)
{
    WinApi.LeaveCriticalSection(OsSection(cs));
    return 0;
}

// Function and Param are stored before CreateThread, because the new thread reads them through
// ThreadStartRoutine as soon as it starts. If creation fails, the handle and id are cleared, so
// Thread_HasHandle reports 0.
int Thread_Start(THREAD_RECORD *record, ThreadFunction function, void *param)
{
    WinApi_EnsureLoaded();
    record->Function = function;
    record->Param = param;
    DWORD id = 0;
    HANDLE h = WinApi.CreateThread(nullptr, 0, ThreadStartRoutine, record, 0, &id);
    if (h == nullptr)
    {
        record->OsHandle = nullptr;
        record->ThreadId = 0;
        return -1;
    }
    record->OsHandle = h;
    record->ThreadId = id;
    return 0;
}

void Thread_EntryPoint(THREAD_RECORD *record)
{
    WinApi_EnsureLoaded();
    // A new thread suspends itself before calling its function. The function therefore runs only
    // after Thread_Wake resumes the thread.
    WinApi.SuspendThread(WinApi.GetCurrentThread());
    record->Function(record, record->Param);
    WinApi.ExitThread(0);
}

int Thread_Wake(THREAD_RECORD *record)
{
    WinApi_EnsureLoaded();
    const DWORD previous = WinApi.ResumeThread(static_cast<HANDLE>(record->OsHandle));
    // ResumeThread returns the previous suspend count. A suspended thread gives 1 and now runs, so
    // this returns 1. A thread that was not suspended gives 0, so this returns 0. The failure
    // value (DWORD)-1 also returns 1.
    return previous == 0 ? 0 : 1;
}

void Thread_SuspendSelf(THREAD_RECORD *)
{
    WinApi_EnsureLoaded();
    WinApi.SuspendThread(WinApi.GetCurrentThread());
}

void Thread_Release(THREAD_RECORD *record)
{
    WinApi_EnsureLoaded();
    if (record->OsHandle != nullptr)
        WinApi.CloseHandle(static_cast<HANDLE>(record->OsHandle));
    record->OsHandle = nullptr;
}

int Thread_HasHandle(const THREAD_RECORD *record)
{
    return record->OsHandle != nullptr ? 1 : 0;
}

uint32_t Thread_GetSelfId()
{
    WinApi_EnsureLoaded();
    return WinApi.GetCurrentThreadId();
}

void Thread_ChangePriority(THREAD_RECORD *record, int level)
{
    WinApi_EnsureLoaded();
    static const int kPriorities[] = {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL,
                                      THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_HIGHEST};
    // Levels 0 to 3 map from lowest to highest priority in kPriorities. Any other level leaves the
    // priority as it is.
    if (level < 0 || level > 3)
        return;
    WinApi.SetThreadPriority(static_cast<HANDLE>(record->OsHandle), kPriorities[level]);
}

void Thread_SleepMs(int ms)
{
    WinApi_EnsureLoaded();
    // A negative time is clamped to 0, which makes Sleep only give up the rest of the time slice.
    WinApi.Sleep(ms < 0 ? 0 : static_cast<DWORD>(ms));
}

static CRITICAL_SECTION *OsSection(CRIT_SECTION *cs)
{
    return reinterpret_cast<CRITICAL_SECTION *>(cs->OsSection);
}

static DWORD WINAPI ThreadStartRoutine(LPVOID param)
{
    Thread_EntryPoint(static_cast<THREAD_RECORD *>(param));
    return 0;
}

// Copies at most 511 characters of file and the terminator.
static void CopyLockerFile(char *dest, const char *file)
{
    const uint64_t n = file != nullptr ? MemByteStrLength(file, 511) : 0;
    std::memcpy(dest, file, n);
    dest[n] = '\0';
}

}  // namespace Nimbal
