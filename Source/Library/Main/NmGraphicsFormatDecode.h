// What the renderers share about their device formats: the CPU layout of each format from a
// table row, and the colour of one pixel of a locked draw target read channel by channel.
#pragma once

#include "NmBaseImage.h"

#include <cstddef>
#include <cstdint>

namespace Nimbal {

// A device format and the pixel layout it stands for: masks (Bits set) or channels.
struct DEVICE_FORMAT_ROW
{
    int Format;
    int Bits;
    uint32_t Red, Green, Blue, Alpha;
    int Channels, ChannelBits, IsFloat;
};

// The layouts of a renderer's table, one a row.
template <size_t N>
struct DEVICE_FORMAT_TABLE
{
    COLORFORMAT Records[N];
    explicit DEVICE_FORMAT_TABLE(const DEVICE_FORMAT_ROW (&rows)[N]) : Records{}
    {
        for (size_t i = 0; i < N; i++)
            InitColorFormatFromMasks(&Records[i], rows[i].Bits, rows[i].Red, rows[i].Green, rows[i].Blue,
                                     rows[i].Alpha, rows[i].Channels, rows[i].ChannelBits, rows[i].IsFloat);
    }
};

// The layout of a format of the table, or null for a format it does not list.
const COLORFORMAT *Graphics_FindDeviceFormat(const DEVICE_FORMAT_ROW *rows, const COLORFORMAT *records, size_t count,
                                             int format);

// One pixel of a draw target as 0xFF, red, green, blue: each channel of a channel format in
// turn (red first; green and blue read 1.0 in a format without them), a packed format through
// its masks. Alpha is not returned.
int Graphics_DecodeTargetPixel(const COLORFORMAT &format, const void *pixel);

}  // namespace Nimbal
