// Direct3D 11 model vertex buffers on the recording device: the vertex layout and its writer,
// the packing of a base's tri-lists into shared buffers uploaded once each, instance copies,
// CPU-skinned lists in the rigid group, refusals, a failed creation, the release round trip
// with a model's own buffers, and the shape writing through the back end's work buffer.
#include "NmModelD3D11.h"

#include "NmHandle.h"
#include "NmMemory.h"
#include "NmRecordingD3D11Device.h"
#include "NmTestLog.h"
#include "NmTestModels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

// Reads a T at a byte offset through memcpy, so the offset needs no alignment for T.
template <typename T>
T At(const uint8_t *bytes, size_t offset)
{
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

TEST(ModelD3D11Layout, StridesAndKindsFollowTheLayoutTable)
{
    // Rows are without and with tangents, columns the four layout kinds. Tangent and binormal add
    // 24 bytes (88 - 64), and kinds 1 and 2 add 20 and 40 bytes of bone bytes and weights.
    const int strides[2][4] = {{64, 84, 104, 64}, {88, 108, 128, 88}};
    for (int tangent = 0; tangent < 2; tangent++)
        for (int kind = 0; kind < 4; kind++)
            EXPECT_EQ(NMD_D3D11_GetVertexStride(tangent, kind), strides[tangent][kind]) << tangent << kind;
    // Each row holds the two arguments and the kind expected; a first argument of 4 maps to -1.
    const int kinds[][3] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 1}, {2, 1, 2}, {3, 0, 0}, {3, 1, 0}, {4, 0, -1}};
    for (const auto &kind : kinds)
        EXPECT_EQ(NMD_D3D11_LayoutKind(kind[0], kind[1]), kind[2]) << kind[0] << kind[1];
}

TEST(ModelD3D11Layout, WriteVertexSwapsColoursFallsBackOnSetsAndInterleavesBones)
{
    const float position[3] = {1, 2, 3}, normal[3] = {0, 0, 1}, tangent[3] = {1, 0, 0}, binormal[3] = {0, 1, 0};
    const uint8_t diffuse[4] = {0x20, 0x40, 0xFF, 0x80}, specular[4] = {1, 2, 3, 4};
    const float uv[2] = {0.25f, 0.75f};
    const uint8_t bones0[4] = {1, 2, 3, 85}, bones1[4] = {4, 5, 6, 7};
    const float weights0[4] = {0.5f, 0.25f, 0.125f, 0.125f}, weights1[4] = {0, 0, 0, 1};

    uint8_t vertex[128] = {};
    uint8_t *out = vertex;
    NMD_D3D11_WriteVertex(out, position, normal, diffuse, specular, nullptr, nullptr, tangent, binormal, bones0,
                          weights0, bones1, weights1);
    // The writer advances out by the bytes it wrote. 64 for position, normal, colours and two
    // texture slots, plus 24 for tangent and binormal, plus 40 for two bone sets, gives 128.
    EXPECT_EQ(out - vertex, 128);
    // Colours have their first and third bytes swapped: diffuse 20 40 FF 80 becomes FF 40 20 80,
    // and specular 1 2 3 4 becomes 3 2 1 4.
    const uint8_t colors[8] = {0xFF, 0x40, 0x20, 0x80, 3, 2, 1, 4};
    EXPECT_EQ(std::memcmp(vertex + 24, colors, 8), 0);
    // With no texture sets, each of the two 16-byte slots holds 0, 0, 1, 1.
    const float noSets[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    EXPECT_EQ(std::memcmp(vertex + 32, noSets, 32), 0);
    EXPECT_EQ(At<float>(vertex, 64), 1.0f);     // tangent x
    EXPECT_EQ(At<float>(vertex, 80), 1.0f);     // binormal y
    // Bone bytes are multiplied by three, so 1, 2, 3, 85 become 3, 6, 9, 255 and 4 to 7 become 12
    // to 21. Each set's four weights follow its four bytes, which puts weights1[3] at 108 + 4 + 12
    // = 124.
    const uint8_t first[4] = {3, 6, 9, 255}, second[4] = {12, 15, 18, 21};
    EXPECT_EQ(std::memcmp(vertex + 88, first, 4), 0);
    EXPECT_EQ(At<float>(vertex, 92), 0.5f);
    EXPECT_EQ(std::memcmp(vertex + 108, second, 4), 0);
    EXPECT_EQ(At<float>(vertex, 124), 1.0f);

    // One set fills both slots; a rigid vertex without tangents ends after them.
    out = vertex;
    NMD_D3D11_WriteVertex(out, position, normal, diffuse, specular, uv, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr);
    EXPECT_EQ(out - vertex, 64);
    const float oneSet[8] = {0.25f, 0.75f, 1, 1, 0.25f, 0.75f, 1, 1};
    EXPECT_EQ(std::memcmp(vertex + 32, oneSet, 32), 0);
}

// Each test gets a fresh model session and recording device. TearDown frees the base and model
// buffers, ends the back end, and then requires that the device holds no live object.
class ModelD3D11BufferTest : public testing::Test
{
protected:
    void TearDown() override
    {
        if (base_ >= 0) {
            EXPECT_EQ(NMD_Backend_FreeBaseVertexBuffers_D3D11(base_), 0);
        }
        for (int model : models_)
            NMD_Backend_FreeVertexBuffers_D3D11(model);
        NMD_Backend_Terminate_D3D11();
        EXPECT_EQ(device_->LiveObjects(), 0);
        // The device is released before the session that was made before it.
        device_.reset();
        session_.reset();
    }

    int MakeBase(const std::vector<TestMeshSpec> &meshes, const std::vector<TestListSpec> &lists, int instanced = 0,
                 int capacity = 4, int shapes = 0)
    {
        // Keeps the base handle in base_ for TearDown. indices_ is handed to the builder by
        // reference and lives as long as the fixture.
        return base_ = MakeTestListBase(meshes, lists, indices_, instanced, capacity, shapes);
    }
    static const uint8_t *VertexBytes(const MODELBASE_VERTEXBUFFER *record)
    {
        return RecordingD3D11_BufferBytes(NMD_D3D11_BufferDevice(record)->VertexBuffer, nullptr);
    }
    static const uint16_t *IndexWords(const MODELBASE_VERTEXBUFFER *record)
    {
        return reinterpret_cast<const uint16_t *>(
            RecordingD3D11_BufferBytes(NMD_D3D11_BufferDevice(record)->IndexBuffer, nullptr));
    }
    // Gives the first-buffer slot for a layout kind and tangent flag. Kind 0 without tangents is
    // slot 2; kind 2 with tangents is (2 * 2 + 1) * 9 + 2 = 47.
    static int Group(int kind, int tangent) { return (kind * 2 + tangent) * 9 + 2; }

    std::optional<ModelSession> session_{std::in_place};
    std::optional<RecordingD3D11Device> device_{std::in_place};
    int base_ = -1;
    std::vector<int> models_;
    std::vector<std::vector<uint16_t>> indices_;
};

TEST_F(ModelD3D11BufferTest, ListsGoIntoTheirGroupsAndAreUploadedOnceABuffer)
{
    TestListSpec rigid, eight, free;
    rigid.TexCoords = 3;
    eight.BoneCount = 4;
    eight.BoneByte = 3;
    MakeBase({{0}, {1, MODEL_VERTEX_8BONE}, {0, MODEL_VERTEX_FREEBONE}}, {rigid, eight, free});
    MODELBASE_HANDLE_DATA *base = TestModelBase(base_);
    // The free-bone list's source vertices are read 32 bytes apart.
    base->TriLists[2].SourceVertexStride = 32;
    // Vertex 1's stored bytes 0x20, 0x40, 0xFF, 0x80 (vertices are the mesh's stride apart).
    const MODELBASE_MESH &rigidMesh = base->Meshes[0];
    reinterpret_cast<MODELBASE_MESH_VERTEX *>(reinterpret_cast<uint8_t *>(rigidMesh.Vertices) + rigidMesh.VertexStride)
        ->Diffuse = 0x80FF4020u;
    ASSERT_EQ(NMD_Backend_SetupBaseVertexBuffers_D3D11(base_, 1, 0), 0);
    EXPECT_EQ(base->VertexBuffersSetUp, 1);

    const MODELBASE_TRILIST &r = base->TriLists[0], &e = base->TriLists[1], &f = base->TriLists[2];
    ASSERT_NE(r.BufferSet, nullptr);
    ASSERT_NE(e.BufferSet, nullptr);
    EXPECT_EQ(base->VertexBufferFirst[Group(0, 0)], r.BufferSet);
    EXPECT_EQ(base->VertexBufferFirst[Group(2, 1)], e.BufferSet);
    EXPECT_EQ(f.BufferSet, r.BufferSet) << "the CPU-skinned list shares the rigid group";
    // The free-bone list's vertices follow the rigid list's four in the shared buffer, hence
    // BaseVertex 4.
    EXPECT_EQ(f.BaseVertex, 4u);
    EXPECT_EQ(r.BufferSet->VertexStride, 64u);
    EXPECT_EQ(e.BufferSet->VertexStride, 128u);
    EXPECT_EQ(base->VertexBufferCount, 2);
    // Two buffers, each uploaded once for vertices and once for indices, make four uploads.
    // Afterwards no record keeps a CPU copy.
    EXPECT_EQ(device_->Count("UpdateSubresource"), 4);
    for (int group = 0; group < kModelVertexGroups; group++)
        for (const MODELBASE_VERTEXBUFFER *record = base->VertexBufferFirst[group]; record != nullptr;
             record = record->Next) {
            EXPECT_EQ(record->VertexData, nullptr);
            EXPECT_EQ(record->IndexData, nullptr);
        }

    const uint8_t *rigidBytes = VertexBytes(r.BufferSet);
    const uint8_t swapped[4] = {0xFF, 0x40, 0x20, 0x80};
    // Vertex 1 starts 64 bytes in, and its diffuse colour sits 24 bytes after that with the first
    // and third bytes swapped.
    EXPECT_EQ(std::memcmp(rigidBytes + 64 + 24, swapped, 4), 0);
    const float sets[8] = {1, 1, 1, 1, 1, 2, 1, 1};     // vertex 1's sets 0 and 1 of three
    EXPECT_EQ(std::memcmp(rigidBytes + 64 + 32, sets, 32), 0);
    // Vertex 2 of the free-bone list is vertex 4 + 2 = 6 of the shared buffer; its normal's z sits
    // at byte 20.
    EXPECT_EQ(At<float>(rigidBytes, 64 * 6), 2.0f) << "the free-bone list's source position";
    EXPECT_EQ(At<float>(rigidBytes, 64 * 6 + 20), 1.0f) << "with the frame's normal";

    // Vertex 2 of the eight-bone list, at 128 bytes a vertex.
    const uint8_t *eightBytes = VertexBytes(e.BufferSet) + 128 * 2;
    EXPECT_EQ(At<float>(eightBytes, 0), 2.0f);
    EXPECT_EQ(At<float>(eightBytes, 64), 1.0f);    // tangent after the texture sets
    EXPECT_EQ(eightBytes[88], 9);                  // bone 3, three registers each
    EXPECT_EQ(At<float>(eightBytes, 92), 0.75f);
    EXPECT_EQ(At<float>(eightBytes, 96), 0.25f);

    // The free-bone list's indices run 0 to 3 as stored, without its BaseVertex of 4 added.
    const uint16_t *words = IndexWords(f.BufferSet);
    for (int k = 0; k < 6; k++)
        EXPECT_EQ(words[f.StartIndex + k], uint16_t(k % 4)) << k;
}

TEST_F(ModelD3D11BufferTest, InstancedListsHoldOneCopyAnInstanceWithTheirOwnBones)
{
    TestListSpec rigid, skinned;
    rigid.Vertices = 10;
    skinned.BoneCount = 2;
    skinned.BoneByte = 1;
    MakeBase({{0}, {0, MODEL_VERTEX_4BONE}}, {rigid, skinned}, 1, 4);
    ASSERT_EQ(NMD_Backend_SetupBaseVertexBuffers_D3D11(base_, 1, 0), 0);
    MODELBASE_HANDLE_DATA *base = TestModelBase(base_);
    const MODELBASE_TRILIST &r = base->TriLists[0], &s = base->TriLists[1];
    ASSERT_EQ(r.BufferSet, s.BufferSet);
    EXPECT_EQ(r.BufferSet->VertexStride, 84u);
    // With capacity 4 the base holds four copies of each list: 4 x 10 rigid vertices and then 4 x
    // 4 skinned ones make 56, all at the 84-byte stride.
    EXPECT_EQ(r.BufferSet->VertexCount, 56);
    const uint8_t *bytes = VertexBytes(r.BufferSet);
    // Rigid copy 2: bone 6 (copy 2's matrix), weight 1.
    EXPECT_EQ(bytes[84 * 20 + 64], 6);
    EXPECT_EQ(At<float>(bytes, 84 * 20 + 68), 1.0f);
    // Skinned copy 3: bone 1 + 3 copies of two bones, three registers each.
    EXPECT_EQ(bytes[84 * (40 + 12) + 64], 3 * (1 + 3 * 2));
    const uint16_t *words = IndexWords(r.BufferSet);
    // There are six indices a copy. Copy 3's first index is 3 x 4 = 12, counted from the skinned
    // block's first vertex.
    EXPECT_EQ(words[s.StartIndex + 6 * 3], uint16_t(12));
}

TEST_F(ModelD3D11BufferTest, ListsPastTheLimitsAreRefusedWithALogLine)
{
    // The shared helper runs each over-limit case through this back end's setup and free
    // functions, logging to the named file.
    ExpectListsPastTheLimitsRefused(TestListLimitCases(), NMD_Backend_SetupBaseVertexBuffers_D3D11,
                                    NMD_Backend_FreeBaseVertexBuffers_D3D11, L"ModelD3D11BufferLog.txt");
}

TEST_F(ModelD3D11BufferTest, AFailedCreationLeavesNothing)
{
    MakeBase({{0}, {0, MODEL_VERTEX_4BONE}}, {{}, {}});
    // CreateBuffer on the recording device is made to fail with E_OUTOFMEMORY.
    device_->Result("CreateBuffer", E_OUTOFMEMORY);
    EXPECT_EQ(NMD_Backend_SetupBaseVertexBuffers_D3D11(base_, 1, 0), -1);
    MODELBASE_HANDLE_DATA *base = TestModelBase(base_);
    // The failed setup undoes all of it: no flag, no count, no group lists, no list pointer and no
    // live device object.
    EXPECT_EQ(base->VertexBuffersSetUp, 0);
    EXPECT_EQ(base->VertexBufferCount, 0);
    for (int group = 0; group < kModelVertexGroups; group++)
        EXPECT_EQ(base->VertexBufferFirst[group], nullptr);
    EXPECT_EQ(base->TriLists[0].BufferSet, nullptr);
    EXPECT_EQ(device_->LiveObjects(), 0);
}

TEST_F(ModelD3D11BufferTest, ReleaseAndSetUpRoundTripWithTheOwnBuffersOfShapeMeshes)
{
    TestListSpec free;
    MakeBase({{0}, {0, MODEL_VERTEX_FREEBONE}}, {{}, free}, 0, 4, 1);
    MODELBASE_HANDLE_DATA *base = TestModelBase(base_);
    base->TriLists[1].SourceVertexStride = 32;
    // Both meshes use shape vertices, so the model gets per-list data of its own on top of the
    // shared base buffers.
    base->Meshes[0].UseShapeVertices = base->Meshes[1].UseShapeVertices = 1;
    const int model = MakeTestModel(base_);
    models_.push_back(model);
    ASSERT_EQ(NMD_Backend_SetupBaseVertexBuffers_D3D11(base_, 1, 0), 0);
    ASSERT_EQ(NMD_Backend_SetupVertexBuffers_D3D11(model, 0), 0);
    MODEL_HANDLE_DATA *record = TestModel(model);
    // The rigid list gets its own vertex buffer; the free-bone list gets packed positions instead.
    EXPECT_NE(record->TriLists[0].Buffers->VertexBuffer, nullptr);
    EXPECT_EQ(record->TriLists[0].Buffers->ShapePositions, nullptr);
    EXPECT_EQ(record->TriLists[1].Buffers->VertexBuffer, nullptr);
    EXPECT_NE(record->TriLists[1].Buffers->ShapePositions, nullptr);
    // Both the model and its frame 0 are marked for a shape update.
    EXPECT_EQ(record->ShapeUpdateNeeded, 1);
    EXPECT_EQ(record->Frames[0].ShapeUpdateNeeded, 1);

    device_->Clear();
    EXPECT_EQ(NMD_Backend_SetupBaseVertexBuffers_D3D11(base_, 1, 0), 0);
    EXPECT_EQ(NMD_Backend_SetupVertexBuffers_D3D11(model, 0), 0);
    EXPECT_EQ(device_->Count("CreateBuffer"), 0) << "set up already: nothing is made again";

    // Freeing the base and the model returns everything to the device, leaving no live object.
    EXPECT_EQ(NMD_Backend_FreeBaseVertexBuffers_D3D11(base_), 0);
    EXPECT_EQ(NMD_Backend_FreeVertexBuffers_D3D11(model), 0);
    EXPECT_EQ(record->TriLists[0].Buffers->VertexBuffer, nullptr);
    EXPECT_EQ(record->TriLists[1].Buffers->ShapePositions, nullptr);
    EXPECT_EQ(base->TriLists[0].BufferSet, nullptr);
    EXPECT_EQ(device_->LiveObjects(), 0);

    // With the second argument 0, the setup still builds buffers but leaves VertexBufferSetupFlag
    // at 0.
    ASSERT_EQ(NMD_Backend_SetupBaseVertexBuffers_D3D11(base_, 0, 0), 0);
    EXPECT_EQ(base->VertexBufferSetupFlag, 0);
    EXPECT_NE(base->TriLists[0].BufferSet, nullptr);
    // Handle -1 is refused by the model setup and by both frees.
    EXPECT_EQ(NMD_Backend_SetupVertexBuffers_D3D11(-1, 0), -1);
    EXPECT_EQ(NMD_Backend_FreeBaseVertexBuffers_D3D11(-1), -1);
    EXPECT_EQ(NMD_Backend_FreeVertexBuffers_D3D11(-1), -1);
}

TEST_F(ModelD3D11BufferTest, ShapeMeshesAreComposedInTheWorkBufferOrKeptAsPositions)
{
    TestListSpec rigid, free;
    rigid.TexCoords = 0;
    MakeBase({{0}, {0, MODEL_VERTEX_FREEBONE}}, {rigid, free}, 0, 4, 1);
    MODELBASE_HANDLE_DATA *base = TestModelBase(base_);
    base->TriLists[1].SourceVertexStride = 32;
    std::vector<float> positions;
    // Frame 0's positions put vertex j at (j, 0, 0), 12 bytes apart.
    for (int j = 0; j < 4; j++)
        positions.insert(positions.end(), {float(j), 0.0f, 0.0f});
    base->Frames[0].Positions = positions.data();
    base->Frames[0].PositionStride = 12;
    for (int m = 0; m < 2; m++) {
        base->Meshes[m].UseShapeVertices = 1;
        for (int j = 0; j < 4; j++)
            base->Meshes[m].Vertices[j].PositionIndex = uint32_t(j);
    }
    base->Meshes[0].Vertices[2].Diffuse = 0x04030201u;
    // One shape moving vertex 2 of each mesh by (0, 0, 5) at rate 0.5.
    MODELBASE_SHAPE_VERTEX moves[1] = {{2, {0, 0, 5}, {0, 0, 0}}};
    MODELBASE_SHAPE_MESH shapeMeshes[2] = {{&base->Meshes[0], 1, moves, 0}, {&base->Meshes[1], 1, moves, 0}};
    MODELBASE_SHAPE shape = {2, shapeMeshes};
    const int model = MakeTestModel(base_);
    models_.push_back(model);
    MODEL_HANDLE_DATA *record = TestModel(model);
    // Points frame 0's first shape slot at the shape with rate 0.5.
    record->Frames[0].Shapes[0] = {&shape, 1, 0.5f};
    ASSERT_EQ(NMD_Backend_SetupBaseVertexBuffers_D3D11(base_, 1, 0), 0);
    ASSERT_EQ(NMD_Backend_SetupVertexBuffers_D3D11(model, 0), 0);

    device_->Clear();
    EXPECT_EQ(NMD_Backend_SetupShapeVertices_D3D11(model), 0);
    // 256 + 16384 = 16640 is already a multiple of 16, so no rounding is added.
    EXPECT_EQ(ModelCommonBufferSize, 16640) << "64 x 4 bytes, 16 KiB more, to a multiple of 16";
    EXPECT_EQ(device_->Count("UpdateSubresource"), 1);
    const uint8_t *own = RecordingD3D11_BufferBytes(record->TriLists[0].Buffers->VertexBuffer, nullptr);
    // Vertex 2 moves from (2, 0, 0) by 0.5 x (0, 0, 5) to (2, 0, 2.5), written into the rigid
    // list's own buffer in one upload.
    EXPECT_EQ(At<float>(own, 64 * 2), 2.0f);
    EXPECT_EQ(At<float>(own, 64 * 2 + 8), 2.5f);
    // Diffuse 01 02 03 04 is stored with its first and third bytes swapped. With no texture sets,
    // both slots hold 0, 0, 1, 1.
    const uint8_t colors[4] = {3, 2, 1, 4};
    EXPECT_EQ(std::memcmp(own + 64 * 2 + 24, colors, 4), 0);
    const float noSets[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    EXPECT_EQ(std::memcmp(own + 64 * 2 + 32, noSets, 32), 0);
    // The free-bone list keeps only positions: vertex 2 moved like the rigid one, and vertex 3 is
    // untouched.
    const VEC3F *packed = record->TriLists[1].Buffers->ShapePositions;
    EXPECT_EQ(packed[2].x, 2.0f);
    EXPECT_EQ(packed[2].z, 2.5f);
    EXPECT_EQ(packed[3].z, 0.0f);

    device_->Clear();
    // The first composition cleared the update mark, so a second call uploads nothing.
    EXPECT_EQ(NMD_Backend_SetupShapeVertices_D3D11(model), 0);
    EXPECT_EQ(device_->Count("UpdateSubresource"), 0) << "nothing was due";
}

TEST(ModelD3D11WorkBuffer, GrowsByTheRequestAndSixteenKibibytesAndOnlyGrows)
{
    EXPECT_EQ(NMD_D3D11_CommonBufferSetup(100), 0);
    // 100 + 16384 = 16484, rounded up to a multiple of 16, gives 16496.
    EXPECT_EQ(ModelCommonBufferSize, 16496);
    void *first = ModelCommonBuffer;
    EXPECT_EQ(NMD_D3D11_CommonBufferSetup(16496), 0);
    // A request that fits keeps the same buffer, and a smaller one never shrinks it.
    EXPECT_EQ(ModelCommonBuffer, first);
    EXPECT_EQ(NMD_D3D11_CommonBufferSetup(50), 0);
    EXPECT_EQ(ModelCommonBufferSize, 16496);
    EXPECT_EQ(NMD_D3D11_CommonBufferSetup(16497), 0);
    // 16497 + 16384 = 32881, rounded up to 32896.
    EXPECT_EQ(ModelCommonBufferSize, 32896);
    {
        LogCapture log(L"ModelD3D11WorkBufferLog.txt");
        // A request too large to allocate fails, drops the buffer, zeroes the size and logs the
        // failure.
        EXPECT_EQ(NMD_D3D11_CommonBufferSetup(INT32_MAX), -1);
        EXPECT_EQ(ModelCommonBuffer, nullptr);
        EXPECT_EQ(ModelCommonBufferSize, 0);
        EXPECT_NE(log.Text().find("モデル処理用の汎用バッファの作成に失敗しました( サイズ"), std::string::npos);
    }
    // Ending the back end releases the work buffer and resets its size.
    NMD_Backend_Terminate_D3D11();
    EXPECT_EQ(ModelCommonBufferSize, 0);
}

}  // namespace
