// The Windows input back end: start-up and shut-down of XInput and DirectInput 8, keyboard
// and pad reads, pad vibration and device re-acquisition. Pads are enumerated in
// NmInputPadWin.cpp.
#include "NmInputWin.h"

#include "NmCRuntime.h"
#include "NmLog.h"
#include "NmSystem.h"
#include "NmTimer.h"
#include "NmWinAPI.h"
#include "NmWindow.h"
#include "Nimbal.h"

namespace Nimbal {

// DIJOYSTATE readings are copied byte for byte into a pad's State by Input_ReadDirectInputPad, so
// the two layouts must have the same size or the build stops.
static_assert(sizeof(PAD_JOY_STATE) == sizeof(DIJOYSTATE), "a pad state is read whole from the device");
// These records are passed by address to joyGetDevCapsW and joyGetPosEx, which expect exactly
// these sizes.
static_assert(sizeof(JOYCAPSW) == 728 && sizeof(JOYINFOEX) == 52, "joystick records of the documented sizes");

// Read by Input_KeyStateFromVirtualKeys, which applies every row up to the 0xFFFF end row. A
// virtual key listed twice therefore fills both of its key codes.
const VIRTUAL_KEY_CODE VirtualKeyToKeyCode[] = {
    {0x41, 0x1E}, {0x42, 0x30}, {0x43, 0x2E}, {0x44, 0x20}, {0x45, 0x12}, {0x46, 0x21}, {0x47, 0x22},
    {0x48, 0x23}, {0x49, 0x17}, {0x4A, 0x24}, {0x4B, 0x25}, {0x4C, 0x26}, {0x4D, 0x32}, {0x4E, 0x31},
    {0x4F, 0x18}, {0x50, 0x19}, {0x51, 0x10}, {0x52, 0x13}, {0x53, 0x1F}, {0x54, 0x14}, {0x55, 0x16},
    {0x56, 0x2F}, {0x57, 0x11}, {0x58, 0x2D}, {0x59, 0x15}, {0x5A, 0x2C}, {0x30, 0x0B}, {0x31, 0x02},
    {0x32, 0x03}, {0x33, 0x04}, {0x34, 0x05}, {0x35, 0x06}, {0x36, 0x07}, {0x37, 0x08}, {0x38, 0x09},
    {0x39, 0x0A}, {0x25, 0xCB}, {0x26, 0xC8}, {0x27, 0xCD}, {0x28, 0xD0}, {0xBB, 0x27}, {0xBA, 0x92},
    {0xDB, 0x1A}, {0xDD, 0x1B}, {0xC0, 0x91}, {0xE2, 0x2B}, {0xBC, 0x33}, {0xDE, 0x90}, {0xDF, 0x29},
    {0xBD, 0x0C}, {0xDC, 0x7D}, {0xBE, 0x34}, {0xBF, 0x35}, {0x2E, 0xD3}, {0x1B, 0x01}, {0x20, 0x39},
    {0x08, 0x0E}, {0x09, 0x0F}, {0x0D, 0x1C}, {0x90, 0x45}, {0x60, 0x52}, {0x61, 0x4F}, {0x62, 0x50},
    {0x63, 0x51}, {0x64, 0x4B}, {0x65, 0x4C}, {0x66, 0x4D}, {0x67, 0x47}, {0x68, 0x48}, {0x69, 0x49},
    {0x6A, 0x37}, {0x6B, 0x4E}, {0x6D, 0x4A}, {0x6E, 0x53}, {0x6F, 0xB5}, {0x0D, 0x9C}, {0xA0, 0x2A},
    {0xA1, 0x36}, {0xA2, 0x1D}, {0xA3, 0x9D}, {0x21, 0xC9}, {0x22, 0xD1}, {0x23, 0xCF}, {0x24, 0xC7},
    {0x2D, 0xD2}, {0xA4, 0x38}, {0xA5, 0xB8}, {0x91, 0x46}, {0x5D, 0xDD}, {0x14, 0x3A}, {0x2C, 0xB7},
    {0x13, 0xC5}, {0x5B, 0xDB}, {0x5C, 0xDC}, {0xF4, 0x94}, {0x1C, 0x79}, {0x1D, 0x7B}, {0xF2, 0x70},
    {0x70, 0x3B}, {0x71, 0x3C}, {0x72, 0x3D}, {0x73, 0x3E}, {0x74, 0x3F}, {0x75, 0x40}, {0x76, 0x41},
    {0x77, 0x42}, {0x78, 0x43}, {0x79, 0x44}, {0x7A, 0x57}, {0x7B, 0x58}, {0xFFFF, 0},
};

namespace {

// Guards the back end's start-up against running again from a message it serves.
int InitBusy = 0;

// XInput stays loaded from its first load to the end of the process: the library runs a
// device thread of its own, which can still be inside it when the library is freed.
HMODULE XInputLibrary = nullptr;

// The names are tried in this order, and the first library that loads is kept.
const wchar_t *const XInputLibraryNames[] = {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll"};

// XInput's button masks for pad buttons 0-9.
const WORD XInputButtonMasks[10] = {
    XINPUT_GAMEPAD_A,           XINPUT_GAMEPAD_B,          XINPUT_GAMEPAD_X,           XINPUT_GAMEPAD_Y,
    XINPUT_GAMEPAD_LEFT_SHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER, XINPUT_GAMEPAD_BACK, XINPUT_GAMEPAD_START,
    XINPUT_GAMEPAD_LEFT_THUMB,  XINPUT_GAMEPAD_RIGHT_THUMB,
};

// D-pad bits to a hat angle: the first row whose masked bits match wins.
struct DPAD_HAT
{
    // The D-pad bits that this row examines.
    int Mask;
    // The value those examined bits must have for this row to match.
    int Bits;
    // The angle in hundredths of a degree, as DirectInput reports its hats.
    int Hat;
};
// Example with 1 up, 2 down, 4 left, 8 right. For up+right (9), the first row tests 9 & 0xD = 9,
// not 1, so it fails; the second tests 9 & 9 = 9 and gives 4500. For up+down (3), the first row
// already matches, so the result is 0. For 0, no row matches and the result is -1.
const DPAD_HAT DPadHatTable[] = {
    {0xD, 1, 0},     {9, 9, 4500},    {0xB, 8, 9000},  {0xA, 0xA, 13500},
    {0xE, 2, 18000}, {6, 6, 22500},   {7, 4, 27000},   {5, 5, 31500},
};

// A pad motor's applied state is resent when it is older than this.
constexpr uint32_t kEffectStaleMs = 1000;

}  // namespace

static void Input_ClearForInitialize();
static void Input_LoadXInput();
static int Input_CreateDirectInput();
static void Input_SetupMouseDevice();
static void Input_SetupKeyboardDevice();
static void Input_SetupWithoutDirectInput();
static int Input_ReadXInputPad(int pad, uint32_t now);
static int Input_ReadJoystickPad(int pad, uint32_t now);
static int Input_ReadDirectInputPad(int pad, uint32_t now);
static int Input_PumpForDevice(int pad);
static bool Input_EventSignalled(void *event);
static HRESULT Input_SetEffectMagnitude(IDirectInputEffect *effect, int magnitude, DWORD flags);
static void Input_SendXInputEffects(JOYPAD_RECORD &pad, uint32_t now, bool active, bool runWhenInactive);
static void Input_SendDirectInputEffects(JOYPAD_RECORD &pad, uint32_t now, bool active);

// DirectInput holds one of three things: nullptr before start-up and after shut-down, the
// no-DirectInput mark after a start-up without it, or a live object.
bool Input_HasDirectInput_Win()
{
    return InputState.DirectInput != nullptr && InputState.DirectInput != NoDirectInputMark();
}

// ---- Start-up and shut-down ----------------------------------------------------------------

int Input_Initialize_Win()
{
    INPUT_STATE &s = InputState;
    // A non-null DirectInput means start-up already ran; this includes the no-DirectInput mark,
    // which makes a second call do nothing until Input_Terminate_Win clears it.
    if (s.DirectInput != nullptr || InitBusy)
        return 0;
    // Set before anything pumps messages, so a start-up call made from a served message returns at
    // once.
    InitBusy = 1;
    WinApi_EnsureLoaded();
    Input_ClearForInitialize();
    Input_LoadXInput();
    // On failure Input_CreateDirectInput sets NoDirectInput and undoes its own log indent. On
    // success the indent is left open and is closed by the Log_Unindent below.
    if (!s.NoDirectInput && Input_CreateDirectInput() == 0) {
        System_PumpMessages();
        Input_ResetupJoypads();
        Input_SetupMouseDevice();
        Input_SetupKeyboardDevice();
        Log_Unindent();
        Log_AddUtf16(L"DirectInput 関連の初期化は正常に終了しました\n");
    } else {
        // Also reached when NoDirectInput was already set before the call; in that case
        // DirectInput is never tried.
        Input_SetupWithoutDirectInput();
    }
    // The key map survives Input_ClearForInitialize, so a map set before start-up is kept and the
    // default is written only when none exists.
    if (!s.PadKeyMapSet)
        Input_WriteDefaultKeyMap();
    InitBusy = 0;
    return 0;
}

int Input_Terminate_Win()
{
    INPUT_STATE &s = InputState;
    // Nothing started, or already shut down: repeated calls do nothing.
    if (s.DirectInput == nullptr)
        return 0;
    WinApi_EnsureLoaded();
    // A start-up without DirectInput has no devices to release; clearing the mark allows a later
    // start-up.
    if (s.DirectInput == NoDirectInputMark()) {
        Log_AddUtf16(L"入力関連の終了処理... 完了\n");
        s.DirectInput = nullptr;
        return 0;
    }
    Log_AddUtf16(L"DirectInput 関連の終了処理... 完了\n");
    // Pads go first and the DirectInput object last, because every device was created from that
    // object.
    Input_TerminateJoypads_Win();
    if (s.KeyboardDevice) {
        // Notification is detached before the event handle is closed below, so the device never
        // signals a closed handle.
        s.KeyboardDevice->SetEventNotification(nullptr);
        s.KeyboardDevice->Unacquire();
        s.KeyboardDevice->Release();
        s.KeyboardDevice = nullptr;
    }
    if (s.KeyboardEvent) {
        WinApi.CloseHandle(s.KeyboardEvent);
        s.KeyboardEvent = nullptr;
    }
    if (s.MouseDevice) {
        s.MouseDevice->Unacquire();
        s.MouseDevice->Release();
        s.MouseDevice = nullptr;
    }
    s.DirectInput->Release();
    s.DirectInput = nullptr;
    // The library itself stays loaded (see XInputLibrary).
    s.XInputModule = nullptr;
    s.XInputGetStateProc = nullptr;
    s.XInputSetStateProc = nullptr;
    return 0;
}

// ---- Reading -------------------------------------------------------------------------------

int Input_UpdateKeyboard_Win(int pump)
{
    INPUT_STATE &s = InputState;
    WinApi_EnsureLoaded();
    const uint32_t now = WinApi.timeGetTime();
    // Falls back to the system key state when DirectInput is off, when there is no keyboard
    // device, or at OsCode 264 and above.
    if (s.NoDirectInput || !s.KeyboardDevice || WindowState.OsCode >= 264) {
        // The system's key state belongs to the thread that serves the window's messages.
        if (WinApi.GetCurrentThreadId() != WindowState.MainThreadId || now == s.KeyboardReadTime)
            return 0;
        // The read time is stamped before pumping, so a call made again from a pumped message in
        // the same millisecond returns 0.
        s.KeyboardReadTime = now;
        if (pump == 1 && System_PumpMessages() != 0)
            return 0;
        BYTE virtualKeys[256];
        // On failure the previous KeyState is left as it was.
        if (!WinApi.GetKeyboardState(virtualKeys))
            return 0;
        Input_KeyStateFromVirtualKeys(virtualKeys, s.KeyState);
        static const int MouseVirtualKeys[5] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_XBUTTON1, VK_XBUTTON2};
        // At OsCode 264 or above the two extra mouse buttons are also reported; below that,
        // buttons 3 and 4 always read 0.
        const int buttons = WindowState.OsCode >= 264 ? 5 : 3;
        for (int i = 0; i < 5; ++i)
            s.MouseButtons[i] = i < buttons && (virtualKeys[MouseVirtualKeys[i]] & 0x80) ? 1 : 0;
        s.MouseButtonsValid = 1;
        // Returns 1 only when KeyState was refreshed, and 0 when the read was skipped or failed.
        return 1;
    }

    // At most one read per millisecond, unless the device's event says new input has arrived
    // since.
    if (now == s.KeyboardReadTime && !Input_EventSignalled(s.KeyboardEvent))
        return 0;
    if (pump == 1 && System_PumpMessages() != 0)
        return 0;
    // The pumped messages may have taken the devices down.
    if (!Input_HasDirectInput_Win() || !s.KeyboardDevice)
        return 0;
    // If the first read fails, the device is acquired once more and read again. KeyState is left
    // unstamped when both attempts fail.
    if (FAILED(s.KeyboardDevice->GetDeviceState(256, s.KeyState)) &&
        (FAILED(s.KeyboardDevice->Acquire()) || FAILED(s.KeyboardDevice->GetDeviceState(256, s.KeyState))))
        return 0;
    s.KeyboardReadTime = now;
    // The event is manual-reset, so it stays signalled until it is reset here, after a successful
    // read.
    if (Input_EventSignalled(s.KeyboardEvent))
        WinApi.ResetEvent(s.KeyboardEvent);
    // The device reports both shift keys as the left one; the system tells them apart.
    BYTE virtualKeys[256];
    if (WinApi.GetKeyboardState(virtualKeys))
        s.KeyState[0x36] = virtualKeys[VK_RSHIFT];
    return 1;
}

int Input_UpdateJoypad_Win(int pad)
{
    INPUT_STATE &s = InputState;
    // -1 only for a pad index outside the current pad list; the readers return 0.
    if (pad < 0 || pad >= s.PadCount)
        return -1;
    WinApi_EnsureLoaded();
    const uint32_t now = WinApi.timeGetTime();
    if (s.Pads[pad].XInputIndex >= 0)
        return Input_ReadXInputPad(pad, now);
    // A pad without a device is read through the joystick calls only when DirectInput is off;
    // otherwise it is left as it is.
    if (s.Pads[pad].Device == nullptr)
        return s.NoDirectInput ? Input_ReadJoystickPad(pad, now) : 0;
    return Input_ReadDirectInputPad(pad, now);
}

void Input_KeyStateFromVirtualKeys(const uint8_t virtualKeys[256], uint8_t keyState[256])
{
    MemFill(keyState, 0, 256);
    // Every key code in the table is below 256, so the writes stay inside keyState.
    for (const VIRTUAL_KEY_CODE *row = VirtualKeyToKeyCode; row->VirtualKey != 0xFFFF; ++row)
        keyState[row->KeyCode] = virtualKeys[row->VirtualKey];
}

int Input_ThumbToAxis(int value, int deadZone, int reverse)
{
    // Example: deadZone 16384 gives d = (16384 x 32767) >> 16 = 8191. Then a value of 20000 gives
    // (20000 - 8191) x 1000 / (32767 - 8191) = 480.
    const int d = (deadZone * 32767) >> 16;
    int axis;
    // The two extremes are pinned so that full deflection reads exactly plus or minus 1000.
    if (value == -32768)
        axis = -1000;
    else if (value == 32767)
        axis = 1000;
    else if (value < -d)
        axis = (value + d) * 1000 / (32767 - d);
    else if (value > d)
        axis = (value - d) * 1000 / (32767 - d);
    else
        axis = 0;
    return reverse ? -axis : axis;
}

int Input_TriggersToAxis(int left, int right, int deadZone)
{
    // Example: deadZone 16384 gives t = (16384 x 255) >> 16 = 63. A left trigger at 255 gives 192
    // x 1000 / 192 = 1000.
    const int t = (deadZone * 255) >> 16;
    int z = 0;
    if (left > t)
        z = (left - t) * 1000 / (255 - t);
    if (right > t)
        z += (t - right) * 1000 / (255 - t);
    return z;
}

int Input_DPadToHat(int bits)
{
    for (const DPAD_HAT &row : DPadHatTable)
        if ((bits & row.Mask) == row.Bits)
            return row.Hat;
    return -1;
}

void Input_ApplyXInputGamepad(const XINPUT_GAMEPAD &gamepad, int deadZone, JOYPAD_RECORD *pad)
{
    PAD_XINPUT_STATE &raw = pad->XInputState;
    // All 16 bits are kept raw, including the D-pad bits and bits with no named button.
    for (int bit = 0; bit < 16; ++bit)
        raw.Buttons[bit] = (gamepad.wButtons >> bit) & 1;
    raw.LeftTrigger = gamepad.bLeftTrigger;
    raw.RightTrigger = gamepad.bRightTrigger;
    raw.ThumbLX = gamepad.sThumbLX;
    raw.ThumbLY = gamepad.sThumbLY;
    raw.ThumbRX = gamepad.sThumbRX;
    raw.ThumbRY = gamepad.sThumbRY;

    PAD_JOY_STATE &state = pad->State;
    state.X = Input_ThumbToAxis(gamepad.sThumbLX, deadZone, 0);
    state.Y = Input_ThumbToAxis(gamepad.sThumbLY, deadZone, 1);
    state.Rx = Input_ThumbToAxis(gamepad.sThumbRX, deadZone, 0);
    state.Ry = Input_ThumbToAxis(gamepad.sThumbRY, deadZone, 1);
    state.Z = Input_TriggersToAxis(gamepad.bLeftTrigger, gamepad.bRightTrigger, deadZone);
    // Pressed is 0x80, the same as in DirectInput readings, so readers of State see both kinds of
    // pad alike.
    for (int i = 0; i < 10; ++i)
        state.Buttons[i] = (gamepad.wButtons & XInputButtonMasks[i]) ? 0x80 : 0;
    // The low four button bits are the D-pad.
    state.Pov[0] = Input_DPadToHat(gamepad.wButtons & 0xF);
    // An XInput pad has one hat; the other three always read centred.
    state.Pov[1] = state.Pov[2] = state.Pov[3] = -1;
}

int Input_JoystickToAxis(uint32_t value, int deadZone)
{
    // Example: deadZone 16384 gives d = (16384 << 15) >> 16 = 8192 and r = 24576. Values from
    // 24576 to 40960 read 0. A value of 12288 gives -(24576 - 12288) x 1000 / 24576 = -500.
    const uint32_t d = (static_cast<uint32_t>(deadZone) << 15) >> 16;
    const uint32_t r = 32768 - d;
    // Both ends and the centre value are pinned. Without this, 65535 would compute to 999 rather
    // than 1000.
    if (value == 0)
        return -1000;
    if (value == 32767)
        return 0;
    if (value == 65535)
        return 1000;
    if (value < r)
        return -static_cast<int>((r - value) * 1000 / r);
    if (value <= 32768 + d)
        return 0;
    // Example with d = 8192: a value of 49152 gives ((49152 - 8192) x 1000 - 32768000) / 24576 =
    // 333.
    return static_cast<int>(((value - d) * 1000 - 32768000u) / r);
}

void Input_ApplyJoystickReading(const JOYINFOEX &info, int caps, int deadZone, PAD_JOY_STATE *state)
{
    state->X = Input_JoystickToAxis(info.dwXpos, deadZone);
    state->Y = Input_JoystickToAxis(info.dwYpos, deadZone);
    // Axes the joystick lacks, according to its capability bits, read 0 rather than whatever the
    // reading holds.
    state->Z = (caps & JOYCAPS_HASZ) ? Input_JoystickToAxis(info.dwZpos, deadZone) : 0;
    state->Rz = (caps & JOYCAPS_HASR) ? Input_JoystickToAxis(info.dwRpos, deadZone) : 0;
    state->Rx = (caps & JOYCAPS_HASU) ? Input_JoystickToAxis(info.dwUpos, deadZone) : 0;
    state->Ry = (caps & JOYCAPS_HASV) ? Input_JoystickToAxis(info.dwVpos, deadZone) : 0;
    // Only the first 24 button bits are copied.
    for (int i = 0; i < 24; ++i)
        state->Buttons[i] = (info.dwButtons & (1u << i)) ? 0x80 : 0;
    // 0xFFFF in dwPOV means centred, so it becomes -1, as does any reading from a joystick without
    // a hat.
    state->Pov[0] = (info.dwPOV == 0xFFFF || !(caps & JOYCAPS_HASPOV)) ? -1 : static_cast<int>(info.dwPOV);
    state->Pov[1] = state->Pov[2] = state->Pov[3] = -1;
}

void Input_ClearPadState(PAD_JOY_STATE *state)
{
    *state = PAD_JOY_STATE{};
    // Zero-filling alone would read as a hat pushed to angle 0, so every hat is set to -1 for
    // centred.
    for (int32_t &hat : state->Pov)
        hat = -1;
}

// ---- Vibration and acquisition -------------------------------------------------------------

int Input_RefreshEffects_Win()
{
    WinApi_EnsureLoaded();
    // The current millisecond count becomes the `now` against which motor staleness is measured.
    return Input_SendPadEffects_Win(static_cast<uint32_t>(GetMilliCount()));
}

int Input_SendPadEffects_Win(uint32_t now)
{
    INPUT_STATE &s = InputState;
    // Goes on when DirectInput is in use, or when it is off on purpose so that XInput pads still
    // vibrate. It stops when DirectInput was expected but is not running.
    if (!s.NoDirectInput && !Input_HasDirectInput_Win())
        return 0;
    // While the window is inactive, XInput pads keep their motors running only if the program runs
    // in the background. DirectInput motors stop regardless.
    const bool runWhenInactive = GetRunWhenInactive() != 0;
    const bool active = WindowState.Active != 0;
    for (int i = 0; i < s.PadCount; ++i) {
        JOYPAD_RECORD &pad = s.Pads[i];
        // Pads with neither an XInput index nor a device, such as joystick-call pads, have no
        // motors to drive.
        if (pad.XInputIndex >= 0)
            Input_SendXInputEffects(pad, now, active, runWhenInactive);
        else if (pad.Device)
            Input_SendDirectInputEffects(pad, now, active);
    }
    return 0;
}

int Input_RefreshAcquire_Win()
{
    INPUT_STATE &s = InputState;
    if (!Input_HasDirectInput_Win())
        return 0;
    HWND window = WindowState.MainWindow;
    for (int i = 0; i < s.PadCount; ++i) {
        IDirectInputDevice8W *device = s.Pads[i].Device;
        if (!device)
            continue;
        // DirectInput only lets a device change its cooperative level while it is unacquired.
        device->Unacquire();
        // Exclusive foreground access is tried only while the window is active; otherwise, or if
        // it is refused, shared background access is used.
        if (!WindowState.Active || FAILED(device->SetCooperativeLevel(window, DISCL_FOREGROUND | DISCL_EXCLUSIVE)))
            device->SetCooperativeLevel(window, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
        // If acquiring fails even then, the device falls back to shared background access for one
        // more try.
        if (FAILED(device->Acquire())) {
            device->SetCooperativeLevel(window, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
            device->Acquire();
        }
    }
    // The keyboard keeps the level it was given at set-up and is only re-acquired.
    if (s.KeyboardDevice) {
        s.KeyboardDevice->Unacquire();
        s.KeyboardDevice->Acquire();
    }
    return 0;
}

// ---- Helpers -------------------------------------------------------------------------------

// Clears the state for a new start, keeping what outlives it: the initialised flag, the dead
// zone, the key map and whether DirectInput is unavailable.
static void Input_ClearForInitialize()
{
    INPUT_STATE &s = InputState;
    // Only these fields and the key map survive the fill below; every other field, including
    // device pointers and pad count, starts from zero.
    const int initialised = s.Initialised, deadZoneSet = s.DeadZoneSet, deadZone = s.DeadZone;
    const int mapSet = s.PadKeyMapSet, noDirectInput = s.NoDirectInput;
    int map[kPadMax][kPadMapBits][kPadMapKeys];
    MemCopy(map, s.PadKeyMap, sizeof(map));
    MemFill(&s, 0, sizeof(s));
    s.Initialised = initialised;
    s.DeadZoneSet = deadZoneSet;
    s.DeadZone = deadZone;
    s.PadKeyMapSet = mapSet;
    s.NoDirectInput = noDirectInput;
    MemCopy(s.PadKeyMap, map, sizeof(map));
    // -1 marks that no touch is tracked.
    s.MainTouchDevice = s.MainTouchId = s.MainTouchIndex = -1;
    for (JOYPAD_RECORD &pad : s.Pads)
        Input_ClearPadState(&pad.State);
}

static void Input_LoadXInput()
{
    INPUT_STATE &s = InputState;
    Log_AddUtf16(L"XInput DLL の読み込み中... ");
    for (const wchar_t *name : XInputLibraryNames) {
        // Once loaded, the library is never loaded again, whether in this run or in a later
        // start-up.
        if (XInputLibrary)
            break;
        XInputLibrary = LoadLibraryW(name);
    }
    s.XInputModule = XInputLibrary;
    if (!s.XInputModule) {
        Log_AddUtf16(L"失敗、XInputは使用しません\n");
        return;
    }
    Log_AddUtf16(L"成功\n");
    // Either procedure may be null if it is missing from the library; the readers and the
    // vibration code check for that before calling.
    s.XInputGetStateProc =
        reinterpret_cast<InputXInputGetStateProc>(reinterpret_cast<void *>(GetProcAddress(s.XInputModule, "XInputGetState")));
    s.XInputSetStateProc =
        reinterpret_cast<InputXInputSetStateProc>(reinterpret_cast<void *>(GetProcAddress(s.XInputModule, "XInputSetState")));
}

// 0 with the DirectInput object made and initialised; -1 (NoDirectInput set) otherwise.
static int Input_CreateDirectInput()
{
    INPUT_STATE &s = InputState;
    Log_AddUtf16(L"DirectInput関係初期化処理\n");
    Log_Indent();
    Log_AddUtf16(L"DirectInput8 の取得を試みます...");
    IDirectInput8W *directInput = nullptr;
    const HRESULT created = WinApi.CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER,
                                                    IID_IDirectInput8W, reinterpret_cast<void **>(&directInput));
    if (FAILED(created) || !directInput) {
        Log_AddUtf16(L"取得に失敗。");
    } else {
        Log_AddUtf16(L"成功\n");
        Log_AddUtf16(L"引き続き初期化処理... ");
        // 0x0800 is the same version that DIRECTINPUT_VERSION selects in the header.
        if (SUCCEEDED(directInput->Initialize(GetModuleHandleW_Compat(nullptr), 0x0800))) {
            Log_AddUtf16(L"初期化成功\n");
            s.DirectInput = directInput;
            return 0;
        }
        Log_AddUtf16(L"初期化に失敗。");
        directInput->Release();
    }
    Log_AddUtf16(L"DirectInput を使用しません。\n");
    Log_Unindent();
    // Later calls see NoDirectInput and take the paths that do without DirectInput.
    s.NoDirectInput = 1;
    return -1;
}

// Nothing reads the mouse device; it is kept so that the system knows the program uses it.
static void Input_SetupMouseDevice()
{
    INPUT_STATE &s = InputState;
    Log_AddUtf16(L"マウスデバイスの初期化... ");
    IDirectInputDevice8W *mouse = nullptr;
    // The chain stops at the first failed step; a device that was created but failed a later step
    // is released below.
    const bool ok = SUCCEEDED(s.DirectInput->CreateDevice(GUID_SysMouse, &mouse, nullptr)) && mouse &&
                    SUCCEEDED(mouse->SetDataFormat(&c_dfDIMouse2)) &&
                    SUCCEEDED(mouse->SetCooperativeLevel(WindowState.MainWindow, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND));
    if (!ok) {
        if (mouse)
            mouse->Release();
        Log_AddUtf16(L"マウスデバイスの取得に失敗しました\n");
        return;
    }
    s.MouseDevice = mouse;
    Log_AddUtf16(L"初期化成功\n");
}

static void Input_SetupKeyboardDevice()
{
    INPUT_STATE &s = InputState;
    // Stamped again at the end, so the first keyboard read in the same millisecond happens only if
    // the event is signalled.
    s.KeyboardReadTime = WinApi.timeGetTime();
    Log_AddUtf16(L"キーボードデバイスの初期化... ");
    IDirectInputDevice8W *keyboard = nullptr;
    HANDLE event = nullptr;
    bool ok = SUCCEEDED(s.DirectInput->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr)) && keyboard &&
              SUCCEEDED(keyboard->SetDataFormat(&c_dfDIKeyboard)) &&
              SUCCEEDED(keyboard->SetCooperativeLevel(WindowState.MainWindow, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND));
    if (ok) {
        DIPROPDWORD buffer = {};
        buffer.diph.dwSize = sizeof(buffer);
        buffer.diph.dwHeaderSize = sizeof(buffer.diph);
        buffer.diph.dwHow = DIPH_DEVICE;
        // Room for 100 buffered key events. Failing to set this is only logged and does not stop
        // the set-up.
        buffer.dwData = 100;
        if (FAILED(keyboard->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph)))
            Log_AddUtf16(L"キーボードのプロパティ設定に失敗しました\n");
        // Manual-reset and initially unsignalled: it stays signalled after input until
        // Input_UpdateKeyboard_Win resets it.
        event = WinApi.CreateEventA(nullptr, TRUE, FALSE, nullptr);
        const HRESULT notified = event ? keyboard->SetEventNotification(event) : E_FAIL;
        // DI_POLLEDDEVICE is accepted too, since a polled keyboard is still read by
        // Input_UpdateKeyboard_Win's timed reads.
        if (notified != DI_OK && notified != DI_POLLEDDEVICE) {
            Log_AddUtf16(L"キーボードイベントのセットアップが失敗しました\n");
            ok = false;
        }
    }
    if (ok)
        ok = SUCCEEDED(keyboard->Acquire()) || SUCCEEDED(keyboard->Acquire());
    if (!ok) {
        if (keyboard) {
            // Notification is detached before the event handle is closed below.
            keyboard->SetEventNotification(nullptr);
            keyboard->Release();
        }
        if (event)
            WinApi.CloseHandle(event);
        Log_AddUtf16(L"キーボードデバイスの取得に失敗しました\n");
    } else {
        s.KeyboardDevice = keyboard;
        s.KeyboardEvent = event;
        Log_AddUtf16(L"初期化成功\n");
    }
    s.KeyboardReadTime = WinApi.timeGetTime();
}

// The multimedia joystick calls stand in for DirectInput; the system key state serves the
// keyboard.
static void Input_SetupWithoutDirectInput()
{
    INPUT_STATE &s = InputState;
    Log_Indent();
    System_PumpMessages();
    Input_ResetupJoypads();
    // Joystick ids 0 up to kPadMax - 1 are tried, stopping at the first id the system has no
    // joystick for, or at once when joyGetDevCapsW is unavailable.
    for (UINT id = 0; id < kPadMax && WinApi.joyGetDevCapsW; ++id) {
        JOYCAPSW caps = {};
        if (WinApi.joyGetDevCapsW(id, &caps, sizeof(caps)) != JOYERR_NOERROR)
            break;
        // Pads already listed by Input_ResetupJoypads may fill the list; in that case further
        // joysticks are skipped.
        if (s.PadCount >= kPadMax)
            continue;
        JOYPAD_RECORD &pad = s.Pads[s.PadCount++];
        pad = JOYPAD_RECORD{};
        // -1 marks a pad that is not read through XInput.
        pad.XInputIndex = -1;
        pad.JoyCaps = static_cast<int>(caps.wCaps);
        pad.DeadZone = s.DeadZone;
        pad.ButtonCount = static_cast<int>(caps.wNumButtons);
        Input_ClearPadState(&pad.State);
    }
    Log_FormatUtf16(L"パッドの数は %d 個です", s.PadCount);
    Log_Unindent();
    // The mark makes later start-ups return early, and lets Input_Terminate_Win take its short
    // path.
    s.DirectInput = NoDirectInputMark();
    Log_AddUtf16(L"入力関連の初期化をしました\n");
}

static int Input_ReadXInputPad(int pad, uint32_t now)
{
    INPUT_STATE &s = InputState;
    JOYPAD_RECORD &record = s.Pads[pad];
    // At most one read per millisecond.
    if (now == record.LastReadTime)
        return 0;
    record.LastReadTime = now;
    XINPUT_STATE reading = {};
    // A missing procedure counts the same as a failed read.
    if (!s.XInputGetStateProc || s.XInputGetStateProc(static_cast<DWORD>(record.XInputIndex), &reading) != ERROR_SUCCESS) {
        // Axes and buttons keep their last values; only the hats centre.
        record.XInputState = PAD_XINPUT_STATE{};
        for (int32_t &hat : record.State.Pov)
            hat = -1;
        return 0;
    }
    Input_ApplyXInputGamepad(reading.Gamepad, record.DeadZone, &record);
    return 0;
}

static int Input_ReadJoystickPad(int pad, uint32_t now)
{
    INPUT_STATE &s = InputState;
    JOYPAD_RECORD &record = s.Pads[pad];
    if (now == record.LastReadTime)
        return 0;
    record.LastReadTime = now;
    JOYINFOEX info = {};
    info.dwSize = sizeof(info);
    info.dwFlags = JOY_RETURNALL;
    // Joystick-call pads are numbered after the XInputPadCount pads before them, so subtracting
    // that count gives the system's joystick id.
    const UINT id = static_cast<UINT>(pad - s.XInputPadCount);
    if (!WinApi.joyGetPosEx || WinApi.joyGetPosEx(id, &info) != JOYERR_NOERROR) {
        // On failure the pad reads as at rest, unlike the XInput path, which keeps the last axes
        // and buttons.
        Input_ClearPadState(&record.State);
        return 0;
    }
    Input_ApplyJoystickReading(info, record.JoyCaps, record.DeadZone, &record.State);
    return 0;
}

static int Input_ReadDirectInputPad(int pad, uint32_t now)
{
    INPUT_STATE &s = InputState;
    // Reads again within the same millisecond only if the device's event is signalled.
    if (now == s.Pads[pad].LastReadTime && !Input_EventSignalled(s.Pads[pad].Event))
        return 0;
    s.Pads[pad].LastReadTime = now;
    DIJOYSTATE reading;
    // Polled devices need Poll before each read; for other devices the call does nothing.
    s.Pads[pad].Device->Poll();
    HRESULT result = s.Pads[pad].Device->GetDeviceState(sizeof(reading), &reading);
    if (FAILED(result)) {
        // Serving messages may release or renumber the pads: look the record up again after.
        if (Input_PumpForDevice(pad) != 0)
            return -1;
        // The device is fetched again because the pumped messages may have replaced or cleared it.
        IDirectInputDevice8W *device = s.Pads[pad].Device;
        if (!device)
            return 0;
        bool acquired = SUCCEEDED(device->Acquire());
        if (!acquired) {
            // If acquiring fails, the device drops to shared background access and tries once
            // more.
            device->SetCooperativeLevel(WindowState.MainWindow, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
            acquired = SUCCEEDED(device->Acquire());
        }
        if (acquired) {
            // Messages are served again before the second read, so the record is looked up anew
            // after it.
            if (Input_PumpForDevice(pad) != 0)
                return -1;
            device = s.Pads[pad].Device;
            if (!device)
                return 0;
            device->Poll();
            result = device->GetDeviceState(sizeof(reading), &reading);
        }
    }
    // On failure the state keeps the values from the previous successful read.
    if (SUCCEEDED(result))
        MemCopy(&s.Pads[pad].State, &reading, sizeof(reading));
    if (Input_EventSignalled(s.Pads[pad].Event))
        WinApi.ResetEvent(s.Pads[pad].Event);
    return 0;
}

// Serves window messages during a pad read: -1 when the program is ending or the pad or
// DirectInput went away meanwhile.
static int Input_PumpForDevice(int pad)
{
    // A nonzero result from pumping means the program is ending.
    if (System_PumpMessages() != 0)
        return -1;
    // After pumping, the pad index may lie beyond a pad list that has shrunk.
    if (!Input_HasDirectInput_Win() || pad >= InputState.PadCount)
        return -1;
    return 0;
}

static bool Input_EventSignalled(void *event)
{
    // A zero timeout tests the event without waiting.
    return event != nullptr && WinApi.WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

// A motor's strength is a 4-byte magnitude, whichever kind of effect drives it.
static HRESULT Input_SetEffectMagnitude(IDirectInputEffect *effect, int magnitude, DWORD flags)
{
    // The magnitude goes in a constant-force record; only the type-specific parameters are sent,
    // plus DIEP_START when the caller asks for it.
    DICONSTANTFORCE force = {magnitude};
    DIEFFECT parameters = {};
    parameters.dwSize = sizeof(parameters);
    parameters.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
    parameters.cbTypeSpecificParams = sizeof(force);
    parameters.lpvTypeSpecificParams = &force;
    return effect->SetParameters(&parameters, flags);
}

static void Input_SendXInputEffects(JOYPAD_RECORD &pad, uint32_t now, bool active, bool runWhenInactive)
{
    InputXInputSetStateProc setState = InputState.XInputSetStateProc;
    PAD_MOTOR *motors = pad.Motors;
    // Unsigned subtraction keeps this right across a wrap of the clock. Only motor 0's time is
    // kept, and it stands for the whole pad.
    const bool stale = now - motors[0].LastApplyTime > kEffectStaleMs;
    int power[2] = {0, 0};
    bool changed;
    // The applied values are recorded even when nothing is sent, so the next call compares against
    // them.
    if (active || runWhenInactive) {
        for (int m = 0; m < 2; ++m)
            power[m] = motors[m].PlayFlag ? motors[m].Power : 0;
        // The pad is sent its state when either motor's power changed or a second has passed since
        // the last send.
        changed = power[0] != motors[0].AppliedPower || power[1] != motors[1].AppliedPower || stale;
        for (int m = 0; m < 2; ++m) {
            motors[m].AppliedPower = power[m];
            motors[m].AppliedPlayFlag = motors[m].PlayFlag;
        }
        // While running in the background the pad is fed every frame.
        changed = changed || runWhenInactive;
    } else {
        // While inactive in the foreground-only case, power stays {0, 0}. Zero is sent only if a
        // motor was running or the last send is stale.
        changed = motors[0].AppliedPower != 0 || motors[1].AppliedPower != 0 || stale;
        for (int m = 0; m < 2; ++m)
            motors[m].AppliedPower = motors[m].AppliedPlayFlag = 0;
    }
    if (!changed)
        return;
    // Example: power 10000 gives 65535 and power 5000 gives 32767; power is scaled from 0..10000
    // to XInput's full motor range.
    XINPUT_VIBRATION vibration = {static_cast<WORD>(power[0] * 65535 / 10000), static_cast<WORD>(power[1] * 65535 / 10000)};
    if (setState)
        setState(static_cast<DWORD>(pad.XInputIndex), &vibration);
    // Updated only when something was sent, so an idle pad is still resent once a second.
    motors[0].LastApplyTime = now;
}

static void Input_SendDirectInputEffects(JOYPAD_RECORD &pad, uint32_t now, bool active)
{
    for (PAD_MOTOR &motor : pad.Motors) {
        IDirectInputEffect *effect = motor.Effect;
        if (!effect)
            continue;
        // Unsigned subtraction keeps this right across a wrap of the clock.
        const bool stale = now - motor.LastApplyTime > kEffectStaleMs;
        if (!active) {
            // A motor already off and recently applied is left alone.
            if (motor.AppliedPower == 0 && motor.AppliedPlayFlag == 0 && !stale)
                continue;
            // Stop is sent only to a motor that was playing. Zero magnitude is sent only to one
            // that had power, unless the last send is stale; then both are sent.
            if (motor.AppliedPlayFlag == 1 || stale)
                effect->Stop();
            if (motor.AppliedPower != 0 || stale)
                Input_SetEffectMagnitude(effect, 0, DIEP_TYPESPECIFICPARAMS);
            motor.AppliedPower = motor.AppliedPlayFlag = 0;
            motor.LastApplyTime = now;
            continue;
        }
        const int power = motor.PlayFlag ? motor.Power : 0;
        const bool changed = power != motor.AppliedPower;
        // Nothing is sent when the power and the playing state already match what was last applied
        // and the last send is recent.
        if (!changed && motor.AppliedPlayFlag == (power > 0 ? 1 : 0) && !stale)
            continue;
        // Already playing: a new magnitude is sent along with DIEP_START, which starts the effect
        // again with the new magnitude.
        if (power > 0 && motor.AppliedPlayFlag == 1) {
            if (changed || stale)
                Input_SetEffectMagnitude(effect, power, DIEP_TYPESPECIFICPARAMS | DIEP_START);
        } else if (power > 0) {
            if (changed || stale)
                Input_SetEffectMagnitude(effect, power, DIEP_TYPESPECIFICPARAMS);
            effect->Start(INFINITE, 0);
        } else {
            // Zero power: the effect is stopped if it was playing, and its magnitude is cleared if
            // it had one.
            if (motor.AppliedPlayFlag == 1 || stale)
                effect->Stop();
            if (changed || stale)
                Input_SetEffectMagnitude(effect, 0, DIEP_TYPESPECIFICPARAMS);
        }
        // Recording the applied state lets the next call skip a motor whose requested state has
        // not changed.
        motor.AppliedPlayFlag = motor.PlayFlag;
        motor.AppliedPower = power;
        motor.LastApplyTime = now;
    }
}

}  // namespace Nimbal
