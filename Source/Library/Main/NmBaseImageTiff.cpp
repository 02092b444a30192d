// TIFF through libtiff: every layout the library turns into RGBA (strips or tiles, contiguous
// or separate planes), read through the engine's stream procedures, as A8R8G8B8.
#include "NmBaseImage_.h"

#include "NmCRuntime.h"
#include "NmFile.h"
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

// A memory stream's bytes are given to the library as its map: it then reads them in place,
// and it reads uncompressed tiles only so (unmapped, it refuses those whose size is no
// multiple of 1,024 bytes). The library only reads a map opened for reading.
int TiffStream_Map(thandle_t handle, void **base, toff_t *size)
{
    const IMAGE_STREAM *stream = static_cast<TiffClient *>(handle)->Stream;
    if (stream->Ops.Read != File_MemStream_Read || !stream->Stream)
        return 0;
    const MEMORY_STREAM *memory = static_cast<const MEMORY_STREAM *>(stream->Stream);
    *base = const_cast<uint8_t *>(memory->Data);
    *size = static_cast<toff_t>(memory->Size);
    return 1;
}

void TiffStream_Unmap(thandle_t, void *, toff_t) {}

// Library messages are not shown; failures come back as results.
int TiffMessage(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

// What became of a TIFF read.
enum class TiffRead
{
    Loaded,
    Declined,   // not a TIFF, or a layout the library does not turn into RGBA
    Damaged,    // the library cannot open it, read its directory or read its image data
};

// A classic or big TIFF header in the first four bytes.
bool TiffSignature(const uint8_t *head, uint64_t bytes)
{
    if (bytes < 4)
        return false;
    const bool little = head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
    const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return little || big;
}

// The library's RGBA values (red in the low byte), top row first, as blue, green, red, alpha.
void RgbaToBgra(uint8_t *pixels, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i, pixels += 4) {
        const uint32_t v = ReadU32(pixels);
        pixels[0] = uint8_t(TIFFGetB(v)), pixels[1] = uint8_t(TIFFGetG(v)), pixels[2] = uint8_t(TIFFGetR(v)),
        pixels[3] = uint8_t(TIFFGetA(v));
    }
}

// The first image of an open file, as ReadTiff describes.
TiffRead ReadOpenTiff(TIFF *tif, int64_t size, BASEIMG *image, int headerOnly)
{
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    const int64_t pitch = int64_t(width) * 4;
    const int64_t imageBytes = CheckedImageBytes(pitch, height);
    // No picture, or more pixels than the engine holds or than the data can describe.
    if (width == 0 || height == 0 || imageBytes < 0 || !DecodedSizeFits(imageBytes, size))
        return TiffRead::Damaged;
    char message[1024];
    if (!TIFFRGBAImageOK(tif, message))
        return TiffRead::Declined;
    InitColorFormatA8R8G8B8(&image->Format);
    image->Width = static_cast<int32_t>(width);
    image->Height = static_cast<int32_t>(height);
    image->Pitch = static_cast<int32_t>(pitch);
    if (headerOnly)
        return TiffRead::Loaded;
    TIFFRGBAImage reader;
    if (!TIFFRGBAImageBegin(&reader, tif, 1, message))
        return TiffRead::Declined;
    reader.req_orientation = ORIENTATION_TOPLEFT;
    uint8_t *pixels = static_cast<uint8_t *>(NM_ALLOC(static_cast<uint64_t>(imageBytes)));
    const bool read = pixels && TIFFRGBAImageGet(&reader, reinterpret_cast<uint32_t *>(pixels), width, height);
    TIFFRGBAImageEnd(&reader);
    if (!pixels)
        return TiffRead::Declined;
    if (!read) {
        NM_FREE(pixels);
        return TiffRead::Damaged;
    }
    RgbaToBgra(pixels, uint64_t(width) * height);
    image->Pixels = pixels;
    return TiffRead::Loaded;
}

// The first image of the file as A8R8G8B8, whatever its layout (strips or tiles, contiguous or
// separate planes, any codec the library has), top row first whatever its orientation. With
// headerOnly the size and format only. Reads the stream from its start; the image is cleared
// unless the result is Loaded.
TiffRead ReadTiff(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly)
{
    const int64_t size = ImageStream_Size(stream);
    uint8_t head[4];
    if (size < 0 || !ImageStream_SeekTo(stream, 0) ||
        !TiffSignature(head, ImageStream_ReadUpTo(stream, head, sizeof(head))))
        return TiffRead::Declined;
    ImageStream_SeekTo(stream, 0);
    TiffClient client = {stream, size};
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options)
        return TiffRead::Declined;
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TiffMessage, nullptr);
    // The library's own buffers follow the file's sizes as the image does.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(DecodedSizeLimit(size)));
    TIFF *tif = TIFFClientOpenExt("Read", "r", &client, TiffStream_Read, TiffStream_Write, TiffStream_Seek,
                                  TiffStream_Close, TiffStream_Size, TiffStream_Map, TiffStream_Unmap, options);
    TIFFOpenOptionsFree(options);
    // Opening reads the header and the first directory.
    if (!tif)
        return TiffRead::Damaged;
    const TiffRead result = ReadOpenTiff(tif, size, image, headerOnly);
    TIFFClose(tif);
    if (result != TiffRead::Loaded)
        MemFill(image, 0, sizeof(*image));
    return result;
}

}  // namespace

bool BaseImage_TiffDamaged(IMAGE_STREAM *stream)
{
    // Read again to learn why it was refused: only a file the library cannot open or read is
    // damaged; a layout it does not turn into RGBA is left to the platform codec.
    BASEIMG probe = {};
    const TiffRead result = ReadTiff(stream, &probe, 0);
    FreeBaseImage(&probe);
    return result == TiffRead::Damaged;
}

int BaseImage_LoadTiff(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly)
{
    return ReadTiff(stream, image, headerOnly) == TiffRead::Loaded ? 0 : -1;
}

}  // namespace Nimbal
