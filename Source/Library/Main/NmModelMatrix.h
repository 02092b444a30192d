// Model frame matrices: three rows of four (column vectors, translation in column 3) in
// single or double precision, and the helpers that convert them to and from the engine's
// row-vector 4 x 4 matrices, blend, multiply and transform points by them.
#pragma once

#include "Nimbal.h"

#include <cstdint>

namespace Nimbal {

struct MAT34F { float m[3][4]; };
struct MAT34D { double m[3][4]; };

// A frame or skin-bone matrix: the double form while ModelMatricesDouble is set, else the
// float form at the start of the same space.
union MODEL_FRAME_MATRIX
{
    MAT34F F;
    MAT34D D;
};

// Non-zero while the graphics front end keeps its matrices in double precision; frame and
// bone matrices are then held as MAT34D. Nothing switches it on yet.
extern int ModelMatricesDouble;

void Mat34DToMat34F(MAT34F *out, const MAT34D *in);
void Mat34DToMat4F(MAT4F *out, const MAT34D *in);
void Mat34FToMat4F(MAT4F *out, const MODEL_FRAME_MATRIX *in);
// The float form whatever the precision mode, as instance matrices are kept.
void Mat34FPlainToMat4F(MAT4F *out, const MAT34F *in);
void Mat4DToMat34D(MAT34D *out, const MAT4D *in);
void Mat34DAddScaled(MAT34D *inOut, const MAT34D *in, float scale);
void Mat34FAddScaled(MAT34F *inOut, const MAT34F *in, float scale);
// The transform that applies a first, then b; out must be neither.
void Mat34DMultiply(MAT34D *out, const MAT34D *a, const MAT34D *b);
// out must not be in.
void Vec3FTransformMat34F(VEC3F *out, const VEC3F *in, const MODEL_FRAME_MATRIX *matrix);
void Vec3FTransformMat34D(VEC3F *out, const VEC3F *in, const MAT34D *matrix);
// Positions and directions (no translation) by one precision or the other; out must not be in.
void Vec3FTransformPosMat34F(VEC3F *out, const VEC3F *in, const MAT34F *matrix);
void Vec3FTransformDirMat34D(VEC3F *out, const VEC3F *in, const MAT34D *matrix);
void Vec3FTransformDirMat34F(VEC3F *out, const VEC3F *in, const MAT34F *matrix);

}  // namespace Nimbal
