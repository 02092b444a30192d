// Texture formats: the 49 engine texture formats, the pixel layout each one stands for on the
// CPU, and the choice of one for a graph's storage description.
#include "NmGraphics.h"

namespace Nimbal {

namespace {

// How a row of the table is built: from masks (Bits set) or as a channel format.
struct TEXTURE_FORMAT_ROW
{
    int Bits;
    uint32_t Red, Green, Blue, Alpha;
    int Channels, ChannelBits, Float;
    int Kind;               // block kinds keep the A8R8G8B8 layout they decode to
    int KindBits;           // bits per pixel of a block kind
};

constexpr TEXTURE_FORMAT_ROW kA8R8G8B8 = {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, 0, 0, 0};
constexpr TEXTURE_FORMAT_ROW kX8R8G8B8 = {32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0, 0, 0};
constexpr TEXTURE_FORMAT_ROW kR5G6B5 = {16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0, 0, 0};
constexpr TEXTURE_FORMAT_ROW kNone = {};

constexpr TEXTURE_FORMAT_ROW Channels(int count, int bits, int isFloat)
{
    return {0, 0, 0, 0, 0, count, bits, isFloat, 0, 0};
}

constexpr TEXTURE_FORMAT_ROW Block(int kind)
{
    return {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, 0, kind, kind == 1 ? 4 : 8};
}

// Rows 24-34 and their drawable twins 38-48.
#define NM_CHANNEL_ROWS                                                                                       \
    Channels(4, 16, 0), Channels(4, 16, 1), Channels(4, 32, 1), Channels(1, 8, 0), Channels(1, 16, 0),         \
        Channels(1, 16, 1), Channels(1, 32, 1), Channels(2, 8, 0), Channels(2, 16, 0), Channels(2, 16, 1),     \
        Channels(2, 32, 1)

constexpr TEXTURE_FORMAT_ROW kTextureFormatRows[kTextureFormatCount] = {
    // 0-5: palette textures, whose layout the renderer keeps
    kNone, kNone, kNone, kNone, kNone, kNone,
    // 6-11: colour, with alpha, with alpha test
    kR5G6B5, kX8R8G8B8,
    {16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0, 0, 0, 0},
    kA8R8G8B8,
    {16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0, 0, 0, 0},
    kA8R8G8B8,
    // 12-22: block-compressed kinds 1-11
    Block(1), Block(2), Block(3), Block(4), Block(5), Block(6), Block(7), Block(8), Block(9), Block(10), Block(11),
    // 23: never chosen
    kNone,
    // 24-34: channel formats
    NM_CHANNEL_ROWS,
    // 35-37: drawable colour
    kR5G6B5, kX8R8G8B8, kA8R8G8B8,
    // 38-48: drawable channel formats
    NM_CHANNEL_ROWS,
};
#undef NM_CHANNEL_ROWS

COLORFORMAT TextureFormats[kTextureFormatCount];
bool TextureFormatsBuilt = false;

void BuildTextureFormats()
{
    for (int i = 0; i < kTextureFormatCount; i++) {
        const TEXTURE_FORMAT_ROW &row = kTextureFormatRows[i];
        COLORFORMAT &format = TextureFormats[i];
        if (row.Bits == 0 && row.Channels == 0)
            continue;
        InitColorFormatFromMasks(&format, row.Bits, row.Red, row.Green, row.Blue, row.Alpha, row.Channels,
                                 row.ChannelBits, row.Float);
        if (row.Kind != 0) {
            format.Kind = uint8_t(row.Kind);
            format.BitsPerPixel = uint8_t(row.KindBits);
        }
    }
    TextureFormatsBuilt = true;
}

// A channel request is small when its bits per channel (or, without them, its total bit
// depth) stay below the threshold of its kind.
bool SmallChannelRequest(const GRAPH_FORMAT_DESC *d, int integerDepthLimit, int floatDepthLimit)
{
    if (d->BitsPerChannel != 0)
        return d->BitsPerChannel < (d->FloatChannels ? 32 : 16);
    return d->ColorBitDepth < (d->FloatChannels ? floatDepthLimit : integerDepthLimit);
}

}  // namespace

const COLORFORMAT *Graphics_Image_GetTextureFormatByIndex(int index)
{
    if (index < 0 || index >= kTextureFormatCount)
        return nullptr;
    if (!TextureFormatsBuilt)
        BuildTextureFormats();
    return &TextureFormats[index];
}

int Graphics_Image_ChooseTextureFormat(const GRAPH_FORMAT_DESC *d)
{
    if (d->CompressedKind >= 1 && d->CompressedKind <= 11)
        return 11 + d->CompressedKind;
    if (d->ChannelCount == 1) {
        const bool small = SmallChannelRequest(d, 16, 32);
        if (d->Drawable)
            return d->FloatChannels ? (small ? 43 : 44) : (small ? 41 : 42);
        return d->FloatChannels ? (small ? 29 : 30) : (small ? 27 : 28);
    }
    if (d->ChannelCount == 2) {
        const bool small = SmallChannelRequest(d, 32, 64);
        if (d->Drawable)
            return d->FloatChannels ? (small ? 47 : 48) : (small ? 45 : 46);
        return d->FloatChannels ? (small ? 33 : 34) : (small ? 31 : 32);
    }
    if (d->ColorBitDepth == 4)
        return d->AlphaChannel ? 2 : d->AlphaTest ? 4 : 0;
    if (d->ColorBitDepth == 8)
        return d->AlphaChannel ? 3 : d->AlphaTest ? 5 : 1;
    // Four-channel float: half floats while the request stays below 32 bits a channel.
    const int floatIndex = d->BitsPerChannel != 0 ? (d->BitsPerChannel < 32 ? 0 : 1) : (d->ColorBitDepth < 128 ? 0 : 1);
    if (d->Drawable) {
        if (d->FloatChannels)
            return 39 + floatIndex;
        if (d->BitsPerChannel > 8)
            return 38;
        if (d->AlphaChannel || d->AlphaTest)
            return 37;
        return d->ColorBitDepth == 16 ? 35 : 36;
    }
    if (d->FloatChannels)
        return 25 + floatIndex;
    if (d->BitsPerChannel > 8)
        return 24;
    const int base = d->AlphaChannel ? 8 : d->AlphaTest ? 10 : 6;
    return base + (d->ColorBitDepth == 16 ? 0 : 1);
}

const COLORFORMAT *GetTextureFormatDesc(int alpha, int alphaTest, int bits32, int drawable)
{
    GRAPH_FORMAT_DESC desc = {};
    desc.AlphaChannel = uint8_t(alpha != 0);
    desc.AlphaTest = uint8_t(alphaTest != 0);
    desc.ColorBitDepth = uint8_t(bits32 ? 32 : 16);
    desc.Drawable = uint8_t(drawable != 0);
    return Graphics_Image_GetTextureFormatByIndex(Graphics_Image_ChooseTextureFormat(&desc));
}

}  // namespace Nimbal
