// The software rasteriser's draw state, its setters and the lookup tables.
#include "NmMemImgState.h"

#include "NmGraphicsWipe.h"
#include "NmMemImg.h"

namespace Nimbal {

MEMIMG_DRAW_STATE MemImgDrawState;
int MemImgMulTable[256][256];
int MemImgSignedMulTable[256][512];
uint8_t MemImgMix6Table[64][64][64];
uint8_t MemImgBlendImageTable[256];

namespace {

bool TablesBuilt = false;

int Clamp255(int value)
{
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

}  // namespace

int MemImg_InitTables()
{
    // Kernels hold row pointers into the tables, so they are built once and never rewritten.
    if (TablesBuilt)
        return 0;
    for (int k = 0; k < 256; k++)
        for (int d = -255; d <= 255; d++)
            MemImgSignedMulTable[k][d + kMemImgSignedMulCentre] = d * k / 255;
    for (int i = 0; i < 256; i++)
        for (int j = 0; j < 256; j++)
            MemImgMulTable[i][j] = i * j / 255;
    for (int i = 0; i < 64; i++)
        for (int b = 0; b < 64; b++)
            for (int a = 0; a < 64; a++)
                MemImgMix6Table[i][b][a] = uint8_t((b * i + a * (63 - i)) / 63);
    TablesBuilt = true;
    return 0;
}

int MemImg_SetDefaultColorType(int colorType)
{
    MemImgDrawState.DefaultColorType = colorType;
    return 0;
}

int MemImg_GetDefaultColorType()
{
    return MemImgDrawState.DefaultColorType;
}

int MemImg_SetClipRect(const RECT *rect)
{
    if (rect != nullptr)
        MemImgDrawState.ClipRect = *rect;
    return 0;
}

int MemImg_SetBlend(int mode, int param)
{
    MemImgDrawState.BlendMode = mode;
    MemImgDrawState.BlendParam = Clamp255(param);
    return 0;
}

int MemImg_SetBright(uint32_t bright)
{
    MemImgDrawState.DrawBright = bright;
    return 0;
}

int MemImg_SetBlendImageParams(int border, int range)
{
    // The wipe the devices draw: with a range below 2 a hard threshold that lets the blend
    // values from the border up through, else a ramp; border 255 lets nothing through.
    border = Clamp255(border);
    range = Clamp255(range);
    const GRAPHICS_WIPE_TERMS wipe = Graphics_WipeTerms(border, range);
    for (int i = 0; i < 256; i++) {
        const int opacity = border == 255 ? 0 : range < 2 ? (i >= border ? 255 : 0) : Graphics_WipeOpacity(wipe, i);
        MemImgBlendImageTable[i] = uint8_t(opacity);
    }
    return 0;
}

int MemImg_GetDrawClip(const MEMIMG *dest, RECT *clip)
{
    *clip = RECT{0, 0, 0, 0};
    if (dest == nullptr || !MemImg_IsValid(dest))
        return 0;
    const RECT &r = MemImgDrawState.ClipRect;
    const LONG left = r.left > 0 ? r.left : 0;
    const LONG top = r.top > 0 ? r.top : 0;
    const LONG right = r.right < dest->Width ? r.right : dest->Width;
    const LONG bottom = r.bottom < dest->Height ? r.bottom : dest->Height;
    if (right <= left || bottom <= top)
        return 0;
    *clip = RECT{left, top, right, bottom};
    return 1;
}

namespace {
const MEMIMG *BlendImage = nullptr;
}

int MemImg_SetBlendImage(const MEMIMG *image)
{
    BlendImage = image;
    return 0;
}

const MEMIMG *MemImg_GetBlendImage()
{
    return BlendImage;
}

}  // namespace Nimbal
