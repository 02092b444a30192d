// Movie graphs: a graph that shows a movie, opened by the graph loader when no image loader
// takes a file, and its refresh, which the movie calls after every update to copy the frame due
// now into the graph.
#include "NmGraphics.h"
#include "NmLog.h"
#include "NmMovie.h"
#include "NmUseCLibOggTheora.h"
#include "Nimbal.h"

namespace Nimbal {

namespace {

// Theora frames reach the graph through the CPU image. The plane graphs and the renderer's YUV
// filter are the faster way once the renderer runs filter passes on the device; until then a
// movie graph is never drawn from planes.
bool MovieDrawsFromPlanes(const MOVIE_HANDLE_DATA *)
{
    return false;
}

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

int Graphics_Image_MovieFrameToGraph(MOVIE_HANDLE_DATA *m, intptr_t data)
{
    const int graph = int(data);
    if (Graphics_Image_LookupGraph(graph, 0) == nullptr)
        return -1;
    if (m->UseTheora) {
        const int changed = TheoraMovie_SetupFrameImage(m->TheoraDecoder, 1, 0, 0, 0);
        if (changed == 0 && m->FrameTransferred)
            return 0;
        int x = 0, y = 0;
        TheoraMovie_GetPictureOffset(m->TheoraDecoder, &x, &y);
        if (TransferFrame(m, *TheoraMovie_GetBaseImage(m->TheoraDecoder), x, y, graph) != 0) {
            m->FrameTransferred = 0;
            return -1;
        }
        m->FrameTransferred = 1;
        return 0;
    }
    // A platform frame: whatever the platform player holds now (its pixels may not exist yet).
    if (m->CurrentImage == nullptr || TransferFrame(m, *m->CurrentImage, 0, 0, graph) != 0)
        return -1;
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
    MOVIE_HANDLE_DATA *m = Movie_GetHandleData(movie);
    GRAPH_CREATE_PARAM create = job->Param.Create;
    const int depth = GetScreenColorDepth();
    create.ColorBitDepth = depth == 0 ? 16 : depth;
    // The platform's own alpha is the only alpha a frame brings; none is built yet.
    const int frameAlpha = 0;
    create.MipLevels = 0;
    create.Managed = 1;
    create.AlphaTest = 0;
    create.CubeMap = 0;
    create.BlendGraph = 0;
    create.CarriedFlag = 1;
    create.Drawable = MovieDrawsFromPlanes(m) ? 1 : 0;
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
