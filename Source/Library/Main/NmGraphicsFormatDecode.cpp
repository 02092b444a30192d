// The renderers' device-format layouts and the read-back of one draw-target pixel.
#include "NmGraphicsFormatDecode.h"

#include <cstring>

namespace Nimbal {

namespace {

// The fraction dropped, as the float targets always read.
int ToLevel(float value)
{
    return value <= 0.0f ? 0 : value >= 1.0f ? 255 : int(value * 255.0f);
}

// A channel as a level: half or single floats, unsigned normalised integers of 8 or 16 bits
// (scaled in whole numbers, so that a 16-bit level n * 257 reads n); other widths read 0.
int ChannelLevel(const COLORFORMAT &format, const uint8_t *channel)
{
    if (format.ChannelBits == 8)
        return format.IsFloat ? 0 : channel[0];
    if (format.ChannelBits == 16) {
        uint16_t value;
        std::memcpy(&value, channel, 2);
        return format.IsFloat ? ToLevel(HalfToFloat(value)) : int(uint32_t(value) * 255u / 65535u);
    }
    if (format.ChannelBits == 32 && format.IsFloat) {
        float value;
        std::memcpy(&value, channel, 4);
        return ToLevel(value);
    }
    return 0;
}

}  // namespace

const COLORFORMAT *Graphics_FindDeviceFormat(const DEVICE_FORMAT_ROW *rows, const COLORFORMAT *records, size_t count,
                                             int format)
{
    for (size_t i = 0; i < count; i++)
        if (rows[i].Format == format)
            return &records[i];
    return nullptr;
}

void Graphics_ChannelFill(int channels, float fill[4])
{
    fill[0] = 0.0f;
    fill[1] = channels == 1 ? 1.0f : 0.0f;
    fill[2] = fill[3] = channels == 1 || channels == 2 ? 1.0f : 0.0f;
}

int Graphics_DecodeTargetPixel(const COLORFORMAT &format, const void *pixel, int channels)
{
    const auto *bytes = static_cast<const uint8_t *>(pixel);
    int red = 0, green = 0, blue = 0, alpha = 0;
    if (format.ChannelCount != 0) {
        const int step = format.ChannelBits / 8;
        int levels[3] = {255, 255, 255};
        for (int i = 0; i < format.ChannelCount && i < 3; i++)
            levels[i] = ChannelLevel(format, bytes + i * step);
        red = levels[0], green = levels[1], blue = levels[2];
    } else if (format.BitsPerPixel == 16 || format.BitsPerPixel == 32) {
        uint32_t value = 0;
        std::memcpy(&value, bytes, format.BitsPerPixel / 8);
        DecodeFormatColor(&format, value, &red, &green, &blue, &alpha);
    }
    if (channels == 1)
        green = 255;
    if (channels == 1 || channels == 2)
        blue = 255;
    return int(0xFF000000u | uint32_t(red) << 16 | uint32_t(green) << 8 | uint32_t(blue));
}

namespace {

// The locked pixels as Graphics_DecodeTargetPixel reads them, into a new image of a 32-bit
// layout with blue in the low byte and the fourth byte 0xFF.
int DecodeTargetImage(const BASEIMG &locked, int channels, int (*alloc)(int, int, BASEIMG *), BASEIMG *out)
{
    if (alloc(locked.Width, locked.Height, out) != 0)
        return -1;
    const int step = locked.Format.BytesPerPixel;
    for (int y = 0; y < locked.Height; y++) {
        const auto *from = static_cast<const uint8_t *>(locked.Pixels) + size_t(y) * size_t(locked.Pitch);
        auto *to = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(out->Pixels) + size_t(y) * size_t(out->Pitch));
        for (int x = 0; x < locked.Width; x++)
            to[x] = uint32_t(Graphics_DecodeTargetPixel(locked.Format, from + size_t(x) * size_t(step), channels));
    }
    return 0;
}

}  // namespace

int Graphics_TargetImageToColor(const BASEIMG &locked, int channels, BASEIMG *color)
{
    return DecodeTargetImage(locked, channels, AllocBaseImageA8R8G8B8, color);
}

int Graphics_ScreenImageToOpaque(const BASEIMG &locked, BASEIMG *opaque)
{
    return DecodeTargetImage(locked, 0, AllocBaseImageX8R8G8B8, opaque);
}

}  // namespace Nimbal
