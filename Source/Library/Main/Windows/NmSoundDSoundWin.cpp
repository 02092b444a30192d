// DirectSound output, the fall-back when WASAPI cannot be opened: the DirectSound object with
// its primary buffer and a looping silent buffer, the capabilities log, and a secondary buffer
// of its own for every engine sound buffer (the buffer back end of this output).
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>

#include <cstdarg>
#include <initializer_list>

#include "NmCRuntime.h"
#include "NmLog.h"
#include "NmSound3D.h"
#include "NmSoundBuffer.h"
#include "NmSoundWin.h"
#include "NmWinAPI.h"

namespace Nimbal {

namespace {

// The buffers this output owns besides the DirectSound object, which lives in
// SoundOutputState.outputObject. DirectSound_Open_Win fills Primary, DirectSound_Finish_Win fills
// Silent, and DirectSound_Close_Win stops, releases and nulls each one that is set.
struct DIRECTSOUND_STATE
{
    IDirectSoundBuffer *Primary;
    IDirectSoundBuffer *Silent;   // loops silence for the whole run
};

DIRECTSOUND_STATE DirectSound;

// Secondary buffers: position, global focus, volume, pan and frequency control, in software
// or static memory by the setting. The retry drops the first two; frequency control stays.
constexpr DWORD kSecondaryControls = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY;
// These are the flags CreateSecondary drops on its second attempt; kSecondaryControls and the
// memory flag stay in both attempts.
constexpr DWORD kSecondaryExtras = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;

// Both null and the kSoundOutputNoObject marker come back as null, so callers test one value. The
// object is stored only at the end of a successful DirectSound_Open_Win.
IDirectSound *Object()
{
    void *object = SoundOutputState.outputObject;
    return object != nullptr && object != kSoundOutputNoObject ? static_cast<IDirectSound *>(object) : nullptr;
}

// The dsSoftwareBuffers setting picks software memory; otherwise buffers ask for static memory.
DWORD MemoryFlag()
{
    return SoundOutputState.dsSoftwareBuffers ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC;
}

// A log line from a format; texts that end their own line get no second line feed.
void LogLine(const wchar_t *format, ...)
{
    wchar_t line[512];
    va_list args;
    va_start(args, format);
    // The format gets 510 of the 512 slots, which leaves room for the line feed and terminator
    // added below. A negative result counts as an empty text, so a failed format still logs a bare
    // line feed.
    int n = WideStrFormatNV(line, 510, format, args);
    va_end(args);
    if (n < 0)
        n = 0;
    // For example, "abc" gives n = 3, so line[3] becomes the feed, line[4] becomes 0, and the
    // logged text is "abc\n".
    if (n == 0 || line[n - 1] != L'\n') {
        line[n++] = L'\n';
        line[n] = 0;
    }
    Log_AddUtf16(line);
}

// Creates a secondary buffer, retrying without the position and focus flags.
IDirectSoundBuffer *CreateSecondary(IDirectSound *ds, DWORD bytes, WAVEFORMATEX *format)
{
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = kSecondaryExtras | kSecondaryControls | MemoryFlag();
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = format;
    IDirectSoundBuffer *buffer = nullptr;
    if (SUCCEEDED(ds->CreateSoundBuffer(&desc, &buffer, nullptr)))
        return buffer;
    // Second attempt: the same size and format, without the current-position and global-focus
    // flags. If this attempt also fails, the result is null.
    desc.dwFlags = kSecondaryControls | MemoryFlag();
    buffer = nullptr;
    return SUCCEEDED(ds->CreateSoundBuffer(&desc, &buffer, nullptr)) ? buffer : nullptr;
}

// Plays 18000 bytes of 16-bit mono at 22050 Hz on a loop, which is 9000 frames or about 0.41 s.
// The block align of 2 is 1 channel × 16 bits / 8, and the byte rate of 44100 is 22050 × 2. On any
// failure it logs and leaves Silent null, which DirectSound_Close_Win skips.
void StartSilentBuffer(IDirectSound *ds)
{
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 22050;
    format.nAvgBytesPerSec = 44100;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    IDirectSoundBuffer *silent = CreateSecondary(ds, 18000, &format);
    if (silent == nullptr) {
        LogLine(L"無音バッファの作成に失敗しました");
        return;
    }
    void *part1 = nullptr, *part2 = nullptr;
    DWORD bytes1 = 0, bytes2 = 0;
    // Lock may return the region in two parts, so the second part is zeroed only when it is given.
    if (FAILED(silent->Lock(0, 18000, &part1, &bytes1, &part2, &bytes2, 0))) {
        LogLine(L"無音バッファのロックに失敗しました");
        silent->Release();
        return;
    }
    MemFill(part1, 0, bytes1);
    if (part2 != nullptr)
        MemFill(part2, 0, bytes2);
    silent->Unlock(part1, bytes1, part2, bytes2);
    silent->Play(0, 0, DSBPLAY_LOOPING);
    // Silent is stored only after the buffer is filled and playing, so each early return leaves it
    // null.
    DirectSound.Silent = silent;
}

const wchar_t *OkNo(DWORD flags, DWORD bit)
{
    return (flags & bit) ? L"OK" : L"NO";
}

// Opens two levels of log indentation, and each early return closes both to keep the log balanced.
// GetCaps is not checked, so on failure the caps stay zero and zeros are printed. DSound.DLL is
// loaded by name and DirectSoundEnumerateW is looked up at run time.
void LogCapabilities(IDirectSound *ds)
{
    Log_Indent();
    DSCAPS caps = {};
    caps.dwSize = sizeof(caps);
    ds->GetCaps(&caps);
    Log_AddUtf16(L"DirectSound デバイスを列挙します\n");
    Log_Indent();
    HMODULE library = LoadLibraryW(L"DSound.DLL");
    if (library == nullptr) {
        Log_AddUtf16(L"DSOUND.DLL のロードに失敗しました\n");
        Log_Unindent();
        Log_Unindent();
        return;
    }
    auto enumerate = reinterpret_cast<decltype(&DirectSoundEnumerateW)>(
        reinterpret_cast<void *>(GetProcAddress(library, "DirectSoundEnumerateW")));
    if (enumerate == nullptr) {
        FreeLibrary(library);
        Log_AddUtf16(L"DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n");
        Log_Unindent();
        Log_Unindent();
        return;
    }
    // DirectSound_EnumDeviceProc_Win logs one line for each device, one level deeper than the
    // capability lines.
    enumerate(DirectSound_EnumDeviceProc_Win, nullptr);
    Log_Unindent();
    // Rates are printed in kHz and memory in KB; for example, 44100 prints as 44.10. Texts ending
    // in a space get their line feed from LogLine.
    LogLine(L"最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ",
            double(caps.dwMaxSecondarySampleRate) / 1000.0, double(caps.dwMinSecondarySampleRate) / 1000.0);
    LogLine(L"総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB \n", double(caps.dwTotalHwMemBytes) / 1024.0,
            double(caps.dwFreeHwMemBytes) / 1024.0);
    LogLine(L"利用可能サンプリング精度\n");
    LogLine(L"  Primary    16bit = %s  8bit = %s ", OkNo(caps.dwFlags, DSCAPS_PRIMARY16BIT),
            OkNo(caps.dwFlags, DSCAPS_PRIMARY8BIT));
    LogLine(L"  Secondary  16bit = %s  8bit = %s \n", OkNo(caps.dwFlags, DSCAPS_SECONDARY16BIT),
            OkNo(caps.dwFlags, DSCAPS_SECONDARY8BIT));
    LogLine(L"利用可能チャンネル\n");
    LogLine(L"  Primary    MONO = %s   STEREO = %s ", OkNo(caps.dwFlags, DSCAPS_PRIMARYMONO),
            OkNo(caps.dwFlags, DSCAPS_PRIMARYSTEREO));
    LogLine(L"  Secondary  MONO = %s   STEREO = %s \n", OkNo(caps.dwFlags, DSCAPS_SECONDARYMONO),
            OkNo(caps.dwFlags, DSCAPS_SECONDARYSTEREO));
    Log_Unindent();
    FreeLibrary(library);
}

// platformBuffer holds the IDirectSoundBuffer set by DsCreateStage0 and cleared by DsRelease. Only
// DsIsPlaying and DsRelease test it for null; the other entries need DsCreateStage0 to have
// succeeded.
IDirectSoundBuffer *Secondary(SOUND_BUFFER_DATA *buffer)
{
    return static_cast<IDirectSoundBuffer *>(buffer->pf.platformBuffer);
}

// ---- The buffer back end -------------------------------------------------------------------

int DsIsPlaying(SOUND_BUFFER_DATA *buffer)
{
    DWORD status = 0;
    IDirectSoundBuffer *b = Secondary(buffer);
    // -1 when there is no buffer or the status query fails; otherwise 1 while playing and 0 when
    // not.
    if (b == nullptr || FAILED(b->GetStatus(&status)))
        return -1;
    return (status & DSBSTATUS_PLAYING) ? 1 : 0;
}

int DsGetPosition(SOUND_BUFFER_DATA *buffer, int *playOffset, int *writeOffset)
{
    DWORD play = 0, write = 0;
    if (FAILED(Secondary(buffer)->GetCurrentPosition(&play, &write)))
        return -1;
    *playOffset = int(play);
    *writeOffset = int(write);
    return 0;
}

int DsGetFrequency(SOUND_BUFFER_DATA *buffer, int *frequency)
{
    DWORD hz = 0;
    if (FAILED(Secondary(buffer)->GetFrequency(&hz)))
        return -1;
    *frequency = int(hz);
    return 0;
}

// With a duplicate, its format is used and its size is nBlockAlign × sampleCount. For example,
// 4-byte frames × 44100 samples give 176400 bytes. Without one, the given bytes and format are
// used. The format is copied because CreateSecondary takes a non-const pointer. The last argument
// is ignored.
int DsCreateStage0(SOUND_BUFFER_DATA *buffer, int bytes, const WAVEFORMATEX *format, SOUND_BUFFER_DATA *duplicate,
                   int)
{
    IDirectSound *ds = Object();
    if (ds == nullptr)
        return -1;
    WAVEFORMATEX copy = duplicate != nullptr ? duplicate->format : *format;
    const DWORD size = duplicate != nullptr ? DWORD(duplicate->format.nBlockAlign) * DWORD(duplicate->sampleCount)
                                            : DWORD(bytes);
    IDirectSoundBuffer *created = CreateSecondary(ds, size, &copy);
    if (created == nullptr)
        return -1;
    buffer->pf.platformBuffer = created;
    return 0;
}

// This output has no second creation step, so it reports success.
int DsCreateStage1(SOUND_BUFFER_DATA *, SOUND_BUFFER_DATA *)
{
    return 0;
}

int DsLock(SOUND_BUFFER_DATA *buffer, int offset, int bytes, void **part1, int *bytes1, void **part2, int *bytes2)
{
    DWORD n1 = 0, n2 = 0;
    // A region that wraps past the buffer's end comes back in two parts; part2 is null when there
    // is only one.
    if (FAILED(Secondary(buffer)->Lock(DWORD(offset), DWORD(bytes), part1, &n1, part2, &n2, 0)))
        return -1;
    *bytes1 = int(n1);
    *bytes2 = int(n2);
    return 0;
}

int DsUnlock(SOUND_BUFFER_DATA *buffer, void *part1, int bytes1, void *part2, int bytes2)
{
    return SUCCEEDED(Secondary(buffer)->Unlock(part1, DWORD(bytes1), part2, DWORD(bytes2))) ? 0 : -1;
}

int DsPlay(SOUND_BUFFER_DATA *buffer, int loop)
{
    // Plays from the current position; any nonzero loop makes the buffer loop.
    return SUCCEEDED(Secondary(buffer)->Play(0, 0, loop ? DSBPLAY_LOOPING : 0)) ? 0 : -1;
}

int DsStop(SOUND_BUFFER_DATA *buffer, int)
{
    return SUCCEEDED(Secondary(buffer)->Stop()) ? 0 : -1;
}

int DsSetPosition(SOUND_BUFFER_DATA *buffer, int offset)
{
    return SUCCEEDED(Secondary(buffer)->SetCurrentPosition(DWORD(offset))) ? 0 : -1;
}

int DsSetFrequency(SOUND_BUFFER_DATA *buffer, int hz)
{
    // hz of zero or less asks for DSBFREQUENCY_ORIGINAL, the buffer format's own rate.
    return SUCCEEDED(Secondary(buffer)->SetFrequency(DWORD(hz > 0 ? hz : DSBFREQUENCY_ORIGINAL))) ? 0 : -1;
}

// Uses volume[0] and pan, combined first with the 3D levels for 3D buffers, then converted to
// DirectSound's volume and pan. The two set calls run in opposite order for 3-or-more-channel and
// smaller formats. A failure in the first call skips the second.
int DsRefreshVolume(SOUND_BUFFER_DATA *buffer)
{
    int level = buffer->volume[0], pan = buffer->pan;
    if (buffer->is3D)
        Sound_Combine3DLevels(buffer, &level, &pan);
    int volume = 0;
    DirectSound_VolumeAndPan(level, pan, buffer->format.nChannels, &volume, &pan);
    IDirectSoundBuffer *b = Secondary(buffer);
    bool ok;
    if (buffer->format.nChannels >= 3)
        ok = SUCCEEDED(b->SetVolume(volume)) && SUCCEEDED(b->SetPan(pan));
    else
        ok = SUCCEEDED(b->SetPan(pan)) && SUCCEEDED(b->SetVolume(volume));
    return ok ? 0 : -1;
}

int DsRefresh3D(SOUND_BUFFER_DATA *buffer)
{
    return SoundBuf_Refresh3DEngine(buffer);
}

int DsReverbTailStep(SOUND_BUFFER_DATA *)
{
    // Returns 1 at once: there is no reverb tail to wait for.
    return 1;  // no reverb: nothing to wait for
}

// Tolerates a buffer never made, and leaves the field null so a second call does nothing.
int DsRelease(SOUND_BUFFER_DATA *buffer)
{
    if (IDirectSoundBuffer *b = Secondary(buffer))
        b->Release();
    buffer->pf.platformBuffer = nullptr;
    return 0;
}

}  // namespace

// Positional: each entry fills the field at the same place in SOUND_BUFFER_BACKEND's declaration,
// so the order must follow it.
const SOUND_BUFFER_BACKEND DirectSoundBufferBackend = {
    DsIsPlaying, DsGetPosition, DsGetFrequency, DsCreateStage0, DsCreateStage1, DsLock,           DsUnlock,
    DsPlay,      DsStop,        DsSetPosition,  DsSetFrequency, DsRefreshVolume, DsRefresh3D, DsReverbTailStep,
    DsRelease,
};

// ---- Start-up and shut-down ----------------------------------------------------------------

int DirectSound_Open_Win()
{
    Log_AddUtf16(L"DirectSound の初期化を行います\n");
    Log_AddUtf16(L"DirectSound インターフェースの取得を行います....  ");
    IDirectSound *ds = nullptr;
    if (FAILED(WinApi.CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound,
                                       reinterpret_cast<void **>(&ds)))) {
        Log_AddUtf16(L"DirectSoundインターフェースの取得に失敗しました\n");
        return -1;
    }
    Log_AddUtf16(L"成功\n");
    Log_AddUtf16(L"引き続きインターフェースの初期化処理...  ");
    // The object is made through the system table uninitialised; Initialize with null opens the
    // default device.
    const HRESULT hr = ds->Initialize(nullptr);
    if (FAILED(hr)) {
        // Without a device this is where it ends; the object is released and never kept.
        Log_AddUtf16(L"初期化に失敗しました\n");
        Log_FormatUtf16(L"エラーコード %x", unsigned(hr));
        ds->Release();
        return -1;
    }
    Log_AddUtf16(L"成功\n");
    // The priority level is what lets SetFormat change the primary buffer's format below.
    if (FAILED(ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY))) {
        Log_AddUtf16(L"DirectSoundの協調レベルの設定に失敗しました\n");
        ds->Release();
        return -1;
    }
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | (SoundOutputState.dsSoftwareBuffers ? DSBCAPS_LOCSOFTWARE : 0);
    if (FAILED(ds->CreateSoundBuffer(&desc, &DirectSound.Primary, nullptr))) {
        Log_AddUtf16(L"DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");
        // Reset to null in case the failed call wrote to it, so a later close skips it.
        DirectSound.Primary = nullptr;
        ds->Release();
        return -1;
    }
    DSCAPS caps = {};
    caps.dwSize = sizeof(caps);
    ds->GetCaps(&caps);
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    // Stereo if the primary buffer supports it, the rate capped at 44100, and 16 bits if
    // supported. For example, stereo 16-bit gives a block align of 4 and 4 × 44100 = 176400 bytes
    // per second.
    format.nChannels = (caps.dwFlags & DSCAPS_PRIMARYSTEREO) ? 2 : 1;
    format.nSamplesPerSec = caps.dwMaxSecondarySampleRate < 44100 ? caps.dwMaxSecondarySampleRate : 44100;
    format.wBitsPerSample = (caps.dwFlags & DSCAPS_PRIMARY16BIT) ? 16 : 8;
    format.nBlockAlign = WORD(format.nChannels * format.wBitsPerSample / 8);
    format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
    // A refused format is only logged; the open still succeeds.
    if (FAILED(DirectSound.Primary->SetFormat(&format)))
        Log_AddUtf16(L"DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
    // The object is published last, so Object() sees it only after a complete open.
    SoundOutputState.outputObject = ds;
    return 0;
}

// Needs a successful DirectSound_Open_Win. It starts the silent loop, then writes the capabilities
// log; a silent buffer that cannot be made does not fail the call.
int DirectSound_Finish_Win()
{
    IDirectSound *ds = Object();
    if (ds == nullptr)
        return -1;
    StartSilentBuffer(ds);
    LogCapabilities(ds);
    return 0;
}

// Stops and releases the primary buffer, then the silent one, then the object. It always returns 0
// and logs success, even when nothing was open.
int DirectSound_Close_Win()
{
    DIRECTSOUND_STATE &d = DirectSound;
    for (IDirectSoundBuffer **buffer : {&d.Primary, &d.Silent}) {
        if (*buffer != nullptr) {
            (*buffer)->Stop();
            (*buffer)->Release();
            *buffer = nullptr;
        }
    }
    if (IDirectSound *ds = Object())
        ds->Release();
    SoundOutputState.outputObject = nullptr;
    Log_AddUtf16(L"DirectSound の終了処理は正常に終了しました\n");
    return 0;
}

BOOL CALLBACK DirectSound_EnumDeviceProc_Win(LPGUID, LPCWSTR description, LPCWSTR module, LPVOID)
{
    // Null strings print as empty, and the module name is right-aligned to 15 characters;
    // returning TRUE keeps the enumeration going.
    LogLine(L"Module Name : %15s   Description : %s ", module ? module : L"", description ? description : L"");
    return TRUE;
}

// level is clamped to -10000..0. With 3 or more channels, the clamped level and the pan pass
// through unchanged. Otherwise each side's gain is f scaled by the pan: a negative pan lowers the
// right side and a positive pan lowers the left. The louder side then sets the volume, and the
// ratio of the two sides sets the pan. For example, level -2000 and pan 5000 give f = 8000, left
// 4000 and right 8000, so the results are pan 5000 and volume -2000. At level -10000 both sides
// are 0, and the equal branch avoids dividing by zero.
void DirectSound_VolumeAndPan(int level, int pan, int channels, int *dsVolume, int *dsPan)
{
    const int clamped = level > 0 ? 0 : level < -10000 ? -10000 : level;
    if (channels >= 3) {
        *dsVolume = clamped;
        *dsPan = pan;
        return;
    }
    const int f = clamped + 10000;
    const int left = (pan < 0 ? 10000 : 10000 - pan) * f / 10000;
    const int right = (pan < 0 ? pan + 10000 : 10000) * f / 10000;
    if (right < left) {
        *dsPan = -10000 + int(10000.0f / float(left) * float(right));
        *dsVolume = left - 10000;
    } else if (left < right) {
        *dsPan = 10000 - int(10000.0f / float(right) * float(left));
        *dsVolume = right - 10000;
    } else {
        *dsPan = 0;
        *dsVolume = left - 10000;
    }
}

}  // namespace Nimbal
