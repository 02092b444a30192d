// The Theora player's opening, index scan, closing and getters. The decode thread is in
// NmUseCLibOggTheoraThread.cpp, the frame images in NmUseCLibOggTheoraImage.cpp.
#include "NmUseCLibOggTheora.h"

#include <climits>
#include <cstring>

#include "NmLog.h"
#include "NmMemory.h"
#include "NmMoviePlatform.h"
#include "NmUseCLibOggTheora_.h"

namespace Nimbal {

namespace {

// Index tables grow by this many entries, so that reallocations stay rare.
constexpr int kTableStep = 1000;
// A packet may skip at most this many time frames, and a movie holds at most this many: a
// granule position beyond them is damage, not a movie, and would only make the time table huge.
constexpr int64_t kMaxTimeFrameGap = int64_t(1) << 20;
constexpr int64_t kMaxTimeFrames = int64_t(1) << 24;
// The largest encoded frame opened: a texture larger than this is never drawn, and the header's
// size would otherwise decide the size of every picture buffer.
constexpr int64_t kMaxFrameSide = 16384;
// The area is capped apart from the sides: 16384 x 16384 passes the side check but is 16 times
// this limit, and at 4 bytes per X8R8G8B8 pixel this cap holds the base image to 64 MiB.
constexpr int64_t kMaxFramePixels = int64_t(4096) * 4096;

// Grows a table to hold `needed` entries, in whole steps; false when it cannot.
bool GrowTable(void **table, int32_t *capacity, int64_t needed, size_t entryBytes)
{
    if (needed <= *capacity)
        return true;
    // Rounds up to whole steps: needed 1001 gives 2 steps, so 2000 entries; needed 1000 gives
    // exactly 1000.
    const int64_t steps = (needed + kTableStep - 1) / kTableStep;
    const int64_t wanted = steps * kTableStep;
    // The capacity is an int32_t, so a size beyond it is refused rather than truncated.
    if (wanted > INT32_MAX)
        return false;
    void *grown = NM_REALLOC(*table, uint64_t(wanted) * entryBytes);
    if (grown == nullptr)
        return false;
    *table = grown;
    *capacity = int32_t(wanted);
    return true;
}

// The time frames a packet's granule position names, or -1 for damage.
int64_t GranuleTimeFrame(THEORA_DECODER *d, ogg_int64_t granule, int64_t next)
{
    // Ogg gives a granule position only to the last packet ending on a page; any other packet
    // takes the frame after the previous packet's.
    if (granule < 0)
        return next;
    // Converts the granule position into a frame number through the decoder state, which is why
    // the scan runs only after theora_decode_init.
    const ogg_int64_t frame = theora_granule_frame(&d->TheoraState, granule);
    return frame < 0 ? -1 : int64_t(frame);
}

enum ScanResult { SCAN_DONE, SCAN_REFUSED, SCAN_NO_MEMORY_PAGES, SCAN_NO_MEMORY_KEYS, SCAN_NO_MEMORY_TIMES };

// Reads the whole stream from the start and fills three tables: a page entry when a packet comes
// out after a new page, a key-frame flag per data frame, and the time frame to data frame map.
// SCAN_DONE comes only once Theora_ReadPiece gives no more bytes.
ScanResult ScanIndex(THEORA_DECODER *d)
{
    // running counts every byte the sync layer consumes, found pages and skipped garbage alike, so
    // pageStart is each page's offset in the stream.
    int64_t running = 0, pageStart = 0, next = 0;
    bool newPage = false;
    for (;;) {
        while (ogg_stream_packetout(&d->OggStream, &d->OggPacket) != 1) {
            const long seek = ogg_sync_pageseek(&d->OggSync, &d->OggPage);
            // ogg_sync_pageseek gives a found page's length as a positive count, skipped bytes as
            // a negative one, and 0 when it needs more data.
            if (seek > 0) {
                pageStart = running;
                running += seek;
                newPage = true;
                // ogg_stream_pagein refuses pages of other logical streams by serial number, but
                // their bytes still count in running.
                ogg_stream_pagein(&d->OggStream, &d->OggPage);
            } else if (seek < 0) {
                running += -seek;  // bytes skipped while looking for a page
            } else if (Theora_ReadPiece(d) == 0) {
                return SCAN_DONE;
            }
        }
        const int key = theora_packet_iskeyframe(&d->OggPacket);
        // A negative result marks a header packet, which is not a data frame; the scan meets the
        // three headers again because Open rewinds before it.
        if (key < 0)
            continue;
        const int64_t time = GranuleTimeFrame(d, d->OggPacket.granulepos, next);
        // Example: with 10 time frames recorded, a packet naming frame 10 + 2^20 + 1 is refused.
        if (time < 0 || time >= kMaxTimeFrames || time - d->TimeFrameCount > kMaxTimeFrameGap ||
            d->DataFrameCount >= INT32_MAX - 1)
            return SCAN_REFUSED;
        // newPage stays set through pages that yield no packet, so an entry is opened only once a
        // packet comes out, and pageStart then names the last page read.
        if (newPage) {
            if (!GrowTable(reinterpret_cast<void **>(&d->PageTable), &d->PageCapacity, d->PageCount + 1,
                           sizeof(THEORA_PAGE_ENTRY)))
                return SCAN_NO_MEMORY_PAGES;
            THEORA_PAGE_ENTRY &e = d->PageTable[d->PageCount++];
            e.Position = pageStart;
            e.FirstDataFrame = int32_t(d->DataFrameCount);
            e.PacketCount = 0;
            newPage = false;
        }
        if (!GrowTable(reinterpret_cast<void **>(&d->KeyFrameFlags), &d->KeyFrameCapacity, d->DataFrameCount + 1, 1))
            return SCAN_NO_MEMORY_KEYS;
        d->KeyFrameFlags[d->DataFrameCount] = key == 1 ? 1 : 0;
        // Example: TimeFrameCount 3, time 5 and DataFrameCount 7 fill entries 3, 4 and 5 with 7,
        // so skipped time frames show the next data frame. A time below the count adds no entry.
        if (time >= d->TimeFrameCount) {
            if (!GrowTable(reinterpret_cast<void **>(&d->TimeToDataFrame), &d->TimeCapacity, time + 1,
                           sizeof(int32_t)))
                return SCAN_NO_MEMORY_TIMES;
            while (d->TimeFrameCount <= time)
                d->TimeToDataFrame[d->TimeFrameCount++] = int32_t(d->DataFrameCount);
        }
        next = time + 1;
        d->DataFrameCount++;
        // A packet before any page cannot be: packets come out of pages.
        if (d->PageCount > 0)
            d->PageTable[d->PageCount - 1].PacketCount++;
    }
}

// What a stream must hold to be played: a frame rate, a picture inside a frame of sane size.
bool HeaderIsPlayable(const theora_info &info)
{
    if (info.fps_numerator == 0 || info.fps_denominator == 0)
        return false;
    if (info.width == 0 || info.height == 0 || info.width > kMaxFrameSide || info.height > kMaxFrameSide ||
        int64_t(info.width) * info.height > kMaxFramePixels)
        return false;
    // The sums are made in 64 bits so that a huge offset cannot wrap round to a small value and
    // pass.
    return int64_t(info.frame_width) + info.offset_x <= info.width &&
           int64_t(info.frame_height) + info.offset_y <= info.height && info.frame_width > 0 &&
           info.frame_height > 0;
}

// Logs the message when one is given, then tears down through TheoraMovie_Close, which tests the
// thread handle, the stock array and TheoraStateReady, so it takes a decoder from any stage of
// opening; callers drop Lock first because Close may take it. Always null.
THEORA_DECODER *FailOpen(THEORA_DECODER *d, const char *message)
{
    if (message != nullptr)
        Log_AddShiftJis(message);
    TheoraMovie_Close(d);
    return nullptr;
}

// A refusal of the stream itself: Ogg without a single whole page, or a Theora stream found and
// unplayable. No other player does better with it, and some never return on such files.
THEORA_DECODER *RefuseDamaged(THEORA_DECODER *d, int *refusedAsDamaged)
{
    if (refusedAsDamaged != nullptr)
        *refusedAsDamaged = d->TheoraSeen || !d->OggPageSeen ? 1 : 0;
    return FailOpen(d, nullptr);
}

}  // namespace

// Must be called with Lock held; the count moves before the unlock, so a waiter that read it under
// Lock sees it has moved.
void Theora_AnnounceAndUnlock(THEORA_DECODER *d, uint32_t *news)
{
    __atomic_add_fetch(news, 1, __ATOMIC_RELEASE);
    NM_UNLOCK(&d->Lock);
    TheoraMovie_Wake_Win(d);
}

// Feeds up to kTheoraReadPiece more bytes from the caller's stream into the sync layer and returns
// the count; 0, at end of data or with no buffer, is taken by every caller as the end.
int Theora_ReadPiece(THEORA_DECODER *d)
{
    char *buffer = ogg_sync_buffer(&d->OggSync, kTheoraReadPiece);
    if (buffer == nullptr)
        return 0;
    size_t count = d->StreamOps.Read(buffer, 1, kTheoraReadPiece, d->Stream);
    // A count beyond the request is taken as no data, so the sync layer is never told of bytes the
    // buffer does not hold.
    if (count > size_t(kTheoraReadPiece))
        count = 0;
    ogg_sync_wrote(&d->OggSync, long(count));
    return int(count);
}

// The first packet of a Theora stream, whether or not its values can be played.
static bool IsTheoraIdentification(const ogg_packet &packet)
{
    static const unsigned char kTheoraId[7] = {0x80, 't', 'h', 'e', 'o', 'r', 'a'};
    return packet.bytes >= 7 && std::memcmp(packet.packet, kTheoraId, 7) == 0;
}

// Every logical stream begins before any data page, so the pages the header search reads meet
// a Vorbis stream's first page if there is one.
static void NoteVorbisPage(THEORA_DECODER *d)
{
    static const unsigned char kVorbisId[7] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
    // Checked only on beginning-of-stream pages, where the identification packet starts the page
    // body.
    if (ogg_page_bos(&d->OggPage) && d->OggPage.body_len >= 7 && std::memcmp(d->OggPage.body, kVorbisId, 7) == 0)
        d->HasVorbisTrack = 1;
}

// Finds the Theora stream among the first pages and decodes its three headers into TheoraInfo and
// TheoraComment; 1 on success, -1 when none begins or its headers are cut short or damaged.
int TheoraMovie_ReadHeaders(THEORA_DECODER *d)
{
    // The Theora stream is the logical stream whose first packet is a Theora identification header.
    for (;;) {
        if (ogg_sync_pageout(&d->OggSync, &d->OggPage) != 1) {
            if (Theora_ReadPiece(d) == 0)
                break;
            continue;
        }
        d->OggPageSeen = 1;
        NoteVorbisPage(d);
        // The first page that is not a stream start ends the search; when the Theora stream was
        // found, the page goes into it.
        if (!ogg_page_bos(&d->OggPage)) {
            if (d->HeaderCount > 0)
                ogg_stream_pagein(&d->OggStream, &d->OggPage);
            break;
        }
        // Each starting page gets a trial stream; on a match its state is copied into OggStream
        // and not cleared, otherwise it is cleared below.
        ogg_stream_state candidate;
        ogg_stream_init(&candidate, ogg_page_serialno(&d->OggPage));
        ogg_stream_pagein(&candidate, &d->OggPage);
        const bool packet = ogg_stream_packetout(&candidate, &d->OggPacket) == 1;
        if (packet && IsTheoraIdentification(d->OggPacket))
            d->TheoraSeen = 1;
        if (packet && theora_decode_header(&d->TheoraInfo, &d->TheoraComment, &d->OggPacket) == 0) {
            d->OggStream = candidate;
            d->HeaderCount = 1;
            break;
        }
        ogg_stream_clear(&candidate);
    }
    if (d->HeaderCount == 0)
        return -1;
    for (;;) {
        // The comment and setup headers follow; 0 from packetout means another page is needed, a
        // negative value a gap in the stream.
        while (d->HeaderCount < 3) {
            const int r = ogg_stream_packetout(&d->OggStream, &d->OggPacket);
            if (r == 0)
                break;
            if (r < 0 || theora_decode_header(&d->TheoraInfo, &d->TheoraComment, &d->OggPacket) != 0)
                return -1;
            d->HeaderCount++;
        }
        // One more page is fed even after the third header; Open's reset and rewind discard it.
        if (ogg_sync_pageout(&d->OggSync, &d->OggPage) > 0) {
            NoteVorbisPage(d);
            ogg_stream_pagein(&d->OggStream, &d->OggPage);
        } else if (Theora_ReadPiece(d) == 0)
            return -1;
        if (d->HeaderCount >= 3)
            return 1;
    }
}

// Checks the Ogg signature, decodes the headers, indexes the whole stream under Lock, builds the
// base image and stocks, starts the decode thread, then makes frame 0 current and waits for its
// picture.
THEORA_DECODER *TheoraMovie_Open(const STREAM_OPS *ops, void *stream, int stockCount, int noYuvGraphs,
                                 int asyncThread, int *refusedAsDamaged)
{
    if (refusedAsDamaged != nullptr)
        *refusedAsDamaged = 0;
    if (stream == nullptr || ops == nullptr || stockCount < 1)
        return nullptr;
    char magic[4] = {};
    // Data that is not Ogg returns before anything is allocated, leaving *refusedAsDamaged 0.
    if (ops->Read(magic, 1, 4, stream) != 4 || std::memcmp(magic, "OggS", 4) != 0)
        return nullptr;
    ops->Seek(stream, 0, 0);

    // Zeroed memory lets TheoraMovie_Close tell set-up fields from untouched ones.
    auto *d = static_cast<THEORA_DECODER *>(NM_CALLOC(sizeof(THEORA_DECODER)));
    if (d == nullptr) {
        Log_AddShiftJis("Theora ムービーデコード処理用のメモリ確保に失敗しました\n");
        return nullptr;
    }
    d->SurfaceSlot = &d->Surface;
    CritSection_Init(&d->Lock);
    TheoraMovie_WakeInit_Win(d);
    d->CurrentDataFrame = -1;
    d->CurrentTimeFrame = -1;
    d->YGraph = -1;
    d->UVGraph = -1;
    d->NoYuvGraphs = noYuvGraphs;
    ogg_sync_init(&d->OggSync);
    theora_info_init(&d->TheoraInfo);
    theora_comment_init(&d->TheoraComment);
    d->StreamOps = *ops;
    d->Stream = stream;

    if (TheoraMovie_ReadHeaders(d) != 1 || !HeaderIsPlayable(d->TheoraInfo))
        return RefuseDamaged(d, refusedAsDamaged);

    NM_LOCK(&d->Lock);
    if (theora_decode_init(&d->TheoraState, &d->TheoraInfo) != 0) {
        NM_UNLOCK(&d->Lock);
        return RefuseDamaged(d, refusedAsDamaged);
    }
    d->TheoraStateReady = 1;
    // The index is built from byte 0, so page positions are stream offsets; the resets drop what
    // the header search buffered.
    ogg_sync_reset(&d->OggSync);
    ogg_stream_reset(&d->OggStream);
    d->StreamOps.Seek(d->Stream, 0, 0);

    static const char *const kTableLines[] = {
        "Theora ページ情報格納用メモリの確保に失敗しました\n",
        "Theora キーフレーム情報格納用メモリの確保に失敗しました\n",
        "Theora タイムフレームとデータフレーム対応情報格納用メモリの確保に失敗しました\n",
    };
    if (!GrowTable(reinterpret_cast<void **>(&d->PageTable), &d->PageCapacity, 1, sizeof(THEORA_PAGE_ENTRY))) {
        NM_UNLOCK(&d->Lock);
        return FailOpen(d, kTableLines[0]);
    }
    if (!GrowTable(reinterpret_cast<void **>(&d->KeyFrameFlags), &d->KeyFrameCapacity, 1, 1)) {
        NM_UNLOCK(&d->Lock);
        return FailOpen(d, kTableLines[1]);
    }
    if (!GrowTable(reinterpret_cast<void **>(&d->TimeToDataFrame), &d->TimeCapacity, 1, sizeof(int32_t))) {
        NM_UNLOCK(&d->Lock);
        return FailOpen(d, kTableLines[2]);
    }

    const ScanResult scan = ScanIndex(d);
    // A stream without a video packet has no frame to show.
    if (scan != SCAN_DONE || d->TimeFrameCount == 0 || d->PageCount == 0) {
        NM_UNLOCK(&d->Lock);
        const char *line = scan == SCAN_NO_MEMORY_PAGES   ? kTableLines[0]
                           : scan == SCAN_NO_MEMORY_KEYS  ? kTableLines[1]
                           : scan == SCAN_NO_MEMORY_TIMES ? kTableLines[2]
                                                          : nullptr;
        return line != nullptr ? FailOpen(d, line) : RefuseDamaged(d, refusedAsDamaged);
    }
    // The first entry is moved to the very start, so reading from it passes through the header
    // pages.
    d->PageTable[0].Position = 0;
    // Lock is released around ResetSurface, which with asyncThread set is handed to the main
    // thread.
    NM_UNLOCK(&d->Lock);
    TheoraMovie_ResetSurface(d, asyncThread);
    NM_LOCK(&d->Lock);

    // At the encoded size, not the picture region; GetPictureOffset says where the picture lies in
    // it.
    if (AllocBaseImageX8R8G8B8(int(d->TheoraInfo.width), int(d->TheoraInfo.height), &d->BaseImage) != 0) {
        NM_UNLOCK(&d->Lock);
        return FailOpen(d, "Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました\n");
    }
    d->StockCount = stockCount;
    // Zeroed, so every stock starts invalid with null planes, which Close frees stock by stock.
    d->Stocks = static_cast<THEORA_FRAME_STOCK *>(NM_CALLOC(sizeof(THEORA_FRAME_STOCK) * uint64_t(stockCount)));
    if (d->Stocks == nullptr) {
        NM_UNLOCK(&d->Lock);
        return FailOpen(d, "Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n");
    }
    if (TheoraMovie_StartDecodeThread_Win(d) != 0) {
        NM_UNLOCK(&d->Lock);
        return FailOpen(d, nullptr);
    }
    NM_UNLOCK(&d->Lock);

    // Frame 0 is made current while DecodeEnabled is still 0.
    TheoraMovie_SeekToFrame(d, 0);
    NM_LOCK(&d->Lock);
    d->DecodeEnabled = 1;
    Theora_AnnounceAndUnlock(d, &d->CallerNews);
    // Asks for all three images, so opening waits until frame 0's stock is decoded.
    TheoraMovie_SetupFrameImage(d, 1, 1, 1, asyncThread);
    return d;
}

int TheoraMovie_Close(THEORA_DECODER *d)
{
    if (d == nullptr)
        return 0;
    // With a thread running, the stop request is posted and the thread polled every 1 ms until it
    // reports THEORA_THREAD_STOPPED, so nothing below is freed while it still runs.
    if (Thread_HasHandle(&d->Thread)) {
        NM_LOCK(&d->Lock);
        d->StopRequest = 1;
        Theora_AnnounceAndUnlock(d, &d->CallerNews);
        for (;;) {
            NM_LOCK(&d->Lock);
            const bool stopped = d->ThreadState == THEORA_THREAD_STOPPED;
            NM_UNLOCK(&d->Lock);
            if (stopped)
                break;
            Thread_SleepMs(1);
        }
        Thread_Release(&d->Thread);
    }
    if (d->Stocks != nullptr) {
        for (int i = 0; i < d->StockCount; i++) {
            NM_FREE(d->Stocks[i].YPlane);
            NM_FREE(d->Stocks[i].UVPlane);
        }
        NM_FREE(d->Stocks);
    }
    TheoraMovie_ReleaseSurface_Win(d);
    NM_FREE(d->PageTable);
    NM_FREE(d->KeyFrameFlags);
    NM_FREE(d->TimeToDataFrame);
    FreeBaseImage(&d->BaseImage);
    Theora_DeletePlaneGraphs(d);
    ogg_stream_clear(&d->OggStream);
    if (d->TheoraStateReady)
        theora_clear(&d->TheoraState);
    theora_comment_clear(&d->TheoraComment);
    theora_info_clear(&d->TheoraInfo);
    ogg_sync_clear(&d->OggSync);
    CritSection_Delete(&d->Lock);
    TheoraMovie_WakeDelete_Win(d);
    NM_FREE(d);
    return 0;
}

int TheoraMovie_GetInfo(THEORA_DECODER *d, THEORA_MOVIE_INFO *info)
{
    // Both parts go through uint32_t before the division: 30000 / 1001 gives about 29.97.
    info->FrameRate = double(uint32_t(d->TheoraInfo.fps_numerator)) / double(uint32_t(d->TheoraInfo.fps_denominator));
    info->FrameCount = d->TimeFrameCount;
    info->Width = int32_t(d->TheoraInfo.frame_width);
    info->Height = int32_t(d->TheoraInfo.frame_height);
    info->HasVorbisTrack = d->HasVorbisTrack;
    return 0;
}

int TheoraMovie_GetCurrentFrame(THEORA_DECODER *d)
{
    return d->CurrentTimeFrame;
}

int TheoraMovie_GetPictureOffset(THEORA_DECODER *d, int *x, int *y)
{
    *x = int(d->TheoraInfo.offset_x);
    *y = int(d->TheoraInfo.offset_y);
    return 0;
}

BASEIMG *TheoraMovie_GetBaseImage(THEORA_DECODER *d)
{
    // Converted on first request for the current frame, which may wait for the thread to decode
    // it.
    if (!d->BaseImageValid)
        TheoraMovie_SetupFrameImage(d, 1, 0, 0, 0);
    return &d->BaseImage;
}

int TheoraMovie_GetYGraph(THEORA_DECODER *d)
{
    return d->YGraph;
}

int TheoraMovie_GetUvGraph(THEORA_DECODER *d)
{
    return d->UVGraph;
}

}  // namespace Nimbal
