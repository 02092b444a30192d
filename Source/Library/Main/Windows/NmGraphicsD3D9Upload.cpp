// Direct3D 9 image upload: a rectangle of a CPU image into the textures of a graph, into every
// texture piece it touches, every cube face and every mip level, converted into the texture's
// format. Default-pool textures cannot be written by the CPU: their data goes through pooled
// system-memory surfaces and textures; managed textures are written directly.
#include "NmGraphicsD3D9.h"

#include "NmASyncLoad.h"
#include "NmBaseImage.h"
#include "NmCommon.h"
#include "NmGraphics.h"
#include "NmGraphicsHelpers.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmModel.h"
#include "NmSystem.h"
#include "NmThread.h"

#include <algorithm>
#include <cstring>

namespace Nimbal {

namespace {

constexpr int kMaxImages = 6;

bool IsDxt(D3DFORMAT format)
{
    return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 || format == D3DFMT_DXT4 ||
           format == D3DFMT_DXT5;
}

// The device format of a DXT source kind (1-5), else none.
D3DFORMAT DxtOfKind(int kind)
{
    static const D3DFORMAT formats[] = {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5};
    return kind >= COLORFORMAT_KIND_DXT1 && kind <= COLORFORMAT_KIND_DXT5 ? formats[kind - 1] : D3DFMT_UNKNOWN;
}


bool SameRect(const RECT &a, int width, int height)
{
    return a.left == 0 && a.top == 0 && a.right == width && a.bottom == height;
}

// One face of a plain image: its levels one after the other, each level's rows packed.
size_t FaceBytes(const BASEIMG *image, int levels)
{
    size_t bytes = 0;
    for (int level = 0; level < levels; level++)
        bytes += size_t(Graphics_MipSide(image->Width, level)) * size_t(Graphics_MipSide(image->Height, level)) *
                 size_t(image->Format.BytesPerPixel);
    return bytes;
}

// Copies into the locked bits of a level of width x height texels (whatever their pitch) the
// blocks that level takes from the same level of a face of block data, at the source rectangle.
void CopyBlockLevel(const D3DLOCKED_RECT &to, const uint8_t *face, const GRAPH_BLOCK_FACES &blocks,
                    const RECT &source, int level, int width, int height)
{
    // Each level is copied as 4x4 texel blocks. The level's size is rounded up to whole blocks
    // before the copy is planned: a 10 x 6 level spans 3 x 2 blocks, and 1 x 1 still spans one
    // block.
    const GRAPH_BLOCK_COPY copy = Graphics_BlockLevelCopy(blocks, source, level, (width + 3) / 4, (height + 3) / 4);
    // Each row is copied on its own because the locked pitch and the source block pitch can
    // differ. The rows, columns, offset and pitch all come from the plan.
    for (int row = 0; row < copy.Rows; row++)
        std::memcpy(static_cast<uint8_t *>(to.pBits) + size_t(row) * size_t(to.Pitch),
                    face + copy.Offset + size_t(row) * copy.Pitch, size_t(copy.Columns) * size_t(blocks.BlockBytes));
}

// Converts the source rectangle of sub-image `index` (a cube face) to `at` in the locked bits.
// The transparent colour becomes alpha only where nothing else gives the texture alpha; a
// blend graph's threshold is its brightness, which becomes its alpha.
int ConvertInto(void *bits, int pitch, const COLORFORMAT *format, const BASEIMG *image, const BASEIMG *alpha,
                int index, const RECT &source, POINT at, const GRAPH_TEXSET *set, int blendGraph, int useTransColor)
{
    // Returns -1 without writing when there is no destination format or no source pixels.
    if (format == nullptr || image->Pixels == nullptr)
        return -1;
    // The sub-images of a multi-image source sit one after another, each taking Pitch x Height
    // bytes. Sub-image 2 of a 16-byte-pitch, 8-row image starts 256 bytes in. The alpha image is
    // indexed the same way.
    const size_t plane = size_t(image->Pitch) * size_t(image->Height);
    const uint8_t *pixels = static_cast<const uint8_t *>(image->Pixels) + plane * size_t(index);
    const uint8_t *alphaPixels = nullptr;
    if (alpha != nullptr && alpha->Pixels != nullptr)
        alphaPixels = static_cast<const uint8_t *>(alpha->Pixels) + size_t(alpha->Pitch) * size_t(alpha->Height) *
                                                                        size_t(index);
    // The colour key becomes alpha only when the texture has alpha bits and no alpha image is
    // given. With useTransColor set, a format with alpha and no alpha image gives 1; adding an
    // alpha image gives 0.
    const int keyToAlpha = useTransColor && format->AlphaWidth != 0 && alphaPixels == nullptr;
    // The converter writes at `at` inside the locked bits. Any negative result is folded into -1,
    // and every other result into 0.
    return ConvertBlitPixelRect(bits, pitch, format, pixels, image->Pitch, &image->Format, alphaPixels,
                                alpha != nullptr ? alpha->Pitch : 0, alpha != nullptr ? &alpha->Format : nullptr, at,
                                &source, 0, keyToAlpha, set->TransColor, 0, 0, blendGraph ? 1 : 0, 0, 0) < 0
               ? -1
               : 0;
}

// Fills the column right of and the row below the converted width x height: filtering at the
// image's edge then samples copies of the edge instead of undefined texels.
void ReplicateEdges(const D3DLOCKED_RECT &locked, int bytesPerPixel, int width, int height, bool column, bool row)
{
    // Only 2- and 4-byte texels are replicated; other sizes leave the extra row and column as they
    // are.
    if (bytesPerPixel != 2 && bytesPerPixel != 4)
        return;
    // Addresses texel (x, y) relative to the locked origin. The locked rectangle must already
    // reach one past width and height, or the writes below fall outside it.
    auto at = [&](int x, int y) {
        return static_cast<uint8_t *>(locked.pBits) + size_t(y) * size_t(locked.Pitch) + size_t(x) * bytesPerPixel;
    };
    // The column at x = width copies x = width - 1 on every converted row.
    if (column)
        for (int y = 0; y < height; y++)
            std::memcpy(at(width, y), at(width - 1, y), size_t(bytesPerPixel));
    // The row at y = height copies the whole last row. When both are widened, the corner takes the
    // last converted texel so the 2 x 2 filter footprint there is filled too.
    if (row) {
        std::memcpy(at(0, height), at(0, height - 1), size_t(width) * bytesPerPixel);
        if (column)
            std::memcpy(at(width, height), at(width - 1, height - 1), size_t(bytesPerPixel));
    }
}

// A pooled staging object; while none is free the caller waits in 1 ms steps, serving
// messages on the main thread. The wait is bounded, so a pool that never frees up (every
// entry lent) fails the transfer instead of hanging it.
template <typename Acquire>
int AcquireWaiting(Acquire acquire)
{
    // `waited` counts attempts, and each failed attempt sleeps 1 ms, so the limit reads as roughly
    // milliseconds.
    for (int waited = 0;; waited++) {
        const int index = acquire();
        if (index >= 0)
            return index;
        // The wait also stops as soon as the application is asked to end. -1 tells the caller no
        // entry was had.
        if (waited >= kD3D9PoolWaitLimitMs || IsAppEndRequested())
            return -1;
        // Messages are pumped only on the main thread, so a window there keeps responding while it
        // waits. A negative pump result aborts the wait.
        if (ASyncLoad_IsMainThread() && System_PumpMessages() < 0)
            return -1;
        Thread_SleepMs(1);
    }
}

}  // namespace

// Blocking form of the surface pool acquire for other callers. The last argument passed down is 0,
// unlike the per-level locks in this file, which pass their async flag.
int Graphics_D3D9_SysMemSurface_AcquireWaiting(int width, int height, D3DFORMAT format)
{
    return AcquireWaiting([&] { return Graphics_D3D9_SysMemSurface_Acquire(width, height, format, 0); });
}

namespace {

// Where one level of one face is written: the texture's own level, or a pooled system-memory
// surface of the level's size that is copied up afterwards.
struct LEVEL_TARGET
{
    // The texture is treated as a cube texture when Cube is set and as a 2D texture otherwise.
    // Face is used only for cubes.
    IDirect3DBaseTexture9 *Texture;
    int Cube;
    int Face;
    int Level;
    // Nonzero sends the level through a pooled surface that is copied into the texture on unlock.
    int ViaPool;
    // Region of the level that is locked and, for pooled surfaces, later copied up to the same
    // position.
    RECT Rect;
    // Pool entry and surface held between LockLevel and UnlockLevel. -1 and null when nothing is
    // held.
    int PoolIndex;
    IDirect3DSurface9 *PoolSurface;
};

// 0 locked; -1 lock failed; -2 no pooled surface could be had.
int LockLevel(LEVEL_TARGET &t, D3DFORMAT format, int levelWidth, int levelHeight, D3DLOCKED_RECT *locked, int async)
{
    // Cleared first, so a failed lock never leaves UnlockLevel a stale pool entry.
    t.PoolIndex = -1;
    t.PoolSurface = nullptr;
    if (t.ViaPool) {
        // The pooled surface has the level's full size, so Rect addresses it in the same
        // coordinates as the texture level.
        t.PoolIndex = AcquireWaiting(
            [&] { return Graphics_D3D9_SysMemSurface_Acquire(levelWidth, levelHeight, format, async); });
        if (t.PoolIndex < 0)
            return -2;
        t.PoolSurface = Graphics_D3D9_SysMemSurface_Get(t.PoolIndex);
        // Discarding is allowed because every texel inside Rect is rewritten before unlock.
        if (t.PoolSurface != nullptr &&
            D3D9Surf_LockRectAsync(t.PoolSurface, locked, &t.Rect, D3DLOCK_DISCARD, async) == D3D_OK)
            return 0;
        // A surface that could not be locked goes straight back to the pool. The caller then must
        // not call UnlockLevel.
        Graphics_D3D9_SysMemSurface_Release(t.PoolIndex, async);
        t.PoolIndex = -1;
        return -1;
    }
    // A direct lock takes flag 0 and no discard, because texels outside Rect must survive a
    // partial update.
    const HRESULT hr =
        t.Cube ? D3D9CubeTex_LockRectAsync(static_cast<IDirect3DCubeTexture9 *>(t.Texture), D3DCUBEMAP_FACES(t.Face),
                                           UINT(t.Level), locked, &t.Rect, 0, async)
               : D3D9Tex_LockRectAsync(static_cast<IDirect3DTexture9 *>(t.Texture), UINT(t.Level), locked, &t.Rect, 0,
                                       async);
    return hr == D3D_OK ? 0 : -1;
}

// 0, or -1 when a pooled surface could not be copied up into the level.
int UnlockLevel(LEVEL_TARGET &t, int async)
{
    // A direct lock only needs the matching unlock, which cannot fail here.
    if (!t.ViaPool) {
        if (t.Cube)
            D3D9CubeTex_UnlockRectAsync(static_cast<IDirect3DCubeTexture9 *>(t.Texture), D3DCUBEMAP_FACES(t.Face),
                                        UINT(t.Level), async);
        else
            D3D9Tex_UnlockRectAsync(static_cast<IDirect3DTexture9 *>(t.Texture), UINT(t.Level), async);
        return 0;
    }
    // The pooled surface must be unlocked before it can be the source of UpdateSurface.
    D3D9Surf_UnlockRectAsync(t.PoolSurface, async);
    IDirect3DSurface9 *level = nullptr;
    // A reference to the destination level is taken just long enough for the copy and released
    // straight after.
    const HRESULT hr = t.Cube ? D3D9CubeTex_GetCubeMapSurfaceAsync(static_cast<IDirect3DCubeTexture9 *>(t.Texture),
                                                                   D3DCUBEMAP_FACES(t.Face), UINT(t.Level), &level,
                                                                   async)
                              : D3D9Tex_GetSurfaceLevelAsync(static_cast<IDirect3DTexture9 *>(t.Texture),
                                                             UINT(t.Level), &level, async);
    int result = -1;
    if (hr == D3D_OK && level != nullptr) {
        // Source and destination share coordinates, so Rect's top-left corner is also the
        // destination point.
        const POINT point = {t.Rect.left, t.Rect.top};
        if (D3D9Dev_UpdateSurfaceAsync(t.PoolSurface, &t.Rect, level, &point, async) == D3D_OK)
            result = 0;
        ComObject_ReleaseAsync(level, async);
    }
    // The pool entry is returned whether or not the copy worked, so every successful LockLevel
    // frees its entry exactly once.
    Graphics_D3D9_SysMemSurface_Release(t.PoolIndex, async);
    t.PoolIndex = -1;
    return result;
}

// The source rectangle moved to where its first row and column are in a staging surface.
RECT Shifted(const RECT &rect, int dx, int dy)
{
    // For example, request {40,10,60,30} with source at (32,8) becomes {8,2,28,22}.
    return {rect.left - dx, rect.top - dy, rect.right - dx, rect.bottom - dy};
}

// Drawable graphs: each source image goes to a system-memory surface of the rectangle's size,
// copied into every piece it touches with UpdateSurface.
struct DRAWABLE_STAGING
{
    // One surface per source sub-image, up to six for cube faces. Null entries are skipped on
    // release.
    IDirect3DSurface9 *Surfaces[kMaxImages];
    // Used only when no surface could be created. It is released by the caller like the surfaces.
    IDirect3DTexture9 *FallbackTexture;
};

// When no system-memory surface can be made, a single image going to a single piece takes a
// texture of the piece's size instead. 0 done through the texture, 1 surfaces ready, -1 failed.
int PrepareDrawableStaging(DRAWABLE_STAGING &staging, const GRAPH_TEXSET *set, D3DFORMAT format,
                           const COLORFORMAT *colorFormat, const BASEIMG *image, const BASEIMG *alpha, int images,
                           const RECT &source, int blendGraph, int useTransColor, int async)
{
    // Staging surfaces have exactly the source rectangle's size, and each is filled from the
    // rectangle's top-left corner.
    const int width = source.right - source.left, height = source.bottom - source.top;
    for (int i = 0; i < images; i++) {
        IDirect3DSurface9 *surface = nullptr;
        D3DLOCKED_RECT locked = {};
        if (D3D9Dev_CreateOffscreenPlainSurfaceAsync(UINT(width), UINT(height), format, D3DPOOL_SYSTEMMEM, &surface,
                                                     nullptr, async) == D3D_OK &&
            surface != nullptr) {
            // The surface is stored before it is locked and converted, so the caller releases it
            // even when a later step returns -1.
            staging.Surfaces[i] = surface;
            if (D3D9Surf_LockRectAsync(surface, &locked, nullptr, D3DLOCK_DISCARD, async) != D3D_OK)
                return -1;
            const int converted = ConvertInto(locked.pBits, locked.Pitch, colorFormat, image, alpha, i, source,
                                              POINT{0, 0}, set, blendGraph, useTransColor);
            D3D9Surf_UnlockRectAsync(surface, async);
            if (converted != 0)
                return -1;
            continue;
        }
        // The fallback covers only one image bound for the graph's only piece. In every other case
        // a failed creation ends the loop.
        if (images != 1 || set->PieceCount > 1)
            break;
        const GRAPH_TEXPIECE &piece = set->Pieces[0];
        // The fallback has one level and the piece's full texture size. The converted rectangle
        // lands at its origin, and UpdateTexture copies the whole texture into the piece.
        if (D3D9Dev_CreateTextureAsync(UINT(piece.TexWidth), UINT(piece.TexHeight), 1, 0, format, D3DPOOL_SYSTEMMEM,
                                       &staging.FallbackTexture, nullptr, async) != D3D_OK) {
            staging.FallbackTexture = nullptr;
            break;
        }
        if (D3D9Tex_LockRectAsync(staging.FallbackTexture, 0, &locked, nullptr, D3DLOCK_DISCARD, async) != D3D_OK)
            return -1;
        const int converted = ConvertInto(locked.pBits, locked.Pitch, colorFormat, image, alpha, 0, source,
                                          POINT{0, 0}, set, blendGraph, useTransColor);
        D3D9Tex_UnlockRectAsync(staging.FallbackTexture, 0, async);
        if (converted != 0)
            return -1;
        // Returning 0 tells the caller the data is already in place, so the per-piece loop is
        // skipped.
        return D3D9Dev_UpdateTextureAsync(staging.FallbackTexture, Graphics_D3D9_PieceObjects(&piece)->Texture,
                                          async) == D3D_OK
                   ? 0
                   : -1;
    }
    // Surfaces are stored only after a successful creation, and the loop leaves early on any
    // failure. A surface in the last slot therefore means every image was staged.
    if (staging.Surfaces[images - 1] != nullptr)
        return 1;
    Log_AddUtf16(L"画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
    return -1;
}

// Copies each staged image into the matching surface of one piece, at the piece's part of the
// request. Fails when the piece lacks a surface for any of the images.
int UploadDrawablePiece(const DRAWABLE_STAGING &staging, int images, const GRAPH_TEXPIECE &piece,
                        const RECT &pieceRect, const RECT &requestRect, const RECT &source, int texSetCoords,
                        int async)
{
    const GRAPH_TEXTURE_D3D9 *objects = Graphics_D3D9_PieceObjects(&piece);
    // The request is in source coordinates, while the staging surface starts at the source's
    // top-left corner. This shift is its position inside the surface.
    const RECT from = Shifted(requestRect, source.left, source.top);
    const POINT to = {pieceRect.left, pieceRect.top};
    for (int i = 0; i < images; i++) {
        if (objects->Surfaces[i] == nullptr ||
            D3D9Dev_UpdateSurfaceAsync(staging.Surfaces[i], &from, objects->Surfaces[i], &to, async) != D3D_OK) {
            Log_AddUtf16(L"描画可能テクスチャへの画像の転送に失敗しました\n");
            return -1;
        }
    }
    // With texSetCoords, a piece that also has a multisample surface receives image 0 there as
    // well, at the same place.
    if (texSetCoords && objects->MultiSampleSurface != nullptr &&
        D3D9Dev_UpdateSurfaceAsync(staging.Surfaces[0], &from, objects->MultiSampleSurface, &to, async) != D3D_OK) {
        Log_AddUtf16(L"描画可能テクスチャへの画像の転送に失敗しました\n");
        return -1;
    }
    return 0;
}

// Chooses how one non-drawable piece is written, then uploads its one level or its whole mip
// chain.
int UploadTexturePiece(const GRAPH_TEXSET *set, const GRAPH_TEXPIECE &piece, const RECT &pieceRect,
                       const RECT &requestRect, const BASEIMG *image, const BASEIMG *alpha,
                       const COLORFORMAT *colorFormat, int blendGraph, int useTransColor, int async)
{
    GRAPH_TEXTURE_D3D9 *objects = Graphics_D3D9_PieceObjects(&piece);
    // Managed textures are always locked directly; only default-pool ones need staging.
    const bool managed = set->Format.Managed != 0;
    IDirect3DBaseTexture9 *target = objects->Texture;
    int pooled = -1, viaSystemMemory = 0;
    // A whole-piece update of a default-pool texture is written into a pooled system-memory
    // texture. That texture is then copied up with one UpdateTexture, and its levels are locked
    // directly (viaSystemMemory stays 0).
    if (SameRect(pieceRect, piece.TexWidth, piece.TexHeight)) {
        if (!managed) {
            pooled = AcquireWaiting([&] { return Graphics_D3D9_SysMemTexture_AcquireForPiece(set, &piece, async); });
            target = Graphics_D3D9_SysMemTexture_Get(pooled);
            if (target == nullptr) {
                // An entry may have been had without a usable texture; it goes back before
                // failing.
                if (pooled >= 0)
                    Graphics_D3D9_SysMemTexture_Release(pooled, async);
                Log_AddUtf16(L"画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
                return -1;
            }
        }
    } else {
        // A partial update of a default-pool texture goes level by level through pooled surfaces,
        // keeping the device texels outside the rectangle.
        viaSystemMemory = managed ? 0 : 1;
    }
    // A texture set with fewer than two mip levels takes the single-level path, which also widens
    // the edges. Otherwise the full chain is written.
    const int result =
        set->MipLevels < 2
            ? Graphics_D3D9_Texture_UploadLevel0(set, &requestRect, &pieceRect, viaSystemMemory, target,
                                                 piece.TexWidth, piece.TexHeight, piece.UsedWidth, piece.UsedHeight,
                                                 image, alpha, colorFormat, blendGraph, useTransColor, async)
            : Graphics_D3D9_Texture_UploadMipLevels(set, &requestRect, &pieceRect, viaSystemMemory, target,
                                                    piece.TexWidth, piece.TexHeight, image, alpha, colorFormat,
                                                    blendGraph, useTransColor, async);
    if (pooled >= 0) {
        // After a failed upload nothing is copied, and `copied` stays 0 (equal to D3D_OK) so the
        // upload's own error is returned below. The pooled texture is released either way.
        const int copied = result == 0 ? D3D9Dev_UpdateTextureAsync(target, objects->Texture, async) : 0;
        Graphics_D3D9_SysMemTexture_Release(pooled, async);
        if (copied != D3D_OK)
            return -1;
    }
    return result;
}

}  // namespace

int Graphics_Backend_BlitImageToGraph_D3D9(const RECT *srcRect, int destX, int destY, int handle,
                                           const BASEIMG *image, const BASEIMG *alphaImage, int blendGraph,
                                           int useTransColor, int texSetCoords, int async)
{
    // Returns -1 when there is no valid device.
    if (!D3D9Dev_IsValid())
        return -1;
    // Pending vertices are flushed before the textures they may sample are changed. Deferred draws
    // are also flushed in the synchronous case.
    Graphics_Backend_FlushVertices_D3D9(async);
    if (!async)
        NMD_FlushDeferredDraw();
    const RECT source = *srcRect;
    const int width = source.right - source.left, height = source.bottom - source.top;
    // An empty or inverted rectangle is a successful no-op.
    if (width < 1 || height < 1)
        return 0;
    GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, async);
    if (graph == nullptr || graph->TexSet == nullptr)
        return -1;
    const GRAPH_TEXSET *set = graph->TexSet;
    const D3DFORMAT format = Graphics_D3D9_TexSetFormat(set);
    const COLORFORMAT *colorFormat = Graphics_D3D9_FormatToColorData(format);
    // A single image counts as one, and more than six sub-images are capped at six, the number of
    // staging slots.
    int images = image->ImageCount > 1 ? image->ImageCount : 1;
    if (images > kMaxImages)
        images = kMaxImages;

    DRAWABLE_STAGING staging = {};
    int result = 0;
    // Drawable graphs stage the whole rectangle once. A result of 0 means the fallback texture
    // already did the work, and -1 is a failure; both skip the loop below.
    if (set->Format.Drawable) {
        result = PrepareDrawableStaging(staging, set, format, colorFormat, image, alphaImage, images, source,
                                        blendGraph, useTransColor, async);
    }
    // Without drawable staging every piece is written (result 1 means the staging is ready).
    if (!set->Format.Drawable || result == 1) {
        result = 0;
        // Block-compressed sources are flagged so the pieces are laid out for block data.
        const int block = IsBlockKind(image->Format.Kind) ? 1 : 0;
        result = Graphics_Image_ForEachUploadPiece(
            graph, source, destX, destY, texSetCoords, block,
            [&](const GRAPH_TEXPIECE &piece, const RECT &pieceRect, const RECT &requestRect) {
                return set->Format.Drawable ? UploadDrawablePiece(staging, images, piece, pieceRect, requestRect,
                                                                  source, texSetCoords, async)
                                            : UploadTexturePiece(set, piece, pieceRect, requestRect, image,
                                                                 alphaImage, colorFormat, blendGraph, useTransColor,
                                                                 async);
            });
    }
    // Staging objects are released on every path, including after partial failures.
    for (IDirect3DSurface9 *surface : staging.Surfaces)
        if (surface != nullptr)
            ComObject_ReleaseAsync(surface, async);
    if (staging.FallbackTexture != nullptr)
        ComObject_ReleaseAsync(staging.FallbackTexture, async);
    // Any negative result from staging or from a piece fails the whole blit.
    return result < 0 ? -1 : 0;
}

int Graphics_Backend_CheckTextureSourceFormat_D3D9(GRAPH_TEXSET *set, int colorKind, int *colorMustDecompress,
                                                   int alphaKind, int *alphaMustDecompress)
{
    // Block data goes up as it is only into a texture of that very format; the device has no
    // format for the other block kinds, so they are decompressed as well.
    auto mustDecompress = [set](int kind) {
        // Non-block kinds can always be converted while uploading.
        if (!IsBlockKind(kind))
            return 0;
        // Block data goes up directly only to a hardware texture set, and only when the set's
        // format is that exact DXT format. In every other case it must be decompressed first.
        return !set->Format.Hardware || DxtOfKind(kind) != Graphics_D3D9_TexSetFormat(set) ? 1 : 0;
    };
    if (colorMustDecompress != nullptr)
        *colorMustDecompress = mustDecompress(colorKind);
    // An alpha kind of -1 means there is no alpha source, so nothing needs decompressing.
    if (alphaMustDecompress != nullptr)
        *alphaMustDecompress = alphaKind == -1 ? 0 : mustDecompress(alphaKind);
    return 0;
}

// Writes level 0 of each face of one texture piece, as raw blocks or by pixel conversion. It is
// used when the set has fewer than two mip levels.
int Graphics_D3D9_Texture_UploadLevel0(const GRAPH_TEXSET *set, const RECT *requestRect, const RECT *pieceRect,
                                       int viaSystemMemory, IDirect3DBaseTexture9 *texture, int textureWidth,
                                       int textureHeight, int usedWidth, int usedHeight, const BASEIMG *image,
                                       const BASEIMG *alphaImage, const COLORFORMAT *destFormat, int blendGraph,
                                       int useTransColor, int async)
{
    const D3DFORMAT format = Graphics_D3D9_TexSetFormat(set);
    // Cube maps repeat every step for six faces. Sub-image `face` of the source feeds texture face
    // `face`.
    const int faces = set->Format.CubeMap ? 6 : 1;
    const int kind = image->Format.Kind;
    const int width = pieceRect->right - pieceRect->left, height = pieceRect->bottom - pieceRect->top;
    for (int face = 0; face < faces; face++) {
        LEVEL_TARGET target = {texture, set->Format.CubeMap, face, 0, viaSystemMemory, *pieceRect, -1, nullptr};
        // When the image ends inside a padded texture, the lock is grown by one texel on that
        // side. The edge can then be replicated: with usedWidth 200 of 256 and a piece ending at
        // 200, the lock reaches 201 and column 199 is copied into 200.
        const bool widenColumn = usedWidth < textureWidth && pieceRect->right == usedWidth;
        const bool widenRow = usedHeight < textureHeight && pieceRect->bottom == usedHeight;
        target.Rect.right += widenColumn ? 1 : 0;
        target.Rect.bottom += widenRow ? 1 : 0;
        D3DLOCKED_RECT locked = {};
        // Any lock failure, including no pooled surface, is reported once here and ends the
        // upload.
        if (LockLevel(target, format, textureWidth, textureHeight, &locked, async) != 0) {
            Log_AddUtf16(L"テクスチャのロックに失敗しました\n");
            return -1;
        }
        int result = 0;
        // Raw blocks are copied only when the piece covers the whole texture and the source kind
        // is the texture's own DXT format. Block data cannot be merged into part of a texture
        // here.
        if (SameRect(*pieceRect, textureWidth, textureHeight) && DxtOfKind(kind) == format &&
            format != D3DFMT_UNKNOWN) {
            const GRAPH_BLOCK_FACES blocks = Graphics_BlockFaces(set, image);
            // Each face's block data follows the previous one at FaceBytes intervals.
            CopyBlockLevel(locked, static_cast<const uint8_t *>(image->Pixels) + blocks.FaceBytes * size_t(face),
                           blocks, *requestRect, 0, textureWidth, textureHeight);
        } else if (IsDxt(format)) {
            // Plain pixels cannot be written into block data: the upload fails, visibly.
            Log_AddUtf16(L"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
            result = -1;
        } else {
            // The conversion writes at the locked origin, which is the piece rectangle's top-left
            // corner.
            result = ConvertInto(locked.pBits, locked.Pitch, destFormat, image, alphaImage, face, *requestRect,
                                 POINT{0, 0}, set, blendGraph, useTransColor);
            if (result == 0)
                ReplicateEdges(locked, destFormat->BytesPerPixel, width, height, widenColumn, widenRow);
        }
        // The level is unlocked before the result is checked, so a failed conversion still
        // releases the lock and any pooled surface.
        if (UnlockLevel(target, async) != 0 || result != 0)
            return -1;
    }
    return 0;
}

// Writes every mip level of each face of one piece. It copies raw blocks, converts levels the
// image brings, or builds the levels by halving level 0.
int Graphics_D3D9_Texture_UploadMipLevels(const GRAPH_TEXSET *set, const RECT *requestRect, const RECT *pieceRect,
                                          int viaSystemMemory, IDirect3DBaseTexture9 *texture, int textureWidth,
                                          int textureHeight, const BASEIMG *image, const BASEIMG *alphaImage,
                                          const COLORFORMAT *destFormat, int blendGraph, int useTransColor,
                                          int async)
{
    const D3DFORMAT format = Graphics_D3D9_TexSetFormat(set);
    const int faces = set->Format.CubeMap ? 6 : 1;
    // Number of levels the piece's texture holds. The image must bring at least this many for the
    // first two paths.
    const int levels = Graphics_Image_PieceMipLevels(set, textureWidth, textureHeight);
    const int kind = image->Format.Kind;
    const int imageLevels = image->MipCount > 1 ? image->MipCount : 1;
    const wchar_t *lockFailure = set->Format.CubeMap ? L"キューブマップミップマップテクスチャのロックに失敗しました\n"
                                                     : L"ミップマップテクスチャのロックに失敗しました\n";
    // Locks one level with a pooled surface of that level's size. It reports a missing pooled
    // surface separately from a failed lock.
    auto lockLevel = [&](LEVEL_TARGET &target, D3DLOCKED_RECT *locked) {
        const int result = LockLevel(target, format, Graphics_MipSide(textureWidth, target.Level),
                                     Graphics_MipSide(textureHeight, target.Level), locked, async);
        if (result == -2)
            Log_AddUtf16(L"ミップマップテクスチャ用のメモリサーフェスの取得に失敗しました\n");
        else if (result != 0)
            Log_AddUtf16(lockFailure);
        return result;
    };

    // Raw blocks for every level require a whole-piece update, enough levels in the image, and a
    // DXT source matching the texture format.
    if (SameRect(*pieceRect, textureWidth, textureHeight) && imageLevels >= levels && DxtOfKind(kind) == format &&
        format != D3DFMT_UNKNOWN) {
        // Block data of every level, as it is, from the request rectangle at that level.
        const GRAPH_BLOCK_FACES blocks = Graphics_BlockFaces(set, image);
        for (int face = 0; face < faces; face++) {
            // Each face holds its full chain of block levels, and the faces follow one another.
            const uint8_t *from = static_cast<const uint8_t *>(image->Pixels) + blocks.FaceBytes * size_t(face);
            for (int level = 0; level < levels; level++) {
                const int w = Graphics_MipSide(textureWidth, level), h = Graphics_MipSide(textureHeight, level);
                LEVEL_TARGET target = {texture, set->Format.CubeMap, face, level, viaSystemMemory, {0, 0, w, h}, -1,
                                       nullptr};
                D3DLOCKED_RECT locked = {};
                if (lockLevel(target, &locked) != 0)
                    return -1;
                CopyBlockLevel(locked, from, blocks, *requestRect, level, w, h);
                if (UnlockLevel(target, async) != 0)
                    return -1;
            }
        }
        return 0;
    }
    if (IsDxt(format)) {
        // Plain pixels cannot be written into block data: the upload fails, visibly.
        Log_AddUtf16(L"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
        return -1;
    }
    if (destFormat == nullptr)
        return -1;
    const int bytesPerPixel = destFormat->BytesPerPixel;

    // The image brings a full chain: each level is converted from the image's own level data.
    if (imageLevels >= levels) {
        // The image brings every level: each level's share of the request rectangle is
        // converted from that level, with its own size and pitch, into the piece's share.
        const int sourceBytes = image->Format.BytesPerPixel;
        // Offset between faces in the source, counting every level the image holds, even those
        // beyond the texture's.
        const size_t faceBytes = FaceBytes(image, imageLevels);
        for (int face = 0; face < faces; face++) {
            const uint8_t *from = static_cast<const uint8_t *>(image->Pixels) + faceBytes * size_t(face);
            for (int level = 0; level < levels; level++) {
                const int w = Graphics_MipSide(image->Width, level), h = Graphics_MipSide(image->Height, level);
                const RECT source = Graphics_MipLevelRect(*requestRect, level, w, h);
                // The piece's share at this level, measured against the texture's level size. The
                // source share is measured against the image's level size.
                const RECT rect = Graphics_MipLevelRect(*pieceRect, level, Graphics_MipSide(textureWidth, level),
                                            Graphics_MipSide(textureHeight, level));
                // The copy is clipped to the smaller of the two shares, so rounding at small
                // levels cannot read or write past either one.
                const int copyWidth = std::min(source.right - source.left, rect.right - rect.left);
                const int copyHeight = std::min(source.bottom - source.top, rect.bottom - rect.top);
                LEVEL_TARGET target = {texture, set->Format.CubeMap, face, level, viaSystemMemory,
                                       {rect.left, rect.top, rect.left + copyWidth, rect.top + copyHeight}, -1,
                                       nullptr};
                D3DLOCKED_RECT locked = {};
                if (lockLevel(target, &locked) != 0)
                    return -1;
                // A one-level, one-image view of this level's packed rows, so ConvertInto reads it
                // with index 0 and a pitch of w times the source bytes per pixel.
                BASEIMG levelImage = *image;
                levelImage.Width = w;
                levelImage.Height = h;
                levelImage.Pitch = w * sourceBytes;
                levelImage.Pixels = const_cast<uint8_t *>(from);
                levelImage.MipCount = 0;
                levelImage.ImageCount = 0;
                const RECT part = {source.left, source.top, source.left + copyWidth, source.top + copyHeight};
                const int result = ConvertInto(locked.pBits, locked.Pitch, destFormat, &levelImage, nullptr, 0, part,
                                               POINT{0, 0}, set, blendGraph, useTransColor);
                if (UnlockLevel(target, async) != 0 || result != 0)
                    return -1;
                // Source levels are packed without padding, so the next level starts w x h texels
                // further on, the same layout FaceBytes counts.
                from += size_t(w) * size_t(h) * size_t(sourceBytes);
            }
        }
        return 0;
    }

    // Fewer levels in the image than in the texture: level 0 is converted into a work area of
    // power-of-two size, every further level is halved from the one before, ping-ponging
    // between the two halves of the area.
    const int requestWidth = requestRect->right - requestRect->left;
    const int requestHeight = requestRect->bottom - requestRect->top;
    // A side below 2 stays 1. The work area holds the converted level 0 in each of its two halves,
    // at pitch workPitch.
    const int workWidth = requestWidth < 2 ? 1 : NextPow2(requestWidth);
    const int workHeight = requestHeight < 2 ? 1 : NextPow2(requestHeight);
    const int workPitch = workWidth * bytesPerPixel;
    const size_t half = size_t(workPitch) * size_t(workHeight);
    // The buffer is zeroed, so texels outside the converted rectangle read as zero while halving.
    auto *work = static_cast<uint8_t *>(NM_CALLOC(half * 2));
    if (work == nullptr) {
        Log_AddUtf16(L"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
        return -1;
    }
    int result = 0;
    for (int face = 0; face < faces && result == 0; face++) {
        // Each face starts again with level 0 in the first half.
        uint8_t *current = work, *other = work + half;
        result = ConvertInto(current, workPitch, destFormat, image, alphaImage, face, *requestRect, POINT{0, 0}, set,
                             blendGraph, useTransColor);
        for (int level = 0; level < levels && result == 0; level++) {
            // Halves the previous level from `current` into `other`, then swaps the two, so
            // `current` always holds the level being written.
            if (level > 0) {
                if (HalveBlitPixels(destFormat, other, workPitch, current, workPitch, 0, 0, 0, 0,
                                    Graphics_MipSide(workWidth, level - 1), Graphics_MipSide(workHeight, level - 1)) != 0) {
                    result = -1;
                    break;
                }
                uint8_t *swap = current;
                current = other;
                other = swap;
            }
            // The piece rectangle shifted down to this level. It keeps at least one texel on each
            // axis: {6,0,7,2} at level 1 becomes {3,0,3,1} and then {3,0,4,1}.
            RECT rect = {pieceRect->left >> level, pieceRect->top >> level, pieceRect->right >> level,
                         pieceRect->bottom >> level};
            if (rect.right == rect.left)
                rect.right = rect.left + 1;
            if (rect.bottom == rect.top)
                rect.bottom = rect.top + 1;
            LEVEL_TARGET target = {texture, set->Format.CubeMap, face, level, viaSystemMemory, rect, -1, nullptr};
            D3DLOCKED_RECT locked = {};
            if (lockLevel(target, &locked) != 0) {
                result = -1;
                break;
            }
            // Rows are copied from the top-left corner of the work level, at the piece's rectangle
            // size for this level.
            const int rowBytes = (rect.right - rect.left) * bytesPerPixel;
            for (int y = 0; y < rect.bottom - rect.top; y++)
                std::memcpy(static_cast<uint8_t *>(locked.pBits) + size_t(y) * size_t(locked.Pitch),
                            current + size_t(y) * size_t(workPitch), size_t(rowBytes));
            if (UnlockLevel(target, async) != 0)
                result = -1;
        }
    }
    // The work area is freed on every path after it was allocated, including failures inside the
    // loops.
    NM_FREE(work);
    return result;
}

}  // namespace Nimbal
