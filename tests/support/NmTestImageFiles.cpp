/*
 * Builds image files in memory for the loader tests. BMP, TGA, DDS, raw BGRA and NBIM are put
 * together field by field at fixed offsets, and JPEG and PNG come from libjpeg and libpng writing
 * into memory. TIFF comes from libtiff writing written.tif in the working folder, which is then
 * read back, so two TIFF writes must not overlap. EncodeWithPlatform uses the imaging factory the
 * base-image module keeps.
 */
#include "NmTestImageFiles.h"

#include "NmTestFiles.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <objbase.h>
#include <wincodec.h>

#include <jpeglib.h>
#include <tiffio.h>

namespace NimbalTest {

namespace {

// Appends the bytes of v as they lie in memory, which on the platform's processors is
// little-endian, the order these formats store their fields in.
template <class T>
void Append(Bytes &b, T v)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
    b.insert(b.end(), p, p + sizeof(T));
}

// The libpng write callback: the io pointer is the vector handed to png_set_write_fn, so the
// encoded bytes collect there.
void AppendPng(png_structp png, png_bytep data, png_size_t length)
{
    auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

}  // namespace

Bytes MakeBmp(const BmpLayout &s)
{
    // The pixel data follows the 14-byte file header, the info header and the table. With the
    // defaults this is 14 + 40 + 0 = 54, and the stated file size is 54 plus the data.
    const size_t offset = 14 + s.HeaderSize + s.Table.size();
    Bytes b(offset);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, uint32_t(offset + s.Data.size()));
    Put32(b, 10, uint32_t(offset));
    Put32(b, 14, s.HeaderSize);
    // Smaller headers get only their size; the bytes after it stay zero.
    if (s.HeaderSize >= 40) {
        Put32(b, 18, uint32_t(s.Width));
        Put32(b, 22, uint32_t(s.Height));
        Put16(b, 26, 1);
        Put16(b, 28, uint16_t(s.Bits));
        Put32(b, 30, uint32_t(s.Compression));
    }
    std::memcpy(&b[14 + s.HeaderSize], s.Table.data(), s.Table.size());
    b.insert(b.end(), s.Data.begin(), s.Data.end());
    return b;
}

Bytes MakeTga(const TgaLayout &s)
{
    Bytes b(18);
    b[0] = s.IdLength;
    // The colour-map type is 1 only when a map length is given. The 16-bit fields are copied in
    // memory order, and the Y origin at bytes 10 and 11 stays zero.
    b[1] = s.MapLength ? 1 : 0;
    b[2] = s.Type;
    std::memcpy(&b[3], &s.MapFirst, 2);
    std::memcpy(&b[5], &s.MapLength, 2);
    b[7] = s.MapBits;
    std::memcpy(&b[8], &s.OriginX, 2);
    const uint16_t w = uint16_t(s.Width), h = uint16_t(s.Height);
    std::memcpy(&b[12], &w, 2);
    std::memcpy(&b[14], &h, 2);
    b[16] = s.Depth;
    b[17] = s.Descriptor;
    b.insert(b.end(), s.IdLength, 'x');
    b.insert(b.end(), s.Map.begin(), s.Map.end());
    b.insert(b.end(), s.Data.begin(), s.Data.end());
    // The footer is two zeroed 4-byte offsets and then the 18-byte signature, whose last byte is
    // the string's terminating zero.
    if (s.Footer) {
        const Bytes footer(8, 0);
        b.insert(b.end(), footer.begin(), footer.end());
        const char signature[18] = "TRUEVISION-XFILE.";
        b.insert(b.end(), signature, signature + 18);
    }
    return b;
}

Bytes MakeDds(const DdsLayout &s)
{
    Bytes b(128);
    std::memcpy(b.data(), "DDS ", 4);
    // 124 is the header size after the four-byte magic, so the data starts at 128. The 32 at
    // offset 76 is the pixel-format block's size.
    Put32(b, 4, 124);
    Put32(b, 8, s.Flags);
    Put32(b, 12, s.Height);
    Put32(b, 16, s.Width);
    Put32(b, 20, s.Pitch);
    Put32(b, 28, s.MipCount);
    Put32(b, 76, 32);
    Put32(b, 80, s.PixelFlags);
    Put32(b, 84, s.FourCC);
    Put32(b, 88, s.BitCount);
    for (int i = 0; i < 4; ++i)
        Put32(b, 92 + 4 * i, s.Masks[i]);
    Put32(b, 108, s.Caps);
    Put32(b, 112, s.Caps2);
    // Extension bytes come first, then DataBytes of the pattern 1, 8, 15, and so on (i * 7 + 1,
    // cut to a byte).
    Bytes tail = s.Extension;
    for (size_t i = 0; i < s.DataBytes; ++i)
        tail.push_back(uint8_t(i * 7 + 1));
    b.resize(128 + tail.size());
    std::copy(tail.begin(), tail.end(), b.begin() + 128);
    return b;
}

Bytes MakeRawBgra(uint32_t tag, int32_t w, int32_t h, const Bytes &samples)
{
    Bytes b = {'B', 'G', 'R', 'A'};
    Append(b, tag);
    Append(b, w);
    Append(b, h);
    b.insert(b.end(), samples.begin(), samples.end());
    return b;
}

Bytes MakeNbim(const Nimbal::BASEIMG &img, const Bytes &data, uint64_t statedSize)
{
    const Nimbal::COLORFORMAT &f = img.Format;
    Bytes b = {'N', 'B', 'I', 'M'};
    for (int32_t v : {img.Width, img.Height, img.Pitch, img.MipCount, img.ImageCount})
        Append(b, v);
    // The data offset is not known until the format fields are written, so four zero bytes hold
    // its place and are patched below.
    const size_t offsetAt = b.size();
    Append(b, uint32_t(0));
    Append(b, statedSize);
    for (uint8_t v : {f.Kind, f.ChannelCount, f.ChannelBits, f.IsFloat, f.BytesPerPixel})
        b.push_back(v);
    // Only a kind-0 format with no channel description carries its bit layout and masks. At 8 bits
    // per pixel or fewer it also carries the palette limit and 4 << bits bytes of palette: 1024
    // bytes at 8 bits, 64 at 4.
    if (f.Kind == 0 && (f.ChannelBits == 0 || f.ChannelCount == 0)) {
        for (uint8_t v : {f.BitsPerPixel, f.UnusedShift, f.UnusedWidth, f.RedWidth, f.GreenWidth, f.BlueWidth,
                          f.AlphaWidth, f.RedShift, f.GreenShift, f.BlueShift, f.AlphaShift})
            b.push_back(v);
        for (uint32_t v : {f.RedMask, f.GreenMask, f.BlueMask, f.AlphaMask, f.UnusedMask})
            Append(b, v);
        if (f.BitsPerPixel <= 8) {
            Append(b, f.MaxPaletteIndex);
            b.insert(b.end(), &f.Palette[0][0], &f.Palette[0][0] + (4 << f.BitsPerPixel));
        }
    }
    // With no layout block the data starts at 4 + 20 + 4 + 8 + 5 = 41.
    const uint32_t offset = uint32_t(b.size());
    std::memcpy(&b[offsetAt], &offset, 4);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes WriteJpeg(const JpegKind &j, int w, int h)
{
    jpeg_compress_struct c = {};
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // jpeg_mem_dest allocates the output buffer and fills in out and size when compression
    // finishes; the bytes are copied out before the buffer is freed.
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = j.Components;
    c.in_color_space = j.Components == 1 ? JCS_GRAYSCALE : j.Components == 3 ? JCS_RGB
                       : j.Components == 4 ? JCS_CMYK : JCS_UNKNOWN;
    jpeg_set_defaults(&c);
    // Two components have no colour space of their own. After jpeg_set_defaults the file's colour
    // space is set to unknown too, so the components are stored unconverted.
    if (j.Components == 2)
        jpeg_set_colorspace(&c, JCS_UNKNOWN);
    jpeg_set_quality(&c, 85, TRUE);
    if (j.Progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(size_t(w) * j.Components);
    // Each row is a pattern of sample index, row and channel. On row 0 of an RGB file, the green
    // of pixel 1 (index 4) is 4 * 9 + 60 = 96.
    for (int y = 0; y < h; ++y) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = JSAMPLE((i * 9 + y * 17 + (i % j.Components) * 60) & 0xFF);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    Bytes file(out, out + size);
    jpeg_destroy_compress(&c);
    free(out);
    return file;
}

Bytes MakeTestPng(const PngKind &k, bool interlaced)
{
    const int w = 13, h = 9;
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Any libpng error jumps back here, and the function returns an empty file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, AppendPng, nullptr);
    png_set_IHDR(png, info, w, h, k.Depth, k.ColorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    for (int i = 0; i < 16; ++i)
        palette[i] = {png_byte(i * 16), png_byte(255 - i * 8), png_byte(i * 5)};
    // The palette array holds 16 colours, of which PLTE takes 2, 4 or 16 by depth. The largest
    // sample is the last entry for palettes and 2^depth - 1 otherwise, which is 65535 at depth 16.
    const int entries = k.Depth == 1 ? 2 : k.Depth == 2 ? 4 : 16;
    const int maxSample = k.ColorType == PNG_COLOR_TYPE_PALETTE ? entries - 1 : (1 << (k.Depth > 8 ? 16 : k.Depth)) - 1;
    const png_byte alphas[3] = {0, 128, 200};
    png_color_16 key = {};
    // The transparent key is 0x03FF at depth 16, and otherwise 3 cut to the depth: 1 at depth 1,
    // and 3 at depths 2, 4 and 8.
    const int keySample = k.Depth == 16 ? 0x03FF : 3 & maxSample;
    const png_uint_16 keyValue = png_uint_16(keySample);
    key.gray = key.red = key.green = key.blue = keyValue;
    if (k.ColorType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette, entries);
    // A palette file gives alpha to its first three entries, or to both entries at depth 1; other
    // colour types get the key colour.
    if (k.Transparency && k.ColorType == PNG_COLOR_TYPE_PALETTE)
        png_set_tRNS(png, info, alphas, entries < 3 ? entries : 3, nullptr);
    else if (k.Transparency)
        png_set_tRNS(png, info, nullptr, 0, &key);
    png_write_info(png, info);
    if (k.Depth == 16)
        png_set_swap(png);   // samples given little-endian below
    const int channels = k.ColorType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : k.ColorType == PNG_COLOR_TYPE_RGB      ? 3
                         : k.ColorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                  : 1;
    std::vector<Bytes> rows(h);
    for (int y = 0; y < h; ++y) {
        std::vector<int> samples(size_t(w) * channels);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int((i * 7 + y * 5) % (maxSample + 1));
        // Pixels 0 and 1 of each row take the key (all channels equal to it); at depth 16
        // pixel 1 only its high byte.
        for (int x = 0; x < 2 && k.ColorType != PNG_COLOR_TYPE_PALETTE; ++x)
            for (int c = 0; c < channels; ++c)
                samples[size_t(x) * channels + c] = x == 1 && k.Depth == 16 ? keySample & 0xFF00 : keySample;
        Bytes &row = rows[y];
        // Rows are packed as stored, (13 * channels * depth + 7) / 8 bytes each. Grey at depth 2
        // is 26 bits, so 4 bytes.
        row.assign((size_t(w) * channels * k.Depth + 7) / 8, 0);
        for (size_t i = 0; i < samples.size(); ++i) {
            if (k.Depth == 16) {
                // At depth 16 the low byte goes first, which png_set_swap above turns into the
                // file's big-endian order.
                row[2 * i] = uint8_t(samples[i]);
                row[2 * i + 1] = uint8_t(samples[i] >> 8);
            } else if (k.Depth == 8) {
                row[i] = uint8_t(samples[i]);
            } else {
                // Below 8 bits, samples fill each byte from its high bits. At depth 2, sample 1
                // starts at bit 2 and is shifted left by 8 - 2 - 2 = 4.
                const size_t bit = i * k.Depth;
                row[bit / 8] |= uint8_t(samples[i] << (8 - k.Depth - bit % 8));
            }
        }
    }
    std::vector<png_bytep> pointers(h);
    for (int y = 0; y < h; ++y)
        pointers[y] = rows[y].data();
    // Given whole rows, png_write_image writes the Adam7 passes itself when interlacing was asked
    // for.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes WriteTiff(int w, int h, int samples, uint32_t rowsPerStrip)
{
    // Empty when libtiff cannot create the file. Otherwise the file is closed before it is read
    // back, so all of it is written out first.
    TIFF *tif = TIFFOpen("written.tif", "w");
    if (!tif)
        return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (samples == 4) {
        const uint16_t extra = EXTRASAMPLE_ASSOCALPHA;   // stored as the library delivers it
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    std::vector<uint8_t> row(size_t(w) * samples);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < samples; ++c)
                row[size_t(x) * samples + c] = TiffSample(x, y, c);
        TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
    }
    TIFFClose(tif);
    const std::string data = NimbalTest::ReadTestFile("written.tif");
    return Bytes(data.begin(), data.end());
}

namespace {

// The sample of channel c at (x, y) in the layout's own range: 8-bit patterns, for the lossy
// codec smooth ramps that stay below 256 over whole 48-pixel tiles, widened to 16 bits by
// repeating the byte, or one bit.
uint32_t TiffLayoutSample(const TiffLayout &l, int x, int y, int c)
{
    // One-bit layouts set two of every five steps: (0, 0) gives 0 % 5, so 1.
    if (l.Bits == 1)
        return (x * 7 + y * 3) % 5 < 2 ? 1 : 0;
    const uint32_t v = l.Compression == COMPRESSION_JPEG ? uint32_t(x * 2 + y + c * 50) & 0xFF
                                                        : TiffSample(x, y, c);
    // A 16-bit sample repeats its byte, 0x4B becoming 0x4B4B, so its high byte is the 8-bit value.
    return l.Bits == 16 ? v * 257 : v;
}

// The colour map entry of a palette index, as 8-bit red, green, blue.
uint32_t TiffPaletteRgb(uint32_t index)
{
    // For example, index 10 gives red 10, green 245 and blue 30.
    return index << 16 | (255 - index) << 8 | ((index * 3) & 0xFF);
}

// One row of samples (all channels interleaved, or the one channel `plane`), packed as stored.
void TiffRow(const TiffLayout &l, int y, int x0, int width, int plane, uint8_t *out)
{
    // With plane -1 all channels are interleaved; any other value writes that one channel only.
    const int channels = plane < 0 ? l.Samples : 1;
    if (l.Bits == 1) {
        // One-bit rows are packed from the high bit, with pixel x at 0x80 >> (x % 8), so the row
        // is cleared before the bits are ORed in.
        std::memset(out, 0, size_t(width + 7) / 8);
        for (int x = 0; x < width; ++x)
            if (TiffLayoutSample(l, x0 + x, y, 0))
                out[x / 8] |= uint8_t(0x80 >> (x % 8));
        return;
    }
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < channels; ++c) {
            const uint32_t v = TiffLayoutSample(l, x0 + x, y, plane < 0 ? c : plane);
            const size_t at = size_t(x) * channels + c;
            if (l.Bits == 16) {
                const uint16_t wide = uint16_t(v);
                std::memcpy(out + at * 2, &wide, 2);
            } else {
                out[at] = uint8_t(v);
            }
        }
}

void SetTiffFields(TIFF *tif, const TiffLayout &l, int width, int height)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(l.Bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(l.Samples));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.Planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, l.Compression);
    const bool jpeg = l.Compression == COMPRESSION_JPEG;
    // Palette is tested before grey since both have one sample. JPEG colour is stored as YCbCr,
    // and JPEGCOLORMODE_RGB lets the library take RGB rows and convert them itself.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.Palette          ? PHOTOMETRIC_PALETTE
                                           : l.Samples == 1 ? PHOTOMETRIC_MINISBLACK
                                           : jpeg           ? PHOTOMETRIC_YCBCR
                                                            : PHOTOMETRIC_RGB);
    if (jpeg) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (l.Samples == 4) {
        const uint16_t extra = EXTRASAMPLE_ASSOCALPHA;   // stored as the library delivers it
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (l.Palette) {
        std::vector<uint16_t> r(256), g(256), b(256);
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t rgb = TiffPaletteRgb(i);
            r[i] = uint16_t((rgb >> 16) * 257), g[i] = uint16_t((rgb >> 8 & 0xFF) * 257), b[i] = uint16_t((rgb & 0xFF) * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    // A non-zero Tile gives square tiles of that side, and RowsPerStrip is then left unset.
    if (l.Tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.Tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, l.Tile);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.RowsPerStrip);
    }
}

// The pixels of one directory (the layout's pattern over width x height).
bool WriteTiffPixels(TIFF *tif, const TiffLayout &l, int width, int height)
{
    const int planes = l.Planar ? l.Samples : 1;
    if (!l.Tile) {
        // The row buffer is sized by libtiff from the fields already set, so SetTiffFields must
        // come first.
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
        for (int plane = 0; plane < planes; ++plane)
            for (int y = 0; y < height; ++y) {
                TiffRow(l, y, 0, width, l.Planar ? plane : -1, row.data());
                if (TIFFWriteScanline(tif, row.data(), uint32_t(y), uint16_t(plane)) < 0)
                    return false;
            }
        return true;
    }
    const int side = int(l.Tile);
    // Each tile is written whole, even past the right or bottom edge, and its rows lie
    // TIFFTileRowSize bytes apart.
    const size_t rowBytes = size_t(TIFFTileRowSize(tif));
    std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
    for (int plane = 0; plane < planes; ++plane)
        for (int ty = 0; ty < height; ty += side)
            for (int tx = 0; tx < width; tx += side) {
                // The pattern goes on past the picture's edge, as a smooth picture would,
                // so that the lossy codec meets no edge there.
                for (int y = 0; y < side; ++y)
                    TiffRow(l, ty + y, tx, side, l.Planar ? plane : -1, &tile[rowBytes * y]);
                if (TIFFWriteTile(tif, tile.data(), uint32_t(tx), uint32_t(ty), 0, uint16_t(plane)) < 0)
                    return false;
            }
    return true;
}

}  // namespace

uint32_t TiffLayoutArgb(const TiffLayout &l, int x, int y)
{
    // A 16-bit sample shifted down by 8 gives back the 8-bit value it repeats.
    const auto eight = [&](int c) { return TiffLayoutSample(l, x, y, c) >> (l.Bits == 16 ? 8 : 0); };
    if (l.Bits == 1)
        return TiffLayoutSample(l, x, y, 0) ? 0xFFFFFFFFu : 0xFF000000u;
    if (l.Palette)
        return 0xFF000000u | TiffPaletteRgb(eight(0));
    if (l.Samples == 1)
        return 0xFF000000u | eight(0) * 0x010101u;
    // Alpha comes from the fourth channel when there is one; otherwise the pixel is opaque.
    return uint32_t(l.Samples == 4 ? eight(3) : 255) << 24 | eight(0) << 16 | eight(1) << 8 | eight(2);
}

Bytes WriteTiff(const TiffLayout &l)
{
    TIFF *tif = TIFFOpen("written.tif", "w");
    if (!tif)
        return {};
    bool ok = true;
    SetTiffFields(tif, l, l.Width, l.Height);
    if (l.SubImages > 0) {
        // Zero offsets: the library fills them in as it writes the next directories.
        std::vector<uint64_t> offsets(size_t(l.SubImages), 0);
        TIFFSetField(tif, TIFFTAG_SUBIFD, uint16_t(l.SubImages), offsets.data());
    }
    // The first directory is written only when all its pixels were, and the reduced images follow
    // only while every step before succeeded.
    ok = WriteTiffPixels(tif, l, l.Width, l.Height) && TIFFWriteDirectory(tif);
    for (int i = 1; ok && i <= l.SubImages; ++i) {
        // Each reduced image halves the last, down to one pixel: 37 x 29 gives 18 x 14, then 9 x
        // 7.
        const int w = std::max(1, l.Width >> i), h = std::max(1, l.Height >> i);
        SetTiffFields(tif, l, w, h);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        ok = WriteTiffPixels(tif, l, w, h) && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    // Any failed write or directory gives an empty result, after the file is closed.
    if (!ok)
        return {};
    const std::string data = NimbalTest::ReadTestFile("written.tif");
    return Bytes(data.begin(), data.end());
}

Bytes EncodeWithPlatform(const GUID &container, int W, int H, const std::vector<uint32_t> &source)
{
    auto *factory = static_cast<IWICImagingFactory *>(Nimbal::BaseImageState.ImagingFactory);
    Bytes out;
    IStream *stream = nullptr;
    IWICBitmapEncoder *encoder = nullptr;
    IWICBitmapFrameEncode *frame = nullptr;
    IPropertyBag2 *options = nullptr;
    // A copy is made since CreateBitmapFromMemory takes a writable buffer.
    std::vector<uint32_t> pixels = source;
    if (!factory)
        return out;
    // 0xAARRGGBB values lie in memory as blue, green, red and alpha bytes, which is 32bppBGRA.
    // SetPixelFormat may change it to a format the encoder supports.
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    // Each step runs only when the one before succeeded. The options bag from CreateNewFrame goes
    // to the frame's Initialize unchanged, so the encoder's defaults hold.
    const bool ok = SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) &&
                    SUCCEEDED(factory->CreateEncoder(container, nullptr, &encoder)) &&
                    SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
                    SUCCEEDED(encoder->CreateNewFrame(&frame, &options)) && SUCCEEDED(frame->Initialize(options)) &&
                    SUCCEEDED(frame->SetSize(W, H)) && SUCCEEDED(frame->SetPixelFormat(&format));
    if (ok) {
        IWICBitmap *bitmap = nullptr;
        factory->CreateBitmapFromMemory(W, H, GUID_WICPixelFormat32bppBGRA, W * 4, W * H * 4,
                                        reinterpret_cast<BYTE *>(pixels.data()), &bitmap);
        if (bitmap && SUCCEEDED(frame->WriteSource(bitmap, nullptr)) && SUCCEEDED(frame->Commit()) &&
            SUCCEEDED(encoder->Commit())) {
            HGLOBAL memory = nullptr;
            // The stream was made over its own HGLOBAL, and its size from Stat is how many bytes
            // of that memory the encoder wrote.
            GetHGlobalFromStream(stream, &memory);
            STATSTG stat = {};
            stream->Stat(&stat, STATFLAG_NONAME);
            const auto *data = static_cast<const uint8_t *>(GlobalLock(memory));
            out.assign(data, data + stat.cbSize.QuadPart);
            GlobalUnlock(memory);
        }
        if (bitmap)
            bitmap->Release();
    }
    // Released whether or not encoding succeeded; pointers never set stay null and are skipped.
    for (IUnknown *u : std::initializer_list<IUnknown *>{options, frame, encoder, stream})
        if (u)
            u->Release();
    return out;
}

}  // namespace NimbalTest
