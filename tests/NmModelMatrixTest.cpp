// Model frame matrices: conversions to and from the engine's 4 x 4 matrices, products and
// point transforms, in float and in double precision.
#include "NmModelMatrix.h"

#include <gtest/gtest.h>

using namespace Nimbal;

namespace {

// Builds a 3 x 4 translation: each row ends in one offset component, so m[0][3] holds x, which is
// the place the conversion test reads it from.
MAT34D Translation(double x, double y, double z)
{
    return {{{1, 0, 0, x}, {0, 1, 0, y}, {0, 0, 1, z}}};
}

MAT34D Scale(double s)
{
    return {{{s, 0, 0, 0}, {0, s, 0, 0}, {0, 0, s, 0}}};
}

// Transforms the point (0, 0, 0), so the result is the matrix's translation column rounded to
// float.
VEC3F Origin(const MAT34D &m)
{
    const VEC3F zero = {0, 0, 0};
    VEC3F out;
    Vec3FTransformMat34D(&out, &zero, &m);
    return out;
}

TEST(ModelMatrix, ConversionsTransposeBetweenTheTwoFamilies)
{
    MAT4F out;
    const MAT34D moved = Translation(1, 2, 3);
    Mat34DToMat4F(&out, &moved);
    // The offset (1, 2, 3) lands in the bottom row of the 4 x 4 form: row i of the 3 x 4 matrix
    // becomes column i, so the conversion transposes.
    const MAT4F expected = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}}};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(out.m[i][j], expected.m[i][j]) << i << "," << j;

    // There and back: a general affine matrix with (0, 0, 0, 1) as its fourth column.
    const MAT4D source = {{{0.5, 0.25, -1, 0}, {2, 3, 4, 0}, {-0.125, 7, 1.0 / 3, 0}, {9, -8, 0.1, 1}}};
    MAT34D compact;
    // Reading back transposes again: compact.m[0][3] comes from source.m[3][0] = 9, and m[2][1]
    // comes from source.m[1][2] = 4.
    Mat4DToMat34D(&compact, &source);
    EXPECT_EQ(compact.m[0][3], 9);
    EXPECT_EQ(compact.m[2][3], 0.1);
    EXPECT_EQ(compact.m[2][1], 4);
    // Two transposes restore the source layout, so every element equals the source's element
    // rounded to float.
    Mat34DToMat4F(&out, &compact);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(out.m[i][j], float(source.m[i][j])) << i << "," << j;

    MAT34F single;
    Mat34DToMat34F(&single, &compact);
    EXPECT_EQ(single.m[2][2], float(1.0 / 3));
}

TEST(ModelMatrix, AProductAppliesItsFirstArgumentFirst)
{
    const MAT34D move = Translation(1, 0, 0), twice = Scale(2);
    MAT34D product;
    // Moving first and then scaling takes the origin to x = 1, then to 2; the reverse order below
    // keeps the origin at 0 and then moves it to 1.
    Mat34DMultiply(&product, &move, &twice);
    EXPECT_EQ(Origin(product).x, 2.0f);
    Mat34DMultiply(&product, &twice, &move);
    EXPECT_EQ(Origin(product).x, 1.0f);
    const VEC3F point = {1, 1, 1};
    VEC3F out;
    // The point (1, 1, 1) is doubled to (2, 2, 2) and then moved to (3, 2, 2).
    Vec3FTransformMat34D(&out, &point, &product);
    EXPECT_EQ(out.x, 3.0f);
    EXPECT_EQ(out.y, 2.0f);
}

TEST(ModelMatrix, FrameMatricesAreReadInThePrecisionTheFlagSelects)
{
    // A translation that float cannot hold beside a small offset.
    MODEL_FRAME_MATRIX frame = {};
    // 2^24 + 1 is exact in double but not in float, where it rounds to 2^24; the point cancels the
    // 2^24 only when D is read.
    frame.D = Translation(16777216.0 + 1.0, 0, 0);
    const VEC3F point = {-16777216.0f, 0, 0};
    VEC3F out;
    ModelMatricesDouble = 1;
    Vec3FTransformMat34F(&out, &point, &frame);
    MAT4F converted;
    Mat34FToMat4F(&converted, &frame);
    // The flag is global, so it is set back to 0 before the checks, and the rest of this test and
    // later tests read the float matrix F.
    ModelMatricesDouble = 0;
    EXPECT_EQ(out.x, 1.0f) << "computed in double, then rounded";
    EXPECT_EQ(converted.m[3][0], 16777216.0f);

    // With the flag cleared, F is read: x = 2 * 1 + 1 = 3, z = 2 * 1 = 2.
    frame.F = {{{2, 0, 0, 1}, {0, 2, 0, 0}, {0, 0, 2, 0}}};
    const VEC3F one = {1, 1, 1};
    Vec3FTransformMat34F(&out, &one, &frame);
    EXPECT_EQ(out.x, 3.0f);
    EXPECT_EQ(out.z, 2.0f);
}

TEST(ModelMatrix, AddScaledBlendsEveryElement)
{
    MAT34D sum = Translation(1, 2, 3);
    const MAT34D add = Scale(2);
    // Each element becomes sum + 0.5 * add: m[0][0] = 1 + 2 * 0.5 = 2, and the translation y stays
    // 2 because Scale has no offset.
    Mat34DAddScaled(&sum, &add, 0.5f);
    EXPECT_EQ(sum.m[0][0], 2.0);
    EXPECT_EQ(sum.m[1][3], 2.0);
    MAT34F single = {{{1, 0, 0, 4}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    const MAT34F addSingle = {{{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}};
    // m[0][3] = 4 + 1 * (-0.25) = 3.75; m[2][0] = 0 - 0.25.
    Mat34FAddScaled(&single, &addSingle, -0.25f);
    EXPECT_EQ(single.m[0][3], 3.75f);
    EXPECT_EQ(single.m[2][0], -0.25f);
}

}  // namespace
