// CPU skinning: the weight rules of one vertex in both precisions, whole lists of each skinned
// type from their source records, refused bone indices, the skinning of an instance of an
// instanced base by its block's copies of the bones, and the scale test.
#include "NmModelSkin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

using namespace Nimbal;

namespace {

// Bone b: translation (10^b, 0, 0), linear part scaled by scale.
MODEL_FRAME_MATRIX Bone(int b, float scale = 1.0f, int useDouble = 0)
{
    MODEL_FRAME_MATRIX m = {};
    float t = 1.0f;
    for (int i = 0; i < b; i++)
        t *= 10.0f;
    if (useDouble) {
        m.D.m[0][0] = m.D.m[1][1] = m.D.m[2][2] = scale;
        m.D.m[0][3] = t;
    } else {
        m.F.m[0][0] = m.F.m[1][1] = m.F.m[2][2] = scale;
        m.F.m[0][3] = t;
    }
    return m;
}

TEST(ModelSkin, WeightsFollowTheExactOneAndZeroRulesInBothPrecisions)
{
    struct Case
    {
        float Weights[4];
        float X;                        // the position x of (0, 0, 0) after the blend
    };
    // Bones translate by 1, 10, 100, 1000; bone 1 holds a NaN that only a read would show.
    const Case cases[] = {
        {{1.0f, 0.5f, 0, 0}, 1.0f},     // the first bone alone
        {{0.5f, 0, 0.5f, 0}, 50.5f},    // bones 0 and 2
        {{0.25f, 0, 0, 0.5f}, 500.25f}, // not normalised
    };
    for (int useDouble = 0; useDouble < 2; useDouble++) {
        MODEL_FRAME_MATRIX bones[4] = {Bone(0, 1, useDouble), Bone(1, 1, useDouble), Bone(2, 1, useDouble),
                                       Bone(3, 1, useDouble)};
        if (useDouble)
            bones[1].D.m[0][3] = NAN;
        else
            bones[1].F.m[0][3] = NAN;
        const MODEL_FRAME_MATRIX *pointers[4] = {&bones[0], &bones[1], &bones[2], &bones[3]};
        for (const Case &c : cases) {
            VEC3F position, normal;
            NMD_SkinVertex(pointers, c.Weights, 4, useDouble, {0, 0, 0}, {0, 1, 0}, &position, &normal);
            EXPECT_FLOAT_EQ(position.x, c.X) << useDouble << " " << c.Weights[0];
            EXPECT_FLOAT_EQ(normal.y, c.Weights[0] == 1.0f ? 1.0f : c.Weights[0] + c.Weights[2] + c.Weights[3]);
        }
    }
}

struct SkinFixture
{
    MODELBASE_FRAME baseFrame = {};
    MODEL_FRAME frame = {};
    std::vector<MODEL_SKIN_BONE> bones;
    std::vector<MODEL_SKIN_BONE *> pointers;
    explicit SkinFixture(int count)
    {
        bones.resize(size_t(count));
        for (int b = 0; b < count; b++)
            bones[size_t(b)].Matrix = Bone(b);
        for (MODEL_SKIN_BONE &bone : bones)
            pointers.push_back(&bone);
        baseFrame.SkinBoneCount = count;
        frame.BaseFrame = &baseFrame;
        frame.SkinBoneMatrices = pointers.data();
    }
};

TEST(ModelSkin, ListsOfEachTypeSkinFromTheirRecordsAndRefuseBadBones)
{
    SkinFixture fixture(4);
    MODELBASE_TRILIST list = {};
    list.VertexCount = 1;
    list.BoneCount = 2;
    list.BoneIndices[0] = 3;
    list.BoneIndices[1] = 1;
    alignas(16) uint8_t records[64] = {};
    uint8_t out[32] = {};
    auto position = [&] {
        float x;
        std::memcpy(&x, out, 4);
        return x;
    };

    // Four bones: palette byte 1 is skin bone 1 (x + 10), weight 1.
    list.VertexType = MODEL_VERTEX_4BONE;
    const float one[4] = {1, 0, 0, 0};
    std::memcpy(records, one, 16);
    records[44] = 1;
    ASSERT_EQ(NMD_SkinTriList(list, records, fixture.frame, 0, out, 32), 0);
    EXPECT_FLOAT_EQ(position(), 10.0f);
    // Eight bones: bytes 4-7 at 60; weights 0.5 on byte 0 (bone 1000) and on byte 4 (bone 10).
    list.VertexType = MODEL_VERTEX_8BONE;
    std::memset(records, 0, sizeof records);
    const float halves[8] = {0.5f, 0, 0, 0, 0.5f, 0, 0, 0};
    std::memcpy(records, halves, 32);
    records[60] = 1;
    ASSERT_EQ(NMD_SkinTriList(list, records, fixture.frame, 0, out, 32), 0);
    EXPECT_FLOAT_EQ(position(), 505.0f);
    // A byte past the palette writes nothing.
    records[61] = 2;
    std::memset(out, 0, sizeof out);
    EXPECT_EQ(NMD_SkinTriList(list, records, fixture.frame, 0, out, 32), -1);
    EXPECT_EQ(position(), 0.0f);
    // A palette entry past the frame's bones.
    records[61] = 0;
    list.BoneIndices[1] = 4;
    EXPECT_EQ(NMD_SkinTriList(list, records, fixture.frame, 0, out, 32), -1);

    // Free bone count: (2, 0.5), (-1, ...) ends the vertex whatever follows.
    list.VertexType = MODEL_VERTEX_FREEBONE;
    list.MaxBoneWeights = 3;
    list.SourceVertexStride = 56;
    std::memset(records, 0, sizeof records);
    const int32_t entries[6] = {2, 0, -1, 0, 9, 0};
    std::memcpy(records + 32, entries, sizeof entries);
    const float half = 0.5f;
    std::memcpy(records + 36, &half, 4);
    ASSERT_EQ(NMD_SkinTriList(list, records, fixture.frame, 0, out, 32), 0);
    EXPECT_FLOAT_EQ(position(), 50.0f);
    const int32_t past = 4;
    std::memcpy(records + 32, &past, 4);
    EXPECT_EQ(NMD_SkinTriList(list, records, fixture.frame, 0, out, 32), -1);
}

TEST(ModelSkin, AnInstanceSkinsByItsBlocksCopiesOfTheBones)
{
    // The model's skin bones 0-2; the frame uses bones 2 and 0 (in that order), and each
    // instance's block holds a copy of every skin bone: instance i's copy of bone k moves x by
    // 100 (i + 1) + k and scales by 1 + i.
    SkinFixture fixture(3);
    MODEL_SKIN_BONE *frameBones[2] = {&fixture.bones[2], &fixture.bones[0]};
    fixture.frame.SkinBoneMatrices = frameBones;
    fixture.baseFrame.SkinBoneCount = 2;
    MODELBASE_HANDLE_DATA base = {};
    base.InstanceMatrixCount = 3;
    MODEL_HANDLE_DATA model = {};
    model.ModelBase = &base;
    model.SkinBones = fixture.bones.data();
    model.InstanceCount = 2;
    std::vector<MAT34F> blocks(6, MAT34F{});
    for (int i = 0; i < 2; i++)
        for (int k = 0; k < 3; k++) {
            MAT34F &m = blocks[size_t(3 * i + k)];
            m.m[0][0] = m.m[1][1] = m.m[2][2] = float(1 + i);
            m.m[0][3] = float(100 * (i + 1) + k);
        }
    model.InstanceMatrices = blocks.data();

    // One vertex at x = 1 on frame bone 0 (skin bone 2): the four-bone list through its palette
    // entry 0, the free-bone list directly.
    MODELBASE_TRILIST four = {};
    four.VertexType = MODEL_VERTEX_4BONE;
    four.VertexCount = 1;
    four.BoneCount = 1;
    four.BoneIndices[0] = 0;
    alignas(16) uint8_t fourRecord[48] = {};
    const float one = 1.0f;
    std::memcpy(fourRecord, &one, 4);
    std::memcpy(fourRecord + 16, &one, 4);
    MODELBASE_TRILIST free = {};
    free.VertexType = MODEL_VERTEX_FREEBONE;
    free.VertexCount = 1;
    free.MaxBoneWeights = 2;
    free.SourceVertexStride = 48;
    alignas(16) uint8_t freeRecord[48] = {};
    std::memcpy(freeRecord, &one, 4);
    const int32_t entries[4] = {0, 0, -1, 0};
    std::memcpy(freeRecord + 32, entries, sizeof entries);
    std::memcpy(freeRecord + 36, &one, 4);

    for (const auto &[list, records] : {std::pair{&four, fourRecord}, std::pair{&free, freeRecord}}) {
        SCOPED_TRACE(list->VertexType);
        for (int i = 0; i < 2; i++) {
            uint8_t out[32] = {};
            ASSERT_EQ(NMD_SkinTriListForInstance(model, i, *list, records, nullptr, fixture.frame, out, 32), 0);
            float x;
            std::memcpy(&x, out, 4);
            EXPECT_FLOAT_EQ(x, float(1 + i) + float(100 * (i + 1) + 2)) << i;
            EXPECT_EQ(NMD_InstanceBonesScale(model, i, *list, fixture.frame), i) << i;
        }
        // Refusals write nothing: an instance past the count, a bone without a copy in the
        // blocks (-2), a bone the frame lacks (-1).
        uint8_t out[32] = {};
        EXPECT_EQ(NMD_SkinTriListForInstance(model, 2, *list, records, nullptr, fixture.frame, out, 32), -2);
        MODEL_SKIN_BONE stranger = {};
        frameBones[0] = &stranger;
        EXPECT_EQ(NMD_SkinTriListForInstance(model, 0, *list, records, nullptr, fixture.frame, out, 32), -2);
        frameBones[0] = &fixture.bones[2];
        fixture.baseFrame.SkinBoneCount = 0;
        EXPECT_EQ(NMD_SkinTriListForInstance(model, 0, *list, records, nullptr, fixture.frame, out, 32), -1);
        fixture.baseFrame.SkinBoneCount = 2;
        EXPECT_EQ(std::count(out, out + 32, 0), 32);
    }
    MODELBASE_TRILIST rigid = {};
    uint8_t out[32] = {};
    EXPECT_EQ(NMD_SkinTriListForInstance(model, 0, rigid, fourRecord, nullptr, fixture.frame, out, 32), -1);
}

TEST(ModelSkin, ScaleTestFlagsRowsOutsideTheTolerance)
{
    struct Case
    {
        float Scale;
        int Flag;
    };
    const Case cases[] = {{1.0f, 0}, {1.0004f, 0}, {2.0f, 1}, {0.999f, 1}, {1.0006f, 1}};
    for (const Case &c : cases) {
        for (int useDouble = 0; useDouble < 2; useDouble++) {
            const MODEL_FRAME_MATRIX bones[2] = {Bone(0, 1, useDouble), Bone(1, c.Scale, useDouble)};
            const MODEL_FRAME_MATRIX *pointers[2] = {&bones[0], &bones[1]};
            EXPECT_EQ(NMD_MatricesScale(pointers, 2, useDouble), c.Flag) << c.Scale << " " << useDouble;
        }
        MAT4F world = {};
        world.m[0][0] = world.m[1][1] = c.Scale;
        world.m[2][2] = world.m[3][3] = 1.0f;
        EXPECT_EQ(NMD_Mat4FScales(world), c.Flag) << c.Scale;
    }
    MODEL_FRAME_MATRIX scaled = Bone(0, 2.0f);
    const MODEL_FRAME_MATRIX *pointer = &scaled;
    VEC3F position, normal;
    const float weight = 1.0f;
    NMD_SkinVertex(&pointer, &weight, 1, 0, {0, 0, 0}, {0, 1, 0}, &position, &normal);
    EXPECT_FLOAT_EQ(normal.y, 2.0f);
}

}  // namespace
