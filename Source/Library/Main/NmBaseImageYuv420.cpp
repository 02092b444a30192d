// Studio-range 4:2:0 pictures (a luma plane and an interleaved U, V plane) to X8R8G8B8 through
// the limited-range tables, one chroma pair per 2 x 2 block: the movie players' CPU image.
#include "NmBaseImage.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Nimbal {

namespace {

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

int BaseImage_Yuv420PlanesToXrgb(const uint8_t *yPlane, int yPitch, const uint8_t *uvPlane, int uvPitch, int width,
                                 int height, BASEIMG *dest, int tablesOnly)
{
    auto *base = static_cast<uint8_t *>(dest->Pixels);
    if (base == nullptr)
        return -1;
    // Players wait for this every frame, so each block looks its chroma terms up once for its
    // four pixels. An odd last column or row, which has no whole block, keeps its bytes.
    for (int by = 0; by < height / 2; by++) {
        const uint8_t *uv = uvPlane + size_t(by) * size_t(uvPitch);
        const uint8_t *luma0 = yPlane + size_t(2 * by) * size_t(yPitch);
        const uint8_t *luma1 = luma0 + yPitch;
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

}  // namespace Nimbal
