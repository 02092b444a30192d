#include "ScreenPlayer.h"

#include "PlaySight.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace TolvaneTest {

namespace {

// A pair enters at y -25 and, with the down key held, comes into sight within a few frames.
// It is looked for down to this y, well above the rows the spreading fills, so that it can be
// stopped and steered before it lands.
constexpr int EntryBandBottom = 150;
// The most rows the first two columns take while pairs are spread.
constexpr int EntryRows = 4;
// A wait for a handful of frames; a frame loop slower than this is broken.
constexpr int FramesWaitMs = 20000;
// Frames a press may take to show the pair moved; more means the game missed it or the pair
// is blocked.
constexpr int StepFrames = 6;

int Elapsed(DWORD start) { return int(GetTickCount() - start); }

}  // namespace

CScreenPlayer::CScreenPlayer(HWND window) : m_Window(window), m_Keys(window) {}

const CPicture &CScreenPlayer::Look()
{
    CPicture screen = CaptureWindow(m_Window);
    if (ClockChanged(m_Screen, screen))
        ++m_Frames;
    m_Screen = std::move(screen);
    return m_Screen;
}

bool CScreenPlayer::WaitFor(const std::function<bool(const CPicture &)> &seen, int timeoutMs)
{
    const DWORD start = GetTickCount();
    do {
        if (seen(Look()))
            return true;
        Sleep(10);
    } while (Elapsed(start) < timeoutMs);
    return false;
}

bool CScreenPlayer::WaitFrames(int frames, int timeoutMs)
{
    const long long until = m_Frames + frames;
    return WaitFor([&](const CPicture &) { return m_Frames >= until; }, timeoutMs);
}

bool CScreenPlayer::StartGame(int timeoutMs)
{
    const DWORD start = GetTickCount();
    if (!WaitFor(TitleShown, timeoutMs))
        return false;
    // Z starts the game when the cursor is on its first item, as it is on the first title.
    m_Keys.Hold('Z');
    const bool started = WaitFor([](const CPicture &screen) { return !TitleShown(screen); },
                                 std::max(0, timeoutMs - Elapsed(start)));
    m_Keys.Release('Z');
    return started;
}

bool CScreenPlayer::SpreadUntilSeason(int season, int timeoutMs, const std::function<bool()> &ended)
{
    const DWORD start = GetTickCount();
    m_Keys.Hold(VK_DOWN);
    for (;;) {
        // With the down key held the last pair falls fast and the next one enters at the top of
        // the first column.
        int entered = NoPiece;
        while (entered == NoPiece) {
            if (Elapsed(start) > timeoutMs || ended()) {
                m_Keys.Release(VK_DOWN);
                m_Journal += Elapsed(start) > timeoutMs ? "out of time\n" : "the game ended\n";
                return false;
            }
            const CPicture &screen = Look();
            if (SeasonShown(screen) == season)
                return true;  // the down key stays held
            // A falling piece is above where the next piece of the column would rest.
            const int bottom = std::min(EntryBandBottom, RowY(ColumnHeight(screen, 0)) - 38);
            const int y = TopmostPieceY(screen, 0, 0, bottom);
            if (y == NoPiece)
                continue;
            // The last pair, when it stayed in the first column, only ever moves down.
            if (m_LastInFirstColumn && y > m_LastY - 15) {
                m_LastY = std::max(m_LastY, y);
                continue;
            }
            entered = y;
        }
        m_Keys.Release(VK_DOWN);
        ++m_Pairs;
        SteerPair(entered);
        m_Keys.Hold(VK_DOWN);
    }
}

void CScreenPlayer::SteerPair(int y)
{
    char line[200];
    const DWORD started = GetTickCount();
    const long long frames = m_Frames;
    // The release of the down key may reach the game a frame late.
    const CPicture &screen = Look();
    const int now = TopmostPieceY(screen, 0, y - 2, y + 60);
    if (now == NoPiece) {
        std::snprintf(line, sizeof line, "pair %d entered at y %d and was lost\n", m_Pairs, y);
        m_Journal += line;
        m_LastInFirstColumn = false;
        return;
    }
    const bool pair = PieceAt(screen, ColumnX(1), now);
    int heights[BoardColumns];
    for (int column = 0; column < BoardColumns; ++column)
        heights[column] = ColumnHeight(screen, column);
    // The lowest place for the pair's pieces; of equal ones the nearest.
    const auto highest = [&](int column) {
        return pair ? std::max(heights[column], heights[column + 1]) : heights[column];
    };
    int target = 0, best = INT_MAX;
    for (int column = 0; column + (pair ? 1 : 0) < BoardColumns; ++column) {
        const int sum = pair ? heights[column] + heights[column + 1] : 2 * heights[column];
        if (highest(column) * 64 + sum < best) {
            best = highest(column) * 64 + sum;
            target = column;
        }
    }
    // Steering costs frames: a pair stays where it entered while that is at most a row higher,
    // and low enough for the next pairs to enter and be seen there.
    if (highest(0) <= EntryRows && highest(0) <= highest(target) + 1)
        target = 0;
    int at = now;
    const int column = MoveTo(target, &at);
    std::snprintf(line, sizeof line,
                  "pair %d (%s) entered at y %d; heights %d %d %d %d %d %d; column %d of %d; steered in %d ms, "
                  "%lld frames seen\n",
                  m_Pairs, pair ? "two" : "one", now, heights[0], heights[1], heights[2], heights[3], heights[4],
                  heights[5], column, target, Elapsed(started), m_Frames - frames);
    m_Journal += line;
    m_LastInFirstColumn = column == 0;
    m_LastY = at;
}

int CScreenPlayer::PairColumn(int *y)
{
    // Nothing else is that high up while the columns are low.
    for (int column = 0; column < BoardColumns; ++column) {
        const int seen = TopmostPieceY(m_Screen, column, *y - 4, *y + 30);
        if (seen != NoPiece) {
            *y = seen;
            return column;
        }
    }
    return -1;
}

int CScreenPlayer::MoveTo(int target, int *y)
{
    int column = 0;
    // A key the game saw go up and down again in a slow moment moves the pair twice: each press
    // is followed by a look at where the pair is.
    int missed = 0;
    for (int press = 0; press < 2 * BoardColumns && column != target && missed < 2; ++press) {
        const WORD key = column < target ? VK_RIGHT : VK_LEFT;
        const long long until = m_Frames + StepFrames;
        const DWORD start = GetTickCount();
        int seen = column;
        m_Keys.Hold(key);
        while (seen == column && m_Frames < until && Elapsed(start) < FramesWaitMs) {
            Look();
            int at = *y;
            seen = PairColumn(&at);
            if (seen < 0)
                seen = column;
            else
                *y = at;
        }
        m_Keys.Release(key);
        // Moves follow presses only: the game must see the key up before the next one.
        WaitFrames(1, FramesWaitMs);
        // A press the game missed is tried once more; a second miss means the pair is blocked.
        missed = seen == column ? missed + 1 : 0;
        column = seen;
    }
    return column;
}

bool CScreenPlayer::HoldDownUntil(const std::function<bool(const CPicture &)> &done, int timeoutMs)
{
    m_Keys.Hold(VK_DOWN);
    const bool finished = WaitFor(done, timeoutMs);
    m_Keys.Release(VK_DOWN);
    return finished;
}

bool CScreenPlayer::HoldDownUntil(const std::function<bool()> &done, int timeoutMs)
{
    const DWORD start = GetTickCount();
    m_Keys.Hold(VK_DOWN);
    bool finished = done();
    while (!finished && Elapsed(start) < timeoutMs) {
        Sleep(50);
        finished = done();
    }
    m_Keys.Release(VK_DOWN);
    return finished;
}

}  // namespace TolvaneTest
