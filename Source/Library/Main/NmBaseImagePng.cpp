// The engine's own PNG decoder: non-interlaced images of every colour type and depth, decoded
// straight from the file image in memory with zlib for inflating only. Filter reversal and the
// conversion to the output format are one pass per row, and at depths 8 and 16 the output
// image itself is the previous row (but for 16-bit pictures with a transparent key, whose
// whole samples are needed). Whatever it refuses (interlaced images above all) falls through
// to the next loader.
//
// Every size, length and offset from the file is checked before it is used, and every
// refusal leaves through one failure path that frees what was taken.
#include "NmBaseImage_.h"

#include "NmCRuntime.h"
#include "NmMemory.h"

#include <zlib.h>

#include <emmintrin.h>

#include <algorithm>

namespace Nimbal {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Deflate cannot expand one input byte into more than about 1,032 output bytes; image data
// larger than that bound for the IDAT bytes at hand cannot be there, so it is refused before
// anything is allocated.
constexpr int64_t kInflateMaxRatio = 1040;
constexpr int64_t kInflateSlack = 4096;

uint32_t ReadBE32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t ReadBE16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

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

// Steps through the chunks after the signature.
struct ChunkCursor
{
    const uint8_t *Data;
    uint64_t Size;
    uint64_t Pos = sizeof(kSignature);

    // 1 with the next chunk, 0 at IEND, -1 when a chunk does not fit in the data or the data
    // ends before IEND.
    int Next(const uint8_t **type, Chunk *chunk)
    {
        if (Size - Pos < 12)
            return -1;
        const uint32_t length = ReadBE32(Data + Pos);
        if (length > Size - Pos - 12)
            return -1;
        *type = Data + Pos + 4;
        if (ChunkIs(*type, "IEND"))
            return 0;
        *chunk = Chunk{Data + Pos + 8, length};
        Pos += uint64_t(length) + 12;
        return 1;
    }
};

// Calls visit(type, chunk) for each chunk up to IEND; false when the walk does not reach IEND
// or visit refuses a chunk.
template <class Visit>
bool WalkChunks(const uint8_t *data, uint64_t size, Visit visit)
{
    ChunkCursor cursor{data, size};
    const uint8_t *type;
    Chunk chunk;
    for (;;) {
        const int next = cursor.Next(&type, &chunk);
        if (next <= 0)
            return next == 0;
        if (!visit(type, chunk))
            return false;
    }
}

// ---- Filter reversal fused with conversion (depths 8 and 16) --------------------------------

struct PngHeader
{
    int64_t Width, Height;
    int Depth, ColorType;
};

// The transparent values of tRNS: the low byte at depths 1-8, the whole sample at 16.
struct PngKeys
{
    uint16_t Grey;
    uint16_t Red, Green, Blue;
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

// 8-bit RGBA, the kind most pictures are: the bytes of a pixel never mix, so a pixel is one
// 32-bit word (red and blue swapped on the way in) added byte by byte, four pixels at once where
// no pixel depends on the one before, and Paeth picks on 16-bit lanes.
inline uint32_t SwapRedBlue(uint32_t v) { return (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16; }
inline uint32_t AddBytes(uint32_t a, uint32_t b) { return ((a & 0x7F7F7F7Fu) + (b & 0x7F7F7F7Fu)) ^ ((a ^ b) & 0x80808080u); }
inline uint32_t HalfBytes(uint32_t a) { return a >> 1 & 0x7F7F7F7Fu; }
inline uint32_t AverageBytes(uint32_t a, uint32_t b) { return (a & b) + HalfBytes(a ^ b); }

inline __m128i SwapRedBlue4(__m128i v)
{
    const __m128i greenAlpha = _mm_set1_epi32(int(0xFF00FF00u)), low = _mm_set1_epi32(0xFF);
    return _mm_or_si128(_mm_and_si128(v, greenAlpha),
                        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low), _mm_slli_epi32(_mm_and_si128(v, low), 16)));
}

// The Paeth predictor of four bytes at once, each a 16-bit lane.
inline __m128i Paeth16(__m128i a, __m128i b, __m128i c)
{
    const __m128i zero = _mm_setzero_si128();
    const auto abs16 = [zero](__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(zero, x)); };
    // p - a = b - c, p - b = a - c, p - c = a + b - 2c.
    const __m128i pa = abs16(_mm_sub_epi16(b, c)), pb = abs16(_mm_sub_epi16(a, c));
    const __m128i pc = abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i useC = _mm_cmpgt_epi16(pb, pc);
    const __m128i bOrC = _mm_or_si128(_mm_and_si128(useC, c), _mm_andnot_si128(useC, b));
    return _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
}

inline __m128i Widen4(uint32_t v) { return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), _mm_setzero_si128()); }

// Paeth keeps the left and upper-left pixels widened from one pixel to the next.
void DecodeRowRgba8Paeth(const uint8_t *src, uint8_t *out, const uint8_t *prev, int width)
{
    const __m128i low = _mm_set1_epi16(0xFF);
    __m128i left = _mm_setzero_si128(), upLeft = _mm_setzero_si128();
    for (int x = 0; x < width; ++x) {
        const __m128i up = Widen4(ReadU32(prev + 4 * x));
        const __m128i raw = Widen4(SwapRedBlue(ReadU32(src + 4 * x)));
        left = _mm_and_si128(_mm_add_epi16(raw, Paeth16(left, up, upLeft)), low);
        upLeft = up;
        WriteU32(out + 4 * x, uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(left, left))));
    }
}

template <int Filter>
void DecodeRowRgba8(const uint8_t *src, uint8_t *out, const uint8_t *prev, int width, const PngKeys &)
{
    int x = 0;
    if constexpr (Filter == kFilterNone || Filter == kFilterUp) {
        for (; x + 4 <= width; x += 4) {
            __m128i v = SwapRedBlue4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 4 * x)));
            if constexpr (Filter == kFilterUp)
                v = _mm_add_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(prev + 4 * x)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * x), v);
        }
    }
    if constexpr (Filter == kFilterPaeth) {
        DecodeRowRgba8Paeth(src, out, prev, width);
        return;
    }
    uint32_t left = x > 0 ? ReadU32(out + 4 * x - 4) : 0;
    for (; x < width; ++x) {
        uint32_t v = SwapRedBlue(ReadU32(src + 4 * x));
        if constexpr (Filter == kFilterSub) {
            v = AddBytes(v, left);
        } else if constexpr (Filter == kFilterUp) {
            v = AddBytes(v, ReadU32(prev + 4 * x));
        } else if constexpr (Filter == kFilterAverage) {
            v = AddBytes(v, AverageBytes(left, ReadU32(prev + 4 * x)));
        } else if constexpr (Filter == kFilterAverageFirstRow) {
            v = AddBytes(v, HalfBytes(left));
        }
        WriteU32(out + 4 * x, v);
        left = v;
    }
}

using RowDecoder = void (*)(const uint8_t *, uint8_t *, const uint8_t *, int, const PngKeys &);

template <class Conv, int Bytes>
constexpr RowDecoder kRowDecoders[6] = {
    &DecodeRow<Conv, Bytes, 0>, &DecodeRow<Conv, Bytes, 1>, &DecodeRow<Conv, Bytes, 2>,
    &DecodeRow<Conv, Bytes, 3>, &DecodeRow<Conv, Bytes, 4>, &DecodeRow<Conv, Bytes, 5>,
};

constexpr RowDecoder kRgba8Decoders[6] = {
    &DecodeRowRgba8<0>, &DecodeRowRgba8<1>, &DecodeRowRgba8<2>,
    &DecodeRowRgba8<3>, &DecodeRowRgba8<4>, &DecodeRowRgba8<5>,
};

// The row decoder family of a colour type at depth 8 or 16 (16 without a transparent key).
const RowDecoder *ChooseRowDecoders(const PngHeader &h, bool transparent)
{
    const bool wide = h.Depth == 16;
    switch (h.ColorType) {
    case 0:
        if (transparent)
            return kRowDecoders<ConvGreyKeyed, 1>;
        return wide ? kRowDecoders<ConvIndex, 2> : kRowDecoders<ConvIndex, 1>;
    case 2:
        if (transparent)
            return kRowDecoders<ConvRgbKeyed, 1>;
        return wide ? kRowDecoders<ConvRgb, 2> : kRowDecoders<ConvRgb, 1>;
    case 3: return wide ? kRowDecoders<ConvIndex, 2> : kRowDecoders<ConvIndex, 1>;
    case 4: return wide ? kRowDecoders<ConvGreyAlpha, 2> : kRowDecoders<ConvGreyAlpha, 1>;
    default: return wide ? kRowDecoders<ConvRgba, 2> : kRgba8Decoders;
    }
}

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

// ---- Rows unfiltered in the working buffer: depths 1, 2 and 4, and 16 with a key ------------

// Byte-wise filter reversal in place; the left neighbour is `left` bytes back (one pixel, or
// one byte below depth 8).
void UnfilterBytes(uint8_t *row, const uint8_t *prev, int64_t n, int filter, int64_t left)
{
    switch (filter) {
    case kFilterSub:
        for (int64_t i = left; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - left]);
        break;
    case kFilterUp:
        for (int64_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
        break;
    case kFilterAverage:
        for (int64_t i = 0; i < n; ++i)
            row[i] = static_cast<uint8_t>(row[i] + (((i >= left ? row[i - left] : 0) + prev[i]) >> 1));
        break;
    case kFilterPaeth:
        for (int64_t i = 0; i < n; ++i)
            row[i] = static_cast<uint8_t>(
                row[i] + Paeth(i >= left ? row[i - left] : 0, prev[i], i >= left ? prev[i - left] : 0));
        break;
    case kFilterAverageFirstRow:
        for (int64_t i = left; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + (row[i - left] >> 1));
        break;
    default:
        break;
    }
}

// 16-bit grey or RGB with a transparent key: the key names a whole sample, so these rows are
// unfiltered in full and only then cut to their high bytes.
void ConvertKeyedRow16(const uint8_t *row, uint8_t *out, int width, bool rgb, const PngKeys &k)
{
    for (int x = 0; x < width; ++x, out += 4) {
        if (rgb) {
            const uint8_t *p = row + 6 * x;
            out[0] = p[4], out[1] = p[2], out[2] = p[0];
            out[3] = ReadBE16(p) == k.Red && ReadBE16(p + 2) == k.Green && ReadBE16(p + 4) == k.Blue ? 0 : 255;
        } else {
            const uint8_t *p = row + 2 * x;
            out[0] = out[1] = out[2] = p[0];
            out[3] = ReadBE16(p) == k.Grey ? 0 : 255;
        }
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

// The image data: one zlib stream over every IDAT chunk in file order.
class ImageData
{
public:
    ImageData(const uint8_t *data, uint64_t size) : Chunks{data, size} {}
    ~ImageData()
    {
        if (Started)
            inflateEnd(&Z);
    }
    ImageData(const ImageData &) = delete;
    ImageData &operator=(const ImageData &) = delete;

    bool Start()
    {
        Z.zalloc = ZlibAlloc;
        Z.zfree = ZlibFree;
        Started = inflateInit_(&Z, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) == Z_OK;
        return Started;
    }

    // Exactly n bytes; false when the data is damaged or ends first.
    bool Read(uint8_t *out, uint64_t n)
    {
        Z.next_out = out;
        Z.avail_out = static_cast<uInt>(n);
        while (Z.avail_out > 0) {
            if (Ended || (Z.avail_in == 0 && !NextChunk()))
                return false;
            const int result = inflate(&Z, Z_NO_FLUSH);
            if (result == Z_STREAM_END)
                Ended = true;
            else if (result != Z_OK)
                return false;
        }
        return true;
    }

    // True when the stream ends exactly here: image data one byte too long fails as surely as
    // data that ends early.
    bool Finish()
    {
        if (Ended)
            return true;
        uint8_t extra;
        Z.next_out = &extra;
        Z.avail_out = 1;
        for (;;) {
            if (Z.avail_in == 0 && !NextChunk())
                return false;
            const int result = inflate(&Z, Z_NO_FLUSH);
            if (result == Z_STREAM_END)
                return Z.avail_out == 1;
            if (result != Z_OK || Z.avail_out == 0)
                return false;
        }
    }

private:
    // The next non-empty IDAT as input; false at IEND or the end of the data.
    bool NextChunk()
    {
        const uint8_t *type;
        Chunk chunk;
        while (Chunks.Next(&type, &chunk) == 1) {
            if (ChunkIs(type, "IDAT") && chunk.Length > 0) {
                Z.next_in = const_cast<Bytef *>(chunk.Data);
                Z.avail_in = chunk.Length;
                return true;
            }
        }
        return false;
    }

    ChunkCursor Chunks;
    z_stream Z = {};
    bool Started = false;
    bool Ended = false;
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
    if (stream->Ops.Read != File_MemStream_Read || !stream->Stream)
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
    const auto key = [&](int at) {
        const uint16_t v = ReadBE16(c.Transparency.Data + at);
        return h.Depth == 16 ? v : static_cast<uint16_t>(v & 0xFF);
    };
    if (transparent && h.ColorType == 0) {
        keys.Grey = key(0);
    } else if (transparent && h.ColorType == 2) {
        keys.Red = key(0);
        keys.Green = key(2);
        keys.Blue = key(4);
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

    // All image data is inflated in one call into one buffer of filtered rows: zlib then uses
    // the buffer itself as its window instead of copying every byte into one.
    const int64_t rowStride = rowBytes + 1;
    uint8_t *work = static_cast<uint8_t *>(NM_ALLOC(static_cast<uint64_t>(workBytes)));
    out.Pixels = NM_ALLOC(static_cast<uint64_t>(pitch * h.Height));
    ImageData imageData(data, size);
    bool ok = work && out.Pixels && imageData.Start() && imageData.Read(work, static_cast<uint64_t>(workBytes));
    const int width = out.Width;
    uint8_t *pixels = static_cast<uint8_t *>(out.Pixels);
    const bool keyed16 = transparent && h.Depth == 16 && (h.ColorType == 0 || h.ColorType == 2);
    const RowDecoder *decoders = h.Depth >= 8 && !keyed16 ? ChooseRowDecoders(h, transparent) : nullptr;
    const LowDepthOut lowKind = h.ColorType == 3 ? LowDepthOut::Index
                                : transparent    ? LowDepthOut::GreyKeyed
                                                 : LowDepthOut::GreyScaled;
    for (int64_t y = 0; ok && y < h.Height; ++y) {
        uint8_t *row = work + y * rowStride;
        uint8_t *o = pixels + y * pitch;
        const int filter = RowFilter(row[0], y == 0);
        const uint8_t *prev = y ? row + 1 - rowStride : nullptr;
        if (decoders) {
            decoders[filter](row + 1, o, y ? o - pitch : nullptr, width, keys);
        } else if (keyed16) {
            UnfilterBytes(row + 1, prev, rowBytes, filter, 2 * samples);
            ConvertKeyedRow16(row + 1, o, width, h.ColorType == 2, keys);
        } else {
            UnfilterBytes(row + 1, prev, rowBytes, filter, 1);
            UnpackRow(row + 1, o, width, h.Depth, lowKind, static_cast<uint8_t>(keys.Grey));
        }
    }
    ok = ok && imageData.Finish();
    NM_FREE(work);
    if (!ok) {
        NM_FREE(out.Pixels);
        return -1;
    }
    *image = out;
    return 0;
}

}  // namespace Nimbal
