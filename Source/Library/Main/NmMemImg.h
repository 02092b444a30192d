// Software images: a MEMIMG is a view on a shared, reference-counted pixel store, so a
// rectangle of an image can be handed out without copying (sub-graphs share their parent's
// pixels this way). Also the entry points engine start-up and shut-down call.
#pragma once

#include <windows.h>

#include <cstdint>

namespace Nimbal {

struct COLORFORMAT;
struct BASEIMG;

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
// The static format of a colour type with or without alpha and palette, built on first use;
// null for a type it does not know.
const COLORFORMAT *MemImg_GetColorFormat(int colorType, int alphaFlag, int paletteFlag);
// The colour type of screens and images made without one (0 R5G6B5, 1 X8R8G8B8).
int MemImg_SetDefaultColorType(int colorType);
int MemImg_GetDefaultColorType();

// Sets up a record that is not set up (-1 otherwise) with a store of its own. Pitch -1 rounds
// rows up to 16 bytes; a user buffer stays the caller's. Planes are not supported yet.
int MemImg_Create(MEMIMG *image, int width, int height, int pitch, uint32_t transparentColor, int colorType,
                  int usePalette, int useAlpha, int withPlanes, void *userBuffer);
// Makes view a view of that rectangle of parent, sharing its store; nothing outside parent.
void MemImg_MakeSubView(MEMIMG *view, const MEMIMG *parent, int x, int y, int width, int height);
void MemImg_Release(MEMIMG *image);
int MemImg_IsValid(const MEMIMG *image);
// Converts a rectangle of a CPU image (and its alpha image) into the image at (destX, destY).
int MemImg_CopyFromBaseImage(const BASEIMG *source, const BASEIMG *alphaSource, MEMIMG *dest, int srcX, int srcY,
                             int width, int height, int destX, int destY, int transFlag);
// Copies srcRect (null: the whole source) to (destX, destY), converting between formats.
int MemImg_CopyRect(MEMIMG *dest, const MEMIMG *source, const RECT *srcRect, int destX, int destY);
// Writes a raw pixel value into rect (null: the whole image), clipped to the image.
void MemImg_Fill(MEMIMG *image, const RECT *rect, uint32_t value);

// What software drawing draws with. The rasteriser is not built yet: the settings are kept for
// it and for the tests.
struct MEMIMG_DRAW_SETTINGS
{
    int BlendMode = 0, BlendParam = 255;
    uint32_t Bright = 0xFFFFFF;
    int BlendImageBorder = 0, BlendImageRange = 0;
    const MEMIMG *BlendImage = nullptr;
    int TablesReady = 0;
    int ClipOn = 0;
    RECT Clip = {};                 // draws stay inside it (and the target) while ClipOn
};
extern MEMIMG_DRAW_SETTINGS MemImgDrawSettings;
int MemImg_InitTables();
int MemImg_SetBlend(int mode, int param);
int MemImg_SetBright(uint32_t tint);
int MemImg_SetBlendImageParams(int border, int range);
int MemImg_SetBlendImage(const MEMIMG *image);
// A screen image: 16-bit R5G6B5 or 32-bit X8R8G8B8.
int MemImg_CreateScreen(MEMIMG *image, int width, int height, int bits32);

// The software draws, kept to what the drawing calls need: nearest-neighbour image draws,
// fills, lines and circles into the target, clipped to the clip rectangle and the target.
// Colours are raw pixel values of the target. Blend modes 1 (alpha) and 2 (add) use the blend
// parameter, images take the bright tint, and a source with alpha is blended by it when
// drawn with transparency; other modes draw as mode 0 and the blend image is not read yet.
struct MEMIMG_LINE
{
    int X1, Y1, X2, Y2;
    uint32_t Color;
    int Param;
};
struct MEMIMG_VERTEX
{
    int X, Y, U, V;                 // target position; source texel
};
int MemImg_SetClipRect(const RECT *rect);
int MemImg_FillBox(MEMIMG *image, const RECT *rect, uint32_t color);
// The end point is not drawn, so that joined lines meet without overlap.
int MemImg_DrawLine(MEMIMG *image, int x1, int y1, int x2, int y2, uint32_t color);
int MemImg_DrawLines(MEMIMG *image, const MEMIMG_LINE *lines, int count);
int MemImg_DrawCircle(MEMIMG *image, int x, int y, int radius, uint32_t color, int fill, int unused1, int unused2);
int MemImg_DrawImage(MEMIMG *target, const MEMIMG *source, int x, int y, int trans, const MEMIMG *blend);
// Reversed edges of rect mirror the image.
int MemImg_DrawScaled(MEMIMG *target, const MEMIMG *source, const RECT *rect, int trans, const MEMIMG *blend);
// Rotated by angle (radians, clockwise on screen) about the image centre, placed at (x, y).
int MemImg_DrawRotated(MEMIMG *target, const MEMIMG *source, int x, int y, float angle, float scaleX, float scaleY,
                       int trans, int mirrorX, int mirrorY, const MEMIMG *blend);
// One triangle of three vertices (the source texels interpolated across it).
int MemImg_DrawTriangle(MEMIMG *target, const MEMIMG *source, const MEMIMG_VERTEX *vertices, int trans,
                        const MEMIMG *blend, int unused);

}  // namespace Nimbal
