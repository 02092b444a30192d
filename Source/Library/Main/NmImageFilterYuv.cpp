// YUV to RGB: luma from the source's blue bytes, chroma (U blue, V green) from a second graph of
// the same, half or quarter size, full-range coefficients in 15-bit fixed point. The kinds with
// alpha take it from a second luma plane in the source's right half.
#include "NmImageFilterPixel.h"

namespace Nimbal {

namespace {

constexpr int kBlueU = 58064, kGreenU = 11272, kGreenV = 23396, kRedV = 45940;

uint8_t Clamp15(int t)
{
    return t < 0 ? 0 : t > 255 * 32768 ? 255 : uint8_t(t >> 15);
}

// One chroma pixel serves blocks of BlockX x BlockY output pixels; past an odd edge the last
// chroma column or row serves the rest.
template <int BlockX, int BlockY, bool Alpha>
void ConvertPixels(IMGFILTER_RUN *run, BASEIMG &chroma, int alphaColumn)
{
    const int chromaWidth = chroma.Width, chromaHeight = chroma.Height;
    for (int y = 0; y < run->CpuHeight; y++) {
        const int cy = y / BlockY < chromaHeight ? y / BlockY : chromaHeight - 1;
        const uint8_t *luma = ImageFilter_Row(run->SrcImage, y);
        const uint8_t *chromaRow = ImageFilter_Row(chroma, cy);
        uint8_t *d = ImageFilter_Row(run->DestImage, y);
        for (int x0 = 0; x0 < run->CpuWidth; x0 += BlockX) {
            const int cx = x0 / BlockX < chromaWidth ? x0 / BlockX : chromaWidth - 1;
            const uint8_t *c = chromaRow + 4 * cx;
            const int u = c[PX_B] - 128, v = c[PX_G] - 128;
            const int blue = u * kBlueU, green = u * kGreenU + v * kGreenV, red = v * kRedV;
            int alpha = 0;
            if (Alpha) {
                const int ax = cx + chromaWidth / 2 < chromaWidth ? cx + chromaWidth / 2 : chromaWidth - 1;
                alpha = (chromaRow[4 * ax + PX_G] - 128) * kRedV;
            }
            const int x1 = x0 + BlockX < run->CpuWidth ? x0 + BlockX : run->CpuWidth;
            for (int x = x0; x < x1; x++) {
                const int yf = luma[4 * x + PX_B] * 32768;
                uint8_t *p = d + 4 * x;
                p[PX_B] = Clamp15(yf + blue);
                p[PX_G] = Clamp15(yf - green);
                p[PX_R] = Clamp15(yf + red);
                p[PX_A] = Alpha ? Clamp15(luma[4 * (x + alphaColumn) + PX_B] * 32768 + alpha) : 255;
            }
        }
    }
}

template <bool Alpha>
bool ConvertLayout(IMGFILTER_RUN *run, BASEIMG &chroma, int sourceWidth, int sourceHeight)
{
    const int wc = chroma.Width, hc = chroma.Height, ws = sourceWidth, hs = sourceHeight;
    const int alphaColumn = ws / 2;
    if (wc == ws && hc == hs)
        ConvertPixels<1, 1, Alpha>(run, chroma, alphaColumn);
    else if (wc == ws / 2 && hc == hs / 2)
        ConvertPixels<2, 2, Alpha>(run, chroma, alphaColumn);
    else if (wc == ws / 2 && hc == hs)
        ConvertPixels<2, 1, Alpha>(run, chroma, alphaColumn);
    else if (wc == ws && hc == hs / 2)
        ConvertPixels<1, 2, Alpha>(run, chroma, alphaColumn);
    else if (wc == ws / 4 && hc == hs)
        ConvertPixels<4, 1, Alpha>(run, chroma, alphaColumn);
    else
        return false;
    return true;
}

}  // namespace

int ImageFilter_YuvToRgb(IMGFILTER_RUN *run, int uvGraph)
{
    if (ImageFilter_UseShaders())
        return ImageFilter_BackendResult(ImageFilter_Backend_YuvToRgb_Win(run, uvGraph));
    int ws = 0, hs = 0;
    if (ImageFilter_SourceSize(run, &ws, &hs) < 0)
        return -1;
    const bool alpha = run->Kind == NM_IMAGEFILTER_Y2UV2TORGB_RRA || run->Kind == NM_IMAGEFILTER_Y2UV1TORGB_RRA;
    RECT read = {run->SrcX1, run->SrcY1, run->SrcX2, run->SrcY2};
    if (alpha) {
        // The picture is the left half; the right half holds the alpha plane.
        if (run->SrcX1 != 0 || run->SrcY1 != 0 || run->SrcX2 != ws / 2 || run->SrcY2 != hs)
            return -1;
        read = {0, 0, ws, hs};
    }
    if (ImageFilter_PrepareCpuImages(run, 1, run->SrcX2 - run->SrcX1, run->SrcY2 - run->SrcY1, &read) < 0)
        return -1;
    // Kinds 13 and 15 carry no chroma graph (-1): only the renderer converts them.
    BASEIMG chroma;
    if (ImageFilter_ReadHandleImage(uvGraph, &chroma, nullptr) < 0) {
        ImageFilter_FreeCpuImages(run);
        return -1;
    }
    const bool served = alpha ? ConvertLayout<true>(run, chroma, ws, hs) : ConvertLayout<false>(run, chroma, ws, hs);
    FreeBaseImage(&chroma);
    if (!served) {
        ImageFilter_FreeCpuImages(run);
        return -1;
    }
    return ImageFilter_CommitCpuImages(run);
}

}  // namespace Nimbal
