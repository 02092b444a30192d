// The Theora player's CPU image: a stock converted to 32-bit XRGB, 4:2:0 pictures through the
// base-image module's table conversion, any other subsampling in single precision.
#include "NmUseCLibOggTheora_.h"

namespace Nimbal {

namespace {

inline uint8_t FloatChannel(float value)
{
    const int v = int(value);  // truncated toward zero
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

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
    if (s->YWidth == 2 * s->UVWidth && s->YHeight == 2 * s->UVHeight)
        return BaseImage_Yuv420PlanesToXrgb(s->YPlane, s->YPitch, s->UVPlane, s->UVPitch, width, height, dest,
                                            tablesOnly);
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
