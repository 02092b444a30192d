// Plays the game through its window as a person watching the screen does: starts a game from
// the title, steers each falling pair to the lowest columns, or lets the pairs pile up to a
// top-out. It waits on what the screen shows, never on a fixed time, so that a slow or a fast
// frame loop plays the same game; every wait is bounded.
#pragma once

#include "HeldKeys.h"
#include "ScreenPicture.h"

#include <windows.h>

#include <functional>
#include <string>

namespace TolvaneTest {

class CScreenPlayer {
public:
    explicit CScreenPlayer(HWND window);

    // A fresh look at the window; counts the play frames the game drew since the last look.
    const CPicture &Look();
    // Looks until `seen` holds for a look; whether it did before the timeout.
    bool WaitFor(const std::function<bool(const CPicture &)> &seen, int timeoutMs);
    // Waits until the game has drawn this many more play frames (seen on the play clock).
    bool WaitFrames(int frames, int timeoutMs);
    // Waits for the title, then holds Z until the title is gone; whether a game started.
    bool StartGame(int timeoutMs);
    // Steers the pairs that enter away from the first columns once these are higher than the
    // rest, to the lowest place, until the HUD shows the season; the down key is held between
    // pairs. False after the timeout or when `ended` says the game
    // is over; the journal then tells what happened.
    bool SpreadUntilSeason(int season, int timeoutMs, const std::function<bool()> &ended);
    // Holds the down key, which piles every pair on the first columns, until `done` holds for a
    // look at the screen; whether it did before the timeout.
    bool HoldDownUntil(const std::function<bool(const CPicture &)> &done, int timeoutMs);
    // The same for a `done` that needs no look at the screen (a saved file, say): it is asked
    // every few frames and nothing is captured meanwhile, which leaves the game the CPU a
    // capture of its window takes.
    bool HoldDownUntil(const std::function<bool()> &done, int timeoutMs);

    CHeldKeys &Keys() { return m_Keys; }
    int Pairs() const { return m_Pairs; }
    // One line per pair played: where it entered, the column heights seen and where it went.
    const std::string &Journal() const { return m_Journal; }

private:
    // Moves the pair that entered at `y` in the first column to where it is to land.
    void SteerPair(int y);
    // Presses the right or left key until the pair's left piece is in the target column, or
    // it is blocked; the column it is in. `y` follows the pair.
    int MoveTo(int target, int *y);
    // The column of the pair's left piece on the last look, or -1; `y` becomes its y.
    int PairColumn(int *y);

    HWND m_Window;
    CHeldKeys m_Keys;
    CPicture m_Screen;
    long long m_Frames = 0;
    int m_Pairs = 0;
    // The last pair stayed in the first column: it is seen falling there before the next enters.
    bool m_LastInFirstColumn = false;
    int m_LastY = 0;
    std::string m_Journal;
};

}  // namespace TolvaneTest
