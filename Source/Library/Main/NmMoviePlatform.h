// What the movie layer needs from its platform half: the platform players (which take a movie
// the Theora player declines) and the Direct3D 9 YUV surface of a Theora movie.
#pragma once

#include <cstdint>

namespace Nimbal {

struct MOVIE_HANDLE_DATA;
struct THEORA_DECODER;
struct THEORA_FRAME_STOCK;

// Platform players.
int Movie_Open_Win(MOVIE_HANDLE_DATA *movie, const wchar_t *path, int *width, int *height, int noSound,
                   int async);
int Movie_Update_Win(MOVIE_HANDLE_DATA *movie);
int Movie_Pause_Win(MOVIE_HANDLE_DATA *movie);
int Movie_Play_Win(MOVIE_HANDLE_DATA *movie, int playType);
int Movie_TerminateHandle_Win(MOVIE_HANDLE_DATA *movie);
int Movie_Terminate_Win();
// 1 when a platform movie's frames bring their own alpha (a 32-bit DirectShow frame kept as
// A8R8G8B8 under the platform-alpha setting), else 0.
int Movie_PlatformAlphaMode_Win(const MOVIE_HANDLE_DATA *movie);

// The Theora player's surface, reached only while Direct3D 9 is the active back end.
int TheoraMovie_ReleaseSurface_Win(THEORA_DECODER *decoder);
int TheoraMovie_ClearSurfaceState_Win(THEORA_DECODER *decoder);
int TheoraMovie_UploadSurface_Win(THEORA_DECODER *decoder, const THEORA_FRAME_STOCK *stock, int asyncThread);

// The Theora player's hand-over between the caller's thread and the decode thread: a side that
// changed something the other waits for raises its count (ThreadNews or CallerNews) and wakes
// the other, which waits for the count to move instead of sleeping a fixed time.
void TheoraMovie_WakeInit_Win(THEORA_DECODER *decoder);
void TheoraMovie_WakeDelete_Win(THEORA_DECODER *decoder);
// Wakes every waiter; called after the count was raised, without the decoder's Lock.
void TheoraMovie_Wake_Win(THEORA_DECODER *decoder);
// Returns once *news differs from seen or after ms milliseconds, whichever comes first (it may
// also return early); called without the decoder's Lock.
void TheoraMovie_AwaitNews_Win(THEORA_DECODER *decoder, const uint32_t *news, uint32_t seen, int ms);

}  // namespace Nimbal
