// Direct3D 11 CPU skinning of free-bone lists on the recording device: the blend rules of the
// bone pairs, the shape positions it starts from, once a draw, and the refusal of a bone
// outside the frame.
#include "NmModelD3D11.h"

#include "NmMemory.h"
#include "NmModelSkin.h"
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

// One free-bone pair of a source record.
struct Pair
{
    // Read as a raw 4-byte bone index followed by a 4-byte weight, so each pair fills the 8 bytes
    // per pair counted in kStride; a bone of -1 ends the pairs.
    int32_t Bone;
    float Weight;
};

constexpr int kPairs = 3;
// Each record is 32 bytes of rest position and normal followed by kPairs pairs of 8 bytes: 32 + 24
// = 56.
constexpr int kStride = 32 + 8 * kPairs;

class ModelD3D11SkinTest : public testing::Test
{
protected:
    void SetUp() override
    {
        TestListSpec list;
        list.Vertices = 1;
        list.Indices = 3;
        // A base with a single free-bone list of one vertex and three indices.
        base_ = MakeTestListBase({{0, MODEL_VERTEX_FREEBONE}}, {list}, indices_);
        MODELBASE_HANDLE_DATA *base = TestModelBase(base_);
        MODELBASE_TRILIST &free = base->TriLists[0];
        free.SourceVertexStride = kStride;
        free.MaxBoneWeights = kPairs;
        // Replaces the list's source vertices with one zeroed record of kStride bytes plus 16
        // spare, matching the stride and pair count just set.
        NM_FREE(free.SourceVertices);
        free.SourceVertices = NM_CALLOC(kStride + 16);
        // Two skin bones in the frame make bone indices 0 and 1 valid and put bone 2 outside it,
        // which the last test relies on.
        base->Frames[0].SkinBoneCount = 2;
        model_ = MakeTestModel(base_);
        // Bone 0 moves x by 10, bone 1 by 100.
        for (int b = 0; b < 2; b++) {
            bones_[b].Matrix = {};
            for (int r = 0; r < 3; r++)
                bones_[b].Matrix.F.m[r][r] = 1.0f;
            // m[0][3] is the x translation, so rest position (1, 2, 3) gets x 11 under bone 0 and
            // x 101 under bone 1.
            bones_[b].Matrix.F.m[0][3] = b == 0 ? 10.0f : 100.0f;
            bonePointers_[b] = &bones_[b];
        }
        // The model's frame points into the fixture's arrays, which live as long as the test.
        TestModel(model_)->Frames[0].SkinBoneMatrices = bonePointers_;
        // The shared buffers are made before each test so that Update has a vertex buffer to
        // upload into.
        ASSERT_EQ(NMD_Backend_SetupBaseVertexBuffers_D3D11(base_, 1, 0), 0);
        ASSERT_NE(free.BufferSet, nullptr);
    }
    void TearDown() override
    {
        MODELBASE_TRILIST &free = List();
        // Freeing the list's model data must drop its soft-skin vertices. After the base buffers
        // go, the recording device must report no live objects, and the device is dropped before
        // the session.
        NMD_Backend_FreeModelBaseData_D3D11(&free);
        EXPECT_EQ(free.SoftSkinVertices, nullptr);
        EXPECT_EQ(NMD_Backend_FreeBaseVertexBuffers_D3D11(base_), 0);
        EXPECT_EQ(device_->LiveObjects(), 0);
        device_.reset();
        session_.reset();
    }

    MODELBASE_TRILIST &List() { return TestModelBase(base_)->TriLists[0]; }
    // Vertex 0's record: rest position (1, 2, 3), rest normal (0, 0, 1), then the pairs.
    void Record(const std::vector<Pair> &pairs)
    {
        // The record is cleared first, so pair slots left from an earlier case read as bone 0 with
        // weight 0 and add nothing.
        auto *record = const_cast<uint8_t *>(NMD_SourceRecords(List().SourceVertices));
        std::memset(record, 0, kStride);
        const float position[3] = {1, 2, 3}, normal[3] = {0, 0, 1};
        std::memcpy(record, position, 12);
        std::memcpy(record + 16, normal, 12);
        std::memcpy(record + 32, pairs.data(), sizeof(Pair) * pairs.size());
    }
    int Update()
    {
        MODEL_HANDLE_DATA *model = TestModel(model_);
        // Skins list 0 of frame 0 against the base's frame and list; 0 means success.
        return NMD_D3D11_SoftwareSkin_Update(*model->Frames[0].BaseFrame, List(), model->Frames[0],
                                             model->TriLists[0]);
    }
    // What the shared buffer holds at the list's vertex 0: position x, y and normal z.
    float Uploaded(size_t offset)
    {
        const MODELBASE_TRILIST &list = List();
        // Reads the recording device's copy of the shared vertex buffer at the list's vertex 0,
        // BaseVertex times VertexStride bytes in. Offsets 0 and 4 are position x and y; offset 20
        // is the normal z.
        const uint8_t *bytes = RecordingD3D11_BufferBytes(NMD_D3D11_BufferDevice(list.BufferSet)->VertexBuffer, nullptr);
        float value;
        std::memcpy(&value, bytes + size_t(list.BaseVertex) * list.BufferSet->VertexStride + offset, 4);
        return value;
    }

    std::optional<ModelSession> session_{std::in_place};
    std::optional<RecordingD3D11Device> device_{std::in_place};
    int base_ = -1, model_ = -1;
    std::vector<std::vector<uint16_t>> indices_;
    MODEL_SKIN_BONE bones_[2];
    MODEL_SKIN_BONE *bonePointers_[2];
};

TEST_F(ModelD3D11SkinTest, PairsBlendByTheirWeightsAsTheyAre)
{
    struct Case
    {
        const char *Name;
        std::vector<Pair> Pairs;
        int MaxBoneWeights;
        float X;
    };
    // Each X is traced from rest x 1: 0.5 * 11 + 0.25 * 101 = 30.75, with the weights left at
    // their sum of 0.75. With MaxBoneWeights 1 or a -1 bone, only 0.5 * 11 = 5.5 remains. A first
    // weight of 1.0 gives 11, and the second pair goes unread.
    const Case cases[] = {
        {"weight 1.0 takes the first bone alone", {{0, 1.0f}, {1, 0.5f}}, 3, 11.0f},
        {"0.5 and 0.25 blend unnormalised", {{0, 0.5f}, {1, 0.25f}}, 3, 0.75f + 5.0f + 25.0f},
        {"one pair read at most", {{0, 0.5f}, {1, 0.5f}}, 1, 5.5f},
        {"-1 ends the pairs", {{0, 0.5f}, {-1, 0.5f}, {1, 0.5f}}, 3, 5.5f},
    };
    for (const Case &c : cases) {
        Record(c.Pairs);
        List().MaxBoneWeights = c.MaxBoneWeights;
        // Cleared so each case skins again; left at 1, Update uploads nothing, as the next test
        // shows.
        List().SoftSkinDone = 0;
        // Clearing the recorded calls makes the count below belong to this case alone.
        device_->Clear();
        EXPECT_EQ(Update(), 0) << c.Name;
        EXPECT_EQ(device_->Count("UpdateSubresource"), 1) << c.Name;
        EXPECT_FLOAT_EQ(Uploaded(0), c.X) << c.Name;
        EXPECT_EQ(List().SoftSkinDone, 1) << c.Name;
    }
}

TEST_F(ModelD3D11SkinTest, SkinsOnceADrawFromTheShapePositionsWhenTheModelHasThem)
{
    Record({{1, 1.0f}});
    // The shape position replaces the rest position: x becomes -1 + 100 = 99 under bone 1, and y
    // stays 7.
    VEC3F shaped[1] = {{-1, 7, 3}};
    MODEL_TRILIST &instance = TestModel(model_)->TriLists[0];
    instance.Buffers->ShapePositions = shaped;
    EXPECT_EQ(Update(), 0);
    EXPECT_FLOAT_EQ(Uploaded(0), 99.0f);
    EXPECT_FLOAT_EQ(Uploaded(4), 7.0f);
    EXPECT_FLOAT_EQ(Uploaded(20), 1.0f) << "the rest normal, turned by the bone";
    device_->Clear();
    EXPECT_EQ(Update(), 0);
    EXPECT_EQ(device_->Count("UpdateSubresource"), 0) << "done already for this draw";
    // Clearing SoftSkinDone stands for the start of the next draw.
    List().SoftSkinDone = 0;
    EXPECT_EQ(Update(), 0);
    EXPECT_EQ(device_->Count("UpdateSubresource"), 1) << "the next draw skins again";
    // The list must not keep pointing at the local array after the test.
    instance.Buffers->ShapePositions = nullptr;
}

TEST_F(ModelD3D11SkinTest, ABoneOutsideTheFrameSkipsTheListWithALogLine)
{
    // Captures the log into its own file so the line below can be searched for.
    LogCapture log(L"ModelD3D11SkinLog.txt");
    Record({{0, 0.5f}, {2, 0.5f}});
    device_->Clear();
    // Bone 2 is not among the frame's two skin bones, so Update returns -2, uploads nothing and
    // leaves SoftSkinDone at 0.
    EXPECT_EQ(Update(), -2);
    EXPECT_EQ(device_->Count("UpdateSubresource"), 0);
    EXPECT_EQ(List().SoftSkinDone, 0);
    EXPECT_NE(log.Text().find("フレームにないボーン"), std::string::npos);
}

}  // namespace
