// Direct3D 9 call layer: the plain wrappers, the queued twins and their runners, generated
// from the lists of NmGraphicsD3D9Call.h.
#include "NmGraphicsD3D9.h"


namespace Nimbal {

namespace {

// The buffer creators answer 0 or -1, not the HRESULT, and test the device themselves.
int D3D9_CreateIndexBufferNow(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9 **buffer)
{
    if (!D3D9Dev_IsValid())
        return -1;
    return D3D9Objects.Device->CreateIndexBuffer(length, usage, format, pool, buffer, nullptr) == D3D_OK ? 0 : -1;
}

int D3D9_CreateVertexBufferNow(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9 **buffer)
{
    if (!D3D9Dev_IsValid())
        return -1;
    return D3D9Objects.Device->CreateVertexBuffer(length, usage, fvf, pool, buffer, nullptr) == D3D_OK ? 0 : -1;
}

}  // namespace

#define NM_D3D9_DEFINE_PLAIN(Result, Name, Params, Call) \
    Result Name Params                                   \
    {                                                    \
        return Call;                                     \
    }
NM_D3D9_PLAIN_CALLS(NM_D3D9_DEFINE_PLAIN)
#undef NM_D3D9_DEFINE_PLAIN

NM_D3D9_QUEUED_CALLS(NM_D3D9_DEFINE_QUEUED)

int D3D9Obj_IsValid()
{
    return D3D9Objects.Direct3D != nullptr ? 1 : 0;
}

int D3D9Obj_IsExValid()
{
    return D3D9Objects.Direct3DEx != nullptr ? 1 : 0;
}

int D3D9Dev_IsValid()
{
    return D3D9Objects.Device != nullptr ? 1 : 0;
}

int D3D9Dev_TestCooperativeLevel()
{
    return D3D9Objects.Device->TestCooperativeLevel() != D3D_OK ? 1 : 0;
}

int D3D9Obj_CheckMultiSample(D3DFORMAT format, D3DMULTISAMPLE_TYPE *type, DWORD *quality, int exact)
{
    if (!D3D9Obj_IsValid()) {
        *type = D3DMULTISAMPLE_NONE;
        *quality = 0;
        return -1;
    }
    // The type accepted for a format, lowered after each refusal; the device always presents
    // into a window, so every check is a windowed one.
    auto accept = [&](D3DFORMAT checked, DWORD *levels) {
        for (;;) {
            if (*type == D3DMULTISAMPLE_NONE)
                return true;
            *levels = 0;
            if (D3D9Obj_CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, checked, TRUE, *type, levels) == D3D_OK &&
                *levels > 0)
                return true;
            if (exact)
                return false;
            *type = D3DMULTISAMPLE_TYPE(*type - 1);
        }
    };
    DWORD colorLevels = 0, depthLevels = 0;
    for (;;) {
        if (!accept(format, &colorLevels)) {
            *quality = 0;
            return -1;
        }
        if (*type == D3DMULTISAMPLE_NONE) {
            *quality = 0;
            return 0;
        }
        const D3DMULTISAMPLE_TYPE colorType = *type;
        if (!accept(D3DFMT_D16, &depthLevels)) {
            *quality = 0;
            return -1;
        }
        // A type the depth check lowered needs the colour format's level count for that
        // type, or the quality could exceed what the colour surface takes.
        if (*type == colorType)
            break;
    }
    const DWORD levels = colorLevels < depthLevels ? colorLevels : depthLevels;
    if (*quality > levels - 1)
        *quality = levels - 1;
    return 0;
}

}  // namespace Nimbal
