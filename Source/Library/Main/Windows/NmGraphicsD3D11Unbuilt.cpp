// Direct3D 11 drawing that does not exist yet: the standard shader choice and draw
// preparation, the graph textures' staging block, the shadow maps' and the mask's device
// objects. Until they do, these keep the places where the rest of the renderer calls them;
// nothing they stand for is made, so nothing needs releasing.
#include "NmGraphicsD3D11State.h"

namespace Nimbal {

void Graphics_D3D11_Shader_ApplyStandardDraw() {}

int Graphics_D3D11_Draw_PrepareStandard(int)
{
    return 0;
}

void Graphics_D3D11_Texture_ReleaseCommonBuffer() {}

int Graphics_Backend_CreateShadowMap_D3D11(SHADOWMAP_DATA *, int)
{
    return -1;
}

int Graphics_Backend_ReleaseShadowMap_D3D11(SHADOWMAP_DATA *)
{
    return 0;
}

void Graphics_D3D11_Mask_DrawTarget(ID3D11Texture2D **texture, ID3D11RenderTargetView **view)
{
    *texture = nullptr;
    *view = nullptr;
}

}  // namespace Nimbal
