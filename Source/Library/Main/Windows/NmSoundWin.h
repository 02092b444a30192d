// Sound output: the choice and opening of the Windows audio back end, its closing, the sound
// thread that services streams every 10 ms, and the outputs' tables behind the platform twins
// of the engine sound buffer (the sound modules' side is NmSoundPlatform.h).
//
// WASAPI (the default) and the outputs that let the engine mix (waveOut, ASIO) switch on
// engine-mixing mode: every playing buffer sits on the mixer's list and the back end pulls
// mixed blocks from Sound_MixSelfMixedBuffers. DirectSound, the fall-back when WASAPI cannot
// be opened, gives every buffer a platform object of its own instead.
//
// Only plain declarations here: the COM headers of the audio interfaces stay inside the
// back ends' own sources (together with the DirectShow headers they do not compile).
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>

#include <cstdint>

#include "NmSoundPlatform.h"
#include "NmSoundX3DAudioWin.h"

namespace Nimbal {

struct SOUND_BUFFER_DATA;

// The sub-formats of WAVEFORMATEXTENSIBLE, integer PCM and IEEE float (the audio headers'
// own definitions do not compile beside the DirectShow ones).
inline constexpr GUID kSoundSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
inline constexpr GUID kSoundSubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// `outputObject` of an output that has no platform object (WASAPI, waveOut, ASIO, the test output).
inline void *const kSoundOutputNoObject = reinterpret_cast<void *>(1);

// soundThreadState
constexpr int kSoundThreadRunning = 0;
constexpr int kSoundThreadStopRequested = 1;
constexpr int kSoundThreadStopped = 2;

// The output state. All zero at program start; the settings (midiMode ... asioDriverIndex)
// stay 0 in this system unless a test sets them through the calls below.
struct SOUND_OUTPUT_STATE
{
    void *outputObject;        // the DirectSound object, kSoundOutputNoObject, or null when closed
    int32_t SelfMixEnabled;    // 1 while the engine mixes (WASAPI, waveOut, ASIO, the test output)
    int32_t midiMode;
    int32_t useAsio;
    int32_t useWaveOut;
    int32_t noWasapi;          // set when WASAPI failed for good
    int32_t useXAudio2;
    int32_t dsSoftwareBuffers;
    int32_t wasapiExclusive;
    int32_t wasapiUseSettings, wasapiLatency, wasapiRate;
    int32_t waveOutUseSettings, waveOutBlockFrames, waveOutRate;
    int32_t asioUseSettings, asioBufferSize, asioRate, asioDriverIndex;

    // The format the engine mixer writes, as the output recorded it.
    WAVEFORMATEX outFormat;
    int32_t outValidBits;
    int32_t outIsFloat;
    WAVEFORMATEXTENSIBLE outFormatExt;

    int32_t speakerCount;      // XAudio2: output channels of the mastering voice
    uint32_t channelMask;      // XAudio2: its speaker mask
    HANDLE soundThread;
    uint32_t soundThreadId;
    int32_t soundThreadState;  // kSoundThread...; read and written atomically
};

extern SOUND_OUTPUT_STATE SoundOutputState;

// ---- Output start-up and shut-down ---------------------------------------------------------

// 1 while the sound thread runs its services; 0 when the message service must run them
// (one processor, a failed thread start, the test output).
int Sound_IsSoundThreadRunning_Win();
DWORD WINAPI Sound_ThreadProc_Win(LPVOID param);
BOOL CALLBACK DirectSound_EnumDeviceProc_Win(LPGUID guid, LPCWSTR description, LPCWSTR module, LPVOID context);

// Records a negotiated output format for the mixer (outFormat, outFormatExt, outValidBits,
// outIsFloat). Copies 18 + cbSize bytes (at most the extensible record); a format that is not
// extensible takes its valid bits from the container and float from the tag.
void Sound_RecordOutputFormat_Win(const WAVEFORMATEX *format);
// Logs the output format block that WASAPI and waveOut print.
void Sound_LogOutputFormat_Win();

// ---- WASAPI ---------------------------------------------------------------------------------

int Wasapi_Open_Win();
int Wasapi_Close_Win();

// ---- waveOut --------------------------------------------------------------------------------

int WaveOut_Open_Win();
int WaveOut_Close_Win();
void CALLBACK WaveOut_DoneCallback_Win(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR header,
                                       DWORD_PTR unused);

// ---- DirectMusic and ASIO ---------------------------------------------------------------------

// 0 open; 1 when its objects cannot be made (the output loop goes on without music mode);
// -1 when the sound system cannot start at all. Either failure releases what it made.
int DirectMusic_Open_Win();
int DirectMusic_Close_Win();
// 0 open; -1 after releasing what it made and clearing useAsio.
int Asio_Open_Win();
int Asio_Close_Win();

// ---- XAudio2 ---------------------------------------------------------------------------------

// The start-up of the output loop's XAudio2 choice (2.8 by name, else 2.7 through COM): 0, or
// -1 after releasing what it made and clearing useXAudio2.
int XAudio2_Open_Win();
// Reads the speaker set-up and starts the 3D library.
int XAudio2_Finish_Win();
int XAudio2_Close_Win();
// 8 for 2.8 and 7 for 2.7 while XAudio2 is open; 0 otherwise.
int XAudio2_GetVersion_Win();
// The listener that XAudio2's 3D calculation hears with; set by every successful start-up.
X3DAUDIO_LISTENER *XAudio2_GetListener_Win();
void XAudio2_SetListenerDefaults_Win();

// ---- DirectSound ----------------------------------------------------------------------------

int DirectSound_Open_Win();
int DirectSound_Finish_Win();
int DirectSound_Close_Win();

// ---- Platform twins of the engine sound buffer (outside engine-mixing mode) -----------------

// What an output that gives every buffer a platform object supplies; the twins below call the
// open output's table. Offsets are in bytes.
struct SOUND_BUFFER_BACKEND
{
    int (*IsPlaying)(SOUND_BUFFER_DATA *buffer);  // 1, 0, or -1 when it cannot tell
    // 0 with both offsets, 2 when the engine's own playPosition is the answer, -1 on failure.
    int (*GetPosition)(SOUND_BUFFER_DATA *buffer, int *playOffset, int *writeOffset);
    // 0 with the rate, 2 when the engine's stored frequency is the answer, -1 on failure.
    int (*GetFrequency)(SOUND_BUFFER_DATA *buffer, int *frequency);
    int (*CreateStage0)(SOUND_BUFFER_DATA *buffer, int bytes, const WAVEFORMATEX *format,
                        SOUND_BUFFER_DATA *duplicate, int is3D);
    int (*CreateStage1)(SOUND_BUFFER_DATA *buffer, SOUND_BUFFER_DATA *duplicate);
    // 0 with the locked parts, 2 when the writer writes into the buffer's wave directly.
    int (*Lock)(SOUND_BUFFER_DATA *buffer, int offset, int bytes, void **part1, int *bytes1, void **part2,
                int *bytes2);
    int (*Unlock)(SOUND_BUFFER_DATA *buffer, void *part1, int bytes1, void *part2, int bytes2);
    int (*Play)(SOUND_BUFFER_DATA *buffer, int loop);
    int (*Stop)(SOUND_BUFFER_DATA *buffer, int tailOff);
    int (*SetPosition)(SOUND_BUFFER_DATA *buffer, int offset);
    int (*SetFrequency)(SOUND_BUFFER_DATA *buffer, int hz);  // 0: the data's own rate
    int (*RefreshVolume)(SOUND_BUFFER_DATA *buffer);
    int (*Refresh3D)(SOUND_BUFFER_DATA *buffer);       // a 3D buffer's levels from its emitter
    int (*ReverbTailStep)(SOUND_BUFFER_DATA *buffer);  // nonzero once the reverb tail has ended
    int (*Release)(SOUND_BUFFER_DATA *buffer);
};

extern const SOUND_BUFFER_BACKEND DirectSoundBufferBackend;
extern const SOUND_BUFFER_BACKEND XAudio2BufferBackend;
// The table of the open output; null while the engine mixes or no output is open.
const SOUND_BUFFER_BACKEND *Sound_GetBufferBackend_Win();

// DirectSound's own arithmetic for a buffer's volume and pan (the level folds pan into the
// louder side): fills the values SetVolume and SetPan receive.
void DirectSound_VolumeAndPan(int level, int pan, int channels, int *dsVolume, int *dsPan);

// ---- Seam for tests and tools (never called by the engine itself) ---------------------------

// Before start-up: makes the output stage open a device-less engine-mixing output in the given
// format instead of choosing a back end, and start no sound thread. Callers then pull blocks
// with Sound_MixSelfMixedBuffers and run the services (Sound_ProcessStreamsAndBeeps,
// Sound_RemoveFinishedFromPlayingList, ...) themselves, so playback advances exactly as far
// as they mix. channels 0 turns the test output off again. -1 while an output is open.
int Sound_SetTestOutput_Win(int channels, int rate, int containerBits, int validBits, int isFloat);
// Before start-up: 1 makes the output choice skip WASAPI (so DirectSound opens). -1 while an
// output is open.
int Sound_SetNoWasapi_Win(int flag);
// Before start-up: the settings that pick the other outputs (midiMode, useAsio, useWaveOut,
// useXAudio2), as a user's configuration would. -1 while an output is open.
int Sound_SetOutputChoice_Win(int midiMode, int useAsio, int useWaveOut, int useXAudio2);

// Called on the output's thread with every block the engine mixer produced for the device,
// right after mixing and before the device gets it: frames of blockAlign bytes in the recorded
// output format. Set or cleared at any time: the call and the change both hold the mixer's lock.
using SoundOutputTapFn = void (*)(const void *block, int frames, int blockAlign, void *user);
int Sound_SetOutputTap_Win(SoundOutputTapFn tap, void *user);
// What the back ends call after each mixed block.
void Sound_TapOutputBlock_Win(const void *block, int frames);

// The WASAPI notification client (an IMMNotificationClient), so that a test can report a
// default-device change as the system would; null while no client is registered.
void *Wasapi_GetNotificationClient_Win();

}  // namespace Nimbal
