// The engine's own Ogg Theora player: libogg pages and packets, libtheora's legacy decoder, an
// index of the whole stream made at opening, one decode thread per movie keeping decoded
// pictures ("frame stocks") ready ahead of the current frame, and the images the graphics code
// draws from the current stock.
//
// Two numberings: a data frame is a video packet (headers excluded) counted in stream order;
// a time frame is a display frame at the stream's rate. Streams may skip time frames, which
// then show the next data frame. Callers see time frames.
#pragma once

#include <ogg/ogg.h>
#include <theora/theora.h>

#include <cstdint>

#include "NmBaseImage.h"
#include "NmFile.h"
#include "NmThread.h"

namespace Nimbal {

struct THEORA_PAGE_ENTRY
{
    int64_t Position;        // byte offset of the page's start; 0 for the first entry
    int32_t FirstDataFrame;  // the first data frame counted on the entry
    int32_t PacketCount;     // data frames counted on the entry
};

struct THEORA_FRAME_STOCK
{
    int32_t Valid;
    int32_t DataFrame;
    uint8_t *YPlane;         // YPitch x YHeight bytes
    uint8_t *UVPlane;        // UVPitch x UVHeight bytes, each row UVWidth pairs U then V
    int32_t YWidth, YHeight, YPitch;
    int32_t UVWidth, UVHeight, UVPitch;
};

struct THEORA_MOVIE_INFO
{
    double FrameRate;
    int32_t FrameCount;      // time frames
    int32_t Width, Height;   // the picture region, which may be smaller than the encoded frame
    int32_t HasVorbisTrack;  // the file carries a Vorbis stream for the sound loader
};

// ThreadState values.
enum : int32_t {
    THEORA_THREAD_FULL = 0,
    THEORA_THREAD_FILLING = 1,
    THEORA_THREAD_SEEKING = 2,
    THEORA_THREAD_STOPPED = 3,
    THEORA_THREAD_PAUSED = 4,
};

// Room for the platform's lock and condition of the decoder's hand-over.
struct THEORA_WAKE
{
    alignas(8) unsigned char Os[64];
};

struct THEORA_DECODER
{
    CRIT_SECTION Lock;
    int32_t ThreadState;
    int32_t PauseRequest;
    int32_t StopRequest;
    int32_t SeekRequest;
    int32_t DecodeEnabled;
    int32_t SeekTargetDataFrame;
    int32_t DataEnd;
    THREAD_RECORD Thread;
    STREAM_OPS StreamOps;
    void *Stream;
    ogg_sync_state OggSync;
    ogg_page OggPage;
    ogg_stream_state OggStream;
    ogg_packet OggPacket;
    theora_info TheoraInfo;
    theora_comment TheoraComment;
    theora_state TheoraState;
    int32_t TheoraStateReady;     // theora_decode_init succeeded, so theora_clear is due
    THEORA_PAGE_ENTRY *PageTable;
    int32_t PageCount;
    int32_t PageCapacity;
    int32_t *TimeToDataFrame;
    int32_t TimeCapacity;
    uint8_t *KeyFrameFlags;
    int32_t KeyFrameCapacity;
    int64_t DataFrameCount;
    int32_t TimeFrameCount;
    int32_t CurrentTimeFrame;
    int32_t CurrentDataFrame;
    int32_t DecodedDataFrame;
    int32_t HeaderCount;
    int32_t OggPageSeen;          // a whole Ogg page came out of the data
    int32_t TheoraSeen;           // a stream began with a Theora identification packet
    int32_t HasVorbisTrack;       // a Vorbis stream begins beside the Theora one
    THEORA_FRAME_STOCK *Stocks;
    int32_t StockCount;
    BASEIMG BaseImage;            // X8R8G8B8 at the encoded size
    int32_t BaseImageValid;
    int32_t SurfaceUsable;
    int32_t SurfaceLost;
    uint32_t SurfaceFourCC;
    int32_t SurfaceValid;
    int32_t NoYuvGraphs;
    int32_t YGraph;
    int32_t UVGraph;
    int32_t YuvGraphsValid;
    void **SurfaceSlot;           // where the platform keeps its surface: &Surface
    void *Surface;                // the platform's YUV surface; never made by this player
    // Raised under Lock: by the thread when it stored a picture or changed what a caller waits
    // for, by the caller when it moved the current frame or posted a request. Each side waits
    // for the other's count to move where it would otherwise poll.
    uint32_t ThreadNews;
    uint32_t CallerNews;
    THEORA_WAKE Wake;
};

// Null on any failure. *refusedAsDamaged (when given) is set to 1 when the data was refused as
// a damaged movie of this player's: Ogg in which no page can be found, or a Theora stream that
// cannot be played; Ogg carrying no Theora stream, and failures for lack of memory, leave it 0.
THEORA_DECODER *TheoraMovie_Open(const STREAM_OPS *ops, void *stream, int stockCount, int noYuvGraphs,
                                 int asyncThread, int *refusedAsDamaged = nullptr);
int TheoraMovie_Close(THEORA_DECODER *decoder);
int TheoraMovie_GetInfo(THEORA_DECODER *decoder, THEORA_MOVIE_INFO *info);
int TheoraMovie_GetCurrentFrame(THEORA_DECODER *decoder);
// Where the picture region starts inside the encoded frame, counted from its top-left corner.
int TheoraMovie_GetPictureOffset(THEORA_DECODER *decoder, int *x, int *y);
BASEIMG *TheoraMovie_GetBaseImage(THEORA_DECODER *decoder);
int TheoraMovie_GetYGraph(THEORA_DECODER *decoder);
int TheoraMovie_GetUvGraph(THEORA_DECODER *decoder);
void *TheoraMovie_GetYuvSurface(THEORA_DECODER *decoder);
int TheoraMovie_ReadHeaders(THEORA_DECODER *decoder);

// The decode thread and frame changes.
int TheoraMovie_StartDecodeThread_Win(THEORA_DECODER *decoder);
void TheoraMovie_DecodeThreadProc(THREAD_RECORD *record, void *decoder);
int TheoraMovie_DecodeStep(THEORA_DECODER *decoder);
int TheoraMovie_DecodeFromKeyFrame(THEORA_DECODER *decoder, int count);
int TheoraMovie_SeekToFrame(THEORA_DECODER *decoder, int timeFrame);
int TheoraMovie_AdvanceFrames(THEORA_DECODER *decoder, int count);

// Frame images. SetupFrameImage returns 1 when it found the current frame's stock.
int TheoraMovie_SetupFrameImage(THEORA_DECODER *decoder, int baseImage, int yuvGraphs, int surface,
                                int asyncThread);
// The stock holding the current frame, waiting while it is decoded; null when none can be had
// (the thread stopped, or ran out of data).
THEORA_FRAME_STOCK *TheoraMovie_FindCurrentStock(THEORA_DECODER *decoder);
// The stock's planes as X8R8G8B8 into an image of the stock's luma size.
int TheoraMovie_ConvertStock(const THEORA_FRAME_STOCK *stock, BASEIMG *dest);
// The same, 4:2:0 pictures through the tables one block at a time when tablesOnly is 1 (the
// result is the same byte for byte).
int TheoraMovie_ConvertStockVia(const THEORA_FRAME_STOCK *stock, BASEIMG *dest, int tablesOnly);
int TheoraMovie_ResetSurface(THEORA_DECODER *decoder, int asyncThread);
int TheoraMovie_MarkSurfaceLost(THEORA_DECODER *decoder);
// Writes a 4:2:0 stock into a locked surface of the given FOURCC ("YV12", "YUY2", "UYVY");
// other formats or plane sizes write nothing. 1 when written.
int TheoraMovie_WriteSurface(const THEORA_FRAME_STOCK *stock, uint32_t fourCC, uint8_t *bits, int pitch);

}  // namespace Nimbal
