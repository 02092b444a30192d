// The software rasteriser's draw state and lookup tables. Every software draw reads its clip,
// blend mode and parameter and draw brightness from the one MemImgDrawState, which the graphics
// front end keeps in step with its own settings, and replaces its per-pixel divisions by 255
// and 63 with lookups in the tables below. Kernels settle the state once per call: take the
// table rows they need, then run one loop for that combination.
#pragma once

#include <windows.h>

#include <cstdint>

namespace Nimbal {

struct MEMIMG;

// The blend modes the software draws implement; BlendMode holds the front end's public mode
// number unchanged, and every other value draws nothing.
enum MemImgBlendMode : int {
    MEMIMG_BLEND_NONE = 0,
    MEMIMG_BLEND_ALPHA = 1,
    MEMIMG_BLEND_ADD = 2,
    MEMIMG_BLEND_SUBTRACT = 3,
    MEMIMG_BLEND_MULTIPLY = 4,
    MEMIMG_BLEND_INVERSE_ALPHA = 10,
    MEMIMG_BLEND_MULTIPLY_ALPHA = 11,
};

struct MEMIMG_DRAW_STATE
{
    int DefaultColorType;       // the colour type of screens made with -1 (0 R5G6B5, 1 X8R8G8B8)
    RECT ClipRect;              // right and bottom exclusive; see MemImg_GetDrawClip
    int BlendMode;
    int BlendParam;             // 0-255
    // 0x00RRGGBB multiplied into drawn channels; 0xFFFFFF (off) from the start, since a draw
    // before the front end's first brightness call would otherwise come out black.
    uint32_t DrawBright = 0xFFFFFF;
};
extern MEMIMG_DRAW_STATE MemImgDrawState;

// Built once by MemImg_InitTables; entries are ints even where the value fits a byte.
constexpr int kMemImgSignedMulCentre = 256;                // column of d = 0
extern int MemImgMulTable[256][256];                       // [i][j] = i * j / 255
extern int MemImgSignedMulTable[256][512];                 // [k][d + 256] = d * k / 255, toward zero
extern uint8_t MemImgMix6Table[64][64][64];                // [i][b][a] = (b * i + a * (63 - i)) / 63
extern uint8_t MemImgBlendImageTable[256];                 // opacity per blend-image byte

// Row k of the product table: row[c] = c * k / 255.
inline const int *MemImg_MulRow(int k)
{
    return MemImgMulTable[k];
}
// Row k of the signed table through its centre: centre[d] = d * k / 255 for d in -255..255,
// so that dest + centre[src - dest] is the blended channel.
inline const int *MemImg_SignedMulCentre(int k)
{
    return MemImgSignedMulTable[k] + kMemImgSignedMulCentre;
}
inline bool MemImg_BrightIsOff(uint32_t bright)
{
    return (bright & 0xFFFFFF) == 0xFFFFFF;
}

// The part of dest a draw may touch: ClipRect intersected with dest's bounds. Returns 1 with
// the rectangle in clip, or 0 (clip empty) when nothing is left or dest is not set up.
int MemImg_GetDrawClip(const MEMIMG *dest, RECT *clip);

int MemImg_InitTables();
int MemImg_SetDefaultColorType(int colorType);
int MemImg_GetDefaultColorType();
// Copies the rectangle; a null pointer changes nothing.
int MemImg_SetClipRect(const RECT *rect);
// The parameter is clamped to 0..255: kernels index table rows with it.
int MemImg_SetBlend(int mode, int param);
int MemImg_SetBright(uint32_t bright);
// Rebuilds MemImgBlendImageTable for the wipe of a border and a range, each clamped to 0..255.
int MemImg_SetBlendImageParams(int border, int range);

}  // namespace Nimbal
