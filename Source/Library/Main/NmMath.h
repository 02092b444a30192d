// Vectors, 4x4 matrices and the rectangle clip used by every transform of the engine.
//
// Row vectors multiplied on the left (v' = v x M), translation in the fourth row, a
// left-handed system with depth 0..1, and aspect ratio = height / width (0.75 for 640x480).
#pragma once

#include "Nimbal.h"

#include <cstdint>

struct tagRECT;  // the system's rectangle record: left, top, right, bottom

namespace Nimbal {

// The vector and matrix types are public (Nimbal.h).
int Mat4FIdentity(MAT4F *out);
int Mat4DIdentity(MAT4D *out);
int Mat4DToMat4F(MAT4F *out, const MAT4D *in);
int Mat4FToMat4D(MAT4D *out, const MAT4F *in);
// out may be a or b; a null out does nothing.
int Mat4FMultiply(MAT4F *out, const MAT4F *a, const MAT4F *b);
int Mat4DMultiply(MAT4D *out, const MAT4D *a, const MAT4D *b);
int Mat4FTranspose(MAT4F *out, const MAT4F *in);
// -1 with out untouched when |determinant| < 1e-7.
int Mat4FInverse(MAT4F *out, const MAT4F *in);
int Mat4DInverse(MAT4D *out, const MAT4D *in);
int Mat4DLookAt(MAT4D *out, const VEC3D *eye, const VEC3D *target, const VEC3D *up);
// An aspect below 0 means the screen's (see SetMatrixScreenSize), else 0.75.
int Mat4DPerspectiveFov(MAT4D *out, double fov, double zNear, double zFar, double aspect);
int Mat4DOrtho(MAT4D *out, double height, double zNear, double zFar, double aspect);
int Mat4DViewport(MAT4D *out, double centerX, double centerY, double width, double height);
void SetMatrixScreenSize(int width, int height);
void Plane4DFromPointNormal(PLANE4D *out, const VEC3D *point, const VEC3D *normal);
VEC3F *Vec3FNormalize(VEC3F *out, const VEC3F *in);
float Vec3FLength(const VEC3F *v);
float Vec3FDot(const VEC3F *a, const VEC3F *b);
int Vec3FTransform(VEC3F *out, const VEC3F *in, const MAT4F *m);
int Vec3FTransform3x3(VEC3F *out, const VEC3F *in, const MAT4F *m);
int Vec3DNormalize(VEC3D *out, const VEC3D *in);
int Vec3DCross(VEC3D *out, const VEC3D *a, const VEC3D *b);
int Vec3DSub(VEC3D *out, const VEC3D *a, const VEC3D *b);
int Vec4DTransform(VEC3D *outVector, double *outW, const VEC3D *inVector, double inW, const MAT4D *m);
int Rect_ClipToBounds(tagRECT *rect, const tagRECT *bounds);

}  // namespace Nimbal
