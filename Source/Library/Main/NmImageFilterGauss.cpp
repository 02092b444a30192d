// Gaussian blur and down-scale. The blur is separable: across into a work image, then down into
// the destination, in 16.16 fixed point with the border pixels repeated; the down-scale is a
// box average over 2 x 2, 4 x 4 or 8 x 8 blocks.
#include "NmImageFilterPixel.h"

#include "NmCRuntime.h"
#include "NmMemory.h"

namespace Nimbal {

float GaussWeightTable[16];
float GaussWeightParam = -10000000.0f;
int GaussWeightPixelWidth = 0;

int ImageFilter_GaussKernelSize(int pixelWidth)
{
    return pixelWidth <= 8 ? 8 : pixelWidth <= 16 ? 16 : 32;
}

void ImageFilter_UpdateGaussWeights(int kernelSize, float param)
{
    const float moved = GaussWeightParam - param;
    if (!(moved > 0.0002f || moved < -0.0002f || kernelSize != GaussWeightPixelWidth))
        return;
    GaussWeightPixelWidth = kernelSize;
    GaussWeightParam = param;
    // The parameter is the variance: weight l is e^(-l² / (2 param)).
    const float variance = param > 1e-10f ? param : 1e-10f;
    const int taps = kernelSize / 2;
    float sum = 0.0f;
    for (int l = 0; l < taps; l++) {
        const float weight = FloatExp(float(l * l) * -0.5f / variance);
        GaussWeightTable[l] = weight;
        sum += l == 0 ? weight : 2.0f * weight;
    }
    for (int l = 0; l < taps; l++)
        GaussWeightTable[l] /= sum;
}

namespace {

// Weight l covers the distances 2l - 1 and 2l on each side with half its value each, so the
// sums of one tap are four bytes the same channel apart.
template <int Taps>
void AccumulateTaps(int32_t *__restrict sums, const uint8_t *const *minusOdd, const uint8_t *const *minusEven,
                    const uint8_t *const *plusOdd, const uint8_t *const *plusEven, const int *weights, int count)
{
    for (int i = 0; i < count; i++)
        sums[i] = 0;
    for (int l = 1; l < Taps; l++) {
        const uint8_t *__restrict a = minusOdd[l];
        const uint8_t *__restrict b = minusEven[l];
        const uint8_t *__restrict c = plusOdd[l];
        const uint8_t *__restrict d = plusEven[l];
        const int32_t weight = weights[l];
        for (int i = 0; i < count; i++)
            sums[i] += weight * (int32_t(a[i]) + b[i] + c[i] + d[i]);
    }
}

void FinishTaps(uint8_t *__restrict out, const uint8_t *__restrict centre, const int32_t *__restrict sums,
                int32_t weight0, int count)
{
    for (int i = 0; i < count; i++)
        out[i] = uint8_t((weight0 * centre[i] + (sums[i] >> 1)) >> 16);
}

template <int Taps>
void GaussPasses(const BASEIMG *src, BASEIMG *work, BASEIMG *dest, const int *weights, int32_t *sums,
                 uint8_t *padded)
{
    constexpr int kReach = 2 * (Taps - 1);
    const int width = src->Width, height = src->Height, bytes = width * 4;
    const uint8_t *minusOdd[Taps], *minusEven[Taps], *plusOdd[Taps], *plusEven[Taps];

    // Across: each row copied between repeats of its end pixels, so no tap needs a bound.
    uint8_t *centre = padded + kReach * 4;
    for (int l = 1; l < Taps; l++) {
        minusOdd[l] = centre - 4 * (2 * l - 1);
        minusEven[l] = centre - 8 * l;
        plusOdd[l] = centre + 4 * (2 * l - 1);
        plusEven[l] = centre + 8 * l;
    }
    for (int y = 0; y < height; y++) {
        const uint8_t *row = static_cast<const uint8_t *>(src->Pixels) + int64_t(y) * src->Pitch;
        for (int x = -kReach; x < width + kReach; x++) {
            const uint8_t *p = row + 4 * (x < 0 ? 0 : x >= width ? width - 1 : x);
            uint8_t *q = centre + 4 * x;
            q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = p[3];
        }
        AccumulateTaps<Taps>(sums, minusOdd, minusEven, plusOdd, plusEven, weights, bytes);
        FinishTaps(ImageFilter_Row(*work, y), centre, sums, weights[0], bytes);
    }

    // Down: whole rows at a time, the row indexes clamped once per tap.
    auto workRow = [work, height](int y) -> const uint8_t * {
        return ImageFilter_Row(*work, y < 0 ? 0 : y >= height ? height - 1 : y);
    };
    for (int y = 0; y < height; y++) {
        for (int l = 1; l < Taps; l++) {
            minusOdd[l] = workRow(y - 2 * l + 1);
            minusEven[l] = workRow(y - 2 * l);
            plusOdd[l] = workRow(y + 2 * l - 1);
            plusEven[l] = workRow(y + 2 * l);
        }
        AccumulateTaps<Taps>(sums, minusOdd, minusEven, plusOdd, plusEven, weights, bytes);
        FinishTaps(ImageFilter_Row(*dest, y), workRow(y), sums, weights[0], bytes);
    }
}

// The sum of a factor x factor block of every channel, shifted down: a truncating mean.
template <int Factor, int Shift>
void DownScaleImage(IMGFILTER_RUN *run)
{
    for (int y = 0; y < run->CpuHeight; y++) {
        uint8_t *d = ImageFilter_Row(run->DestImage, y);
        for (int x = 0; x < run->CpuWidth; x++, d += 4) {
            int sums[4] = {0, 0, 0, 0};
            for (int j = 0; j < Factor; j++) {
                const uint8_t *s = ImageFilter_Row(run->SrcImage, y * Factor + j) + 4 * x * Factor;
                for (int i = 0; i < Factor; i++, s += 4)
                    for (int c = 0; c < 4; c++)
                        sums[c] += s[c];
            }
            for (int c = 0; c < 4; c++)
                d[c] = uint8_t(sums[c] >> Shift);
        }
    }
}

}  // namespace

int ImageFilter_GaussBlurImages(const BASEIMG *src, BASEIMG *work, BASEIMG *dest, const int *weights, int taps)
{
    const int width = src->Width;
    if (width < 1 || src->Height < 1)
        return -1;
    // One row of sums and one padded row, shared by both passes.
    const size_t sumsBytes = size_t(width) * 4 * sizeof(int32_t);
    const size_t paddedBytes = (size_t(width) + 4 * 15) * 4;
    uint8_t *scratch = static_cast<uint8_t *>(NM_ALLOC(sumsBytes + paddedBytes));
    if (scratch == nullptr)
        return -1;
    int32_t *sums = reinterpret_cast<int32_t *>(scratch);
    uint8_t *padded = scratch + sumsBytes;
    switch (taps) {
    case 4: GaussPasses<4>(src, work, dest, weights, sums, padded); break;
    case 8: GaussPasses<8>(src, work, dest, weights, sums, padded); break;
    default: GaussPasses<16>(src, work, dest, weights, sums, padded); break;
    }
    NM_FREE(scratch);
    return 0;
}

int ImageFilter_Gauss(IMGFILTER_RUN *run, int pixelWidth, float param)
{
    const int size = ImageFilter_GaussKernelSize(pixelWidth);
    ImageFilter_UpdateGaussWeights(size, param);
    if (ImageFilter_UseShaders())
        return ImageFilter_BackendResult(ImageFilter_Backend_Gauss_Win(run, size, param, GaussWeightTable));
    const int taps = size / 2;
    int weights[16];
    for (int l = 0; l < taps; l++)
        weights[l] = int(GaussWeightTable[l] * 65536.0f);
    if (ImageFilter_PrepareCpuImages(run, 1, -1, -1, nullptr) < 0)
        return -1;
    if (param < 0.0000001f) {
        CopyBaseImageRect(0, 0, run->CpuWidth, run->CpuHeight, 0, 0, &run->SrcImage, &run->DestImage);
        return ImageFilter_CommitCpuImages(run);
    }
    BASEIMG work = {};
    const bool blurred = AllocBaseImageA8R8G8B8(run->CpuWidth, run->CpuHeight, &work) == 0 && work.Pixels != nullptr &&
                         ImageFilter_GaussBlurImages(&run->SrcImage, &work, &run->DestImage, weights, taps) == 0;
    FreeBaseImage(&work);
    if (!blurred) {
        // Nothing half-blurred reaches the destination.
        ImageFilter_FreeCpuImages(run);
        return -1;
    }
    return ImageFilter_CommitCpuImages(run);
}

int ImageFilter_DownScale(IMGFILTER_RUN *run, int factor)
{
    if (ImageFilter_UseShaders())
        return ImageFilter_BackendResult(ImageFilter_Backend_DownScale_Win(run, factor));
    const int width = (run->SrcX2 - run->SrcX1) / factor, height = (run->SrcY2 - run->SrcY1) / factor;
    // A rectangle smaller than one block reduces to nothing: nothing is written.
    if (width < 1 || height < 1)
        return 0;
    if (ImageFilter_PrepareCpuImages(run, 1, width, height, nullptr) < 0)
        return -1;
    switch (factor) {
    case 1: DownScaleImage<1, 0>(run); break;
    case 2: DownScaleImage<2, 2>(run); break;
    case 4: DownScaleImage<4, 4>(run); break;
    default: DownScaleImage<8, 6>(run); break;
    }
    return ImageFilter_CommitCpuImages(run);
}

}  // namespace Nimbal
