// Direct3D 11 rebuild after device loss or for a new screen mode. No device is reset: the
// renderer ends completely, starts again from nothing, and the handles' device objects, the
// mask, the cached state, the graphs' pixels and the front end's draw settings are put back.
#include "NmGraphicsD3D11Target.h"

#include "NmGraphics.h"

namespace Nimbal {

int32_t D3D11RebuildFailed;

void Graphics_Backend_OnActivate_D3D11()
{
    // Nothing else would ever make the device again after a failed rebuild.
    if (!D3D11Dev_IsValid() && D3D11RebuildFailed)
        Graphics_Screen_RestoreDevice();
}

int Graphics_Backend_RebuildSystem_D3D11(int mode, int width, int height, int colorBits, int rate)
{
    // Targets come back at mip level 0, and the lighting switch is sent again with the state.
    static const GRAPHICS_REBUILD_STEPS steps = {
        Graphics_D3D11_Initialize,
        [] { Graphics_D3D11_HandleObjects_Create(); },
        [] { Graphics_D3D11_RestoreDeviceState(); },
        Graphics_D3D11_State_ReapplyAll,
        L"Direct3D11 デバイスの再作成に失敗しました\n",
        &D3D11RebuildFailed,
        0,
        0,
        1,
    };
    return Graphics_Screen_RebuildSystem(steps, mode, width, height, colorBits, rate);
}

}  // namespace Nimbal
