// The Theora player's CPU image: a stock converted to 32-bit XRGB, 4:2:0 pictures through the
// base-image module's YUV tables, any other subsampling in single precision.
#include "NmUseCLibOggTheora_.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Nimbal {

namespace {

inline uint8_t FloatChannel(float value)
{
    const int v = int(value);  // truncated toward zero
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The 2 x 2 blocks of one block row from column `x` to `end` (even), one table lookup per term.
void TableBlocks(const uint8_t *uv, const uint8_t *luma0, const uint8_t *luma1, uint32_t *out0, uint32_t *out1,
                 int x, int end)
{
    for (; x < end; x += 2) {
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

#if defined(__SSE2__)
// Four entries of a term table, picked by the samples `step` bytes apart from `at`.
inline __m128i Terms4(const int *table, const uint8_t *at, int step)
{
    return _mm_setr_epi32(table[at[0]], table[at[step]], table[at[2 * step]], table[at[3 * step]]);
}

// A chroma term of four blocks for the eight pixels they cover: pixels 0-3, then 4-7.
struct PixelTerms {
    __m128i Low, High;
    explicit PixelTerms(__m128i perBlock)
        : Low(_mm_unpacklo_epi32(perBlock, perBlock)), High(_mm_unpackhi_epi32(perBlock, perBlock))
    {
    }
};

// One channel of eight pixels: the table path's sum and arithmetic shift, as eight 16-bit lanes.
// A shifted sum lies within -277 .. 534, so the signed pack keeps it whole.
inline __m128i Channel8(__m128i luma0, __m128i luma1, const PixelTerms &terms)
{
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(luma0, terms.Low), 14),
                           _mm_srai_epi32(_mm_add_epi32(luma1, terms.High), 14));
}

// Eight pixels of one row. The unsigned pack clamps each channel to 0 .. 255, which is all the
// clamp table does for the indices the sums reach.
inline void Row8(const uint8_t *luma, uint32_t *out, const PixelTerms &blue, const PixelTerms &green,
                 const PixelTerms &red)
{
    const __m128i y0 = Terms4(YuvYTable, luma, 1), y1 = Terms4(YuvYTable, luma + 4, 1);
    const __m128i bg = _mm_packus_epi16(Channel8(y0, y1, blue), Channel8(y0, y1, green));
    const __m128i ra = _mm_packus_epi16(Channel8(y0, y1, red), _mm_set1_epi16(255));
    const __m128i bgPairs = _mm_unpacklo_epi8(bg, _mm_unpackhi_epi64(bg, bg));
    const __m128i raPairs = _mm_unpacklo_epi8(ra, _mm_unpackhi_epi64(ra, ra));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi16(bgPairs, raPairs));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4), _mm_unpackhi_epi16(bgPairs, raPairs));
}

// Four blocks (eight columns) at a time; returns the first column left to the table loop.
int WideBlocks(const uint8_t *uv, const uint8_t *luma0, const uint8_t *luma1, uint32_t *out0, uint32_t *out1,
               int end)
{
    int x = 0;
    for (; x + 8 <= end; x += 8) {
        // U is each pair's first byte, V its second.
        const uint8_t *u = uv + x, *v = uv + x + 1;
        const PixelTerms blue(Terms4(YuvUToBTable, u, 2));
        const PixelTerms green(_mm_add_epi32(Terms4(YuvUToGTable, u, 2), Terms4(YuvVToGTable, v, 2)));
        const PixelTerms red(Terms4(YuvVToRTable, v, 2));
        Row8(luma0 + x, out0 + x, blue, green, red);
        Row8(luma1 + x, out1 + x, blue, green, red);
    }
    return x;
}
#endif

}  // namespace

int TheoraMovie_ConvertStock(const THEORA_FRAME_STOCK *s, BASEIMG *dest)
{
    return TheoraMovie_ConvertStockVia(s, dest, 0);
}

int TheoraMovie_ConvertStockVia(const THEORA_FRAME_STOCK *s, BASEIMG *dest, int tablesOnly)
{
    const int width = s->YWidth < dest->Width ? s->YWidth : dest->Width;
    const int height = s->YHeight < dest->Height ? s->YHeight : dest->Height;
    auto *base = static_cast<uint8_t *>(dest->Pixels);
    if (base == nullptr || s->UVWidth <= 0 || s->UVHeight <= 0)
        return -1;
    if (s->YWidth == 2 * s->UVWidth && s->YHeight == 2 * s->UVHeight) {
        // 4:2:0: one chroma pair per 2 x 2 block. The caller waits for this every frame, so each
        // block looks its chroma terms up once for its four pixels.
        for (int by = 0; by < height / 2; by++) {
            const uint8_t *uv = s->UVPlane + size_t(by) * size_t(s->UVPitch);
            const uint8_t *luma0 = s->YPlane + size_t(2 * by) * size_t(s->YPitch);
            const uint8_t *luma1 = luma0 + s->YPitch;
            auto *out0 = reinterpret_cast<uint32_t *>(base + size_t(2 * by) * size_t(dest->Pitch));
            auto *out1 = reinterpret_cast<uint32_t *>(base + size_t(2 * by + 1) * size_t(dest->Pitch));
            int x = 0;
#if defined(__SSE2__)
            if (!tablesOnly)
                x = WideBlocks(uv, luma0, luma1, out0, out1, width & ~1);
#else
            (void)tablesOnly;
#endif
            TableBlocks(uv, luma0, luma1, out0, out1, x, width & ~1);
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

}  // namespace Nimbal
