// The engine's PNG decoder: PNGs written by libpng in every colour type, depth, palette size,
// transparency kind and filter choice, decoded and compared pixel by pixel with libpng's own
// decode of the same bytes; and PNGs assembled here with zlib for the filters and the damage
// a file can carry.
#include "NmBaseImage.h"
#include "NmMemory.h"

#include "NmTestProgram.h"

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

using Bytes = std::vector<uint8_t>;

// The file module's stream operations are set up by its start, once for the program.
class FileModule : public testing::Environment
{
public:
    // A failing start aborts the environment's setup, so no decoder test runs on uninitialised
    // stream operations.
    void SetUp() override { ASSERT_EQ(File_Initialize(), 0); }
};
// Initialising this namespace-scope constant registers the environment during static
// initialisation, before main runs the tests; the registration happens as a side effect of the
// initialiser.
testing::Environment *const FileModuleStarted = NimbalTest::AddProgramEnvironment(__FILE__, new FileModule);

// The decoder on a memory stream over the bytes; 0 or -1 as the loader answers.
int DecodeFast(const Bytes &png, BASEIMG *out, int headerOnly = 0)
{
    // The memory stream reads straight from the vector's bytes, so png must outlive the decode;
    // the stream is closed before the function returns, on success and on failure alike.
    MEMORY_STREAM *ms = File_MemStream_Open(png.data(), png.size());
    // The stream is built from a copy of the memory stream's operations table paired with the
    // stream handle.
    IMAGE_STREAM stream = {*File_GetMemoryStreamOps(), ms};
    *out = {};
    const int r = BaseImage_LoadPngFast(&stream, out, headerOnly);
    File_MemStream_Close(ms);
    return r;
}

// ---- Writing with libpng -------------------------------------------------------------------------

struct PngOptions
{
    // The defaults are a 13 × 7 RGB picture at 8 bits; its rows are 39 bytes, which
    // OutputFormatsAndPalettes checks.
    int Width = 13, Height = 7;
    int ColorType = PNG_COLOR_TYPE_RGB;
    int Depth = 8;
    int PaletteSize = 0;          // entries of PLTE for palette images
    int TrnsCount = -1;           // palette alphas written (-1: no tRNS)
    bool GreyOrRgbKey = false;    // a tRNS key for grey and RGB images
    // The filter mask limits which filters libpng may choose for each row; PNG_ALL_FILTERS lets it
    // pick per row.
    int Filters = PNG_ALL_FILTERS;
    bool SmallIdat = false;       // many small IDAT chunks
    bool Interlaced = false;
};

// Returns the number of samples a pixel holds for the colour type; grey and palette fall to the
// default of 1.
int Channels(int colorType)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
    }
}

// Sample s of pixel (x, y): a mix of gradients and noise so that every filter has work, and
// for keyed images the key itself in every fifth pixel (16-bit images also get its high byte
// with another low byte, which is not the key).
struct Picture
{
    PngOptions Options;
    std::vector<std::vector<uint32_t>> Samples;   // [y][x * channels + s]
    uint32_t Key[3] = {};

    explicit Picture(const PngOptions &options) : Options(options)
    {
        // The seed comes from the options, so each variant draws the same noise on every run and a
        // failure can be reproduced.
        std::mt19937 rng(uint32_t(options.ColorType * 100 + options.Depth * 7 + options.PaletteSize));
        const int ch = Channels(options.ColorType);
        // Palette samples are indexes below PaletteSize; other samples run below 2^depth, for
        // example below 16 at depth 4.
        const uint32_t limit = options.ColorType == PNG_COLOR_TYPE_PALETTE ? uint32_t(options.PaletteSize)
                                                                         : (1u << options.Depth);
        for (int s = 0; s < 3; ++s)
            Key[s] = (uint32_t(0x9A37) * (s + 3)) % limit;
        Samples.resize(size_t(options.Height));
        for (int y = 0; y < options.Height; ++y) {
            for (int x = 0; x < options.Width; ++x) {
                for (int s = 0; s < ch; ++s) {
                    // A gradient plus a little noise exercises the predicting filters. For 16-bit
                    // samples (limit above 256) the value is multiplied by 257 so it reaches the
                    // high byte: x = 1, y = 0, s = 0 with noise 2 gives 39 × 257 = 10023.
                    uint32_t v = (x * 37 + y * 11 + s * 70 + (rng() % 5)) * (limit > 256 ? 257 : 1);
                    // On every seventh anti-diagonal the value is replaced by raw random bits,
                    // which makes the filters handle sharp jumps.
                    if ((x + y) % 7 == 3)
                        v = rng();
                    Samples[size_t(y)].push_back(v % limit);
                }
                // Keyed pixels sit where (x + 2y) is divisible by 5; only the first three samples
                // are set, which is all a grey or RGB pixel has.
                if (options.GreyOrRgbKey && (x + 2 * y) % 5 == 0) {
                    for (int s = 0; s < ch && s < 3; ++s) {
                        uint32_t k = Key[s];
                        // At 16 bits, odd columns keep the key's high byte but take the low byte
                        // of key + 1: 0x1234 becomes 0x1235, and 0x12FF becomes 0x1200. A decoder
                        // that compares only high bytes would wrongly make these pixels
                        // transparent.
                        if (options.Depth == 16 && x % 2)
                            k = (k & 0xFF00) | ((k + 1) & 0xFF);
                        Samples[size_t(y)][size_t(x * ch + s)] = k;
                    }
                }
            }
        }
    }
};

// The io pointer is the vector WritePng passes to png_set_write_fn; every chunk libpng emits is
// appended in order.
void WriteToVector(png_structp png, png_bytep data, png_size_t length)
{
    auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Nothing is buffered outside the vector, so flushing has nothing to do.
void FlushNothing(png_structp) {}

Bytes WritePng(const Picture &pic)
{
    const PngOptions &s = pic.Options;
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by longjmp back here. The structs are destroyed, a non-fatal failure
    // is recorded and an empty file is returned; the comparison then fails on it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the test picture";
        return {};
    }
    png_set_write_fn(png, &out, WriteToVector, FlushNothing);
    png_set_IHDR(png, info, png_uint_32(s.Width), png_uint_32(s.Height), s.Depth, s.ColorType,
                 s.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, s.Filters);
    if (s.SmallIdat)
        png_set_compression_buffer_size(png, 16);
    std::vector<png_color> palette;
    for (int i = 0; i < s.PaletteSize; ++i)
        palette.push_back({png_byte(i * 7), png_byte(255 - i), png_byte(i * 13)});
    if (s.ColorType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette.data(), s.PaletteSize);
    Bytes alphas;
    for (int i = 0; i < s.TrnsCount; ++i)
        alphas.push_back(png_byte(i * 29 + 3));
    png_color_16 key = {};
    key.gray = png_uint_16(pic.Key[0]);
    key.red = png_uint_16(pic.Key[0]);
    key.green = png_uint_16(pic.Key[1]);
    key.blue = png_uint_16(pic.Key[2]);
    // Palette images get per-entry alphas when TrnsCount is at least 0. Grey and RGB get a single
    // key instead; the grey key and the red key share Key[0].
    if (s.ColorType == PNG_COLOR_TYPE_PALETTE && s.TrnsCount >= 0)
        png_set_tRNS(png, info, alphas.data(), s.TrnsCount, nullptr);
    else if (s.GreyOrRgbKey)
        png_set_tRNS(png, info, nullptr, 0, &key);
    png_write_info(png, info);

    // Rows packed as the file holds them: big-endian 16-bit samples, low depths packed from
    // the most significant bit.
    const int ch = Channels(s.ColorType);
    // Row length is rounded up to whole bytes: 13 pixels of 1-channel 2-bit grey take 26 bits,
    // which become 4 bytes.
    const size_t rowBytes = (size_t(s.Width) * ch * s.Depth + 7) / 8;
    std::vector<Bytes> rows(size_t(s.Height), Bytes(rowBytes, 0));
    std::vector<png_bytep> pointers;
    for (int y = 0; y < s.Height; ++y) {
        Bytes &row = rows[size_t(y)];
        for (int i = 0; i < s.Width * ch; ++i) {
            const uint32_t v = pic.Samples[size_t(y)][size_t(i)];
            if (s.Depth == 16) {
                row[size_t(2 * i)] = uint8_t(v >> 8);
                row[size_t(2 * i + 1)] = uint8_t(v);
            } else if (s.Depth == 8) {
                row[size_t(i)] = uint8_t(v);
            } else {
                const int bit = i * s.Depth;
                // Low-depth samples are packed from the most significant bit. At depth 2, sample 5
                // starts at bit 10, so it goes into byte 1 shifted left by 8 − 2 − 2 = 4.
                row[size_t(bit / 8)] |= uint8_t(v << (8 - s.Depth - bit % 8));
            }
        }
        pointers.push_back(row.data());
    }
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// ---- libpng's own decode, the reference --------------------------------------------------------

struct Reference
{
    // After the transformations every sample is one byte, so a pixel takes Channels bytes and a
    // row takes Width × Channels bytes.
    int Width = 0, Height = 0, Channels = 0;   // after the transformations: 1 to 4 bytes a pixel
    Bytes Pixels;
};

void ReadFromVector(png_structp png, png_bytep data, png_size_t length)
{
    // The io pointer pairs the source vector with the current read offset, which advances with
    // each read.
    auto *in = static_cast<std::pair<const Bytes *, size_t> *>(png_get_io_ptr(png));
    // png_error does not return; it longjmps to the setjmp in DecodeWithLibpng, so a short file
    // becomes a recorded failure instead of a read past the end.
    if (in->second + length > in->first->size())
        png_error(png, "read past the end");
    std::memcpy(data, in->first->data() + in->second, length);
    in->second += length;
}

// 16-bit samples by their high byte, palettes and low depths expanded, transparency to alpha,
// no gamma.
Reference DecodeWithLibpng(const Bytes &file)
{
    Reference ref;
    std::pair<const Bytes *, size_t> in(&file, 0);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        ADD_FAILURE() << "libpng could not read the test picture";
        return {};
    }
    png_set_read_fn(png, &in, ReadFromVector);
    png_read_info(png, info);
    // Strip to 8 bits keeping the high byte, turn palettes into RGB and widen low grey depths.
    // tRNS becomes an alpha channel only when the chunk is present, and interlace handling makes
    // png_read_image deliver whole rows.
    png_set_strip_16(png);
    png_set_palette_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    png_set_interlace_handling(png);
    // Updating the info applies the transformations, so the channel count and row bytes read next
    // describe the transformed rows, not the file's.
    png_read_update_info(png, info);
    ref.Width = int(png_get_image_width(png, info));
    ref.Height = int(png_get_image_height(png, info));
    ref.Channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    // The rows are contiguous with no gap between them, which lets ExpectSameAsLibpng index a
    // pixel as (y × Width + x) × Channels.
    ref.Pixels.resize(rowBytes * size_t(ref.Height));
    std::vector<png_bytep> rows;
    for (int y = 0; y < ref.Height; ++y)
        rows.push_back(ref.Pixels.data() + rowBytes * size_t(y));
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return ref;
}

std::string Describe(const PngOptions &s)
{
    return "type " + std::to_string(s.ColorType) + " depth " + std::to_string(s.Depth) + " palette " +
           std::to_string(s.PaletteSize) + " tRNS " + std::to_string(s.TrnsCount) + (s.GreyOrRgbKey ? " key" : "") +
           " filters " + std::to_string(s.Filters) + (s.SmallIdat ? " split" : "");
}

// Compares the engine's decode with libpng's, pixel by pixel.
void ExpectSameAsLibpng(const Picture &pic, const Bytes &file)
{
    const PngOptions &s = pic.Options;
    const Reference ref = DecodeWithLibpng(file);
    BASEIMG img;
    ASSERT_EQ(DecodeFast(file, &img), 0) << Describe(s);
    ASSERT_EQ(img.Width, ref.Width);
    ASSERT_EQ(img.Height, ref.Height);
    // Pitch must equal width × bytes per pixel: the decoder is expected to pack its rows with no
    // padding.
    EXPECT_EQ(img.Pitch, img.Width * img.Format.BytesPerPixel) << "rows are packed exactly";
    // Alpha is compared only when the reference has an alpha channel; otherwise the engine's alpha
    // value is not checked.
    const bool hasAlpha = ref.Channels == 2 || ref.Channels == 4;
    // Only 16-bit keyed pictures have samples that share just the key's high byte (see Picture).
    const bool wideKey = s.Depth == 16 && s.GreyOrRgbKey;
    int highByteOnlyMatches = 0;
    for (int y = 0; y < ref.Height; ++y) {
        for (int x = 0; x < ref.Width; ++x) {
            const uint8_t *p = ref.Pixels.data() + (size_t(y) * ref.Width + x) * ref.Channels;
            int want[4];
            // Grey references are spread over red, green and blue to match what ReadBaseImagePixel
            // returns; a reference without alpha counts as opaque.
            if (ref.Channels <= 2) {
                want[0] = want[1] = want[2] = p[0];
                want[3] = ref.Channels == 2 ? p[1] : 255;
            } else {
                want[0] = p[0];
                want[1] = p[1];
                want[2] = p[2];
                want[3] = ref.Channels == 4 ? p[3] : 255;
            }
            // Counts pixels that match the key in the high byte but not as a whole 16-bit sample.
            // libpng compares whole samples, so the comparison proves the engine does too, but
            // only if such pixels exist.
            if (wideKey) {
                bool high = true, whole = true;
                for (int c = 0; c < (s.ColorType == PNG_COLOR_TYPE_RGB ? 3 : 1); ++c) {
                    const uint32_t v = pic.Samples[size_t(y)][size_t(x * Channels(s.ColorType) + c)];
                    high = high && (v >> 8) == (pic.Key[c] >> 8);
                    whole = whole && v == pic.Key[c];
                }
                highByteOnlyMatches += high && !whole ? 1 : 0;
            }
            // The values start at −1 so a channel the reader leaves unwritten cannot match by
            // accident.
            int got[4] = {-1, -1, -1, -1};
            ASSERT_EQ(ReadBaseImagePixel(&img, x, y, &got[0], &got[1], &got[2], &got[3]), 0);
            for (int c = 0; c < (hasAlpha ? 4 : 3); ++c) {
                if (got[c] != want[c]) {
                    // FAIL returns from this function, so the image is freed first.
                    FreeBaseImage(&img);
                    FAIL() << Describe(s) << ": pixel (" << x << ", " << y << ") channel " << c << " is " << got[c]
                           << ", libpng gives " << want[c];
                }
            }
        }
    }
    // Fails when the picture has no high-byte-only matches, since the key comparison would then
    // prove nothing.
    if (wideKey) {
        EXPECT_GT(highByteOnlyMatches, 0) << "the picture has samples that share only the key's high byte";
    }
    FreeBaseImage(&img);
}

}  // namespace

TEST(BaseImagePngTest, EveryColourTypeDepthAndFilterMatchesLibpng)
{
    struct TypeDepth
    {
        int Type, Depth;
    };
    // Fifteen combinations, covering every colour type at each bit depth it allows.
    const TypeDepth kinds[] = {
        {PNG_COLOR_TYPE_GRAY, 1},  {PNG_COLOR_TYPE_GRAY, 2},       {PNG_COLOR_TYPE_GRAY, 4},
        {PNG_COLOR_TYPE_GRAY, 8},  {PNG_COLOR_TYPE_GRAY, 16},      {PNG_COLOR_TYPE_RGB, 8},
        {PNG_COLOR_TYPE_RGB, 16},  {PNG_COLOR_TYPE_PALETTE, 1},    {PNG_COLOR_TYPE_PALETTE, 2},
        {PNG_COLOR_TYPE_PALETTE, 4}, {PNG_COLOR_TYPE_PALETTE, 8},  {PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 16}, {PNG_COLOR_TYPE_RGB_ALPHA, 8}, {PNG_COLOR_TYPE_RGB_ALPHA, 16},
    };
    // Each of the five filters is forced alone, and then the whole set is allowed.
    const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH,
                           PNG_ALL_FILTERS};
    for (const TypeDepth &k : kinds) {
        // Transparency variants: none, and the kind the colour type allows.
        std::vector<PngOptions> variants;
        PngOptions base;
        base.ColorType = k.Type;
        base.Depth = k.Depth;
        if (k.Type == PNG_COLOR_TYPE_PALETTE) {
            // The sizes are 1, 2, half of the maximum plus 1, and the maximum. At depth 1 the
            // maximum is 2, so size 2 appears three times; the check below never drops a size,
            // because every size here lies between 1 and the maximum.
            const int most = 1 << k.Depth;
            for (int size : {1, 2, most / 2 + 1, most}) {
                if (size > most || size < 1)
                    continue;
                // A tRNS of one entry, half the palette, or all of it, plus none (−1). For size 1,
                // half is 0 and that case is skipped.
                for (int trns : {-1, 1, size / 2, size}) {
                    if (trns == 0)
                        continue;
                    PngOptions v = base;
                    v.PaletteSize = size;
                    v.TrnsCount = trns;
                    variants.push_back(v);
                }
            }
        } else {
            // Grey-alpha and RGBA get only the plain variant; grey and RGB also get a key variant.
            variants.push_back(base);
            if (k.Type == PNG_COLOR_TYPE_GRAY || k.Type == PNG_COLOR_TYPE_RGB) {
                base.GreyOrRgbKey = true;
                variants.push_back(base);
            }
        }
        // v is a copy, so setting Filters and SmallIdat here never changes the variants list.
        for (PngOptions v : variants) {
            for (int f : filters) {
                for (bool split : {false, true}) {
                    v.Filters = f;
                    v.SmallIdat = split;
                    const Picture pic(v);
                    const Bytes file = WritePng(pic);
                    ExpectSameAsLibpng(pic, file);
                    // An ASSERT inside ExpectSameAsLibpng returns only from that helper, so the
                    // test stops here after the first fatal failure rather than flooding the log.
                    if (testing::Test::HasFatalFailure())
                        return;
                }
            }
        }
    }
}

TEST(BaseImagePngTest, OutputFormatsAndPalettes)
{
    PngOptions s;
    s.ColorType = PNG_COLOR_TYPE_PALETTE;
    s.Depth = 8;
    s.PaletteSize = 2;
    s.TrnsCount = 1;
    BASEIMG img;
    // A 2-entry 8-bit palette with one tRNS alpha. The maximum index is size − 1 = 1. Entry 0 has
    // alpha 3 (29 × 0 + 3), entries beyond the tRNS count are opaque, and entry 1 has green 255 −
    // 1 = 254.
    ASSERT_EQ(DecodeFast(WritePng(Picture(s)), &img), 0);
    EXPECT_EQ(img.Format.BytesPerPixel, 1);
    EXPECT_EQ(img.Format.MaxPaletteIndex, 1);
    EXPECT_EQ(img.Format.AlphaWidth, 8);
    EXPECT_EQ(img.Format.Palette[0][3], 3) << "the one tRNS entry";
    EXPECT_EQ(img.Format.Palette[1][3], 255);
    EXPECT_EQ(img.Format.Palette[255][3], 255);
    EXPECT_EQ(img.Format.Palette[1][1], 254) << "green of entry 1";
    FreeBaseImage(&img);

    // Without tRNS every palette alpha is 0 and the format has none.
    s.TrnsCount = -1;
    // A decode into img after FreeBaseImage reuses the struct; DecodeFast clears it before
    // loading.
    ASSERT_EQ(DecodeFast(WritePng(Picture(s)), &img), 0);
    EXPECT_EQ(img.Format.AlphaWidth, 0);
    EXPECT_EQ(img.Format.Palette[0][3], 0);
    FreeBaseImage(&img);

    // A 1-bit grey image is an 8-bit grey ramp of 0 and 255.
    s = {};
    s.ColorType = PNG_COLOR_TYPE_GRAY;
    s.Depth = 1;
    // A 1-bit grey image decodes to one byte per pixel with an identity grey palette, so entry 200
    // reads 200 and every pixel is 0 or 255.
    ASSERT_EQ(DecodeFast(WritePng(Picture(s)), &img), 0);
    EXPECT_EQ(img.Format.BytesPerPixel, 1);
    EXPECT_EQ(img.Format.Palette[200][0], 200);
    for (int i = 0; i < img.Width * img.Height; ++i) {
        const uint8_t v = static_cast<uint8_t *>(img.Pixels)[i];
        ASSERT_TRUE(v == 0 || v == 255) << int(v);
    }
    FreeBaseImage(&img);

    // RGB without a key is three bytes blue, green, red; with one, A8R8G8B8.
    s = {};
    // The default 13-pixel-wide RGB image has three bytes a pixel, giving a pitch of 13 × 3 = 39.
    ASSERT_EQ(DecodeFast(WritePng(Picture(s)), &img), 0);
    EXPECT_EQ(img.Format.BitsPerPixel, 24);
    EXPECT_EQ(img.Format.RedMask, 0xFF0000u);
    EXPECT_EQ(img.Pitch, 39);
    FreeBaseImage(&img);
    // With a key, the decoder needs an alpha channel and so switches to A8R8G8B8.
    s.GreyOrRgbKey = true;
    ASSERT_EQ(DecodeFast(WritePng(Picture(s)), &img), 0);
    EXPECT_EQ(img.Format.AlphaMask, 0xFF000000u);
    FreeBaseImage(&img);

    // Header only: size and format, no pixels.
    ASSERT_EQ(DecodeFast(WritePng(Picture(s)), &img, 1), 0);
    EXPECT_EQ(img.Pixels, nullptr);
    EXPECT_EQ(img.Width, 13);
    EXPECT_EQ(img.Height, 7);

    // Interlaced pictures are left to the next loader.
    s.Interlaced = true;
    // The fast loader refuses interlaced files with −1 and leaves Pixels null.
    EXPECT_EQ(DecodeFast(WritePng(Picture(s)), &img), -1);
    EXPECT_EQ(img.Pixels, nullptr);
}

namespace {

// ---- PNGs assembled here -------------------------------------------------------------------------

void PutBE32(Bytes &b, uint32_t v)
{
    // Writes the most significant byte first, as PNG stores all its integers.
    for (int i = 3; i >= 0; --i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// The length counts only the data. The CRC, from zlib's crc32 starting at 0, covers the type and
// data but not the length.
void AddChunk(Bytes &file, const char *type, const Bytes &data)
{
    PutBE32(file, uint32_t(data.size()));
    const size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data.begin(), data.end());
    PutBE32(file, uint32_t(crc32(0, file.data() + start, uInt(file.size() - start))));
}

// The IHDR body is 13 bytes: width, height, depth, colour type, then compression and filter method
// 0 and the interlace flag.
Bytes Header(uint32_t w, uint32_t h, int depth, int type, int interlace = 0)
{
    Bytes d;
    PutBE32(d, w);
    PutBE32(d, h);
    d.push_back(uint8_t(depth));
    d.push_back(uint8_t(type));
    d.push_back(0);
    d.push_back(0);
    d.push_back(uint8_t(interlace));
    return d;
}

// compressBound gives the worst-case size; the buffer is then cut to what compress2 actually
// wrote. The output is a zlib stream, the format IDAT carries.
Bytes Deflate(const Bytes &raw)
{
    uLongf size = compressBound(uLong(raw.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

// The signature, the chunks of `chunks` and IEND.
Bytes Assemble(const std::vector<std::pair<const char *, Bytes>> &chunks, bool end = true)
{
    // Starts with the eight-byte PNG signature. Passing end = false leaves out IEND to build
    // truncated files.
    Bytes file = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    for (const auto &c : chunks)
        AddChunk(file, c.first, c.second);
    if (end)
        AddChunk(file, "IEND", {});
    return file;
}

// The PNG forward filter of one row (bpp bytes per pixel), as an encoder applies it.
Bytes FilterRow(int type, const Bytes &row, const Bytes &prior, int bpp)
{
    Bytes out = {uint8_t(type)};
    for (size_t i = 0; i < row.size(); ++i) {
        // a is the byte one pixel to the left, b the byte above and c the byte above-left; each
        // counts as 0 outside the image. An empty prior row makes b and c 0 on the first row.
        const int a = i >= size_t(bpp) ? row[i - bpp] : 0, b = prior.empty() ? 0 : prior[i],
                  c = i >= size_t(bpp) && !prior.empty() ? prior[i - bpp] : 0;
        int pred = 0;
        switch (type) {
        case 1: pred = a; break;
        case 2: pred = b; break;
        // Average rounds down: a = 5 and b = 2 predict 3.
        case 3: pred = (a + b) / 2; break;
        case 4: {
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            // Paeth breaks ties in favour of a, then b, then c.
            pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            break;
        }
        default: break;
        }
        // The difference wraps modulo 256: a byte of 10 with a prediction of 200 is stored as 66.
        out.push_back(uint8_t(row[i] - pred));
    }
    return out;
}

}  // namespace

TEST(BaseImagePngTest, EveryFilterOnFirstAndLaterRows)
{
    // RGBA 8-bit (4 bytes a pixel) and 2-bit grey (one byte to the left), each row filtered
    // by the filter its position chooses, first rows included.
    struct Layout
    {
        int Type, Depth, Bpp, RowBytes, Width;
    };
    // Three layouts. RGBA 8-bit, 5 wide, is 20 bytes at 4 bytes a pixel. Grey 2-bit, 11 wide, is
    // 22 bits, so 3 bytes with bpp 1. RGB 16-bit, 3 wide, is 18 bytes at 6 bytes a pixel.
    for (const Layout l : {Layout{6, 8, 4, 20, 5}, Layout{0, 2, 1, 3, 11}, Layout{2, 16, 6, 18, 3}}) {
        // Shifting the first row's filter through 0 to 5 puts every filter type on row 0, where
        // there is no prior row.
        for (int first = 0; first < 6; ++first) {
            std::mt19937 rng(uint32_t(first * 10 + l.Type));
            std::vector<Bytes> rows;
            Bytes raw;
            Bytes prior;
            for (int y = 0; y < 6; ++y) {
                Bytes row(size_t(l.RowBytes));
                for (auto &v : row)
                    v = uint8_t(rng() % 3 ? rng() : 250);
                // Filter 5 is not a filter: the row counts as unfiltered.
                const int type = (first + y) % 6;
                const Bytes filtered = type == 5 ? [&] { Bytes f = {5}; f.insert(f.end(), row.begin(), row.end()); return f; }()
                                                 : FilterRow(type, row, prior, l.Bpp);
                raw.insert(raw.end(), filtered.begin(), filtered.end());
                rows.push_back(row);
                // Filters predict from the previous row's unfiltered bytes, so prior holds the raw
                // row, not the filtered one.
                prior = row;
            }
            const Bytes file = Assemble({{"IHDR", Header(uint32_t(l.Width), 6, l.Depth, l.Type)}, {"IDAT", Deflate(raw)}});
            BASEIMG img;
            ASSERT_EQ(DecodeFast(file, &img), 0);
            for (int y = 0; y < 6; ++y) {
                for (int x = 0; x < l.Width; ++x) {
                    // Alpha starts at 255 because the reader's result is not checked; want[3] is
                    // compared only for RGBA.
                    int r, g, b, a = 255;
                    ReadBaseImagePixel(&img, x, y, &r, &g, &b, &a);
                    int want[4];
                    const Bytes &row = rows[size_t(y)];
                    if (l.Type == 6) {
                        want[0] = row[size_t(4 * x)];
                        want[1] = row[size_t(4 * x + 1)];
                        want[2] = row[size_t(4 * x + 2)];
                        want[3] = row[size_t(4 * x + 3)];
                    } else if (l.Type == 2) {
                        // At 16 bits the expected channel is the high byte of each big-endian
                        // sample, which sits at the even offsets.
                        want[0] = row[size_t(6 * x)];
                        want[1] = row[size_t(6 * x + 2)];
                        want[2] = row[size_t(6 * x + 4)];
                        want[3] = 0;
                    } else {
                        // The 2-bit sample at x sits in byte x / 4 at shift 6 − 2(x mod 4); for x
                        // = 5 that is byte 1, shift 4. Multiplying by 85 maps 0..3 onto 0..255.
                        const int sample = (row[size_t(x / 4)] >> (6 - 2 * (x % 4))) & 3;
                        want[0] = want[1] = want[2] = sample * 85;
                        want[3] = 0;
                    }
                    ASSERT_EQ(r, want[0]) << "type " << l.Type << " first filter " << first << " at " << x << ", " << y;
                    ASSERT_EQ(g, want[1]);
                    ASSERT_EQ(b, want[2]);
                    if (l.Type == 6) {
                        ASSERT_EQ(a, want[3]);
                    }
                }
            }
            FreeBaseImage(&img);
        }
    }
}

TEST(BaseImagePngTest, DamagedAndRefusedFiles)
{
    // A 4 x 2 RGB image: (4 * 3 + 1) * 2 bytes of image data.
    const Bytes header = Header(4, 2, 8, 2);
    // Both filter bytes (offsets 0 and 13) are 0; every other byte is sample 0x40.
    Bytes raw(26, 0x40);
    raw[0] = raw[13] = 0;
    // On success the image is freed so the cases do not leak. On failure the loader must leave
    // Pixels null.
    const auto decode = [](const Bytes &file) {
        BASEIMG img;
        const int r = DecodeFast(file, &img);
        if (r == 0)
            FreeBaseImage(&img);
        else
            EXPECT_EQ(img.Pixels, nullptr);
        return r;
    };
    const Bytes good = Assemble({{"IHDR", header}, {"IDAT", Deflate(raw)}});
    ASSERT_EQ(decode(good), 0);

    // One byte more or fewer after inflating than 26 must each be refused.
    Bytes longer = raw, shorter = raw;
    longer.push_back(0);
    shorter.pop_back();
    const Bytes idat = Deflate(raw);
    Bytes shortHeader = header;
    shortHeader.pop_back();
    // An RGB tRNS key takes six bytes, so these four are too few; the decoder ignores the chunk
    // and still loads the image (case 16).
    Bytes tooShortTrns = {0, 1, 0, 2};
    const Bytes idatBytes = Deflate(raw);
    // The compressed stream is split after 5 bytes, and the two halves are later given with an
    // empty IDAT between them.
    const Bytes firstHalf(idatBytes.begin(), idatBytes.begin() + 5), secondHalf(idatBytes.begin() + 5, idatBytes.end());
    struct Case
    {
        const char *Name;
        Bytes File;
        int Expected;
    };
    const Case cases[] = {
        {"image data one byte too long", Assemble({{"IHDR", header}, {"IDAT", Deflate(longer)}}), -1},
        {"image data one byte too short", Assemble({{"IHDR", header}, {"IDAT", Deflate(shorter)}}), -1},
        {"no IEND", Assemble({{"IHDR", header}, {"IDAT", idat}}, false), -1},
        {"no IDAT", Assemble({{"IHDR", header}}), -1},
        {"no IHDR", Assemble({{"IDAT", idat}}), -1},
        {"two IHDR", Assemble({{"IHDR", header}, {"IHDR", header}, {"IDAT", idat}}), -1},
        {"IHDR under 13 bytes", Assemble({{"IHDR", shortHeader}, {"IDAT", idat}}), -1},
        {"zero width", Assemble({{"IHDR", Header(0, 2, 8, 2)}, {"IDAT", idat}}), -1},
        {"zero height", Assemble({{"IHDR", Header(4, 0, 8, 2)}, {"IDAT", idat}}), -1},
        {"width beyond 2^31", Assemble({{"IHDR", Header(0x80000000u, 2, 8, 2)}, {"IDAT", idat}}), -1},
        {"pixels beyond the size limit", Assemble({{"IHDR", Header(0x7FFFFFFF, 0x7FFFFFFF, 8, 2)}, {"IDAT", idat}}), -1},
        {"more image than the data can inflate to", Assemble({{"IHDR", Header(10000, 10000, 8, 0)}, {"IDAT", idat}}), -1},
        {"interlaced", Assemble({{"IHDR", Header(4, 2, 8, 2, 1)}, {"IDAT", idat}}), -1},
        {"bad depth", Assemble({{"IHDR", Header(4, 2, 4, 2)}, {"IDAT", idat}}), -1},
        {"palette without PLTE", Assemble({{"IHDR", Header(4, 2, 8, 3)}, {"IDAT", idat}}), -1},
        {"colour type 5", Assemble({{"IHDR", Header(4, 2, 8, 5)}, {"IDAT", idat}}), -1},
        {"a tRNS too short is ignored", Assemble({{"IHDR", header}, {"tRNS", tooShortTrns}, {"IDAT", idat}}), 0},
        {"IDAT split with an empty one between", Assemble({{"IHDR", header}, {"IDAT", firstHalf}, {"IDAT", {}},
                                                           {"IDAT", secondHalf}}), 0},
        {"unknown chunks are skipped", Assemble({{"IHDR", header}, {"abCD", Bytes(9, 1)}, {"IDAT", idat}}), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decode(c.File), c.Expected) << c.Name;

    // Truncated anywhere before IEND ends the walk without reading past the data.
    for (size_t cut = 0; cut + 12 < good.size(); ++cut)
        EXPECT_EQ(decode(Bytes(good.begin(), good.begin() + ptrdiff_t(cut))), -1) << cut;

    // A chunk length that runs past the end.
    Bytes overrun = good;
    // Offset 33 is where the IDAT length starts: 8 signature bytes + 25 bytes of IHDR chunk.
    // Setting its low byte to 0xFF makes the length at least 255, more than the file has left.
    overrun[33 + 3] = 0xFF;
    EXPECT_EQ(decode(overrun), -1);

    BASEIMG img;
    // Dropping the first byte shifts the signature, so the file must be refused.
    const Bytes wrongSignature(good.begin() + 1, good.end());
    EXPECT_EQ(DecodeFast(wrongSignature, &img), -1);

    // Only a memory stream will do.
    IMAGE_STREAM fileStream = {*File_GetFileStreamOps(), nullptr};
    // File stream operations with a null handle must be refused with −1 before any read.
    EXPECT_EQ(BaseImage_LoadPngFast(&fileStream, &img, 0), -1);

    // With a tRNS too short the RGB image keeps three bytes a pixel.
    ASSERT_EQ(DecodeFast(cases[16].File, &img), 0);
    EXPECT_EQ(img.Format.BytesPerPixel, 3);
    FreeBaseImage(&img);

    // Header only reads no image data: damaged data still gives the header.
    const Bytes garbage = Assemble({{"IHDR", header}, {"IDAT", Bytes(7, 0xEE)}});
    EXPECT_EQ(DecodeFast(garbage, &img, 1), 0);
    EXPECT_EQ(img.Width, 4);
    EXPECT_EQ(DecodeFast(garbage, &img, 0), -1);
}
