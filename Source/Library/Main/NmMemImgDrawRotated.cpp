// The rotated blit: an image turned by an angle and scaled about a centre, drawn by inverse
// mapping over the clipped box that covers it, in 14.18 fixed point whose set-up keeps the
// single-precision order of operations of the engine's pictures; a mirrored image is the same
// walk reading the source from its far end, which is the unmirrored draw of the flipped source
// at every angle and scale. The quad blit draws the two textured triangles of four corners,
// each pixel once.
#include "NmMemImg.h"
#include "NmMemImgRotated.h"
#include "NmMemImgTexel.h"
#include "NmMemImgTriangle.h"

#include "NmCRuntime.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace Nimbal {

namespace {

constexpr int kShift = kMemImgTexelShift;
constexpr float kOne = 262144.0f;

// Everything a rotated loop reads, settled once per call.
struct RotatedFrame
{
    uint8_t *Dest;              // the box's top-left pixel
    ptrdiff_t DestPitch;
    int W, H;
    uint32_t U, V, Du, Dv, DuRow, DvRow;    // DuRow, DvRow: from one row's first pixel to the next's
    uint32_t UMax, VMax;
    const uint8_t *Src;
    ptrdiff_t SrcPitch;
    const uint8_t *Blend;
    ptrdiff_t BlendPitch;
    uint32_t TransColor;
    const uint8_t *Palette;
    const uint8_t *BlendTable;
    MemImgOps::Rows Rows;
};

template <class Fmt, class Src, int Mode, bool BlendImg, bool Bright, bool Alpha, bool Trans> struct RotatedLoop
{
    static void Run(const RotatedFrame &frame)
    {
        const RotatedFrame f = frame;
        uint8_t *row = f.Dest;
        uint32_t u = f.U, v = f.V;
        for (int y = 0; y < f.H; y++, row += f.DestPitch) {
            MemImgTexel::Span<Fmt, Src, Mode, BlendImg, Bright, Alpha, Trans>(f, row, f.W, u, v, int32_t(f.Du),
                                                                              int32_t(f.Dv));
            u += f.DuRow;
            v += f.DvRow;
        }
    }
};
using RotatedLoops = MemImgTexel::Loops<RotatedLoop>;

// A float truncated toward zero into an int, when it is finite and the int holds it.
bool ToInt(float value, int32_t *out)
{
    if (!(value > -2147483649.0f && value < 2147483648.0f))
        return false;
    *out = int32_t(value);
    return true;
}

// Whole pixels of a 14.18 value, truncated toward zero.
int64_t Whole(int64_t fixed)
{
    return fixed / (int64_t(1) << kShift);
}

bool InFixedRange(int64_t v)
{
    return v >= -8192 && v <= 8191;
}

}  // namespace

bool MemImg_RotatedSetUp(const MEMIMG *target, const MEMIMG *source, int x, int y, float angle, float scaleX,
                         float scaleY, int mirrorX, int mirrorY, MemImgRotatedGeometry *out)
{
    // Positions of larger images, centres beyond the fixed point and scales that do not divide
    // leave the format.
    if (source->Width <= 0 || source->Height <= 0 || source->Width > 8192 || source->Height > 8192 ||
        !InFixedRange(x) || !InFixedRange(y) || !std::isfinite(angle) || !std::isfinite(scaleX) ||
        !std::isfinite(scaleY) || scaleX == 0.0f || scaleY == 0.0f)
        return false;
    float sine, cosine;
    int32_t Cn, Sn, Ci, Si;
    FloatSinCos(-angle, &sine, &cosine);
    if (!ToInt(cosine * kOne, &Cn) || !ToInt(sine * kOne, &Sn))
        return false;
    FloatSinCos(angle, &sine, &cosine);
    if (!ToInt(cosine * kOne, &Ci) || !ToInt(sine * kOne, &Si))
        return false;
    const float C = float(Ci), S = float(Si);

    // The corners about the centre, in the order of operations of single precision.
    const float hw = float(source->Width) * scaleX * 0.5f, hh = float(source->Height) * scaleY * 0.5f;
    int32_t A, B, E, F;
    if (!ToInt(C * hw - S * hh, &A) || !ToInt(C * hh + S * hw, &B) || !ToInt(C * hw + S * hh, &E) ||
        !ToInt(C * hh - S * hw, &F))
        return false;
    const int64_t X = int64_t(x) << kShift, Y = int64_t(y) << kShift;
    const int64_t K[4][2] = {{X - A, Y - B}, {X - E, Y + F}, {X + A, Y + B}, {X + E, Y - F}};

    // The box: 2 pixels before the corners, 3 beyond, clipped as Rect_ClipToBounds does.
    int64_t minX = K[0][0], maxX = K[0][0], minY = K[0][1], maxY = K[0][1];
    for (const auto &k : K) {
        minX = std::min(minX, k[0]);
        maxX = std::max(maxX, k[0]);
        minY = std::min(minY, k[1]);
        maxY = std::max(maxY, k[1]);
    }
    int64_t left = Whole(minX) - 2, top = Whole(minY) - 2, right = Whole(maxX) + 4, bottom = Whole(maxY) + 4;
    RECT clip;
    if (!MemImg_GetDrawClip(target, &clip))
        return false;
    right = std::max(right, left);
    bottom = std::max(bottom, top);
    left = std::clamp<int64_t>(left, clip.left, clip.right);
    right = std::clamp<int64_t>(right, clip.left, clip.right);
    top = std::clamp<int64_t>(top, clip.top, clip.bottom);
    bottom = std::clamp<int64_t>(bottom, clip.top, clip.bottom);
    if (left == right || top == bottom)
        return false;
    // The mapping's products of a distance and a factor stay exact while the distances from the
    // centre, across and down, add up to less than 8192.
    const int64_t across = std::max(std::abs(left - x), std::abs(right - 1 - x));
    const int64_t down = std::max(std::abs(top - y), std::abs(bottom - y));
    if (across + down >= 8192)
        return false;

    // The inverse mapping of the box's left column, top and bottom, in 32-bit integers; each
    // quotient a single-precision division truncated toward zero.
    const int32_t W = int32_t(right - left), H = int32_t(bottom - top);
    const uint32_t HW = uint32_t(source->Width >> 1) << kShift, HH = uint32_t(source->Height >> 1) << kShift;
    const int32_t ox = int32_t(left - x), oy = int32_t(top - y), ob = int32_t(bottom - y);
    int32_t uTop, vTop, uBottom, vBottom, du, dv;
    if (!ToInt(float(ox * Cn - oy * Sn) / scaleX, &uTop) || !ToInt(float(oy * Cn + ox * Sn) / scaleY, &vTop) ||
        !ToInt(float(ox * Cn - ob * Sn) / scaleX, &uBottom) || !ToInt(float(ob * Cn + ox * Sn) / scaleY, &vBottom) ||
        !ToInt(C / scaleX, &du) || !ToInt(float(Sn) / scaleY, &dv))
        return false;
    out->Left = int(left);
    out->Top = int(top);
    out->Right = int(right);
    out->Bottom = int(bottom);
    out->U = uint32_t(uTop) + HW;
    out->V = uint32_t(vTop) + HH;
    // The row steps are the truncated averages over the box's height, wrapping as 32-bit numbers.
    out->DuRow = uint32_t(int32_t(uint32_t(uBottom) - uint32_t(uTop)) / H) - uint32_t(W) * uint32_t(du);
    out->DvRow = uint32_t(int32_t(uint32_t(vBottom) - uint32_t(vTop)) / H) - uint32_t(W) * uint32_t(dv);
    out->Du = uint32_t(du);
    out->Dv = uint32_t(dv);
    // A mirrored axis reads the source from its far end: position p becomes size - 1 - p, so that
    // texel i shows as size - 1 - i on the very pixels the unmirrored draw covers, and a position
    // outside the source stays outside. Its steps change sign.
    if (mirrorX) {
        out->U = (uint32_t(source->Width) << kShift) - 1 - out->U;
        out->Du = 0 - out->Du;
        out->DuRow = 0 - out->DuRow;
    }
    if (mirrorY) {
        out->V = (uint32_t(source->Height) << kShift) - 1 - out->V;
        out->Dv = 0 - out->Dv;
        out->DvRow = 0 - out->DvRow;
    }
    return true;
}

bool MemImg_QuadBoxVisible(const int *points, const RECT &clip)
{
    int64_t minX = points[0], maxX = points[0], minY = points[1], maxY = points[1];
    for (int i = 1; i < 4; i++) {
        minX = std::min<int64_t>(minX, points[2 * i]);
        maxX = std::max<int64_t>(maxX, points[2 * i]);
        minY = std::min<int64_t>(minY, points[2 * i + 1]);
        maxY = std::max<int64_t>(maxY, points[2 * i + 1]);
    }
    const int64_t left = std::clamp<int64_t>(minX - 2, clip.left, clip.right);
    const int64_t right = std::clamp<int64_t>(maxX + 4, clip.left, clip.right);
    const int64_t top = std::clamp<int64_t>(minY - 2, clip.top, clip.bottom);
    const int64_t bottom = std::clamp<int64_t>(maxY + 4, clip.top, clip.bottom);
    return left != right && top != bottom;
}

int MemImg_DrawQuad(MEMIMG *target, const MEMIMG *source, const int *points, int trans, const MEMIMG *blend)
{
    if (target == nullptr || source == nullptr || points == nullptr || !MemImg_IsValid(target) ||
        !MemImg_IsValid(source))
        return 0;
    const RECT &clip = MemImgDrawState.ClipRect;
    if (!MemImg_QuadBoxVisible(points, clip))
        return 0;
    const int w = source->Width, h = source->Height;
    const MEMIMG_VERTEX vertices[4] = {{points[0], points[1], 0, 0},
                                       {points[2], points[3], w, 0},
                                       {points[4], points[5], 0, h},
                                       {points[6], points[7], w, h}};
    MemImg_DrawTrianglePair(target, source, vertices, trans, blend);
    return 0;
}

int MemImg_DrawRotated(MEMIMG *target, const MEMIMG *source, int x, int y, float angle, float scaleX, float scaleY,
                       int trans, int mirrorX, int mirrorY, const MEMIMG *blend)
{
    if (target == nullptr || source == nullptr || !MemImg_IsValid(target) || !MemImg_IsValid(source))
        return 0;
    MEMIMG_STORE &dst = *target->Store;
    const MEMIMG_STORE &src = *source->Store;
    if (src.UseTransparent == 0)
        trans = 0;
    if (src.ColorType != dst.ColorType || dst.UsePalette == 1 || dst.UseAlpha == 1)
        return 0;
    MemImgRotatedGeometry g;
    if (!MemImg_RotatedSetUp(target, source, x, y, angle, scaleX, scaleY, mirrorX, mirrorY, &g))
        return 0;

    const RotatedLoops::Loop loop = RotatedLoops::Choose(src, trans, blend != nullptr);
    if (loop == nullptr)
        return 0;
    RotatedFrame f = {};
    if (!MemImg_TexelSource(f, source, blend))
        return 0;
    const int bytes = dst.ColorType == MEMIMG_COLOR_X8R8G8B8 ? 4 : 2;
    f.Dest = target->Pixels + ptrdiff_t(g.Top) * dst.Pitch + ptrdiff_t(g.Left) * bytes;
    f.DestPitch = dst.Pitch;
    f.W = g.Right - g.Left;
    f.H = g.Bottom - g.Top;
    f.U = g.U;
    f.V = g.V;
    f.Du = g.Du;
    f.Dv = g.Dv;
    // From one row's first pixel to the next row's: the row step before its reduction by W.
    f.DuRow = g.DuRow + uint32_t(f.W) * g.Du;
    f.DvRow = g.DvRow + uint32_t(f.W) * g.Dv;
    dst.RunTableValid = 0;
    dst.PremulValid = 0;
    loop(f);
    return 0;
}

}  // namespace Nimbal
