// Direct3D 9 call layer: every Direct3D 9 method the engine calls, one function each, so that
// no other code touches a COM object's method table.
//
// Plain wrappers call one method on the Direct3D object or the device of D3D9Objects, or on
// an object passed first, and return its result unchanged. They do not test that the object
// exists: callers test D3D9Dev_IsValid (or D3D9Obj_IsValid) first.
//
// The device is used on the main thread only. Calls a loader thread needs have a queued twin,
// <name>Async(..., async): with async 0 it makes the call at once on the calling thread; with
// async 1 it hands the call to the main thread (ASyncLoad_CallOnMainThread) and sleeps until
// the main thread's message service has run it through the runner <name>AsyncRun. A twin
// called with 1 on a thread that is not a loader thread is refused and returns -1.
#pragma once

#include "NmASyncLoad.h"

#include <d3d9.h>

#include <cstdint>
#include <type_traits>
#include <utility>

namespace Nimbal {

// ---- Queued calls ---------------------------------------------------------------------------
// A queued call's arguments travel in the 8-byte slots of an ASYNC_MAINCALL: pointers as they
// are, integers widened. These make the twins, and the renderer's other queued operations.

template <typename T>
uint64_t D3D9_ToSlot(T value)
{
    // Each queued row carries only pointers, integers and enumerations, and this picks the
    // conversion for each. A pointer goes through uintptr_t, and an integer or enumeration goes
    // through int64_t, so a signed value is sign-extended and an unsigned one is zero-extended.
    // For example, int -1 becomes 0xFFFFFFFFFFFFFFFF, while a UINT of 0xFFFFFFFF becomes
    // 0x00000000FFFFFFFF. Being if constexpr, the branch that does not fit T is discarded and
    // never instantiated, so the reinterpret_cast is only ever compiled for pointer types.
    if constexpr (std::is_pointer_v<T>)
        return uint64_t(reinterpret_cast<uintptr_t>(value));
    else
        return uint64_t(int64_t(value));
}

// This is the reverse of D3D9_ToSlot for the same T, so a value stored by a twin comes back bit
// for bit in the runner. The conversion to T keeps the low bits of the int64_t. For example, a
// slot of 0x00000000FFFFFFFF read as UINT gives 0xFFFFFFFF again, and 0xFFFFFFFFFFFFFFFF read as
// int gives -1. Reading a slot with a different type than the one it was written with would not
// give the value back.
template <typename T>
T D3D9_FromSlot(uint64_t slot)
{
    // Pointer parameters, such as the out pointer of a create call or a locked-rectangle pointer,
    // are rebuilt from the stored address. The main thread then writes through that address into
    // the memory of the thread that queued the call.
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(uintptr_t(slot));
    else
        return T(int64_t(slot));
}

template <typename... A, size_t... I>
int D3D9_RunQueued(int (*now)(A...), const ASYNC_MAINCALL *call, std::index_sequence<I...>)
{
    // Each slot is read back as the exact parameter type of the now function, and the now
    // function's int result is passed straight back to the runner. D3D9_FromSlot has no side
    // effects, so the unspecified order in which the arguments are evaluated does not matter.
    return now(D3D9_FromSlot<A>(call->Args[I])...);
}

// What a runner does: the call made now with the arguments the twin stored.
template <typename... A>
int D3D9_RunQueued(int (*now)(A...), const ASYNC_MAINCALL *call)
{
    // Every twin made by NM_D3D9_DEFINE_QUEUED instantiates this with its Now function, so a row
    // with more parameters than ASYNC_MAINCALL has slots stops the build instead of reading past
    // Args. The longest rows, such as D3D9Dev_CreateTexture and D3D9Dev_CreateRenderTarget, have
    // eight parameters, so the build needs at least eight slots.
    static_assert(sizeof...(A) <= kASyncMainCallArgCount);
    // For a call of five parameters, index_sequence_for gives the indices 0 to 4, so the runner
    // reads Args[0] to Args[4], in the same order the twin filled them.
    return D3D9_RunQueued(now, call, std::index_sequence_for<A...>{});
}

// What a twin does: the call made now, or (async 1) handed to the main thread through runner.
template <typename... A, typename... B>
int D3D9_CallOrQueue(int async, ASyncMainCallFunction runner, int (*now)(A...), B... args)
{
    // With async 0, the arguments never pass through slots. Each B converts implicitly to its
    // parameter A in the direct call, on whatever thread called the twin.
    if (!async)
        return now(args...);
    // Value-initialising the record sets every slot past the last argument, and every field not
    // set below, to zero. The main thread therefore never sees leftover stack contents in them.
    ASYNC_MAINCALL call = {};
    // The runner is the function the main thread invokes with this record. It must read the slots
    // with the same parameter types the twin writes them with, which holds because
    // NM_D3D9_DEFINE_QUEUED builds both the runner and the twin from the same Now function.
    call.Function = runner;
    // The comma fold runs strictly left to right, so argument k lands in Args[k], as the runner's
    // index k expects. Each argument is first cast to its parameter type A, so the branch of
    // D3D9_ToSlot is chosen by the parameter rather than by the caller's type. For example, a
    // nullptr passed for the HANDLE * parameter becomes a null HANDLE * and is stored as slot
    // value 0.
    int slot = 0;
    ((call.Args[slot++] = D3D9_ToSlot(A(args))), ...);
    // The record and the caller's locals live on this thread's stack. They stay valid while the
    // main thread uses them only because this thread waits for the call to be run, as the header
    // comment states. This includes out parameters such as IDirect3DTexture9 ** that the runner
    // writes through.
    return ASyncLoad_CallOnMainThread(&call);
}

// X(Result, Name, (parameters), the call). The call reads the globals of D3D9Objects.
#define NM_D3D9_PLAIN_CALLS(X)                                                                                     \
    /* Direct3D object */                                                                                         \
    X(HRESULT, D3D9Obj_CheckDepthStencilMatch,                                                                     \
      (UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat, D3DFORMAT targetFormat, D3DFORMAT depthFormat), \
      D3D9Objects.Direct3D->CheckDepthStencilMatch(adapter, deviceType, adapterFormat, targetFormat, depthFormat))   \
    X(HRESULT, D3D9Obj_CheckDeviceFormat,                                                                          \
      (UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat, DWORD usage, D3DRESOURCETYPE resourceType,    \
       D3DFORMAT format),                                                                                         \
      D3D9Objects.Direct3D->CheckDeviceFormat(adapter, deviceType, adapterFormat, usage, resourceType, format))    \
    X(HRESULT, D3D9Obj_CheckDeviceMultiSampleType,                                                                 \
      (UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT format, BOOL windowed, D3DMULTISAMPLE_TYPE type,             \
       DWORD *qualityLevels),                                                                                     \
      D3D9Objects.Direct3D->CheckDeviceMultiSampleType(adapter, deviceType, format, windowed, type, qualityLevels)) \
    X(HRESULT, D3D9Obj_GetAdapterDisplayMode, (UINT adapter, D3DDISPLAYMODE *mode),                                \
      D3D9Objects.Direct3D->GetAdapterDisplayMode(adapter, mode))                                                  \
    X(HRESULT, D3D9Obj_GetAdapterIdentifier, (UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9 *identifier),      \
      D3D9Objects.Direct3D->GetAdapterIdentifier(adapter, flags, identifier))                                      \
    X(HRESULT, D3D9Obj_GetDeviceCaps, (UINT adapter, D3DDEVTYPE deviceType, D3DCAPS9 *caps),                       \
      D3D9Objects.Direct3D->GetDeviceCaps(adapter, deviceType, caps))                                              \
    X(HRESULT, D3D9Obj_CreateDevice,                                                                               \
      (UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD flags, D3DPRESENT_PARAMETERS *parameters,      \
       IDirect3DDevice9 **device),                                                                                \
      D3D9Objects.Direct3D->CreateDevice(adapter, deviceType, focusWindow, flags, parameters, device))             \
    X(HRESULT, D3D9Obj_CreateDeviceEx,                                                                             \
      (UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD flags, D3DPRESENT_PARAMETERS *parameters,      \
       D3DDISPLAYMODEEX *mode, IDirect3DDevice9Ex **device),                                                      \
      D3D9Objects.Direct3DEx->CreateDeviceEx(adapter, deviceType, focusWindow, flags, parameters, mode, device))    \
    /* Device */                                                                                                  \
    X(HRESULT, D3D9Dev_BeginScene, (), D3D9Objects.Device->BeginScene())                                           \
    X(HRESULT, D3D9Dev_EndScene, (), D3D9Objects.Device->EndScene())                                               \
    X(HRESULT, D3D9Dev_Clear,                                                                                      \
      (DWORD rectCount, const D3DRECT *rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil),                \
      D3D9Objects.Device->Clear(rectCount, rects, flags, color, z, stencil))                                       \
    X(HRESULT, D3D9Dev_ColorFill, (IDirect3DSurface9 * surface, const RECT *rect, D3DCOLOR color),                 \
      D3D9Objects.Device->ColorFill(surface, rect, color))                                                         \
    X(HRESULT, D3D9Dev_CreateCubeTexture,                                                                          \
      (UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DCubeTexture9 **texture,  \
       HANDLE *shared),                                                                                           \
      D3D9Objects.Device->CreateCubeTexture(edgeLength, levels, usage, format, pool, texture, shared))              \
    X(HRESULT, D3D9Dev_CreateDepthStencilSurface,                                                                  \
      (UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL discard,    \
       IDirect3DSurface9 **surface, HANDLE *shared),                                                              \
      D3D9Objects.Device->CreateDepthStencilSurface(width, height, format, multiSample, quality, discard, surface,  \
                                                    shared))                                                      \
    X(HRESULT, D3D9Dev_CreateOffscreenPlainSurface,                                                                \
      (UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9 **surface, HANDLE *shared),      \
      D3D9Objects.Device->CreateOffscreenPlainSurface(width, height, format, pool, surface, shared))               \
    X(HRESULT, D3D9Dev_CreatePixelShader, (const DWORD *function, IDirect3DPixelShader9 **shader),                 \
      D3D9Objects.Device->CreatePixelShader(function, shader))                                                     \
    X(HRESULT, D3D9Dev_CreateVertexShader, (const DWORD *function, IDirect3DVertexShader9 **shader),               \
      D3D9Objects.Device->CreateVertexShader(function, shader))                                                    \
    X(HRESULT, D3D9Dev_CreateRenderTarget,                                                                         \
      (UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL lockable,   \
       IDirect3DSurface9 **surface, HANDLE *shared),                                                              \
      D3D9Objects.Device->CreateRenderTarget(width, height, format, multiSample, quality, lockable, surface,        \
                                             shared))                                                             \
    X(HRESULT, D3D9Dev_CreateTexture,                                                                              \
      (UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,                         \
       IDirect3DTexture9 **texture, HANDLE *shared),                                                              \
      D3D9Objects.Device->CreateTexture(width, height, levels, usage, format, pool, texture, shared))              \
    X(HRESULT, D3D9Dev_CreateVertexDeclaration,                                                                    \
      (const D3DVERTEXELEMENT9 *elements, IDirect3DVertexDeclaration9 **declaration),                              \
      D3D9Objects.Device->CreateVertexDeclaration(elements, declaration))                                          \
    X(HRESULT, D3D9Dev_CreateVolumeTexture,                                                                        \
      (UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,             \
       IDirect3DVolumeTexture9 **texture, HANDLE *shared),                                                        \
      D3D9Objects.Device->CreateVolumeTexture(width, height, depth, levels, usage, format, pool, texture, shared))  \
    X(HRESULT, D3D9Dev_DrawIndexedPrimitive,                                                                       \
      (D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT vertexCount, UINT startIndex,                   \
       UINT primitiveCount),                                                                                      \
      D3D9Objects.Device->DrawIndexedPrimitive(type, baseVertex, minIndex, vertexCount, startIndex, primitiveCount)) \
    X(HRESULT, D3D9Dev_DrawIndexedPrimitiveUP,                                                                     \
      (D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT primitiveCount, const void *indices,           \
       D3DFORMAT indexFormat, const void *vertices, UINT stride),                                                 \
      D3D9Objects.Device->DrawIndexedPrimitiveUP(type, minIndex, vertexCount, primitiveCount, indices, indexFormat, \
                                                 vertices, stride))                                               \
    X(HRESULT, D3D9Dev_DrawPrimitiveUP,                                                                            \
      (D3DPRIMITIVETYPE type, UINT primitiveCount, const void *vertices, UINT stride),                             \
      D3D9Objects.Device->DrawPrimitiveUP(type, primitiveCount, vertices, stride))                                 \
    X(HRESULT, D3D9Dev_GetBackBuffer,                                                                              \
      (UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9 **surface),                          \
      D3D9Objects.Device->GetBackBuffer(swapChain, index, type, surface))                                          \
    X(HRESULT, D3D9Dev_GetDepthStencilSurface, (IDirect3DSurface9 * *surface),                                     \
      D3D9Objects.Device->GetDepthStencilSurface(surface))                                                         \
    X(HRESULT, D3D9Dev_GetDeviceCaps, (D3DCAPS9 * caps), D3D9Objects.Device->GetDeviceCaps(caps))                  \
    X(HRESULT, D3D9Dev_GetMaterial, (D3DMATERIAL9 * material), D3D9Objects.Device->GetMaterial(material))          \
    X(HRESULT, D3D9Dev_GetRenderTargetData, (IDirect3DSurface9 * target, IDirect3DSurface9 *destination),          \
      D3D9Objects.Device->GetRenderTargetData(target, destination))                                                \
    X(HRESULT, D3D9Dev_GetSwapChain, (UINT index, IDirect3DSwapChain9 **swapChain),                                \
      D3D9Objects.Device->GetSwapChain(index, swapChain))                                                          \
    X(HRESULT, D3D9Dev_LightEnable, (DWORD index, BOOL enable), D3D9Objects.Device->LightEnable(index, enable))     \
    /* The device's own present, used by the device set-up; frames go through the swap chain. */                  \
    X(HRESULT, D3D9Dev_PresentToWindow,                                                                            \
      (const RECT *source, const RECT *destination, HWND window, const RGNDATA *dirty),                            \
      D3D9Objects.Device->Present(source, destination, window, dirty))                                             \
    X(HRESULT, D3D9Dev_SetDepthStencilSurface, (IDirect3DSurface9 * surface),                                      \
      D3D9Objects.Device->SetDepthStencilSurface(surface))                                                         \
    X(HRESULT, D3D9Dev_SetDialogBoxMode, (BOOL enable), D3D9Objects.Device->SetDialogBoxMode(enable))              \
    X(HRESULT, D3D9Dev_SetFVF, (DWORD fvf), D3D9Objects.Device->SetFVF(fvf))                                       \
    X(HRESULT, D3D9Dev_SetIndices, (IDirect3DIndexBuffer9 * buffer), D3D9Objects.Device->SetIndices(buffer))       \
    X(HRESULT, D3D9Dev_SetLight, (DWORD index, const D3DLIGHT9 *light), D3D9Objects.Device->SetLight(index, light)) \
    X(HRESULT, D3D9Dev_SetMaterial, (const D3DMATERIAL9 *material), D3D9Objects.Device->SetMaterial(material))     \
    X(HRESULT, D3D9Dev_SetPixelShader, (IDirect3DPixelShader9 * shader), D3D9Objects.Device->SetPixelShader(shader)) \
    X(HRESULT, D3D9Dev_SetVertexShader, (IDirect3DVertexShader9 * shader),                                         \
      D3D9Objects.Device->SetVertexShader(shader))                                                                 \
    X(HRESULT, D3D9Dev_SetPixelShaderConstantF, (UINT start, const float *data, UINT count),                       \
      D3D9Objects.Device->SetPixelShaderConstantF(start, data, count))                                             \
    X(HRESULT, D3D9Dev_SetPixelShaderConstantI, (UINT start, const int *data, UINT count),                         \
      D3D9Objects.Device->SetPixelShaderConstantI(start, data, count))                                             \
    X(HRESULT, D3D9Dev_SetPixelShaderConstantB, (UINT start, const BOOL *data, UINT count),                        \
      D3D9Objects.Device->SetPixelShaderConstantB(start, data, count))                                             \
    X(HRESULT, D3D9Dev_SetVertexShaderConstantF, (UINT start, const float *data, UINT count),                      \
      D3D9Objects.Device->SetVertexShaderConstantF(start, data, count))                                            \
    X(HRESULT, D3D9Dev_SetVertexShaderConstantI, (UINT start, const int *data, UINT count),                        \
      D3D9Objects.Device->SetVertexShaderConstantI(start, data, count))                                            \
    X(HRESULT, D3D9Dev_SetVertexShaderConstantB, (UINT start, const BOOL *data, UINT count),                       \
      D3D9Objects.Device->SetVertexShaderConstantB(start, data, count))                                            \
    X(HRESULT, D3D9Dev_SetRenderState, (D3DRENDERSTATETYPE state, DWORD value),                                    \
      D3D9Objects.Device->SetRenderState(state, value))                                                            \
    X(HRESULT, D3D9Dev_SetRenderTarget, (DWORD index, IDirect3DSurface9 *surface),                                 \
      D3D9Objects.Device->SetRenderTarget(index, surface))                                                         \
    X(HRESULT, D3D9Dev_SetSamplerState, (DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value),                    \
      D3D9Objects.Device->SetSamplerState(sampler, type, value))                                                   \
    X(HRESULT, D3D9Dev_SetScissorRect, (const RECT *rect), D3D9Objects.Device->SetScissorRect(rect))               \
    X(HRESULT, D3D9Dev_SetStreamSource,                                                                            \
      (UINT stream, IDirect3DVertexBuffer9 * buffer, UINT offset, UINT stride),                                    \
      D3D9Objects.Device->SetStreamSource(stream, buffer, offset, stride))                                         \
    X(HRESULT, D3D9Dev_SetTexture, (DWORD stage, IDirect3DBaseTexture9 * texture),                                 \
      D3D9Objects.Device->SetTexture(stage, texture))                                                              \
    X(HRESULT, D3D9Dev_SetTextureStageState, (DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value),            \
      D3D9Objects.Device->SetTextureStageState(stage, type, value))                                                \
    X(HRESULT, D3D9Dev_SetTransform, (D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix),                       \
      D3D9Objects.Device->SetTransform(state, matrix))                                                             \
    X(HRESULT, D3D9Dev_SetVertexDeclaration, (IDirect3DVertexDeclaration9 * declaration),                          \
      D3D9Objects.Device->SetVertexDeclaration(declaration))                                                       \
    X(HRESULT, D3D9Dev_SetViewport, (const D3DVIEWPORT9 *viewport), D3D9Objects.Device->SetViewport(viewport))     \
    X(HRESULT, D3D9Dev_StretchRect,                                                                                \
      (IDirect3DSurface9 * source, const RECT *sourceRect, IDirect3DSurface9 *destination,                         \
       const RECT *destinationRect, D3DTEXTUREFILTERTYPE filter),                                                  \
      D3D9Objects.Device->StretchRect(source, sourceRect, destination, destinationRect, filter))                   \
    X(HRESULT, D3D9Dev_UpdateTexture, (IDirect3DBaseTexture9 * source, IDirect3DBaseTexture9 *destination),        \
      D3D9Objects.Device->UpdateTexture(source, destination))                                                      \
    X(HRESULT, D3D9DevEx_SetMaximumFrameLatency, (UINT frames),                                                    \
      D3D9Objects.DeviceEx->SetMaximumFrameLatency(frames))                                                        \
    /* Resource objects, object first */                                                                          \
    X(ULONG, ComObject_Release, (IUnknown * object), object->Release())                                            \
    X(HRESULT, D3D9Tex_GetSurfaceLevel, (IDirect3DTexture9 * texture, UINT level, IDirect3DSurface9 **surface),    \
      texture->GetSurfaceLevel(level, surface))                                                                    \
    X(HRESULT, D3D9Surf_LockRect,                                                                                  \
      (IDirect3DSurface9 * surface, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags),                        \
      surface->LockRect(locked, rect, flags))                                                                      \
    X(HRESULT, D3D9Surf_UnlockRect, (IDirect3DSurface9 * surface), surface->UnlockRect())                          \
    X(HRESULT, D3D9Surf_GetDesc, (IDirect3DSurface9 * surface, D3DSURFACE_DESC *description),                      \
      surface->GetDesc(description))                                                                               \
    X(HRESULT, D3D9SwapChain_Present,                                                                              \
      (IDirect3DSwapChain9 * swapChain, const RECT *source, const RECT *destination, HWND window,                  \
       const RGNDATA *dirty, DWORD flags),                                                                        \
      swapChain->Present(source, destination, window, dirty, flags))                                               \
    /* Vertex buffers pass through a cast: their Lock and Unlock sit where an index buffer's do. */               \
    X(HRESULT, D3D9IdxBuf_Lock,                                                                                    \
      (IDirect3DIndexBuffer9 * buffer, UINT offset, UINT size, void **data, DWORD flags),                          \
      buffer->Lock(offset, size, data, flags))                                                                     \
    X(HRESULT, D3D9IdxBuf_Unlock, (IDirect3DIndexBuffer9 * buffer), buffer->Unlock())

// X(Name, (parameters without the flag), (arguments), the call made at once). Declares
// <Name>Async and <Name>AsyncRun; the call's result is the twin's and the runner's.
#define NM_D3D9_QUEUED_CALLS(X)                                                                                    \
    X(D3D9Obj_CheckMultiSample,                                                                                   \
      (D3DFORMAT format, D3DMULTISAMPLE_TYPE * type, DWORD * quality, int exact), (format, type, quality, exact), \
      D3D9Obj_CheckMultiSample(format, type, quality, exact))                                                     \
    X(D3D9Dev_ColorFill, (IDirect3DSurface9 * surface, const RECT *rect, D3DCOLOR color), (surface, rect, color),  \
      D3D9Dev_ColorFill(surface, rect, color))                                                                    \
    X(D3D9Dev_CreateCubeTexture,                                                                                  \
      (UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DCubeTexture9 **texture, \
       HANDLE *shared),                                                                                           \
      (edgeLength, levels, usage, format, pool, texture, shared),                                                 \
      D3D9Dev_CreateCubeTexture(edgeLength, levels, usage, format, pool, texture, shared))                        \
    X(D3D9Dev_CreateDepthStencilSurface,                                                                          \
      (UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL discard,    \
       IDirect3DSurface9 **surface, HANDLE *shared),                                                              \
      (width, height, format, multiSample, quality, discard, surface, shared),                                    \
      D3D9Dev_CreateDepthStencilSurface(width, height, format, multiSample, quality, discard, surface, shared))    \
    X(D3D9Dev_CreateIndexBuffer,                                                                                  \
      (UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9 **buffer),                  \
      (length, usage, format, pool, buffer), D3D9_CreateIndexBufferNow(length, usage, format, pool, buffer))       \
    X(D3D9Dev_CreateVertexBuffer,                                                                                 \
      (UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9 **buffer),                        \
      (length, usage, fvf, pool, buffer), D3D9_CreateVertexBufferNow(length, usage, fvf, pool, buffer))           \
    X(D3D9Dev_CreateOffscreenPlainSurface,                                                                        \
      (UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9 **surface, HANDLE *shared),      \
      (width, height, format, pool, surface, shared),                                                             \
      D3D9Dev_CreateOffscreenPlainSurface(width, height, format, pool, surface, shared))                          \
    X(D3D9Dev_CreatePixelShader, (const DWORD *function, IDirect3DPixelShader9 **shader), (function, shader),     \
      D3D9Dev_CreatePixelShader(function, shader))                                                                \
    X(D3D9Dev_CreateVertexShader, (const DWORD *function, IDirect3DVertexShader9 **shader), (function, shader),   \
      D3D9Dev_CreateVertexShader(function, shader))                                                               \
    X(D3D9Dev_CreateRenderTarget,                                                                                 \
      (UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL lockable,   \
       IDirect3DSurface9 **surface, HANDLE *shared),                                                              \
      (width, height, format, multiSample, quality, lockable, surface, shared),                                   \
      D3D9Dev_CreateRenderTarget(width, height, format, multiSample, quality, lockable, surface, shared))          \
    X(D3D9Dev_CreateTexture,                                                                                      \
      (UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,                         \
       IDirect3DTexture9 **texture, HANDLE *shared),                                                              \
      (width, height, levels, usage, format, pool, texture, shared),                                              \
      D3D9Dev_CreateTexture(width, height, levels, usage, format, pool, texture, shared))                         \
    X(D3D9Dev_UpdateSurface,                                                                                      \
      (IDirect3DSurface9 * source, const RECT *sourceRect, IDirect3DSurface9 *destination, const POINT *point),    \
      (source, sourceRect, destination, point),                                                                   \
      D3D9Objects.Device->UpdateSurface(source, sourceRect, destination, point))                                  \
    X(D3D9Dev_UpdateTexture, (IDirect3DBaseTexture9 * source, IDirect3DBaseTexture9 *destination),                \
      (source, destination), D3D9Dev_UpdateTexture(source, destination))                                          \
    X(ComObject_Release, (IUnknown * object), (object), ComObject_Release(object))                                \
    X(D3D9Tex_GetSurfaceLevel, (IDirect3DTexture9 * texture, UINT level, IDirect3DSurface9 **surface),            \
      (texture, level, surface), D3D9Tex_GetSurfaceLevel(texture, level, surface))                                \
    X(D3D9Tex_LockRect,                                                                                           \
      (IDirect3DTexture9 * texture, UINT level, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags),            \
      (texture, level, locked, rect, flags), texture->LockRect(level, locked, rect, flags))                       \
    X(D3D9Tex_UnlockRect, (IDirect3DTexture9 * texture, UINT level), (texture, level), texture->UnlockRect(level)) \
    X(D3D9CubeTex_GetCubeMapSurface,                                                                              \
      (IDirect3DCubeTexture9 * texture, D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9 **surface),          \
      (texture, face, level, surface), texture->GetCubeMapSurface(face, level, surface))                          \
    X(D3D9CubeTex_LockRect,                                                                                       \
      (IDirect3DCubeTexture9 * texture, D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT *locked,                \
       const RECT *rect, DWORD flags),                                                                            \
      (texture, face, level, locked, rect, flags), texture->LockRect(face, level, locked, rect, flags))            \
    X(D3D9CubeTex_UnlockRect, (IDirect3DCubeTexture9 * texture, D3DCUBEMAP_FACES face, UINT level),               \
      (texture, face, level), texture->UnlockRect(face, level))                                                   \
    X(D3D9Surf_LockRect, (IDirect3DSurface9 * surface, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags),    \
      (surface, locked, rect, flags), D3D9Surf_LockRect(surface, locked, rect, flags))                            \
    X(D3D9Surf_UnlockRect, (IDirect3DSurface9 * surface), (surface), D3D9Surf_UnlockRect(surface))                \
    X(D3D9IdxBuf_Lock, (IDirect3DIndexBuffer9 * buffer, UINT offset, UINT size, void **data, DWORD flags),        \
      (buffer, offset, size, data, flags), D3D9IdxBuf_Lock(buffer, offset, size, data, flags))                    \
    X(D3D9IdxBuf_Unlock, (IDirect3DIndexBuffer9 * buffer), (buffer), D3D9IdxBuf_Unlock(buffer))

// This strips one pair of parentheses from a list column. For example, NM_D3D9_UNPAREN (UINT
// level, DWORD flags) becomes UINT level, DWORD flags. The twin's parameter list can then end with
// ", int async", and its argument list can be spread into D3D9_CallOrQueue.
#define NM_D3D9_UNPAREN(...) __VA_ARGS__

// Params keeps its parentheses here. The row for D3D9Dev_SetFVF, for instance, becomes HRESULT
// D3D9Dev_SetFVF (DWORD fvf); and the Call column is dropped. The bodies come from
// NM_D3D9_DEFINE_PLAIN in NmGraphicsD3D9Call.cpp, which expands the same list, so a row added to
// NM_D3D9_PLAIN_CALLS gets both a declaration and a definition.
#define NM_D3D9_DECLARE_PLAIN(Result, Name, Params, Call) Result Name Params;
// A comma inside a parenthesised column, as in the parameter lists and the method calls, does not
// split a macro argument. Only the top-level commas separate the four columns of a row.
NM_D3D9_PLAIN_CALLS(NM_D3D9_DECLARE_PLAIN)
#undef NM_D3D9_DECLARE_PLAIN

// A queued twin's declarations and definitions from its list row; the Direct3D 11 call layer
// makes its twins with the same two.
#define NM_D3D9_DECLARE_QUEUED(Name, Params, Args, Call)                                                          \
    int Name##Async(NM_D3D9_UNPAREN Params, int async);                                                           \
    int Name##AsyncRun(ASYNC_MAINCALL *call);
#define NM_D3D9_DEFINE_QUEUED(Name, Params, Args, Call)                                                           \
    static int Name##Now Params                                                                                   \
    {                                                                                                             \
        return int(Call);                                                                                         \
    }                                                                                                             \
    int Name##AsyncRun(ASYNC_MAINCALL *call)                                                                      \
    {                                                                                                             \
        return D3D9_RunQueued(&Name##Now, call);                                                                  \
    }                                                                                                             \
    int Name##Async(NM_D3D9_UNPAREN Params, int async)                                                            \
    {                                                                                                             \
        return D3D9_CallOrQueue(async, &Name##AsyncRun, &Name##Now, NM_D3D9_UNPAREN Args);                        \
    }
NM_D3D9_QUEUED_CALLS(NM_D3D9_DECLARE_QUEUED)

// Releases a device object and forgets it; async as for the queued calls.
template <typename T>
void Graphics_D3D9_ReleaseAndClear(T *&object, int async = 0)
{
    // A null pointer is skipped, so a second call on the same variable does nothing.
    // Graphics_Backend_ReleaseIndexBuffer_D3D9 relies on this when it is called for a handle whose
    // device buffer was never made.
    if (object != nullptr) {
        // Every Direct3D 9 interface derives from IUnknown, so T * converts to the IUnknown *
        // parameter of the release twin. The reference count the release returns is discarded.
        ComObject_ReleaseAsync(object, async);
        // Clearing goes through the reference, so the caller's own variable becomes null, not a
        // copy of it. In the buffer code, that variable is the slot DeviceBuffer returns inside
        // PlatformPart. CreateDeviceBuffer makes a buffer only while that slot is null, so a
        // rebuild after Graphics_D3D9_BufferHandles_Release makes each handle's buffer again.
        object = nullptr;
    }
}

// 1 when the Direct3D object (the 9Ex object, the device) exists, else 0.
int D3D9Obj_IsValid();
// D3D9Obj_CreateDeviceEx reads D3D9Objects.Direct3DEx, which only this test covers. A non-null
// D3D9Objects.Direct3D does not imply that the 9Ex object exists.
int D3D9Obj_IsExValid();
// This tests only that the device pointer is set, not that the device can draw; a device that is
// set but lost passes it, and D3D9Dev_TestCooperativeLevel reports that case. The two buffer
// creators in the call layer make this test themselves and answer -1 without a device.
int D3D9Dev_IsValid();
// 1 when the device is lost or waits for a reset (anything but D3D_OK), else 0.
int D3D9Dev_TestCooperativeLevel();

// Adjusts a multisample type and quality to what the adapter offers for a format (and for a
// 16-bit depth surface beside it), windowed. A refused type is lowered until it is accepted or
// 0; with exact set a refusal returns -1 with quality 0 instead. A type that survives gets a
// quality below both level counts. A level count of 0 counts as a refusal.
int D3D9Obj_CheckMultiSample(D3DFORMAT format, D3DMULTISAMPLE_TYPE *type, DWORD *quality, int exact);

}  // namespace Nimbal
