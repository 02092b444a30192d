// The pixel loop every CPU filter and blend shares. A kind is a small pixel function over the
// bytes blue, green, red, alpha of an A8R8G8B8 pixel; the loop is chosen once per call, and one
// wrap turns any pixel function into its twin for premultiplied colour.
#pragma once

#include "NmImageFilter.h"

#include <cstdint>

namespace Nimbal {

enum : int { PX_B = 0, PX_G = 1, PX_R = 2, PX_A = 3 };

// What a pixel function did with its output pixel.
enum PixelResult : int {
    PIXEL_COMPUTED,      // wrote all four bytes
    PIXEL_SOURCE,        // the source pixel goes through as it was
    PIXEL_KEEP,          // the destination keeps its pixel
};

// 12-bit fixed-point luma; the weights sum to 4094.
inline int ImageFilter_Luma(const uint8_t *p)
{
    return 1224 * p[PX_R] + 2404 * p[PX_G] + 466 * p[PX_B];
}

inline int ImageFilter_ClampByte(int value)
{
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

// The byte of a 0-1 colour channel: truncated, then kept to 0..255.
inline int ImageFilter_FloatToByte(float value)
{
    const float scaled = value * 255.0f;
    if (!(scaled > 0.0f))
        return 0;
    return scaled >= 255.0f ? 255 : int(scaled);
}

// A colour given as four floats as the renderers get it: each channel the whole level the CPU
// writes, back in 0-1, so that a colour out of range clamps the same way on every path.
inline void ImageFilter_WholeLevelColor(const float *color, float *out)
{
    for (int i = 0; i < 4; i++)
        out[i] = float(ImageFilter_FloatToByte(color[i])) / 255.0f;
}

// A colour given as four 0-1 floats (red, green, blue, alpha) as B, G, R, A bytes.
inline void ImageFilter_FloatColorToPixel(const float *color, uint8_t *out)
{
    out[PX_R] = uint8_t(ImageFilter_FloatToByte(color[0]));
    out[PX_G] = uint8_t(ImageFilter_FloatToByte(color[1]));
    out[PX_B] = uint8_t(ImageFilter_FloatToByte(color[2]));
    out[PX_A] = uint8_t(ImageFilter_FloatToByte(color[3]));
}

inline void ImageFilter_CopyPixel(const uint8_t *from, uint8_t *to)
{
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
    to[3] = from[3];
}

// Premultiplied colour: the pixel function sees un-premultiplied colours and its result is
// premultiplied by the alpha it carries; a pixel passed through or kept is not touched.
template <class Op>
struct PmaPixel
{
    Op Inner;
    PixelResult operator()(const uint8_t *s, uint8_t *d) const
    {
        const uint8_t straight[4] = {BaseImageDivTable[s[PX_B]][s[PX_A]], BaseImageDivTable[s[PX_G]][s[PX_A]],
                                     BaseImageDivTable[s[PX_R]][s[PX_A]], s[PX_A]};
        const PixelResult result = Inner(straight, d);
        if (result == PIXEL_COMPUTED)
            Premultiply(d);
        return result;
    }
    PixelResult operator()(const uint8_t *s, const uint8_t *b, uint8_t *d) const
    {
        const uint8_t straightS[4] = {BaseImageDivTable[s[PX_B]][s[PX_A]], BaseImageDivTable[s[PX_G]][s[PX_A]],
                                      BaseImageDivTable[s[PX_R]][s[PX_A]], s[PX_A]};
        const uint8_t straightB[4] = {BaseImageDivTable[b[PX_B]][b[PX_A]], BaseImageDivTable[b[PX_G]][b[PX_A]],
                                      BaseImageDivTable[b[PX_R]][b[PX_A]], b[PX_A]};
        const PixelResult result = Inner(straightS, straightB, d);
        if (result == PIXEL_COMPUTED)
            Premultiply(d);
        return result;
    }
    static void Premultiply(uint8_t *d)
    {
        d[PX_B] = BaseImageMulTable[d[PX_B]][d[PX_A]];
        d[PX_G] = BaseImageMulTable[d[PX_G]][d[PX_A]];
        d[PX_R] = BaseImageMulTable[d[PX_R]][d[PX_A]];
    }
};

inline uint8_t *ImageFilter_Row(BASEIMG &image, int y)
{
    return static_cast<uint8_t *>(image.Pixels) + int64_t(y) * image.Pitch;
}

// The prepared run's pixels, source to destination, row by row.
template <class Op>
void ImageFilter_ForEachPixel(IMGFILTER_RUN *run, const Op &op)
{
    for (int y = 0; y < run->CpuHeight; y++) {
        const uint8_t *s = ImageFilter_Row(run->SrcImage, y);
        uint8_t *d = ImageFilter_Row(run->DestImage, y);
        for (int x = 0; x < run->CpuWidth; x++, s += 4, d += 4)
            if (op(s, d) == PIXEL_SOURCE)
                ImageFilter_CopyPixel(s, d);
    }
}

// The same with the blend image's pixel beside the source's.
template <class Op>
void ImageFilter_ForEachBlendPixel(IMGFILTER_RUN *run, const Op &op)
{
    for (int y = 0; y < run->CpuHeight; y++) {
        const uint8_t *s = ImageFilter_Row(run->SrcImage, y);
        const uint8_t *b = ImageFilter_Row(run->BlendImage, y);
        uint8_t *d = ImageFilter_Row(run->DestImage, y);
        for (int x = 0; x < run->CpuWidth; x++, s += 4, b += 4, d += 4)
            if (op(s, b, d) == PIXEL_SOURCE)
                ImageFilter_CopyPixel(s, d);
    }
}

// Runs the pixel function, or its premultiplied twin, over the prepared run.
template <class Op>
void ImageFilter_RunPixels(IMGFILTER_RUN *run, const Op &op, int pma)
{
    if (pma)
        ImageFilter_ForEachPixel(run, PmaPixel<Op>{op});
    else
        ImageFilter_ForEachPixel(run, op);
}

template <class Op>
void ImageFilter_RunBlendPixels(IMGFILTER_RUN *run, const Op &op, int pma)
{
    if (pma)
        ImageFilter_ForEachBlendPixel(run, PmaPixel<Op>{op});
    else
        ImageFilter_ForEachBlendPixel(run, op);
}

// The shape every CPU routine shares: prepare the images, run the pixels, commit. -1 when the
// images cannot be prepared or the result cannot be written.
template <class Body>
int ImageFilter_CpuPass(IMGFILTER_RUN *run, int newDest, const Body &body)
{
    if (ImageFilter_PrepareCpuImages(run, newDest, -1, -1, nullptr) < 0)
        return -1;
    body();
    return ImageFilter_CommitCpuImages(run);
}

}  // namespace Nimbal
