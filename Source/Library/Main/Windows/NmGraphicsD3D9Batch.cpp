// Direct3D 9 vertex batch and scenes. Nothing is batched yet: the scene is opened on demand.
#include "NmGraphicsD3D9.h"

namespace Nimbal {

int D3D9InScene = 0;

int Graphics_D3D9_Scene_Begin()
{
    if (!D3D9Dev_IsValid())
        return -1;
    if (D3D9InScene)
        return 0;
    if (D3D9Dev_BeginScene() != D3D_OK)
        return -1;
    D3D9InScene = 1;
    return 0;
}

int Graphics_Backend_FlushVertices_D3D9(int queue)
{
    (void)queue;
    return 0;
}

int Graphics_D3D9_CreateFullBrightnessVolume()
{
    return 0;
}

}  // namespace Nimbal
