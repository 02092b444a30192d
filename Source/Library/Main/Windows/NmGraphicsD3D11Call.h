// Direct3D 11 call layer: every Direct3D 11 and DXGI method the renderer calls, one function
// each, with live counters of the objects made and released through it.
//
// Plain wrappers call one method on the device, the immediate context or the factory of
// D3D11DeviceObjects, or on an object passed first, and return its result unchanged. They test
// nothing, not even that the device exists: callers test D3D11Dev_IsValid first.
//
// A creation adds one to its type's counter only when it returns exactly S_OK; a typed release
// (D3D11_Release<Type>) subtracts one before it calls Release, whether or not the object dies.
// Objects released with ComObject_Release are never subtracted.
//
// Queued twins, <name>Async(..., async), work as the Direct3D 9 layer's (NmGraphicsD3D9Call.h):
// async 0 calls at once, async 1 hands the call to the main thread and waits, and a twin called
// with 1 off a loader thread is refused with -1.
#pragma once

#include "NmGraphicsD3D9Call.h"

#include <d3d11_1.h>
#include <dxgi1_6.h>

#include <cstdint>

namespace Nimbal {

// One global instance, D3D11DeviceObjects, backs the whole layer: the plain wrappers dereference
// its Device, Context, Factory, Factory2 and Factory6 without testing them, counted creations and
// typed releases move its counters, and the load, free and release functions set and clear its
// handles and interfaces. Every pointer field but Factory1 and Factory2 is either null or holds a
// reference that D3D11Dev_Release or DxgiFactory_Release gives back.
struct D3D11_DEVICE_OBJECTS
{
    // Set by D3D11_LoadDll, null when that fails; cleared by D3D11_FreeDll and also by a failed
    // Dxgi_LoadDll. D3D11Dev_Release leaves it.
    HMODULE D3D11Module;
    // Set by Dxgi_LoadDll and cleared only by Dxgi_FreeDll; D3D11Dev_Release leaves it.
    HMODULE DxgiModule;
    // Released after both contexts and before Device in D3D11Dev_Release.
    IDXGIDevice1 *DxgiDevice1;
    // Each of the five adapter fields gets its own Release in D3D11Dev_Release, from Adapter to
    // Adapter4, so each one set must hold a reference of its own; null ones are skipped.
    IDXGIAdapter *Adapter;
    IDXGIAdapter1 *Adapter1;
    IDXGIAdapter2 *Adapter2;
    IDXGIAdapter3 *Adapter3;
    IDXGIAdapter4 *Adapter4;
    // DxgiFactory_IsValid tests this field; EnumAdapters, MakeWindowAssociation and
    // CreateSwapChain call through it untested.
    IDXGIFactory *Factory;       // holds the one reference of the three factory names
    IDXGIFactory1 *Factory1;     // the same object, when CreateDXGIFactory1 made it
    // Only DxgiFactory_CreateSwapChainForHwnd calls through it, untested, so that wrapper needs a
    // factory made by CreateDXGIFactory2.
    IDXGIFactory2 *Factory2;     // the same object, when CreateDXGIFactory2 made it
    // Tested by DxgiFactory_HasFactory6 and used untested by
    // DxgiFactory_EnumAdapterByGpuPreference; DxgiFactory_Release releases it apart from Factory.
    IDXGIFactory6 *Factory6;
    // The D3D11Dev_ creations and D3D11Dev_CheckFormatSupport call through it, the multisample fit
    // queries it for counts above 1, and DxgiFactory_CreateSwapChain passes it as the swap chain's
    // device; D3D11Dev_IsValid reports whether it is set.
    ID3D11Device *Device;
    // The immediate context through which every D3D11Ctx_ wrapper and the queued Unmap work;
    // D3D11Dev_Release clears its state and flushes it before releasing it.
    ID3D11DeviceContext *Context;
    // Cleared, flushed and released before the immediate context in D3D11Dev_Release.
    ID3D11DeviceContext *DeferredContext;
    // Each counter equals the S_OK creations counted in it minus the typed releases of its type;
    // nothing resets it, not even D3D11Dev_Release. Example: two buffers created and one released
    // through D3D11_ReleaseBuffer give 1, whatever reference counts the objects still hold.
    int32_t BufferCount;
    int32_t Texture1DCount;
    // Raised by D3D11Dev_CreateTexture2D and also by DxgiSwap_GetBuffer on S_OK whatever interface
    // it asks for, so a swap chain buffer taken through it is balanced by D3D11_ReleaseTexture2D
    // rather than a plain release.
    int32_t Texture2DCount;
    // Raised only by the queued D3D11Dev_CreateTexture3D entry, which counts its creation inline
    // because it has no plain wrapper.
    int32_t Texture3DCount;
    int32_t ShaderResourceViewCount;
    int32_t RenderTargetViewCount;
    int32_t DepthStencilViewCount;
    int32_t InputLayoutCount;
    int32_t VertexShaderCount;
    // Raised by D3D11Dev_CreateGeometryShader, plain or queued; lowered by
    // D3D11_ReleaseGeometryShader, which has no queued twin.
    int32_t GeometryShaderCount;
    int32_t PixelShaderCount;
    int32_t BlendStateCount;
    int32_t DepthStencilStateCount;
    int32_t RasterizerStateCount;
    int32_t SamplerStateCount;
};
// Defined in NmGraphicsD3D11Call.cpp; every function of the layer reads or writes this one
// instance.
extern D3D11_DEVICE_OBJECTS D3D11DeviceObjects;

// X(Result, Name, (parameters), the call).
#define NM_D3D11_CONTEXT_CALLS(X)                                                                                 \
    X(void, D3D11Ctx_ClearDepthStencilView, (ID3D11DepthStencilView * view, UINT flags, FLOAT depth, UINT8 stencil), \
      D3D11DeviceObjects.Context->ClearDepthStencilView(view, flags, depth, stencil))                            \
    X(void, D3D11Ctx_ClearRenderTargetView, (ID3D11RenderTargetView * view, const FLOAT *color),                  \
      D3D11DeviceObjects.Context->ClearRenderTargetView(view, color))                                             \
    X(void, D3D11Ctx_CopyResource, (ID3D11Resource * destination, ID3D11Resource *source),                       \
      D3D11DeviceObjects.Context->CopyResource(destination, source))                                              \
    X(void, D3D11Ctx_CopySubresourceRegion,                                                                       \
      (ID3D11Resource * destination, UINT destinationSubresource, UINT x, UINT y, UINT z, ID3D11Resource *source,  \
       UINT sourceSubresource, const D3D11_BOX *box),                                                             \
      D3D11DeviceObjects.Context->CopySubresourceRegion(destination, destinationSubresource, x, y, z, source,     \
                                                        sourceSubresource, box))                                  \
    X(void, D3D11Ctx_Draw, (UINT count, UINT start), D3D11DeviceObjects.Context->Draw(count, start))             \
    X(void, D3D11Ctx_DrawIndexed, (UINT count, UINT start, INT baseVertex),                                       \
      D3D11DeviceObjects.Context->DrawIndexed(count, start, baseVertex))                                          \
    X(void, D3D11Ctx_IASetIndexBuffer, (ID3D11Buffer * buffer, DXGI_FORMAT format, UINT offset),                 \
      D3D11DeviceObjects.Context->IASetIndexBuffer(buffer, format, offset))                                       \
    X(void, D3D11Ctx_IASetInputLayout, (ID3D11InputLayout * layout),                                              \
      D3D11DeviceObjects.Context->IASetInputLayout(layout))                                                       \
    X(void, D3D11Ctx_IASetPrimitiveTopology, (D3D11_PRIMITIVE_TOPOLOGY topology),                                 \
      D3D11DeviceObjects.Context->IASetPrimitiveTopology(topology))                                               \
    X(void, D3D11Ctx_IASetVertexBuffers,                                                                          \
      (UINT start, UINT count, ID3D11Buffer *const *buffers, const UINT *strides, const UINT *offsets),           \
      D3D11DeviceObjects.Context->IASetVertexBuffers(start, count, buffers, strides, offsets))                    \
    X(HRESULT, D3D11Ctx_Map,                                                                                      \
      (ID3D11Resource * resource, UINT subresource, D3D11_MAP type, UINT flags, D3D11_MAPPED_SUBRESOURCE *mapped), \
      D3D11DeviceObjects.Context->Map(resource, subresource, type, flags, mapped))                                \
    X(void, D3D11Ctx_UpdateSubresource,                                                                           \
      (ID3D11Resource * resource, UINT subresource, const D3D11_BOX *box, const void *data, UINT rowPitch,        \
       UINT depthPitch),                                                                                          \
      D3D11DeviceObjects.Context->UpdateSubresource(resource, subresource, box, data, rowPitch, depthPitch))      \
    X(void, D3D11Ctx_ResolveSubresource,                                                                          \
      (ID3D11Resource * destination, UINT destinationSubresource, ID3D11Resource *source, UINT sourceSubresource, \
       DXGI_FORMAT format),                                                                                       \
      D3D11DeviceObjects.Context->ResolveSubresource(destination, destinationSubresource, source,                 \
                                                     sourceSubresource, format))                                  \
    X(void, D3D11Ctx_OMSetBlendState, (ID3D11BlendState * state, const FLOAT *factor, UINT sampleMask),           \
      D3D11DeviceObjects.Context->OMSetBlendState(state, factor, sampleMask))                                     \
    X(void, D3D11Ctx_OMSetDepthStencilState, (ID3D11DepthStencilState * state, UINT reference),                  \
      D3D11DeviceObjects.Context->OMSetDepthStencilState(state, reference))                                       \
    X(void, D3D11Ctx_OMSetRenderTargets,                                                                          \
      (UINT count, ID3D11RenderTargetView *const *views, ID3D11DepthStencilView *depth),                          \
      D3D11DeviceObjects.Context->OMSetRenderTargets(count, views, depth))                                        \
    X(void, D3D11Ctx_RSSetState, (ID3D11RasterizerState * state), D3D11DeviceObjects.Context->RSSetState(state))  \
    X(void, D3D11Ctx_RSSetViewports, (UINT count, const D3D11_VIEWPORT *viewports),                               \
      D3D11DeviceObjects.Context->RSSetViewports(count, viewports))                                               \
    X(void, D3D11Ctx_VSSetShader, (ID3D11VertexShader * shader, ID3D11ClassInstance *const *instances, UINT count), \
      D3D11DeviceObjects.Context->VSSetShader(shader, instances, count))                                          \
    X(void, D3D11Ctx_PSSetShader, (ID3D11PixelShader * shader, ID3D11ClassInstance *const *instances, UINT count), \
      D3D11DeviceObjects.Context->PSSetShader(shader, instances, count))                                          \
    X(void, D3D11Ctx_GSSetShader,                                                                                 \
      (ID3D11GeometryShader * shader, ID3D11ClassInstance *const *instances, UINT count),                         \
      D3D11DeviceObjects.Context->GSSetShader(shader, instances, count))                                          \
    X(void, D3D11Ctx_HSSetShader, (ID3D11HullShader * shader, ID3D11ClassInstance *const *instances, UINT count),  \
      D3D11DeviceObjects.Context->HSSetShader(shader, instances, count))                                          \
    X(void, D3D11Ctx_DSSetShader, (ID3D11DomainShader * shader, ID3D11ClassInstance *const *instances, UINT count), \
      D3D11DeviceObjects.Context->DSSetShader(shader, instances, count))                                          \
    X(void, D3D11Ctx_CSSetShader,                                                                                 \
      (ID3D11ComputeShader * shader, ID3D11ClassInstance *const *instances, UINT count),                          \
      D3D11DeviceObjects.Context->CSSetShader(shader, instances, count))                                          \
    X(void, D3D11Ctx_VSSetConstantBuffers, (UINT start, UINT count, ID3D11Buffer *const *buffers),                \
      D3D11DeviceObjects.Context->VSSetConstantBuffers(start, count, buffers))                                    \
    X(void, D3D11Ctx_PSSetConstantBuffers, (UINT start, UINT count, ID3D11Buffer *const *buffers),                \
      D3D11DeviceObjects.Context->PSSetConstantBuffers(start, count, buffers))                                    \
    X(void, D3D11Ctx_VSSetShaderResources, (UINT start, UINT count, ID3D11ShaderResourceView *const *views),      \
      D3D11DeviceObjects.Context->VSSetShaderResources(start, count, views))                                      \
    X(void, D3D11Ctx_PSSetShaderResources, (UINT start, UINT count, ID3D11ShaderResourceView *const *views),      \
      D3D11DeviceObjects.Context->PSSetShaderResources(start, count, views))                                      \
    X(void, D3D11Ctx_GSSetShaderResources, (UINT start, UINT count, ID3D11ShaderResourceView *const *views),      \
      D3D11DeviceObjects.Context->GSSetShaderResources(start, count, views))                                      \
    X(void, D3D11Ctx_PSSetSamplers, (UINT start, UINT count, ID3D11SamplerState *const *samplers),                \
      D3D11DeviceObjects.Context->PSSetSamplers(start, count, samplers))

// X(Interface, counter): a device creation method Create<Interface> counted in <counter>, and
// its typed release D3D11_Release<Interface>.
#define NM_D3D11_COUNTED_TYPES(X)                                                                                 \
    X(Buffer, BufferCount)                                                                                        \
    X(Texture2D, Texture2DCount)                                                                                  \
    X(Texture3D, Texture3DCount)                                                                                  \
    X(ShaderResourceView, ShaderResourceViewCount)                                                                \
    X(RenderTargetView, RenderTargetViewCount)                                                                    \
    X(DepthStencilView, DepthStencilViewCount)                                                                    \
    X(InputLayout, InputLayoutCount)                                                                              \
    X(VertexShader, VertexShaderCount)                                                                            \
    X(GeometryShader, GeometryShaderCount)                                                                        \
    X(PixelShader, PixelShaderCount)                                                                              \
    X(BlendState, BlendStateCount)                                                                                \
    X(DepthStencilState, DepthStencilStateCount)                                                                  \
    X(RasterizerState, RasterizerStateCount)                                                                      \
    X(SamplerState, SamplerStateCount)

// X(Result, Name, (parameters), the call). Creations count themselves (D3D11_Counted).
#define NM_D3D11_DEVICE_CALLS(X)                                                                                  \
    X(HRESULT, D3D11Dev_CheckFormatSupport, (DXGI_FORMAT format, UINT * support),                                \
      D3D11DeviceObjects.Device->CheckFormatSupport(format, support))                                             \
    X(HRESULT, D3D11Dev_CreateBuffer,                                                                             \
      (const D3D11_BUFFER_DESC *desc, const D3D11_SUBRESOURCE_DATA *data, ID3D11Buffer **buffer),                \
      D3D11_Counted(D3D11DeviceObjects.Device->CreateBuffer(desc, data, buffer), D3D11DeviceObjects.BufferCount)) \
    X(HRESULT, D3D11Dev_CreateTexture2D,                                                                          \
      (const D3D11_TEXTURE2D_DESC *desc, const D3D11_SUBRESOURCE_DATA *data, ID3D11Texture2D **texture),         \
      D3D11_Counted(D3D11DeviceObjects.Device->CreateTexture2D(desc, data, texture),                              \
                    D3D11DeviceObjects.Texture2DCount))                                                           \
    X(HRESULT, D3D11Dev_CreateShaderResourceView,                                                                 \
      (ID3D11Resource * resource, const D3D11_SHADER_RESOURCE_VIEW_DESC *desc, ID3D11ShaderResourceView **view),  \
      D3D11_Counted(D3D11DeviceObjects.Device->CreateShaderResourceView(resource, desc, view),                    \
                    D3D11DeviceObjects.ShaderResourceViewCount))                                                  \
    X(HRESULT, D3D11Dev_CreateRenderTargetView,                                                                   \
      (ID3D11Resource * resource, const D3D11_RENDER_TARGET_VIEW_DESC *desc, ID3D11RenderTargetView **view),      \
      D3D11_Counted(D3D11DeviceObjects.Device->CreateRenderTargetView(resource, desc, view),                      \
                    D3D11DeviceObjects.RenderTargetViewCount))                                                    \
    X(HRESULT, D3D11Dev_CreateDepthStencilView,                                                                   \
      (ID3D11Resource * resource, const D3D11_DEPTH_STENCIL_VIEW_DESC *desc, ID3D11DepthStencilView **view),      \
      D3D11_Counted(D3D11DeviceObjects.Device->CreateDepthStencilView(resource, desc, view),                      \
                    D3D11DeviceObjects.DepthStencilViewCount))                                                    \
    X(HRESULT, D3D11Dev_CreateInputLayout,                                                                        \
      (const D3D11_INPUT_ELEMENT_DESC *elements, UINT count, const void *code, SIZE_T length,                     \
       ID3D11InputLayout **layout),                                                                               \
      D3D11_Counted(D3D11DeviceObjects.Device->CreateInputLayout(elements, count, code, length, layout),          \
                    D3D11DeviceObjects.InputLayoutCount))                                                         \
    X(HRESULT, D3D11Dev_CreateVertexShader,                                                                       \
      (const void *code, SIZE_T length, ID3D11ClassLinkage *linkage, ID3D11VertexShader **shader),                \
      D3D11_Counted(D3D11DeviceObjects.Device->CreateVertexShader(code, length, linkage, shader),                 \
                    D3D11DeviceObjects.VertexShaderCount))                                                        \
    X(HRESULT, D3D11Dev_CreateGeometryShader,                                                                     \
      (const void *code, SIZE_T length, ID3D11ClassLinkage *linkage, ID3D11GeometryShader **shader),              \
      D3D11_Counted(D3D11DeviceObjects.Device->CreateGeometryShader(code, length, linkage, shader),               \
                    D3D11DeviceObjects.GeometryShaderCount))                                                      \
    X(HRESULT, D3D11Dev_CreatePixelShader,                                                                        \
      (const void *code, SIZE_T length, ID3D11ClassLinkage *linkage, ID3D11PixelShader **shader),                 \
      D3D11_Counted(D3D11DeviceObjects.Device->CreatePixelShader(code, length, linkage, shader),                  \
                    D3D11DeviceObjects.PixelShaderCount))                                                         \
    X(HRESULT, D3D11Dev_CreateBlendState, (const D3D11_BLEND_DESC *desc, ID3D11BlendState **state),               \
      D3D11_Counted(D3D11DeviceObjects.Device->CreateBlendState(desc, state), D3D11DeviceObjects.BlendStateCount)) \
    X(HRESULT, D3D11Dev_CreateDepthStencilState,                                                                  \
      (const D3D11_DEPTH_STENCIL_DESC *desc, ID3D11DepthStencilState **state),                                    \
      D3D11_Counted(D3D11DeviceObjects.Device->CreateDepthStencilState(desc, state),                              \
                    D3D11DeviceObjects.DepthStencilStateCount))                                                   \
    X(HRESULT, D3D11Dev_CreateRasterizerState, (const D3D11_RASTERIZER_DESC *desc, ID3D11RasterizerState **state), \
      D3D11_Counted(D3D11DeviceObjects.Device->CreateRasterizerState(desc, state),                                \
                    D3D11DeviceObjects.RasterizerStateCount))                                                     \
    X(HRESULT, D3D11Dev_CreateSamplerState, (const D3D11_SAMPLER_DESC *desc, ID3D11SamplerState **state),         \
      D3D11_Counted(D3D11DeviceObjects.Device->CreateSamplerState(desc, state),                                   \
                    D3D11DeviceObjects.SamplerStateCount))                                                        \
    /* DXGI: the factory in use, and objects the caller holds */                                                  \
    X(HRESULT, DxgiFactory_EnumAdapters, (UINT index, IDXGIAdapter * *adapter),                                   \
      D3D11DeviceObjects.Factory->EnumAdapters(index, adapter))                                                   \
    X(HRESULT, DxgiFactory_EnumAdapterByGpuPreference,                                                            \
      (UINT index, DXGI_GPU_PREFERENCE preference, REFIID iid, void **adapter),                                   \
      D3D11DeviceObjects.Factory6->EnumAdapterByGpuPreference(index, preference, iid, adapter))                   \
    X(HRESULT, DxgiFactory_MakeWindowAssociation, (HWND window, UINT flags),                                      \
      D3D11DeviceObjects.Factory->MakeWindowAssociation(window, flags))                                           \
    X(HRESULT, DxgiFactory_CreateSwapChain, (DXGI_SWAP_CHAIN_DESC * desc, IDXGISwapChain **swapChain),            \
      D3D11DeviceObjects.Factory->CreateSwapChain(D3D11DeviceObjects.Device, desc, swapChain))                    \
    X(HRESULT, DxgiFactory_CreateSwapChainForHwnd,                                                                \
      (IUnknown * device, HWND window, const DXGI_SWAP_CHAIN_DESC1 *desc,                                         \
       const DXGI_SWAP_CHAIN_FULLSCREEN_DESC *fullscreen, IDXGIOutput *restrictTo, IDXGISwapChain1 **swapChain),  \
      D3D11DeviceObjects.Factory2->CreateSwapChainForHwnd(device, window, desc, fullscreen, restrictTo, swapChain)) \
    X(HRESULT, DxgiAdapter_GetDesc, (IDXGIAdapter * adapter, DXGI_ADAPTER_DESC *desc), adapter->GetDesc(desc))    \
    X(HRESULT, DxgiAdapter_EnumOutputs, (IDXGIAdapter * adapter, UINT index, IDXGIOutput **output),               \
      adapter->EnumOutputs(index, output))                                                                        \
    X(HRESULT, DxgiOutput_GetDesc, (IDXGIOutput * output, DXGI_OUTPUT_DESC *desc), output->GetDesc(desc))         \
    X(HRESULT, DxgiOutput_WaitForVBlank, (IDXGIOutput * output), output->WaitForVBlank())                         \
    X(HRESULT, DxgiSwap_Present, (IDXGISwapChain * swapChain, UINT interval, UINT flags),                         \
      swapChain->Present(interval, flags))                                                                        \
    X(HRESULT, DxgiSwap_GetBuffer, (IDXGISwapChain * swapChain, UINT index, REFIID iid, void **surface),          \
      D3D11_Counted(swapChain->GetBuffer(index, iid, surface), D3D11DeviceObjects.Texture2DCount))                \
    X(HRESULT, DxgiSwap_SetFullscreenState, (IDXGISwapChain * swapChain, BOOL fullscreen, IDXGIOutput *output),   \
      swapChain->SetFullscreenState(fullscreen, output))                                                          \
    X(HRESULT, DxgiSwap_ResizeBuffers,                                                                            \
      (IDXGISwapChain * swapChain, UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags),          \
      swapChain->ResizeBuffers(count, width, height, format, flags))                                              \
    X(HRESULT, DxgiSwap_GetContainingOutput, (IDXGISwapChain * swapChain, IDXGIOutput **output),                  \
      swapChain->GetContainingOutput(output))                                                                     \
    X(HRESULT, DxgiSwap_GetDesc, (IDXGISwapChain * swapChain, DXGI_SWAP_CHAIN_DESC *desc), swapChain->GetDesc(desc)) \
    X(void, D3D11Rtv_GetDesc, (ID3D11RenderTargetView * view, D3D11_RENDER_TARGET_VIEW_DESC *desc),               \
      view->GetDesc(desc))                                                                                        \
    X(void, D3D11Rtv_GetResource, (ID3D11RenderTargetView * view, ID3D11Resource **resource),                     \
      view->GetResource(resource))                                                                                \
    X(void, D3D11Tex2D_GetDesc, (ID3D11Texture2D * texture, D3D11_TEXTURE2D_DESC *desc), texture->GetDesc(desc))

// X(Name, (parameters without the flag), (arguments), the call made at once).
#define NM_D3D11_QUEUED_CALLS(X)                                                                                  \
    X(D3D11Ctx_ClearRenderTargetView, (ID3D11RenderTargetView * view, const FLOAT *color), (view, color),         \
      D3D11_ClearRenderTargetViewCopy(view, color))                                                               \
    X(D3D11Ctx_Map,                                                                                               \
      (ID3D11Resource * resource, UINT subresource, D3D11_MAP type, UINT flags, D3D11_MAPPED_SUBRESOURCE *mapped), \
      (resource, subresource, type, flags, mapped), D3D11Ctx_Map(resource, subresource, type, flags, mapped))     \
    X(D3D11Ctx_Unmap, (ID3D11Resource * resource, UINT subresource), (resource, subresource),                     \
      (D3D11DeviceObjects.Context->Unmap(resource, subresource), 0))                                              \
    X(D3D11Ctx_UpdateSubresource,                                                                                 \
      (ID3D11Resource * resource, UINT subresource, const D3D11_BOX *box, const void *data, UINT rowPitch,        \
       UINT depthPitch),                                                                                          \
      (resource, subresource, box, data, rowPitch, depthPitch),                                                   \
      (D3D11Ctx_UpdateSubresource(resource, subresource, box, data, rowPitch, depthPitch), 0))                    \
    X(D3D11Dev_FitMultisampleSettings, (DXGI_FORMAT format, UINT * count, UINT *quality, int strict),             \
      (format, count, quality, strict), D3D11Dev_FitMultisampleSettings(format, count, quality, strict))          \
    X(D3D11Dev_CreateBuffer,                                                                                      \
      (const D3D11_BUFFER_DESC *desc, const D3D11_SUBRESOURCE_DATA *data, ID3D11Buffer **buffer),                \
      (desc, data, buffer), D3D11Dev_CreateBuffer(desc, data, buffer))                                            \
    X(D3D11Dev_CreateTexture2D,                                                                                   \
      (const D3D11_TEXTURE2D_DESC *desc, const D3D11_SUBRESOURCE_DATA *data, ID3D11Texture2D **texture),         \
      (desc, data, texture), D3D11Dev_CreateTexture2D(desc, data, texture))                                       \
    X(D3D11Dev_CreateTexture3D,                                                                                   \
      (const D3D11_TEXTURE3D_DESC *desc, const D3D11_SUBRESOURCE_DATA *data, ID3D11Texture3D **texture),         \
      (desc, data, texture),                                                                                      \
      D3D11_Counted(D3D11DeviceObjects.Device->CreateTexture3D(desc, data, texture),                              \
                    D3D11DeviceObjects.Texture3DCount))                                                           \
    X(D3D11Dev_CreateShaderResourceView,                                                                          \
      (ID3D11Resource * resource, const D3D11_SHADER_RESOURCE_VIEW_DESC *desc, ID3D11ShaderResourceView **view),  \
      (resource, desc, view), D3D11Dev_CreateShaderResourceView(resource, desc, view))                            \
    X(D3D11Dev_CreateRenderTargetView,                                                                            \
      (ID3D11Resource * resource, const D3D11_RENDER_TARGET_VIEW_DESC *desc, ID3D11RenderTargetView **view),      \
      (resource, desc, view), D3D11Dev_CreateRenderTargetView(resource, desc, view))                              \
    X(D3D11Dev_CreateDepthStencilView,                                                                            \
      (ID3D11Resource * resource, const D3D11_DEPTH_STENCIL_VIEW_DESC *desc, ID3D11DepthStencilView **view),      \
      (resource, desc, view), D3D11Dev_CreateDepthStencilView(resource, desc, view))                              \
    X(D3D11Dev_CreateVertexShader,                                                                                \
      (const void *code, SIZE_T length, ID3D11ClassLinkage *linkage, ID3D11VertexShader **shader),                \
      (code, length, linkage, shader), D3D11Dev_CreateVertexShader(code, length, linkage, shader))                \
    X(D3D11Dev_CreateGeometryShader,                                                                              \
      (const void *code, SIZE_T length, ID3D11ClassLinkage *linkage, ID3D11GeometryShader **shader),              \
      (code, length, linkage, shader), D3D11Dev_CreateGeometryShader(code, length, linkage, shader))              \
    X(D3D11Dev_CreatePixelShader,                                                                                 \
      (const void *code, SIZE_T length, ID3D11ClassLinkage *linkage, ID3D11PixelShader **shader),                 \
      (code, length, linkage, shader), D3D11Dev_CreatePixelShader(code, length, linkage, shader))                 \
    X(D3D11_ReleaseBuffer, (ID3D11Buffer * object), (object), int(D3D11_ReleaseBuffer(object)))                   \
    X(D3D11_ReleaseTexture2D, (ID3D11Texture2D * object), (object), int(D3D11_ReleaseTexture2D(object)))          \
    X(D3D11_ReleaseTexture3D, (ID3D11Texture3D * object), (object), int(D3D11_ReleaseTexture3D(object)))          \
    X(D3D11_ReleaseDepthStencilView, (ID3D11DepthStencilView * object), (object),                                 \
      int(D3D11_ReleaseDepthStencilView(object)))                                                                 \
    X(D3D11_ReleaseVertexShader, (ID3D11VertexShader * object), (object), int(D3D11_ReleaseVertexShader(object))) \
    X(D3D11_ReleasePixelShader, (ID3D11PixelShader * object), (object), int(D3D11_ReleasePixelShader(object)))

// A creation's result, counting the object when it is exactly S_OK.
inline HRESULT D3D11_Counted(HRESULT result, int32_t &counter)
{
    // Only S_OK counts: another success code such as S_FALSE, which Direct3D 11 creations return
    // when called with a null out pointer just to check the description, leaves the counter, as
    // does every failure. Example: counter 3 and S_OK give 4; E_INVALIDARG leaves 3.
    if (result == S_OK)
        counter++;
    // The result goes back unchanged, so callers test it as they would the bare method's.
    return result;
}

// Releases an object the renderer holds and forgets it; a counted one through its typed release.
template <typename T>
void D3D11_ReleaseAndClear(T *&object)
{
    // A null pointer is left alone, so a field never set or already cleared costs nothing.
    if (object != nullptr) {
        // A plain Release touches no counter; counted types go through the overload below, or
        // their counters stay raised.
        object->Release();
        // Clearing through the reference makes a second call on the same field do nothing instead
        // of releasing again.
        object = nullptr;
    }
}

// T is deduced from both arguments and they must agree, so the pointer's type must be exactly the
// typed release's parameter type: D3D11_ReleaseAndClear(buffer, &D3D11_ReleaseBuffer) with an
// ID3D11Buffer *buffer compiles, while a pointer of another interface type does not.
template <typename T>
void D3D11_ReleaseAndClear(T *&object, ULONG (*release)(T *))
{
    if (object != nullptr) {
        // The typed release lowers the counter, then releases; the reference count it returns is
        // dropped.
        release(object);
        object = nullptr;
    }
}

// The declarer keeps only result, name and parameters; the call part expands in the .cpp, where
// the definer takes the same lists, so one entry gives both declaration and definition and the two
// cannot drift apart.
#define NM_D3D11_DECLARE_PLAIN(Result, Name, Params, Call) Result Name Params;
// Of the context calls only D3D11Ctx_Map returns something, an HRESULT; the rest are void. Of the
// device calls, D3D11Dev_CheckFormatSupport and every DXGI entry except DxgiSwap_GetBuffer count
// nothing, and the resource that D3D11Rtv_GetResource returns, which carries a reference in
// Direct3D 11, is not counted either.
NM_D3D11_CONTEXT_CALLS(NM_D3D11_DECLARE_PLAIN)
NM_D3D11_DEVICE_CALLS(NM_D3D11_DECLARE_PLAIN)
#undef NM_D3D11_DECLARE_PLAIN

#define NM_D3D11_DECLARE_RELEASE(Type, Counter) ULONG D3D11_Release##Type(ID3D11##Type *object);
NM_D3D11_COUNTED_TYPES(NM_D3D11_DECLARE_RELEASE)
#undef NM_D3D11_DECLARE_RELEASE

NM_D3D11_QUEUED_CALLS(NM_D3D9_DECLARE_QUEUED)

// The depth value travels as a pointer to the caller's float, which waits meanwhile.
int D3D11Ctx_ClearDepthStencilViewAsync(ID3D11DepthStencilView *view, UINT flags, FLOAT depth, UINT8 stencil,
                                        int async);
// The runner the twin hands to the main thread with the call record when it queues; it passes the
// record to D3D9_RunQueued together with the function that takes depth by pointer.
int D3D11Ctx_ClearDepthStencilViewAsyncRun(ASYNC_MAINCALL *call);

// The copy of the four colour floats a queued clear makes before it clears.
int D3D11_ClearRenderTargetViewCopy(ID3D11RenderTargetView *view, const FLOAT *color);

// 1 while Device is set, else 0; the plain wrappers rely on this test having been made.
int D3D11Dev_IsValid();
int DxgiFactory_IsValid();
// 1 while Factory6 is set; DxgiFactory_EnumAdapterByGpuPreference needs it.
int DxgiFactory_HasFactory6();

// Lowers a sample count (at least 1) and quality in place to what the device takes for a
// colour surface of the format and a 16-bit depth buffer, one sample at a time. With strict
// set, the first refused count gives -1 and quality 0 instead. Count 1 asks nothing.
int D3D11Dev_FitMultisampleSettings(DXGI_FORMAT format, UINT *count, UINT *quality, int strict);

// Releases contexts (cleared and flushed), device, adapters and factory in a fixed order.
// The modules and the counters stay. Returns 0.
int D3D11Dev_Release();
// The factory and Factory6 alone. Returns 0.
int DxgiFactory_Release();

// Takes the early d3d11.dll first and loads it itself only when none is held; returns 0 on
// success, or -1 with D3D11Module null. Always logs the attempt and its outcome.
int D3D11_LoadDll();
// Works like D3D11_LoadDll for dxgi.dll but logs only with log set; a failure also frees
// d3d11.dll, so it runs after D3D11_LoadDll, and a -1 leaves neither library held.
int Dxgi_LoadDll(int log);
// Frees d3d11.dll when held and clears the handle, otherwise does nothing; returns 0 either way.
int D3D11_FreeDll();
// The same for dxgi.dll, logging only with log set.
int Dxgi_FreeDll(int log);

// One factory creation kept apart from its log lines, so that a worker can make it while the
// window starts and the start-up logs it at its own step: the creation entries looked up, newest
// first, what each returned, and what was made.
struct DXGI_FACTORY_MADE
{
    int32_t Tries;
    // Found and Results are indexed alike, with 0 for the newest entry, as in Made.
    int32_t Found[3];
    HRESULT Results[3];
    int32_t Made;                // the entry that made it (0 newest), -1 when none did
    void *Object;                // its interface; null when the oldest entry made none
    IDXGIFactory6 *Factory6;     // null when the factory does not offer it
};
// Makes the factory from the entries of a loaded dxgi.dll, without logging or touching the
// device objects.
void DxgiFactory_Make(HMODULE dxgi, DXGI_FACTORY_MADE *made);
void DxgiFactory_Drop(DXGI_FACTORY_MADE *made);

// What the early start made for the start-up's steps, each taken once: a library (0 d3d11.dll,
// 1 dxgi.dll; null when the step loads it in place) and the factory made from that dxgi.dll
// (false when the step makes it in place). They wait for the early start first.
HMODULE D3D11_TakeEarlyLibrary(int index);
bool DxgiFactory_TakeEarly(HMODULE dxgi, DXGI_FACTORY_MADE *made);
// The full-brightness volume's texels filled early, or null; the taker frees them.
uint8_t *Graphics_D3D11_TakeEarlyVolumeTexels();
// True while an early start runs or holds something no step took.
bool Graphics_D3D11_EarlyHolds();
// For tests: whether a thread's argument is one of the early start's call records.
bool Graphics_D3D11_IsEarlyCall(const void *argument);
// The live counters into the log: one line per counter above 0, then the total.
void D3D11_DumpObjectCounts();

}  // namespace Nimbal
