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
    // Byte offsets within a vertex of the first and second bone parts, each four index bytes then
    // four weight floats, 20 bytes in all.
    int Bones0, Bones1;                  // -1: none
};

// The bone parts follow the rigid part: eight-bone with tangents gives Bones0 at 88 and Bones1 at
// 108.
MODEL_D3D11_BONE_OFFSETS BoneOffsets11(int kind, int tangent)
{
    const int rigid = tangent ? 88 : 64;
    return {kind >= 1 ? rigid : -1, kind == 2 ? rigid + 20 : -1};
}

int GroupOfD3D11(const MODELBASE_HANDLE_DATA &base, const MODELBASE_TRILIST &list)
{
    const int kind = NMD_D3D11_LayoutKind(list.VertexType, base.InstancedDrawing);
    // Group = (kind * 2 + tangents) * 9 + slot. A four-bone list with tangents gets (1 * 2 + 1) *
    // 9 + 2 = 29, and BuildRecord11 reads back tangents as 29 / 9 % 2 = 1 and kind as 29 / 18 = 1.
    // Types that are not drawn give -1.
    return kind < 0 ? -1 : (kind * 2 + NMD_ListHasTangents(list)) * 9 + kD3D11TexCoordSlot;
}

void ReleaseRecordD3D11(MODELBASE_VERTEXBUFFER *record, int async)
{
    // Frees the system copies and releases both device buffers, passing async on to the release.
    MODELBASE_VERTEXBUFFER_D3D11 *device = NMD_D3D11_BufferDevice(record);
    NM_FREE(record->VertexData);
    NM_FREE(record->IndexData);
    record->VertexData = record->IndexData = nullptr;
    Graphics_D3D11_State_ReleaseBuffer(device->VertexBuffer, async);
    Graphics_D3D11_State_ReleaseBuffer(device->IndexBuffer, async);
}

// The buffer uses default usage and gets no initial data; its contents arrive later through
// UpdateSubresource. *out is cleared first, so any failure leaves it null, and success needs both
// S_OK and a non-null buffer.
int CreateModelBuffer11(UINT bytes, UINT bind, ID3D11Buffer **out, int async)
{
    D3D11_BUFFER_DESC desc = {};
    desc.ByteWidth = bytes;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bind;
    *out = nullptr;
    return D3D11Dev_CreateBufferAsync(&desc, nullptr, out, async) == S_OK && *out != nullptr ? 0 : -1;
}

int BuildRecord11(MODELBASE_VERTEXBUFFER *record, int group, int async)
{
    MODELBASE_VERTEXBUFFER_D3D11 *device = NMD_D3D11_BufferDevice(record);
    // A four-bone group with tangents gives stride 108, so 100 vertices take 10800 bytes. Indices
    // are 16-bit, 2 bytes each.
    record->VertexStride = uint32_t(NMD_D3D11_GetVertexStride(group / 9 % 2, group / 18));
    const UINT vertexBytes = record->VertexStride * UINT(record->VertexCount);
    const UINT indexBytes = UINT(record->IndexCount) * 2;
    // The steps stop at the first failure and leave whatever was made in the record for
    // ReleaseRecordD3D11. The index copy gets at least one byte, so a record with no indices still
    // has non-null data.
    if (CreateModelBuffer11(vertexBytes, D3D11_BIND_VERTEX_BUFFER, &device->VertexBuffer, async) != 0 ||
        (record->VertexData = NM_ALLOC(vertexBytes)) == nullptr ||
        CreateModelBuffer11(indexBytes, D3D11_BIND_INDEX_BUFFER, &device->IndexBuffer, async) != 0 ||
        (record->IndexData = NM_ALLOC(indexBytes > 0 ? indexBytes : 1)) == nullptr)
        return -1;
    return 0;
}

void UploadModelBuffer11(ID3D11Buffer *buffer, UINT left, UINT right, const void *data, int async)
{
    // For a buffer the box's x range is a byte range, here left to right; y and z span 0 to 1.
    const D3D11_BOX box = {left, 0, 0, right, 1, 1};
    D3D11Ctx_UpdateSubresourceAsync(buffer, 0, &box, data, 0, 0, async);
}

void WriteRecordList11(const MODELBASE_HANDLE_DATA &base, const MODELBASE_TRILIST &list, int capacity,
                       uint8_t *copy0, uint32_t stride)
{
    // An instanced base's CPU-skinned list is written before each of its draws instead.
    if (list.VertexType == MODEL_VERTEX_FREEBONE) {
        // A non-instanced CPU-skinned list is written once in the rigid layout, and the skinning
        // later writes into its range of the shared buffer.
        if (!base.InstancedDrawing)
            NMD_D3D11_WriteListVertices(0, list, nullptr, copy0);
        return;
    }
    NMD_D3D11_WriteListVertices(base.InstancedDrawing, list, nullptr, copy0);
    // With more than one copy, NMD_FillInstanceCopies fills the rest of the range from copy 0,
    // given the stride and the bone-part offsets.
    if (capacity > 1) {
        const MODEL_D3D11_BONE_OFFSETS at =
            BoneOffsets11(NMD_D3D11_LayoutKind(list.VertexType, base.InstancedDrawing), NMD_ListHasTangents(list));
        NMD_FillInstanceCopies(list, capacity, copy0, stride, at.Bones0, at.Bones1);
    }
}

// Uploads what was written and frees the system copies.
int FinishRecord11(MODELBASE_VERTEXBUFFER *record, int async)
{
    MODELBASE_VERTEXBUFFER_D3D11 *device = NMD_D3D11_BufferDevice(record);
    // Without both device buffers nothing is uploaded, the system copies stay, and the call
    // returns -1.
    if (device->VertexBuffer == nullptr || device->IndexBuffer == nullptr)
        return -1;
    // Each buffer is uploaded whole, then the system copies are freed, so a record's data lives in
    // system memory only between build and finish.
    UploadModelBuffer11(device->VertexBuffer, 0, record->VertexStride * UINT(record->VertexCount), record->VertexData,
                        async);
    UploadModelBuffer11(device->IndexBuffer, 0, UINT(record->IndexCount) * 2, record->IndexData, async);
    NM_FREE(record->VertexData);
    NM_FREE(record->IndexData);
    record->VertexData = record->IndexData = nullptr;
    return 0;
}

// Only the first two texture sets are read, so any count of them fits.
constexpr NMD_BASE_BUFFER_STEPS kBaseBufferSteps11 = {
    GroupOfD3D11, sizeof(MODELBASE_VERTEXBUFFER_D3D11), INT32_MAX, ReleaseRecordD3D11, BuildRecord11,
    WriteRecordList11, FinishRecord11};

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
    // The rigid 64 bytes are position 12, normal 12, two colours 8 and two texture sets of 16
    // each. Tangent and binormal add 24 and each bone part adds 20, so eight-bone with tangents
    // comes to 128.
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
    // Each texture set is stored as four floats: u and v, followed by 1 and 1.
    const float sets[8] = {first ? first[0] : 0.0f, first ? first[1] : 0.0f, 1.0f, 1.0f,
                           second ? second[0] : 0.0f, second ? second[1] : 0.0f, 1.0f, 1.0f};
    std::memcpy(at + 32, sets, 32);
    at += 64;
    // Null parts are skipped without advancing, so the caller must pass exactly the parts its
    // layout has for out to move by the stride.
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
    // CPU-skinned lists read positions at layout 0's offsets but step by the list's own record
    // stride.
    const MODEL_SOURCE_LAYOUT &source = kModelSourceLayouts[freeBone ? 0 : list.VertexType];
    const int recordSize = freeBone ? list.SourceVertexStride : source.Size;
    const uint8_t *record = NMD_SourceRecords(list.SourceVertices);
    const auto *meshVertices = reinterpret_cast<const uint8_t *>(mesh.Vertices);
    static const uint8_t kRigidBones[4] = {0, 0, 0, 0};
    static const float kRigidWeights[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    for (int v = 0; v < list.VertexCount; v++, record += recordSize) {
        // The source records are walked in step with VertexIndices. Record v belongs to mesh
        // vertex VertexIndices[v], which gives the normal, tangents, colours and texture sets.
        const uint32_t index = list.VertexIndices[v];
        const auto &vertex =
            *reinterpret_cast<const MODELBASE_MESH_VERTEX *>(meshVertices + size_t(index) * size_t(mesh.VertexStride));
        const MODELBASE_FRAME_NORMAL &normal = mesh.Frame->Normals[vertex.NormalIndex];
        // Morphed positions are looked up by mesh vertex index, not by the list's vertex number.
        const float *position = shapePositions != nullptr ? &shapePositions[index].Position.x
                                                          : reinterpret_cast<const float *>(record + source.Position);
        const uint8_t *bones0 = nullptr, *bones1 = nullptr;
        const float *weights0 = nullptr, *weights1 = nullptr;
        // A rigid list in a four-bone layout, as on an instanced base, gets bone 0 with weight 1
        // and zero for the rest.
        if (list.VertexType == MODEL_VERTEX_RIGID && kind == 1) {
            bones0 = kRigidBones;
            weights0 = kRigidWeights;
        } else if (kind >= 1) {
            bones0 = record + source.Bones;
            weights0 = reinterpret_cast<const float *>(record + source.Weights);
            if (kind == 2) {
                bones1 = record + source.Bones2;
                // The second four weights lie right after the first four in the source record.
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
    return NMD_SetupBaseBuffers(handle, setup, async, kBaseBufferSteps11);
}

int NMD_Backend_FreeBaseVertexBuffers_D3D11(int handle)
{
    return NMD_FreeBaseBuffers(handle, ReleaseRecordD3D11);
}

// ---- Own buffers of a model ---------------------------------------------------------------------

int NMD_Backend_SetupVertexBuffers_D3D11(int handle, int async)
{
    // A null model from NMD_ModelForBufferSetup fails the whole setup.
    MODEL_HANDLE_DATA *model = NMD_ModelForBufferSetup(handle, async);
    if (model == nullptr)
        return -1;
    // For each shape list, the callback returns 0 when nothing needed doing, 1 after creating
    // something and -1 on failure.
    return NMD_ForEachShapeList(model, [async](const MODELBASE_TRILIST &list, MODEL_VERTEXBUFFER &own) {
        if (list.VertexType == MODEL_VERTEX_FREEBONE) {
            // CPU-skinned lists get no device buffer, only a position array of one VEC3F per
            // vertex, made once; empty lists get nothing.
            if (own.ShapePositions != nullptr || list.VertexCount <= 0)
                return 0;
            own.ShapePositions = static_cast<VEC3F *>(NM_ALLOC(sizeof(VEC3F) * size_t(list.VertexCount)));
            return own.ShapePositions != nullptr ? 1 : -1;
        }
        if (list.BufferSet == nullptr || own.VertexBuffer != nullptr)
            return 0;
        ID3D11Buffer *buffer = nullptr;
        // The buffer holds one copy of the list: the shared record's stride times the list's
        // vertex count.
        if (CreateModelBuffer11(list.BufferSet->VertexStride * UINT(list.VertexCount), D3D11_BIND_VERTEX_BUFFER,
                                &buffer, async) != 0)
            return -1;
        own.VertexBuffer = buffer;
        return 1;
    });
}

int NMD_Backend_FreeVertexBuffers_D3D11(int handle)
{
    // An unknown handle gives -1. Every tri-list of the base that has own buffers gets its
    // position array and vertex buffer released and cleared, so a later setup makes them again.
    auto *model = reinterpret_cast<MODEL_HANDLE_DATA *>(Handle_Lookup(HandleTypeTable[HANDLE_TYPE_MODEL], handle));
    if (model == nullptr)
        return -1;
    for (int i = 0; i < model->ModelBase->TriListCount; i++) {
        MODEL_VERTEXBUFFER *own = model->TriLists[i].Buffers;
        if (own == nullptr)
            continue;
        NM_FREE(own->ShapePositions);
        own->ShapePositions = nullptr;
        auto *buffer = static_cast<ID3D11Buffer *>(own->VertexBuffer);
        Graphics_D3D11_State_ReleaseBuffer(buffer);
        own->VertexBuffer = nullptr;
    }
    return 0;
}

int NMD_Backend_FreeModelBaseData_D3D11(MODELBASE_TRILIST *triList)
{
    // Only the base list's CPU-skinned vertex array is freed, and the pointer is cleared to mark
    // it freed.
    NM_FREE(triList->SoftSkinVertices);
    triList->SoftSkinVertices = nullptr;
    return 0;
}

}  // namespace Nimbal
