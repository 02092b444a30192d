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

// One chroma pixel serves blocks of BlockX x BlockY source pixels: the chroma of a pixel is
// the one under it in the source, (x1 + x) / block, and past an odd edge the last chroma column
// or row serves the rest.
template <int BlockX, int BlockY, bool Alpha>
void ConvertPixels(IMGFILTER_RUN *run, BASEIMG &chroma, int alphaColumn)
{
    const int chromaWidth = chroma.Width, chromaHeight = chroma.Height;
    const int x1 = run->SrcX1, y1 = run->SrcY1;
    for (int y = 0; y < run->CpuHeight; y++) {
        const int sy = (y1 + y) / BlockY;
        const int cy = sy < chromaHeight ? sy : chromaHeight - 1;
        const uint8_t *luma = ImageFilter_Row(run->SrcImage, y);
        const uint8_t *chromaRow = ImageFilter_Row(chroma, cy);
        uint8_t *d = ImageFilter_Row(run->DestImage, y);
        // Each run of pixels that shares one chroma pixel, the first one cut by the rectangle.
        for (int x0 = 0; x0 < run->CpuWidth;) {
            const int sx = (x1 + x0) / BlockX;
            const int cx = sx < chromaWidth ? sx : chromaWidth - 1;
            const uint8_t *c = chromaRow + 4 * cx;
            const int u = c[PX_B] - 128, v = c[PX_G] - 128;
            const int blue = u * kBlueU, green = u * kGreenU + v * kGreenV, red = v * kRedV;
            int alpha = 0;
            if (Alpha) {
                const int ax = cx + chromaWidth / 2 < chromaWidth ? cx + chromaWidth / 2 : chromaWidth - 1;
                alpha = (chromaRow[4 * ax + PX_G] - 128) * kRedV;
            }
            const int blockEnd = (sx + 1) * BlockX - x1;
            const int x2 = blockEnd < run->CpuWidth ? blockEnd : run->CpuWidth;
            for (int x = x0; x < x2; x++) {
                const int yf = luma[4 * x + PX_B] * 32768;
                uint8_t *p = d + 4 * x;
                p[PX_B] = Clamp15(yf + blue);
                p[PX_G] = Clamp15(yf - green);
                p[PX_R] = Clamp15(yf + red);
                p[PX_A] = Alpha ? Clamp15(luma[4 * (x + alphaColumn) + PX_B] * 32768 + alpha) : 255;
            }
            x0 = x2;
        }
    }
}

template <bool Alpha>
bool ConvertLayout(IMGFILTER_RUN *run, BASEIMG &chroma, int sourceWidth, int sourceHeight)
{
    const int alphaColumn = sourceWidth / 2;
    const int bx = ImageFilter_ChromaBlock(sourceWidth, chroma.Width);
    const int by = ImageFilter_ChromaBlock(sourceHeight, chroma.Height);
    switch (bx * 10 + by) {
    case 11: ConvertPixels<1, 1, Alpha>(run, chroma, alphaColumn); return true;
    case 22: ConvertPixels<2, 2, Alpha>(run, chroma, alphaColumn); return true;
    case 21: ConvertPixels<2, 1, Alpha>(run, chroma, alphaColumn); return true;
    case 12: ConvertPixels<1, 2, Alpha>(run, chroma, alphaColumn); return true;
    case 41: ConvertPixels<4, 1, Alpha>(run, chroma, alphaColumn); return true;
    default: return false;
    }
}

}  // namespace

int ImageFilter_ChromaBlock(int sourceSide, int chromaSide)
{
    if (chromaSide < 1)
        return 0;
    return chromaSide == sourceSide ? 1 : chromaSide == sourceSide / 2 ? 2 : chromaSide == sourceSide / 4 ? 4 : 0;
}

int ImageFilter_YuvChromaPlace(const IMGFILTER_RUN *run, int chroma, float place[2][4])
{
    int ws = 0, hs = 0, wc = 0, hc = 0, tws = 0, ths = 0, twc = 0, thc = 0;
    if (ImageFilter_SourceSize(run, &ws, &hs) < 0 || QueryImageSize(chroma, &wc, &hc) < 0 ||
        QueryImageTextureSize(run->SrcHandle, &tws, &ths) < 0 || QueryImageTextureSize(chroma, &twc, &thc) < 0 ||
        tws < 1 || ths < 1 || twc < 1 || thc < 1)
        return -1;
    const int bx = ImageFilter_ChromaBlock(ws, wc), by = ImageFilter_ChromaBlock(hs, hc);
    if (bx == 0 || by == 0)
        return -1;
    place[0][0] = float(tws) / float(bx);
    place[0][1] = float(ths) / float(by);
    place[0][2] = float(ws) / float(2 * tws);
    place[0][3] = float(wc / 2) / float(twc);
    place[1][0] = float(wc - 1);
    place[1][1] = float(hc - 1);
    place[1][2] = 1.0f / float(twc);
    place[1][3] = 1.0f / float(thc);
    return 0;
}

float ImageFilter_YuvRightHalf(const IMGFILTER_RUN *run)
{
    int ws = 0, hs = 0, tws = 0, ths = 0;
    if (ImageFilter_SourceSize(run, &ws, &hs) < 0 || QueryImageTextureSize(run->SrcHandle, &tws, &ths) < 0 || tws < 1)
        return 0.5f;
    return float(ws) / float(2 * tws);
}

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
