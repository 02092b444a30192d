// Base images: the engine's CPU images. A BASEIMG is a COLORFORMAT, a size, a row pitch and
// one owned pixel buffer; this module makes them, converts pixels between formats (every CPU
// change of pixel format goes through ConvertBlitPixelRect), copies, draws into them, and
// loads them from image files through its chain of loaders.
#pragma once

#include "NmFile.h"

#include <windows.h>

#include <cstdint>

namespace Nimbal {

// ---- Colour formats and base images --------------------------------------------------------

// Format kinds: plain pixels, then the 4 x 4 block formats.
enum : uint8_t {
    COLORFORMAT_KIND_PLAIN = 0,
    COLORFORMAT_KIND_DXT1 = 1,
    COLORFORMAT_KIND_DXT2 = 2,
    COLORFORMAT_KIND_DXT3 = 3,
    COLORFORMAT_KIND_DXT4 = 4,
    COLORFORMAT_KIND_DXT5 = 5,
    COLORFORMAT_KIND_BC7 = 6,
    COLORFORMAT_KIND_BC7_SRGB = 7,
};

// Four families share this record:
// - mask format (Kind 0, ChannelCount 0, 2-4 bytes): a little-endian value whose channels
//   are (value & mask) >> shift, Width bits each (0: channel absent);
// - palette format (Kind 0, ChannelCount 0, 1 byte, 8 bits): the byte indexes Palette, and
//   the masks describe one palette entry (red 0xFF0000, green 0xFF00, blue 0xFF, alpha
//   0xFF000000 when the palette has alpha);
// - channel format (Kind 0, ChannelCount and ChannelBits not 0): ChannelCount consecutive
//   channels, red first, unsigned integers or (IsFloat) half or single floats;
// - block format (Kind 1-7): 4 x 4 blocks that decode to the A8R8G8B8 described here.
struct COLORFORMAT
{
    uint8_t Kind;
    uint8_t ChannelCount;
    uint8_t ChannelBits;
    uint8_t IsFloat;
    uint8_t BytesPerPixel;
    uint8_t BitsPerPixel;   // 8 for palettes; blocks: 4 for DXT1, 8 for the others; 0 for channels
    uint8_t UnusedShift;
    uint8_t UnusedWidth;
    uint8_t RedWidth, GreenWidth, BlueWidth, AlphaWidth;
    uint8_t RedShift, GreenShift, BlueShift, AlphaShift;
    uint32_t RedMask, GreenMask, BlueMask, AlphaMask;
    uint32_t UnusedMask;    // bits within BitsPerPixel that belong to no channel
    int32_t MaxPaletteIndex;
    uint8_t Palette[256][4];  // blue, green, red, alpha
};

// Rows run top to bottom. The whole pixel data (levels and images included) fits in a signed
// 32-bit size. A record holding no image is all zero; the holder of a filled record releases
// it with FreeBaseImage.
struct BASEIMG
{
    COLORFORMAT Format;
    int32_t Width;
    int32_t Height;
    int32_t Pitch;          // 0 for block formats
    void *Pixels;           // engine allocator; null when only the header was read
    int32_t MipCount;       // 0 and 1 both mean one level
    int32_t ImageCount;     // 6 for a cube map; 0 means one
};

// The largest pixel data an image may hold.
constexpr int64_t kBaseImageMaxBytes = INT32_MAX;

void InitColorFormatA8R8G8B8(COLORFORMAT *format);
void InitColorFormatA8B8G8R8(COLORFORMAT *format);
void InitColorFormatX8R8G8B8(COLORFORMAT *format);
void InitColorFormatR8G8B8(COLORFORMAT *format);
void InitColorFormatB8G8R8(COLORFORMAT *format);
void InitColorFormatR5G6B5(COLORFORMAT *format);
void InitColorFormatX1R5G5B5(COLORFORMAT *format);
void InitColorFormatPalette(COLORFORMAT *format);    // palette entries untouched
void InitColorFormatGray8(COLORFORMAT *format);      // entry i = grey i, alpha 0
void InitColorFormatPal8Default(COLORFORMAT *format, int alphaFlag);
// A whole format from a pixel size and masks, or (channelCount and channelBits both set) a
// channel format; the palette is cleared. Returns 0.
int InitColorFormatFromMasks(COLORFORMAT *format, int bitsPerPixel, uint32_t redMask, uint32_t greenMask,
                             uint32_t blueMask, uint32_t alphaMask, int channelCount, int channelBits,
                             int isFloat);
void UpdateColorFormatUnusedMask(COLORFORMAT *format);

// Creators: Pitch is the row rounded up to 4 bytes, the pixels are uninitialised, MipCount
// and ImageCount 0. -1 when the size is negative, too large or cannot be allocated (Pixels
// then null, the other fields set).
int AllocBaseImageWithFormat(int width, int height, const COLORFORMAT *format, BASEIMG *image);
int AllocBaseImageA8R8G8B8(int width, int height, BASEIMG *image);
int AllocBaseImageX8R8G8B8(int width, int height, BASEIMG *image);
int AllocBaseImageRGBA32F(int width, int height, BASEIMG *image);
int AllocBaseImagePal8(int width, int height, BASEIMG *image, int alphaFlag);
// Frees the pixels and clears the record; safe on an all-zero record.
int FreeBaseImage(BASEIMG *image);

// ---- Colour values and pixel access --------------------------------------------------------

struct FLOATCOLOR
{
    float Red, Green, Blue, Alpha;
};

// Read as one little-endian 32-bit value: 0xAARRGGBB.
struct BYTECOLOR
{
    uint8_t Blue, Green, Red, Alpha;
};

// The pixel value of a colour (0-255 channels); for 1-byte formats the nearest palette entry.
uint32_t EncodeFormatColor(const COLORFORMAT *format, uint32_t red, uint32_t green, uint32_t blue,
                           uint32_t alpha);
// 0-255 channels of a pixel value; null outputs are skipped. Returns 0.
int DecodeFormatColor(const COLORFORMAT *format, uint32_t value, int *red, int *green, int *blue,
                      int *alpha);
FLOATCOLOR MakeFloatColor(float red, float green, float blue, float alpha);
BYTECOLOR PackColorARGB8(int red, int green, int blue, int alpha);
// The engine's half floats: exponent rebiased by 112, mantissa truncated, no denormals,
// infinities or NaNs; only the all-zero half is zero.
float HalfToFloat(uint16_t half);
uint16_t FloatToHalf(float value);
// Bytes of one image with its mip levels (not of every cube face); -1 for an unknown kind or
// a size beyond the limit.
int CalcBaseImageDataSize(const BASEIMG *image);
// Bytes of an image's pixel data as the loaders store it, which is what a copy of the pixels
// must take: every image (cube face) with its mip chain, level i at sides max(1, side >> i),
// block levels in whole 4 x 4 blocks, plain levels after the first without row padding. -1
// for an unknown kind or a size beyond the limit.
int64_t BaseImage_StoredBytes(const BASEIMG *image);
int FindBaseImageMaxPaletteIndex(const BASEIMG *image);
// 0xAARRGGBB with each channel at the top of its byte; no bounds test (internal use).
uint32_t ReadBaseImagePixelPacked(const BASEIMG *image, int x, int y);
// Decompresses a block image in place first. -1 outside the image or for unknown layouts.
int ReadBaseImagePixel(BASEIMG *image, int x, int y, int *red, int *green, int *blue, int *alpha);

// ---- Colour-matching pixel blit ------------------------------------------------------------

// Converts the source rectangle (right and bottom exclusive) into the destination at
// dstPoint. The caller clips to both buffers. alphaPixels (laid out like the source, null for
// none) gives alpha to a source without its own; a null alphaFormat is an all-zero format.
//   mirror           each destination row is written right to left
//   keyToAlpha       pixels of transparentColor (0xRRGGBB) get alpha 0, all others full alpha
//   ditherMode       0 none, 1 ordered 4 x 4, 2 running remainder, when channels lose bits
//   clearColor       red, green and blue of the result are 0
//   alphaFromRed     the result's alpha is the source's red value
//   skipTransparent  source pixels equal to transparentColor (a source pixel value) are skipped
//   remapPalette     between two 8-bit palettes that differ, map to the nearest entry
// Returns 0; the highest index copied for a plain 8-bit index copy; -1 for an empty or
// missing rectangle and for a refused 4-bit packing.
int ConvertBlitPixelRect(void *dstPixels, int dstPitch, const COLORFORMAT *dstFormat, const void *srcPixels,
                         int srcPitch, const COLORFORMAT *srcFormat, const void *alphaPixels, int alphaPitch,
                         const COLORFORMAT *alphaFormat, POINT dstPoint, const RECT *srcRect, int mirror,
                         int keyToAlpha, uint32_t transparentColor, int ditherMode, int clearColor,
                         int alphaFromRed, int skipTransparent, int remapPalette);

// ---- Copy, flip, mirror, pixel write -------------------------------------------------------

int CopyBaseImageRect(int srcX, int srcY, int width, int height, int destX, int destY, BASEIMG *src,
                      BASEIMG *dest);
int CopyBaseImageAt(int destX, int destY, BASEIMG *src, BASEIMG *dest);
int FlipBaseImageUpDown(BASEIMG *image);
int MirrorBaseImageLeftRight(BASEIMG *image);
int WriteBaseImagePixel(BASEIMG *image, int x, int y, int red, int green, int blue, int alpha);

// ---- Drawing -------------------------------------------------------------------------------

// A view of (left, top)-(right, bottom) sharing the source's pixels; never freed itself.
int SliceBaseImage(const BASEIMG *src, int left, int top, int right, int bottom, BASEIMG *out);
// 1-byte images get the low byte of red (a palette index); others the encoded colour.
int PaintBaseImage(BASEIMG *image, int red, int green, int blue, int alpha);
int PaintBaseImageRect(BASEIMG *image, int x, int y, int width, int height, int red, int green, int blue,
                       int alpha);
int DrawBaseImageCircle(BASEIMG *image, int centerX, int centerY, int radius, int red, int green, int blue,
                        int alpha, int fill);

// Halves a 16- or 32-bit block by averaging channels (one mip level from the previous).
int HalveBlitPixels(const COLORFORMAT *format, void *dstPixels, int dstPitch, const void *srcPixels,
                    int srcPitch, int dstX, int dstY, int srcX, int srcY, int srcWidth, int srcHeight);

// ---- DIB conversions, block decompression, premultiplied alpha ---------------------------

// [a][b] = a * b / 255; [a][b] = min(255, 255 * a / b), 0 for b 0. Built at module start.
extern uint8_t AlphaMulTable[256][256];
extern uint8_t AlphaDivTable[256][256];
// The names the image filters and the software blends use for the same tables.
inline uint8_t (&BaseImageMulTable)[256][256] = AlphaMulTable;
inline uint8_t (&BaseImageDivTable)[256][256] = AlphaDivTable;

int ZeroBaseImageRect(BASEIMG *image, int x, int y, int width, int height);
// 1: out owns new pixels; 0 (copy 0): out uses bits; -1 on failure.
int MakeBaseImageFromDib(const BITMAPINFO *info, void *bits, BASEIMG *out, int copy);
// 1: *outBits is new (caller frees with NM_FREE); 0: the image's own pixels; -1 on failure.
// outInfo has room for 256 palette entries.
int MakeDibFromBaseImage(const BASEIMG *image, BITMAPINFO *outInfo, uint8_t **outBits, int forceCopy,
                         int force24);
// Block formats to A8R8G8B8; 0 for plain images, -1 for kinds it cannot decode.
int DecompressBaseImage(BASEIMG *image, int freeOld);
int PremultiplyBaseImageAlpha(BASEIMG *image);

// ---- Loading -------------------------------------------------------------------------------

// What a loader reads: stream operations and the stream they act on.
struct IMAGE_STREAM
{
    STREAM_OPS Ops;
    void *Stream;
};

// 0: the data was recognised and image filled (header only, or fully); -1: not its format
// or damaged, with nothing left allocated and Pixels null.
using BaseImageLoader = int (*)(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly);
// A caller's own loader; it gets no header-only flag.
using BaseImageExtraLoader = int (*)(IMAGE_STREAM *stream, BASEIMG *image);

constexpr int kBaseImageExtraLoaderSlots = 10;

struct IMGLOAD_PARAM
{
    BaseImageExtraLoader ExtraLoaders[kBaseImageExtraLoaderSlots];
    int ExtraLoaderCount;
    int HeaderOnly;
    FILE_FUNC_TABLE FileFuncs;
    STREAM_OPS FileOps;
    STREAM_OPS MemOps;
    int Premultiply;
    int NormalFormat;             // decompress block formats after loading
    int UseTransparentColor;      // with Premultiply: the transparent colour becomes alpha 0
    uint32_t TransparentColor;    // 0xRRGGBB
    // When set, becomes 1 when one of the engine's own decoders knew the data as its format and
    // refused it as damaged (no other loader is then offered it); null from InitLoadParam.
    int *RefusedAsDamaged;
};

// The module's settings: the graphics front end sets the transparent colour; tests fill the
// loader slots and the two flags directly.
struct BASEIMAGE_STATE
{
    int Initialized;
    BaseImageExtraLoader ExtraLoaders[kBaseImageExtraLoaderSlots];
    int ExtraLoaderCount;
    int Premultiply;
    int NormalFormat;
    int UseTransparentColor;
    uint32_t TransparentColor;
    int PlatformLoadersLast;      // 1 after start-up: the platform codec runs after the built-ins
    void *ImagingFactory;         // the platform codec's factory, null when none
};
extern BASEIMAGE_STATE BaseImageState;

int BaseImage_InitLoadParam(IMGLOAD_PARAM *param, int headerOnly);
// -1: the colour image failed; 0: both loaded; 1: only the colour image.
int LoadBaseImageAndAlpha(const IMGLOAD_PARAM *param, const wchar_t *path, const void *memImage,
                          int64_t memSize, int fromMemory, const void *alphaMemImage, int64_t alphaMemSize,
                          int alphaSource, BASEIMG *image, BASEIMG *alphaImage, int mirror,
                          int noTransparentColor);
// With makeDib the result is a new 1,068-byte BITMAPINFO in *dibInfo and its bits in *dibBits
// (both freed by the caller with NM_FREE) and image is not written.
int LoadBaseImageFromSource(const IMGLOAD_PARAM *param, const wchar_t *path, const void *memImage,
                            int64_t memSize, int fromMemory, int makeDib, int mirror, int noTransparentColor,
                            BASEIMG *image, BITMAPINFO **dibInfo, void **dibBits);
int RunImageLoaders(const IMGLOAD_PARAM *param, IMAGE_STREAM *stream, BASEIMG *image);
// "_a" before the last dot (at the end without one); outSize in bytes.
int MakeAlphaImageFileName(const wchar_t *path, wchar_t *out, size_t outSize);

HBITMAP CreateDIBGraph(const BITMAPINFO *info, const void *bits, int mirror, COLORFORMAT *colorFormat);
HBITMAP CreateDIBGraphFromSource(const wchar_t *path, const void *memImage, int64_t memSize, int fromMemory,
                                 int mirror, COLORFORMAT *colorFormat);
HBITMAP CreateDIBGraphFromFile(const wchar_t *path, int mirror, COLORFORMAT *colorFormat);

// The loaders of the built-in table, in the order they are tried, and the platform codec.
int BaseImage_LoadBmp(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly);
int BaseImage_LoadJpeg(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly);
int BaseImage_LoadPngFast(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly);
int BaseImage_LoadPngLib(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly);
int BaseImage_LoadTga(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly);
int BaseImage_LoadDds(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly);
int BaseImage_LoadTiff(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly);
int BaseImage_LoadRawBgra(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly);
int BaseImage_LoadNbim(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly);
int BaseImage_LoadWic_Win(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly);
// The JPEG loader's decoder: grey stays grey (Gray8), colour and CMYK become R8G8B8.
int BaseImage_DecodeJpeg(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly);

// ---- Savers --------------------------------------------------------------------------------
// Each writes a plain image through the write-only files (replacing any file of that name)
// and returns 0, or -1 when the file cannot be made or written.

// 8-bit images with their palette; every other format as 24 bits; rows bottom-up.
int WriteBaseImageBmp(const wchar_t *path, const BASEIMG *image);
// images: one record per mip level (mipCount of them, or one below 2), repeated per face for
// a cube map (cubeMap 1, six faces).
int WriteBaseImageDds(const wchar_t *path, const BASEIMG *images, int cubeMap, int mipCount);
int WriteBaseImageJpeg(const wchar_t *path, const BASEIMG *image, int quality);
// RGBA when the format has alpha, else RGB.
int WriteBaseImagePng(const wchar_t *path, const BASEIMG *image, int compressionLevel);
// With no wide path the narrow one (current narrow format) is used.
int BaseImage_SaveJpeg(const wchar_t *widePath, const char *narrowPath, const BASEIMG *image, int quality);
int BaseImage_SavePng(const wchar_t *widePath, const char *narrowPath, const BASEIMG *image, int level);

// ---- YUV movie frames ----------------------------------------------------------------------
// Conversions to X8R8G8B8 use full-range BT.601; they write nothing and return -1 when dest
// (4 bytes per pixel) is smaller than the frame. Pixels of a partial chroma group are left.
// The split writes the luma plane and an interleaved U, V plane. Both return 0.

int YuvFrame_NV11ToX8R8G8B8(const uint8_t *frame, int width, int height, BASEIMG *dest);
int YuvFrame_NV12ToX8R8G8B8(const uint8_t *frame, int width, int height, BASEIMG *dest);
int YuvFrame_YV12ToX8R8G8B8(const uint8_t *frame, int width, int height, BASEIMG *dest);
int YuvFrame_YUY2ToX8R8G8B8(const uint8_t *frame, int width, int height, BASEIMG *dest);
int YuvFrame_UYVYToX8R8G8B8(const uint8_t *frame, int width, int height, BASEIMG *dest);
int YuvFrame_YVYUToX8R8G8B8(const uint8_t *frame, int width, int height, BASEIMG *dest);
int YuvFrame_NV11ToPlanes(const uint8_t *frame, int width, int height, uint8_t *yPlane, uint8_t *uvPlane);
int YuvFrame_NV12ToPlanes(const uint8_t *frame, int width, int height, uint8_t *yPlane, uint8_t *uvPlane);
int YuvFrame_YV12ToPlanes(const uint8_t *frame, int width, int height, uint8_t *yPlane, uint8_t *uvPlane);
int YuvFrame_YUY2ToPlanes(const uint8_t *frame, int width, int height, uint8_t *yPlane, uint8_t *uvPlane);
int YuvFrame_UYVYToPlanes(const uint8_t *frame, int width, int height, uint8_t *yPlane, uint8_t *uvPlane);
int YuvFrame_YVYUToPlanes(const uint8_t *frame, int width, int height, uint8_t *yPlane, uint8_t *uvPlane);

// Limited-range BT.601 in 1/16384 units for the movie module's own conversion: a channel is
// YuvClampTable[((YuvYTable[Y] + chroma terms) >> 14) + 512].
extern uint8_t YuvClampTable[1280];
extern int YuvYTable[256];
extern int YuvVToRTable[256];
extern int YuvUToGTable[256];
extern int YuvVToGTable[256];
extern int YuvUToBTable[256];
// Studio-range 4:2:0 planes (luma; U, V pairs) to X8R8G8B8 through those tables over the whole
// 2 x 2 blocks of width x height; SSE2 where built with it, the same bytes as the tables alone
// (tablesOnly 1). -1 when dest has no pixels.
int BaseImage_Yuv420PlanesToXrgb(const uint8_t *yPlane, int yPitch, const uint8_t *uvPlane, int uvPitch, int width,
                                 int height, BASEIMG *dest, int tablesOnly);

int BaseImage_Initialize();
int BaseImage_Terminate();
// Platform half: the imaging factory and the platform loader order.
int BaseImage_Initialize_Win();
int BaseImage_Terminate_Win();

}  // namespace Nimbal
