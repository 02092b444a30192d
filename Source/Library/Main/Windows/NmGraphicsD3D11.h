// Direct3D 11 renderer: the calls the window's activation makes.
#pragma once

namespace Nimbal {

int Graphics_D3D11_SetFullscreenState(int flag);
int D3D11Dev_IsValid();

}  // namespace Nimbal
