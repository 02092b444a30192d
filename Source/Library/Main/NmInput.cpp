// Keyboard, mouse, joypad and touch state: the public reading calls, the pad vibration
// timing and the mouse and touch logs. Devices are read by the Windows back end.
#include "NmInput.h"

#include "NmCRuntime.h"
#include "NmLog.h"
#include "NmSystem.h"
#include "NmTimer.h"
#include "Nimbal.h"

namespace Nimbal {

INPUT_STATE InputState;

// Stops a keyboard refresh from running again inside itself: the back end's read may serve
// window messages, and the message service refreshes the keyboard too.
static int KeyboardRefreshBusy = 0;

namespace {

// Pad 1's keys for its bits when nothing else was set.
struct DEFAULT_KEY_BIT
{
    int Bit;
    int Keys[2];
};
const DEFAULT_KEY_BIT DefaultPadKeyMap[] = {
    {0, {0x50, 0xD0}},  // down: numeric pad 2, down arrow
    {1, {0x4B, 0xCB}},  // left: numeric pad 4, left arrow
    {2, {0x4D, 0xCD}},  // right: numeric pad 6, right arrow
    {3, {0x48, 0xC8}},  // up: numeric pad 8, up arrow
    {4, {0x2C, 0}},     // Z
    {5, {0x2D, 0}},     // X
    {6, {0x2E, 0}},     // C
    {7, {0x1E, 0}},     // A
    {8, {0x1F, 0}},     // S
    {9, {0x20, 0}},     // D
    {10, {0x10, 0}},    // Q
    {11, {0x11, 0}},    // W
    {12, {0x01, 0}},    // escape
    {13, {0x39, 0}},    // space
};

// Hat angles (hundredths of a degree clockwise from up) and the direction bits they add.
struct HAT_DIRECTION
{
    int Hat;
    int Bits;
};
const HAT_DIRECTION HatDirectionTable[] = {
    {0, 8}, {4500, 0xC}, {9000, 4}, {13500, 5}, {18000, 1}, {22500, 3}, {27000, 2}, {31500, 0xA},
};

}  // namespace

static bool Input_PublicPrologue(int *result);
static void Input_RefreshKeyboardForRead();
static int Input_EdgeSlot(int button);
static void Input_AppendEdge(int logType, int button, int x, int y, int synthetic);
template <typename T> static void Input_PushTouchRing(T *ring, int *start, int *count, const T &item);
static bool Input_TouchHasId(const TOUCH_INPUT_DATA &data, int id);
static int Input_TouchPointCount(const TOUCH_INPUT_DATA &data);

// ---- Public calls --------------------------------------------------------------------------

int IsKeyDown(int key)
{
    int result;
    if (Input_PublicPrologue(&result))
        return result;
    if (key < 0 || key > 255)
        return 0;
    Input_RefreshKeyboardForRead();
    return (InputState.KeyState[key] & 0x80) ? 1 : 0;
}

int GetAllKeyStates(unsigned char *states)
{
    if (states == nullptr)
        return -1;
    int result;
    if (Input_PublicPrologue(&result)) {
        // Input has only just started: no key can be known to be down yet.
        MemFill(states, 0, 256);
        return result;
    }
    Input_RefreshKeyboardForRead();
    for (int key = 0; key < 256; ++key)
        states[key] = (InputState.KeyState[key] & 0x80) ? 1 : 0;
    return 0;
}

int GetJoypadStateBits(int inputType)
{
    int result;
    if (Input_PublicPrologue(&result))
        return result;
    INPUT_STATE &s = InputState;
    const bool withKeys = (inputType & kPadKeyboardFlag) != 0;
    const int pad = (inputType & ~kPadKeyboardFlag) - 1;
    const auto outsidePads = [&] { return (pad < -1 || pad >= s.PadCount) && s.PadCount != 0 && !withKeys; };
    if (outsidePads())
        return 0;

    int bits = 0;
    if (pad >= 0 && pad < s.PadCount) {
        // The read may serve window messages, and a device change re-enumerates the pads.
        Input_UpdateJoypad_Win(pad);
        if (outsidePads())
            return 0;
        if (pad < s.PadCount)
            bits = Input_PadStateToBits(s.Pads[pad].State);
    }
    // Pads 1-16 have key maps; the keyboard alone (0x1000) reads pad 1's.
    if (withKeys && pad >= -1 && pad < kPadMax) {
        Input_RefreshKeyboardForRead();
        const int(&map)[kPadMapBits][kPadMapKeys] = s.PadKeyMap[pad < 0 ? 0 : pad];
        for (int bit = 0; bit < kPadMapBits; ++bit)
            for (int k = 0; k < kPadMapKeys; ++k) {
                const int key = map[bit][k];
                if (key > 0 && key < 256 && (s.KeyState[key] & 0x80))
                    bits |= 1 << bit;
            }
    }
    return bits;
}

int GetMousePosition(int *x, int *y)
{
    return Window_GetMousePosition_Win(x, y);
}

int StopPadVibration(int inputType, int motor)
{
    int result;
    if (Input_PublicPrologue(&result))
        return result;
    INPUT_STATE &s = InputState;
    const int pad = (inputType & ~kPadKeyboardFlag) - 1;
    if (pad < 0 || pad >= s.PadCount)
        return 0;
    if (motor < 0) {
        StopPadVibration(inputType, 0);
        StopPadVibration(inputType, 1);
        return 0;
    }
    if (motor >= 2)
        return 0;
    JOYPAD_RECORD &record = s.Pads[pad];
    if (Input_PadHasVibration(&record, motor) && record.Motors[motor].PlayFlag) {
        record.Motors[motor].PlayFlag = 0;
        record.Motors[motor].Power = 10000;
        Input_RefreshEffects_Win();
    }
    return 0;
}

// ---- Start-up and shut-down ----------------------------------------------------------------

int Input_Initialize()
{
    INPUT_STATE &s = InputState;
    if (s.Initialised)
        return 0;
    s.Initialised = 1;
    if (!s.DeadZoneSet) {
        s.DeadZone = kDefaultDeadZone;
        s.DeadZoneSet = 1;
    }
    if (Input_Initialize_Win() != 0) {
        s.Initialised = 0;
        return -1;
    }
    for (JOYPAD_RECORD &pad : s.Pads)
        for (int32_t &hat : pad.State.Pov)
            hat = -1;
    return 0;
}

int Input_Terminate()
{
    Input_Terminate_Win();
    InputState.Initialised = 0;
    return 0;
}

int Input_EnsureInitialized()
{
    if (Window_IsCloseRequested())
        return 0;
    return Input_Initialize();
}

// ---- Per-frame and device services ---------------------------------------------------------

int Input_UpdateKeyboard(int pump)
{
    if (KeyboardRefreshBusy)
        return 0;
    KeyboardRefreshBusy = 1;
    const int result = Input_UpdateKeyboard_Win(pump);
    KeyboardRefreshBusy = 0;
    return result;
}

int Input_ProcessPadEffects()
{
    if (!InputState.Initialised)
        return 0;
    Input_AdvancePadTimers(static_cast<uint32_t>(GetMilliCount()));
    Input_RefreshEffects_Win();
    return 0;
}

int Input_AdvancePadTimers(uint32_t now)
{
    INPUT_STATE &s = InputState;
    for (int i = 0; i < s.PadCount; ++i)
        for (int m = 0; m < 2; ++m) {
            PAD_MOTOR &motor = s.Pads[i].Motors[m];
            if (!Input_PadHasVibration(&s.Pads[i], m) || !motor.PlayFlag || motor.PlayTime < 0 ||
                now == motor.LastTickTime)
                continue;
            if (now < motor.LastTickTime)  // the clock wrapped
                motor.LastTickTime = now;
            motor.ElapsedTime += static_cast<int>(now - motor.LastTickTime);
            motor.LastTickTime = now;
            if (motor.ElapsedTime >= motor.PlayTime)
                StopPadVibration(i + 1, m);
        }
    return 0;
}

int Input_ResetupJoypads()
{
    const int result = Input_SetupJoypads_Win();
    if (result == 0)
        Log_AddUtf16(L"ジョイパッドの初期化は正常に終了しました\n");
    return result;
}

int Input_RefreshEffects()
{
    return Input_RefreshEffects_Win();
}

int Input_TerminateJoypads()
{
    if (!InputState.Initialised)
        return -1;
    return Input_TerminateJoypads_Win();
}

int Input_PadHasVibration(const JOYPAD_RECORD *pad, int motor)
{
    if (pad->XInputIndex >= 0)
        return 1;
    return pad->Device != nullptr && motor >= 0 && motor < 2 && pad->Motors[motor].Effect != nullptr ? 1 : 0;
}

// ---- Mouse and touch logs ------------------------------------------------------------------

int Input_LogMouseClick(int button, int x, int y)
{
    INPUT_STATE &s = InputState;
    if (s.ClickLogCount < kMouseLogSize)
        s.ClickLog[s.ClickLogCount++] = MOUSE_INPUT_LOG{0, button, x, y, 0};
    return 0;
}

int Input_LogMouseButtonEdge(int button, int x, int y, int logType, int synthetic)
{
    INPUT_STATE &s = InputState;
    if (s.EdgeLogCount >= kMouseLogSize)
        return 0;
    const int slot = Input_EdgeSlot(button);
    // Two presses or two releases in a row get the missing opposite edge in between, so each
    // button's entries keep alternating. The event counts even when the newest entry of its
    // kind was one the log inserted itself.
    if (!synthetic && s.EdgeLastValid[slot] && s.EdgeLast[slot].LogType == logType) {
        Input_AppendEdge(logType == 0 ? 1 : 0, button, -100, -100, 1);
        if (s.EdgeLogCount >= kMouseLogSize)
            return 0;
    }
    Input_AppendEdge(logType, button, x, y, synthetic);
    return 0;
}

int Input_AddTouchData(const TOUCH_INPUT_DATA *data)
{
    INPUT_STATE &s = InputState;
    const TOUCH_INPUT_DATA &d = *data;
    const int count = Input_TouchPointCount(d);
    const bool first = s.TouchFrameCount == 0;
    for (int i = 0; i < count; ++i)
        if (first || !Input_TouchHasId(s.LastTouch, d.Points[i].Id))
            Input_PushTouchRing(s.TouchDowns, &s.TouchDownStart, &s.TouchDownCount, d.Points[i]);
    if (!first)
        for (int i = 0; i < Input_TouchPointCount(s.LastTouch); ++i)
            if (!Input_TouchHasId(d, s.LastTouch.Points[i].Id))
                Input_PushTouchRing(s.TouchUps, &s.TouchUpStart, &s.TouchUpCount, s.LastTouch.Points[i]);
    Input_LogTouchFrame(&d);
    s.LastTouch = d;

    if (count == 0) {
        s.MainTouchDevice = s.MainTouchId = s.MainTouchIndex = -1;
        return 0;
    }
    for (int i = 0; i < count; ++i)
        if (d.Points[i].Device == s.MainTouchDevice && d.Points[i].Id == s.MainTouchId) {
            s.MainTouchIndex = i;
            return 0;
        }
    s.MainTouchDevice = d.Points[0].Device;
    s.MainTouchId = d.Points[0].Id;
    s.MainTouchIndex = 0;
    return 0;
}

int Input_LogTouchFrame(const TOUCH_INPUT_DATA *data)
{
    INPUT_STATE &s = InputState;
    Input_PushTouchRing(s.TouchFrames, &s.TouchFrameStart, &s.TouchFrameCount, *data);
    return 0;
}

int Input_MarkF10Pressed()
{
    InputState.F10Pressed = 1;
    return 0;
}

int Input_ClearF10Pressed()
{
    InputState.F10Pressed = 0;
    return 0;
}

int Input_MarkF12Pressed()
{
    InputState.F12Pressed = 1;
    return 0;
}

int Input_ClearF12Pressed()
{
    InputState.F12Pressed = 0;
    return 0;
}

// ---- Pure helpers --------------------------------------------------------------------------

int Input_HatToDirectionBits(int hat)
{
    for (const HAT_DIRECTION &entry : HatDirectionTable)
        if (entry.Hat == hat)
            return entry.Bits;
    return 0;
}

int Input_PadStateToBits(const PAD_JOY_STATE &state)
{
    int bits = 0;
    if (state.X < 0)
        bits |= 2;
    else if (state.X > 0)
        bits |= 4;
    if (state.Y < 0)
        bits |= 8;
    else if (state.Y > 0)
        bits |= 1;
    bits |= Input_HatToDirectionBits(state.Pov[0]);
    // Bits 4-27 hold buttons 0-23; the mask has no room for the rest.
    for (int i = 0; i < 24; ++i)
        if (state.Buttons[i] & 0x80)
            bits |= 1 << (4 + i);
    return bits;
}

void Input_WriteDefaultKeyMap()
{
    INPUT_STATE &s = InputState;
    MemFill(s.PadKeyMap, 0, sizeof(s.PadKeyMap));
    for (const DEFAULT_KEY_BIT &entry : DefaultPadKeyMap)
        for (int k = 0; k < 2; ++k)
            s.PadKeyMap[0][entry.Bit][k] = entry.Keys[k];
    s.PadKeyMapSet = 1;
}

// ---- Helpers -------------------------------------------------------------------------------

// The common start of the public calls: waits while the window is inactive, then starts
// input on demand. True when the caller must return *result instead of reading.
static bool Input_PublicPrologue(int *result)
{
    Window_WaitWhileInactive();
    if (InputState.Initialised)
        return false;
    *result = Input_EnsureInitialized();
    return true;
}

static void Input_RefreshKeyboardForRead()
{
    Input_UpdateKeyboard(1);
}

static int Input_EdgeSlot(int button)
{
    return button == 2 ? 1 : button == 4 ? 2 : 0;
}

static void Input_AppendEdge(int logType, int button, int x, int y, int synthetic)
{
    INPUT_STATE &s = InputState;
    const MOUSE_INPUT_LOG entry = {logType, button, x, y, synthetic};
    s.EdgeLog[s.EdgeLogCount++] = entry;
    const int slot = Input_EdgeSlot(button);
    s.EdgeLastValid[slot] = 1;
    s.EdgeLast[slot] = entry;
}

// Pushes into one of the touch rings; a full ring loses its oldest entry.
template <typename T> static void Input_PushTouchRing(T *ring, int *start, int *count, const T &item)
{
    if (*count == kTouchRingSize) {
        ring[*start] = item;
        *start = (*start + 1) % kTouchRingSize;
    } else {
        ring[(*start + *count) % kTouchRingSize] = item;
        ++*count;
    }
}

// Contacts are matched by id alone, whatever device reported them.
static bool Input_TouchHasId(const TOUCH_INPUT_DATA &data, int id)
{
    for (int i = 0; i < Input_TouchPointCount(data); ++i)
        if (data.Points[i].Id == id)
            return true;
    return false;
}

static int Input_TouchPointCount(const TOUCH_INPUT_DATA &data)
{
    return data.PointCount < 0 ? 0 : data.PointCount > kTouchMaxPoints ? kTouchMaxPoints : data.PointCount;
}

}  // namespace Nimbal
