// Direct3D 11 renderer: the state cache that holds every pipeline setting the renderer makes,
// the state objects made from it just before a draw, the default state and its re-issue, the
// 2D vertex batch with its draw settings, and the common dynamic buffers.
//
// Every setting changes through a setter of this header. A setter compares with the cached
// value and does nothing when they are equal; otherwise it first draws what was queued under
// the old value (the drain: the 2D batch, then a deferred model draw), stores the value, and
// calls the device, marks a description dirty or writes shader constants. D3D11StateForce
// makes every setter act even on an unchanged value; D3D11StateChanged tells the 2D drawing
// that state moved under it. Main thread only.
#pragma once

#include "NmGraphics.h"
#include "NmGraphicsD3D11.h"

#include <cstdint>

namespace Nimbal {

constexpr int kD3D11Samplers = 16;
constexpr int kD3D11Lights = 6;
constexpr int kD3D11ShaderResources = 128;
constexpr int kD3D11RenderTargets = 8;

// Object caches, indexed by a number computed from the description.
constexpr int kD3D11BlendCacheEntries = 76;
constexpr int kD3D11DepthStencilCacheEntries = 36;
constexpr int kD3D11RasterizerCacheEntries = 64;
constexpr int kD3D11SamplerCacheEntries = 11664;
constexpr int kD3D11BlendRows = 38;
constexpr int kD3D11CustomBlendRow = 32;

struct GRAPHICS_D3D11_STATE
{
    int32_t FogEnable;
    int32_t FogMode;
    uint32_t FogColor;
    float FogStart, FogEnd, FogDensity;
    float GlobalAmbient[4];
    int32_t HighestLight;
    int32_t LightEnabled[kD3D11Lights];
    LIGHT_PARAM Lights[kD3D11Lights];
    int32_t LightingEnable;
    int32_t SpecularEnable;
    MATERIAL_PARAM Material;
    float MaterialExtra[4];
    int32_t UseVertexDiffuse, UseVertexSpecular;

    int32_t FilterMode;                  // 0 point, 1 linear, 2 anisotropic; -1 after a change of its own
    int32_t AllSamplerAnisotropy;        // -1 after a per-sampler change
    int32_t SamplersDirty;
    int32_t SamplerDirty[kD3D11Samplers];
    D3D11_SAMPLER_DESC SamplerDesc[kD3D11Samplers];
    ID3D11SamplerState *Sampler[kD3D11Samplers];
    int32_t SamplerOwned[kD3D11Samplers];
    ID3D11SamplerState *SamplerCache[kD3D11SamplerCacheEntries];

    D3D11_VIEWPORT Viewport;

    int32_t RasterizerDirty;
    D3D11_RASTERIZER_DESC RasterizerDesc;
    ID3D11RasterizerState *Rasterizer;
    int32_t RasterizerOwned;
    ID3D11RasterizerState *RasterizerCache[kD3D11RasterizerCacheEntries];

    int32_t DepthStencilDirty;
    D3D11_DEPTH_STENCIL_DESC DepthStencilDesc;
    ID3D11DepthStencilState *DepthStencil;
    int32_t DepthStencilOwned;
    ID3D11DepthStencilState *DepthStencilCache[kD3D11DepthStencilCacheEntries];

    int32_t BlendRow;                    // 0-37; -1 the custom description below
    int32_t CustomBlendEnable;
    int32_t CustomColorSource, CustomColorDest, CustomColorOp;
    int32_t CustomAlphaSource, CustomAlphaDest, CustomAlphaOp;
    int32_t KeepDestAlpha;
    int32_t BlendDirty;
    D3D11_BLEND_DESC CustomBlendDesc;
    ID3D11BlendState *Blend;
    int32_t BlendOwned;
    ID3D11BlendState *BlendCache[kD3D11BlendCacheEntries];

    // The same view is bound to the pixel, vertex and geometry stages.
    ID3D11ShaderResourceView *ShaderResources[kD3D11ShaderResources];

    int32_t AlphaTestOn;
    int32_t AlphaTestMode;
    int32_t AlphaTestRef;
    int32_t AlphaTestInShader;

    int32_t Topology;
    int32_t VertexShaderStandard;
    ID3D11VertexShader *VertexShader;
    ID3D11GeometryShader *GeometryShader;
    int32_t PixelShaderStandard;
    ID3D11PixelShader *PixelShader;
    ID3D11Buffer *IndexBuffer;
    DXGI_FORMAT IndexFormat;
    ID3D11InputLayout *InputLayout;
    ID3D11Buffer *VertexBuffer;
    uint32_t VertexStride;

    ID3D11Texture2D *RenderTargetTextures[kD3D11RenderTargets];
    D3D11_TEXTURE2D_DESC RenderTargetDescs[kD3D11RenderTargets];
    ID3D11RenderTargetView *RenderTargetViews[kD3D11RenderTargets];
    ID3D11Texture2D *DepthStencilTexture;
    D3D11_TEXTURE2D_DESC DepthStencilTextureDesc;
    ID3D11DepthStencilView *DepthStencilView;

    int32_t TextureTransformOn;
    MAT4F TextureTransform;
};
extern GRAPHICS_D3D11_STATE D3D11State;

// ---- Setters --------------------------------------------------------------------------------

// How a setter departs from the common habit (device test, compare, drain, store, apply, set
// changed).
enum D3D11_SETTER_RULE : uint32_t {
    D3D11_SETTER_COMMON = 0,
    D3D11_SETTER_COMPARE_FIRST = 1,      // an unchanged value returns 0 even without a device
    D3D11_SETTER_NO_DRAIN = 2,
    D3D11_SETTER_NO_CHANGED = 4,
    D3D11_SETTER_ALWAYS = 8,             // acts on an unchanged value too
    D3D11_SETTER_DRAIN_UNFORCED = 16,    // drains only while force is clear
};

// X(name, rules): the setters that follow the common habit or its listed exceptions.
#define NM_D3D11_STATE_SETTERS(X)                                                   \
    X(SetBlendMode, D3D11_SETTER_COMMON)                                            \
    X(SetCullMode, D3D11_SETTER_COMMON)                                             \
    X(SetFillMode, D3D11_SETTER_COMMON)                                             \
    X(SetDepthBias, D3D11_SETTER_COMMON)                                            \
    X(SetDepthEnable, D3D11_SETTER_COMMON)                                          \
    X(SetDepthWriteEnable, D3D11_SETTER_COMMON)                                     \
    X(SetDepthFunc, D3D11_SETTER_COMMON)                                            \
    X(SetAlphaTestMode, D3D11_SETTER_NO_CHANGED)                                    \
    X(SetAlphaTestRef, D3D11_SETTER_NO_CHANGED)                                     \
    X(SetFactorColor, D3D11_SETTER_NO_CHANGED)                                      \
    X(SetMulAlphaColor, D3D11_SETTER_ALWAYS | D3D11_SETTER_NO_CHANGED)              \
    X(SetFogEnable, D3D11_SETTER_COMMON)                                            \
    X(SetFogColor, D3D11_SETTER_COMMON)                                             \
    X(SetFogStartEnd, D3D11_SETTER_ALWAYS)                                          \
    X(SetLightingEnable, D3D11_SETTER_COMMON)                                       \
    X(SetSpecularEnable, D3D11_SETTER_COMMON)                                       \
    X(SetUseVertexDiffuse, D3D11_SETTER_COMMON)                                     \
    X(SetUseVertexSpecular, D3D11_SETTER_COMMON)                                    \
    X(SetOutlineWidth, D3D11_SETTER_NO_CHANGED)                                     \
    X(SetLightEnable, D3D11_SETTER_COMMON)                                          \
    X(SetLight, D3D11_SETTER_NO_CHANGED)                                            \
    X(SetMaterial, D3D11_SETTER_COMMON)                                             \
    X(SetTextureTransform, D3D11_SETTER_NO_CHANGED)                                 \
    X(SetViewMatrix, D3D11_SETTER_ALWAYS | D3D11_SETTER_NO_DRAIN | D3D11_SETTER_NO_CHANGED) \
    X(SetWorldMatrix, D3D11_SETTER_ALWAYS | D3D11_SETTER_NO_DRAIN | D3D11_SETTER_NO_CHANGED) \
    X(SetInverseViewportMatrix, D3D11_SETTER_ALWAYS | D3D11_SETTER_NO_DRAIN | D3D11_SETTER_NO_CHANGED) \
    X(SetViewport, D3D11_SETTER_DRAIN_UNFORCED | D3D11_SETTER_NO_CHANGED)           \
    X(SetRenderTarget, D3D11_SETTER_NO_CHANGED)                                     \
    X(SetDepthStencilTarget, D3D11_SETTER_NO_CHANGED)                               \
    X(SetPrimitiveTopology, D3D11_SETTER_NO_DRAIN | D3D11_SETTER_NO_CHANGED)        \
    X(SetInputLayout, D3D11_SETTER_NO_DRAIN)                                        \
    X(SetVertexBuffer, D3D11_SETTER_COMPARE_FIRST | D3D11_SETTER_NO_DRAIN | D3D11_SETTER_NO_CHANGED) \
    X(SetIndexBuffer, D3D11_SETTER_COMPARE_FIRST | D3D11_SETTER_NO_DRAIN | D3D11_SETTER_NO_CHANGED) \
    /* the shader setters set changed only for a shader that is not a standard one */ \
    X(SetVertexShader, D3D11_SETTER_COMPARE_FIRST | D3D11_SETTER_NO_DRAIN | D3D11_SETTER_NO_CHANGED) \
    X(SetPixelShader, D3D11_SETTER_COMPARE_FIRST | D3D11_SETTER_NO_DRAIN | D3D11_SETTER_NO_CHANGED) \
    X(SetGeometryShader, D3D11_SETTER_COMPARE_FIRST | D3D11_SETTER_NO_DRAIN)        \
    X(SetFogOn, D3D11_SETTER_COMMON)                                                \
    X(SetFogMode, D3D11_SETTER_COMMON)

enum D3D11_STATE_SETTER : int {
#define NM_D3D11_SETTER_ENUM(Name, Rules) D3D11_SETTER_##Name,
    NM_D3D11_STATE_SETTERS(NM_D3D11_SETTER_ENUM)
#undef NM_D3D11_SETTER_ENUM
        D3D11_SETTER_COUNT
};
extern const uint32_t D3D11StateSetterRules[D3D11_SETTER_COUNT];

// The pending 2D vertices, then a deferred model draw.
void Graphics_D3D11_Drain();

// The common habit of a setter with its exceptions: `same` tells whether the request equals
// the cache, `apply` stores and applies it.
template <typename Same, typename Apply>
inline int Graphics_D3D11_RunSetter(D3D11_STATE_SETTER setter, Same same, Apply apply)
{
    const uint32_t rules = D3D11StateSetterRules[setter];
    const bool compare = (rules & D3D11_SETTER_ALWAYS) == 0 && !D3D11StateForce;
    if (rules & D3D11_SETTER_COMPARE_FIRST) {
        if (compare && same())
            return 0;
        if (!D3D11Dev_IsValid())
            return -1;
    } else {
        if (!D3D11Dev_IsValid())
            return -1;
        if (compare && same())
            return 0;
    }
    const bool drain = (rules & D3D11_SETTER_NO_DRAIN) == 0 &&
                       !((rules & D3D11_SETTER_DRAIN_UNFORCED) != 0 && D3D11StateForce);
    if (drain)
        Graphics_D3D11_Drain();
    apply();
    if ((rules & D3D11_SETTER_NO_CHANGED) == 0)
        D3D11StateChanged = 1;
    return 0;
}

// The CPU copy of one of the renderer's constant buffers, marked for upload; null while the
// buffer does not exist.
template <typename T>
inline T *Graphics_D3D11_WriteConstants(D3D11_LIBRARY_CONSTBUFFER which)
{
    D3D11_CONSTBUFFER *buffer = D3D11LibraryConstBuffers[which];
    if (buffer == nullptr)
        return nullptr;
    buffer->Dirty = 1;
    return static_cast<T *>(buffer->Data);
}

int Graphics_D3D11_State_SetBlendMode(int row, int customEnable, int colorSource, int colorDest, int colorOp,
                                      int alphaSource, int alphaDest, int alphaOp, int keepDestAlpha);
int Graphics_D3D11_State_SetCullMode(int mode);
int Graphics_D3D11_State_SetFillMode(int mode);
int Graphics_D3D11_State_SetDepthBias(int bias);
int Graphics_D3D11_State_SetDepthEnable(int enable);
int Graphics_D3D11_State_SetDepthWriteEnable(int enable);
int Graphics_D3D11_State_SetDepthFunc(int func);
int Graphics_D3D11_State_SetFilterMode(int mode);
int Graphics_D3D11_State_SetSampleFilter(int filter, int sampler);
int Graphics_D3D11_State_SetMaxAnisotropy(int value, int sampler);
int Graphics_D3D11_State_SetTextureAddressU(int mode, int sampler);
int Graphics_D3D11_State_SetTextureAddressV(int mode, int sampler);
int Graphics_D3D11_State_SetTextureAddressW(int mode, int sampler);
int Graphics_D3D11_State_SetTextureAddress(int mode, int sampler);
int Graphics_D3D11_State_SetTextureAddressUVW(int modeU, int modeV, int modeW, int sampler);
int Graphics_D3D11_State_SetAlphaTestMode(int func);
int Graphics_D3D11_State_SetAlphaTestRef(int reference);
int Graphics_D3D11_State_SetFactorColor(const float *color);
int Graphics_D3D11_State_SetMulAlphaColor(int enable);
int Graphics_D3D11_State_SetFogEnable(int enable);
int Graphics_D3D11_State_SetFogColor(uint32_t color);
int Graphics_D3D11_State_SetFogStartEnd(float start, float end);
int Graphics_D3D11_State_SetLightingEnable(int enable);
int Graphics_D3D11_State_SetSpecularEnable(int enable);
int Graphics_D3D11_State_SetUseVertexDiffuse(int enable);
int Graphics_D3D11_State_SetUseVertexSpecular(int enable);
int Graphics_D3D11_State_SetOutlineWidth(float width);
int Graphics_D3D11_State_SetLightEnable(int slot, int enable);
int Graphics_D3D11_State_SetLight(int slot, const LIGHT_PARAM *light);
// extra: four further material values (null: zeros).
int Graphics_D3D11_State_SetMaterial(const MATERIAL_PARAM *material, const float *extra);
int Graphics_D3D11_State_SetTextureTransform(int enable, const MAT4F *matrix);
int Graphics_D3D11_State_SetViewMatrix(const MAT4F *matrix);
int Graphics_D3D11_State_SetWorldMatrix(const MAT4F *matrix);
int Graphics_D3D11_State_SetInverseViewportMatrix(const MAT4F *matrix);
int Graphics_D3D11_State_SetViewport(const D3D11_VIEWPORT *viewport);
int Graphics_D3D11_State_SetViewportRect(float left, float top, float right, float bottom);
int Graphics_D3D11_State_SetRenderTarget(ID3D11Texture2D *texture, ID3D11RenderTargetView *view, int slot);
int Graphics_D3D11_State_SetDepthStencilTarget(ID3D11Texture2D *texture, ID3D11DepthStencilView *view);
int Graphics_D3D11_State_ApplyRenderTargets();
int Graphics_D3D11_State_SetPrimitiveTopology(int topology);
int Graphics_D3D11_State_SetInputLayout(ID3D11InputLayout *layout);
int Graphics_D3D11_State_SetVertexBuffer(ID3D11Buffer *buffer, uint32_t stride);
int Graphics_D3D11_State_SetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format);
int Graphics_D3D11_State_SetVertexShader(ID3D11VertexShader *shader, int standard);
int Graphics_D3D11_State_SetPixelShader(ID3D11PixelShader *shader, int standard);
int Graphics_D3D11_State_SetGeometryShader(ID3D11GeometryShader *shader);
int Graphics_D3D11_State_ClearVertexShader();
int Graphics_D3D11_State_ClearGeometryShader();
int Graphics_D3D11_State_SetVertexShaderByHandle(int handle);
int Graphics_D3D11_State_SetPixelShaderByHandle(int handle);
int Graphics_D3D11_State_SetGeometryShaderByHandle(int handle);
int Graphics_D3D11_State_SetShaderResources(int first, int count, ID3D11ShaderResourceView *const *views);
int Graphics_D3D11_State_UpdateFogConstants();
void Graphics_D3D11_State_UpdateAmbientConstants();
int Graphics_D3D11_State_UploadTextureTransform();
int Graphics_D3D11_ApplyFogEnable();
// Renderer-interface operations that hand a front-end setting to the cache.
int Graphics_Backend_SetFogColor_D3D11(uint32_t color);
int Graphics_Backend_SetFogOn_D3D11(int on);
int Graphics_Backend_SetFogMode_D3D11(int mode);
int Graphics_Backend_SetFogRange_D3D11(float start, float end);
int Graphics_Backend_SetMaxAnisotropy_D3D11(int value);
int Graphics_Backend_SetTextureAddressUV_D3D11(int modeU, int modeV, int stage);
int Graphics_Backend_SetTextureTransform_D3D11(int enable, const MAT4F *matrix, int stage);
int Graphics_Backend_SetProjectionTransform_D3D11(const MAT4F *matrix);
int Graphics_Backend_SetViewTransform_D3D11(const MAT4F *matrix);
int Graphics_Backend_SetWorldTransform_D3D11(const MAT4F *matrix);
int Graphics_Backend_DeviceSetWorldMatrix_D3D11(const MAT4F *matrix);
int Graphics_Backend_DeviceSetViewMatrix_D3D11(const MAT4F *matrix);
int Graphics_Backend_EnableLight_D3D11(int slot, int on);
int Graphics_Backend_SetLightParams_D3D11(int slot, const LIGHT_PARAM *params);
int Graphics_Backend_SetLightingOn_D3D11(int on);
int Graphics_Backend_InvalidateShaderSelection_D3D11();
// The projection the 2D and 3D vertices are drawn with into the vertex constants.
void Graphics_D3D11_UploadProjection();

// The fog constants for start and end: end / (end - start) and -1 / (end - start); equal
// values give a large finite scale rather than an infinity.
void Graphics_D3D11_FogLinearTerms(float start, float end, float *add, float *multiply);

// The bound objects the cache forgets when the device objects go (no device calls).
void Graphics_D3D11_State_ForgetBindings();
// Forgets a buffer, shader or input layout about to be released wherever the cache holds it,
// emptying that binding on the device too (after drawing what was queued under it): nothing put
// back from the cache (a copy pass, a forced re-issue) may bind it once it is gone. Main thread.
void Graphics_D3D11_State_ForgetObject(const void *object);
// Releases a buffer the cache may hold and clears the pointer. From a loader thread (async 1)
// the buffer was never bound, so only the release is handed on.
void Graphics_D3D11_State_ReleaseBuffer(ID3D11Buffer *&buffer, int async = 0);

// ---- State objects --------------------------------------------------------------------------

struct BLEND_MODE_ROW
{
    int32_t Variant;                     // pixel-shader blend group 0-6
    D3D11_RENDER_TARGET_BLEND_DESC Blend;
    int32_t AlphaDiscard;
};
extern const BLEND_MODE_ROW D3D11BlendModeTable[kD3D11BlendRows];
extern const D3D11_BLEND D3D11CustomBlendFactorTable[11];
extern const D3D11_BLEND_OP D3D11CustomBlendOpTable[5];
extern int32_t D3D11SamplerFilterIndex[256];

// The cache entry of a description, or -1 when it is made outside the caches.
int Graphics_D3D11_BlendCacheIndex(int row, int keepDestAlpha);
int Graphics_D3D11_DepthStencilCacheIndex(const D3D11_DEPTH_STENCIL_DESC &desc);
int Graphics_D3D11_RasterizerCacheIndex(const D3D11_RASTERIZER_DESC &desc);
int Graphics_D3D11_SamplerCacheIndex(const D3D11_SAMPLER_DESC &desc);

void Graphics_D3D11_State_ApplyPending();
int Graphics_D3D11_State_Flush();
int Graphics_D3D11_State_ApplyBlend();
int Graphics_D3D11_State_ApplyDepthStencil();
int Graphics_D3D11_State_ApplyRasterizer();
int Graphics_D3D11_State_ApplySamplers();
int Graphics_D3D11_State_ReapplyStageObjects();
int Graphics_D3D11_State_ReleaseBlendObjects();
int Graphics_D3D11_State_ReleaseDepthStencilObjects();
int Graphics_D3D11_State_ReleaseRasterizerObjects();
int Graphics_D3D11_State_ReleaseSamplerObjects();

// ---- Default state and its re-issue ---------------------------------------------------------

int Graphics_Backend_SetupDevice_D3D11();
int Graphics_D3D11_RestoreDeviceState();
void Graphics_D3D11_State_ReapplyAll();

// ---- Device objects of graphs and shadow maps ---------------------------------------------------

// One texture piece of a graph; its texture-set piece entry points at it.
struct GRAPH_TEXTURE_D3D11
{
    ID3D11Texture2D *MultisampleTexture;     // drawing goes here on a multisampled drawable set
    ID3D11Texture2D *Texture;
    ID3D11ShaderResourceView *ShaderResourceView;
    ID3D11RenderTargetView **RenderTargetViews;   // [face x mip-level count + mip level]
    ID3D11Texture2D *DepthTexture;
    ID3D11DepthStencilView **DepthStencilViews;   // [mip level]
    ID3D11ShaderResourceView *DepthShaderResourceView;
    int32_t ChannelCount;                         // the graph's: 1 or 2 show full for the others; 0 all
};

// A shadow map's objects, inside its handle data.
struct SHADOWMAP_D3D11
{
    ID3D11Texture2D *ColorTexture;
    ID3D11ShaderResourceView *ShaderResourceView;
    ID3D11RenderTargetView *RenderTargetView;
    ID3D11Texture2D *DepthTexture;
    ID3D11DepthStencilView *DepthStencilView;
};

// Draw calls since the last present.
extern int32_t D3D11DrawCallCount;
int Graphics_Backend_TakeDrawCallCount_D3D11();

// ---- Vertex batch and draw settings ---------------------------------------------------------

constexpr int kD3D11BatchBytes = 65536;

struct GRAPHICS_D3D11_VERTEXBATCH
{
    uint8_t *MappedData;                 // null while unmapped
    uint8_t *WritePos;
    ID3D11Buffer *DynamicBuffer;
    int32_t VertexCount;
    int32_t VertexType;                  // 0 screen-space 2D, 1 3D
    int32_t Variant;                     // 0 untextured, 1 textured, 2 with a blend-graph texture
    int32_t Topology;
    uint32_t PackedColor;
    int32_t SuppressDraw;
};
extern GRAPHICS_D3D11_VERTEXBATCH D3D11VertexBatch;
extern const int32_t D3D11VertexLayoutIndexTable[6];
extern const int32_t D3D11BatchCapacityTable[VF_COUNT];

struct GRAPHICS_D3D11_DRAWSETTINGS
{
    int32_t LastPrepareFlags;
    int32_t AlphaBlendSwitch;
    int32_t AlphaTestSwitch;
    int32_t AlphaTestMode;
    int32_t AlphaTestRef;
    int32_t BlendMode;
    int32_t CustomBlend[7];
    int32_t ShaderChoiceDirty;
    int32_t TextureDirty;
    int32_t KeepTargetAlpha;
    int32_t ShaderRgbSwitch;
    int32_t ShaderAlphaSwitch;
    int32_t ShaderIntSwitch;
    int32_t BlendGraphType;
    int32_t BlendGraphRatio;
    int32_t BorderLevel;
    int32_t BorderRange;
    float BlendTexSize[2];
    float BlendTexInvSize[2];
    ID3D11Texture2D *DrawTexture;
    ID3D11ShaderResourceView *DrawTextureView;
    int32_t DrawTextureChannels;         // of the graph the draw texture holds, as its record says
    ID3D11Texture2D *BlendTexture;
    ID3D11ShaderResourceView *BlendTextureView;
};
extern GRAPHICS_D3D11_DRAWSETTINGS D3D11DrawSettings;

int Graphics_D3D11_VertexBatch_Create();
int Graphics_Backend_FlushVertices_D3D11(int vertexType, int queued);
// The renderer interface's flush: keeps the vertex type.
int Graphics_Backend_FlushVertices_D3D11(int queued);
int Graphics_Backend_FlushVertices_D3D11AsyncRun(ASYNC_MAINCALL *call);
// Room for n vertices of the current format at WritePos, flushing first when the batch cannot
// take them; null when the batch buffer is not mapped (the draw is refused).
uint8_t *Graphics_D3D11_VertexBatch_Reserve(int count);
uint32_t Graphics_D3D11_Draw_PackDrawColor();
void Graphics_D3D11_RefreshDrawColor();
// The texture of draws to come; channels as a graph texture's record says (0: all).
int Graphics_D3D11_Draw_BindTexture(ID3D11Texture2D *texture, ID3D11ShaderResourceView *view, int channels = 0);
// The texture of a graph's texture piece, with its channels.
int Graphics_D3D11_Draw_BindGraphTexture(const GRAPH_TEXTURE_D3D11 *record);
int Graphics_D3D11_Draw_SetBlendGraphTexture(ID3D11Texture2D *texture, ID3D11ShaderResourceView *view, int width,
                                             int height);
int Graphics_D3D11_Draw_SetBlendGraphType(int type, const int *params);
int Graphics_D3D11_Draw_SetAlphaTest(int mode, int reference);
int Graphics_D3D11_Draw_SetBlendModeParams(int blendMode, const int *customBlend, int alphaTest, int alphaBlend);
int Graphics_D3D11_Draw_SetShaderRgbSwitch(int enable);
int Graphics_D3D11_Draw_SetShaderAlphaSwitch(int enable);
int Graphics_D3D11_Draw_SetShaderIntSwitch(int enable);
int Graphics_D3D11_Draw_SetKeepTargetAlpha(int enable);
int Graphics_Backend_SetBlendGraph_D3D11(GRAPH_DATA *graph, int blendType, const void *params);
int Graphics_Backend_SetAddedColor_D3D11(int r, int g, int b);
int Graphics_Backend_SetClipRect_D3D11(int left, int top, int right, int bottom);
int Graphics_Backend_SetTextureFilterMode_D3D11(int mode);

// ---- Common dynamic buffers -----------------------------------------------------------------

struct GRAPHICS_D3D11_COMMONBUFFERS
{
    ID3D11Buffer *VertexBuffer;
    int32_t VertexBufferSize;
    ID3D11Buffer *IndexBuffers[2];       // 16-bit, 32-bit indices
    int32_t IndexBufferSizes[2];
};
extern GRAPHICS_D3D11_COMMONBUFFERS D3D11CommonBuffers;

// Grows the buffer to hold size bytes (with 16 KB of headroom); -1 with the growth line when
// it cannot be made, a size beyond a buffer's reach included.
int Graphics_D3D11_CommonBuffer_ReserveVertices(int64_t size);
int Graphics_D3D11_CommonBuffer_ReserveIndices(int64_t size, DXGI_FORMAT format);
// Draws caller vertices (and indices, R16 or R32) of a standard format at once; the caller
// has drained the batch. -1 on a buffer, map or shader failure.
int Graphics_D3D11_CommonBuffer_Draw(int format, int topology, const void *vertices, int count, int bindVertexShader);
int Graphics_D3D11_CommonBuffer_DrawIndexed(int format, int topology, const void *vertices, int count,
                                            const void *indices, int indexCount, DXGI_FORMAT indexFormat,
                                            int bindVertexShader);
// The standard 3D shaders for the lights, fog and shadow maps; 1 when both are bound, else 0.
int Graphics_D3D11_Shader_Normal3DDraw_Setup();
int Graphics_D3D11_CommonBuffer_ReleaseIndices(DXGI_FORMAT format);
// Both releases of the renderer's end: the vertex buffer unbound first when it is bound.
void Graphics_D3D11_CommonBuffer_ReleaseAll();

// ---- Drawing side ---------------------------------------------------------------------------

// The standard shader choice for the draw settings into the cache; -1 without a device.
int Graphics_D3D11_Shader_ApplyStandardDraw();
// Brings the cache and the draw settings to the front end's draw state for a draw of the flag
// word (DrawPrepFlags).
int Graphics_D3D11_Draw_PrepareStandard(int flags);
// Frees the main thread's upload staging buffer (the renderer's end).
void Graphics_D3D11_Texture_ReleaseCommonBuffer();
int Graphics_Backend_CreateShadowMap_D3D11(SHADOWMAP_DATA *shadowMap, int async);
int Graphics_Backend_ReleaseShadowMap_D3D11(SHADOWMAP_DATA *shadowMap);
// The mask's draw texture and its view, both null while the mask draws nowhere of its own
// (the mask back end does not exist yet).
void Graphics_D3D11_Mask_DrawTarget(ID3D11Texture2D **texture, ID3D11RenderTargetView **view);

}  // namespace Nimbal
