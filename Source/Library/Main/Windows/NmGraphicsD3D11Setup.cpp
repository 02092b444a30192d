// Direct3D 11 start-up and shut-down: the renderer built in a fixed order and, when any step
// fails, ended again completely so that graphics start-up can go on to Direct3D 9; the end
// that releases everything and counts what is left; the full-brightness lookup volume; and
// the device objects of the engine's handles, released before a rebuild and made again after.
#include "NmGraphicsD3D11Target.h"

#include "NmCRuntime.h"
#include "NmGraphicsD3D9.h"
#include "NmLog.h"
#include "NmMask.h"
#include "NmMemory.h"
#include "NmModel.h"
#include "NmMovie.h"
#include "NmString.h"
#include "Nimbal.h"

namespace Nimbal {

// Global, so that ReleaseVolume and the shut-down can release it from anywhere.
ID3D11Texture3D *D3D11FullBrightnessTexture;
ID3D11ShaderResourceView *D3D11FullBrightnessView;

namespace {

// 128 texels per side, 4 bytes each: rows of 512 bytes, slices of 65536 bytes, 8388608 bytes in
// total.
constexpr int kVolumeSide = 128;
constexpr UINT kVolumeRowPitch = kVolumeSide * 4;
constexpr UINT kVolumeSlicePitch = kVolumeRowPitch * kVolumeSide;

// Every slot of a handle type in use, without waiting for pending loads.
template <typename Visit>
void ForEachHandleNow(int type, Visit visit)
{
    HANDLE_TYPE_BLOCK &block = HandleTypeTable[type];
    // An uninitialised handle type has no slots to visit.
    if (!block.Initialised)
        return;
    // Slots run from LowestIndex to HighestIndex but stop before MaxCount; empty slots are
    // skipped.
    for (int index = block.LowestIndex; index <= block.HighestIndex && index < block.MaxCount; index++)
        if (HANDLE_HEADER *data = block.Slots[index])
            visit(data);
}

ID3D11Buffer *&BufferSlot(GRAPHICS_BUFFER_DATA *buffer)
{
    // PlatformPart points at the buffer pointer. The reference lets creation write straight into
    // the handle.
    return *static_cast<ID3D11Buffer **>(buffer->PlatformPart);
}

void CreateBufferObject(GRAPHICS_BUFFER_DATA *buffer, bool vertices)
{
    // A handle without a platform part gets no device buffer.
    if (buffer->PlatformPart == nullptr)
        return;
    // Byte width is element size times count: 1000 elements of 32 bytes give 32000. Default usage,
    // no CPU access.
    const D3D11_BUFFER_DESC desc = {UINT(buffer->ElementSize) * UINT(buffer->ElementCount), D3D11_USAGE_DEFAULT,
                                    UINT(vertices ? D3D11_BIND_VERTEX_BUFFER : D3D11_BIND_INDEX_BUFFER), 0, 0, 0};
    ID3D11Buffer *&slot = BufferSlot(buffer);
    // On failure the slot stays null and only a log line is written; the handle itself remains.
    if (D3D11Dev_CreateBuffer(&desc, nullptr, &slot) != S_OK) {
        slot = nullptr;
        Log_AddUtf16(vertices ? L"頂点バッファハンドル用の頂点バッファの作成に失敗しました\n"
                              : L"インデックスバッファハンドル用のインデックスバッファの作成に失敗しました\n");
        return;
    }
    // Contents are uploaded again only when the handle kept its data.
    if (buffer->Data == nullptr)
        return;
    if (vertices)
        WriteVertexBufferData(0, buffer->Data, buffer->ElementCount, buffer->Header.Handle);
    else
        WriteIndexBufferData(0, buffer->Data, buffer->ElementCount, buffer->Header.Handle);
}

void CreateShaderObject(SHADER_DATA *shader)
{
    // Shaders without a platform part or kept code are skipped; creation results are not checked.
    if (shader->PlatformPart == nullptr || shader->Code == nullptr)
        return;
    const SIZE_T size = SIZE_T(shader->CodeSize);
    switch (shader->Kind) {
    case SHADER_KIND_VERTEX:
        D3D11Dev_CreateVertexShader(shader->Code, size, nullptr, static_cast<ID3D11VertexShader **>(shader->PlatformPart));
        break;
    case SHADER_KIND_PIXEL:
        D3D11Dev_CreatePixelShader(shader->Code, size, nullptr, static_cast<ID3D11PixelShader **>(shader->PlatformPart));
        break;
    case SHADER_KIND_GEOMETRY:
        D3D11Dev_CreateGeometryShader(shader->Code, size, nullptr,
                                      static_cast<ID3D11GeometryShader **>(shader->PlatformPart));
        break;
    default:
        break;
    }
}

void ReleaseShaderObject(SHADER_DATA *shader)
{
    // The pointer behind PlatformPart is released and cleared, with the release matching the
    // shader's kind.
    if (shader->PlatformPart == nullptr)
        return;
    switch (shader->Kind) {
    case SHADER_KIND_VERTEX:
        D3D11_ReleaseAndClear(*static_cast<ID3D11VertexShader **>(shader->PlatformPart), &D3D11_ReleaseVertexShader);
        break;
    case SHADER_KIND_PIXEL:
        D3D11_ReleaseAndClear(*static_cast<ID3D11PixelShader **>(shader->PlatformPart), &D3D11_ReleasePixelShader);
        break;
    case SHADER_KIND_GEOMETRY:
        D3D11_ReleaseAndClear(*static_cast<ID3D11GeometryShader **>(shader->PlatformPart), &D3D11_ReleaseGeometryShader);
        break;
    default:
        break;
    }
}

void ReleaseVolume()
{
    // The view goes before the texture it reads.
    D3D11_ReleaseAndClear(D3D11FullBrightnessView, &D3D11_ReleaseShaderResourceView);
    D3D11_ReleaseAndClear(D3D11FullBrightnessTexture, &D3D11_ReleaseTexture3D);
}

}  // namespace

// ---- Full-brightness volume -------------------------------------------------------------------

void Graphics_D3D11_FullBrightnessTexel(int x, int y, int z, uint8_t out[4])
{
    // Indices 0 to 127 become colours 0 to 254 in steps of 2: texel (10, 20, 5) reads colour (20,
    // 40, 10).
    const int red = 2 * x, green = 2 * y, blue = 2 * z;
    out[3] = 255;
    // Colours this dark have no hue to speak of: white.
    if (red < 16 && green < 16 && blue < 16) {
        out[0] = out[1] = out[2] = 255;
        return;
    }
    // The results are handed over in reverse, so byte 2 receives the first one and byte 0 the
    // last.
    ConvertRGBToFullBrightness(red, green, blue, &out[2], &out[1], &out[0]);
}

uint8_t *Graphics_D3D11_VolumeTexels_Make()
{
    // One allocation of 128 slices of 65536 bytes; a failed allocation returns null.
    auto *texels = static_cast<uint8_t *>(NM_ALLOC(kVolumeSlicePitch * kVolumeSide));
    if (texels == nullptr)
        return nullptr;
    uint8_t *at = texels;
    // X runs fastest, then Y, then Z, which matches the row pitch and slice pitch used for the
    // upload.
    for (int z = 0; z < kVolumeSide; z++)
        for (int y = 0; y < kVolumeSide; y++)
            for (int x = 0; x < kVolumeSide; x++, at += 4)
                Graphics_D3D11_FullBrightnessTexel(x, y, z, at);
    return texels;
}

int Graphics_D3D11_VolumeTexture_Create()
{
    if (!D3D11Dev_IsValid())
        return -1;
    // Both globals are cleared first, so a failure's ReleaseVolume sees only what this call made.
    D3D11FullBrightnessTexture = nullptr;
    D3D11FullBrightnessView = nullptr;
    auto fail = [](const wchar_t *message) {
        Log_AddUtf16(message);
        ReleaseVolume();
        return -1;
    };
    D3D11_TEXTURE3D_DESC desc = {};
    desc.Width = desc.Height = desc.Depth = kVolumeSide;
    desc.MipLevels = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    if (D3D11Dev_CreateTexture3DAsync(&desc, nullptr, &D3D11FullBrightnessTexture, 0) != S_OK) {
        D3D11FullBrightnessTexture = nullptr;
        return fail(L"RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n");
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
    viewDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
    viewDesc.Texture3D.MipLevels = 1;
    if (D3D11Dev_CreateShaderResourceViewAsync(D3D11FullBrightnessTexture, &viewDesc, &D3D11FullBrightnessView, 0) !=
        S_OK) {
        D3D11FullBrightnessView = nullptr;
        return fail(L"RGBカラーを輝度を最大にしたRGB値に変換する為のボリュームテクスチャ用シェーダーリソースビューの作成に"
                    L"失敗しました\n");
    }
    // Texels made by the early start are used when there are any; otherwise they are computed now.
    // Either way they are freed after the upload.
    uint8_t *texels = Graphics_D3D11_TakeEarlyVolumeTexels();
    if (texels == nullptr)
        texels = Graphics_D3D11_VolumeTexels_Make();
    if (texels == nullptr)
        return fail(L"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用メモリの確保に失敗しました\n");
    const D3D11_BOX box = {0, 0, 0, kVolumeSide, kVolumeSide, kVolumeSide};
    D3D11Ctx_UpdateSubresourceAsync(D3D11FullBrightnessTexture, 0, &box, texels, kVolumeRowPitch, kVolumeSlicePitch, 0);
    NM_FREE(texels);
    return 0;
}

// ---- Device objects of the handles ------------------------------------------------------------

int Graphics_D3D11_HandleObjects_Create()
{
    // Objects are made again in the order graphs, shadow maps, vertex buffers, index buffers,
    // shaders; a graph without a texture set is skipped.
    ForEachHandleNow(HANDLE_TYPE_GRAPH, [](HANDLE_HEADER *data) {
        if (GRAPH_TEXSET *set = reinterpret_cast<GRAPH_DATA *>(data)->TexSet)
            Graphics_Backend_CreateGraphTextures_Win(set, 0);
    });
    ForEachHandleNow(HANDLE_TYPE_SHADOWMAP, [](HANDLE_HEADER *data) {
        Graphics_Backend_CreateShadowMap_D3D11(reinterpret_cast<SHADOWMAP_DATA *>(data), 0);
    });
    ForEachHandleNow(HANDLE_TYPE_VERTEXBUFFER,
                     [](HANDLE_HEADER *data) { CreateBufferObject(reinterpret_cast<GRAPHICS_BUFFER_DATA *>(data), true); });
    ForEachHandleNow(HANDLE_TYPE_INDEXBUFFER,
                     [](HANDLE_HEADER *data) { CreateBufferObject(reinterpret_cast<GRAPHICS_BUFFER_DATA *>(data), false); });
    ForEachHandleNow(HANDLE_TYPE_SHADER,
                     [](HANDLE_HEADER *data) { CreateShaderObject(reinterpret_cast<SHADER_DATA *>(data)); });
    return 0;
}

int Graphics_D3D11_HandleObjects_Release()
{
    // The release walks live handles of each type, and buffers without a platform part are left
    // alone.
    Graphics_ReleaseAllGraphTextures();
    Graphics_D3D9_ForEachLiveHandle(HANDLE_TYPE_SHADOWMAP, [](HANDLE_HEADER *data) {
        Graphics_Backend_ReleaseShadowMap_D3D11(reinterpret_cast<SHADOWMAP_DATA *>(data));
    });
    for (int type : {HANDLE_TYPE_VERTEXBUFFER, HANDLE_TYPE_INDEXBUFFER})
        Graphics_D3D9_ForEachLiveHandle(type, [](HANDLE_HEADER *data) {
            auto *buffer = reinterpret_cast<GRAPHICS_BUFFER_DATA *>(data);
            if (buffer->PlatformPart != nullptr)
                Graphics_D3D11_State_ReleaseBuffer(BufferSlot(buffer));
        });
    Graphics_D3D9_ForEachLiveHandle(HANDLE_TYPE_SHADER,
                                    [](HANDLE_HEADER *data) { ReleaseShaderObject(reinterpret_cast<SHADER_DATA *>(data)); });
    // The cache forgets its bindings, so it holds no pointer to the released objects.
    Graphics_D3D11_State_ForgetBindings();
    return 0;
}

// ---- Start-up and shut-down ---------------------------------------------------------------------

int Graphics_D3D11_Initialize()
{
    // What the early start made and no step took goes with the start, whatever its end: a
    // failed one leaves nothing loaded for Direct3D 9.
    auto fail = [] {
        // The teardown comes before Graphics_D3D11_FinishEarly, so whatever the early start made
        // is released along with the partial start.
        Graphics_D3D11_Terminate();
        Graphics_D3D11_FinishEarly();
        return -1;
    };
    // The first step that fails stops the chain, and fail ends everything made so far.
    if (D3D11_LoadDll() < 0 || Dxgi_LoadDll(1) < 0 || Graphics_D3D11_Device_CreateWithFormats() != 0 ||
        Graphics_D3D11_VertexBatch_Create() != 0 || Graphics_D3D11_Shaders_Create() != 0 ||
        Graphics_D3D11_ConstBuffer_CreateLibrarySet() != 0 || Graphics_D3D11_InputLayout_CreateBase() != 0)
        return fail();
    // Drawing goes on without the lookup volume; its creation has logged why.
    Graphics_D3D11_VolumeTexture_Create();
    // The stretch copy and the depth buffer are required; a failure here ends the start as well.
    if (Graphics_D3D11_StretchCopy_Initialize() != 0 || Graphics_D3D11_DepthBuffer_Create() != 0)
        return fail();
    // At start, the sub back buffer is required only in full screen with a fit mode other than 0.
    if (!IsWindowedMode() && Graphics_Screen_GetFullScreenFitMode() != 0 && Graphics_D3D11_SubBackBuffer_Create() != 0)
        return fail();
    // On success the early start is finished too.
    Graphics_D3D11_FinishEarly();
    GraphicsScreenState.HardwareInUse = 1;
    return 0;
}

int Graphics_D3D11_Terminate()
{
    GRAPHICS_D3D11_STATE &s = D3D11State;
    GRAPHICS_D3D11_VERTEXBATCH &batch = D3D11VertexBatch;
    // Objects are released before the device, factory and libraries that made them.
    NMD_ReleaseAllVertexBuffers();
    Graphics_D3D11_StretchCopy_Terminate();
    Graphics_D3D11_Texture_ReleaseCommonBuffer();
    Graphics_D3D11_State_ReleaseSamplerObjects();
    Graphics_D3D11_State_ReleaseRasterizerObjects();
    Graphics_D3D11_State_ReleaseDepthStencilObjects();
    Graphics_D3D11_State_ReleaseBlendObjects();
    Graphics_D3D11_CommonBuffer_ReleaseAll();
    if (batch.DynamicBuffer != nullptr) {
        // The dynamic buffer is unmapped only when it is mapped and the device is still valid.
        if (batch.MappedData != nullptr && D3D11Dev_IsValid())
            D3D11Ctx_UnmapAsync(batch.DynamicBuffer, 0, 0);
        D3D11_ReleaseAndClear(batch.DynamicBuffer, &D3D11_ReleaseBuffer);
    }
    batch.MappedData = batch.WritePos = nullptr;
    Graphics_D3D11_InputLayout_ReleaseBase();
    Graphics_D3D11_InputLayout_ReleaseModel();
    if (D3D11Dev_IsValid())
        Graphics_D3D11_Shaders_Release();
    Graphics_D3D11_ConstBuffer_ReleaseLibrarySet();
    // Full screen is left before the swap chain goes with its output window.
    if (D3D11FullscreenActive) {
        D3D11FullscreenActive = 0;
        if (D3D11OutputWindows[0].SwapChain != nullptr)
            DxgiSwap_SetFullscreenState(D3D11OutputWindows[0].SwapChain, FALSE, nullptr);
    }
    D3D11_ReleaseAndClear(D3D11DefaultDepthBuffer.DepthStencilView, &D3D11_ReleaseDepthStencilView);
    D3D11_ReleaseAndClear(D3D11DefaultDepthBuffer.Texture, &D3D11_ReleaseTexture2D);
    // An open lock's or a kept staging texture would outlive the device.
    Graphics_D3D11_ReadBack_Release();
    Graphics_D3D11_SubBackBuffer_Release();
    ReleaseVolume();
    for (int slot = 0; slot < kD3D11MaxOutputWindows; slot++)
        Graphics_D3D11_OutputWindow_Unregister(slot);
    // The swap chain's one sample would read as a multisample type to a Direct3D 9 device made
    // next: the setting goes back to none.
    if (GraphicsScreenState.MultiSampleType == 1)
        GraphicsScreenState.MultiSampleType = 0;
    // Device, factory and libraries go last, and the count of objects still alive is logged
    // afterwards.
    D3D11Dev_Release();
    DxgiFactory_Release();
    D3D11_FreeDll();
    Dxgi_FreeDll(1);
    D3D11_DumpObjectCounts();

    // What died with the device is forgotten without device calls.
    for (int slot = 0; slot < kD3D11Samplers; slot++)
        s.Sampler[slot] = nullptr;
    s.Rasterizer = nullptr;
    s.DepthStencil = nullptr;
    s.Blend = nullptr;
    batch.MappedData = batch.WritePos = nullptr;
    Graphics_D3D11_State_ForgetBindings();
    s.GeometryShader = nullptr;
    s.HighestLight = 0;
    for (int slot = 0; slot < kD3D11Lights; slot++) {
        s.LightEnabled[slot] = 0;
        s.Lights[slot] = {};
    }
    s.LightingEnable = 0;
    for (float &ambient : s.GlobalAmbient)
        ambient = 0.0f;
    return 0;
}

int Graphics_Backend_InitPhase0_D3D11()
{
    // Only -1 counts as a failed start.
    return Graphics_D3D11_Initialize() == -1 ? -1 : 0;
}

int Graphics_Backend_InitPhase1_D3D11()
{
    // The full cached state is applied to the new device, then the target is cleared and the API
    // name set.
    Graphics_D3D11_State_ReapplyAll();
    Graphics_Backend_ClearTarget_D3D11(nullptr);
    Graphics_Screen_SetApiName(L"DirectX 11");
    return 0;
}

void Graphics_Backend_ReleaseDevice_D3D11()
{
    // Mask surfaces and handle objects go before Graphics_D3D11_Terminate, while the device they
    // were made on still exists.
    Mask_ReleaseSurfaces();
    Graphics_D3D11_HandleObjects_Release();
    Graphics_D3D11_Terminate();
}

int Graphics_Backend_Terminate_D3D11()
{
    // The flag is cleared so that activation after a deliberate shut-down does not try to restore
    // the device.
    D3D11RebuildFailed = 0;
    Graphics_D3D11_Terminate();
    Graphics_D3D11_ShaderPack_ReleaseBase();
    Graphics_D3D11_ShaderPack_Release3DAndModel();
    return 0;
}

int Graphics_Backend_IsDeviceValid_D3D11()
{
    return D3D11Dev_IsValid();
}

}  // namespace Nimbal
