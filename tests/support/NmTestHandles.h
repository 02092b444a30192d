// The number of handles the process holds open. Wine answers GetProcessHandleCount with 0, so
// every value a handle can take below a bound far above any test's needs is asked about instead.
#pragma once

#include <windows.h>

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

}  // namespace NimbalTest
