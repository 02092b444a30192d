// The sound decoding layer: one record, SOUND_CONVERT_STATE, opened on a stream, finds a decoder
// that accepts the data and from then on hands out linear PCM (format tag 1) in whatever
// amounts its owner asks for, moves to any sample, reports the decoded size and the loop
// points the file carries, and decodes a whole sound into one block.
//
// Decoders are tried in a fixed order, each skippable by a bit of the decoder flags:
//   0x01 WAVE (this file's own), 0x02 Ogg Vorbis, 0x04 Opus, then the platform's decoders:
//   0x08 compressed WAVE and 0x10 MP3 through the Audio Compression Manager, 0x20 MP3
//   through DirectShow, 0x40 Media Foundation.
// A decoder supplies five operations, dispatched by kind: open (0, -1 when the data is not
// its, or kSoundConvertRefused), step (refill the conversion buffer; -1 when nothing more
// comes), seek to a sample, decoded size, close. New decoders add their record to
// SOUND_CONVERT_DECODER_PART and their kind to the dispatch in NmSoundConvert.cpp.
//
// Data one of the engine's own readers knows by its first bytes (RIFF WAVE, Ogg pages of
// Vorbis or Opus, MPEG audio frames) and refuses is refused at once: the platform's decoders,
// which have blocked for good on damaged files, only see what no reader of the engine claims.
//
// The record has no lock; its owner serialises every call on it. The stream belongs to the
// owner and is neither closed nor rewound by Close.
#pragma once

#include <windows.h>
#include <mmreg.h>

#include <cstdint>

#include "NmFile.h"

struct IMFSourceReader;
struct IMFMediaType;

namespace Nimbal {

enum SOUND_CONVERT_KIND : int32_t {
    SOUND_CONVERT_WAVE = 0,
    SOUND_CONVERT_OGG_VORBIS = 1,
    SOUND_CONVERT_OPUS = 2,
    SOUND_CONVERT_ACM = 3,
    SOUND_CONVERT_DIRECTSHOW = 4,
    SOUND_CONVERT_MEDIA_FOUNDATION = 5,
};

constexpr int kSoundConvertSkipWave = 0x01;
constexpr int kSoundConvertSkipOggVorbis = 0x02;
constexpr int kSoundConvertSkipOpus = 0x04;
constexpr int kSoundConvertSkipAcmWave = 0x08;
constexpr int kSoundConvertSkipAcmMp3 = 0x10;
constexpr int kSoundConvertSkipDShowMp3 = 0x20;
constexpr int kSoundConvertSkipMediaFoundation = 0x40;

// An open's answer for data of the decoder's own format that it cannot play: damaged, or a
// format no output takes. No later decoder is tried.
constexpr int kSoundConvertRefused = -2;
// The highest sample rate a sound may have: DirectSound's and XAudio2's limit for a buffer.
constexpr int64_t kSoundConvertMaxRate = 200000;

// The WAVE decoder's part.
struct SOUND_CONVERT_WAVE_PART
{
    uint8_t *FloatBuffer;       // IEEE float data: where a step reads the source
    int64_t FloatBufferSize;
    int64_t LoopStart;          // samples, -1 when the file has no "smpl" loop
    int64_t LoopEnd;            // exclusive, as every loop end of the engine
    WAVEFORMATEX SourceFormat;  // the first (up to) 18 bytes of the format chunk
};

// The Ogg Vorbis decoder's part: vorbisfile's state lives in the record (NmUseCLibOgg.cpp
// checks that it fits).
constexpr int kSoundConvertOggFileBytes = 864;
struct SOUND_CONVERT_OGG_PART
{
    int32_t Opened;
    alignas(16) uint8_t File[kSoundConvertOggFileBytes];  // OggVorbis_File
    int32_t BytesPerSample;     // 1 (unsigned 8-bit output) or 2
    int64_t LoopStart;          // from the "LOOPSTART=" and "LOOPLENGTH=" comments; -1 when none
    int64_t LoopEnd;
};

// The Opus decoder's part.
struct SOUND_CONVERT_OPUS_PART
{
    int32_t Opened;
    void *File;                 // OggOpusFile, owned
    int64_t BlockAlign;         // channels × 2
};

// The Audio Compression Manager decoder's part (Windows/NmSoundConvertWin.cpp).
struct SOUND_CONVERT_ACM_PART
{
    WAVEFORMATEX *SourceFormat; // owned; the compressed format with its extra bytes
    void *MainStream;           // HACMSTREAM: converts what is handed out
    void *LookAheadStream;      // HACMSTREAM: decodes and discards up to near the start position
    uint8_t *Compressed;        // owned: every compressed byte of the sound
    int64_t CompressedSize;
    int64_t MainSourcePosition;
    int64_t TotalSamples;       // counted over the MP3 frames; -1 for compressed WAVE
    int64_t LookAheadSourcePosition;
    int64_t LookAheadDecoded;
    uint8_t *LookAheadBuffer;   // owned scratch output, the conversion buffer's size
    // Where the look-ahead starts again: MP3, a frame shortly before the start position (the
    // decoder's state is rebuilt by the frames in between); compressed WAVE, the beginning.
    int64_t RestartFor;         // the start position the two values below were found for
    int64_t RestartSource;      // compressed offset of that frame
    int64_t RestartDecoded;     // decoded bytes before it
    int64_t ConvertedBytes;     // decoded bytes both streams have given since the open (a measure)
};

// The DirectShow MP3 decoder's part (Windows/NmSoundDShowMp3.cpp): the whole sound decoded at
// open, handed out from memory.
struct SOUND_CONVERT_DSHOW_PART
{
    uint8_t *Pcm;               // owned; null after a failed growth
    int64_t Capacity;
    int64_t Size;
    int64_t ReadPosition;
    int32_t Lost;               // 1 once a growth failed and dropped the block
    volatile long Deliveries;   // samples the graph has handed over, to see a stalled decode
};

class N_SoundConvertMFByteStream;

// The Media Foundation decoder's part (Windows/NmSoundMFDecoder.cpp).
struct SOUND_CONVERT_MF_PART
{
    IMFSourceReader *Reader;
    IMFMediaType *OutputType;
    IMFMediaType *RequestedType;
    N_SoundConvertMFByteStream *ByteStream;
    int64_t Duration;           // 100-ns units
    int64_t SampleBufferCapacity;
    uint8_t *SampleBuffer;      // owned: the data of the last sample read
    int64_t SampleReadPosition;
    int64_t SampleBytes;
    int32_t SeekPending;        // samples that begin before the decoded position are dropped
    int32_t PositionSet;        // a position was set and no sample has been read since
};

union SOUND_CONVERT_DECODER_PART
{
    SOUND_CONVERT_WAVE_PART Wave;
    SOUND_CONVERT_OGG_PART Ogg;
    SOUND_CONVERT_OPUS_PART Opus;
    SOUND_CONVERT_ACM_PART Acm;
    SOUND_CONVERT_DSHOW_PART DShow;
    SOUND_CONVERT_MF_PART Mf;
    uint8_t Raw[1024];
};

struct SOUND_CONVERT_STATE
{
    int32_t Initialized;
    int32_t EndFlag;             // a run could not deliver all it was asked because the data ended
    int32_t Kind;                // SOUND_CONVERT_KIND
    STREAM_OPS Ops;              // a copy of the owner's table
    void *Stream;                // not owned
    int64_t DataStart;           // stream position of the first byte of audio data
    int64_t DataSize;            // WAVE: bytes of audio data in whole output blocks
    WAVEFORMATEX OutputFormat;   // always tag 1, extra size 0
    SOUND_CONVERT_DECODER_PART Decoder;
    uint8_t *ConversionBuffer;   // owned
    int64_t ConversionBufferSize;
    int64_t BytesHeld;           // decoded bytes in the conversion buffer not yet handed out
    int64_t ReadOffset;          // where in the conversion buffer the next byte comes from
    int64_t DecodedPosition;     // byte position in the decoded PCM of the next byte handed out
    int64_t StartPosition;       // set by SoundConvert_SetStartSample
    int32_t OggBytesPerSample;
    int32_t AlternateOggReader;
    // What the decoder was asked since the open, a measure: steps run and seeks made (those
    // served from the conversion buffer not counted).
    struct
    {
        int64_t Steps;
        int64_t Seeks;
    } Work;
};

int SoundConvert_Initialize();
int SoundConvert_Terminate();
// The caller clears the record to zero first (or reuses a closed one).
int SoundConvert_Open(SOUND_CONVERT_STATE *state, const STREAM_OPS *ops, void *stream, int decoderFlags,
                      int oggBytesPerSample, int alternateOggReader);
// Copies up to bytes decoded bytes; returns the count copied (0 at the end: see IsAtEnd).
int64_t SoundConvert_Run(SOUND_CONVERT_STATE *state, void *destination, int64_t bytes);
int SoundConvert_IsAtEnd(SOUND_CONVERT_STATE *state);
int SoundConvert_SeekSample(SOUND_CONVERT_STATE *state, int64_t sample);
// The same, never skipping a short move: a loop's jump back, however short its body.
int SoundConvert_SeekSampleExact(SOUND_CONVERT_STATE *state, int64_t sample);
int SoundConvert_SetStartSample(SOUND_CONVERT_STATE *state, int64_t sample);
int SoundConvert_GetOutputFormat(SOUND_CONVERT_STATE *state, WAVEFORMATEX *format);
// Total decoded bytes; -1 when not known.
int64_t SoundConvert_GetDecodedSize(SOUND_CONVERT_STATE *state);
int SoundConvert_GetLoopArea(SOUND_CONVERT_STATE *state, int64_t *loopStart, int64_t *loopEnd);
// A new block (engine allocator, the caller frees it) holding the whole decoded sound.
int SoundConvert_DecodeWhole(SOUND_CONVERT_STATE *state, WAVEFORMATEX *format, void **data, int64_t *size);
int SoundConvert_Close(SOUND_CONVERT_STATE *state);
int SoundConvert_ConvertWaveBlock(SOUND_CONVERT_STATE *state);

// Stream access the decoders share: a seek from the start, a read of exactly n bytes, the
// stream's size (it is left at the end), and a little-endian 32-bit field.
bool SoundConvert_SeekTo(SOUND_CONVERT_STATE *state, int64_t position);
bool SoundConvert_ReadExact(SOUND_CONVERT_STATE *state, void *destination, int64_t n);
int64_t SoundConvert_StreamSize(SOUND_CONVERT_STATE *state);
uint32_t SoundConvert_Le32(const uint8_t *p);

// The first page of an Ogg stream (NmUseCLibOgg.cpp): kSoundConvertRefused for data that
// begins with a page's capture pattern but whose first page is not a whole version-0 page with
// a good checksum; -1 for anything else, which it leaves to the decoders after it. It opens
// nothing.
int SoundConvert_CheckOggFirstPage(SOUND_CONVERT_STATE *state);

// The Ogg decoders (NmUseCLibOgg.cpp): open returns 0, -1 when the data is not theirs, or
// kSoundConvertRefused when the file's first pages announce their codec but it cannot be read;
// run refills the conversion buffer (-1 at the end of the data).
int SoundConvert_OpenOgg(SOUND_CONVERT_STATE *state);
int SoundConvert_RunOgg(SOUND_CONVERT_STATE *state);
int SoundConvert_SeekOgg(SOUND_CONVERT_STATE *state, int64_t sample);
int64_t SoundConvert_GetDecodedSizeOgg(SOUND_CONVERT_STATE *state);
int SoundConvert_CloseOgg(SOUND_CONVERT_STATE *state);
int SoundConvert_OpenOpus(SOUND_CONVERT_STATE *state);
int SoundConvert_RunOpus(SOUND_CONVERT_STATE *state);
int SoundConvert_SeekOpus(SOUND_CONVERT_STATE *state, int64_t sample);
int64_t SoundConvert_GetDecodedSizeOpus(SOUND_CONVERT_STATE *state);
int SoundConvert_CloseOpus(SOUND_CONVERT_STATE *state);

// The platform's decoders (Windows/NmSoundConvertWin.cpp): the Audio Compression Manager's
// compressed WAVE and MP3 (kind 3), MP3 through DirectShow (kind 4) and Media Foundation
// (kind 5). Open_Win answers 0, -1, or kSoundConvertRefused for MPEG audio that opens with a
// frame header but holds no whole frame.
int SoundConvert_Initialize_Win();
int SoundConvert_Terminate_Win();
int SoundConvert_Open_Win(SOUND_CONVERT_STATE *state, int decoderFlags);
int SoundConvert_Run_Win(SOUND_CONVERT_STATE *state);
int SoundConvert_Seek_Win(SOUND_CONVERT_STATE *state, int64_t sample);
int64_t SoundConvert_GetDecodedSize_Win(SOUND_CONVERT_STATE *state);
int SoundConvert_Close_Win(SOUND_CONVERT_STATE *state);
int SoundConvert_OpenAcm_Win(SOUND_CONVERT_STATE *state);
int SoundConvert_OpenMp3Acm_Win(SOUND_CONVERT_STATE *state);
int SoundConvert_RunAcm_Win(SOUND_CONVERT_STATE *state);
int SoundConvert_SeekAcm_Win(SOUND_CONVERT_STATE *state, int64_t sample);
int64_t SoundConvert_GetDecodedSizeAcm_Win(SOUND_CONVERT_STATE *state);
int SoundConvert_CloseAcm_Win(SOUND_CONVERT_STATE *state);

// Kind 4 (Windows/NmSoundDShowMp3.cpp): the open decodes the whole file through a graph.
int SoundConvert_DecodeMp3DShow_Win(SOUND_CONVERT_STATE *state);
int SoundConvert_RunDShowMp3_Win(SOUND_CONVERT_STATE *state);
int SoundConvert_SeekDShowMp3_Win(SOUND_CONVERT_STATE *state, int64_t sample);
int SoundConvert_CloseDShowMp3_Win(SOUND_CONVERT_STATE *state);

// Kind 5 (Windows/NmSoundMFDecoder.cpp).
int SoundConvert_OpenMF_Win(SOUND_CONVERT_STATE *state);
int SoundConvert_RunMF_Win(SOUND_CONVERT_STATE *state);
int SoundConvert_SeekMF_Win(SOUND_CONVERT_STATE *state, int64_t sample);
int64_t SoundConvert_GetDecodedSizeMF_Win(SOUND_CONVERT_STATE *state);
int SoundConvert_CloseMF_Win(SOUND_CONVERT_STATE *state);

// One MP3 frame header.
struct MP3_FRAME_INFO
{
    uint8_t Layer;              // 0 Layer I, 1 Layer II, 2 Layer III
    uint8_t Version;            // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    uint8_t BitrateIndex;
    uint8_t SampleRateIndex;
    uint8_t Padding;
    uint8_t Channels;
    int32_t SampleRate;         // Hz
    int32_t Bitrate;            // kbit/s
    int32_t FrameLength;        // bytes, the 4-byte header included
    int32_t SamplesPerFrame;
};

// 0 for a valid header, -2 without a frame sync, -1 for a reserved or invalid field.
int Mp3_CheckFrameHeader(const uint8_t *header, MP3_FRAME_INFO *info);

}  // namespace Nimbal
