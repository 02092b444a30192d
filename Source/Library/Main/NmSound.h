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
#include "NmRingBuffer.h"
#include "NmSoundBuffer.h"
#include "NmSoundConvert.h"
#include "NmThread.h"

namespace Nimbal {

struct ASYNC_REQUEST;

constexpr int kSoundMaxBuffers = 10;

// The Sound handle type; its lock guards every handle field.
inline HANDLE_TYPE_BLOCK &SoundTypeBlock()
{
    return HandleTypeTable[HANDLE_TYPE_SOUND];
}

// Offsets on a ring of size bytes (the stream rings, the soft-sound players' buffers): an
// offset wrapped into the ring, and the forward distance from one offset to another.
inline int64_t Sound_RingWrap(int64_t offset, int64_t size)
{
    return size > 0 ? (offset % size + size) % size : 0;
}

inline int64_t Sound_RingDistance(int64_t from, int64_t to, int64_t size)
{
    return Sound_RingWrap(to - from, size);
}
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

constexpr int kSoundMaxStreamSources = 3;

// A pass of a source short enough to keep, decoded once and played again from memory: a
// decoder's seek at every pass of a few frames costs more than the sound it gives.
enum STREAM_BODY_STATE : int32_t {
    STREAM_BODY_NONE = 0,        // no pass being kept (the first pass is never kept)
    STREAM_BODY_KEEPING = 1,     // the pass from Start is being kept as it is decoded
    STREAM_BODY_WHOLE = 2,       // the pass from Start ended where what is kept ends
    STREAM_BODY_TOO_LONG = 3,    // a pass was longer than what is kept: none is kept again
};

struct STREAM_BODY
{
    uint8_t *Data;               // owned; the decoded bytes from Start on
    int64_t Start;               // bytes read at the pass's start
    int64_t Bytes;
    int32_t State;               // STREAM_BODY_STATE
    int32_t Replaying;           // the current pass reads Data; the decoder stands at its end
};

// One data source of a stream sound.
struct STREAM_SOURCE
{
    int8_t PlayCount;            // extra passes before the next source; -1 repeats for ever from LoopStart
    int32_t Kind;                // 0 decoded PCM held as a WAVE image; 2 the whole file in memory; 3 the caller's stream
    void *Data;                  // kinds 0 and 2: the image (owned)
    int64_t DataSize;
    MEMORY_STREAM *Stream;       // kinds 0 and 2: the memory stream over Data
    int64_t LoopStart;           // samples
    int64_t LoopEnd;             // samples (exclusive); -1 none
    SOUND_CONVERT_STATE Convert; // the decoder; for kind 3 it holds the caller's stream
    STREAM_BODY Body;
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
    // The stream part (stream sounds only).
    int32_t StreamPlayType;                    // play type of the running or last play
    int32_t StreamOwner;                       // the stream handle whose ring this one shares; -1 its own
    int32_t ShareCount;                        // handles sharing this handle's ring
    int32_t CurrentUser;                       // the handle playing through this ring; -1 none
    int32_t DeletePending;                     // a delete waits for the sharers to go
    uint32_t RingSize;                         // bytes
    int32_t WriteOffset;                       // next write into the ring; -800 before the prefill
    int32_t RefillLimit;                       // the play position must lie between this and WriteOffset
    STREAM_SOURCE Sources[kSoundMaxStreamSources];
    uint8_t SourceAdded[kSoundMaxStreamSources]; // added by the loaders (a kind-3 stream is closed with it)
    int32_t SourceCount;
    int32_t CurrentSource;
    int32_t Passes;                            // passes of the current source completed
    int64_t BytesRead;                         // decoded from the current source in this pass
    int32_t FileMode;                          // a source reads an open file: large ring, long read-ahead
    int64_t TotalSamples;
    int64_t PlayedBytes;                       // the stream's play position
    uint32_t LastPlayOffset;                   // ring play offset at the last count
    uint8_t StreamActive;                      // the refill serves this handle
    uint8_t EndReached;                        // the last source ended: only silence is written
    uint8_t RestartPending;                    // a jump back lies ahead in the ring, not yet heard
    uint8_t EndPassed;                         // the last source has ended at least once
    int64_t RestartValue;                      // played bytes at the jump back
    int32_t StopAfterPass;
    uint32_t DataEndOffset;                    // ring offset where the real data ends
    uint32_t PlayOffsetAtEnd;                  // ring play offset when the end was reached
    uint32_t RestartOffset;                    // ring offset of the jump back
    // A loop body shorter than one refill is written several times over: the jumps back
    // after the first lie one body apart.
    uint32_t RestartPeriod;                    // bytes between two queued jumps back
    int32_t RestartQueued;                     // jumps queued after the first
    // The read state at the end of the pass before the jump back marked last (all queued jumps
    // follow the same pass end), so that what the ring holds after a jump can be written again.
    int32_t JumpSource;
    int32_t JumpPasses;
    int64_t JumpBytesRead;
    uint8_t JumpAtLoopEnd;                     // that pass ended at its loop end, not at the data's end
    uint8_t PassEndPending;                    // the read state stands at a pass end the next write moves on from
    int32_t InStreamList;
    HANDLE_LINK StreamLink;
    int32_t PcmSize;
    void *Pcm;                                 // the memory sound's decoded PCM
    int32_t *PcmRefCount;                      // shared count of that block
    int32_t CurrentBuffer;                     // the buffer that played last (round robin)
    int32_t ReverbPreset;
    uint8_t ReverbParams[52];                  // the preset's native record on an XAudio2 output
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
int Sound_AddStreamFile(SOUND_LOAD_PARAM *param, const wchar_t *path, int playCount, int handle, int dataType,
                        int unionHandle, int loaderThread);
int Sound_AddStreamMemImage(SOUND_LOAD_PARAM *param, const void *image, int64_t size, int playCount, int handle,
                            int dataType, int unionHandle, int loaderThread);
int Sound_MakeLoopFileName(const wchar_t *path, wchar_t *out, int outBytes);
int Sound_ReadLoopFile(const wchar_t *path, int64_t *loopStart, int64_t *loopEnd);
// The loop side file's text, already read into memory; the same rules as Sound_ReadLoopFile.
int Sound_ParseLoopText(const uint8_t *text, int64_t size, int64_t *loopStart, int64_t *loopEnd);
// The header of a WAVE image (RIFF, or RF64 when the data does not fit 32-bit sizes): writes
// it into header (at least 64 + formatSize bytes) and returns its length.
int Sound_WriteWaveHeader(uint8_t *header, const WAVEFORMATEX *format, int formatSize, uint64_t dataSize);
int Sound_BuildWaveFileImage(void **image, int64_t *imageSize, const WAVEFORMATEX *format, int formatSize,
                             const void *pcm, int64_t pcmSize);

// ---- Stream sounds and loop points ---------------------------------------------------------

// Appends a source read from stream (kind 0, 2 or 3). *canClose becomes 0 when the source now
// owns the stream (kind 3). param supplies the decoder settings and receives the decoder's loop
// when it gives none of its own.
int AddSreamSound(void *stream, const STREAM_OPS *ops, int playCount, int handle, int kind, int *canClose,
                  int unionHandle, int loaderThread, SOUND_LOAD_PARAM *param);
int Sound_AcquireStreamBuffer(int handle, SOUND_HANDLE_DATA *sound, SOUND_BUFFER_DATA **buffer, int takeOver);
int Sound_ReadWholeStream(const STREAM_OPS *ops, void *stream, void **data, int64_t *size);
int PlayStreamSoundHandle(int handle, int playType, int topFlag);
int Sound_PrepareStreamForPlay(int handle, SOUND_HANDLE_DATA *sound, int playType, int topFlag,
                               SOUND_BUFFER_DATA **buffer);
int StopStreamSoundHandle(int handle, int endLoop);
int CheckStreamSoundHandlePlaying(int handle);
int Sound_SeekStream(int handle, int loaderThread);
// One refill step; -1 when the play position lies outside the written window (the normal
// throttle while the ring is full enough).
int Sound_RefillStream(int handle, int loaderThread);
int Sound_RefreshStreamPlayedLength(int handle, int offset, int loaderThread);
int Sound_GetStreamPlayPosition(int handle);
int Sound_GetStreamTotalSamples(SOUND_HANDLE_DATA *sound);
int Sound_SetStreamPosition(int offset, int handle, int loaderThread = 0);
int Sound_SetStreamTime(int milliseconds, int handle);
// The stream step of a delete; 1 while other handles still share the ring (the delete waits).
int Sound_ReleaseStreamPart(SOUND_HANDLE_DATA *sound);
// Releases a handle's buffers and its share of the PCM block (a memory sound's own part).
void Sound_ReleaseMemoryPart(SOUND_HANDLE_DATA *sound);
int Sound_SetLoopStartSample(int64_t sample, int handle, int loaderThread = 0);
int Sound_SetLoopEndSample(int64_t sample, int handle, int loaderThread = 0);
int SetSoundHandleLoopStartMs(int64_t milliseconds, int handle, int loaderThread = 0);
int SetSoundHandleLoopEndMs(int64_t milliseconds, int handle, int loaderThread = 0);
int SetSoundHandleLoopAreaTime(int64_t start, int64_t end, int handle, int loaderThread = 0);
int SetSoundHandleLoopAreaSamples(int64_t start, int64_t end, int handle, int loaderThread = 0);
// Turns a memory sound into a stream sound under the same handle value, keeping its settings.
int Sound_RecreateStreamHandle(int handle);

// Shared with the stream code: the playing lists a started handle joins, the wait of play
// type 0, and the 3D list.
void Sound_JoinPlayingLists(SOUND_HANDLE_DATA *sound);
void Sound_WaitWhilePlaying(int handle);
void Sound_SetHandle3D(SOUND_HANDLE_DATA *sound);
// Gives a 3D handle's position, radius and velocity to the buffer about to play and computes
// its levels when they changed.
void Sound_ApplyHandle3D(SOUND_HANDLE_DATA *sound, SOUND_BUFFER_DATA *buffer);

// ---- Soft sounds and music ------------------------------------------------------------------

// PCM held in memory so that the engine can work on samples directly: a sample store of
// interleaved frames (8-bit unsigned with silence at 127, 16-bit signed, or 32-bit float), or a
// player whose queued frames stream through a looping sound buffer of one second.
struct SOFTSOUND_HANDLE_DATA
{
    HANDLE_HEADER Header;
    int32_t Player;             // 1 a player (streams through a sound buffer), 0 a sample store
    WAVEFORMATEX Format;        // tag 1 integer or 3 float; extra size 0
    // A sample store.
    int64_t SampleCount;        // frames
    void *Samples;              // owned, SampleCount × block align bytes
    // A player (positions are byte offsets in its sound buffer).
    HANDLE_LINK Link;           // in SoundState.SoftPlayerList, under the SoftSound type lock
    int32_t FramesHeld;         // queued in Ring
    RING_BUFFER Ring;
    SOUND_BUFFER_DATA Buffer;
    int32_t BufferSize;         // one second, whole blocks
    int32_t WritePosition;
    int32_t EndPosition;        // where the last real data written ends; -1 none
    int32_t LastPlayPosition;
    int32_t EndPassed;          // the play position has moved past EndPosition
    int32_t Lead;               // 1/32 s, whole blocks: how far ahead of the play position to write
    int32_t Active;             // stepped only while set
    int32_t Paused;             // paused by the system (application deactivated)
    int32_t WasPlaying;         // playing when paused
};

// The valid sample store behind a handle, or null (bad handle or a player); waits for a pending
// load unless noWait.
SOFTSOUND_HANDLE_DATA *SoftSound_GetStore(int handle, int noWait = 0);
int CreateSoftSoundWithParam(int player, int channels, int bits, int rate, int64_t sampleCount, int isFloat,
                             int formatSource, int async);
int LoadSoftSoundFileWithParam(const SOUND_LOAD_PARAM *param, const wchar_t *path, const void *image,
                               int64_t imageSize, int async);
void SoftSound_LoadFileAsyncRun(ASYNC_REQUEST *request);
void SoftSound_CreateAsyncRun(ASYNC_REQUEST *request);
int SoftSound_LoadFileToHandle(const SOUND_LOAD_PARAM *param, int handle, const wchar_t *path, const void *image,
                               int64_t imageSize);
int SoftSound_SetupHandleFormat(int handle, int player, int channels, int bits, int rate, int64_t sampleCount,
                                int isFloat, int formatSource);
int SoftSound_SetupHandle(int handle, int player, int channels, int bits, int rate, int isFloat,
                          int64_t sampleCount);
int SoftSound_GetFormat(int handle, int *channels, int *bits, int *rate, int *isFloat);
int64_t SoftSound_GetSampleCount(int handle);
int SoftSound_Copy(int source, int destination);
int SoftSound_ConvertIntToFloat(int source, int destination);
int SoftSound_ConvertFloatToInt(int source, int destination);
int SoftSound_IsPlayer(HANDLE_HEADER *data);
int SoftSound_IsNotPlayer(HANDLE_HEADER *data);

// Length and pitch changes between sample stores of one format and different lengths.
// The stretch's constants at a sample rate: shortest and longest lag (5 and 20 ms), the
// correlation length (10 ms) and the length ratio in 1/512 units.
struct STRETCH_CONSTANTS
{
    int64_t MinLag, MaxLag, Window, Ratio;
};
STRETCH_CONSTANTS SoftSound_StretchConstants(int rate, int64_t inCount, int64_t outCount);
// The resampler's kernel: the distance in 1/128 sample of tap s from the source position
// whole + rest / outCount, and the Q14 weight (windowed sinc) at that distance.
int64_t SoftSound_TapDistance(int64_t whole, int64_t rest, int64_t outCount, int64_t tap);
int SoftSound_TapWeight(int64_t d);
int SoftSound_WriteTimeStretched(int source, int destination);
int SoftSound_WritePitchShifted(int source, int destination);
// Applies a load's pitch shift and time stretch to the PCM in softSound and loads the result
// into the sound handle as a memory sound; 0, or -1 to -7 by the step that failed.
int Sound_ApplyLoadPitchAndStretch(int soundHandle, const SOUND_LOAD_PARAM *param, int softSound, int bufferCount,
                                   int unionHandle, int loaderThread);

struct MUSIC_HANDLE_DATA
{
    HANDLE_HEADER Header;
    int32_t Playing;            // from a successful play until the handle is stopped
    int32_t Volume;             // 0..255; given to the sound handle of the fallback
    void *Image;                // the handle's own copy of the music file
    int64_t ImageSize;
};

// The music front end's state: one current music.
struct MUSIC_STATE
{
    int32_t Current;            // handle of the current music; 0 none
    int32_t CurrentKind;        // 0 a Music handle, 1 a Sound handle (the fallback)
    int32_t LoopFlag;           // the sequencer's music repeats
    int32_t MciPlaying;
    int32_t MciMusic;           // the Music handle last started through the sequencer
    uint32_t MciDevice;
    wchar_t TempPath[1536];     // the temporary copy the sequencer plays
    int32_t TempFileExists;
};

extern MUSIC_STATE MusicState;

int SoftSound_TerminateHandle(HANDLE_HEADER *data);
// Steps every active player (under the SoftSound type lock); -1 when the sound system is not ready.
int SoftSound_ProcessAllPlayers();
int SoftSound_PauseAllPlayers(int pause);
// The player half of SoftSound_SetupHandle and of SoftSound_TerminateHandle.
int SoftSound_SetupPlayer(SOFTSOUND_HANDLE_DATA *player);
void SoftSound_TerminatePlayer(SOFTSOUND_HANDLE_DATA *player);
// One step of an active player: writes queued frames, then silence, into its sound buffer once
// the play position is within a lead of the write position, and watches for the end of the data.
int SoftSound_StepPlayer(SOFTSOUND_HANDLE_DATA *player);
// Pauses (1) or resumes (0) one buffer for the application-wide pause, with its paused and
// was-playing flags: a resume restarts it, with its own loop flag, only when it was playing.
void Sound_PauseBuffer(SOUND_BUFFER_DATA *buffer, int32_t *paused, int32_t *wasPlaying, int pause);
int Music_InitHandle(HANDLE_HEADER *data);
int Music_TerminateHandle(HANDLE_HEADER *data);
int LoadMusicFileWithParam(const wchar_t *path, int async);
void Music_LoadFileJob(ASYNC_REQUEST *request);
int Music_LoadFileToHandle(int handle, const wchar_t *path, int loaderThread);
int Music_LoadFromImage(int handle, const void *image, int64_t size, int loaderThread);
int Music_ProcessAll();
// The platform's sequencer (Windows/NmSoundMusicWin.cpp). Music_Play_Win returns 0 when the
// sequencer plays, 1 when the image plays as a stream Sound handle instead, -1 on failure.
int Music_Play_Win(MUSIC_HANDLE_DATA *music, int playType);
int Music_Stop_Win(MUSIC_HANDLE_DATA *music);
int Music_OnMciNotify_Win();
int Music_IsPlaying_Win(MUSIC_HANDLE_DATA *music);
int Music_Process_Win(MUSIC_HANDLE_DATA *music);
int Music_LoadSegment_Win(MUSIC_HANDLE_DATA *music);
int Music_TerminateHandle_Win(MUSIC_HANDLE_DATA *music);

// Queues a load job on the loader threads for a handle of the given type (the type's lock is
// held across the queueing and the load mark), and what the finished job does: records the
// result and ends the load mark; a failed load that made its handle deletes it (deferred).
bool Sound_QueueLoad(int type, int handle, void (*job)(ASYNC_REQUEST *),
                     int (*pack)(void *buffer, int *offset, const void *args), const void *args);
void Sound_EndQueuedLoad(int type, int handle, int result, int deleteOnFailure);

}  // namespace Nimbal
