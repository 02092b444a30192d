// Direct3D 11 model vertex buffers: a base's tri-lists packed by layout into shared default-usage
// vertex and index buffers, built in system memory and uploaded once a buffer; the own buffers
// (or, for CPU-skinned lists, position arrays) of models with shapes; and their release around
// a device rebuild.
#include "NmModelD3D11.h"

#include "NmHandle.h"
#include "NmMemory.h"
#include "NmModelSkin.h"

#include <cstring>

namespace Nimbal {

namespace {

// Every Direct3D 11 vertex carries two texture sets, so only the slot-2 groups are used.
constexpr int kD3D11TexCoordSlot = 2;

// Where the parts after the rigid part lie in a vertex of a layout.
struct MODEL_D3D11_BONE_OFFSETS
{
    int Bones0, Bones1;                  // -1: none
};

MODEL_D3D11_BONE_OFFSETS BoneOffsets11(int kind, int tangent)
{
    const int rigid = tangent ? 88 : 64;
    return {kind >= 1 ? rigid : -1, kind == 2 ? rigid + 20 : -1};
}

int GroupOfD3D11(const MODELBASE_HANDLE_DATA &base, const MODELBASE_TRILIST &list)
{
    const int kind = NMD_D3D11_LayoutKind(list.VertexType, base.InstancedDrawing);
    return kind < 0 ? -1 : (kind * 2 + NMD_ListHasTangents(list)) * 9 + kD3D11TexCoordSlot;
}

void ReleaseRecordD3D11(MODELBASE_VERTEXBUFFER *record, int async)
{
    MODELBASE_VERTEXBUFFER_D3D11 *device = NMD_D3D11_BufferDevice(record);
    NM_FREE(record->VertexData);
    NM_FREE(record->IndexData);
    record->VertexData = record->IndexData = nullptr;
    if (device->VertexBuffer != nullptr)
        D3D11_ReleaseBufferAsync(device->VertexBuffer, async);
    if (device->IndexBuffer != nullptr)
        D3D11_ReleaseBufferAsync(device->IndexBuffer, async);
    device->VertexBuffer = device->IndexBuffer = nullptr;
}

int CreateModelBuffer11(UINT bytes, UINT bind, ID3D11Buffer **out, int async)
{
    D3D11_BUFFER_DESC desc = {};
    desc.ByteWidth = bytes;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bind;
    *out = nullptr;
    return D3D11Dev_CreateBufferAsync(&desc, nullptr, out, async) == S_OK && *out != nullptr ? 0 : -1;
}

int BuildRecord11(MODELBASE_VERTEXBUFFER *record, int kind, int tangent, int async)
{
    MODELBASE_VERTEXBUFFER_D3D11 *device = NMD_D3D11_BufferDevice(record);
    record->VertexStride = uint32_t(NMD_D3D11_GetVertexStride(tangent, kind));
    const UINT vertexBytes = record->VertexStride * UINT(record->VertexCount);
    const UINT indexBytes = UINT(record->IndexCount) * 2;
    if (CreateModelBuffer11(vertexBytes, D3D11_BIND_VERTEX_BUFFER, &device->VertexBuffer, async) != 0 ||
        (record->VertexData = NM_ALLOC(vertexBytes)) == nullptr ||
        CreateModelBuffer11(indexBytes, D3D11_BIND_INDEX_BUFFER, &device->IndexBuffer, async) != 0 ||
        (record->IndexData = NM_ALLOC(indexBytes > 0 ? indexBytes : 1)) == nullptr)
        return -1;
    return 0;
}

void UploadModelBuffer11(ID3D11Buffer *buffer, UINT left, UINT right, const void *data, int async)
{
    const D3D11_BOX box = {left, 0, 0, right, 1, 1};
    D3D11Ctx_UpdateSubresourceAsync(buffer, 0, &box, data, 0, 0, async);
}

// Copies 1 and up of an instanced list: each bone byte raised by the copy's matrices (in
// 8-bit arithmetic, as the bytes hold three registers a bone); a rigid list's first bone is
// the copy's own matrix.
void FillInstanceCopies11(const MODELBASE_TRILIST &list, int capacity, uint8_t *copy0, uint32_t stride, int kind)
{
    const size_t bytes = size_t(stride) * size_t(list.VertexCount);
    const MODEL_D3D11_BONE_OFFSETS at = BoneOffsets11(kind, NMD_ListHasTangents(list));
    for (int m = 1; m < capacity; m++) {
        uint8_t *copy = copy0 + bytes * size_t(m);
        std::memcpy(copy, copy0, bytes);
        uint8_t *vertex = copy;
        for (int v = 0; v < list.VertexCount; v++, vertex += stride) {
            if (list.VertexType == MODEL_VERTEX_RIGID) {
                vertex[at.Bones0] = uint8_t(3 * m);
                continue;
            }
            for (int b = 0; b < 4; b++) {
                vertex[at.Bones0 + b] = uint8_t(vertex[at.Bones0 + b] + 3 * m * list.BoneCount);
                if (at.Bones1 >= 0)
                    vertex[at.Bones1 + b] = uint8_t(vertex[at.Bones1 + b] + 3 * m * list.BoneCount);
            }
        }
    }
}

MODEL_HANDLE_DATA *ModelForSetup11(int handle, int async)
{
    auto *model = reinterpret_cast<MODEL_HANDLE_DATA *>(Handle_Lookup(HandleTypeTable[HANDLE_TYPE_MODEL], handle));
    if (model == nullptr || (!async && (model = NMD_LookupModel(handle)) == nullptr))
        return nullptr;
    return model;
}

}  // namespace

// ---- Layout ---------------------------------------------------------------------------------

int NMD_D3D11_LayoutKind(int vertexType, int instanced)
{
    switch (vertexType) {
    case MODEL_VERTEX_RIGID:
        return instanced ? 1 : 0;
    case MODEL_VERTEX_4BONE:
        return 1;
    case MODEL_VERTEX_8BONE:
        return 2;
    case MODEL_VERTEX_FREEBONE:
        return 0;
    default:
        return -1;
    }
}

int NMD_D3D11_GetVertexStride(int tangent, int kind)
{
    return (tangent ? 88 : 64) + (kind == 1 || kind == 2 ? 20 : 0) + (kind == 2 ? 20 : 0);
}

void NMD_D3D11_WriteVertex(uint8_t *&out, const float *position, const float *normal, const uint8_t *diffuse,
                           const uint8_t *specular, const float *uv0, const float *uv1, const float *tangent,
                           const float *binormal, const uint8_t *bones0, const float *weights0, const uint8_t *bones1,
                           const float *weights1)
{
    uint8_t *at = out;
    std::memcpy(at, position, 12);
    std::memcpy(at + 12, normal, 12);
    // The stored colours run blue, green, red, alpha; the layout takes red first.
    const uint8_t colors[8] = {diffuse[2], diffuse[1], diffuse[0], diffuse[3],
                               specular[2], specular[1], specular[0], specular[3]};
    std::memcpy(at + 24, colors, 8);
    const float *first = uv0, *second = uv1 != nullptr ? uv1 : uv0;
    const float sets[8] = {first ? first[0] : 0.0f, first ? first[1] : 0.0f, 1.0f, 1.0f,
                           second ? second[0] : 0.0f, second ? second[1] : 0.0f, 1.0f, 1.0f};
    std::memcpy(at + 32, sets, 32);
    at += 64;
    auto put = [&at](const void *part, size_t bytes) {
        if (part != nullptr) {
            std::memcpy(at, part, bytes);
            at += bytes;
        }
    };
    auto putBones = [&at](const uint8_t *bones) {
        if (bones != nullptr) {
            for (int b = 0; b < 4; b++)
                at[b] = uint8_t(3 * bones[b]);
            at += 4;
        }
    };
    put(tangent, 12);
    put(binormal, 12);
    putBones(bones0);
    put(weights0, 16);
    putBones(bones1);
    put(weights1, 16);
    out = at;
}

void NMD_D3D11_WriteListVertices(int instanced, const MODELBASE_TRILIST &list,
                                 const MODEL_SHAPE_VERTEX *shapePositions, uint8_t *out)
{
    const MODELBASE_MESH &mesh = *list.Mesh;
    const int kind = NMD_D3D11_LayoutKind(list.VertexType, instanced);
    const bool tangents = NMD_ListHasTangents(list) != 0;
    const bool freeBone = list.VertexType == MODEL_VERTEX_FREEBONE;
    const MODEL_SOURCE_LAYOUT &source = kModelSourceLayouts[freeBone ? 0 : list.VertexType];
    const int recordSize = freeBone ? list.SourceVertexStride : source.Size;
    const uint8_t *record = NMD_SourceRecords(list.SourceVertices);
    const auto *meshVertices = reinterpret_cast<const uint8_t *>(mesh.Vertices);
    static const uint8_t kRigidBones[4] = {0, 0, 0, 0};
    static const float kRigidWeights[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    for (int v = 0; v < list.VertexCount; v++, record += recordSize) {
        const uint32_t index = list.VertexIndices[v];
        const auto &vertex =
            *reinterpret_cast<const MODELBASE_MESH_VERTEX *>(meshVertices + size_t(index) * size_t(mesh.VertexStride));
        const MODELBASE_FRAME_NORMAL &normal = mesh.Frame->Normals[vertex.NormalIndex];
        const float *position = shapePositions != nullptr ? &shapePositions[index].Position.x
                                                          : reinterpret_cast<const float *>(record + source.Position);
        const uint8_t *bones0 = nullptr, *bones1 = nullptr;
        const float *weights0 = nullptr, *weights1 = nullptr;
        if (list.VertexType == MODEL_VERTEX_RIGID && kind == 1) {
            bones0 = kRigidBones;
            weights0 = kRigidWeights;
        } else if (kind >= 1) {
            bones0 = record + source.Bones;
            weights0 = reinterpret_cast<const float *>(record + source.Weights);
            if (kind == 2) {
                bones1 = record + source.Bones2;
                weights1 = weights0 + 4;
            }
        }
        NMD_D3D11_WriteVertex(out, position, &normal.Normal.x, reinterpret_cast<const uint8_t *>(&vertex.Diffuse),
                              reinterpret_cast<const uint8_t *>(&vertex.Specular),
                              mesh.TexCoordCount >= 1 ? vertex.UV[0] : nullptr,
                              mesh.TexCoordCount >= 2 ? vertex.UV[1] : nullptr, tangents ? &normal.Tangent.x : nullptr,
                              tangents ? &normal.Binormal.x : nullptr, bones0, weights0, bones1, weights1);
    }
}

// ---- Shared buffers of a model base -------------------------------------------------------------

int NMD_Backend_SetupBaseVertexBuffers_D3D11(int handle, int setup, int async)
{
    MODELBASE_HANDLE_DATA *base = NMD_LookupModelBase(handle);
    if (base == nullptr)
        return -1;
    if (base->VertexBuffersSetUp)
        return 0;
    base->VertexBufferSetupFlag = setup;
    NMD_ClearBufferGroups(base);
    auto fail = [&] {
        NMD_ReleaseAllBufferRecords(base, ReleaseRecordD3D11, async);
        return -1;
    };
    // Only the first two texture sets are read, so any count of them fits.
    if (NMD_GroupLists(base, GroupOfD3D11, sizeof(MODELBASE_VERTEXBUFFER_D3D11), INT32_MAX) != 0)
        return fail();
    NMD_DropEmptyLastRecords(base, ReleaseRecordD3D11, async);
    for (int group = 0; group < kModelVertexGroups; group++)
        for (MODELBASE_VERTEXBUFFER *record = base->VertexBufferFirst[group]; record != nullptr; record = record->Next)
            if (BuildRecord11(record, group / 18, group / 9 % 2, async) != 0)
                return fail();

    for (int i = 0; i < base->TriListCount; i++) {
        const MODELBASE_TRILIST &list = base->TriLists[i];
        MODELBASE_VERTEXBUFFER *record = list.BufferSet;
        if (record == nullptr || record->VertexData == nullptr || record->IndexData == nullptr)
            continue;
        const int capacity = NMD_ListCapacity(*base, list);
        uint8_t *copy0 = static_cast<uint8_t *>(record->VertexData) + size_t(record->VertexStride) * list.BaseVertex;
        // An instanced base's CPU-skinned list is written before each of its draws instead.
        if (list.VertexType != MODEL_VERTEX_FREEBONE || !base->InstancedDrawing)
            NMD_D3D11_WriteListVertices(base->InstancedDrawing, list, nullptr, copy0);
        if (capacity > 1 && list.VertexType != MODEL_VERTEX_FREEBONE)
            FillInstanceCopies11(list, capacity, copy0, record->VertexStride,
                               NMD_D3D11_LayoutKind(list.VertexType, base->InstancedDrawing));
        NMD_FillListIndices(list, capacity, static_cast<uint16_t *>(record->IndexData));
    }

    for (int group = 0; group < kModelVertexGroups; group++) {
        for (MODELBASE_VERTEXBUFFER *record = base->VertexBufferFirst[group]; record != nullptr;) {
            MODELBASE_VERTEXBUFFER *next = record->Next;
            MODELBASE_VERTEXBUFFER_D3D11 *device = NMD_D3D11_BufferDevice(record);
            if (device->VertexBuffer != nullptr && device->IndexBuffer != nullptr) {
                UploadModelBuffer11(device->VertexBuffer, 0, record->VertexStride * UINT(record->VertexCount), record->VertexData,
                       async);
                UploadModelBuffer11(device->IndexBuffer, 0, UINT(record->IndexCount) * 2, record->IndexData, async);
            } else {
                NMD_RemoveBufferRecord(base, group, record, ReleaseRecordD3D11, async);
            }
            record = next;
        }
    }
    for (int group = 0; group < kModelVertexGroups; group++)
        for (MODELBASE_VERTEXBUFFER *record = base->VertexBufferFirst[group]; record != nullptr; record = record->Next) {
            NM_FREE(record->VertexData);
            NM_FREE(record->IndexData);
            record->VertexData = record->IndexData = nullptr;
        }
    base->VertexBuffersSetUp = 1;

    NMD_ForEachModelOf(base, [async](int model) { NMD_Backend_SetupVertexBuffers_Win(model, async); });
    return 0;
}

int NMD_Backend_FreeBaseVertexBuffers_D3D11(int handle)
{
    MODELBASE_HANDLE_DATA *base = NMD_LookupModelBase(handle);
    if (base == nullptr)
        return -1;
    if (!base->VertexBuffersSetUp)
        return 0;
    NMD_ReleaseAllBufferRecords(base, ReleaseRecordD3D11, 0);
    base->VertexBuffersSetUp = 0;
    NMD_ForEachModelOf(base, [](int model) { NMD_Backend_FreeVertexBuffers_Win(model); });
    return 0;
}

// ---- Own buffers of a model ---------------------------------------------------------------------

int NMD_Backend_SetupVertexBuffers_D3D11(int handle, int async)
{
    if (!ModelSystem.Initialized)
        return -1;
    MODEL_HANDLE_DATA *model = ModelForSetup11(handle, async);
    if (model == nullptr)
        return -1;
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
                if (own == nullptr)
                    continue;
                if (list.VertexType == MODEL_VERTEX_FREEBONE) {
                    if (own->ShapePositions != nullptr || list.VertexCount <= 0)
                        continue;
                    own->ShapePositions = static_cast<VEC3F *>(NM_ALLOC(sizeof(VEC3F) * size_t(list.VertexCount)));
                    if (own->ShapePositions == nullptr)
                        return -1;
                } else {
                    if (list.BufferSet == nullptr || own->VertexBuffer != nullptr)
                        continue;
                    ID3D11Buffer *buffer = nullptr;
                    if (CreateModelBuffer11(list.BufferSet->VertexStride * UINT(list.VertexCount), D3D11_BIND_VERTEX_BUFFER,
                                     &buffer, async) != 0)
                        return -1;
                    own->VertexBuffer = buffer;
                }
                model->ShapeUpdateNeeded = 1;
                frame.ShapeUpdateNeeded = 1;
            }
        }
    }
    return 0;
}

int NMD_Backend_FreeVertexBuffers_D3D11(int handle)
{
    auto *model = reinterpret_cast<MODEL_HANDLE_DATA *>(Handle_Lookup(HandleTypeTable[HANDLE_TYPE_MODEL], handle));
    if (model == nullptr)
        return -1;
    for (int i = 0; i < model->ModelBase->TriListCount; i++) {
        MODEL_VERTEXBUFFER *own = model->TriLists[i].Buffers;
        if (own == nullptr)
            continue;
        NM_FREE(own->ShapePositions);
        own->ShapePositions = nullptr;
        if (own->VertexBuffer != nullptr) {
            D3D11_ReleaseBuffer(static_cast<ID3D11Buffer *>(own->VertexBuffer));
            own->VertexBuffer = nullptr;
        }
    }
    return 0;
}

int NMD_Backend_FreeModelBaseData_D3D11(MODELBASE_TRILIST *triList)
{
    NM_FREE(triList->SoftSkinVertices);
    triList->SoftSkinVertices = nullptr;
    return 0;
}

}  // namespace Nimbal
