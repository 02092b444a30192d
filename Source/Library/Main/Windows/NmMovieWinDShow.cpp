// The DirectShow movie player: a filter graph built by RenderFile around the engine's renderer,
// its frames handed to the movie's graph on the main thread, its end rule, and its release.
#include "NmMovieWin.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "NmFile.h"
#include "NmGraphics.h"
#include "NmHandle.h"
#include "NmLog.h"
#include "NmPlatformCall.h"

namespace Nimbal {

namespace {

int FailOpen(MOVIE_PLATFORM_DATA *p, const wchar_t *line, const wchar_t *path)
{
    Movie_ReleaseDShow_Win(p);
    if (path != nullptr)
        Log_FormatUtf16(L"Movie File Open Error : %s\n", path);
    else
        Log_AddUtf16(line);
    return -1;
}

// The frame time from the graph's positions. Frames count only when the frame format was taken
// (the platform may refuse it) and gave a stop frame above 0; else the connected type's average
// frame time; else a sixtieth of a second.
int64_t FrameTimeOf(MOVIE_PLATFORM_DATA *p, bool framesTaken)
{
    if (framesTaken && p->StopFrame > 0)
        return p->StopTime / p->StopFrame;
    AM_MEDIA_TYPE type = {};
    int64_t average = 0;
    if (p->Renderer->InputPin.ConnectionMediaType(&type) == S_OK) {
        if (type.pbFormat != nullptr && type.cbFormat >= sizeof(VIDEOINFOHEADER))
            average = reinterpret_cast<const VIDEOINFOHEADER *>(type.pbFormat)->AvgTimePerFrame;
        DShow_FreeMediaType(&type);
    }
    return average > 0 ? average : kMovieDefaultFrameTime;
}

// Points the movie's frame image at the renderer's frame; under the renderer's frame lock.
void BorrowFrame(MOVIE_HANDLE_DATA *m, const N_CMovieRender *r)
{
    m->FrameImage.Width = r->Width;
    m->FrameImage.Height = r->Height;
    m->FrameImage.Pitch = r->FramePitch;
    m->FrameImage.Pixels = r->FrameBuffer;
    m->FrameImageBorrowed = 1;
    Movie_RendererColorFormat_Win(r, m->PlatformAlpha, &m->FrameImage.Format);
    m->CurrentImage = &m->FrameImage;
}

// RenderFile under the platform decoder bound: the call keeps the graph and its own copy of
// the path, so a graph builder that never returns touches nothing of the movie's.
struct RENDER_FILE_CALL
{
    PLATFORM_CALL Call;
    IGraphBuilder *Graph;
    HRESULT Rendered;
    wchar_t Path[kMoviePathUnits];
};

void RunRenderFile(PLATFORM_CALL *call)
{
    auto *c = reinterpret_cast<RENDER_FILE_CALL *>(call);
    c->Rendered = c->Graph->RenderFile(c->Path, nullptr);
    call->Result = SUCCEEDED(c->Rendered) ? 0 : -1;
}

void DiscardRenderFile(PLATFORM_CALL *call)
{
    auto *c = reinterpret_cast<RENDER_FILE_CALL *>(call);
    ReleaseCom(c->Graph);
    std::free(c);
}

// 0 when the graph was built in time; -1 when it was not (or the call could not be made).
int RenderFileBounded(MOVIE_PLATFORM_DATA *p)
{
    auto *c = static_cast<RENDER_FILE_CALL *>(std::calloc(1, sizeof(RENDER_FILE_CALL)));
    if (c == nullptr)
        return -1;
    c->Call.Run = RunRenderFile;
    c->Call.Discard = DiscardRenderFile;
    c->Graph = p->GraphBuilder;
    c->Graph->AddRef();
    std::wmemcpy(c->Path, p->FilePath, kMoviePathUnits);
    if (PlatformCall_Run(&c->Call, L"DirectShow (IGraphBuilder::RenderFile)") != 0) {
        p->PlatformStuck = 1;
        return -1;
    }
    const int result = c->Call.Result;
    DiscardRenderFile(&c->Call);
    return result;
}

}  // namespace

void Movie_RendererColorFormat_Win(const N_CMovieRender *r, int platformAlpha, COLORFORMAT *format)
{
    switch (r->SubtypeIndex) {
    case 0: InitColorFormatR8G8B8(format); break;
    case 1: platformAlpha ? InitColorFormatA8R8G8B8(format) : InitColorFormatX8R8G8B8(format); break;
    case 8: InitColorFormatR5G6B5(format); break;
    case 9: InitColorFormatX1R5G5B5(format); break;
    case 10:
        InitColorFormatPal8Default(format, 0);
        for (int i = 0; i < 256; i++) {
            format->Palette[i][0] = r->Palette[i].rgbBlue;
            format->Palette[i][1] = r->Palette[i].rgbGreen;
            format->Palette[i][2] = r->Palette[i].rgbRed;
            format->Palette[i][3] = 255;
        }
        break;
    default: InitColorFormatX8R8G8B8(format); break;
    }
}

int Movie_PlatformAlphaMode_Win(const MOVIE_HANDLE_DATA *m)
{
    const auto *p = static_cast<const MOVIE_PLATFORM_DATA *>(m->Platform);
    return p != nullptr && p->Renderer != nullptr && m->PlatformAlpha && p->Renderer->SubtypeIndex == 1 ? 1 : 0;
}

void Movie_ReleaseDShow_Win(MOVIE_PLATFORM_DATA *p)
{
    ReleaseCom(p->BasicAudio);
    ReleaseCom(p->MediaSeeking);
    ReleaseCom(p->MediaControl);
    ReleaseCom(p->GraphBuilder);
    ReleaseCom(p->Renderer);
}

int Movie_OpenDShow_Win(MOVIE_HANDLE_DATA *m, const wchar_t *path, int *width, int *height, int async)
{
    WinApi_EnsureLoaded();
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    m->FrameImage.Pixels = nullptr;
    if (FAILED(CoCreateInstanceAsync(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                                     reinterpret_cast<void **>(&p->GraphBuilder), async)))
        return FailOpen(p, L"CoCreateInstance Error : CLSID_FilterGraph\n", nullptr);
    p->Renderer = new (std::nothrow) N_CMovieRender;
    if (p->Renderer != nullptr) {
        p->Renderer->AddRef();
        // A movie that never draws from planes needs every frame as XRGB.
        p->Renderer->PlanesWanted = Movie_DrawsFromPlanes(m);
    }
    if (p->Renderer == nullptr || FAILED(p->GraphBuilder->AddFilter(p->Renderer, L"MovieRenderer")))
        return FailOpen(p, L"Could not add renderer filter to graph!\n", nullptr);
    static const struct {
        const IID *Iid;
        size_t Field;
        const wchar_t *Line;
    } kInterfaces[] = {
        {&IID_IBasicAudio, offsetof(MOVIE_PLATFORM_DATA, BasicAudio), L"QueryInterface Error : IID_IBasicAudio\n"},
        {&IID_IMediaControl, offsetof(MOVIE_PLATFORM_DATA, MediaControl),
         L"QueryInterface Error : IID_IMediaControl\n"},
        {&IID_IMediaSeeking, offsetof(MOVIE_PLATFORM_DATA, MediaSeeking),
         L"QueryInterface Error : IID_IMediaSeeking\n"},
    };
    for (const auto &entry : kInterfaces) {
        void **slot = reinterpret_cast<void **>(reinterpret_cast<uint8_t *>(p) + entry.Field);
        if (FAILED(p->GraphBuilder->QueryInterface(*entry.Iid, slot)))
            return FailOpen(p, entry.Line, nullptr);
    }
    Movie_SetFilePath_Win(p, path);
    // Plain reads even on a loading thread: the copy writes each piece as its read returns, and
    // an asynchronous read returns before its bytes are in.
    void *stream = File_Stream_Open(path, 0, 1, 0);
    if (stream == nullptr)
        return FailOpen(p, nullptr, path);
    if (File_Stream_IsArchived(stream)) {
        if (Movie_CopyToTempFile_Win(p, path, stream, async) != 0)
            return FailOpen(p, nullptr, path);
    } else {
        File_Stream_Close(stream);
    }
    // A file without a picture (sound alone) renders without reaching the movie's renderer: it is
    // no movie.
    if (RenderFileBounded(p) != 0 || p->Renderer->InputPin.Peer() == nullptr) {
        Movie_DeleteTempFile_Win(p);
        return FailOpen(p, nullptr, path);
    }
    p->MediaSeeking->GetStopPosition(&p->StopTime);
    const bool framesTaken = p->MediaSeeking->SetTimeFormat(&TIME_FORMAT_FRAME) == S_OK &&
                             p->MediaSeeking->GetStopPosition(&p->StopFrame) == S_OK;
    p->MediaSeeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
    p->FrameTime = FrameTimeOf(p, framesTaken);
    NM_LOCK(p->Renderer->FrameLock());
    BorrowFrame(m, p->Renderer);
    NM_UNLOCK(p->Renderer->FrameLock());
    if (width != nullptr)
        *width = p->Renderer->Width;
    if (height != nullptr)
        *height = p->Renderer->Height;
    return 0;
}

int Movie_UpdateDShow_Win(MOVIE_HANDLE_DATA *m)
{
    MOVIE_PLATFORM_DATA *p = MoviePlatform(m);
    N_CMovieRender *r = p->Renderer;
    // The streaming thread writes the frame under this lock: the graph is refreshed under it too.
    NM_LOCK(r->FrameLock());
    if (r->NewFrame) {
        r->NewFrame = 0;
        if (m->UpdateCallback != nullptr) {
            if (r->PlaneBuffer != nullptr) {
                // Studio range, as the renderer's own XRGB conversion takes them: its types carry
                // no range.
                constexpr int kStudioRange = 1;
                if (Movie_PlaneGraph(&m->YGraph, 1, r->YWidth, r->YHeight, 0) != -1)
                    Movie_BlitPlaneToGraph(m->YGraph, 1, r->YWidth, r->YHeight, r->YPitch, r->PlaneBuffer,
                                           kStudioRange, 0);
                if (Movie_PlaneGraph(&m->UVGraph, 2, r->UVWidth, r->UVHeight, 0) != -1)
                    Movie_BlitPlaneToGraph(m->UVGraph, 2, r->UVWidth, r->UVHeight, r->UVPitch, r->UVPlaneStart,
                                           kStudioRange, 0);
                m->UpdateCallback(m, m->UpdateCallbackData);
            } else if (r->FrameBuffer != nullptr) {
                BorrowFrame(m, r);
                m->UpdateCallback(m, m->UpdateCallbackData);
            }
        }
    }
    NM_UNLOCK(r->FrameLock());
    // The end: the position at the stop, and the renderer past the last sample. The graph's
    // position may run ahead of the samples shown (Wine starts the filters 200 ms after it),
    // and a movie is not over before its last frame was handed on.
    if (p->MediaSeeking != nullptr && p->MediaControl != nullptr) {
        LONGLONG position = 0;
        if (SUCCEEDED(p->MediaSeeking->GetCurrentPosition(&position)) && position >= p->StopTime &&
            r->StreamEnded() && !r->NewFrame) {
            if (m->PlayType & kMoviePlayLoopBit) {
                LONGLONG start = 0;
                p->MediaSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                              AM_SEEKING_NoPositioning);
                p->MediaControl->Run();
            } else {
                p->MediaControl->Pause();
                m->Playing = 0;
                m->Paused = 1;
            }
        }
    }
    return 0;
}

}  // namespace Nimbal
