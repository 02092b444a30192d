// waveOut output: 16-bit stereo through the wave mapper, two blocks of rate / 30 frames in
// flight, each refilled by the engine mixer when the device hands it back.
//
// The system forbids waveOut calls inside the device callback (they can deadlock the driver),
// so the callback only marks the finished block and wakes a worker thread that mixes it and
// writes it again. The closing flag is set before the device is reset, so that the blocks the
// reset hands back are not queued again.
#include "NmWinAPI.h"

#include <cstring>

#include "NmLog.h"
#include "NmMemory.h"
#include "NmSound.h"
#include "NmSoundWin.h"

namespace Nimbal {

namespace {

struct WAVEOUT_STATE
{
    HWAVEOUT Device;
    WAVEHDR Headers[2];
    uint8_t *Blocks;         // both data blocks, back to back
    int BlockFrames;
    int32_t Prepared;        // headers prepared so far
    int32_t Closing;         // atomic: late callbacks do nothing
    uint32_t Done;           // atomic: bit n set when header n came back
    HANDLE Wake;             // set by the callback
    HANDLE Worker;
};

WAVEOUT_STATE WaveOut;

void MixBlock(WAVEHDR *header)
{
    auto *block = reinterpret_cast<uint8_t *>(header->lpData);
    Sound_MixSelfMixedBuffers(block, block + 2, 4, WaveOut.BlockFrames);
    Sound_TapOutputBlock_Win(block, WaveOut.BlockFrames);
}

DWORD WINAPI WaveOut_WorkerProc_Win(LPVOID)
{
    WAVEOUT_STATE &w = WaveOut;
    for (;;) {
        WinApi.WaitForSingleObject(w.Wake, INFINITE);
        if (__atomic_load_n(&w.Closing, __ATOMIC_ACQUIRE))
            return 0;
        const uint32_t done = __atomic_exchange_n(&w.Done, 0u, __ATOMIC_ACQ_REL);
        for (int i = 0; i < 2; i++) {
            if ((done & (1u << i)) == 0 || __atomic_load_n(&w.Closing, __ATOMIC_ACQUIRE))
                continue;
            MixBlock(&w.Headers[i]);
            WinApi.waveOutWrite(w.Device, &w.Headers[i], sizeof(WAVEHDR));
        }
    }
}

// Undoes a partial start: the device is reset before its headers are unprepared.
void Release(const wchar_t *text)
{
    WAVEOUT_STATE &w = WaveOut;
    __atomic_store_n(&w.Closing, 1, __ATOMIC_RELEASE);
    // The worker ends first, so that no write can follow the reset.
    if (w.Worker != nullptr) {
        WinApi.SetEvent(w.Wake);
        WinApi.WaitForSingleObject(w.Worker, INFINITE);
        WinApi.CloseHandle(w.Worker);
    }
    if (w.Device != nullptr) {
        WinApi.waveOutReset(w.Device);
        for (int i = 0; i < w.Prepared; i++)
            WinApi.waveOutUnprepareHeader(w.Device, &w.Headers[i], sizeof(WAVEHDR));
        WinApi.waveOutClose(w.Device);
    }
    if (w.Wake != nullptr)
        WinApi.CloseHandle(w.Wake);
    NM_FREE(w.Blocks);
    std::memset(&w, 0, sizeof(w));
    if (text != nullptr) {
        Log_Unindent();
        Log_AddUtf16(text);
    }
}

int GiveUp(const wchar_t *text)
{
    Release(text);
    SoundOutputState.useWaveOut = 0;
    SoundOutputState.SelfMixEnabled = 0;
    return -1;
}

}  // namespace

void CALLBACK WaveOut_DoneCallback_Win(HWAVEOUT, UINT message, DWORD_PTR, DWORD_PTR header, DWORD_PTR)
{
    WAVEOUT_STATE &w = WaveOut;
    if (__atomic_load_n(&w.Closing, __ATOMIC_ACQUIRE) || message != WOM_DONE)
        return;
    const uint32_t bit = reinterpret_cast<WAVEHDR *>(header) == &w.Headers[0] ? 1u : 2u;
    __atomic_fetch_or(&w.Done, bit, __ATOMIC_ACQ_REL);
    WinApi.SetEvent(w.Wake);
}

int WaveOut_Open_Win()
{
    SOUND_OUTPUT_STATE &o = SoundOutputState;
    WAVEOUT_STATE &w = WaveOut;
    std::memset(&w, 0, sizeof(w));
    Log_AddUtf16(L"MME waveOut の初期化を行います\n");
    Log_Indent();

    const int rate = o.waveOutUseSettings == 1 && o.waveOutRate > 0 ? o.waveOutRate : 44100;
    w.BlockFrames = o.waveOutUseSettings == 1 && o.waveOutBlockFrames > 0 ? o.waveOutBlockFrames : rate / 30;
    WAVEFORMATEXTENSIBLE format = {};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = 2;
    format.Format.nSamplesPerSec = DWORD(rate);
    format.Format.wBitsPerSample = 16;
    format.Format.nBlockAlign = 4;
    format.Format.nAvgBytesPerSec = 4 * DWORD(rate);
    format.Format.cbSize = 22;
    format.Samples.wValidBitsPerSample = 16;
    format.dwChannelMask = 3;
    format.SubFormat = kSoundSubtypePcm;
    Sound_RecordOutputFormat_Win(&format.Format);
    o.SelfMixEnabled = 1;
    Sound_LogOutputFormat_Win();
    Log_FormatUtf16(L"遅延時間           : %.3f ms", double(w.BlockFrames) / rate * 1000.0);

    if (Sound_SetupSelfMixBuffer(0, w.BlockFrames) != 0)
        return GiveUp(L"自前ミキシング作業用バッファの確保に失敗しました\n");

    // The device gets the plain PCM record: the wave mapper takes it everywhere.
    WAVEFORMATEX plain = format.Format;
    plain.wFormatTag = WAVE_FORMAT_PCM;
    plain.cbSize = 0;
    w.Wake = WinApi.CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (w.Wake == nullptr)
        return GiveUp(L"waveOutOpen が失敗しました\n");
    if (WinApi.waveOutOpen(&w.Device, WAVE_MAPPER, &plain, DWORD_PTR(&WaveOut_DoneCallback_Win), 0,
                           CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        w.Device = nullptr;
        return GiveUp(L"waveOutOpen が失敗しました\n");
    }

    const DWORD bytes = DWORD(format.Format.nBlockAlign) * DWORD(w.BlockFrames);
    w.Blocks = static_cast<uint8_t *>(NM_ALLOC(uint64_t(bytes) * 2));
    if (w.Blocks == nullptr)
        return GiveUp(L"waveOutWrite 用のバッファの確保に失敗しました\n");
    for (int i = 0; i < 2; i++) {
        w.Headers[i].lpData = reinterpret_cast<LPSTR>(w.Blocks + size_t(bytes) * size_t(i));
        w.Headers[i].dwBufferLength = bytes;
        w.Headers[i].dwLoops = 1;
    }
    for (int i = 0; i < 2; i++) {
        if (WinApi.waveOutPrepareHeader(w.Device, &w.Headers[i], sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
            return GiveUp(L"waveOutPrepareHeader が失敗しました\n");
        w.Prepared = i + 1;
    }
    DWORD id = 0;
    w.Worker = WinApi.CreateThread(nullptr, 0, WaveOut_WorkerProc_Win, nullptr, 0, &id);
    if (w.Worker == nullptr)
        return GiveUp(L"waveOutOpen が失敗しました\n");
    WinApi.SetThreadPriority(w.Worker, THREAD_PRIORITY_TIME_CRITICAL);
    for (int i = 0; i < 2; i++) {
        MixBlock(&w.Headers[i]);
        if (WinApi.waveOutWrite(w.Device, &w.Headers[i], sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
            return GiveUp(L"waveOutWrite が失敗しました\n");
    }
    Log_Unindent();
    Log_AddUtf16(L"MME waveOut の初期化は正常に終了しました\n");
    o.outputObject = kSoundOutputNoObject;
    return 0;
}

int WaveOut_Close_Win()
{
    Release(nullptr);
    return 0;
}

}  // namespace Nimbal
