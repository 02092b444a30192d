// Engine locks and threads.
//
// Every engine lock is a CRIT_SECTION taken with the caller's source file and line, so a
// hang can be traced to the thread that last entered it. Engine threads never wait on
// events: a thread is created running, suspends itself, and is resumed by Thread_Wake.
#pragma once

#include <cstdint>

namespace Nimbal {

// Room for the system critical section; its real size is checked by the Windows back end.
constexpr int kOsCritSectionBytes = 40;

struct CRIT_SECTION
{
    alignas(8) unsigned char OsSection[kOsCritSectionBytes];  // recursive system lock
    char File[512];        // last locker's source path, at most 511 characters
    int Line;              // last locker's line
    uint32_t ThreadId;     // last locker's thread id
};

struct THREAD_RECORD;
using ThreadFunction = void (*)(THREAD_RECORD *record, void *param);

// Must stay in place for the thread's whole life: the thread receives its address.
struct THREAD_RECORD
{
    ThreadFunction Function;
    void *Param;
    void *OsHandle;        // null when none
    uint32_t ThreadId;
};

int CritSection_Init(CRIT_SECTION *cs);
int CritSection_Delete(CRIT_SECTION *cs);
int CritSection_Lock(CRIT_SECTION *cs, const char *file, int line);
// The same for a lock that every locker takes with the same file (one module's own lock taken
// only through one helper): the record's file is copied by the first lock, and each later one
// records only its line and thread, leaving the record as CritSection_Lock would. Lets a lock
// taken on every allocation skip copying a path that never changes.
int CritSection_LockFromOneFile(CRIT_SECTION *cs, const char *file, int line);
int CritSection_Unlock(CRIT_SECTION *cs);

int Thread_Start(THREAD_RECORD *record, ThreadFunction function, void *param);
void Thread_EntryPoint(THREAD_RECORD *record);
// 1 when the thread had suspended itself (or the resume failed), 0 when it was still
// running: such a wake is lost, so callers that must wake it call again until 1.
int Thread_Wake(THREAD_RECORD *record);
void Thread_SuspendSelf(THREAD_RECORD *record);
void Thread_Release(THREAD_RECORD *record);
int Thread_HasHandle(const THREAD_RECORD *record);
uint32_t Thread_GetSelfId();
// 0 lowest, 1 below normal, 2 normal, 3 highest; other levels change nothing.
void Thread_ChangePriority(THREAD_RECORD *record, int level);
void Thread_SleepMs(int ms);

}  // namespace Nimbal

#define NM_LOCK(cs) Nimbal::CritSection_Lock((cs), __FILE__, __LINE__)
#define NM_UNLOCK(cs) Nimbal::CritSection_Unlock(cs)
