// The Theora player's frame images: the current stock as a 32-bit XRGB base image, as Y and UV
// plane graphs for the renderer's YUV filter, or written into a platform YUV surface.
#include <cstring>

#include "NmASyncLoad.h"
#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "NmHandle.h"
#include "NmMovie.h"
#include "NmMoviePlatform.h"
#include "NmUseCLibOggTheora_.h"

namespace Nimbal {

namespace {

// Packs the first character into the lowest byte: 'Y', 'V', '1', '2' gives 0x32315659.
constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// Sizes the Y and UV graphs to the stock's planes, then copies each plane into its graph.
void UpdatePlaneGraphs(THEORA_DECODER *d, THEORA_FRAME_STOCK *s, int asyncThread)
{
    Movie_PlaneGraph(&d->YGraph, 1, s->YWidth, s->YHeight, asyncThread);
    Movie_PlaneGraph(&d->UVGraph, 2, s->UVWidth, s->UVHeight, asyncThread);
    Movie_BlitPlaneToGraph(d->YGraph, 1, s->YWidth, s->YHeight, s->YPitch, s->YPlane, 1, asyncThread);
    Movie_BlitPlaneToGraph(d->UVGraph, 2, s->UVWidth, s->UVHeight, s->UVPitch, s->UVPlane, 1, asyncThread);
    d->YuvGraphsValid = 1;
}

}  // namespace

THEORA_FRAME_STOCK *TheoraMovie_FindCurrentStock(THEORA_DECODER *d)
{
    // Each wait lasts until the thread reports a change (its count moves on from what the look
    // under the Lock saw), 1 ms at most.
    for (;;) {
        // Each look takes Lock; seen is read before the unlock, so news raised between unlock and
        // wait still ends the wait.
        NM_LOCK(&d->Lock);
        // A posted seek frees every stock once the thread serves it: wait for that too.
        while (d->ThreadState == THEORA_THREAD_SEEKING || d->SeekRequest) {
            const uint32_t seen = d->ThreadNews;
            NM_UNLOCK(&d->Lock);
            TheoraMovie_AwaitNews_Win(d, &d->ThreadNews, seen, 1);
            NM_LOCK(&d->Lock);
        }
        // A stopped thread will store no more pictures.
        if (d->ThreadState == THEORA_THREAD_STOPPED) {
            NM_UNLOCK(&d->Lock);
            return nullptr;
        }
        for (int i = 0; i < d->StockCount; i++) {
            // Matched by data frame, since several time frames can share one.
            if (d->Stocks[i].Valid && d->Stocks[i].DataFrame == d->CurrentDataFrame) {
                NM_UNLOCK(&d->Lock);
                return &d->Stocks[i];
            }
        }
        const bool end = d->DataEnd != 0;
        const uint32_t seen = d->ThreadNews;
        NM_UNLOCK(&d->Lock);
        // At the end of data with no matching stock, none will come.
        if (end)
            return nullptr;
        TheoraMovie_AwaitNews_Win(d, &d->ThreadNews, seen, 1);
    }
}

int TheoraMovie_SetupFrameImage(THEORA_DECODER *d, int baseImage, int yuvGraphs, int surface, int asyncThread)
{
    // A part counts as done when not asked for, already valid, or unavailable on this decoder;
    // only otherwise is the current stock looked up, which may block.
    const bool surfaceDone = !surface || d->SurfaceValid || !d->SurfaceUsable;
    const bool graphsDone = !yuvGraphs || d->YuvGraphsValid || d->NoYuvGraphs;
    const bool baseDone = !baseImage || d->BaseImageValid;
    if (surfaceDone && graphsDone && baseDone)
        return 0;
    THEORA_FRAME_STOCK *stock = TheoraMovie_FindCurrentStock(d);
    // 0 both when nothing was needed and when no stock can be had.
    if (stock == nullptr)
        return 0;
    if (surface && !d->SurfaceValid && d->SurfaceUsable)
        TheoraMovie_UploadSurface_Win(d, stock, asyncThread);
    // The plane graphs need shader model 2.0 or later.
    if (yuvGraphs && !d->NoYuvGraphs && GetShaderModelVersion() >= 200 && !d->YuvGraphsValid)
        UpdatePlaneGraphs(d, stock, asyncThread);
    if (!baseImage || d->BaseImageValid)
        return 1;
    TheoraMovie_ConvertStock(stock, &d->BaseImage);
    d->BaseImageValid = 1;
    return 1;
}

int TheoraMovie_WriteSurface(const THEORA_FRAME_STOCK *s, uint32_t fourCC, uint8_t *bits, int pitch)
{
    // Only 4:2:0 planes are written.
    if (s->YWidth != 2 * s->UVWidth || s->YHeight != 2 * s->UVHeight)
        return 0;
    if (fourCC == FourCC('Y', 'V', '1', '2')) {
        uint8_t *out = bits;
        for (int y = 0; y < s->YHeight; y++, out += pitch)
            std::memcpy(out, s->YPlane + size_t(y) * size_t(s->YPitch), size_t(s->YWidth));
        // V then U, each at half the pitch.
        for (int plane = 1; plane >= 0; plane--) {
            // Example: for a 64 x 48 picture the V rows start 48 rows down, advancing pitch / 2
            // each, and U follows 24 half rows later; plane 1 picks the V byte of each pair.
            for (int y = 0; y < s->UVHeight; y++, out += pitch / 2) {
                const uint8_t *uv = s->UVPlane + size_t(y) * size_t(s->UVPitch);
                for (int x = 0; x < s->UVWidth; x++)
                    out[x] = uv[2 * x + plane];
            }
        }
        return 1;
    }
    const bool yuy2 = fourCC == FourCC('Y', 'U', 'Y', '2');
    if (!yuy2 && fourCC != FourCC('U', 'Y', 'V', 'Y'))
        return 0;
    // Packed: each 2 x 2 block gives two 4-byte groups, one per row.
    const int yAt = yuy2 ? 0 : 1, cAt = yuy2 ? 1 : 0;
    // YUY2 orders each group Y0 U Y1 V, UYVY orders it U Y0 V Y1; both rows of a block share one
    // chroma pair.
    for (int by = 0; by < s->UVHeight; by++) {
        const uint8_t *uv = s->UVPlane + size_t(by) * size_t(s->UVPitch);
        for (int row = 0; row < 2; row++) {
            const uint8_t *luma = s->YPlane + size_t(2 * by + row) * size_t(s->YPitch);
            uint8_t *out = bits + size_t(2 * by + row) * size_t(pitch);
            for (int bx = 0; bx < s->UVWidth; bx++) {
                out[4 * bx + yAt] = luma[2 * bx];
                out[4 * bx + cAt] = uv[2 * bx];
                out[4 * bx + yAt + 2] = luma[2 * bx + 1];
                out[4 * bx + cAt + 2] = uv[2 * bx + 1];
            }
        }
    }
    return 1;
}

int TheoraMovie_ResetSurface(THEORA_DECODER *d, int asyncThread)
{
    // Off the main thread, the call is posted there with the decoder in Args[0] and re-enters with
    // asyncThread 0.
    if (asyncThread) {
        ASYNC_MAINCALL call = {};
        call.Function = [](ASYNC_MAINCALL *c) {
            TheoraMovie_ResetSurface(reinterpret_cast<THEORA_DECODER *>(uintptr_t(c->Args[0])), 0);
            return 0;
        };
        call.Args[0] = uint64_t(reinterpret_cast<uintptr_t>(d));
        return ASyncLoad_CallOnMainThread(&call);
    }
    TheoraMovie_ReleaseSurface_Win(d);
    TheoraMovie_ClearSurfaceState_Win(d);
    return 0;
}

int TheoraMovie_MarkSurfaceLost(THEORA_DECODER *d)
{
    d->SurfaceLost = 1;
    return 0;
}

void *TheoraMovie_GetYuvSurface(THEORA_DECODER *d)
{
    // Only the D3D9 backend gets this surface.
    return ActiveGraphicsBackend == GRAPHICS_BACKEND_D3D9 ? d->Surface : nullptr;
}

void Theora_DeletePlaneGraphs(THEORA_DECODER *d)
{
    if (d->YGraph != -1)
        Handle_Delete(d->YGraph, 0, 0);
    if (d->UVGraph != -1)
        Handle_Delete(d->UVGraph, 0, 0);
    // Resetting to -1 makes a second call delete nothing.
    d->YGraph = -1;
    d->UVGraph = -1;
}

}  // namespace Nimbal
