// Direct3D 11 CPU skinning of free-bone lists: the static parts of the list's vertices are built
// once in its own array, and each draw blends the bones of every vertex into its position and
// normal and uploads the list's range of the base's shared vertex buffer, or on an instanced
// base each instance's skinning into its copy of that range.
#include "NmModelD3D11.h"

#include "NmLog.h"
#include "NmMemory.h"
#include "NmModelSkin.h"

namespace Nimbal {

namespace {

bool BuildStaticParts(MODELBASE_TRILIST &list)
{
    const uint32_t stride = list.BufferSet->VertexStride;
    list.SoftSkinVertices = NM_ALLOC(size_t(stride) * size_t(list.VertexCount));
    if (list.SoftSkinVertices == nullptr)
        return false;
    // The list's rigid layout from its rest positions; the skinning rewrites the first 24 bytes.
    NMD_D3D11_WriteListVertices(0, list, nullptr, static_cast<uint8_t *>(list.SoftSkinVertices));
    return true;
}

// Uploads the skinned array into copy `copy` of the list's range.
void UploadCopy(const MODELBASE_TRILIST &list, int copy)
{
    const uint32_t stride = list.BufferSet->VertexStride;
    const uint32_t first = list.BaseVertex + uint32_t(copy) * uint32_t(list.VertexCount);
    const D3D11_BOX box = {first * stride, 0, 0, (first + uint32_t(list.VertexCount)) * stride, 1, 1};
    D3D11Ctx_UpdateSubresource(NMD_D3D11_BufferDevice(list.BufferSet)->VertexBuffer, 0, &box, list.SoftSkinVertices,
                               0, 0);
}

const VEC3F *ShapePositions(const MODEL_TRILIST &instance)
{
    return instance.Buffers != nullptr ? instance.Buffers->ShapePositions : nullptr;
}

}  // namespace

int NMD_D3D11_SoftwareSkin_Update(const MODELBASE_FRAME &, MODELBASE_TRILIST &list, const MODEL_FRAME &frame,
                                  const MODEL_TRILIST &instance)
{
    if (list.SoftSkinDone)
        return 0;
    if (list.BufferSet == nullptr || list.VertexCount <= 0)
        return -2;
    if (list.SoftSkinVertices == nullptr && !BuildStaticParts(list))
        return -1;
    const uint32_t stride = list.BufferSet->VertexStride;
    if (NMD_SkinTriListFrom(list, NMD_SourceRecords(list.SourceVertices), ShapePositions(instance), frame,
                            ModelMatricesDouble, static_cast<uint8_t *>(list.SoftSkinVertices), int(stride)) != 0) {
        Log_AddUtf16(L"モデルのトライアングルリストの頂点がフレームにないボーンを指しているため描画しません\n");
        return -2;
    }
    list.SoftSkinDone = 1;
    UploadCopy(list, 0);
    return 0;
}

int NMD_D3D11_SoftwareSkin_UpdateInstances(MODELBASE_TRILIST &list, const MODEL_HANDLE_DATA &model,
                                           const MODEL_FRAME &frame, const MODEL_TRILIST &instance, int first,
                                           int copies)
{
    // The range holds the last instances skinned, not the model's own pose.
    list.SoftSkinDone = 0;
    if (list.BufferSet == nullptr || list.VertexCount <= 0 || copies > list.InstanceCapacity)
        return -2;
    if (list.SoftSkinVertices == nullptr && !BuildStaticParts(list))
        return -1;
    const uint32_t stride = list.BufferSet->VertexStride;
    for (int k = 0; k < copies; k++) {
        const int result = NMD_SkinTriListForInstance(model, first + k, list, NMD_SourceRecords(list.SourceVertices),
                                                      ShapePositions(instance), frame,
                                                      static_cast<uint8_t *>(list.SoftSkinVertices), int(stride));
        if (result == -2) {
            Log_AddUtf16(L"モデルのインスタンス描画の行列がパレットに収まらないため描画しません\n");
            return -2;
        }
        if (result != 0) {
            Log_AddUtf16(L"モデルのトライアングルリストの頂点がフレームにないボーンを指しているため描画しません\n");
            return -2;
        }
        UploadCopy(list, k);
    }
    return 0;
}

}  // namespace Nimbal
