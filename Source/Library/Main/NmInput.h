// Keyboard, mouse, joypad and touch state: one global block that the Windows back end fills
// and the public key, pad and mouse calls read, the per-frame pad vibration timing, and the
// mouse and touch logs that the window procedure feeds.
//
// Key codes are the DirectInput keyboard scan codes 0-255 whichever device filled the state
// (0x01 escape, 0x1C return, 0x39 space, 0xC8 up, 0xD0 down, 0xCB left, 0xCD right, ...).
// Pads are numbered 1-16 in public calls and 0-15 here; axes run -1000..1000 with left and
// up negative; a hat is in hundredths of a degree clockwise from up, -1 when centred.
#pragma once

#include <cstdint>

// The device interfaces the back end keeps in the state; only the back end looks inside.
struct IDirectInput8W;
struct IDirectInputDevice8W;
struct IDirectInputEffect;
struct HINSTANCE__;
struct _XINPUT_STATE;
struct _XINPUT_VIBRATION;

namespace Nimbal {

constexpr int kPadMax = 16;
constexpr int kPadMapBits = 32;
constexpr int kPadMapKeys = 4;
// The keyboard flag of an input type: adds the keys mapped to the pad's bits.
constexpr int kPadKeyboardFlag = 0x1000;
// The analogue dead zone as a fraction of full deflection in 1/65536 (0.35).
constexpr int kDefaultDeadZone = 22937;
constexpr int kMouseLogSize = 64;
constexpr int kTouchRingSize = 120;
constexpr int kTouchMaxPoints = 16;
constexpr int kPadNameUnits = 260;

// The pad state in the layout of DirectInput's joystick state.
struct PAD_JOY_STATE
{
    int32_t X, Y, Z, Rx, Ry, Rz;
    int32_t Slider[2];
    int32_t Pov[4];         // hats; -1 when centred
    uint8_t Buttons[32];    // bit 7 set = down
};

// The raw reading of an XInput pad.
struct PAD_XINPUT_STATE
{
    uint8_t Buttons[16];    // one 0/1 byte per bit of the button word, bit 0 first
    uint8_t LeftTrigger, RightTrigger;
    int16_t ThumbLX, ThumbLY, ThumbRX, ThumbRY;
};

struct PAD_MOTOR
{
    int PlayFlag;           // 1 while the motor should run
    int Power;              // 0-10000
    int PlayTime;           // milliseconds; negative = until stopped
    int ElapsedTime;        // milliseconds played so far
    uint32_t LastTickTime;  // clock at the last timing step
    uint32_t LastApplyTime; // clock when sent to the device (motor 0's serves an XInput pad)
    int AppliedPlayFlag;
    int AppliedPower;
    IDirectInputEffect *Effect;
};

struct JOYPAD_RECORD
{
    uint32_t LastReadTime;  // one device read per clock value
    PAD_MOTOR Motors[2];    // 0 the left (or constant-force) motor, 1 the right (or sine) one
    int DeadZone;
    int ButtonCount;
    PAD_JOY_STATE State;
    PAD_XINPUT_STATE XInputState;
    int XInputIndex;        // XInput user index 0-3, -1 for other pads
    IDirectInputDevice8W *Device;
    void *Event;            // the device's notification event
    int JoyCaps;            // capability bits of a multimedia joystick
    wchar_t InstanceName[kPadNameUnits];
    wchar_t ProductName[kPadNameUnits];
    uint8_t InstanceGuid[16];
    uint8_t ProductGuid[16];
};

struct MOUSE_INPUT_LOG
{
    int LogType;            // 0 press, 1 release
    int Button;             // 1 left, 2 right, 4 middle
    int X, Y;               // draw-screen coordinates
    int Synthetic;          // 1 for an entry the log inserted itself
};

// One contact of a touch snapshot, in draw-screen coordinates.
struct TOUCH_INPUT_POINT
{
    int Device;
    int Id;                 // the system's contact id
    int X, Y;
};
// A touch snapshot: the system's millisecond touch time x 1000 and the contacts still down.
struct TOUCH_INPUT_DATA
{
    int64_t Time;
    int PointCount;
    TOUCH_INPUT_POINT Points[kTouchMaxPoints];
};

using InputXInputGetStateProc = unsigned long(__stdcall *)(unsigned long, _XINPUT_STATE *);
using InputXInputSetStateProc = unsigned long(__stdcall *)(unsigned long, _XINPUT_VIBRATION *);

struct INPUT_STATE
{
    int Initialised;
    uint32_t KeyboardReadTime;
    uint8_t KeyState[256];  // bit 7 set = down
    int PadKeyMapSet;
    int PadKeyMap[kPadMax][kPadMapBits][kPadMapKeys];  // key codes; 0 or below = none
    int MouseButtonsValid;
    uint8_t MouseButtons[5];  // left, right, middle, extra 1, extra 2; 1 = down
    int ClickLogCount;
    MOUSE_INPUT_LOG ClickLog[kMouseLogSize];
    int EdgeLogCount;
    MOUSE_INPUT_LOG EdgeLog[kMouseLogSize];
    int EdgeLastValid[3];   // left, right, middle
    MOUSE_INPUT_LOG EdgeLast[3];
    int PadCount;
    JOYPAD_RECORD Pads[kPadMax];
    int DeadZoneSet;
    int DeadZone;
    int F10Pressed, F12Pressed;
    int TouchFrameCount, TouchFrameStart;
    TOUCH_INPUT_DATA TouchFrames[kTouchRingSize];
    int TouchDownCount, TouchDownStart;
    TOUCH_INPUT_POINT TouchDowns[kTouchRingSize];
    int TouchUpCount, TouchUpStart;
    TOUCH_INPUT_POINT TouchUps[kTouchRingSize];
    int MainTouchDevice, MainTouchId, MainTouchIndex;
    TOUCH_INPUT_DATA LastTouch;

    // The Windows back end's part.
    HINSTANCE__ *XInputModule;
    InputXInputGetStateProc XInputGetStateProc;
    InputXInputSetStateProc XInputSetStateProc;
    int NoDirectInput;      // DirectInput could not be created; kept across re-initialisation
    IDirectInput8W *DirectInput;  // null, a live object or NoDirectInputMark()
    int XInputPadCount;     // the first pads are the XInput ones
    IDirectInputDevice8W *MouseDevice;
    IDirectInputDevice8W *KeyboardDevice;
    void *KeyboardEvent;
};

extern INPUT_STATE InputState;

// Marks a back end that was initialised without DirectInput; never a live object.
inline IDirectInput8W *NoDirectInputMark()
{
    return reinterpret_cast<IDirectInput8W *>(uintptr_t(0xFFFFFFFFu));
}

// ---- Engine-internal calls ----------------------------------------------------------------

int Input_Initialize();
int Input_Terminate();
// Initialises unless the main window's close has been requested (then 0).
int Input_EnsureInitialized();
// Refreshes KeyState unless a refresh is already running (then 0); pump 1 lets the back
// end serve window messages first.
int Input_UpdateKeyboard(int pump);
int Input_ProcessPadEffects();
// The vibration timing of one frame at clock value `now` (Input_ProcessPadEffects' step).
int Input_AdvancePadTimers(uint32_t now);
int Input_ResetupJoypads();
int Input_RefreshEffects();
int Input_TerminateJoypads();
int Input_PadHasVibration(const JOYPAD_RECORD *pad, int motor);
int Input_LogMouseClick(int button, int x, int y);
int Input_LogMouseButtonEdge(int button, int x, int y, int logType, int synthetic);
int Input_AddTouchData(const TOUCH_INPUT_DATA *data);
int Input_LogTouchFrame(const TOUCH_INPUT_DATA *data);
int Input_MarkF10Pressed();
int Input_ClearF10Pressed();
int Input_MarkF12Pressed();
int Input_ClearF12Pressed();

// The direction bits a hat adds: 0 up 8, 4500 up-right 0xC, ... ; 0 for any other value.
int Input_HatToDirectionBits(int hat);
// A pad's state as a bit mask: 1 down, 2 left, 4 right, 8 up, buttons 0-23 from bit 4.
int Input_PadStateToBits(const PAD_JOY_STATE &state);
// Empties every pad's key map and writes pad 1's default one.
void Input_WriteDefaultKeyMap();

// ---- The Windows back end (NmInputWin.cpp) ------------------------------------------------

int Input_Initialize_Win();
int Input_Terminate_Win();
int Input_SetupJoypads_Win();
int Input_UpdateJoypad_Win(int pad);
int Input_UpdateKeyboard_Win(int pump);
int Input_RefreshEffects_Win();
int Input_RefreshAcquire_Win();
int Input_TerminateJoypads_Win();

}  // namespace Nimbal
