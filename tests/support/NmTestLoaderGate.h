// A gate that holds a loader thread at a chosen step of its work while the test's main thread
// does something there: the test arms it, the loader's step passes through Enter and waits,
// the main thread serves the loaders until one waits, acts, and lets it go. Each wait is
// bounded by polls of a millisecond, never a time that a test asserts.
//
//     gate.Arm();
//     ... queue the work whose step calls gate.Enter() ...
//     EXPECT_TRUE(gate.WaitUntilHeld());
//     ... what the main thread does meanwhile ...
//     gate.Release();
#pragma once

#include "Nimbal.h"

#include <windows.h>

#include <atomic>

namespace NimbalTest {

class LoaderGate
{
public:
    static constexpr int kPolls = 60000;

    // The next Enter waits.
    void Arm() { Step = kArmed; }

    // On the loader: waits when armed, only the first caller; false when it did not wait.
    bool Enter()
    {
        int armed = kArmed;
        if (!Step.compare_exchange_strong(armed, kHeld))
            return false;
        for (int poll = 0; poll < kPolls && Step.load() == kHeld; poll++)
            Sleep(1);
        return true;
    }

    // On the main thread: serves the loaders until one waits in Enter.
    bool WaitUntilHeld()
    {
        for (int poll = 0; poll < kPolls; poll++) {
            if (Step.load() == kHeld)
                return true;
            Nimbal::ProcessWindowMessages();
            Sleep(1);
        }
        return false;
    }

    // Lets a waiting loader go, and no later Enter waits.
    void Release() { Step = kReleased; }

private:
    enum : int { kIdle, kArmed, kHeld, kReleased };
    std::atomic<int> Step{kIdle};
};

}  // namespace NimbalTest
