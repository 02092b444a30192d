// Skinning of model vertices on the CPU, shared by both renderers' fixed and software paths:
// the blend of a vertex's bone matrices, the skinning of a whole tri-list from its source
// records, and the scale test that tells toon lighting to renormalise its normals.
#pragma once

#include "NmModelRecords.h"

#include <cstdint>

namespace Nimbal {

// Source record sizes by vertex type 0-2; free-bone lists use their SourceVertexStride.
constexpr int kModelSourceRecordSizes[3] = {32, 48, 64};

// The first 16-byte boundary at or after a tri-list's source pointer, where its records start.
const uint8_t *NMD_SourceRecords(const void *sourceVertices);

// One vertex: count (bone matrix, weight) pairs, the first taken alone when its weight is exactly
// 1.0, later pairs of weight exactly 0.0 skipped; no normalising. Double matrices with useDouble.
void NMD_SkinVertex(const MODEL_FRAME_MATRIX *const *bones, const float *weights, int count, int useDouble,
                    const VEC3F &position, const VEC3F &normal, VEC3F *outPosition, VEC3F *outNormal);

// Skins every vertex of a skinned list from its records into position (byte 0) and normal
// (byte 12) of out, vertices stride bytes apart. -1, with nothing written, when a bone index
// lies outside the list's palette or the frame's bones.
int NMD_SkinTriList(const MODELBASE_TRILIST &list, const uint8_t *records, const MODEL_FRAME &frame, int useDouble,
                    uint8_t *out, int stride);
// The same starting from positions (one a list vertex) instead of the records' own.
int NMD_SkinTriListFrom(const MODELBASE_TRILIST &list, const uint8_t *records, const VEC3F *positions,
                        const MODEL_FRAME &frame, int useDouble, uint8_t *out, int stride);

// The same for a four- or eight-bone list skinned by a palette of the caller's (entry b for
// bone byte b), positions from the records when positions is null.
int NMD_SkinTriListWithPalette(const MODELBASE_TRILIST &list, const uint8_t *records, const VEC3F *positions,
                               const MODEL_FRAME_MATRIX *const *palette, int useDouble, uint8_t *out, int stride);

// The list's palette: entry b the skin bone that BoneIndices[b] names; -1 when an index lies
// outside the frame's bones or the list has more than 54.
int NMD_GatherPalette(const MODELBASE_TRILIST &list, const MODEL_FRAME &frame,
                      const MODEL_FRAME_MATRIX *palette[kModelMaxTriListBones]);

// Where a list's matrices lie in each instance's block of the model's InstanceMatrices: the
// frame's slot for a rigid list, the block index of each palette bone for a skinned one. Their
// count, or -1 when the model has no blocks or an index falls outside a block.
int NMD_InstanceMatrixSources(const MODEL_HANDLE_DATA &model, const MODELBASE_TRILIST &list, const MODEL_FRAME &frame,
                              int sources[kModelMaxTriListBones]);

// Skins a skinned list (four-bone, eight-bone or free-bone) as instance `instance` of an
// instanced base draws it: each bone the instance's copy of it in its block of the model's
// InstanceMatrices, in single precision as the blocks are kept; a free-bone vertex's bones are
// the frame's skin bones, found in the block at their place in the model's SkinBones. Nothing is
// written on a refusal: -1 for a rigid list or one whose bones the frame lacks, -2 when the
// blocks do not hold the instance or its bones.
int NMD_SkinTriListForInstance(const MODEL_HANDLE_DATA &model, int instance, const MODELBASE_TRILIST &list,
                               const uint8_t *records, const VEC3F *positions, const MODEL_FRAME &frame, uint8_t *out,
                               int stride);
// The scale test over the instance's copies of the bones the list is skinned by.
int NMD_InstanceBonesScale(const MODEL_HANDLE_DATA &model, int instance, const MODELBASE_TRILIST &list,
                           const MODEL_FRAME &frame);

// 1 when any row of the linear part has a squared length below 0.999 or above 1.001.
int NMD_MatricesScale(const MODEL_FRAME_MATRIX *const *matrices, int count, int useDouble);
// The same for a world matrix in the 4 x 4 row-vector form (columns 0-2 hold the rows).
int NMD_Mat4FScales(const MAT4F &matrix);

}  // namespace Nimbal
