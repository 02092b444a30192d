// Movie handles and the movie front end: opening (the Theora player first, then the platform
// players), the Theora clock with its loop and end rules, and pausing and resuming every movie
// with the application's activation.
#include "NmMovie.h"

#include <limits>

#include "NmCRuntime.h"
#include "NmCommon.h"
#include "NmFile.h"
#include "NmLog.h"
#include "NmMoviePlatform.h"
#include "NmSound.h"
#include "NmTimer.h"
#include "NmUseCLibOggTheora.h"
#include "Nimbal.h"

namespace Nimbal {

namespace {

constexpr int kMovieMaxHandles = 100;
constexpr int kMovieFrameStocks = 20;

struct MOVIE_STATE
{
    int Running;
    MOVIE_OPEN_PARAM OpenSettings;  // what Movie_InitOpenParam hands out; all 0
    MovieClockFunction Clock;
};

MOVIE_STATE MovieState;

int64_t Now()
{
    return MovieState.Clock != nullptr ? MovieState.Clock() : GetMicroCount();
}

// The movie of a handle after its asynchronous load, or null.
MOVIE_HANDLE_DATA *LookupMovie(int movie)
{
    if (Handle_Lookup(HandleTypeTable[HANDLE_TYPE_MOVIE], movie) == nullptr)
        return nullptr;
    if (Handle_FinishASyncLoad(movie) != 0)
        return nullptr;
    return reinterpret_cast<MOVIE_HANDLE_DATA *>(Handle_Lookup(HandleTypeTable[HANDLE_TYPE_MOVIE], movie));
}

// A double truncated toward zero, the ends of the range clamped (a stream's odd frame rate
// must not make the conversion undefined).
template <typename T>
T TruncClamped(double value)
{
    constexpr double low = double(std::numeric_limits<T>::min()), high = double(std::numeric_limits<T>::max());
    if (value != value)
        return 0;
    if (value <= low)
        return std::numeric_limits<T>::min();
    return value >= high ? std::numeric_limits<T>::max() : T(value);
}

int32_t TruncToInt32(double value)
{
    return TruncClamped<int32_t>(value);
}

// a × b ÷ c through the 128-bit product, as the clock steps its microseconds.
uint64_t MulDiv128(uint64_t a, uint64_t b, uint64_t c)
{
    uint32_t product[4];
    UMul64To128(&a, &b, product);
    uint64_t quotient = 0;
    UDiv128By64(product, &c, &quotient);
    return quotient;
}

void CloseStream(MOVIE_HANDLE_DATA *m)
{
    if (m->Stream == nullptr)
        return;
    if (m->StreamIsMemory)
        File_MemStream_Close(m->Stream);
    else
        File_Stream_Close(m->Stream);
    m->Stream = nullptr;
}

int LoadSoundTrack(const wchar_t *path, const void *image, int64_t size, int async)
{
    SOUND_LOAD_PARAM param;
    InitSoundLoadParam(&param);
    param.KeepFlag = 1;
    param.DecoderFlags = -3;  // Ogg Vorbis alone
    param.AlternateOggReader = 1;
    if (path != nullptr) {
        param.DataType = 3;
        return LoadSoundFileWithParam(&param, path, 1, -1, 0, async);
    }
    param.DataType = 2;
    return LoadSoundFromMemImageWithParam(&param, 1, -1, image, size, 1, -1, 0, async);
}

// 0 when the Theora player took the movie; -1, with *damaged 1 when the player refused it as a
// damaged movie of its own, which no other player is then given.
int OpenTheora(MOVIE_HANDLE_DATA *m, const wchar_t *path, const void *image, int64_t size, int *width, int *height,
               int noSound, int async, int *damaged)
{
    if (path != nullptr) {
        // Not an asynchronous-read stream even on a loading thread: the decoder takes every read
        // as done when it returns, and a read still running would land in a buffer long gone.
        m->Stream = File_Stream_Open(path, 0, 1, 0);
        m->StreamIsMemory = 0;
    } else {
        m->Stream = File_MemStream_Open(image, uint64_t(size < 0 ? 0 : size));
        m->StreamIsMemory = 1;
    }
    const STREAM_OPS *ops = m->StreamIsMemory ? File_GetMemoryStreamOps() : File_GetFileStreamOps();
    THEORA_DECODER *decoder = TheoraMovie_Open(ops, m->Stream, kMovieFrameStocks, m->RgbMode, async, damaged);
    if (decoder == nullptr) {
        m->FrameTransferred = 0;
        CloseStream(m);
        return -1;
    }
    m->TheoraDecoder = decoder;
    THEORA_MOVIE_INFO info;
    TheoraMovie_GetInfo(decoder, &info);
    m->Width = info.Width;
    m->Height = info.Height;
    if (width != nullptr)
        *width = info.Width;
    if (height != nullptr)
        *height = info.Height;
    m->FrameCount = info.FrameCount;
    m->FrameRate = info.FrameRate;
    m->TotalTime = TruncToInt32(1000.0 / info.FrameRate * info.FrameCount);
    // Without a Vorbis stream there is nothing for the sound loader, whose failure would be logged.
    m->SoundHandle = noSound || !info.HasVorbisTrack ? -1 : LoadSoundTrack(path, image, size, async);
    m->SoundTotalTime = m->SoundHandle >= 0 ? GetSoundHandleTotalTime(m->SoundHandle) : -1;
    m->SoundLongerThanMovie = m->SoundTotalTime > m->TotalTime ? 1 : 0;
    m->Speed = 1.0;
    m->UseTheora = 1;
    m->CurrentImage = TheoraMovie_GetBaseImage(decoder);
    return 0;
}

// Starts playback of one movie from the start of its current frame.
void StartPlaying(MOVIE_HANDLE_DATA *m)
{
    m->Playing = 1;
    m->Paused = 0;
    if (m->PlayType == 0)
        m->PlayType = kMoviePlayBack;
    if (!m->UseTheora) {
        Movie_Play_Win(m, m->PlayType);
        return;
    }
    m->ClockBase = Now();
    m->PlayTime = TruncClamped<int64_t>(1000000.0 / m->FrameRate * TheoraMovie_GetCurrentFrame(m->TheoraDecoder));
    if (m->SoundHandle >= 0)
        PlaySoundHandle(m->SoundHandle, m->SoundLongerThanMovie ? m->PlayType : kMoviePlayBack, 0);
}

void StepTheoraClock(MOVIE_HANDLE_DATA *m)
{
    THEORA_MOVIE_INFO info;
    TheoraMovie_GetInfo(m->TheoraDecoder, &info);
    const int64_t n = info.FrameCount;
    const int64_t now = Now();
    int64_t elapsed = now - m->ClockBase;
    if (elapsed > 0 && (m->Speed < 0.999999999 || m->Speed > 1.0000000001)) {
        const int32_t s = TruncToInt32(m->Speed * 65536.0);
        elapsed = s > 0 ? int64_t(MulDiv128(uint64_t(elapsed), uint64_t(s), 65536)) : 0;
    }
    m->PlayTime += elapsed;
    m->ClockBase = now;

    const int32_t f = TruncToInt32(m->FrameRate * 65536.0);
    const uint64_t dueWide = m->PlayTime > 0 && f > 0 ? MulDiv128(uint64_t(m->PlayTime), uint64_t(f), 65536000000ull) : 0;
    int64_t due = int64_t(uint32_t(dueWide));
    const bool loop = (m->PlayType & kMoviePlayLoopBit) != 0;
    if (due >= n)
        due = loop ? due % n : n - 1;
    const int64_t cur = TheoraMovie_GetCurrentFrame(m->TheoraDecoder);
    if (due != cur) {
        int64_t step;
        if (due < cur) {
            step = n - cur + due;
            if (!m->SoundLongerThanMovie && m->SoundHandle >= 0)
                PlaySoundHandle(m->SoundHandle, kMoviePlayBack, 1);
        } else {
            step = due - cur;
        }
        TheoraMovie_AdvanceFrames(m->TheoraDecoder, int(step));
        m->LastFrameChangeTime = now;
    } else if (due == n - 1 && !loop) {
        // Without a loop the movie stays on its last frame until its sound has finished.
        if (m->SoundHandle < 0 || CheckSoundHandlePlaying(m->SoundHandle) != 1) {
            m->Playing = 0;
            m->Paused = 1;
        }
    }
}

// Runs `action` on every valid movie, each after its asynchronous load.
template <typename Action>
void ForEachMovie(Action action)
{
    HANDLE_TYPE_BLOCK &block = HandleTypeTable[HANDLE_TYPE_MOVIE];
    if (block.LiveCount == 0)
        return;
    for (int i = block.LowestIndex; i <= block.HighestIndex; i++) {
        HANDLE_HEADER *header = block.Slots[i];
        MOVIE_HANDLE_DATA *m = header != nullptr ? LookupMovie(header->Handle) : nullptr;
        if (m != nullptr)
            action(m);
    }
}

int InitHandle(HANDLE_HEADER *header)
{
    auto *m = reinterpret_cast<MOVIE_HANDLE_DATA *>(header);
    m->YGraph = -1;
    m->UVGraph = -1;
    m->SoundHandle = -1;
    return 0;
}

int TerminateHandle(HANDLE_HEADER *header)
{
    auto *m = reinterpret_cast<MOVIE_HANDLE_DATA *>(header);
    if (m->YGraph >= 0)
        Handle_Delete(m->YGraph, 0, 0);
    if (m->UVGraph >= 0)
        Handle_Delete(m->UVGraph, 0, 0);
    m->YGraph = -1;
    m->UVGraph = -1;
    Movie_TerminateHandle_Win(m);
    if (m->UseTheora) {
        TheoraMovie_Close(m->TheoraDecoder);
        CloseStream(m);
        if (m->SoundHandle >= 0)
            Handle_Delete(m->SoundHandle, 0, 0);
        m->SoundHandle = -1;
        m->TheoraDecoder = nullptr;
        m->UseTheora = 0;
    }
    if (!m->FrameImageBorrowed)
        FreeBaseImage(&m->FrameImage);
    m->FrameImage.Pixels = nullptr;
    return 0;
}

}  // namespace

void Movie_SetClock(MovieClockFunction clock)
{
    MovieState.Clock = clock;
}

int Movie_Initialize()
{
    if (MovieState.Running)
        return -1;
    if (Handle_RegisterType(HANDLE_TYPE_MOVIE, sizeof(MOVIE_HANDLE_DATA), kMovieMaxHandles, InitHandle,
                            TerminateHandle, nullptr, L"Movie") != 0)
        return -1;
    MovieState.Running = 1;
    return 0;
}

int Movie_Terminate()
{
    if (!MovieState.Running || Movie_Terminate_Win() != 0)
        return -1;
    Handle_UnregisterType(HANDLE_TYPE_MOVIE);
    MovieState.Running = 0;
    return 0;
}

int Movie_InitOpenParam(MOVIE_OPEN_PARAM *param)
{
    *param = MovieState.OpenSettings;
    return 0;
}

MOVIE_HANDLE_DATA *Movie_GetHandleData(int movie)
{
    return LookupMovie(movie);
}

int Movie_SetUpdateCallback(int movie, MOVIE_UPDATE_CALLBACK callback, intptr_t data)
{
    MOVIE_HANDLE_DATA *m = LookupMovie(movie);
    if (m == nullptr)
        return -1;
    m->UpdateCallback = callback;
    m->UpdateCallbackData = data;
    return 0;
}

int Movie_OpenWithParam(int graph, const MOVIE_OPEN_PARAM *param, const wchar_t *fileName, const void *fileImage,
                        long long fileSize, int *width, int *height, int movieFlag, int noSound, int async)
{
    (void)movieFlag;
    const int handle = Handle_Create(HANDLE_TYPE_MOVIE, async, -1);
    if (handle == -1)
        return -1;
    auto *m = reinterpret_cast<MOVIE_HANDLE_DATA *>(Handle_GetHeader(handle));
    m->GraphHandle = graph;
    m->SideBySideAlpha = param->SideBySideAlpha;
    m->PlatformAlpha = param->PlatformAlpha;
    m->RgbMode = param->RgbMode;
    int damaged = 0;
    if (OpenTheora(m, fileName, fileImage, fileSize, width, height, noSound, async, &damaged) != 0) {
        const wchar_t *line = nullptr;
        if (fileName == nullptr) {
            line = L"ムービーファイルオープン処理時に失敗しました";
        } else if (damaged || Movie_Open_Win(m, fileName, width, height, noSound, async) == -1) {
            // A movie the Theora player refused as damaged fails as the platform's refusal
            // would, without the platform: its players have been seen never to return on such files.
            line = L"ムービーファイルオープン処理時にエラーが発生しました";
        } else {
            m->Width = m->FrameImage.Width;
            m->Height = m->FrameImage.Height;
            m->CurrentImage = &m->FrameImage;
        }
        if (line != nullptr) {
            Log_AddUtf16(line);
            // Deleted before the load ends, so that no caller finds the failed movie ready in between.
            Handle_Delete(handle, async, GetASyncLoadMode());
            if (async)
                Handle_EndASyncLoad(handle);
            return -1;
        }
    }
    m->Paused = 1;
    m->Playing = 0;
    m->PlayType = kMoviePlayBack;
    if (async)
        Handle_EndASyncLoad(handle);
    return handle;
}

int Movie_Update(int movie, int flag)
{
    (void)flag;
    MOVIE_HANDLE_DATA *m = LookupMovie(movie);
    if (m == nullptr)
        return -1;
    if (!m->UseTheora) {
        Movie_Update_Win(m);
        return 0;
    }
    if (!m->Paused)
        StepTheoraClock(m);
    if (m->UpdateCallback != nullptr)
        m->UpdateCallback(m, m->UpdateCallbackData);
    return 0;
}

int Movie_Play(int movie, int loop)
{
    MOVIE_HANDLE_DATA *m = LookupMovie(movie);
    if (m == nullptr)
        return -1;
    m->PlayType = kMoviePlayBack | (loop ? kMoviePlayLoopBit : 0);
    StartPlaying(m);
    return 0;
}

int Movie_PauseAll()
{
    if (!MovieState.Running)
        return -1;
    ForEachMovie([](MOVIE_HANDLE_DATA *m) {
        if (m->Paused)
            return;
        if (m->UseTheora) {
            if (m->SoundHandle >= 0)
                StopSoundHandle(m->SoundHandle, 0);
            Movie_Update(m->Header.Handle, 0);
            m->Paused = 1;
        } else if (Movie_Pause_Win(m) >= 0) {
            m->Paused = 1;
        }
    });
    return 0;
}

int Movie_ResumeAll()
{
    if (!MovieState.Running)
        return -1;
    ForEachMovie([](MOVIE_HANDLE_DATA *m) {
        if (m->Paused && m->Playing)
            StartPlaying(m);
    });
    return 0;
}

int Movie_ReleaseSurface(int movie)
{
    MOVIE_HANDLE_DATA *m = LookupMovie(movie);
    if (m == nullptr)
        return -1;
    if (m->UseTheora)
        TheoraMovie_MarkSurfaceLost(m->TheoraDecoder);
    return 0;
}

}  // namespace Nimbal
