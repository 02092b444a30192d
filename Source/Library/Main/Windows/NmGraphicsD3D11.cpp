// Direct3D 11 renderer: its side of the renderer interface.
#include "NmGraphicsD3D11.h"

namespace Nimbal {

namespace {

#define NM_BACKEND_SUFFIX D3D11

// The renderer's start-up and drawing are not built yet: every entry gives the interface's
// no-renderer result, so graphics start-up goes on to Direct3D 9. Entries move to the
// renderer's own functions as they are built, the others then listed one by one.
#define NM_D3D11_NOT_PROVIDED(Result, Stem, Params, Args, None) NM_BACKEND_NOT_PROVIDED(Stem)
NM_GRAPHICS_BACKEND_OPS(NM_D3D11_NOT_PROVIDED)
NM_GRAPHICS_BACKEND_SPECIAL(NM_D3D11_NOT_PROVIDED)
#undef NM_D3D11_NOT_PROVIDED

GRAPHICS_BACKEND_TABLE MakeTable()
{
    GRAPHICS_BACKEND_TABLE table = {};
    NM_GRAPHICS_BACKEND_FILL(table);
    return table;
}

#undef NM_BACKEND_SUFFIX

}  // namespace

const GRAPHICS_BACKEND_TABLE Graphics_D3D11_BackendTable = MakeTable();

}  // namespace Nimbal
