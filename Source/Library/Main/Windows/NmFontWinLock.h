// One platform font step at a time across the engine's threads. Fonts are made on the loader
// threads while the main thread draws with others and deletes them, and the system's font layer
// shares state between fonts of one face: a glyph-range set asked for its size and then filled
// comes back longer than the size said when another thread reads that face in between. Every
// step of the font back end that calls the system holds this lock for its length.
#pragma once

#include "NmThread.h"

namespace Nimbal {

// Made on first use; never deleted, so a step on any thread at any time finds it.
CRIT_SECTION *Font_PlatformLock_Win();

// Holds the lock for its scope. The lock is recursive: steps that call each other (a creation
// that lists faces, a failure that releases what it made) each take it.
class FONT_PLATFORM_GUARD
{
public:
    FONT_PLATFORM_GUARD(const char *file, int line) : Lock(Font_PlatformLock_Win())
    {
        CritSection_Lock(Lock, file, line);
    }
    ~FONT_PLATFORM_GUARD() { CritSection_Unlock(Lock); }
    FONT_PLATFORM_GUARD(const FONT_PLATFORM_GUARD &) = delete;
    FONT_PLATFORM_GUARD &operator=(const FONT_PLATFORM_GUARD &) = delete;

private:
    CRIT_SECTION *Lock;
};

}  // namespace Nimbal

#define NM_FONT_PLATFORM_GUARD(name) Nimbal::FONT_PLATFORM_GUARD name(__FILE__, __LINE__)
