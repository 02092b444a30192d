// Direct3D 11 rotated image draw: each draw piece turned about one centre of the graph and
// placed at a point, never clipped. Whole-pixel draws choose point and centre by the parity of
// the graph's size, and a nearly right-angled turn of an odd side is moved half a pixel so
// that its edges fall on pixel edges.
#include "NmGraphicsD3D11Draw.h"

#include "NmCRuntime.h"
#include "NmGraphics.h"

#include <cmath>

namespace Nimbal {

namespace {

// The edges of the windows around multiples of 90 degrees, in radians.
constexpr double kRightAngleWindows[5][2] = {
    {-0.06981317007977318, 0.06981317007977318}, {1.5009831567151235, 1.6406094968746698},
    {3.07177948351002, 3.2114058236695664},      {4.642575810304916, 4.782202150464463},
    {6.213372137099813, 6.3529984772593595},
};

// Angles below the first window's start or above the last window's end count as near. Inside the
// range the window edges are strict, so an edge value itself does not count.
bool NearRightAngle(double angle)
{
    if (angle < kRightAngleWindows[0][0] || angle > kRightAngleWindows[4][1])
        return true;
    for (const auto &window : kRightAngleWindows)
        if (angle > window[0] && angle < window[1])
            return true;
    return false;
}

bool Close(float a, float b)
{
    return std::fabs(a - b) < 0.01f;
}

// The fractional part is taken toward zero. For example, 3.0004 and -2.9995 (fractions 0.0004 and
// 0.9995) both count as whole.
bool OnWholePixel(float value)
{
    const float fraction = std::fabs(value - std::trunc(value));
    return fraction < 0.001f || fraction > 0.999f;
}

}  // namespace

// Picks P, the screen point the graph turns about, and C, the matching point in the graph.
// Symmetric means C is the graph's exact middle, so RotateQuad can mirror corners through P. A
// filtered draw without whole pixels keeps its float point. With whole pixels, a point whose
// floats differ from its ints is placed half a pixel on; at scale 1 the parity of the sides
// decides.
D3D11_ROTATION Graphics_D3D11_RotationPlacement(int x, int y, float fx, float fy, int width, int height,
                                                float widthF, float heightF, double scale, double angle, int mirrorX,
                                                int mirrorY, int wholePixels, int filterMode)
{
    D3D11_ROTATION r = {};
    r.Rotated = angle != 0.0;
    r.Sine = 0.0f;
    r.Cosine = 1.0f;
    if (r.Rotated)
        FloatSinCos(float(angle), &r.Sine, &r.Cosine);
    r.OddWidth = (width & 1) != 0;
    r.OddHeight = (height & 1) != 0;
    if (!wholePixels && filterMode != 0) {
        r.PX = fx;
        r.PY = fy;
        r.CX = widthF * 0.5f;
        r.CY = heightF * 0.5f;
        r.Symmetric = true;
    } else {
        if (std::fabs(fx - float(x)) >= 0.00001f || std::fabs(fy - float(y)) >= 0.00001f) {
            r.PX = float(x) + 0.5f;
            r.PY = float(y) + 0.5f;
            r.CX = float(width) * 0.5f;
            r.CY = float(height) * 0.5f;
            r.OffsetFlag = true;
        } else if (scale == 1.0) {
            if (!r.OddWidth && !r.OddHeight) {
                r.PX = float(x);
                r.PY = float(y);
                // Both sides are even, so the integer halves are exact.
                r.CX = float(width / 2);
                r.CY = float(height / 2);
            } else if (r.OddWidth && r.OddHeight) {
                r.PX = float(x) - 0.5f;
                r.PY = float(y) - 0.5f;
                r.CX = float(width) * 0.5f;
                r.CY = float(height) * 0.5f;
                r.Symmetric = true;
            } else {
                r.PX = float(x);
                r.PY = float(y);
                // Only the odd side's centre moves half a pixel back. For a graph 5 x 4, C = (2,
                // 2).
                r.CX = float(width) * 0.5f - (r.OddWidth ? 0.5f : 0.0f);
                r.CY = float(height) * 0.5f - (r.OddHeight ? 0.5f : 0.0f);
            }
        } else {
            r.PX = float(x);
            r.PY = float(y);
            r.CX = float(width) * 0.5f;
            r.CY = float(height) * 0.5f;
            r.Symmetric = true;
        }
        // The half-pixel move is asked for only in wholePixels mode 1, for a turned graph with an
        // odd side near a right angle.
        r.RightAngle = wholePixels == 1 && !r.OffsetFlag && r.Rotated && (r.OddWidth || r.OddHeight) &&
                       NearRightAngle(angle);
    }
    // A mirror is a negative scale on that axis.
    r.SX = float(scale) * (mirrorX == 1 ? -1.0f : 1.0f);
    r.SY = float(scale) * (mirrorY == 1 ? -1.0f : 1.0f);
    return r;
}

// Each corner is offset from C, scaled, turned by the stored sine and cosine, and placed at P.
// With one piece and a middle centre, only corners 0 and 1 are computed: corners 3 and 2 are their
// reflections through P.
void Graphics_D3D11_RotateQuad(const D3D11_ROTATION &r, const GRAPH_DRAWPIECE &piece, bool onePiece, bool blended,
                               D3D11_QUAD &q)
{
    // A blended draw always uses the turn formula. With angle 0 the stored sine is 0 and the
    // cosine 1, so the result is the same.
    const bool rotated = r.Rotated || blended;
    auto offset = [&](float px, float py, float *ox, float *oy) {
        const float dx = (px - r.CX) * r.SX, dy = (py - r.CY) * r.SY;
        if (rotated) {
            *ox = dx * r.Cosine - dy * r.Sine;
            *oy = dy * r.Cosine + dx * r.Sine;
        } else {
            *ox = dx;
            *oy = dy;
        }
    };
    if (onePiece && r.Symmetric) {
        float ax, ay, bx, by;
        offset(piece.Vertex[0].X, piece.Vertex[0].Y, &ax, &ay);
        offset(piece.Vertex[1].X, piece.Vertex[1].Y, &bx, &by);
        const float xs[4] = {r.PX + ax, r.PX + bx, r.PX - bx, r.PX - ax};
        const float ys[4] = {r.PY + ay, r.PY + by, r.PY - by, r.PY - ay};
        for (int c = 0; c < 4; c++) {
            q.X[c] = xs[c];
            q.Y[c] = ys[c];
        }
    } else {
        for (int c = 0; c < 4; c++) {
            float ox, oy;
            offset(piece.Vertex[c].X, piece.Vertex[c].Y, &ox, &oy);
            q.X[c] = r.PX + ox;
            q.Y[c] = r.PY + oy;
        }
    }
    // Blended or unturned quads are never moved.
    if (blended || !r.Rotated)
        return;
    // Sides that lie along an axis after the turn are moved onto pixel edges.
    const bool symmetric = onePiece && r.Symmetric;
    bool testX, testY;
    if (symmetric) {
        testX = r.RightAngle && r.OddWidth;
        testY = r.RightAngle && r.OddHeight;
    } else if (r.OffsetFlag) {
        testX = OnWholePixel(q.X[0]);
        testY = OnWholePixel(q.Y[0]);
    } else {
        testX = r.RightAngle && r.OddWidth && OnWholePixel(q.X[0]);
        testY = r.RightAngle && r.OddHeight && OnWholePixel(q.Y[0]);
    }
    // All X values move back half a pixel when corner 0 shares its x with corner 2 or corner 1,
    // that is, when one side is vertical after the turn.
    if (testX && (Close(q.X[0], q.X[2]) || Close(q.X[0], q.X[1])))
        for (float &value : q.X)
            value -= 0.5f;
    if (testY && (Close(q.Y[0], q.Y[1]) || Close(q.Y[0], q.Y[2])))
        for (float &value : q.Y)
            value -= 0.5f;
}

// Fails with -1 on a zero scale. The placement is worked out once for the whole graph and then
// applied to each piece; a batch variant of 2 is passed as blended.
int Graphics_Backend_DrawImageRotated_D3D11(int x, int y, float fx, float fy, double scale, double angle,
                                            GRAPH_DATA *graph, GRAPH_DATA *blendGraph, int trans, int mirrorX,
                                            int mirrorY, int intCoords)
{
    if (!D3D11Dev_IsValid() || scale == 0.0)
        return -1;
    const uint32_t flags = 0x8000 | (trans ? 0x1u : 0u) | Graphics_D3D11_GraphAlphaFlags(graph);
    if (!Graphics_D3D11_BeginGraphDraw(graph, blendGraph, flags))
        return -1;
    const D3D11_ROTATION r =
        Graphics_D3D11_RotationPlacement(x, y, fx, fy, graph->Width, graph->Height, graph->WidthF, graph->HeightF,
                                         scale, angle, mirrorX, mirrorY, intCoords, GraphicsDrawState.FilterMode);
    const bool onePiece = graph->DrawPieceCount == 1;
    return Graphics_D3D11_DrawPieces(graph, blendGraph, [&](const GRAPH_DRAWPIECE &piece, D3D11_QUAD &q) {
        Graphics_D3D11_RotateQuad(r, piece, onePiece, D3D11VertexBatch.Variant == 2, q);
        return true;
    });
}

}  // namespace Nimbal
