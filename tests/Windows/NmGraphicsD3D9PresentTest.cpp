// Presentation without a device: where the windowed present puts the picture, and the
// vertical-blank measurement and pacing on a fake clock whose blanks come when the test says.
#include "NmGraphicsD3D9.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Nimbal;

TEST(D3D9Present, DestinationRectanglePlacesThePicture)
{
    const RECT none = {};
    struct Case
    {
        const char *What;
        D3D9_PRESENT_LAYOUT Layout;
        RECT Expected;
    } cases[] = {
        {"plain window at scale 1", {1, 1, 640, 480, 640, 480, 0, 0, none, 0, 0, 480}, {0, 0, 640, 480}},
        {"scaled window truncates", {1.5, 1.25, 640, 480, 640, 480, 0, 0, none, 0, 0, 600}, {0, 0, 960, 600}},
        {"maximised: centred in the client area", {1, 1, 640, 480, 640, 480, 1, 0, {0, 0, 1000, 700}, 0, 0, 700},
         {180, 110, 820, 590}},
        {"maximised: edges within a pixel snap to the client edges",
         {1.5, 1.5, 640, 480, 640, 480, 1, 0, {0, 0, 961, 722}, 0, 0, 722}, {0, 0, 961, 722}},
        {"maximised with a size override: not centred",
         {1, 1, 640, 480, 640, 480, 1, 1, {0, 0, 1000, 700}, 0, 0, 700}, {0, 0, 640, 480}},
        {"tool bar: aligned to the bottom of the client area",
         {1, 1, 640, 480, 640, 480, 0, 0, none, 1, 28, 508}, {0, 28, 640, 508}},
        {"tool bar with an override: below the bar", {1, 1, 640, 480, 640, 480, 0, 1, none, 1, 28, 600},
         {0, 28, 640, 508}},
    };
    for (const Case &c : cases) {
        const RECT r = Graphics_D3D9_PresentDestRect(c.Layout);
        EXPECT_EQ(r.left, c.Expected.left) << c.What;
        EXPECT_EQ(r.top, c.Expected.top) << c.What;
        EXPECT_EQ(r.right, c.Expected.right) << c.What;
        EXPECT_EQ(r.bottom, c.Expected.bottom) << c.What;
    }
}

namespace {

// One tick per microsecond; blanks come at the times listed, the last one repeating its gap.
struct FAKE_CLOCK
{
    uint64_t Now = 0;
    std::vector<uint64_t> Blanks;
    size_t Next = 0;
    int Waits = 0;
    int Sleeps = 0;
};
FAKE_CLOCK Clock;

uint64_t FakeNow()
{
    return Clock.Now;
}

uint64_t FakeMillisToTicks(uint64_t ms)
{
    return ms * 1000;
}

void FakeWaitBlank()
{
    Clock.Waits++;
    if (Clock.Next < Clock.Blanks.size()) {
        Clock.Now = Clock.Blanks[Clock.Next++];
    } else {
        const uint64_t gap = Clock.Blanks.size() >= 2 ? Clock.Blanks.back() - Clock.Blanks[Clock.Blanks.size() - 2] : 0;
        Clock.Now += gap;
    }
}

void FakeSleep(int ms)
{
    Clock.Sleeps++;
    Clock.Now += uint64_t(ms) * 1000;
    // A sleep may pass blanks; the next wait returns the first one after now.
    while (Clock.Next < Clock.Blanks.size() && Clock.Blanks[Clock.Next] < Clock.Now)
        Clock.Next++;
}

const D3D9_VBLANK_CLOCK FakeClock = {FakeNow, FakeMillisToTicks, FakeWaitBlank, FakeSleep};

void Start(std::vector<uint64_t> blanks)
{
    Clock = FAKE_CLOCK();
    Clock.Blanks = std::move(blanks);
}

}  // namespace

TEST(D3D9VBlank, IntervalIsTheMeanOfTenAgreeingGaps)
{
    // 60 Hz blanks with 0.3 ms of jitter.
    std::vector<uint64_t> blanks;
    for (int i = 0; i < 80; i++)
        blanks.push_back(20000 + uint64_t(i) * 16667 + (i % 2 ? 300 : 0));
    Start(blanks);
    const int64_t interval = Graphics_D3D9_MeasureVBlank(FakeClock);
    EXPECT_NEAR(double(interval), 16667.0, 600.0);
    EXPECT_LE(Clock.Waits, 12) << "stops once ten gaps agreed";

    // Gaps that never settle within 1 ms in 60 blanks leave the interval unknown.
    blanks.clear();
    uint64_t t = 0;
    for (int i = 0; i < 80; i++)
        blanks.push_back(t += (i % 2 ? 10000 : 14000));
    Start(blanks);
    EXPECT_EQ(Graphics_D3D9_MeasureVBlank(FakeClock), -1);
    EXPECT_EQ(Clock.Waits, 61);
}

TEST(D3D9VBlank, PacingSleepsUntilShortlyBeforeTheBlank)
{
    // Interval 16.667 ms, last blank at 100 ms: sleep in 1 ms steps until 3 ms before the
    // next one is due, then wait for it.
    Start({116667, 133334});
    Clock.Now = 101000;
    const uint64_t blank = Graphics_D3D9_WaitVBlank(FakeClock, 16667, 100000);
    EXPECT_EQ(blank, 116667u);
    EXPECT_EQ(Clock.Waits, 1);
    EXPECT_GE(Clock.Sleeps, 12);
    EXPECT_LE(Clock.Sleeps, 14);

    // Late already: wait at once.
    Start({140000});
    Clock.Now = 130000;
    EXPECT_EQ(Graphics_D3D9_WaitVBlank(FakeClock, 16667, 100000), 140000u);
    EXPECT_EQ(Clock.Sleeps, 1) << "only the yield after the wait";

    // Unknown interval: a 4 ms lead.
    Start({105000});
    Clock.Now = 100000;
    Graphics_D3D9_WaitVBlank(FakeClock, -1, 100000);
    EXPECT_EQ(Clock.Sleeps, 1 + 4);

    // An interval shorter than the 3 ms margin must not turn into an endless wait.
    Start({102000});
    Clock.Now = 101000;
    EXPECT_EQ(Graphics_D3D9_WaitVBlank(FakeClock, 2000, 100000), 102000u);
    EXPECT_EQ(Clock.Waits, 1);
}
