// Shape vertices: the effective rate of a shape from its mode, its own rate and the attached
// animations; the reset and morph of a flagged frame's shape meshes; refused targets; and the
// writer seeing every tri-list of a rewritten mesh.
#include "NmModelShape.h"

#include "NmTestLog.h"
#include "NmTestModels.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

// The fixture has one frame with two shapes and one mesh of three vertices at (0, 0, 0), (1, 1, 1)
// and (2, 2, 2). Each shape has a single record aimed at vertex 1, so vertices 0 and 2 always keep
// their base values.
class ModelShapeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        TestModelBaseSpec spec;
        spec.Frames = {{-1, 1}};
        spec.Frames[0].ShapeCount = 2;
        spec.Meshes = {{0}};
        spec.Materials = {{}};
        base_ = MakeTestModelBase(spec);
        MODELBASE_HANDLE_DATA *base = TestModelBase(base_);
        MODELBASE_FRAME &frame = base->Frames[0];
        positions_ = {0, 0, 0, 1, 1, 1, 2, 2, 2};
        frame.Positions = positions_.data();
        // 12 bytes is three floats per position, which matches the packed positions_ array.
        frame.PositionStride = 12;
        // Shape normals are added to this base normal (0, 0, 1); only shape 0 adds a y component.
        frame.Normals[0].Normal = {0, 0, 1};
        MODELBASE_MESH &mesh = base->Meshes[0];
        mesh.UseShapeVertices = 1;
        for (int j = 0; j < 3; j++)
            mesh.Vertices[j].PositionIndex = uint32_t(j);
        // Shape 0 moves vertex 1 by (1, 0, 0) and turns its normal; shape 1 moves it by (0, 2, 0).
        const VEC3F moves[2] = {{1, 0, 0}, {0, 2, 0}};
        for (int s = 0; s < 2; s++) {
            // The record aims at vertex 1, adds moves[s] to its position, and adds (0, 1, 0) to
            // its normal for shape 0 only.
            base->ShapeMeshes[s].Vertices[0] = {1, moves[s], {0, s == 0 ? 1.0f : 0.0f, 0}};
            shapes_[s] = {1, &base->ShapeMeshes[s]};
        }
        model_ = MakeTestModel(base_);
        MODEL_HANDLE_DATA *model = TestModel(model_);
        for (int s = 0; s < 2; s++)
            model->Frames[0].Shapes[s] = {&shapes_[s], 1, 1.0f};
        // With a link weight of 0.5, these animation rates give shape 0 an added 0.25 and shape 1
        // an added 0.125.
        animFrame_.ShapeRates = animRates_;
    }
    MODEL_HANDLE_DATA *Model() { return TestModel(model_); }
    const MODEL_SHAPE_VERTEX &Vertex(int j) { return Model()->Meshes[0].ShapeVertices[j]; }
    // Both the model flag and the frame flag are set; each case checks that a recompute clears
    // both.
    void Flag()
    {
        Model()->ShapeUpdateNeeded = 1;
        Model()->Frames[0].ShapeUpdateNeeded = 1;
    }
    // Counts writer calls through the context, one for each rewritten tri-list.
    static void CountWrites(void *context, const MODELBASE_TRILIST &, const MODEL_MESH &, MODEL_TRILIST &)
    {
        ++*static_cast<int *>(context);
    }

    // Constructed in place as the first member, so the session exists before SetUp and is
    // destroyed after every later member.
    std::optional<ModelSession> session_{std::in_place};
    int base_ = -1, model_ = -1;
    std::vector<float> positions_;
    MODELBASE_SHAPE shapes_[2] = {};
    MODEL_ANIM_FRAME animFrame_ = {};
    float animRates_[2] = {0.5f, 0.25f};
};

TEST_F(ModelShapeTest, FlaggedFramesAreResetAndMorphedByTheEffectiveRates)
{
    int writes = 0;
    // A marker value: if no recompute happens, the marker survives.
    Model()->Meshes[0].ShapeVertices[1].Position = {9, 9, 9};
    EXPECT_EQ(NMD_RecomputeShapeVertices(model_, CountWrites, &writes), 0);
    EXPECT_EQ(Vertex(1).Position.x, 9.0f) << "nothing flagged, nothing written";
    EXPECT_EQ(writes, 0);

    struct Case
    {
        const char *Name;
        int Mode0, Mode1;
        float Rate0, Rate1;
        int Disabled, AnimInUse, Exclude;
        VEC3F Position;
        float NormalY;
    };
    // Worked example for the first case: (1, 1, 1) + 1 * (1, 0, 0) + 0.5 * (0, 2, 0) = (2, 2, 1),
    // and normal y = 1 * 1. For the animation case: 0.5 * 0.5 = 0.25 on x and 0.5 * 0.25 * 2 =
    // 0.25 on y. The third case shows that both a tiny rate and a negative rate count as below the
    // threshold.
    const Case cases[] = {
        {"both shapes add up", 1, 1, 1.0f, 0.5f, 0, 0, 0, {2, 2, 1}, 1},
        {"mode 2 leaves a shape out", 2, 1, 1.0f, 1.0f, 0, 0, 0, {1, 3, 1}, 0},
        {"rates below the threshold move nothing", 1, 1, 5e-8f, -1.0f, 0, 0, 0, {1, 1, 1}, 0},
        {"disabled shapes give the base", 1, 1, 1.0f, 1.0f, 1, 0, 0, {1, 1, 1}, 0},
        {"animations add their weighted rates", 0, 0, 0.0f, 0.0f, 0, 1, 0, {1.25f, 1.25f, 1}, 0.25f},
        {"mode 1 ignores animations", 1, 0, 0.0f, 0.0f, 0, 1, 0, {1, 1.25f, 1}, 0},
        {"excluded animations add nothing", 0, 0, 0.0f, 0.0f, 0, 1, 1, {1, 1, 1}, 0},
    };
    for (const Case &c : cases) {
        MODEL_HANDLE_DATA *model = Model();
        model->Frames[0].Shapes[0].RateMode = c.Mode0;
        model->Frames[0].Shapes[1].RateMode = c.Mode1;
        model->Frames[0].Shapes[0].Rate = c.Rate0;
        model->Frames[0].Shapes[1].Rate = c.Rate1;
        model->ShapeDisabled = uint8_t(c.Disabled);
        // The link is in use per case, with weight 0.5 and the shared animation frame.
        model->FrameAnimLinks[0] = {uint8_t(c.AnimInUse), 0.5f, &animFrame_};
        model->AnimAttachments[0].ExcludeShapes = uint8_t(c.Exclude);
        Flag();
        writes = 0;
        EXPECT_EQ(NMD_RecomputeShapeVertices(model_, CountWrites, &writes), 0) << c.Name;
        EXPECT_EQ(writes, 1) << c.Name;
        EXPECT_FLOAT_EQ(Vertex(1).Position.x, c.Position.x) << c.Name;
        EXPECT_FLOAT_EQ(Vertex(1).Position.y, c.Position.y) << c.Name;
        EXPECT_FLOAT_EQ(Vertex(1).Position.z, c.Position.z) << c.Name;
        EXPECT_FLOAT_EQ(Vertex(1).Normal.y, c.NormalY) << c.Name;
        // Vertex 2 has no shape record, so it stays at its base x of 2.
        EXPECT_FLOAT_EQ(Vertex(2).Position.x, 2.0f) << c.Name;
        EXPECT_EQ(model->ShapeUpdateNeeded, 0);
        EXPECT_EQ(model->Frames[0].ShapeUpdateNeeded, 0);
    }
    // An invalid handle is refused with -1.
    EXPECT_EQ(NMD_RecomputeShapeVertices(-1, CountWrites, &writes), -1);
}

TEST_F(ModelShapeTest, AShapeAimingPastItsMeshIsLeftOutWithALogLine)
{
    LogCapture log(L"ModelShapeLog.txt");
    // Target 3 is past the three-vertex mesh (indices 0 to 2), so shape 0 is dropped: x stays 1,
    // and shape 1 still moves y from 1 to 3.
    TestModelBase(base_)->ShapeMeshes[0].Vertices[0].TargetVertex = 3;
    Flag();
    EXPECT_EQ(NMD_RecomputeShapeVertices(model_, nullptr, nullptr), 0);
    EXPECT_FLOAT_EQ(Vertex(1).Position.x, 1.0f);
    EXPECT_FLOAT_EQ(Vertex(1).Position.y, 3.0f) << "the other shape still applies";
    EXPECT_NE(log.Text().find("シェイプの対象頂点がメッシュの頂点数を超えている"), std::string::npos);
}

}  // namespace
