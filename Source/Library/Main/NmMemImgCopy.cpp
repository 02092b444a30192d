// Pixels into a MEMIMG: conversion from a CPU image, copies between images and fills, and the
// two planes a whole-image conversion derives from the pixels (the transparency run table and
// the premultiplied plane).
#include "NmMemImg.h"
#include "NmMemImgFill.h"

#include "NmBaseImage.h"
#include "NmCRuntime.h"

#include <algorithm>
#include <cstring>

namespace Nimbal {

namespace {

// A source rectangle and the point it lands on, clipped to both images.
struct COPY_AREA
{
    RECT Source;
    POINT Dest;
};

// Clips (left, top)-(right, bottom) of a source of sourceW x sourceH, placed at (destX, destY)
// of a destination of destW x destH, to both; false when nothing is left. The arithmetic is
// 64-bit, so that no caller's coordinates can wrap into the images.
bool ClipCopy(int64_t left, int64_t top, int64_t right, int64_t bottom, int sourceW, int sourceH, int64_t destX,
              int64_t destY, int destW, int destH, COPY_AREA *area)
{
    if (left < 0) {
        destX -= left;
        left = 0;
    }
    if (top < 0) {
        destY -= top;
        top = 0;
    }
    right = std::min<int64_t>(right, sourceW);
    bottom = std::min<int64_t>(bottom, sourceH);
    if (destX < 0) {
        left -= destX;
        destX = 0;
    }
    if (destY < 0) {
        top -= destY;
        destY = 0;
    }
    right = std::min(right, left + destW - destX);
    bottom = std::min(bottom, top + destH - destY);
    if (right <= left || bottom <= top)
        return false;
    area->Source = RECT{LONG(left), LONG(top), LONG(right), LONG(bottom)};
    area->Dest = POINT{LONG(destX), LONG(destY)};
    return true;
}

uint32_t Load32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint16_t Load16(const uint8_t *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Writes the run table of every row, with kindOf(row, x) giving a pixel's MemImgRunKind.
template <class KindOf>
void BuildRunTable(MEMIMG_STORE *store, KindOf kindOf)
{
    uint8_t *out = store->RunTable;
    for (int y = 0; y < store->Height; y++) {
        const uint8_t *row = store->Buffer + size_t(y) * size_t(store->Pitch);
        int x = 0;
        while (x < store->Width) {
            const int kind = kindOf(row, x);
            int length = 1;
            while (x + length < store->Width && length < kMemImgRunMaxLength && kindOf(row, x + length) == kind)
                length++;
            *out++ = uint8_t(kind << 6 | (length - 1));
            x += length;
        }
        *out++ = kMemImgRunLineEnd;
    }
}

int AlphaKind(int alpha)
{
    return alpha == 0 ? MEMIMG_RUN_TRANSPARENT : alpha == 255 ? MEMIMG_RUN_OPAQUE : MEMIMG_RUN_TRANSLUCENT;
}

void RebuildRunTable(MEMIMG_STORE *store)
{
    const uint32_t key = store->TransparentColor;
    auto keyKind = [](bool transparent) { return transparent ? MEMIMG_RUN_TRANSPARENT : MEMIMG_RUN_OPAQUE; };
    if (store->UsePalette)
        BuildRunTable(store, [&](const uint8_t *row, int x) { return keyKind(row[x] == key); });
    else if (store->UseAlpha)
        BuildRunTable(store, [alphaByte = store->ColorType == MEMIMG_COLOR_R5G6B5 ? 2 : 3](const uint8_t *row, int x) {
            return AlphaKind(row[x * 4 + alphaByte]);
        });
    else if (store->ColorType == MEMIMG_COLOR_X8R8G8B8)
        // The fourth byte carries no colour but still counts in the comparison.
        BuildRunTable(store, [&](const uint8_t *row, int x) { return keyKind(Load32(row + x * 4) == key); });
    else
        BuildRunTable(store, [&](const uint8_t *row, int x) { return keyKind(Load16(row + x * 2) == key); });
}

// Colour premultiplied by alpha and shifted down by 8, each channel on its own width; alpha
// itself is kept.
void RebuildPremulPlane(MEMIMG_STORE *store)
{
    const bool r5g6b5 = store->ColorType == MEMIMG_COLOR_R5G6B5;
    for (int y = 0; y < store->Height; y++) {
        const size_t rowOffset = size_t(y) * size_t(store->Pitch);
        const uint8_t *in = store->Buffer + rowOffset;
        uint8_t *out = store->PremulBuffer + rowOffset;
        for (int x = 0; x < store->Width; x++, in += 4, out += 4) {
            if (r5g6b5) {
                const uint32_t a = in[2];
                const uint32_t c = Load16(in);
                const uint32_t red = (c >> 11) * a >> 8, green = (c >> 5 & 0x3F) * a >> 8, blue = (c & 0x1F) * a >> 8;
                const uint32_t word = red << 11 | green << 5 | blue | a << 16;
                std::memcpy(out, &word, 4);
            } else {
                const uint32_t a = in[3];
                out[0] = uint8_t(in[0] * a >> 8);
                out[1] = uint8_t(in[1] * a >> 8);
                out[2] = uint8_t(in[2] * a >> 8);
                out[3] = uint8_t(a);
            }
        }
    }
}

void InvalidatePlanes(MEMIMG_STORE *store)
{
    store->PremulValid = 0;
    store->RunTableValid = 0;
}

template <class T>
void FillRows(uint8_t *first, size_t pitch, int width, int height, T value)
{
    for (int y = 0; y < height; y++)
        MemImg_FillWords(reinterpret_cast<T *>(first + size_t(y) * pitch), width, value);
}

}  // namespace

int MemImg_CopyFromBaseImage(const BASEIMG *source, const BASEIMG *alphaSource, MEMIMG *dest, int srcX, int srcY,
                             int width, int height, int destX, int destY, int transFlag)
{
    if (!MemImg_IsValid(dest) || source->Pixels == nullptr)
        return -1;
    MEMIMG_STORE *store = dest->Store;
    // The alpha image is read at the source's positions, so it bounds the copy as well.
    int sourceW = source->Width, sourceH = source->Height;
    if (alphaSource != nullptr) {
        if (alphaSource->Pixels == nullptr)
            return -1;
        sourceW = std::min(sourceW, int(alphaSource->Width));
        sourceH = std::min(sourceH, int(alphaSource->Height));
    }
    COPY_AREA area;
    if (!ClipCopy(srcX, srcY, int64_t(srcX) + width, int64_t(srcY) + height, sourceW, sourceH, destX, destY,
                  dest->Width, dest->Height, &area))
        return -1;
    if (store->ColorType == MEMIMG_COLOR_SINGLE8 || store->ColorType == MEMIMG_COLOR_SINGLE16) {
        // Single channels take the source's red as their value.
        ConvertBlitPixelRect(dest->Pixels, store->Pitch, store->ColorFormat, source->Pixels, source->Pitch,
                             &source->Format, nullptr, 0, nullptr, area.Dest, &area.Source, 0, 0, 0, 0, 1, 1, 0, 0);
        InvalidatePlanes(store);
        return 0;
    }
    const int result = ConvertBlitPixelRect(
        dest->Pixels, store->Pitch, store->ColorFormat, source->Pixels, source->Pitch, &source->Format,
        alphaSource != nullptr ? alphaSource->Pixels : nullptr, alphaSource != nullptr ? alphaSource->Pitch : 0,
        alphaSource != nullptr ? &alphaSource->Format : nullptr, area.Dest, &area.Source, 0, transFlag,
        store->TransparentColor, 0, 0, 0, 0, 0);
    if (result < 0)
        return result;
    if (store->UsePalette) {
        // An index copy reports the highest index it copied.
        if (alphaSource == nullptr)
            store->PaletteCount = result + 1;
        for (int i = 0; i < 256; i++) {
            const uint8_t *e = source->Format.Palette[i];   // blue, green, red, alpha
            if (store->ColorType == MEMIMG_COLOR_X8R8G8B8)
                static_cast<uint32_t *>(store->Palette)[i] = uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0];
            else
                static_cast<uint16_t *>(store->Palette)[i] = uint16_t((e[2] & 0xF8) << 8 | (e[1] & 0xFC) << 3 | e[0] >> 3);
        }
        MemCopy(store->PaletteCopy, store->Palette, store->ColorType == MEMIMG_COLOR_X8R8G8B8 ? 1024 : 512);
    }
    if (!store->UseAlpha)
        store->UseTransparent = transFlag ? 1 : 0;
    InvalidatePlanes(store);
    // Only a copy over the whole store renews its planes: a part would leave them describing
    // pixels that are no longer there.
    const bool whole = area.Source.right - area.Source.left == store->Width &&
                       area.Source.bottom - area.Source.top == store->Height;
    if (whole && store->RunTable != nullptr) {
        store->RunTableValid = 1;
        if (store->UseAlpha && store->PremulBuffer != nullptr) {
            store->PremulValid = 1;
            RebuildPremulPlane(store);
        }
        RebuildRunTable(store);
    }
    return 0;
}

int MemImg_CopyRect(MEMIMG *dest, const MEMIMG *source, const RECT *srcRect, int destX, int destY)
{
    if (!MemImg_IsValid(dest) || !MemImg_IsValid(source))
        return -1;
    const RECT whole = {0, 0, source->Width, source->Height};
    const RECT &r = srcRect != nullptr ? *srcRect : whole;
    COPY_AREA area;
    if (!ClipCopy(r.left, r.top, r.right, r.bottom, source->Width, source->Height, destX, destY, dest->Width,
                  dest->Height, &area))
        return -1;
    InvalidatePlanes(dest->Store);
    return ConvertBlitPixelRect(dest->Pixels, dest->Store->Pitch, dest->Store->ColorFormat, source->Pixels,
                                source->Store->Pitch, source->Store->ColorFormat, nullptr, 0, nullptr, area.Dest,
                                &area.Source, 0, 0, 0, 0, 0, 0, 0, 0);
}

void MemImg_Fill(MEMIMG *image, const RECT *rect, uint32_t value)
{
    if (!MemImg_IsValid(image))
        return;
    int left = 0, top = 0, right = image->Width, bottom = image->Height;
    if (rect != nullptr) {
        auto clamp = [](LONG v, int hi) { return v < 0 ? 0 : v > hi ? hi : int(v); };
        left = clamp(rect->left, image->Width);
        top = clamp(rect->top, image->Height);
        right = clamp(std::max(rect->left, rect->right), image->Width);
        bottom = clamp(std::max(rect->top, rect->bottom), image->Height);
    }
    if (right <= left || bottom <= top)
        return;
    MEMIMG_STORE *store = image->Store;
    const int bytes = store->ColorFormat->BytesPerPixel;
    const size_t pitch = size_t(store->Pitch);
    uint8_t *first = image->Pixels + size_t(top) * pitch + size_t(left) * bytes;
    const int width = right - left, height = bottom - top;
    // Wide stores only when every row starts on a whole pixel: a caller's buffer or pitch may
    // not, and the fill loops are vectorised on that assumption.
    const bool aligned = (reinterpret_cast<uintptr_t>(first) % bytes | pitch % bytes) == 0;
    if (bytes == 1 || (!aligned && (bytes == 2 || bytes == 4))) {
        for (int y = 0; y < height; y++) {
            uint8_t *row = first + size_t(y) * pitch;
            if (bytes == 1)
                std::memset(row, int(value & 0xFF), size_t(width));
            else
                for (int x = 0; x < width; x++)
                    std::memcpy(row + size_t(x) * bytes, &value, size_t(bytes));
        }
    } else if (bytes == 2) {
        FillRows(first, pitch, width, height, uint16_t(value));
    } else if (bytes == 4) {
        FillRows(first, pitch, width, height, value);
    } else {
        return;
    }
    InvalidatePlanes(store);
}

}  // namespace Nimbal
