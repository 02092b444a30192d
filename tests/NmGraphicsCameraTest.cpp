// Transforms and camera: the matrix setters as a renderer sees them, the default camera of a
// draw target, the camera angles, the view frustum and the box test, and the conversions.
#include "NmGraphics.h"
#include "Nimbal.h"

#include "NmRecordingRenderer.h"
#include "NmTestCamera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

using namespace Nimbal;
using NimbalTest::RecordingRenderer;
using NimbalTest::ToScreen;
using NimbalTest::ToWorld;

namespace {

constexpr double kPi = 3.14159265358979323846;

class CameraTest : public testing::Test
{
protected:
    void SetUp() override
    {
        savedDraw_ = GraphicsDrawState;
        savedTransform_ = GraphicsTransformState;
        renderer_.emplace();
        GraphicsDrawState = {};
        GraphicsTransformState = {};
        // The default camera comes with the draw target: a 640 x 480 back buffer.
        GraphicsScreenState.Started = 1;
        GraphicsScreenState.Width = 640;
        GraphicsScreenState.Height = 480;
        ASSERT_EQ(SetDrawTarget(-2), 0);
        renderer_->ClearCalls();
    }
    void TearDown() override
    {
        renderer_.reset();
        GraphicsDrawState = savedDraw_;
        GraphicsTransformState = savedTransform_;
    }
    std::vector<std::string> Calls() const { return renderer_->Calls(); }

    std::optional<RecordingRenderer> renderer_;
    GRAPHICS_DRAW_STATE savedDraw_;
    GRAPHICS_TRANSFORM_STATE savedTransform_;
};

MAT4D Identity()
{
    MAT4D m;
    Mat4DIdentity(&m);
    return m;
}

// The box of two opposite corners, in the corner order the model renderer uses.
std::vector<VEC3F> Box(float x0, float y0, float z0, float x1, float y1, float z1)
{
    return {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
            {x0, y1, z1}, {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}};
}

TEST_F(CameraTest, TheDefaultCameraShowsDepthZeroOneUnitToAPixel)
{
    const GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    const float d = 240.0f / 0.57735026f;
    EXPECT_EQ(t.ProjectionMode, 0);
    EXPECT_EQ(t.Fov, double(1.0471975803375244f));
    EXPECT_EQ(t.Near, double(d * 0.1f));
    EXPECT_EQ(t.Far, double(d + 20000.0f));
    EXPECT_EQ(t.AspectFactor, 1.0);
    EXPECT_EQ(t.Camera.Position.z, -double(d));
    EXPECT_EQ(t.Camera.Target.z, double(1.0f - d));
    EXPECT_EQ(t.Camera.CentreX * 1000 + t.Camera.CentreY, 320240.0);
    EXPECT_EQ(GraphicsDrawState.DrawArea.right * 1000 + GraphicsDrawState.DrawArea.bottom, 640480);
    // World y grows upwards, screen y downwards.
    const VEC3D screen = ToScreen({420.0, 290.0, 0.0});
    EXPECT_NEAR(screen.x, 420.0, 1e-3);
    EXPECT_NEAR(screen.y, 190.0, 1e-3);
    const VEC3D world = ToWorld(screen);
    EXPECT_NEAR(world.x, 420.0, 1e-3);
    EXPECT_NEAR(world.y, 290.0, 1e-3);
    EXPECT_NEAR(world.z, 0.0, 1e-3);
    // The near plane is depth 0 and the far plane depth 1.
    EXPECT_NEAR(ToScreen({320.0, 240.0, t.Near - d}).z, 0.0, 1e-6);
    EXPECT_NEAR(ToScreen({320.0, 240.0, t.Far - d}).z, 1.0, 1e-6);
}

TEST_F(CameraTest, MatrixSettersFlushStoreAndLoadTheRenderer)
{
    MAT4D world = Identity();
    world.m[3][0] = 7.0;
    ASSERT_EQ(SetMatrixWorldDouble(world), 0);
    MAT4D viewport = Identity();
    ASSERT_EQ(SetMatrixViewportDouble(viewport), 0);
    MAT4F view;
    Mat4FIdentity(&view);
    ASSERT_EQ(SetMatrixView(view), 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Graphics_Backend_FlushVertices(0)",
                                                 "Graphics_Backend_SetWorldTransform(ptr)",
                                                 "Graphics_Backend_FlushVertices(0)",
                                                 "Graphics_Backend_SetProjectionTransform(ptr)",
                                                 "Graphics_Backend_FlushVertices(0)",
                                                 "Graphics_Backend_SetViewTransform(ptr)"}));
    const GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    EXPECT_EQ(t.WorldF.m[3][0], 7.0f);
    EXPECT_EQ(t.WorldView.m[3][0], 7.0);   // the derived matrices follow at once
    EXPECT_EQ(t.WorldLoaded * 10 + t.ViewLoaded, 11);

    // A program projection replaces the built one and leaves the 2D state.
    GraphicsDrawState.Is2DCurrent = 1;
    MAT4D projection = Identity();
    projection.m[0][0] = 2.0;
    renderer_->ClearCalls();
    ASSERT_EQ(SetMatrixProjectionDouble(projection), 0);
    EXPECT_EQ(t.ProjectionMode, 2);
    EXPECT_EQ(t.ProjectionF.m[0][0], 2.0f);
    EXPECT_EQ(GraphicsDrawState.Is2DCurrent, 0);
    EXPECT_EQ(t.ProjectionLoaded, 1);
    EXPECT_EQ(renderer_->CallsOf("Graphics_Backend_SetProjectionTransform"), (std::vector<std::string>{"ptr"}));

    // Software drawing keeps the matrices without a renderer to load.
    GraphicsScreenState.HardwareInUse = 0;
    renderer_->ClearCalls();
    SetMatrixWorldDouble(Identity());
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Graphics_Backend_FlushVertices(0)"}));
    EXPECT_EQ(t.World.m[3][0], 0.0);
}

TEST_F(CameraTest, AWorldMatrixLoadedStraightIntoTheDeviceIsReplacedAtTheNext3DDraw)
{
    Graphics_DrawState_Enter3D(0);
    MAT4F model;
    Mat4FIdentity(&model);
    Graphics_Camera_LoadWorldMatrixToDevice(&model);
    renderer_->ClearCalls();
    Graphics_DrawState_Enter3D(0);
    EXPECT_EQ(renderer_->CallsOf("Graphics_Backend_DeviceSetWorldMatrix"), (std::vector<std::string>{"ptr"}));
    EXPECT_EQ(GraphicsTransformState.Is3DCurrent, 1);
}

TEST_F(CameraTest, CameraAnglesFollowTheBranchesOfTheView)
{
    struct Case
    {
        const char *Name;
        VEC3D Direction, Up;
        double Horizontal, Vertical, Twist;
    };
    const double r = std::sqrt(0.5);
    const Case cases[] = {
        {"ahead", {0, 0, 1}, {0, 1, 0}, 0, 0, 0},
        {"right", {1, 0, 0}, {0, 1, 0}, kPi / 2, 0, 0},
        {"behind", {0, 0, -1}, {0, 1, 0}, kPi, 0, 0},
        {"down 45", {0, -1, 1}, {0, 1, 0}, 0, kPi / 4, 0},
        {"up 45", {0, 1, 1}, {0, 1, 0}, 0, -kPi / 4, 0},
        {"rolled", {0, 0, 1}, {r, r, 0}, 0, 0, -kPi / 4},
        // Along the up axis: the first branch, the side taken from a fixed axis.
        {"straight down", {0, -1, 0}, {0, 1, 0}, 0, kPi / 2, 0},
        {"straight up", {0, 1, 0}, {0, 1, 0}, 0, -kPi / 2, -kPi},
    };
    const GRAPHICS_CAMERA &camera = GraphicsTransformState.Camera;
    for (const Case &c : cases) {
        const VEC3D position = {10, 20, 30};
        const VEC3D target = {position.x + c.Direction.x, position.y + c.Direction.y, position.z + c.Direction.z};
        ASSERT_EQ(SetCameraLookAtDouble(position, target, c.Up), 0) << c.Name;
        EXPECT_NEAR(camera.HorizontalAngle, c.Horizontal, 1e-9) << c.Name;
        EXPECT_NEAR(camera.VerticalAngle, c.Vertical, 1e-9) << c.Name;
        EXPECT_NEAR(std::fabs(camera.Twist), std::fabs(c.Twist), 1e-9) << c.Name;
        if (c.Twist != -kPi) {
            EXPECT_NEAR(camera.Twist, c.Twist, 1e-9) << c.Name;
        }
        for (int row = 0; row < 4; row++) {
            for (int column = 0; column < 4; column++) {
                ASSERT_TRUE(std::isfinite(GraphicsTransformState.View.m[row][column])) << c.Name;
            }
        }
        // The camera sits at its position: it maps to the view's origin.
        VEC3D eye;
        double w;
        Vec4DTransform(&eye, &w, &position, 1.0, &GraphicsTransformState.View);
        EXPECT_NEAR(std::fabs(eye.x) + std::fabs(eye.y) + std::fabs(eye.z), 0.0, 1e-9) << c.Name;
    }
    // Looking straight down, the top of the screen faces +z.
    ASSERT_EQ(SetCameraLookAtDouble({0, 0, 0}, {0, -1, 0}, {0, 1, 0}), 0);
    EXPECT_NEAR(camera.Up.z, 1.0, 1e-12);
    // The billboard turns back what the view turns.
    const MAT4D &v = GraphicsTransformState.View, &b = GraphicsTransformState.Billboard;
    EXPECT_EQ(b.m[0][2], v.m[2][0]);
    EXPECT_EQ(b.m[2][1], v.m[1][2]);
    EXPECT_EQ(b.m[3][3] + b.m[3][0] + b.m[0][3], 0.0);
    // Nowhere to look: refused, the view in force stays.
    const MAT4D before = GraphicsTransformState.View;
    EXPECT_EQ(SetCameraLookAtDouble({1, 2, 3}, {1, 2, 3}, {0, 1, 0}), -1);
    EXPECT_EQ(GraphicsTransformState.View.m[3][1], before.m[3][1]);
}

TEST_F(CameraTest, FrustumPlanesFaceIntoTheView)
{
    const PLANE4D *planes = GraphicsTransformState.FrustumPlanes;
    // Left, right, bottom, top, near, far, each with the normal pointing inwards.
    EXPECT_GT(planes[0].a, 0.5);
    EXPECT_LT(planes[1].a, -0.5);
    EXPECT_GT(planes[2].b, 0.5);
    EXPECT_LT(planes[3].b, -0.5);
    EXPECT_NEAR(planes[4].c, 1.0, 1e-9);
    EXPECT_NEAR(planes[5].c, -1.0, 1e-9);
    // The near top-left corner is the draw area's top-left at depth 0.
    const VEC3D nearTopLeft = ToScreen(GraphicsTransformState.FrustumCorners[0]);
    EXPECT_NEAR(nearTopLeft.x + nearTopLeft.y + nearTopLeft.z, 0.0, 1e-6);
}

TEST_F(CameraTest, BoxesOutsideOneSideOfTheViewAreCulled)
{
    const float d = 240.0f / 0.57735026f;
    struct Case
    {
        const char *Name;
        std::vector<VEC3F> Corners;
        int Outside;
    };
    const Case cases[] = {
        {"in the middle", Box(310, 230, -10, 330, 250, 10), 0},
        {"left of the view", Box(-1000, 230, -10, -900, 250, 10), 1},
        {"right of the view", Box(1000, 230, -10, 1100, 250, 10), 1},
        {"below", Box(310, -900, -10, 330, -800, 10), 1},
        {"above", Box(310, 900, -10, 330, 1000, 10), 1},
        {"behind the camera", Box(310, 230, -d - 100, 330, 250, -d - 50), 1},
        {"beyond the far plane", Box(310, 230, 30000, 330, 250, 31000), 1},
        {"across the left edge", Box(-10, 230, -10, 10, 250, 10), 0},
        // Every corner is outside some plane, but no plane has them all.
        {"round the whole view", Box(-10000, -10000, 0, 10000, 10000, 10), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Graphics_Camera_IsBoxOutsideView(c.Corners.data()), c.Outside) << c.Name;

    // An empty draw area has no frustum: nothing is culled.
    GraphicsDrawState.DrawArea = {5, 5, 5, 100};
    SetMatrixWorldDouble(Identity());
    for (const PLANE4D &plane : GraphicsTransformState.FrustumPlanes)
        EXPECT_EQ(std::fabs(plane.a) + std::fabs(plane.b) + std::fabs(plane.c) + std::fabs(plane.d), 0.0);
    EXPECT_EQ(Graphics_Camera_IsBoxOutsideView(cases[1].Corners.data()), 0);
}

TEST_F(CameraTest, AScreenPositionWithoutAWorldPositionIsMinusOne)
{
    MAT4D flat = Identity();
    flat.m[2][2] = 0.0;   // every depth on one plane: no inverse
    SetMatrixWorldDouble(flat);
    const VEC3D world = ToWorld({100, 100, 0.5});
    EXPECT_EQ((std::vector<double>{world.x, world.y, world.z}), (std::vector<double>{-1, -1, -1}));
    // A usable world matrix again makes the inverse again.
    SetMatrixWorldDouble(Identity());
    EXPECT_NEAR(ToWorld(ToScreen({1, 2, 3})).z, 3.0, 1e-6);
}

TEST_F(CameraTest, TheViewCentreMovesWhereTheViewLandsOnTheScreen)
{
    ASSERT_EQ(SetCameraViewCenterDouble(100.0, 50.0), 0);
    const VEC3D screen = ToScreen(GraphicsTransformState.Camera.Target);
    EXPECT_NEAR(screen.x, 100.0, 1e-6);
    EXPECT_NEAR(screen.y, 50.0, 1e-6);
}

}  // namespace
