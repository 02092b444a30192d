// Image transfer into graphs: the one path by which pixels enter a graph. It checks and
// converts the source, clips it, and hands the work to the renderer (hardware graphs) or
// copies into the graph's MEMIMG (software graphs); also colour fills and screen copies.
#include "NmGraphics.h"

#include "NmGraphicsFormatDecode.h"
#include "NmGraphicsHelpers.h"
#include "NmLog.h"
#include "Windows/NmWinAPI.h"
#include "Nimbal.h"

namespace Nimbal {

namespace {

int RoundUp4(int value)
{
    return (value + 3) / 4 * 4;
}

// A software graph's pixel value of a colour. In the graph's own format: graphs made at
// another depth than the screen's would get a value of the wrong layout otherwise.
uint32_t SoftwareColor(const GRAPH_DATA *graph, int red, int green, int blue)
{
    return EncodeFormatColor(graph->Image.Store->ColorFormat, uint32_t(red), uint32_t(green), uint32_t(blue), 255);
}

bool CoversWholeSet(const GRAPH_DATA *graph)
{
    const GRAPH_TEXSET *set = graph->TexSet;
    return graph->PosX == 0 && graph->PosY == 0 && graph->Width == set->Width && graph->Height == set->Height;
}

// A palette software graph takes as transparent index the first entry that is its own
// transparent colour, or 0: the key its creation was given, as a device upload takes it, not
// whatever the program has set since a queued load was made.
void FindTransparentIndex(GRAPH_TEXSET *set)
{
    MEMIMG_STORE *store = set->Image.Store;
    if (store == nullptr || store->Palette == nullptr)
        return;
    const uint32_t key = set->TransColor;
    const uint32_t value = EncodeFormatColor(MemImg_GetColorFormat(store->ColorType, 0, 0), key >> 16 & 0xFF,
                                             key >> 8 & 0xFF, key & 0xFF, 255);
    store->TransparentColor = 0;
    for (int i = 0; i < 256; i++) {
        const bool match = store->ColorType == MEMIMG_COLOR_X8R8G8B8
                               ? (static_cast<const uint32_t *>(store->Palette)[i] & 0xFFFFFF) == (value & 0xFFFFFF)
                               : static_cast<const uint16_t *>(store->Palette)[i] == uint16_t(value);
        if (match) {
            store->TransparentColor = uint32_t(i);
            break;
        }
    }
}

// The piece and request sides of one piece's overlap with a request rectangle.
int ClipToPiece(int px, int py, int pw, int ph, int srcX, int srcY, int baseX, int baseY, int width, int height,
                int x, int y, RECT *pieceRect, RECT *requestRect, int block)
{
    if (px >= x + width || py >= y + height || x >= px + pw || y >= py + ph)
        return -1;
    auto lo = [](int a) { return a > 0 ? a : 0; };
    auto hi = [](int a, int b) { return a < b ? a : b; };
    RECT p = {lo(x - px) + srcX, lo(y - py) + srcY, hi(pw, x + width - px) + srcX, hi(ph, y + height - py) + srcY};
    RECT r = {lo(px - x) + baseX, lo(py - y) + baseY, hi(width, px + pw - x) + baseX, hi(height, py + ph - y) + baseY};
    if (block) {
        p = {RoundUp4(p.left), RoundUp4(p.top), RoundUp4(p.right), RoundUp4(p.bottom)};
        r = {RoundUp4(r.left), RoundUp4(r.top), RoundUp4(r.right), RoundUp4(r.bottom)};
    }
    *pieceRect = p;
    *requestRect = r;
    return 0;
}

// An image record over a bitmap's own pixels, in the caller's colour format.
bool ImageFromBitmap(HBITMAP bitmap, const COLORFORMAT *format, BASEIMG *image)
{
    WinApi_EnsureLoaded();
    BITMAP info = {};
    if (bitmap == nullptr || WinApi.GetObjectA == nullptr || WinApi.GetObjectA(bitmap, sizeof info, &info) == 0 ||
        info.bmBits == nullptr)
        return false;
    *image = {};
    image->Format = *format;
    image->Width = info.bmWidth;
    image->Height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    image->Pitch = (info.bmWidthBytes + 3) / 4 * 4;
    image->Pixels = info.bmBits;
    return true;
}

// A rectangle of a graph of one or two channels into a colour graph, as the graph shows it:
// a device copy would carry its texture's own channels, which show otherwise or not at all.
int CopyChannelsToGraph(GRAPH_DATA *src, int source, int surface, int mip, const RECT &rect, int destX, int destY,
                        int handle)
{
    BASEIMG locked = {}, color = {};
    if (Graphics_Screen_LockDrawTarget(&rect, &locked, source, surface, mip, 1, 0) != 0)
        return -1;
    const int converted = Graphics_TargetImageToColor(locked, Graphics_Image_ChannelCount(src), &color);
    Graphics_Screen_UnlockDrawTarget();
    if (converted != 0)
        return -1;
    const RECT whole = {0, 0, color.Width, color.Height};
    const int result = Graphics_Image_BlitSourceToGraph(&whole, destX, destY, handle, &color, nullptr, 0, 0, 0, 0);
    FreeBaseImage(&color);
    return result < 0 ? -1 : 0;
}

}  // namespace

int Graphics_Image_ImageFromBitmap(HBITMAP bitmap, const COLORFORMAT *format, BASEIMG *image)
{
    return ImageFromBitmap(bitmap, format, image) ? 0 : -1;
}

int Graphics_Image_BlitSourceToGraph(const RECT *srcRect, int x, int y, int handle, const BASEIMG *image,
                                     const BASEIMG *alphaImage, int blendGraph, int useTransColor, int texSetCoords,
                                     int async)
{
    if (!GraphicsScreenState.Started || image == nullptr || srcRect == nullptr)
        return -1;
    GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, async);
    if (graph == nullptr || graph->TexSet == nullptr)
        return -1;
    GRAPH_TEXSET *set = graph->TexSet;

    BASEIMG color = *image, alpha = {};
    if (alphaImage != nullptr)
        alpha = *alphaImage;
    RECT rect = *srcRect;
    int decompressColor = 0, decompressAlpha = 0;
    if (set->Format.Hardware) {
        Graphics_Backend_CheckTextureSourceFormat_Win(set, color.Format.Kind, &decompressColor,
                                                      alphaImage != nullptr ? alpha.Format.Kind : -1,
                                                      &decompressAlpha);
    } else {
        decompressColor = IsBlockKind(color.Format.Kind);
        decompressAlpha = alphaImage != nullptr && IsBlockKind(alpha.Format.Kind);
    }
    // Decompression makes new pixels in the copies; the caller's records stay as they are.
    const bool ownColor = decompressColor && IsBlockKind(color.Format.Kind);
    const bool ownAlpha = decompressAlpha && alphaImage != nullptr && IsBlockKind(alpha.Format.Kind);
    // Block images go on in whole blocks, so do their single levels decompressed; a chain
    // decompressed keeps every level at its own size, which halves the image's own sides.
    if (IsBlockKind(color.Format.Kind) && !(ownColor && color.MipCount > 1)) {
        color.Width = RoundUp4(color.Width);
        color.Height = RoundUp4(color.Height);
        if (alphaImage != nullptr) {
            alpha.Width = RoundUp4(alpha.Width);
            alpha.Height = RoundUp4(alpha.Height);
        }
        rect = {RoundUp4(rect.left), RoundUp4(rect.top), RoundUp4(rect.right), RoundUp4(rect.bottom)};
    }
    if ((set->Format.CubeMap != 0) != (color.ImageCount != 0))
        return -1;
    // Pixels outside the source image are not the caller's to give: the rectangle is cut to
    // the image, moving the destination with a cut left or top edge.
    if (rect.left < 0) {
        x -= rect.left;
        rect.left = 0;
    }
    if (rect.top < 0) {
        y -= rect.top;
        rect.top = 0;
    }
    if (rect.right > color.Width)
        rect.right = color.Width;
    if (rect.bottom > color.Height)
        rect.bottom = color.Height;
    if (alphaImage != nullptr) {
        if (rect.right > alpha.Width)
            rect.right = alpha.Width;
        if (rect.bottom > alpha.Height)
            rect.bottom = alpha.Height;
    }
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    if (width < 1 || height < 1)
        return 0;

    if ((ownColor && DecompressBaseImage(&color, 0) != 0) || (ownAlpha && DecompressBaseImage(&alpha, 0) != 0)) {
        Log_AddUtf16(L"標準イメージ用のメモリ確保に失敗しました\n");
        if (ownColor && color.Format.Kind == COLORFORMAT_KIND_PLAIN)
            FreeBaseImage(&color);
        if (ownAlpha && alpha.Format.Kind == COLORFORMAT_KIND_PLAIN)
            FreeBaseImage(&alpha);
        return -1;
    }
    const BASEIMG *alphaUsed = alphaImage != nullptr ? &alpha : nullptr;

    int result = 0;
    if (set->Format.Hardware) {
        result = Graphics_Backend_BlitImageToGraph_Win(&rect, x, y, handle, &color, alphaUsed, blendGraph,
                                                       useTransColor, texSetCoords, async);
    } else {
        const int limitW = texSetCoords ? set->Width : graph->Width;
        const int limitH = texSetCoords ? set->Height : graph->Height;
        if (x < 0) {
            rect.left -= x;
            width += x;
            x = 0;
        }
        if (y < 0) {
            rect.top -= y;
            height += y;
            y = 0;
        }
        if (width > limitW - x)
            width = limitW - x;
        if (height > limitH - y)
            height = limitH - y;
        if (width < 1 || height < 1) {
            result = -1;
        } else {
            if (!texSetCoords) {
                x += graph->PosX;
                y += graph->PosY;
            }
            MemImg_CopyFromBaseImage(&color, alphaUsed, &set->Image, rect.left, rect.top, width, height, x, y,
                                     useTransColor);
            if (set->Format.PaletteImage)
                FindTransparentIndex(set);
        }
    }
    if (ownColor)
        FreeBaseImage(&color);
    if (ownAlpha)
        FreeBaseImage(&alpha);
    return result;
}

int Graphics_Image_TransferWholeImage(const BASEIMG *image, const BASEIMG *alphaImage, int x, int y, int handle,
                                      int useTransColor, int async)
{
    GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, async);
    if (graph == nullptr)
        return -1;
    graph->OriginX = x;
    graph->OriginY = y;
    graph->OriginXF = float(x);
    graph->OriginYF = float(y);
    const RECT rect = {x, y, x + image->Width, y + image->Height};
    return Graphics_Image_BlitSourceToGraph(&rect, 0, 0, handle, image, alphaImage,
                                            graph->TexSet != nullptr ? graph->TexSet->Format.BlendGraph : 0,
                                            useTransColor, 0, async);
}

int Graphics_Image_UpdateFromBaseImage(const BASEIMG *image, const BASEIMG *alphaImage, const RECT *srcRect, int x,
                                       int y, int handle, int useTransColor, int async)
{
    GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, async);
    if (graph == nullptr)
        return -1;
    graph->OriginX = srcRect->left - x;
    graph->OriginY = srcRect->top - y;
    graph->OriginXF = float(graph->OriginX);
    graph->OriginYF = float(graph->OriginY);
    return Graphics_Image_BlitSourceToGraph(srcRect, x, y, handle, image, alphaImage,
                                            graph->TexSet != nullptr ? graph->TexSet->Format.BlendGraph : 0,
                                            useTransColor, 0, async);
}

int CopyBitmapOrImageToGraph(const COLORFORMAT *format, HBITMAP bitmap, HBITMAP alphaBitmap, int bitmapMode,
                             const BASEIMG *image, const BASEIMG *alphaImage, int x, int y, int handle)
{
    if (!GraphicsScreenState.Started)
        return -1;
    BASEIMG color = {}, alpha = {};
    const BASEIMG *colorUsed = image, *alphaUsed = alphaImage;
    if (bitmapMode) {
        if (format == nullptr || !ImageFromBitmap(bitmap, format, &color))
            return -1;
        colorUsed = &color;
        alphaUsed = alphaBitmap != nullptr && ImageFromBitmap(alphaBitmap, format, &alpha) ? &alpha : nullptr;
    }
    if (colorUsed == nullptr)
        return -1;
    const int result = Graphics_Image_TransferWholeImage(colorUsed, alphaUsed, x, y, handle,
                                                         !GraphCreateSettings.NoTransColor, 0);
    if (result != 0)
        return result;
    if (bitmapMode)
        Graphics_Image_StoreRestoreSource(&GraphCreateSettings.KeepNoRestoreSource, handle, nullptr, format, bitmap,
                                          alphaBitmap, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, 0, 0, -1, 0);
    else
        Graphics_Image_StoreRestoreSource(&GraphCreateSettings.KeepNoRestoreSource, handle, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, 0, nullptr, 0, image, alphaImage, 0, 0, 0, -1,
                                          0);
    return 0;
}

int Graphics_Image_FillGraphWithParams(int handle, int red, int green, int blue, int alpha, int async)
{
    GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, async);
    if (graph == nullptr || graph->TexSet == nullptr)
        return -1;
    if (!CoversWholeSet(graph))
        return FillGraphArea(handle, 0, 0, graph->Width, graph->Height, red, green, blue, alpha);
    red = Clamp255(red);
    green = Clamp255(green);
    blue = Clamp255(blue);
    alpha = Clamp255(alpha);
    if (!graph->TexSet->Format.Hardware) {
        MemImg_Fill(&graph->Image, nullptr, SoftwareColor(graph, red, green, blue));
        return 0;
    }
    const int result = Graphics_Backend_FillGraphColor_Win(graph, red, green, blue, alpha, async);
    if (result != 2)
        return result;
    // The renderer cannot fill this graph: an image of the colour goes in, and stays as the
    // graph's restore source.
    BASEIMG image = {};
    if (AllocBaseImageA8R8G8B8(graph->Width, graph->Height, &image) != 0)
        return -1;
    PaintBaseImage(&image, red, green, blue, alpha);
    const int copied = CopyBitmapOrImageToGraph(nullptr, nullptr, nullptr, 0, &image, nullptr, 0, 0, handle);
    FreeBaseImage(&image);
    return copied;
}

int FillGraphArea(int handle, int x, int y, int width, int height, int red, int green, int blue, int alpha)
{
    GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, 0);
    if (graph == nullptr || graph->TexSet == nullptr)
        return -1;
    if (!Graphics_RectInside(x, y, width, height, graph->Width, graph->Height))
        return -1;
    if (width == 0 || height == 0)
        return 0;
    red = Clamp255(red);
    green = Clamp255(green);
    blue = Clamp255(blue);
    alpha = Clamp255(alpha);
    const bool whole = x == 0 && y == 0 && width == graph->Width && height == graph->Height;
    if (whole && CoversWholeSet(graph))
        return Graphics_Image_FillGraphWithParams(handle, red, green, blue, alpha, 0);
    const GRAPH_TEXSET *set = graph->TexSet;
    if (!set->Format.Hardware) {
        const RECT rect = {x, y, x + width, y + height};
        MemImg_Fill(&graph->Image, &rect, SoftwareColor(graph, red, green, blue));
        return 0;
    }
    if (set->Format.Drawable && CoversWholeSet(graph)) {
        // Drawn: the copy blend mode puts colour and alpha as they are.
        DRAWSTATE_SAVE saved;
        Graphics_DrawState_Save(&saved);
        SetDrawTarget(handle);
        SetDrawClipRect(0, 0, graph->Width, graph->Height);
        SetBlendMode(14, alpha);
        DrawRectangleFilled(x, y, x + width, y + height, MakeScreenColor(red, green, blue));
        Graphics_DrawState_Restore(&saved);
        return 0;
    }
    BASEIMG image = {};
    if (AllocBaseImageA8R8G8B8(width, height, &image) != 0)
        return -1;
    PaintBaseImage(&image, red, green, blue, alpha);
    const RECT rect = {0, 0, width, height};
    const int result = Graphics_Image_UpdateFromBaseImage(&image, nullptr, &rect, x, y, handle, 0, 0);
    FreeBaseImage(&image);
    return result;
}

int Graphics_Image_CopyScreenToGraph(int source, int surface, int mip, int x1, int y1, int x2, int y2, int destX,
                                     int destY, int handle)
{
    GRAPH_DATA *dest = Graphics_Image_LookupGraph(handle, 0);
    if (dest == nullptr || dest->TexSet == nullptr)
        return -1;
    GRAPH_DATA *src = Graphics_Image_LookupGraph(source, 0);
    const int srcW = src != nullptr ? src->Width : GraphicsScreenState.Width;
    const int srcH = src != nullptr ? src->Height : GraphicsScreenState.Height;
    if (x1 < 0 || x1 >= x2 || x2 > srcW || y1 < 0 || y1 >= y2 || y2 > srcH)
        return -1;
    if (!Graphics_RectInside(destX, destY, x2 - x1, y2 - y1, dest->Width, dest->Height))
        return -1;
    if (!dest->TexSet->Format.Hardware) {
        // A screen source is the main screen image, which exists once graphics have started.
        const MEMIMG *image = src != nullptr ? &src->Image : &GraphicsScreenState.MainScreenImage;
        if (!MemImg_IsValid(image))
            return -1;
        const RECT rect = {x1, y1, x2, y2};
        return MemImg_CopyRect(&dest->Image, image, &rect, destX, destY) < 0 ? -1 : 0;
    }
    if (Graphics_Image_ChannelCount(src) != 0 && dest->TexSet->Format.ChannelCount == 0)
        return CopyChannelsToGraph(src, source, surface, mip, RECT{x1, y1, x2, y2}, destX, destY, handle);
    return Graphics_Backend_CopyTargetToGraph_Win(dest, src, source, surface, mip, srcW, srcH, x1, y1, x2, y2, destX,
                                                  destY);
}

int Graphics_Image_ClipToDrawPiece(const GRAPH_DRAWPIECE *piece, int baseX, int baseY, int width, int height, int x,
                                   int y, RECT *pieceRect, RECT *requestRect, int block)
{
    return ClipToPiece(piece->DestX, piece->DestY, piece->Width, piece->Height, piece->SrcX, piece->SrcY, baseX,
                       baseY, width, height, x, y, pieceRect, requestRect, block);
}

int Graphics_Image_ClipToTexturePiece(const GRAPH_TEXPIECE *piece, int baseX, int baseY, int width, int height,
                                      int x, int y, RECT *pieceRect, RECT *requestRect, int block)
{
    return ClipToPiece(piece->X, piece->Y, piece->UsedWidth, piece->UsedHeight, 0, 0, baseX, baseY, width, height, x,
                       y, pieceRect, requestRect, block);
}

int Graphics_Image_BlendGraphTooSmall(const GRAPH_DATA *graph)
{
    if (Graphics_Image_UsesHardware())
        return 0;
    const GRAPH_DATA *blend = Graphics_Image_LookupGraph(GraphicsDrawState.BlendGraph, 0);
    if (blend == nullptr)
        return -1;
    // The software rasteriser only wipes, by a blend image of one byte a pixel: a cross-fade,
    // an alpha cut or a colour blend graph would draw a picture no device draws.
    const MEMIMG &image = blend->Image;
    if (GraphicsDrawState.BlendGraphType != 1 || !MemImg_IsValid(&image) ||
        image.Store->ColorType != MEMIMG_COLOR_SINGLE8)
        return -1;
    return blend->Width < graph->Width || blend->Height < graph->Height ? 1 : 0;
}

}  // namespace Nimbal
