/*
 * Registers the model-base and model handle types and tears them down. The handle manager calls
 * NMD_DeleteModelBaseData and NMD_DeleteModelData as delete callbacks, and terminate, the
 * delete-all entry points and the release helpers all lead into them. Each model holds one
 * reference on its base through UseCount. Deleting a model unlinks it from its base's model list
 * and releases that reference, and the base callback keeps the base, returning 1, until the count
 * reaches zero, so models must go before bases. Lookups return null when finishing a pending
 * asynchronous load reports non-zero, and the vertex-buffer helpers walk every live slot to
 * release or rebuild device buffers.
 */
#include "NmModel.h"

#include "NmCommon.h"
#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "NmHandle.h"
#include "NmMemory.h"
#include "NmThread.h"

namespace Nimbal {

// Starts uninitialised, with no deferred draw, no sort buffer and both pairs of built-in graph
// handles at -1, the value NMD_Initialize also writes for a graph not yet made.
MODEL_SYSTEM_STATE ModelSystem = {0, nullptr, nullptr, 0, 0, {-1, -1}, {-1, -1}, 0, 0};

// Slot limit for each of the two handle types, passed to Handle_RegisterType.
constexpr int kModelMaxHandles = 0x8000;

static HANDLE_TYPE_BLOCK &ModelBlock()
{
    return HandleTypeTable[HANDLE_TYPE_MODEL];
}

static HANDLE_TYPE_BLOCK &ModelBaseBlock()
{
    return HandleTypeTable[HANDLE_TYPE_MODELBASE];
}

// Looks the handle up twice. The first lookup rejects anything that is no live model before any
// wait on its load, and the data is read only after Handle_FinishASyncLoad has returned 0.
MODEL_HANDLE_DATA *NMD_LookupModel(int model)
{
    if (Handle_Lookup(ModelBlock(), model) == nullptr || Handle_FinishASyncLoad(model) != 0)
        return nullptr;
    return reinterpret_cast<MODEL_HANDLE_DATA *>(Handle_Lookup(ModelBlock(), model));
}

MODELBASE_HANDLE_DATA *NMD_LookupModelBase(int modelBase)
{
    if (Handle_Lookup(ModelBaseBlock(), modelBase) == nullptr || Handle_FinishASyncLoad(modelBase) != 0)
        return nullptr;
    return reinterpret_cast<MODELBASE_HANDLE_DATA *>(Handle_Lookup(ModelBaseBlock(), modelBase));
}

// Frees a chain of blocks, each starting with the address of the next.
static void FreeBlockChain(void *first)
{
    // A null first pointer frees nothing.
    while (first != nullptr) {
        // The link is read before the block is freed, because reading it afterwards would touch
        // released memory.
        void *next = *static_cast<void **>(first);
        Memory_Free(first);
        first = next;
    }
}

template <typename T>
static void FreeAndClear(T *&pointer)
{
    Memory_Free(pointer);
    // Taking the pointer by reference clears the caller's own field, so later null checks on it
    // see the buffer as gone.
    pointer = nullptr;
}

template <typename T>
static void FreeIf(int owned, T *&pointer)
{
    // A zero flag means the buffer is not owned, so the pointer is neither freed nor cleared.
    if (owned)
        FreeAndClear(pointer);
}

// The buffer of each record that its flag says the record owns.
template <typename Record, typename T>
static void FreeOwned(Record *records, int count, int Record::*owned, T *Record::*buffer)
{
    // Pointer-to-member parameters let one loop serve meshes, frames and tri-lists. For example,
    // FreeOwned(base->Frames, FrameCount, &NormalsAllocated, &Normals) frees the Normals of each
    // frame whose NormalsAllocated is non-zero.
    for (int i = 0; i < count; i++)
        FreeIf(records[i].*owned, records[i].*buffer);
}

// The handle manager's delete-all passes over a base that its callback keeps only once per
// call; each call lowers every base's count by one, so calls repeat until every base went.
static int DeleteAllOfType(int type)
{
    int result = Handle_DeleteAll(type, nullptr);
    // A failing first delete-all is passed back without the repeat loop.
    if (result != 0)
        return result;
    HANDLE_TYPE_BLOCK &block = HandleTypeTable[type];
    for (;;) {
        int waiting = 0;
        // Counts occupied slots not yet on the deferred-delete list. Slots already deferred are
        // left to the deferred pass and do not keep the loop going. For example, a base with
        // UseCount 3 is kept at 2 and then at 1, and goes on the third call.
        if (block.LiveCount > 0)
            for (int i = block.LowestIndex; i <= block.HighestIndex; i++)
                if (block.Slots[i] != nullptr && !block.Slots[i]->InDeferred)
                    waiting++;
        if (waiting == 0)
            return 0;
        Handle_DeleteAll(type, nullptr);
    }
}

int NMD_Initialize()
{
    // Returns 0 without registering anything when already initialised or when rendering is not on
    // hardware, so callers see success either way.
    if (ModelSystem.Initialized || !IsHardwareRendering() || GraphicsScreenState.SoftwareRequested)
        return 0;
    // The delete callbacks given here are the teardown functions below; the base type is
    // registered before the model type.
    Handle_RegisterType(HANDLE_TYPE_MODELBASE, sizeof(MODELBASE_HANDLE_DATA), kModelMaxHandles, nullptr,
                        NMD_DeleteModelBaseData, nullptr, L"ModelBase");
    Handle_RegisterType(HANDLE_TYPE_MODEL, sizeof(MODEL_HANDLE_DATA), kModelMaxHandles, nullptr,
                        NMD_DeleteModelData, nullptr, L"Model");
    ModelSystem.NoTextureGraph[0] = -1;
    ModelSystem.ToonTextureGraph[0] = -1;
    ModelSystem.ToonTextureGraph[1] = -1;
    ModelSystem.Initialized = 1;
    return 0;
}

int NMD_Terminate()
{
    // Without a prior NMD_Initialize nothing is registered, so there is nothing to delete.
    if (!ModelSystem.Initialized)
        return 0;
    // Models first: each holds a reference of its base.
    DeleteAllOfType(HANDLE_TYPE_MODEL);
    DeleteAllOfType(HANDLE_TYPE_MODELBASE);
    Memory_Free(ModelSystem.MeshSortBuffer);
    ModelSystem.MeshSortBuffer = nullptr;
    // The capacity is zeroed with the buffer so nothing sizes its use against the freed memory.
    ModelSystem.MeshSortCapacity = 0;
    // The renderer's model state goes after every handle has been deleted and before the types are
    // unregistered.
    NMD_Backend_Terminate_Win();
    Handle_UnregisterType(HANDLE_TYPE_MODEL);
    Handle_UnregisterType(HANDLE_TYPE_MODELBASE);
    // With every model deleted, a remaining pending draw could only point at freed data.
    ModelSystem.DeferredDrawModel = nullptr;
    ModelSystem.Initialized = 0;
    return 0;
}

int NMD_DeleteAllModels()
{
    return DeleteAllOfType(HANDLE_TYPE_MODEL);
}

int NMD_DeleteAllModelBases()
{
    return DeleteAllOfType(HANDLE_TYPE_MODELBASE);
}

// Deleted with the base, deferred while loads run asynchronously.
static int DeleteGraphOrBase(int handle)
{
    // The async-load mode is passed as Handle_Delete's second argument, so while loads run
    // asynchronously the delete goes on the deferred list.
    return Handle_Delete(handle, GetASyncLoadMode(), 0);
}

// A model's reference of its base. The deferred pass calls the base's delete callback again
// on every pass for as long as the callback keeps the base, lowering the count each time: only
// the last reference goes through that list; one among several is returned here, once, as the
// callback would return it.
static void ReleaseBaseReference(int handle)
{
    // Under async loading, when other models still hold the base, the count is lowered directly
    // under the base type's lock instead of calling Handle_Delete, so a non-final reference never
    // puts the base on the deferred list. For example, UseCount 3 becomes 2 here and the function
    // returns, while UseCount 1 falls through to Handle_Delete, whose callback lowers it to 0 and
    // frees the base.
    if (GetASyncLoadMode()) {
        HANDLE_TYPE_BLOCK &block = ModelBaseBlock();
        NM_LOCK(&block.Lock);
        auto *base = reinterpret_cast<MODELBASE_HANDLE_DATA *>(Handle_Lookup(block, handle));
        // A base the lookup cannot find also falls through to the delete call.
        const bool othersHold = base != nullptr && base->UseCount > 1;
        if (othersHold)
            base->UseCount--;
        NM_UNLOCK(&block.Lock);
        if (othersHold)
            return;
    }
    DeleteGraphOrBase(handle);
}

int NMD_DeleteModelBaseData(HANDLE_HEADER *data)
{
    auto *base = reinterpret_cast<MODELBASE_HANDLE_DATA *>(data);
    // Returns 1 so the handle manager keeps the base while references remain. For example,
    // UseCount 2 drops to 1 and nothing is freed.
    if (--base->UseCount > 0) {
        // A deferred delete is one release: left on the deferred list, the base would lose a
        // reference on every later pass. Called under the type's lock.
        if (data->InDeferred) {
            HandleList_Unlink(&data->DeferredLink);
            data->InDeferred = 0;
            ModelBaseBlock().DeferredCount--;
        }
        return 1;
    }
    // Device buffers and the renderer's base state are released before any of the system memory
    // below.
    NMD_Backend_FreeBaseVertexBuffers_Win(base->Header.Handle);
    NMD_Backend_TerminateModelBase_Win(base);

    // Only VertexDataBuffer is freed; the VertexData entries are nulled, not freed, so none of
    // them may hold an allocation of its own.
    FreeAndClear(base->VertexDataBuffer);
    for (void *&pointer : base->VertexData)
        pointer = nullptr;

    // Pairs 1, 2 and 3 are freed under their own ownership flags, while the C buffers of groups 2
    // and 3 are freed whatever the flags say. Each texture's graph goes through DeleteGraphOrBase,
    // so it is deferred under async loading.
    for (int i = 0; i < base->TextureCount; i++) {
        MODELBASE_TEXTURE &texture = base->Textures[i];
        FreeIf(texture.Buffers1Owned, texture.Buffer1A);
        FreeIf(texture.Buffers1Owned, texture.Buffer1B);
        FreeIf(texture.Buffers2Owned, texture.Buffer2A);
        FreeIf(texture.Buffers2Owned, texture.Buffer2B);
        FreeAndClear(texture.Buffer2C);
        FreeIf(texture.Buffers3Owned, texture.Buffer3A);
        FreeIf(texture.Buffers3Owned, texture.Buffer3B);
        FreeAndClear(texture.Buffer3C);
        DeleteGraphOrBase(texture.GraphHandle);
        texture.GraphHandle = 0;
    }
    // A texture array the base does not own (TexturesAllocated zero) is left in place.
    FreeIf(base->TexturesAllocated, base->Textures);

    FreeOwned(base->ShapeMeshes, base->ShapeMeshCount, &MODELBASE_SHAPE_MESH::VerticesAllocated,
              &MODELBASE_SHAPE_MESH::Vertices);
    FreeOwned(base->Frames, base->FrameCount, &MODELBASE_FRAME::NormalsAllocated, &MODELBASE_FRAME::Normals);
    FreeOwned(base->Meshes, base->MeshCount, &MODELBASE_MESH::VerticesAllocated, &MODELBASE_MESH::Vertices);
    FreeOwned(base->TriLists, base->TriListCount, &MODELBASE_TRILIST::VertexIndicesAllocated,
              &MODELBASE_TRILIST::VertexIndices);
    // Second pass over the tri-lists: their vertex indices were freed above, and here their source
    // vertices and the renderer's per-list data go.
    for (int i = 0; i < base->TriListCount; i++) {
        MODELBASE_TRILIST &triList = base->TriLists[i];
        FreeIf(triList.SourceVerticesAllocated, triList.SourceVertices);
        NMD_Backend_FreeModelBaseData_Win(&triList);
    }
    for (int i = 0; i < base->AuxRecordCount; i++) {
        MODELBASE_AUX_RECORD &aux = base->AuxRecords[i];
        if (aux.BuffersOwned) {
            FreeAndClear(aux.OwnedBuffer1);
            FreeAndClear(aux.OwnedBuffer2);
        }
    }
    // ExtraBlocks is a chain of blocks, each starting with the address of the next.
    FreeBlockChain(base->ExtraBlocks);
    base->ExtraBlocks = nullptr;
    FreeAndClear(base->DataBuffer);
    return 0;
}

// The four whole-model and frame slots in the order (A, B) = (0, 0), (1, 0), (0, 1), (1, 1).
static const int kRefMeshFlagOrder[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

int NMD_DeleteModelData(HANDLE_HEADER *data)
{
    auto *model = reinterpret_cast<MODEL_HANDLE_DATA *>(data);
    MODELBASE_HANDLE_DATA *base = model->ModelBase;
    // A model with no base attached holds only its data buffer. None of the per-frame, per-mesh or
    // base state below is touched for it.
    if (base == nullptr) {
        FreeAndClear(model->DataBuffer);
        return 0;
    }
    // Kept in a local because the release helpers below look the model up again by its handle.
    const int handle = model->Header.Handle;
    // A pending draw of this model would reach freed memory.
    if (ModelSystem.DeferredDrawModel == model)
        ModelSystem.DeferredDrawModel = nullptr;

    // Every slot up to AnimAttachMax is released before the array is freed, since
    // NMD_ReleaseAnimAttachment indexes AnimAttachments.
    for (int slot = 0; slot < model->AnimAttachMax; slot++)
        NMD_ReleaseAnimAttachment(handle, slot);
    NMD_Backend_FreeVertexBuffers_Win(handle);
    FreeAndClear(model->AnimAttachments);

    // Reference meshes are freed for the whole model, then for each frame, then for each
    // model-wide mesh, each with all four flag pairs. A mesh target keeps one slot per flag A, so
    // the flag B pairs name the same slot again and find it already null.
    for (const auto &flags : kRefMeshFlagOrder)
        NMD_FreeReferenceMesh(handle, -1, flags[0], flags[1], -1);
    for (int frame = 0; frame < base->FrameCount; frame++)
        for (const auto &flags : kRefMeshFlagOrder)
            NMD_FreeReferenceMesh(handle, frame, flags[0], flags[1], -1);
    for (int mesh = 0; mesh < base->MeshCount; mesh++)
        for (const auto &flags : kRefMeshFlagOrder)
            NMD_FreeReferenceMesh(handle, -1, flags[0], flags[1], mesh);

    // Collision records go in the same order: the whole model, then each frame, then each
    // model-wide mesh.
    NMD_FreeCollisionInfo(handle, -1, -1);
    for (int frame = 0; frame < base->FrameCount; frame++)
        NMD_FreeCollisionInfo(handle, frame, -1);
    for (int mesh = 0; mesh < base->MeshCount; mesh++)
        NMD_FreeCollisionInfo(handle, -1, mesh);

    // Physics teardown runs only for bases that declare physics bodies.
    if (base->PhysicsBodyCount != 0)
        NMD_Physics_TerminateModel(model);

    for (int i = 0; i < base->TextureCount; i++) {
        MODEL_TEXTURE &texture = model->Textures[i];
        // Only textures whose graph was replaced own buffers and a graph here. Handle_Delete gets
        // 0 as its async-mode argument, so the replacing graph is not deferred.
        if (!texture.ReplacedGraphUsed)
            continue;
        for (void *&buffer : texture.ReplaceBuffer)
            FreeAndClear(buffer);
        Handle_Delete(texture.ReplacedGraph, 0, 0);
        texture.ReplacedGraph = -1;
        texture.ReplacedGraphUsed = 0;
    }
    FreeIf(model->TexturesAllocated, model->Textures);

    // Unlinks the model from its base's two-way model list, moving the base's first or last
    // pointer when the model sat at that end.
    if (model->PrevModel != nullptr)
        model->PrevModel->NextModel = model->NextModel;
    if (model->NextModel != nullptr)
        model->NextModel->PrevModel = model->PrevModel;
    if (base->LastModel == model)
        base->LastModel = model->PrevModel;
    if (base->FirstModel == model)
        base->FirstModel = model->NextModel;
    base->ModelCount--;

    // This release must come after the last use of base: a final release frees the base.
    ReleaseBaseReference(model->ModelBaseHandle);
    FreeAndClear(model->DataBuffer);
    return 0;
}

int NMD_ReleaseAnimAttachment(int handle, int slot)
{
    if (!ModelSystem.Initialized)
        return -1;
    MODEL_HANDLE_DATA *model = NMD_LookupModel(handle);
    if (model == nullptr || slot < 0 || slot >= model->AnimAttachMax)
        return -1;
    MODEL_ANIM_ATTACH &attach = model->AnimAttachments[slot];
    if (attach.InUse) {
        MODEL_ANIM *anim = attach.Anim;
        // An animation with no Source counts as having no entries.
        const int entries = anim->Source != nullptr ? anim->Source->EntryCount : 0;
        for (int i = 0; i < entries; i++) {
            MODEL_FRAME *frame = anim->Entries[i].Frame;
            if (frame == nullptr)
                continue;
            // Each frame the animation drove has its matrix change flags set, and the model's
            // matrix set-up is cleared so its matrices are set up again.
            model->MatrixSetupDone = 0;
            NMD_SetChangeFlags(&frame->MatrixChange);
        }
        Memory_Free(anim);
        attach.Anim = nullptr;
        attach.InUse = 0;
        const MODELBASE_HANDLE_DATA *base = model->ModelBase;
        for (int frame = 0; frame < base->FrameCount; frame++) {
            // FrameAnimLinks holds AnimAttachMax links per frame, frame by frame. For example,
            // with AnimAttachMax 4, frame 2 slot 1 is entry 2*4+1 = 9.
            MODEL_FRAME_ANIM_LINK &link = model->FrameAnimLinks[frame * model->AnimAttachMax + slot];
            link.InUse = 0;
            link.AnimFrame = nullptr;
        }
        model->ShapeUpdateNeeded = 1;
        for (int frame = 0; frame < base->FrameCount; frame++)
            if (base->Frames[frame].ShapeCount != 0)
                model->Frames[frame].ShapeUpdateNeeded = 1;
        model->AnimAttachCount--;
    }
    // These are cleared for an unused slot too, so releasing an empty slot still makes the set-up
    // run again.
    model->AnimSetupDone = 0;
    model->MatrixSetupDone = 0;
    return 0;
}

// The frame or mesh a (frame, mesh) pair names: -1 when out of range. A mesh index with a frame
// out of range counts within the whole model.
struct MODEL_TARGET
{
    MODEL_HANDLE_DATA *Model;
    MODEL_FRAME *Frame;             // null with Mesh null: the whole model
    MODEL_MESH *Mesh;
};

// Worked cases with FrameCount 5: (-1, -1) names the whole model and (2, -1) frame 2, while (7,
// -1) fails. (2, 0) names mesh 0 of frame 2 and fails past that frame's MeshCount. (-1, 3) or (9,
// 3) name model-wide mesh 3 and fail at or past the base's MeshCount.
static int ChooseTarget(int handle, int frame, int mesh, MODEL_TARGET *out)
{
    MODEL_HANDLE_DATA *model = NMD_LookupModel(handle);
    // A model without a base has no frames or meshes to choose from.
    if (model == nullptr || model->ModelBase == nullptr)
        return -1;
    const MODELBASE_HANDLE_DATA *base = model->ModelBase;
    out->Model = model;
    out->Frame = nullptr;
    out->Mesh = nullptr;
    const bool frameInRange = frame >= 0 && frame < base->FrameCount;
    if (mesh < 0) {
        if (frame >= base->FrameCount)
            return -1;
        if (frameInRange)
            out->Frame = &model->Frames[frame];
        return 0;
    }
    if (frameInRange) {
        if (mesh >= base->Frames[frame].MeshCount)
            return -1;
        out->Mesh = &model->Frames[frame].Meshes[mesh];
        return 0;
    }
    if (mesh >= base->MeshCount)
        return -1;
    out->Mesh = &model->Meshes[mesh];
    return 0;
}

int NMD_FreeReferenceMesh(int handle, int frame, int flagA, int flagB, int mesh)
{
    MODEL_TARGET target;
    if (ChooseTarget(handle, frame, mesh, &target) < 0)
        return -1;
    // The flags are reduced to 0 or 1, giving slot 2*a+b. For example, flagA 5 with flagB 0
    // selects slot 2.
    const int a = flagA != 0, b = flagB != 0;
    uint8_t *setUp;
    void **data;
    if (target.Mesh != nullptr) {
        setUp = &target.Mesh->RefMeshSetUp[a];
        data = &target.Mesh->RefMesh[a];
    } else if (target.Frame != nullptr) {
        setUp = &target.Frame->RefMeshSetUp[2 * a + b];
        data = &target.Frame->RefMesh[2 * a + b];
    } else {
        setUp = &target.Model->RefMeshSetUp[2 * a + b];
        data = &target.Model->RefMesh[2 * a + b];
    }
    // The set-up flag is cleared only when there was data; an empty slot keeps its flag.
    if (*data != nullptr) {
        Memory_Free(*data);
        *data = nullptr;
        *setUp = 0;
    }
    return 0;
}

int NMD_FreeCollisionInfo(int handle, int frame, int mesh)
{
    MODEL_TARGET target;
    if (ChooseTarget(handle, frame, mesh, &target) < 0)
        return -1;
    MODEL_COLLISION **field = target.Mesh != nullptr    ? &target.Mesh->CollisionInfo
                              : target.Frame != nullptr ? &target.Frame->CollisionInfo
                                                        : &target.Model->CollisionInfo;
    MODEL_COLLISION *collision = *field;
    *field = nullptr;
    if (collision == nullptr)
        return 0;
    // The record's first block stays with the record; the chain after it is freed block by block.
    if (collision->FirstBlock != nullptr)
        FreeBlockChain(*static_cast<void **>(collision->FirstBlock));
    Memory_Free(collision);
    return 0;
}

int NMD_SetupAllVertexBuffers(int async)
{
    HANDLE_TYPE_BLOCK &block = ModelBaseBlock();
    // Returns -1 while the base type is not registered, for example before NMD_Initialize.
    if (!block.Initialised)
        return -1;
    // Pending vertices and any pending model draw are flushed before the buffers are rebuilt.
    Graphics_Backend_FlushVertices_Win(0);
    NMD_FlushDeferredDraw();
    if (block.LiveCount > 0)
        for (int i = block.LowestIndex; i <= block.HighestIndex; i++)
            if (block.Slots[i] != nullptr)
                NMD_Backend_SetupBaseVertexBuffers_Win(block.Slots[i]->Handle, 1, async);
    return 0;
}

static void FreeBuffersOfType(HANDLE_TYPE_BLOCK &block, int (*release)(int))
{
    // The release function is passed in so one scan serves both handle types.
    if (!block.Initialised || block.LiveCount <= 0)
        return;
    for (int i = block.LowestIndex; i <= block.HighestIndex; i++) {
        if (block.Slots[i] == nullptr)
            continue;
        const int handle = block.Slots[i]->Handle;
        Handle_WaitASyncLoad(handle);
        // The slot is checked again after the wait, so a handle that is gone by then is not
        // released.
        if (block.Slots[i] != nullptr)
            release(handle);
    }
}

int NMD_ReleaseAllVertexBuffers()
{
    Graphics_Backend_FlushVertices_Win(0);
    NMD_FlushDeferredDraw();
    // Bases are released before models.
    FreeBuffersOfType(ModelBaseBlock(), NMD_Backend_FreeBaseVertexBuffers_Win);
    FreeBuffersOfType(ModelBlock(), NMD_Backend_FreeVertexBuffers_Win);
    return 0;
}

}  // namespace Nimbal
