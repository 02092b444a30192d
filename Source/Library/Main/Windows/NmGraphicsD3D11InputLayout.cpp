// Direct3D 11 input layouts: the eight standard vertex formats, the two copy formats and the six
// model formats, each tied to the vertex shader whose input signature it must match.
#include "NmGraphicsD3D11.h"

#include "NmGraphics.h"
#include "NmLog.h"

namespace Nimbal {

// Base holds one layout per vertex format, Copy and Copy8 one each, and Model six, at index a * 3
// + b. Model_Create reads a non-null Model entry as already made. Both release functions null
// every entry they free.
GRAPHICS_D3D11_INPUTLAYOUTS D3D11InputLayouts;

namespace {

// Counts descriptors up to the first one with a null SemanticName, but never more than 11, so an
// array without that end marker is not read past its eleventh entry. For example, three filled
// entries followed by a null name give 3.
int ElementCount(const D3D11_INPUT_ELEMENT_DESC *elements)
{
    int count = 0;
    while (count < 11 && elements[count].SemanticName != nullptr)
        count++;
    return count;
}

}  // namespace

// Returns -1 without touching anything when the device is not valid. Otherwise it frees and nulls
// every Base layout, Copy and Copy8. Model layouts are left for
// Graphics_D3D11_InputLayout_ReleaseModel.
int Graphics_D3D11_InputLayout_ReleaseBase()
{
    if (!D3D11Dev_IsValid())
        return -1;
    for (ID3D11InputLayout *&layout : D3D11InputLayouts.Base)
        D3D11_ReleaseAndClear(layout, &D3D11_ReleaseInputLayout);
    D3D11_ReleaseAndClear(D3D11InputLayouts.Copy, &D3D11_ReleaseInputLayout);
    D3D11_ReleaseAndClear(D3D11InputLayouts.Copy8, &D3D11_ReleaseInputLayout);
    return 0;
}

// Starts by releasing, so layouts from an earlier call are not simply overwritten. Layouts are
// created in table order, and the first failure logs and returns -1. Any layouts made before that
// failure stay in the table until the next release.
int Graphics_D3D11_InputLayout_CreateBase()
{
    Graphics_D3D11_InputLayout_ReleaseBase();
    Log_AddUtf16(L"各種 ID3D11InputLayout の作成.... ");
    const SHADER_CODE_REF *base = D3D11ShaderPacks.Base;
    for (int n = 0; n < VF_COUNT; n++) {
        D3D11_INPUT_ELEMENT_DESC *elements = D3D11VertexFormatLayouts[n].Elements;
        const int count = ElementCount(elements);
        // The colour format is rewritten in place in the shared D3D11VertexFormatLayouts table, so
        // the change lasts beyond this call. A later call finds no R8G8B8A8 colour element left to
        // convert.
        if (GraphicsScreenState.VertexColorInD3DOrder)
            for (int i = 0; i < count; i++)
                if (elements[i].Format == DXGI_FORMAT_R8G8B8A8_UNORM)
                    elements[i].Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        // Vertex format n is paired with the shader n places past D3D11_BASE_STANDARD_VS. The
        // order of the format table and the order of the shader pack must therefore agree, or each
        // layout is checked against the wrong input signature.
        const SHADER_CODE_REF &code = base[D3D11_BASE_STANDARD_VS + n];
        if (D3D11Dev_CreateInputLayout(elements, UINT(count), code.Code, SIZE_T(code.Size),
                                       &D3D11InputLayouts.Base[n]) != S_OK) {
            Log_AddUtf16(L"標準描画用の ID3D11InputLayout の作成に失敗\n");
            return -1;
        }
    }
    const SHADER_CODE_REF &copy = base[D3D11_BASE_COPY_VS];
    // The element counts 3 and 9 are fixed here rather than counted, so they must match the
    // lengths of D3D11CopyLayout and D3D11Copy8Layout.
    if (D3D11Dev_CreateInputLayout(D3D11CopyLayout, 3, copy.Code, SIZE_T(copy.Size), &D3D11InputLayouts.Copy) != S_OK) {
        Log_AddUtf16(L"単純転送用の ID3D11InputLayout の作成に失敗\n");
        return -1;
    }
    const SHADER_CODE_REF &copy8 = base[D3D11_BASE_COPY8_VS];
    if (D3D11Dev_CreateInputLayout(D3D11Copy8Layout, 9, copy8.Code, SIZE_T(copy8.Size), &D3D11InputLayouts.Copy8) !=
        S_OK) {
        Log_AddUtf16(L"テクスチャ座標8個の単純転送用の ID3D11InputLayout の作成に失敗\n");
        return -1;
    }
    Log_AddUtf16(L"成功\n");
    return 0;
}

// a must be 0 or 1 and b must be 0, 1 or 2. The unsigned casts make negative values fail the range
// check too. Each layout is made once, on first request. As a side effect, the matching model
// vertex shader is also created and cached in D3D11Shaders.ModelPack if it is missing.
int Graphics_D3D11_InputLayout_Model_Create(int a, int b)
{
    if (!D3D11Dev_IsValid() || unsigned(a) > 1 || unsigned(b) > 2)
        return -1;
    // For example, a = 1 and b = 2 select Model[5].
    ID3D11InputLayout *&layout = D3D11InputLayouts.Model[a * 3 + b];
    if (layout != nullptr)
        return 0;
    D3D11_INPUT_ELEMENT_DESC elements[12];
    const int count = Graphics_D3D11_ModelLayoutElements(a, b, elements, nullptr);
    // The model pack's group of 960 vertex shaders, entry (a + 2b) x 80 of it.
    int group = 0;
    // The group starts after the sum of the first ten table counts. For a = 1 and b = 1 the entry
    // is that sum plus 240.
    for (int t = 0; t < 10; t++)
        group += kD3D11ModelPackTableCounts[t];
    const int entry = group + (a + 2 * b) * 80;
    const SHADER_CODE_REF &code = D3D11ShaderPacks.Model[entry];
    if (D3D11Shaders.ModelPack[entry] == nullptr) {
        ID3D11VertexShader *shader = nullptr;
        // A missing bytecode entry is treated the same as a failed shader creation: it logs and
        // returns -1 before any layout is attempted.
        if (code.Code == nullptr || Graphics_D3D11_CreateVertexShaders(&code, &shader, 1) < 0) {
            Log_AddUtf16(L"Graphics_D3D11_InputLayout_Model_Create で頂点シェーダーの作成に失敗しました\n");
            return -1;
        }
        D3D11Shaders.ModelPack[entry] = shader;
    }
    // The layout is checked against the same bytecode the cached shader was built from.
    return D3D11Dev_CreateInputLayout(elements, UINT(count), code.Code, SIZE_T(code.Size), &layout) == S_OK ? 0 : -1;
}

// Returns -1 without touching anything when the device is not valid. Otherwise it frees and nulls
// all Model entries, so Model_Create builds each one again on its next request.
int Graphics_D3D11_InputLayout_ReleaseModel()
{
    if (!D3D11Dev_IsValid())
        return -1;
    for (ID3D11InputLayout *&layout : D3D11InputLayouts.Model)
        D3D11_ReleaseAndClear(layout, &D3D11_ReleaseInputLayout);
    return 0;
}

}  // namespace Nimbal
