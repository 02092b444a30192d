// DirectMusic output (music mode 1 or 2): the loader and the performance, whose audio set-up
// opens its own DirectSound object; that object then serves the engine's sound buffers as the
// DirectSound output's does. The available ports are listed in the log.
// The entry-point table's headers come first (they bring the sockets header before windows.h).
#include "NmWinAPI.h"

#include <mmsystem.h>
#include <dsound.h>
// The music interfaces' identifiers are defined here: no import library carries them.
#include <initguid.h>
#include <dmusici.h>

#include "NmLog.h"
#include "NmSoundWin.h"

namespace Nimbal {

namespace {

struct DIRECTMUSIC_STATE
{
    IDirectMusicLoader8 *Loader;
    IDirectMusicPerformance8 *Performance;
};

DIRECTMUSIC_STATE DirectMusic;

void ReleaseAll()
{
    DIRECTMUSIC_STATE &d = DirectMusic;
    if (d.Performance != nullptr)
        d.Performance->Release();
    if (d.Loader != nullptr)
        d.Loader->Release();
    d.Performance = nullptr;
    d.Loader = nullptr;
}

void LogPorts(IDirectMusic8 *music)
{
    for (DWORD index = 0;; index++) {
        DMUS_PORTCAPS caps = {};
        caps.dwSize = sizeof(caps);
        if (music->EnumPort(index, &caps) != S_OK)
            break;
        caps.wszDescription[DMUS_MAX_DESCRIPTION - 1] = 0;
        Log_FormatUtf16(L"%s  Device%d:%s ", caps.dwClass == DMUS_PC_OUTPUTCLASS ? L"Output port" : L"Input port",
                        int(index), caps.wszDescription);
    }
}

}  // namespace

int DirectMusic_Open_Win()
{
    DIRECTMUSIC_STATE &d = DirectMusic;
    SOUND_OUTPUT_STATE &o = SoundOutputState;
    o.useXAudio2 = 0;
    Log_AddUtf16(L"DirectSound8 の初期化を行います\n");
    if (FAILED(WinApi.CoCreateInstance(CLSID_DirectMusicLoader, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IDirectMusicLoader8, reinterpret_cast<void **>(&d.Loader)))) {
        d.Loader = nullptr;
        Log_AddUtf16(L"DirectMusicLoader8 オブジェクトの作成に失敗しました\n");
        return 1;
    }
    if (FAILED(WinApi.CoCreateInstance(CLSID_DirectMusicPerformance, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IDirectMusicPerformance8, reinterpret_cast<void **>(&d.Performance)))) {
        d.Performance = nullptr;
        ReleaseAll();
        Log_AddUtf16(L"DirectMusicPerformance オブジェクトの作成に失敗しました\n");
        return 1;
    }
    IDirectMusic *music = nullptr;
    IDirectMusic8 *music8 = nullptr;
    if (FAILED(WinApi.CoCreateInstance(CLSID_DirectMusic, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectMusic,
                                       reinterpret_cast<void **>(&music)))) {
        ReleaseAll();
        Log_AddUtf16(L"DirectMusic オブジェクトの取得に失敗しました\n");
        return -1;
    }
    if (FAILED(music->QueryInterface(IID_IDirectMusic8, reinterpret_cast<void **>(&music8)))) {
        music->Release();
        ReleaseAll();
        Log_AddUtf16(L"DirectMusic8 オブジェクトの取得に失敗しました\n");
        return -1;
    }
    LogPorts(music8);
    music8->Release();
    music->Release();

    DMUS_AUDIOPARAMS params = {};
    params.dwSize = sizeof(params);
    params.fInitNow = TRUE;
    params.dwValidData = DMUS_AUDIOPARAMS_FEATURES | DMUS_AUDIOPARAMS_SAMPLERATE;
    params.dwFeatures = DMUS_AUDIOF_ALL;
    params.dwSampleRate = 44100;
    IDirectSound *sound = nullptr;
    const DWORD pathType = o.midiMode == 2 ? DMUS_APATH_DYNAMIC_STEREO : DMUS_APATH_SHARED_STEREOPLUSREVERB;
    if (FAILED(d.Performance->InitAudio(nullptr, &sound, nullptr, pathType, 64, DMUS_AUDIOF_ALL, &params)) ||
        sound == nullptr) {
        if (sound != nullptr)
            sound->Release();
        d.Performance->CloseDown();
        ReleaseAll();
        Log_AddUtf16(L"DirectMusicPerformanceオブジェクトの初期化に失敗しました\n");
        return -1;
    }
    o.outputObject = sound;
    long volume = 0;
    d.Performance->SetGlobalParam(GUID_PerfMasterVolume, &volume, sizeof(volume));
    return 0;
}

int DirectMusic_Close_Win()
{
    DIRECTMUSIC_STATE &d = DirectMusic;
    if (d.Performance != nullptr) {
        d.Performance->Stop(nullptr, nullptr, 0, 0);
        d.Performance->CloseDown();
    }
    ReleaseAll();
    // The DirectSound object the performance handed out holds a reference of its own.
    void *object = SoundOutputState.outputObject;
    if (object != nullptr && object != kSoundOutputNoObject)
        static_cast<IDirectSound *>(object)->Release();
    SoundOutputState.outputObject = nullptr;
    return 0;
}

}  // namespace Nimbal
