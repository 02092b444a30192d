// The movie layer's platform half: the platform players, which take what the Theora player
// declines (none is built yet, so each answers -1), and the Theora player's Direct3D 9 YUV
// surface.
#include <d3d9.h>

#include "NmGraphicsBackend.h"
#include "NmGraphicsD3D9Call.h"
#include "NmMovie.h"
#include "NmMoviePlatform.h"
#include "NmUseCLibOggTheora.h"

namespace Nimbal {

int Movie_Open_Win(MOVIE_HANDLE_DATA *, const wchar_t *, int *, int *, int, int)
{
    return -1;
}

int Movie_Update_Win(MOVIE_HANDLE_DATA *)
{
    return -1;
}

int Movie_Pause_Win(MOVIE_HANDLE_DATA *)
{
    return -1;
}

int Movie_Play_Win(MOVIE_HANDLE_DATA *, int)
{
    return -1;
}

// Nothing platform-side is held yet.
int Movie_TerminateHandle_Win(MOVIE_HANDLE_DATA *)
{
    return 0;
}

int Movie_Terminate_Win()
{
    return 0;
}

// ---- The Theora player's surface -----------------------------------------------------------

namespace {

int ReleaseSurfaceD3D9(THEORA_DECODER *d)
{
    d->SurfaceLost = 0;
    auto **slot = reinterpret_cast<IDirect3DSurface9 **>(d->SurfaceSlot);
    if (slot != nullptr && *slot != nullptr) {
        (*slot)->Release();
        *slot = nullptr;
    }
    return 0;
}

int UploadSurfaceD3D9(THEORA_DECODER *d, const THEORA_FRAME_STOCK *stock, int asyncThread)
{
    D3DLOCKED_RECT locked = {};
    int tries = 0;
    for (;;) {
        auto *surface = static_cast<IDirect3DSurface9 *>(d->Surface);
        if (d->SurfaceUsable && !d->SurfaceLost && surface != nullptr &&
            D3D9Surf_LockRectAsync(surface, &locked, nullptr, 0, asyncThread) == 0)
            break;
        TheoraMovie_ResetSurface(d, asyncThread);
        if (++tries == 3)
            return 0;
    }
    TheoraMovie_WriteSurface(stock, d->SurfaceFourCC, static_cast<uint8_t *>(locked.pBits), locked.Pitch);
    D3D9Surf_UnlockRectAsync(static_cast<IDirect3DSurface9 *>(d->Surface), asyncThread);
    d->SurfaceValid = 1;
    return 0;
}

}  // namespace

int TheoraMovie_ReleaseSurface_Win(THEORA_DECODER *d)
{
    return ActiveGraphicsBackend == GRAPHICS_BACKEND_D3D9 ? ReleaseSurfaceD3D9(d) : 0;
}

int TheoraMovie_ClearSurfaceState_Win(THEORA_DECODER *d)
{
    if (ActiveGraphicsBackend == GRAPHICS_BACKEND_D3D9 || ActiveGraphicsBackend == GRAPHICS_BACKEND_D3D11) {
        d->SurfaceFourCC = 0;
        d->SurfaceUsable = 0;
    }
    return 0;
}

int TheoraMovie_UploadSurface_Win(THEORA_DECODER *d, const THEORA_FRAME_STOCK *stock, int asyncThread)
{
    return ActiveGraphicsBackend == GRAPHICS_BACKEND_D3D9 ? UploadSurfaceD3D9(d, stock, asyncThread) : 0;
}

}  // namespace Nimbal
