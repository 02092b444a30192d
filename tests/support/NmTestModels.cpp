/*
 * Builds model bases and models for tests directly as engine records, without loading a file, and
 * offers the fixtures and checks the model tests share. Each base or model gets one data buffer
 * sized by a measuring pass over its arrays and then carved in the same order. The records link to
 * each other by pointers into that buffer, plus separate blocks. MakeTestModelBase keeps its spec
 * in a map keyed by the base record, and MakeTestModel reads that copy for the frame tree and the
 * materials, so a model can only be made from a base this code built. The remaining helpers
 * replace a list's geometry, attach animations, collision or physics, and run the session each
 * model test draws inside.
 */
#include "NmTestModels.h"

#include "NmFont.h"
#include "NmGraphics.h"
#include "NmHandle.h"
#include "NmMemory.h"
#include "NmTestLog.h"
#include "Nimbal.h"

#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

using namespace Nimbal;

namespace NimbalTest {

namespace {

// Carves a record's arrays out of one buffer: run once without a buffer to measure, then
// again, in the same order, on the buffer.
class Arena
{
public:
    // With no buffer the arena only measures; the second pass must make the same Take calls with
    // the same counts, or the pointers land outside the block sized by the first pass.
    explicit Arena(uint8_t *buffer = nullptr) : buffer_(buffer) {}
    template <typename T>
    T *Take(size_t count)
    {
        // Each array starts on a 16-byte boundary: after 20 bytes the next array starts at 32, and
        // after 32 it stays at 32.
        const size_t at = (size_ + 15) & ~size_t(15);
        size_ = at + sizeof(T) * count;
        // A zero count still advances to the next boundary but yields nullptr, so an empty array
        // is never a pointer into the buffer.
        return buffer_ != nullptr && count > 0 ? reinterpret_cast<T *>(buffer_ + at) : nullptr;
    }
    size_t Size() const { return size_; }

private:
    uint8_t *buffer_;
    size_t size_ = 0;
};

// Every block the records own comes from the engine's allocator, so the session's block count sees
// it and the engine's own free paths can release it.
void *Owned(size_t size)
{
    void *block = NM_CALLOC(size);
    return block;
}

// A chain of blocks, each starting with the address of the next.
void *BlockChain(int blocks)
{
    // The first block allocated ends the chain with nullptr and the last one is the head; zero or
    // fewer blocks give nullptr.
    void *head = nullptr;
    for (int i = 0; i < blocks; i++) {
        // The first pointer-sized word of each 32-byte block holds the link.
        void **block = static_cast<void **>(Owned(32));
        *block = head;
        head = block;
    }
    return head;
}

// What the records do not say about a base: its tree and its attachment slots.
std::map<const MODELBASE_HANDLE_DATA *, TestModelBaseSpec> &Specs()
{
    // operator[] on this map inserts an empty spec for an unknown base, so lookups must only use
    // bases made here.
    static std::map<const MODELBASE_HANDLE_DATA *, TestModelBaseSpec> specs;
    return specs;
}

// A 32-bit blank graph of the given size, used as a texture's image.
int BlankGraph(int width, int height)
{
    GRAPH_CREATE_PARAM param;
    Graphics_Image_InitCreateParams(&param, 32, 1, 0);
    return Graphics_Image_CreateBlankGraph(&param, width, height, 0, 0, 0, 0, 0);
}

// Pointers into a base's one data buffer, in the order CarveBase takes them.
struct BASE_ARRAYS
{
    MODELBASE_FRAME *Frames;
    MODELBASE_MESH *Meshes;
    MODELBASE_MATERIAL *Materials;
    MODELBASE_TEXTURE *Textures;
    MODELBASE_TRILIST *TriLists;
    MODELBASE_SHAPE *Shapes;
    MODELBASE_SHAPE_MESH *ShapeMeshes;
    MODELBASE_AUX_RECORD *Aux;
    uint16_t *Indices;
};

// Trilists are counted per mesh, one each, and the three indices are one array that every trilist
// shares.
BASE_ARRAYS CarveBase(Arena &arena, const TestModelBaseSpec &spec, int shapes)
{
    BASE_ARRAYS a;
    a.Frames = arena.Take<MODELBASE_FRAME>(spec.Frames.size());
    a.Meshes = arena.Take<MODELBASE_MESH>(spec.Meshes.size());
    a.Materials = arena.Take<MODELBASE_MATERIAL>(spec.Materials.size());
    a.Textures = arena.Take<MODELBASE_TEXTURE>(spec.Textures.size());
    a.TriLists = arena.Take<MODELBASE_TRILIST>(spec.Meshes.size());
    a.Shapes = arena.Take<MODELBASE_SHAPE>(shapes);
    a.ShapeMeshes = arena.Take<MODELBASE_SHAPE_MESH>(shapes);
    a.Aux = arena.Take<MODELBASE_AUX_RECORD>(1);
    a.Indices = arena.Take<uint16_t>(3);
    return a;
}

// The count is one past the highest material index any mesh points at, not the spec's material
// count: meshes on materials 0 and 2 give 3, and no meshes give 0.
int MaterialCount(const MODELBASE_HANDLE_DATA &base)
{
    int count = 0;
    for (int i = 0; i < base.MeshCount; i++)
        count = std::max(count, int(base.Meshes[i].Material - base.Materials) + 1);
    return count;
}

// Sums every frame's shape count; CarveModel sizes the model's shape array with it.
int ShapeCount(const MODELBASE_HANDLE_DATA &base)
{
    int count = 0;
    for (int i = 0; i < base.FrameCount; i++)
        count += base.Frames[i].ShapeCount;
    return count;
}

}  // namespace

// Returns whatever the handle table holds for the number; nothing here checks that it is a live
// base.
MODELBASE_HANDLE_DATA *TestModelBase(int base)
{
    return reinterpret_cast<MODELBASE_HANDLE_DATA *>(Handle_Lookup(HandleTypeTable[HANDLE_TYPE_MODELBASE], base));
}

MODEL_HANDLE_DATA *TestModel(int model)
{
    return reinterpret_cast<MODEL_HANDLE_DATA *>(Handle_Lookup(HandleTypeTable[HANDLE_TYPE_MODEL], model));
}

// The spec's frames take its meshes in order, so the frames' mesh counts must add up to the spec's
// mesh count, and each mesh's Material must index spec.Materials.
int MakeTestModelBase(const TestModelBaseSpec &spec)
{
    const int handle = Handle_Create(HANDLE_TYPE_MODELBASE, 0, -1);
    if (handle < 0)
        return -1;
    MODELBASE_HANDLE_DATA *base = TestModelBase(handle);
    // The shape total is needed before carving, because the shape and shape-mesh arrays are sized
    // by it.
    int shapes = 0;
    for (const TestFrameSpec &frame : spec.Frames)
        shapes += frame.ShapeCount;
    Arena measure;
    CarveBase(measure, spec, shapes);
    // The second carve must see the same spec and shape count as the measuring one.
    base->DataBuffer = Owned(measure.Size());
    Arena arena(static_cast<uint8_t *>(base->DataBuffer));
    const BASE_ARRAYS a = CarveBase(arena, spec, shapes);

    // The base counts itself once; each model made from it adds one more.
    base->UseCount = 1;
    base->InstancedDrawing = spec.InstancedDrawing;
    // One instance matrix per frame; CarveModel multiplies this by the largest trilist capacity.
    base->InstanceMatrixCount = int(spec.Frames.size());
    base->DrawByMaterialOrder = spec.DrawByMaterialOrder;
    base->FrameCount = int(spec.Frames.size());
    base->Frames = a.Frames;
    base->Materials = a.Materials;
    base->TextureCount = int(spec.Textures.size());
    base->Textures = a.Textures;
    base->MeshCount = int(spec.Meshes.size());
    base->Meshes = a.Meshes;
    base->TriListCount = int(spec.Meshes.size());
    base->TriLists = a.TriLists;
    base->ShapeMeshCount = shapes;
    base->ShapeMeshes = a.ShapeMeshes;
    base->PhysicsBodyCount = spec.PhysicsBodyCount;
    base->PhysicsJointCount = spec.PhysicsJointCount;
    // Nine vertex data pointers, each one byte further into a single 64-byte block.
    base->VertexDataBuffer = Owned(64);
    for (int i = 0; i < 9; i++)
        base->VertexData[i] = static_cast<uint8_t *>(base->VertexDataBuffer) + i;
    base->AuxRecordCount = 1;
    base->AuxRecords = a.Aux;
    // The aux record owns its two 16-byte buffers, which gives the free path something to release.
    a.Aux->BuffersOwned = 1;
    a.Aux->OwnedBuffer1 = Owned(16);
    a.Aux->OwnedBuffer2 = Owned(16);
    base->ExtraBlocks = BlockChain(2);
    // The shared index array makes every trilist draw one triangle over vertices 0, 1, 2.
    a.Indices[0] = 0, a.Indices[1] = 1, a.Indices[2] = 2;

    for (size_t i = 0; i < spec.Materials.size(); i++) {
        a.Materials[i].MaterialType = spec.Materials[i].MaterialType;
        a.Materials[i].SphereMapTexture = -1;
    }
    for (size_t i = 0; i < spec.Textures.size(); i++) {
        MODELBASE_TEXTURE &texture = a.Textures[i];
        texture.HasAlpha = spec.Textures[i].HasAlpha;
        texture.GraphHandle = BlankGraph(spec.Textures[i].Width, spec.Textures[i].Height);
        texture.Buffers1Owned = 1;
        texture.Buffer1A = Owned(16);
        texture.Buffer1B = Owned(16);
        texture.Buffer2C = Owned(16);
    }
    // mesh and shape run across all frames, so frame f's meshes are the slice that starts after
    // all earlier frames' meshes.
    int mesh = 0, shape = 0;
    for (size_t f = 0; f < spec.Frames.size(); f++) {
        const TestFrameSpec &in = spec.Frames[f];
        MODELBASE_FRAME &frame = a.Frames[f];
        std::memcpy(frame.LocalBoxMin, in.BoxMin, sizeof frame.LocalBoxMin);
        std::memcpy(frame.LocalBoxMax, in.BoxMax, sizeof frame.LocalBoxMax);
        frame.NoViewCulling = in.NoViewCulling;
        frame.MeshCount = in.MeshCount;
        // A frame without meshes gets nullptr rather than a pointer to the next frame's first
        // mesh.
        frame.Meshes = in.MeshCount > 0 ? &a.Meshes[mesh] : nullptr;
        frame.ShapeCount = in.ShapeCount;
        // Each frame owns one normal record, which MakeTestListBase fills in for frame 0.
        frame.Normals = static_cast<MODELBASE_FRAME_NORMAL *>(Owned(sizeof(MODELBASE_FRAME_NORMAL)));
        frame.NormalsAllocated = 1;
        // Each shape holds one shape-mesh, tied to the frame's first mesh, with one vertex of its
        // own.
        for (int s = 0; s < in.ShapeCount; s++, shape++) {
            a.Shapes[shape].MeshCount = 1;
            a.Shapes[shape].Meshes = &a.ShapeMeshes[shape];
            a.ShapeMeshes[shape].Mesh = &a.Meshes[mesh];
            a.ShapeMeshes[shape].VertexCount = 1;
            a.ShapeMeshes[shape].Vertices = static_cast<MODELBASE_SHAPE_VERTEX *>(Owned(sizeof(MODELBASE_SHAPE_VERTEX)));
            a.ShapeMeshes[shape].VerticesAllocated = 1;
        }
        for (int m = 0; m < in.MeshCount; m++, mesh++) {
            const TestMeshSpec &meshIn = spec.Meshes[mesh];
            MODELBASE_MESH &out = a.Meshes[mesh];
            out.Frame = &frame;
            // The mesh points into the material array by its spec index; MaterialCount later
            // recovers that index from the pointer.
            out.Material = &a.Materials[meshIn.Material];
            out.UseVertexDiffuse = meshIn.UseVertexDiffuse;
            out.HasTranslucentVertex = meshIn.HasTranslucentVertex;
            out.DrawAfterTranslucent = uint8_t(meshIn.DrawAfterTranslucent);
            out.TriListCount = 1;
            out.TriLists = &a.TriLists[mesh];
            out.TexCoordCount = 1;
            out.VertexCount = 3;
            out.VertexStride = sizeof(MODELBASE_MESH_VERTEX);
            // Three placeholder vertices per mesh, matching the shared three indices;
            // SetTestTriListGeometry and ShapeTestList free and replace these.
            out.Vertices = static_cast<MODELBASE_MESH_VERTEX *>(Owned(3 * sizeof(MODELBASE_MESH_VERTEX)));
            out.VerticesAllocated = 1;
            MODELBASE_TRILIST &triList = a.TriLists[mesh];
            triList.Mesh = &out;
            triList.VertexType = meshIn.VertexType;
            triList.VertexCount = 3;
            // Free-bone lists get up to three weights per vertex, rigid lists no bones, and all
            // the others one bone.
            triList.MaxBoneWeights = meshIn.VertexType == MODEL_VERTEX_FREEBONE ? 3 : 0;
            triList.BoneCount = meshIn.VertexType == MODEL_VERTEX_RIGID ? 0 : 1;
            triList.VertexIndices = static_cast<uint32_t *>(Owned(3 * sizeof(uint32_t)));
            triList.VertexIndicesAllocated = 1;
            triList.SourceVertices = Owned(256);
            triList.SourceVerticesAllocated = 1;
            triList.IndexCount = 3;
            triList.Indices = a.Indices;
            // Without instanced drawing the capacity is 1 whatever the spec asks for.
            triList.InstanceCapacity = spec.InstancedDrawing ? spec.InstanceCapacity : 1;
        }
    }
    // Stored last, as a copy, so MakeTestModel can read the tree and the materials after the
    // caller's spec has gone.
    Specs()[base] = spec;
    return handle;
}

namespace {

// Pointers into a model's one data buffer, in the order CarveModel takes them.
struct MODEL_ARRAYS
{
    MODEL_FRAME *Frames;
    MODEL_MESH *Meshes;
    MODEL_MATERIAL *Materials;
    MODEL_TEXTURE *Textures;
    MODEL_TRILIST *TriLists;
    MODEL_VERTEXBUFFER *Buffers;
    MODEL_SHAPE *Shapes;
    MODEL_SHAPE_VERTEX *ShapeVertices;
    MODEL_SKIN_BONE *SkinBones;
    MODEL_CHANGE_INFO *DrawInfos;
    MODEL_CHANGE_INFO *MatrixInfos;
    uint32_t *ChangeBits;
    uint32_t *MatrixBits;
    uint32_t *Masks;
    MODEL_FRAME_ANIM_LINK *AnimLinks;
    MODEL_PHYSICS_BODY *Bodies;
    MODEL_PHYSICS_JOINT *Joints;
    MAT34F *InstanceMatrices;
};

// Draw-state bits: bit 0 the whole model, then one per frame, then one per mesh.
int ChangeWords(const MODELBASE_HANDLE_DATA &base)
{
    // Six bits (two frames and three meshes) fit one word; 41 bits (40 frames, no meshes) need
    // two.
    return (1 + base.FrameCount + base.MeshCount + 31) / 32;
}

// Every count comes from the base and animAttachMax alone, so the measuring call and the carving
// call give the same layout.
MODEL_ARRAYS CarveModel(Arena &arena, const MODELBASE_HANDLE_DATA &base, int animAttachMax)
{
    const int frames = base.FrameCount, meshes = base.MeshCount, words = ChangeWords(base);
    int vertices = 0;
    for (int i = 0; i < meshes; i++)
        vertices += base.Meshes[i].VertexCount;
    // One instance matrix block per frame, sized by the largest capacity of any trilist and never
    // less than 1.
    int capacity = 1;
    for (int i = 0; i < base.TriListCount; i++)
        capacity = std::max(capacity, base.TriLists[i].InstanceCapacity);
    MODEL_ARRAYS a;
    a.Frames = arena.Take<MODEL_FRAME>(frames);
    a.Meshes = arena.Take<MODEL_MESH>(meshes);
    a.Materials = arena.Take<MODEL_MATERIAL>(MaterialCount(base));
    a.Textures = arena.Take<MODEL_TEXTURE>(base.TextureCount);
    a.TriLists = arena.Take<MODEL_TRILIST>(base.TriListCount);
    a.Buffers = arena.Take<MODEL_VERTEXBUFFER>(base.TriListCount);
    a.Shapes = arena.Take<MODEL_SHAPE>(ShapeCount(base));
    // Shape vertices come one per mesh vertex, split into per-mesh slices in MakeTestModel.
    a.ShapeVertices = arena.Take<MODEL_SHAPE_VERTEX>(vertices);
    a.SkinBones = arena.Take<MODEL_SKIN_BONE>(1);
    a.DrawInfos = arena.Take<MODEL_CHANGE_INFO>(frames + meshes);
    a.MatrixInfos = arena.Take<MODEL_CHANGE_INFO>(frames);
    a.ChangeBits = arena.Take<uint32_t>(words);
    a.MatrixBits = arena.Take<uint32_t>((frames + 31) / 32);
    // One mask of words entries per frame, stored frame after frame.
    a.Masks = arena.Take<uint32_t>(size_t(frames) * words);
    // Animation links are stored frame after frame, animAttachMax slots each; AttachTestAnim
    // indexes them as frame * AnimAttachMax + slot.
    a.AnimLinks = arena.Take<MODEL_FRAME_ANIM_LINK>(size_t(frames) * animAttachMax);
    a.Bodies = arena.Take<MODEL_PHYSICS_BODY>(base.PhysicsBodyCount);
    a.Joints = arena.Take<MODEL_PHYSICS_JOINT>(base.PhysicsJointCount);
    a.InstanceMatrices = arena.Take<MAT34F>(size_t(capacity) * base.InstanceMatrixCount);
    return a;
}

void SetBit(uint32_t *words, int bit)
{
    // Bit 33 sets bit 1 of words[1].
    words[bit / 32] |= 1u << (bit % 32);
}

void InitDrawState(MODEL_DRAW_STATE &state)
{
    // A neutral draw state: visible, fully opaque, colours unscaled.
    state.Visible = 1;
    state.OpacityRate = 1.0f;
    for (float &scale : state.ColorScale)
        scale = 1.0f;
}

void Identity(MODEL_FRAME_MATRIX &matrix)
{
    // Clearing first leaves the translation zero; only the three diagonal scales become 1.
    matrix = {};
    matrix.F.m[0][0] = matrix.F.m[1][1] = matrix.F.m[2][2] = 1.0f;
}

}  // namespace

// The base must come from MakeTestModelBase: its stored spec supplies each frame's parent and each
// material's draw settings.
int MakeTestModel(int baseHandle)
{
    MODELBASE_HANDLE_DATA *base = TestModelBase(baseHandle);
    if (base == nullptr)
        return -1;
    const int handle = Handle_Create(HANDLE_TYPE_MODEL, 0, -1);
    if (handle < 0)
        return -1;
    MODEL_HANDLE_DATA *model = TestModel(handle);
    const TestModelBaseSpec &spec = Specs()[base];
    const int animAttachMax = spec.AnimAttachMax;
    Arena measure;
    CarveModel(measure, *base, animAttachMax);
    model->DataBuffer = Owned(measure.Size());
    Arena arena(static_cast<uint8_t *>(model->DataBuffer));
    // Carving by the same base and slot count as the measuring pass keeps every array inside the
    // block.
    const MODEL_ARRAYS a = CarveModel(arena, *base, animAttachMax);
    const int frames = base->FrameCount, words = ChangeWords(*base);

    model->ModelBaseHandle = baseHandle;
    model->ModelBase = base;
    model->ChangeBits = a.ChangeBits;
    // The size is in bytes, four per change word.
    model->ChangeBitsSize = words * 4;
    model->Frames = a.Frames;
    model->SkinBones = a.SkinBones;
    model->InstanceMatrices = a.InstanceMatrices;
    model->PhysicsBodies = a.Bodies;
    model->PhysicsJoints = a.Joints;
    model->TriLists = a.TriLists;
    model->Meshes = a.Meshes;
    model->Textures = a.Textures;
    model->AnimAttachMax = animAttachMax;
    // At least one attachment record is allocated even when the base allows no slots.
    model->AnimAttachments = static_cast<MODEL_ANIM_ATTACH *>(Owned(sizeof(MODEL_ANIM_ATTACH) * std::max(1, animAttachMax)));
    model->FrameAnimLinks = a.AnimLinks;
    model->Visible = 1;
    model->OpacityRate = 1.0f;
    for (float &scale : model->ColorScale)
        scale = 1.0f;
    model->DepthEnable = model->DepthWriteEnable = 1;
    model->DepthFunc = 4;
    model->MaxAnisotropy = 1;

    // spec.Materials is read up to MaterialCount, so the spec must describe every material a mesh
    // uses.
    for (int i = 0; i < MaterialCount(*base); i++) {
        const TestMaterialSpec &in = spec.Materials[i];
        MODEL_MATERIAL &material = a.Materials[i];
        material.BaseMaterial = &base->Materials[i];
        for (int c = 0; c < 4; c++)
            material.Diffuse[c] = material.Ambient[c] = 1.0f;
        material.Diffuse[3] = in.DiffuseAlpha;
        material.DrawBlendMode = in.BlendMode;
        material.DrawBlendParam = in.BlendParam;
        // A negative diffuse texture means no diffuse layer, and the layer texture is then left at
        // 0.
        material.DiffuseLayerCount = in.DiffuseTexture >= 0 ? 1 : 0;
        material.DiffuseLayerTexture = in.DiffuseTexture >= 0 ? in.DiffuseTexture : 0;
        material.ToonDiffuseGradTexture = in.ToonDiffuseGradTexture;
        material.ToonSpecularGradTexture = material.SphereMapTexture = -1;
    }
    for (int i = 0; i < base->TextureCount; i++) {
        a.Textures[i].BaseTexture = &base->Textures[i];
        a.Textures[i].ReplacedGraph = a.Textures[i].UserGraph = -1;
        a.Textures[i].ScaleU = a.Textures[i].ScaleV = 1.0f;
    }

    // Every draw-state bit set: the first refresh derives everything.
    for (int bit = 0; bit < 1 + frames + base->MeshCount; bit++)
        SetBit(a.ChangeBits, bit);
    // shape and vertex walk the model's shape and shape-vertex arrays in base order, as the base's
    // frames and meshes take them.
    int shape = 0, vertex = 0;
    for (int f = 0; f < frames; f++) {
        MODEL_FRAME &frame = a.Frames[f];
        frame.Model = model;
        frame.BaseFrame = &base->Frames[f];
        Identity(frame.LocalWorldMatrix);
        InitDrawState(frame.Draw);
        // Matrix bits use frame index f directly, while draw bits are offset by one for the model
        // bit: frame 31 takes matrix bit 31 of word 0 but draw bit 0 of change word 1.
        a.MatrixInfos[f].Bit = 1u << (f % 32);
        frame.MatrixChange = {&a.MatrixInfos[f], &a.MatrixBits[f / 32]};
        frame.DrawStateChange = {&a.DrawInfos[f], &a.ChangeBits[(1 + f) / 32]};
        a.DrawInfos[f].Bit = 1u << ((1 + f) % 32);
        // A frame's meshes are found by the offset of its first base mesh, so model meshes stay in
        // base order.
        frame.Meshes = base->Frames[f].MeshCount > 0 ? &a.Meshes[base->Frames[f].Meshes - base->Meshes] : nullptr;
        frame.Shapes = base->Frames[f].ShapeCount > 0 ? &a.Shapes[shape] : nullptr;
        shape += base->Frames[f].ShapeCount;
    }
    for (int m = 0; m < base->MeshCount; m++) {
        MODEL_MESH &mesh = a.Meshes[m];
        MODELBASE_MESH &baseMesh = base->Meshes[m];
        // Each model mesh finds its frame and material by the offset of the base mesh's pointers,
        // which keeps the model arrays parallel to the base's.
        mesh.Frame = &a.Frames[baseMesh.Frame - base->Frames];
        mesh.BaseMesh = &baseMesh;
        mesh.Material = &a.Materials[baseMesh.Material - base->Materials];
        InitDrawState(mesh.Draw);
        // Mesh bits come after the model bit and every frame bit: with 3 frames, mesh 0 is bit 4.
        const int bit = 1 + frames + m;
        a.DrawInfos[frames + m].Bit = 1u << (bit % 32);
        mesh.DrawStateChange = {&a.DrawInfos[frames + m], &a.ChangeBits[bit / 32]};
        mesh.DrawBlendMode = mesh.DrawBlendParam = -1;
        mesh.ShapeVertices = &a.ShapeVertices[vertex];
        vertex += baseMesh.VertexCount;
        // Each mesh's trilist index comes from its base pointer, and the model trilist and its
        // buffer record share that index.
        const int triList = int(baseMesh.TriLists - base->TriLists);
        mesh.TriLists = &a.TriLists[triList];
        a.TriLists[triList].Mesh = &mesh;
        a.TriLists[triList].Buffers = &a.Buffers[triList];
    }
    // The tree: children in index order, top-level frames siblings of frame 0.
    std::vector<MODEL_FRAME *> lastChildOf(frames, nullptr);
    MODEL_FRAME *lastTop = nullptr;
    for (int f = 0; f < frames; f++) {
        MODEL_FRAME &frame = a.Frames[f];
        const int parent = spec.Frames[f].Parent;
        // previous is a reference, so the assignment at the end of the loop updates lastTop or the
        // parent's entry itself.
        MODEL_FRAME *&previous = parent < 0 ? lastTop : lastChildOf[parent];
        if (parent >= 0) {
            frame.Parent = &a.Frames[parent];
            // Only a parent's first child becomes its FirstChild; later ones hang off NextSibling.
            if (previous == nullptr)
                frame.Parent->FirstChild = &frame;
        }
        if (previous != nullptr)
            previous->NextSibling = &frame;
        previous = &frame;
    }
    // Subtree masks: a frame's own bit, its descendants' and all their meshes'.
    for (int f = frames - 1; f >= 0; f--) {
        uint32_t *mask = &a.Masks[size_t(f) * words];
        SetBit(mask, 1 + f);
        const MODELBASE_FRAME &baseFrame = base->Frames[f];
        for (int m = 0; m < baseFrame.MeshCount; m++)
            SetBit(mask, 1 + frames + int(baseFrame.Meshes - base->Meshes) + m);
        const int parent = spec.Frames[f].Parent;
        if (parent >= 0)
            for (int w = 0; w < words; w++)
                a.Masks[size_t(parent) * words + w] |= mask[w];
    }
    // A subtree's bits are never below the frame's own bit: descendants come later in index order
    // and mesh bits follow all frame bits. Each mask therefore starts at the word holding the
    // frame's bit and counts only the words from there on.
    for (int f = 0; f < frames; f++) {
        const int word = (1 + f) / 32;
        a.DrawInfos[f].SubtreeMask = &a.Masks[size_t(f) * words + word];
        a.DrawInfos[f].SubtreeMaskCount = uint32_t(words - word);
    }

    // The model joins the end of the base's doubly linked model list, and the base counts it both
    // as a model and as a use.
    MODEL_HANDLE_DATA *last = base->LastModel;
    model->PrevModel = last;
    if (last != nullptr)
        last->NextModel = model;
    else
        base->FirstModel = model;
    base->LastModel = model;
    base->ModelCount++;
    base->UseCount++;
    return handle;
}

// Takes the first free slot and returns it, or -1 when every slot is in use or the model allows
// none. Every entry in frames must be a valid frame index.
int AttachTestAnim(int handle, const std::vector<int> &frames)
{
    MODEL_HANDLE_DATA *model = TestModel(handle);
    int slot = 0;
    while (slot < model->AnimAttachMax && model->AnimAttachments[slot].InUse)
        slot++;
    if (slot == model->AnimAttachMax)
        return -1;
    // One block: the record, its source and its entries, freed together with the record.
    const size_t size = sizeof(MODEL_ANIM) + sizeof(MODEL_ANIM_SOURCE) + sizeof(MODEL_ANIM_ENTRY) * frames.size();
    // The entries follow the source, which follows the record, so their alignment depends on the
    // sizes of the two records before them.
    auto *anim = static_cast<MODEL_ANIM *>(Owned(size));
    auto *source = reinterpret_cast<MODEL_ANIM_SOURCE *>(anim + 1);
    source->EntryCount = int(frames.size());
    anim->Source = source;
    anim->Entries = reinterpret_cast<MODEL_ANIM_ENTRY *>(source + 1);
    for (size_t i = 0; i < frames.size(); i++) {
        anim->Entries[i].Frame = &model->Frames[frames[i]];
        // The link's index matches the layout CarveModel gave: frame 2 with four slots, in slot 1,
        // is link 9.
        MODEL_FRAME_ANIM_LINK &link = model->FrameAnimLinks[frames[i] * model->AnimAttachMax + slot];
        link.InUse = 1;
        link.BlendRate = 1.0f;
        // Each link's animation-frame pointer holds the record itself, cast to the frame type.
        link.AnimFrame = reinterpret_cast<MODEL_ANIM_FRAME *>(anim);
    }
    model->AnimAttachments[slot] = {1, 0, anim};
    model->AnimAttachCount++;
    // Both set-up flags are raised, so nothing rebuilds the animation or the matrices on the next
    // refresh.
    model->AnimSetupDone = model->MatrixSetupDone = 1;
    return slot;
}

namespace {

// The slot's set-up flag and data pointer of the model, a frame or a mesh.
void TargetOf(MODEL_HANDLE_DATA *model, int frame, int mesh, uint8_t **setUp, void ***data,
              MODEL_COLLISION ***collision)
{
    // A valid frame with mesh >= 0 means the frame's own mesh-th mesh. Mesh >= 0 with any other
    // frame means a model-wide mesh index. With mesh < 0, a valid frame means that frame and any
    // other frame value means the model itself.
    const MODELBASE_HANDLE_DATA *base = model->ModelBase;
    const bool frameInRange = frame >= 0 && frame < base->FrameCount;
    if (mesh >= 0) {
        MODEL_MESH &target = frameInRange ? model->Frames[frame].Meshes[mesh] : model->Meshes[mesh];
        *setUp = target.RefMeshSetUp, *data = target.RefMesh, *collision = &target.CollisionInfo;
    } else if (frameInRange) {
        MODEL_FRAME &target = model->Frames[frame];
        *setUp = target.RefMeshSetUp, *data = target.RefMesh, *collision = &target.CollisionInfo;
    } else {
        *setUp = model->RefMeshSetUp, *data = model->RefMesh, *collision = &model->CollisionInfo;
    }
}

}  // namespace

// Marks the slot as set up and gives it a 48-byte block; slot must lie inside the target's arrays.
void SetTestRefMesh(int handle, int frame, int mesh, int slot)
{
    uint8_t *setUp;
    void **data;
    MODEL_COLLISION **collision;
    // setUp and data point straight into the target's own arrays, so writing through them changes
    // the model.
    TargetOf(TestModel(handle), frame, mesh, &setUp, &data, &collision);
    setUp[slot] = 1;
    data[slot] = Owned(48);
}

void SetTestCollision(int handle, int frame, int mesh, int blocks)
{
    uint8_t *setUp;
    void **data;
    MODEL_COLLISION **collision;
    // collision is the address of the target's pointer field, so the record made below replaces
    // whatever it held.
    TargetOf(TestModel(handle), frame, mesh, &setUp, &data, &collision);
    // The record carries its first block; the blocks after it are allocations of their own.
    struct RECORD
    {
        MODEL_COLLISION Collision;
        void *FirstBlockNext;
    };
    auto *record = static_cast<RECORD *>(Owned(sizeof(RECORD)));
    // The first block lives inside the record: FirstBlock points at the FirstBlockNext field,
    // whose value links to the rest. One block leaves that link nullptr, and so does zero, since
    // BlockChain(-1) is empty.
    record->Collision.FirstBlock = &record->FirstBlockNext;
    record->FirstBlockNext = BlockChain(blocks - 1);
    *collision = &record->Collision;
}

// Builds a small Bullet world for the model and points its physics records at the Bullet objects.
// A ground plane faces +y at height 0, added as a static body the model does not record.
void MakeTestPhysicsWorld(int handle)
{
    MODEL_HANDLE_DATA *model = TestModel(handle);
    MODEL_PHYSICS_WORLD &world = model->PhysicsWorld;
    world.Configuration = new btDefaultCollisionConfiguration();
    world.Dispatcher = new btCollisionDispatcher(world.Configuration);
    world.Broadphase = new btDbvtBroadphase();
    world.Solver = new btSequentialImpulseConstraintSolver();
    auto *dynamics = new btDiscreteDynamicsWorld(world.Dispatcher, world.Broadphase, world.Solver, world.Configuration);
    world.DynamicsWorld = dynamics;
    world.GroundShape = new btStaticPlaneShape(btVector3(0, 1, 0), 0);
    // A mass of 0 makes the ground static, so it needs no motion state.
    dynamics->addRigidBody(new btRigidBody(0, nullptr, world.GroundShape));

    const MODELBASE_HANDLE_DATA *base = model->ModelBase;
    std::vector<btRigidBody *> bodies;
    // Each body is a sphere of radius 0.5 and mass 1, placed at x = i and height 2, so neighbours
    // touch.
    for (int i = 0; i < base->PhysicsBodyCount; i++) {
        auto *shape = new btSphereShape(0.5f);
        btTransform place;
        place.setIdentity();
        place.setOrigin(btVector3(btScalar(i), 2, 0));
        auto *motion = new btDefaultMotionState(place);
        btVector3 inertia(0, 0, 0);
        shape->calculateLocalInertia(1, inertia);
        auto *body = new btRigidBody(1, motion, shape, inertia);
        dynamics->addRigidBody(body);
        bodies.push_back(body);
        model->PhysicsBodies[i] = {0, shape, body, motion};
    }
    // Joints link body i to body i + 1 at the point where they touch, so there are at most one
    // fewer joints than bodies.
    for (int i = 0; i < base->PhysicsJointCount && i + 1 < int(bodies.size()); i++) {
        auto *joint = new btPoint2PointConstraint(*bodies[i], *bodies[i + 1], btVector3(0.5f, 0, 0),
                                                  btVector3(-0.5f, 0, 0));
        dynamics->addConstraint(joint);
        model->PhysicsJoints[i] = {0, joint};
    }
    // One step of 1/60 second leaves the bodies and motion states with simulated transforms.
    dynamics->stepSimulation(1.0f / 60.0f);
}

namespace {

// Fixture triangles live as long as the program; the records only point at them.
std::vector<uint16_t> *KeptIndices(const std::vector<uint16_t> &indices)
{
    // The copies are made with new, outside the engine's allocator, and never freed, so the index
    // pointers stay valid for as long as the program runs.
    static std::vector<std::vector<uint16_t> *> kept;
    kept.push_back(new std::vector<uint16_t>(indices));
    return kept.back();
}

}  // namespace

// Replaces the mesh's vertices, the list's vertex indices and its source records with ones built
// from the geometry; the fixture's old arrays are freed first.
void SetTestTriListGeometry(int baseHandle, int index, const TestGeometry &geometry)
{
    MODELBASE_HANDLE_DATA *base = TestModelBase(baseHandle);
    MODELBASE_TRILIST &list = base->TriLists[index];
    MODELBASE_MESH &mesh = *list.Mesh;
    const int count = int(geometry.Vertices.size());
    NM_FREE(mesh.Vertices);
    NM_FREE(list.VertexIndices);
    NM_FREE(list.SourceVertices);
    mesh.TexCoordCount = 1;
    mesh.VertexCount = count;
    mesh.VertexStride = int(sizeof(MODELBASE_MESH_VERTEX));
    mesh.Vertices = static_cast<MODELBASE_MESH_VERTEX *>(Owned(sizeof(MODELBASE_MESH_VERTEX) * size_t(count)));
    list.VertexCount = count;
    list.VertexIndices = static_cast<uint32_t *>(Owned(sizeof(uint32_t) * size_t(count)));
    const bool freeBone = list.VertexType == MODEL_VERTEX_FREEBONE;
    // Record layouts: rigid is 32 bytes (position at 0, normal at 16). A 4-bone record is 48
    // bytes: weights at 0, position at 16, normal at 32, bone bytes at 44. An 8-bone record is 64
    // bytes, the same except that position moves to 48. A free-bone record is 48 bytes: position
    // at 0, normal at 16, two bone and weight pairs from 32.
    const int size = list.VertexType == MODEL_VERTEX_8BONE ? 64 : list.VertexType == MODEL_VERTEX_4BONE || freeBone ? 48 : 32;
    const int position = list.VertexType == MODEL_VERTEX_8BONE ? 48 : list.VertexType == MODEL_VERTEX_4BONE ? 16 : 0;
    const int normal = list.VertexType == MODEL_VERTEX_RIGID || freeBone ? 16 : 32;
    if (freeBone) {
        list.SourceVertexStride = size;
        list.MaxBoneWeights = 2;
    }
    // The extra 16 bytes leave room to start the records on the next 16-byte boundary.
    list.SourceVertices = Owned(size_t(size) * size_t(count) + 16);
    auto *records = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(list.SourceVertices) + 15) & ~uintptr_t(15));
    for (int v = 0; v < count; v++) {
        const TestVertex &in = geometry.Vertices[size_t(v)];
        MODELBASE_MESH_VERTEX &vertex = mesh.Vertices[v];
        vertex.PositionIndex = uint32_t(v);
        vertex.Diffuse = in.Diffuse;
        // Only the alpha byte of the specular colour is set.
        vertex.Specular = 0xFF000000u;
        vertex.UV[0][0] = in.UV[0];
        vertex.UV[0][1] = in.UV[1];
        list.VertexIndices[v] = uint32_t(v);
        uint8_t *record = records + size_t(size) * size_t(v);
        std::memcpy(record + position, in.Position, 12);
        std::memcpy(record + normal, in.Normal, 12);
        if (list.VertexType == MODEL_VERTEX_4BONE || list.VertexType == MODEL_VERTEX_8BONE) {
            std::memcpy(record, in.Weights, 16);
            std::memcpy(record + 44, in.Bones, 4);
        }
        if (freeBone) {
            // Two (bone, weight) pairs, the second ended by bone -1 when it weighs nothing.
            const int32_t bones[2] = {in.Bones[0], in.Weights[1] > 0 ? in.Bones[1] : -1};
            for (int k = 0; k < 2; k++) {
                std::memcpy(record + 32 + 8 * k, &bones[k], 4);
                std::memcpy(record + 36 + 8 * k, &in.Weights[k], 4);
            }
        }
    }
    // The counts are 16-bit, so lists longer than 65535 indices lose their high bits here.
    list.IndexCount = uint16_t(geometry.Indices.size());
    list.Indices = KeptIndices(geometry.Indices)->data();
    list.OutlineIndexCount = uint16_t(geometry.OutlineIndices.size());
    list.OutlineIndices = geometry.OutlineIndices.empty() ? nullptr : KeptIndices(geometry.OutlineIndices)->data();
}

// One face of a cube of half-size half, centred on the origin: faces 0 and 1 lie on +x and -x, 2
// and 3 on +y and -y, 4 and 5 on +z and -z.
TestGeometry TestCubeFace(int face, float half)
{
    const int axis = face / 2;
    const float sign = face % 2 == 0 ? 1.0f : -1.0f;
    // Two in-face axes u and v with u x v along the outward normal.
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    TestGeometry g;
    const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    for (const auto &corner : corners) {
        TestVertex vertex = {};
        vertex.Position[axis] = sign * half;
        vertex.Position[u] = corner[0] * half;
        // The second in-face axis is mirrored on negative faces.
        vertex.Position[v] = corner[1] * half * sign;
        vertex.Normal[axis] = sign;
        vertex.UV[0] = (corner[0] + 1) / 2, vertex.UV[1] = (corner[1] + 1) / 2;
        g.Vertices.push_back(vertex);
    }
    // Corners a, b, c look clockwise from outside, as Direct3D's left-handed space draws front
    // faces, when (b - a) x (c - a) points outward.
    const auto *a = g.Vertices[0].Position, *b = g.Vertices[1].Position, *c = g.Vertices[2].Position;
    const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    // The axis component of (b - a) x (c - a) picks the index order. For face 0, a = (h, -h, -h),
    // b = (h, -h, h) and c = (h, h, h) give -4h², so the face takes 0, 2, 1 and 0, 3, 2.
    const float cross = e1[(axis + 1) % 3] * e2[(axis + 2) % 3] - e1[(axis + 2) % 3] * e2[(axis + 1) % 3];
    g.Indices = cross * sign > 0 ? std::vector<uint16_t>{0, 1, 2, 0, 2, 3} : std::vector<uint16_t>{0, 2, 1, 0, 3, 2};
    return g;
}

void SetTestModelCamera(int width, int height)
{
    // The eye sits at z = -10, looking at the origin with y up.
    SetCameraLookAtDouble({0, 0, -10}, {0, 0, 0}, {0, 1, 0});
    // The horizontal scale is the vertical one times height over width, which keeps pixels square
    // in a viewport of that size.
    const double ys = 1.7320508075688772, xs = ys * height / width, f = 100.0 / 99.0;
    MAT4D projection = {};
    // m[2][3] = 1 copies view z into w, and depth comes out as f * (z - 1) / z: 0 at z = 1 and
    // exactly 1 at z = 100.
    projection.m[0][0] = xs, projection.m[1][1] = ys, projection.m[2][2] = f, projection.m[2][3] = 1;
    projection.m[3][2] = -f;
    SetMatrixProjectionDouble(projection);
}

void TestCubeTurn(double (&rotation)[3][3])
{
    const double a = 35 * 3.14159265358979 / 180, b = 25 * 3.14159265358979 / 180;
    // The product of a 25-degree turn about x and a 35-degree turn about y, in that order when
    // vectors are columns.
    const double turn[3][3] = {{std::cos(a), 0, std::sin(a)},
                               {std::sin(b) * std::sin(a), std::cos(b), -std::sin(b) * std::cos(a)},
                               {-std::cos(b) * std::sin(a), std::sin(b), std::cos(b) * std::cos(a)}};
    std::memcpy(rotation, turn, sizeof turn);
}

// Writes only the upper 3 x 3 of the frame's matrix; the rest of the matrix keeps its values.
void TurnTestCube(MODEL_FRAME &frame)
{
    double rotation[3][3];
    TestCubeTurn(rotation);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            frame.LocalWorldMatrix.F.m[r][c] = float(rotation[r][c]);
}

// A strip of segments + 1 columns from -half to half, two vertices each: vertex 2i at the bottom
// and 2i + 1 at the top. Red rises from 40 to 240 along the strip, and green is 0 at the bottom
// and 255 at the top.
TestGeometry TestBentStrip(float half, float width, int segments)
{
    TestGeometry g;
    for (int i = 0; i <= segments; i++) {
        const float x = -half + 2 * half * float(i) / float(segments);
        for (int row = 0; row < 2; row++) {
            TestVertex vertex = {};
            vertex.Position[0] = x;
            vertex.Position[1] = row == 0 ? -width / 2 : width / 2;
            vertex.Normal[2] = -1;
            vertex.Diffuse = 0xFF000000u | uint32_t(40 + 200 * i / segments) << 16 | uint32_t(row * 255) << 8;
            // Only an even segment count has a middle column, and only that column is shared. With
            // 4 segments, columns 0 and 1 follow bone 0, column 2 is split half and half between
            // bones 0 and 1, and columns 3 and 4 follow bone 1.
            const bool middle = 2 * i == segments;
            vertex.Weights[0] = middle ? 0.5f : 1.0f;
            vertex.Weights[1] = middle ? 0.5f : 0.0f;
            vertex.Bones[0] = uint8_t(!middle && 2 * i > segments ? 1 : 0);
            vertex.Bones[1] = uint8_t(middle ? 1 : 0);
            g.Vertices.push_back(vertex);
        }
    }
    for (int i = 0; i < segments; i++) {
        const uint16_t b = uint16_t(2 * i);
        // Looking along +z with y up, bottom-left, top-left, top-right runs clockwise.
        const uint16_t quad[6] = {b, uint16_t(b + 1), uint16_t(b + 3), b, uint16_t(b + 3), uint16_t(b + 2)};
        g.Indices.insert(g.Indices.end(), quad, quad + 6);
    }
    return g;
}

// A square of half-size half facing -z, whose normals lean outward in x and y by lean.
TestGeometry TestOutlinedQuad(float half, float lean)
{
    TestGeometry g;
    const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    for (const auto &corner : corners) {
        TestVertex vertex = {};
        vertex.Position[0] = corner[0] * half;
        vertex.Position[1] = corner[1] * half;
        vertex.Normal[0] = corner[0] * lean;
        vertex.Normal[1] = corner[1] * lean;
        vertex.Normal[2] = -1;
        g.Vertices.push_back(vertex);
    }
    g.Indices = {0, 1, 2, 0, 2, 3};
    // The outline indices cover the same two triangles in the opposite winding.
    g.OutlineIndices = {0, 2, 1, 0, 3, 2};
    return g;
}

// Sets the colours, the gradient blends and the outline settings, with no gradient textures;
// fields not named here keep their values.
void SetTestToonOutlineMaterial(Nimbal::MODEL_MATERIAL &material)
{
    const float diffuse[4] = {0.8f, 0.4f, 0.2f, 1.0f};
    for (int c = 0; c < 4; c++)
        material.Diffuse[c] = diffuse[c], material.Ambient[c] = material.Specular[c] = material.Emissive[c] = 0;
    material.ToonDiffuseGradTexture = -1;
    material.ToonDiffuseGradBlend = 2;
    material.ToonSpecularGradTexture = -1;
    material.ToonSpecularGradBlend = 1;
    material.OutlineColor[0] = 1, material.OutlineColor[1] = 0.5f, material.OutlineColor[2] = 0;
    material.OutlineWidth = 0.001f;
    material.OutlineMinDotWidth = 4;
}

// Rebuilds a list from a spec of counts, with vertex values that encode their own indices. The
// indices vector becomes the list's index storage, so it must outlive the list.
void ShapeTestList(MODELBASE_TRILIST &list, const TestListSpec &spec, std::vector<uint16_t> &indices)
{
    MODELBASE_MESH &mesh = *list.Mesh;
    const int sets = spec.TexCoords > 0 ? spec.TexCoords : 1;
    NM_FREE(mesh.Vertices);
    NM_FREE(list.VertexIndices);
    NM_FREE(list.SourceVertices);
    mesh.TexCoordCount = spec.TexCoords;
    // The vertex stride covers the fields before UV plus 8 bytes per coordinate set, with room for
    // one set even when the spec asks for none.
    mesh.VertexStride = int(offsetof(MODELBASE_MESH_VERTEX, UV)) + 8 * sets;
    mesh.VertexCount = spec.Vertices;
    auto *meshBytes = static_cast<uint8_t *>(NM_CALLOC(size_t(mesh.VertexStride) * spec.Vertices));
    mesh.Vertices = reinterpret_cast<MODELBASE_MESH_VERTEX *>(meshBytes);
    list.VertexCount = spec.Vertices;
    // Rigid lists keep no bones whatever the spec says.
    list.BoneCount = list.VertexType == MODEL_VERTEX_RIGID ? 0 : spec.BoneCount;
    list.VertexIndices = static_cast<uint32_t *>(NM_CALLOC(sizeof(uint32_t) * size_t(spec.Vertices)));
    const int recordSize = list.VertexType == MODEL_VERTEX_8BONE ? 64 : list.VertexType == MODEL_VERTEX_4BONE ? 48 : 32;
    list.SourceVertices = NM_CALLOC(size_t(recordSize) * spec.Vertices + 16);
    auto *records = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(list.SourceVertices) + 15) & ~uintptr_t(15));
    const int position = list.VertexType == MODEL_VERTEX_8BONE ? 48 : list.VertexType == MODEL_VERTEX_4BONE ? 16 : 0;
    for (int v = 0; v < spec.Vertices; v++) {
        list.VertexIndices[v] = uint32_t(v);
        auto &vertex = *reinterpret_cast<MODELBASE_MESH_VERTEX *>(meshBytes + size_t(mesh.VertexStride) * v);
        // The low bits of both colours and the first UV coordinate carry the vertex index, and the
        // second carries the set number plus 1.
        vertex.Diffuse = 0xFF000000u | uint32_t(v);
        vertex.Specular = 0x80000000u | uint32_t(v);
        for (int s = 0; s < spec.TexCoords; s++) {
            vertex.UV[s][0] = float(v);
            vertex.UV[s][1] = float(s + 1);
        }
        uint8_t *record = records + size_t(recordSize) * v;
        const float xyz[3] = {float(v), 2.0f, 3.0f};
        std::memcpy(record + position, xyz, 12);
        if (list.VertexType == MODEL_VERTEX_4BONE || list.VertexType == MODEL_VERTEX_8BONE) {
            const float weights[4] = {0.75f, 0.25f, 0, 0};
            std::memcpy(record, weights, 16);
            // Byte 44 is the first bone byte of a 4-bone or 8-bone record; the limit cases put an
            // out-of-range value there.
            record[44] = uint8_t(spec.BoneByte);
        }
    }
    // The main indices come first and the outline indices follow in the same vector, cycling
    // through the vertices: 3 vertices with 4 indices and 2 outline give 0, 1, 2, 0 and then 1, 2.
    indices.resize(size_t(spec.Indices + spec.Outline));
    for (size_t k = 0; k < indices.size(); k++)
        indices[k] = uint16_t(k % size_t(spec.Vertices));
    list.IndexCount = uint16_t(spec.Indices);
    list.Indices = indices.data();
    list.OutlineIndexCount = uint16_t(spec.Outline);
    list.OutlineIndices = spec.Outline > 0 ? indices.data() + spec.Indices : nullptr;
}

// One top-level frame carries every mesh, and there are two materials, the second with a normal
// layer. There must be no more lists than meshes, since list i is the trilist of mesh i.
int MakeTestListBase(const std::vector<TestMeshSpec> &meshes, const std::vector<TestListSpec> &lists,
                     std::vector<std::vector<uint16_t>> &indices, int instanced, int capacity, int shapes)
{
    TestModelBaseSpec spec;
    spec.Frames = {{-1, int(meshes.size())}};
    spec.Frames[0].ShapeCount = shapes;
    spec.Meshes = meshes;
    spec.Materials = {{}, {}};
    spec.InstancedDrawing = instanced;
    spec.InstanceCapacity = capacity;
    const int handle = MakeTestModelBase(spec);
    MODELBASE_HANDLE_DATA *base = TestModelBase(handle);
    base->Materials[1].NormalLayerCount = 1;
    // The frame's only normal record gets a tangent frame along the axes, normal +z.
    MODELBASE_FRAME_NORMAL &normal = base->Frames[0].Normals[0];
    normal.Normal = {0, 0, 1};
    normal.Tangent = {1, 0, 0};
    normal.Binormal = {0, 1, 0};
    indices.resize(lists.size());
    for (size_t i = 0; i < lists.size(); i++)
        ShapeTestList(base->TriLists[i], lists[i], indices[i]);
    return handle;
}

std::vector<TestListLimitCase> TestListLimitCases()
{
    // Each spec changes the default list only where its case needs to. With capacity 4, 14 bones
    // make 56 instance bones, and 16385 vertices make 65540 index copies.
    TestListSpec badBone, badBone8, wideCapacity, wrapping, manyBones;
    badBone.BoneCount = 2, badBone.BoneByte = 2;
    badBone8.BoneCount = 2, badBone8.BoneByte = 86;
    wideCapacity.BoneCount = 14;
    wrapping.Vertices = 16385;
    manyBones.BoneCount = 55;
    return {
        {"bone byte past the palette", MODEL_VERTEX_4BONE, 0, 1, badBone},
        {"eight-bone byte past the palette", MODEL_VERTEX_8BONE, 0, 1, badBone8},
        {"capacity times bones past 54", MODEL_VERTEX_4BONE, 1, 4, wideCapacity},
        {"index copies past 65535", MODEL_VERTEX_RIGID, 1, 4, wrapping},
        {"more than 54 bones", MODEL_VERTEX_8BONE, 0, 1, manyBones},
    };
}

// Each case is the first of two lists, the second a default list. setUp must succeed while
// building a buffer set only for the second list and logging the limit message for the first. The
// base is then freed and its handle deleted, so every case starts clean.
void ExpectListsPastTheLimitsRefused(const std::vector<TestListLimitCase> &cases, int (*setUp)(int, int, int),
                                     int (*freeBase)(int), const wchar_t *logFile)
{
    for (const TestListLimitCase &c : cases) {
        // The capture lives only for one case, so each case's log text is checked on its own.
        LogCapture log(logFile);
        TestMeshSpec mesh;
        mesh.VertexType = c.VertexType;
        std::vector<std::vector<uint16_t>> indices;
        const int handle = MakeTestListBase({mesh, {}}, {c.List, {}}, indices, c.Instanced, c.Capacity);
        EXPECT_EQ(setUp(handle, 1, 0), 0) << c.Name;
        MODELBASE_HANDLE_DATA *base = TestModelBase(handle);
        EXPECT_EQ(base->TriLists[0].BufferSet, nullptr) << c.Name;
        EXPECT_NE(base->TriLists[1].BufferSet, nullptr) << c.Name;
        EXPECT_NE(log.Text().find("頂点バッファの制限を超えているため"), std::string::npos) << c.Name;
        EXPECT_EQ(freeBase(handle), 0) << c.Name;
        Handle_Delete(handle, 0, 0);
    }
}

// List i gets its own mesh and material i, all with the same vertex and material types, on one
// frame exempt from view culling. The textures are made with the spec's default sizes.
int MakeTestGeometryBase(const std::vector<TestGeometry> &lists, uint16_t vertexType, int materialType, int shapes,
                         int textures)
{
    TestModelBaseSpec spec;
    spec.Textures.resize(size_t(textures));
    spec.Frames = {{-1, int(lists.size())}};
    spec.Frames[0].NoViewCulling = 1;
    spec.Frames[0].ShapeCount = shapes;
    for (size_t i = 0; i < lists.size(); i++) {
        TestMeshSpec mesh;
        mesh.Material = int(i);
        mesh.VertexType = vertexType;
        spec.Meshes.push_back(mesh);
        TestMaterialSpec material;
        material.MaterialType = materialType;
        spec.Materials.push_back(material);
    }
    const int base = MakeTestModelBase(spec);
    for (size_t i = 0; i < lists.size(); i++)
        SetTestTriListGeometry(base, int(i), lists[i]);
    return base;
}

// Order matters: the block count and the graphics globals are taken before anything starts, and
// the renderer exists before Graphics_StartUp.
ModelSession::ModelSession()
{
    blocksBefore_ = Memory_GetBlockCount();
    savedDrawState_ = GraphicsDrawState;
    savedSettings_ = GraphCreateSettings;
    renderer_.emplace();
    EXPECT_EQ(Graphics_StartUp(), 0);
    // The default font's cache is no model's.
    Font_Shutdown();
    EXPECT_EQ(NMD_Initialize(), 0);
    // Clearing the recorded calls leaves only the test's own calls on the renderer.
    renderer_->ClearCalls();
}

// Shuts down in reverse order. Texture sets are checked while the renderer still exists; then the
// globals are restored and the engine's block count must be back where it was.
ModelSession::~ModelSession()
{
    NMD_Terminate();
    Graphics_ShutDown();
    EXPECT_EQ(renderer_->LiveTextureSets(), 0);
    renderer_.reset();
    GraphicsDrawState = savedDrawState_;
    GraphCreateSettings = savedSettings_;
    EXPECT_EQ(Memory_GetBlockCount(), blocksBefore_);
    EXPECT_EQ(Memory_CheckHeaps(), 0);
}

}  // namespace NimbalTest
