// One triangle into a software image, in a flat colour or textured from a source by nearest
// texel: the entry tests, the fixed-point set-up of edges and texture plane, and the choice of
// one span loop among all combinations of region, blend mode and modifiers. The walk and the
// pixel steps are in NmMemImgTriangle.h.
#include "NmMemImg.h"
#include "NmMemImgTexel.h"
#include "NmMemImgTriangle.h"

#include "NmBaseImage.h"
#include "NmTimer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace Nimbal {

namespace {

using namespace MemImgFlat;

// A textured span loop, one for each blend mode and each on/off combination of blend image,
// bright, alpha and transparency. The walk hands it each row's span and the texture position at
// the span's first pixel, and the span steps u and v by DuDx and DvDx per pixel.
template <class Fmt, class Src, int Mode, bool BlendImg, bool Bright, bool Alpha, bool Trans> struct TexturedLoop
{
    static void Run(const MemImgTriangleFrame &frame)
    {
        const MemImgTriangleFrame f = frame;
        MemImg_TriangleWalk(f, [&f](uint8_t *row, int32_t x, int32_t count, uint32_t u, uint32_t v) {
            // x counts pixels, so the span starts x times the format's pixel size into the row.
            MemImgTexel::Span<Fmt, Src, Mode, BlendImg, Bright, Alpha, Trans>(f, row + ptrdiff_t(x) * Fmt::kBytes, count,
                                                                              u, v, f.DuDx, f.DvDx);
        });
    }
};
using TexturedLoops = MemImgTexel::Loops<TexturedLoop>;

// The flat span loop uses the same walk, ignores the texture position and combines every pixel
// with the one prepared colour.
template <class Fmt, int Mode> void FlatLoop(const MemImgTriangleFrame &frame)
{
    const MemImgTriangleFrame f = frame;
    MemImg_TriangleWalk(f, [&f](uint8_t *row, int32_t x, int32_t count, uint32_t, uint32_t) {
        FlatSpan<Fmt, Mode>(row + ptrdiff_t(x) * Fmt::kBytes, count, f.Flat);
    });
}

template <class Fmt> constexpr auto FlatLoops()
{
    // Entry i holds the loop for MemImgOps::kModes[i], so the index FlatModeIndex returns picks
    // the loop directly.
    return LoopTable<MemImgOps::kModeCount>([](auto i) -> MemImgTriangleLoop {
        return &FlatLoop<Fmt, MemImgOps::kModes[decltype(i)::value]>;
    });
}

constexpr auto kFlat32 = FlatLoops<Fmt32>();
constexpr auto kFlat16 = FlatLoops<Fmt16>();
static_assert(kFlat32.size() == 7 && kFlat16.size() == 7, "one flat loop per mode");
static_assert(TexturedLoops::kPalette32.size() + TexturedLoops::kDirect32.size() + TexturedLoops::kPalette16.size() +
                      TexturedLoops::kDirect16.size() + kFlat32.size() + kFlat16.size() ==
                  350,
              "350 span loops in all");

// The fixed point holds coordinates, and differences of them, within this range.
bool InRange(int64_t v)
{
    return v >= -8192 && v <= 8191;
}

bool CoordinatesFit(const MEMIMG_VERTEX *p, bool textured)
{
    // j is the next vertex round, so the three passes test all three edges. The differences are
    // formed in 64 bits so the subtraction itself cannot wrap: X values of 8000 and -300 each
    // pass, but their difference of 8300 fails.
    for (int i = 0; i < 3; i++) {
        const int j = (i + 1) % 3;
        if (!InRange(p[i].X) || !InRange(p[i].Y) || !InRange(int64_t(p[i].X) - p[j].X) ||
            !InRange(int64_t(p[i].Y) - p[j].Y))
            return false;
        if (textured && (!InRange(p[i].U) || !InRange(p[i].V) || !InRange(int64_t(p[i].U) - p[j].U) ||
                         !InRange(int64_t(p[i].V) - p[j].V)))
            return false;
    }
    return true;
}

// One exchange pass over the places (0, 1), (0, 2), (1, 2); a tie keeps its order.
void Order(const int32_t key[3], int order[3])
{
    // Keys {5, 2, 2} give {1, 0, 2} after the first pair, stay unchanged on the tie, then give {1,
    // 2, 0}. Once the first two pairs are done, place 0 holds the smallest key.
    static const int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    order[0] = 0;
    order[1] = 1;
    order[2] = 2;
    for (const auto &pair : kPairs)
        if (key[order[pair[0]]] > key[order[pair[1]]]) {
            const int t = order[pair[0]];
            order[pair[0]] = order[pair[1]];
            order[pair[1]] = t;
        }
}

MemImgTriSegment Segment(int32_t startX, int32_t startY, int32_t endX, int32_t endY)
{
    MemImgTriSegment s;
    s.StartX = startX;
    s.StartRow = MemImg_TriWhole(startY);
    s.Rows = MemImg_TriWhole(endY) - s.StartRow;
    // The per-row step of x in the fixed point, truncated toward zero: a side from 0 to 1000 over
    // 4 rows steps 250, and one from 0 to -1000 over 3 rows steps -333.
    s.Step = (endX - startX) / s.Rows;
    return s;
}

// The frame and loop of a triangle; false when the call draws nothing.
bool SetUpTriangle(MEMIMG *target, const MEMIMG *source, const MEMIMG_VERTEX *vertices, int trans,
                   const MEMIMG *blend, uint32_t color, MemImgTriangleFrame &f, MemImgTriangleLoop &loop)
{
    if (target == nullptr || !MemImg_IsValid(target) || vertices == nullptr)
        return false;
    if (source != nullptr && !MemImg_IsValid(source))
        return false;
    MEMIMG_STORE &dst = *target->Store;
    if (source != nullptr) {
        // trans is cleared so that no loop testing a transparent colour the source does not use is
        // chosen.
        if (source->Store->UseTransparent == 0)
            trans = 0;
        if (source->Store->ColorType != dst.ColorType)
            return false;
    }
    if (dst.UsePalette == 1 || dst.UseAlpha == 1)
        return false;
    // Beyond these sizes the fixed point wraps.
    if (!CoordinatesFit(vertices, source != nullptr) ||
        (source != nullptr && (source->Width > 8192 || source->Height > 8192)))
        return false;

    int32_t X[3], Y[3];
    uint32_t U[3], V[3];
    for (int i = 0; i < 3; i++) {
        // Vertices move to the fixed point at the centre of their pixel by adding half a unit; u
        // and v move without it.
        X[i] = vertices[i].X * (1 << kMemImgTriShift) + (1 << (kMemImgTriShift - 1));
        Y[i] = vertices[i].Y * (1 << kMemImgTriShift) + (1 << (kMemImgTriShift - 1));
        U[i] = uint32_t(vertices[i].U) << kMemImgTriShift;
        V[i] = uint32_t(vertices[i].V) << kMemImgTriShift;
    }
    int ox[3], oy[3];
    Order(X, ox);
    Order(Y, oy);

    // The texture plane, from whole-unit differences toward the other two vertices by x.
    const MEMIMG_VERTEX &vl = vertices[ox[0]], &vm = vertices[ox[1]], &vr = vertices[ox[2]];
    const int32_t dxR = vr.X - vl.X, dyR = vr.Y - vl.Y, dxM = vm.X - vl.X, dyM = vm.Y - vl.Y;
    // det is twice the signed area in whole units; zero means the vertices lie on one line. With
    // differences held to the checked range, each product stays within 32 bits.
    const int32_t det = dxR * dyM - dxM * dyR;
    if (det == 0)
        return false;
    // u and v of a flat triangle may be anything: their differences wrap without harm.
    const int32_t duR = int32_t(uint32_t(vr.U) - uint32_t(vl.U)), duM = int32_t(uint32_t(vm.U) - uint32_t(vl.U));
    const int32_t dvR = int32_t(uint32_t(vr.V) - uint32_t(vl.V)), dvM = int32_t(uint32_t(vm.V) - uint32_t(vl.V));
    // Each gradient is a difference of cross products over det, times 2^18. For u rising 64 across
    // 64 pixels in x (dxR 64, dyM 64, duR 64, the rest 0), det is 4096 and DuDx is 262144, one
    // texel per pixel.
    auto gradient = [det](uint32_t a, uint32_t b) {
        return System_DoubleToInt(double(int32_t(a - b)) * 262144.0 / double(det));
    };
    f = {};
    f.DuDx = gradient(uint32_t(duR) * uint32_t(dyM), uint32_t(duM) * uint32_t(dyR));
    f.DuDy = gradient(uint32_t(duM) * uint32_t(dxR), uint32_t(duR) * uint32_t(dxM));
    f.DvDx = gradient(uint32_t(dvR) * uint32_t(dyM), uint32_t(dvM) * uint32_t(dyR));
    f.DvDy = gradient(uint32_t(dvM) * uint32_t(dxR), uint32_t(dvR) * uint32_t(dxM));
    // The anchor is the leftmost vertex, the same one the plane's differences were taken from.
    f.AnchorX = MemImg_TriWhole(X[ox[0]]);
    f.AnchorY = MemImg_TriWhole(Y[ox[0]]);
    f.AnchorU = U[ox[0]];
    f.AnchorV = V[ox[0]];

    // The sides, by where the middle vertex lies.
    const int t = oy[0], m = oy[1], b = oy[2];
    // First 1 means a side is segment 1 alone; 0 means it runs segment 0 down to the middle
    // vertex, then segment 1.
    f.Left.First = f.Right.First = 1;
    if (Y[t] == Y[m]) {
        // In a flat top, the top vertex with the smaller x starts the left side (t on a tie), and
        // both sides end at the bottom vertex.
        const int l = X[t] > X[m] ? m : t, r = l == m ? t : m;
        f.Left.Segment[1] = Segment(X[l], Y[l], X[b], Y[b]);
        f.Right.Segment[1] = Segment(X[r], Y[r], X[b], Y[b]);
    } else if (Y[m] == Y[b]) {
        const int l = X[m] > X[b] ? b : m, r = l == b ? m : b;
        f.Left.Segment[1] = Segment(X[t], Y[t], X[l], Y[l]);
        f.Right.Segment[1] = Segment(X[t], Y[t], X[r], Y[r]);
    } else {
        // sM and sB are the x steps per row, times 2^18, toward the middle and the bottom vertex.
        // For a top at (0, 0), a middle at (-10, 5) and a bottom at (10, 20) they are -2 and 0.5,
        // so sB > sM and the middle vertex bends the left side.
        const double sM = double(X[m] - X[t]) / (double(Y[m] - Y[t]) / 262144.0);
        const double sB = double(X[b] - X[t]) / (double(Y[b] - Y[t]) / 262144.0);
        if (sB > sM) {
            f.Left.First = 0;
            f.Left.Segment[0] = Segment(X[t], Y[t], X[m], Y[m]);
            f.Left.Segment[1] = Segment(X[m], Y[m], X[b], Y[b]);
            f.Right.Segment[1] = Segment(X[t], Y[t], X[b], Y[b]);
        } else {
            // The lower right edge starts one step right of the middle vertex.
            f.Right.First = 0;
            f.Right.Segment[0] = Segment(X[t], Y[t], X[m], Y[m]);
            f.Right.Segment[1] = Segment(X[m] + 1, Y[m], X[b], Y[b]);
            f.Left.Segment[1] = Segment(X[t], Y[t], X[b], Y[b]);
        }
    }

    // A target without a drawing clip draws nothing.
    if (!MemImg_GetDrawClip(target, &f.Clip))
        return false;
    f.Dest = target->Pixels;
    f.DestPitch = dst.Pitch;
    const bool wide = dst.ColorType == MEMIMG_COLOR_X8R8G8B8;
    loop = nullptr;
    if (source == nullptr) {
        if (dst.ColorType != MEMIMG_COLOR_R5G6B5 && !wide)
            return false;
        // Flat triangles pass their colour through the bright product rows whether draw bright is
        // on or off.
        f.Flat = MakeFlatColor<BRIGHT_TABLE>(wide, color);
        const int modeIndex = FlatModeIndex();
        if (modeIndex < 0)
            return false;
        loop = (wide ? kFlat32 : kFlat16)[size_t(modeIndex)];
    } else {
        const MEMIMG_STORE &src = *source->Store;
        if (!MemImg_TexelSource(f, source, blend))
            return false;
        // MemImg_TexelSource fills the frame's source fields first. Choose then picks the loop by
        // the source's options, trans and the presence of a blend image; a null loop draws
        // nothing.
        loop = TexturedLoops::Choose(src, trans, blend != nullptr);
    }
    return loop != nullptr;
}

void RunTriangle(MEMIMG *target, MemImgTriangleLoop loop, const MemImgTriangleFrame &f)
{
    // The destination's run table and premultiplied plane are marked out of date before its pixels
    // change.
    target->Store->RunTableValid = 0;
    target->Store->PremulValid = 0;
    loop(f);
}

// The rows a triangle covers, for the other triangle of a pair to leave out. Software drawing
// runs on the main thread alone, as the rotated blit's row tables assume too.
MemImgTriRuns PairRuns;

void RecordRuns(const MemImgTriangleFrame &f, MemImgTriRuns &runs)
{
    // First above Last marks that no row has been recorded yet.
    runs.First = 1;
    runs.Last = 0;
    MemImg_TriangleRows(f, [&runs](int32_t y, int32_t x, int32_t count) {
        const int32_t i = y - MemImgTriRuns::kLowestRow;
        if (i < 0 || i >= MemImgTriRuns::kRows)
            return;
        auto clearRows = [&runs](int32_t from, int32_t to) {
            for (int32_t r = from; r <= to; r++)
                runs.Left[r - MemImgTriRuns::kLowestRow] = runs.Right[r - MemImgTriRuns::kLowestRow] = 0;
        };
        // The first row sets the range. A row beyond either end widens it and sets the rows jumped
        // over to the empty span 0..0, so every row from First to Last holds a span or an empty
        // one.
        if (runs.First > runs.Last) {
            runs.First = runs.Last = y;
        } else if (y > runs.Last) {
            clearRows(runs.Last + 1, y - 1);
            runs.Last = y;
        } else if (y < runs.First) {
            clearRows(y + 1, runs.First - 1);
            runs.First = y;
        } else if (runs.Left[i] < runs.Right[i]) {
            // A row met twice keeps the span over both.
            runs.Left[i] = std::min(runs.Left[i], x);
            runs.Right[i] = std::max(runs.Right[i], x + count);
            return;
        }
        runs.Left[i] = x;
        // Right is one past the last pixel: 3 pixels from x 10 record 10 and 13.
        runs.Right[i] = x + count;
    });
}

}  // namespace

int MemImg_DrawTriangle(MEMIMG *target, const MEMIMG *source, const MEMIMG_VERTEX *vertices, int trans,
                        const MEMIMG *blend, uint32_t color)
{
    MemImgTriangleFrame f;
    MemImgTriangleLoop loop;
    // A failed entry test or set-up draws nothing; every call returns 0.
    if (SetUpTriangle(target, source, vertices, trans, blend, color, f, loop))
        RunTriangle(target, loop, f);
    return 0;
}

void MemImg_DrawTrianglePair(MEMIMG *target, const MEMIMG *source, const MEMIMG_VERTEX *vertices, int trans,
                             const MEMIMG *blend)
{
    MemImgTriangleFrame first, second;
    MemImgTriangleLoop firstLoop, secondLoop;
    // Vertices 0-2 form the first triangle and 1-3 the second, which share vertices 1 and 2; both
    // get colour 0. The second is set up first so that its rows can be recorded before the first
    // draws.
    const bool drawSecond = SetUpTriangle(target, source, &vertices[1], trans, blend, 0, second, secondLoop);
    if (SetUpTriangle(target, source, &vertices[0], trans, blend, 0, first, firstLoop)) {
        if (drawSecond) {
            // PairRuns is overwritten on every pair and read through Skip while the first triangle
            // draws.
            RecordRuns(second, PairRuns);
            first.Skip = &PairRuns;
        }
        RunTriangle(target, firstLoop, first);
    }
    // The second triangle is drawn whole, after the first, even when the first was refused.
    if (drawSecond)
        RunTriangle(target, secondLoop, second);
}

}  // namespace Nimbal
