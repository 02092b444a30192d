// The engine's own PNG decoder: non-interlaced images of every colour type and depth, decoded
// straight from the file image in memory with zlib for inflating only. Filter reversal and the
// conversion to the output format are one pass per row, and at depths 8 and 16 the output
// image itself is the previous row. Whatever it refuses (interlaced images above all) falls
// through to the next loader.
//
// Every size, length and offset from the file is checked before it is used, and every
// refusal leaves through one failure path that frees what was taken.
#include "NmBaseImage_.h"

#include "NmCRuntime.h"
#include "NmMemory.h"

#include <zlib.h>

namespace Nimbal {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Deflate cannot expand one input byte into more than about 1,032 output bytes; image data
// larger than that bound for the IDAT bytes at hand cannot be there, so it is refused before
// anything is allocated.
constexpr int64_t kInflateMaxRatio = 1040;
constexpr int64_t kInflateSlack = 4096;

uint32_t ReadBE32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool ChunkIs(const uint8_t *type, const char *name)
{
    return type[0] == uint8_t(name[0]) && type[1] == uint8_t(name[1]) && type[2] == uint8_t(name[2]) &&
           type[3] == uint8_t(name[3]);
}

// A chunk of the file: its data and length. The walk has checked that it lies inside the file.
struct Chunk
{
    const uint8_t *Data = nullptr;
    uint32_t Length = 0;
};

struct PngChunks
{
    Chunk Header, Palette, Transparency;
    bool HasHeader = false, HasPalette = false, HasTransparency = false;
    int64_t ImageDataBytes = 0;
    bool HasImageData = false;
};

// Calls visit(type, chunk) for each chunk from the signature to IEND; false when a chunk does
// not fit in the data, the data ends before IEND, or visit refuses a chunk.
template <class Visit>
bool WalkChunks(const uint8_t *data, uint64_t size, Visit visit)
{
    uint64_t pos = sizeof(kSignature);
    for (;;) {
        if (size - pos < 12)
            return false;
        const uint32_t length = ReadBE32(data + pos);
        if (length > size - pos - 12)
            return false;
        const uint8_t *type = data + pos + 4;
        if (ChunkIs(type, "IEND"))
            return true;
        if (!visit(type, Chunk{data + pos + 8, length}))
            return false;
        pos += uint64_t(length) + 12;
    }
}

// ---- Filter reversal fused with conversion (depths 8 and 16) --------------------------------

struct PngKeys
{
    uint8_t Grey;          // transparent grey (low byte at depths 1-8, high byte at 16)
    uint8_t Red, Green, Blue;
};

inline uint8_t Paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc)
        return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Output layouts: the file's samples, where each lands in the output pixel, and the writer.
struct ConvIndex          // grey without transparency, or palette: the sample is the index
{
    static constexpr int Samples = 1, OutBytes = 1;
    static constexpr int Offset[1] = {0};
    static void Write(uint8_t *o, const uint8_t *v, const PngKeys &) { o[0] = v[0]; }
};
struct ConvGreyKeyed      // grey with a transparent value: B = G = R = grey
{
    static constexpr int Samples = 1, OutBytes = 4;
    static constexpr int Offset[1] = {0};
    static void Write(uint8_t *o, const uint8_t *v, const PngKeys &k)
    {
        o[0] = o[1] = o[2] = v[0];
        o[3] = v[0] == k.Grey ? 0 : 255;
    }
};
struct ConvRgb            // bytes blue, green, red
{
    static constexpr int Samples = 3, OutBytes = 3;
    static constexpr int Offset[3] = {2, 1, 0};
    static void Write(uint8_t *o, const uint8_t *v, const PngKeys &) { o[0] = v[2]; o[1] = v[1]; o[2] = v[0]; }
};
struct ConvRgbKeyed
{
    static constexpr int Samples = 3, OutBytes = 4;
    static constexpr int Offset[3] = {2, 1, 0};
    static void Write(uint8_t *o, const uint8_t *v, const PngKeys &k)
    {
        o[0] = v[2];
        o[1] = v[1];
        o[2] = v[0];
        o[3] = v[0] == k.Red && v[1] == k.Green && v[2] == k.Blue ? 0 : 255;
    }
};
struct ConvGreyAlpha
{
    static constexpr int Samples = 2, OutBytes = 4;
    static constexpr int Offset[2] = {0, 3};
    static void Write(uint8_t *o, const uint8_t *v, const PngKeys &) { o[0] = o[1] = o[2] = v[0]; o[3] = v[1]; }
};
struct ConvRgba
{
    static constexpr int Samples = 4, OutBytes = 4;
    static constexpr int Offset[4] = {2, 1, 0, 3};
    static void Write(uint8_t *o, const uint8_t *v, const PngKeys &)
    {
        o[0] = v[2];
        o[1] = v[1];
        o[2] = v[0];
        o[3] = v[3];
    }
};

// Filters 0-4 as PNG defines them; 5 is average on the first row (half the left byte).
enum { kFilterNone, kFilterSub, kFilterUp, kFilterAverage, kFilterPaeth, kFilterAverageFirstRow };

// One row: src holds the filtered samples (Bytes per sample, the high byte first), prev the
// previous output row (unused on the first row, whose filters are mapped to ones without it).
template <class Conv, int Bytes, int Filter>
void DecodeRow(const uint8_t *src, uint8_t *out, const uint8_t *prev, int width, const PngKeys &keys)
{
    constexpr int S = Conv::Samples, O = Conv::OutBytes;
    uint8_t left[S] = {}, upLeft[S] = {};
    for (int x = 0; x < width; ++x, src += S * Bytes, out += O) {
        uint8_t v[S];
        for (int s = 0; s < S; ++s) {
            const uint8_t raw = src[s * Bytes];
            uint8_t predicted = 0;
            if constexpr (Filter == kFilterSub) {
                predicted = left[s];
            } else if constexpr (Filter == kFilterUp) {
                predicted = prev[x * O + Conv::Offset[s]];
            } else if constexpr (Filter == kFilterAverage) {
                predicted = static_cast<uint8_t>((left[s] + prev[x * O + Conv::Offset[s]]) >> 1);
            } else if constexpr (Filter == kFilterPaeth) {
                const uint8_t up = prev[x * O + Conv::Offset[s]];
                predicted = Paeth(left[s], up, upLeft[s]);
                upLeft[s] = up;
            } else if constexpr (Filter == kFilterAverageFirstRow) {
                predicted = static_cast<uint8_t>(left[s] >> 1);
            }
            v[s] = static_cast<uint8_t>(raw + predicted);
            left[s] = v[s];
        }
        Conv::Write(out, v, keys);
    }
}

using RowDecoder = void (*)(const uint8_t *, uint8_t *, const uint8_t *, int, const PngKeys &);

template <class Conv, int Bytes>
constexpr RowDecoder kRowDecoders[6] = {
    &DecodeRow<Conv, Bytes, 0>, &DecodeRow<Conv, Bytes, 1>, &DecodeRow<Conv, Bytes, 2>,
    &DecodeRow<Conv, Bytes, 3>, &DecodeRow<Conv, Bytes, 4>, &DecodeRow<Conv, Bytes, 5>,
};

// A filter byte outside 0-4 counts as none; on the first row the upper neighbours are 0, so
// up adds nothing, Paeth becomes sub and average adds half the left byte.
int RowFilter(uint8_t filter, bool firstRow)
{
    static constexpr uint8_t kFirstRow[5] = {kFilterNone, kFilterSub, kFilterNone, kFilterAverageFirstRow,
                                             kFilterSub};
    if (filter > kFilterPaeth)
        return kFilterNone;
    return firstRow ? kFirstRow[filter] : filter;
}

// ---- Depths 1, 2 and 4 ------------------------------------------------------------------------

// Byte-wise filter reversal in place, one byte to the left.
void UnfilterBytes(uint8_t *row, const uint8_t *prev, int64_t n, int filter)
{
    switch (filter) {
    case kFilterSub:
        for (int64_t i = 1; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - 1]);
        break;
    case kFilterUp:
        for (int64_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
        break;
    case kFilterAverage:
        for (int64_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + (((i ? row[i - 1] : 0) + prev[i]) >> 1));
        break;
    case kFilterPaeth:
        for (int64_t i = 0; i < n; ++i)
            row[i] = static_cast<uint8_t>(row[i] + Paeth(i ? row[i - 1] : 0, prev[i], i ? prev[i - 1] : 0));
        break;
    case kFilterAverageFirstRow:
        for (int64_t i = 1; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + (row[i - 1] >> 1));
        break;
    default:
        break;
    }
}

enum class LowDepthOut { Index, GreyScaled, GreyKeyed };

void UnpackRow(const uint8_t *row, uint8_t *out, int width, int depth, LowDepthOut kind, uint8_t key)
{
    static constexpr uint8_t kScale[5] = {0, 255, 85, 0, 17};   // by depth 1, 2, 4
    const int mask = (1 << depth) - 1;
    for (int x = 0; x < width; ++x) {
        const int bit = x * depth;
        const uint8_t sample = static_cast<uint8_t>((row[bit >> 3] >> (8 - depth - (bit & 7))) & mask);
        switch (kind) {
        case LowDepthOut::Index:
            out[x] = sample;
            break;
        case LowDepthOut::GreyScaled:
            out[x] = static_cast<uint8_t>(sample * kScale[depth]);
            break;
        case LowDepthOut::GreyKeyed:
            out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = static_cast<uint8_t>(sample * kScale[depth]);
            out[4 * x + 3] = sample == key ? 0 : 255;
            break;
        }
    }
}

// ---- zlib through the engine allocator ---------------------------------------------------------

voidpf ZlibAlloc(voidpf, uInt items, uInt size) { return NM_ALLOC(static_cast<uint64_t>(items) * size); }
void ZlibFree(voidpf, voidpf p) { NM_FREE(p); }

// Inflates every IDAT in file order into out; true only when the stream ends exactly at the
// end of out.
bool InflateImageData(const uint8_t *data, uint64_t size, uint8_t *out, uint64_t outSize)
{
    z_stream z = {};
    z.zalloc = ZlibAlloc;
    z.zfree = ZlibFree;
    if (inflateInit_(&z, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK)
        return false;
    z.next_out = out;
    z.avail_out = static_cast<uInt>(outSize);
    int last = Z_OK;
    bool ok = true;
    WalkChunks(data, size, [&](const uint8_t *type, const Chunk &chunk) {
        if (!ChunkIs(type, "IDAT") || chunk.Length == 0)
            return true;
        z.next_in = const_cast<Bytef *>(chunk.Data);
        z.avail_in = chunk.Length;
        last = inflate(&z, Z_NO_FLUSH);
        if (last != Z_OK && last != Z_STREAM_END)
            ok = false;
        return last == Z_OK;
    });
    const bool complete = ok && last == Z_STREAM_END && z.total_out == outSize;
    inflateEnd(&z);
    return complete;
}

struct PngHeader
{
    int64_t Width, Height;
    int Depth, ColorType;
};

// The output format for the colour type and depth; false for combinations not decoded here.
bool ChooseFormat(const PngHeader &h, const PngChunks &c, bool transparent, COLORFORMAT *f)
{
    const int d = h.Depth;
    const bool low = d == 1 || d == 2 || d == 4;
    switch (h.ColorType) {
    case 0:
        if (!low && d != 8 && d != 16)
            return false;
        transparent ? InitColorFormatA8R8G8B8(f) : InitColorFormatGray8(f);
        return true;
    case 2:
        if (d != 8 && d != 16)
            return false;
        transparent ? InitColorFormatA8R8G8B8(f) : InitColorFormatR8G8B8(f);
        return true;
    case 3:
        if ((!low && d != 8 && d != 16) || !c.HasPalette || c.Palette.Length < 3)
            return false;
        InitColorFormatPal8Default(f, transparent ? 1 : 0);
        return true;
    case 4:
    case 6:
        if (d != 8 && d != 16)
            return false;
        InitColorFormatA8R8G8B8(f);
        return true;
    default:
        return false;
    }
}

void FillPalette(const PngChunks &c, bool transparent, COLORFORMAT *f)
{
    const uint32_t count = c.Palette.Length / 3 > 256 ? 256 : c.Palette.Length / 3;
    f->MaxPaletteIndex = static_cast<int32_t>(count) - 1;
    for (uint32_t i = 0; i < count; ++i) {
        f->Palette[i][0] = c.Palette.Data[3 * i + 2];
        f->Palette[i][1] = c.Palette.Data[3 * i + 1];
        f->Palette[i][2] = c.Palette.Data[3 * i];
    }
    if (transparent) {
        const uint32_t alphas = c.Transparency.Length > 256 ? 256 : c.Transparency.Length;
        for (uint32_t i = 0; i < 256; ++i)
            f->Palette[i][3] = i < alphas ? c.Transparency.Data[i] : 255;
    }
}

}  // namespace

int BaseImage_LoadPngFast(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly)
{
    // Only a memory stream will do: its bytes are decoded where they are, from the start.
    if (stream->Ops.Read != File_GetMemoryStreamOps()->Read || !stream->Stream)
        return -1;
    const MEMORY_STREAM *memory = static_cast<const MEMORY_STREAM *>(stream->Stream);
    const uint8_t *data = memory->Data;
    const uint64_t size = memory->Size;
    if (!data || size < sizeof(kSignature) || MemCompare(data, kSignature, sizeof(kSignature)) != 0)
        return -1;

    PngChunks c;
    const bool walked = WalkChunks(data, size, [&c](const uint8_t *type, const Chunk &chunk) {
        if (ChunkIs(type, "IHDR")) {
            if (c.HasHeader)
                return false;
            c.Header = chunk;
            c.HasHeader = true;
        } else if (ChunkIs(type, "PLTE")) {
            if (c.HasPalette)
                return false;
            c.Palette = chunk;
            c.HasPalette = true;
        } else if (ChunkIs(type, "tRNS")) {
            c.Transparency = chunk;
            c.HasTransparency = true;
        } else if (ChunkIs(type, "IDAT")) {
            c.HasImageData = true;
            c.ImageDataBytes += chunk.Length;
        }
        return true;
    });
    if (!walked || !c.HasHeader || !c.HasImageData || c.Header.Length < 13)
        return -1;
    const uint8_t *ihdr = c.Header.Data;
    const PngHeader h = {ReadBE32(ihdr), ReadBE32(ihdr + 4), ihdr[8], ihdr[9]};
    if (h.Width == 0 || h.Height == 0 || h.Width > INT32_MAX || h.Height > INT32_MAX || ihdr[10] != 0 ||
        ihdr[11] != 0 || ihdr[12] != 0)
        return -1;

    // A tRNS too short for its colour type is ignored.
    const int64_t neededTrns = h.ColorType == 0 ? 2 : h.ColorType == 2 ? 6 : 0;
    const bool transparent = c.HasTransparency && (h.ColorType == 0 || h.ColorType == 2 || h.ColorType == 3) &&
                             c.Transparency.Length >= neededTrns;
    BASEIMG out = {};
    if (!ChooseFormat(h, c, transparent, &out.Format))
        return -1;
    PngKeys keys = {};
    if (transparent && h.ColorType == 0) {
        keys.Grey = c.Transparency.Data[h.Depth == 16 ? 0 : 1];
    } else if (transparent && h.ColorType == 2) {
        const int at = h.Depth == 16 ? 0 : 1;
        keys.Red = c.Transparency.Data[at];
        keys.Green = c.Transparency.Data[2 + at];
        keys.Blue = c.Transparency.Data[4 + at];
    } else if (h.ColorType == 3) {
        FillPalette(c, transparent, &out.Format);
    }

    const int samples = h.ColorType == 2 ? 3 : h.ColorType == 4 ? 2 : h.ColorType == 6 ? 4 : 1;
    const int64_t pitch = out.Format.BytesPerPixel * h.Width;
    const int64_t rowBytes = (int64_t(h.Depth) * samples * h.Width + 7) / 8;
    const int64_t workBytes = (rowBytes + 1) * h.Height;
    if (pitch * h.Height > kBaseImageMaxBytes || workBytes > kBaseImageMaxBytes)
        return -1;
    out.Width = static_cast<int32_t>(h.Width);
    out.Height = static_cast<int32_t>(h.Height);
    out.Pitch = static_cast<int32_t>(pitch);
    if (headerOnly) {
        *image = out;
        return 0;
    }
    if (workBytes > c.ImageDataBytes * kInflateMaxRatio + kInflateSlack)
        return -1;

    uint8_t *work = static_cast<uint8_t *>(NM_ALLOC(static_cast<uint64_t>(workBytes)));
    out.Pixels = NM_ALLOC(static_cast<uint64_t>(pitch * h.Height));
    if (!work || !out.Pixels || !InflateImageData(data, size, work, static_cast<uint64_t>(workBytes))) {
        NM_FREE(work);
        NM_FREE(out.Pixels);
        return -1;
    }

    const int width = out.Width;
    uint8_t *pixels = static_cast<uint8_t *>(out.Pixels);
    if (h.Depth >= 8) {
        const RowDecoder *decoders = nullptr;
        const bool wide = h.Depth == 16;
        switch (h.ColorType) {
        case 0:
            if (transparent)
                decoders = wide ? kRowDecoders<ConvGreyKeyed, 2> : kRowDecoders<ConvGreyKeyed, 1>;
            else
                decoders = wide ? kRowDecoders<ConvIndex, 2> : kRowDecoders<ConvIndex, 1>;
            break;
        case 2:
            if (transparent)
                decoders = wide ? kRowDecoders<ConvRgbKeyed, 2> : kRowDecoders<ConvRgbKeyed, 1>;
            else
                decoders = wide ? kRowDecoders<ConvRgb, 2> : kRowDecoders<ConvRgb, 1>;
            break;
        case 3: decoders = wide ? kRowDecoders<ConvIndex, 2> : kRowDecoders<ConvIndex, 1>; break;
        case 4: decoders = wide ? kRowDecoders<ConvGreyAlpha, 2> : kRowDecoders<ConvGreyAlpha, 1>; break;
        default: decoders = wide ? kRowDecoders<ConvRgba, 2> : kRowDecoders<ConvRgba, 1>; break;
        }
        for (int64_t y = 0; y < h.Height; ++y) {
            const uint8_t *row = work + y * (rowBytes + 1);
            uint8_t *o = pixels + y * pitch;
            decoders[RowFilter(row[0], y == 0)](row + 1, o, y ? o - pitch : nullptr, width, keys);
        }
    } else {
        const LowDepthOut kind = h.ColorType == 3 ? LowDepthOut::Index
                                 : transparent    ? LowDepthOut::GreyKeyed
                                                  : LowDepthOut::GreyScaled;
        for (int64_t y = 0; y < h.Height; ++y) {
            uint8_t *row = work + y * (rowBytes + 1);
            UnfilterBytes(row + 1, y ? row + 1 - (rowBytes + 1) : nullptr, rowBytes, RowFilter(row[0], y == 0));
            UnpackRow(row + 1, pixels + y * pitch, width, h.Depth, kind, keys.Grey);
        }
    }
    NM_FREE(work);
    *image = out;
    return 0;
}

}  // namespace Nimbal
