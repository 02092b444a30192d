// Image files for the loader tests, built in the test: BMP, TGA, DDS, raw BGRA and NBIM byte
// by byte, and JPEG, PNG and TIFF files written by their libraries.
#pragma once

#include "NmBaseImage.h"

#include <cstdint>
#include <vector>

namespace NimbalTest {

using Bytes = std::vector<uint8_t>;

struct BmpLayout
{
    int Bits = 24;
    int Compression = 0;
    int Width = 1, Height = 1;
    uint32_t HeaderSize = 40;
    Bytes Table;            // colour table or masks, placed after the info header
    Bytes Data;             // pixel data
};
// File header, info header of HeaderSize bytes, table, pixel data.
Bytes MakeBmp(const BmpLayout &layout);

struct TgaLayout
{
    uint8_t Type = 2;
    int Width = 2, Height = 2;
    uint8_t Depth = 24;
    uint8_t Descriptor = 0x20;   // top-down
    uint8_t IdLength = 0;
    uint16_t MapFirst = 0, MapLength = 0;
    uint8_t MapBits = 0;
    Bytes Map, Data;
    bool Footer = false;
    uint16_t OriginX = 0;
};
Bytes MakeTga(const TgaLayout &layout);

constexpr uint32_t DdsCode(const char *s)
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

struct DdsLayout
{
    uint32_t Width = 4, Height = 4;
    uint32_t Flags = 0x1007, Pitch = 0, MipCount = 0;
    uint32_t PixelFlags = 0x40, FourCC = 0, BitCount = 32;
    uint32_t Masks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    uint32_t Caps = 0x1000, Caps2 = 0;
    Bytes Extension;   // after the header ("DX10")
    size_t DataBytes = 0;   // of a byte pattern
};
Bytes MakeDds(const DdsLayout &layout);

Bytes MakeRawBgra(uint32_t depthTag, int32_t width, int32_t height, const Bytes &samples);
// The NBIM dump of an image record and its data (the data size may be stated otherwise).
Bytes MakeNbim(const Nimbal::BASEIMG &image, const Bytes &data, uint64_t statedSize);

// 1 grey, 2 (unknown colour space), 3 RGB, 4 CMYK components of a sample pattern.
struct JpegKind
{
    int Components;
    bool Progressive;
};
Bytes WriteJpeg(const JpegKind &kind, int width, int height);

// A 13 x 9 PNG of the colour type and depth; the first two pixels of each row take the
// transparent key (grey 3, or RGB 3, 3, 3, as far as the depth holds it; at depth 16 the key
// is 0x03FF and the second pixel 0x0300, which shares only its high byte).
struct PngKind
{
    int ColorType, Depth;
    bool Transparency;
};
Bytes MakeTestPng(const PngKind &kind, bool interlaced);

// The sample of channel c at (x, y) in WriteTiff's pictures.
inline uint8_t TiffSample(int x, int y, int c) { return uint8_t(x * 11 + y * 7 + c * 50); }
// A w x h deflated TIFF of `samples` channels (1 grey, 3 RGB, 4 RGBA with associated alpha) in
// strips of rowsPerStrip, written by libtiff through a file in the working folder.
Bytes WriteTiff(int width, int height, int samples, uint32_t rowsPerStrip);

// A TIFF of any layout, written by libtiff through a file in the working folder, of the
// pattern TiffLayoutArgb gives.
struct TiffLayout
{
    int Width = 37, Height = 29;
    int Samples = 3;           // 1 grey or palette index, 3 RGB, 4 RGBA with associated alpha
    int Bits = 8;              // 1 (grey), 8 or 16
    bool Palette = false;      // 8-bit indices into a 16-bit colour map
    bool Planar = false;       // each sample in a plane of its own
    uint16_t Compression = 1;  // a libtiff COMPRESSION_ value; JPEG is written as YCbCr
    uint32_t RowsPerStrip = 8; // strips, unless Tile is set
    uint32_t Tile = 0;         // tile side (a multiple of 16)
    int SubImages = 0;         // reduced images after the first, reached through its sub-directory tag
};
Bytes WriteTiff(const TiffLayout &layout);
// The A8R8G8B8 value the layout's file holds at (x, y), as the library turns it into RGBA.
uint32_t TiffLayoutArgb(const TiffLayout &layout, int x, int y);

// The picture (w x h pixels of 0xAARRGGBB) encoded by the platform's encoder of the container
// format, through the base-image module's imaging factory; empty when that fails.
Bytes EncodeWithPlatform(const GUID &container, int width, int height, const std::vector<uint32_t> &argb);

}  // namespace NimbalTest
