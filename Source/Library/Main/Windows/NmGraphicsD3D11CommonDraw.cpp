// Direct3D 11 draws of caller geometry through the common dynamic buffers: the vertices (and
// indices) are copied into the grown buffers and drawn at once with the standard layout and
// vertex shader of their format.
#include "NmGraphicsD3D11Draw.h"

#include "NmLog.h"

#include <cstring>

namespace Nimbal {

namespace {

// S is a reference to the global D3D11State cache; BindFormat compares each setting against it and
// writes it back, so a device call is made only when the value differs from what the cache says is
// bound.
GRAPHICS_D3D11_STATE &S = D3D11State;

// Copies bytes into a dynamic buffer; false when the map is refused.
bool Fill(ID3D11Buffer *buffer, const void *data, size_t size)
{
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    // WRITE_DISCARD drops the buffer's earlier contents, so nothing from a previous draw is
    // preserved. A null data pointer is treated as a refused map.
    if (D3D11Ctx_MapAsync(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped, 0) != S_OK || mapped.pData == nullptr)
        return false;
    // Size is not checked against the buffer here. Each caller reserves at least size bytes first.
    std::memcpy(mapped.pData, data, size);
    D3D11Ctx_UnmapAsync(buffer, 0, 0);
    return true;
}

// Topology, layout and vertex shader of the format straight to the device (no drain: the
// caller drained). False when a lit 3D draw finds no shaders.
bool BindFormat(int format, int topology, int bindVertexShader)
{
    // Without a valid device no call is made and the cache is left as it was, yet the function
    // still returns true except on the lit path.
    const bool device = D3D11Dev_IsValid() != 0;
    // A nonzero D3D11StateForce sends the topology even when the cache already matches.
    if (device && (S.Topology != topology || D3D11StateForce)) {
        S.Topology = topology;
        D3D11Ctx_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY(topology));
    }
    // The format indexes the per-format tables unchecked. Both public draws reject any format
    // outside 0..VF_COUNT-1 before calling here.
    ID3D11InputLayout *layout = D3D11InputLayouts.Base[format];
    if (device && (S.InputLayout != layout || D3D11StateForce)) {
        // A null layout is not sent to the device, but it is still recorded in the cache.
        if (layout != nullptr)
            D3D11Ctx_IASetInputLayout(layout);
        S.InputLayout = layout;
        D3D11StateChanged = 1;
    }
    // With bindVertexShader zero, the caller's own vertex shader stays bound and only topology and
    // layout are set.
    if (!bindVertexShader)
        return true;
    // VF_3D_LIT takes its shaders from Graphics_D3D11_Shader_Normal3DDraw_Setup instead of
    // StandardVS. A zero result from it fails the whole draw.
    if (format == VF_3D_LIT)
        return Graphics_D3D11_Shader_Normal3DDraw_Setup() != 0;
    ID3D11VertexShader *shader = D3D11Shaders.StandardVS[format];
    if (device && (S.VertexShader != shader || D3D11StateForce)) {
        D3D11Ctx_VSSetShader(shader, nullptr, 0);
        S.VertexShader = shader;
        S.VertexShaderStandard = 1;
    }
    return true;
}

// Returns the byte width of an index format: R16 gives 2, R32 gives 4, and any other format gives
// 0, which DrawIndexed treats as failure.
int IndexSize(DXGI_FORMAT format)
{
    return format == DXGI_FORMAT_R16_UINT ? 2 : format == DXGI_FORMAT_R32_UINT ? 4 : 0;
}

}  // namespace

// Steps run in a fixed order: validate, reserve, fill, bind the format, set the vertex buffer,
// apply pending state, then draw. Any failure returns -1 before anything is drawn.
int Graphics_D3D11_CommonBuffer_Draw(int format, int topology, const void *vertices, int count, int bindVertexShader)
{
    // The unsigned cast rejects a negative format as well as one at or above VF_COUNT.
    if (unsigned(format) >= unsigned(VF_COUNT) || count <= 0 || vertices == nullptr)
        return -1;
    // The multiply is done in 64 bits so a large count cannot overflow int. For example, 1000
    // vertices at a stride of 24 give 24000 bytes.
    const int64_t size = int64_t(count) * D3D11VertexStrideTable[format];
    // The reserve must come before c.VertexBuffer is read, because reserving may grow the buffer.
    if (Graphics_D3D11_CommonBuffer_ReserveVertices(size) < 0)
        return -1;
    GRAPHICS_D3D11_COMMONBUFFERS &c = D3D11CommonBuffers;
    if (!Fill(c.VertexBuffer, vertices, size_t(size)))
        return -1;
    if (!BindFormat(format, topology, bindVertexShader))
        return -1;
    Graphics_D3D11_State_SetVertexBuffer(c.VertexBuffer, uint32_t(D3D11VertexStrideTable[format]));
    // Called after every binding of this draw and just before Draw.
    Graphics_D3D11_State_ApplyPending();
    D3D11Ctx_Draw(UINT(count), 0);
    D3D11DrawCallCount++;
    return 0;
}

// Same flow as Graphics_D3D11_CommonBuffer_Draw, plus an index buffer chosen by index width.
int Graphics_D3D11_CommonBuffer_DrawIndexed(int format, int topology, const void *vertices, int count,
                                            const void *indices, int indexCount, DXGI_FORMAT indexFormat,
                                            int bindVertexShader)
{
    // An unsupported index format is logged and refused only after the pointer and count checks
    // pass. The log reports indexCount as the size.
    const int indexSize = IndexSize(indexFormat);
    if (unsigned(format) >= unsigned(VF_COUNT) || count <= 0 || vertices == nullptr || indexCount <= 0 ||
        indices == nullptr)
        return -1;
    if (indexSize == 0) {
        Log_FormatUtf16(L"汎用描画用のインデックスバッファの作成に失敗しました( サイズ %d byte )", indexCount);
        return -1;
    }
    const int64_t size = int64_t(count) * D3D11VertexStrideTable[format];
    // For example, 300 indices in R16 format give 600 bytes.
    const int64_t indexBytes = int64_t(indexCount) * indexSize;
    // Both buffers are reserved before either is read. Because of short-circuiting, the index
    // reserve is skipped when the vertex reserve fails.
    if (Graphics_D3D11_CommonBuffer_ReserveVertices(size) < 0 ||
        Graphics_D3D11_CommonBuffer_ReserveIndices(indexBytes, indexFormat) < 0)
        return -1;
    GRAPHICS_D3D11_COMMONBUFFERS &c = D3D11CommonBuffers;
    // Slot 0 holds the 16-bit index buffer and slot 1 the 32-bit one.
    ID3D11Buffer *indexBuffer = c.IndexBuffers[indexSize == 2 ? 0 : 1];
    // If the index fill fails, the vertex buffer has already been overwritten, but nothing is
    // drawn.
    if (!Fill(c.VertexBuffer, vertices, size_t(size)) || !Fill(indexBuffer, indices, size_t(indexBytes)))
        return -1;
    if (!BindFormat(format, topology, bindVertexShader))
        return -1;
    // When a standard vertex shader is bound, any geometry shader is cleared. The lit path keeps
    // its geometry shader.
    if (bindVertexShader && format != VF_3D_LIT && S.GeometryShader != nullptr)
        Graphics_D3D11_State_ClearGeometryShader();
    Graphics_D3D11_State_SetVertexBuffer(c.VertexBuffer, uint32_t(D3D11VertexStrideTable[format]));
    // Cached like the layout: a null buffer is not sent to the device but is still recorded, and
    // its format is cached alongside it.
    if (D3D11Dev_IsValid() && (S.IndexBuffer != indexBuffer || D3D11StateForce)) {
        if (indexBuffer != nullptr)
            D3D11Ctx_IASetIndexBuffer(indexBuffer, indexFormat, 0);
        S.IndexBuffer = indexBuffer;
        S.IndexFormat = indexFormat;
    }
    Graphics_D3D11_State_ApplyPending();
    // Start index and base vertex are both 0, so the indices refer to vertices from the start of
    // the common buffer.
    D3D11Ctx_DrawIndexed(UINT(indexCount), 0, 0);
    D3D11DrawCallCount++;
    return 0;
}

}  // namespace Nimbal
