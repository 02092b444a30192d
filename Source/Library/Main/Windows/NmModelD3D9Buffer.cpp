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
    // Offsets count from the start of a vertex, whose position always fills bytes 0 to 11.
    // BaseSize is where the texture sets begin, so a vertex stride is BaseSize plus 16 bytes for
    // each set.
    int Bones, Bones2, Weights, Tangent, Binormal, Normal, Diffuse, BaseSize;
};

// The bone layouts put four index bytes at 12 (the eight-bone one a second four at 16), then 16 or
// 32 bytes of weights. That is why the normal starts at 12, 32 or 52. Tangent and binormal add 24
// bytes ahead of the normal. Example: kind 1 with tangents gives weights 16, tangent 32, binormal
// 44, normal 56, diffuse 68 and base size 76. kind must be 0 to 2, since it indexes kNormalStart.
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
    // Diffuse and specular take four bytes each after the twelve-byte normal, so the texture sets
    // start 20 bytes past the normal.
    l.Diffuse = at + 12;
    l.BaseSize = at + 20;
    return l;
}

// Unlocks what the set-up left locked and releases both buffers.
void ReleaseRecordBuffers(MODELBASE_VERTEXBUFFER *record, int async)
{
    // The data pointers tell which buffers the set-up still holds locked. Only those are unlocked,
    // and both pointers are cleared before the release.
    MODELBASE_VERTEXBUFFER_D3D9 *device = NMD_D3D9_BufferDevice(record);
    if (record->VertexData != nullptr)
        D3D9IdxBuf_UnlockAsync(reinterpret_cast<IDirect3DIndexBuffer9 *>(device->VertexBuffer), async);
    if (record->IndexData != nullptr)
        D3D9IdxBuf_UnlockAsync(device->IndexBuffer, async);
    record->VertexData = record->IndexData = nullptr;
    Graphics_D3D9_ReleaseAndClear(device->VertexBuffer, async);
    Graphics_D3D9_ReleaseAndClear(device->IndexBuffer, async);
}

// -1 marks a list drawn from memory, which joins no shared buffer.
int GroupOf(const MODELBASE_HANDLE_DATA &base, const MODELBASE_TRILIST &list)
{
    const int kind = NMD_D3D9_LayoutKind(list.VertexType, base.InstancedDrawing);
    return kind < 0 ? -1
                    : NMD_D3D9_VertexGroup(kind, NMD_ListHasTangents(list), NMD_D3D9_TexCoordSlot(list.Mesh->TexCoordCount));
}

int BuildRecord(MODELBASE_VERTEXBUFFER *record, int group, int async)
{
    // This decodes the number NMD_D3D9_VertexGroup makes: 18 groups per kind, 9 per tangent flag,
    // then the slot. Example: group 29 gives kind 1, tangent 1, slot 2.
    const int kind = group / 18, tangent = group / 9 % 2, slot = group % 9;
    // Without shaders only the plain rigid layout is drawn from device buffers.
    if ((kind != 0 || tangent != 0) && !ProgrammableShaderUse)
        return 0;
    MODELBASE_VERTEXBUFFER_D3D9 *device = NMD_D3D9_BufferDevice(record);
    record->VertexStride = uint32_t(NMD_D3D9_VertexStride(kind, tangent, slot));
    device->FVF = NMD_D3D9_GroupFVF(kind, tangent, slot);
    // On success both buffers stay locked, with their pointers in the record, for the write step
    // and FinishRecord9.
    if (D3D9Dev_CreateVertexBufferAsync(record->VertexStride * UINT(record->VertexCount), D3DUSAGE_WRITEONLY,
                                        device->FVF, D3DPOOL_DEFAULT, &device->VertexBuffer, async) != 0 ||
        device->VertexBuffer == nullptr)
        return -1;
    if (D3D9IdxBuf_LockAsync(reinterpret_cast<IDirect3DIndexBuffer9 *>(device->VertexBuffer), 0, 0,
                             &record->VertexData, 0, async) != D3D_OK)
        return record->VertexData = nullptr, -1;
    // The indices are 16-bit, at two bytes each.
    if (D3D9Dev_CreateIndexBufferAsync(UINT(record->IndexCount) * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                       D3DPOOL_DEFAULT, &device->IndexBuffer, async) != 0 ||
        device->IndexBuffer == nullptr)
        return -1;
    if (D3D9IdxBuf_LockAsync(device->IndexBuffer, 0, 0, &record->IndexData, 0, async) != D3D_OK)
        return record->IndexData = nullptr, -1;
    return 0;
}

void WriteRecordList9(const MODELBASE_HANDLE_DATA &base, const MODELBASE_TRILIST &list, int capacity, uint8_t *copy0,
                      uint32_t stride)
{
    NMD_D3D9_WriteListVertices(base, list, nullptr, copy0, stride);
    // Copy 0 is written first. With more than one copy, NMD_FillInstanceCopies receives the byte
    // offsets of both bone-index sets, where -1 means the second set is absent.
    if (capacity > 1) {
        const int kind = NMD_D3D9_LayoutKind(list.VertexType, base.InstancedDrawing);
        const MODEL_D3D9_LAYOUT layout = Layout(kind, NMD_ListHasTangents(list));
        NMD_FillInstanceCopies(list, capacity, copy0, stride, layout.Bones, layout.Bones2);
    }
}

// Unlocks the written buffers.
int FinishRecord9(MODELBASE_VERTEXBUFFER *record, int async)
{
    MODELBASE_VERTEXBUFFER_D3D9 *device = NMD_D3D9_BufferDevice(record);
    // Returns -1 when either buffer is missing. Otherwise the pointers are cleared after
    // unlocking, so ReleaseRecordBuffers will not unlock these buffers again.
    if (device->VertexBuffer == nullptr || device->IndexBuffer == nullptr)
        return -1;
    D3D9IdxBuf_UnlockAsync(reinterpret_cast<IDirect3DIndexBuffer9 *>(device->VertexBuffer), async);
    D3D9IdxBuf_UnlockAsync(device->IndexBuffer, async);
    record->VertexData = record->IndexData = nullptr;
    return 0;
}

// These are the back end's steps for NMD_SetupBaseBuffers: grouping, the size of the device block
// that shares each record's allocation, release, creation, writing and finishing.
constexpr NMD_BASE_BUFFER_STEPS kBaseBufferSteps9 = {
    GroupOf, sizeof(MODELBASE_VERTEXBUFFER_D3D9), kModelMaxTexCoordSlots, ReleaseRecordBuffers, BuildRecord,
    WriteRecordList9, FinishRecord9};

}  // namespace

// ---- Layout rules -------------------------------------------------------------------------------

int NMD_D3D9_LayoutKind(int vertexType, int instanced)
{
    switch (vertexType) {
    case MODEL_VERTEX_RIGID:
        // Instanced rigid lists use the four-bone layout, so each instance copy can name its own
        // matrix.
        return instanced ? 1 : 0;
    case MODEL_VERTEX_4BONE:
        return 1;
    case MODEL_VERTEX_8BONE:
        return 2;
    // Free-bone lists and unknown types give -1 and are always drawn from software vertices.
    default:
        return -1;
    }
}

int NMD_D3D9_TexCoordSlot(int texCoordCount)
{
    // Example: 0 sets stays 0, 1 becomes 2 and 3 stays 3. When the slot exceeds the mesh's set
    // count, NMD_D3D9_WriteListVertices fills the extra slot from set 0.
    return texCoordCount == 1 ? 2 : texCoordCount;
}

int NMD_D3D9_VertexGroup(int kind, int tangent, int slot)
{
    // The slot runs 0 to 8 and the tangent flag is 0 or 1, so each kind owns 18 consecutive group
    // numbers.
    return (kind * 2 + tangent) * 9 + slot;
}

int NMD_D3D9_LayoutBaseSize(int kind, int tangent)
{
    return Layout(kind, tangent).BaseSize;
}

int NMD_D3D9_VertexStride(int kind, int tangent, int slot)
{
    // Example: rigid without tangents at slot 2 is 32 + 2 × 16 = 64 bytes.
    return NMD_D3D9_LayoutBaseSize(kind, tangent) + 16 * slot;
}

uint32_t NMD_D3D9_GroupFVF(int kind, int tangent, int slot)
{
    // Only the plain rigid layout matches the fixed-function order of position, normal, diffuse,
    // specular and four-float sets. Every other group needs a shader declaration.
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
    const int tangent = NMD_ListHasTangents(list);
    const int slot = NMD_D3D9_TexCoordSlot(mesh.TexCoordCount);
    const MODEL_D3D9_LAYOUT layout = Layout(kind, tangent);
    const MODEL_SOURCE_LAYOUT &source = kModelSourceLayouts[list.VertexType];
    const uint8_t *record = NMD_SourceRecords(list.SourceVertices);
    const auto *meshVertices = reinterpret_cast<const uint8_t *>(mesh.Vertices);
    static const float kRigidWeights[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    // out advances by the target stride and record by the source record size, so both stay on
    // vertex v.
    for (int v = 0; v < list.VertexCount; v++, out += stride, record += source.Size) {
        const auto &vertex = *reinterpret_cast<const MODELBASE_MESH_VERTEX *>(
            meshVertices + size_t(list.VertexIndices[v]) * size_t(mesh.VertexStride));
        const MODELBASE_FRAME_NORMAL &normal = mesh.Frame->Normals[vertex.NormalIndex];
        // Shape positions are indexed by mesh vertex, the same index that finds the mesh vertex
        // above.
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
        // An instanced rigid list gives bone 0 the full weight 1. NMD_FillInstanceCopies then sets
        // the bone byte of each further copy.
        if (list.VertexType == MODEL_VERTEX_RIGID && kind == 1) {
            std::memset(out + layout.Bones, 0, 4);
            std::memcpy(out + layout.Weights, kRigidWeights, 16);
        } else if (kind >= 1) {
            std::memcpy(out + layout.Weights, record + source.Weights, kind == 1 ? 16 : 32);
            for (int b = 0; b < 4; b++) {
                // Each palette matrix fills three constant registers, as UploadMatrices uploads
                // three per matrix, so the index is stored as a register offset. Example: bone 5
                // becomes 15.
                out[layout.Bones + b] = uint8_t(3 * record[source.Bones + b]);
                if (layout.Bones2 >= 0)
                    out[layout.Bones2 + b] = uint8_t(3 * record[source.Bones2 + b]);
            }
        }
        float *sets = reinterpret_cast<float *>(out + layout.BaseSize);
        for (int j = 0; j < slot; j++) {
            const int set = j < mesh.TexCoordCount ? j : 0;
            // Z and W are set to 1 to fill the four-float set that D3DFVF_TEXCOORDSIZE4 declares.
            const float texCoord[4] = {vertex.UV[set][0], vertex.UV[set][1], 1.0f, 1.0f};
            std::memcpy(sets + 4 * j, texCoord, 16);
        }
    }
}

// ---- Shared buffers of a model base -------------------------------------------------------------

int NMD_Backend_SetupBaseVertexBuffers_D3D9(int handle, int setup, int async)
{
    // Without usable device buffers no shared buffers are made, and every list draws from memory.
    if (!NMD_D3D9_DeviceBuffersUsable())
        return 0;
    return NMD_SetupBaseBuffers(handle, setup, async, kBaseBufferSteps9);
}

int NMD_Backend_FreeBaseVertexBuffers_D3D9(int handle)
{
    return NMD_FreeBaseBuffers(handle, ReleaseRecordBuffers);
}

// ---- Own buffers of a model ---------------------------------------------------------------------

int NMD_Backend_SetupVertexBuffers_D3D9(int handle, int async)
{
    MODEL_HANDLE_DATA *model = NMD_ModelForBufferSetup(handle, async);
    if (model == nullptr)
        return -1;
    // Rigid lists get own buffers only when shared buffers are usable, and skinned lists only when
    // shaders are in use. These are the conditions under which each kind can draw from device
    // buffers.
    const bool rigid = NMD_D3D9_DeviceBuffersUsable() != 0;
    const bool skinned = ProgrammableShaderUse != 0;
    if (!rigid && !skinned)
        return 0;
    return NMD_ForEachShapeList(model, [&](const MODELBASE_TRILIST &list, MODEL_VERTEXBUFFER &own) {
        const bool qualifies = list.VertexType == MODEL_VERTEX_RIGID ? rigid : skinned;
        // A list with an existing own buffer is skipped, so a repeated set-up does not create a
        // second buffer. A list without a shared record is skipped too, since the stride and
        // format come from it.
        if (!qualifies || list.BufferSet == nullptr || own.VertexBuffer != nullptr)
            return 0;
        // A failed creation leaves the list drawing from the shared buffer.
        IDirect3DVertexBuffer9 *buffer = nullptr;
        // The buffer is dynamic because the shape code rewrites it. It takes the shared record's
        // stride and format, so either buffer can be bound with the same declaration.
        D3D9Dev_CreateVertexBufferAsync(list.BufferSet->VertexStride * UINT(list.VertexCount),
                                        D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, NMD_D3D9_BufferDevice(list.BufferSet)->FVF,
                                        D3DPOOL_DEFAULT, &buffer, async);
        own.VertexBuffer = buffer;
        return 1;
    });
}

int NMD_Backend_FreeVertexBuffers_D3D9(int handle)
{
    auto *model = reinterpret_cast<MODEL_HANDLE_DATA *>(Handle_Lookup(HandleTypeTable[HANDLE_TYPE_MODEL], handle));
    if (model == nullptr)
        return -1;
    // Only the vertex buffers are released. The records stay, so
    // NMD_Backend_SetupVertexBuffers_D3D9 can create them again after a device rebuild.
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
    // With the pointers cleared, the create functions build the arrays again on the next draw.
    triList->DrawVertices = triList->OutlineVertices = nullptr;
    return 0;
}

}  // namespace Nimbal
