// The handles and threads the process holds. Wine answers GetProcessHandleCount with 0, so for
// the handles every value a handle can take below a bound far above any test's needs is asked
// about instead.
#pragma once

#include <windows.h>

#include <tlhelp32.h>

#include <cstdint>

namespace NimbalTest {

inline int CountOpenHandles()
{
    int count = 0;
    DWORD flags = 0;
    for (uintptr_t value = 4; value < 0x40000; value += 4)
        count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
    return count;
}

// The threads of this process now running; -1 when the system cannot say.
inline int CountOwnThreads()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
    return count;
}

}  // namespace NimbalTest
