// Pad enumeration of the Windows input back end: XInput pads first, then DirectInput game
// controllers that XInput does not already read, each set up step by step with a log line.
#include "NmInputWin.h"

#include <wbemcli.h>

#include "NmCRuntime.h"
#include "NmLog.h"
#include "NmScan.h"
#include "NmString.h"
#include "NmWindow.h"

namespace Nimbal {

namespace {

// The fixed name given to both the instance and product name of every XInput pad.
const wchar_t *const XInputPadName = L"Controller (XBOX 360 For Windows)";

// The joystick axes whose range and dead zone a DirectInput pad gets, with their log names.
struct PAD_AXIS
{
    // A DIJOYSTATE offset, used with DIPH_BYOFFSET to address the axis.
    DWORD Offset;
    const wchar_t *Name;
};
const PAD_AXIS PadAxes[] = {
    {DIJOFS_X, L"X軸"}, {DIJOFS_Y, L"Y軸"}, {DIJOFS_Z, L"Z軸"}, {DIJOFS_RX, L"Rx軸"}, {DIJOFS_RY, L"Ry軸"}, {DIJOFS_RZ, L"Rz軸"},
};

}  // namespace

static void Input_RegisterXInputPads();
static bool Input_LogStep(HRESULT result);
static void Input_LogGuid(const wchar_t *label, const GUID &guid);
static void Input_LogFormatPart(const wchar_t *format, const wchar_t *text);
static bool Input_IsXInputDevice(const DIDEVICEINSTANCEW &info);
static void Input_CreatePadEffects(IDirectInputDevice8W *device, JOYPAD_RECORD *record);
static void Input_ReleasePadDevice(JOYPAD_RECORD *record);
static int Input_ReadHexAfter(const wchar_t *text, const wchar_t *tag, const wchar_t *format);

// Returns -1 when DirectInput is wanted but unavailable. Existing pads are released first, so each
// call rebuilds the list. XInput pads take the first indices. With NoDirectInput set, setup ends
// after them.
int Input_SetupJoypads_Win()
{
    INPUT_STATE &s = InputState;
    if (!s.NoDirectInput && !Input_HasDirectInput_Win())
        return -1;
    WinApi_EnsureLoaded();
    Input_TerminateJoypads();
    Log_AddUtf16(L"ジョイパッドの初期化... \n");
    Log_Indent();
    s.PadCount = 0;
    s.XInputPadCount = 0;
    Log_AddUtf16(L"XInput 対応コントローラーのチェックを開始します\n");
    Log_Indent();
    Input_RegisterXInputPads();
    Log_Unindent();
    Log_AddUtf16(L"XInput 対応コントローラーのチェック完了\n");
    if (s.NoDirectInput) {
        Log_Unindent();
        return 0;
    }
    Log_AddUtf16(L"DirectInput 対応ジョイパッドの列挙を開始します\n");
    Log_Indent();
    // Enumeration runs after XInputPadCount is set, which the callback reads to skip controllers
    // XInput already covers.
    s.DirectInput->EnumDevices(DI8DEVCLASS_GAMECTRL, Input_EnumJoypadCallback_Win, nullptr, DIEDFL_ATTACHEDONLY);
    Log_Unindent();
    Log_AddUtf16(L"DirectInput 対応ジョイパッドの列挙終了\n");
    Log_Unindent();
    return 0;
}

int Input_TerminateJoypads_Win()
{
    INPUT_STATE &s = InputState;
    WinApi_EnsureLoaded();
    for (int i = 0; i < s.PadCount; ++i) {
        Input_ReleasePadDevice(&s.Pads[i]);
        // Each record is reset to empty after its device objects are released, and its input state
        // is cleared again.
        s.Pads[i] = JOYPAD_RECORD{};
        Input_ClearPadState(&s.Pads[i].State);
    }
    s.PadCount = 0;
    s.XInputPadCount = 0;
    return 0;
}

// Fills the next free record. On failure, abandon resets the record and continues, so the slot is
// reused by the next controller. PadCount advances only on success.
BOOL CALLBACK Input_EnumJoypadCallback_Win(LPCDIDEVICEINSTANCEW instance, LPVOID context)
{
    (void)context;
    INPUT_STATE &s = InputState;
    // A full table, or DirectInput no longer available, stops the enumeration.
    if (s.PadCount >= kPadMax || !Input_HasDirectInput_Win())
        return DIENUM_STOP;
    JOYPAD_RECORD &record = s.Pads[s.PadCount];
    record = JOYPAD_RECORD{};
    Input_ClearPadState(&record.State);
    IDirectInputDevice8W *device = nullptr;
    // abandon closes the indentation still open from detection. It hands the device to the record
    // so that ReleasePadDevice releases it together with any effects or event already stored.
    const auto abandon = [&]() -> BOOL {
        Log_Unindent();
        Log_AddUtf16(L"検出した DirectInput 対応入力装置の初期化を中断します\n");
        record.Device = device;
        Input_ReleasePadDevice(&record);
        record = JOYPAD_RECORD{};
        Input_ClearPadState(&record.State);
        return DIENUM_CONTINUE;
    };

    Log_AddUtf16(L"DirectInput 対応入力装置を検出しました\n");
    Log_Indent();
    // Two levels are opened: one closes after the GUID lines, the other closes on success or in
    // abandon.
    Log_Indent();
    Input_LogGuid(L"Device Product GUID  : ", instance->guidProduct);
    Input_LogGuid(L"Device Instance GUID : ", instance->guidInstance);
    Log_Unindent();
    // -1 marks a pad read through DirectInput rather than an XInput user slot.
    record.XInputIndex = -1;

    Log_AddUtf16(L"DirectInputDevice8 の作成... ");
    if (!Input_LogStep(s.DirectInput->CreateDevice(instance->guidInstance, &device, nullptr)) || !device)
        return abandon();
    // 16 bytes is the size of a GUID.
    MemCopy(record.InstanceGuid, &instance->guidInstance, 16);
    MemCopy(record.ProductGuid, &instance->guidProduct, 16);

    Log_AddUtf16(L"DirectInputDevice の情報を取得します... ");
    DIDEVICEINSTANCEW info = {};
    info.dwSize = sizeof(info);
    const HRESULT infoResult = device->GetDeviceInfo(&info);
    if (FAILED(infoResult)) {
        Log_FormatUtf16(L"失敗 ErrorCode :%08x", static_cast<unsigned>(infoResult));
        return abandon();
    }
    Log_AddUtf16(L"成功\n");
    CharStr_CopyBounded(CHAR_FORMAT_UTF16LE, record.InstanceName, sizeof(record.InstanceName), info.tszInstanceName);
    CharStr_CopyBounded(CHAR_FORMAT_UTF16LE, record.ProductName, sizeof(record.ProductName), info.tszProductName);
    Log_Indent();
    Log_FormatUtf16(L"Device Product Name  : %s", record.ProductName);
    Log_FormatUtf16(L"Device Instance Name : %s", record.InstanceName);
    Log_Unindent();

    // XInput already reads such a pad whenever one was found through it.
    if (Input_IsXInputDevice(info) && s.XInputPadCount > 0)
        return abandon();

    Log_AddUtf16(L"DirectInputDevice のデータ形式に JOYSTICK 形式を設定... ");
    if (!Input_LogStep(device->SetDataFormat(&c_dfDIJoystick)))
        return abandon();

    HWND window = WindowState.MainWindow;
    Log_AddUtf16(L"DirectInputDevice の協調レベルに DISCL_FOREGROUND | DISCL_EXCLUSIVE を設定... ");
    // If foreground exclusive access is refused, background non-exclusive is tried. The result of
    // that fallback does not abort setup.
    if (!Input_LogStep(device->SetCooperativeLevel(window, DISCL_FOREGROUND | DISCL_EXCLUSIVE))) {
        Log_AddUtf16(L"DirectInputDevice の協調レベルに DISCL_BACKGROUND | DISCL_NONEXCLUSIVE を設定... ");
        Input_LogStep(device->SetCooperativeLevel(window, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE));
    }

    for (const PAD_AXIS &axis : PadAxes) {
        Input_LogFormatPart(L"DirectInputDevice から取得する %s の値の範囲を設定... ", axis.Name);
        DIPROPRANGE range = {};
        range.diph.dwSize = sizeof(range);
        range.diph.dwHeaderSize = sizeof(range.diph);
        range.diph.dwObj = axis.Offset;
        range.diph.dwHow = DIPH_BYOFFSET;
        // Each of the six axes reports -1000 to 1000. A failure is only logged.
        range.lMin = -1000;
        range.lMax = 1000;
        Input_LogStep(device->SetProperty(DIPROP_RANGE, &range.diph));
    }

    // The default dead zone is set once and shared with the XInput pads.
    if (!s.DeadZoneSet) {
        s.DeadZone = kDefaultDeadZone;
        s.DeadZoneSet = 1;
    }
    record.DeadZone = s.DeadZone;
    Log_AddUtf16(L"DirectInputDevice のボタンの数を取得... ");
    DIDEVCAPS caps = {};
    caps.dwSize = sizeof(caps);
    const HRESULT capsResult = device->GetCapabilities(&caps);
    if (FAILED(capsResult)) {
        Log_FormatUtf16(L"失敗 Error Code :0x%08x", static_cast<unsigned>(capsResult));
        return abandon();
    }
    record.ButtonCount = static_cast<int>(caps.dwButtons);
    Log_FormatUtf16(L"成功　ボタンの数は %d 個です", record.ButtonCount);

    for (const PAD_AXIS &axis : PadAxes) {
        Input_LogFormatPart(L"DirectInputDevice の %s のデッドゾーンを設定... ", axis.Name);
        DIPROPDWORD zone = {};
        zone.diph.dwSize = sizeof(zone);
        zone.diph.dwHeaderSize = sizeof(zone.diph);
        zone.diph.dwObj = axis.Offset;
        zone.diph.dwHow = DIPH_BYOFFSET;
        // Converts a dead zone in 65536ths to DirectInput's 0 to 10000 scale: 6554 gives 1000.
        zone.dwData = static_cast<DWORD>(record.DeadZone * 10000 / 65536);
        Input_LogStep(device->SetProperty(DIPROP_DEADZONE, &zone.diph));
    }

    // A failure to create an effect does not abort setup; that motor simply has no effect.
    Input_CreatePadEffects(device, &record);

    Log_AddUtf16(L"DirectInputDevice の通知処理用の Event を作成... ");
    // A manual-reset event that starts unsignalled.
    HANDLE event = WinApi.CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
        Log_FormatUtf16(L"失敗 Error Code :0x%08x", static_cast<unsigned>(WinApi.GetLastError()));
        return abandon();
    }
    Log_AddUtf16(L"成功\n");
    // The event is stored before it is attached, so abandon closes it if a later step fails.
    record.Event = event;
    Log_AddUtf16(L"DirectInputDevice の通知処理用の Event を DirectInputDevice に設定... ");
    const HRESULT notified = device->SetEventNotification(event);
    Input_LogStep(notified);
    // Only DI_OK and DI_POLLEDDEVICE are accepted; any other result abandons the pad.
    if (notified != DI_OK && notified != DI_POLLEDDEVICE)
        return abandon();

    Log_AddUtf16(L"DirectInputDevice のアクセス権を取得... ");
    // If acquiring fails, the device switches to background non-exclusive and tries once more.
    // Failure of either step abandons the pad.
    if (!Input_LogStep(device->Acquire())) {
        Log_AddUtf16(L"DirectInputDevice の協調レベルを DISCL_BACKGROUND | DISCL_NONEXCLUSIVE に変更... ");
        if (!Input_LogStep(device->SetCooperativeLevel(window, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE)))
            return abandon();
        Log_AddUtf16(L"DirectInputDevice のアクセス権を取得... ");
        if (!Input_LogStep(device->Acquire()))
            return abandon();
    }

    record.Device = device;
    Input_ClearPadState(&record.State);
    Log_FormatUtf16(L"検出した DirectInput 対応入力装置を入力ナンバー %d で登録します", s.PadCount);
    ++s.PadCount;
    Log_Unindent();
    Log_AddUtf16(L"検出した DirectInput 対応入力装置の初期化は正常に終了しました\n");
    // Stops the enumeration as soon as the last slot is filled.
    return s.PadCount >= kPadMax ? DIENUM_STOP : DIENUM_CONTINUE;
}

// Searches the system's device list, through WMI, for entries whose DeviceID contains "IG_". Each
// match's VID and PID are compared with the product GUID's Data1: VID 045E with PID 028E gives
// 0x028E045E. Returns 1 on a match and 0 otherwise, including when any COM step fails.
int Input_DeviceIsXInputPad_Win(const GUID *productGuid)
{
    WinApi_EnsureLoaded();
    // COM is uninitialized at the end only when this call's initialization succeeded.
    const HRESULT comResult = WinApi.CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IWbemLocator *locator = nullptr;
    IWbemServices *services = nullptr;
    IEnumWbemClassObject *objects = nullptr;
    BSTR nameSpace = WinApi.SysAllocString(L"\\\\.\\root\\cimv2");
    BSTR className = WinApi.SysAllocString(L"Win32_PNPEntity");
    BSTR property = WinApi.SysAllocString(L"DeviceID");
    int found = 0;
    bool ok = nameSpace && className && property &&
              SUCCEEDED(WinApi.CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                                reinterpret_cast<void **>(&locator))) &&
              locator && SUCCEEDED(locator->ConnectServer(nameSpace, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services)) &&
              services;
    // The proxy blanket is set only when the API is loaded. If setting it fails, the search is
    // skipped.
    if (ok && WinApi.CoSetProxyBlanket)
        ok = SUCCEEDED(WinApi.CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                                RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE));
    if (ok)
        ok = SUCCEEDED(services->CreateInstanceEnum(className, 0, nullptr, &objects)) && objects;
    while (ok && !found) {
        IWbemClassObject *batch[20] = {};
        ULONG returned = 0;
        // Takes up to 20 objects per call, with a 10000 ms timeout. A call that returns none ends
        // the search.
        objects->Next(10000, 20, batch, &returned);
        if (returned == 0)
            break;
        // Every returned object is released, even after a match. found only stops further property
        // reads.
        for (ULONG i = 0; i < returned && i < 20; ++i) {
            VARIANT value;
            WinApi.VariantInit(&value);
            if (!found && SUCCEEDED(batch[i]->Get(property, 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR &&
                value.bstrVal && CharStr_FindString(CHAR_FORMAT_UTF16LE, value.bstrVal, L"IG_")) {
                const uint32_t vendor = static_cast<uint32_t>(Input_ReadHexAfter(value.bstrVal, L"VID_", L"VID_%4X"));
                const uint32_t product = static_cast<uint32_t>(Input_ReadHexAfter(value.bstrVal, L"PID_", L"PID_%4X"));
                if (((product << 16) | vendor) == productGuid->Data1)
                    found = 1;
            }
            WinApi.VariantClear(&value);
            batch[i]->Release();
        }
    }
    // Releases the WMI objects and strings in reverse order of creation.
    if (objects)
        objects->Release();
    if (services)
        services->Release();
    if (locator)
        locator->Release();
    WinApi.SysFreeString(property);
    WinApi.SysFreeString(className);
    WinApi.SysFreeString(nameSpace);
    if (SUCCEEDED(comResult))
        WinApi.CoUninitialize();
    return found;
}

// ---- Helpers -------------------------------------------------------------------------------

static void Input_RegisterXInputPads()
{
    INPUT_STATE &s = InputState;
    // Polls each XInput user slot. Without a loaded XInputGetState, no pad is registered.
    for (int user = 0; user < XUSER_MAX_COUNT && s.XInputGetStateProc; ++user) {
        Log_FormatUtf16(L"XInput 対応コントローラー No.%d をチェック", user);
        XINPUT_STATE reading = {};
        if (s.XInputGetStateProc(static_cast<DWORD>(user), &reading) != ERROR_SUCCESS) {
            Log_FormatUtf16(L"XInput 対応コントローラー No.%d の接続は確認できませんでした", user);
            continue;
        }
        Log_FormatUtf16(L"XInput 対応コントローラー No.%d の接続を確認しました", user);
        // A connected pad beyond kPadMax is logged but not registered.
        if (s.PadCount >= kPadMax)
            continue;
        if (!s.DeadZoneSet) {
            s.DeadZone = kDefaultDeadZone;
            s.DeadZoneSet = 1;
        }
        JOYPAD_RECORD &pad = s.Pads[s.PadCount];
        pad = JOYPAD_RECORD{};
        pad.XInputIndex = user;
        pad.DeadZone = s.DeadZone;
        // XInput pads always get 16 buttons.
        pad.ButtonCount = 16;
        Input_ClearPadState(&pad.State);
        CharStr_CopyBounded(CHAR_FORMAT_UTF16LE, pad.InstanceName, sizeof(pad.InstanceName), XInputPadName);
        CharStr_CopyBounded(CHAR_FORMAT_UTF16LE, pad.ProductName, sizeof(pad.ProductName), XInputPadName);
        Log_FormatUtf16(L"XInput 対応コントローラー No.%d を入力ナンバー %d で登録します", user, s.PadCount);
        ++s.PadCount;
    }
    // XInput pads fill the slots from 0, so their count equals PadCount at this point.
    s.XInputPadCount = s.PadCount;
}

// Ends a set-up step's line: "成功" or the failure with its result code.
static bool Input_LogStep(HRESULT result)
{
    // Returns true for any success code, not only S_OK.
    if (SUCCEEDED(result)) {
        Log_AddUtf16(L"成功\n");
        return true;
    }
    Log_FormatUtf16(L"失敗 Error Code :0x%08x", static_cast<unsigned>(result));
    return false;
}

static void Input_LogGuid(const wchar_t *label, const GUID &g)
{
    wchar_t text[128];
    // Writes Data1 as 8 hex digits, Data2 and Data3 as 4, and each Data4 byte as 2, separated by
    // commas.
    WideStrFormatN(text, 128, L"%s%08x,%04x,%04x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x", label,
                   static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                   g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    Log_FormatUtf16(L"%s", text);
}

// A step text with one name in it, left open for the step's result.
static void Input_LogFormatPart(const wchar_t *format, const wchar_t *text)
{
    wchar_t line[256];
    WideStrFormatN(line, 256, format, text);
    Log_AddUtf16(line);
}

// Whether the instance name or, on Windows 10 and later, the system's device list marks the
// controller as one XInput reads.
static bool Input_IsXInputDevice(const DIDEVICEINSTANCEW &info)
{
    // The instance name is copied into a buffer and uppercased, so the name checks ignore case.
    wchar_t upper[kPadNameUnits];
    CharStr_CopyBounded(CHAR_FORMAT_UTF16LE, upper, sizeof(upper), info.tszInstanceName);
    CharStr_ToUpper(CHAR_FORMAT_UTF16LE, upper);
    Log_AddUtf16(L"検出した DirectInput 対応入力装置が Xbox360コントローラーか確認... ");
    bool match = CharStr_FindString(CHAR_FORMAT_UTF16LE, upper, L"XBOX 360 FOR WINDOWS") != nullptr;
    if (!match) {
        Log_AddUtf16(L"不一致\n");
        Log_AddUtf16(L"検出した DirectInput 対応入力装置が XboxOneコントローラーか確認... ");
        match = CharStr_FindString(CHAR_FORMAT_UTF16LE, upper, L"XBOX ONE FOR WINDOWS") != nullptr;
    }
    if (!match) {
        Log_AddUtf16(L"不一致\n");
        // OS codes below 268 skip the device-list check, so only the two names can match there.
        if (WindowState.OsCode < 268)
            return false;
        Log_AddUtf16(L"検出した DirectInput 対応入力装置が XInput 対応コントローラーか確認... ");
        match = Input_DeviceIsXInputPad_Win(&info.guidProduct) != 0;
        if (!match) {
            Log_AddUtf16(L"不一致\n");
            return false;
        }
    }
    Log_AddUtf16(L"一致\n");
    return true;
}

// Motor 1 gets a sine effect and motor 0 a constant force; a motor whose effect cannot be
// made cannot vibrate.
static void Input_CreatePadEffects(IDirectInputDevice8W *device, JOYPAD_RECORD *record)
{
    // Both effects act on the X and Y axes with zero direction, infinite duration, full gain and
    // no trigger button.
    DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
    LONG direction[2] = {0, 0};
    DIEFFECT effect = {};
    effect.dwSize = sizeof(effect);
    effect.dwDuration = INFINITE;
    effect.dwGain = 10000;
    effect.dwTriggerButton = DIEB_NOTRIGGER;
    effect.cAxes = 2;
    effect.rgdwAxes = axes;
    effect.rglDirection = direction;

    Log_AddUtf16(L"DirectInputDevice の DirectInputEffect No.0 を作成... ");
    // Magnitude 10000 and a 1.5 s period (DirectInput times are in microseconds). The envelope has
    // a 0.5 s attack and a 1 s fade, both to and from level 0.
    DIPERIODIC periodic = {10000, 0, 0, 1500000};
    DIENVELOPE envelope = {sizeof(DIENVELOPE), 0, 500000, 0, 1000000};
    effect.dwFlags = DIEFF_POLAR | DIEFF_OBJECTOFFSETS;
    effect.lpEnvelope = &envelope;
    effect.cbTypeSpecificParams = sizeof(periodic);
    effect.lpvTypeSpecificParams = &periodic;
    Input_LogStep(device->CreateEffect(GUID_Sine, &effect, &record->Motors[1].Effect, nullptr));

    Log_AddUtf16(L"DirectInputDevice の DirectInputEffect No.1 を作成... ");
    DICONSTANTFORCE force = {10000};
    effect.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
    effect.lpEnvelope = nullptr;
    effect.cbTypeSpecificParams = sizeof(force);
    effect.lpvTypeSpecificParams = &force;
    Input_LogStep(device->CreateEffect(GUID_ConstantForce, &effect, &record->Motors[0].Effect, nullptr));

    // Every motor starts stopped at power 10000, with nothing recorded as applied.
    for (PAD_MOTOR &motor : record->Motors) {
        motor.PlayFlag = 0;
        motor.Power = 10000;
        motor.AppliedPlayFlag = 0;
        motor.AppliedPower = 0;
    }
}

// Releases what a pad record holds of DirectInput: its effects, its device and its event.
static void Input_ReleasePadDevice(JOYPAD_RECORD *record)
{
    // The device is unacquired and its event detached before the effects are stopped, unloaded and
    // released. The device is released after its effects, and the event handle is closed last.
    IDirectInputDevice8W *device = record->Device;
    if (device) {
        device->Unacquire();
        device->SetEventNotification(nullptr);
    }
    for (PAD_MOTOR &motor : record->Motors) {
        if (!motor.Effect)
            continue;
        motor.Effect->Stop();
        motor.Effect->Unload();
        motor.Effect->Release();
        motor.Effect = nullptr;
    }
    if (device)
        device->Release();
    record->Device = nullptr;
    if (record->Event) {
        WinApi.CloseHandle(record->Event);
        record->Event = nullptr;
    }
}

// The hexadecimal id after a tag of a device id ("VID_045E"), 0 when absent or unreadable.
static int Input_ReadHexAfter(const wchar_t *text, const wchar_t *tag, const wchar_t *format)
{
    // Returns 0 when the tag is absent or the scan does not read exactly one value. "VID_045E"
    // with the format "VID_%4X" gives 0x045E.
    const void *at = CharStr_FindString(CHAR_FORMAT_UTF16LE, text, tag);
    unsigned value = 0;
    if (!at || CharStr_Scan(CHAR_FORMAT_UTF16LE, 1, GetNarrowCharFormat(), CHAR_FORMAT_UTF16LE, at, format, &value) != 1)
        return 0;
    return static_cast<int>(value);
}

}  // namespace Nimbal
