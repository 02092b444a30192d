// Software images: a MEMIMG is a view on a shared, reference-counted pixel store, so a
// rectangle of an image can be handed out without copying (sub-graphs share their parent's
// pixels this way). Also the entry points engine start-up and shut-down call.
#pragma once

#include <cstdint>

namespace Nimbal {

struct COLORFORMAT;

constexpr uint32_t MEMIMG_MARKER = 0x12345678;

enum MemImgColorType : int {
    MEMIMG_COLOR_R5G6B5 = 0,
    MEMIMG_COLOR_X8R8G8B8 = 1,
    MEMIMG_COLOR_SINGLE8 = 2,
    MEMIMG_COLOR_SINGLE16 = 3,
};

struct MEMIMG_STORE
{
    int RefCount;
    int Width, Height;
    int Pitch;
    int PitchShift;                 // log2(Pitch) when that is a power of two, else -1
    const COLORFORMAT *ColorFormat;
    int UseTransparent;
    uint32_t TransparentColor;      // raw pixel value (a palette index for palette images)
    int ColorType;
    int UsePalette;
    int PaletteCount;
    int UseAlpha;
    int PremulValid;
    int RunTableValid;
    int UserBuffer;                 // the pixel buffer is the caller's
    void *Palette;                  // 256 entries in the pixel format; first half of a 2 KiB block
    void *PaletteCopy;
    uint8_t *Buffer;
    uint8_t *PremulBuffer;
    uint8_t *RunTable;
};

struct MEMIMG
{
    uint32_t Marker;                // MEMIMG_MARKER while set up
    int Width, Height;
    uint8_t *Pixels;                // first pixel of this view inside the store's buffer
    uint8_t *PremulPixels;
    MEMIMG_STORE *Store;
};

int SoftImage_InitModule();
int SoftImage_EndModule();
int DeleteAllSoftImages();
// The static format of a colour type (0 R5G6B5, 1 X8R8G8B8), built on first use; null for a
// type it does not know.
const COLORFORMAT *MemImg_GetColorFormat(int colorType, int alphaFlag, int paletteFlag);

}  // namespace Nimbal
