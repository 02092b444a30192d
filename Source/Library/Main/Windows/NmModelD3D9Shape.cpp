// Direct3D 9 writing of shape vertices: a shape mesh's tri-lists go into the model's own device
// buffers in the shared buffers' layout, or into the model's copy of the position records for
// the lists drawn from memory.
#include "NmModelD3D9.h"

#include "NmModelShape.h"
#include "NmModelSkin.h"

#include <cstring>

namespace Nimbal {

namespace {

// Where the position lies in a source record of each vertex type.
constexpr int kPositionOffsets[4] = {0, 16, 48, 0};

void WriteList(void *, const MODELBASE_TRILIST &list, const MODEL_MESH &mesh, MODEL_TRILIST &instance)
{
    if (list.VertexType > MODEL_VERTEX_FREEBONE)
        return;
    const bool device = list.VertexType == MODEL_VERTEX_RIGID  ? NMD_D3D9_DeviceBuffersUsable() != 0
                        : list.VertexType == MODEL_VERTEX_FREEBONE ? false
                                                                   : ProgrammableShaderUse != 0;
    auto *buffer = instance.Buffers != nullptr ? static_cast<IDirect3DVertexBuffer9 *>(instance.Buffers->VertexBuffer)
                                               : nullptr;
    if (device) {
        if (buffer == nullptr || list.BufferSet == nullptr)
            return;
        void *locked = nullptr;
        if (D3D9IdxBuf_LockAsync(reinterpret_cast<IDirect3DIndexBuffer9 *>(buffer), 0, 0, &locked, D3DLOCK_DISCARD,
                                 0) != D3D_OK ||
            locked == nullptr)
            return;
        NMD_D3D9_WriteListVertices(*mesh.Frame->Model->ModelBase, list, mesh.ShapeVertices,
                                   static_cast<uint8_t *>(locked), list.BufferSet->VertexStride);
        D3D9IdxBuf_UnlockAsync(reinterpret_cast<IDirect3DIndexBuffer9 *>(buffer), 0);
        return;
    }
    if (buffer != nullptr || instance.ShapeSourceVertices == nullptr)
        return;
    const int size = list.VertexType == MODEL_VERTEX_FREEBONE ? list.SourceVertexStride
                                                              : kModelSourceRecordSizes[list.VertexType];
    auto *record = const_cast<uint8_t *>(NMD_SourceRecords(instance.ShapeSourceVertices)) +
                   kPositionOffsets[list.VertexType];
    for (int v = 0; v < list.VertexCount; v++, record += size)
        std::memcpy(record, &mesh.ShapeVertices[list.VertexIndices[v]].Position, 12);
}

}  // namespace

int NMD_Backend_SetupShapeVertices_D3D9(int model)
{
    return NMD_RecomputeShapeVertices(model, WriteList, nullptr);
}

}  // namespace Nimbal
