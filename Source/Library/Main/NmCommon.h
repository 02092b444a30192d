// Process-wide engine values shared by many modules, and the engine's random numbers.
#pragma once

#include <climits>
#include <cstdint>

namespace Nimbal {

// 1 once the application should end; while set, the screen flip and the renderers'
// batch flushes draw nothing.
extern int AppEndRequested;
// Non-zero while new loads are queued for the loader threads instead of run at once.
extern int ASyncLoadMode;

int RequestAppEnd();
int IsAppEndRequested();
int ClearAppEndRequest();
int SetASyncLoadMode(int mode);
int GetASyncLoadMode();

// Code and text of the last error given to the log (text bounded to 8192 bytes).
int SetLastEngineError(int code, const wchar_t *text);
int GetLastEngineErrorCode();
const wchar_t *GetLastEngineErrorText();

// Formats a message (1024 UTF-16 units) and ends the program through the fatal-error exit.
[[noreturn]] int FatalErrorFormatUtf16(const wchar_t *format, ...);

int GetClipboardTextWide(wchar_t *buffer, int bufferBytes);
int SetClipboardTextWide(const wchar_t *text);

// MT19937 with the 1998 reference seeding.
struct MT_STATE
{
    uint32_t Words[625];    // the extra word holds word 0 during a regeneration
    uint32_t Output[624];   // tempered values of the last regeneration
    int Index;              // next output; 624 means exhausted
    int Seeded;
};

void MtRandom_Seed(uint32_t seed);
uint32_t MtRandom_Next();
void MtRandom_Refill();

// ---- Argument checks of the public calls ------------------------------------------------------

// True when any of the pointers a call cannot work without is null; the call then fails with its
// error value before it touches anything.
template <typename... T>
constexpr bool AnyNull(const T *...pointers)
{
    return ((pointers == nullptr) || ...);
}

// A pixel position or length as an int: past the int range it saturates rather than wrapping
// (or converting out of range, which the processor answers with INT_MIN); NaN gives 0.
inline int SaturateToInt(double value)
{
    if (value >= 2147483647.0)
        return INT_MAX;
    if (value <= -2147483648.0)
        return INT_MIN;
    return value == value ? int(value) : 0;
}
inline int SaturateToInt(int64_t value)
{
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : int(value);
}

}  // namespace Nimbal
