// Sound: Sound handles (memory sounds whose whole PCM sits in one to ten engine sound buffers
// that play overlapping copies), their loading from files and memory images, the sound
// system's start-up, shut-down and per-frame services, and the entry points the engine's
// start-up, message service and window procedure call.
//
// Lock order where two are held: the Sound handle type's lock first, then the stream,
// playing, cyclic or mixer lock. The memory-sound play and stop paths take no lock of their
// own; the buffer layer serialises with the mixer through SoundMixerLock.
//
// Setters take the value first and the handle second. Levels are in 1/100 dB (0 full,
// -10000 silent); pans run from -10000 (left) to 10000 (right); positions are in bytes.
// Play types: 0 plays and waits for the end, 1 plays in the background, 3 loops.
#pragma once

#include <windows.h>
#include <mmreg.h>

#include <cstdint>

#include "Nimbal.h"
#include "NmHandle.h"
#include "NmSoundBuffer.h"
#include "NmSoundConvert.h"
#include "NmThread.h"

namespace Nimbal {

struct ASYNC_REQUEST;

constexpr int kSoundMaxBuffers = 10;
// A decoded sound lasting longer than this many seconds streams instead of filling buffers.
constexpr int kSoundMemoryLimitSeconds = 180;

// The load-parameter block (also filled by the movie module).
struct SOUND_LOAD_PARAM
{
    int32_t KeepFlag;            // the type-wide delete skips such handles
    int32_t Is3D;
    int32_t DataType;            // 0 memory sound; 2 stream from a copy in memory; 3 stream from the file
    int32_t PitchFlag;
    float PitchRate;
    int32_t TimeStretchFlag;
    float TimeStretchRate;
    int64_t LoopStartTime;       // milliseconds
    int64_t LoopStartSample;
    int64_t LoopEndTime;
    int64_t LoopEndSample;
    int32_t NoLoop;              // ignore every loop point
    int32_t DecoderFlags;        // SoundConvert_Open's skip bits
    int32_t OggBytesPerSample;   // 1 or 2
    int32_t AlternateOggReader;
};

struct SOUND_HANDLE_DATA
{
    HANDLE_HEADER Header;
    HANDLE_LINK Link3D;
    int32_t Is3D;
    int32_t InCyclicList;
    HANDLE_LINK CyclicLink;
    int32_t InPlayingList;
    HANDLE_LINK PlayingLink;
    int32_t InDeleteWhenFinished;
    HANDLE_LINK DeleteWhenFinishedLink;
    int32_t KeepFlag;
    int32_t BufferCount;                       // 1 to 10; a stream sound always 1
    int32_t Paused[kSoundMaxBuffers];          // paused by the system (application deactivated)
    int32_t WasPlaying[kSoundMaxBuffers];      // playing when paused
    SOUND_BUFFER_DATA Buffers[kSoundMaxBuffers];
    WAVEFORMATEX Format;
    int32_t StreamFlag;                        // 0 memory sound, 1 stream sound
    int32_t InStreamList;
    HANDLE_LINK StreamLink;
    int32_t PcmSize;
    void *Pcm;                                 // the memory sound's decoded PCM
    int32_t *PcmRefCount;                      // shared count of that block
    int32_t CurrentBuffer;                     // the buffer that played last (round robin)
    int32_t ReverbPreset;
    int32_t ChannelVolume[8];                  // the levels the next play gives its buffer
    int32_t Pan;
    int32_t Frequency;                         // Hz; 0 the data's own rate
    float Position3D[3];
    float Radius3D;
    float Velocity3D[3];
    int32_t PitchFlag;
    float PitchRate;
};

struct SOUND_HANDLE_LIST
{
    HANDLE_LINK Head;
    HANDLE_LINK Tail;
};

// A tone ("beep") record: half a second of 16-bit mono PCM at 44100 Hz refilled from a waveform.
constexpr int kSoundBeepSamples = 22050;
constexpr int kSoundBeepFill = 5512;
struct SOUND_BEEP
{
    SOUND_BUFFER_DATA Buffer;
    int32_t WritePosition;      // samples
    int32_t Phase;
    int32_t Period;             // samples
    int16_t *Waveform;
    int32_t FadePending;
    int32_t FadeTime;
    int32_t StopPending;
    int32_t StopTime;
};

// The sound system's global state.
struct SOUND_SYSTEM_STATE
{
    int32_t Initialized;
    int32_t LocksReady;         // the five locks exist (they outlive a failed start-up's flag)
    int32_t OutputRate;         // the rate asked of the output; 44100
    SOUND_LOAD_PARAM LoadSettings;
    SOUND_HANDLE_LIST List3D;
    SOUND_HANDLE_LIST StreamList;
    SOUND_HANDLE_LIST SoftPlayerList;
    SOUND_HANDLE_LIST DeleteWhenFinishedList;
    SOUND_HANDLE_LIST PlayingList;
    SOUND_HANDLE_LIST CyclicList;
    CRIT_SECTION Lock3D;
    CRIT_SECTION CyclicLock;
    CRIT_SECTION PlayingLock;
    CRIT_SECTION StreamLock;
    SOUND_BEEP Beeps[3];
    int32_t BeepIndex;
    int32_t BeepPlaying;
    int32_t Capturing;
    void *CaptureFile;          // write-only file (File_Output_Open)
    uint32_t CaptureFrames;
    int16_t SineTable[65536];   // one period, amplitude 16384
    int16_t Byte8Table[256];    // 8-bit sample b as 16 bits: 257 × b - 32768
};

extern SOUND_SYSTEM_STATE SoundState;

// ---- Start-up, shut-down and services ------------------------------------------------------

int Sound_Initialize();
int Sound_Terminate();
int Sound_ProcessStreamsAndBeeps();
int Sound_ProcessCyclicList();
int Sound_RemoveFinishedFromPlayingList();
int Sound_DeleteFinishedHandles();
int Sound_CheckOutputDeviceChange();
int Sound_PauseAllPlaying(int pause);
int Sound_CreateBeepBuffers();
int Sound_FillBeepBuffer(int index);
int Sound_ReleaseBeepBuffers();
// Writes the 46-byte WAVE header (16-bit stereo 44100 Hz) over the captured frames and closes
// the file; -1 when no capture runs.
int Sound_EndCapture();

// ---- Handles -------------------------------------------------------------------------------

int Sound_CreateHandle(int is3D, int keepFlag, int loaderThread);
int Sound_InitHandle(HANDLE_HEADER *data);
int Sound_TerminateHandle(HANDLE_HEADER *data);
int Sound_IsKeptOnDeleteAll(HANDLE_HEADER *data);
int Sound_DumpHandle(HANDLE_HEADER *data);
// The handle check of every sound operation: output ready, handle valid, a pending load
// waited for (unless noWait). Returns the record or null.
SOUND_HANDLE_DATA *Sound_CheckHandle(int handle, int noWait = 0);
// 1 while the handle's memory sound plays (a paused buffer by its was-playing flag).
int Sound_IsMemorySoundPlaying(SOUND_HANDLE_DATA *sound);
int Sound_CreateHandleBuffers(const WAVEFORMATEX *format, int bytes, int kind, int count, int handle,
                              int sourceHandle, int noWait);

// The public handle operations (PlaySoundHandle ... GetSoundHandleTotalTime) are in Nimbal.h.
int64_t Sound_MsToSamples(int rate, uint64_t milliseconds);
int64_t Sound_SamplesToMs(int rate, uint64_t samples);
// The level in 1/100 dB of a 0..255 volume: log10(v / 255) × 5000, truncated, at least -10000.
int Sound_VolumeToLevel(int volume);

// ---- Loading -------------------------------------------------------------------------------

int InitSoundLoadParam(SOUND_LOAD_PARAM *param);
int LoadSoundFileWithParam(const SOUND_LOAD_PARAM *param, const wchar_t *path, int bufferCount, int unionHandle,
                           int async, int loaderThread);
void Sound_LoadFileJob(ASYNC_REQUEST *request);
int Sound_LoadFileToHandle(SOUND_LOAD_PARAM *param, int handle, const wchar_t *path, int bufferCount,
                           int unionHandle, int loaderThread);
// The image must stay valid until a queued load has run.
int LoadSoundFromMemImageWithParam(const SOUND_LOAD_PARAM *param, int createFlag, int handle, const void *image,
                                   int64_t size, int bufferCount, int unionHandle, int async, int loaderThread);
void Sound_LoadImageJob(ASYNC_REQUEST *request);
int LoadSoundMemByMemImageBase(SOUND_LOAD_PARAM *param, int handle, const void *image, int64_t size,
                               int bufferCount, int unionHandle, int loaderThread);
int Sound_AddStreamFile(const wchar_t *path, int playCount, int handle, int dataType, int unionHandle,
                        int loaderThread);
int Sound_AddStreamMemImage(const void *image, int64_t size, int playCount, int handle, int dataType,
                            int unionHandle, int loaderThread);
int Sound_MakeLoopFileName(const wchar_t *path, wchar_t *out, int outBytes);
int Sound_ReadLoopFile(const wchar_t *path, int64_t *loopStart, int64_t *loopEnd);
// The loop side file's text, already read into memory; the same rules as Sound_ReadLoopFile.
int Sound_ParseLoopText(const uint8_t *text, int64_t size, int64_t *loopStart, int64_t *loopEnd);
// The header of a WAVE image (RIFF, or RF64 when the data does not fit 32-bit sizes): writes
// it into header (at least 64 + formatSize bytes) and returns its length.
int Sound_WriteWaveHeader(uint8_t *header, const WAVEFORMATEX *format, int formatSize, uint64_t dataSize);
int Sound_BuildWaveFileImage(void **image, int64_t *imageSize, const WAVEFORMATEX *format, int formatSize,
                             const void *pcm, int64_t pcmSize);

// ---- Stream sounds and loop points (the stream issue completes these) ----------------------

int AddSreamSound(void *stream, const STREAM_OPS *ops, int playCount, int handle, int dataType,
                  int unionHandle, int loaderThread);
int PlayStreamSoundHandle(int handle, int playType, int topFlag);
int StopStreamSoundHandle(int handle);
int CheckStreamSoundHandlePlaying(int handle);
int Sound_SeekStream(int handle, int loaderThread);
int Sound_RefillStream(int handle, int force);
int Sound_GetStreamPlayPosition(int handle);
int Sound_GetStreamTotalSamples(SOUND_HANDLE_DATA *sound);
int Sound_SetStreamPosition(int offset, int handle);
int Sound_SetStreamTime(int milliseconds, int handle);
int Sound_ReleaseStreamPart(SOUND_HANDLE_DATA *sound);
int SetSoundHandleLoopAreaTime(int64_t start, int64_t end, int handle);
int SetSoundHandleLoopAreaSamples(int64_t start, int64_t end, int handle);

// ---- Soft sounds and music (their own issues complete these) -------------------------------

struct SOFTSOUND_HANDLE_DATA
{
    HANDLE_HEADER Header;
};

struct MUSIC_HANDLE_DATA
{
    HANDLE_HEADER Header;
};

int SoftSound_TerminateHandle(HANDLE_HEADER *data);
int SoftSound_ProcessAllPlayers();
int SoftSound_PauseAllPlayers(int pause);
int Music_InitHandle(HANDLE_HEADER *data);
int Music_TerminateHandle(HANDLE_HEADER *data);
int Music_ProcessAll();
int StopCurrentMusic();
int Music_OnMciNotify_Win();

}  // namespace Nimbal
