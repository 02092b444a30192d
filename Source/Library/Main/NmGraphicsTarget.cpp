// The draw target and its draw area, and the reads of what was drawn: one pixel, a rectangle
// copied into a graph, a rectangle locked as a CPU image, a rectangle saved to a file.
//
// Targets are the back buffer (-2), the front screen (-4), the renderer's own screens (-3,
// -16, passed on unchanged) or a drawable graph.
#include "NmGraphicsDraw.h"

#include "NmGraphicsFormatDecode.h"
#include "NmGraphicsHelpers.h"
#include "NmLog.h"
#include "NmMask.h"
#include "NmSystem.h"
#include "Nimbal.h"

#include <utility>

namespace Nimbal {

namespace {

bool IsScreenId(int id)
{
    return id == -2 || id == -3 || id == -4 || id == -16;
}

// A graph's size at one of its mip levels.
void GraphSizeAtMip(const GRAPH_DATA *graph, int mip, int *width, int *height)
{
    Graphics_Image_MipLevelSize(graph->Width, graph->Height, mip, width, height);
}

// The software image of a target: a graph's, else the main screen's.
MEMIMG *SoftwareImageOf(int id)
{
    if (id >= 0)
        if (GRAPH_DATA *graph = Graphics_Image_LookupGraph(id, 0))
            return &graph->Image;
    return &GraphicsScreenState.MainScreenImage;
}

}  // namespace

// ---- Draw target ----------------------------------------------------------------------------

int SetDrawTarget(int id)
{
    GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    if (!GraphicsScreenState.Started)
        return -1;
    Window_WaitWhileInactive();
    // Everything about the new target is checked before anything changes.
    GRAPH_DATA *newGraph = nullptr;
    if (!IsScreenId(id)) {
        if (id < 0 || Handle_GetType(id) != HANDLE_TYPE_GRAPH)
            return -1;
        newGraph = Graphics_Image_LookupGraph(id, 0);
        if (newGraph == nullptr || newGraph->TexSet == nullptr || !newGraph->TexSet->Format.Drawable)
            return -1;
        // Software drawing cannot draw into an image with alpha.
        if (!Graphics_InHardwareMode() && !MaskScreenState.Effective &&
            (!MemImg_IsValid(&newGraph->Image) || newGraph->Image.Store->UseAlpha))
            return -1;
        // A device draws from the top-left of the texture's surface: a part cut from
        // elsewhere would be drawn over its parent's top-left.
        if (Graphics_InHardwareMode() && (newGraph->PosX != 0 || newGraph->PosY != 0)) {
            Log_AddUtf16(L"左上以外から切り出した派生グラフィックは描画対象にできません\n");
            return -1;
        }
    }
    const int old = d.DrawTargets[0];
    GRAPH_DATA *oldGraph = old >= 0 ? Graphics_Image_LookupGraph(old, 0) : nullptr;
    SHADOWMAP_DATA *oldShadowMap = old >= 0 && oldGraph == nullptr ? Graphics_ShadowMap_LookupHandle(old, 0) : nullptr;
    // What went to the front screen is shown before drawing leaves it.
    if (old == -4) {
        if (Graphics_InHardwareMode())
            Graphics_Backend_CopyToBackBuffer_Win();
        Graphics_Backend_Present_Win();
    }
    const int maskInUse = IsMaskScreenInUse();
    EnableMaskScreen(0);
    int width = GraphicsScreenState.Width, height = GraphicsScreenState.Height;
    if (newGraph != nullptr) {
        width = newGraph->Width;
        height = newGraph->Height;
    }
    if (MaskScreenState.Created)
        Mask_SetupScreen(1, width, height);
    const int oldSurface = d.TargetSurface, oldMip = d.TargetMip;
    d.TargetSurface = 0;
    d.TargetMip = 0;
    d.DrawTargets[0] = id;
    d.TargetWidth = width;
    d.TargetHeight = height;
    Graphics_Backend_RefreshTargetState_Win();
    if (Graphics_InHardwareMode()) {
        Graphics_Backend_SetDrawTarget_Win(id, oldSurface, oldMip, newGraph, oldGraph, nullptr, oldShadowMap);
    } else {
        GraphicsScreenState.SoftwareTarget =
            newGraph != nullptr ? &newGraph->Image : &GraphicsScreenState.MainScreenImage;
    }
    // The whole new target as draw area, and the default camera for its size.
    Graphics_Camera_ResetForDrawTarget(old);
    EnableMaskScreen(maskInUse);
    Graphics_Backend_AfterSetDrawTarget_Win(id);
    return 0;
}

int GetDrawTarget()
{
    return GraphicsDrawState.DrawTargets[0];
}

// ---- Draw area ------------------------------------------------------------------------------

int SetDrawClipRect(int left, int top, int right, int bottom)
{
    GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    Graphics_DrawState_Flush();
    Mask_FinishDeferredDraw();
    d.RequestedDrawArea = {left, top, right, bottom};
    // The area stays inside the target.
    const int target = d.DrawTargets[0];
    int width = 0, height = 0;
    if (IsScreenId(target)) {
        width = GraphicsScreenState.Width;
        height = GraphicsScreenState.Height;
    } else if (target == -6) {
        width = d.TargetWidth;
        height = d.TargetHeight;
    } else if (const GRAPH_DATA *graph = target >= 0 ? Graphics_Image_LookupGraph(target, 0) : nullptr) {
        GraphSizeAtMip(graph, d.TargetMip, &width, &height);
    } else if (const SHADOWMAP_DATA *map = target >= 0 ? Graphics_ShadowMap_LookupHandle(target, 0) : nullptr) {
        width = map->Width;
        height = map->Height;
    } else {
        return -1;
    }
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    left = clamp(left, width);
    right = clamp(right, width);
    top = clamp(top, height);
    bottom = clamp(bottom, height);
    d.DrawArea = {left, top, right, bottom};
    d.DrawAreaF[0] = float(left);
    d.DrawAreaF[1] = float(top);
    d.DrawAreaF[2] = float(right);
    d.DrawAreaF[3] = float(bottom);
    MemImg_SetClipRect(&d.DrawArea);
    d.DrawAreaEmpty = left == right || top == bottom;
    Graphics_Camera_DrawAreaChanged();
    if (d.DrawAreaEmpty)
        return 0;
    GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    // Target pixels to clip space, for the 2D vertices.
    float *inverse = t.InverseDrawArea;
    inverse[0] = 2.0f / float(right - left);
    inverse[1] = -2.0f / float(bottom - top);
    inverse[2] = -float(left) * inverse[0] - 1.0f;
    inverse[3] = -float(top) * inverse[1] + 1.0f;
    d.Is2DCurrent = 0;
    t.Is3DCurrent = 0;
    t.ProjectionLoaded = 0;
    if (Graphics_InHardwareMode())
        Graphics_Backend_SetClipRect_Win(left, top, right, bottom);
    return 0;
}

// ---- Reads ----------------------------------------------------------------------------------

int ReadScreenPixel(int x, int y)
{
    const GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    if (x < 0 || y < 0 || x >= d.TargetWidth || y >= d.TargetHeight)
        return -1;
    if (Graphics_InHardwareMode())
        return Graphics_Backend_ReadTargetPixel_Win(x, y);
    const MEMIMG *image = SoftwareImageOf(d.DrawTargets[0]);
    if (!MemImg_IsValid(image) || x >= image->Width || y >= image->Height)
        return -1;
    // The raw pixel, as wide as the image's pixels are.
    const uint8_t *row = image->Pixels + size_t(y) * size_t(image->Store->Pitch);
    switch (image->Store->ColorFormat->BytesPerPixel) {
    case 2: return reinterpret_cast<const uint16_t *>(row)[x];
    case 4: return int(reinterpret_cast<const uint32_t *>(row)[x]);
    default: return -1;
    }
}

int CopyDrawTargetToGraph(int x1, int y1, int x2, int y2, int graph)
{
    const GRAPH_DATA *g = Graphics_Image_LookupGraph(graph, 0);
    // In 64 bits: x2 - x1 of far-apart corners would wrap to some graph's size.
    if (g == nullptr || g->Width != int64_t(x2) - x1 || g->Height != int64_t(y2) - y1)
        return -1;
    const GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    return Graphics_Image_CopyScreenToGraph(d.DrawTargets[0], d.TargetSurface, d.TargetMip, x1, y1, x2, y2, 0, 0,
                                            graph);
}

int Graphics_Screen_LockDrawTarget(const tagRECT *rect, BASEIMG *image, int target, int surface, int mip,
                                   int readOnly, int mode)
{
    GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    // One lock at a time: a second would lose the first one's unlock.
    if (d.TargetLocked)
        return -1;
    if (target == -1) {
        target = d.DrawTargets[0];
        surface = d.TargetSurface;
        mip = d.TargetMip;
    } else {
        surface = surface == -1 ? 0 : surface;
        mip = mip == -1 ? 0 : mip;
    }
    GRAPH_DATA *graph = target >= 0 ? Graphics_Image_LookupGraph(target, 0) : nullptr;
    int width = d.TargetWidth, height = d.TargetHeight;
    if (graph != nullptr)
        GraphSizeAtMip(graph, mip, &width, &height);
    if (rect->left < 0 || rect->left >= rect->right || rect->right > width || rect->top < 0 ||
        rect->top >= rect->bottom || rect->bottom > height)
        return -1;
    if (Graphics_InHardwareMode()) {
        if (Graphics_Backend_LockTarget_Win(rect, image, target, graph, surface, mip, readOnly, mode) < 0)
            return -1;
    } else {
        // A view of the software image's own pixels.
        const MEMIMG *source = graph != nullptr ? &graph->Image : &GraphicsScreenState.MainScreenImage;
        if (!MemImg_IsValid(source) || rect->right > source->Width || rect->bottom > source->Height)
            return -1;
        const MEMIMG_STORE *store = source->Store;
        *image = BASEIMG{};
        image->Format = *store->ColorFormat;
        image->Pitch = store->Pitch;
        image->Pixels = source->Pixels + size_t(rect->top) * size_t(store->Pitch) +
                        size_t(rect->left) * store->ColorFormat->BytesPerPixel;
        image->Width = rect->right - rect->left;
        image->Height = rect->bottom - rect->top;
    }
    d.TargetLocked = 1;
    return 0;
}

int Graphics_Screen_UnlockDrawTarget()
{
    if (GraphicsDrawState.TargetLocked && Graphics_InHardwareMode())
        Graphics_Backend_UnlockTarget_Win();
    GraphicsDrawState.TargetLocked = 0;
    return 0;
}

int Graphics_Screen_SetupDepthBuffer()
{
    return Graphics_Backend_SetupDepthBuffer_Win();
}

int Graphics_Screen_TargetChannelCount()
{
    const int target = GraphicsDrawState.DrawTargets[0];
    return target >= 0 ? Graphics_Image_ChannelCount(Graphics_Image_LookupGraph(target, 0)) : 0;
}

// ---- Saving ---------------------------------------------------------------------------------

int SaveDrawTargetToFileW(int x1, int y1, int x2, int y2, const wchar_t *fileName, int type, int jpegQuality,
                          int, int pngCompression)
{
    const GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    if (fileName == nullptr || x1 < 0 || y1 < 0 || x1 >= x2 || y1 >= y2 || x2 > d.TargetWidth ||
        y2 > d.TargetHeight)
        return -1;
    const RECT rect = {x1, y1, x2, y2};
    BASEIMG locked, color = {};
    if (Graphics_Screen_LockDrawTarget(&rect, &locked, -1, -1, -1, 1, 0) != 0)
        return -1;
    // A target of one or two channels is saved as it is drawn, in colour; a DDS file keeps the
    // channels the device holds. A screen is opaque, whatever a device keeps in its back
    // buffer's alpha: it is saved in the X8R8G8B8 layout every renderer's screen has.
    const int channels = Graphics_Screen_TargetChannelCount();
    const bool inColor = channels != 0 && type != 3;
    const bool opaque = d.DrawTargets[0] < 0 && locked.Format.AlphaWidth != 0;
    if ((inColor && Graphics_TargetImageToColor(locked, channels, &color) != 0) ||
        (opaque && Graphics_ScreenImageToOpaque(locked, &color) != 0)) {
        Graphics_Screen_UnlockDrawTarget();
        return -1;
    }
    const BASEIMG &image = inColor || opaque ? color : locked;
    // A file that was not written is reported, and so is a type with no writer.
    int result = -1;
    switch (type) {
    case 0: result = WriteBaseImageBmp(fileName, &image); break;
    case 1: result = WriteBaseImageJpeg(fileName, &image, jpegQuality); break;
    case 2: result = WriteBaseImagePng(fileName, &image, pngCompression); break;
    case 3: result = WriteBaseImageDds(fileName, &image, 0, 1); break;
    default: break;
    }
    if (inColor || opaque)
        FreeBaseImage(&color);
    Graphics_Screen_UnlockDrawTarget();
    return result < 0 ? -1 : 0;
}

int SaveDrawTargetToFile(int x1, int y1, int x2, int y2, const char *fileName, int type, int jpegQuality,
                         int unused, int pngCompression)
{
    WINDOW_WIDE_TEXT wide;
    if (fileName == nullptr || Window_WideText_Make(wide, fileName) != 0)
        return -1;
    const int result = SaveDrawTargetToFileW(x1, y1, x2, y2, wide.Text, type, jpegQuality, unused, pngCompression);
    Window_WideText_Free(wide);
    return result;
}

}  // namespace Nimbal
