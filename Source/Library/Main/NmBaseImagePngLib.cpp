// PNG through libpng: the loader for the files the engine's own decoder refuses (interlaced
// ones above all) and the saver. Both reach the library through the engine's stream and file
// callbacks.
#include "NmBaseImage_.h"

#include "NmCRuntime.h"
#include "NmMemory.h"

#include <png.h>

#include <algorithm>

namespace Nimbal {

namespace {

struct PngReadSource
{
    IMAGE_STREAM *Stream;
    int64_t Size;
};

// Library messages are not shown; an error returns to the caller's jump point.
void PngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// The library's own blocks come from the engine allocator too, so that they are counted,
// tagged and listed with the engine's.
png_voidp PngAlloc(png_structp, png_alloc_size_t size)
{
    return NM_ALLOC(size);
}

void PngFree(png_structp, png_voidp block)
{
    NM_FREE(block);
}

void PngStream_ReadData(png_structp png, png_bytep data, png_size_t length)
{
    auto *source = static_cast<PngReadSource *>(png_get_io_ptr(png));
    if (int64_t(length) > ImageStream_Remaining(source->Stream, source->Size) ||
        !ImageStream_Read(source->Stream, data, length))
        png_error(png, "Read Error");
}

void PngStream_WriteData(png_structp png, png_bytep data, png_size_t length)
{
    uint64_t written = 0;
    if (File_Output_Write(png_get_io_ptr(png), data, length, &written) < 0 || written != length)
        png_error(png, "Write Error");
}

void PngStream_Flush(png_structp) {}

// A 16-bit grey or RGB picture with a transparent key keeps its whole samples until they are
// compared with the key, which names a whole sample.
bool KeyedWideSamples(png_structp png, png_infop info)
{
    png_color_16p key = nullptr;
    const int colorType = png_get_color_type(png, info);
    return png_get_bit_depth(png, info) == 16 &&
           (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_RGB) &&
           png_get_valid(png, info, PNG_INFO_tRNS) && png_get_tRNS(png, info, nullptr, nullptr, &key) && key;
}

// Grey samples of 1, 2 and 4 bits scaled to 0-255.
uint8_t ScaleGrey(uint8_t v, int depth)
{
    return depth == 1 ? uint8_t(v * 255) : depth == 2 ? uint8_t(v * 85) : depth == 4 ? uint8_t(v * 17) : v;
}

// Sets the image's format and pitch and turns the library's rows into the image's: the rows
// as they are, or a new A8R8G8B8 buffer that replaces them. Null on failure, and when there
// are no rows (header only). depth is the file's, before the transformations; 16-bit samples
// reach here only in keyed pictures, big-endian.
uint8_t *ConvertRows(png_structp png, png_infop info, int depth, uint8_t *rows, int64_t rowBytes, BASEIMG *image)
{
    png_uint_32 w, h;
    int transformedDepth, colorType;
    png_get_IHDR(png, info, &w, &h, &transformedDepth, &colorType, nullptr, nullptr, nullptr);
    png_bytep trnsAlpha = nullptr;
    int trnsCount = 0;
    png_color_16p trnsColor = nullptr;
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) &&
                      png_get_tRNS(png, info, &trnsAlpha, &trnsCount, &trnsColor);
    COLORFORMAT &f = image->Format;
    const bool greyKey = colorType == PNG_COLOR_TYPE_GRAY && trns && trnsColor;
    const bool rgbKey = colorType == PNG_COLOR_TYPE_RGB && trns && trnsColor;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        InitColorFormatPalette(&f);
        png_colorp palette = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &palette, &count);
        count = count > 256 ? 256 : count;
        for (int i = 0; i < count; ++i) {
            f.Palette[i][0] = palette[i].blue;
            f.Palette[i][1] = palette[i].green;
            f.Palette[i][2] = palette[i].red;
            f.Palette[i][3] = 0;
        }
        if (trns && trnsAlpha) {
            for (int i = 0; i < count; ++i)
                f.Palette[i][3] = i < trnsCount ? trnsAlpha[i] : 255;
            f.AlphaWidth = 8;
            f.AlphaShift = 24;
            f.AlphaMask = 0xFF000000;
        }
        return rows;
    }
    if (colorType == PNG_COLOR_TYPE_RGB_ALPHA) {
        InitColorFormatA8R8G8B8(&f);
        return rows;
    }
    if (colorType == PNG_COLOR_TYPE_RGB && !rgbKey) {
        InitColorFormatR8G8B8(&f);
        return rows;
    }
    if (colorType == PNG_COLOR_TYPE_GRAY && !greyKey) {
        InitColorFormatGray8(&f);
        if (depth < 8)
            for (int64_t i = 0; i < rowBytes * h; ++i)
                rows[i] = ScaleGrey(rows[i], depth);
        return rows;
    }
    // Grey with alpha, keyed grey and keyed RGB become A8R8G8B8.
    const int64_t pitch = int64_t(w) * 4;
    InitColorFormatA8R8G8B8(&f);
    image->Pitch = static_cast<int32_t>(pitch);
    if (!rows)
        return nullptr;
    uint8_t *out = static_cast<uint8_t *>(NM_ALLOC(static_cast<uint64_t>(pitch * h)));
    if (!out)
        return nullptr;
    // Samples below 16 bits are keyed on the low byte of the tRNS value.
    const int sampleBytes = transformedDepth == 16 ? 2 : 1;
    const auto sample = [sampleBytes](const uint8_t *p) {
        return sampleBytes == 2 ? png_uint_16(p[0] << 8 | p[1]) : png_uint_16(p[0]);
    };
    const auto key = [sampleBytes](png_uint_16 value) {
        return sampleBytes == 2 ? value : png_uint_16(value & 0xFF);
    };
    for (png_uint_32 y = 0; y < h; ++y) {
        const uint8_t *in = rows + rowBytes * y;
        uint8_t *o = out + pitch * y;
        for (png_uint_32 x = 0; x < w; ++x, o += 4) {
            if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
                o[0] = o[1] = o[2] = in[2 * x];
                o[3] = in[2 * x + 1];
            } else if (greyKey) {
                const uint8_t *p = in + sampleBytes * x;
                o[3] = sample(p) == key(trnsColor->gray) ? 0 : 255;
                o[0] = o[1] = o[2] = ScaleGrey(p[0], depth);
            } else {
                const uint8_t *p = in + 3 * sampleBytes * x;   // blue, green, red
                o[0] = p[0], o[1] = p[sampleBytes], o[2] = p[2 * sampleBytes];
                const bool keyed = sample(p) == key(trnsColor->blue) &&
                                   sample(p + sampleBytes) == key(trnsColor->green) &&
                                   sample(p + 2 * sampleBytes) == key(trnsColor->red);
                o[3] = keyed ? 0 : 255;
            }
        }
    }
    NM_FREE(rows);
    return out;
}

}  // namespace

bool BaseImage_PngDamaged(const uint8_t *head, uint64_t headBytes, int64_t)
{
    // The library reads every PNG the platform codec reads: whatever it refused is damaged.
    return headBytes >= 8 && png_sig_cmp(head, 0, 8) == 0;
}

int BaseImage_LoadPngLib(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly)
{
    uint8_t signature[8];
    if (!ImageStream_Read(stream, signature, sizeof(signature)) || png_sig_cmp(signature, 0, sizeof(signature)) != 0)
        return -1;
    ImageStream_SeekTo(stream, 0);
    PngReadSource source = {stream, ImageStream_Size(stream)};

    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning, nullptr,
                                               PngAlloc, PngFree);
    if (!png)
        return -1;
    png_infop info = png_create_info_struct(png);
    uint8_t *volatile rows = nullptr;
    png_bytep *volatile rowPointers = nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        if (rows)
            NM_FREE(rows);
        if (rowPointers)
            NM_FREE(rowPointers);
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        MemFill(image, 0, sizeof(*image));
        return -1;
    }
    png_set_read_fn(png, &source, PngStream_ReadData);
    png_set_sig_bytes(png, 0);
    // A chunk longer than the library takes is an error, not a warning after which the
    // library zero-fills a block of the length the chunk claims; and no chunk takes more than
    // the engine lets a file of this size decode to.
    png_set_benign_errors(png, 0);
    png_set_chunk_malloc_max(png, png_alloc_size_t(std::min<int64_t>(DecodedSizeLimit(source.Size),
                                                                     PNG_USER_CHUNK_MALLOC_MAX)));
    png_read_info(png, info);
    png_uint_32 w, h;
    int depth, colorType;
    png_get_IHDR(png, info, &w, &h, &depth, &colorType, nullptr, nullptr, nullptr);
    if (!KeyedWideSamples(png, info))
        png_set_strip_16(png);
    png_set_packing(png);
    png_set_packswap(png);
    png_set_bgr(png);
    png_read_update_info(png, info);
    const int64_t rowBytes = static_cast<int64_t>(png_get_rowbytes(png, info));
    // Grey made A8R8G8B8 takes four bytes per sample.
    const int64_t imageBytes = CheckedImageBytes(rowBytes, h);
    if (CheckedImageBytes(int64_t(w) * 4, h) < 0 || CheckedImageBytes(rowBytes, h) < 0 ||
        !DecodedSizeFits(imageBytes, source.Size))
        png_error(png, "Image too large");
    image->Width = static_cast<int32_t>(w);
    image->Height = static_cast<int32_t>(h);
    image->Pitch = static_cast<int32_t>(rowBytes);
    if (headerOnly) {
        // The format follows from the colour type and tRNS without any pixels.
        ConvertRows(png, info, depth, nullptr, 0, image);
        png_destroy_read_struct(&png, &info, nullptr);
        return 0;
    }
    rows = static_cast<uint8_t *>(NM_ALLOC(static_cast<uint64_t>(imageBytes)));
    rowPointers = static_cast<png_bytep *>(NM_ALLOC(sizeof(png_bytep) * uint64_t(h)));
    if (!rows || !rowPointers)
        png_error(png, "Out of memory");
    for (png_uint_32 y = 0; y < h; ++y)
        rowPointers[y] = rows + rowBytes * y;
    png_read_image(png, rowPointers);
    png_read_end(png, nullptr);
    NM_FREE(rowPointers);
    rowPointers = nullptr;
    uint8_t *pixels = ConvertRows(png, info, depth, rows, rowBytes, image);
    if (!pixels)
        png_error(png, "Out of memory");
    rows = nullptr;
    image->Pixels = pixels;
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
}

int BaseImage_SavePng(const wchar_t *widePath, const char *narrowPath, const BASEIMG *source, int level)
{
    wchar_t converted[1024];
    const wchar_t *path = BaseImage_SaverPath(widePath, narrowPath, converted);
    BASEIMG image = *source;   // pixel reads of converted formats take a writable record
    // zlib's levels, with -1 its default.
    if (!path || !BaseImage_IsSavable(image) || level < -1 || level > 9)
        return -1;
    SaverFile file(path);
    if (!file.Handle())
        return -1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    uint8_t *volatile rows = nullptr;
    png_bytep *volatile rowPointers = nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        if (rows)
            NM_FREE(rows);
        if (rowPointers)
            NM_FREE(rowPointers);
        png_destroy_write_struct(&png, &info);
        return -1;
    }
    png_set_write_fn(png, file.Handle(), PngStream_WriteData, PngStream_Flush);
    png_set_filter(png, 0, PNG_ALL_FILTERS);
    png_set_compression_level(png, level);
    const bool alpha = image.Format.AlphaWidth != 0;
    const int channels = alpha ? 4 : 3;
    png_set_IHDR(png, info, png_uint_32(image.Width), png_uint_32(image.Height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const uint64_t pitch = uint64_t(image.Width) * channels;
    rows = static_cast<uint8_t *>(NM_ALLOC(pitch * uint64_t(image.Height)));
    rowPointers = static_cast<png_bytep *>(NM_ALLOC(sizeof(png_bytep) * uint64_t(image.Height)));
    if (!rows || !rowPointers)
        png_error(png, "Out of memory");
    for (int y = 0; y < image.Height; ++y) {
        uint8_t *out = rows + pitch * uint64_t(y);
        rowPointers[y] = out;
        for (int x = 0; x < image.Width; ++x, out += channels) {
            int r = 0, g = 0, b = 0, a = 0;
            ReadBaseImagePixel(&image, x, y, &r, &g, &b, &a);
            out[0] = uint8_t(r), out[1] = uint8_t(g), out[2] = uint8_t(b);
            if (alpha)
                out[3] = uint8_t(a);
        }
    }
    png_write_image(png, rowPointers);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    NM_FREE(rows);
    NM_FREE(rowPointers);
    return file.Commit();
}

int WriteBaseImagePng(const wchar_t *path, const BASEIMG *image, int compressionLevel)
{
    return BaseImage_SavePng(path, nullptr, image, compressionLevel);
}

}  // namespace Nimbal
