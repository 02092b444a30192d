/*
 * Skins tri-list vertices on the CPU: each source record's position and normal are moved by a
 * weighted blend of bone matrices, in double or float precision. The result goes into the first 24
 * bytes of each output record at the caller's stride. Four- and eight-bone lists map per-vertex
 * bone bytes through a palette built from the frame's skin bones. Free-bone lists resolve each
 * entry's bone on its own. The instance variants take float matrices from the model's per-instance
 * blocks instead, and the scale checks report whether any matrix row departs from unit length.
 */
#include "NmModelSkin.h"


#include <cstring>

namespace Nimbal {

namespace {

VEC3F ReadVec3(const uint8_t *at)
{
    VEC3F v;
    // memcpy reads the three floats at any byte offset, since records hold them at offsets such as
    // 16 and 48.
    std::memcpy(&v, at, sizeof v);
    return v;
}

// Source record offsets of the skinned types with fixed bone counts (see kModelSourceRecordSizes).
struct SKIN_SOURCE_LAYOUT
{
    // Byte offsets inside one source record, with Bones2 at -1 when there is no second group of
    // four bone bytes.
    int Position, Normal, Weights, Bones, Bones2, BoneCount;
};
// Four bones: 4 weights at bytes 0 to 15, position at 16, normal at 32, bone bytes 44 to 47. Eight
// bones: 8 weights at 0 to 31, normal at 32, bone bytes 44 to 47, position at 48, and bone bytes
// 60 to 63.
constexpr SKIN_SOURCE_LAYOUT kFourBones = {16, 32, 0, 44, -1, 4};
constexpr SKIN_SOURCE_LAYOUT kEightBones = {48, 32, 0, 44, 60, 8};

int BoneByte(const uint8_t *record, const SKIN_SOURCE_LAYOUT &layout, int k)
{
    // For k of 4 or more the second group is read; for example, with eight bones, k 5 reads byte
    // 61. It is only called with k below BoneCount, so the -1 of the four-bone layout is never
    // used.
    return k < 4 ? record[layout.Bones + k] : record[layout.Bones2 + k - 4];
}

// A free-bone record holds these 8-byte entries from byte 32, and a Bone of -1 ends the vertex's
// list early.
struct FREE_BONE_ENTRY
{
    int32_t Bone;
    float Weight;
};

}  // namespace

const uint8_t *NMD_SourceRecords(const void *sourceVertices)
{
    // Rounds up to the next multiple of 16: an address ending 0x1003 becomes 0x1010, while 0x1010
    // stays as it is.
    return reinterpret_cast<const uint8_t *>((reinterpret_cast<uintptr_t>(sourceVertices) + 15) & ~uintptr_t(15));
}

namespace {

void AddScaled(MAT34D *inOut, const MODEL_FRAME_MATRIX *bone, float weight)
{
    Mat34DAddScaled(inOut, &bone->D, weight);
}
void AddScaled(MAT34F *inOut, const MODEL_FRAME_MATRIX *bone, float weight)
{
    Mat34FAddScaled(inOut, &bone->F, weight);
}
// The unused pointer argument only picks the overload, letting Skin read the matrix member that
// matches its precision.
const MAT34D &Of(const MODEL_FRAME_MATRIX *bone, const MAT34D *)
{
    return bone->D;
}
const MAT34F &Of(const MODEL_FRAME_MATRIX *bone, const MAT34F *)
{
    return bone->F;
}
void Transform(VEC3F *position, VEC3F *normal, const VEC3F &p, const VEC3F &n, const MAT34D &m)
{
    Vec3FTransformMat34D(position, &p, &m);
    Vec3FTransformDirMat34D(normal, &n, &m);
}
void Transform(VEC3F *position, VEC3F *normal, const VEC3F &p, const VEC3F &n, const MAT34F &m)
{
    Vec3FTransformPosMat34F(position, &p, &m);
    Vec3FTransformDirMat34F(normal, &n, &m);
}

// A weight of exactly 1 takes its bone alone; later weights of exactly 0 are skipped.
template <typename Matrix>
void Skin(const MODEL_FRAME_MATRIX *const *bones, const float *weights, int count, const VEC3F &position,
          const VEC3F &normal, VEC3F *outPosition, VEC3F *outNormal)
{
    // This shortcut ignores every later weight and skips the blend.
    if (weights[0] == 1.0f) {
        Transform(outPosition, outNormal, position, normal, Of(bones[0], static_cast<const Matrix *>(nullptr)));
        return;
    }
    // Starts from a zero matrix. Bone 0 is always added, even at weight 0, so a blend of all-zero
    // weights still yields a zero matrix.
    Matrix blended = {};
    for (int k = 0; k < count; k++)
        if (k == 0 || weights[k] != 0.0f)
            AddScaled(&blended, bones[k], weights[k]);
    Transform(outPosition, outNormal, position, normal, blended);
}

}  // namespace

void NMD_SkinVertex(const MODEL_FRAME_MATRIX *const *bones, const float *weights, int count, int useDouble,
                    const VEC3F &position, const VEC3F &normal, VEC3F *outPosition, VEC3F *outNormal)
{
    // useDouble picks the D member of each matrix and the double transform; otherwise the F member
    // and float arithmetic are used.
    if (useDouble)
        Skin<MAT34D>(bones, weights, count, position, normal, outPosition, outNormal);
    else
        Skin<MAT34F>(bones, weights, count, position, normal, outPosition, outNormal);
}

int NMD_GatherPalette(const MODELBASE_TRILIST &list, const MODEL_FRAME &frame,
                      const MODEL_FRAME_MATRIX *palette[kModelMaxTriListBones])
{
    // Returns -1 when the list's bone count or any bone index falls outside the frame's skin
    // bones; entries written before the failure are left in palette.
    if (list.BoneCount < 0 || list.BoneCount > kModelMaxTriListBones)
        return -1;
    const int frameBones = frame.BaseFrame->SkinBoneCount;
    for (int b = 0; b < list.BoneCount; b++) {
        const int index = list.BoneIndices[b];
        if (index < 0 || index >= frameBones)
            return -1;
        palette[b] = &frame.SkinBoneMatrices[index]->Matrix;
    }
    return 0;
}

int NMD_SkinTriList(const MODELBASE_TRILIST &list, const uint8_t *records, const MODEL_FRAME &frame, int useDouble,
                    uint8_t *out, int stride)
{
    // Without a positions array, the positions come from the records themselves.
    return NMD_SkinTriListFrom(list, records, nullptr, frame, useDouble, out, stride);
}

namespace {

// A free-bone list's vertices, each entry's bone looked up by resolve(bone, scratch), which
// gives the bone's matrix (in scratch when it has to copy it) or null for a bone it cannot
// give. Checked whole first: a bad list writes nothing.
template <typename Resolve>
int SkinFreeBoneList(const MODELBASE_TRILIST &list, const uint8_t *records, const VEC3F *positions, int useDouble,
                     uint8_t *out, int stride, Resolve resolve)
{
    const MODEL_FRAME_MATRIX *bones[kModelMaxTriListBones];
    // Each copy is indexed like its entry, so a pointer that resolve returns into copies stays
    // valid until the vertex is skinned.
    MODEL_FRAME_MATRIX copies[kModelMaxTriListBones];
    float weights[kModelMaxTriListBones];
    const int entries = list.MaxBoneWeights;
    // Entries start at byte 32 and take 8 bytes each; for example, 3 entries need a stride of at
    // least 56.
    if (entries < 1 || entries > kModelMaxTriListBones || list.SourceVertexStride < 32 + 8 * entries)
        return -1;
    // Pass 0 only resolves every entry of every vertex, and pass 1 writes. One unresolvable bone
    // therefore leaves out untouched.
    for (int pass = 0; pass < 2; pass++) {
        const uint8_t *record = records;
        for (int v = 0; v < list.VertexCount; v++, record += list.SourceVertexStride) {
            int count = 0;
            for (; count < entries; count++) {
                FREE_BONE_ENTRY entry;
                std::memcpy(&entry, record + 32 + 8 * count, sizeof entry);
                if (entry.Bone == -1)
                    break;
                bones[count] = resolve(entry.Bone, copies[count]);
                if (bones[count] == nullptr)
                    return -1;
                weights[count] = entry.Weight;
            }
            // A vertex whose first entry is -1 gets no output, and its out record keeps whatever
            // it held.
            if (pass == 0 || count == 0)
                continue;
            VEC3F position, normal;
            // A free-bone record has its position at byte 0 and its normal at byte 16.
            NMD_SkinVertex(bones, weights, count, useDouble, positions != nullptr ? positions[v] : ReadVec3(record),
                           ReadVec3(record + 16), &position, &normal);
            uint8_t *at = out + size_t(v) * size_t(stride);
            // The position goes in bytes 0 to 11 and the normal in bytes 12 to 23; the rest of
            // each out record is not touched.
            std::memcpy(at, &position, 12);
            std::memcpy(at + 12, &normal, 12);
        }
    }
    return 0;
}

// Where the frame's skin bone lies in an instance block: its position in the model's SkinBones;
// -1 for a bone the frame lacks, -2 for one without a place in the blocks.
int InstanceBlockIndex(const MODEL_HANDLE_DATA &model, const MODEL_FRAME &frame, int bone)
{
    if (bone < 0 || bone >= frame.BaseFrame->SkinBoneCount)
        return -1;
    // The slot comes from the difference between the frame's bone pointer and the start of
    // SkinBones; a null SkinBones, or a slot at or past InstanceMatrixCount, gives -2.
    const int64_t k = model.SkinBones != nullptr ? frame.SkinBoneMatrices[bone] - model.SkinBones : -1;
    return k >= 0 && k < model.ModelBase->InstanceMatrixCount ? int(k) : -2;
}

const MAT34F &InstanceBlock(const MODEL_HANDLE_DATA &model, int instance, int k)
{
    // Instance blocks are contiguous, InstanceMatrixCount matrices each; for example, with 10 per
    // block, instance 2 and slot 3 read matrix 23.
    return model.InstanceMatrices[size_t(instance) * size_t(model.ModelBase->InstanceMatrixCount) + size_t(k)];
}

}  // namespace

int NMD_SkinTriListFrom(const MODELBASE_TRILIST &list, const uint8_t *records, const VEC3F *positions,
                        const MODEL_FRAME &frame, int useDouble, uint8_t *out, int stride)
{
    // Free-bone lists skip the palette, since each entry names a frame skin bone directly and is
    // range-checked by the lambda.
    if (list.VertexType == MODEL_VERTEX_FREEBONE) {
        const int frameBones = frame.BaseFrame->SkinBoneCount;
        return SkinFreeBoneList(list, records, positions, useDouble, out, stride,
                                [&](int bone, MODEL_FRAME_MATRIX &) -> const MODEL_FRAME_MATRIX * {
                                    return bone >= 0 && bone < frameBones ? &frame.SkinBoneMatrices[bone]->Matrix
                                                                          : nullptr;
                                });
    }
    const MODEL_FRAME_MATRIX *palette[kModelMaxTriListBones];
    if (NMD_GatherPalette(list, frame, palette) != 0)
        return -1;
    return NMD_SkinTriListWithPalette(list, records, positions, palette, useDouble, out, stride);
}

int NMD_SkinTriListForInstance(const MODEL_HANDLE_DATA &model, int instance, const MODELBASE_TRILIST &list,
                               const uint8_t *records, const VEC3F *positions, const MODEL_FRAME &frame, uint8_t *out,
                               int stride)
{
    // -1 for rigid lists, which have no bones to skin; -2 when there are no instance matrices or
    // the instance number is out of range.
    if (list.VertexType == MODEL_VERTEX_RIGID)
        return -1;
    if (model.InstanceMatrices == nullptr || model.ModelBase->InstanceMatrixCount <= 0 || instance < 0 ||
        instance >= model.InstanceCount)
        return -2;
    if (list.VertexType == MODEL_VERTEX_FREEBONE) {
        // This starts at -1 for failures SkinFreeBoneList reports itself (entry count or stride);
        // the lambda overwrites it with InstanceBlockIndex's -1 or -2.
        int refusal = -1;
        // Instance blocks hold float matrices only, so skinning always runs in float precision.
        const int result = SkinFreeBoneList(list, records, positions, 0, out, stride,
                                            [&](int bone, MODEL_FRAME_MATRIX &copy) -> const MODEL_FRAME_MATRIX * {
                                                const int k = InstanceBlockIndex(model, frame, bone);
                                                if (k < 0) {
                                                    refusal = k;
                                                    return nullptr;
                                                }
                                                copy.F = InstanceBlock(model, instance, k);
                                                return &copy;
                                            });
        return result == 0 ? 0 : refusal;
    }
    const MODEL_FRAME_MATRIX *frameBones[kModelMaxTriListBones];
    // This gather serves only to validate the list against the frame; NMD_InstanceMatrixSources
    // gathers and checks the bones again.
    if (NMD_GatherPalette(list, frame, frameBones) != 0)
        return -1;
    int sources[kModelMaxTriListBones];
    // A count of 0, from a list with no bones, is refused like an error.
    if (NMD_InstanceMatrixSources(model, list, frame, sources) <= 0)
        return -2;
    MODEL_FRAME_MATRIX bones[kModelMaxTriListBones];
    const MODEL_FRAME_MATRIX *palette[kModelMaxTriListBones];
    for (int j = 0; j < list.BoneCount; j++) {
        bones[j].F = InstanceBlock(model, instance, sources[j]);
        palette[j] = &bones[j];
    }
    return NMD_SkinTriListWithPalette(list, records, positions, palette, 0, out, stride);
}

// Returns 1 as soon as any bone's matrix in this instance's block has a row whose length is off
// from 1. Free-bone lists test every frame skin bone that has a slot in the blocks. Other lists
// test their sources, and none are tested when the source lookup fails.
int NMD_InstanceBonesScale(const MODEL_HANDLE_DATA &model, int instance, const MODELBASE_TRILIST &list,
                           const MODEL_FRAME &frame)
{
    MODEL_FRAME_MATRIX copy;
    const MODEL_FRAME_MATRIX *pointer = &copy;
    auto scales = [&](int k) {
        copy.F = InstanceBlock(model, instance, k);
        return NMD_MatricesScale(&pointer, 1, 0) != 0;
    };
    if (list.VertexType == MODEL_VERTEX_FREEBONE) {
        for (int bone = 0; bone < frame.BaseFrame->SkinBoneCount; bone++) {
            const int k = InstanceBlockIndex(model, frame, bone);
            if (k >= 0 && scales(k))
                return 1;
        }
        return 0;
    }
    int sources[kModelMaxTriListBones];
    const int count = NMD_InstanceMatrixSources(model, list, frame, sources);
    for (int j = 0; j < count; j++)
        if (scales(sources[j]))
            return 1;
    return 0;
}

int NMD_SkinTriListWithPalette(const MODELBASE_TRILIST &list, const uint8_t *records, const VEC3F *positions,
                               const MODEL_FRAME_MATRIX *const *palette, int useDouble, uint8_t *out, int stride)
{
    // Only the two fixed-count layouts are handled here; rigid and free-bone lists are refused.
    if (list.VertexType != MODEL_VERTEX_4BONE && list.VertexType != MODEL_VERTEX_8BONE)
        return -1;
    const MODEL_FRAME_MATRIX *bones[kModelMaxTriListBones];
    float weights[kModelMaxTriListBones];
    const SKIN_SOURCE_LAYOUT &layout = list.VertexType == MODEL_VERTEX_4BONE ? kFourBones : kEightBones;
    // Records are stepped by the table's size for the vertex type, not by list.SourceVertexStride.
    const int size = kModelSourceRecordSizes[list.VertexType];
    // Validates every bone byte of every vertex first, so an index of BoneCount or more rejects
    // the list before anything is written.
    for (int v = 0; v < list.VertexCount; v++)
        for (int k = 0; k < layout.BoneCount; k++)
            if (BoneByte(records + size_t(v) * size, layout, k) >= list.BoneCount)
                return -1;
    const uint8_t *record = records;
    for (int v = 0; v < list.VertexCount; v++, record += size) {
        // Copies BoneCount floats: 16 bytes for four bones, 32 for eight.
        std::memcpy(weights, record + layout.Weights, sizeof(float) * size_t(layout.BoneCount));
        for (int k = 0; k < layout.BoneCount; k++)
            bones[k] = palette[BoneByte(record, layout, k)];
        VEC3F position, normal;
        NMD_SkinVertex(bones, weights, layout.BoneCount, useDouble,
                       positions != nullptr ? positions[v] : ReadVec3(record + layout.Position),
                       ReadVec3(record + layout.Normal), &position, &normal);
        uint8_t *at = out + size_t(v) * size_t(stride);
        std::memcpy(at, &position, 12);
        std::memcpy(at + 12, &normal, 12);
    }
    return 0;
}

int NMD_InstanceMatrixSources(const MODEL_HANDLE_DATA &model, const MODELBASE_TRILIST &list, const MODEL_FRAME &frame,
                              int sources[kModelMaxTriListBones])
{
    const MODELBASE_HANDLE_DATA &base = *model.ModelBase;
    if (model.InstanceMatrices == nullptr || base.InstanceMatrixCount <= 0)
        return -1;
    if (list.VertexType == MODEL_VERTEX_RIGID) {
        // A rigid list uses one matrix, the frame's own, found at InstanceFrameMatrixStart plus
        // the frame's index in model.Frames.
        sources[0] = base.InstanceFrameMatrixStart + int(&frame - model.Frames);
        return sources[0] >= 0 && sources[0] < base.InstanceMatrixCount ? 1 : -1;
    }
    const MODEL_FRAME_MATRIX *palette[kModelMaxTriListBones];
    if (NMD_GatherPalette(list, frame, palette) != 0)
        return -1;
    for (int j = 0; j < list.BoneCount; j++) {
        // The cast back to MODEL_SKIN_BONE works because Matrix is that record's only member, so
        // the difference is the bone's slot in SkinBones.
        const int64_t b = reinterpret_cast<const MODEL_SKIN_BONE *>(palette[j]) - model.SkinBones;
        if (b < 0 || b >= base.InstanceMatrixCount)
            return -1;
        sources[j] = int(b);
    }
    // Returns the number of sources, which is 0 for a list without bones.
    return list.BoneCount;
}

namespace {

bool RowScales(double squaredLength)
{
    // The tolerance applies to the squared length after it is converted to float. A uniform scale
    // of 1.01 gives 1.0201, which counts as scaling; 1.0004 gives about 1.0008, which does not.
    const float length = float(squaredLength);
    return length < 0.999f || double(length) > 1.001;
}

}  // namespace

// Returns 1 at the first row of any matrix's 3x3 part that fails RowScales, and 0 for a count of
// 0.
int NMD_MatricesScale(const MODEL_FRAME_MATRIX *const *matrices, int count, int useDouble)
{
    for (int i = 0; i < count; i++) {
        for (int r = 0; r < 3; r++) {
            double length;
            if (useDouble) {
                const double *row = matrices[i]->D.m[r];
                length = row[0] * row[0] + row[1] * row[1] + row[2] * row[2];
            } else {
                const float *row = matrices[i]->F.m[r];
                length = row[0] * row[0] + row[1] * row[1] + row[2] * row[2];
            }
            if (RowScales(length))
                return 1;
        }
    }
    return 0;
}

int NMD_Mat4FScales(const MAT4F &matrix)
{
    for (int r = 0; r < 3; r++) {
        // Sums m[0][r], m[1][r] and m[2][r], the transposed index order of NMD_MatricesScale's
        // rows, so this tests the column lengths of the upper 3x3.
        const float length = matrix.m[0][r] * matrix.m[0][r] + matrix.m[1][r] * matrix.m[1][r] +
                             matrix.m[2][r] * matrix.m[2][r];
        if (RowScales(length))
            return 1;
    }
    return 0;
}

}  // namespace Nimbal
