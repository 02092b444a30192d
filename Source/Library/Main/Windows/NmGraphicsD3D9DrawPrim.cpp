// Direct3D 9 primitive draws: filled rectangles and one-pixel outlines through the vertex
// batch, in the caller's colour times the draw colour.
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"

namespace Nimbal {

namespace {

constexpr uint32_t kSolidFlags = 0x20;

// The caller's colour, each channel times the draw colour's, with the draw colour's alpha.
uint32_t SolidColor(uint32_t color)
{
    int red = 0, green = 0, blue = 0;
    SplitScreenColor(color, &red, &green, &blue);
    const uint32_t draw = D3D9Batch.DrawColor;
    const uint32_t r = uint32_t(red) * ((draw >> 16) & 0xFF) / 255, g = uint32_t(green) * ((draw >> 8) & 0xFF) / 255,
                   b = uint32_t(blue) * (draw & 0xFF) / 255;
    return (draw & 0xFF000000) | (r << 16) | (g << 8) | b;
}

// The common start of the solid draws: scene, no texture, preparation, colour.
uint32_t BeginSolidDraw(uint32_t color)
{
    if (!D3D9InScene)
        Graphics_D3D9_Scene_Begin();
    Graphics_D3D9_DrawParam_SetTexture(nullptr);
    Graphics_D3D9_Draw_PrepareIfNeeded(kSolidFlags);
    return SolidColor(color);
}

// One band (a, b)-(c, d) as two triangles; colour in every vertex when all is set, else only
// in the first vertex of each triangle, which flat shading uses.
void WriteBand(VERTEX_NOTEX_2D *v, int a, int b, int c, int d, uint32_t color, bool all)
{
    const float z = GraphicsDrawState.DrawDepth2D;
    const float xs[6] = {float(a), float(c), float(a), float(c), float(a), float(c)};
    const float ys[6] = {float(b), float(b), float(d), float(d), float(d), float(b)};
    for (int i = 0; i < 6; i++) {
        v[i].X = xs[i];
        v[i].Y = ys[i];
        v[i].Z = z;
        if (all)
            v[i].Diffuse = color;
    }
    v[0].Diffuse = v[3].Diffuse = color;
}

}  // namespace

int Graphics_Backend_DrawFilledRect_D3D9(int left, int top, int right, int bottom, uint32_t color)
{
    if (!D3D9Dev_IsValid())
        return -1;
    if (left > right) {
        const int t = left;
        left = right;
        right = t;
    }
    if (top > bottom) {
        const int t = top;
        top = bottom;
        bottom = t;
    }
    const RECT &a = GraphicsDrawState.DrawArea;
    left = left < a.left ? int(a.left) : (left > a.right ? int(a.right) : left);
    right = right < a.left ? int(a.left) : (right > a.right ? int(a.right) : right);
    top = top < a.top ? int(a.top) : (top > a.bottom ? int(a.bottom) : top);
    bottom = bottom < a.top ? int(a.top) : (bottom > a.bottom ? int(a.bottom) : bottom);
    if (left == right || top == bottom)
        return 0;
    const uint32_t vertexColor = BeginSolidDraw(color);
    auto *v = static_cast<VERTEX_NOTEX_2D *>(Graphics_D3D9_Batch_Reserve(6, D3DPT_TRIANGLELIST));
    WriteBand(v, left, top, right, bottom, vertexColor, false);
    return 0;
}

int Graphics_Backend_DrawRectOutline_D3D9(int x1, int y1, int x2, int y2, uint32_t color)
{
    if (!D3D9Dev_IsValid())
        return -1;
    int left = x1, top = y1, right = x2, bottom = y2;
    if (!(x2 >= x1 && y2 >= y1)) {
        left = x2;
        top = y2;
        right = x1;
        bottom = y1;
    }
    const uint32_t vertexColor = BeginSolidDraw(color);
    auto *v = static_cast<VERTEX_NOTEX_2D *>(Graphics_D3D9_Batch_Reserve(24, D3DPT_TRIANGLELIST));
    WriteBand(v, left, top, right, top + 1, vertexColor, true);
    WriteBand(v + 6, right - 1, top + 1, right, bottom, vertexColor, true);
    WriteBand(v + 12, left, top + 1, left + 1, bottom, vertexColor, true);
    WriteBand(v + 18, left + 1, bottom - 1, right - 1, bottom, vertexColor, true);
    return 0;
}

}  // namespace Nimbal
