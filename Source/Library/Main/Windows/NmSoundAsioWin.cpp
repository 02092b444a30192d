// ASIO output: a driver listed in the registry (HKEY_LOCAL_MACHINE\software\asio), created
// through COM, whose two output channels the engine mixer fills half by half from the
// driver's buffer-switch callback.
#include "NmWinAPI.h"

#include <cstring>
#include <initializer_list>

#include "NmCRuntime.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmSound.h"
#include "NmSoundAsioWin.h"
#include "NmSoundWin.h"
#include "NmWindow.h"

namespace Nimbal {

namespace {

// The name is turned into a wide string literal with L## and the stringizing operator, so each row
// carries its enumerator's spelling.
#define NM_ASIO_ROW(name, container, valid, isFloat, bigEndian) {L## #name, container, valid, isFloat, bigEndian}

// Asio_GetSampleType uses the ASIO type value directly as the row index, so rows follow that
// numbering. The empty {} rows fill the gaps and have a null Name, which makes the lookup reject
// them. Columns are container bits, valid bits, float, big-endian; ASIOSTInt32LSB24, for example,
// is a 32-bit container holding 24 valid bits.
const SOUND_ASIO_SAMPLE_TYPE SampleTypes[kSoundAsioSampleTypeCount] = {
    NM_ASIO_ROW(ASIOSTInt16MSB, 16, 16, 0, 1),
    NM_ASIO_ROW(ASIOSTInt24MSB, 24, 24, 0, 1),
    NM_ASIO_ROW(ASIOSTInt32MSB, 32, 32, 0, 1),
    NM_ASIO_ROW(ASIOSTFloat32MSB, 32, 32, 1, 1),
    NM_ASIO_ROW(ASIOSTFloat64MSB, 64, 64, 1, 1),
    {}, {}, {},
    NM_ASIO_ROW(ASIOSTInt32MSB16, 32, 16, 0, 1),
    NM_ASIO_ROW(ASIOSTInt32MSB18, 32, 18, 0, 1),
    NM_ASIO_ROW(ASIOSTInt32MSB20, 32, 20, 0, 1),
    NM_ASIO_ROW(ASIOSTInt32MSB24, 32, 24, 0, 1),
    {}, {}, {}, {},
    NM_ASIO_ROW(ASIOSTInt16LSB, 16, 16, 0, 0),
    NM_ASIO_ROW(ASIOSTInt24LSB, 24, 24, 0, 0),
    NM_ASIO_ROW(ASIOSTInt32LSB, 32, 32, 0, 0),
    NM_ASIO_ROW(ASIOSTFloat32LSB, 32, 32, 1, 0),
    NM_ASIO_ROW(ASIOSTFloat64LSB, 64, 64, 1, 0),
    {}, {}, {},
    NM_ASIO_ROW(ASIOSTInt32LSB16, 32, 16, 0, 0),
    NM_ASIO_ROW(ASIOSTInt32LSB18, 32, 18, 0, 0),
    NM_ASIO_ROW(ASIOSTInt32LSB20, 32, 20, 0, 0),
    NM_ASIO_ROW(ASIOSTInt32LSB24, 32, 24, 0, 0),
    {}, {}, {}, {},
    NM_ASIO_ROW(ASIOSTDSDInt8LSB1, 8, 8, 0, 0),
    NM_ASIO_ROW(ASIOSTDSDInt8MSB1, 8, 8, 0, 1),
};

#undef NM_ASIO_ROW

// Name has room for 256 units plus a terminator; ReadString and WideStrCopyBounded both keep it
// terminated.
struct ASIO_DRIVER_ENTRY
{
    CLSID ClassId;
    wchar_t Name[257];
};

// There is one process-wide instance, zeroed by memset on open, on giving up and on close, so all
// pointers are null and all counts are zero between uses.
struct ASIO_STATE
{
    ASIO_DRIVER_ENTRY Drivers[kSoundAsioMaxDrivers];
    int DriverCount;
    // Only the slot at DriverIndex is ever filled, and only after CoCreateInstance succeeds.
    IASIO *Driver[kSoundAsioMaxDrivers];  // the loaded driver, in its index's slot
    int DriverIndex;
    // Size is the frame count used for each half-buffer: the preferred size, or the clamped
    // setting.
    long MinSize, MaxSize, PreferredSize, Granularity, Size;
    ASIOBufferInfo Buffers[2];            // output channels 0 and 1
    ASIOCallbacks Callbacks;
    const SOUND_ASIO_SAMPLE_TYPE *Type;
    // Set only once createBuffers succeeds; it tells GiveUp and Asio_Close_Win whether
    // disposeBuffers is due.
    int BuffersMade;
    uint8_t *TapBlock;                    // the two halves interleaved, for the output tap
};

ASIO_STATE Asio;

// Returns 0 for every selector and acts on none of them.
long AsioMessage(long, long, void *, double *)
{
    return 0;
}

// Once the state is zeroed, DriverIndex is 0 and slot 0 is null, so this returns null until a
// driver is loaded; callers test for that.
IASIO *Driver()
{
    return Asio.Driver[Asio.DriverIndex];
}

// A fatal step: undoes what was made and leaves the output closed.
int GiveUp(const wchar_t *text, bool indented = true)
{
    ASIO_STATE &a = Asio;
    // Only the first failure passes false, since it comes before Log_Indent; this keeps the log's
    // indentation balanced.
    if (indented)
        Log_Unindent();
    Log_AddUtf16(text);
    // Buffers are disposed before the driver is released, because disposeBuffers is a call on that
    // driver.
    if (IASIO *driver = Driver()) {
        if (a.BuffersMade)
            driver->disposeBuffers();
        driver->Release();
    }
    NM_FREE(a.TapBlock);
    // The state is zeroed only after the driver and tap block are freed. Returning -1 lets each
    // failing step write return GiveUp(...).
    std::memset(&a, 0, sizeof(a));
    SoundOutputState.outputObject = nullptr;
    SoundOutputState.useAsio = 0;
    SoundOutputState.SelfMixEnabled = 0;
    return -1;
}

// A registry string value, always terminated.
bool ReadString(HKEY key, const wchar_t *name, wchar_t *out, DWORD chars)
{
    // Reading at most chars-1 units and zero-filling first keeps the last unit zero. With chars
    // 128, at most 254 bytes are read.
    DWORD type = 0, bytes = (chars - 1) * sizeof(wchar_t);
    std::memset(out, 0, chars * sizeof(wchar_t));
    if (WinApi.RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(out), &bytes) != ERROR_SUCCESS)
        return false;
    out[chars - 1] = 0;
    // Succeeds only for string value types; a value of another type may still have filled the
    // buffer.
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

bool FileExists(const wchar_t *path)
{
    // Existence is tested with a find, and the find handle is closed straight away.
    WIN32_FIND_DATAW data;
    HANDLE find = WinApi.FindFirstFileW(path, &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    WinApi.FindClose(find);
    return true;
}

// One driver key: its class, the class's in-process server, and the file behind it.
void ListDriver(HKEY asioKey, const wchar_t *keyName, int n)
{
    ASIO_STATE &a = Asio;
    Log_FormatUtf16(L"ASIOドライバNo.%d のドライバキー名は %s です", n, keyName);
    HKEY driverKey = nullptr;
    if (WinApi.RegOpenKeyExW(asioKey, keyName, 0, KEY_READ, &driverKey) != ERROR_SUCCESS)
        return;
    Log_FormatUtf16(L"ASIOドライバNo.%d のドライバキー階層の取得に成功しました", n);
    wchar_t clsid[128], path[MAX_PATH + 1];
    HKEY classes = nullptr, classKey = nullptr, serverKey = nullptr;
    // The CLSID text is lowercased in place before it is logged and used as a key name.
    if (ReadString(driverKey, L"clsid", clsid, 128)) {
        DWORD length = 0;
        while (clsid[length] != 0)
            length++;
        WinApi.CharLowerBuffW(clsid, length);
        Log_FormatUtf16(L"ASIOドライバNo.%d のCLSIDは %s です", n, clsid);
        // Registry names match without regard to case.
        if (WinApi.RegOpenKeyW(HKEY_CLASSES_ROOT, L"clsid", &classes) == ERROR_SUCCESS &&
            WinApi.RegOpenKeyExW(classes, clsid, 0, KEY_READ, &classKey) == ERROR_SUCCESS) {
            Log_FormatUtf16(L"ASIOドライバNo.%d のCLSIDの情報を発見しました", n);
            Log_FormatUtf16(L"ASIOドライバNo.%d のCLSIDの情報階層の取得に成功しました", n);
            if (WinApi.RegOpenKeyExW(classKey, L"InprocServer32", 0, KEY_READ, &serverKey) == ERROR_SUCCESS &&
                ReadString(serverKey, nullptr, path, MAX_PATH + 1)) {
                Log_FormatUtf16(L"ASIOドライバNo.%d のドライバのパスキーの取得に成功しました", n);
                Log_FormatUtf16(L"ASIOドライバNo.%d のドライバのパスは %s です", n, path);
                // The entry is the next free slot. DriverCount advances only when the DLL exists
                // and the CLSID parses, so a rejected driver's slot is overwritten by the next
                // one.
                ASIO_DRIVER_ENTRY &entry = a.Drivers[a.DriverCount];
                if (!FileExists(path)) {
                    Log_FormatUtf16(L"ASIOドライバNo.%d のドライバDllの存在が確認できませんでした", n);
                } else if (WinApi.CLSIDFromString(clsid, &entry.ClassId) == NOERROR) {
                    Log_FormatUtf16(L"ASIOドライバNo.%d のドライバDllの存在が確認できました", n);
                    // A driver with no description is listed under its registry key name.
                    if (!ReadString(driverKey, L"description", entry.Name, 257))
                        WideStrCopyBounded(entry.Name, 257, keyName);
                    a.DriverCount++;
                    Log_FormatUtf16(L"ASIOドライバNo.%d のドライバをリストに追加しました", n);
                }
            }
        }
    }
    // Any step above may have failed, so only keys that were opened are closed, in reverse order
    // of opening.
    for (HKEY key : {serverKey, classKey, classes, driverKey})
        if (key != nullptr)
            RegCloseKey(key);
}

void ListDrivers()
{
    ASIO_STATE &a = Asio;
    Log_AddUtf16(L"ASIOドライバの列挙を開始します\n");
    HKEY asioKey = nullptr;
    // If the key is missing, DriverCount stays 0 and Asio_Open_Win gives up.
    if (WinApi.RegOpenKeyW(HKEY_LOCAL_MACHINE, L"software\\asio", &asioKey) != ERROR_SUCCESS)
        return;
    Log_AddUtf16(L"ASIOドライバのレジストリ階層を取得しました\n");
    wchar_t keyName[MAX_PATH + 1];
    // The loop ends when the list is full or when RegEnumKeyW fails past the last key. index
    // counts keys, not listed drivers, so the logged number can differ from the driver's list
    // position.
    for (DWORD index = 0; a.DriverCount < kSoundAsioMaxDrivers; index++) {
        std::memset(keyName, 0, sizeof(keyName));
        if (WinApi.RegEnumKeyW(asioKey, index, keyName, MAX_PATH) != ERROR_SUCCESS)
            break;
        ListDriver(asioKey, keyName, int(index));
    }
    RegCloseKey(asioKey);
    Log_AddUtf16(L"ASIOドライバの列挙が完了しました\n");
}

void RecordFormat(int rate)
{
    // Describes the device's stereo stream to the sound layer in the sample type's terms. For
    // ASIOSTInt32LSB24 at 48000 Hz: 32 bits per sample, block align 8, 384000 bytes per second, 24
    // valid bits.
    const SOUND_ASIO_SAMPLE_TYPE &t = *Asio.Type;
    WAVEFORMATEXTENSIBLE format = {};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = 2;
    format.Format.nSamplesPerSec = DWORD(rate);
    format.Format.wBitsPerSample = WORD(t.ContainerBits);
    format.Format.nBlockAlign = WORD(2 * t.ContainerBits / 8);
    format.Format.nAvgBytesPerSec = format.Format.nBlockAlign * DWORD(rate);
    // 22 is the size of the extra fields that WAVEFORMATEXTENSIBLE adds after WAVEFORMATEX.
    format.Format.cbSize = 22;
    format.Samples.wValidBitsPerSample = WORD(t.ValidBits);
    // Mask 3 is front left plus front right.
    format.dwChannelMask = 3;
    format.SubFormat = t.IsFloat ? kSoundSubtypeFloat : kSoundSubtypePcm;
    Sound_RecordOutputFormat_Win(&format.Format);
}

// The engine mixer writes these little-endian containers; big-endian ones are byte-swapped after it.
bool MixerWrites(const SOUND_ASIO_SAMPLE_TYPE &t)
{
    // Among float types only 32-bit is accepted, so the Float64 types are refused.
    if (t.IsFloat)
        return t.ContainerBits == 32;
    // Accepted integer formats are 16 in 16, 24 in 24, 32 in 32 and 24 in 32; the 16-, 18- and
    // 20-bit-in-32 types and the DSD types are refused.
    return (t.ContainerBits == 16 && t.ValidBits == 16) || (t.ContainerBits == 24 && t.ValidBits == 24) ||
           (t.ContainerBits == 32 && (t.ValidBits == 32 || t.ValidBits == 24));
}

// Each sample's bytes are reversed in place with bytes/2 swaps; for 3-byte samples, bytes 0 and 2
// trade places and byte 1 stays.
void SwapBytes(uint8_t *data, int samples, int bytes)
{
    for (int i = 0; i < samples; i++, data += bytes)
        for (int j = 0; j < bytes / 2; j++) {
            const uint8_t t = data[j];
            data[j] = data[bytes - 1 - j];
            data[bytes - 1 - j] = t;
        }
}

}  // namespace

const SOUND_ASIO_SAMPLE_TYPE *Asio_GetSampleType(ASIOSampleType type)
{
    // The negative and upper bounds keep the index inside the table, and the null Name test
    // rejects the gaps.
    if (type < 0 || type >= kSoundAsioSampleTypeCount || SampleTypes[type].Name == nullptr)
        return nullptr;
    return &SampleTypes[type];
}

// The driver calls this with half 0 or 1 to select which of each channel's two buffers to fill.
// The order is mix, then the tap copy, then the byte swap, then outputReady.
void Asio_BufferSwitch_Win(long half, ASIOBool)
{
    ASIO_STATE &a = Asio;
    IASIO *driver = Driver();
    // Returns without output when no driver is loaded or no type is known, or when half is outside
    // 0 and 1.
    if (driver == nullptr || a.Type == nullptr || (half != 0 && half != 1))
        return;
    // Bytes per sample come from the container, so 24 in 32 takes 4 bytes.
    const int bytes = a.Type->ContainerBits / 8;
    auto *left = static_cast<uint8_t *>(a.Buffers[0].buffers[half]);
    auto *right = static_cast<uint8_t *>(a.Buffers[1].buffers[half]);
    // Each channel's half is a plain run of samples.
    Sound_MixSelfMixedBuffers(left, right, bytes, int(a.Size));
    // The tap interleaves left and right per frame, placing frame i at 2i and 2i+1 times bytes;
    // with 4-byte samples, frame 1 lands at offsets 8 and 12. It runs before the swap, so the tap
    // sees the little-endian order that RecordFormat's WAVE format describes.
    if (a.TapBlock != nullptr) {
        for (long i = 0; i < a.Size; i++) {
            std::memcpy(a.TapBlock + (2 * i) * bytes, left + i * bytes, size_t(bytes));
            std::memcpy(a.TapBlock + (2 * i + 1) * bytes, right + i * bytes, size_t(bytes));
        }
        Sound_TapOutputBlock_Win(a.TapBlock, int(a.Size));
    }
    if (a.Type->BigEndian) {
        SwapBytes(left, int(a.Size), bytes);
        SwapBytes(right, int(a.Size), bytes);
    }
    driver->outputReady();
}

void Asio_SampleRateChanged_Win(ASIOSampleRate rate)
{
    // The rate must be at least 1 and below 2147483647 so the conversion to int is defined; a NaN
    // fails both tests.
    if (Asio.Type == nullptr || !(rate >= 1.0 && rate < 2147483647.0))
        return;
    RecordFormat(int(rate));
}

int Asio_Open_Win()
{
    ASIO_STATE &a = Asio;
    SOUND_OUTPUT_STATE &o = SoundOutputState;
    // Clearing the state first starts each open with no drivers listed and nothing to dispose.
    std::memset(&a, 0, sizeof(a));
    Log_AddUtf16(L"ASIO の初期化を行います\n");
    if (WinApi.CharLowerBuffW == nullptr || WinApi.RegOpenKeyW == nullptr || WinApi.RegEnumKeyW == nullptr ||
        WinApi.RegOpenKeyExW == nullptr || WinApi.RegQueryValueExW == nullptr || WinApi.FindFirstFileW == nullptr ||
        WinApi.FindClose == nullptr || WinApi.CLSIDFromString == nullptr)
        return GiveUp(L"ASIO の使用に必要な API が使用できませんでした\n", false);
    // Self-mixing is enabled before the driver list is built; any later GiveUp turns it off again.
    o.SelfMixEnabled = 1;
    Log_Indent();
    ListDrivers();
    if (a.DriverCount == 0)
        return GiveUp(L"ASIOドライバがみつかりませんでした\n");

    int index = o.asioDriverIndex;
    // The configured index is clamped into the list: with 3 drivers, 5 becomes 2 and -1 becomes 0.
    a.DriverIndex = index < 0 ? 0 : index >= a.DriverCount ? a.DriverCount - 1 : index;
    Log_AddUtf16(L"ASIOドライバをロードします\n");
    const CLSID &clsid = a.Drivers[a.DriverIndex].ClassId;
    IASIO *driver = nullptr;
    // The driver's class id is also passed as the interface id asked for.
    if (FAILED(WinApi.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid,
                                       reinterpret_cast<void **>(&driver))) ||
        driver == nullptr)
        return GiveUp(L"ASIOドライバのロードに失敗しました\n");
    // The driver is stored only after creation succeeds, so GiveUp releases exactly what was
    // loaded.
    a.Driver[a.DriverIndex] = driver;
    Log_AddUtf16(L"ASIOドライバをロードに成功しました\n");

    Log_AddUtf16(L"ASIOを初期化します\n");
    // The main window's handle is passed to the driver's init.
    if (!driver->init(WindowState.MainWindow))
        return GiveUp(L"ASIOの初期化に失敗しました\n");
    Log_AddUtf16(L"ASIOを初期化に成功しました\n");

    Log_AddUtf16(L"ASIOのバッファサイズを取得します\n");
    if (driver->getBufferSize(&a.MinSize, &a.MaxSize, &a.PreferredSize, &a.Granularity) != ASE_OK)
        return GiveUp(L"ASIOの作成可能なバッファサイズの取得に失敗しました\n");
    Log_AddUtf16(L"ASIOのバッファサイズの取得に成功しました\n");
    // The preferred size is used unless the settings are enabled and give a non-negative size.
    // That size is clamped to the driver's range: with 64 to 2048, a setting of 4096 becomes 2048.
    // Granularity is only logged.
    a.Size = a.PreferredSize;
    if (o.asioUseSettings == 1 && o.asioBufferSize >= 0)
        a.Size = o.asioBufferSize < a.MinSize ? a.MinSize : o.asioBufferSize > a.MaxSize ? a.MaxSize : o.asioBufferSize;
    Log_FormatUtf16(L"\t最小バッファサイズ   : %d", int(a.MinSize));
    Log_FormatUtf16(L"\t最大バッファサイズ   : %d", int(a.MaxSize));
    Log_FormatUtf16(L"\t優先バッファサイズ   : %d", int(a.PreferredSize));
    Log_FormatUtf16(L"\tバッファサイズの粒度 : %d", int(a.Granularity));
    Log_FormatUtf16(L"\t使用するバッファサイズ : %d", int(a.Size));
    // The driver may report sizes of 0 or less, which no clamp corrects.
    if (a.Size <= 0)
        return GiveUp(L"ASIOの作成可能なバッファサイズの取得に失敗しました\n");

    Log_AddUtf16(L"ASIOのチャンネル情報を取得します\n");
    ASIOChannelInfo channel = {};
    // Only output channel 0 is queried; its type is used for both channels.
    channel.channel = 0;
    channel.isInput = 0;
    if (driver->getChannelInfo(&channel) != ASE_OK)
        return GiveUp(L"ASIOのチャンネル情報の取得に失敗しました\n");
    Log_AddUtf16(L"ASIOのチャンネル情報の取得に成功しました\n");
    a.Type = Asio_GetSampleType(channel.type);
    Log_FormatUtf16(L"\tフォーマットタイプ : %s", a.Type != nullptr ? a.Type->Name : L"Unknown");
    // A sample format the mixer cannot write would reach the device as noise.
    if (a.Type == nullptr || !MixerWrites(*a.Type))
        return GiveUp(L"ASIOのサンプルフォーマットに対応していません\n");

    // The rate is 44100 unless the settings are enabled. A failed setSampleRate is only logged;
    // the rate read back is the one recorded.
    const int rate = o.asioUseSettings == 1 ? o.asioRate : 44100;
    Log_FormatUtf16(L"ASIOのサンプルレートを %dHz に設定します", rate);
    Log_AddUtf16(driver->setSampleRate(ASIOSampleRate(rate)) == ASE_OK ? L"ASIOのサンプルレートの設定に成功しました\n"
                                                                        : L"ASIOのサンプルレートの設定に失敗しました\n");
    Log_AddUtf16(L"ASIOのサンプルレートを取得します\n");
    ASIOSampleRate actual = 0;
    if (driver->getSampleRate(&actual) != ASE_OK || !(actual >= 1.0 && actual < 2147483647.0))
        return GiveUp(L"ASIOのサンプルレートの取得に失敗しました\n");
    Log_AddUtf16(L"ASIOのサンプルレートの取得に成功しました\n");
    Log_FormatUtf16(L"\tサンプルレート : %.3f", actual);
    RecordFormat(int(actual));

    Log_AddUtf16(L"ASIOのバッファを作成します\n");
    for (int i = 0; i < 2; i++) {
        a.Buffers[i].isInput = 0;
        a.Buffers[i].channelNum = i;
    }
    a.Callbacks.bufferSwitch = Asio_BufferSwitch_Win;
    a.Callbacks.sampleRateDidChange = Asio_SampleRateChanged_Win;
    a.Callbacks.asioMessage = AsioMessage;
    a.Callbacks.bufferSwitchTimeInfo = nullptr;
    // The tap's block before the buffers: a switch may come as soon as they exist.
    a.TapBlock = static_cast<uint8_t *>(NM_ALLOC(uint64_t(a.Size) * uint64_t(o.outFormat.nBlockAlign)));
    if (a.TapBlock == nullptr)
        return GiveUp(L"自前ミキシング作業用バッファの確保に失敗しました\n");
    // The mix buffer is also prepared before createBuffers, for the same reason as the tap block.
    if (Sound_SetupSelfMixBuffer(o.outIsFloat, int(a.Size)) != 0)
        return GiveUp(L"自前ミキシング作業用バッファの確保に失敗しました\n");
    if (driver->createBuffers(a.Buffers, 2, a.Size, &a.Callbacks) != ASE_OK)
        return GiveUp(L"ASIOのバッファー作成に失敗しました\n");
    a.BuffersMade = 1;
    Log_AddUtf16(L"ASIOのバッファの作成に成功しました\n");

    o.outputObject = kSoundOutputNoObject;
    Log_AddUtf16(L"ASIOのサウンドの再生を開始します\n");
    // A failed start goes through GiveUp, which disposes the buffers and releases the driver.
    if (driver->start() != ASE_OK)
        return GiveUp(L"ASIOのサウンドの再生の開始に失敗しました\n");
    // This balances the Log_Indent done after the API check on the path that succeeds.
    Log_Unindent();
    Log_AddUtf16(L"ASIO の初期化に成功しました\n");
    return 0;
}

// The driver is stopped before its buffers are disposed and before it is released. With no driver
// loaded, only the tap block and the state are cleared; SoundOutputState is left as it is.
int Asio_Close_Win()
{
    ASIO_STATE &a = Asio;
    if (IASIO *driver = Driver()) {
        driver->stop();
        if (a.BuffersMade)
            driver->disposeBuffers();
        driver->Release();
    }
    NM_FREE(a.TapBlock);
    std::memset(&a, 0, sizeof(a));
    return 0;
}

}  // namespace Nimbal
