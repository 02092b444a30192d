// Direct3D 11 objects that do not exist yet: the mask's. Until they do, this keeps the place
// where the rest of the renderer calls it; nothing it stands for is made, so nothing needs
// releasing.
#include "NmGraphicsD3D11State.h"

namespace Nimbal {

void Graphics_D3D11_Mask_DrawTarget(ID3D11Texture2D **texture, ID3D11RenderTargetView **view)
{
    *texture = nullptr;
    *view = nullptr;
}

}  // namespace Nimbal
