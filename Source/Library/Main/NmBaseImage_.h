// Helpers shared by the base-image sources: pixel reads and writes of 1 to 4 bytes, shifts
// that stay defined for any count a file can describe, and format tests.
#pragma once

#include "NmBaseImage.h"

#include <cstdint>
#include <cstring>

namespace Nimbal {

// Shifts by counts of 64 or more give 0: masks and shifts come from files.
inline uint64_t ShiftUp(uint64_t v, unsigned n) { return n >= 64 ? 0 : v << n; }
inline uint64_t ShiftDown(uint64_t v, unsigned n) { return n >= 64 ? 0 : v >> n; }
// 2^n - 1 for n 0-64.
inline uint64_t LowBits(unsigned n) { return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1; }

// Little-endian pixel of 1 to 4 bytes; other sizes read 0 and write nothing.
inline uint32_t ReadPixelValue(const uint8_t *p, int bytes)
{
    switch (bytes) {
    case 1: return p[0];
    case 2: return p[0] | uint32_t(p[1]) << 8;
    case 3: return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    case 4: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    default: return 0;
    }
}

inline void WritePixelValue(uint8_t *p, int bytes, uint32_t v)
{
    switch (bytes) {
    case 1: p[0] = uint8_t(v); break;
    case 2: p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); break;
    case 3: p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); break;
    case 4: std::memcpy(p, &v, 4); break;
    default: break;
    }
}

inline uint32_t ReadU32(const void *p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline void WriteU32(void *p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint16_t ReadU16(const void *p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline void WriteU16(void *p, uint16_t v) { std::memcpy(p, &v, 2); }
inline float ReadF32(const void *p) { float v; std::memcpy(&v, p, 4); return v; }
inline void WriteF32(void *p, float v) { std::memcpy(p, &v, 4); }

// A palette entry as one value 0xAARRGGBB.
inline uint32_t PaletteEntryValue(const COLORFORMAT *f, unsigned index)
{
    return ReadU32(f->Palette[index & 0xFF]);
}

inline bool IsChannelFormat(const COLORFORMAT *f) { return f->ChannelCount != 0 && f->ChannelBits != 0; }
inline bool IsFloatChannelFormat(const COLORFORMAT *f) { return IsChannelFormat(f) && f->IsFloat; }
inline bool IsU16ChannelFormat(const COLORFORMAT *f)
{
    return IsChannelFormat(f) && !f->IsFloat && f->ChannelBits == 16;
}
inline bool HasAlpha(const COLORFORMAT *f) { return f->AlphaWidth != 0; }

// Exactly A8R8G8B8: 4 bytes of 32 bits, integer, no unused bits, the standard masks.
inline bool IsExactA8R8G8B8(const COLORFORMAT *f)
{
    return f->Kind == 0 && !IsChannelFormat(f) && f->BytesPerPixel == 4 && f->BitsPerPixel == 32 &&
           !f->IsFloat && f->UnusedMask == 0 && f->AlphaMask == 0xFF000000 && f->RedMask == 0xFF0000 &&
           f->GreenMask == 0xFF00 && f->BlueMask == 0xFF;
}

// Turns an image into exactly A8R8G8B8 in place (decompressing block formats, converting any
// other layout into a new image); 0, or -1 when that fails.
int BaseImage_MakeA8R8G8B8(BASEIMG *image);

// ---- Reading a loader's stream ----

// The stream's length; the position is kept. -1 when it cannot be told.
int64_t ImageStream_Size(IMAGE_STREAM *stream);
bool ImageStream_SeekTo(IMAGE_STREAM *stream, int64_t position);
// Exactly `bytes` bytes; false on a short read.
bool ImageStream_Read(IMAGE_STREAM *stream, void *buffer, uint64_t bytes);
// As many of `bytes` as there are; returns the count read.
uint64_t ImageStream_ReadUpTo(IMAGE_STREAM *stream, void *buffer, uint64_t bytes);
// Bytes from the position to `size` (the stream's length).
int64_t ImageStream_Remaining(IMAGE_STREAM *stream, int64_t size);
// From the position to the end in a new engine block; null (and 0 bytes) when nothing is left
// or it cannot be read whole.
uint8_t *ImageStream_ReadRest(IMAGE_STREAM *stream, int64_t size, uint64_t *bytes);

// ---- Refusals ----

// Whether data that the built-in loaders all refused is one decoder's format, damaged: its
// signature (a readable header for TGA) is there and its decoder refused it for broken or
// missing data, not for content it leaves to the platform codec. `head` holds the data's first
// headBytes bytes (at most kDamageHeadBytes: a DDS header with its extension), size is its
// whole length.
constexpr uint64_t kDamageHeadBytes = 148;
using BaseImageDamageCheck = bool (*)(const uint8_t *head, uint64_t headBytes, int64_t size);
bool BaseImage_BmpDamaged(const uint8_t *head, uint64_t headBytes, int64_t size);
bool BaseImage_JpegDamaged(const uint8_t *head, uint64_t headBytes, int64_t size);
bool BaseImage_PngDamaged(const uint8_t *head, uint64_t headBytes, int64_t size);
bool BaseImage_TgaDamaged(const uint8_t *head, uint64_t headBytes, int64_t size);
bool BaseImage_DdsDamaged(const uint8_t *head, uint64_t headBytes, int64_t size);
bool BaseImage_RawDamaged(const uint8_t *head, uint64_t headBytes, int64_t size);
// A TIFF is known by more than its head: damaged when the library cannot open it, read its
// directory or read its image data, not when it declines the layout (the platform codec may
// read that). Reads the stream from its start; its position is left anywhere.
bool BaseImage_TiffDamaged(IMAGE_STREAM *stream);

// rowBytes x rows when both are non-negative and the product fits the image size limit, else
// -1; the test cannot overflow whatever sizes a file gives.
inline int64_t CheckedImageBytes(int64_t rowBytes, int64_t rows)
{
    if (rowBytes < 0 || rows < 0 || (rows != 0 && rowBytes > kBaseImageMaxBytes / rows))
        return -1;
    return rowBytes * rows;
}

// Compressed pictures may describe far more pixels than they store (runs, skipped lines, flat
// colour), but not without bound: decoders refuse output beyond this many bytes per input byte
// (plus a floor), so that a small damaged file cannot ask for gigabytes.
constexpr int64_t kDecodedBytesPerInputByte = 32768;
constexpr int64_t kDecodedBytesFloor = 1 << 20;
inline int64_t DecodedSizeLimit(int64_t inputBytes)
{
    return kDecodedBytesFloor + kDecodedBytesPerInputByte * (inputBytes > 0 ? inputBytes : 0);
}
inline bool DecodedSizeFits(int64_t outputBytes, int64_t inputBytes)
{
    return outputBytes <= DecodedSizeLimit(inputBytes);
}

// The side of mip level `level`: the side halved that many times, never below 1.
inline int64_t MipLevelSide(int64_t side, int64_t level)
{
    const int64_t halved = level >= 63 ? 0 : side >> level;
    return halved > 1 ? halved : 1;
}

// Bytes of one level as files store it: block formats (blockBytes 8 or 16) in whole 4 x 4
// blocks of the level's own size, plain formats row after row without padding.
inline int64_t StoredLevelBytes(int64_t width, int64_t height, int blockBytes, int bytesPerPixel)
{
    return blockBytes != 0 ? ((width + 3) / 4) * ((height + 3) / 4) * blockBytes : width * bytesPerPixel * height;
}

// Bytes of one image (one cube face) with `levels` mip levels, level i being the image at
// sides max(1, side >> i) stored as StoredLevelBytes says; -1 beyond the size limit.
int64_t StoredImageBytes(int64_t width, int64_t height, int64_t levels, int blockBytes, int bytesPerPixel);

// The path a library saver writes: the wide path, or the narrow one (current narrow format)
// converted into `buffer`; null when neither is given.
const wchar_t *BaseImage_SaverPath(const wchar_t *widePath, const char *narrowPath, wchar_t (&buffer)[1024]);
// A saver's file. It is written under a new name beside the target and takes the target's
// place only when the whole file was written, so that a save that fails leaves the old file as
// it was and no file of its own.
class SaverFile
{
public:
    explicit SaverFile(const wchar_t *target);
    ~SaverFile();   // a file not committed is removed
    SaverFile(const SaverFile &) = delete;
    SaverFile &operator=(const SaverFile &) = delete;
    // The write-only file (File_Output_Write); null when it could not be made, or when the
    // target exists and cannot be written.
    void *Handle() const { return Handle_; }
    // A write that does not go through fails the commit.
    void Write(const void *data, uint64_t bytes);
    // Closes the file and puts it in the target's place: 0, or -1 with the target untouched
    // and the file removed.
    int Commit();

private:
    void Discard();
    static constexpr size_t kPathUnits = 1100;   // a saver path (1,024 units) and the suffix
    const wchar_t *Target;
    void *Handle_;
    bool Ok = true;
    wchar_t Temp[kPathUnits];
};
// Platform half: opens for writing a new file of a name no file has, beside the target, and
// stores its path in temp (tempUnits units); null when it cannot, or when a file at the target
// exists that cannot be written.
void *BaseImage_SaveFile_Open_Win(const wchar_t *target, wchar_t *temp, size_t tempUnits);
// Moves the written file to the target in place of any file there: 0, or -1.
int BaseImage_SaveFile_Replace_Win(const wchar_t *temp, const wchar_t *target);

// A saver's source can be written: a plain image with pixels and a size.
inline bool BaseImage_IsSavable(const BASEIMG &image)
{
    return image.Format.Kind == 0 && image.Pixels && image.Width > 0 && image.Height > 0;
}

// The limited-range YUV tables for the movie module (built by module start-up).
void BaseImage_BuildYuvTables();

inline uint8_t *PixelRow(void *pixels, int pitch, int y)
{
    return static_cast<uint8_t *>(pixels) + static_cast<intptr_t>(y) * pitch;
}
inline const uint8_t *PixelRow(const void *pixels, int pitch, int y)
{
    return static_cast<const uint8_t *>(pixels) + static_cast<intptr_t>(y) * pitch;
}

}  // namespace Nimbal
