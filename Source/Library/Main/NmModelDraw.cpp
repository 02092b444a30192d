// The deferred model draw: a requested model is drawn, mesh by mesh, at the next flush, which
// every state change of the graphics front end and the renderers makes first.
#include "NmModel.h"

#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "NmMemory.h"
#include "NmMovie.h"

#include <cstring>

namespace Nimbal {

// Tests only the link's own bit in *Word; the words a subtree mask covers are not looked at.
static bool IsChanged(const MODEL_CHANGE_LINK &link)
{
    return (*link.Word & link.Info->Bit) != 0;
}

// Clears the front end's Is3DCurrent and WorldLoaded marks, puts the caller's cached filter mode,
// alpha-test mode and reference back to fixed starting values, and sets *stateChanged, so no value
// from an earlier draw survives in these caches.
void NMD_ForgetCachedDrawState(int *filterMode, int *alphaTestMode, int *alphaTestRef, int *stateChanged)
{
    GraphicsTransformState.Is3DCurrent = 0;
    GraphicsTransformState.WorldLoaded = 0;
    *filterMode = 3;
    *alphaTestMode = -1;
    *alphaTestRef = 0;
    *stateChanged = 1;
}

// Marks a link changed: either its single bit, or, with a subtree mask, SubtreeMaskCount words
// ORed in from Word onwards. An own bit that is already set returns at once, so the code relies on
// a set bit meaning its subtree was marked with it.
void NMD_SetChangeFlags(const MODEL_CHANGE_LINK *link)
{
    if (IsChanged(*link))
        return;
    const MODEL_CHANGE_INFO *info = link->Info;
    if (info->SubtreeMask == nullptr) {
        *link->Word |= info->Bit;
        return;
    }
    for (uint32_t i = 0; i < info->SubtreeMaskCount; i++)
        link->Word[i] |= info->SubtreeMask[i];
}

// The reverse of NMD_SetChangeFlags over the same bit or word span, but with no early test, so a
// partly set span is cleared in full.
void NMD_ClearChangeFlags(const MODEL_CHANGE_LINK *link)
{
    const MODEL_CHANGE_INFO *info = link->Info;
    if (info->SubtreeMask == nullptr) {
        *link->Word &= ~info->Bit;
        return;
    }
    for (uint32_t i = 0; i < info->SubtreeMaskCount; i++)
        link->Word[i] &= ~info->SubtreeMask[i];
}

// ---- Derived draw state ------------------------------------------------------------------------

// What a node inherits: the parent's derived values, or the model's own at the top.
struct INHERITED_DRAW_STATE
{
    // Non-zero when ColorScale points at 16 factors to multiply into the node's own; when it is
    // zero the pointer is not read.
    uint8_t ColorScaleUsed;
    const float *ColorScale;
    float OpacityRate;
    uint8_t Visible;
};

// A parent passes on its derived values, so each level multiplies in every level above it.
static INHERITED_DRAW_STATE FromParent(const MODEL_DRAW_STATE &parent)
{
    return {parent.DrawColorScaleUsed, parent.DrawColorScale, parent.DrawOpacityRate, parent.DrawVisible};
}

static INHERITED_DRAW_STATE FromModel(const MODEL_HANDLE_DATA &model)
{
    return {model.ColorScaleUsed, model.ColorScale, model.OpacityRate, model.Visible};
}

// Example: a parent scale alpha of 0.5 and an own alpha of 0.5 give DrawColorScale[3] = 0.25, and
// parent opacity 0.8 with own 0.5 gives 0.4. A node is visible only when it and its parent both
// are. When neither scale is used, DrawColorScale keeps its old contents but DrawColorScaleUsed is
// 0.
static void Derive(MODEL_DRAW_STATE &state, const INHERITED_DRAW_STATE &parent)
{
    if (parent.ColorScaleUsed) {
        for (int i = 0; i < 16; i++)
            state.DrawColorScale[i] =
                state.ColorScaleUsed ? parent.ColorScale[i] * state.ColorScale[i] : parent.ColorScale[i];
        state.DrawColorScaleUsed = 1;
    } else {
        if (state.ColorScaleUsed)
            std::memcpy(state.DrawColorScale, state.ColorScale, sizeof state.DrawColorScale);
        state.DrawColorScaleUsed = state.ColorScaleUsed;
    }
    state.DrawOpacityRate = parent.OpacityRate * state.OpacityRate;
    state.DrawVisible = state.Visible && parent.Visible;
}

// Resetting TranslucencyKnown is needed because IsOpaque reads the derived scale alpha and
// opacity; without it, NMD_ComputeMeshTranslucency would return the verdict for the old values.
static void DeriveMesh(MODEL_MESH &mesh)
{
    Derive(mesh.Draw, FromParent(mesh.Frame->Draw));
    mesh.TranslucencyKnown = 0;
}

// Derives the frame first and its meshes after it, because each mesh reads the frame's new values.
// Child frames are left to the walk in NMD_RefreshChangedState.
static void DeriveFrame(MODEL_FRAME &frame)
{
    Derive(frame.Draw, frame.Parent != nullptr ? FromParent(frame.Parent->Draw) : FromModel(*frame.Model));
    for (int i = 0; i < frame.BaseFrame->MeshCount; i++)
        DeriveMesh(frame.Meshes[i]);
}

// The walk's pending frames: a stack as deep as the tree, on the stack up to its first 1024
// entries and grown on the heap beyond them, so that any depth of tree is refreshed.
class PENDING_FRAMES
{
public:
    struct ENTRY
    {
        MODEL_FRAME *Frame;
        // When true, the entry is moved on to NextSibling instead of being popped, so one entry
        // walks a whole sibling chain.
        bool FollowSiblings;
    };
    ~PENDING_FRAMES()
    {
        if (entries_ != inline_)
            Memory_Free(entries_);
    }
    // Returns false only when the stack is full and growing fails; the entries already pushed stay
    // valid.
    bool Push(MODEL_FRAME *frame, bool followSiblings)
    {
        if (count_ == capacity_ && !Grow())
            return false;
        entries_[count_++] = {frame, followSiblings};
        return true;
    }
    bool Empty() const { return count_ == 0; }
    // This is a reference into entries_, which a later Push may move, so use it before pushing.
    ENTRY &Top() { return entries_[count_ - 1]; }
    void Pop() { count_--; }

private:
    // Doubles the capacity (1024, 2048, 4096 and so on). The first growth allocates and copies the
    // inline entries; later ones reallocate the heap block. On failure, entries_ and capacity_
    // stay as they were.
    bool Grow()
    {
        const int capacity = capacity_ * 2;
        void *grown = entries_ == inline_ ? Memory_Alloc(sizeof(ENTRY) * capacity, __FILE__, __LINE__)
                                          : Memory_Realloc(entries_, sizeof(ENTRY) * capacity, __FILE__, __LINE__);
        if (grown == nullptr)
            return false;
        if (entries_ == inline_)
            std::memcpy(grown, inline_, sizeof inline_);
        entries_ = static_cast<ENTRY *>(grown);
        capacity_ = capacity;
        return true;
    }
    static constexpr int kInline = 1024;
    ENTRY inline_[kInline];
    ENTRY *entries_ = inline_;
    int count_ = 0;
    int capacity_ = kInline;
};

// Brings derived draw state up to date; frame may be null when mesh is given. When the frame's bit
// is set, a whole subtree is derived depth first, each frame before its children. Otherwise only
// the mesh is derived.
void NMD_RefreshChangedState(MODEL_FRAME *frame, MODEL_MESH *mesh)
{
    if (frame == nullptr)
        frame = mesh->Frame;
    if (IsChanged(frame->DrawStateChange)) {
        MODEL_HANDLE_DATA *model = frame->Model;
        MODEL_FRAME *start;
        bool followSiblings;
        // When bit 0 of the first change word is set, every change bit is cleared and the walk
        // starts at Frames[0], covering its siblings and all their descendants.
        if (model->ChangeBits[0] & 1) {
            std::memset(model->ChangeBits, 0, model->ChangeBitsSize);
            start = &model->Frames[0];
            followSiblings = true;
        } else {
            start = frame;
            // Climbs to the highest changed ancestor, so every changed level below it is derived
            // after its parent.
            while (start->Parent != nullptr && IsChanged(start->Parent->DrawStateChange))
                start = start->Parent;
            NMD_ClearChangeFlags(&start->DrawStateChange);
            followSiblings = false;
        }
        PENDING_FRAMES pending;
        // This push cannot fail, because the first entry fits in the inline storage.
        pending.Push(start, followSiblings);
        while (!pending.Empty()) {
            PENDING_FRAMES::ENTRY &entry = pending.Top();
            MODEL_FRAME *current = entry.Frame;
            // The top entry is advanced or popped before the children are pushed, because Push may
            // move the storage this reference points into.
            if (entry.FollowSiblings && current->NextSibling != nullptr)
                entry.Frame = current->NextSibling;
            else
                pending.Pop();
            DeriveFrame(*current);
            // Without room for the children the subtree keeps its old values; its bits are clear,
            // so the next change of it refreshes it again.
            if (current->FirstChild != nullptr)
                pending.Push(current->FirstChild, true);
        }
        return;
    }
    if (mesh != nullptr) {
        DeriveMesh(*mesh);
        *mesh->DrawStateChange.Word &= ~mesh->DrawStateChange.Info->Bit;
    }
}

// ---- Translucency ------------------------------------------------------------------------------

const MODEL_TEXTURE *NMD_ModelTexture(const MODEL_HANDLE_DATA &model, int index)
{
    // Returns null for an index outside the model's textures, or when the model has no texture
    // array.
    if (index < 0 || index >= model.ModelBase->TextureCount || model.Textures == nullptr)
        return nullptr;
    return &model.Textures[index];
}

// Picks the graph in this order: user graph, replaced graph, then the base texture's alternate or
// own graph. TextureHasAlpha follows the same order, so its answer belongs to the graph that is
// drawn.
int NMD_ModelTextureGraph(const MODEL_TEXTURE &texture)
{
    if (texture.UserGraphUsed)
        return texture.UserGraph;
    if (texture.ReplacedGraphUsed)
        return texture.ReplacedGraph;
    return texture.BaseTexture->UseAltGraph ? texture.BaseTexture->AltGraph : texture.BaseTexture->GraphHandle;
}

static bool TextureHasAlpha(const MODEL_TEXTURE &texture)
{
    if (texture.UserGraphUsed)
        return texture.UserGraphHasAlpha != 0;
    if (texture.ReplacedGraphUsed)
        return texture.ReplacedHasAlpha != 0;
    if (texture.BaseTexture->UseAltGraph)
        return texture.BaseTexture->AltHasAlpha != 0;
    return texture.BaseTexture->HasAlpha != 0;
}

// A mesh is opaque only when every test passes: blend mode 1 with parameter 255 (a mesh value of
// -1 takes the material's), no translucent vertex colour or else a diffuse and scale alpha of
// exactly 1, a derived opacity of 1, and no alpha in the diffuse texture. Because the tests are
// written as !(x == 1.0f), a NaN counts as translucent.
static bool IsOpaque(const MODEL_HANDLE_DATA &model, const MODEL_MESH &mesh)
{
    const MODEL_MATERIAL &material = *mesh.Material;
    const int blendMode = mesh.DrawBlendMode != -1 ? mesh.DrawBlendMode : material.DrawBlendMode;
    if (blendMode != 1)
        return false;
    const int blendParam = mesh.DrawBlendParam != -1 ? mesh.DrawBlendParam : material.DrawBlendParam;
    if (blendParam != 255)
        return false;
    if (mesh.BaseMesh->UseVertexDiffuse) {
        if (mesh.BaseMesh->HasTranslucentVertex)
            return false;
    } else if (!(material.Diffuse[3] == 1.0f) || (mesh.Draw.DrawColorScaleUsed && !(mesh.Draw.DrawColorScale[3] == 1.0f))) {
        return false;
    }
    if (!(mesh.Draw.DrawOpacityRate == 1.0f))
        return false;
    // An index naming no texture of the model draws as none.
    const MODEL_TEXTURE *texture = NMD_ModelTexture(model, material.DiffuseLayerTexture);
    return material.DiffuseLayerCount == 0 || texture == nullptr || !TextureHasAlpha(*texture);
}

// Returns 1 for translucent, 0 for opaque, and -1 for an unknown handle or mesh index. The verdict
// stays cached in the mesh until DeriveMesh resets it; a pending change is refreshed first, so the
// cache is never filled from stale values.
int NMD_ComputeMeshTranslucency(int handle, int index)
{
    if (!ModelSystem.Initialized)
        return -1;
    MODEL_HANDLE_DATA *model = NMD_LookupModel(handle);
    if (model == nullptr || model->ModelBase == nullptr || index < 0 || index >= model->ModelBase->MeshCount)
        return -1;
    MODEL_MESH &mesh = model->Meshes[index];
    if (IsChanged(mesh.DrawStateChange))
        NMD_RefreshChangedState(nullptr, &mesh);
    if (!mesh.TranslucencyKnown) {
        mesh.Translucent = IsOpaque(*model, mesh) ? 0 : 1;
        mesh.TranslucencyKnown = 1;
    }
    return mesh.Translucent;
}

// ---- The deferred draw -------------------------------------------------------------------------

int NMD_IsDrawDeferred()
{
    return ModelSystem.DeferredDrawModel != nullptr ? 1 : 0;
}

int NMD_FlushDeferredDraw()
{
    MODEL_HANDLE_DATA *model = ModelSystem.DeferredDrawModel;
    if (model == nullptr)
        return 0;
    // Cleared first: the draw's own state changes flush again and must find nothing.
    ModelSystem.DeferredDrawModel = nullptr;
    // Returns 0 when nothing is pending, otherwise the draw's result.
    return NMD_DrawDeferredModel(model);
}

// When an instanced model is requested again while it is the pending one, the request only counts
// one more instance, so three requests give one draw with InstanceCount 3. Any other request first
// draws whatever is pending, so each request for a non-instanced model is drawn on its own.
int NMD_RequestDraw(int handle)
{
    if (!ModelSystem.Initialized)
        return -1;
    MODEL_HANDLE_DATA *model = NMD_LookupModel(handle);
    if (model == nullptr || model->ModelBase == nullptr)
        return -1;
    const bool instanced = model->ModelBase->InstancedDrawing != 0;
    if (ModelSystem.DeferredDrawModel != model || !instanced) {
        NMD_FlushDeferredDraw();
        ModelSystem.DeferredDrawModel = model;
    }
    if (instanced)
        model->InstanceCount++;
    return 0;
}

// Advances the movie behind each user graph that has one, then the front end's texture movies, all
// before any mesh is drawn.
static void AdvanceUserGraphMovies(const MODEL_HANDLE_DATA &model)
{
    for (int i = 0; i < model.ModelBase->TextureCount; i++) {
        const MODEL_TEXTURE &texture = model.Textures[i];
        if (!texture.UserGraphUsed)
            continue;
        GRAPH_DATA *graph = Graphics_Image_LookupGraph(texture.UserGraph, 0);
        if (graph != nullptr && graph->TexSet != nullptr && graph->TexSet->MovieHandle != -1)
            Movie_Update(graph->TexSet->MovieHandle, 0);
    }
    Graphics_DrawState_UpdateTextureMovies();
}

// Transforms the eight corners of the frame's local box by its local-to-world matrix. Only a
// camera result of 1 culls the frame; any other result lets it be drawn.
static bool FrameOutsideView(const MODEL_FRAME &frame)
{
    const float *lo = frame.BaseFrame->LocalBoxMin, *hi = frame.BaseFrame->LocalBoxMax;
    const VEC3F box[8] = {
        {lo[0], lo[1], lo[2]}, {hi[0], lo[1], lo[2]}, {hi[0], hi[1], lo[2]}, {lo[0], hi[1], lo[2]},
        {lo[0], hi[1], hi[2]}, {lo[0], lo[1], hi[2]}, {hi[0], lo[1], hi[2]}, {hi[0], hi[1], hi[2]},
    };
    VEC3F corners[8];
    for (int i = 0; i < 8; i++)
        Vec3FTransformMat34F(&corners[i], &box[i], &frame.LocalWorldMatrix);
    return Graphics_Camera_IsBoxOutsideView(corners) == 1;
}

// A stable insertion by material index: after every mesh of an equal or smaller index.
static void InsertByMaterial(MODEL_MESH **list, int &count, MODEL_MESH *mesh, const MODELBASE_MATERIAL *materials)
{
    // The material index is the pointer distance into the base material array.
    const auto index = [materials](const MODEL_MESH *m) { return m->Material->BaseMaterial - materials; };
    int at = count;
    // Example: with indices 0, 2, 2, a mesh of index 1 shifts both 2s up and lands in slot 1,
    // while a new 2 stops at once and goes last. The strict > keeps equal indices in request
    // order.
    while (at > 0 && index(list[at - 1]) > index(mesh)) {
        list[at] = list[at - 1];
        at--;
    }
    list[at] = mesh;
    count++;
}

static void DrawList(MODEL_MESH *const *list, int count)
{
    for (int i = 0; i < count; i++)
        NMD_Backend_DrawMesh_Win(list[i], -1);
}

// Sorts the visible meshes into up to three lists in one shared buffer of 3 x MeshCount pointers:
// the first list (opaque, or everything in material order), the translucent list, and the list
// drawn after the translucent ones.
int NMD_DrawDeferredModel(MODEL_HANDLE_DATA *model)
{
    if (!ModelSystem.Initialized)
        return -1;
    MODELBASE_HANDLE_DATA *base = model->ModelBase;
    AdvanceUserGraphMovies(*model);

    const int n = base->MeshCount;
    // The buffer only ever grows, and its size is multiplied in 64 bits before allocation. A
    // failure returns before the back end begins, so the additive colour is left untouched.
    if (n > ModelSystem.MeshSortCapacity) {
        Memory_Free(ModelSystem.MeshSortBuffer);
        ModelSystem.MeshSortBuffer =
            static_cast<MODEL_MESH **>(Memory_Alloc(sizeof(MODEL_MESH *) * 3 * uint64_t(n), __FILE__, __LINE__));
        if (ModelSystem.MeshSortBuffer == nullptr) {
            // The old buffer is gone: a smaller model must not find room in it.
            ModelSystem.MeshSortCapacity = 0;
            return -1;
        }
        ModelSystem.MeshSortCapacity = n;
    }
    MODEL_MESH **first = ModelSystem.MeshSortBuffer;
    MODEL_MESH **translucent = first + n, **translucentAfter = first + 2 * n;
    int firstCount = 0, translucentCount = 0, translucentAfterCount = 0;

    if (base->ShapeMeshCount != 0)
        NMD_Backend_SetupShapeVertices_Win(model->Header.Handle);
    // The additive colour is saved before the back end begins and set back after it ends.
    int savedRed, savedGreen, savedBlue;
    GetAdditiveColor(&savedRed, &savedGreen, &savedBlue);
    NMD_Backend_BeginRender_Win(model);

    // Box culling is skipped for instanced models and while drawing a shadow map, and for single
    // frames through NoViewCulling.
    const bool cullFrames =
        !base->InstancedDrawing && GraphicsDrawState.ShadowMapDrawing == 0;
    for (int f = 0; f < base->FrameCount; f++) {
        MODEL_FRAME &frame = model->Frames[f];
        // Frames without meshes are passed over before any refresh; a child's refresh climbs to
        // its changed ancestors by itself.
        if (frame.BaseFrame->MeshCount == 0)
            continue;
        if (IsChanged(frame.DrawStateChange))
            NMD_RefreshChangedState(&frame, nullptr);
        if (!frame.Draw.DrawVisible)
            continue;
        if (cullFrames && !frame.BaseFrame->NoViewCulling && FrameOutsideView(frame))
            continue;
        for (int m = 0; m < frame.BaseFrame->MeshCount; m++) {
            MODEL_MESH *mesh = &frame.Meshes[m];
            if (IsChanged(mesh->DrawStateChange))
                NMD_RefreshChangedState(nullptr, mesh);
            if (!mesh->Draw.DrawVisible)
                continue;
            // Material order puts every visible mesh in the first list with no translucency test,
            // so translucent draw mode 1 then draws none of them.
            if (base->DrawByMaterialOrder) {
                InsertByMaterial(first, firstCount, mesh, base->Materials);
                continue;
            }
            if (!mesh->TranslucencyKnown)
                NMD_ComputeMeshTranslucency(model->Header.Handle, int(mesh - model->Meshes));
            if (!mesh->Translucent)
                first[firstCount++] = mesh;
            else if (mesh->BaseMesh->DrawAfterTranslucent)
                translucentAfter[translucentAfterCount++] = mesh;
            else
                translucent[translucentCount++] = mesh;
        }
    }

    // Mode 0 draws all three lists, mode 2 only the first, and mode 1 only the two translucent
    // ones. The after-translucent list always comes last.
    const int mode = ModelSystem.TranslucentDrawMode;
    if (mode == 0 || mode == 2)
        DrawList(first, firstCount);
    if (mode == 0 || mode == 1) {
        DrawList(translucent, translucentCount);
        DrawList(translucentAfter, translucentAfterCount);
    }
    NMD_Backend_EndRender_Win();
    SetAdditiveColor(savedRed, savedGreen, savedBlue);
    // The instances counted by NMD_RequestDraw are used up by this draw, so counting starts again
    // from zero.
    model->InstanceCount = 0;
    return 0;
}

}  // namespace Nimbal
