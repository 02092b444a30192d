// Texture drawing of one glyph: a cache cell of the supplying font's texture (the edge half
// first for edge fonts) or a user glyph's graph, through the graphics front end's image calls.
#include "NmFont.h"

#include "NmCommon.h"
#include "NmGraphics.h"

#include <algorithm>
#include <cmath>

namespace Nimbal {

namespace {

int DeleteGraph(int graph)
{
    return Handle_Delete(graph, 0, 0);
}

// What one pass draws from: a user glyph's graph, or a cache graph with the texture
// coordinate offset of its half (the edge half lies right of the body half).
struct GLYPH_SOURCE
{
    int Graph;
    bool User;
    float HalfU;
};

RECT ClampToDrawArea(double left, double top, double right, double bottom)
{
    const RECT &area = GraphicsDrawState.DrawArea;
    RECT rect;
    rect.left = std::max<LONG>(SaturateToInt(left), area.left);
    rect.top = std::max<LONG>(SaturateToInt(top), area.top);
    rect.right = std::min<LONG>(SaturateToInt(right), area.right);
    rect.bottom = std::min<LONG>(SaturateToInt(bottom), area.bottom);
    return rect;
}

// Runs draw with the draw area narrowed to rect, and puts the draw area back; nothing is drawn
// when nothing of rect lies inside it.
template <typename Draw>
void WithDrawArea(const RECT &rect, Draw draw)
{
    if (rect.left >= rect.right || rect.top >= rect.bottom)
        return;
    const RECT saved = GraphicsDrawState.DrawArea;
    FontDrawCalls.SetDrawClipRect(rect.left, rect.top, rect.right, rect.bottom);
    draw();
    FontDrawCalls.SetDrawClipRect(saved.left, saved.top, saved.right, saved.bottom);
}

// A rotated glyph: its box in the string's unscaled frame turned about the rotation centre.
void DrawRotated(const FONT_GLYPH_PLACE &p, const GLYPH_SOURCE &source)
{
    const FONT_LAYOUT_REQUEST &r = *p.Request;
    const FONT_CACHE_CELL &g = *p.Glyph;
    const FONT_HANDLE_DATA &font = *p.Font;
    const double along = r.Vertical ? p.ScaleY : p.ScaleX, across = r.Vertical ? p.ScaleX : p.ScaleY;
    double u0 = p.A / along + g.OffsetX, v0 = p.L / across + g.OffsetY;
    double u1 = u0 + g.Width, v1 = v0 + g.Height;
    if (!source.User) {
        // The cell's margin is drawn with the glyph, so that filtering sees its empty border.
        u0 -= 1, v0 -= 1, u1 += 1, v1 += 1;
    }
    const double m = r.IntCoords == 1 ? p.M : 0.0;
    const auto corner = [&](double u, double v, float *x, float *y) {
        const double du = (u - r.RotateCentreX) * along, dv = (v - r.RotateCentreY) * across;
        *x = float(du * p.Cos - dv * p.Sin + p.X + m);
        *y = float(du * p.Sin + dv * p.Cos + p.Y + m);
    };
    float x[4], y[4];
    corner(u0, v0, &x[0], &y[0]);
    corner(u1, v0, &x[1], &y[1]);
    corner(u1, v1, &x[2], &y[2]);
    corner(u0, v1, &x[3], &y[3]);
    if (source.User) {
        FontDrawCalls.DrawImageQuadFloat(x[0], y[0], x[1], y[1], x[2], y[2], x[3], y[3], source.Graph, 1);
        return;
    }
    const int side = font.Info.MaxWidth;
    const float tu0 = float(g.Column * side) * font.InvTextureWidth + source.HalfU;
    const float tu1 = float(g.Column * side + g.Width + 2) * font.InvTextureWidth + source.HalfU;
    const float tv0 = float(g.Row * side) * font.InvTextureHeight;
    const float tv1 = float(g.Row * side + g.Height + 2) * font.InvTextureHeight;
    // Top-left, top-right, bottom-left, bottom-right.
    const float vertices[16] = {x[0], y[0], tu0, tv0, x[1], y[1], tu1, tv0,
                                x[3], y[3], tu0, tv1, x[2], y[2], tu1, tv1};
    SIMPLE_QUAD_PARAM param = {1, vertices, font.CacheGraph, 1};
    FontDrawCalls.DrawImageSimpleQuad(&param);
}

void DrawHorizontal(const FONT_GLYPH_PLACE &p, const GLYPH_SOURCE &source)
{
    const FONT_LAYOUT_REQUEST &r = *p.Request;
    const FONT_CACHE_CELL &g = *p.Glyph;
    const int side = p.Font->Info.MaxWidth;
    const bool integer = r.IntCoords == 1;
    const double a = integer ? std::trunc(p.A) : p.A, l = integer ? std::trunc(p.L) : p.L;
    const double dx = p.X + a + g.OffsetX, dy = p.Y + l + g.OffsetY;
    const double e = p.ScaleX, f = p.ScaleY;
    if (source.User) {
        if (r.Scale) {
            const double x = p.X + p.A + g.OffsetX * e, y = p.Y + p.L + g.OffsetY * f;
            FontDrawCalls.DrawImageStretchedFloat(float(x), float(y), float(x + g.Width * e), float(y + g.Height * f),
                                                  source.Graph, 1);
        } else if (integer) {
            FontDrawCalls.DrawImage(SaturateToInt(dx), SaturateToInt(dy), source.Graph, 1);
        } else {
            FontDrawCalls.DrawImageFloat(float(dx), float(dy), source.Graph, 1);
        }
        return;
    }
    const int cx = g.Column * side, cy = g.Row * side;
    if (r.Scale) {
        const double x = p.X + p.A + (g.OffsetX - 1) * e, y = p.Y + p.L + (g.OffsetY - 1) * f;
        FontDrawCalls.DrawImagePartStretchedFloat(float(x), float(y), float(x + (g.Width + 2) * e),
                                                  float(y + (g.Height + 2) * f), cx, cy, g.Width + 2, g.Height + 2,
                                                  source.Graph, 1);
    } else if (integer) {
        FontDrawCalls.DrawImagePart(SaturateToInt(dx), SaturateToInt(dy), cx + 1, cy + 1, g.Width, g.Height,
                                    source.Graph, 1, 0, 0);
    } else {
        FontDrawCalls.DrawImagePartFloat(float(dx - 1), float(dy - 1), cx, cy, g.Width + 2, g.Height + 2,
                                         source.Graph, 1, 0, 0);
    }
}

// The graph turned a quarter clockwise so that its point (u, v) falls on (right, top): the
// image's top-left, top-right, bottom-right and bottom-left corners.
void DrawTurned(int graph, double right, double top, double u, double v, double width, double height, double m)
{
    const float x0 = float(right + v + m), x1 = float(right + v - height + m);
    const float y0 = float(top - u + m), y1 = float(top - u + width + m);
    FontDrawCalls.DrawImageQuadFloat(x0, y0, x0, y1, x1, y1, x1, y0, graph, 1);
}

// Vertical text: the glyph turned a quarter clockwise, the pen running down and lines to the
// left.
void DrawVertical(const FONT_GLYPH_PLACE &p, const GLYPH_SOURCE &source)
{
    const FONT_LAYOUT_REQUEST &r = *p.Request;
    const FONT_CACHE_CELL &g = *p.Glyph;
    const FONT_HANDLE_DATA &font = *p.Font;
    const bool integer = r.IntCoords == 1;
    const double a = integer ? std::trunc(p.A) : p.A, l = integer ? std::trunc(p.L) : p.L;
    const double e = p.ScaleX, f = p.ScaleY;
    double right, top, tall, wide;
    if (r.Scale) {
        right = p.X - l + (font.Info.Height - g.OffsetY) * e;
        top = p.Y + a + g.OffsetX * f;
        tall = g.Height * e;
        wide = g.Width * f;
    } else {
        right = p.X + font.Info.Height - g.OffsetY - l;
        top = p.Y + a + g.OffsetX;
        tall = g.Height;
        wide = g.Width;
    }
    const double m = p.M;
    if (source.User) {
        DrawTurned(source.Graph, right, top, 0, 0, wide, tall, m);
        return;
    }
    const int side = font.Info.MaxWidth;
    const int cx = g.Column * side, cy = g.Row * side;
    if (integer && !r.Scale) {
        // The whole texture turned, the draw area keeping only the glyph's cell.
        int textureWidth = 0, textureHeight = 0;
        QueryImageSize(source.Graph, &textureWidth, &textureHeight);
        WithDrawArea(ClampToDrawArea(right - tall - 1, top, right + 1, top + wide), [&] {
            DrawTurned(source.Graph, right, top, cx + 1, cy + 1, textureWidth, textureHeight, m);
        });
        return;
    }
    const int cell = FontDrawCalls.CreateSubGraph(cx, cy, g.Width + 2, g.Height + 2, source.Graph);
    if (cell < 0)
        return;
    const double grownRight = right + e, grownTop = top - f;
    const double grownTall = tall + 2 * e, grownWide = wide + 2 * f;
    const auto draw = [&] { DrawTurned(cell, grownRight, grownTop, 0, 0, grownWide, grownTall, m); };
    if (r.Scale)
        WithDrawArea(ClampToDrawArea(grownRight - grownTall - 1, grownTop - 1, grownRight + 1, grownTop + grownWide + 1),
                     draw);
    else
        draw();
    FontDrawCalls.DeleteGraph(cell);
}

void DrawPass(const FONT_GLYPH_PLACE &p, const GLYPH_SOURCE &source)
{
    if (p.Request->Rotate)
        DrawRotated(p, source);
    else if (p.Request->Vertical)
        DrawVertical(p, source);
    else
        DrawHorizontal(p, source);
}

}  // namespace

FONT_DRAW_CALLS FontDrawCalls = {DrawImage,          DrawImageFloat,      DrawImageStretchedFloat,
                                 DrawImagePart,      DrawImagePartFloat,  DrawImagePartStretchedFloat,
                                 DrawImageQuadFloat, DrawImageSimpleQuad, SetDrawClipRect,
                                 CreateSubGraph,     DeleteGraph};

void Font_SetDrawBright(uint32_t bright)
{
    bright &= 0xFFFFFF;
    if ((GraphicsDrawState.Tint & 0xFFFFFF) == bright)
        return;
    GraphicsDrawState.Tint = bright;
    if (GraphicsScreenState.HardwareInUse)
        Graphics_Backend_SetDrawTintPacked_Win(bright);
    else
        MemImg_SetBright(bright);
}

void Font_DrawGlyphTexture(const FONT_GLYPH_PLACE &p)
{
    const FONT_HANDLE_DATA &font = *p.Font;
    const FONT_CACHE_CELL &g = *p.Glyph;
    const int selection = p.Request->DrawSelection;
    // The blend graph would be laid over the cache texture: glyphs are drawn without it, and it
    // goes back as the caller set it, of its own type with that type's parameters.
    const GRAPHICS_DRAW_STATE &state = GraphicsDrawState;
    const int blendGraph = state.BlendGraph, blendType = state.BlendGraphType;
    const int blendParams[2] = {blendType == 0 ? state.BlendFadeRatio : state.BlendBorder, state.BlendRange};
    if (blendGraph > 0)
        SetDrawBlendImageType1(-1, 0, 0);
    if (g.IsUserImage) {
        if (selection <= 1) {
            Font_SetDrawBright(p.Color);
            DrawPass(p, {g.Graph, true, 0.0f});
        }
    } else {
        if ((font.FontType & kFontTypeEdgeBit) && (selection & ~2) == 0) {
            Font_SetDrawBright(p.EdgeColor);
            DrawPass(p, {font.CacheEdgeGraph, false, float(font.CacheWidth) * font.InvTextureWidth});
        }
        if (selection <= 1) {
            Font_SetDrawBright(p.Color);
            DrawPass(p, {font.CacheGraph, false, 0.0f});
        }
    }
    if (blendGraph > 0)
        Graphics_DrawState_SetBlendImageParams(blendGraph, blendType, blendParams);
}

}  // namespace Nimbal
