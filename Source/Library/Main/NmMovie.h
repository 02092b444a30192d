// Movie playback: movie handles (type 6), opening through the engine's Theora player (then
// the platform players), the clock that brings a movie to the frame due now, and pausing and
// resuming every movie with the application's activation.
#pragma once

#include <cstdint>

#include "NmBaseImage.h"
#include "NmHandle.h"

namespace Nimbal {

struct THEORA_DECODER;

// The movie-open settings a graph load carries.
struct MOVIE_OPEN_PARAM
{
    int SideBySideAlpha;  // the right half of each frame is the alpha of the left half
    int PlatformAlpha;    // a 32-bit platform frame keeps its fourth byte as alpha
    int RgbMode;          // frames are always converted to XRGB on the CPU, never drawn from planes
};

struct MOVIE_HANDLE_DATA;
using MOVIE_UPDATE_CALLBACK = int (*)(MOVIE_HANDLE_DATA *movie, intptr_t data);

// PlayType bits.
constexpr int kMoviePlayBack = 1;
constexpr int kMoviePlayLoopBit = 2;

struct MOVIE_HANDLE_DATA
{
    HANDLE_HEADER Header;
    int32_t GraphHandle;
    int32_t PlayType;                 // 1 at open; the bit of value 2 loops
    int32_t UseTheora;
    THEORA_DECODER *TheoraDecoder;
    int64_t ClockBase;                // microsecond counter at the last clock step
    int64_t PlayTime;                 // play position in microseconds
    int32_t TotalTime;                // milliseconds
    int32_t FrameCount;
    void *Stream;
    int32_t StreamIsMemory;
    double FrameRate;
    int32_t SoundLongerThanMovie;
    int32_t FrameTransferred;
    int32_t SoundHandle;              // -1 when none
    int32_t SoundTotalTime;           // milliseconds
    double Speed;
    int64_t LastFrameChangeTime;
    int32_t Width, Height;
    int32_t SideBySideAlpha, PlatformAlpha, RgbMode;
    int32_t Playing;                  // playback is wanted
    int32_t Paused;                   // the movie does not advance
    BASEIMG FrameImage;               // the platform player's current frame
    int32_t FrameImageBorrowed;       // FrameImage's pixels belong to the platform player
    BASEIMG *CurrentImage;            // the Theora base image or FrameImage
    int32_t YGraph, UVGraph;          // the platform player's plane graphs; -1 when none
    MOVIE_UPDATE_CALLBACK UpdateCallback;
    intptr_t UpdateCallbackData;
    void *Platform;                   // the platform player's own record; null for Theora movies
};

int Movie_Initialize();
int Movie_Terminate();
int Movie_PauseAll();
int Movie_ResumeAll();
// Releases the device surface a movie draws into, before the graphics device goes.
int Movie_ReleaseSurface(int movie);

int Movie_InitOpenParam(MOVIE_OPEN_PARAM *param);
// Advances a movie to the frame due now and refreshes its graph.
int Movie_Update(int movie, int flag);
// The movie handle, or -1; width and height (either may be null) receive the picture size.
int Movie_OpenWithParam(int graph, const MOVIE_OPEN_PARAM *param, const wchar_t *fileName, const void *fileImage,
                        long long fileSize, int *width, int *height, int movieFlag, int noSound, int async);
MOVIE_HANDLE_DATA *Movie_GetHandleData(int movie);
int Movie_SetUpdateCallback(int movie, MOVIE_UPDATE_CALLBACK callback, intptr_t data);
// Starts playback from the current frame, looping when loop is 1.
int Movie_Play(int movie, int loop);

// 1 when the movie's graph is refreshed from Y and UV plane graphs through the renderer's YUV
// filter, 0 when from a CPU image.
int Movie_DrawsFromPlanes(const MOVIE_HANDLE_DATA *movie);
// A plane graph of 8-bit channels (1: Y; 2: U, V pairs), made when *slot is -1 and linked to it
// so that it reads -1 again once the graph is deleted; the handle or -1.
int Movie_PlaneGraph(int *slot, int channels, int width, int height, int asyncThread);
// Copies a plane (1 channel: Y; 2: U, V pairs) into a plane graph. The renderer's YUV filter
// converts full-range samples; studioRange 1 spreads luma 16-235 and chroma 16-240 over that
// range first, for players whose CPU conversion reads studio range. 0 or -1.
int Movie_BlitPlaneToGraph(int graph, int channels, int width, int height, int pitch, const uint8_t *pixels,
                           int studioRange, int asyncThread);

// The microsecond clock the movies run on; null restores GetMicroCount.
using MovieClockFunction = int64_t (*)();
void Movie_SetClock(MovieClockFunction clock);

}  // namespace Nimbal
