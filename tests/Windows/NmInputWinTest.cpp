// The Windows input back end: the key table, the device-reading conversions, pads reached
// through stand-in XInput and joystick entry points, vibration sending, and restarts.
#include "NmInputWin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Nimbal.h"
#include "NmWindow.h"

using namespace Nimbal;

namespace {

// ---- Stand-in XInput pads -----------------------------------------------------------------

struct FakeXInput
{
    // One flag per XInput user 0 to 3; FakeXInputGetState answers only for the flagged ones.
    bool Connected[4];
    // One reading shared by every connected user.
    XINPUT_GAMEPAD Gamepad;
    // Counts each XInputSetState call, so a test can tell whether a vibration was sent.
    int Sends;
    DWORD LastUser;
    XINPUT_VIBRATION LastVibration;
};
// Reset to {} in SetUp, so every user starts unplugged with no sends.
FakeXInput Pads;

DWORD WINAPI FakeXInputGetState(DWORD user, XINPUT_STATE *state)
{
    // A user out of 0 to 3 or not flagged is reported as not connected.
    if (user >= 4 || !Pads.Connected[user])
        return ERROR_DEVICE_NOT_CONNECTED;
    *state = {};
    state->Gamepad = Pads.Gamepad;
    return ERROR_SUCCESS;
}

DWORD WINAPI FakeXInputSetState(DWORD user, XINPUT_VIBRATION *vibration)
{
    ++Pads.Sends;
    Pads.LastUser = user;
    // Keeps the last user and speeds so a test can check what was sent.
    Pads.LastVibration = *vibration;
    return ERROR_SUCCESS;
}

// ---- Stand-in multimedia joysticks, reached through the entry-point table -----------------

JOYINFOEX JoystickReading;
// Only ids below this count answer; setting it to 0 unplugs every stick.
UINT JoystickCount;

MMRESULT WINAPI FakeJoyGetDevCapsW(UINT_PTR id, JOYCAPSW *caps, UINT size)
{
    // A caps size other than sizeof(JOYCAPSW) fails like an unplugged stick.
    if (id >= JoystickCount || size != sizeof(JOYCAPSW))
        return JOYERR_UNPLUGGED;
    *caps = {};
    // Each stick reports a Z axis, a hat and 12 buttons.
    caps->wCaps = JOYCAPS_HASZ | JOYCAPS_HASPOV;
    caps->wNumButtons = 12;
    return JOYERR_NOERROR;
}

MMRESULT WINAPI FakeJoyGetPosEx(UINT id, JOYINFOEX *info)
{
    // A reading whose dwSize is wrong fails like an unplugged stick.
    if (id >= JoystickCount || info->dwSize != sizeof(JOYINFOEX))
        return JOYERR_UNPLUGGED;
    *info = JoystickReading;
    info->dwButtons = 1u << id;  // tells the two sticks apart
    return JOYERR_NOERROR;
}

FARPROC WINAPI LookupWithFakeJoysticks(HMODULE module, LPCSTR name)
{
    // Only the two joystick entry points are replaced; every other name resolves as usual.
    if (std::string(name) == "joyGetDevCapsW")
        return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&FakeJoyGetDevCapsW));
    if (std::string(name) == "joyGetPosEx")
        return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&FakeJoyGetPosEx));
    return GetProcAddress(module, name);
}

// The back end runs for real (DirectInput 8 under this system finds no pads); each test
// ends with input down and the state cleared.
class InputWinTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void SetUp() override
    {
        // Clears all input state so that no earlier test's pads, logs or key map remain.
        InputState = INPUT_STATE{};
        Pads = {};
        // Active, so that vibration sending is not stopped for an inactive window.
        WindowState.Active = 1;
        // Keys come from the system's key state, which only the window's thread reads: without
        // a window the tests' own key bytes stay.
        WindowState.OsCode = 268;
    }
    void TearDown() override
    {
        // Input_Terminate comes first, then the state is cleared, so nothing is left for the next
        // test.
        Input_Terminate();
        InputState = INPUT_STATE{};
    }
    // Starts input, then lets the stand-in XInput report the connected users.
    static void StartWithXInputPads(std::initializer_list<int> users)
    {
        // Users are flagged and the XInput calls replaced only after Input_Initialize;
        // Input_ResetupJoypads then registers them as pads.
        ASSERT_EQ(Input_Initialize(), 0);
        for (int user : users)
            Pads.Connected[user] = true;
        InputState.XInputGetStateProc = reinterpret_cast<InputXInputGetStateProc>(&FakeXInputGetState);
        InputState.XInputSetStateProc = reinterpret_cast<InputXInputSetStateProc>(&FakeXInputSetState);
        ASSERT_EQ(Input_ResetupJoypads(), 0);
    }
    // A fresh device read: the back end reads each pad at most once per clock value.
    static int ReadPad(int inputType)
    {
        // inputType counts from 1; the read time is set one tick behind the clock so the next read
        // goes to the device.
        InputState.Pads[inputType - 1].LastReadTime = WinApi.timeGetTime() - 1;
        return GetJoypadStateBits(inputType);
    }
};

}  // namespace

TEST_F(InputWinTest, VirtualKeysSetTheirKeyCodes)
{
    int rows = 0;
    // The table ends at a 0xFFFF sentinel; 110 rows come before it.
    while (VirtualKeyToKeyCode[rows].VirtualKey != 0xFFFF)
        ++rows;
    EXPECT_EQ(rows, 110);

    struct Case
    {
        int VirtualKey;
        std::vector<int> KeyCodes;
    };
    const Case cases[] = {
        {'Z', {0x2C}},          {'A', {0x1E}},        {'0', {0x0B}},        {'1', {0x02}},
        {VK_DOWN, {0xD0}},      {VK_UP, {0xC8}},      {VK_LEFT, {0xCB}},    {VK_RIGHT, {0xCD}},
        {VK_RETURN, {0x1C, 0x9C}}, {VK_ESCAPE, {0x01}}, {VK_SPACE, {0x39}},  {VK_LSHIFT, {0x2A}},
        {VK_RSHIFT, {0x36}},    {VK_LCONTROL, {0x1D}}, {VK_RCONTROL, {0x9D}}, {VK_NUMPAD2, {0x50}},
        {VK_F1, {0x3B}},        {VK_F11, {0x57}},     {VK_F12, {0x58}},     {VK_OEM_102, {0x2B}},
        {VK_CONVERT, {0x79}},   {VK_NONCONVERT, {0x7B}}, {VK_SHIFT, {}},     {VK_F13, {}},
    };
    for (const Case &c : cases) {
        uint8_t virtualKeys[256] = {};
        // Only this key is down, with the byte 0x81 that should be copied as it stands.
        virtualKeys[c.VirtualKey] = 0x81;
        uint8_t keyState[256];
        // Filled with 0x55 so that any byte left unwritten fails; each unmapped code must come out
        // 0.
        std::memset(keyState, 0x55, sizeof(keyState));
        Input_KeyStateFromVirtualKeys(virtualKeys, keyState);
        for (int code = 0; code < 256; ++code) {
            bool expected = false;
            for (int k : c.KeyCodes)
                expected = expected || k == code;
            EXPECT_EQ(keyState[code], expected ? 0x81 : 0) << std::hex << c.VirtualKey << " -> " << code;
        }
    }
}

TEST_F(InputWinTest, XInputThumbsAndTriggersBecomeAxesOutsideTheDeadZone)
{
    struct Thumb
    {
        int Value, DeadZone, Reverse, Axis;
    };
    const Thumb thumbs[] = {
        {0, kDefaultDeadZone, 0, 0},          {11468, kDefaultDeadZone, 0, 0},  {-11468, kDefaultDeadZone, 0, 0},
        {11469, kDefaultDeadZone, 0, 0},      {16384, kDefaultDeadZone, 0, 230}, {-16384, kDefaultDeadZone, 0, -230},
        {32767, kDefaultDeadZone, 0, 1000},   {-32768, kDefaultDeadZone, 0, -1000}, {32766, kDefaultDeadZone, 0, 999},
        {32767, kDefaultDeadZone, 1, -1000},  {-32768, kDefaultDeadZone, 1, 1000}, {16384, kDefaultDeadZone, 1, -230},
        {16384, 0, 0, 500},                    {100, 0, 0, 3},
    };
    for (const Thumb &t : thumbs)
        EXPECT_EQ(Input_ThumbToAxis(t.Value, t.DeadZone, t.Reverse), t.Axis) << t.Value << " " << t.Reverse;

    struct Triggers
    {
        int Left, Right, Z;
    };
    // Left pushes towards +1000 and right towards -1000; equal pulls cancel, and 89 stays inside
    // the dead zone while 90 gives 6.
    const Triggers triggers[] = {{0, 0, 0},    {255, 255, 0}, {255, 0, 1000}, {0, 255, -1000},
                                 {89, 0, 0},   {90, 0, 6},    {172, 0, 500},  {172, 89, 500}};
    for (const Triggers &t : triggers)
        EXPECT_EQ(Input_TriggersToAxis(t.Left, t.Right, kDefaultDeadZone), t.Z) << t.Left << " " << t.Right;
}

TEST_F(InputWinTest, DPadBitsBecomeOneHatAngle)
{
    // Bits: 1 up, 2 down, 4 left, 8 right; contradictory pairs resolve by the table's order.
    const int cases[][2] = {{0, -1},     {1, 0},      {9, 4500},   {8, 9000},  {0xA, 13500}, {2, 18000},
                            {6, 22500},  {4, 27000},  {5, 31500},  {3, 0},     {0xD, 4500},  {0xC, 9000},
                            {0xF, 4500}, {0xE, 13500}, {0xB, 4500}, {7, 22500}};
    for (const auto &c : cases)
        EXPECT_EQ(Input_DPadToHat(c[0]), c[1]) << c[0];
}

TEST_F(InputWinTest, JoystickAxesAndHatsFollowTheDeadZoneAndCapabilities)
{
    // 0 gives -1000, 65535 gives 1000, and values around the centre 32767 fall in the dead band as
    // 0.
    const int axes[][2] = {{0, -1000}, {32767, 0},  {65535, 1000}, {10650, -500}, {21299, 0},
                           {21300, 0}, {44236, 0},  {44237, 0},    {54886, 500},  {32768, 0}};
    for (const auto &a : axes)
        EXPECT_EQ(Input_JoystickToAxis(static_cast<uint32_t>(a[0]), kDefaultDeadZone), a[1]) << a[0];

    JOYINFOEX info = {};
    info.dwXpos = 0;
    info.dwYpos = 65535;
    info.dwZpos = 65535;
    info.dwRpos = 0;
    info.dwUpos = 0;
    info.dwVpos = 0;
    // Button bits 0 and 23 are set, so those two buttons read 0x80.
    info.dwButtons = 0x800001;
    // Hat angles are in hundredths of a degree, so 9000 is right.
    info.dwPOV = 9000;
    PAD_JOY_STATE state;
    // Without JOYCAPS_HASR the R position is not read, so Rz stays 0.
    Input_ApplyJoystickReading(info, JOYCAPS_HASZ | JOYCAPS_HASPOV, kDefaultDeadZone, &state);
    EXPECT_EQ(state.X, -1000);
    EXPECT_EQ(state.Y, 1000);
    EXPECT_EQ(state.Z, 1000);
    EXPECT_EQ(state.Rz, 0) << "no rudder";
    EXPECT_EQ(state.Rx, 0);
    EXPECT_EQ(state.Buttons[0], 0x80);
    EXPECT_EQ(state.Buttons[23], 0x80);
    EXPECT_EQ(state.Buttons[1], 0);
    EXPECT_EQ(state.Pov[0], 9000);
    // Only one hat is filled; the second reads -1, centred.
    EXPECT_EQ(state.Pov[1], -1);
    Input_ApplyJoystickReading(info, JOYCAPS_HASZ, kDefaultDeadZone, &state);
    EXPECT_EQ(state.Pov[0], -1) << "a stick without a hat";
    info.dwPOV = 0xFFFF;
    // With HASR the R position 0 gives Rz -1000; without HASZ the Z axis reads 0.
    Input_ApplyJoystickReading(info, JOYCAPS_HASPOV | JOYCAPS_HASR | JOYCAPS_HASU | JOYCAPS_HASV, kDefaultDeadZone, &state);
    EXPECT_EQ(state.Pov[0], -1) << "a centred hat";
    EXPECT_EQ(state.Rz, -1000);
    EXPECT_EQ(state.Z, 0);
}

TEST_F(InputWinTest, XInputPadsRegisterFirstAndReadThroughTheStateCalls)
{
    // Users 0 and 2 become pads 0 and 1 in registration order, each keeping its user index.
    StartWithXInputPads({0, 2});
    ASSERT_EQ(InputState.PadCount, 2);
    EXPECT_EQ(InputState.XInputPadCount, 2);
    EXPECT_EQ(InputState.Pads[0].XInputIndex, 0);
    EXPECT_EQ(InputState.Pads[1].XInputIndex, 2);
    EXPECT_EQ(InputState.Pads[1].ButtonCount, 16);
    EXPECT_EQ(InputState.Pads[1].DeadZone, kDefaultDeadZone);
    EXPECT_STREQ(InputState.Pads[0].InstanceName, L"Controller (XBOX 360 For Windows)");
    EXPECT_EQ(GetJoypadStateBits(1), 0) << "at rest nothing is set";
    // Only two pads were registered, so input type 3 reads nothing.
    EXPECT_EQ(GetJoypadStateBits(3), 0) << "pad 3 does not exist";

    Pads.Gamepad.sThumbLX = 32767;
    Pads.Gamepad.sThumbLY = 32767;  // up
    Pads.Gamepad.wButtons = XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_START | XINPUT_GAMEPAD_RIGHT_THUMB;
    // Stick right gives 4, stick up gives 8 (Y is inverted to -1000), A gives 0x10, START bit 11,
    // right thumb bit 13.
    EXPECT_EQ(ReadPad(1), 4 | 8 | 0x10 | (1 << 11) | (1 << 13));
    const JOYPAD_RECORD &pad = InputState.Pads[0];
    EXPECT_EQ(pad.State.X, 1000);
    EXPECT_EQ(pad.State.Y, -1000);
    EXPECT_EQ(pad.XInputState.Buttons[12], 1) << "raw bit 12 is A";
    EXPECT_EQ(pad.XInputState.ThumbLY, 32767);

    Pads.Gamepad = {};
    Pads.Gamepad.wButtons = XINPUT_GAMEPAD_DPAD_DOWN | XINPUT_GAMEPAD_DPAD_RIGHT;
    Pads.Gamepad.sThumbLX = -11468;
    // DPAD down and right give hat 13500, which sets down (1) and right (4); -11468 is inside the
    // dead zone.
    EXPECT_EQ(ReadPad(2), 5) << "hat 13500 with the stick inside the dead zone";
    EXPECT_EQ(InputState.Pads[1].State.Pov[0], 13500);

    // A pad that stops answering keeps its axes and buttons; only its hats centre.
    Pads.Connected[2] = false;
    EXPECT_EQ(ReadPad(2), 0);
    EXPECT_EQ(InputState.Pads[1].State.Pov[0], -1);
    EXPECT_EQ(InputState.Pads[1].XInputState.Buttons[1], 0);

    // With the keyboard flag a pad reading and its mapped keys add up.
    Pads.Gamepad = {};
    Pads.Gamepad.wButtons = XINPUT_GAMEPAD_B;
    // VK_LEFT's key code, which the pad key map turns into left (2) only when the keyboard flag is
    // asked for.
    InputState.KeyState[0xCB] = 0x80;
    EXPECT_EQ(ReadPad(1), 0x20) << "no keyboard flag, no keys";
    // Forces a fresh device read, since GetJoypadStateBits is called directly here.
    InputState.Pads[0].LastReadTime = WinApi.timeGetTime() - 1;
    // 0x1001 is pad 1 with the keyboard flag: B (0x20) plus the mapped left key (2).
    EXPECT_EQ(GetJoypadStateBits(0x1001), 0x20 | 2);
}

TEST_F(InputWinTest, XInputVibrationIsSentWhenItChangesAndWhenItGrowsStale)
{
    StartWithXInputPads({1});
    ASSERT_EQ(InputState.PadCount, 1);
    PAD_MOTOR *motors = InputState.Pads[0].Motors;
    const uint32_t t = 100000;
    // The idle pass may send; later counts are measured from afterIdle.
    Input_SendPadEffects_Win(t);
    const int afterIdle = Pads.Sends;

    // A vibration starts by setting the motor's fields.
    motors[0].PlayFlag = 1;
    // Power runs to 10000: 5000 becomes 32767 and 10000 becomes 65535 in the XInput speeds.
    motors[0].Power = 5000;
    motors[0].PlayTime = -1;
    motors[1].PlayFlag = 1;
    motors[1].Power = 10000;
    motors[1].PlayTime = -1;
    Input_SendPadEffects_Win(t + 1);
    ASSERT_EQ(Pads.Sends, afterIdle + 1);
    EXPECT_EQ(Pads.LastUser, 1u);
    EXPECT_EQ(Pads.LastVibration.wLeftMotorSpeed, 32767);
    EXPECT_EQ(Pads.LastVibration.wRightMotorSpeed, 65535);
    EXPECT_EQ(motors[0].AppliedPower, 5000);
    EXPECT_EQ(motors[0].LastApplyTime, t + 1);

    // Same power a tick later: no send.
    Input_SendPadEffects_Win(t + 2);
    EXPECT_EQ(Pads.Sends, afterIdle + 1) << "nothing changed";
    // 1001 ms after the send at t + 1, the same speeds are sent again.
    Input_SendPadEffects_Win(t + 1002);
    EXPECT_EQ(Pads.Sends, afterIdle + 2) << "more than a second since the last send";

    // Inactive and not running in the background: the motors are stopped once.
    WindowState.Active = 0;
    const int alwaysRun = GetRunWhenInactive();
    SetRunWhenInactive(0);
    // The stop goes out once with both speeds at 0; the next frame sends nothing.
    Input_SendPadEffects_Win(t + 1003);
    EXPECT_EQ(Pads.Sends, afterIdle + 3);
    EXPECT_EQ(Pads.LastVibration.wLeftMotorSpeed, 0);
    EXPECT_EQ(Pads.LastVibration.wRightMotorSpeed, 0);
    Input_SendPadEffects_Win(t + 1004);
    EXPECT_EQ(Pads.Sends, afterIdle + 3);
    // Running in the background the pad is fed every frame.
    SetRunWhenInactive(1);
    // With background running on, each frame sends, so two calls add two sends and the right motor
    // is at full speed again.
    Input_SendPadEffects_Win(t + 1005);
    Input_SendPadEffects_Win(t + 1006);
    EXPECT_EQ(Pads.Sends, afterIdle + 5);
    EXPECT_EQ(Pads.LastVibration.wRightMotorSpeed, 65535);
    SetRunWhenInactive(alwaysRun);
    WindowState.Active = 1;

    // Stops motor 1 of pad 1 and sends at once; motor 0 keeps its speed.
    EXPECT_EQ(StopPadVibration(1, 1), 0);
    EXPECT_EQ(motors[1].PlayFlag, 0);
    EXPECT_EQ(Pads.LastVibration.wLeftMotorSpeed, 32767);
    EXPECT_EQ(Pads.LastVibration.wRightMotorSpeed, 0) << "the stop is sent at once";
}

TEST_F(InputWinTest, WithoutDirectInputJoysticksFollowTheXInputPads)
{
    WinApi_Release();
    // Reloads the entry-point table so that joystick calls reach the fakes.
    WinApi_SetLoader(nullptr, LookupWithFakeJoysticks);
    WinApi_Load();
    JoystickCount = 2;
    JoystickReading = {};
    JoystickReading.dwSize = sizeof(JOYINFOEX);
    JoystickReading.dwXpos = 65535;
    JoystickReading.dwYpos = 32767;
    JoystickReading.dwZpos = 0;
    JoystickReading.dwPOV = 18000;
    // Set before Input_Initialize, so no DirectInput device is created and the multimedia sticks
    // are enumerated instead.
    InputState.NoDirectInput = 1;

    ASSERT_EQ(Input_Initialize(), 0);
    EXPECT_EQ(InputState.DirectInput, NoDirectInputMark());
    ASSERT_EQ(InputState.PadCount, 2);
    // No XInput user answers here, so the pad is a plain joystick with index -1.
    EXPECT_EQ(InputState.Pads[0].XInputIndex, -1);
    EXPECT_EQ(InputState.Pads[1].ButtonCount, 12);
    EXPECT_EQ(InputState.Pads[1].JoyCaps, JOYCAPS_HASZ | JOYCAPS_HASPOV);
    // X 65535 gives right (4), hat 18000 gives down (1), and FakeJoyGetPosEx sets button 0 for
    // stick 0 (0x10).
    EXPECT_EQ(ReadPad(1), 4 | 1 | 0x10) << "right, hat down, button 0 of stick 0";
    EXPECT_EQ(ReadPad(2), 4 | 1 | 0x20) << "button 1 of stick 1";
    // A Z position of 0 maps to -1000.
    EXPECT_EQ(InputState.Pads[1].State.Z, -1000);
    EXPECT_EQ(Input_PadHasVibration(&InputState.Pads[0], 0), 0);

    JoystickCount = 0;  // unplugged: the reading is cleared
    // A failed reading clears the pad, and its hat goes back to -1.
    EXPECT_EQ(ReadPad(1), 0);
    EXPECT_EQ(InputState.Pads[0].State.Pov[0], -1);

    EXPECT_EQ(Input_Terminate(), 0);
    EXPECT_EQ(InputState.DirectInput, nullptr);
    // Restores the default loader so later tests resolve the real entry points.
    WinApi_Release();
    WinApi_SetLoader(nullptr, nullptr);
    WinApi_Load();
}

TEST_F(InputWinTest, RestartKeepsTheKeyMapAndDeadZoneAndClearsTheRest)
{
    ASSERT_EQ(Input_Initialize(), 0);
    // Input_Initialize fills the default key map and dead zone; both are then changed and must
    // survive the restart.
    EXPECT_EQ(InputState.PadKeyMap[0][4][0], 0x2C);
    EXPECT_EQ(InputState.DeadZone, kDefaultDeadZone);
    InputState.PadKeyMap[0][4][0] = 0x2D;
    InputState.PadKeyMap[3][0][1] = 0x1F;
    InputState.DeadZone = 1000;
    // One click and one button edge are logged so that the restart has logs to clear.
    Input_LogMouseClick(1, 1, 1);
    Input_LogMouseButtonEdge(1, 1, 1, 0, 0);

    ASSERT_EQ(Input_Terminate(), 0);
    EXPECT_EQ(InputState.Initialised, 0);
    EXPECT_EQ(InputState.DirectInput, nullptr);
    ASSERT_EQ(Input_Initialize(), 0);
    EXPECT_EQ(InputState.PadKeyMap[0][4][0], 0x2D);
    EXPECT_EQ(InputState.PadKeyMap[3][0][1], 0x1F);
    EXPECT_EQ(InputState.DeadZone, 1000);
    EXPECT_EQ(InputState.ClickLogCount, 0);
    EXPECT_EQ(InputState.EdgeLogCount, 0);
    EXPECT_EQ(InputState.EdgeLastValid[0], 0);
    // The restart creates DirectInput again.
    EXPECT_NE(InputState.DirectInput, nullptr);
}

TEST_F(InputWinTest, DeviceListTellsNoUnknownProductApart)
{
    GUID product = {};
    product.Data1 = 0x12345678;
    // A GUID that matches no known product is not taken as an XInput pad.
    EXPECT_EQ(Input_DeviceIsXInputPad_Win(&product), 0);
}
