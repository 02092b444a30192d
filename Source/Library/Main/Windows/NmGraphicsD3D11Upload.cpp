// Direct3D 11 image upload: a rectangle of a CPU image into the textures of a graph, into
// every texture piece it touches, every cube face and every mip level. Block-compressed data
// of the texture's own format is copied as it is; everything else is converted into a staging
// buffer (with the content's edge repeated into the texture's spare column and row, so that
// filtering at the edge samples copies of it) and sent with UpdateSubresource. Mip levels come
// from the image when it brings them all, else they are built on the CPU by halving between
// two buffer halves.
#include "NmGraphicsD3D11Draw.h"

#include "NmASyncLoad.h"
#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmGraphicsHelpers.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmModel.h"

#include <cstring>

namespace Nimbal {

namespace {

// The main thread's staging buffer, kept between uploads up to kStagingKeptLimit.
struct TEXTURE_STAGING
{
    uint8_t *Data;
    int64_t Size;
};
TEXTURE_STAGING Staging;

// A 1024 x 1024 picture of 32 bits: the uploads of a frame (glyphs, parts of graphs) share the
// kept buffer, while a larger one (a big picture, a glyph of a huge font) takes a block for the
// call, so that no buffer sized for the largest upload ever made outlives it.
constexpr int64_t kStagingKeptLimit = int64_t(4) << 20;

const wchar_t kDxtRefused[] = L"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n";

// Block data copied as it is: kinds 1, 3, 5, 6 and 7.
bool IsDirect(int kind)
{
    return kind == 1 || kind == 3 || kind == 5 || kind == 6 || kind == 7;
}

// An upload from a loader thread, or one past the kept size, takes a block of its own.
bool OwnBuffer(int64_t size, int async)
{
    return async || size > kStagingKeptLimit;
}

// A buffer of `size` bytes for one upload: the shared one, or a block of its own that the caller
// gives back through ReleaseBuffer.
uint8_t *TakeBuffer(int64_t size, int async, const wchar_t *failure)
{
    if (OwnBuffer(size, async)) {
        auto *data = static_cast<uint8_t *>(NM_ALLOC(uint64_t(size > 0 ? size : 1)));
        if (data == nullptr)
            Log_AddUtf16(failure);
        return data;
    }
    return Graphics_D3D11_Texture_SetupCommonBuffer(size) < 0 ? nullptr : Staging.Data;
}

void ReleaseBuffer(uint8_t *data, int64_t size, int async)
{
    if (OwnBuffer(size, async))
        NM_FREE(data);
}

// Converts the source rectangle of face `face` into the buffer from its first byte.
int Convert(uint8_t *to, int pitch, const COLORFORMAT *format, const BASEIMG *image, const BASEIMG *alpha, int face,
            const RECT &source, const GRAPH_TEXSET *set, int option, int apply)
{
    if (format == nullptr || image->Pixels == nullptr)
        return -1;
    const uint8_t *pixels =
        static_cast<const uint8_t *>(image->Pixels) + size_t(image->Pitch) * size_t(image->Height) * size_t(face);
    const uint8_t *alphaPixels = nullptr;
    if (alpha != nullptr && alpha->Pixels != nullptr)
        alphaPixels = static_cast<const uint8_t *>(alpha->Pixels) +
                      size_t(alpha->Pitch) * size_t(alpha->Height) * size_t(face);
    const int keyToAlpha = apply && format->AlphaWidth != 0 && alphaPixels == nullptr;
    return ConvertBlitPixelRect(to, pitch, format, pixels, image->Pitch, &image->Format, alphaPixels,
                                alpha != nullptr ? alpha->Pitch : 0, alpha != nullptr ? &alpha->Format : nullptr,
                                POINT{0, 0}, &source, 0, keyToAlpha, set->TransColor, 0, 0, option ? 1 : 0, 0, 0) < 0
               ? -1
               : 0;
}

// Block data copied as it is into `levels` levels of every face: each level takes the blocks of
// the source rectangle at that level from the image's own level (faces one after another, each
// with its chain). A piece of a split image starts inside the image's rows, not at their start.
void SendBlockLevels(const D3D11_UPLOAD &u, ID3D11Texture2D *texture, int faces, int levels)
{
    const BASEIMG *image = u.Image;
    const GRAPH_TEXPIECE &piece = *u.Piece;
    const GRAPH_BLOCK_FACES blocks = Graphics_BlockFaces(u.Set, image);
    for (int i = 0; i < faces; i++) {
        const uint8_t *face = static_cast<const uint8_t *>(image->Pixels) + blocks.FaceBytes * size_t(i);
        for (int j = 0; j < levels; j++) {
            const int w = Graphics_MipSide(piece.TexWidth, j), h = Graphics_MipSide(piece.TexHeight, j);
            const GRAPH_BLOCK_COPY copy = Graphics_BlockLevelCopy(blocks, u.Source, j, (w + 3) / 4, (h + 3) / 4);
            // The box ends at the level's edge: one reaching past a level that is no whole number
            // of blocks (2 x 2, 32 x 10) is refused, and the blocks sent cover the level anyway.
            const int boxWidth = 4 * copy.Columns, boxHeight = 4 * copy.Rows;
            const D3D11_BOX box = {0, 0, 0, UINT(boxWidth < w ? boxWidth : w), UINT(boxHeight < h ? boxHeight : h),
                                   1};
            D3D11Ctx_UpdateSubresourceAsync(texture, UINT(j + i * levels), &box, face + copy.Offset, UINT(copy.Pitch),
                                            0, u.Async);
        }
    }
}

// An image that brings every level fills the whole texture with them, each level converted on
// its own (faces one after another, each with its chain), as Direct3D 9 does: its own levels
// are what the program made, not what halving would give.
int SendImageLevels(const D3D11_UPLOAD &u, ID3D11Texture2D *texture, int faces, int levels)
{
    const BASEIMG *image = u.Image;
    const GRAPH_TEXPIECE &piece = *u.Piece;
    if (u.Format == nullptr || image->Pixels == nullptr)
        return -1;
    const int pitch = piece.TexWidth * u.Format->BytesPerPixel, sourceBytes = image->Format.BytesPerPixel;
    const int64_t size = int64_t(pitch) * piece.TexHeight;
    uint8_t *buffer = TakeBuffer(size, u.Async, L"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
    if (buffer == nullptr)
        return -1;
    const auto *from = static_cast<const uint8_t *>(image->Pixels);
    int result = 0;
    for (int i = 0; i < faces && result == 0; i++) {
        for (int j = 0; j < image->MipCount && result == 0; j++) {
            BASEIMG level = *image;
            level.Width = Graphics_MipSide(image->Width, j);
            level.Height = Graphics_MipSide(image->Height, j);
            level.Pitch = level.Width * sourceBytes;
            level.Pixels = const_cast<uint8_t *>(from);
            level.MipCount = level.ImageCount = 0;
            from += size_t(level.Pitch) * size_t(level.Height);
            if (j >= levels)
                continue;
            const int w = Graphics_MipSide(piece.TexWidth, j), h = Graphics_MipSide(piece.TexHeight, j);
            // Never empty: an edge piece's origin may lie at a deeper level's edge.
            RECT source = Graphics_MipLevelRect(u.Source, j, level.Width, level.Height);
            source.right = source.right < source.left + w ? source.right : source.left + w;
            source.bottom = source.bottom < source.top + h ? source.bottom : source.top + h;
            result = Convert(buffer, pitch, u.Format, &level, nullptr, 0, source, u.Set, u.Option, u.Apply);
            if (result == 0) {
                const D3D11_BOX box = {0, 0, 0, UINT(source.right - source.left), UINT(source.bottom - source.top), 1};
                D3D11Ctx_UpdateSubresourceAsync(texture, UINT(j + i * levels), &box, buffer, UINT(pitch), 0, u.Async);
            }
        }
    }
    ReleaseBuffer(buffer, size, u.Async);
    return result;
}

}  // namespace

D3D11_UPLOAD_BOX Graphics_D3D11_UploadBox(const RECT &dest, int usedWidth, int usedHeight, int texWidth,
                                          int texHeight)
{
    D3D11_UPLOAD_BOX box = {};
    box.RepeatColumn = usedWidth < texWidth && dest.right == usedWidth;
    box.RepeatRow = usedHeight < texHeight && dest.bottom == usedHeight;
    box.Box = {UINT(dest.left), UINT(dest.top), 0, UINT(dest.right + (box.RepeatColumn ? 1 : 0)),
               UINT(dest.bottom + (box.RepeatRow ? 1 : 0)), 1};
    return box;
}

void Graphics_D3D11_RepeatEdges(uint8_t *pixels, int pitch, int bytesPerPixel, int width, int height, bool column,
                                bool row)
{
    if (bytesPerPixel != 2 && bytesPerPixel != 4)
        column = false;
    auto at = [&](int x, int y) { return pixels + size_t(y) * size_t(pitch) + size_t(x) * size_t(bytesPerPixel); };
    if (column)
        for (int y = 0; y < height; y++)
            std::memcpy(at(width, y), at(width - 1, y), size_t(bytesPerPixel));
    if (row) {
        std::memcpy(at(0, height), at(0, height - 1), size_t(width) * size_t(bytesPerPixel));
        if (column)
            std::memcpy(at(width, height), at(width - 1, height - 1), size_t(bytesPerPixel));
    }
}

int Graphics_D3D11_Texture_SetupCommonBuffer(int64_t size)
{
    if (Staging.Size >= size && Staging.Data != nullptr)
        return 0;
    NM_FREE(Staging.Data);
    Staging.Data = nullptr;
    Staging.Size = 0;
    Staging.Data = static_cast<uint8_t *>(NM_ALLOC(uint64_t(size > 0 ? size : 1)));
    if (Staging.Data == nullptr) {
        Log_AddUtf16(L"テクスチャに画像を転送するためのメモリの確保に失敗しました[Graphics_D3D11_Texture_SetupCommonBuffer]\n");
        return -1;
    }
    Staging.Size = size;
    return 0;
}

void Graphics_D3D11_Texture_ReleaseCommonBuffer()
{
    NM_FREE(Staging.Data);
    Staging.Data = nullptr;
    Staging.Size = 0;
}

int Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(const D3D11_UPLOAD &u)
{
    const GRAPH_TEXPIECE &piece = *u.Piece;
    ID3D11Texture2D *texture = static_cast<GRAPH_TEXTURE_D3D11 *>(piece.Texture)->Texture;
    const int faces = u.Set->Format.CubeMap ? 6 : 1;
    const bool whole = u.Dest.left == 0 && u.Dest.top == 0 && u.Dest.right == piece.TexWidth &&
                       u.Dest.bottom == piece.TexHeight;
    const BASEIMG *image = u.Image;
    if (IsDirect(image->Format.Kind)) {
        // Block data cannot be converted here: only a whole texture of its own format takes it.
        if (!whole) {
            Log_AddUtf16(kDxtRefused);
            return -1;
        }
        SendBlockLevels(u, texture, faces, 1);
        return 0;
    }
    const COLORFORMAT *format = u.Format;
    if (format == nullptr)
        return -1;
    const D3D11_UPLOAD_BOX box =
        Graphics_D3D11_UploadBox(u.Dest, piece.UsedWidth, piece.UsedHeight, piece.TexWidth, piece.TexHeight);
    const int bytes = format->BytesPerPixel;
    const int width = u.Source.right - u.Source.left, height = u.Source.bottom - u.Source.top;
    // Rows of the rectangle sent, not of the whole piece: a glyph goes up in a buffer of its own
    // size, whatever the size of its font's cache texture.
    const int pitch = (width + (box.RepeatColumn ? 1 : 0)) * bytes;
    const int64_t size = int64_t(pitch) * (height + (box.RepeatRow ? 1 : 0));
    uint8_t *staging = TakeBuffer(
        size, u.Async,
        L"テクスチャに画像を転送するためのメモリの確保に失敗しました[Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt]\n");
    if (staging == nullptr)
        return -1;
    int result = 0;
    for (int i = 0; i < faces && result == 0; i++) {
        result = Convert(staging, pitch, format, image, u.Alpha, i, u.Source, u.Set, u.Option, u.Apply);
        if (result != 0)
            break;
        Graphics_D3D11_RepeatEdges(staging, pitch, bytes, width, height, box.RepeatColumn, box.RepeatRow);
        D3D11Ctx_UpdateSubresourceAsync(texture, UINT(i), &box.Box, staging, UINT(pitch), 0, u.Async);
    }
    ReleaseBuffer(staging, size, u.Async);
    return result;
}

int Graphics_D3D11_BltImageToGraph_WithMipMaps(const D3D11_UPLOAD &u)
{
    const GRAPH_TEXPIECE &piece = *u.Piece;
    ID3D11Texture2D *texture = static_cast<GRAPH_TEXTURE_D3D11 *>(piece.Texture)->Texture;
    const int faces = u.Set->Format.CubeMap ? 6 : 1;
    const int levels = Graphics_Image_PieceMipLevels(u.Set, piece.TexWidth, piece.TexHeight);
    const bool whole = u.Dest.left == 0 && u.Dest.top == 0 && u.Dest.right == piece.TexWidth &&
                       u.Dest.bottom == piece.TexHeight;
    const BASEIMG *image = u.Image;
    const int imageLevels = image->MipCount > 1 ? image->MipCount : 1;
    if (!IsDirect(image->Format.Kind) && whole && imageLevels >= levels)
        return SendImageLevels(u, texture, faces, levels);
    if (IsDirect(image->Format.Kind)) {
        if (!whole || imageLevels < levels) {
            Log_AddUtf16(kDxtRefused);
            return -1;
        }
        SendBlockLevels(u, texture, faces, levels);
        return 0;
    }
    const COLORFORMAT *format = u.Format;
    if (format == nullptr)
        return -1;
    int w2 = 0, h2 = 0;
    Graphics_D3D11_MipBufferSize(u.Dest, &w2, &h2);
    const int pitch = w2 * format->BytesPerPixel;
    const int64_t half = int64_t(pitch) * h2;
    uint8_t *buffer =
        TakeBuffer(half * 2, u.Async, L"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
    if (buffer == nullptr)
        return -1;
    uint8_t *a = buffer, *b = buffer + half;
    int result = 0;
    for (int i = 0; i < faces && result == 0; i++) {
        uint8_t *level = a;
        for (int j = 0; j < levels && result == 0; j++) {
            if (j == 0) {
                result = Convert(a, pitch, format, image, u.Alpha, i, u.Source, u.Set, u.Option, u.Apply);
                level = a;
            } else {
                uint8_t *to = (j & 1) ? b : a, *from = (j & 1) ? a : b;
                result = HalveBlitPixels(format, to, pitch, from, pitch, 0, 0, 0, 0, Graphics_MipSide(w2, j - 1),
                                         Graphics_MipSide(h2, j - 1)) != 0
                             ? -1
                             : 0;
                level = to;
            }
            if (result != 0)
                break;
            D3D11_BOX box = {UINT(u.Dest.left >> j), UINT(u.Dest.top >> j), 0, UINT(u.Dest.right >> j),
                             UINT(u.Dest.bottom >> j), 1};
            if (box.right == box.left)
                box.right = box.left + 1;
            if (box.bottom == box.top)
                box.bottom = box.top + 1;
            D3D11Ctx_UpdateSubresourceAsync(texture, UINT(j + i * levels), &box, level, UINT(pitch), 0, u.Async);
        }
    }
    ReleaseBuffer(buffer, half * 2, u.Async);
    return result;
}

void Graphics_D3D11_MipBufferSize(const RECT &dest, int *width, int *height)
{
    const int w = dest.right - dest.left, h = dest.bottom - dest.top;
    *width = w < 2 ? 1 : NextPow2(w);
    *height = h < 2 ? 1 : NextPow2(h);
}

int Graphics_Backend_BlitImageToGraph_D3D11(const RECT *srcRect, int destX, int destY, int handle,
                                            const BASEIMG *image, const BASEIMG *alphaImage, int option, int apply,
                                            int byPieces, int async)
{
    if (!D3D11Dev_IsValid())
        return -1;
    Graphics_Backend_FlushVertices_Win(async);
    if (!async && NMD_IsDrawDeferred())
        NMD_FlushDeferredDraw();
    const RECT source = *srcRect;
    const int width = source.right - source.left, height = source.bottom - source.top;
    if (width < 1 || height < 1)
        return 0;
    GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, async);
    if (graph == nullptr || graph->TexSet == nullptr)
        return -1;
    const GRAPH_TEXSET *set = graph->TexSet;
    D3D11_UPLOAD u = {};
    u.Set = set;
    u.Image = image;
    u.Alpha = alphaImage;
    u.Format = Graphics_D3D11_FormatToColorFormat(Graphics_D3D11_TexSetFormat(set));
    u.Option = option;
    u.Apply = apply;
    u.Async = async;
    const int block = IsBlockKind(image->Format.Kind) ? 1 : 0;
    const int result = Graphics_Image_ForEachUploadPiece(
        graph, source, destX, destY, byPieces, block,
        [&](const GRAPH_TEXPIECE &piece, const RECT &dest, const RECT &part) {
            if (piece.Texture == nullptr || static_cast<GRAPH_TEXTURE_D3D11 *>(piece.Texture)->Texture == nullptr)
                return -1;
            u.Piece = &piece;
            u.Dest = dest;
            u.Source = part;
            return set->MipLevels < 2 ? Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(u)
                                      : Graphics_D3D11_BltImageToGraph_WithMipMaps(u);
        });
    return result < 0 ? -1 : 0;
}

// ---- Buffers of vertex-buffer and index-buffer handles ------------------------------------

int Graphics_D3D11_Buffer_WriteData(GRAPHICS_BUFFER_DATA *buffer, int start, const void *data, int count, int async)
{
    if (buffer == nullptr || buffer->PlatformPart == nullptr || start < 0 || count <= 0)
        return 0;
    ID3D11Buffer *object = *static_cast<ID3D11Buffer **>(buffer->PlatformPart);
    if (object == nullptr)
        return 0;
    const int64_t size = buffer->ElementSize;
    const D3D11_BOX box = {UINT(start * size), 0, 0, UINT((start + count) * size), 1, 1};
    D3D11Ctx_UpdateSubresourceAsync(object, 0, &box, data, 0, 0, async);
    return 0;
}

int Graphics_Backend_WriteVertexBuffer_D3D11(VERTEXBUF_DATA *buffer, int start, const void *source, int count)
{
    // A loader thread's write goes to the main thread, which owns the context.
    return Graphics_D3D11_Buffer_WriteData(buffer, start, source, count, ASyncLoad_IsMainThread() ? 0 : 1);
}

int Graphics_Backend_WriteIndexBuffer_D3D11(INDEXBUF_DATA *buffer, int start, const void *source, int count)
{
    return Graphics_D3D11_Buffer_WriteData(buffer, start, source, count, ASyncLoad_IsMainThread() ? 0 : 1);
}

int Graphics_Backend_ReleaseIndexBuffer_D3D11(INDEXBUF_DATA *buffer)
{
    if (buffer != nullptr && buffer->PlatformPart != nullptr)
        Graphics_D3D11_State_ReleaseBuffer(*static_cast<ID3D11Buffer **>(buffer->PlatformPart));
    return 0;
}

}  // namespace Nimbal
