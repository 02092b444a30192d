// What the renderers share about their device formats: the CPU layout of each format from a
// table row, the colour of one pixel of a locked draw target read channel by channel, and what
// a graph of one or two channels shows.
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

// A graph of one or two channels shows full for the channels it lacks, whatever its device
// format holds there: one channel shows (red, 1, 1, 1), two (red, green, 1, 1). The renderers
// draw texel x (1 - fill) + fill; fill is 1.0 for each channel (red, green, blue, alpha) a graph
// of `channels` channels lacks, 0.0 for the others and for every channel of a colour graph (0).
void Graphics_ChannelFill(int channels, float fill[4]);

// One pixel of a draw target as 0xFF, red, green, blue: each channel of a channel format in
// turn (red first; green and blue read 1.0 in a format without them), a packed format through
// its masks. `channels` is what the target graph has (1 or 2; 0 all): the channels it lacks
// read full, as drawn, also from a device format that holds more. Alpha is not returned.
int Graphics_DecodeTargetPixel(const COLORFORMAT &format, const void *pixel, int channels = 0);

// The pixels of a locked draw target of `channels` channels as a new opaque A8R8G8B8 image
// that shows them as they are drawn, pixel for pixel as Graphics_DecodeTargetPixel reads them;
// 0, or -1 when there is no memory for it. Free it with FreeBaseImage.
int Graphics_TargetImageToColor(const BASEIMG &locked, int channels, BASEIMG *color);
// The pixels of a locked screen as a new X8R8G8B8 image (the fourth byte 0xFF): the screen
// is opaque whatever its device keeps in that byte. 0, or -1 when there is no memory for it.
int Graphics_ScreenImageToOpaque(const BASEIMG &locked, BASEIMG *opaque);

}  // namespace Nimbal
