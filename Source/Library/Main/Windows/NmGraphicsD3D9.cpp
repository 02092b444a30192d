#include "NmGraphicsD3D9.h"

namespace Nimbal {

// The renderer itself is not built yet: every operation gives its no-renderer result.
const GRAPHICS_BACKEND_TABLE Graphics_D3D9_BackendTable = {};

}  // namespace Nimbal
