// Direct3D 9 model vertex buffers: the tri-lists of a model base packed by vertex layout into a
// few shared vertex and index buffers, the own vertex buffers that the shape code of a model
// rewrites, and their release around a device rebuild. All of them live in the default pool.
#include "NmModelD3D9.h"

#include "NmCRuntime.h"
#include "NmGraphics.h"
#include "NmHandle.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmModelSkin.h"
#include "Nimbal.h"

#include <cstring>

namespace Nimbal {

namespace {

// Byte offsets of a layout's elements; -1 for an element it lacks.
struct MODEL_D3D9_LAYOUT
{
    int Bones, Bones2, Weights, Tangent, Binormal, Normal, Diffuse, BaseSize;
};

MODEL_D3D9_LAYOUT Layout(int kind, int tangent)
{
    static const int kNormalStart[3] = {12, 32, 52};
    MODEL_D3D9_LAYOUT l = {-1, -1, -1, -1, -1, -1, -1, 0};
    if (kind >= 1) {
        l.Bones = 12;
        l.Weights = kind == 1 ? 16 : 20;
    }
    if (kind == 2)
        l.Bones2 = 16;
    int at = kNormalStart[kind];
    if (tangent) {
        l.Tangent = at;
        l.Binormal = at + 12;
        at += 24;
    }
    l.Normal = at;
    l.Diffuse = at + 12;
    l.BaseSize = at + 20;
    return l;
}

// Source records by vertex type (see the CPU skinning): size, position, weights, bone bytes.
struct MODEL_SOURCE_LAYOUT
{
    int Size, Position, Weights, Bones, Bones2;
};
constexpr MODEL_SOURCE_LAYOUT kSourceLayouts[3] = {{32, 0, -1, -1, -1}, {48, 16, 0, 44, -1}, {64, 48, 0, 44, 60}};

int TangentOf(const MODELBASE_TRILIST &list)
{
    return list.Mesh->Material != nullptr && list.Mesh->Material->NormalLayerCount != 0 ? 1 : 0;
}

int CapacityOf(const MODELBASE_HANDLE_DATA &base, const MODELBASE_TRILIST &list)
{
    return base.InstancedDrawing ? list.InstanceCapacity : 1;
}

// The limits the buffers and the drawing rely on, checked before anything is read: texture
// sets, the record limits, 16-bit index copies, the bone palette and the bone bytes (three
// registers per bone, instance offsets included, in one byte).
bool ListFitsBuffers(const MODELBASE_HANDLE_DATA &base, const MODELBASE_TRILIST &list)
{
    const MODELBASE_MESH &mesh = *list.Mesh;
    const int64_t capacity = CapacityOf(base, list);
    if (mesh.TexCoordCount < 0 || mesh.TexCoordCount > kModelMaxTexCoordSlots || capacity < 1 ||
        list.VertexCount <= 0 || int64_t(list.VertexCount) * capacity > kModelRecordMaxVertices ||
        (int64_t(list.IndexCount) + list.OutlineIndexCount) * capacity > kModelRecordMaxIndices ||
        (capacity > 1 && int64_t(list.VertexCount) * capacity > 65536))
        return false;
    if (list.VertexType == MODEL_VERTEX_RIGID)
        return capacity <= kModelMaxTriListBones;
    if (list.BoneCount < 1 || list.BoneCount > kModelMaxTriListBones ||
        capacity * list.BoneCount > kModelMaxTriListBones)
        return false;
    const MODEL_SOURCE_LAYOUT &source = kSourceLayouts[list.VertexType];
    const uint8_t *record = NMD_SourceRecords(list.SourceVertices);
    for (int v = 0; v < list.VertexCount; v++, record += source.Size) {
        for (int b = 0; b < 4; b++) {
            if (record[source.Bones + b] >= list.BoneCount)
                return false;
            if (source.Bones2 >= 0 && record[source.Bones2 + b] >= list.BoneCount)
                return false;
        }
    }
    return true;
}

MODELBASE_VERTEXBUFFER *NewRecord()
{
    auto *record = static_cast<MODELBASE_VERTEXBUFFER *>(
        NM_CALLOC(sizeof(MODELBASE_VERTEXBUFFER) + sizeof(MODELBASE_VERTEXBUFFER_D3D9)));
    if (record != nullptr)
        record->Device = record + 1;
    return record;
}

void ForEachList(MODELBASE_HANDLE_DATA *base, const MODELBASE_VERTEXBUFFER *record, void (*clear)(MODELBASE_TRILIST &))
{
    for (int i = 0; i < base->TriListCount; i++)
        if (record == nullptr || base->TriLists[i].BufferSet == record)
            clear(base->TriLists[i]);
}

void ClearPlacement(MODELBASE_TRILIST &list)
{
    list.BufferSet = nullptr;
    list.BaseVertex = 0;
    list.StartIndex = 0;
}

// Unlocks what the set-up left locked and releases both buffers.
void ReleaseRecordBuffers(MODELBASE_VERTEXBUFFER *record, int async)
{
    MODELBASE_VERTEXBUFFER_D3D9 *device = NMD_D3D9_BufferDevice(record);
    if (record->VertexData != nullptr)
        D3D9IdxBuf_UnlockAsync(reinterpret_cast<IDirect3DIndexBuffer9 *>(device->VertexBuffer), async);
    if (record->IndexData != nullptr)
        D3D9IdxBuf_UnlockAsync(device->IndexBuffer, async);
    record->VertexData = record->IndexData = nullptr;
    Graphics_D3D9_ReleaseAndClear(device->VertexBuffer, async);
    Graphics_D3D9_ReleaseAndClear(device->IndexBuffer, async);
}

void Unlink(MODELBASE_HANDLE_DATA *base, int group, MODELBASE_VERTEXBUFFER *record)
{
    (record->Prev != nullptr ? record->Prev->Next : base->VertexBufferFirst[group]) = record->Next;
    (record->Next != nullptr ? record->Next->Prev : base->VertexBufferLast[group]) = record->Prev;
    base->VertexBufferGroupCounts[group]--;
    base->VertexBufferCount--;
}

void RemoveRecord(MODELBASE_HANDLE_DATA *base, int group, MODELBASE_VERTEXBUFFER *record, int async)
{
    Unlink(base, group, record);
    ReleaseRecordBuffers(record, async);
    ForEachList(base, record, [](MODELBASE_TRILIST &list) { list.BufferSet = nullptr; });
    NM_FREE(record);
}

// Releases every record of the base and clears every list's placement.
void ReleaseAllRecords(MODELBASE_HANDLE_DATA *base, int async)
{
    for (int group = 0; group < kModelVertexGroups; group++) {
        for (MODELBASE_VERTEXBUFFER *record = base->VertexBufferFirst[group]; record != nullptr;) {
            MODELBASE_VERTEXBUFFER *next = record->Next;
            ReleaseRecordBuffers(record, async);
            NM_FREE(record);
            record = next;
        }
        base->VertexBufferFirst[group] = base->VertexBufferLast[group] = nullptr;
        base->VertexBufferGroupCounts[group] = 0;
    }
    base->VertexBufferCount = 0;
    ForEachList(base, nullptr, ClearPlacement);
}

int GroupOf(const MODELBASE_HANDLE_DATA &base, const MODELBASE_TRILIST &list)
{
    return NMD_D3D9_VertexGroup(NMD_D3D9_LayoutKind(list.VertexType, base.InstancedDrawing), TangentOf(list),
                                NMD_D3D9_TexCoordSlot(list.Mesh->TexCoordCount));
}

// Step 4: every list with a layout placed into the current record of its group.
int GroupLists(MODELBASE_HANDLE_DATA *base)
{
    MODELBASE_VERTEXBUFFER *current[kModelVertexGroups] = {};
    for (int i = 0; i < base->TriListCount; i++) {
        MODELBASE_TRILIST &list = base->TriLists[i];
        ClearPlacement(list);
        if (NMD_D3D9_LayoutKind(list.VertexType, base->InstancedDrawing) < 0)
            continue;
        if (!ListFitsBuffers(*base, list)) {
            Log_AddUtf16(L"モデルのトライアングルリストが頂点バッファの制限を超えているため頂点バッファを作成しません\n");
            continue;
        }
        const int capacity = CapacityOf(*base, list);
        const int vertices = list.VertexCount * capacity;
        const int indices = (list.IndexCount + list.OutlineIndexCount) * capacity;
        const int group = GroupOf(*base, list);
        MODELBASE_VERTEXBUFFER *record = current[group];
        if (record == nullptr || record->VertexCount + vertices > kModelRecordMaxVertices ||
            record->IndexCount + indices > kModelRecordMaxIndices) {
            MODELBASE_VERTEXBUFFER *added = NewRecord();
            if (added == nullptr)
                return -1;
            added->Prev = record;
            (record != nullptr ? record->Next : base->VertexBufferFirst[group]) = added;
            base->VertexBufferLast[group] = current[group] = record = added;
            base->VertexBufferGroupCounts[group]++;
            base->VertexBufferCount++;
        }
        list.BufferSet = record;
        list.BaseVertex = uint32_t(record->VertexCount);
        list.StartIndex = record->IndexCount;
        list.OutlineStartIndex = list.StartIndex + list.IndexCount * capacity;
        record->VertexCount += vertices;
        record->IndexCount += indices;
    }
    return 0;
}

int BuildRecord(MODELBASE_VERTEXBUFFER *record, int kind, int tangent, int slot, int async)
{
    MODELBASE_VERTEXBUFFER_D3D9 *device = NMD_D3D9_BufferDevice(record);
    record->VertexStride = uint32_t(NMD_D3D9_VertexStride(kind, tangent, slot));
    device->FVF = NMD_D3D9_GroupFVF(kind, tangent, slot);
    if (D3D9Dev_CreateVertexBufferAsync(record->VertexStride * UINT(record->VertexCount), D3DUSAGE_WRITEONLY,
                                        device->FVF, D3DPOOL_DEFAULT, &device->VertexBuffer, async) != 0 ||
        device->VertexBuffer == nullptr)
        return -1;
    if (D3D9IdxBuf_LockAsync(reinterpret_cast<IDirect3DIndexBuffer9 *>(device->VertexBuffer), 0, 0,
                             &record->VertexData, 0, async) != D3D_OK)
        return record->VertexData = nullptr, -1;
    if (D3D9Dev_CreateIndexBufferAsync(UINT(record->IndexCount) * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                       D3DPOOL_DEFAULT, &device->IndexBuffer, async) != 0 ||
        device->IndexBuffer == nullptr)
        return -1;
    if (D3D9IdxBuf_LockAsync(device->IndexBuffer, 0, 0, &record->IndexData, 0, async) != D3D_OK)
        return record->IndexData = nullptr, -1;
    return 0;
}

// Step 8: copies 1 and up of an instanced list, each bone byte raised to that copy's matrices.
void FillInstanceCopies(const MODELBASE_TRILIST &list, int capacity, uint8_t *copy0, uint32_t stride, int kind)
{
    const size_t bytes = size_t(stride) * size_t(list.VertexCount);
    const MODEL_D3D9_LAYOUT layout = Layout(kind, TangentOf(list));
    const int boneBytes = kind == 2 ? 8 : 4;
    for (int m = 1; m < capacity; m++) {
        uint8_t *copy = copy0 + bytes * size_t(m);
        std::memcpy(copy, copy0, bytes);
        uint8_t *vertex = copy;
        for (int v = 0; v < list.VertexCount; v++, vertex += stride) {
            if (list.VertexType == MODEL_VERTEX_RIGID) {
                vertex[layout.Bones] = uint8_t(3 * m);
                continue;
            }
            for (int b = 0; b < boneBytes; b++)
                vertex[layout.Bones + b] = uint8_t(vertex[layout.Bones + b] + 3 * m * list.BoneCount);
        }
    }
}

// Step 9: triangle indices of every copy, then outline indices of every copy.
void FillIndices(const MODELBASE_TRILIST &list, int capacity, uint16_t *indexData)
{
    const struct
    {
        const uint16_t *Source;
        int Count, Start;
    } runs[2] = {{list.Indices, list.IndexCount, list.StartIndex},
                 {list.OutlineIndices, list.OutlineIndexCount, list.OutlineStartIndex}};
    for (const auto &run : runs) {
        if (run.Count == 0 || run.Source == nullptr)
            continue;
        uint16_t *out = indexData + run.Start;
        for (int m = 0; m < capacity; m++, out += run.Count)
            for (int k = 0; k < run.Count; k++)
                out[k] = uint16_t(run.Source[k] + m * list.VertexCount);
    }
}

// Every model of the base without a pending load, in slot order; the highest slot is read
// again after each visit.
template <typename Visit>
void ForEachModelOf(const MODELBASE_HANDLE_DATA *base, Visit visit)
{
    HANDLE_TYPE_BLOCK &models = HandleTypeTable[HANDLE_TYPE_MODEL];
    if (!models.Initialised || models.LiveCount == 0)
        return;
    for (int index = models.LowestIndex; index <= models.HighestIndex && index < models.MaxCount; index++) {
        auto *model = reinterpret_cast<MODEL_HANDLE_DATA *>(models.Slots[index]);
        if (model != nullptr && model->ModelBase == base && model->Header.ASyncLoadCount == 0)
            visit(model->Header.Handle);
    }
}

}  // namespace

// ---- Layout rules -------------------------------------------------------------------------------

int NMD_D3D9_LayoutKind(int vertexType, int instanced)
{
    switch (vertexType) {
    case MODEL_VERTEX_RIGID:
        return instanced ? 1 : 0;
    case MODEL_VERTEX_4BONE:
        return 1;
    case MODEL_VERTEX_8BONE:
        return 2;
    default:
        return -1;
    }
}

int NMD_D3D9_TexCoordSlot(int texCoordCount)
{
    return texCoordCount == 1 ? 2 : texCoordCount;
}

int NMD_D3D9_VertexGroup(int kind, int tangent, int slot)
{
    return (kind * 2 + tangent) * 9 + slot;
}

int NMD_D3D9_LayoutBaseSize(int kind, int tangent)
{
    return Layout(kind, tangent).BaseSize;
}

int NMD_D3D9_VertexStride(int kind, int tangent, int slot)
{
    return NMD_D3D9_LayoutBaseSize(kind, tangent) + 16 * slot;
}

uint32_t NMD_D3D9_GroupFVF(int kind, int tangent, int slot)
{
    if (kind != 0 || tangent != 0)
        return 0;
    uint32_t fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | uint32_t(slot) << D3DFVF_TEXCOUNT_SHIFT;
    for (int set = 0; set < slot; set++)
        fvf |= D3DFVF_TEXCOORDSIZE4(set);
    return fvf;
}

int NMD_D3D9_DeviceBuffersUsable()
{
    return IsHardwareRendering() && (D3D9HardwareShaders || D3D9ShaderModel.VertexShader20) ? 1 : 0;
}

void NMD_D3D9_WriteListVertices(const MODELBASE_HANDLE_DATA &base, const MODELBASE_TRILIST &list,
                                const MODEL_SHAPE_VERTEX *shapePositions, uint8_t *out, uint32_t stride)
{
    const MODELBASE_MESH &mesh = *list.Mesh;
    const int kind = NMD_D3D9_LayoutKind(list.VertexType, base.InstancedDrawing);
    const int tangent = TangentOf(list);
    const int slot = NMD_D3D9_TexCoordSlot(mesh.TexCoordCount);
    const MODEL_D3D9_LAYOUT layout = Layout(kind, tangent);
    const MODEL_SOURCE_LAYOUT &source = kSourceLayouts[list.VertexType];
    const uint8_t *record = NMD_SourceRecords(list.SourceVertices);
    const auto *meshVertices = reinterpret_cast<const uint8_t *>(mesh.Vertices);
    static const float kRigidWeights[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    for (int v = 0; v < list.VertexCount; v++, out += stride, record += source.Size) {
        const auto &vertex = *reinterpret_cast<const MODELBASE_MESH_VERTEX *>(
            meshVertices + size_t(list.VertexIndices[v]) * size_t(mesh.VertexStride));
        const MODELBASE_FRAME_NORMAL &normal = mesh.Frame->Normals[vertex.NormalIndex];
        if (shapePositions != nullptr)
            std::memcpy(out, &shapePositions[list.VertexIndices[v]].Position, 12);
        else
            std::memcpy(out, record + source.Position, 12);
        if (layout.Tangent >= 0) {
            std::memcpy(out + layout.Tangent, &normal.Tangent, 12);
            std::memcpy(out + layout.Binormal, &normal.Binormal, 12);
        }
        std::memcpy(out + layout.Normal, &normal.Normal, 12);
        std::memcpy(out + layout.Diffuse, &vertex.Diffuse, 4);
        std::memcpy(out + layout.Diffuse + 4, &vertex.Specular, 4);
        if (list.VertexType == MODEL_VERTEX_RIGID && kind == 1) {
            std::memset(out + layout.Bones, 0, 4);
            std::memcpy(out + layout.Weights, kRigidWeights, 16);
        } else if (kind >= 1) {
            std::memcpy(out + layout.Weights, record + source.Weights, kind == 1 ? 16 : 32);
            for (int b = 0; b < 4; b++) {
                out[layout.Bones + b] = uint8_t(3 * record[source.Bones + b]);
                if (layout.Bones2 >= 0)
                    out[layout.Bones2 + b] = uint8_t(3 * record[source.Bones2 + b]);
            }
        }
        float *sets = reinterpret_cast<float *>(out + layout.BaseSize);
        for (int j = 0; j < slot; j++) {
            const int set = j < mesh.TexCoordCount ? j : 0;
            const float texCoord[4] = {vertex.UV[set][0], vertex.UV[set][1], 1.0f, 1.0f};
            std::memcpy(sets + 4 * j, texCoord, 16);
        }
    }
}

// ---- Shared buffers of a model base -------------------------------------------------------------

int NMD_Backend_SetupBaseVertexBuffers_D3D9(int handle, int setup, int async)
{
    if (!NMD_D3D9_DeviceBuffersUsable())
        return 0;
    MODELBASE_HANDLE_DATA *base = NMD_LookupModelBase(handle);
    if (base == nullptr)
        return -1;
    if (base->VertexBuffersSetUp)
        return 0;
    base->VertexBufferSetupFlag = setup;
    for (int group = 0; group < kModelVertexGroups; group++) {
        base->VertexBufferFirst[group] = base->VertexBufferLast[group] = nullptr;
        base->VertexBufferGroupCounts[group] = 0;
    }
    base->VertexBufferCount = 0;
    auto fail = [&] {
        ReleaseAllRecords(base, async);
        return -1;
    };
    if (GroupLists(base) != 0)
        return fail();

    for (int group = 0; group < kModelVertexGroups; group++) {
        MODELBASE_VERTEXBUFFER *last = base->VertexBufferLast[group];
        if (last != nullptr && last->IndexCount == 0)
            RemoveRecord(base, group, last, async);
    }
    for (int group = 0; group < kModelVertexGroups; group++) {
        const int kind = group / 18, tangent = group / 9 % 2, slot = group % 9;
        if ((kind != 0 || tangent != 0) && !ProgrammableShaderUse)
            continue;
        for (MODELBASE_VERTEXBUFFER *record = base->VertexBufferFirst[group]; record != nullptr; record = record->Next)
            if (BuildRecord(record, kind, tangent, slot, async) != 0)
                return fail();
    }

    for (int i = 0; i < base->TriListCount; i++) {
        const MODELBASE_TRILIST &list = base->TriLists[i];
        MODELBASE_VERTEXBUFFER *record = list.BufferSet;
        if (record == nullptr || record->VertexData == nullptr || record->IndexData == nullptr)
            continue;
        const int capacity = CapacityOf(*base, list);
        uint8_t *copy0 = static_cast<uint8_t *>(record->VertexData) + size_t(record->VertexStride) * list.BaseVertex;
        NMD_D3D9_WriteListVertices(*base, list, nullptr, copy0, record->VertexStride);
        if (capacity > 1)
            FillInstanceCopies(list, capacity, copy0, record->VertexStride,
                               NMD_D3D9_LayoutKind(list.VertexType, base->InstancedDrawing));
        FillIndices(list, capacity, static_cast<uint16_t *>(record->IndexData));
    }

    for (int group = 0; group < kModelVertexGroups; group++) {
        for (MODELBASE_VERTEXBUFFER *record = base->VertexBufferFirst[group]; record != nullptr;) {
            MODELBASE_VERTEXBUFFER *next = record->Next;
            MODELBASE_VERTEXBUFFER_D3D9 *device = NMD_D3D9_BufferDevice(record);
            if (device->VertexBuffer != nullptr && device->IndexBuffer != nullptr) {
                D3D9IdxBuf_UnlockAsync(reinterpret_cast<IDirect3DIndexBuffer9 *>(device->VertexBuffer), async);
                D3D9IdxBuf_UnlockAsync(device->IndexBuffer, async);
                record->VertexData = record->IndexData = nullptr;
            } else {
                // Drawn from memory instead.
                RemoveRecord(base, group, record, async);
            }
            record = next;
        }
    }
    base->VertexBuffersSetUp = 1;

    ForEachModelOf(base, [async](int model) { NMD_Backend_SetupVertexBuffers_Win(model, async); });
    return 0;
}

int NMD_Backend_FreeBaseVertexBuffers_D3D9(int handle)
{
    MODELBASE_HANDLE_DATA *base = NMD_LookupModelBase(handle);
    if (base == nullptr)
        return -1;
    if (!base->VertexBuffersSetUp)
        return 0;
    ReleaseAllRecords(base, 0);
    base->VertexBuffersSetUp = 0;
    ForEachModelOf(base, [](int model) { NMD_Backend_FreeVertexBuffers_Win(model); });
    return 0;
}

// ---- Own buffers of a model ---------------------------------------------------------------------

int NMD_Backend_SetupVertexBuffers_D3D9(int handle, int async)
{
    if (!ModelSystem.Initialized)
        return -1;
    HANDLE_TYPE_BLOCK &models = HandleTypeTable[HANDLE_TYPE_MODEL];
    auto *model = reinterpret_cast<MODEL_HANDLE_DATA *>(Handle_Lookup(models, handle));
    if (model == nullptr || (!async && (model = NMD_LookupModel(handle)) == nullptr))
        return -1;
    const bool rigid = NMD_D3D9_DeviceBuffersUsable() != 0;
    const bool skinned = ProgrammableShaderUse != 0;
    if (!rigid && !skinned)
        return 0;
    MODELBASE_HANDLE_DATA *base = model->ModelBase;
    for (int f = 0; f < base->FrameCount; f++) {
        const MODELBASE_FRAME &baseFrame = base->Frames[f];
        MODEL_FRAME &frame = model->Frames[f];
        if (baseFrame.ShapeCount == 0)
            continue;
        for (int m = 0; m < baseFrame.MeshCount; m++) {
            const MODELBASE_MESH &baseMesh = baseFrame.Meshes[m];
            MODEL_MESH &mesh = frame.Meshes[m];
            if (!baseMesh.UseShapeVertices)
                continue;
            for (int t = 0; t < baseMesh.TriListCount; t++) {
                const MODELBASE_TRILIST &list = baseMesh.TriLists[t];
                MODEL_VERTEXBUFFER *own = mesh.TriLists[t].Buffers;
                const bool qualifies = list.VertexType == MODEL_VERTEX_RIGID ? rigid : skinned;
                if (!qualifies || list.BufferSet == nullptr || own == nullptr || own->VertexBuffer != nullptr)
                    continue;
                // A failed creation leaves the list drawing from the shared buffer.
                IDirect3DVertexBuffer9 *buffer = nullptr;
                D3D9Dev_CreateVertexBufferAsync(list.BufferSet->VertexStride * UINT(list.VertexCount),
                                                D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                NMD_D3D9_BufferDevice(list.BufferSet)->FVF, D3DPOOL_DEFAULT, &buffer,
                                                async);
                own->VertexBuffer = buffer;
                model->ShapeUpdateNeeded = 1;
                frame.ShapeUpdateNeeded = 1;
            }
        }
    }
    return 0;
}

int NMD_Backend_FreeVertexBuffers_D3D9(int handle)
{
    auto *model = reinterpret_cast<MODEL_HANDLE_DATA *>(Handle_Lookup(HandleTypeTable[HANDLE_TYPE_MODEL], handle));
    if (model == nullptr)
        return -1;
    for (int i = 0; i < model->ModelBase->TriListCount; i++) {
        MODEL_VERTEXBUFFER *own = model->TriLists[i].Buffers;
        if (own != nullptr && own->VertexBuffer != nullptr) {
            auto *buffer = static_cast<IDirect3DVertexBuffer9 *>(own->VertexBuffer);
            Graphics_D3D9_ReleaseAndClear(buffer);
            own->VertexBuffer = nullptr;
        }
    }
    return 0;
}

int NMD_Backend_FreeModelBaseData_D3D9(MODELBASE_TRILIST *triList)
{
    NM_FREE(triList->DrawVertices);
    NM_FREE(triList->OutlineVertices);
    triList->DrawVertices = triList->OutlineVertices = nullptr;
    return 0;
}

}  // namespace Nimbal
