// The camera: a view built from position, target and up, the three camera angles read back
// from it, the screen point the view centre maps to, and the default camera of a draw target.
#include "NmGraphics.h"

#include "NmCRuntime.h"

namespace Nimbal {

namespace {

constexpr double kPi = 3.14159265358979323846;

double Abs(double value)
{
    return value < 0 ? -value : value;
}

double LengthSquared(const VEC3D &v)
{
    return v.x * v.x + v.y * v.y + v.z * v.z;
}

// The side axis of a camera looking along direction: direction x up, or, when the two are
// parallel (a camera looking straight down), direction x the z axis, and x when that fails
// too, so the camera's up never comes from a zero vector.
VEC3D SideAxis(const VEC3D &direction, const VEC3D &up)
{
    const VEC3D candidates[] = {up, {0.0, 0.0, 1.0}, {1.0, 0.0, 0.0}};
    VEC3D side = {};
    for (const VEC3D &axis : candidates) {
        Vec3DCross(&side, &direction, &axis);
        if (LengthSquared(side) > 1e-12 * LengthSquared(direction) * LengthSquared(axis))
            break;
    }
    return side;
}

}  // namespace

void Graphics_Camera_ComputeAnglesFromView()
{
    GRAPHICS_CAMERA &camera = GraphicsTransformState.Camera;
    const double(*v)[4] = GraphicsTransformState.View.m;
    if (Abs(v[0][2]) < 1e-8 && Abs(v[2][2]) < 1e-8) {
        // Looking along the y axis: no horizontal angle, all turning is twist.
        camera.HorizontalAngle = 0.0;
        if (v[1][2] >= 0) {
            camera.VerticalAngle = -kPi / 2;
            camera.Twist = DoubleAtan2(-v[0][1], -v[2][1]);
        } else {
            camera.VerticalAngle = kPi / 2;
            camera.Twist = DoubleAtan2(-v[0][1], v[2][1]);
        }
        return;
    }
    camera.HorizontalAngle = v[1][1] >= 0 ? DoubleAtan2(v[0][2], v[2][2]) : DoubleAtan2(-v[0][2], -v[2][2]);
    double s, c;
    DoubleSinCos(-camera.HorizontalAngle, &s, &c);
    const double x = s * v[2][0] + c * v[0][0];
    const double e = c * v[2][0] - s * v[0][0];
    const double k = c * v[2][2] - s * v[0][2];
    if (v[1][1] >= 0) {
        camera.VerticalAngle = DoubleAtan2(-v[1][2], k);
    } else if (v[1][2] <= 0) {
        camera.VerticalAngle = DoubleAtan2(-k, -v[1][2]) + kPi / 2;
    } else {
        camera.VerticalAngle = -DoubleAtan2(-k, v[1][2]) - kPi / 2;
    }
    double s2, c2;
    DoubleSinCos(-camera.VerticalAngle, &s2, &c2);
    const double y = c2 * v[1][0] - e * s2;
    camera.Twist = DoubleAtan2(y, x);
}

int SetCameraLookAtDouble(VEC3D position, VEC3D target, VEC3D up)
{
    VEC3D direction;
    Vec3DSub(&direction, &target, &position);
    // A camera with nowhere to look has no view; the one in force stays.
    if (LengthSquared(direction) == 0.0)
        return -1;
    GRAPHICS_CAMERA &camera = GraphicsTransformState.Camera;
    camera.Set = 1;
    camera.Position = position;
    camera.Target = target;
    const VEC3D side = SideAxis(direction, up);
    VEC3D cameraUp;
    Vec3DCross(&cameraUp, &side, &direction);
    Vec3DNormalize(&camera.Up, &cameraUp);
    MAT4D view;
    Mat4DLookAt(&view, &position, &target, &camera.Up);
    SetMatrixViewDouble(view);
    camera.View = view;
    Graphics_Camera_ComputeAnglesFromView();
    return 0;
}

int SetCameraViewCenterDouble(double x, double y)
{
    GRAPHICS_CAMERA &camera = GraphicsTransformState.Camera;
    camera.CentreX = x;
    camera.CentreY = y;
    MAT4D viewport;
    Mat4DViewport(&viewport, x, y, GraphicsDrawState.TargetWidth, GraphicsDrawState.TargetHeight);
    return SetMatrixViewportDouble(viewport);
}

int Graphics_Camera_ResetForDrawTarget(int previousTarget)
{
    (void)previousTarget;
    GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    const int width = GraphicsDrawState.TargetWidth, height = GraphicsDrawState.TargetHeight;
    SetDrawClipRect(0, 0, width, height);
    t.AspectFactor = 1.0;
    Graphics_Camera_RebuildProjection();
    MAT4D identity;
    Mat4DIdentity(&identity);
    SetMatrixWorldDouble(identity);
    const double centreX = width * 0.5, centreY = height * 0.5;
    SetCameraViewCenterDouble(centreX, centreY);
    // At this distance a field of view of 60 degrees spans the target's height exactly: a point
    // at depth 0 maps one unit to one pixel. The single precision is what programs rely on.
    const float distance = float(height / 2) / 0.57735026f;
    SetCameraLookAtDouble({centreX, centreY, -double(distance)}, {centreX, centreY, double(1.0f - distance)},
                          {0.0, 1.0, 0.0});
    t.Fov = double(1.0471975803375244f);
    t.ProjectionMode = 0;
    Graphics_Camera_RebuildProjection();
    t.Far = double(distance + 20000.0f);
    t.Near = double(distance * 0.1f);
    Graphics_Camera_RebuildProjection();
    return 0;
}

}  // namespace Nimbal
