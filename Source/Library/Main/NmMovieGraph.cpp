// Movie graphs: a graph that shows a movie, opened by the graph loader when no image loader
// takes a file, and its refresh, which the movie calls after every update to copy the frame due
// now into the graph.
#include <cmath>
#include <cstring>

#include "NmGraphics.h"
#include "NmHandle.h"
#include "NmImageFilter.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmMovie.h"
#include "NmMoviePlatform.h"
#include "NmUseCLibOggTheora.h"
#include "Nimbal.h"

namespace Nimbal {

namespace {

// The renderer converts plane graphs to colour only with filter passes on the device.
bool ShadersUsable()
{
    return ImageFilter_UseShaders() && GetShaderModelVersion() >= 200;
}

// Studio-range samples (luma 16-235, chroma 16-240) spread over 0-255, the range the renderer's
// YUV filter converts, so that a frame drawn from planes shows the colours of its CPU image.
struct StudioRangeTables
{
    uint8_t Luma[256], Chroma[256];
    StudioRangeTables()
    {
        for (int i = 0; i < 256; i++) {
            const long luma = std::lround((i - 16) * 255.0 / 219.0);
            const long chroma = 128 + std::lround((i - 128) * 255.0 / 224.0);
            Luma[i] = uint8_t(luma < 0 ? 0 : luma > 255 ? 255 : luma);
            Chroma[i] = uint8_t(chroma < 0 ? 0 : chroma > 255 ? 255 : chroma);
        }
    }
};

// A view of part of an image, sharing its pixels.
BASEIMG ImageView(const BASEIMG &image, int x, int y, int width, int height)
{
    BASEIMG view = image;
    view.Pixels = static_cast<uint8_t *>(image.Pixels) + ptrdiff_t(y) * image.Pitch +
                  ptrdiff_t(x) * image.Format.BytesPerPixel;
    view.Width = width;
    view.Height = height;
    return view;
}

// Copies the movie's picture region into the graph: the left half with the right half as its
// alpha when the frames carry their alpha beside them.
int TransferFrame(const MOVIE_HANDLE_DATA *m, const BASEIMG &frame, int x, int y, int graph)
{
    if (frame.Pixels == nullptr)
        return -1;
    if (m->SideBySideAlpha) {
        const int half = m->Width / 2;
        const BASEIMG color = ImageView(frame, x, y, half, m->Height);
        const BASEIMG alpha = ImageView(frame, x + half, y, half, m->Height);
        const RECT rect = {0, 0, half, m->Height};
        return Graphics_Image_BlitSourceToGraph(&rect, 0, 0, graph, &color, &alpha, 0, 0, 0, 0);
    }
    const RECT rect = {x, y, x + m->Width, y + m->Height};
    return Graphics_Image_BlitSourceToGraph(&rect, 0, 0, graph, &frame, nullptr, 0, 0, 0, 0);
}

}  // namespace

// A movie graph with alpha beside its picture is not drawable (nothing converts its two halves
// of planes into it), so such movies, like those in RGB mode, go through the CPU image.
int Movie_DrawsFromPlanes(const MOVIE_HANDLE_DATA *m)
{
    return !m->RgbMode && !m->SideBySideAlpha && ShadersUsable() ? 1 : 0;
}

int Movie_PlaneGraph(int *slot, int channels, int width, int height, int asyncThread)
{
    if (*slot == -1) {
        GRAPH_CREATE_PARAM param;
        Graphics_Image_InitCreateParams(&param, 32, 0, 0);
        param.ChannelCount = channels;
        param.BitsPerChannel = 8;
        *slot = Graphics_Image_CreateBlankGraph(&param, width, height, 0, 0, 0, 0, asyncThread);
        if (*slot != -1)
            Handle_LinkVariable(*slot, slot);
    }
    return *slot;
}

int Movie_BlitPlaneToGraph(int graph, int channels, int width, int height, int pitch, const uint8_t *pixels,
                           int studioRange, int asyncThread)
{
    static const StudioRangeTables tables;
    if (pixels == nullptr || width <= 0 || height <= 0 || (channels != 1 && channels != 2))
        return -1;
    const int rowBytes = width * channels;
    uint8_t *spread = nullptr;
    if (studioRange) {
        spread = static_cast<uint8_t *>(NM_ALLOC(size_t(rowBytes) * size_t(height)));
        if (spread == nullptr)
            return -1;
        const uint8_t *table = channels == 1 ? tables.Luma : tables.Chroma;
        for (int y = 0; y < height; y++) {
            const uint8_t *in = pixels + size_t(y) * size_t(pitch);
            uint8_t *out = spread + size_t(y) * size_t(rowBytes);
            for (int x = 0; x < rowBytes; x++)
                out[x] = table[in[x]];
        }
    }
    BASEIMG view;
    std::memset(&view, 0, sizeof view);
    InitColorFormatFromMasks(&view.Format, 0, 0, 0, 0, 0, channels, 8, 0);
    view.Width = width;
    view.Height = height;
    view.Pitch = studioRange ? rowBytes : pitch;
    view.Pixels = studioRange ? spread : const_cast<uint8_t *>(pixels);
    const RECT rect = {0, 0, width, height};
    const int result = Graphics_Image_BlitSourceToGraph(&rect, 0, 0, graph, &view, nullptr, 0, 0, 0, asyncThread);
    if (spread != nullptr)
        NM_FREE(spread);
    return result;
}

int Graphics_Image_MovieFrameToGraph(MOVIE_HANDLE_DATA *m, intptr_t data)
{
    const int graph = int(data);
    if (Graphics_Image_LookupGraph(graph, 0) == nullptr)
        return -1;
    if (m->UseTheora) {
        const bool planes = Movie_DrawsFromPlanes(m);
        const int changed = TheoraMovie_SetupFrameImage(m->TheoraDecoder, planes ? 0 : 1, planes ? 1 : 0, 0, 0);
        if (changed == 0 && m->FrameTransferred)
            return 0;
        int x = 0, y = 0;
        TheoraMovie_GetPictureOffset(m->TheoraDecoder, &x, &y);
        const int result =
            planes ? ApplyImageFilterRect(TheoraMovie_GetYGraph(m->TheoraDecoder), graph, x, y, x + m->Width,
                                          y + m->Height, 0, 0, NM_IMAGEFILTER_Y2UV1TORGB,
                                          TheoraMovie_GetUvGraph(m->TheoraDecoder))
                   : TransferFrame(m, *TheoraMovie_GetBaseImage(m->TheoraDecoder), x, y, graph);
        if (result != 0) {
            m->FrameTransferred = 0;
            return -1;
        }
        m->FrameTransferred = 1;
        return 0;
    }
    // A platform frame: its plane graphs when the player keeps them, else whatever image it
    // holds now (its pixels may not exist yet).
    if (m->YGraph != -1 && m->UVGraph != -1 && Movie_DrawsFromPlanes(m)) {
        if (ApplyImageFilterRect(m->YGraph, graph, 0, 0, m->Width, m->Height, 0, 0, NM_IMAGEFILTER_Y2UV1TORGB,
                                 m->UVGraph) != 0)
            return -1;
    } else if (m->CurrentImage == nullptr || TransferFrame(m, *m->CurrentImage, 0, 0, graph) != 0) {
        return -1;
    }
    m->FrameTransferred = 1;
    return 0;
}

int Graphics_Image_OpenMovieAsGraph(GRAPH_CREATE_JOB *job, int handle, const wchar_t *fileName, const void *fileImage,
                                    int64_t size, int firstFlag, int movieFlag, int inside)
{
    (void)firstFlag;
    int width = 0, height = 0;
    const int movie = Movie_OpenWithParam(handle, &job->Param.Movie, fileName, fileImage, size, &width, &height,
                                          movieFlag, 0, inside);
    if (movie == -1) {
        Log_FormatUtf16(L"Image File Load Error : %s \n", fileName != nullptr ? fileName : L"");
        return -1;
    }
    GRAPH_CREATE_PARAM create = job->Param.Create;
    const int depth = GetScreenColorDepth();
    create.ColorBitDepth = depth == 0 ? 16 : depth;
    // The platform's own alpha is the only alpha a frame brings: such a graph is drawn from the
    // frame image, alpha and all, never from planes.
    const MOVIE_HANDLE_DATA *record = Movie_GetHandleData(movie);
    const int frameAlpha = job->Param.Movie.PlatformAlpha && record != nullptr && !record->UseTheora &&
                                   Movie_PlatformAlphaMode_Win(record) == 1
                               ? 1
                               : 0;
    create.MipLevels = 0;
    create.Managed = 1;
    create.AlphaTest = 0;
    create.CubeMap = 0;
    create.BlendGraph = 0;
    create.CarriedFlag = 1;
    // Only the filter pass from plane graphs draws into a movie graph. A Theora movie in RGB mode
    // reaches it through the CPU image alone, and into a drawable graph every refresh would make
    // its own staging surface on the device, costing several times the frame's decode.
    const bool cpuOnly = record != nullptr && record->UseTheora && record->RgbMode;
    create.Drawable = !job->Param.Movie.SideBySideAlpha && !cpuOnly && !frameAlpha && ShadersUsable() ? 1 : 0;
    if (create.Drawable) {
        create.DrawableAlpha = 0;
        create.DrawableFloat = 0;
        create.DrawableMipLevels = 0;
        create.DrawableChannelCount = 0;
    }
    const int sideBySide = job->Param.Movie.SideBySideAlpha;
    if (Graphics_Image_SetupGraph(&create, handle, sideBySide ? width / 2 : width, height,
                                  sideBySide || frameAlpha ? 1 : 0, 0, 0, 0, -1, inside) != 0) {
        Log_FormatUtf16(L"Graph Handle Setup Error : %s", fileName != nullptr ? fileName : L"");
        Handle_Delete(movie, inside, 0);
        return -1;
    }
    GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, inside);
    if (graph == nullptr || graph->TexSet == nullptr) {
        Handle_Delete(movie, inside, 0);
        return -1;
    }
    graph->TexSet->MovieHandle = movie;
    Movie_SetUpdateCallback(movie, Graphics_Image_MovieFrameToGraph, handle);
    return 0;
}

}  // namespace Nimbal
