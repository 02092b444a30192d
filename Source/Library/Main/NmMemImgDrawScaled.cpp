// The scaled blit: a whole source image stretched, shrunk or mirrored into a rectangle of a
// destination of the same colour type, nearest pixel, under the draw state's blend mode,
// parameter and bright, with an optional transparency and blend image. The frame normalises
// and clips the rectangle, hands the 1:1 case to the plain blit, sets up the 16.16 steps and
// runs the one kernel the call's options select.
#include "NmMemImg.h"
#include "NmMemImgScaled.h"

#include "NmBaseImage.h"

#include <cstdint>
#include <utility>

namespace Nimbal {

namespace {

// The stepping of one axis: where the first drawn pixel samples and the error it starts with.
// Offsets are formed in 64 bits so that rectangles wider than 32768 pixels still step exactly.
struct AxisStart
{
    int64_t Index, Err;
};

AxisStart StartOf(int64_t drawnFrom, int64_t edge, int64_t scale)
{
    const int64_t offset = (drawnFrom - edge) * 0x10000;
    return AxisStart{offset / scale, scale - offset % scale};
}

}  // namespace

int MemImg_DrawScaled(MEMIMG *target, const MEMIMG *source, const RECT *rect, int trans, const MEMIMG *blend)
{
    if (rect == nullptr || !MemImg_BlitCompatible(target, source))
        return 0;
    MEMIMG_STORE &dst = *target->Store;
    const MEMIMG_STORE &src = *source->Store;
    if (src.UseTransparent == 0)
        trans = 0;

    int64_t x1 = rect->left, y1 = rect->top, x2 = rect->right, y2 = rect->bottom;
    const bool mirrorX = x1 > x2, mirrorY = y1 > y2;
    if (mirrorX)
        std::swap(x1, x2);
    if (mirrorY)
        std::swap(y1, y2);
    const int64_t width = x2 - x1, height = y2 - y1;
    if (width == 0 || height == 0)
        return 0;
    if (width == source->Width && height == source->Height && !mirrorX && !mirrorY)
        return MemImg_DrawImage(target, source, int(x1), int(y1), trans, blend);

    // Up to 65536 source pixels the scale is at least 1 and a step never passes the last pixel;
    // a scale of 2^31 or more would overflow the error terms.
    const int sw = source->Width, sh = source->Height;
    if (sw <= 0 || sh <= 0 || sw > 0x10000 || sh > 0x10000)
        return 0;
    const int64_t scaleX = width * 0x10000 / sw, scaleY = height * 0x10000 / sh;
    if (scaleX > INT32_MAX || scaleY > INT32_MAX)
        return 0;

    int64_t left = x1, top = y1, right = x2, bottom = y2;
    int param;
    const int modeIndex = MemImg_BlitClipAndMode(target, left, top, right, bottom, &param);
    if (modeIndex < 0)
        return 0;
    // The blend image is read at the source's pixels, one byte each, anywhere in the source.
    if (blend != nullptr && (!MemImg_IsValid(blend) || blend->Store->ColorFormat == nullptr ||
                             blend->Store->ColorFormat->BytesPerPixel != 1 || blend->Width < sw ||
                             blend->Height < sh))
        return 0;

    const AxisStart ax = StartOf(left, x1, scaleX), ay = StartOf(top, y1, scaleY);
    const int64_t column = mirrorX ? sw - 1 - ax.Index : ax.Index;
    const int64_t row = mirrorY ? sh - 1 - ay.Index : ay.Index;
    const int srcBytes = MemImg_SourceBytesPerPixel(src);
    const int dstBytes = dst.ColorType == MEMIMG_COLOR_X8R8G8B8 ? 4 : 2;

    MemImgScaledFrame f = {};
    f.Width = int(right - left);
    f.Height = int(bottom - top);
    f.ErrX0 = ax.Err;
    f.ErrY0 = ay.Err;
    f.ScaleX16 = scaleX;
    f.ScaleY16 = scaleY;
    f.Src = source->Pixels + row * src.Pitch + column * srcBytes;
    f.SrcPixelStep = mirrorX ? -srcBytes : srcBytes;
    f.SrcRowStep = mirrorY ? -ptrdiff_t(src.Pitch) : ptrdiff_t(src.Pitch);
    if (blend != nullptr) {
        const ptrdiff_t pitch = blend->Store->Pitch;
        f.Blend = blend->Pixels + row * pitch + column;
        f.BlendPixelStep = mirrorX ? -1 : 1;
        f.BlendRowStep = mirrorY ? -pitch : pitch;
        f.BlendTable = MemImgBlendImageTable;
    }
    f.Dest = target->Pixels + top * dst.Pitch + left * dstBytes;
    f.DestPitch = dst.Pitch;
    const uintptr_t srcFirst = reinterpret_cast<uintptr_t>(source->Pixels);
    const uintptr_t srcEnd = srcFirst + uintptr_t(sh - 1) * uintptr_t(src.Pitch) + uintptr_t(sw) * srcBytes;
    const uintptr_t destFirst = reinterpret_cast<uintptr_t>(f.Dest);
    const uintptr_t destEnd = destFirst + uintptr_t(f.Height - 1) * uintptr_t(dst.Pitch) + uintptr_t(f.Width) * dstBytes;
    f.Overlaps = srcFirst < destEnd && destFirst < srcEnd;
    f.TransFlag = trans;
    f.TransColor = src.TransparentColor;
    f.Palette = static_cast<const uint8_t *>(src.Palette);
    f.Rows = MemImgOps::Rows::For(param, MemImgDrawState.DrawBright);

    const bool palette = src.UsePalette != 0, withBlend = blend != nullptr;
    const bool bright = !MemImg_BrightIsOff(MemImgDrawState.DrawBright);
    const bool alpha = src.UseAlpha == 1, transOn = trans != 0;
    const MemImgBlitKernel kernel =
        src.ColorType == MEMIMG_COLOR_X8R8G8B8
            ? MemImg_ScaledKernel32(palette, modeIndex, withBlend, bright, alpha, transOn)
            : MemImg_ScaledKernel16(palette, modeIndex, withBlend, bright, alpha, transOn);

    // The destination's planes describe its old pixels.
    dst.RunTableValid = 0;
    dst.PremulValid = 0;
    kernel(f);
    return 0;
}

}  // namespace Nimbal
