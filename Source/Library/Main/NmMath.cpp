// Vector and matrix maths. Float and double forms share one template body each.
#include "NmMath.h"

#include "NmCRuntime.h"

#include <windows.h>

#include <type_traits>

namespace Nimbal {

namespace {
struct MathState
{
    int ScreenWidth;
    int ScreenHeight;
};
MathState Math;

constexpr double InverseThreshold = 1e-7;
}  // namespace

template <typename Mat> static int Math_Identity(Mat *out);
template <typename Mat> static int Math_Multiply(Mat *out, const Mat *a, const Mat *b);
template <typename Mat> static int Math_Inverse(Mat *out, const Mat *in);
static double Math_ResolveAspect(double aspect);

// Both precisions share one template body. The literal 1 and 0 convert to the element type, so the
// float and double forms give the same identity.
int Mat4FIdentity(MAT4F *out) { return Math_Identity(out); }
int Mat4DIdentity(MAT4D *out) { return Math_Identity(out); }

// Narrows each double to float one by one. Values beyond float range or precision are rounded by
// the conversion.
int Mat4DToMat4F(MAT4F *out, const MAT4D *in)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out->m[r][c] = float(in->m[r][c]);
    return 0;
}

// Widening float to double is exact, so a round trip through Mat4FToMat4D and back restores the
// input.
int Mat4FToMat4D(MAT4D *out, const MAT4F *in)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out->m[r][c] = in->m[r][c];
    return 0;
}

int Mat4FMultiply(MAT4F *out, const MAT4F *a, const MAT4F *b) { return Math_Multiply(out, a, b); }
int Mat4DMultiply(MAT4D *out, const MAT4D *a, const MAT4D *b) { return Math_Multiply(out, a, b); }

int Mat4FTranspose(MAT4F *out, const MAT4F *in)
{
    // The copy is taken before any write, so out may be the same matrix as in.
    const MAT4F copy = *in;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out->m[r][c] = copy.m[c][r];
    return 0;
}

int Mat4FInverse(MAT4F *out, const MAT4F *in) { return Math_Inverse(out, in); }
int Mat4DInverse(MAT4D *out, const MAT4D *in) { return Math_Inverse(out, in); }

// Builds a view matrix. The columns of the upper 3x3 hold the camera's x, y and z axes, and the
// fourth row moves the eye to the origin.
int Mat4DLookAt(MAT4D *out, const VEC3D *eye, const VEC3D *target, const VEC3D *up)
{
    VEC3D d, x, xUnit, y, z;
    Vec3DSub(&d, target, eye);
    Vec3DCross(&x, up, &d);
    Vec3DNormalize(&xUnit, &x);
    // The y axis is crossed from the unnormalised x, so its length is off. The next line
    // normalises it.
    Vec3DCross(&y, &d, &x);
    Vec3DNormalize(&y, &y);
    Vec3DNormalize(&z, &d);
    const double *axes[3] = {&xUnit.x, &y.x, &z.x};
    for (int i = 0; i < 3; ++i)
    {
        for (int a = 0; a < 3; ++a)
            out->m[i][a] = axes[a][i];
        out->m[i][3] = 0.0;
    }
    // Each translation term is the negative dot product of one axis with the eye. For example, an
    // eye at (0,0,-5) looking along +z gives m[3][2] = 5.
    for (int a = 0; a < 3; ++a)
        out->m[3][a] = -(axes[a][0] * eye->x + axes[a][1] * eye->y + axes[a][2] * eye->z);
    out->m[3][3] = 1.0;
    return 0;
}

int Mat4DPerspectiveFov(MAT4D *out, double fov, double zNear, double zFar, double aspect)
{
    aspect = Math_ResolveAspect(aspect);
    double s, c;
    DoubleSinCos(fov / 2.0, &s, &c);
    // Refuses a near-zero depth range or a field of view whose half-angle sine is near 0. Both
    // would divide by almost nothing below.
    if ((zFar - zNear < 0 ? zNear - zFar : zFar - zNear) < 1e-4 || (s < 0 ? -s : s) < 1e-4)
        return -1;
    *out = MAT4D{};
    // yScale is cot(fov/2). For fov = pi/2, s equals c, so yScale is 1; with aspect 0.75, m[0][0]
    // becomes 0.75.
    const double yScale = c / s;
    out->m[0][0] = yScale * aspect;
    out->m[1][1] = yScale;
    // A point at zNear ends with depth 0 and one at zFar with depth 1, once divided by w. The 1 in
    // m[2][3] makes w the view-space z.
    out->m[2][2] = zFar / (zFar - zNear);
    out->m[2][3] = 1.0;
    out->m[3][2] = -out->m[2][2] * zNear;
    out->m[3][3] = 0.0;
    return 0;
}

int Mat4DOrtho(MAT4D *out, double height, double zNear, double zFar, double aspect)
{
    aspect = Math_ResolveAspect(aspect);
    if ((zNear - zFar < 0 ? zFar - zNear : zNear - zFar) < 1e-4)
        return -1;
    *out = MAT4D{};
    // The view width is height / aspect. For height 480 and aspect 0.75 the width is 640, so
    // m[0][0] is 2/640.
    out->m[0][0] = 2.0 / (height / aspect);
    out->m[1][1] = 2.0 / height;
    // Together with m[3][2], this maps z = zNear to 0 and z = zFar to 1.
    out->m[2][2] = 1.0 / (zFar - zNear);
    out->m[3][2] = zNear / (zNear - zFar);
    out->m[3][3] = 1.0;
    return 0;
}

// Maps x in -1..1 onto centerX +/- width/2 and y onto centerY -/+ height/2. Depth passes through
// unchanged.
int Mat4DViewport(MAT4D *out, double centerX, double centerY, double width, double height)
{
    *out = MAT4D{};
    out->m[0][0] = width * 0.5;
    out->m[1][1] = height * -0.5;  // screen y grows downwards
    out->m[2][2] = 1.0;
    out->m[3][3] = 1.0;
    out->m[3][0] = centerX;
    out->m[3][1] = centerY;
    return 0;
}

// The only writer of Math. The stored size is read just by Math_ResolveAspect.
void SetMatrixScreenSize(int width, int height)
{
    Math.ScreenWidth = width;
    Math.ScreenHeight = height;
}

void Plane4DFromPointNormal(PLANE4D *out, const VEC3D *point, const VEC3D *normal)
{
    const double q = normal->x * normal->x + normal->y * normal->y + normal->z * normal->z;
    // A near-zero normal gives the plane (-1,-1,-1,-1) instead of dividing by its length.
    if (q < 1e-9)
    {
        *out = PLANE4D{-1.0, -1.0, -1.0, -1.0};
        return;
    }
    const double length = DoubleSqrt(q);
    out->a = normal->x / length;
    out->b = normal->y / length;
    out->c = normal->z / length;
    // d places the given point on the plane, so a*x + b*y + c*z + d is 0 there.
    out->d = -(out->a * point->x + out->b * point->y + out->c * point->z);
}

VEC3F *Vec3FNormalize(VEC3F *out, const VEC3F *in)
{
    const float q = in->x * in->x + in->y * in->y + in->z * in->z;
    // A squared length under 1e-7 yields (-1,-1,-1). Callers see that value rather than a unit
    // vector.
    if (q < 1e-7f)
    {
        *out = VEC3F{-1.0f, -1.0f, -1.0f};
        return out;
    }
    const float length = FloatSqrt(q);
    *out = VEC3F{in->x / length, in->y / length, in->z / length};
    return out;
}

// Squared lengths under 1e-7 report 0, in step with the threshold used by Vec3FNormalize.
float Vec3FLength(const VEC3F *v)
{
    const float q = v->x * v->x + v->y * v->y + v->z * v->z;
    return q < 1e-7f ? 0.0f : FloatSqrt(q);
}

float Vec3FDot(const VEC3F *a, const VEC3F *b)
{
    return a->x * b->x + a->y * b->y + a->z * b->z;
}

// The input is treated as a point with w = 1, so the fourth row adds translation. No perspective
// divide is done. The copy v lets out be in.
int Vec3FTransform(VEC3F *out, const VEC3F *in, const MAT4F *m)
{
    const VEC3F v = *in;
    for (int c = 0; c < 3; ++c)
        (&out->x)[c] = v.x * m->m[0][c] + v.y * m->m[1][c] + v.z * m->m[2][c] + m->m[3][c];
    return 0;
}

// Drops the fourth row: direction vectors and normals are rotated and scaled but not moved.
int Vec3FTransform3x3(VEC3F *out, const VEC3F *in, const MAT4F *m)
{
    const VEC3F v = *in;
    for (int c = 0; c < 3; ++c)
        (&out->x)[c] = v.x * m->m[0][c] + v.y * m->m[1][c] + v.z * m->m[2][c];
    return 0;
}

int Vec3DNormalize(VEC3D *out, const VEC3D *in)
{
    const double length = DoubleSqrt(in->x * in->x + in->y * in->y + in->z * in->z);
    *out = VEC3D{in->x / length, in->y / length, in->z / length};
    return 0;
}

int Vec3DCross(VEC3D *out, const VEC3D *a, const VEC3D *b)
{
    *out = VEC3D{a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
    return 0;
}

int Vec3DSub(VEC3D *out, const VEC3D *a, const VEC3D *b)
{
    *out = VEC3D{a->x - b->x, a->y - b->y, a->z - b->z};
    return 0;
}

// Full row-vector product with the caller's w. The resulting w is handed back undivided, so the
// caller does the perspective divide.
int Vec4DTransform(VEC3D *outVector, double *outW, const VEC3D *inVector, double inW, const MAT4D *m)
{
    const double v[4] = {inVector->x, inVector->y, inVector->z, inW};
    double r[4];
    for (int c = 0; c < 4; ++c)
        r[c] = v[0] * m->m[0][c] + v[1] * m->m[1][c] + v[2] * m->m[2][c] + v[3] * m->m[3][c];
    *outVector = VEC3D{r[0], r[1], r[2]};
    *outW = r[3];
    return 0;
}

int Rect_ClipToBounds(tagRECT *rect, const tagRECT *bounds)
{
    // Each clamp tests the upper bound first, which decides the result for inverted bounds.
    auto clamp = [](LONG &v, LONG low, LONG high) {
        if (v > high)
            v = high;
        else if (v < low)
            v = low;
    };
    // Inverted edges are first collapsed onto left and top. For example, {10,0,5,8} becomes
    // {10,0,10,8}. Clipped to {0,0,8,8}, it ends as {8,0,8,8}, which is empty.
    if (rect->right < rect->left)
        rect->right = rect->left;
    if (rect->bottom < rect->top)
        rect->bottom = rect->top;
    clamp(rect->bottom, bounds->top, bounds->bottom);
    clamp(rect->top, bounds->top, bounds->bottom);
    clamp(rect->right, bounds->left, bounds->right);
    clamp(rect->left, bounds->left, bounds->right);
    return 0;
}

// ---- helpers ----

template <typename Mat> static int Math_Identity(Mat *out)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out->m[r][c] = r == c ? 1 : 0;
    return 0;
}

template <typename Mat> static int Math_Multiply(Mat *out, const Mat *a, const Mat *b)
{
    // A null out returns success without computing anything.
    if (out == nullptr)
        return 0;
    // The product goes into a temporary first, so out may alias a or b.
    Mat result;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            result.m[r][c] = a->m[r][0] * b->m[0][c] + a->m[r][1] * b->m[1][c] + a->m[r][2] * b->m[2][c] +
                             a->m[r][3] * b->m[3][c];
    *out = result;
    return 0;
}

// Determinant of the 3x3 minor left when row `skipRow` and column `skipCol` are removed.
template <typename Mat> static auto Math_Minor(const Mat *in, int skipRow, int skipCol)
{
    using T = std::remove_cvref_t<decltype(in->m[0][0])>;
    T s[3][3];
    // i and j count the rows and columns kept, filling the 3x3 in order while skipping the removed
    // row and column.
    for (int r = 0, i = 0; r < 4; ++r)
    {
        if (r == skipRow)
            continue;
        for (int c = 0, j = 0; c < 4; ++c)
            if (c != skipCol)
                s[i][j++] = in->m[r][c];
        ++i;
    }
    return s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) - s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
           s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
}

template <typename Mat> static int Math_Inverse(Mat *out, const Mat *in)
{
    using T = std::remove_cvref_t<decltype(in->m[0][0])>;
    T cofactor[4][4];
    // Signed cofactors follow the checkerboard (+,-,+,-). Every cofactor is finished before out is
    // written, so out may be in.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            cofactor[r][c] = ((r + c) % 2 == 0 ? 1 : -1) * Math_Minor(in, r, c);
    T det = 0;
    // Laplace expansion along row 0.
    for (int c = 0; c < 4; ++c)
        det += in->m[0][c] * cofactor[0][c];
    // In float, the threshold converts to about 1e-7f. On a refusal, out is left as it was.
    if (det > -T(InverseThreshold) && det < T(InverseThreshold))
        return -1;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out->m[r][c] = cofactor[c][r] / det;
    return 0;
}

// An aspect of 0 or above is used as given. Only a negative value falls back to the screen size.
static double Math_ResolveAspect(double aspect)
{
    if (aspect >= 0.0)
        return aspect;
    // For example, a 1280x720 screen gives 720/1280 = 0.5625. If either side is 0, the fallback is
    // 0.75.
    if (Math.ScreenWidth != 0 && Math.ScreenHeight != 0)
        return double(Math.ScreenHeight) / double(Math.ScreenWidth);
    return 0.75;
}

}  // namespace Nimbal
