// Image filters: the public calls, the checks and clipping of a run, and its pass loop.
#include "NmImageFilter.h"

namespace Nimbal {

// Ten groups of 64 values set all 640 slots to -1, the same value ImageFilter_ResetShaderHandles
// writes back.
int FilterShaderHandles[kFilterShaderSlots] = {
#define NM_MINUS_ONE_8 -1, -1, -1, -1, -1, -1, -1, -1
#define NM_MINUS_ONE_64 NM_MINUS_ONE_8, NM_MINUS_ONE_8, NM_MINUS_ONE_8, NM_MINUS_ONE_8, NM_MINUS_ONE_8, \
                        NM_MINUS_ONE_8, NM_MINUS_ONE_8, NM_MINUS_ONE_8
    NM_MINUS_ONE_64, NM_MINUS_ONE_64, NM_MINUS_ONE_64, NM_MINUS_ONE_64, NM_MINUS_ONE_64,
    NM_MINUS_ONE_64, NM_MINUS_ONE_64, NM_MINUS_ONE_64, NM_MINUS_ONE_64, NM_MINUS_ONE_64,
#undef NM_MINUS_ONE_64
#undef NM_MINUS_ONE_8
};
// The initialiser lists exactly 640 values. A change to the slot count fails to compile instead of
// leaving trailing slots at zero.
static_assert(kFilterShaderSlots == 640);

int ImageFilter_ResetShaderHandles()
{
    for (int &slot : FilterShaderHandles)
        slot = -1;
    return 0;
}

namespace {

// A graph or shadow map after its pending load, with its size.
struct IMAGE_HANDLE
{
    // Stays null when the handle names a shadow map. The width and height are filled in either
    // way.
    GRAPH_DATA *Graph;
    int Width, Height;
};

// A graph is looked up first, then a shadow map. It returns false when the handle is neither,
// which makes every caller fail with -1.
bool ResolveImage(int handle, IMAGE_HANDLE *out)
{
    out->Graph = Graphics_Image_LookupGraph(handle, 0);
    if (out->Graph != nullptr) {
        out->Width = out->Graph->Width;
        out->Height = out->Graph->Height;
        return true;
    }
    const SHADOWMAP_DATA *shadowMap = Graphics_ShadowMap_LookupHandle(handle, 0);
    if (shadowMap == nullptr)
        return false;
    out->Width = shadowMap->Width;
    out->Height = shadowMap->Height;
    return true;
}

bool IsImageHandle(int handle)
{
    return Graphics_Image_LookupGraph(handle, 0) != nullptr || Graphics_ShadowMap_LookupHandle(handle, 0) != nullptr;
}

// A movie shown in a graph is read at its current frame.
void UpdateMovie(const GRAPH_DATA *graph)
{
    // Only a graph whose texture set carries a movie handle other than -1 is updated.
    if (graph->TexSet != nullptr && graph->TexSet->MovieHandle != -1)
        Movie_Update(graph->TexSet->MovieHandle, 0);
}

// v scaled, truncated toward zero and kept inside 64 bits.
int64_t ScaleTrunc(int64_t v, double scale)
{
    // The self-comparison catches NaN and returns 0. The clamp to ±4e18 stays inside the int64
    // range, so the conversion is defined. For example, 10 × 0.5 gives 5, and -3 × 0.5 gives -1.5,
    // truncated to -1.
    const double scaled = double(v) * scale;
    constexpr double kLimit = 4.0e18;
    if (!(scaled == scaled))
        return 0;
    return scaled > kLimit ? int64_t(kLimit) : scaled < -kLimit ? -int64_t(kLimit) : int64_t(scaled);
}

int SaturateInt(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int(v);
}

}  // namespace

// Rounds any factor to 1, 2, 4 or 8. Zero and negative factors give 1, 3 gives 4, and 5 or more
// gives 8.
int ImageFilter_DownScaleFactor(int factor)
{
    return factor <= 1 ? 1 : factor == 2 ? 2 : factor <= 4 ? 4 : 8;
}

int ImageFilter_ClipRect(IMGFILTER_CLIP *c, int srcWidth, int srcHeight, int destWidth, int destHeight, int downScale)
{
    // The blend rectangle follows each cut, in blend pixels when it is scaled onto the source.
    auto blendAmount = [c](int64_t amount, double scale) {
        // A cut is scaled only when a blend rectangle is mapped onto the source. For example, a
        // cut of -10 at scale 0.5 moves BlendX1 by 5.
        return c->UseBlendRect ? ScaleTrunc(amount, scale) : amount;
    };
    if (c->X1 < 0) {
        if (c->UseBlendPos)
            c->BlendX1 -= blendAmount(c->X1, c->BlendScaleX);
        // Trimming a negative X1 moves the destination by the same amount. X1 = -10 with DestX = 5
        // becomes X1 = 0 with DestX = 15.
        c->DestX -= c->X1;
        c->X1 = 0;
    }
    if (c->Y1 < 0) {
        if (c->UseBlendPos)
            c->BlendY1 -= blendAmount(c->Y1, c->BlendScaleY);
        c->DestY -= c->Y1;
        c->Y1 = 0;
    }
    if (c->DestX < 0) {
        // A negative destination moves the source start instead. DestX = -4 adds 4 to X1 and sets
        // DestX to 0.
        c->X1 -= c->DestX;
        if (c->UseBlendPos)
            c->BlendX1 -= blendAmount(c->DestX, c->BlendScaleX);
        c->DestX = 0;
    }
    if (c->DestY < 0) {
        c->Y1 -= c->DestY;
        if (c->UseBlendPos)
            c->BlendY1 -= blendAmount(c->DestY, c->BlendScaleY);
        c->DestY = 0;
    }
    // Overflow past the source's right or bottom edge is cut from X2 or Y2, and the blend end is
    // cut by the same amount.
    if (c->X2 > srcWidth) {
        if (c->UseBlendPos)
            c->BlendX2 -= blendAmount(c->X2 - srcWidth, c->BlendScaleX);
        c->X2 = srcWidth;
    }
    if (c->Y2 > srcHeight) {
        if (c->UseBlendPos)
            c->BlendY2 -= blendAmount(c->Y2 - srcHeight, c->BlendScaleY);
        c->Y2 = srcHeight;
    }
    // An empty or wholly outside rectangle returns 0 before the fit, so the caller treats it as
    // nothing to do rather than as an error.
    if (c->X1 >= c->X2 || c->Y1 >= c->Y2 || c->X1 >= srcWidth || c->Y1 >= srcHeight || c->X2 <= 0 || c->Y2 <= 0 ||
        c->DestX >= destWidth || c->DestY >= destHeight)
        return 0;
    // Fit to the destination; a down-scale keeps whole reduced pixels.
    const int64_t f = downScale < 1 ? 1 : downScale;
    int64_t w = c->X2 - c->X1, h = c->Y2 - c->Y1;
    // For example, DestX = 100, destWidth = 120, w = 64 and f = 2 give 132 > 120. Then w becomes
    // 20 × 2 = 40, so 20 reduced pixels fit.
    if (c->DestX + w / f > destWidth) {
        w = (destWidth - c->DestX) * f;
        c->X2 = c->X1 + w;
    }
    if (c->DestY + h / f > destHeight) {
        h = (destHeight - c->DestY) * f;
        c->Y2 = c->Y1 + h;
    }
    // A down-scale of less than one block reduces to nothing: nothing is read or cleared.
    return w / f > 0 && h / f > 0 ? 1 : 0;
}

// Returns -1 for an unknown handle or kind, an empty or inverted rectangle, a parameter unpack
// failure, or a failed pass. It returns 0 when clipping leaves nothing and when the run succeeds.
int ImageFilter_Execute(int isBlend, int source, int blendGraph, int destination, int blendRatio, int kind, int x1,
                        int y1, int x2, int y2, int blendX1, int blendY1, int useBlendPos, int blendX2, int blendY2,
                        int useBlendRect, int destX, int destY, va_list args)
{
    IMAGE_HANDLE src;
    if (!ResolveImage(source, &src))
        return -1;
    if (src.Graph != nullptr)
        UpdateMovie(src.Graph);
    IMAGE_HANDLE dest = {nullptr, 0, 0};
    // Destination -2 takes its size from GetMainScreenSize and leaves dest.Graph null.
    if (destination == -2)
        GetMainScreenSize(&dest.Width, &dest.Height);
    else if (!ResolveImage(destination, &dest))
        return -1;
    GRAPH_DATA *drawTargetGraph = nullptr;
    const int target = GraphicsDrawState.DrawTargets[0];
    if (Graphics_Image_IsMultiSampleTarget(target))
        drawTargetGraph = Graphics_Image_LookupGraph(target, 0);
    // This check runs before clipping, so an inverted or empty request is an error. A rectangle
    // that only clips away returns 0 instead.
    if (x1 >= x2 || y1 >= y2)
        return -1;

    IMGFILTER_CLIP clip = {x1, y1, x2, y2, blendX1, blendY1, blendX2, blendY2, destX, destY, useBlendPos, useBlendRect,
                           1.0, 1.0};
    GRAPH_DATA *blend = nullptr;
    if (isBlend) {
        blend = Graphics_Image_LookupGraph(blendGraph, 0);
        // The unsigned cast folds negative kinds into the upper bound: kind -1 becomes 0xFFFFFFFF
        // and is refused.
        if (blend == nullptr || uint32_t(kind) >= uint32_t(kImageBlendKindCount))
            return -1;
        UpdateMovie(blend);
        if (useBlendPos && useBlendRect) {
            // The scale is the blend span over the source span. A blend span of 0..50 over a
            // source span of 0..100 gives 0.5. The check above keeps the source span non-zero.
            clip.BlendScaleX = double(int64_t(blendX2) - blendX1) / double(int64_t(x2) - x1);
            clip.BlendScaleY = double(int64_t(blendY2) - blendY1) / double(int64_t(y2) - y1);
        }
    } else if (uint32_t(kind) >= uint32_t(kImageFilterKindCount)) {
        return -1;
    }
    // The ratio is clamped to 0..255 and later divided by 255, giving a float from 0 to 1.
    const int ratio = blendRatio < 0 ? 0 : blendRatio > 255 ? 255 : blendRatio;

    int downScale = 1;
    // The down-scale factor is the first variadic int. It is read through a copy so that args
    // still starts at the first parameter for ImageFilter_UnpackParams.
    if (!isBlend && kind == NM_IMAGEFILTER_DOWNSCALE) {
        va_list peek;
        va_copy(peek, args);
        downScale = ImageFilter_DownScaleFactor(va_arg(peek, int));
        va_end(peek);
    }
    if (!ImageFilter_ClipRect(&clip, src.Width, src.Height, dest.Width, dest.Height, downScale))
        return 0;

    IMGFILTER_PARAM param = {};
    IMGFILTER_RUN run = {};
    run.BlendBilinear = 1;
    run.PassBlendMode = 0;
    run.IsBlend = isBlend ? 1 : 0;
    run.Kind = kind;
    run.SrcHandle = source;
    run.BlendHandle = isBlend ? blendGraph : -1;
    run.DestHandle = destination;
    run.ClearSrcAfterFirstPass = 0;
    run.BlendRatio = float(ratio) / 255.0f;
    run.SrcX1 = int(clip.X1);
    run.SrcY1 = int(clip.Y1);
    run.SrcX2 = int(clip.X2);
    run.SrcY2 = int(clip.Y2);
    run.DownScale = 1;
    run.BlendX1 = SaturateInt(clip.BlendX1);
    run.BlendY1 = SaturateInt(clip.BlendY1);
    run.UseBlendPos = useBlendPos;
    run.BlendX2 = SaturateInt(clip.BlendX2);
    run.BlendY2 = SaturateInt(clip.BlendY2);
    run.UseBlendRect = useBlendRect;
    run.DestX = int(clip.DestX);
    run.DestY = int(clip.DestY);
    run.SrcGraph = src.Graph;
    run.DestGraph = dest.Graph;
    run.BlendGraph = blend;
    run.DrawTargetGraph = drawTargetGraph;

    va_list own;
    // A second copy is consumed here, so the caller's va_list is left unconsumed and the caller
    // still calls va_end on it.
    va_copy(own, args);
    const int unpacked = ImageFilter_UnpackParams(&run, &param, &own);
    va_end(own);
    if (unpacked < 0)
        return -1;

    // The software plan, which a renderer's begin step replaces with its own: one pass, through
    // a work target only when the result moves.
    run.PassCount = 1;
    run.UseWorkTarget = run.DestX != run.SrcX1 || run.DestY != run.SrcY1 ? 1 : 0;
    ImageFilter_Backend_RectBlitBegin_Win(&run, &param);

    // current starts as the source and becomes each pass's destination, so every pass reads the
    // result of the pass before it.
    int current = source, lastDest = -1, lastResult = 0;
    bool failed = false;
    for (run.PassIndex = 0; run.PassIndex < run.PassCount; run.PassIndex++) {
        // The caller's handles are restored before each prepare step, which then sees the original
        // pair. They are then replaced by the pass's own pair for ImageFilter_RunPass.
        run.SrcHandle = source;
        run.DestHandle = destination;
        int passDest = destination;   // the software prepare step's answer
        // A failed prepare step, or a pass destination that is neither -2 nor an image, leaves
        // PassIndex below PassCount, so the run returns -1.
        if (ImageFilter_Backend_PrepareDest_Win(&run, &current, &passDest) < 0)
            break;
        if (passDest != -2 && !IsImageHandle(passDest))
            break;
        run.SrcHandle = current;
        run.DestHandle = passDest;
        lastResult = ImageFilter_RunPass(&run, &param);
        lastDest = passDest;
        // A pass that produced nothing fails the run, though the later passes still run.
        if (lastResult < 0)
            failed = true;
        // On the device the reduced image waits in the work target until the finish step, so the
        // source rectangle can be cleared now; the CPU commit clears it itself. A failed pass
        // leaves the source as it was.
        if (ImageFilter_UseShaders() && run.ClearSrcAfterFirstPass && source == destination && run.PassIndex == 0 &&
            lastResult >= 0)
            ImageFilter_ClearGraphRect(source, run.SrcX1, run.SrcY1, run.SrcX2 - run.SrcX1, run.SrcY2 - run.SrcY1);
        current = passDest;
    }
    // The end and finish steps run after a break as well. The original handles are put back first
    // so the finish step sees the caller's pair.
    ImageFilter_Backend_RectBlitEnd_Win();
    run.SrcHandle = source;
    run.DestHandle = destination;
    ImageFilter_Backend_FinishDest_Win(&run, lastDest, lastResult);
    // The run succeeds only when every pass ran and none returned a negative result.
    return run.PassIndex == run.PassCount && !failed ? 0 : -1;
}

// Filters the whole image in place at position 0,0. The size comes from QueryImageSize, and an
// unknown handle returns -1 before any varargs are read.
int ApplyImageFilter(int handle, int kind, ...)
{
    int width = 0, height = 0;
    if (QueryImageSize(handle, &width, &height) < 0)
        return -1;
    va_list args;
    va_start(args, kind);
    const int result = ImageFilter_Execute(0, handle, -1, handle, 0, kind, 0, 0, width, height, 0, 0, 0, 0, 0, 0, 0, 0,
                                           args);
    va_end(args);
    return result;
}

// Filters the whole source into the destination at 0,0. ImageFilter_Execute clips the result to
// the destination's size.
int ApplyImageFilterTo(int source, int destination, int kind, ...)
{
    int width = 0, height = 0;
    if (QueryImageSize(source, &width, &height) < 0)
        return -1;
    va_list args;
    va_start(args, kind);
    const int result = ImageFilter_Execute(0, source, -1, destination, 0, kind, 0, 0, width, height, 0, 0, 0, 0, 0, 0,
                                           0, 0, args);
    va_end(args);
    return result;
}

// No size is queried here. ImageFilter_Execute rejects an inverted rectangle and clips the rest to
// both images.
int ApplyImageFilterRect(int source, int destination, int x1, int y1, int x2, int y2, int destX, int destY, int kind,
                         ...)
{
    va_list args;
    va_start(args, kind);
    const int result = ImageFilter_Execute(0, source, -1, destination, 0, kind, x1, y1, x2, y2, 0, 0, 0, 0, 0, 0,
                                           destX, destY, args);
    va_end(args);
    return result;
}

}  // namespace Nimbal
