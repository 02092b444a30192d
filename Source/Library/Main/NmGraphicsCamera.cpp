// Transforms: the world, view, projection and viewport matrices with their float copies, the
// matrices and view frustum derived from them, and the conversions between world and screen.
//
// Every matrix change refreshes the derived matrices at once, so readers always see current
// values; only the inverse, which screen-to-world conversions alone need, is made lazily.
#include "NmGraphics.h"

#include "NmCRuntime.h"
#include "NmCommon.h"
#include "NmGraphicsHelpers.h"

namespace Nimbal {

namespace {

enum MatrixKind { MATRIX_WORLD, MATRIX_VIEW, MATRIX_VIEWPORT };

VEC3D Minus(const VEC3D &a, const VEC3D &b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// Each plane: the corner it passes through and the two corners whose offsets from it span its
// normal (offset A x offset B). Corners: 0-3 near, 4-7 far, each top-left, top-right,
// bottom-left, bottom-right.
struct FRUSTUM_PLANE
{
    int Point, A, B;
    int OutsideBit;
};
constexpr FRUSTUM_PLANE kFrustumPlanes[6] = {
    {0, 4, 2, 0x02},   // left
    {1, 3, 5, 0x01},   // right
    {2, 6, 3, 0x08},   // bottom
    {0, 1, 4, 0x04},   // top
    {0, 2, 1, 0x20},   // near
    {4, 5, 6, 0x10},   // far
};

void RefreshFrustum()
{
    GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    const RECT &area = GraphicsDrawState.DrawArea;
    if (area.right == area.left || area.bottom == area.top) {
        MemFill(t.FrustumCorners, 0, sizeof(t.FrustumCorners));
        MemFill(t.FrustumPlanes, 0, sizeof(t.FrustumPlanes));
        return;
    }
    const double xs[2] = {double(float(area.left)), double(float(area.right))};
    const double ys[2] = {double(float(area.top)), double(float(area.bottom))};
    for (int corner = 0; corner < 8; corner++) {
        const VEC3D screen = {xs[corner & 1], ys[corner >> 1 & 1], double(corner >> 2)};
        ConvertScreenToWorldPosDouble(&t.FrustumCorners[corner], screen);
    }
    for (int i = 0; i < 6; i++) {
        const FRUSTUM_PLANE &plane = kFrustumPlanes[i];
        const VEC3D &point = t.FrustumCorners[plane.Point];
        const VEC3D a = Minus(t.FrustumCorners[plane.A], point), b = Minus(t.FrustumCorners[plane.B], point);
        VEC3D normal;
        Vec3DCross(&normal, &a, &b);
        Plane4DFromPointNormal(&t.FrustumPlanes[i], &point, &normal);
    }
}

void MatricesChanged()
{
    GraphicsTransformState.CombinedValid = 0;
    Graphics_Camera_RefreshMatrices();
}

MAT4D Widen(const MAT4F &matrix)
{
    MAT4D wide;
    Mat4FToMat4D(&wide, &matrix);
    return wide;
}

int StoreMatrix(MatrixKind kind, const MAT4D &matrix)
{
    GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    Graphics_DrawState_Flush();
    MAT4D *stored = kind == MATRIX_WORLD ? &t.World : kind == MATRIX_VIEW ? &t.View : &t.Viewport;
    MAT4F *copy = kind == MATRIX_WORLD ? &t.WorldF : kind == MATRIX_VIEW ? &t.ViewF : &t.ViewportF;
    *stored = matrix;
    Mat4DToMat4F(copy, stored);
    MatricesChanged();
    if (!Graphics_InHardwareMode())
        return 0;
    if (kind == MATRIX_WORLD) {
        Graphics_Backend_SetWorldTransform_Win(copy);
        t.WorldLoaded = 1;
    } else {
        // The viewport reaches the renderer through the projection, which reads it back.
        if (kind == MATRIX_VIEW)
            Graphics_Backend_SetViewTransform_Win(copy);
        else
            Graphics_Backend_SetProjectionTransform_Win(copy);
        t.ViewLoaded = 1;
    }
    return 0;
}

}  // namespace

// ---- Matrix setters ---------------------------------------------------------------------------

int SetMatrixWorld(MAT4F matrix)
{
    return StoreMatrix(MATRIX_WORLD, Widen(matrix));
}

int SetMatrixWorldDouble(MAT4D matrix)
{
    return StoreMatrix(MATRIX_WORLD, matrix);
}

int SetMatrixView(MAT4F matrix)
{
    return StoreMatrix(MATRIX_VIEW, Widen(matrix));
}

int SetMatrixViewDouble(MAT4D matrix)
{
    return StoreMatrix(MATRIX_VIEW, matrix);
}

int SetMatrixViewportDouble(MAT4D matrix)
{
    return StoreMatrix(MATRIX_VIEWPORT, matrix);
}

int SetMatrixProjectionDouble(MAT4D matrix)
{
    GraphicsTransformState.UserProjection = matrix;
    GraphicsTransformState.ProjectionMode = 2;
    Graphics_Camera_RebuildProjection();
    return 0;
}

int Graphics_Camera_LoadWorldMatrixToDevice(const MAT4F *matrix)
{
    Graphics_Backend_DeviceSetWorldMatrix_Win(matrix);
    // The next 3D draw loads the program's world matrix again.
    GraphicsTransformState.WorldLoaded = 0;
    GraphicsTransformState.Is3DCurrent = 0;
    return 0;
}

// ---- Projection -------------------------------------------------------------------------------

int Graphics_Camera_ApplyProjectionMatrix(const MAT4D *matrix)
{
    GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    Graphics_DrawState_Flush();
    t.Projection = *matrix;
    Mat4DToMat4F(&t.ProjectionF, &t.Projection);
    MatricesChanged();
    if (Graphics_InHardwareMode()) {
        Graphics_DrawState_Flush();
        GraphicsDrawState.Is2DCurrent = 0;
        t.ProjectionLoaded = 1;
        Graphics_Backend_SetProjectionTransform_Win(&t.ProjectionF);
    }
    return 0;
}

int Graphics_Camera_RebuildProjection()
{
    GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    const GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    // Before any draw target has a size the maths screen size stands in (a negative aspect).
    double aspect = -1.0;
    if (t.ProjectionMode == 2)
        aspect = 1.0;
    else if (d.TargetWidth > 0 && d.TargetHeight > 0)
        aspect = double(d.TargetHeight) / double(d.TargetWidth) * t.AspectFactor;
    MAT4D built = t.UserProjection;
    int result = 0;
    if (t.ProjectionMode == 0)
        result = Mat4DPerspectiveFov(&built, t.Fov, t.Near, t.Far, aspect);
    else if (t.ProjectionMode == 1)
        result = Mat4DOrtho(&built, t.OrthoSize, t.Near, t.Far, aspect);
    // A degenerate set-up (near equal to far, no field of view) keeps the projection in force.
    if (result != 0)
        return -1;
    t.UserProjection = built;
    return Graphics_Camera_ApplyProjectionMatrix(&built);
}

// ---- Derived matrices and frustum -------------------------------------------------------------

void Graphics_Camera_RefreshMatrices()
{
    GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    if (t.CombinedValid)
        return;
    MAT4D viewProjection;
    Mat4DMultiply(&t.WorldView, &t.World, &t.View);
    Mat4DMultiply(&viewProjection, &t.View, &t.Projection);
    Mat4DMultiply(&t.ViewProjViewport, &viewProjection, &t.Viewport);
    Mat4DMultiply(&t.WorldToScreen, &t.World, &t.ViewProjViewport);
    Mat4DToMat4F(&t.WorldToScreenF, &t.WorldToScreen);
    MemFill(&t.Billboard, 0, sizeof(t.Billboard));
    for (int row = 0; row < 3; row++)
        for (int column = 0; column < 3; column++)
            t.Billboard.m[row][column] = t.View.m[column][row];
    Mat4DToMat4F(&t.BillboardF, &t.Billboard);
    t.CombinedValid = 1;
    t.InverseValid = 0;
    RefreshFrustum();
}

void Graphics_Camera_DrawAreaChanged()
{
    const GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    // An empty area keeps the viewport in force; its frustum is still the area's (none).
    if (!d.DrawAreaEmpty) {
        const RECT &area = d.DrawArea;
        Mat4DViewport(&t.Viewport, (area.left + area.right) / 2.0, (area.top + area.bottom) / 2.0,
                      double(area.right - area.left), double(area.bottom - area.top));
        Mat4DToMat4F(&t.ViewportF, &t.Viewport);
    }
    MatricesChanged();
}

int Graphics_Camera_IsBoxOutsideView(const VEC3F corners[8])
{
    const PLANE4D *planes = GraphicsTransformState.FrustumPlanes;
    int common = ~0;
    for (int corner = 0; corner < 8; corner++) {
        const VEC3F &p = corners[corner];
        int mask = 0;
        for (int i = 0; i < 6; i++)
            if (planes[i].a * p.x + planes[i].b * p.y + planes[i].c * p.z + planes[i].d < 0)
                mask |= kFrustumPlanes[i].OutsideBit;
        // A corner inside every plane: part of the box may show.
        if (mask == 0)
            return 0;
        common &= mask;
    }
    return common != 0 ? 1 : 0;
}

// ---- Conversions ------------------------------------------------------------------------------

VEC3D *ConvertWorldToScreenPosDouble(VEC3D *out, VEC3D worldPos)
{
    if (AnyNull(out))
        return nullptr;
    Graphics_Camera_RefreshMatrices();
    double w = 1.0;
    Vec4DTransform(out, &w, &worldPos, 1.0, &GraphicsTransformState.WorldToScreen);
    out->x /= w;
    out->y /= w;
    out->z /= w;
    return out;
}

VEC3D *ConvertScreenToWorldPosDouble(VEC3D *out, VEC3D screenPos)
{
    if (AnyNull(out))
        return nullptr;
    GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    Graphics_Camera_RefreshMatrices();
    if (!t.InverseValid) {
        if (Mat4DInverse(&t.ScreenToWorld, &t.WorldToScreen) != 0) {
            *out = {-1.0, -1.0, -1.0};
            return out;
        }
        Mat4DToMat4F(&t.ScreenToWorldF, &t.ScreenToWorld);
        t.InverseValid = 1;
    }
    double w = 1.0;
    Vec4DTransform(out, &w, &screenPos, 1.0, &t.ScreenToWorld);
    out->x /= w;
    out->y /= w;
    out->z /= w;
    return out;
}

}  // namespace Nimbal
