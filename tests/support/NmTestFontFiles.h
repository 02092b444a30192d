// Engine font files made in tests: glyph records with their images (packed or plain), kerning
// pairs and fields that can be set to damaged values, packed with the archive packer's LZ coder.
#pragma once

#include "NmFont.h"

#include "NmArchivePackLib.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace NimbalTest {

// One glyph as the file should record it; Packed sends its image through the LZ coder and makes it
// count toward the decode buffer size.
struct TestGlyph
{
    uint32_t Code;
    bool Packed;
    int16_t OffsetX, OffsetY, Advance;
    uint16_t Width, Height;
    uint32_t Pitch;
    std::vector<uint8_t> Pixels;   // Height x Pitch bytes
};

// Each *Field member, when 0 or more, is written in place of the real count, so a test can build
// files whose counts disagree with the glyphs and pairs present; -1 writes the real count.
struct TestFile
{
    int Version = 1;
    int Format = 0;   // 0 1 bit, 1 4 bits, 2 8 bits per pixel
    std::vector<TestGlyph> Glyphs;
    std::vector<Nimbal::FONT_KERNING_PAIR> Kerning;
    uint32_t OverflowCount = 0;        // records of code points 65,536 and above
    int64_t KerningCountField = -1;    // -1: the number of pairs
    // -1 writes the number of glyphs.
    int64_t RecordCountField = -1;
    // -1 writes the largest unpacked image size among packed glyphs.
    int64_t DecodeBufferField = -1;
    uint16_t Height = 18;
};

// Does not grow out: the caller must already have made room for at + size bytes.
inline void Put(std::vector<uint8_t> &out, size_t at, const void *data, size_t size)
{
    std::memcpy(out.data() + at, data, size);
}

// A glyph whose pixels are a pattern of its code.
inline TestGlyph Glyph(uint32_t code, int format, bool packed, uint16_t width = 7, uint16_t height = 9)
{
    TestGlyph g{code, packed, 1, 3, int16_t(width + 2), width, height, 0, {}};
    const uint32_t bits = format == 0 ? 1 : format == 1 ? 4 : 8;
    // One spare byte after the bytes a row needs; for example width 7 at 4 bits gives (28 + 7) / 8
    // = 4, so a pitch of 5.
    g.Pitch = (width * bits + 7) / 8 + 1;
    g.Pixels.resize(size_t(g.Pitch) * height);
    for (size_t i = 0; i < g.Pixels.size(); i++)
        g.Pixels[i] = uint8_t((i * 37 + code * 11) ^ (i >> 2));
    return g;
}

inline std::vector<uint8_t> BuildFontFile(const TestFile &f)
{
    // A zeroed header with the face name at its start as little-endian UTF-16.
    std::vector<uint8_t> header(Nimbal::kFontFileHeaderBytes, 0);
    const std::wstring face = L"Test Face";
    for (size_t i = 0; i < face.size(); i++) {
        header[2 * i] = uint8_t(face[i]);
        header[2 * i + 1] = uint8_t(face[i] >> 8);
    }
    Nimbal::FONT_BASE_INFO info = {};
    info.Size = 16;
    info.Height = f.Height;
    info.MaxWidth = 16;
    info.CharSet = 1;
    info.CodePage = 0xFFFF;
    info.Ascent = 15;
    info.KerningPairCount = uint32_t(f.KerningCountField >= 0 ? f.KerningCountField : int64_t(f.Kerning.size()));
    Put(header, Nimbal::kFontFileInfoAt, &info, sizeof(info));
    header[Nimbal::kFontFileImageFormatAt] = uint8_t(f.Format);
    // Version 0 cuts 44 bytes out from byte 276 on, so whatever was written past that point sits
    // 44 bytes earlier.
    if (f.Version == 0)
        header.erase(header.begin() + 276, header.begin() + 320);

    // The header, then the glyph records, then the kerning pairs go into block, which is packed as
    // one piece; the glyph images go separately into data.
    std::vector<uint8_t> data, block = header;
    uint32_t decode = 0;
    for (const TestGlyph &g : f.Glyphs) {
        Nimbal::FONT_FILE_GLYPH record = {};
        record.Code = g.Code;
        record.Packed = g.Packed;
        record.OffsetX = g.OffsetX;
        record.OffsetY = g.OffsetY;
        record.Advance = g.Advance;
        record.Width = g.Width;
        record.Height = g.Height;
        // Offset from the start of the image area, taken before this glyph's image is appended.
        record.ImageOffset = uint32_t(data.size());
        record.Pitch = g.Pitch;
        const std::vector<uint8_t> image = g.Packed ? Nimbal::ArchivePack_EncodeLZ(g.Pixels.data(), g.Pixels.size()) : g.Pixels;
        data.insert(data.end(), image.begin(), image.end());
        if (g.Packed)
            decode = std::max(decode, uint32_t(g.Pixels.size()));
        const size_t at = block.size();
        block.resize(at + sizeof(record));
        Put(block, at, &record, sizeof(record));
    }
    for (const Nimbal::FONT_KERNING_PAIR &pair : f.Kerning) {
        const size_t at = block.size();
        block.resize(at + sizeof(pair));
        Put(block, at, &pair, sizeof(pair));
    }
    const std::vector<uint8_t> packed = Nimbal::ArchivePack_EncodeLZ(block.data(), block.size());
    Nimbal::FONT_FILE_HEADER head = {};
    std::memcpy(head.Magic, "FNTF", 4);
    head.Version = uint16_t(f.Version);
    // Points past the header and the packed block, where the images begin.
    head.DataOffset = uint32_t(sizeof(head) + packed.size());
    head.DecodeBufferSize = uint32_t(f.DecodeBufferField >= 0 ? f.DecodeBufferField : decode);
    head.RecordCount = uint32_t(f.RecordCountField >= 0 ? f.RecordCountField : int64_t(f.Glyphs.size()));
    head.OverflowCount = f.OverflowCount;
    // Layout: the header, the packed block, then the images.
    std::vector<uint8_t> file(sizeof(head));
    Put(file, 0, &head, sizeof(head));
    file.insert(file.end(), packed.begin(), packed.end());
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// Three glyphs of each storage, a large code point and a kerning pair.
inline TestFile SampleFile(int version, int format)
{
    // Two plain and two packed glyphs; 0x20B9F is above 65,535, which is why OverflowCount is 1.
    TestFile f;
    f.Version = version;
    f.Format = format;
    f.Glyphs = {Glyph('A', format, false), Glyph('B', format, true, 11, 13), Glyph(0x3042, format, true, 3, 2),
                Glyph(0x20B9F, format, false, 5, 5)};
    f.OverflowCount = 1;
    f.Kerning = {{'A', 'B', -2, 0}};
    return f;
}

}  // namespace NimbalTest
