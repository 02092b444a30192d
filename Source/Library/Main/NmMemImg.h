// Software images: a MEMIMG is a view on a shared, reference-counted pixel store, so a
// rectangle of an image can be handed out without copying (sub-graphs share their parent's
// pixels this way). The store may carry two planes derived from the pixels for the plain
// blit: the transparency run table and the premultiplied plane.
#pragma once

#include "NmMemImgState.h"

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
    int PremulValid;                // the planes match the pixels; every write to the pixels clears
    int RunTableValid;              // both, and a whole-image conversion rebuilds them
    int UserBuffer;                 // the pixel buffer is the caller's
    void *Palette;                  // 256 entries in the pixel format; first half of a 2 KiB block
    void *PaletteCopy;
    uint8_t *Buffer;                // Pitch x Height bytes
    uint8_t *PremulBuffer;          // laid out like Buffer, colour premultiplied by alpha
    // Per row, runs of one kind as (kind << 6) | (length - 1), then kMemImgRunLineEnd; rows
    // follow one another without a stride, in at most (Width + 5) x Height bytes.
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

// The static format of a colour type with or without alpha and palette, shared for the life
// of the process; null for a type it does not know.
const COLORFORMAT *MemImg_GetColorFormat(int colorType, int alphaFlag, int paletteFlag);

// 1 when MemImg_Create would take an image of that size and kind with pitch -1, 0 when it
// refuses it as empty or past the engine's image limit.
int MemImg_SizeFits(int width, int height, int colorType, int usePalette, int useAlpha);
// Sets up a record that is not set up (-1 otherwise) with a store of its own. Pitch -1 rounds
// rows up to 16 bytes; a user buffer stays the caller's. With planes, images with alpha get a
// premultiplied plane and colour types other than 2 a transparency run table. A refusal or a
// failed allocation leaves the record unset and holds nothing.
int MemImg_Create(MEMIMG *image, int width, int height, int pitch, uint32_t transparentColor, int colorType,
                  int usePalette, int useAlpha, int withPlanes, void *userBuffer);
// A screen image of a colour type (0 R5G6B5, 1 X8R8G8B8, -1 the draw state's default).
int MemImg_CreateScreen(MEMIMG *image, int width, int height, int colorType);
// Makes view a view of that rectangle of parent, sharing its store; a rectangle not wholly
// inside parent leaves view as it was. A view that was set up lets go of its old store.
void MemImg_MakeSubView(MEMIMG *view, const MEMIMG *parent, int x, int y, int width, int height);
// Drops the view's hold; the last view of a store frees it. Nothing for an unset record.
void MemImg_Release(MEMIMG *image);
int MemImg_IsValid(const MEMIMG *image);

// Converts a rectangle of a CPU image (and its alpha image) into the image at (destX, destY),
// clipped to the source and the destination; -1 when nothing is left or the conversion fails.
// A copy over the whole image rebuilds the run table and premultiplied plane it has.
int MemImg_CopyFromBaseImage(const BASEIMG *source, const BASEIMG *alphaSource, MEMIMG *dest, int srcX, int srcY,
                             int width, int height, int destX, int destY, int transFlag);
// Copies srcRect (null: the whole source) to (destX, destY), converting between formats and
// clipped to both images; -1 when nothing is left.
int MemImg_CopyRect(MEMIMG *dest, const MEMIMG *source, const RECT *srcRect, int destX, int destY);
// Writes a raw pixel value into rect (null: the whole image), clipped to the image.
void MemImg_Fill(MEMIMG *image, const RECT *rect, uint32_t value);

// The kind of each run of the transparency run table.
enum MemImgRunKind : int {
    MEMIMG_RUN_TRANSPARENT = 0,
    MEMIMG_RUN_OPAQUE = 1,
    MEMIMG_RUN_TRANSLUCENT = 2,
};
constexpr uint8_t kMemImgRunLineEnd = 0xC0;
constexpr int kMemImgRunMaxLength = 64;

// The blend image the front end has chosen for software draws (null for none); the draws
// take it as an argument.
int MemImg_SetBlendImage(const MEMIMG *image);
const MEMIMG *MemImg_GetBlendImage();

// ---- Software draws ----
// Into the target, clipped to the clip rectangle inside it, in the draw state's blend mode,
// blend parameter and draw bright.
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
// The shapes in a flat colour (NmMemImgShapeBox.cpp, NmMemImgShapeLine.cpp,
// NmMemImgDrawFunction3.cpp), bit-exact in every blend mode, into 16- and 32-bit images
// without palette or alpha; always 0. A null rectangle fills the whole image.
int MemImg_FillBox(MEMIMG *image, const RECT *rect, uint32_t color);
// The end point is not drawn, so that joined lines meet without overlap.
int MemImg_DrawLine(MEMIMG *image, int x1, int y1, int x2, int y2, uint32_t color);
int MemImg_DrawLines(MEMIMG *image, const MEMIMG_LINE *lines, int count);
// evenWidth (evenHeight) moves the right (lower) half one pixel in, for a circle 2r across.
int MemImg_DrawCircle(MEMIMG *image, int x, int y, int radius, uint32_t color, int fill, int evenWidth,
                      int evenHeight);
// The plain blit (NmMemImgDrawImage.cpp): source drawn 1:1 with its top-left at (x, y) into a
// target of its colour type, bit-exact in every blend mode; the blend image is read at the
// source's pixels. Anything it cannot draw leaves the target untouched. Always 0.
int MemImg_DrawImage(MEMIMG *target, const MEMIMG *source, int x, int y, int trans, const MEMIMG *blend);
// The scaled blit (NmMemImgDrawScaled.cpp): source stretched or shrunk, nearest pixel, into
// rect (right and bottom exclusive) of a target of its colour type, bit-exact in every blend
// mode; reversed edges mirror the image, and the blend image (at least the source's size) is
// read at the source's pixels. The 1:1 unmirrored case is the plain blit. Always 0.
int MemImg_DrawScaled(MEMIMG *target, const MEMIMG *source, const RECT *rect, int trans, const MEMIMG *blend);
// The rotated blit (NmMemImgDrawRotated.cpp): source turned by angle (radians, clockwise on
// screen) and scaled about its middle, which lands on (x, y), into a target of its colour type,
// bit-exact in every blend mode; mirrored images go to the quad blit. The blend image (at least
// the source's size) is read at the source's pixels. Always 0.
int MemImg_DrawRotated(MEMIMG *target, const MEMIMG *source, int x, int y, float angle, float scaleX, float scaleY,
                       int trans, int mirrorX, int mirrorY, const MEMIMG *blend);
// One triangle of three vertices (NmMemImgDrawTriangle.cpp): textured from source by nearest
// texel, or in color (a raw pixel of the target) when source is null. Rows from the top
// vertex's down to the one above the bottom vertex's, each span with both its ends.
int MemImg_DrawTriangle(MEMIMG *target, const MEMIMG *source, const MEMIMG_VERTEX *vertices, int trans,
                        const MEMIMG *blend, uint32_t color);
// The quad blit (NmMemImgDrawRotated.cpp): the whole source onto the four points (x, y of p0 to
// p3, whole pixels) that its top-left, top-right, bottom-left and bottom-right corners map to, as
// the triangles (p0, p1, p2) and (p1, p2, p3); nothing when the points' box misses the clip.
int MemImg_DrawQuad(MEMIMG *target, const MEMIMG *source, const int *points, int trans, const MEMIMG *blend);

}  // namespace Nimbal
