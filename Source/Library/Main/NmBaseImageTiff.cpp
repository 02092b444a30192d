// TIFF through libtiff: every layout the library turns into RGBA strips, read through the
// engine's stream procedures, as A8R8G8B8.
#include "NmBaseImage_.h"

#include "NmCRuntime.h"
#include "NmMemory.h"

#include <cstdio>

#include <tiffio.h>

namespace Nimbal {

namespace {

struct TiffClient
{
    IMAGE_STREAM *Stream;
    int64_t Size;
};

tmsize_t TiffStream_Read(thandle_t handle, void *buffer, tmsize_t bytes)
{
    auto *c = static_cast<TiffClient *>(handle);
    const int64_t left = ImageStream_Remaining(c->Stream, c->Size);
    if (bytes <= 0 || left <= 0)
        return 0;
    return static_cast<tmsize_t>(ImageStream_ReadUpTo(c->Stream, buffer, uint64_t(bytes < left ? bytes : left)));
}

// The stream is read only: writes report success and store nothing.
tmsize_t TiffStream_Write(thandle_t, void *, tmsize_t bytes)
{
    return bytes;
}

toff_t TiffStream_Seek(thandle_t handle, toff_t offset, int origin)
{
    auto *c = static_cast<TiffClient *>(handle);
    const int from = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    c->Stream->Ops.Seek(c->Stream->Stream, static_cast<int64_t>(offset), from);
    return static_cast<toff_t>(c->Stream->Ops.Tell(c->Stream->Stream));
}

int TiffStream_Close(thandle_t)
{
    return 0;
}

toff_t TiffStream_Size(thandle_t handle)
{
    return static_cast<toff_t>(static_cast<TiffClient *>(handle)->Size);
}

int TiffStream_Map(thandle_t, void **, toff_t *)
{
    return 0;
}

void TiffStream_Unmap(thandle_t, void *, toff_t) {}

// Library messages are not shown; failures come back as results.
int TiffMessage(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

}  // namespace

bool BaseImage_TiffDamaged(const uint8_t *head, uint64_t headBytes, int64_t)
{
    // The library, built with the JPEG and Deflate codecs, reads every TIFF the platform codec
    // reads, and BigTIFF besides: whatever it refused is damaged.
    if (headBytes < 4)
        return false;
    const bool little = head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
    const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return little || big;
}

int BaseImage_LoadTiff(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly)
{
    const int64_t size = ImageStream_Size(stream);
    uint8_t order[2];
    if (size < 8 || !ImageStream_Read(stream, order, 2) ||
        !((order[0] == 'I' && order[1] == 'I') || (order[0] == 'M' && order[1] == 'M')))
        return -1;
    ImageStream_SeekTo(stream, 0);
    TiffClient client = {stream, size};
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options)
        return -1;
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TiffMessage, nullptr);
    // The library's own buffers follow the file's sizes as the image does.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(DecodedSizeLimit(size)));
    TIFF *tif = TIFFClientOpenExt("Read", "r", &client, TiffStream_Read, TiffStream_Write, TiffStream_Seek,
                                  TiffStream_Close, TiffStream_Size, TiffStream_Map, TiffStream_Unmap, options);
    TIFFOpenOptionsFree(options);
    if (!tif)
        return -1;
    uint32_t width = 0, height = 0;
    // An absent rows-per-strip means one strip for the whole image.
    uint32_t rowsPerStrip = UINT32_MAX;
    uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const int64_t pitch = int64_t(width) * 4;
    const int64_t imageBytes = CheckedImageBytes(pitch, height);
    if (width == 0 || height == 0 || imageBytes < 0 || !DecodedSizeFits(imageBytes, size)) {
        TIFFClose(tif);
        return -1;
    }
    InitColorFormatA8R8G8B8(&image->Format);
    image->Width = static_cast<int32_t>(width);
    image->Height = static_cast<int32_t>(height);
    image->Pitch = static_cast<int32_t>(pitch);
    if (headerOnly) {
        TIFFClose(tif);
        return 0;
    }
    // 0 and the absent tag's huge value both become a strip count the loop can walk.
    const uint32_t strip = rowsPerStrip < 1 ? 1 : rowsPerStrip > height ? height : rowsPerStrip;
    uint32_t *buffer = static_cast<uint32_t *>(NM_ALLOC(static_cast<uint64_t>(pitch) * strip));
    uint8_t *pixels = static_cast<uint8_t *>(NM_ALLOC(static_cast<uint64_t>(imageBytes)));
    bool ok = buffer && pixels;
    for (uint32_t row = 0; ok && row < height; row += strip) {
        if (!TIFFReadRGBAStrip(tif, row, buffer)) {
            ok = false;
            break;
        }
        const uint32_t rows = height - row < strip ? height - row : strip;
        for (uint32_t i = 0; i < rows; ++i) {
            // The strip's rows come bottom-up.
            const uint32_t *in = buffer + uint64_t(rows - 1 - i) * width;
            uint8_t *out = pixels + (uint64_t(row) + i) * uint64_t(pitch);
            for (uint32_t x = 0; x < width; ++x, out += 4) {
                const uint32_t v = in[x];
                out[0] = uint8_t(TIFFGetB(v)), out[1] = uint8_t(TIFFGetG(v)), out[2] = uint8_t(TIFFGetR(v)),
                out[3] = uint8_t(TIFFGetA(v));
            }
        }
    }
    TIFFClose(tif);
    if (buffer)
        NM_FREE(buffer);
    if (!ok) {
        if (pixels)
            NM_FREE(pixels);
        MemFill(image, 0, sizeof(*image));
        return -1;
    }
    image->Pixels = pixels;
    return 0;
}

}  // namespace Nimbal
