// Input state without devices: the mouse edge log, the touch rings, pad masks, the keyboard
// map of the pads, the limits of the public calls and the vibration timing.
#include "NmInput.h"

#include <gtest/gtest.h>

#include <vector>

#include "Nimbal.h"
#include "NmWindow.h"

using namespace Nimbal;

namespace {

// Each test starts from an empty state with input marked as running, so the public calls
// read the state the test wrote (without a main window the back end leaves keys alone).
class InputTest : public ::testing::Test
{
protected:
    // SetUp also runs between the cases of the table-driven tests, so it must leave the whole
    // state as a fresh test would find it, default key map included.
    void SetUp() override
    {
        InputState = INPUT_STATE{};
        InputState.Initialised = 1;
        // The keyboard test reads pad 1's keys from the map written here. Without it, every key
        // case would give 0.
        Input_WriteDefaultKeyMap();
    }
    // Clearing the state here stops the counts, rings and key states written by one test from
    // reaching later tests that read InputState.
    void TearDown() override { InputState = INPUT_STATE{}; }
};

// A flat copy of one edge log entry, compared field by field. Type 0 is a press and 1 a release.
// An entry the log inserted itself has Synthetic 1 and the position -100, -100.
struct Edge
{
    int Type, Button, X, Y, Synthetic;
};

// Copies only the first EdgeLogCount entries, so stale slots past the count never enter a
// comparison.
std::vector<Edge> EdgeLog()
{
    std::vector<Edge> log;
    for (int i = 0; i < InputState.EdgeLogCount; ++i) {
        const MOUSE_INPUT_LOG &e = InputState.EdgeLog[i];
        log.push_back({e.LogType, e.Button, e.X, e.Y, e.Synthetic});
    }
    return log;
}

bool operator==(const Edge &a, const Edge &b)
{
    return a.Type == b.Type && a.Button == b.Button && a.X == b.X && a.Y == b.Y && a.Synthetic == b.Synthetic;
}

// Each contact sits at id * 10, id * 20, so ids 5 and 7 land at (50, 100) and (70, 140). Points
// keep the order in which the ids are listed.
TOUCH_INPUT_DATA Touch(std::initializer_list<int> ids)
{
    TOUCH_INPUT_DATA d = {};
    for (int id : ids) {
        d.Points[d.PointCount] = {0, id, id * 10, id * 20};
        ++d.PointCount;
    }
    return d;
}

// Motor(1, 6000, 500, 0, 1000) plays at 6000 for 500 with nothing played yet and its last tick at
// 1000. A play time of -1 marks a motor that plays until stopped.
PAD_MOTOR Motor(int playing, int power, int playTime, int elapsed = 0, uint32_t lastTick = 0)
{
    PAD_MOTOR m = {};
    m.PlayFlag = playing;
    m.Power = power;
    m.PlayTime = playTime;
    m.ElapsedTime = elapsed;
    m.LastTickTime = lastTick;
    return m;
}

void AddTouch(std::initializer_list<int> ids)
{
    const TOUCH_INPUT_DATA d = Touch(ids);
    Input_AddTouchData(&d);
}

}  // namespace

TEST_F(InputTest, MouseEdgesKeepPressAndReleaseAlternatingPerButton)
{
    struct Event
    {
        int Button, Type;
    };
    struct Case
    {
        const char *Name;
        std::vector<Event> Events;
        std::vector<Edge> Log;
    };
    const Case cases[] = {
        {"two presses get a release between them", {{1, 0}, {1, 0}},
         {{0, 1, 1, 2, 0}, {1, 1, -100, -100, 1}, {0, 1, 3, 4, 0}}},
        {"two releases get a press between them", {{2, 0}, {2, 1}, {2, 1}},
         {{0, 2, 1, 2, 0}, {1, 2, 3, 4, 0}, {0, 2, -100, -100, 1}, {1, 2, 5, 6, 0}}},
        {"buttons are followed apart", {{1, 0}, {4, 0}, {1, 1}, {4, 1}},
         {{0, 1, 1, 2, 0}, {0, 4, 3, 4, 0}, {1, 1, 5, 6, 0}, {1, 4, 7, 8, 0}}},
        // After an inserted release the next release still counts as the button's own.
        {"an event after an inserted edge is handled as any other", {{1, 0}, {1, 0}, {1, 1}, {1, 1}},
         {{0, 1, 1, 2, 0}, {1, 1, -100, -100, 1}, {0, 1, 3, 4, 0}, {1, 1, 5, 6, 0}, {0, 1, -100, -100, 1},
          {1, 1, 7, 8, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // TEST_F runs SetUp only once per test, so each case resets the logs itself.
        SetUp();
        // Event n is logged at (2n - 1, 2n): the first event at (1, 2), the second at (3, 4). Any
        // entry at (-100, -100) is therefore one the log inserted.
        int n = 0;
        for (const Event &e : c.Events) {
            ++n;
            // A click is logged only for a press, which is why the click count checked below
            // equals the number of presses.
            if (e.Type == 0)
                Input_LogMouseClick(e.Button, 2 * n - 1, 2 * n);
            Input_LogMouseButtonEdge(e.Button, 2 * n - 1, 2 * n, e.Type, 0);
        }
        EXPECT_EQ(EdgeLog(), c.Log);
        int presses = 0;
        for (const Event &e : c.Events)
            presses += e.Type == 0;
        EXPECT_EQ(InputState.ClickLogCount, presses);
    }
}

TEST_F(InputTest, FullMouseLogsDropNewEvents)
{
    // Press and release alternate, so no edge is inserted and each event takes one place. Entry 63
    // still holds event 63, so the events past the limit are dropped, not the oldest ones.
    for (int i = 0; i < 70; ++i) {
        Input_LogMouseClick(1, i, i);
        Input_LogMouseButtonEdge(1, i, i, i % 2, 0);
    }
    EXPECT_EQ(InputState.ClickLogCount, kMouseLogSize);
    EXPECT_EQ(InputState.ClickLog[63].X, 63);
    EXPECT_EQ(InputState.EdgeLogCount, kMouseLogSize);
    EXPECT_EQ(InputState.EdgeLog[63].X, 63);

    // With one place left, the inserted edge takes it and the event itself is dropped.
    SetUp();
    // Entries 0 to 62 alternate starting with a press, so entry 62 is a press. The press that
    // follows therefore needs a release before it.
    for (int i = 0; i < kMouseLogSize - 1; ++i)
        Input_LogMouseButtonEdge(2, i, i, i % 2, 0);
    Input_LogMouseButtonEdge(2, 99, 99, 0, 0);
    ASSERT_EQ(InputState.EdgeLogCount, kMouseLogSize);
    EXPECT_EQ(InputState.EdgeLog[63].Synthetic, 1);
    EXPECT_EQ(InputState.EdgeLog[63].LogType, 1);
}

TEST_F(InputTest, TouchSnapshotsLogContactsThatComeAndGoAndFollowTheMainOne)
{
    AddTouch({5, 7});
    EXPECT_EQ(InputState.TouchDownCount, 2) << "the first snapshot brings every contact down";
    EXPECT_EQ(InputState.TouchUpCount, 0);
    EXPECT_EQ(InputState.MainTouchId, 5);
    EXPECT_EQ(InputState.MainTouchIndex, 0);

    // 5 lifts, 9 arrives, 7 stays and becomes the main contact at its new place.
    AddTouch({9, 7});
    // Ids are matched between snapshots: 7 was in both, so it is neither down nor up again, and
    // only 9 counts as new.
    ASSERT_EQ(InputState.TouchDownCount, 3);
    EXPECT_EQ(InputState.TouchDowns[2].Id, 9);
    ASSERT_EQ(InputState.TouchUpCount, 1);
    EXPECT_EQ(InputState.TouchUps[0].Id, 5);
    EXPECT_EQ(InputState.MainTouchId, 9) << "the main contact lifted: point 0 takes over";
    // Swapping the order moves 9 to index 1. The main id stays 9 and its index follows the
    // contact.
    AddTouch({7, 9});
    EXPECT_EQ(InputState.MainTouchId, 9);
    EXPECT_EQ(InputState.MainTouchIndex, 1) << "a contact that stays keeps being followed";

    AddTouch({});
    EXPECT_EQ(InputState.MainTouchId, -1);
    EXPECT_EQ(InputState.MainTouchIndex, -1);
    // The empty snapshot lifts 7 and 9, adding two ups to the one from id 5.
    EXPECT_EQ(InputState.TouchUpCount, 3);
}

TEST_F(InputTest, TouchRingsKeepTheLast120Snapshots)
{
    // Each snapshot brings one new id and lifts the previous one, so the touch-down ring fills at
    // the same pace as the snapshot ring.
    for (int frame = 0; frame < kTouchRingSize; ++frame) {
        TOUCH_INPUT_DATA d = Touch({frame});
        d.Time = frame * 1000;
        Input_AddTouchData(&d);
    }
    EXPECT_EQ(InputState.TouchFrameCount, kTouchRingSize);
    EXPECT_EQ(InputState.TouchFrameStart, 0);
    TOUCH_INPUT_DATA d = Touch({500});
    d.Time = 120000;
    Input_AddTouchData(&d);
    EXPECT_EQ(InputState.TouchFrameCount, kTouchRingSize);
    // Start moves to 1 because index 1 now holds the oldest snapshot, frame 1 at time 1000. The
    // down ring wraps the same way.
    EXPECT_EQ(InputState.TouchFrameStart, 1);
    EXPECT_EQ(InputState.TouchFrames[0].Time, 120000) << "the 121st snapshot overwrites the first";
    EXPECT_EQ(InputState.TouchFrames[1].Time, 1000);
    EXPECT_EQ(InputState.TouchDownStart, 1);
    EXPECT_EQ(InputState.TouchDowns[0].Id, 500);
}

TEST_F(InputTest, PadStatesBecomeDirectionAndButtonBits)
{
    struct Case
    {
        int X, Y, Hat;
        std::vector<int> Buttons;
        int Bits;
    };
    // Y -1 gives 8, Y 1 gives 1, X -1 gives 2 and X 1 gives 4. The hat's eight values in steps of
    // 4500 map to the same bits, so 4500 gives 8 | 4 = 0xC, while 4000 gives none. Stick and hat
    // are ORed, so X -500 with hat 13500 gives 2 | 5 = 7. Button n sets bit n + 4, so button 23
    // gives 1 << 27, and buttons 24 and 31 set nothing.
    const Case cases[] = {
        {0, 0, -1, {}, 0},           {-1, 0, -1, {}, 2},        {1, 0, -1, {}, 4},
        {0, -1, -1, {}, 8},          {0, 1, -1, {}, 1},         {0, 0, 0, {}, 8},
        {0, 0, 4500, {}, 0xC},       {0, 0, 9000, {}, 4},       {0, 0, 13500, {}, 5},
        {0, 0, 18000, {}, 1},        {0, 0, 22500, {}, 3},      {0, 0, 27000, {}, 2},
        {0, 0, 31500, {}, 0xA},      {0, 0, 4000, {}, 0},       {-500, 0, 13500, {}, 7},
        {0, 0, -1, {0}, 0x10},       {0, 0, -1, {23}, 1 << 27}, {0, 0, -1, {24, 31}, 0},
    };
    for (const Case &c : cases) {
        PAD_JOY_STATE state = {};
        state.X = c.X;
        state.Y = c.Y;
        state.Pov[0] = c.Hat;
        // 0x80 marks a pressed button, as it marks a pressed key.
        for (int b : c.Buttons)
            state.Buttons[b] = 0x80;
        EXPECT_EQ(Input_PadStateToBits(state), c.Bits) << c.X << " " << c.Y << " hat " << c.Hat;
    }
}

TEST_F(InputTest, KeyboardFlagReadsTheKeysMappedToPadOne)
{
    struct Case
    {
        int InputType;
        std::vector<int> Keys;
        int Bits;
    };
    // Keys 0xD0 and 0x50 both give bit 1, so one bit can have several keys, and 0x2C with 0xD0
    // gives 0x11. Type 0x1001 reads pad 1's map and 0x1002 reads pad 2, which has none. Types 1
    // and 0x1011 read no keys.
    const Case cases[] = {
        {0x1000, {0xD0}, 1},          {0x1000, {0x50}, 1},          {0x1000, {0x2C}, 0x10},
        {0x1000, {0x2C, 0xD0}, 0x11}, {0x1000, {0xCB, 0xCD}, 6},    {0x1000, {0x01, 0x39}, 0x3000},
        {0x1001, {0xC8}, 8},          {0x1002, {0xC8}, 0},          {0x1000 | 17, {0xC8}, 0},
        {1, {0xC8}, 0},               {0x1000, {0x2F}, 0},
    };
    for (const Case &c : cases) {
        for (int key : c.Keys)
            InputState.KeyState[key] = 0x80;
        EXPECT_EQ(GetJoypadStateBits(c.InputType), c.Bits) << std::hex << c.InputType;
        // Keys are released after each case so that one case's keys cannot add bits to the next.
        for (int key : c.Keys)
            InputState.KeyState[key] = 0;
    }
    // Only pad 1 has a map until something else writes one.
    for (int pad = 1; pad < kPadMax; ++pad)
        for (int bit = 0; bit < kPadMapBits; ++bit)
            EXPECT_EQ(InputState.PadKeyMap[pad][bit][0], 0);
}

TEST_F(InputTest, KeyCallsStayInsideTheKeyCodes)
{
    InputState.KeyState[0x2C] = 0x80;
    InputState.KeyState[0] = 0x80;
    InputState.KeyState[255] = 0x80;
    EXPECT_EQ(IsKeyDown(0x2C), 1);
    EXPECT_EQ(IsKeyDown(0), 1);
    EXPECT_EQ(IsKeyDown(255), 1);
    EXPECT_EQ(IsKeyDown(0x2D), 0);
    // Codes outside 0 to 255 give 0 rather than being masked; masking would turn 0x12C into the
    // pressed 0x2C.
    EXPECT_EQ(IsKeyDown(-1), 0);
    EXPECT_EQ(IsKeyDown(256), 0);
    EXPECT_EQ(IsKeyDown(0x12C), 0);

    unsigned char states[256];
    // A down key, stored as 0x80, comes back as 1 in the copy.
    EXPECT_EQ(GetAllKeyStates(states), 0);
    for (int key = 0; key < 256; ++key)
        EXPECT_EQ(states[key], key == 0 || key == 0x2C || key == 255 ? 1 : 0) << key;
}

TEST_F(InputTest, CallsThatStartInputReturnThatResultAndNoStaleKeys)
{
    // With the window closing input stays down, and the start-up's 0 is what the call gives.
    InputState.Initialised = 0;
    // Neither SetUp nor TearDown resets WindowState, so its flag is saved here and put back at the
    // end.
    const int closing = WindowState.CloseRequested;
    WindowState.CloseRequested = 1;
    unsigned char states[256];
    // Filling the buffer with 0xAA shows that the call wrote all 256 bytes rather than leaving
    // them as they were.
    for (unsigned char &b : states)
        b = 0xAA;
    EXPECT_EQ(GetAllKeyStates(states), 0);
    for (int key = 0; key < 256; ++key)
        ASSERT_EQ(states[key], 0) << key;
    EXPECT_EQ(GetJoypadStateBits(0x1000), 0);
    EXPECT_EQ(InputState.Initialised, 0);
    WindowState.CloseRequested = closing;
}

TEST_F(InputTest, VibrationStopsOnceItsTimeHasBeenPlayed)
{
    // An XInput pad drives both motors; the back end is not running, so nothing is sent.
    InputState.PadCount = 1;
    InputState.Pads[0].XInputIndex = 0;
    PAD_MOTOR &timed = InputState.Pads[0].Motors[0];
    PAD_MOTOR &endless = InputState.Pads[0].Motors[1];
    // Both motors start at tick 1000 with nothing played, so each step's elapsed time is Now -
    // 1000 until it reaches 500.
    timed = Motor(1, 6000, 500, 0, 1000);
    endless = Motor(1, 3000, -1, 0, 1000);

    struct Step
    {
        uint32_t Now;
        int Elapsed, Playing;
    };
    // At 1499 the motor has played 499 of 500 and keeps going. At 1500 it stops, and at 9000 the
    // count stays 500 because a stopped motor is not advanced.
    const Step steps[] = {{1000, 0, 1}, {1200, 200, 1}, {1499, 499, 1}, {1500, 500, 0}, {9000, 500, 0}};
    for (const Step &step : steps) {
        Input_AdvancePadTimers(step.Now);
        EXPECT_EQ(timed.ElapsedTime, step.Elapsed) << step.Now;
        EXPECT_EQ(timed.PlayFlag, step.Playing) << step.Now;
    }
    EXPECT_EQ(timed.Power, 10000) << "a stopped motor returns to full power for its next start";
    EXPECT_EQ(endless.PlayFlag, 1);
    EXPECT_EQ(endless.ElapsedTime, 0) << "a motor playing until stopped is not timed";

    // A clock that wrapped restarts the count from the new value.
    timed = Motor(1, 6000, 500, 100, 0xFFFFFF00u);
    // 50 is below the last tick, so the elapsed time stays 100 rather than adding the wrapped
    // difference, and 50 becomes the last tick. The call at 450 then adds 400, which reaches 500.
    Input_AdvancePadTimers(50);
    EXPECT_EQ(timed.ElapsedTime, 100);
    EXPECT_EQ(timed.LastTickTime, 50u);
    Input_AdvancePadTimers(450);
    EXPECT_EQ(timed.PlayFlag, 0);

    // A pad that cannot vibrate is never timed.
    InputState.Pads[0].XInputIndex = -1;
    timed = Motor(1, 6000, 500, 0, 0);
    Input_AdvancePadTimers(5000);
    EXPECT_EQ(timed.PlayFlag, 1);
}

TEST_F(InputTest, StopPadVibrationStopsOneOrBothMotorsOfRegisteredPads)
{
    InputState.PadCount = 1;
    InputState.Pads[0].XInputIndex = 0;
    const auto play = [] {
        for (PAD_MOTOR &m : InputState.Pads[0].Motors)
            m = Motor(1, 4000, -1);
    };
    struct Case
    {
        int InputType, Motor, Playing0, Playing1;
    };
    // Type 1 is pad 1: motor 0 or 1 stops that motor, -1 stops both and 2 stops none. Type 2 names
    // an unregistered pad and type 0 no pad, so neither stops anything. Type 0x1001 acts on pad 1
    // as type 1 does, and every case returns 0.
    const Case cases[] = {{1, 0, 0, 1}, {1, 1, 1, 0}, {1, -1, 0, 0}, {1, 2, 1, 1},
                          {2, -1, 1, 1}, {0, -1, 1, 1}, {0x1001, 0, 0, 1}};
    for (const Case &c : cases) {
        // Both motors are restarted before each case so that every case begins with both playing.
        play();
        EXPECT_EQ(StopPadVibration(c.InputType, c.Motor), 0);
        EXPECT_EQ(InputState.Pads[0].Motors[0].PlayFlag, c.Playing0) << c.InputType << " " << c.Motor;
        EXPECT_EQ(InputState.Pads[0].Motors[1].PlayFlag, c.Playing1) << c.InputType << " " << c.Motor;
    }
}
