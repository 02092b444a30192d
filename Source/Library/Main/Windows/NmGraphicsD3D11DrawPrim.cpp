// Direct3D 11 shapes and caller vertex lists: rectangles go into the vertex batch like images;
// circles are traced on the CPU into points or row spans and drawn from the front end's work
// buffer through the common vertex buffer; a caller's list is drawn from a converted copy.
#include "NmGraphicsCircle.h"
#include "NmGraphicsD3D11Draw.h"
#include "NmGraphicsVertex2D.h"

#include "NmGraphics.h"
#include "NmLog.h"
#include "NmModel.h"
#include "Nimbal.h"

#include <cstring>
#include <utility>

namespace Nimbal {

namespace {

// Shortcut to the shared draw settings; this file reads only DrawTexture from it, to see whether a
// texture is still bound.
GRAPHICS_D3D11_DRAWSETTINGS &DS = D3D11DrawSettings;

// Capacity of work buffer 0 in vertices. BeginCircle reserves 2000 * sizeof(VERTEX_NOTEX_2D)
// bytes, and the circle loops flush when the count reaches this many.
constexpr int kWorkVertices = 2000;

// The untextured start of every shape: no draw texture, the shape preparation when due; the
// shape's packed colour.
uint32_t BeginShape(uint32_t color)
{
    // The unbind is called only when a texture is bound, and it comes before the preparation, so
    // the preparation is made with no texture bound.
    if (DS.DrawTexture != nullptr)
        Graphics_D3D11_Draw_BindTexture(nullptr, nullptr);
    Graphics_D3D11_Draw_PrepareIfNeeded(0x20);
    // The caller's colour is scaled by the batch's packed colour, and the result is put in the
    // byte order the device uses.
    return Graphics_D3D11_ShapeColor(color, D3D11VertexBatch.PackedColor, GraphicsScreenState.VertexColorInD3DOrder);
}

void WriteQuad(VERTEX_NOTEX_2D *v, float left, float top, float right, float bottom, uint32_t color, float z)
{
    // The six vertices are two triangles of a triangle list: (left,top),(right,top),(left,bottom),
    // then (right,bottom),(left,bottom),(right,top). For left 10, top 20, right 50, bottom 40
    // these are the corners (10,20),(50,20),(10,40) and (50,40),(10,40),(50,20). The caller must
    // have room for six vertices at v.
    const float xs[6] = {left, right, left, right, left, right}, ys[6] = {top, top, bottom, bottom, bottom, top};
    for (int i = 0; i < 6; i++)
        v[i] = {xs[i], ys[i], z, 1.0f, color};
}

// The vertices of one circle draw, drawn 2000 at a time from work buffer 0.
struct CIRCLE_WRITER
{
    // Points into work buffer 0 while a circle is drawn; BeginCircle sets it.
    VERTEX_NOTEX_2D *Vertices;
    // Vertices written since the last Draw. Add never checks it against kWorkVertices, so callers
    // must flush first.
    int Count;
    int Topology;
    uint32_t Color;
    float Z;

    // Sends the pending vertices through the common vertex buffer and starts the count again. With
    // none pending it only resets the count.
    void Draw()
    {
        if (Count != 0)
            Graphics_D3D11_CommonBuffer_Draw(VF_2D_COLOR, Topology, Vertices, Count, 1);
        Count = 0;
    }
    void Add(float x, float y)
    {
        Vertices[Count++] = {x, y, Z, 1.0f, Color};
    }
};

// Draws already in the vertex batch are drained before the circle's own draws go through the
// common buffer. On false nothing in the writer is set, and the caller returns -1.
bool BeginCircle(CIRCLE_WRITER &writer, uint32_t color, int topology)
{
    Graphics_D3D11_Drain();
    if (!D3D11Dev_IsValid() || Graphics_Draw_ReserveWorkBuffer(0, kWorkVertices * sizeof(VERTEX_NOTEX_2D)) < 0)
        return false;
    writer.Color = BeginShape(color);
    writer.Vertices = static_cast<VERTEX_NOTEX_2D *>(GraphicsDrawWork.Buffers[0]);
    writer.Count = 0;
    writer.Topology = topology;
    writer.Z = GraphicsDrawState.DrawDepth2D;
    return true;
}

// One row span clipped to the draw area: its two line ends.
void AddSpan(CIRCLE_WRITER &writer, int64_t row, int64_t first, int64_t last, float dy)
{
    const RECT &a = GraphicsDrawState.DrawArea;
    first = first > a.left ? first : int64_t(a.left);
    last = last < a.right - 1 ? last : int64_t(a.right) - 1;
    if (last < first)
        return;
    writer.Add(float(first) + 0.1f, float(row) + dy);
    // The line ends at last + 1, so the pixel at last is covered too. The 0.1 nudge keeps both
    // ends inside the pixel on their left.
    writer.Add(float(last + 1) + 0.1f, float(row) + dy);
}

}  // namespace

// Each channel of the caller's colour is multiplied by the matching byte of the packed batch
// colour and divided by 255. For example, red 200 with a packed red byte of 128 gives 200 * 128 /
// 255 = 100. Alpha is taken from the packed colour unchanged.
uint32_t Graphics_D3D11_ShapeColor(uint32_t color, uint32_t packed, int d3dOrder)
{
    int r = 0, g = 0, b = 0;
    SplitScreenColor(color, &r, &g, &b);
    // The batch colour's brightness bytes in its own order.
    const uint32_t pr = d3dOrder ? (packed >> 16) & 0xFF : packed & 0xFF;
    const uint32_t pb = d3dOrder ? packed & 0xFF : (packed >> 16) & 0xFF;
    const uint32_t pg = (packed >> 8) & 0xFF, a = packed >> 24;
    // The largest product is 255 * 255, which fits easily; the division truncates.
    const uint32_t rr = uint32_t(r) * pr / 255, gg = uint32_t(g) * pg / 255, bb = uint32_t(b) * pb / 255;
    return d3dOrder ? a << 24 | rr << 16 | gg << 8 | bb : a << 24 | bb << 16 | gg << 8 | rr;
}

// The corners are first put in order, then clamped to the draw area, with its right and bottom as
// the exclusive ends. For example, with an area of 0..640, x1 = 700 and x2 = -10 become -10 and
// 700, and then 0 and 640.
int Graphics_Backend_DrawFilledRect_D3D11(int x1, int y1, int x2, int y2, uint32_t color)
{
    if (!D3D11Dev_IsValid())
        return -1;
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    const RECT &a = GraphicsDrawState.DrawArea;
    auto clamp = [](int v, LONG low, LONG high) { return v < low ? int(low) : v > high ? int(high) : v; };
    x1 = clamp(x1, a.left, a.right);
    x2 = clamp(x2, a.left, a.right);
    y1 = clamp(y1, a.top, a.bottom);
    y2 = clamp(y2, a.top, a.bottom);
    // A rectangle clipped to nothing succeeds before BeginShape, so neither the bound texture nor
    // the draw preparation is touched.
    if (x1 == x2 || y1 == y2)
        return 0;
    const uint32_t packed = BeginShape(color);
    auto *v = reinterpret_cast<VERTEX_NOTEX_2D *>(Graphics_D3D11_VertexBatch_Reserve(6));
    if (v == nullptr)
        return -1;
    WriteQuad(v, float(x1), float(y1), float(x2), float(y2), packed, GraphicsDrawState.DrawDepth2D);
    return 0;
}

// The outline is not clipped. It is four one-pixel strips that touch but do not overlap. For left
// 10, top 20, right 50, bottom 40: top 10..50 x 20..21, right 49..50 x 21..40, left 10..11 x
// 21..40, bottom 11..49 x 39..40.
int Graphics_Backend_DrawRectOutline_D3D11(int x1, int y1, int x2, int y2, uint32_t color)
{
    if (!D3D11Dev_IsValid())
        return -1;
    const uint32_t packed = BeginShape(color);
    if (x1 > x2 || y1 > y2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const float l = float(x1), t = float(y1), r = float(x2), b = float(y2), z = GraphicsDrawState.DrawDepth2D;
    auto *v = reinterpret_cast<VERTEX_NOTEX_2D *>(Graphics_D3D11_VertexBatch_Reserve(24));
    if (v == nullptr)
        return -1;
    WriteQuad(v, l, t, r, t + 1, packed, z);
    WriteQuad(v + 6, r - 1, t + 1, r, b, packed, z);
    WriteQuad(v + 12, l, t + 1, l + 1, b, packed, z);
    WriteQuad(v + 18, l + 1, b - 1, r - 1, b, packed, z);
    return 0;
}

// An outline is traced as single points in a point list. A filled disc is traced as one horizontal
// line per row in a line list. Both draw through BeginCircle's writer and flush each time work
// buffer 0 fills.
int Graphics_Backend_DrawCircle_D3D11(int cx, int cy, int r, uint32_t color, int fill, int xShort, int yShort)
{
    CIRCLE_WRITER writer;
    if (!BeginCircle(writer, color, fill ? D3D11_PRIMITIVE_TOPOLOGY_LINELIST : D3D11_PRIMITIVE_TOPOLOGY_POINTLIST))
        return -1;
    const RECT &a = GraphicsDrawState.DrawArea;
    if (!fill) {
        Graphics_Circle_TraceOutline(cx, cy, r, xShort, yShort, a, [&](int64_t px, int64_t py) {
            // Points are clipped one by one against the draw area.
            if (px >= a.left && px < a.right && py >= a.top && py < a.bottom) {
                writer.Add(float(px) + 0.1f, float(py) + 0.1f);
                if (writer.Count == kWorkVertices)
                    writer.Draw();
            }
        });
        writer.Draw();
        return 0;
    }
    // The row table is indexed by the absolute row, so it needs a.bottom bytes. At least one byte
    // is reserved even when the area ends at or above row 0.
    const int rows = a.bottom > 0 ? int(a.bottom) : 0;
    if (Graphics_Draw_ReserveWorkBuffer(1, uint32_t(rows > 0 ? rows : 1)) < 0) {
        Log_AddUtf16(L"メモリの確保に失敗しました in G_D3D_DrawCircle\n");
        return -1;
    }
    auto *drawn = static_cast<uint8_t *>(GraphicsDrawWork.Buffers[1]);
    // The table is cleared first, so a row the tracer reports again is skipped and each row is
    // drawn at most once.
    std::memset(drawn, 0, size_t(rows));
    Graphics_Circle_TraceDisc(cx, cy, r, xShort, yShort, false, a, [&](int64_t row, int64_t first, int64_t last) {
        // The row < 0 test keeps the index into drawn non-negative when the area starts above row
        // 0.
        if (last < a.left || first >= a.right || row < a.top || row >= a.bottom || row < 0 || drawn[row])
            return;
        drawn[row] = 1;
        AddSpan(writer, row, first, last, 0.2f);
        // Spans add vertices in pairs, so the count stays even and reaches exactly 2000 before
        // this flush. It never passes the buffer's end.
        if (writer.Count > kWorkVertices - 1)
            writer.Draw();
    });
    writer.Draw();
    return 0;
}

// A thickness of 1 or less returns -1 without drawing. Thicker rings are drawn from a per-row span
// table that Graphics_Draw_FillCircleSpanTable fills, with one or two line spans per row.
int Graphics_Backend_DrawCircleThick_D3D11(int cx, int cy, int r, uint32_t color, int thickness)
{
    if (thickness <= 1)
        return -1;
    CIRCLE_WRITER writer;
    if (!BeginCircle(writer, color, D3D11_PRIMITIVE_TOPOLOGY_LINELIST))
        return -1;
    const RECT &a = GraphicsDrawState.DrawArea;
    const int rows = a.bottom > 0 ? int(a.bottom) : 0;
    // An area ending at or above row 0 leaves no rows to draw. By this point the shape start has
    // already run.
    if (rows == 0)
        return 0;
    if (Graphics_Draw_ReserveWorkBuffer(1, uint32_t(rows) * sizeof(CIRCLE_SPAN)) < 0)
        return -1;
    auto *table = static_cast<CIRCLE_SPAN *>(GraphicsDrawWork.Buffers[1]);
    // Rows the span table does not fill keep Flags 0 and are skipped below.
    std::memset(table, 0, size_t(rows) * sizeof(CIRCLE_SPAN));
    Graphics_Draw_FillCircleSpanTable(cx, cy, r, thickness, table);
    // The loop starts at the area's top, or at row 0 if the top is above it, and runs up to the
    // area's bottom.
    for (int row = a.top > 0 ? int(a.top) : 0; row < rows; row++) {
        const CIRCLE_SPAN &span = table[row];
        if (span.Flags == 0)
            continue;
        // A row through the hole is two spans, one on each side of it.
        if ((span.Flags & 0xC) != 0 && span.InnerLeft < span.InnerRight) {
            AddSpan(writer, row, span.OuterLeft, span.InnerLeft, 0.1f);
            AddSpan(writer, row, span.InnerRight, span.OuterRight, 0.1f);
        } else {
            AddSpan(writer, row, span.OuterLeft, span.OuterRight, 0.1f);
        }
        if (writer.Count > kWorkVertices - 2)
            writer.Draw();
    }
    writer.Draw();
    return 0;
}

// The caller's vertices are drawn with its topology through the common buffer. If the graph has a
// device record for the piece, that texture is bound and its alpha flags are added; otherwise any
// bound texture is unbound. The two unnamed ints are ignored.
int Graphics_Backend_DrawUserVertices_D3D11(const VERTEX2D *vertices, int count, int topology, GRAPH_DATA *graph,
                                            int extra, int threeD, int, int, int piece)
{
    if (!D3D11Dev_IsValid())
        return -1;
    Graphics_D3D11_Drain();
    // An empty or missing list succeeds after the drain, with no state changed. The size test
    // keeps count * sizeof(VERTEX2D) within the 32-bit size that the work buffer reserve takes.
    if (vertices == nullptr || count <= 0 || uint64_t(count) * sizeof(VERTEX2D) > UINT32_MAX)
        return 0;
    uint32_t flags = (threeD ? 0x5880u : 0x5000u) | uint32_t(extra);
    const GRAPH_TEXTURE_D3D11 *record = Graphics_D3D11_PieceRecord(graph, piece);
    if (record != nullptr) {
        flags |= 0x8000 | Graphics_D3D11_GraphAlphaFlags(graph);
        // The graph texture is rebound only when it differs from the one already bound.
        if (record->Texture != DS.DrawTexture)
            Graphics_D3D11_Draw_BindGraphTexture(record);
    } else if (DS.DrawTexture != nullptr) {
        Graphics_D3D11_Draw_BindTexture(nullptr, nullptr);
    }
    Graphics_D3D11_Draw_PrepareIfNeeded(flags);
    // The caller's array may be read-only or shared: the colours are turned into the device's
    // byte order in a copy of its own.
    if (Graphics_Draw_ReserveWorkBuffer(2, uint32_t(count) * sizeof(VERTEX2D)) < 0)
        return -1;
    auto *copy = static_cast<VERTEX2D *>(GraphicsDrawWork.Buffers[2]);
    std::memcpy(copy, vertices, size_t(count) * sizeof(VERTEX2D));
    // Swapping B and R in the copy turns the caller's colours into D3D order. The caller's array
    // is left as it was.
    if (!GraphicsScreenState.VertexColorInD3DOrder)
        for (int i = 0; i < count; i++)
            std::swap(copy[i].B, copy[i].R);
    Graphics_D3D11_CommonBuffer_Draw(VF_2D_TEX, topology, copy, count, 1);
    return 0;
}

}  // namespace Nimbal
