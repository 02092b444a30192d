// Direct3D 11 writing of shape vertices and the back end's work buffer: a shape mesh's tri-lists
// are composed in the work buffer and uploaded whole into the model's own buffers, or, for
// CPU-skinned lists, kept as packed positions that the skinning starts from.
#include "NmModelD3D11.h"

#include "NmLog.h"
#include "NmMemory.h"
#include "NmModelShape.h"

#include <cwchar>

namespace Nimbal {

void *ModelCommonBuffer = nullptr;
int ModelCommonBufferSize = 0;

namespace {

void WriteShapeListD3D11(void *, const MODELBASE_TRILIST &list, const MODEL_MESH &mesh, MODEL_TRILIST &instance)
{
    MODEL_VERTEXBUFFER *own = instance.Buffers;
    if (own == nullptr || list.VertexType > MODEL_VERTEX_FREEBONE)
        return;
    if (list.VertexType == MODEL_VERTEX_FREEBONE) {
        if (own->ShapePositions == nullptr)
            return;
        for (int v = 0; v < list.VertexCount; v++)
            own->ShapePositions[v] = mesh.ShapeVertices[list.VertexIndices[v]].Position;
        return;
    }
    if (own->VertexBuffer == nullptr || list.BufferSet == nullptr)
        return;
    const int64_t bytes = int64_t(list.BufferSet->VertexStride) * list.VertexCount;
    if (bytes <= 0 || bytes > INT32_MAX - 16399 || NMD_D3D11_CommonBufferSetup(int(bytes)) != 0)
        return;
    NMD_D3D11_WriteListVertices(mesh.Frame->Model->ModelBase->InstancedDrawing, list, mesh.ShapeVertices,
                                static_cast<uint8_t *>(ModelCommonBuffer));
    const D3D11_BOX box = {0, 0, 0, UINT(bytes), 1, 1};
    D3D11Ctx_UpdateSubresourceAsync(static_cast<ID3D11Buffer *>(own->VertexBuffer), 0, &box, ModelCommonBuffer, 0, 0,
                                    0);
}

}  // namespace

int NMD_D3D11_CommonBufferSetup(int size)
{
    if (ModelCommonBufferSize >= size)
        return 0;
    NM_FREE(ModelCommonBuffer);
    ModelCommonBuffer = nullptr;
    ModelCommonBufferSize = 0;
    // The request plus 16 KiB, to a multiple of 16, so that most growths are the last.
    const int64_t capacity = (int64_t(size) + 16399) / 16 * 16;
    ModelCommonBuffer = capacity <= INT32_MAX ? NM_ALLOC(uint64_t(capacity)) : nullptr;
    if (ModelCommonBuffer == nullptr) {
        // The message carries its own line end, which Log_FormatUtf16 would double.
        wchar_t line[96];
        std::swprintf(line, sizeof line / sizeof line[0], L"モデル処理用の汎用バッファの作成に失敗しました( サイズ %d byte )\n",
                      int(capacity));
        Log_AddUtf16(line);
        return -1;
    }
    ModelCommonBufferSize = int(capacity);
    return 0;
}

int NMD_Backend_SetupShapeVertices_D3D11(int model)
{
    return NMD_RecomputeShapeVertices(model, WriteShapeListD3D11, nullptr);
}

}  // namespace Nimbal
