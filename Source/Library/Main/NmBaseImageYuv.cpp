// Movie frames in six YUV layouts: converted to X8R8G8B8 (full-range BT.601), or split into a
// luma plane and an interleaved U, V plane for a shader. The limited-range tables serve the
// movie module's own conversion; the two ranges differ on purpose.
#include "NmBaseImage_.h"

namespace Nimbal {

uint8_t YuvClampTable[1280];
int YuvYTable[256];
int YuvVToRTable[256];
int YuvUToGTable[256];
int YuvVToGTable[256];
int YuvUToBTable[256];

void BaseImage_BuildYuvTables()
{
    for (int i = 0; i < 1280; ++i)
        YuvClampTable[i] = static_cast<uint8_t>(i < 512 ? 0 : i > 767 ? 255 : i - 512);
    for (int i = 0; i < 256; ++i) {
        YuvYTable[i] = (i - 16) * 19070;
        YuvVToRTable[i] = (i - 128) * 26148;
        YuvUToGTable[i] = -(i - 128) * 6406;
        YuvVToGTable[i] = -(i - 128) * 13320;
        YuvUToBTable[i] = (i - 128) * 33062;
    }
}

namespace {

// One group of a layout: where its luma samples sit and its U and V, in frame bytes.
enum class Layout { NV11, NV12, YV12, YUY2, UYVY, YVYU };

inline uint8_t Clip(int t)
{
    return t < 0 ? 0 : t > 255 * 32768 ? 255 : static_cast<uint8_t>(t >> 15);
}

inline uint32_t ToX8R8G8B8(int y, int u, int v)
{
    const int yy = y * 32768, uu = u - 128, vv = v - 128;
    const uint32_t b = Clip(yy + 58064 * uu), g = Clip(yy - 11272 * uu - 23396 * vv), r = Clip(yy + 45940 * vv);
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// Visits every pixel a layout covers: visit(x, y, luma offset, u offset, v offset). Partial
// groups at the right and bottom edges are not visited.
template <class Visit>
void ForEachPixel(Layout layout, int width, int height, Visit visit)
{
    const int64_t w = width, h = height, plane = w * h;
    switch (layout) {
    case Layout::NV11:
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w / 4 * 4; ++x) {
                const int64_t c = plane + y * (w / 2) + (x / 4) * 2;
                visit(x, y, y * w + x, c, c + 1);
            }
        break;
    case Layout::NV12:
    case Layout::YV12:
        for (int64_t y = 0; y < h / 2 * 2; ++y)
            for (int64_t x = 0; x < w / 2 * 2; ++x) {
                if (layout == Layout::NV12) {
                    const int64_t c = plane + (y / 2) * w + (x / 2) * 2;
                    visit(x, y, y * w + x, c, c + 1);
                } else {
                    const int64_t c = (y / 2) * (w / 2) + x / 2;
                    visit(x, y, y * w + x, plane + plane / 4 + c, plane + c);
                }
            }
        break;
    default: {
        // Packed: four bytes per pair of pixels.
        const int yAt[2] = {layout == Layout::UYVY ? 1 : 0, layout == Layout::UYVY ? 3 : 2};
        const int uAt = layout == Layout::YUY2 ? 1 : layout == Layout::UYVY ? 0 : 3;
        const int vAt = layout == Layout::YUY2 ? 3 : layout == Layout::UYVY ? 2 : 1;
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w / 2 * 2; ++x) {
                const int64_t pair = y * 2 * w + (x / 2) * 4;
                visit(x, y, pair + yAt[x % 2], pair + uAt, pair + vAt);
            }
        break;
    }
    }
}

int ToX8R8G8B8Image(Layout layout, const uint8_t *frame, int width, int height, BASEIMG *dest)
{
    // The destination must hold the whole frame.
    if (width < 0 || height < 0 || !dest->Pixels || dest->Width < width || dest->Height < height ||
        dest->Format.BytesPerPixel != 4)
        return -1;
    ForEachPixel(layout, width, height, [&](int64_t x, int64_t y, int64_t luma, int64_t u, int64_t v) {
        WriteU32(PixelRow(dest->Pixels, dest->Pitch, int(y)) + x * 4, ToX8R8G8B8(frame[luma], frame[u], frame[v]));
    });
    return 0;
}

// Chroma plane offset of the pair serving pixel (x, y).
int64_t ChromaAt(Layout layout, int64_t width, int64_t x, int64_t y)
{
    switch (layout) {
    case Layout::NV11: return y * (width / 2) + (x / 4) * 2;
    case Layout::NV12:
    case Layout::YV12: return (y / 2) * width + (x / 2) * 2;
    default: return y * width + (x / 2) * 2;
    }
}

int ToPlanes(Layout layout, const uint8_t *frame, int width, int height, uint8_t *yPlane, uint8_t *uvPlane)
{
    if (width < 0 || height < 0)
        return 0;
    ForEachPixel(layout, width, height, [&](int64_t x, int64_t y, int64_t luma, int64_t u, int64_t v) {
        yPlane[y * width + x] = frame[luma];
        const int64_t c = ChromaAt(layout, width, x, y);
        uvPlane[c] = frame[u];
        uvPlane[c + 1] = frame[v];
    });
    return 0;
}

}  // namespace

#define NM_YUV_LAYOUT(name)                                                                                     \
    int YuvFrame_##name##ToX8R8G8B8(const uint8_t *frame, int width, int height, BASEIMG *dest)                 \
    {                                                                                                           \
        return ToX8R8G8B8Image(Layout::name, frame, width, height, dest);                                       \
    }                                                                                                           \
    int YuvFrame_##name##ToPlanes(const uint8_t *frame, int width, int height, uint8_t *yPlane, uint8_t *uvPlane) \
    {                                                                                                           \
        return ToPlanes(Layout::name, frame, width, height, yPlane, uvPlane);                                   \
    }

NM_YUV_LAYOUT(NV11)
NM_YUV_LAYOUT(NV12)
NM_YUV_LAYOUT(YV12)
NM_YUV_LAYOUT(YUY2)
NM_YUV_LAYOUT(UYVY)
NM_YUV_LAYOUT(YVYU)

#undef NM_YUV_LAYOUT

}  // namespace Nimbal
