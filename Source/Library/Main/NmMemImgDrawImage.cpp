// The plain blit: a whole source image drawn 1:1 into a destination of the same colour type at
// a point, clipped, under the draw state's blend mode, parameter and bright, with an optional
// transparency and blend image. The entry refuses what it cannot draw, fills the blit frame and
// runs the one kernel its options select; nothing is tested per pixel that the call settles.
#include "NmMemImg.h"
#include "NmMemImgBlit.h"

#include "NmBaseImage.h"

#include <algorithm>
#include <cstdint>

namespace Nimbal {

bool MemImg_BlitCompatible(const MEMIMG *target, const MEMIMG *source)
{
    if (target == nullptr || source == nullptr || !MemImg_IsValid(target) || !MemImg_IsValid(source))
        return false;
    const MEMIMG_STORE &dst = *target->Store, &src = *source->Store;
    if (dst.ColorType != src.ColorType || dst.UsePalette != 0 || dst.UseAlpha != 0)
        return false;
    if (src.ColorType != MEMIMG_COLOR_R5G6B5 && src.ColorType != MEMIMG_COLOR_X8R8G8B8)
        return false;
    return src.UsePalette == 0 || src.Palette != nullptr;
}

int MemImg_BlitClipAndMode(const MEMIMG *target, int64_t &left, int64_t &top, int64_t &right, int64_t &bottom,
                           int *param)
{
    RECT clip;
    if (!MemImg_GetDrawClip(target, &clip))
        return -1;
    left = std::max<int64_t>(left, clip.left);
    top = std::max<int64_t>(top, clip.top);
    right = std::min<int64_t>(right, clip.right);
    bottom = std::min<int64_t>(bottom, clip.bottom);
    if (left >= right || top >= bottom)
        return -1;
    *param = std::clamp(MemImgDrawState.BlendParam, 0, 255);
    int mode = MemImgDrawState.BlendMode;
    if (mode == MEMIMG_BLEND_ALPHA && *param == 255)
        mode = MEMIMG_BLEND_NONE;
    if ((mode == MEMIMG_BLEND_ALPHA || mode == MEMIMG_BLEND_ADD || mode == MEMIMG_BLEND_SUBTRACT) && *param == 0)
        return -1;
    for (int i = 0; i < MemImgOps::kModeCount; i++)
        if (MemImgOps::kModes[i] == mode)
            return i;
    return -1;
}

int MemImg_SourceBytesPerPixel(const MEMIMG_STORE &store)
{
    if (store.UsePalette)
        return 1;
    return store.ColorType == MEMIMG_COLOR_X8R8G8B8 || store.UseAlpha ? 4 : 2;
}

int MemImg_DrawImage(MEMIMG *target, const MEMIMG *source, int x, int y, int trans, const MEMIMG *blend)
{
    if (!MemImg_BlitCompatible(target, source))
        return 0;
    MEMIMG_STORE &dst = *target->Store;
    const MEMIMG_STORE &src = *source->Store;
    if (src.UseTransparent == 0)
        trans = 0;
    const bool palette = src.UsePalette != 0;

    // The clip rectangle as it lies inside the destination; positions far outside cannot wrap.
    int64_t left = x, top = y, right = int64_t(x) + source->Width, bottom = int64_t(y) + source->Height;
    int param;
    const int modeIndex = MemImg_BlitClipAndMode(target, left, top, right, bottom, &param);
    if (modeIndex < 0)
        return 0;

    MemImgBlitFrame f = {};
    f.DestX = int(left);
    f.DestY = int(top);
    f.SrcX = int(left - x);
    f.SrcY = int(top - y);
    f.Width = int(right - left);
    f.Height = int(bottom - top);

    // The blend image is read at the source's own pixels, one byte each: one that is not of
    // bytes, or does not reach as far as the drawn part of the source, would be read past.
    if (blend != nullptr) {
        if (!MemImg_IsValid(blend) || blend->Store->ColorFormat == nullptr ||
            blend->Store->ColorFormat->BytesPerPixel != 1 || blend->Width < f.SrcX + f.Width ||
            blend->Height < f.SrcY + f.Height)
            return 0;
        f.Blend = blend->Pixels + ptrdiff_t(f.SrcY) * blend->Store->Pitch + f.SrcX;
        f.BlendSkip = ptrdiff_t(blend->Store->Pitch) - f.Width;
        f.BlendTable = MemImgBlendImageTable;
    }

    const int srcBytes = MemImg_SourceBytesPerPixel(src);
    const int dstBytes = dst.ColorType == MEMIMG_COLOR_X8R8G8B8 ? 4 : 2;
    f.Src = source->Pixels + ptrdiff_t(f.SrcY) * src.Pitch + ptrdiff_t(f.SrcX) * srcBytes;
    f.Dest = target->Pixels + ptrdiff_t(f.DestY) * dst.Pitch + ptrdiff_t(f.DestX) * dstBytes;
    f.SrcSkip = ptrdiff_t(src.Pitch) - ptrdiff_t(f.Width) * srcBytes;
    f.DestSkip = ptrdiff_t(dst.Pitch) - ptrdiff_t(f.Width) * dstBytes;
    f.TransFlag = trans;
    f.TransColor = src.TransparentColor;
    f.Palette = static_cast<const uint8_t *>(src.Palette);
    f.Rows = MemImgOps::Rows::For(param, MemImgDrawState.DrawBright);

    // The run table covers the store's whole rows, so it serves only a source that is its whole
    // store and lies wholly inside the clip; transparency flag 1 asks for it, any other value
    // tests every pixel.
    const bool runTable = trans == 1 && src.RunTableValid == 1 && src.RunTable != nullptr &&
                          f.Width == source->Width && f.Height == source->Height && source->Width == src.Width &&
                          source->Height == src.Height;
    f.RunTable = runTable ? src.RunTable : nullptr;

    const bool withBlend = blend != nullptr;
    const bool bright = !MemImg_BrightIsOff(MemImgDrawState.DrawBright);
    const bool alpha = src.UseAlpha == 1;
    const bool transOn = trans != 0;
    MemImgBlitKernel kernel;
    if (palette)
        kernel = MemImg_BlitKernelPalette(src.ColorType, runTable, modeIndex, withBlend, bright, transOn);
    else if (src.ColorType == MEMIMG_COLOR_X8R8G8B8)
        kernel = MemImg_BlitKernel32(runTable, modeIndex, withBlend, bright, alpha, transOn);
    else
        kernel = MemImg_BlitKernel16(runTable, modeIndex, withBlend, bright, alpha, transOn);

    // The destination's planes describe its old pixels.
    dst.RunTableValid = 0;
    dst.PremulValid = 0;
    kernel(f);
    return 0;
}

}  // namespace Nimbal
