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

constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

inline uint8_t FloatChannel(float value)
{
    const int v = int(value);  // truncated toward zero
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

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
    for (;;) {
        NM_LOCK(&d->Lock);
        // A posted seek frees every stock once the thread serves it: wait for that too.
        while (d->ThreadState == THEORA_THREAD_SEEKING || d->SeekRequest) {
            NM_UNLOCK(&d->Lock);
            Thread_SleepMs(1);
            NM_LOCK(&d->Lock);
        }
        if (d->ThreadState == THEORA_THREAD_STOPPED) {
            NM_UNLOCK(&d->Lock);
            return nullptr;
        }
        for (int i = 0; i < d->StockCount; i++) {
            if (d->Stocks[i].Valid && d->Stocks[i].DataFrame == d->CurrentDataFrame) {
                NM_UNLOCK(&d->Lock);
                return &d->Stocks[i];
            }
        }
        const bool end = d->DataEnd != 0;
        NM_UNLOCK(&d->Lock);
        if (end)
            return nullptr;
        Thread_SleepMs(0);
    }
}

int TheoraMovie_SetupFrameImage(THEORA_DECODER *d, int baseImage, int yuvGraphs, int surface, int asyncThread)
{
    const bool surfaceDone = !surface || d->SurfaceValid || !d->SurfaceUsable;
    const bool graphsDone = !yuvGraphs || d->YuvGraphsValid || d->NoYuvGraphs;
    const bool baseDone = !baseImage || d->BaseImageValid;
    if (surfaceDone && graphsDone && baseDone)
        return 0;
    THEORA_FRAME_STOCK *stock = TheoraMovie_FindCurrentStock(d);
    if (stock == nullptr)
        return 0;
    if (surface && !d->SurfaceValid && d->SurfaceUsable)
        TheoraMovie_UploadSurface_Win(d, stock, asyncThread);
    if (yuvGraphs && !d->NoYuvGraphs && GetShaderModelVersion() >= 200 && !d->YuvGraphsValid)
        UpdatePlaneGraphs(d, stock, asyncThread);
    if (!baseImage || d->BaseImageValid)
        return 1;
    TheoraMovie_ConvertStock(stock, &d->BaseImage);
    d->BaseImageValid = 1;
    return 1;
}

int TheoraMovie_ConvertStock(const THEORA_FRAME_STOCK *s, BASEIMG *dest)
{
    const int width = s->YWidth < dest->Width ? s->YWidth : dest->Width;
    const int height = s->YHeight < dest->Height ? s->YHeight : dest->Height;
    auto *base = static_cast<uint8_t *>(dest->Pixels);
    if (base == nullptr || s->UVWidth <= 0 || s->UVHeight <= 0)
        return -1;
    if (s->YWidth == 2 * s->UVWidth && s->YHeight == 2 * s->UVHeight) {
        // 4:2:0: one chroma pair per 2 x 2 block, all through the tables. The caller waits for
        // this every frame, so each block looks its chroma terms up once for its four pixels.
        for (int by = 0; by < height / 2; by++) {
            const uint8_t *uv = s->UVPlane + size_t(by) * size_t(s->UVPitch);
            const uint8_t *luma0 = s->YPlane + size_t(2 * by) * size_t(s->YPitch);
            const uint8_t *luma1 = luma0 + s->YPitch;
            auto *out0 = reinterpret_cast<uint32_t *>(base + size_t(2 * by) * size_t(dest->Pitch));
            auto *out1 = reinterpret_cast<uint32_t *>(base + size_t(2 * by + 1) * size_t(dest->Pitch));
            for (int x = 0; x < (width & ~1); x += 2) {
                const int u = uv[x], v = uv[x + 1];
                const int blue = YuvUToBTable[u], green = YuvUToGTable[u] + YuvVToGTable[v], red = YuvVToRTable[v];
                auto pixel = [&](uint8_t y) {
                    const int yt = YuvYTable[y];
                    return 0xFF000000u | uint32_t(YuvClampTable[((yt + red) >> 14) + 512]) << 16 |
                           uint32_t(YuvClampTable[((yt + green) >> 14) + 512]) << 8 |
                           uint32_t(YuvClampTable[((yt + blue) >> 14) + 512]);
                };
                out0[x] = pixel(luma0[x]);
                out0[x + 1] = pixel(luma0[x + 1]);
                out1[x] = pixel(luma1[x]);
                out1[x + 1] = pixel(luma1[x + 1]);
            }
        }
        return 0;
    }
    // Any other subsampling: each pixel takes the chroma pair its position falls in.
    for (int y = 0; y < height; y++) {
        const uint8_t *luma = s->YPlane + size_t(y) * size_t(s->YPitch);
        const int cy = int(int64_t(y) * s->UVHeight / s->YHeight);
        const uint8_t *uv = s->UVPlane + size_t(cy) * size_t(s->UVPitch);
        uint8_t *out = base + size_t(y) * size_t(dest->Pitch);
        for (int x = 0; x < width; x++) {
            const int cx = int(int64_t(x) * s->UVWidth / s->YWidth);
            const float u = float(uv[2 * cx]) - 128.0f, v = float(uv[2 * cx + 1]) - 128.0f;
            const float yp = (float(luma[x]) - 16.0f) * 1.164f;
            out[4 * x + 0] = FloatChannel(yp + 2.018f * u);
            out[4 * x + 1] = FloatChannel(yp - 0.391f * u - 0.813f * v);
            out[4 * x + 2] = FloatChannel(yp + 1.596f * v);
            out[4 * x + 3] = 255;
        }
    }
    return 0;
}

int TheoraMovie_WriteSurface(const THEORA_FRAME_STOCK *s, uint32_t fourCC, uint8_t *bits, int pitch)
{
    if (s->YWidth != 2 * s->UVWidth || s->YHeight != 2 * s->UVHeight)
        return 0;
    if (fourCC == FourCC('Y', 'V', '1', '2')) {
        uint8_t *out = bits;
        for (int y = 0; y < s->YHeight; y++, out += pitch)
            std::memcpy(out, s->YPlane + size_t(y) * size_t(s->YPitch), size_t(s->YWidth));
        // V then U, each at half the pitch.
        for (int plane = 1; plane >= 0; plane--) {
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
    return ActiveGraphicsBackend == GRAPHICS_BACKEND_D3D9 ? d->Surface : nullptr;
}

void Theora_DeletePlaneGraphs(THEORA_DECODER *d)
{
    if (d->YGraph != -1)
        Handle_Delete(d->YGraph, 0, 0);
    if (d->UVGraph != -1)
        Handle_Delete(d->UVGraph, 0, 0);
    d->YGraph = -1;
    d->UVGraph = -1;
}

}  // namespace Nimbal
