// The platform players' own record of a movie (MOVIE_HANDLE_DATA::Platform): the DirectShow
// graph around the engine's renderer, the Media Foundation source reader, and what both share.
#pragma once

// The system layer's header comes before any other system header (it picks their order).
#include "NmWinAPI.h"

#include "NmUseCStrmBaseFilter.h"

#include <cstddef>
#include <cstdint>

#include "NmMovie.h"

namespace Nimbal {

class N_SoundConvertMFByteStream;
struct DISK_FILE;

constexpr int kMoviePathUnits = 1536;
// A frame time when the source gives none: a sixtieth of a second in 100 ns units.
constexpr int64_t kMovieDefaultFrameTime = 166666;

struct MOVIE_PLATFORM_DATA
{
    // DirectShow
    IGraphBuilder *GraphBuilder;
    IMediaControl *MediaControl;
    IMediaSeeking *MediaSeeking;
    IBasicAudio *BasicAudio;
    N_CMovieRender *Renderer;         // the movie's own reference
    int64_t StopTime;                 // 100 ns
    int64_t StopFrame;
    int64_t FrameTime;                // 100 ns per frame
    // Shared
    int32_t TempFileMade;
    int32_t PlatformStuck;            // a platform call at open did not return within its bound
    wchar_t FilePath[kMoviePathUnits];
    // Media Foundation
    IMFSourceReader *SourceReader;
    N_SoundConvertMFByteStream *MfByteStream;  // what the reader reads: the file at FilePath
    DISK_FILE *MfFile;
    IMFMediaType *ReaderMediaType;
    IMFMediaType *OutputMediaType;
    uint32_t VideoWidth, VideoHeight;
    uint32_t FrameRateNum, FrameRateDen;
    uint32_t PixelAspectNum, PixelAspectDen;
    int64_t LastSampleTime;           // 100 ns; -1 when none
    int32_t LastSampleFrame;          // -1 when none
    int64_t Duration;                 // 100 ns
    int32_t MfFrameCount;
    int32_t WantedFrame;
    int64_t MfClockBase, MfPlayTime;  // microseconds
    int32_t MfSoundHandle;            // -1 when none
    double MfSpeed;
    uint8_t *XrgbBuffer, *YPlane, *UVPlane;
    int32_t YPlaneWidth, YPlaneHeight, YPlanePitch;
    int32_t UVPlaneWidth, UVPlaneHeight, UVPlanePitch;
    int32_t XrgbReady, PlanesReady;
    int32_t MfPositionSet;            // a new position not yet followed by a read
    int32_t FullRange;                // 1 when the reader's type gives values from 0 to 255
    int32_t MfBoundReads;             // reads at open, each under the platform decoder bound
};

inline MOVIE_PLATFORM_DATA *MoviePlatform(MOVIE_HANDLE_DATA *movie)
{
    return static_cast<MOVIE_PLATFORM_DATA *>(movie->Platform);
}

// Whether a file's first bytes (bytes of them) are a container the platform players play: RIFF
// AVI, ISO media and QuickTime, ASF, Ogg, Matroska and WebM, MPEG program, video and transport
// streams. Movie_Open_Win gives them nothing else.
constexpr size_t kMovieContainerHeadBytes = 256;
bool Movie_IsPlatformContainer_Win(const uint8_t *head, size_t bytes);
// The same of the file at path, read through the engine's file functions; false when it cannot
// be read.
bool Movie_FileIsPlatformContainer_Win(const wchar_t *path);

// What the names of each player's bounded platform calls begin with.
constexpr wchar_t kMoviePlatformMF[] = L"Media Foundation";
constexpr wchar_t kMoviePlatformDShow[] = L"DirectShow";

// The two roads Movie_Open_Win takes: in this order, unless calls of the first are still stuck.
int Movie_OpenMF_Win(MOVIE_HANDLE_DATA *movie, const wchar_t *path, int *width, int *height, int noSound, int async);
int Movie_OpenDShow_Win(MOVIE_HANDLE_DATA *movie, const wchar_t *path, int *width, int *height, int async);
int Movie_UpdateDShow_Win(MOVIE_HANDLE_DATA *movie);
// Releases the DirectShow objects (and the renderer reference) of a movie.
void Movie_ReleaseDShow_Win(MOVIE_PLATFORM_DATA *p);

// Media Foundation: the frame read (0 or -1; the images by the two flags), the seek (-1 at or
// beyond the last frame), the platform operations' branches, and the release of the reader,
// its types and images.
int Movie_ReadMFFrame_Win(MOVIE_HANDLE_DATA *movie, int wantXrgb, int wantPlanes, int async);
int Movie_SeekToFrame_Win(MOVIE_HANDLE_DATA *movie, int frame);
int Movie_UpdateMF_Win(MOVIE_HANDLE_DATA *movie);
int Movie_PauseMF_Win(MOVIE_HANDLE_DATA *movie);
int Movie_PlayMF_Win(MOVIE_HANDLE_DATA *movie);
void Movie_ReleaseMF_Win(MOVIE_PLATFORM_DATA *p);

// How a decoder padded the planes of a 4:2:0 sample: the Y plane, then U and V planes alike.
struct MOVIE_MF_PLANE_LAYOUT
{
    int Candidate;  // 1 to 5, the largest padding first; 6 rows starting on four bytes
    uint32_t YPitch, YRows, UVPitch, UVRows;
};
// The first padding whose planes fit in length bytes: its number, or 0 when none does. Where
// that padding leaves bytes over and rows starting on four bytes fill the buffer exactly, those
// rows (number 6).
int MovieMF_FindPlaneLayout(uint32_t width, uint32_t height, uint64_t length, MOVIE_MF_PLANE_LAYOUT *layout);
// The planes of rows `pitch` bytes apart (the chroma rows half that), the first row padding that
// fits in length bytes: its number, or 0 for none or a pitch narrower than the picture.
int MovieMF_PlaneLayoutForPitch(uint32_t width, uint32_t height, uint32_t pitch, uint64_t length,
                                MOVIE_MF_PLANE_LAYOUT *layout);
// The frame due after playTime microseconds and the frame of a sample's time stamp (100 ns),
// both by the rate's fixed-point terms.
uint32_t MovieMF_DueFrame(int64_t playTime, uint32_t rateNum, uint32_t rateDen);
int32_t MovieMF_SampleFrame(int64_t stamp, int64_t frameTime, uint32_t rateNum, uint32_t rateDen);
// The planes and the frame image for VideoWidth x VideoHeight: 0, or -1 for a size no frame
// image holds or a failed allocation.
int MovieMF_SetupImages(MOVIE_HANDLE_DATA *movie);
// The planes converted into the frame image, in full range when FullRange says so, else studio.
void MovieMF_PlanesToXrgb(MOVIE_HANDLE_DATA *movie);

// The path the platform reads: bounded, with each '/' turned into a backslash.
void Movie_SetFilePath_Win(MOVIE_PLATFORM_DATA *p, const wchar_t *path);

// A copy of a file that only the engine's file functions reach, for a platform reader: a temporary
// file keeping the extension, written whole or not at all (a short read or write deletes it). The
// copy's path goes to p->FilePath and TempFileMade is set. 0 or -1.
int Movie_CopyToTempFile_Win(MOVIE_PLATFORM_DATA *p, const wchar_t *path, void *stream, int async);
void Movie_DeleteTempFile_Win(MOVIE_PLATFORM_DATA *p);

// The colour format of a renderer frame by its subtype index (RGB32 keeps alpha with platformAlpha).
void Movie_RendererColorFormat_Win(const N_CMovieRender *renderer, int platformAlpha, COLORFORMAT *format);

}  // namespace Nimbal
