// Image filters on the CPU: graphs and the back buffer read into A8R8G8B8 work images, and the
// result written back.
#include "NmImageFilter.h"

#include "NmCRuntime.h"
#include "NmGraphicsHelpers.h"

namespace Nimbal {

namespace {

// Images given in place of the run's handles (ImageFilter_ComputeImages); null for graphs.
struct GIVEN_IMAGES
{
    // Borrowed from the caller of ImageFilter_ComputeImages and never freed here; Blend is null in
    // filter runs, and a null Keep makes the destination start transparent black.
    const BASEIMG *Source, *Blend, *Keep;
    // Receives the committed destination image; ImageFilter_ComputeImages passes it to its caller,
    // or frees it when the run fails.
    BASEIMG Result;
};
// Set only for the length of ImageFilter_ComputeImages. While it is non-null, the shader path is
// off, the source size comes from the given image, the work images are read from the given images,
// and the commit hands the result over instead of writing a handle.
GIVEN_IMAGES *Given = nullptr;

// A half-open rectangle in 64 bits, so a piece's position plus its size cannot wrap.
struct AREA
{
    int64_t Left, Top, Right, Bottom;
};

// The overlap of two half-open areas; it may come out inverted, which IsEmpty catches. Example:
// {0,0,10,10} and {5,-3,20,4} give {5,0,10,4}.
AREA Intersect(const AREA &a, const AREA &b)
{
    return {a.Left > b.Left ? a.Left : b.Left, a.Top > b.Top ? a.Top : b.Top,
            a.Right < b.Right ? a.Right : b.Right, a.Bottom < b.Bottom ? a.Bottom : b.Bottom};
}

// True when either side is zero or negative.
bool IsEmpty(const AREA &a)
{
    return a.Left >= a.Right || a.Top >= a.Bottom;
}

// Copies one locked rectangle of a draw target (piece: its texture piece) into out at (x, y).
int CopyLocked(int handle, const AREA &lock, int piece, BASEIMG *out, int x, int y)
{
    const RECT rect = {LONG(lock.Left), LONG(lock.Top), LONG(lock.Right), LONG(lock.Bottom)};
    BASEIMG locked = {};
    // A failed lock fails the copy, and nothing is unlocked.
    if (Graphics_Screen_LockDrawTarget(&rect, &locked, handle, 0, 0, 1, piece) < 0)
        return -1;
    // The whole locked area, from its own origin, goes to (x, y) in out.
    const int result = CopyBaseImageRect(0, 0, int(lock.Right - lock.Left), int(lock.Bottom - lock.Top), x, y,
                                         &locked, out);
    // The lock is released whether or not the copy worked.
    Graphics_Screen_UnlockDrawTarget();
    return result < 0 ? -1 : 0;
}

// The part of a graph's rectangle that lies in each of its texture pieces, locked piece by piece.
int ReadHardwareGraph(int handle, const GRAPH_DATA *graph, const AREA &inside, const AREA &area, BASEIMG *out)
{
    const GRAPH_TEXSET *set = graph->TexSet;
    for (int i = 0; i < graph->DrawPieceCount; i++) {
        const GRAPH_DRAWPIECE &piece = graph->DrawPieces[i];
        // Only the part of the wanted rectangle that this piece draws is read. Pieces that miss it
        // are skipped, and their share of out stays zero.
        const AREA covered = Intersect(
            inside, {piece.DestX, piece.DestY, int64_t(piece.DestX) + piece.Width, int64_t(piece.DestY) + piece.Height});
        if (IsEmpty(covered))
            continue;
        // The lock takes graph coordinates and finds them at the graph's place in the piece.
        const int64_t dx = int64_t(piece.SrcX) - piece.DestX - graph->PosX;
        const int64_t dy = int64_t(piece.SrcY) - piece.DestY - graph->PosY;
        const AREA lock = {covered.Left + dx, covered.Top + dy, covered.Right + dx, covered.Bottom + dy};
        // The piece's position in the texture set's array, found by pointer difference, so
        // TexPiece must point into set->Pieces.
        const int index = int(piece.TexPiece - set->Pieces);
        if (CopyLocked(handle, lock, index, out, int(covered.Left - area.Left), int(covered.Top - area.Top)) < 0)
            return -1;
    }
    return 0;
}

// Draws a finished image on the back buffer, replacing what is there, and leaves the caller's
// blend mode as it was.
int DrawToScreen(BASEIMG *image, int x, int y)
{
    // The caller's mode and parameter, which are put back at the end.
    int mode = 0, param = 255;
    GetBlendMode(&mode, &param);
    int result;
    if (Graphics_InHardwareMode()) {
        SetBlendMode(14, 255);
        result = DrawImageFromBaseImage(x, y, image);
    } else {
        // The software rasteriser draws nothing in copy mode; a plain draw that ignores the
        // image's alpha copies the same colours.
        SetBlendMode(0, 255);
        // A temporary graph, deleted right after the draw. A failed creation gives -1 and still
        // restores the blend mode.
        const int graph = Graphics_Image_NewGraphFromBaseImage(image, nullptr, 0, 0);
        result = graph < 0 ? -1 : DrawImage(x, y, graph, 0);
        if (graph >= 0)
            Handle_Delete(graph, 0, 0);
    }
    // Restored on every path, including a failed draw.
    SetBlendMode(mode, param);
    return result;
}

// A rectangle of an A8R8G8B8 image into a new zeroed image; what lies outside stays zero.
int CopyGivenRect(const BASEIMG *image, const RECT &rect, BASEIMG *out)
{
    *out = BASEIMG{};
    // The sizes are 64-bit, so a reversed or huge rectangle is refused instead of wrapping.
    const int64_t w = int64_t(rect.right) - rect.left, h = int64_t(rect.bottom) - rect.top;
    if (image == nullptr || w < 1 || h < 1 || ImageFilter_AllocZeroedImage(int(w), int(h), out) < 0)
        return -1;
    // Example: rect {-2,-2,3,3} on a 10x10 image gives inside {0,0,3,3}. It is copied to (2,2) of
    // the 5x5 result, and the two-pixel border stays zero.
    const AREA inside = Intersect({rect.left, rect.top, rect.right, rect.bottom}, {0, 0, image->Width, image->Height});
    if (!IsEmpty(inside))
        CopyBaseImageRect(int(inside.Left), int(inside.Top), int(inside.Right - inside.Left),
                          int(inside.Bottom - inside.Top), int(inside.Left - rect.left), int(inside.Top - rect.top),
                          const_cast<BASEIMG *>(image), out);
    return 0;
}

// The given images stand in for the source, blend and destination handles.
int PrepareGivenImages(IMGFILTER_RUN *run, int newDest, const RECT &area)
{
    // The kept image is read from Keep's top-left at the CPU size, so it lines up with the
    // destination image, not with the source rectangle.
    const RECT keep = {0, 0, run->CpuWidth, run->CpuHeight};
    // Source and blend are both read at the same rectangle.
    bool ok = CopyGivenRect(Given->Source, area, &run->SrcImage) == 0;
    if (ok && run->IsBlend)
        ok = CopyGivenRect(Given->Blend, area, &run->BlendImage) == 0;
    if (ok) {
        if (newDest || Given->Keep == nullptr)
            ok = ImageFilter_AllocZeroedImage(run->CpuWidth, run->CpuHeight, &run->DestImage) == 0;
        else
            ok = CopyGivenRect(Given->Keep, keep, &run->DestImage) == 0;
    }
    // Any failure frees all three images, so the caller holds nothing.
    if (!ok) {
        ImageFilter_FreeCpuImages(run);
        return -1;
    }
    return 0;
}

}  // namespace

// Given images force the CPU path, because only the CPU commit hands a result to
// ImageFilter_ComputeImages.
bool ImageFilter_UseShaders()
{
    // Without a Direct3D renderer nothing runs the passes, whatever an earlier device left.
    return Given == nullptr && ProgrammableShaderUse == 1 && ActiveGraphicsBackend != GRAPHICS_BACKEND_NONE;
}

int ImageFilter_SourceSize(const IMGFILTER_RUN *run, int *width, int *height)
{
    // The order is: the given image, then the run's source graph, then whatever the handle
    // reports.
    if (Given != nullptr) {
        *width = Given->Source->Width;
        *height = Given->Source->Height;
        return 0;
    }
    // A renderer's pass may read a copy gathered into a larger work graph: the size is the run's
    // own source graph's.
    if (run->SrcGraph != nullptr) {
        *width = run->SrcGraph->Width;
        *height = run->SrcGraph->Height;
        return 0;
    }
    return QueryImageSize(run->SrcHandle, width, height);
}

int ImageFilter_ComputeImages(int isBlend, int kind, int blendRatio, const BASEIMG *source, const RECT *rect,
                              const BASEIMG *blend, const BASEIMG *keep, BASEIMG *result, ...)
{
    *result = BASEIMG{};
    // The unsigned compare refuses negative kinds and kinds that are too large in one test.
    if (source == nullptr || source->Width < 1 || source->Height < 1 || (isBlend && blend == nullptr) ||
        uint32_t(kind) >= uint32_t(isBlend ? kImageBlendKindCount : kImageFilterKindCount))
        return -1;
    const RECT area = rect != nullptr ? *rect : RECT{0, 0, source->Width, source->Height};
    // Unlike handle reads, which fill with zero, the rectangle must lie wholly inside the source.
    if (area.left < 0 || area.top < 0 || area.left >= area.right || area.top >= area.bottom ||
        area.right > source->Width || area.bottom > source->Height)
        return -1;
    // A single-pass run with no handles and no down-scale. The destination sits at the rectangle's
    // origin, so source and destination coordinates match.
    IMGFILTER_RUN run = {};
    IMGFILTER_PARAM param = {};
    run.BlendBilinear = 1;
    run.IsBlend = isBlend ? 1 : 0;
    run.Kind = kind;
    run.SrcHandle = run.DestHandle = run.BlendHandle = -1;
    // Clamped, then scaled to 0-1. For example, 300 becomes 1.0 and 128 becomes about 0.502.
    const int ratio = blendRatio < 0 ? 0 : blendRatio > 255 ? 255 : blendRatio;
    run.BlendRatio = float(ratio) / 255.0f;
    run.SrcX1 = area.left;
    run.SrcY1 = area.top;
    run.SrcX2 = area.right;
    run.SrcY2 = area.bottom;
    run.DestX = area.left;
    run.DestY = area.top;
    run.DownScale = 1;
    run.PassCount = 1;
    GIVEN_IMAGES given = {source, blend, keep, {}};
    // Set before the arguments are unpacked, so every step of the pass sees the given images.
    Given = &given;
    va_list args;
    va_start(args, result);
    int status = ImageFilter_UnpackParams(&run, &param, &args);
    va_end(args);
    if (status == 0)
        status = ImageFilter_RunPass(&run, &param);
    // Cleared on every path before returning.
    Given = nullptr;
    // A routine can return 0 without committing anything, because a commit with no destination
    // image succeeds. So a missing result fails the call too.
    if (status < 0 || given.Result.Pixels == nullptr) {
        FreeBaseImage(&given.Result);
        return -1;
    }
    *result = given.Result;
    return 0;
}

int ImageFilter_AllocZeroedImage(int width, int height, BASEIMG *image)
{
    *image = BASEIMG{};
    // A partial allocation is freed, leaving image empty.
    if (width < 1 || height < 1 || AllocBaseImageA8R8G8B8(width, height, image) < 0 || image->Pixels == nullptr) {
        FreeBaseImage(image);
        return -1;
    }
    // The fill covers Pitch times height, computed in 64 bits, so any row padding is zeroed as
    // well.
    MemFill(image->Pixels, 0, uint64_t(image->Pitch) * uint64_t(height));
    return 0;
}

int ImageFilter_ClearGraphRect(int handle, int x, int y, int width, int height)
{
    BASEIMG clear;
    if (ImageFilter_AllocZeroedImage(width, height, &clear) < 0)
        return -1;
    const RECT whole = {0, 0, width, height};
    // The graph's rectangle is cleared by blitting a zeroed image of its size at (x, y).
    const int result = Graphics_Image_BlitSourceToGraph(&whole, x, y, handle, &clear, nullptr, 0, 0, 0, 0);
    FreeBaseImage(&clear);
    return result < 0 ? -1 : 0;
}

int ImageFilter_ReadHandleImage(int handle, BASEIMG *out, const RECT *rect)
{
    *out = BASEIMG{};
    const GRAPH_DATA *graph = nullptr;
    int width = 0, height = 0;
    // The back buffer takes the main screen's size and keeps graph null, so it is read with a
    // single lock.
    if (handle == -2) {
        GetMainScreenSize(&width, &height);
    } else {
        graph = Graphics_Image_LookupGraph(handle, 0);
        if (graph == nullptr || graph->TexSet == nullptr)
            return -1;
        width = graph->Width;
        height = graph->Height;
    }
    const AREA area = rect != nullptr ? AREA{rect->left, rect->top, rect->right, rect->bottom}
                                      : AREA{0, 0, width, height};
    const int64_t w = area.Right - area.Left, h = area.Bottom - area.Top;
    // Sizes beyond the int range are refused before they are narrowed.
    if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX || ImageFilter_AllocZeroedImage(int(w), int(h), out) < 0)
        return -1;
    // What lies outside the image reads as transparent black.
    const AREA inside = Intersect(area, {0, 0, width, height});
    // A rectangle wholly outside the image gives an all-zero image and success.
    if (IsEmpty(inside))
        return 0;
    int result;
    if (graph == nullptr || !graph->TexSet->Format.Hardware)
        result = CopyLocked(handle, inside, 0, out, int(inside.Left - area.Left), int(inside.Top - area.Top));
    else
        result = ReadHardwareGraph(handle, graph, inside, area, out);
    if (result < 0) {
        FreeBaseImage(out);
        return -1;
    }
    return 0;
}

void ImageFilter_FreeCpuImages(IMGFILTER_RUN *run)
{
    FreeBaseImage(&run->SrcImage);
    FreeBaseImage(&run->BlendImage);
    FreeBaseImage(&run->DestImage);
}

// The area defaults to the run's clipped source rectangle. The CPU size is that area's, unless
// width and height are both 0 or more, as in a down-scale.
int ImageFilter_PrepareCpuImages(IMGFILTER_RUN *run, int newDest, int width, int height, const RECT *rect)
{
    const RECT area = rect != nullptr ? *rect : RECT{run->SrcX1, run->SrcY1, run->SrcX2, run->SrcY2};
    run->CpuWidth = area.right - area.left;
    run->CpuHeight = area.bottom - area.top;
    if (width >= 0 && height >= 0) {
        run->CpuWidth = width;
        run->CpuHeight = height;
    }
    // Emptied first, so a failure frees only images this call made.
    run->SrcImage = BASEIMG{};
    run->BlendImage = BASEIMG{};
    run->DestImage = BASEIMG{};
    if (Given != nullptr)
        return PrepareGivenImages(run, newDest, area);
    bool ok = ImageFilter_ReadHandleImage(run->SrcHandle, &run->SrcImage, &area) == 0;
    if (ok && run->IsBlend)
        ok = ImageFilter_ReadHandleImage(run->BlendHandle, &run->BlendImage, &area) == 0;
    if (ok) {
        if (newDest) {
            ok = ImageFilter_AllocZeroedImage(run->CpuWidth, run->CpuHeight, &run->DestImage) == 0;
        } else {
            // The destination is read at its place, at the CPU size, so pixels a kind leaves alone
            // are written back unchanged.
            const RECT dest = {run->DestX, run->DestY, run->DestX + run->CpuWidth, run->DestY + run->CpuHeight};
            ok = ImageFilter_ReadHandleImage(run->DestHandle, &run->DestImage, &dest) == 0;
        }
    }
    if (!ok) {
        ImageFilter_FreeCpuImages(run);
        return -1;
    }
    return 0;
}

int ImageFilter_CommitCpuImages(IMGFILTER_RUN *run)
{
    // Source and blend are no longer needed once the pixels are computed. A run with no
    // destination image commits nothing and succeeds.
    FreeBaseImage(&run->SrcImage);
    FreeBaseImage(&run->BlendImage);
    if (run->DestImage.Pixels == nullptr)
        return 0;
    if (Given != nullptr) {
        // Ownership moves to Given->Result, and the run's copy is emptied so the free below cannot
        // release it.
        Given->Result = run->DestImage;
        run->DestImage = BASEIMG{};
        return 0;
    }
    int result = 0;
    // An in-place down-scale leaves only its reduced image: the rest of the rectangle is cleared.
    if (run->ClearSrcAfterFirstPass && run->PassIndex == 0 && run->SrcHandle == run->DestHandle)
        result = ImageFilter_ClearGraphRect(run->SrcHandle, run->SrcX1, run->SrcY1, run->SrcX2 - run->SrcX1,
                                            run->SrcY2 - run->SrcY1);
    // The destination is written only if the clear, when one was needed, succeeded.
    if (result == 0) {
        if (run->DestHandle == -2) {
            result = DrawToScreen(&run->DestImage, run->DestX, run->DestY);
        } else {
            const RECT whole = {0, 0, run->CpuWidth, run->CpuHeight};
            // The whole destination image goes to (DestX, DestY) of the pass destination graph.
            result = Graphics_Image_BlitSourceToGraph(&whole, run->DestX, run->DestY, run->DestHandle,
                                                      &run->DestImage, nullptr, 0, 0, 0, 0);
        }
    }
    // Freed whether or not the write worked.
    FreeBaseImage(&run->DestImage);
    return result < 0 ? -1 : 0;
}

}  // namespace Nimbal
