// Image draws: a graph at a point, stretched, rotated, mirrored, in part, on a free quadrangle
// or from a quad parameter block. Each reaches the renderer, or the software rasteriser for a
// graph kept in a MEMIMG. Integer calls pass their point as floats too with the
// integer-coordinates flag 1; float calls pass the truncated point and flag 0.
#include "NmGraphicsDraw.h"

#include "NmCommon.h"
#include "NmGraphicsHelpers.h"
#include "NmMovie.h"
#include "NmSystem.h"
#include "Nimbal.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

namespace Nimbal {

// ---- The shared frame -----------------------------------------------------------------------

namespace {

// A graph handle with its pending load completed; null when invalid or the load failed.
GRAPH_DATA *WaitedGraph(int handle)
{
    // The lookup passes a second argument of 0. Every draw in this file reaches its graph through
    // here, so a bad handle ends up as -1 from each of them.
    return Graphics_Image_LookupGraph(handle, 0);
}

}  // namespace

// Returns 0 when the draw area is empty, meaning nothing to draw rather than a failure. Otherwise
// it returns 1 once the window wait is over and, in hardware mode, the renderer is in its 2D
// state.
int Graphics_Draw_BeginPlain()
{
    // Callers return a begin result of 0 or less as it stands, so a draw into an empty area
    // reports 0 and does no work.
    if (GraphicsDrawState.DrawAreaEmpty)
        return 0;
    // The wait comes before any graph lookup or renderer state change.
    Window_WaitWhileInactive();
    if (Graphics_InHardwareMode())
        Graphics_DrawState_Enter2D();
    return 1;
}

// Returns 0 for an empty draw area and -1 for an unusable graph or a failed blend check. On 1 it
// has filled Graph, Blend and HardwareGraph in frame, and the core draws below rely on those
// fields.
int Graphics_Draw_BeginGraph(int handle, DRAW_FRAME *frame)
{
    if (GraphicsDrawState.DrawAreaEmpty)
        return 0;
    Window_WaitWhileInactive();
    frame->Graph = WaitedGraph(handle);
    if (frame->Graph == nullptr)
        return -1;
    frame->Blend = nullptr;
    // A blend graph is in force only at handle 1 or above. Frame->Blend keeps whatever the lookup
    // gives, and the size check is made against the graph being drawn.
    if (GraphicsDrawState.BlendGraph >= 1) {
        frame->Blend = WaitedGraph(GraphicsDrawState.BlendGraph);
        if (Graphics_Image_BlendGraphTooSmall(frame->Graph) != 0)
            return -1;
    }
    GRAPH_TEXSET *set = frame->Graph->TexSet;
    // A graph whose texture set is tied to a movie handle has that movie updated before the draw
    // goes on.
    if (set != nullptr && set->MovieHandle != -1)
        Movie_Update(set->MovieHandle, 0);
    if (Graphics_InHardwareMode())
        Graphics_DrawState_Enter2D();
    // Only a graph with a texture set in a hardware format takes the renderer path. Every other
    // graph goes to the software rasteriser through its MEMIMG.
    frame->HardwareGraph = set != nullptr && set->Format.Hardware;
    return 1;
}

// Each edge is clamped on its own into the draw area. With area {0,0,640,480}, {-10,20,700,500}
// becomes {0,20,640,480}; a rect wholly to the right, {700,0,800,10}, collapses to {640,0,640,10}.
RECT Graphics_Draw_ClampToDrawArea(const RECT &rect)
{
    const RECT &area = GraphicsDrawState.DrawArea;
    auto clamp = [](LONG v, LONG lo, LONG hi) { return v < lo ? lo : v > hi ? hi : v; };
    return RECT{clamp(rect.left, area.left, area.right), clamp(rect.top, area.top, area.bottom),
                clamp(rect.right, area.left, area.right), clamp(rect.bottom, area.top, area.bottom)};
}

// Null when there is no software target or MemImg_IsValid rejects it.
MEMIMG *Graphics_Draw_SoftwareTarget()
{
    MEMIMG *target = GraphicsScreenState.SoftwareTarget;
    return target != nullptr && MemImg_IsValid(target) ? target : nullptr;
}

// The blend graph's image for the software rasteriser, or null when no blend graph is set.
const MEMIMG *Graphics_Draw_SoftwareBlend(const DRAW_FRAME &frame)
{
    return frame.Blend != nullptr ? &frame.Blend->Image : nullptr;
}

// ---- Point, stretched, rotated --------------------------------------------------------------

namespace {

// A software draw with nowhere to draw fails rather than report a picture that is not there.
template <typename Draw>
int SoftwareDraw(Draw draw)
{
    MEMIMG *target = Graphics_Draw_SoftwareTarget();
    return target != nullptr ? draw(target) : -1;
}

// The affected rect is the graph's own size at the integer point. The renderer gets both the
// integer and the float point plus the flag, while the software path uses only x and y.
int DrawImageCore(int x, int y, float fx, float fy, int handle, int trans, int intCoords)
{
    DRAW_FRAME f;
    const int begin = Graphics_Draw_BeginGraph(handle, &f);
    if (begin <= 0)
        return begin;
    const RECT affected = {x, y, x + f.Graph->Width, y + f.Graph->Height};
    return Graphics_Draw_Framed(f.HardwareGraph, affected, [&] {
        if (f.HardwareGraph)
            return Graphics_Backend_DrawImage_Win(x, y, fx, fy, f.Graph, f.Blend, trans, intCoords);
        return SoftwareDraw([&](MEMIMG *target) {
            return MemImg_DrawImage(target, &f.Graph->Image, x, y, trans, Graphics_Draw_SoftwareBlend(f));
        });
    });
}

int DrawStretchedCore(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2, int handle,
                      int trans, int intCoords)
{
    DRAW_FRAME f;
    const int begin = Graphics_Draw_BeginGraph(handle, &f);
    if (begin <= 0)
        return begin;
    // The affected rect is ordered even when edges are reversed for mirroring: x1 = 100, x2 = 40
    // gives left 40, right 100.
    const RECT affected = {x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
    return Graphics_Draw_Framed(f.HardwareGraph, affected, [&] {
        if (f.HardwareGraph)
            return Graphics_Backend_DrawImageStretched_Win(x1, y1, x2, y2, fx1, fy1, fx2, fy2, f.Graph, f.Blend, trans,
                                                           intCoords);
        return SoftwareDraw([&](MEMIMG *target) {
            // The software rasteriser gets the edges unordered, so reversed edges still flip the
            // image there.
            const RECT rect = {x1, y1, x2, y2};
            return Graphics_Software_DrawImageStretched(target, &f.Graph->Image, &rect, trans,
                                                        Graphics_Draw_SoftwareBlend(f));
        });
    });
}

// A double truncated to an int, with values outside the int range as the lowest int.
int TruncateToInt(double value)
{
    // Values in range truncate toward zero (-2.7 gives -2). 3e9 fails the range test and so does
    // NaN, since both comparisons are false, and both give INT32_MIN.
    return value >= -2147483648.0 && value < 2147483648.0 ? int(value) : INT32_MIN;
}

// The box of quad corners starts empty this way, so that corners far off keep it small.
constexpr RECT kEmptyCornerBox = {0x0FFFFFFF, 0x0FFFFFFF, 0, 0};

// Widens a box of corners to take in one more corner (truncated to whole pixels).
void TakeInCorner(RECT *box, float x, float y)
{
    // With corners (10,20) and (30,5) the box becomes {10,5,30,20}. Because right and bottom start
    // at 0, corners that are all negative, such as (-50,-40), give {-50,-40,0,0}.
    const int px = TruncateToInt(x), py = TruncateToInt(y);
    box->left = px < box->left ? px : box->left;
    box->top = py < box->top ? py : box->top;
    box->right = px > box->right ? px : box->right;
    box->bottom = py > box->bottom ? py : box->bottom;
}

int DrawRotatedCore(int x, int y, float fx, float fy, double scale, double angle, int handle, int trans, int mirrorX,
                    int mirrorY, int intCoords)
{
    DRAW_FRAME f;
    const int begin = Graphics_Draw_BeginGraph(handle, &f);
    if (begin <= 0)
        return begin;
    // The image's corners turned and scaled about the point, boxed and widened by 5.
    const int w = f.Graph->Width, h = f.Graph->Height;
    // Integer halves put an odd size off-centre: w = 5 gives hw = 2, so the corners sit at -2 and
    // 3.
    const int hw = w / 2, hh = h / 2;
    // Sine and cosine are taken in float precision even though the angle arrives as a double.
    const float sinA = std::sin(float(angle)), cosA = std::cos(float(angle));
    const double cx[4] = {double(-hw), double(w - hw), double(-hw), double(w - hw)};
    const double cy[4] = {double(-hh), double(-hh), double(h - hh), double(h - hh)};
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int i = 0; i < 4; i++) {
        // Each corner is turned by the angle, scaled and moved to the float point. With w = 4, h =
        // 2, angle 0, scale 1 and point (10,10), x spans 8 to 12 and y spans 9 to 11, giving the
        // affected rect {3,4,17,16}.
        const double px = (cx[i] * cosA - cy[i] * sinA) * scale + fx;
        const double py = (cx[i] * sinA + cy[i] * cosA) * scale + fy;
        // The first corner seeds all four extremes, so the zero start values never count.
        minX = i == 0 || px < minX ? px : minX;
        maxX = i == 0 || px > maxX ? px : maxX;
        minY = i == 0 || py < minY ? py : minY;
        maxY = i == 0 || py > maxY ? py : maxY;
    }
    const RECT affected = {TruncateToInt(minX - 5), TruncateToInt(minY - 5), TruncateToInt(maxX + 5),
                           TruncateToInt(maxY + 5)};
    return Graphics_Draw_Framed(f.HardwareGraph, affected, [&] {
        if (f.HardwareGraph)
            return Graphics_Backend_DrawImageRotated_Win(x, y, fx, fy, scale, angle, f.Graph, f.Blend, trans, mirrorX,
                                                         mirrorY, intCoords);
        return SoftwareDraw([&](MEMIMG *target) {
            return Graphics_Software_DrawImageRotated(target, &f.Graph->Image, fx, fy, scale, angle, trans, mirrorX,
                                                      mirrorY, Graphics_Draw_SoftwareBlend(f));
        });
    });
}

}  // namespace

int DrawImage(int x, int y, int graph, int trans)
{
    // Returns -1 before the engine is initialised, ahead of any lookup.
    if (!EngineInitialized)
        return -1;
    return DrawImageCore(x, y, float(x), float(y), graph, trans, 1);
}

int DrawImageFloat(float x, float y, int graph, int trans)
{
    // int(x) truncates toward zero, so -0.5 gives 0 for the integer point while the renderer still
    // gets -0.5.
    return DrawImageCore(int(x), int(y), x, y, graph, trans, 0);
}

int DrawImageStretched(int x1, int y1, int x2, int y2, int graph, int trans)
{
    return DrawStretchedCore(x1, y1, x2, y2, float(x1), float(y1), float(x2), float(y2), graph, trans, 1);
}

int DrawImageStretchedFloat(float x1, float y1, float x2, float y2, int graph, int trans)
{
    return DrawStretchedCore(int(x1), int(y1), int(x2), int(y2), x1, y1, x2, y2, graph, trans, 0);
}

int DrawImageRotated(int x, int y, double scale, double angle, int graph, int trans, int mirrorX, int mirrorY)
{
    return DrawRotatedCore(x, y, float(x), float(y), scale, angle, graph, trans, mirrorX, mirrorY, 1);
}

int DrawImageRotatedFloat(float x, float y, double scale, double angle, int graph, int trans, int mirrorX, int mirrorY)
{
    return DrawRotatedCore(int(x), int(y), x, y, scale, angle, graph, trans, mirrorX, mirrorY, 0);
}

// ---- Mirrored and in part -------------------------------------------------------------------

namespace {

// Mirroring is a stretched draw with reversed edges; without a flag the plain draw.
template <typename T, typename Plain, typename Stretched>
int DrawMirroredCore(T x, T y, int graph, int mirrorX, int mirrorY, Plain plain, Stretched stretched)
{
    // The graph is looked up only for its size; a bad handle returns -1 before either draw is
    // called.
    const GRAPH_DATA *g = WaitedGraph(graph);
    if (g == nullptr)
        return -1;
    if (!mirrorX && !mirrorY)
        return plain(x, y);
    // Integer calls use the integer size and float calls use WidthF and HeightF.
    T width = T(g->Width), height = T(g->Height);
    if constexpr (std::is_floating_point_v<T>) {
        width = g->WidthF;
        height = g->HeightF;
    }
    // With x = 10, width 32 and mirrorX set, the stretched draw runs from x1 = 42 to x2 = 10,
    // which reverses the image horizontally.
    const T x1 = mirrorX ? x + width : x, x2 = mirrorX ? x : x + width;
    const T y1 = mirrorY ? y + height : y, y2 = mirrorY ? y : y + height;
    return stretched(x1, y1, x2, y2);
}

}  // namespace

int DrawImageMirrored(int x, int y, int graph, int trans, int mirrorX, int mirrorY)
{
    return DrawMirroredCore(
        x, y, graph, mirrorX, mirrorY, [&](int px, int py) { return DrawImage(px, py, graph, trans); },
        [&](int x1, int y1, int x2, int y2) { return DrawImageStretched(x1, y1, x2, y2, graph, trans); });
}

int DrawImageMirroredFloat(float x, float y, int graph, int trans, int mirrorX, int mirrorY)
{
    return DrawMirroredCore(
        x, y, graph, mirrorX, mirrorY, [&](float px, float py) { return DrawImageFloat(px, py, graph, trans); },
        [&](float x1, float y1, float x2, float y2) { return DrawImageStretchedFloat(x1, y1, x2, y2, graph, trans); });
}

namespace {

// Writes the draw area and its float copy without going through SetDrawClipRect. In software mode
// the MEMIMG clip rect follows the new area.
void SetDrawAreaDirect(const RECT &area, const float *areaF)
{
    GraphicsDrawState.DrawArea = area;
    for (int i = 0; i < 4; i++)
        GraphicsDrawState.DrawAreaF[i] = areaF[i];
    if (!Graphics_InHardwareMode())
        MemImg_SetClipRect(&area);
}

}  // namespace

int DrawImagePart(int x, int y, int srcX, int srcY, int width, int height, int graph, int trans, int mirrorX,
                  int mirrorY)
{
    // A part with no width or height fails before the draw area is touched.
    if (width < 1 || height < 1)
        return -1;
    // The whole graph is drawn offset so that the part lands at (x, y), inside a draw area
    // narrowed to the part's destination for the time of the draw.
    const RECT saved = GraphicsDrawState.DrawArea;
    float savedF[4];
    for (int i = 0; i < 4; i++)
        savedF[i] = GraphicsDrawState.DrawAreaF[i];
    // The narrowed area is the overlap of the current area and the part's destination. Saved
    // {0,0,640,480} with x = 600, y = -10 and a 64 × 32 part gives {600,0,640,22}.
    const RECT narrowed = {saved.left > x ? saved.left : x, saved.top > y ? saved.top : y,
                           saved.right < x + width ? saved.right : x + width,
                           saved.bottom < y + height ? saved.bottom : y + height};
    // A part wholly outside the area leaves nothing to draw.
    const bool empty = narrowed.right <= narrowed.left || narrowed.bottom <= narrowed.top;
    const int savedEmpty = GraphicsDrawState.DrawAreaEmpty;
    const float narrowedF[4] = {float(narrowed.left), float(narrowed.top), float(narrowed.right),
                                float(narrowed.bottom)};
    SetDrawAreaDirect(narrowed, narrowedF);
    // With no overlap the area is marked empty, so BeginGraph returns 0 and the part draw reports
    // 0 without drawing.
    GraphicsDrawState.DrawAreaEmpty = savedEmpty || empty;
    int result = -1;
    const GRAPH_DATA *g = WaitedGraph(graph);
    if (g != nullptr) {
        // Unmirrored, the graph goes at (x - srcX, y - srcY), which puts source pixel (srcX, srcY)
        // at (x, y). Mirrored in x, it goes at x + srcX + width - Width. With Width 100, srcX 10,
        // width 20 and x 50 that is -20, and column 29 lands at -20 + 99 - 29 = 50.
        if (!mirrorX && !mirrorY)
            result = DrawImage(x - srcX, y - srcY, graph, trans);
        else if (mirrorX)
            result = DrawImageMirrored(srcX + x + width - g->Width, mirrorY ? y + srcY + height - g->Height : y - srcY,
                                       graph, trans, mirrorX, mirrorY);
        else
            result = DrawImageMirrored(x - srcX, y + srcY + height - g->Height, graph, trans, 0, mirrorY);
    }
    // The empty flag is restored before the area itself, whatever the draw returned.
    GraphicsDrawState.DrawAreaEmpty = savedEmpty;
    // While a mask is in force the old area goes back through SetDrawClipRect, not through the
    // direct write used for narrowing.
    if (MaskScreenState.Effective)
        SetDrawClipRect(saved.left, saved.top, saved.right, saved.bottom);
    else
        SetDrawAreaDirect(saved, savedF);
    return result;
}

namespace {

// Draws a temporary sub-graph of the part with draw, then deletes it.
template <typename Draw>
int DrawSubGraph(int srcX, int srcY, int width, int height, int graph, Draw draw)
{
    // A failed sub-graph gives -1. Otherwise the sub-graph handle is deleted once draw returns,
    // and 0 is returned whatever draw gave.
    const int sub = CreateSubGraph(srcX, srcY, width, height, graph);
    if (sub < 0)
        return -1;
    draw(sub);
    Handle_Delete(sub, 0, 0);
    return 0;
}

}  // namespace

int DrawImagePartFloat(float x, float y, int srcX, int srcY, int width, int height, int graph, int trans,
                       int mirrorX, int mirrorY)
{
    const GRAPH_DATA *g = WaitedGraph(graph);
    if (g == nullptr)
        return -1;
    // Taken only for a graph with a hardware texture set drawn as a single piece. Every other
    // graph is drawn through a temporary sub-graph.
    if (g->TexSet != nullptr && g->TexSet->Format.Hardware && g->DrawPieceCount == 1) {
        // The part is cut to the graph as a sub-graph of it would be: texture coordinates past
        // its edge would show the neighbouring cell of a sheet.
        if (srcX < 0 || srcY < 0 || srcX >= g->Width || srcY >= g->Height || width < 1 || height < 1)
            return -1;
        // The part is cut to the graph's edge: Width 64, srcX 48 and width 32 leave width 16.
        width = std::min(width, g->Width - srcX);
        height = std::min(height, g->Height - srcY);
        // One texture: the part is one quad with its own texture coordinates.
        const GRAPH_DRAWPIECE &piece = g->DrawPieces[0];
        const float texW = float(piece.TexPiece->TexWidth), texH = float(piece.TexPiece->TexHeight);
        // Texture coordinates add the piece's own offset inside its texture. With TexWidth 256,
        // piece.SrcX 0, srcX 16 and width 32, u runs from 0.0625 to 0.1875.
        const float u1 = float(piece.SrcX + srcX) / texW, u2 = float(piece.SrcX + srcX + width) / texW;
        const float v1 = float(piece.SrcY + srcY) / texH, v2 = float(piece.SrcY + srcY + height) / texH;
        float left = x, right = x + float(width), top = y, bottom = y + float(height);
        // Swapping screen edges while keeping the texture coordinates draws the part reversed.
        if (mirrorX)
            std::swap(left, right);
        if (mirrorY)
            std::swap(top, bottom);
        // Four floats per vertex (x, y, u, v), in the order top-left, top-right, bottom-left,
        // bottom-right.
        const float vertices[16] = {left, top, u1, v1, right, top, u2, v1, left, bottom, u1, v2, right, bottom, u2, v2};
        const SIMPLE_QUAD_PARAM param = {1, vertices, graph, trans};
        DrawImageSimpleQuad(&param);
        return 0;
    }
    return DrawSubGraph(srcX, srcY, width, height, graph, [&](int sub) {
        return mirrorX || mirrorY ? DrawImageMirroredFloat(x, y, sub, trans, mirrorX, mirrorY)
                                  : DrawImageFloat(x, y, sub, trans);
    });
}

int DrawImagePartStretchedFloat(float x1, float y1, float x2, float y2, int srcX, int srcY, int width, int height,
                                int graph, int trans)
{
    if (width < 1 || height < 1)
        return -1;
    return DrawSubGraph(srcX, srcY, width, height, graph,
                        [&](int sub) { return DrawImageStretchedFloat(x1, y1, x2, y2, sub, trans); });
}

// ---- Free quadrangles -----------------------------------------------------------------------

int Graphics_Draw_ImageQuadCore(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                int graph, int trans, int intCoords)
{
    DRAW_FRAME f;
    const int begin = Graphics_Draw_BeginGraph(graph, &f);
    if (begin <= 0)
        return begin;
    // The affected box covers the four corners, each truncated to whole pixels.
    const float xs[4] = {x1, x2, x3, x4}, ys[4] = {y1, y2, y3, y4};
    RECT affected = kEmptyCornerBox;
    for (int i = 0; i < 4; i++)
        TakeInCorner(&affected, xs[i], ys[i]);
    return Graphics_Draw_Framed(f.HardwareGraph, affected, [&] {
        // The renderer takes the corners in image order: the public fourth is bottom-left.
        if (f.HardwareGraph)
            return Graphics_Backend_DrawImageQuad_Win(x1, y1, x2, y2, x4, y4, x3, y3, f.Graph, f.Blend, trans,
                                                      intCoords);
        return SoftwareDraw([&](MEMIMG *target) {
            // The software rasteriser takes the corners in the order the caller gave them.
            const float corners[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
            return Graphics_Software_DrawImageQuad(target, &f.Graph->Image, corners, trans,
                                                   Graphics_Draw_SoftwareBlend(f));
        });
    });
}

int DrawImageQuadFloat(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                       int trans)
{
    return Graphics_Draw_ImageQuadCore(x1, y1, x2, y2, x3, y3, x4, y4, graph, trans, 0);
}

int DrawImageSimpleQuad(const SIMPLE_QUAD_PARAM *param)
{
    // A quad count of zero or less needs no vertex array. With a count above zero, null vertices
    // fail, as does a null parameter block or an uninitialised engine.
    if (AnyNull(param) || (param->QuadCount > 0 && AnyNull(param->Vertices)) || !EngineInitialized)
        return -1;
    DRAW_FRAME f;
    const int begin = Graphics_Draw_BeginGraph(param->GraphHandle, &f);
    if (begin <= 0)
        return begin;
    RECT affected = kEmptyCornerBox;
    // Vertices are four floats apart and only x and y are read. With a count of zero or less the
    // box stays at kEmptyCornerBox.
    for (int i = 0; i < param->QuadCount * 4; i++)
        TakeInCorner(&affected, param->Vertices[i * 4], param->Vertices[i * 4 + 1]);
    // The box is widened by one pixel on each side.
    affected = {affected.left - 1, affected.top - 1, affected.right + 1, affected.bottom + 1};
    // Software graphs have no texture coordinates to draw with.
    if (!f.HardwareGraph)
        return 0;
    // The hardware flag is passed as 1 because only hardware graphs get this far.
    return Graphics_Draw_Framed(1, affected,
                                [&] { return Graphics_Backend_DrawImageSimpleQuad_Win(param, f.Graph, f.Blend); });
}

int DrawImageFromBaseImage(int x, int y, BASEIMG *image)
{
    if (AnyNull(image) || AnyNull(image->Pixels))
        return -1;
    // The temporary graph is made where this call runs, never queued.
    const int graph = Graphics_Image_NewGraphFromBaseImage(image, nullptr, 0, 0);
    if (graph < 0)
        return -1;
    // Transparency is on only when the base image's format has a nonzero alpha width. The draw's
    // result is not passed on.
    DrawImage(x, y, graph, image->Format.AlphaWidth != 0 ? 1 : 0);
    // The temporary graph is deleted as soon as the draw returns.
    Handle_Delete(graph, 0, 0);
    return 0;
}

}  // namespace Nimbal
