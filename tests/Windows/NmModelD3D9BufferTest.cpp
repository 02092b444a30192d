// Direct3D 9 model vertex buffers on the recording device: the layout rules, the packing of a
// base's tri-lists into shared buffers with their instance copies, the fixed-function-only
// device, record splits, refused lists, a failure half-way and the release round trip.
#include "NmModelD3D9.h"

#include "NmHandle.h"
#include "NmMemory.h"
#include "NmRecordingD3D9Device.h"
#include "NmRecordingD3D9Vtbl.h"
#include "NmTestLog.h"
#include "NmTestModels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

TEST(ModelD3D9Layout, SizesFormatsAndGroupsFollowTheLayoutTable)
{
    struct Case
    {
        int Kind, Tangent, BaseSize;
    };
    // Each base size grows by 24 with a tangent and by 20 from one kind to the next: 32, 52 and 72
    // without a tangent, and 56, 76 and 96 with one.
    const Case cases[] = {{0, 0, 32}, {0, 1, 56}, {1, 0, 52}, {1, 1, 76}, {2, 0, 72}, {2, 1, 96}};
    for (const Case &c : cases) {
        EXPECT_EQ(NMD_D3D9_LayoutBaseSize(c.Kind, c.Tangent), c.BaseSize) << c.Kind << c.Tangent;
        // Three texture sets add 48 bytes, 16 per set, which are the four floats u, v, 1, 1 seen
        // in the fixed-function test.
        EXPECT_EQ(NMD_D3D9_VertexStride(c.Kind, c.Tangent, 3), c.BaseSize + 48);
        // Only kind 0 without a tangent has a flexible vertex format; every other layout gives 0
        // here.
        EXPECT_EQ(NMD_D3D9_GroupFVF(c.Kind, c.Tangent, 2), c.Kind == 0 && c.Tangent == 0 ? 0xA02D2u : 0u);
    }
    // The format of kind 0 also changes with the set count, checked here for no set and one set.
    EXPECT_EQ(NMD_D3D9_GroupFVF(0, 0, 0), 0xD2u);
    EXPECT_EQ(NMD_D3D9_GroupFVF(0, 0, 1), 0x201D2u);
    EXPECT_EQ(NMD_D3D9_VertexGroup(2, 1, 8), 53);
    EXPECT_EQ(NMD_D3D9_VertexGroup(1, 0, 2), 20);
    // Slot 1 maps to 2; the other values shown map to themselves.
    const int slots[][2] = {{0, 0}, {1, 2}, {2, 2}, {5, 5}, {8, 8}};
    for (const auto &slot : slots)
        EXPECT_EQ(NMD_D3D9_TexCoordSlot(slot[0]), slot[1]);
    // Pairs of arguments with the expected layout kind; kinds 3 and 7 give -1, meaning no layout.
    const int kinds[][3] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 1}, {2, 1, 2}, {3, 0, -1}, {7, 1, -1}};
    for (const auto &kind : kinds)
        EXPECT_EQ(NMD_D3D9_LayoutKind(kind[0], kind[1]), kind[2]) << kind[0];
}

using ListSpec = TestListSpec;

class ModelD3D9BufferTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The globals are saved here and restored in TearDown, so a test that lowers
        // ProgrammableShaderUse leaves the next test unchanged. Every test starts on the hardware
        // shader path with software off.
        savedShaders_ = ProgrammableShaderUse;
        savedHardware_ = D3D9HardwareShaders;
        savedSoftware_ = GraphicsScreenState.SoftwareRequested;
        GraphicsScreenState.SoftwareRequested = 0;
        D3D9HardwareShaders = 1;
        ProgrammableShaderUse = 1;
    }
    void TearDown() override
    {
        // A base is freed only if one was made, then every model is freed, and the recording
        // device must hold no live buffers.
        if (base_ >= 0) {
            EXPECT_EQ(NMD_Backend_FreeBaseVertexBuffers_D3D9(base_), 0);
        }
        for (int model : models_)
            NMD_Backend_FreeVertexBuffers_D3D9(model);
        EXPECT_EQ(RecordingD3D9_LiveBuffers(), 0);
        device_.reset();
        session_.reset();
        ProgrammableShaderUse = savedShaders_;
        D3D9HardwareShaders = savedHardware_;
        GraphicsScreenState.SoftwareRequested = savedSoftware_;
    }

    int MakeBase(const std::vector<TestMeshSpec> &meshes, const std::vector<ListSpec> &lists, int instanced = 0,
                 int capacity = 4, int shapes = 0)
    {
        // Stores the handle in base_ so that TearDown frees it.
        return base_ = MakeTestListBase(meshes, lists, indices_, instanced, capacity, shapes);
    }

    static const uint8_t *VertexBytes(const MODELBASE_VERTEXBUFFER *record)
    {
        // Returns the bytes the recording device holds for the record's vertex buffer, as written
        // at setup.
        return RecordingD3D9_BufferBytes(NMD_D3D9_BufferDevice(record)->VertexBuffer, nullptr);
    }
    static const uint16_t *IndexWords(const MODELBASE_VERTEXBUFFER *record)
    {
        return reinterpret_cast<const uint16_t *>(RecordingD3D9_BufferBytes(NMD_D3D9_BufferDevice(record)->IndexBuffer, nullptr));
    }
    template <typename T>
    static T At(const uint8_t *bytes, size_t offset)
    {
        T value;
        std::memcpy(&value, bytes + offset, sizeof value);
        return value;
    }

    std::optional<ModelSession> session_{std::in_place};
    std::optional<RecordingD3D9Device> device_{std::in_place};
    int base_ = -1;
    std::vector<int> models_;
    std::vector<std::vector<uint16_t>> indices_;
    int savedShaders_ = 0, savedHardware_ = 0, savedSoftware_ = 0;
};

TEST_F(ModelD3D9BufferTest, InstancedRigidListHoldsOneCopyPerInstanceWithItsOwnBone)
{
    ListSpec spec;
    spec.Vertices = 100;
    spec.Indices = 60;
    spec.Outline = 30;
    // One rigid list with four instance copies.
    MakeBase({{0}}, {spec}, 1, 4);
    ASSERT_EQ(NMD_Backend_SetupBaseVertexBuffers_D3D9(base_, 1, 0), 0);
    MODELBASE_HANDLE_DATA *base = TestModelBase(base_);
    const MODELBASE_TRILIST &list = base->TriLists[0];
    // The group of kind 1 without a tangent, with two sets, matching the stride 52 + 2 * 16 = 84
    // checked below.
    const int group = NMD_D3D9_VertexGroup(1, 0, 2);
    ASSERT_NE(list.BufferSet, nullptr);
    EXPECT_EQ(base->VertexBufferFirst[group], list.BufferSet);
    // Four copies of 100 vertices, and (60 + 30) * 4 = 360 indices.
    EXPECT_EQ(list.BufferSet->VertexCount, 400);
    EXPECT_EQ(list.BufferSet->IndexCount, 360);
    EXPECT_EQ(list.BufferSet->VertexStride, 84u);
    // All four copies' 60 main indices come first, so the outline indices start 4 * 60 = 240
    // later.
    EXPECT_EQ(list.OutlineStartIndex, list.StartIndex + 240);
    // One lock and unlock each for the vertex buffer and the index buffer.
    EXPECT_EQ(device_->Count("Unlock"), 2);

    const uint8_t *vertices = VertexBytes(list.BufferSet);
    // Copy 2 starts at vertex 2 * 100, and each vertex is 84 bytes.
    const size_t copy2 = 84u * 200;
    EXPECT_EQ(At<uint32_t>(vertices, copy2 + 12), 6u);               // bones 6, 0, 0, 0
    EXPECT_EQ(At<float>(vertices, copy2 + 16), 1.0f);
    EXPECT_EQ(At<float>(vertices, copy2 + 84 * 7), 7.0f);            // vertex 7's position x
    EXPECT_EQ(At<uint32_t>(vertices, 84 * 7 + 44), 0xFF000007u);     // its diffuse, copy 0
    EXPECT_EQ(At<float>(vertices, 84 * 7 + 52 + 16 + 4), 1.0f);      // set 1 repeats set 0's v
    const uint16_t *indices = IndexWords(list.BufferSet);
    // Copy 2's main indices sit 2 * 60 = 120 in and point 200 vertices further on, into copy 2's
    // vertices.
    for (int k = 0; k < 60; k++)
        ASSERT_EQ(indices[list.StartIndex + 120 + k], uint16_t(k % 100 + 200)) << k;
    // Copy 1's outline indices sit 30 in, continue the index pattern from 60 and are shifted by
    // 100 vertices.
    for (int k = 0; k < 30; k++)
        ASSERT_EQ(indices[list.OutlineStartIndex + 30 + k], uint16_t((60 + k) % 100 + 100)) << k;
}

TEST_F(ModelD3D9BufferTest, FixedFunctionDeviceKeepsOnlyRigidListsWithoutNormalMaps)
{
    // Turns off programmable shaders for this test only; TearDown restores the setting.
    ProgrammableShaderUse = 0;
    ListSpec rigid;
    rigid.TexCoords = 2;
    // Five meshes: rigid, four-bone, kind 1, free-bone and eight-bone; only the first list should
    // get a buffer.
    MakeBase({{0}, {0, MODEL_VERTEX_4BONE}, {1}, {0, MODEL_VERTEX_FREEBONE}, {0, MODEL_VERTEX_8BONE}},
             {rigid, {}, {}, {}, {}});
    ASSERT_EQ(NMD_Backend_SetupBaseVertexBuffers_D3D9(base_, 1, 0), 0);
    MODELBASE_HANDLE_DATA *base = TestModelBase(base_);
    EXPECT_EQ(base->VertexBuffersSetUp, 1);
    EXPECT_EQ(base->VertexBufferCount, 1);
    for (int i = 1; i < 5; i++)
        EXPECT_EQ(base->TriLists[i].BufferSet, nullptr) << i;
    const MODELBASE_TRILIST &list = base->TriLists[0];
    ASSERT_NE(list.BufferSet, nullptr);
    // The same format as GroupFVF(0, 0, 2) above, for the list's two sets.
    EXPECT_EQ(NMD_D3D9_BufferDevice(list.BufferSet)->FVF, 0xA02D2u);
    EXPECT_EQ(device_->Count("CreateVertexBuffer"), 1);
    // Vertex 3: position, normal from the frame, colours, two sets (u, v, 1, 1).
    const uint8_t *vertex = VertexBytes(list.BufferSet) + 64 * 3;
    // A stride of 64 = 32 + 2 * 16 puts vertex 3 at byte 192: position (3, 2, 3), then normal (0,
    // 0, 1).
    const float expected[] = {3, 2, 3, 0, 0, 1};
    for (int k = 0; k < 6; k++)
        EXPECT_EQ(At<float>(vertex, 4 * k), expected[k]) << k;
    // The diffuse colour and the second colour sit at bytes 24 and 28.
    EXPECT_EQ(At<uint32_t>(vertex, 24), 0xFF000003u);
    EXPECT_EQ(At<uint32_t>(vertex, 28), 0x80000003u);
    const float sets[] = {3, 1, 1, 1, 3, 2, 1, 1};
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(At<float>(vertex, 32 + 4 * k), sets[k]) << k;
}

TEST_F(ModelD3D9BufferTest, SkinnedListsWriteThreeTimesTheirBoneBytes)
{
    ListSpec skinned;
    // Twelve bones with bone byte 10; the layout writes three times that byte, 30.
    skinned.BoneCount = 12;
    skinned.BoneByte = 10;
    skinned.TexCoords = 0;
    MakeBase({{1, MODEL_VERTEX_4BONE}}, {skinned});
    ASSERT_EQ(NMD_Backend_SetupBaseVertexBuffers_D3D9(base_, 1, 0), 0);
    const MODELBASE_TRILIST &list = TestModelBase(base_)->TriLists[0];
    ASSERT_NE(list.BufferSet, nullptr);
    // Kind 1 with a tangent and no sets has a base size of 76.
    EXPECT_EQ(list.BufferSet->VertexStride, 76u);
    EXPECT_EQ(TestModelBase(base_)->VertexBufferFirst[NMD_D3D9_VertexGroup(1, 1, 0)], list.BufferSet);
    // Vertex 1, one stride in.
    const uint8_t *vertex = VertexBytes(list.BufferSet) + 76;
    EXPECT_EQ(vertex[12], 30);
    EXPECT_EQ(At<float>(vertex, 16), 0.75f);
    EXPECT_EQ(At<float>(vertex, 32), 1.0f);      // tangent
    EXPECT_EQ(At<float>(vertex, 64), 1.0f);      // normal z
}

TEST_F(ModelD3D9BufferTest, AGroupSplitsAtTheRecordLimitBetweenLists)
{
    ListSpec big;
    big.Vertices = 60000;
    big.Indices = 3;
    // Seven lists of 60000 vertices in one group: six fit one record at 360000 vertices, and the
    // seventh starts a second record.
    MakeBase(std::vector<TestMeshSpec>(7), std::vector<ListSpec>(7, big));
    ASSERT_EQ(NMD_Backend_SetupBaseVertexBuffers_D3D9(base_, 1, 0), 0);
    MODELBASE_HANDLE_DATA *base = TestModelBase(base_);
    const int group = NMD_D3D9_VertexGroup(0, 0, 2);
    EXPECT_EQ(base->VertexBufferGroupCounts[group], 2);
    // List 5 starts at 5 * 60000 in the first record. List 6 starts at 0 in the new record, which
    // is linked back to the first through Prev.
    EXPECT_EQ(base->TriLists[5].BaseVertex, 300000u);
    EXPECT_EQ(base->TriLists[6].BaseVertex, 0u);
    EXPECT_EQ(base->TriLists[6].StartIndex, 0);
    EXPECT_NE(base->TriLists[6].BufferSet, base->TriLists[5].BufferSet);
    EXPECT_EQ(base->TriLists[6].BufferSet->Prev, base->TriLists[5].BufferSet);
}

TEST_F(ModelD3D9BufferTest, ListsPastTheLimitsAreRefusedWithALogLine)
{
    // Direct3D 9 binds eight texture sets at the most; Direct3D 11 reads the first two of any.
    ListSpec sets9;
    sets9.TexCoords = 9;
    std::vector<TestListLimitCase> cases = TestListLimitCases();
    // The shared limit cases plus one that applies to Direct3D 9 alone.
    cases.push_back({"nine texture sets", MODEL_VERTEX_RIGID, 0, 1, sets9});
    ExpectListsPastTheLimitsRefused(cases, NMD_Backend_SetupBaseVertexBuffers_D3D9,
                                    NMD_Backend_FreeBaseVertexBuffers_D3D9, L"ModelD3D9BufferLog.txt");
}

TEST_F(ModelD3D9BufferTest, AFailureHalfWayLeavesNothing)
{
    MakeBase({{0}, {0, MODEL_VERTEX_4BONE}}, {{}, {}});
    // Index buffer creation fails after the first vertex buffer has been made.
    device_->Fail("CreateIndexBuffer", E_OUTOFMEMORY);
    // Setup returns -1 and must leave no record, group head or list buffer behind.
    EXPECT_EQ(NMD_Backend_SetupBaseVertexBuffers_D3D9(base_, 1, 0), -1);
    MODELBASE_HANDLE_DATA *base = TestModelBase(base_);
    EXPECT_EQ(base->VertexBuffersSetUp, 0);
    EXPECT_EQ(base->VertexBufferCount, 0);
    for (int group = 0; group < kModelVertexGroups; group++)
        EXPECT_EQ(base->VertexBufferFirst[group], nullptr);
    EXPECT_EQ(base->TriLists[0].BufferSet, nullptr);
    EXPECT_EQ(device_->Count("CreateVertexBuffer"), 1);
    EXPECT_EQ(device_->Count("Unlock"), 1);           // the locked vertex buffer, before its release
    EXPECT_EQ(RecordingD3D9_LiveBuffers(), 0);
}

TEST_F(ModelD3D9BufferTest, ReleaseAndSetUpRoundTripWithTheOwnBuffersOfShapeMeshes)
{
    MakeBase({{0}}, {{}});
    MODELBASE_HANDLE_DATA *base = TestModelBase(base_);
    // One shape on the frame and a mesh that uses shape vertices give the model its own vertex
    // buffer for list 0.
    base->Frames[0].ShapeCount = 1;
    base->Meshes[0].UseShapeVertices = 1;
    const int model = MakeTestModel(base_);
    models_.push_back(model);
    ASSERT_EQ(NMD_Backend_SetupBaseVertexBuffers_D3D9(base_, 1, 0), 0);
    ASSERT_EQ(NMD_Backend_SetupVertexBuffers_D3D9(model, 0), 0);
    MODEL_HANDLE_DATA *record = TestModel(model);
    void *own = record->TriLists[0].Buffers->VertexBuffer;
    ASSERT_NE(own, nullptr);
    // The own buffer holds 4 vertices of 64 bytes and is dynamic and write-only; the last test
    // rewrites it with a discarding lock.
    EXPECT_EQ(device_->LastValue("CreateVertexBuffer", 64u * 4), int64_t(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
    // Both the model and its frame are flagged for a shape update after setup.
    EXPECT_EQ(record->ShapeUpdateNeeded, 1);
    EXPECT_EQ(record->Frames[0].ShapeUpdateNeeded, 1);

    // Set up again: nothing happens; the own buffer is kept.
    device_->Clear();
    // A second setup finds everything in place and calls nothing on the device.
    EXPECT_EQ(NMD_Backend_SetupBaseVertexBuffers_D3D9(base_, 1, 0), 0);
    EXPECT_EQ(NMD_Backend_SetupVertexBuffers_D3D9(model, 0), 0);
    EXPECT_TRUE(device_->Calls.empty());

    EXPECT_EQ(NMD_Backend_FreeBaseVertexBuffers_D3D9(base_), 0);
    EXPECT_EQ(base->VertexBuffersSetUp, 0);
    EXPECT_EQ(base->TriLists[0].BufferSet, nullptr);
    // Freeing a second time still returns 0.
    EXPECT_EQ(NMD_Backend_FreeBaseVertexBuffers_D3D9(base_), 0);
    EXPECT_EQ(NMD_Backend_FreeVertexBuffers_D3D9(model), 0);
    EXPECT_EQ(record->TriLists[0].Buffers->VertexBuffer, nullptr);
    EXPECT_EQ(RecordingD3D9_LiveBuffers(), 0);

    // Setting up again with the second argument 0 still makes the buffers but leaves
    // VertexBufferSetupFlag at 0.
    ASSERT_EQ(NMD_Backend_SetupBaseVertexBuffers_D3D9(base_, 0, 0), 0);
    EXPECT_EQ(base->VertexBufferSetupFlag, 0);
    EXPECT_NE(base->TriLists[0].BufferSet, nullptr);
    // An invalid handle gives -1 from both calls.
    EXPECT_EQ(NMD_Backend_SetupVertexBuffers_D3D9(-1, 0), -1);
    EXPECT_EQ(NMD_Backend_FreeBaseVertexBuffers_D3D9(-1), -1);
}

TEST_F(ModelD3D9BufferTest, ShapeMeshesWriteTheirMorphedPositionsIntoTheModelsBufferOrRecords)
{
    ProgrammableShaderUse = 0;
    ListSpec rigid, free;
    rigid.TexCoords = 0;
    // A rigid list and a free-bone list, no instances, capacity 4 and one shape.
    MakeBase({{0}, {0, MODEL_VERTEX_FREEBONE}}, {rigid, free}, 0, 4, 1);
    MODELBASE_HANDLE_DATA *base = TestModelBase(base_);
    base->TriLists[1].SourceVertexStride = 32;
    std::vector<float> positions;
    for (int j = 0; j < 4; j++)
        positions.insert(positions.end(), {float(j), 0.0f, 0.0f});
    // Mesh positions come from the frame: vertex j sits at (j, 0, 0), 12 bytes apart.
    base->Frames[0].Positions = positions.data();
    base->Frames[0].PositionStride = 12;
    for (int m = 0; m < 2; m++) {
        base->Meshes[m].UseShapeVertices = 1;
        for (int j = 0; j < 4; j++)
            base->Meshes[m].Vertices[j].PositionIndex = uint32_t(j);
    }
    // One shape moving vertex 2 of each mesh by (0, 0, 5).
    MODELBASE_SHAPE_VERTEX moves[1] = {{2, {0, 0, 5}, {0, 0, 0}}};
    MODELBASE_SHAPE_MESH shapeMeshes[2] = {{&base->Meshes[0], 1, moves, 0}, {&base->Meshes[1], 1, moves, 0}};
    MODELBASE_SHAPE shape = {2, shapeMeshes};
    const int model = MakeTestModel(base_);
    models_.push_back(model);
    MODEL_HANDLE_DATA *record = TestModel(model);
    record->Frames[0].Shapes[0] = {&shape, 1, 1.0f};
    // 32-byte records for the free-bone list's four vertices, plus 16 spare bytes. The free-bone
    // list gets no own buffer and takes its morphed positions here.
    alignas(16) uint8_t freeRecords[4 * 32 + 16] = {};
    record->TriLists[1].ShapeSourceVertices = freeRecords;
    ASSERT_EQ(NMD_Backend_SetupBaseVertexBuffers_D3D9(base_, 1, 0), 0);
    ASSERT_EQ(NMD_Backend_SetupVertexBuffers_D3D9(model, 0), 0);
    ASSERT_NE(record->TriLists[0].Buffers->VertexBuffer, nullptr);
    EXPECT_EQ(record->TriLists[1].Buffers->VertexBuffer, nullptr);

    device_->Clear();
    EXPECT_EQ(NMD_Backend_SetupShapeVertices_D3D9(model), 0);
    // The own buffer is locked with D3DLOCK_DISCARD, so its old contents are thrown away.
    EXPECT_EQ(device_->LastValue("Lock", uint64_t(reinterpret_cast<uintptr_t>(record->TriLists[0].Buffers->VertexBuffer)), 0),
              D3DLOCK_DISCARD);
    const uint8_t *own = RecordingD3D9_BufferBytes(record->TriLists[0].Buffers->VertexBuffer, nullptr);
    // Vertex 2 keeps x 2 and gains z 5 from the shape; vertex 3 is not moved.
    EXPECT_EQ(At<float>(own, 32 * 2), 2.0f);
    EXPECT_EQ(At<float>(own, 32 * 2 + 8), 5.0f);
    EXPECT_EQ(At<float>(own, 32 * 3 + 8), 0.0f);
    EXPECT_EQ(At<float>(own, 32 * 2 + 20), 1.0f) << "the base normal";
    // The free-bone records get the same move at their 32-byte stride.
    EXPECT_EQ(At<float>(freeRecords, 32 * 2 + 8), 5.0f);
    EXPECT_EQ(At<float>(freeRecords, 32 * 1), 1.0f);
    // Cleared so the model does not keep pointing at the local array.
    record->TriLists[1].ShapeSourceVertices = nullptr;
}

}  // namespace
