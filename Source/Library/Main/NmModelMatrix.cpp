/*
 * Converts, blends, multiplies and applies the three-row model matrices declared in
 * NmModelMatrix.h. The 3 x 4 forms are column-vector with translation in column 3, and the
 * engine's 4 x 4 forms are row-vector, so every 4 x 4 conversion transposes. The entry points that
 * take a MODEL_FRAME_MATRIX read ModelMatricesDouble on each call to pick the union member, so the
 * flag must match the form that was stored.
 */
#include "NmModelMatrix.h"

namespace Nimbal {

// Selects the union member that Mat34FToMat4F and Vec3FTransformMat34F read.
int ModelMatricesDouble = 0;

void Mat34DToMat34F(MAT34F *out, const MAT34D *in)
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++)
            out->m[r][c] = float(in->m[r][c]);
}

// The 4 x 4 family is row-vector: every conversion transposes.
template <typename Source>
static void TransposeTo4F(MAT4F *out, const Source &in)
{
    // Row i of the result is column i of the input: rows 0 to 2 carry the axes and row 3 the
    // translation, so in.m[1][3] = 5 lands at out.m[3][1]. The fourth column becomes 0, 0, 0, 1.
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 3; j++)
            out->m[i][j] = float(in.m[j][i]);
        out->m[i][3] = 0.0f;
    }
    out->m[3][3] = 1.0f;
}

void Mat34DToMat4F(MAT4F *out, const MAT34D *in)
{
    TransposeTo4F(out, *in);
}

void Mat34FPlainToMat4F(MAT4F *out, const MAT34F *in)
{
    TransposeTo4F(out, *in);
}

void Mat34FToMat4F(MAT4F *out, const MODEL_FRAME_MATRIX *in)
{
    if (ModelMatricesDouble)
        TransposeTo4F(out, in->D);
    else
        TransposeTo4F(out, in->F);
}

// The reverse transpose: columns 0 to 2 of the input's four rows become the output's rows, and the
// input's fourth column is not read.
void Mat4DToMat34D(MAT34D *out, const MAT4D *in)
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++)
            out->m[r][c] = in->m[c][r];
}

void Mat34DAddScaled(MAT34D *inOut, const MAT34D *in, float scale)
{
    // The scale is widened to double once, so each term is summed in double.
    const double s = scale;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++)
            inOut->m[r][c] += s * in->m[r][c];
}

void Mat34FAddScaled(MAT34F *inOut, const MAT34F *in, float scale)
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++)
            inOut->m[r][c] += scale * in->m[r][c];
}

void Mat34DMultiply(MAT34D *out, const MAT34D *a, const MAT34D *b)
{
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 4; c++)
            out->m[r][c] = b->m[r][0] * a->m[0][c] + b->m[r][1] * a->m[1][c] + b->m[r][2] * a->m[2][c];
        // a's implied bottom row (0, 0, 0, 1) adds only to column 3, so b's translation is added
        // there after the sum.
        out->m[r][3] += b->m[r][3];
    }
}

void Vec3FTransformMat34D(VEC3F *out, const VEC3F *in, const MAT34D *m)
{
    // The result is computed in double and rounded to float only at the end.
    const double x = in->x, y = in->y, z = in->z;
    out->x = float(m->m[0][0] * x + m->m[0][1] * y + m->m[0][2] * z + m->m[0][3]);
    out->y = float(m->m[1][0] * x + m->m[1][1] * y + m->m[1][2] * z + m->m[1][3]);
    out->z = float(m->m[2][0] * x + m->m[2][1] * y + m->m[2][2] * z + m->m[2][3]);
}

void Vec3FTransformPosMat34F(VEC3F *out, const VEC3F *in, const MAT34F *matrix)
{
    const MAT34F &m = *matrix;
    out->x = m.m[0][0] * in->x + m.m[0][1] * in->y + m.m[0][2] * in->z + m.m[0][3];
    out->y = m.m[1][0] * in->x + m.m[1][1] * in->y + m.m[1][2] * in->z + m.m[1][3];
    out->z = m.m[2][0] * in->x + m.m[2][1] * in->y + m.m[2][2] * in->z + m.m[2][3];
}

void Vec3FTransformDirMat34D(VEC3F *out, const VEC3F *in, const MAT34D *m)
{
    const double x = in->x, y = in->y, z = in->z;
    out->x = float(m->m[0][0] * x + m->m[0][1] * y + m->m[0][2] * z);
    out->y = float(m->m[1][0] * x + m->m[1][1] * y + m->m[1][2] * z);
    out->z = float(m->m[2][0] * x + m->m[2][1] * y + m->m[2][2] * z);
}

void Vec3FTransformDirMat34F(VEC3F *out, const VEC3F *in, const MAT34F *matrix)
{
    const MAT34F &m = *matrix;
    out->x = m.m[0][0] * in->x + m.m[0][1] * in->y + m.m[0][2] * in->z;
    out->y = m.m[1][0] * in->x + m.m[1][1] * in->y + m.m[1][2] * in->z;
    out->z = m.m[2][0] * in->x + m.m[2][1] * in->y + m.m[2][2] * in->z;
}

void Vec3FTransformMat34F(VEC3F *out, const VEC3F *in, const MODEL_FRAME_MATRIX *matrix)
{
    if (ModelMatricesDouble) {
        Vec3FTransformMat34D(out, in, &matrix->D);
        return;
    }
    Vec3FTransformPosMat34F(out, in, &matrix->F);
}

}  // namespace Nimbal
