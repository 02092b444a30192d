// Direct3D 9 built-in shaders and vertex declarations. Until the shader code store exists the
// renderer draws with the fixed-function path.
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"

namespace Nimbal {

int ProgrammableShaderUse = 0;

int Graphics_D3D9_BuiltinShaders_Setup()
{
    ProgrammableShaderUse = 0;
    return 0;
}

int Graphics_D3D9_BuiltinShaders_Release()
{
    return 0;
}

int Graphics_D3D9_VertexDecls_Build()
{
    return 0;
}

int Graphics_D3D9_VertexDecls_Release()
{
    return 0;
}

// Until the vertex declarations exist every vertex type is made current by its fixed vertex
// format; the types the 2D batch and the caller vertex lists use are the ones listed.
int Graphics_D3D9_SetVertexType(int type)
{
    static const DWORD kFormats[] = {
        D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1,                     // 0 caller screen vertices
        D3DFVF_XYZRHW | D3DFVF_DIFFUSE,                                   // 1
        D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1,                     // 2
        D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2,   // 3
        D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1,                     // 4
        D3DFVF_XYZ | D3DFVF_DIFFUSE,                                      // 5
        D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1,                        // 6
    };
    if (type < 0 || type >= int(sizeof(kFormats) / sizeof(kFormats[0])))
        return -1;
    if (D3D9State.FVF == kFormats[type] && D3D9State.VertexDeclaration == nullptr && !D3D9State.ForceReapply)
        return 0;
    return Graphics_D3D9_State_SetFVF(kFormats[type]);
}

// The program's shader objects are made by the shader renderer, which is not there yet: no
// handle names a shader the device could bind.
int Graphics_D3D9_State_SetVertexShaderByHandle(int handle)
{
    (void)handle;
    return -1;
}

int Graphics_D3D9_State_SetPixelShaderByHandle(int handle)
{
    (void)handle;
    return -1;
}

int Graphics_D3D9_ShaderStore_Close()
{
    return 0;
}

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

}  // namespace Nimbal
