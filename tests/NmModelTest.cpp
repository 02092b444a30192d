// The model system's handle types and their teardown: references between bases and models,
// the slots a model frees, the physics world and the device buffers around device loss.
#include "NmModel.h"

#include "NmASyncLoad.h"
#include "NmCommon.h"
#include "NmHandle.h"
#include "NmThread.h"
#include "NmMemory.h"
#include "NmTestModels.h"

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

// A root frame with one mesh and a child with two: meshes 0, 1, 2; the child has a shape.
TestModelBaseSpec TwoFrames()
{
    TestModelBaseSpec spec;
    // Each pair is a frame's parent (-1 for the root) and its mesh count; meshes are numbered in
    // frame order, so the child's two meshes are meshes 1 and 2, which the reference-mesh cases
    // rely on.
    spec.Frames = {{-1, 1}, {0, 2}};
    spec.Frames[1].ShapeCount = 1;
    spec.Meshes = {{0}, {0}, {1}};
    spec.Materials = {{}, {}};
    spec.Textures = {{}};
    return spec;
}

class ModelTest : public testing::Test
{
protected:
    // gtest builds a fresh fixture for each test, so the session is made in place before each test
    // and destroyed with the fixture; Renderer() reaches its recording renderer, whose logged
    // calls the tests count and put in order.
    std::optional<ModelSession> session_{std::in_place};
    RecordingRenderer &Renderer() { return session_->Renderer(); }
};

TEST(ModelSystem, SoftwareDrawingRegistersNothingAndTerminateThenDoesNothing)
{
    // The flag is global, so it is saved here and put back at the end; an EXPECT failure does not
    // return early, so the restore runs even when a check fails.
    const int saved = GraphicsScreenState.SoftwareRequested;
    GraphicsScreenState.SoftwareRequested = 1;
    EXPECT_EQ(NMD_Initialize(), 0);
    EXPECT_FALSE(HandleTypeTable[HANDLE_TYPE_MODELBASE].Initialised);
    EXPECT_FALSE(HandleTypeTable[HANDLE_TYPE_MODEL].Initialised);
    EXPECT_EQ(NMD_Terminate(), 0);
    EXPECT_EQ(NMD_SetupAllVertexBuffers(0), -1);
    EXPECT_EQ(NMD_DeleteAllModels(), -1);
    GraphicsScreenState.SoftwareRequested = saved;
}

TEST_F(ModelTest, ABaseWithTwoModelsIsFreedWithItsLastReference)
{
    // Counted before the base exists, so the equality at the end covers everything the base and
    // both models allocated.
    const int blocks = Memory_GetBlockCount();
    const int base = MakeTestModelBase(TwoFrames());
    const int first = MakeTestModel(base), second = MakeTestModel(base);
    MODELBASE_HANDLE_DATA *record = TestModelBase(base);
    // Three references: the base's own handle and one for each model.
    ASSERT_EQ(record->UseCount, 3);
    EXPECT_EQ(record->ModelCount, 2);

    // Deleting the base handle gives back only its own reference, and the record keeps the same
    // address.
    EXPECT_EQ(Handle_Delete(base, 0, 0), 0);
    ASSERT_EQ(TestModelBase(base), record) << "the models still hold it";
    EXPECT_EQ(record->UseCount, 2);

    // Removing the first model unlinks it from the base's model list, which leaves the second as
    // both ends with no predecessor.
    EXPECT_EQ(Handle_Delete(first, 0, 0), 0);
    EXPECT_EQ(record->UseCount, 1);
    EXPECT_EQ(record->ModelCount, 1);
    EXPECT_EQ(record->FirstModel, TestModel(second));
    EXPECT_EQ(record->LastModel, TestModel(second));
    EXPECT_EQ(TestModel(second)->PrevModel, nullptr);

    // The last model's deletion takes the count to zero, and the base goes with it.
    EXPECT_EQ(Handle_Delete(second, 0, 0), 0);
    EXPECT_EQ(TestModelBase(base), nullptr);
    EXPECT_EQ(Memory_GetBlockCount(), blocks) << "buffers, graphs and data all went";
    EXPECT_EQ(Renderer().Count("NMD_Backend_FreeVertexBuffers"), 2);
    EXPECT_EQ(Renderer().Count("NMD_Backend_FreeBaseVertexBuffers"), 1);
    EXPECT_EQ(Renderer().Count("NMD_Backend_FreeModelBaseData"), 3) << "once per tri-list";
}

TEST_F(ModelTest, InAsynchronousModeEachDeletedModelReturnsOneReferenceHoweverManyPassesRun)
{
    // The deferred pass serves only the main thread the loads were set up with.
    const bool ownLoader = ASyncLoad_Setup(Thread_GetSelfId()) == 0;
    const int base = MakeTestModelBase(TwoFrames());
    const int first = MakeTestModel(base), second = MakeTestModel(base);
    MODELBASE_HANDLE_DATA *record = TestModelBase(base);
    SetASyncLoadMode(1);
    // Four passes after each delete show that a pass does not give back the same model's reference
    // twice: the count drops by one per delete, from 3 to 2 and then from 2 to 1.
    const auto passes = [] {
        for (int pass = 0; pass < 4; pass++)
            EXPECT_EQ(Handle_ProcessDeferredDeletes(0), 0);
    };

    EXPECT_EQ(Handle_Delete(first, 0, 0), 0);
    passes();
    ASSERT_EQ(TestModelBase(base), record) << "the base's handle and the second model still hold it";
    EXPECT_EQ(record->UseCount, 2);
    // The caller's own release deferred as well.
    EXPECT_EQ(Handle_Delete(base, 0, 1), 0);
    passes();
    ASSERT_EQ(TestModelBase(base), record) << "the second model still holds it";
    EXPECT_EQ(record->UseCount, 1);
    // The survivor still draws from its base.
    EXPECT_EQ(NMD_RequestDraw(second), 0);
    EXPECT_EQ(NMD_FlushDeferredDraw(), 0);
    EXPECT_EQ(Renderer().Count("NMD_Backend_BeginRender"), 1);

    EXPECT_EQ(Handle_Delete(second, 0, 0), 0);
    // One pass with 1 takes the last model and, through its reference, the base; the base buffers
    // are freed once over the whole test.
    EXPECT_EQ(Handle_ProcessDeferredDeletes(1), 0);
    EXPECT_EQ(TestModelBase(base), nullptr);
    EXPECT_EQ(Renderer().Count("NMD_Backend_FreeBaseVertexBuffers"), 1);
    // Asynchronous mode is global, so it is switched back before later tests run.
    SetASyncLoadMode(0);
    if (ownLoader) {
        EXPECT_EQ(ASyncLoad_Shutdown(), 0);
    }
}

TEST_F(ModelTest, DeleteAllFreesABaseWhateverItsCountAndModelsGoFirstAtTerminate)
{
    const int base = MakeTestModelBase(TwoFrames());
    // With the count forced to 3 and no model holding it, DeleteAllModelBases still frees the
    // base.
    TestModelBase(base)->UseCount = 3;
    EXPECT_EQ(NMD_DeleteAllModelBases(), 0);
    EXPECT_EQ(TestModelBase(base), nullptr);

    // At the end the models return their references before the bases go.
    const int other = MakeTestModelBase(TwoFrames());
    const int model = MakeTestModel(other);
    EXPECT_EQ(NMD_Terminate(), 0);
    EXPECT_EQ(TestModel(model), nullptr);
    EXPECT_FALSE(HandleTypeTable[HANDLE_TYPE_MODELBASE].Initialised);
    EXPECT_EQ(Renderer().Count("NMD_Backend_Terminate"), 1);
}

TEST_F(ModelTest, AModelNeverSetUpFreesOnlyItsDataBuffer)
{
    const int blocks = Memory_GetBlockCount();
    // A bare model handle made without the test helpers, so no buffers or base are set up; only a
    // 64-byte data buffer is attached, and deleting it brings the count back with no vertex buffer
    // release.
    const int model = Handle_Create(HANDLE_TYPE_MODEL, 0, -1);
    TestModel(model)->DataBuffer = NM_ALLOC(64);
    EXPECT_EQ(Handle_Delete(model, 0, 0), 0);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
    EXPECT_EQ(Renderer().Count("NMD_Backend_FreeVertexBuffers"), 0);
}

TEST_F(ModelTest, DeletingAModelFreesEverythingItOwns)
{
    const int base = MakeTestModelBase(TwoFrames());
    // Counted after the base exists, so when the model's deletion also frees the base, the count
    // falls below this mark.
    const int blocks = Memory_GetBlockCount();
    const int model = MakeTestModel(base);
    // With its handle gone, the model holds the base's last reference.
    Handle_Delete(base, 0, 0);
    AttachTestAnim(model, {0, 1});
    // Fills all four model slots and the four slots of frame 1; together with the animation, one
    // mesh slot and three collision chains, this adds more than ten blocks.
    for (int slot = 0; slot < 4; slot++) {
        SetTestRefMesh(model, -1, -1, slot);
        SetTestRefMesh(model, 1, -1, slot);
    }
    SetTestRefMesh(model, -1, 2, 1);
    SetTestCollision(model, -1, -1, 3);
    SetTestCollision(model, 0, -1, 1);
    SetTestCollision(model, -1, 1, 2);
    ASSERT_GT(Memory_GetBlockCount(), blocks + 10);
    EXPECT_EQ(Handle_Delete(model, 0, 0), 0);
    EXPECT_LT(Memory_GetBlockCount(), blocks) << "the base went with its last reference";
    EXPECT_EQ(TestModelBase(base), nullptr);
}

// Which slot a call frees: the model's four, a frame's four or a mesh's two.
struct REF_MESH_CASE
{
    int Frame, Mesh, A, B;
    int Result;
    const char *Freed;  // "model 2", "frame 1 slot 1", "mesh 2 slot 1", or "" for none
};

// Names the first empty slot, scanning the model, then the frames, then the meshes. Each case
// starts with all 4 + 8 + 6 slots filled, so the first empty slot is the one the call freed, and
// an empty string means nothing was freed.
std::string FreedSlot(MODEL_HANDLE_DATA *model)
{
    for (int s = 0; s < 4; s++)
        if (model->RefMesh[s] == nullptr)
            return "model " + std::to_string(s);
    for (int f = 0; f < 2; f++)
        for (int s = 0; s < 4; s++)
            if (model->Frames[f].RefMesh[s] == nullptr)
                return "frame " + std::to_string(f) + " slot " + std::to_string(s);
    for (int m = 0; m < 3; m++)
        for (int s = 0; s < 2; s++)
            if (model->Meshes[m].RefMesh[s] == nullptr)
                return "mesh " + std::to_string(m) + " slot " + std::to_string(s);
    return "";
}

TEST_F(ModelTest, FreeReferenceMeshChoosesItsSlot)
{
    // Model and frame slots are expected at A × 2 + B: A 1 with B 0 picks model slot 2, and A 0
    // with B 1 picks frame slot 1.
    const REF_MESH_CASE cases[] = {
        {-1, 2, 1, 1, 0, "mesh 2 slot 1"},   // a mesh has two slots, chosen by A alone
        {-1, -1, 1, 0, 0, "model 2"},
        {1, -1, 0, 1, 0, "frame 1 slot 1"},
        {1, 1, 7, 0, 0, "mesh 2 slot 1"},    // the frame's second mesh; any non-zero flag is 1
        {5, 0, 0, 0, 0, "mesh 0 slot 0"},    // a frame out of range counts meshes in the model
        {2, -1, 0, 0, -1, ""},               // the frame count itself
        {1, 2, 0, 0, -1, ""},                // the child frame has two meshes
        {-1, 3, 0, 0, -1, ""},
    };
    const int base = MakeTestModelBase(TwoFrames());
    for (const REF_MESH_CASE &c : cases) {
        // Each case gets a fresh model with every slot filled, so one case's freeing cannot show
        // up in the next.
        const int model = MakeTestModel(base);
        for (int s = 0; s < 4; s++) {
            SetTestRefMesh(model, -1, -1, s);
            for (int f = 0; f < 2; f++)
                SetTestRefMesh(model, f, -1, s);
        }
        for (int m = 0; m < 3; m++)
            for (int s = 0; s < 2; s++)
                SetTestRefMesh(model, -1, m, s);
        // The arguments go in the order frame, A, B, mesh, not in the struct's order.
        EXPECT_EQ(NMD_FreeReferenceMesh(model, c.Frame, c.A, c.B, c.Mesh), c.Result)
            << c.Frame << "," << c.Mesh << "," << c.A << "," << c.B;
        EXPECT_EQ(FreedSlot(TestModel(model)), c.Freed) << c.Frame << "," << c.Mesh << "," << c.A << "," << c.B;
        Handle_Delete(model, 0, 0);
    }
    // An invalid model handle fails.
    EXPECT_EQ(NMD_FreeReferenceMesh(-1, -1, 0, 0, -1), -1);
}

TEST_F(ModelTest, FreeCollisionInfoFreesTheChainOfItsTarget)
{
    const int base = MakeTestModelBase(TwoFrames());
    const int model = MakeTestModel(base);
    // Frame 2 with no mesh is refused; when a mesh is given, the same out-of-range frame selects
    // from the model's whole mesh list, as frame 5 does in the reference-mesh cases.
    EXPECT_EQ(NMD_FreeCollisionInfo(model, 2, -1), -1) << "the frame count is out of range";
    // Counted before the chain is built, so equality after freeing shows every link went.
    const int blocks = Memory_GetBlockCount();
    SetTestCollision(model, -1, 0, 3);
    EXPECT_EQ(NMD_FreeCollisionInfo(model, 2, 0), 0) << "the model's first mesh";
    EXPECT_EQ(TestModel(model)->Meshes[0].CollisionInfo, nullptr);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
    EXPECT_EQ(NMD_FreeCollisionInfo(model, -1, -1), 0) << "nothing to free";
}

TEST_F(ModelTest, DetachingAnAnimationMarksItsFramesForRebuild)
{
    const int base = MakeTestModelBase(TwoFrames());
    const int model = MakeTestModel(base);
    MODEL_HANDLE_DATA *record = TestModel(model);
    // The animation is attached to frame 1 only, and the helper returns its slot.
    const int slot = AttachTestAnim(model, {1});
    ASSERT_EQ(slot, 0);
    const int blocks = Memory_GetBlockCount();

    EXPECT_EQ(NMD_ReleaseAnimAttachment(model, slot), 0);
    EXPECT_EQ(Memory_GetBlockCount(), blocks - 1);
    EXPECT_EQ(record->AnimAttachCount, 0);
    EXPECT_FALSE(record->AnimAttachments[slot].InUse);
    // Frame links are stored frame-major: frame 1's entry for the slot is at 1 × AnimAttachMax +
    // slot.
    EXPECT_FALSE(record->FrameAnimLinks[1 * record->AnimAttachMax + slot].InUse);
    EXPECT_EQ(record->FrameAnimLinks[1 * record->AnimAttachMax + slot].AnimFrame, nullptr);
    // The matrix change flag is a bit in a shared word; only the animated frame 1 has it set.
    EXPECT_NE(*record->Frames[1].MatrixChange.Word & record->Frames[1].MatrixChange.Info->Bit, 0u);
    EXPECT_EQ(*record->Frames[0].MatrixChange.Word & record->Frames[0].MatrixChange.Info->Bit, 0u);
    EXPECT_TRUE(record->ShapeUpdateNeeded);
    EXPECT_TRUE(record->Frames[1].ShapeUpdateNeeded) << "the frame with a shape";
    EXPECT_FALSE(record->Frames[0].ShapeUpdateNeeded);

    // An empty slot still asks for the animation and matrices to be set up again.
    record->AnimSetupDone = record->MatrixSetupDone = 1;
    EXPECT_EQ(NMD_ReleaseAnimAttachment(model, 1), 0);
    EXPECT_FALSE(record->AnimSetupDone);
    EXPECT_FALSE(record->MatrixSetupDone);
    EXPECT_EQ(NMD_ReleaseAnimAttachment(model, 2), -1);
    EXPECT_EQ(NMD_ReleaseAnimAttachment(model, -1), -1);
}

// Bullet's allocations while a world is built and torn down.
int BulletAllocations = 0, BulletFrees = 0;
// Installed as Bullet's aligned allocator, so every allocation the world makes passes through this
// count.
void *CountedAlloc(size_t size)
{
    BulletAllocations++;
    return std::malloc(size);
}
void CountedFree(void *block)
{
    // Null frees are not counted, so the free count matches only real blocks.
    if (block != nullptr)
        BulletFrees++;
    std::free(block);
}

TEST_F(ModelTest, APhysicsWorldTearsDownWithEveryBulletAllocationFreedOnce)
{
    MODEL_PHYSICS_WORLD empty = {};
    // A world that was never built cannot be deleted.
    EXPECT_EQ(NMD_Physics_DeleteWorld(&empty), -1);

    TestModelBaseSpec spec = TwoFrames();
    spec.PhysicsBodyCount = 3;
    spec.PhysicsJointCount = 2;
    const int base = MakeTestModelBase(spec);
    const int model = MakeTestModel(base);
    Handle_Delete(base, 0, 0);
    // Reset just before the hook goes in, so the counts cover only this world's build and
    // teardown.
    BulletAllocations = BulletFrees = 0;
    btAlignedAllocSetCustom(CountedAlloc, CountedFree);
    MakeTestPhysicsWorld(model);
    ASSERT_EQ(TestModel(model)->PhysicsWorld.DynamicsWorld->getNumConstraints(), 2);
    ASSERT_EQ(TestModel(model)->PhysicsWorld.DynamicsWorld->getNumCollisionObjects(), 4);
    // The count after the build; any allocation after this point would come from the teardown.
    const int built = BulletAllocations;
    EXPECT_EQ(Handle_Delete(model, 0, 0), 0);
    btAlignedAllocSetCustom(nullptr, nullptr);
    EXPECT_GT(built, 10);
    EXPECT_EQ(BulletAllocations, built) << "the teardown allocates nothing";
    EXPECT_EQ(BulletFrees, BulletAllocations);
}

TEST_F(ModelTest, DeviceBuffersAreReleasedAndRebuiltOncePerBaseAndModel)
{
    const int base = MakeTestModelBase(TwoFrames());
    const int model = MakeTestModel(base);
    // The draw request leaves a batch and a model pending, and the release has to finish them
    // first.
    NMD_RequestDraw(model);
    // Clearing the log makes the release's calls start at index 0.
    Renderer().ClearCalls();
    EXPECT_EQ(NMD_ReleaseAllVertexBuffers(), 0);
    // The batch first, then the pending model, before its buffers go.
    const std::vector<std::string> &calls = Renderer().Calls();
    // Returns the index where a call first appears, or the log's size when it never appears.
    const auto at = [&calls](const std::string &call) {
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    // The vertex flush comes first, and the render ends before the base's buffers are freed.
    EXPECT_EQ(at("Graphics_Backend_FlushVertices(0)"), 0);
    EXPECT_LT(at("NMD_Backend_EndRender()"), at("NMD_Backend_FreeBaseVertexBuffers(" + std::to_string(base) + ")"));
    EXPECT_EQ(Renderer().CallsOf("NMD_Backend_FreeBaseVertexBuffers"),
              std::vector<std::string>{std::to_string(base)});
    EXPECT_EQ(Renderer().CallsOf("NMD_Backend_FreeVertexBuffers"), std::vector<std::string>{std::to_string(model)});

    EXPECT_EQ(NMD_SetupAllVertexBuffers(0), 0);
    EXPECT_EQ(Renderer().CallsOf("NMD_Backend_SetupBaseVertexBuffers"),
              std::vector<std::string>{std::to_string(base) + ", 1, 0"});
}

}  // namespace
