// Direct3D 9 renderer: its side of the renderer interface.
#pragma once

#include "NmGraphicsBackend.h"

namespace Nimbal {

// Filled by the renderer; entries it does not provide stay null and give the interface's
// no-renderer results.
extern const GRAPHICS_BACKEND_TABLE Graphics_D3D9_BackendTable;

}  // namespace Nimbal
