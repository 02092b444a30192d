// Sound output start-up and shut-down: the choice of the back end with its fall-backs, the
// sound thread that services streams and finished sounds every 10 ms, the recorded output
// format, and the seam through which tests run the engine mixer without a device.
#include "NmSoundWin.h"

#include <cstring>

#include "NmASyncLoad.h"
#include "NmHandle.h"
#include "NmLog.h"
#include "NmSound.h"
#include "NmSystem.h"
#include "NmTimer.h"
#include "NmWinAPI.h"
#include "NmWindow.h"

namespace Nimbal {

// Zero-initialized at namespace scope, so at program start every setting is 0 and outputObject is
// null. The setters below and stage 0 read that null as "no output open".
SOUND_OUTPUT_STATE SoundOutputState;

namespace {

// Which back end stage 0 opened. Terminate stage 1 picks its close call from it, and
// Sound_GetBufferBackend_Win picks its buffer table from it. kOutputNone is the zero value, so the
// zero-initialized state reads as nothing open.
enum OpenOutputKind {
    kOutputNone,
    kOutputTest,
    kOutputDirectMusic,
    kOutputAsio,
    kOutputWaveOut,
    kOutputWasapi,
    kOutputXAudio2,
    kOutputDirectSound
};

// Output state kept out of the shared header: the open kind, the test output's requested format
// and the output tap.
struct SOUND_OUTPUT_PRIVATE
{
    OpenOutputKind Open;
    // The device-less output a test asked for (channels 0: none).
    int TestChannels, TestRate, TestContainerBits, TestValidBits, TestIsFloat;
    // Written and called under SoundMixerLock once the locks exist, so a tap can be swapped while
    // back ends are mixing.
    SoundOutputTapFn Tap;
    void *TapUser;
};

SOUND_OUTPUT_PRIVATE OutputPrivate;

// How long shut-down waits for the sound thread's last service step.
constexpr int kSoundThreadStopWaitMs = 5000;

int LoadState()
{
    return __atomic_load_n(&SoundOutputState.soundThreadState, __ATOMIC_ACQUIRE);
}

void StoreState(int state)
{
    __atomic_store_n(&SoundOutputState.soundThreadState, state, __ATOMIC_RELEASE);
}

// Builds an extensible format from the test parameters and opens an engine-mixing output with no
// device. For example, 2 channels of 32-bit containers at 48000 Hz give nBlockAlign 8 and
// nAvgBytesPerSec 384000.
int OpenTestOutput()
{
    SOUND_OUTPUT_PRIVATE &p = OutputPrivate;
    WAVEFORMATEXTENSIBLE format = {};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = WORD(p.TestChannels);
    format.Format.nSamplesPerSec = DWORD(p.TestRate);
    format.Format.wBitsPerSample = WORD(p.TestContainerBits);
    format.Format.nBlockAlign = WORD(p.TestChannels * p.TestContainerBits / 8);
    format.Format.nAvgBytesPerSec = format.Format.nBlockAlign * DWORD(p.TestRate);
    format.Format.cbSize = 22;
    format.Samples.wValidBitsPerSample = WORD(p.TestValidBits);
    // Mono maps to the front-centre bit (4). Otherwise the mask has one bit per channel, so 6
    // channels give 0x3F. From 32 channels up the mask is all ones, because shifting by 32 is
    // undefined.
    format.dwChannelMask = p.TestChannels == 1 ? 4 : p.TestChannels >= 32 ? ~0u : (1u << p.TestChannels) - 1;
    format.SubFormat = p.TestIsFloat ? kSoundSubtypeFloat : kSoundSubtypePcm;
    Sound_RecordOutputFormat_Win(&format.Format);
    SoundOutputState.SelfMixEnabled = 1;
    // A block of 10 ms, as the devices' periods; a pass may ask for more.
    if (Sound_SetupSelfMixBuffer(SoundOutputState.outIsFloat, p.TestRate / 100) != 0) {
        // On failure Open is left unchanged and outputObject stays null, so the output still
        // counts as closed.
        SoundOutputState.SelfMixEnabled = 0;
        return -1;
    }
    p.Open = kOutputTest;
    // The non-null sentinel makes Sound_IsSystemReady_Win report 1 and makes the setters refuse
    // further changes.
    SoundOutputState.outputObject = kSoundOutputNoObject;
    return 0;
}

}  // namespace

// ---- Start-up ------------------------------------------------------------------------------

int Sound_InitializeOutputStage0_Win()
{
    WinApi_EnsureLoaded();
    SOUND_OUTPUT_STATE &o = SoundOutputState;
    // A second start-up while an output is open is refused rather than opening another one.
    if (o.outputObject != nullptr)
        return -1;
    // A test output replaces the whole back-end choice below.
    if (OutputPrivate.TestChannels > 0)
        return OpenTestOutput();

    // Each failed choice clears its own setting and the loop starts again from the top, so
    // the next choice down is tried. Only WASAPI and DirectSound are tried unless a setting
    // asks for another output.
    for (;;) {
        if (o.midiMode == 1 || o.midiMode == 2) {
            // A positive result means music mode cannot start. It falls through to the older path
            // with midiMode cleared. A negative result stops start-up entirely.
            const int result = DirectMusic_Open_Win();
            if (result == 0) {
                OutputPrivate.Open = kOutputDirectMusic;
                break;
            }
            if (result < 0)
                return -1;
            Log_AddUtf16(L"前バージョンでの初期化処理に移ります\n");
            o.midiMode = 0;
            continue;
        }
        if (o.useAsio) {
            // A failure clears useAsio itself.
            if (Asio_Open_Win() == 0) {
                OutputPrivate.Open = kOutputAsio;
                break;
            }
            continue;
        }
        if (o.useWaveOut) {
            // A failure clears useWaveOut itself.
            if (WaveOut_Open_Win() == 0) {
                OutputPrivate.Open = kOutputWaveOut;
                break;
            }
            continue;
        }
        if (!o.noWasapi) {
            // A failure either gives WASAPI up (noWasapi) or leaves exclusive mode for shared.
            if (Wasapi_Open_Win() == 0) {
                OutputPrivate.Open = kOutputWasapi;
                // On success the WASAPI branch marks the output open with the no-object sentinel.
                o.outputObject = kSoundOutputNoObject;
                break;
            }
            continue;
        }
        if (o.useXAudio2) {
            // A failure clears useXAudio2 itself.
            if (XAudio2_Open_Win() == 0) {
                OutputPrivate.Open = kOutputXAudio2;
                break;
            }
            continue;
        }
        // DirectSound is the last choice, so its failure leaves no output open and start-up fails.
        if (DirectSound_Open_Win() != 0)
            return -1;
        OutputPrivate.Open = kOutputDirectSound;
        break;
    }
    // Only DirectSound and XAudio2 have a finishing step after the loop.
    if (OutputPrivate.Open == kOutputDirectSound)
        DirectSound_Finish_Win();
    else if (OutputPrivate.Open == kOutputXAudio2)
        XAudio2_Finish_Win();
    XAudio2_SetListenerDefaults_Win();
    return 0;
}

int Sound_InitializeOutputStage1_Win()
{
    SOUND_OUTPUT_STATE &o = SoundOutputState;
    // Cleared first, so the sound thread reads as not running when a single processor, the test
    // output or a failed create leaves no thread.
    o.soundThread = nullptr;
    if (OutputPrivate.Open == kOutputTest)
        return 0;
    if (WindowState.ProcessorCount > 1) {
        // Stored before the thread exists. A StopRequested left over from an earlier shut-down
        // would otherwise end the new thread's loop at once.
        StoreState(kSoundThreadRunning);
        DWORD id = 0;
        // Created suspended, so its priority, handle and id are all stored before its first
        // service step runs.
        HANDLE thread = WinApi.CreateThread(nullptr, 0, Sound_ThreadProc_Win, nullptr, CREATE_SUSPENDED, &id);
        if (thread == nullptr) {
            // The message service then runs the thread's services itself.
            Log_AddUtf16(L"サウンド処理用スレッドの作成に失敗しました\n");
        } else {
            WinApi.SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
            o.soundThread = thread;
            o.soundThreadId = id;
            WinApi.ResumeThread(thread);
        }
    }
    if (OutputPrivate.Open == kOutputDirectSound) {
        Log_AddUtf16(L"DirectSound の初期化は正常に終了しました\n");
    } else if (OutputPrivate.Open == kOutputXAudio2) {
        // The start-up's block ends here.
        Log_Unindent();
        Log_AddUtf16(L"XAudio2 の初期化は正常に終了しました\n");
    }
    return 0;
}

const SOUND_BUFFER_BACKEND *Sound_GetBufferBackend_Win()
{
    switch (OutputPrivate.Open) {
    case kOutputDirectSound:
    case kOutputDirectMusic:  // its DirectSound object makes the buffers
        return &DirectSoundBufferBackend;
    case kOutputXAudio2:
        return &XAudio2BufferBackend;
    default:
        // Engine-mixing outputs, the test output and a closed output all give null.
        return nullptr;
    }
}

int Sound_IsSystemReady_Win()
{
    // True for both the DirectSound object and the no-object sentinel.
    return SoundOutputState.outputObject != nullptr ? 1 : 0;
}

int Sound_IsSelfMixEnabled_Win()
{
    return SoundOutputState.SelfMixEnabled;
}

int Sound_IsSoundThreadRunning_Win()
{
    // Needs both the handle and the Running state. Once the thread stores Stopped, this returns 0
    // even though the handle is still held.
    return SoundOutputState.soundThread != nullptr && LoadState() == kSoundThreadRunning ? 1 : 0;
}

DWORD WINAPI Sound_ThreadProc_Win(LPVOID)
{
    // Ends on a stop request or when the sound system's Initialized flag drops. It stores Stopped
    // on the way out, which terminate stage 0 polls for.
    while (LoadState() != kSoundThreadStopRequested && __atomic_load_n(&SoundState.Initialized, __ATOMIC_ACQUIRE)) {
        // The sound lock covers the three playing-list services together. The soft-sound lock is
        // taken only after it is released, so this thread never holds both at once.
        NM_LOCK(&HandleTypeTable[HANDLE_TYPE_SOUND].Lock);
        Sound_ProcessStreamsAndBeeps();
        Sound_ProcessCyclicList();
        Sound_RemoveFinishedFromPlayingList();
        NM_UNLOCK(&HandleTypeTable[HANDLE_TYPE_SOUND].Lock);
        NM_LOCK(&HandleTypeTable[HANDLE_TYPE_SOFTSOUND].Lock);
        SoftSound_ProcessAllPlayers();
        NM_UNLOCK(&HandleTypeTable[HANDLE_TYPE_SOFTSOUND].Lock);
        // The sleep comes after both locks are released, so other threads can take them between
        // passes.
        WinApi.Sleep(10);
    }
    StoreState(kSoundThreadStopped);
    return 0;
}

// ---- Shut-down -----------------------------------------------------------------------------

int Sound_TerminateOutputStage0_Win()
{
    SOUND_OUTPUT_STATE &o = SoundOutputState;
    if (o.soundThread == nullptr)
        return 0;
    // The thread sees this at its next loop check, at most one service pass plus a 10 ms sleep
    // later.
    StoreState(kSoundThreadStopRequested);
    // Always waited for, also when the program is ending: the locks its services take are
    // deleted after this. Messages are served meanwhile on the main thread.
    const bool mainThread = WinApi.GetCurrentThreadId() == WindowState.MainThreadId;
    const int start = GetMilliCount();
    // Polls every 2 ms until the thread stores Stopped or 5000 ms pass. On the main thread,
    // messages are pumped meanwhile.
    while (LoadState() == kSoundThreadStopRequested && GetMilliCount() - start < kSoundThreadStopWaitMs) {
        if (mainThread)
            System_PumpMessages();
        WinApi.Sleep(2);
    }
    // Whatever remains of the 5000 ms budget goes to the handle wait. For example, a poll that
    // took 1200 ms leaves 3800 ms. An overrun gives 0, which only checks the handle.
    const int left = kSoundThreadStopWaitMs - (GetMilliCount() - start);
    // The handle is waited on too, because Stopped is stored just before the thread actually
    // returns.
    if (WinApi.WaitForSingleObject(o.soundThread, DWORD(left > 0 ? left : 0)) != WAIT_OBJECT_0)
        Log_AddUtf16(L"サウンド処理用スレッドの終了を待てませんでした\n");
    WinApi.CloseHandle(o.soundThread);
    o.soundThread = nullptr;
    o.soundThreadId = 0;
    return 0;
}

int Sound_TerminateOutputStage1_Win()
{
    SOUND_OUTPUT_STATE &o = SoundOutputState;
    switch (OutputPrivate.Open) {
    case kOutputDirectMusic:
        DirectMusic_Close_Win();
        break;
    case kOutputAsio:
        Asio_Close_Win();
        break;
    case kOutputWaveOut:
        WaveOut_Close_Win();
        break;
    case kOutputWasapi:
        Wasapi_Close_Win();
        break;
    case kOutputXAudio2:
        XAudio2_Close_Win();
        break;
    case kOutputDirectSound:
        DirectSound_Close_Win();
        break;
    default:
        break;
    }
    // Every close leaves the output closed, whatever back end it was.
    OutputPrivate.Open = kOutputNone;
    o.outputObject = nullptr;
    o.SelfMixEnabled = 0;
    return 0;
}

// ---- The output format ---------------------------------------------------------------------

void Sound_RecordOutputFormat_Win(const WAVEFORMATEX *format)
{
    SOUND_OUTPUT_STATE &o = SoundOutputState;
    // Zeroed first, so any fields beyond the copied bytes read as 0. A non-extensible record
    // therefore has a zero SubFormat.
    std::memset(&o.outFormatExt, 0, sizeof(o.outFormatExt));
    // Only what the record really holds: 18 bytes and its extra part, at most the extensible size.
    size_t bytes = sizeof(WAVEFORMATEX) + format->cbSize;
    if (bytes > sizeof(o.outFormatExt))
        bytes = sizeof(o.outFormatExt);
    std::memcpy(&o.outFormatExt, format, bytes);
    o.outFormat = o.outFormatExt.Format;
    // With cbSize under 22, the Samples and SubFormat fields were not copied, so the tag alone
    // cannot be trusted.
    const bool extensible = format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= 22;
    if (extensible) {
        o.outValidBits = o.outFormatExt.Samples.wValidBitsPerSample;
        o.outIsFloat = IsEqualGUID(o.outFormatExt.SubFormat, kSoundSubtypeFloat) ? 1 : 0;
    } else {
        o.outValidBits = format->wBitsPerSample;
        o.outIsFloat = format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? 1 : 0;
    }
    // A zero valid-bits field falls back to the container width.
    if (o.outValidBits == 0)
        o.outValidBits = format->wBitsPerSample;
}

SOUND_OUTPUT_FORMAT Sound_GetOutputFormat_Win()
{
    const SOUND_OUTPUT_STATE &o = SoundOutputState;
    // Channels, rate and container bits come from the plain record. Valid bits and float come from
    // the values derived when the format was recorded.
    return {o.outFormat.nChannels, int32_t(o.outFormat.nSamplesPerSec), o.outFormat.wBitsPerSample, o.outValidBits,
            o.outIsFloat};
}

void Sound_LogOutputFormat_Win()
{
    const SOUND_OUTPUT_STATE &o = SoundOutputState;
    Log_FormatUtf16(L"チャンネル数  \u3000   : %d ch", int(o.outFormat.nChannels));
    Log_FormatUtf16(L"量子化ビット深度   : %d bit", int(o.outFormat.wBitsPerSample));
    Log_FormatUtf16(L"有効ビット深度\u3000   : %d bit", o.outValidBits);
    Log_FormatUtf16(L"サンプリングレート : %d Hz", int(o.outFormat.nSamplesPerSec));
    Log_FormatUtf16(o.outIsFloat ? L"データ形式         : 浮動小数点型" : L"データ形式         : 整数型");
}

// ---- Seam ----------------------------------------------------------------------------------

int Sound_SetTestOutput_Win(int channels, int rate, int containerBits, int validBits, int isFloat)
{
    if (SoundOutputState.outputObject != nullptr)
        return -1;
    SOUND_OUTPUT_PRIVATE &p = OutputPrivate;
    // Zero or negative channels both store 0, which turns the test output off for the next
    // start-up.
    p.TestChannels = channels > 0 ? channels : 0;
    p.TestRate = rate;
    p.TestContainerBits = containerBits;
    p.TestValidBits = validBits;
    p.TestIsFloat = isFloat;
    return 0;
}

int Sound_SetNoWasapi_Win(int flag)
{
    if (SoundOutputState.outputObject != nullptr)
        return -1;
    SoundOutputState.noWasapi = flag ? 1 : 0;
    return 0;
}

int Sound_SetOutputChoice_Win(int midiMode, int useAsio, int useWaveOut, int useXAudio2)
{
    SOUND_OUTPUT_STATE &o = SoundOutputState;
    if (o.outputObject != nullptr)
        return -1;
    o.midiMode = midiMode;
    o.useAsio = useAsio ? 1 : 0;
    o.useWaveOut = useWaveOut ? 1 : 0;
    o.useXAudio2 = useXAudio2 ? 1 : 0;
    return 0;
}

int Sound_SetOutputTap_Win(SoundOutputTapFn tap, void *user)
{
    // Before the locks exist there is no mixing thread to race with, so the tap is written without
    // the lock.
    const bool locked = SoundState.LocksReady != 0;
    if (locked)
        NM_LOCK(&SoundMixerLock);
    OutputPrivate.Tap = tap;
    OutputPrivate.TapUser = user;
    if (locked)
        NM_UNLOCK(&SoundMixerLock);
    return 0;
}

void Sound_TapOutputBlock_Win(const void *block, int frames)
{
    // The unlocked check skips the lock when no tap is set. The tap is checked again under the
    // lock because it may have been cleared in between.
    if (OutputPrivate.Tap == nullptr)
        return;
    NM_LOCK(&SoundMixerLock);
    if (OutputPrivate.Tap != nullptr)
        OutputPrivate.Tap(block, frames, SoundOutputState.outFormat.nBlockAlign, OutputPrivate.TapUser);
    NM_UNLOCK(&SoundMixerLock);
}

}  // namespace Nimbal
