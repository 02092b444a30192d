#include "NmGraphicsD3D11.h"

namespace Nimbal {

// The renderer's start-up and drawing are not built yet: every operation gives its no-renderer
// result, so graphics start-up goes on to Direct3D 9.
const GRAPHICS_BACKEND_TABLE Graphics_D3D11_BackendTable = {};

}  // namespace Nimbal
