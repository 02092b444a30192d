// Direct3D 11 default state: the engine's starting state written into the cache and issued to a
// new device, the re-issue of everything the cache holds, and the state put back on the device
// that a rebuild made.
#include "NmGraphicsD3D11State.h"

#include "NmMath.h"

#include <cfloat>
#include <cstring>

namespace Nimbal {

namespace {

// Aliases for the global D3D11State cache and D3D11DrawSettings; each function below reads and
// writes the cache through them.
GRAPHICS_D3D11_STATE &S = D3D11State;
GRAPHICS_D3D11_DRAWSETTINGS &DS = D3D11DrawSettings;

// A stencil face that keeps every value and always passes. With stencil off and both masks at
// 0xFF, it passes every test in Graphics_D3D11_DepthStencilCacheIndex, so the default
// depth-stencil description maps to a shared cache entry.
constexpr D3D11_DEPTH_STENCILOP_DESC kKeepStencil = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                                      D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};

// Fills only the cached descriptions. No object is created and no dirty flag is set here, so the
// appliers send them only when D3D11StateForce is raised or a group is marked dirty.
void WriteDefaultDescriptions()
{
    // Solid fill, no culling, clockwise front faces, no bias, and depth clip and multisample on.
    // With CULL_NONE = 1 and FILL_SOLID = 3, the rasterizer cache index is 1*16 + 3*4 + 1*2 + 1 =
    // 31.
    S.RasterizerDesc = {D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0.0f, 0.0f, TRUE, FALSE, TRUE, FALSE};
    // Depth test and depth writes are off, and LESS_EQUAL is kept for when depth is switched on.
    // LESS_EQUAL is 4, so the cache index is 0*18 + 0 + 4 = 4.
    S.DepthStencilDesc = {FALSE,        D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_COMPARISON_LESS_EQUAL, FALSE, 0xFF, 0xFF,
                          kKeepStencil, kKeepStencil};
    // Zeroing first leaves AlphaToCoverage and IndependentBlend off. Each of the eight targets
    // then gets blending off with all colour channels written.
    S.CustomBlendDesc = {};
    for (D3D11_RENDER_TARGET_BLEND_DESC &target : S.CustomBlendDesc.RenderTarget)
        target = {FALSE,           D3D11_BLEND_ONE,  D3D11_BLEND_ZERO,   D3D11_BLEND_OP_ADD,
                  D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL};
    // Each description is reset first, so MipLODBias and BorderColor are zero, as
    // Graphics_D3D11_SamplerCacheIndex requires. Point filter (index 0), CLAMP (3) on all axes and
    // anisotropy 16 (2) give entry 3*(6*(6*(6*0+3)+3)+3)+2 = 389.
    for (D3D11_SAMPLER_DESC &sampler : S.SamplerDesc) {
        sampler = {};
        sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
        sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
        sampler.MaxAnisotropy = 16;
        sampler.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
        sampler.MinLOD = -FLT_MAX;
        sampler.MaxLOD = FLT_MAX;
    }
}

}  // namespace

// Writes the engine's starting state into the cache and through the setters, re-issues the whole
// cache with ReapplyAll, then resets the vertex batch; always returns 0. D3D11StateForce stays 1
// while the setters run and is lowered just before ReapplyAll, which raises it again for its own
// run.
int Graphics_Backend_SetupDevice_D3D11()
{
    GRAPHICS_DRAW_STATE &draw = GraphicsDrawState;
    WriteDefaultDescriptions();
    D3D11StateForce = 1;
    // An address mode of 0 is no D3D11 value (WRAP is 1), so front-end modes never set become
    // CLAMP; modes already set are kept.
    for (int i = 0; i < kSamplerStages; i++)
        for (int *mode : {&draw.AddressU[i], &draw.AddressV[i], &draw.AddressW[i]})
            if (*mode == 0)
                *mode = D3D11_TEXTURE_ADDRESS_CLAMP;

    // Read once. Without a device the cache is still written, but the direct context calls below
    // (viewport, topology, buffer map) are skipped.
    const bool device = D3D11Dev_IsValid() != 0;
    // Filter mode 0 on every sampler, as the filter-mode setter stores it.
    for (int slot = 0; slot < kD3D11Samplers; slot++) {
        S.SamplerDesc[slot].Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
        // Both the per-slot flag and SamplersDirty are needed: Graphics_D3D11_State_ApplySamplers
        // returns at once when SamplersDirty is 0 and force is off.
        S.SamplerDirty[slot] = 1;
    }
    S.SamplersDirty = 1;
    S.FilterMode = 0;
    D3D11StateChanged = 1;
    Graphics_D3D11_State_SetMaxAnisotropy(16, -1);
    // The cached value is written too, so RestoreDeviceState later re-issues 16 for every sampler.
    S.AllSamplerAnisotropy = 16;
    MAT4F identity;
    Mat4FIdentity(&identity);
    S.TextureTransformOn = 0;
    S.TextureTransform = identity;
    Graphics_D3D11_State_UploadTextureTransform();
    S.LightingEnable = 1;
    const MATERIAL_PARAM material = {{0.8f, 0.8f, 0.8f, 1.0f}, {0, 0, 0, 0}, {0.8f, 0.8f, 0.8f, 0.0f}, {0, 0, 0, 0}, 20.0f};
    Graphics_D3D11_State_SetMaterial(&material, nullptr);
    Graphics_D3D11_State_SetUseVertexDiffuse(1);
    Graphics_D3D11_State_SetUseVertexSpecular(1);
    Graphics_D3D11_State_SetSpecularEnable(1);
    // The cache fields are also set after the setters, so the three switches end at 1 whatever the
    // setters stored.
    S.UseVertexDiffuse = S.UseVertexSpecular = S.SpecularEnable = 1;
    S.FogEnable = 0;
    Graphics_D3D11_State_SetFogColor(0);
    S.FogColor = 0;
    S.FogMode = 0;
    S.FogStart = 0.0f;
    S.FogEnd = 1.0f;
    S.FogDensity = 1.0f;
    // The fog constants are rebuilt from the values just stored: fog off, mode 0, range 0 to 1,
    // density 1.
    Graphics_D3D11_State_UpdateFogConstants();
    std::memset(S.GlobalAmbient, 0, sizeof S.GlobalAmbient);
    Graphics_D3D11_State_UpdateAmbientConstants();
    // The screen's effective size: a program that never sets one still draws 640 x 480.
    const D3D11_VIEWPORT viewport = {0.0f, 0.0f, float(GraphicsScreenState.Width), float(GraphicsScreenState.Height),
                                     0.0f, 1.0f};
    // The viewport goes into the cache even without a device. ReapplyAll sends it through the
    // viewport setter and again straight to the rasterizer stage.
    S.Viewport = viewport;
    if (device)
        D3D11Ctx_RSSetViewports(1, &viewport);
    Graphics_D3D11_Draw_SetShaderRgbSwitch(0);
    Graphics_D3D11_Draw_SetShaderAlphaSwitch(0);
    Graphics_D3D11_Draw_SetShaderIntSwitch(0);
    Graphics_D3D11_Draw_SetKeepTargetAlpha(0);
    const GRAPHICS_D3D11_OUTPUTWINDOW &main = D3D11OutputWindows[0];
    Graphics_D3D11_State_SetRenderTarget(main.BackBufferTexture, main.BackBufferRTV, 0);
    // With BlendRow 0, the blend applier uses row 0 of D3D11BlendModeTable (blending off, ONE and
    // ZERO) through cache entry 0 or 1, depending on KeepDestAlpha.
    Graphics_D3D11_State_SetBlendMode(0, 0, 0, 0, 0, 0, 0, 0, 0);
    S.BlendRow = 0;
    S.Topology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
    if (device)
        D3D11Ctx_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    Graphics_D3D11_Draw_SetAlphaTest(-1, 0);
    Graphics_D3D11_Draw_SetBlendGraphTexture(nullptr, nullptr, 0, 0);
    DS.BlendGraphType = 0;
    DS.BorderLevel = -1;
    Graphics_D3D11_Draw_BindTexture(nullptr, nullptr);
    // The blend mode and the seven custom factors already in the draw settings are passed back
    // through the setter, so setup keeps them rather than resetting them.
    const int custom[7] = {DS.CustomBlend[0], DS.CustomBlend[1], DS.CustomBlend[2], DS.CustomBlend[3],
                           DS.CustomBlend[4], DS.CustomBlend[5], DS.CustomBlend[6]};
    Graphics_D3D11_Draw_SetBlendModeParams(DS.BlendMode, custom, 0, 0);
    D3D11StateForce = 0;
    // Runs only with a valid device; it raises D3D11StateForce itself and leaves it at 0 on
    // return.
    Graphics_D3D11_State_ReapplyAll();

    // Set after the re-issue, so the next draw chooses its shader again; TextureDirty ends
    // cleared.
    D3D11StateChanged = 1;
    DS.ShaderChoiceDirty = 1;
    DS.TextureDirty = 0;
    // The batch starts empty, with packed colour 0xFFFFFFFF (all four bytes at their maximum).
    GRAPHICS_D3D11_VERTEXBATCH &batch = D3D11VertexBatch;
    batch.Variant = 1;
    batch.PackedColor = 0xFFFFFFFF;
    batch.SuppressDraw = 0;
    batch.VertexCount = 0;
    batch.VertexType = 0;
    // The dynamic buffer is mapped with WRITE_DISCARD only when it exists and is not already
    // mapped. If the map does not return S_OK, MappedData stays null, and WritePos copies it
    // either way.
    if (device && batch.DynamicBuffer != nullptr && batch.MappedData == nullptr) {
        D3D11_MAPPED_SUBRESOURCE mapped = {};
        if (D3D11Ctx_MapAsync(batch.DynamicBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped, 0) == S_OK)
            batch.MappedData = static_cast<uint8_t *>(mapped.pData);
    }
    batch.WritePos = batch.MappedData;
    return 0;
}

// Re-sends every cached value to the device and does nothing without a valid device.
// D3D11StateForce is 1 for the whole call, so the appliers rebuild their objects even when nothing
// is dirty, and it is 0 again at return.
void Graphics_D3D11_State_ReapplyAll()
{
    if (!D3D11Dev_IsValid())
        return;
    // FogEnable is saved before Graphics_D3D11_Drain and written back after it, so whatever the
    // drain does to the switch does not outlast this call.
    const int fog = S.FogEnable;
    D3D11StateForce = 1;
    D3D11StateChanged = 1;
    Graphics_D3D11_Drain();
    S.FogEnable = fog;
    D3D11StateChanged = 1;
    const D3D11_VIEWPORT viewport = S.Viewport;
    Graphics_D3D11_State_SetViewport(&viewport);
    Graphics_D3D11_Draw_BindTexture(DS.DrawTexture, DS.DrawTextureView, DS.DrawTextureChannels);
    // Under force, this rebuilds and binds the sampler, rasterizer, depth-stencil and blend
    // objects before the setters below read the same descriptions.
    Graphics_D3D11_State_ReapplyStageObjects();
    Graphics_D3D11_State_SetFilterMode(S.FilterMode);
    Graphics_D3D11_Shader_ApplyStandardDraw();
    Graphics_D3D11_State_SetDepthEnable(S.DepthStencilDesc.DepthEnable);
    // The write mask is sent as a switch: D3D11_DEPTH_WRITE_MASK_ALL becomes 1 and ZERO becomes 0.
    Graphics_D3D11_State_SetDepthWriteEnable(S.DepthStencilDesc.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL);
    Graphics_D3D11_State_SetDepthFunc(S.DepthStencilDesc.DepthFunc);
    Graphics_D3D11_State_SetDepthBias(S.RasterizerDesc.DepthBias);
    Graphics_D3D11_State_SetFillMode(S.RasterizerDesc.FillMode);
    const D3D11_CULL_MODE cull = S.RasterizerDesc.CullMode;
    // The cull mode goes back as the setter's codes: D3D11_CULL_FRONT gives 2, D3D11_CULL_BACK
    // gives 1 and D3D11_CULL_NONE gives 0.
    Graphics_D3D11_State_SetCullMode(cull == D3D11_CULL_FRONT ? 2 : cull == D3D11_CULL_BACK ? 1 : 0);
    const MATERIAL_PARAM material = S.Material;
    const float extra[4] = {S.MaterialExtra[0], S.MaterialExtra[1], S.MaterialExtra[2], S.MaterialExtra[3]};
    Graphics_D3D11_State_SetMaterial(&material, extra);
    Graphics_D3D11_State_SetSpecularEnable(S.SpecularEnable);
    Graphics_D3D11_State_SetUseVertexDiffuse(S.UseVertexDiffuse);
    Graphics_D3D11_State_SetUseVertexSpecular(S.UseVertexSpecular);
    D3D11Ctx_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY(S.Topology));
    // A null input layout or index buffer is not sent, leaving whatever the context holds. The
    // geometry shader is always sent, so a null one clears that stage.
    if (S.InputLayout != nullptr) {
        D3D11Ctx_IASetInputLayout(S.InputLayout);
        D3D11StateChanged = 1;
    }
    Graphics_D3D11_State_SetVertexShader(S.VertexShader, S.VertexShaderStandard);
    if (S.IndexBuffer != nullptr)
        D3D11Ctx_IASetIndexBuffer(S.IndexBuffer, S.IndexFormat, 0);
    D3D11Ctx_GSSetShader(S.GeometryShader, nullptr, 0);
    D3D11StateChanged = 1;
    Graphics_D3D11_State_SetPixelShader(S.PixelShader, S.PixelShaderStandard);
    Graphics_D3D11_State_SetVertexBuffer(S.VertexBuffer, S.VertexStride);
    Graphics_D3D11_State_ApplyRenderTargets();
    // Sent straight to the rasterizer stage as well as through the viewport setter above.
    D3D11Ctx_RSSetViewports(1, &S.Viewport);
    // Each library buffer is marked dirty before its upload, so its contents go out even if
    // nothing changed.
    for (D3D11_CONSTBUFFER *buffer : D3D11LibraryConstBuffers)
        if (buffer != nullptr) {
            buffer->Dirty = 1;
            Graphics_D3D11_ConstBuffer_Upload(buffer);
        }
    D3D11_CONSTBUFFER *const *b = D3D11LibraryConstBuffers;
    // Slot map for both stages: slot 0 holds the common buffer in each, and slots 1 to 3 hold the
    // stage's own buffers. A null buffer leaves its slot as it was.
    D3D11_CONSTBUFFER *const vertex[4] = {b[D3D11_CONSTBUFFER_COMMON], b[D3D11_CONSTBUFFER_VS_BASE],
                                          b[D3D11_CONSTBUFFER_VS_SHADOW_TEXTURE], b[D3D11_CONSTBUFFER_VS_BONES]};
    D3D11_CONSTBUFFER *const pixel[4] = {b[D3D11_CONSTBUFFER_COMMON], b[D3D11_CONSTBUFFER_PS_BASE],
                                         b[D3D11_CONSTBUFFER_PS_SHADOWMAP], b[D3D11_CONSTBUFFER_PS_FILTER]};
    for (int slot = 0; slot < 4; slot++) {
        if (vertex[slot] != nullptr)
            Graphics_D3D11_ConstBuffer_SetVS(slot, 1, &vertex[slot]);
        if (pixel[slot] != nullptr)
            Graphics_D3D11_ConstBuffer_SetPS(slot, 1, &pixel[slot]);
    }
    D3D11StateForce = 0;
}

// Puts cached state back on a remade device; returns -1 without a valid device, else 0. The old
// texture pointers are dropped and queued vertices discarded. Draw settings, samplers, texture
// transform, added colour, fog, matrices and lights then pass through their setters under force
// before ReapplyAll re-sends the rest.
int Graphics_D3D11_RestoreDeviceState()
{
    if (!D3D11Dev_IsValid())
        return -1;
    // Checked before the pointers are cleared: the shader choice is marked dirty only when a
    // texture was bound.
    if (DS.DrawTexture != nullptr)
        DS.ShaderChoiceDirty = 1;
    D3D11StateForce = 1;
    DS.TextureDirty = 1;
    DS.DrawTexture = nullptr;
    DS.DrawTextureView = nullptr;
    D3D11StateChanged = 1;
    DS.AlphaTestSwitch = DS.AlphaBlendSwitch = 0;
    // What was queued for the old device is never drawn.
    D3D11VertexBatch.VertexCount = 0;

    Graphics_D3D11_Draw_SetBlendModeParams(DS.BlendMode, DS.CustomBlend, 0, 0);
    Graphics_D3D11_Draw_SetShaderRgbSwitch(DS.ShaderRgbSwitch);
    Graphics_D3D11_Draw_SetShaderAlphaSwitch(DS.ShaderAlphaSwitch);
    Graphics_D3D11_Draw_SetShaderIntSwitch(DS.ShaderIntSwitch);
    Graphics_D3D11_Draw_SetKeepTargetAlpha(DS.KeepTargetAlpha);
    Graphics_D3D11_State_SetMaxAnisotropy(S.AllSamplerAnisotropy, -1);
    for (int slot = 0; slot < kD3D11Samplers; slot++) {
        const D3D11_SAMPLER_DESC desc = S.SamplerDesc[slot];
        // The axes go out in order for each slot: V only when U's setter returned 0, and W only
        // when V's did.
        if (Graphics_D3D11_State_SetTextureAddressU(desc.AddressU, slot) == 0 &&
            Graphics_D3D11_State_SetTextureAddressV(desc.AddressV, slot) == 0)
            Graphics_D3D11_State_SetTextureAddressW(desc.AddressW, slot);
    }
    const MAT4F transform = S.TextureTransform;
    Graphics_D3D11_State_SetTextureTransform(S.TextureTransformOn, &transform);
    D3D11Ctx_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY(S.Topology));

    // The constant buffers are new: the added colour is only in the front end's state, and its
    // setter would take the colour it reports for one already sent.
    const int *added = GraphicsDrawState.AddedColor;
    Graphics_Backend_SetAddedColor_D3D11(added[0], added[1], added[2]);

    // Fog switch, mode and density stay as cached; colour and range go out again.
    Graphics_D3D11_State_SetFogColor(S.FogColor);
    Graphics_D3D11_State_SetFogStartEnd(S.FogStart, S.FogEnd);
    Graphics_D3D11_State_UpdateFogConstants();

    const GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    // The matrices come from the front end's transform state in double precision, and the
    // projection goes through the camera's path.
    const MAT4D world = t.World, view = t.View, projection = t.Projection, viewportMatrix = t.Viewport;
    SetMatrixWorldDouble(world);
    SetMatrixViewDouble(view);
    Graphics_Camera_ApplyProjectionMatrix(&projection);
    SetMatrixViewportDouble(viewportMatrix);

    Graphics_D3D11_State_UpdateAmbientConstants();
    // Lights of Kind 0 are skipped; every other slot is re-sent with its own enable flag.
    for (int slot = 0; slot < kD3D11Lights; slot++) {
        if (S.Lights[slot].Kind == 0)
            continue;
        const LIGHT_PARAM light = S.Lights[slot];
        Graphics_D3D11_State_SetLight(slot, &light);
        Graphics_D3D11_State_SetLightEnable(slot, S.LightEnabled[slot]);
    }
    D3D11StateForce = 0;
    // ReapplyAll raises D3D11StateForce for its own run and leaves it at 0.
    Graphics_D3D11_State_ReapplyAll();
    return 0;
}

}  // namespace Nimbal
