// Vector and matrix math: conventions, degenerate inputs and the rectangle clip order.
#include "NmMath.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstring>

using namespace Nimbal;

namespace {
// Scales x, y and z by s and leaves w at 1, so the determinant is s cubed.
MAT4D Scaled(double s)
{
    MAT4D m;
    Mat4DIdentity(&m);
    for (int i = 0; i < 4; ++i)
        m.m[i][i] = i == 3 ? 1.0 : s;
    return m;
}
}  // namespace

TEST(MathTest, MultiplyComposesLeftToRightAndAllowsAliasing)
{
    MAT4F a, b, expected, out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            a.m[r][c] = float(r * 4 + c + 1);
            b.m[r][c] = float((r + 2) * (c + 1) % 7);
        }
    Mat4FMultiply(&expected, &a, &b);
    // Row 0 of a is 1 to 4, and column 0 of b is (r+2) mod 7 = 2, 3, 4, 5, which gives 40: rows of
    // the first matrix meet columns of the second.
    EXPECT_FLOAT_EQ(expected.m[0][0], 1 * 2 + 2 * 3 + 3 * 4 + 4 * 5);
    out = a;
    Mat4FMultiply(&out, &out, &b);
    // The destination may be either input, and the bytes still match the separate product.
    EXPECT_EQ(memcmp(&out, &expected, sizeof(out)), 0);
    out = b;
    Mat4FMultiply(&out, &a, &out);
    EXPECT_EQ(memcmp(&out, &expected, sizeof(out)), 0);
    EXPECT_EQ(Mat4FMultiply(nullptr, &a, &b), 0);

    // A point moves by the translation in the fourth row.
    MAT4F t;
    Mat4FIdentity(&t);
    // The translation sits in row 3, so (1,2,3) moves by (5,0,-1) to x 6 and z 2; the 3 x 3 form
    // ignores row 3, so x stays 1.
    t.m[3][0] = 5;
    t.m[3][2] = -1;
    VEC3F p{1, 2, 3}, q;
    Vec3FTransform(&q, &p, &t);
    EXPECT_FLOAT_EQ(q.x, 6);
    EXPECT_FLOAT_EQ(q.z, 2);
    Vec3FTransform3x3(&q, &p, &t);
    EXPECT_FLOAT_EQ(q.x, 1);

    Mat4FTranspose(&a, &a);
    // The in-place transpose gives a[0][1] the old a[1][0] = 1*4 + 0 + 1 = 5.
    EXPECT_FLOAT_EQ(a.m[0][1], 5);
}

TEST(MathTest, InverseRefusesNearlySingularMatrices)
{
    struct Case { double scale; int result; };
    // Determinant = scale^3.
    const Case cases[] = {{std::cbrt(5e-8), -1}, {std::cbrt(1e-6), 0}, {2.0, 0}};
    for (const Case &c : cases)
    {
        const MAT4D m = Scaled(c.scale);
        MAT4D out = Scaled(42.0);
        EXPECT_EQ(Mat4DInverse(&out, &m), c.result) << c.scale;
        if (c.result == 0)
            EXPECT_NEAR(out.m[0][0] * c.scale, 1.0, 1e-9);
        else
            EXPECT_EQ(out.m[0][0], 42.0);
    }
    MAT4F f, inv, product;
    Mat4FIdentity(&f);
    f.m[0][1] = 2;
    f.m[3][0] = 7;
    inv = f;
    EXPECT_EQ(Mat4FInverse(&inv, &inv), 0);
    Mat4FMultiply(&product, &f, &inv);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(product.m[r][c], r == c ? 1.0f : 0.0f, 1e-6f);
}

TEST(MathTest, ProjectionsAndViews)
{
    MAT4D m = Scaled(9.0);
    // Equal near and far planes, and a field of view of 0, are refused without touching m.
    EXPECT_EQ(Mat4DPerspectiveFov(&m, 1.0, 5.0, 5.0, 1.0), -1);
    EXPECT_EQ(Mat4DPerspectiveFov(&m, 0.0, 1.0, 10.0, 1.0), -1);
    EXPECT_EQ(m.m[0][0], 9.0);
    EXPECT_EQ(Mat4DOrtho(&m, 2.0, 1.0, 1.00005, 1.0), -1);

    // With no screen size the default aspect applies: a 90 degree view gives y scale 1 and x scale
    // 0.75. An aspect of -1 takes the screen's, so 800 x 400 gives 0.5.
    SetMatrixScreenSize(0, 0);
    ASSERT_EQ(Mat4DPerspectiveFov(&m, 3.14159265358979 / 2, 1.0, 101.0, -1.0), 0);
    EXPECT_NEAR(m.m[0][0], 0.75, 1e-12);  // y scale 1 times the default aspect
    // With near 1 and far 101: m22 = 101/100, m32 = -1*101/100 = -1.01, m23 = 1 and m33 = 0.
    EXPECT_NEAR(m.m[2][2], 101.0 / 100.0, 1e-12);
    EXPECT_EQ(m.m[2][3], 1.0);
    EXPECT_NEAR(m.m[3][2], -1.01, 1e-12);
    EXPECT_EQ(m.m[3][3], 0.0);
    SetMatrixScreenSize(800, 400);
    Mat4DPerspectiveFov(&m, 3.14159265358979 / 2, 1.0, 101.0, -1.0);
    EXPECT_NEAR(m.m[0][0], 0.5, 1e-12);
    Mat4DPerspectiveFov(&m, 3.14159265358979 / 2, 1.0, 101.0, 0.0);
    EXPECT_EQ(m.m[0][0], 0.0);  // an aspect of exactly 0 is used as it is
    SetMatrixScreenSize(0, 0);

    // Height 480 at aspect 0.75 gives width 640, hence 2/640; depth 0 to 10 gives 0.1.
    ASSERT_EQ(Mat4DOrtho(&m, 480.0, 0.0, 10.0, 0.75), 0);
    EXPECT_NEAR(m.m[0][0], 2.0 / 640.0, 1e-15);
    EXPECT_NEAR(m.m[1][1], 2.0 / 480.0, 1e-15);
    EXPECT_NEAR(m.m[2][2], 0.1, 1e-15);

    Mat4DViewport(&m, 320, 240, 640, 480);
    VEC3D v{1, 1, 0}, out;
    double w;
    Vec4DTransform(&out, &w, &v, 1.0, &m);
    EXPECT_EQ(out.x, 640.0);
    // The viewport centred at (320,240) sends (1,1) to x 640 and y 0.
    EXPECT_EQ(out.y, 0.0);  // screen y grows downwards
    EXPECT_EQ(w, 1.0);

    VEC3D eye{0, 0, 0}, target{0, 0, 1}, up{0, 1, 0};
    // From the origin looking along +z with y up, the view is the identity; moving the eye to z -5
    // puts 5 in m32.
    Mat4DLookAt(&m, &eye, &target, &up);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(m.m[r][c], r == c ? 1.0 : 0.0);
    eye = VEC3D{0, 0, -5};
    Mat4DLookAt(&m, &eye, &target, &up);
    EXPECT_EQ(m.m[3][2], 5.0);
}

TEST(MathTest, VectorsAndPlanes)
{
    VEC3F tiny{0.0001f, 0, 0}, out;
    Vec3FNormalize(&out, &tiny);
    // A vector of length 1e-4 comes back with -1 components, and its length reports 0.
    EXPECT_EQ(out.x, -1.0f);
    EXPECT_EQ(out.z, -1.0f);
    EXPECT_EQ(Vec3FLength(&tiny), 0.0f);
    VEC3F v{3, 0, 4};
    EXPECT_FLOAT_EQ(Vec3FLength(&v), 5.0f);
    EXPECT_FLOAT_EQ(Vec3FNormalize(&out, &v)->z, 0.8f);
    EXPECT_FLOAT_EQ(Vec3FDot(&v, &v), 25.0f);

    PLANE4D plane;
    VEC3D point{1, 2, 3}, zero{0, 0, 0}, normal{0, 0, 2};
    // A zero normal yields a = -1 and d = -1. The normal (0,0,2) is scaled so c is 1, and d =
    // -(point . normal) = -3.
    Plane4DFromPointNormal(&plane, &point, &zero);
    EXPECT_EQ(plane.a, -1.0);
    EXPECT_EQ(plane.d, -1.0);
    Plane4DFromPointNormal(&plane, &point, &normal);
    EXPECT_EQ(plane.c, 1.0);
    EXPECT_EQ(plane.d, -3.0);

    VEC3D x{1, 0, 0}, y{0, 1, 0}, z;
    Vec3DCross(&z, &x, &y);
    EXPECT_EQ(z.z, 1.0);
}

TEST(MathTest, RectangleClip)
{
    struct Case { RECT in, bounds, expected; };
    // In the first case, right and bottom below left and top are raised to them. In the last case,
    // top 150 is over the upper bound 0 and set to it, and the lower bound 100 is then not
    // applied.
    const Case cases[] = {
        {{10, 10, 5, 5}, {0, 0, 100, 100}, {10, 10, 10, 10}},
        {{-20, -20, 300, 300}, {0, 0, 100, 100}, {0, 0, 100, 100}},
        {{20, 30, 40, 50}, {0, 0, 100, 100}, {20, 30, 40, 50}},
        {{150, 150, 200, 200}, {0, 0, 100, 100}, {100, 100, 100, 100}},
        {{50, 150, 60, 160}, {0, 100, 100, 0}, {50, 0, 60, 0}},  // inverted bounds: upper test first
    };
    for (const Case &c : cases)
    {
        RECT r = c.in;
        EXPECT_EQ(Rect_ClipToBounds(&r, &c.bounds), 0);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}
