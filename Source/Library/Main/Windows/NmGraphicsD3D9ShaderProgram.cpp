// Direct3D 9 side of the program's shaders and shadow maps: the device shader of a Shader
// handle with its kept code and constant table, the shader model on offer, the textures of a
// shadow map, and the light and shadow-map shader constants.
#include "NmGraphicsD3D9Shader.h"

#include "NmCRuntime.h"
#include "NmGraphics.h"
#include "NmLog.h"
#include "NmMemory.h"

namespace Nimbal {

namespace {

// The shader end token and the comment opcode of Direct3D 9 shader code.
constexpr uint32_t kEndToken = 0x0000FFFF;
constexpr uint32_t kCommentOpcode = 0xFFFE;
// Byte offsets into the code: the constant count is read at byte 24 and the descriptions start at
// byte 40.
constexpr int kConstantCountOffset = 24;
constexpr int kConstantDescriptionOffset = 40;
constexpr int kConstantDescriptionSize = 20;    // one constant's description in the table
// First registers of the four-register light block and the twelve-register shadow-map block.
constexpr int kPixelLightRegister = 18;
constexpr int kVertexShadowMapRegister = 44;

// Reads a token by copying, so the code needs no alignment; the caller keeps index below size / 4.
uint32_t Token(const void *code, int index)
{
    uint32_t value;
    MemCopy(&value, static_cast<const uint8_t *>(code) + index * 4, 4);
    return value;
}

// Every kind that is not pixel gets the vertex-shader message.
const wchar_t *CreationFailure(int kind)
{
    return kind == SHADER_KIND_PIXEL ? L"ピクセルシェーダーの作成に失敗しました\n" : L"頂点シェーダーの作成に失敗しました\n";
}

// Any kind other than pixel makes a vertex shader; the new object is written through shader.
HRESULT CreateDeviceShader(int kind, const void *code, IUnknown **shader, int async)
{
    const DWORD *tokens = static_cast<const DWORD *>(code);
    return kind == SHADER_KIND_PIXEL
               ? D3D9Dev_CreatePixelShaderAsync(tokens, reinterpret_cast<IDirect3DPixelShader9 **>(shader), async)
               : D3D9Dev_CreateVertexShaderAsync(tokens, reinterpret_cast<IDirect3DVertexShader9 **>(shader), async);
}

}  // namespace

SHADER_D3D9 *Graphics_D3D9_ShaderObjects(SHADER_DATA *shader)
{
    // The objects live inside the handle's Platform storage, so there is nothing to allocate or
    // free for them.
    static_assert(sizeof(SHADER_D3D9) <= sizeof(shader->Platform));
    return reinterpret_cast<SHADER_D3D9 *>(shader->Platform);
}

SHADOWMAP_D3D9 *Graphics_D3D9_ShadowMapObjects(SHADOWMAP_DATA *shadowMap)
{
    static_assert(sizeof(SHADOWMAP_D3D9) <= sizeof(shadowMap->Platform));
    return reinterpret_cast<SHADOWMAP_D3D9 *>(shadowMap->Platform);
}

// ---- Shader code -------------------------------------------------------------------------------

int Graphics_D3D9_ShaderCode_IsWhole(const void *code, int size, int kind)
{
    if (code == nullptr || size < 8 || size % 4 != 0)
        return 0;
    const int count = size / 4;
    const uint32_t version = Token(code, 0);
    // Pixel code must start with 0xFFFF in its high half, vertex code with 0xFFFE; the low bytes
    // give the version, such as major 3 from 0xFFFF0300.
    if ((version >> 16) != (kind == SHADER_KIND_PIXEL ? 0xFFFFu : 0xFFFEu))
        return 0;
    const int major = int((version >> 8) & 0xFF);
    // Walk the instructions by their lengths: the end token has to be the last token, or the
    // device would read past the code.
    for (int i = 1; i < count;) {
        const uint32_t token = Token(code, i);
        if (token == kEndToken)
            return i == count - 1 ? 1 : 0;
        if ((token & 0xFFFF) == kCommentOpcode)
            i += 1 + int((token >> 16) & 0x7FFF);
        else
            i += 1 + (major >= 2 ? int((token >> 24) & 0x0F) : 0);
    }
    return 0;
}

int Graphics_D3D9_ShaderCode_ConstantTable(const void *code, int size, const void **descriptions)
{
    *descriptions = nullptr;
    // The table is looked for only in a comment right after the version token.
    if (code == nullptr || size < 8 || (Token(code, 1) & 0xFFFF) != kCommentOpcode)
        return 0;
    // The comment runs from byte 8 for its length in tokens; the count and the descriptions
    // have to lie inside both the comment and the code.
    const int64_t commentEnd = 8 + int64_t((Token(code, 1) >> 16) & 0x7FFF) * 4;
    // The comment must fit in the code and reach at least byte 40. A 100-token comment ends at
    // byte 408.
    if (commentEnd > size || commentEnd < kConstantDescriptionOffset)
        return 0;
    const int64_t count = Token(code, kConstantCountOffset / 4);
    // The count is widened so a huge value cannot wrap. With 10 constants the descriptions end at
    // 40 + 10 × 20 = 240, within 408.
    if (kConstantDescriptionOffset + count * kConstantDescriptionSize > commentEnd)
        return 0;
    *descriptions = static_cast<const uint8_t *>(code) + kConstantDescriptionOffset;
    return int(count);
}

// ---- Program shaders ----------------------------------------------------------------------------

int Graphics_Backend_CreateShader_D3D9(int handle, int kind, const void *code, int size, int freeCode, int async)
{
    IUnknown *object = nullptr;
    int result = -1;
    // When no handle is found the result stays -1, and the caller's code is still freed below if
    // asked.
    SHADER_DATA *shader = Graphics_Shader_LookupHandle(handle, async);
    if (shader == nullptr) {
        // Nothing to make it for.
    } else if (kind != SHADER_KIND_VERTEX && kind != SHADER_KIND_PIXEL) {
        Log_AddUtf16(L"対応していないタイプのシェーダーを作成しようとしました\n");
    } else if (!Graphics_D3D9_ShaderCode_IsWhole(code, size, kind) ||
               CreateDeviceShader(kind, code, &object, async) != D3D_OK) {
        // Code the device cannot read whole is refused before it reaches the device.
        object = nullptr;
        Log_AddUtf16(CreationFailure(kind));
    } else if (void *copy = NM_CALLOC(uint64_t(size)); copy == nullptr) {
        Log_AddUtf16(L"メモリの確保に失敗しました");
    } else {
        MemCopy(copy, code, uint64_t(size));
        NM_FREE(shader->Code);
        shader->Kind = kind;
        shader->Code = copy;
        shader->CodeSize = size;
        SHADER_D3D9 *objects = Graphics_D3D9_ShaderObjects(shader);
        if (objects->Shader != nullptr)
            ComObject_ReleaseAsync(objects->Shader, async);
        objects->Shader = object;
        // The descriptions point into the kept copy and are valid only while shader->Code stays
        // unchanged.
        objects->ConstantCount = Graphics_D3D9_ShaderCode_ConstantTable(copy, size, &objects->ConstantDescriptions);
        // Clearing object keeps the final release for an object that was made but not stored, as
        // when the copy cannot be allocated.
        object = nullptr;
        result = 0;
    }
    if (object != nullptr)
        ComObject_ReleaseAsync(object, async);
    // freeCode frees the caller's code on every path, success or failure.
    if (freeCode)
        NM_FREE(const_cast<void *>(code));
    return result;
}

int Graphics_Backend_ReleaseShader_D3D9(SHADER_DATA *shader)
{
    // Only the device shader goes; the kept code stays so RecreateObject can rebuild it.
    Graphics_D3D9_ReleaseAndClear(Graphics_D3D9_ShaderObjects(shader)->Shader);
    return 0;
}

// Returns 0 when the device shader already exists; it always creates synchronously.
int Graphics_D3D9_Shader_RecreateObject(SHADER_DATA *shader)
{
    SHADER_D3D9 *objects = Graphics_D3D9_ShaderObjects(shader);
    if (objects->Shader != nullptr)
        return 0;
    if (!D3D9Dev_IsValid() || !Graphics_D3D9_ShaderCode_IsWhole(shader->Code, shader->CodeSize, shader->Kind))
        return -1;
    if (CreateDeviceShader(shader->Kind, shader->Code, &objects->Shader, 0) != D3D_OK) {
        objects->Shader = nullptr;
        Log_AddUtf16(CreationFailure(shader->Kind));
        return -1;
    }
    return 0;
}

// 0 when a device exists with programmable shaders off, or when caps cannot be read. Otherwise 200
// once either version reaches 2.0, and 300 only when both reach 3.0; for example vertex 3.0 with
// pixel 2.0 gives 200.
int Graphics_D3D9_GetShaderModelVersion()
{
    if (D3D9Dev_IsValid() && !ProgrammableShaderUse)
        return 0;
    if (!D3D9Obj_IsValid())
        return 0;
    D3DCAPS9 caps = {};
    if (D3D9Obj_GetDeviceCaps(UINT(Graphics_GetChosenDisplay()), D3DDEVTYPE_HAL, &caps) != D3D_OK)
        return 0;
    const DWORD vertex = caps.VertexShaderVersion & 0xFFFF, pixel = caps.PixelShaderVersion & 0xFFFF;
    if (vertex < 0x200 && pixel < 0x200)
        return 0;
    return vertex < 0x300 || pixel < 0x300 ? 200 : 300;
}

// ---- Shadow maps ---------------------------------------------------------------------------------

int Graphics_D3D9_ShadowMap_CreateObjects(SHADOWMAP_DATA *shadowMap, int async)
{
    // A 16-bit map keeps its own depth format index; any other depth forces index 2.
    if (shadowMap->BitDepth == 16) {
        shadowMap->FormatIndex = shadowMap->FloatFormat ? 43 : 42;
    } else {
        shadowMap->FormatIndex = 44;
        shadowMap->DepthFormatIndex = 2;
    }
    const D3DFORMAT format = D3D9TextureFormatTable[shadowMap->FormatIndex];
    if (format == D3DFMT_UNKNOWN) {
        Log_AddUtf16(L"シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    const D3DFORMAT depthFormats[3] = {D3D9DepthFormat16, D3D9DepthFormat24, D3D9DepthFormat32};
    // An out-of-range depth index falls back to the first depth format.
    const int depthIndex = shadowMap->DepthFormatIndex >= 0 && shadowMap->DepthFormatIndex <= 2
                               ? shadowMap->DepthFormatIndex
                               : 0;
    SHADOWMAP_D3D9 *objects = Graphics_D3D9_ShadowMapObjects(shadowMap);
    const UINT width = UINT(shadowMap->Width), height = UINT(shadowMap->Height);
    // Only objects still null are made, so a later call makes just the missing ones.
    if (objects->DepthSurface == nullptr &&
        D3D9Dev_CreateDepthStencilSurfaceAsync(width, height, depthFormats[depthIndex], D3DMULTISAMPLE_NONE, 0, FALSE,
                                               &objects->DepthSurface, nullptr, async) != D3D_OK) {
        objects->DepthSurface = nullptr;
        Log_AddUtf16(L"シャドウマップ用深度サーフェスの作成に失敗しました\n");
        return -1;
    }
    if (objects->Texture == nullptr) {
        if (D3D9Dev_CreateTextureAsync(width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT,
                                       &objects->Texture, nullptr, async) != D3D_OK) {
            objects->Texture = nullptr;
            Log_AddUtf16(L"シャドウマップ用テクスチャの作成に失敗しました\n");
            return -1;
        }
        // The level-0 surface is fetched only right after the texture is made.
        if (D3D9Tex_GetSurfaceLevelAsync(objects->Texture, 0, &objects->Surface, async) != D3D_OK) {
            objects->Surface = nullptr;
            Log_AddUtf16(L"シャドウマップ用テクスチャのサーフェスアドレスの取得に失敗しました\n");
            return -1;
        }
    }
    return 0;
}

int Graphics_Backend_ReleaseShadowMap_D3D9(SHADOWMAP_DATA *shadowMap)
{
    SHADOWMAP_D3D9 *objects = Graphics_D3D9_ShadowMapObjects(shadowMap);
    // The surface is released before the texture it came from.
    Graphics_D3D9_ReleaseAndClear(objects->DepthSurface);
    Graphics_D3D9_ReleaseAndClear(objects->Surface);
    Graphics_D3D9_ReleaseAndClear(objects->Texture);
    return 0;
}

void Graphics_D3D9_LightConstantBlock(float out[16])
{
    Graphics_ShadowMap_LightCastTable(reinterpret_cast<float(*)[5]>(out));
    // The table is written through rows of five floats; element 15 is then zeroed so all four
    // registers are defined.
    out[15] = 0.0f;
}

void Graphics_D3D9_ShadowMapConstantBlock(float out[12][4])
{
    Graphics_ShadowMap_MatrixRegisters(out);
}

void Graphics_Backend_RefreshLightConstants_D3D9()
{
    float block[16];
    Graphics_D3D9_LightConstantBlock(block);
    // Written in slot 0 and marked used; a higher enabled slot that uses registers 18-21 still
    // decides what the device holds.
    Graphics_D3D9_ShaderConst_SetRange(&D3D9ShaderConstants, D3D9_SHADERCONST_PIXEL_FLOAT, 0, kPixelLightRegister, block,
                                       4, 1);
}

void Graphics_Backend_RefreshShadowMapConstants_D3D9()
{
    float block[12][4];
    Graphics_D3D9_ShadowMapConstantBlock(block);
    // Twelve vertex registers from 44, slot 0, marked used, with the same slot rule as the light
    // block.
    Graphics_D3D9_ShaderConst_SetRange(&D3D9ShaderConstants, D3D9_SHADERCONST_VERTEX_FLOAT, 0,
                                       kVertexShadowMapRegister, block, 12, 1);
}

}  // namespace Nimbal
