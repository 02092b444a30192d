// The toon outline's width, shared by both renderers: widened so that the outline covers at
// least its minimum of pixels on the screen at the frame's position.
#include "NmGraphics.h"
#include "NmModel.h"
#include "Nimbal.h"

#include <cmath>

namespace Nimbal {

float NMD_OutlineWiden(float width, float minDotWidth, double screenDistance)
{
    const double wanted = minDotWidth < 1e-7f ? 1.125 : double(minDotWidth);
    if (!(wanted > screenDistance))
        return width;
    if (screenDistance < 1e-8)
        return width * 10000000.0f;
    return width * float(wanted / screenDistance);
}

float NMD_OutlineScreenWidth(const MODEL_FRAME &frame, float width, float minDotWidth)
{
    const MODEL_FRAME_MATRIX &m = frame.LocalWorldMatrix;
    VEC3D p;
    if (ModelMatricesDouble)
        p = {m.D.m[0][3], m.D.m[1][3], m.D.m[2][3]};
    else
        p = {m.F.m[0][3], m.F.m[1][3], m.F.m[2][3]};
    // Along the world direction of the screen's x axis.
    const MAT4D &view = GraphicsTransformState.View;
    const VEC3D q = {p.x + double(width) * view.m[0][0], p.y + double(width) * view.m[1][0],
                     p.z + double(width) * view.m[2][0]};
    VEC3D s0, s1;
    ConvertWorldToScreenPosDouble(&s0, p);
    ConvertWorldToScreenPosDouble(&s1, q);
    return NMD_OutlineWiden(width, minDotWidth, std::fabs(s0.x - s1.x));
}

}  // namespace Nimbal
