// The movie layer's platform half: the platform players, which take what the Theora player
// declines when it is a container they play (Media Foundation first, then DirectShow, unless
// Media Foundation has calls stuck), the temporary copies they read archived files from, and the
// Theora player's Direct3D 9 YUV surface.
#include "NmMovieWin.h"

#include <d3d9.h>

#include <cstring>
#include <cwchar>
#include <new>

#include "NmFile.h"
#include "NmFilePlatform.h"
#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "NmGraphicsD3D9Call.h"
#include "NmHandle.h"
#include "NmMemory.h"
#include "NmMovie.h"
#include "NmMoviePlatform.h"
#include "NmMovieWinMFStart.h"
#include "NmPlatformCall.h"
#include "NmUseCLibOggTheora.h"

namespace Nimbal {

namespace {

constexpr size_t kCopyPiece = 1 << 20;

}  // namespace

int Movie_Open_Win(MOVIE_HANDLE_DATA *m, const wchar_t *path, int *width, int *height, int noSound, int async)
{
    if (!Movie_FileIsPlatformContainer_Win(path))
        return -1;
    auto *p = static_cast<MOVIE_PLATFORM_DATA *>(NM_CALLOC(sizeof(MOVIE_PLATFORM_DATA)));
    if (p == nullptr)
        return -1;
    p->LastSampleTime = -1;
    p->LastSampleFrame = -1;
    p->MfSoundHandle = -1;
    m->Platform = p;
    // Media Foundation first, unless calls of it are still stuck past their bound while none of
    // DirectShow's are: a few such calls take every worker it answers opens with, and each later
    // open of it would only wait for its bound. It still gets what DirectShow does not open.
    const bool directShowFirst =
        PlatformCall_StuckCountOf(kMoviePlatformMF) > 0 && PlatformCall_StuckCountOf(kMoviePlatformDShow) == 0;
    for (int turn = 0; turn < 2; turn++) {
        const bool mediaFoundation = (turn == 0) != directShowFirst;
        if ((mediaFoundation ? Movie_OpenMF_Win(m, path, width, height, noSound, async)
                             : Movie_OpenDShow_Win(m, path, width, height, async)) == 0)
            return 0;
        // A copy one player made is of no use to the other. A file that a player never returned
        // from is given to no other: the load has had its time.
        Movie_DeleteTempFile_Win(p);
        if (p->PlatformStuck)
            break;
    }
    NM_FREE(p);
    m->Platform = nullptr;
    return -1;
}

int Movie_Update_Win(MOVIE_HANDLE_DATA *m)
{
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    if (p == nullptr)
        return -1;
    if (p->SourceReader != nullptr)
        Movie_UpdateMF_Win(m);
    if (p->GraphBuilder != nullptr)
        Movie_UpdateDShow_Win(m);
    return 0;
}

int Movie_Pause_Win(MOVIE_HANDLE_DATA *m)
{
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    if (p != nullptr && p->SourceReader != nullptr)
        return Movie_PauseMF_Win(m);
    if (p == nullptr || p->MediaControl == nullptr)
        return -1;
    p->MediaControl->Pause();
    return 0;
}

int Movie_Play_Win(MOVIE_HANDLE_DATA *m, int)
{
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    if (p != nullptr && p->SourceReader != nullptr)
        return Movie_PlayMF_Win(m);
    if (p != nullptr && p->MediaControl != nullptr)
        p->MediaControl->Run();
    return 0;
}

int Movie_TerminateHandle_Win(MOVIE_HANDLE_DATA *m)
{
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    if (p == nullptr)
        return 0;
    WinApi_EnsureLoaded();
    if (p->MfSoundHandle >= 0)
        Handle_Delete(p->MfSoundHandle, 0, 0);
    p->MfSoundHandle = -1;
    Movie_ReleaseMF_Win(p);
    if (p->MediaControl != nullptr)
        p->MediaControl->Stop();
    Movie_ReleaseDShow_Win(p);
    // The copy goes last: the sound track and the readers keep it open until released, and an
    // open file is not deleted.
    Movie_DeleteTempFile_Win(p);
    // The frame image pointed into the renderer or the reader's image, which are gone.
    m->FrameImage.Pixels = nullptr;
    m->CurrentImage = nullptr;
    NM_FREE(p);
    m->Platform = nullptr;
    return 0;
}

// Movies and sound decoders still open release their readers after this: Media Foundation
// shuts down when the last of them goes.
int Movie_Terminate_Win()
{
    MediaFoundation_Shutdown_Win();
    return 0;
}

void Movie_SetFilePath_Win(MOVIE_PLATFORM_DATA *p, const wchar_t *path)
{
    std::wcsncpy(p->FilePath, path, kMoviePathUnits - 1);
    p->FilePath[kMoviePathUnits - 1] = 0;
    for (wchar_t *c = p->FilePath; *c != 0; c++)
        if (*c == L'/')
            *c = L'\\';
}

int Movie_CopyToTempFile_Win(MOVIE_PLATFORM_DATA *p, const wchar_t *path, void *stream, int)
{
    wchar_t base[128], ext[128];
    ext[0] = 0;
    File_SplitNameAndExt(path, base, sizeof base, ext, sizeof ext);
    File_Stream_Seek(stream, 0, SEEK_END);
    const int64_t size = File_Stream_Tell(stream);
    File_Stream_Seek(stream, 0, SEEK_SET);
    // Pieces of at most 1 MiB; a smaller file needs no larger buffer than itself.
    const size_t bufferSize = size < int64_t(kCopyPiece) ? size_t(size > 0 ? size : 1) : kCopyPiece;
    auto *buffer = static_cast<uint8_t *>(NM_ALLOC(bufferSize));
    if (size < 0 || buffer == nullptr) {
        File_Stream_Close(stream);
        if (buffer != nullptr)
            NM_FREE(buffer);
        return -1;
    }
    void *file = File_CreateTempFile_Win(p->FilePath, sizeof p->FilePath, ext[0] != 0 ? ext : nullptr);
    if (file == nullptr) {
        File_Stream_Close(stream);
        NM_FREE(buffer);
        return -1;
    }
    p->TempFileMade = 1;
    bool whole = true;
    for (int64_t copied = 0; copied < size && whole;) {
        const size_t piece = size_t(size - copied < int64_t(kCopyPiece) ? size - copied : int64_t(kCopyPiece));
        DWORD written = 0;
        whole = File_Stream_Read(buffer, 1, piece, stream) == piece &&
                WinApi.WriteFile(file, buffer, DWORD(piece), &written, nullptr) && written == piece;
        copied += int64_t(piece);
    }
    File_Stream_Close(stream);
    WinApi.CloseHandle(file);
    NM_FREE(buffer);
    if (!whole) {
        Movie_DeleteTempFile_Win(p);
        return -1;
    }
    return 0;
}

void Movie_DeleteTempFile_Win(MOVIE_PLATFORM_DATA *p)
{
    if (p->TempFileMade)
        DeleteFileW_Compat(p->FilePath);
    p->TempFileMade = 0;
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
