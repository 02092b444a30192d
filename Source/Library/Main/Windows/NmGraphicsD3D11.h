// Direct3D 11 renderer: its side of the renderer interface and the calls the window's
// activation makes.
#pragma once

#include "NmGraphicsBackend.h"

namespace Nimbal {

extern const GRAPHICS_BACKEND_TABLE Graphics_D3D11_BackendTable;

int Graphics_D3D11_SetFullscreenState(int flag);
int D3D11Dev_IsValid();

}  // namespace Nimbal
