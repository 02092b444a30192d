// Direct3D 9 circles: one-pixel outlines as points, filled discs as one band a pixel tall per
// row and thick rings as lines, traced with the integer midpoint method on the CPU and drawn
// from a work buffer of 2000 vertices.
#include "NmGraphicsCircle.h"
#include "NmGraphicsD3D9Draw.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmModel.h"

#include <cstring>

namespace Nimbal {

namespace {

constexpr int kCircleVertices = 2000;

// The vertices waiting to be drawn, one primitive type at a time.
struct CIRCLE_WRITER
{
    VERTEX_NOTEX_2D Vertices[kCircleVertices];
    int Count;
    D3DPRIMITIVETYPE Type;
    uint32_t Color;
    float Z;

    void Draw()
    {
        if (Count == 0)
            return;
        const UINT primitives = Type == D3DPT_TRIANGLELIST ? UINT(Count / 3)
                                : Type == D3DPT_LINELIST   ? UINT(Count / 2)
                                                           : UINT(Count);
        D3D9Dev_DrawPrimitiveUP(Type, primitives, Vertices, sizeof(VERTEX_NOTEX_2D));
        D3D9DrawCallCount++;
        Count = 0;
    }
    // Room for n more vertices, the buffer drawn first when they would not fit.
    VERTEX_NOTEX_2D *Reserve(int n)
    {
        if (Count + n > kCircleVertices)
            Draw();
        VERTEX_NOTEX_2D *v = &Vertices[Count];
        Count += n;
        return v;
    }
    void Add(float x, float y)
    {
        *Reserve(1) = {x, y, Z, 1.0f, Color};
    }
    void AddBand(float left, float top, float right, float bottom)
    {
        VERTEX_NOTEX_2D *v = Reserve(6);
        for (int i = 0; i < 6; i++)
            v[i].Rhw = 1.0f;
        Graphics_D3D9_WriteBand(v, left, top, right, bottom, Color, true);
    }
};

CIRCLE_WRITER CircleWriter;

// One byte per screen row: the filled circle draws each row once.
uint8_t *RowTable = nullptr;
int RowTableSize = 0;

uint8_t *ReserveRowTable(int rows)
{
    if (rows > RowTableSize) {
        void *grown = NM_REALLOC(RowTable, uint64_t(rows));
        if (grown == nullptr)
            return nullptr;
        RowTable = static_cast<uint8_t *>(grown);
        RowTableSize = rows;
    }
    if (rows > 0)
        std::memset(RowTable, 0, size_t(rows));
    return RowTable;
}

void Point(int64_t px, int64_t py)
{
    const RECT &a = GraphicsDrawState.DrawArea;
    if (px >= a.left && px < a.right && py >= a.top && py < a.bottom)
        CircleWriter.Add(float(px), float(py));
}

void Span(int64_t row, int64_t start, int64_t end)
{
    const RECT &a = GraphicsDrawState.DrawArea;
    if (row < 0 || row < a.top || row >= a.bottom || RowTable[row] != 0)
        return;
    RowTable[row] = 1;
    const int64_t from = start > a.left ? start : int64_t(a.left);
    const int64_t to = end < a.right - 1 ? end : int64_t(a.right) - 1;
    if (to < from)
        return;
    // A band rather than a line: a line's end pixels hang on the rasteriser's rounding of its
    // ends, which differs with the viewport and the position, while a band covers the pixel
    // centres inside it wherever it lies.
    CircleWriter.AddBand(float(from) + D3D9CircleOffsetX, float(row) - 0.5f, float(to + 1) + D3D9CircleSpanEndOffset,
                         float(row) + 0.5f);
}

// One line of a ring row, clipped to the draw area; an end at or before the start is nothing.
void RingSegment(int row, int start, int last)
{
    const RECT &a = GraphicsDrawState.DrawArea;
    const int from = start > a.left ? start : int(a.left);
    const int to = (last < a.right - 1 ? last : int(a.right) - 1) + 1;
    if (to <= from)
        return;
    CircleWriter.Add(float(from), float(row));
    CircleWriter.Add(float(to), float(row));
}

// The common start of the circles: no texture, the solid preparation, the writer emptied.
void BeginCircle(uint32_t color, D3DPRIMITIVETYPE type)
{
    if (!D3D9InScene)
        Graphics_D3D9_Scene_Begin();
    Graphics_D3D9_DrawParam_SetTexture(nullptr);
    Graphics_D3D9_Draw_PrepareIfNeeded(0x20);
    Graphics_D3D9_SetVertexType(1);
    CircleWriter.Count = 0;
    CircleWriter.Type = type;
    CircleWriter.Color = Graphics_D3D9_SolidColor(color);
    CircleWriter.Z = GraphicsDrawState.DrawDepth2D;
}

}  // namespace

void Graphics_D3D9_ReleaseDrawWork()
{
    NM_FREE(RowTable);
    RowTable = nullptr;
    RowTableSize = 0;
}

int Graphics_Backend_DrawCircle_D3D9(int cx, int cy, int r, uint32_t color, int fill, int trimRight, int trimBottom)
{
    if (!D3D9Dev_IsValid())
        return -1;
    Graphics_Backend_FlushVertices_D3D9(0);
    NMD_FlushDeferredDraw();
    const int rows = GraphicsDrawState.DrawArea.bottom > 0 ? int(GraphicsDrawState.DrawArea.bottom) : 1;
    if (fill && ReserveRowTable(rows) == nullptr) {
        Log_AddUtf16(L"メモリの確保に失敗しました in G_D3D_DrawCircle\n");
        return -1;
    }
    BeginCircle(color, fill ? D3DPT_TRIANGLELIST : D3DPT_POINTLIST);
    if (fill)
        Graphics_Circle_TraceDisc(cx, cy, r, trimRight, trimBottom, true, GraphicsDrawState.DrawArea, Span);
    else
        Graphics_Circle_TraceOutline(cx, cy, r, trimRight, trimBottom, GraphicsDrawState.DrawArea, Point);
    CircleWriter.Draw();
    return 0;
}

int Graphics_Backend_DrawCircleThick_D3D9(int cx, int cy, int r, uint32_t color, int thickness)
{
    if (thickness <= 1 || !D3D9Dev_IsValid())
        return -1;
    Graphics_Backend_FlushVertices_D3D9(0);
    NMD_FlushDeferredDraw();
    const RECT &a = GraphicsDrawState.DrawArea;
    const int rows = a.bottom > 0 ? int(a.bottom) : 0;
    if (rows == 0 || Graphics_Draw_ReserveWorkBuffer(1, uint32_t(rows) * sizeof(CIRCLE_SPAN)) < 0)
        return rows == 0 ? 0 : -1;
    auto *table = static_cast<CIRCLE_SPAN *>(GraphicsDrawWork.Buffers[1]);
    std::memset(table, 0, size_t(rows) * sizeof(CIRCLE_SPAN));
    Graphics_Draw_FillCircleSpanTable(cx, cy, r, thickness, table);
    BeginCircle(color, D3DPT_LINELIST);
    for (int row = a.top > 0 ? int(a.top) : 0; row < rows; row++) {
        const CIRCLE_SPAN &span = table[row];
        if (span.Flags == 0)
            continue;
        // A row through the hole is two lines, one on each side of it.
        if ((span.Flags & 0xC) != 0 && span.InnerLeft < span.InnerRight) {
            RingSegment(row, span.OuterLeft, span.InnerLeft);
            RingSegment(row, span.InnerRight, span.OuterRight);
        } else {
            RingSegment(row, span.OuterLeft, span.OuterRight);
        }
    }
    CircleWriter.Draw();
    return 0;
}

}  // namespace Nimbal
