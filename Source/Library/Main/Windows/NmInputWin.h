// The Windows input back end: XInput, DirectInput 8, the multimedia joystick calls and the
// system key state, filling the engine's input state (NmInput.h). Declared here: what the
// back end's files share and the conversions from device readings to the engine's ranges.
#pragma once

#include "NmWinAPI.h"

#define DIRECTINPUT_VERSION 0x0800
#include <dinput.h>
#include <xinput.h>

#include <cstdint>

#include "NmInput.h"

namespace Nimbal {

// Windows virtual keys and the key codes they set, ended by 0xFFFF. Return (0x0D) is listed
// twice: it sets both the main return code and the numeric-pad enter code.
struct VIRTUAL_KEY_CODE
{
    uint16_t VirtualKey;
    uint16_t KeyCode;
};
extern const VIRTUAL_KEY_CODE VirtualKeyToKeyCode[];

// The key state from the system's virtual-key state bytes (GetKeyboardState).
void Input_KeyStateFromVirtualKeys(const uint8_t virtualKeys[256], uint8_t keyState[256]);

// XInput readings. A thumb value with the dead zone d = (deadZone x 32767) >> 16 gives
// -1000..1000; reverse turns it for the Y axes, where up is negative.
int Input_ThumbToAxis(int value, int deadZone, int reverse);
// The two triggers as the Z axis: left pushes toward 1000, right toward -1000.
int Input_TriggersToAxis(int left, int right, int deadZone);
// The D-pad bits (1 up, 2 down, 4 left, 8 right) as a hat angle, -1 when centred.
int Input_DPadToHat(int bits);
// Stores an XInput reading in a pad: the raw state, the axes, buttons 0-9 and the hats.
void Input_ApplyXInputGamepad(const XINPUT_GAMEPAD &gamepad, int deadZone, JOYPAD_RECORD *pad);

// A multimedia joystick's raw axis value (0-65535) as -1000..1000 outside the dead zone.
int Input_JoystickToAxis(uint32_t value, int deadZone);
// Stores a multimedia joystick reading in a pad state; caps are the joystick's capability bits.
void Input_ApplyJoystickReading(const JOYINFOEX &info, int caps, int deadZone, PAD_JOY_STATE *state);

// A pad state at rest: axes and buttons 0, hats centred.
void Input_ClearPadState(PAD_JOY_STATE *state);

// Sends the motors' state to the pads as at clock value `now` (Input_RefreshEffects_Win's work).
int Input_SendPadEffects_Win(uint32_t now);

// Pad enumeration (NmInputPadWin.cpp).
BOOL CALLBACK Input_EnumJoypadCallback_Win(LPCDIDEVICEINSTANCEW instance, LPVOID context);
int Input_DeviceIsXInputPad_Win(const GUID *productGuid);

// True while a DirectInput object is in use (neither absent nor the no-DirectInput mark).
bool Input_HasDirectInput_Win();

}  // namespace Nimbal
