// The Theora player's decode thread: it keeps the frame stocks filled with the pictures at and
// just ahead of the current data frame, restarts from the first page to seek or wrap, and
// follows the caller's frame changes by itself. Requests reach it under the decoder's lock.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "NmLog.h"
#include "NmMemory.h"
#include "NmMoviePlatform.h"
#include "NmUseCLibOggTheora_.h"

namespace Nimbal {

namespace {

// Rests after a step: a yield while there is work; once everything is ready, up to 1 ms, ended
// early by the caller's next request or frame change (whose count was `seen` during the step).
void RestAfterStep(THEORA_DECODER *d, int32_t state, uint32_t seen)
{
    if (state == THEORA_THREAD_FULL)
        TheoraMovie_AwaitNews_Win(d, &d->CallerNews, seen, 1);
    else
        Thread_SleepMs(0);
}

// Decodes from the first page up to data frame `target`, which the decoder then holds.
void RestartFromFirstPage(THEORA_DECODER *d, int32_t target)
{
    ogg_sync_reset(&d->OggSync);
    ogg_stream_reset(&d->OggStream);
    d->StreamOps.Seek(d->Stream, d->PageTable[0].Position, 0);
    d->DecodedDataFrame = d->PageTable[0].FirstDataFrame;
    TheoraMovie_DecodeFromKeyFrame(d, target + 1);
    d->DecodedDataFrame = target;
}

// One row of a stock: `bytes` bytes, byte(i) giving the byte at i and block(i) the 16 from i.
// The caller's thread reads the stock next, on another core: streaming stores write it without
// fetching its old bytes back from there first, and leave this core's cache to the decoder.
template <class Byte, class Block>
void StoreRow(uint8_t *out, size_t bytes, Byte byte, Block block)
{
    size_t i = 0;
    for (; i < bytes && (reinterpret_cast<uintptr_t>(out + i) & 15) != 0; i++)
        out[i] = byte(i);
    for (; i + 16 <= bytes; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i *>(out + i), block(i));
    for (; i < bytes; i++)
        out[i] = byte(i);
}

// Takes the decoder's picture into a free stock; false when its planes cannot be had.
bool StorePicture(THEORA_DECODER *d, THEORA_FRAME_STOCK *s)
{
    yuv_buffer yuv;
    if (theora_decode_YUVout(&d->TheoraState, &yuv) != 0 || yuv.y == nullptr || yuv.u == nullptr ||
        yuv.v == nullptr)
        return false;
    const int yPitch = std::abs(yuv.y_stride);
    const int uvPitch = 2 * std::abs(yuv.uv_stride);
    if (s->YPitch != yPitch || s->YWidth != yuv.y_width || s->YHeight != yuv.y_height) {
        NM_FREE(s->YPlane);
        s->YPlane = nullptr;
    }
    if (s->UVPitch != uvPitch || s->UVWidth != yuv.uv_width || s->UVHeight != yuv.uv_height) {
        NM_FREE(s->UVPlane);
        s->UVPlane = nullptr;
    }
    s->YWidth = yuv.y_width;
    s->YHeight = yuv.y_height;
    s->YPitch = yPitch;
    s->UVWidth = yuv.uv_width;
    s->UVHeight = yuv.uv_height;
    s->UVPitch = uvPitch;
    if (s->YPlane == nullptr)
        s->YPlane = static_cast<uint8_t *>(NM_ALLOC(uint64_t(yPitch) * uint64_t(yuv.y_height)));
    if (s->UVPlane == nullptr)
        s->UVPlane = static_cast<uint8_t *>(NM_ALLOC(uint64_t(uvPitch) * uint64_t(yuv.uv_height)));
    if (s->YPlane == nullptr || s->UVPlane == nullptr)
        return false;
    // Row by row: the decoder's rows need not run top-down in memory.
    for (int y = 0; y < yuv.y_height; y++) {
        const unsigned char *in = yuv.y + ptrdiff_t(y) * yuv.y_stride;
        StoreRow(
            s->YPlane + size_t(y) * size_t(yPitch), size_t(yuv.y_width), [in](size_t i) { return in[i]; },
            [in](size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i)); });
    }
    // The chroma rows as U, V pairs. They start on even bytes (the heap's blocks are 16-byte
    // aligned, the pitch is even), so every block of 16 begins with a U.
    for (int y = 0; y < yuv.uv_height; y++) {
        const unsigned char *u = yuv.u + ptrdiff_t(y) * yuv.uv_stride;
        const unsigned char *v = yuv.v + ptrdiff_t(y) * yuv.uv_stride;
        StoreRow(
            s->UVPlane + size_t(y) * size_t(uvPitch), 2 * size_t(yuv.uv_width),
            [u, v](size_t i) { return (i & 1 ? v : u)[i / 2]; },
            [u, v](size_t i) {
                return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(u + i / 2)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i *>(v + i / 2)));
            });
    }
    // The streamed bytes are all out before the stock is marked valid.
    _mm_sfence();
    return true;
}

THEORA_FRAME_STOCK *FindStock(THEORA_DECODER *d, int32_t label)
{
    for (int i = 0; i < d->StockCount; i++)
        if (d->Stocks[i].Valid && d->Stocks[i].DataFrame == label)
            return &d->Stocks[i];
    return nullptr;
}

}  // namespace

int TheoraMovie_StartDecodeThread_Win(THEORA_DECODER *d)
{
    d->PauseRequest = 1;
    d->ThreadState = THEORA_THREAD_FULL;
    if (Thread_Start(&d->Thread, TheoraMovie_DecodeThreadProc, d) != 0) {
        Log_AddShiftJis("Theora ムービーデコード用スレッドの作成に失敗しました\n");
        return -1;
    }
    while (Thread_Wake(&d->Thread) != 1)
        Thread_SleepMs(0);
    return 0;
}

void TheoraMovie_DecodeThreadProc(THREAD_RECORD *, void *param)
{
    auto *d = static_cast<THEORA_DECODER *>(param);
    while (TheoraMovie_DecodeStep(d) != 2) {
    }
}

int TheoraMovie_DecodeStep(THEORA_DECODER *d)
{
    NM_LOCK(&d->Lock);
    // The caller's requests seen by this step: a rest ends early once the count moves on.
    const uint32_t seen = d->CallerNews;
    if (d->StopRequest) {
        // No wake: the closing caller frees the decoder once it sees this state.
        d->ThreadState = THEORA_THREAD_STOPPED;
        NM_UNLOCK(&d->Lock);
        return 2;
    }
    if (d->PauseRequest) {
        const bool news = d->ThreadState != THEORA_THREAD_PAUSED;
        d->ThreadState = THEORA_THREAD_PAUSED;
        if (news)
            Theora_AnnounceAndUnlock(d, &d->ThreadNews);
        else
            NM_UNLOCK(&d->Lock);
        TheoraMovie_AwaitNews_Win(d, &d->CallerNews, seen, 1);
        return 0;
    }
    if (d->SeekRequest) {
        d->ThreadState = THEORA_THREAD_SEEKING;
        const int32_t target = d->SeekTargetDataFrame;
        NM_UNLOCK(&d->Lock);
        bool covered = false;
        for (int i = 0; i < d->PageCount && !covered; i++)
            covered = int64_t(d->PageTable[i].FirstDataFrame) + d->PageTable[i].PacketCount > target;
        if (!covered || target < 0) {
            // A request that cannot be served is dropped, so nobody waits for it.
            NM_LOCK(&d->Lock);
            d->SeekRequest = 0;
            d->DataEnd = 1;
            Theora_AnnounceAndUnlock(d, &d->ThreadNews);
            return -1;
        }
        RestartFromFirstPage(d, target);
        NM_LOCK(&d->Lock);
        for (int i = 0; i < d->StockCount; i++)
            d->Stocks[i].Valid = 0;
        d->SeekRequest = 0;
        d->DataEnd = 0;
        Theora_AnnounceAndUnlock(d, &d->ThreadNews);
        return 0;
    }
    if (!d->DecodeEnabled) {
        const int32_t state = d->ThreadState;
        NM_UNLOCK(&d->Lock);
        RestAfterStep(d, state, seen);
        return 0;
    }

    const int64_t c = d->CurrentDataFrame, s = d->StockCount, n = d->DataFrameCount;
    int64_t decoded = d->DecodedDataFrame;
    if (!d->DataEnd) {
        for (int i = 0; i < d->StockCount; i++) {
            THEORA_FRAME_STOCK &stock = d->Stocks[i];
            if (!stock.Valid)
                continue;
            const int64_t label = stock.DataFrame;
            const bool keep = label < c ? (c + s >= n && label <= c + s - n) : (label <= decoded || label <= c + s);
            if (!keep)
                stock.Valid = 0;
        }
    }
    THEORA_FRAME_STOCK *freeStock = nullptr;
    for (int i = 0; i < d->StockCount && freeStock == nullptr; i++)
        if (!d->Stocks[i].Valid)
            freeStock = &d->Stocks[i];
    if (freeStock == nullptr) {
        if (FindStock(d, int32_t(c)) == nullptr) {
            for (int i = 0; i < d->StockCount; i++)
                d->Stocks[i].Valid = 0;
        } else if (d->ThreadState != THEORA_THREAD_FULL) {
            d->ThreadState = THEORA_THREAD_FULL;
        }
        const int32_t state = d->ThreadState;
        NM_UNLOCK(&d->Lock);
        RestAfterStep(d, state, seen);
        return 0;
    }
    // While out of data there is nothing more to store.
    if (d->DataEnd) {
        NM_UNLOCK(&d->Lock);
        TheoraMovie_AwaitNews_Win(d, &d->CallerNews, seen, 1);
        return 0;
    }

    d->ThreadState = THEORA_THREAD_FILLING;
    const bool haveDecoded = FindStock(d, int32_t(decoded)) != nullptr;
    const bool haveCurrent = FindStock(d, int32_t(c)) != nullptr;
    if (haveDecoded || c > decoded) {
        const int64_t distance = !haveCurrent && c > decoded ? c - decoded : 1;
        NM_UNLOCK(&d->Lock);
        if (decoded + distance < n) {
            const int r = TheoraMovie_DecodeFromKeyFrame(d, int(distance));
            if (r == -1) {
                NM_LOCK(&d->Lock);
                d->DataEnd = 1;
                Theora_AnnounceAndUnlock(d, &d->ThreadNews);
                TheoraMovie_AwaitNews_Win(d, &d->CallerNews, seen, 1);
                return 0;
            }
        } else {
            RestartFromFirstPage(d, int32_t(decoded + distance - n));
        }
    } else {
        NM_UNLOCK(&d->Lock);
    }

    const bool stored = StorePicture(d, freeStock);
    NM_LOCK(&d->Lock);
    if (stored) {
        freeStock->Valid = 1;
        freeStock->DataFrame = d->DecodedDataFrame;
    } else {
        // No picture can be had: report the end rather than let a caller wait for it.
        d->DataEnd = 1;
    }
    const int32_t state = d->ThreadState;
    Theora_AnnounceAndUnlock(d, &d->ThreadNews);
    RestAfterStep(d, state, seen);
    return 0;
}

int TheoraMovie_DecodeFromKeyFrame(THEORA_DECODER *d, int count)
{
    int64_t last = -1, secondLast = -1;
    for (int64_t i = d->DecodedDataFrame; i < int64_t(d->DecodedDataFrame) + count && i < d->DataFrameCount; i++) {
        if (i >= 0 && d->KeyFrameFlags[i]) {
            secondLast = last;
            last = i;
        }
    }
    int lastWasKey = 0;
    for (int taken = 0; taken < count;) {
        while (ogg_stream_packetout(&d->OggStream, &d->OggPacket) != 1) {
            const int page = ogg_sync_pageout(&d->OggSync, &d->OggPage);
            if (page > 0) {
                ogg_stream_pagein(&d->OggStream, &d->OggPage);
            } else if (page == 0) {
                if (d->StreamOps.AtEnd(d->Stream) || Theora_ReadPiece(d) == 0)
                    return -1;
            }
        }
        if (secondLast == -1 || d->DecodedDataFrame >= secondLast)
            theora_decode_packetin(&d->TheoraState, &d->OggPacket);
        const int key = theora_packet_iskeyframe(&d->OggPacket);
        if (key < 0)
            continue;
        if (d->OggPacket.granulepos >= 0) {
            ogg_int64_t granule = d->OggPacket.granulepos;
            theora_control(&d->TheoraState, 5, &granule, sizeof granule);
        }
        d->DecodedDataFrame++;
        taken++;
        lastWasKey = key == 1 ? 1 : 0;
    }
    return lastWasKey;
}

int TheoraMovie_SeekToFrame(THEORA_DECODER *d, int timeFrame)
{
    NM_LOCK(&d->Lock);
    if (timeFrame < 0)
        timeFrame = 0;
    if (timeFrame >= d->TimeFrameCount)
        timeFrame = d->TimeFrameCount - 1;
    const int32_t dataFrame = d->TimeToDataFrame[timeFrame];
    if (dataFrame == d->CurrentDataFrame) {
        NM_UNLOCK(&d->Lock);
        return 0;
    }
    d->BaseImageValid = 0;
    d->SurfaceValid = 0;
    d->YuvGraphsValid = 0;
    d->PauseRequest = 1;
    Theora_AnnounceAndUnlock(d, &d->CallerNews);
    for (;;) {
        NM_LOCK(&d->Lock);
        const bool paused = d->ThreadState == THEORA_THREAD_PAUSED;
        const uint32_t seen = d->ThreadNews;
        NM_UNLOCK(&d->Lock);
        if (paused)
            break;
        TheoraMovie_AwaitNews_Win(d, &d->ThreadNews, seen, 1);
    }
    NM_LOCK(&d->Lock);
    d->CurrentDataFrame = dataFrame;
    d->CurrentTimeFrame = timeFrame;
    d->SeekTargetDataFrame = dataFrame;
    d->SeekRequest = 1;
    d->PauseRequest = 0;
    Theora_AnnounceAndUnlock(d, &d->CallerNews);
    return 0;
}

int TheoraMovie_AdvanceFrames(THEORA_DECODER *d, int count)
{
    if (count <= 0)
        return 0;
    NM_LOCK(&d->Lock);
    int64_t frame = int64_t(d->CurrentTimeFrame) + count;
    if (frame >= d->TimeFrameCount)
        frame -= d->TimeFrameCount;
    if (frame >= d->TimeFrameCount)  // a count beyond the movie's length wraps whole movies too
        frame %= d->TimeFrameCount;
    d->CurrentTimeFrame = int32_t(frame);
    d->CurrentDataFrame = d->TimeToDataFrame[frame];
    d->BaseImageValid = 0;
    d->SurfaceValid = 0;
    d->YuvGraphsValid = 0;
    Theora_AnnounceAndUnlock(d, &d->CallerNews);
    return 0;
}

}  // namespace Nimbal
