// Loading images into graphs: image files, files held in memory, Windows bitmaps and CPU
// images become graphs, at once or queued on the loader threads, in which case the handle is
// returned at once and its first use completes the load. Also blank graphs and the colour key.
#include "NmGraphics.h"

#include "NmASyncLoad.h"
#include "NmCRuntime.h"
#include "NmCommon.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmPlatformCall.h"
#include "NmSystem.h"

namespace Nimbal {

namespace {

// Size in wide characters of the buffers that receive full paths; File_MakeFullPathW is given this
// count times sizeof(wchar_t), which is the buffer size in bytes.
constexpr size_t kFullPathUnits = 2048;
// Handle arrays travel in pieces the request's packing can hold.
constexpr int kHandlesPerChunk = 16000;

// Turns a preset handle into the argument Handle_Create takes. Values of 1 or more pass through
// unchanged. Anything else becomes -1, which asks for any free handle; for example, 0 gives -1.
int PresetOr(int preset)
{
    return preset >= 1 ? preset : -1;
}

// A format counts as carrying alpha if it has an alpha mask or four channels. This decides the
// alpha flag of graphs built from a single image.
bool HasAlpha(const COLORFORMAT &format)
{
    return format.AlphaMask != 0 || format.ChannelCount == 4;
}

// The 24-bit colour of pixel (0, 0) of a plain image.
uint32_t TopLeftColor(const BASEIMG *image, uint32_t fallback)
{
    // Formats that are not plain, and empty images, have no pixel to read, so the caller's
    // fallback key is returned instead.
    if (image->Format.Kind != COLORFORMAT_KIND_PLAIN || image->Width < 1 || image->Height < 1)
        return fallback;
    // Only the low 24 bits are kept, so the alpha byte of the packed pixel never affects
    // comparisons against the colour key.
    return ReadBaseImagePixelPacked(image, 0, 0) & 0xFFFFFF;
}

// The colour key becomes alpha: key pixels get alpha 0 and take the colour of a neighbour,
// so that filtering at their edge does not pull the key colour in.
bool MakeKeyedAlphaImage(const BASEIMG *image, const BASEIMG *alphaImage, uint32_t key, BASEIMG *out)
{
    // The output is always 32-bit ARGB, whatever the source format. If this allocation fails,
    // there is nothing for the caller to free.
    if (AllocBaseImageA8R8G8B8(image->Width, image->Height, out) != 0)
        return false;
    const RECT rect = {0, 0, image->Width, image->Height};
    // One pass over the whole rectangle converts the colour image into the ARGB copy, together
    // with the separate alpha image when one is given.
    ConvertBlitPixelRect(out->Pixels, out->Pitch, &out->Format, image->Pixels, image->Pitch, &image->Format,
                         alphaImage != nullptr ? alphaImage->Pixels : nullptr,
                         alphaImage != nullptr ? alphaImage->Pitch : 0,
                         alphaImage != nullptr ? &alphaImage->Format : nullptr, POINT{0, 0}, &rect, 0, 0, 0, 0, 0, 0,
                         0, 0);
    const int w = image->Width, h = image->Height;
    // Returns a writable reference to the pixel at (x, y) in the output. Rows are stepped by Pitch
    // bytes rather than by width, because rows may be padded.
    auto pixel = [&](int x, int y) -> uint32_t & {
        return reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(out->Pixels) + size_t(y) * size_t(out->Pitch))[x];
    };
    // Which pixels were the key before any neighbour wrote into them.
    uint8_t *isKey = static_cast<uint8_t *>(NM_ALLOC(uint64_t(w) * uint64_t(h) + 1));
    // The table has one byte per pixel plus one, so its size is never zero, even for a 0-by-0
    // image. If the table cannot be allocated, the output image is released here, so a false
    // result leaves nothing to free.
    if (isKey == nullptr) {
        FreeBaseImage(out);
        return false;
    }
    // The first pass marks each key pixel and sets its alpha byte to 0 while keeping its colour.
    // Both sides are compared on their low 24 bits only, so a key of 0x00FF00FF matches a pixel of
    // 0x80FF00FF.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const bool k = (pixel(x, y) & 0xFFFFFF) == (key & 0xFFFFFF);
            isKey[size_t(y) * size_t(w) + size_t(x)] = k;
            if (k)
                pixel(x, y) &= 0xFFFFFF;
        }
    // In the second pass, each pixel that is not a key pixel writes its colour, with alpha 0, into
    // those of its four neighbours that are key pixels. Rows are scanned top to bottom, so for a
    // key pixel the writers come in this order: the pixel above, the one to the left, the one to
    // the right, the one below. The pixel below therefore wins when it is not a key pixel itself.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // This test reads the table rather than the pixel. A key pixel that a neighbour has
            // already recoloured therefore never spreads colour onward, so the fill reaches only
            // one pixel into a keyed area.
            if (isKey[size_t(y) * size_t(w) + size_t(x)])
                continue;
            const uint32_t color = pixel(x, y) & 0xFFFFFF;
            // The neighbours are listed left, up, right, down. Those outside the image are skipped
            // by the bounds test below.
            const int nx[4] = {x - 1, x, x + 1, x}, ny[4] = {y, y - 1, y, y + 1};
            for (int i = 0; i < 4; i++)
                if (nx[i] >= 0 && ny[i] >= 0 && nx[i] < w && ny[i] < h && isKey[size_t(ny[i]) * size_t(w) + size_t(nx[i])])
                    pixel(nx[i], ny[i]) = color;
        }
    NM_FREE(isKey);
    return true;
}

// Frees the preset array owned by the create parameters and clears the pointer and the count, so a
// second call frees nothing.
void FreePresetHandles(GRAPH_CREATE_PARAM *param)
{
    NM_FREE(param->PresetHandles);
    param->PresetHandles = nullptr;
    param->PresetHandleCount = 0;
}

}  // namespace

// ---- Queued loads: packing a job into a request and back -----------------------------------

ASYNC_REQUEST *Graphics_Image_PackJob(const GRAPH_CREATE_JOB *job, int handleCount, ASyncProcessFunction body)
{
    // The file name is resolved to a full path here, on the calling thread. The request carries
    // that full path, not the caller's string. The buffer is freed after packing, whether or not
    // the request was allocated.
    wchar_t *full = nullptr;
    if (job->FileName != nullptr) {
        full = static_cast<wchar_t *>(NM_ALLOC(kFullPathUnits * sizeof(wchar_t)));
        if (full == nullptr)
            return nullptr;
        File_MakeFullPathW(job->FileName, full, kFullPathUnits * sizeof(wchar_t), nullptr);
    }
    // Writes the job in the exact order that Graphics_Image_UnpackJob reads it back: the job
    // struct, the path, a presence flag and a struct copy for the image and then for the alpha
    // image, the handle count, and finally the handles in pieces of at most kHandlesPerChunk. Each
    // BASEIMG copy keeps its pixel pointer, so the request still refers to the caller's pixels.
    auto put = [&](void *buffer, int *offset) {
        ASyncParam_PutStruct(buffer, offset, job, int(sizeof(*job)));
        ASyncParam_PutString(buffer, offset, full);
        ASyncParam_PutInt(buffer, offset, job->Image != nullptr);
        if (job->Image != nullptr)
            ASyncParam_PutStruct(buffer, offset, job->Image, int(sizeof(BASEIMG)));
        ASyncParam_PutInt(buffer, offset, job->AlphaImage != nullptr);
        if (job->AlphaImage != nullptr)
            ASyncParam_PutStruct(buffer, offset, job->AlphaImage, int(sizeof(BASEIMG)));
        ASyncParam_PutInt(buffer, offset, handleCount);
        // Example: 35000 handles are written as pieces of 16000, 16000 and 3000.
        for (int done = 0; done < handleCount; done += kHandlesPerChunk) {
            const int n = handleCount - done < kHandlesPerChunk ? handleCount - done : kHandlesPerChunk;
            ASyncParam_PutStruct(buffer, offset, job->Handles + done, n * int(sizeof(int)));
        }
    };
    // The first call, given no buffer, only advances size, which gives the byte count to allocate.
    // The second call fills the request with the same layout.
    int size = 0;
    put(nullptr, &size);
    ASYNC_REQUEST *request = ASyncLoad_AllocRequest(size);
    if (request != nullptr) {
        request->Process = body;
        int offset = 0;
        put(request->Params, &offset);
    }
    NM_FREE(full);
    return request;
}

// Every pointer in the unpacked struct is replaced. FileName now points at the bounded copy in
// out->Name. Image and AlphaImage point at out's own copies, or are null. Handles is a new
// allocation that the caller must release with NM_FREE. The function returns -1 only when that
// allocation fails.
int Graphics_Image_UnpackJob(const ASYNC_REQUEST *request, GRAPH_UNPACKED_JOB *out)
{
    int offset = 0;
    MemCopy(&out->Job, ASyncParam_GetStruct(request->Params, &offset), sizeof(out->Job));
    const wchar_t *name = ASyncParam_GetString(request->Params, &offset);
    out->Job.FileName = nullptr;
    // A null string means the packed job had no file name.
    if (name != nullptr) {
        WideStrCopyBounded(out->Name, sizeof(out->Name), name);
        out->Job.FileName = out->Name;
    }
    out->Job.Image = out->Job.AlphaImage = nullptr;
    if (ASyncParam_GetInt(request->Params, &offset)) {
        MemCopy(&out->Image, ASyncParam_GetStruct(request->Params, &offset), sizeof(BASEIMG));
        out->Job.Image = &out->Image;
    }
    if (ASyncParam_GetInt(request->Params, &offset)) {
        MemCopy(&out->Alpha, ASyncParam_GetStruct(request->Params, &offset), sizeof(BASEIMG));
        out->Job.AlphaImage = &out->Alpha;
    }
    const int count = ASyncParam_GetInt(request->Params, &offset);
    out->Job.Handles = nullptr;
    // When count is 0, Handles stays null. The pieces are read with the same sizes that
    // Graphics_Image_PackJob wrote them with.
    if (count > 0) {
        out->Job.Handles = static_cast<int *>(NM_ALLOC(uint64_t(count) * sizeof(int)));
        if (out->Job.Handles == nullptr)
            return -1;
        for (int done = 0; done < count; done += kHandlesPerChunk) {
            const int n = count - done < kHandlesPerChunk ? count - done : kHandlesPerChunk;
            MemCopy(out->Job.Handles + done, ASyncParam_GetStruct(request->Params, &offset), uint64_t(n) * sizeof(int));
        }
    }
    return 0;
}

int Graphics_Image_EnqueueJob(ASYNC_REQUEST *request, const int *handles, int count)
{
    // The lock of the handles' type is held across both steps: a fast worker ends the loads
    // under this lock, so the request cannot run to its end and leave the table before its
    // index is recorded on the handles.
    HANDLE_TYPE_BLOCK *block = &HandleTypeTable[count > 0 ? Handle_GetType(handles[0]) : HANDLE_TYPE_GRAPH];
    NM_LOCK(&block->Lock);
    // On success, every handle is marked with the request's Index before the lock is released. On
    // failure the handles are left untouched.
    const bool queued = ASyncLoad_Enqueue(request) == 0;
    if (queued)
        for (int i = 0; i < count; i++)
            Handle_BeginASyncLoad(handles[i], request->Index);
    NM_UNLOCK(&block->Lock);
    // A request that could not be queued is freed here, so callers must not free it again after a
    // -1.
    if (!queued)
        NM_FREE(request);
    return queued ? 0 : -1;
}

// Copies the two keep flags of the create parameters onto each graph. Callers do this before the
// job is queued, so the flags hold while the load is still waiting. Handles that have no header
// are passed over. The function always returns 0.
int Graphics_Image_TakeKeepSettings(const GRAPH_CREATE_PARAM *param, const int *handles, int count)
{
    for (int i = 0; i < count; i++)
        if (HANDLE_HEADER *header = Handle_GetHeader(handles[i])) {
            auto *graph = reinterpret_cast<GRAPH_DATA *>(header);
            graph->NeverDelete = param->NeverDelete;
            graph->ExemptFromReset = param->ExemptFromReset;
        }
    return 0;
}

// ---- Preparing the source ------------------------------------------------------------------

int Graphics_Image_PrepareJobSource(const GRAPH_CREATE_JOB *job, GRAPH_JOB_SOURCE *out)
{
    *out = {};
    const GRAPH_LOAD_PARAM &p = job->Param;
    // Files on disk and file images in memory both go through the decoder. A separate alpha file
    // is used for a disk file unless NoSeparateAlphaFile is set, and for a memory load only when
    // an alpha file image was given.
    if (job->FileName != nullptr || job->FileImage != nullptr) {
        const bool fromFile = job->FileName != nullptr;
        BASEIMG *alpha = fromFile ? (p.Create.NoSeparateAlphaFile ? nullptr : &out->Alpha)
                                  : (job->AlphaFileImage != nullptr ? &out->Alpha : nullptr);
        IMGLOAD_PARAM load = p.ImageLoad;
        // The decoder reports here whether it refused the file as damaged.
        // Graphics_Image_LoadGraphCore reads this flag after a -1, before trying the file as a
        // movie.
        load.RefusedAsDamaged = &out->Damaged;
        const int result = LoadBaseImageAndAlpha(&load, job->FileName, job->FileImage, job->FileSize,
                                                 fromFile ? 0 : 1, job->AlphaFileImage, job->AlphaFileSize,
                                                 fromFile ? 0 : 1, &out->Image, alpha, job->Mirror, p.NoTransColor);
        // A -1 leaves Damaged as the decoder set it, so the caller can see the refusal.
        if (result == -1)
            return -1;
        out->Damaged = 0;   // a damaged alpha file leaves the colour image loaded
        out->HasImage = out->OwnImage = 1;
        // Only a result of 0 counts the alpha image as loaded. Any other result that is not -1
        // still yields a usable colour image without alpha.
        out->HasAlpha = out->OwnAlpha = result == 0;
        return 0;
    }
    // Windows bitmaps are converted into images that the source owns. If the alpha bitmap fails,
    // the colour image is freed and the source is cleared, so this -1 leaves nothing to clean up.
    if (job->BitmapInfo != nullptr) {
        if (MakeBaseImageFromDib(job->BitmapInfo, const_cast<void *>(job->BitmapBits), &out->Image, 1) < 0)
            return -1;
        out->HasImage = out->OwnImage = 1;
        if (job->AlphaBitmapInfo != nullptr) {
            if (MakeBaseImageFromDib(job->AlphaBitmapInfo, const_cast<void *>(job->AlphaBitmapBits), &out->Alpha, 1) < 0) {
                FreeBaseImage(&out->Image);
                *out = {};
                return -1;
            }
            out->HasAlpha = out->OwnAlpha = 1;
        }
    } else if (job->Image != nullptr) {
        out->Image = *job->Image;
        out->HasImage = 1;
        if (job->AlphaImage != nullptr) {
            out->Alpha = *job->AlphaImage;
            out->HasAlpha = 1;
        }
    } else {
        // The job gives no source of any kind.
        return -1;
    }
    // File loads returned earlier, already mirrored through the decoder's Mirror argument. Only
    // bitmaps and caller images are mirrored here.
    if (job->Mirror) {
        // Images given by the caller are mirrored in place and put back afterwards.
        MirrorBaseImageLeftRight(&out->Image);
        if (out->HasAlpha)
            MirrorBaseImageLeftRight(&out->Alpha);
        // Set only when the mirrored pixels belong to the caller's Image. Bitmap copies are owned
        // by the source and need no undo.
        out->MirroredCaller = !out->OwnImage;
    }
    return 0;
}

// Undoes a mirror of the caller's images, frees what the source owns, and then clears the source.
// This is needed after every successful Graphics_Image_PrepareJobSource, once the graph no longer
// needs the pixels.
void Graphics_Image_CleanupJobSource(const GRAPH_CREATE_JOB *job, GRAPH_JOB_SOURCE *source)
{
    if (source->MirroredCaller) {
        MirrorBaseImageLeftRight(job->Image);
        if (job->AlphaImage != nullptr)
            MirrorBaseImageLeftRight(job->AlphaImage);
    }
    if (source->OwnImage)
        FreeBaseImage(&source->Image);
    if (source->OwnAlpha)
        FreeBaseImage(&source->Alpha);
    *source = {};
}

// ---- Set-up from a CPU image ---------------------------------------------------------------

int Graphics_Image_BuildFromBaseImage(const GRAPH_CREATE_PARAM *param, int handle, BASEIMG *image,
                                      const BASEIMG *alphaImage, int firstFlag, int inside)
{
    (void)firstFlag;
    // Nothing can be built before the screen has started.
    if (!GraphicsScreenState.Started)
        return -1;
    // Only calls from outside a queued load wait while the window is inactive. Work that runs
    // inside a load does not wait.
    if (!inside)
        Window_WaitWhileInactive();
    // A separate alpha image must match the colour image in both width and height.
    if (alphaImage != nullptr && (alphaImage->Width != image->Width || alphaImage->Height != image->Height))
        return -1;
    GRAPH_CREATE_PARAM p = *param;
    // An image that holds six images becomes a cube map.
    p.CubeMap = image->ImageCount == 6;
    const COLORFORMAT &f = image->Format;
    int palette = 0, paletteBits = 0;
    // An 8-bit plain image with no channel layout, whose masks describe 24-bit RGB, is treated as
    // palette indices.
    const bool paletteStyle = f.Kind == COLORFORMAT_KIND_PLAIN && f.ChannelCount == 0 && f.BitsPerPixel == 8 &&
                              f.RedMask == 0xFF0000 && f.GreenMask == 0xFF00 && f.BlueMask == 0xFF;
    // Palette storage needs the following: no separate alpha image, NoPalette unset, and either
    // hardware use or no alpha mask. With palette texture support, the palette width depends on
    // the highest index: a maximum index of 15 gives 4 bits, and 16 or more gives 8 bits.
    if (paletteStyle && alphaImage == nullptr && !p.NoPalette && (Graphics_Image_UsesHardware() || f.AlphaMask == 0)) {
        palette = 1;
        paletteBits = 8;
        if (GraphicsScreenState.PaletteTextureSupported)
            paletteBits = FindBaseImageMaxPaletteIndex(image) < 16 ? 4 : 8;
    }
    // An image with a channel layout passes it on: to the drawable settings for a drawable graph,
    // and to the plain channel settings otherwise.
    if (f.ChannelCount != 0) {
        p.BitsPerChannel = f.ChannelBits;
        if (p.Drawable) {
            p.DrawableChannelCount = f.ChannelCount;
            p.DrawableFloat = f.IsFloat;
        } else {
            p.ChannelCount = f.ChannelCount;
            p.FloatChannels = f.IsFloat;
        }
    }
    const int alpha = alphaImage != nullptr || HasAlpha(f);
    // A MipCount below 1 is passed on as -1.
    return Graphics_Image_SetupGraph(&p, handle, image->Width, image->Height, alpha, palette, paletteBits, f.Kind,
                                     image->MipCount >= 1 ? image->MipCount : -1, inside);
}

// With reuse set, the handle must already hold a graph. Only its size is checked before the pixels
// are transferred. Otherwise a new graph is set up first. Colour keying to alpha applies only to
// new graphs: it replaces both images with one ARGB image whose key pixels are transparent.
int Graphics_Image_BuildFromBaseImageCore(const GRAPH_LOAD_PARAM *param, int reuse, int handle, BASEIMG *image,
                                          BASEIMG *alphaImage, int firstFlag, int inside)
{
    BASEIMG keyed = {};
    if (!reuse && param->ColorKeyToAlpha && !param->NoTransColor) {
        if (!MakeKeyedAlphaImage(image, alphaImage, param->Create.TransColor, &keyed))
            return -1;
        image = &keyed;
        alphaImage = nullptr;
    }
    UpdateColorFormatUnusedMask(&image->Format);
    if (alphaImage != nullptr)
        UpdateColorFormatUnusedMask(&alphaImage->Format);

    int result = -1;
    GRAPH_CREATE_PARAM create = param->Create;
    // TopLeftTransparent takes the key from the image's pixel (0, 0). For images that are not
    // plain, or are empty, the configured key is kept.
    if (param->TopLeftTransparent)
        create.TransColor = TopLeftColor(image, create.TransColor);
    if (!reuse) {
        result = Graphics_Image_BuildFromBaseImage(&create, handle, image, alphaImage, firstFlag, inside);
    } else {
        const GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, inside);
        // Reuse requires the existing graph to have exactly the new image's size, and any alpha
        // image to match it. On a mismatch the result is -1 and nothing is written.
        const bool fits = graph != nullptr && graph->Width == image->Width && graph->Height == image->Height &&
                          (alphaImage == nullptr ||
                           (alphaImage->Width == image->Width && alphaImage->Height == image->Height));
        result = fits ? 0 : -1;
        if (fits && param->TopLeftTransparent)
            graph->TexSet->TransColor = create.TransColor;
    }
    if (result == 0)
        result = Graphics_Image_TransferWholeImage(image, alphaImage, 0, 0, handle, !param->NoTransColor, inside);
    FreeBaseImage(&keyed);
    return result;
}

// Every graph made here is the engine's own (a window's background image, a temporary graph to
// draw an image with): it takes any free handle, leaving the value the program set for its next
// graph to the program's own creation calls.
int Graphics_Image_NewGraphFromBaseImage(BASEIMG *image, BASEIMG *alphaImage, int firstFlag, int inside)
{
    GRAPH_LOAD_PARAM param;
    Graphics_Image_InitEngineLoadParams(&param);
    // -1 asks for any free handle. No preset is taken.
    const int handle = Handle_Create(HANDLE_TYPE_GRAPH, inside, -1);
    int result = -1;
    if (handle != -1)
        result = Graphics_Image_BuildFromBaseImageCore(&param, 0, handle, image, alphaImage, firstFlag, inside);
    if (handle == -1)
        return -1;
    // Deleted before its load ends, so that no one sees the failed graph as ready meanwhile.
    if (result != 0)
        Handle_Delete(handle, inside, 0);
    // Inside a queued load, the new handle's load is ended here. A failed graph has already been
    // deleted by this point.
    if (inside)
        Handle_EndASyncLoad(handle);
    return result != 0 ? -1 : handle;
}

// ---- Single graphs -------------------------------------------------------------------------

int Graphics_Image_LoadGraphCore(GRAPH_CREATE_JOB *job, int inside)
{
    // This object lives for the whole call, so that Stuck() can still be asked after decoding has
    // finished.
    PlatformCallLoadName loadName(job->FileName);
    GRAPH_JOB_SOURCE source;
    if (Graphics_Image_PrepareJobSource(job, &source) != 0) {
        // A failure is final if the job reuses a graph or has no file input, as with bitmaps and
        // CPU images. Only file loads may fall back to a movie.
        if (job->Reuse || (job->FileName == nullptr && job->FileImage == nullptr))
            return -1;
        // A picture file that its decoder refused as damaged is no movie: the players it would
        // be handed to may never return on it.
        if (source.Damaged) {
            wchar_t full[kFullPathUnits] = L"";
            if (job->FileName != nullptr)
                File_MakeFullPathW(job->FileName, full, sizeof full, nullptr);
            Log_FormatUtf16(L"画像ファイル %s のロードに失敗しました", full);
            return -1;
        }
        // Opening and then closing a stream only checks that the file exists. A missing file is
        // logged as missing and is never handed to the movie path.
        if (job->FileName != nullptr) {
            void *stream = File_Stream_Open(job->FileName, 0, 1, 0);
            if (stream == nullptr) {
                wchar_t full[kFullPathUnits];
                File_MakeFullPathW(job->FileName, full, sizeof full, nullptr);
                Log_FormatUtf16(L"画像ファイル %s がありません", full);
                return -1;
            }
            File_Stream_Close(stream);
        }
        // Whatever no image loader takes may still be a movie, unless a platform codec of the
        // picture loaders did not return in time: the load has had its time.
        if (loadName.Stuck())
            return -1;
        // The file is tried as a movie on the same handle.
        if (Graphics_Image_OpenMovieAsGraph(job, job->Handle, job->FileName, job->FileImage, job->FileSize,
                                            job->FirstFlag, job->MovieFlag, inside) != 0)
            return -1;
        Graphics_Image_FillGraphWithParams(job->Handle, 0, 0, 0, 0, inside);
        return 0;
    }
    const int result = Graphics_Image_BuildFromBaseImageCore(&job->Param, job->Reuse, job->Handle, &source.Image,
                                                             source.HasAlpha ? &source.Alpha : nullptr,
                                                             job->FirstFlag, inside);
    // Only a graph that was built stores its restore source. That source holds the file name, the
    // memory images, the decoded images, and the mirror, premultiply and colour-key settings of
    // this load.
    if (result == 0)
        Graphics_Image_StoreRestoreSource(&job->Param.KeepNoRestoreSource, job->Handle, job->FileName, nullptr,
                                          nullptr, nullptr, job->FileImage, job->FileSize, job->AlphaFileImage,
                                          job->AlphaFileSize, &source.Image, source.HasAlpha ? &source.Alpha : nullptr,
                                          job->Mirror, job->Param.ImageLoad.Premultiply, job->Param.NoTransColor, -1,
                                          inside);
    // Cleanup runs whether or not the build worked.
    Graphics_Image_CleanupJobSource(job, &source);
    return result;
}

// Runs on a loader thread with inside set to 1. It records the result on the handle's header for
// the waiting side, ends the load, and frees the preset array and the handle array that the
// request brought.
void Graphics_Image_LoadGraphJobRun(ASYNC_REQUEST *request)
{
    GRAPH_UNPACKED_JOB unpacked;
    Graphics_Image_UnpackJob(request, &unpacked);
    GRAPH_CREATE_JOB &job = unpacked.Job;
    const int result = Graphics_Image_LoadGraphCore(&job, 1);
    if (HANDLE_HEADER *header = Handle_GetHeader(job.Handle))
        header->ASyncLoadResult = result;
    // A failed graph goes on the deletion list before its load ends: the main thread, waiting
    // for the load, must not find it as a graph of size 0 meanwhile.
    if (result != 0 && !job.Reuse)
        Handle_Delete(job.Handle, 1, 0);
    // This must come after the deletion above, so the handle is never seen as loaded while it is
    // only half made.
    Handle_EndASyncLoad(job.Handle);
    FreePresetHandles(&job.Param.Create);
    NM_FREE(job.Handles);
}

// The handle is taken in one of three ways. An existing graph can be reused if no load is running
// on it. A new handle is made when Handle is below 1. Otherwise the given handle is used. The
// function returns the handle for a new graph, 0 for a reused one, and -1 on failure. The preset
// array is freed on every path except a successful queue, where the request carries it.
int Graphics_Image_CreateGraphWithParams(GRAPH_CREATE_JOB *job, int async, int inside)
{
    if (!inside)
        Window_WaitWhileInactive();
    int handle = job->Handle;
    if (job->Reuse) {
        HANDLE_HEADER *header = Handle_Lookup(HandleTypeTable[HANDLE_TYPE_GRAPH], handle);
        // A graph whose load is still running cannot be reused.
        if (header == nullptr || header->ASyncLoadCount != 0) {
            FreePresetHandles(&job->Param.Create);
            return -1;
        }
        if (inside)
            Handle_BeginASyncLoad(handle, -1);
    } else if (handle < 1) {
        handle = Handle_Create(HANDLE_TYPE_GRAPH, inside, PresetOr(job->Param.Create.PresetHandle));
        if (handle == -1) {
            FreePresetHandles(&job->Param.Create);
            return -1;
        }
    } else if (inside) {
        Handle_BeginASyncLoad(handle, -1);
    }
    job->Handle = handle;

    // Only calls from outside a load are queued. Inside a loader thread the work runs at once.
    if (async && !inside) {
        // A reused graph keeps the keep flags it already has.
        if (!job->Reuse)
            Graphics_Image_TakeKeepSettings(&job->Param.Create, &handle, 1);
        // The request carries the job's preset array from here on.
        ASYNC_REQUEST *request = Graphics_Image_PackJob(job, 0, Graphics_Image_LoadGraphJobRun);
        // Once queued, the handle is returned at once and the loader thread finishes the graph
        // later.
        if (request != nullptr && Graphics_Image_EnqueueJob(request, &handle, 1) == 0)
            return job->Reuse ? 0 : handle;
    } else if (Graphics_Image_LoadGraphCore(job, inside) == 0) {
        FreePresetHandles(&job->Param.Create);
        return job->Reuse ? 0 : handle;
    }
    FreePresetHandles(&job->Param.Create);
    // A failed new handle is deleted, while a reused one is kept. Inside a load, its load is ended
    // either way.
    if (!job->Reuse)
        Handle_Delete(handle, inside, 0);
    if (inside)
        Handle_EndASyncLoad(handle);
    return -1;
}

namespace {

// The part shared by the three entry points. All other job fields start out zeroed, and each
// caller sets exactly one source: Image, FileImage or FileName.
GRAPH_CREATE_JOB NewJob(const GRAPH_LOAD_PARAM *param, int reuse, int handle, int firstFlag, int mirror)
{
    GRAPH_CREATE_JOB job = {};
    job.Param = *param;
    job.Reuse = reuse;
    job.Handle = handle;
    job.FirstFlag = firstFlag;
    job.Mirror = mirror;
    return job;
}

}  // namespace

int Graphics_Image_CreateGraphFromImagesWithParams(const GRAPH_LOAD_PARAM *param, int reuse, int handle,
                                                   BASEIMG *image, BASEIMG *alphaImage, int firstFlag, int mirror,
                                                   int async, int inside)
{
    GRAPH_CREATE_JOB job = NewJob(param, reuse, handle, firstFlag, mirror);
    job.Image = image;
    job.AlphaImage = alphaImage;
    return Graphics_Image_CreateGraphWithParams(&job, async, inside);
}

// Memory loads are always started from outside a load.
int Graphics_Image_CreateGraphFromMemory(const GRAPH_LOAD_PARAM *param, int reuse, int handle, const void *fileImage,
                                         int64_t size, const void *alphaFileImage, int64_t alphaSize, int firstFlag,
                                         int mirror, int async)
{
    GRAPH_CREATE_JOB job = NewJob(param, reuse, handle, firstFlag, mirror);
    job.FileImage = fileImage;
    job.FileSize = size;
    job.AlphaFileImage = alphaFileImage;
    job.AlphaFileSize = alphaSize;
    return Graphics_Image_CreateGraphWithParams(&job, async, 0);
}

int Graphics_Image_LoadGraphFromParamBlock(const GRAPH_LOAD_PARAM *param, int reuse, int handle,
                                           const wchar_t *fileName, int firstFlag, int mirror, int movieFlag,
                                           int async, int inside)
{
    GRAPH_CREATE_JOB job = NewJob(param, reuse, handle, firstFlag, mirror);
    job.FileName = fileName;
    job.MovieFlag = movieFlag;
    return Graphics_Image_CreateGraphWithParams(&job, async, inside);
}

int LoadGraphFromFile(const char *fileName, int not3D)
{
    // not3D is inverted to give firstFlag. There is no mirror and no movie flag.
    return LoadGraphFromFileEx(fileName, !not3D, 0, 0);
}

int LoadGraphFromFileEx(const char *fileName, int firstFlag, int mirror, int movieFlag)
{
    WINDOW_WIDE_TEXT wide;
    // The narrow name is converted to a wide one and freed after the call. For a queued load,
    // Graphics_Image_PackJob has already copied the full path into the request by then.
    if (fileName == nullptr || Window_WideText_Make(wide, fileName) != 0)
        return -1;
    const int handle = LoadGraphFromFileExW(wide.Text, firstFlag, mirror, movieFlag);
    Window_WideText_Free(wide);
    return handle;
}

int LoadGraphFromFileExW(const wchar_t *fileName, int firstFlag, int mirror, int movieFlag)
{
    if (fileName == nullptr)
        return -1;
    GRAPH_LOAD_PARAM param;
    // Uses the default load parameters and the global async mode, and always asks for a new
    // handle.
    Graphics_Image_InitLoadParams(&param);
    return Graphics_Image_LoadGraphFromParamBlock(&param, 0, -1, fileName, firstFlag, mirror, movieFlag,
                                                  GetASyncLoadMode(), 0);
}

// ---- Blank graphs --------------------------------------------------------------------------

namespace {

// Everything a queued blank graph needs, copied as one struct into the request.
struct BLANK_JOB
{
    GRAPH_CREATE_PARAM Param;
    int Handle, Width, Height, Carried, Palette, PaletteBits;
};

}  // namespace

// Runs on a loader thread. It sets up an empty graph with format kind 0 and no mip count, records
// the result, and deletes a failed graph before ending its load.
void Graphics_Image_CreateBlankGraphJobRun(ASYNC_REQUEST *request)
{
    BLANK_JOB job;
    int offset = 0;
    MemCopy(&job, ASyncParam_GetStruct(request->Params, &offset), sizeof(job));
    const int result = Graphics_Image_SetupGraph(&job.Param, job.Handle, job.Width, job.Height, job.Param.AlphaChannel,
                                                 job.Palette, job.PaletteBits, 0, -1, 1);
    if (HANDLE_HEADER *header = Handle_GetHeader(job.Handle))
        header->ASyncLoadResult = result;
    if (result != 0)
        Handle_Delete(job.Handle, 1, 0);
    Handle_EndASyncLoad(job.Handle);
}

int Graphics_Image_CreateBlankGraph(const GRAPH_CREATE_PARAM *param, int width, int height, int carried, int palette,
                                    int paletteBits, int async, int inside)
{
    if (!inside)
        Window_WaitWhileInactive();
    // A preset below 1 gives any free handle.
    const int handle = Handle_Create(HANDLE_TYPE_GRAPH, inside, PresetOr(param->PresetHandle));
    if (handle == -1)
        return -1;
    if (async && !inside) {
        Graphics_Image_TakeKeepSettings(param, &handle, 1);
        // The aggregate is filled in field order: Param, Handle, Width, Height, Carried, Palette,
        // PaletteBits.
        BLANK_JOB job = {*param, handle, width, height, carried, palette, paletteBits};
        job.Param.PresetHandles = nullptr;   // stays the caller's
        job.Param.PresetHandleCount = 0;
        int size = 0;
        // The first call, given no buffer, only measures. The same struct is then written into the
        // request.
        ASyncParam_PutStruct(nullptr, &size, &job, int(sizeof(job)));
        ASYNC_REQUEST *request = ASyncLoad_AllocRequest(size);
        if (request != nullptr) {
            request->Process = Graphics_Image_CreateBlankGraphJobRun;
            int offset = 0;
            ASyncParam_PutStruct(request->Params, &offset, &job, int(sizeof(job)));
            // A failed enqueue has already freed the request, and a failed allocation leaves none.
            // Both fall through to the deletion below.
            if (Graphics_Image_EnqueueJob(request, &handle, 1) == 0)
                return handle;
        }
    } else if (Graphics_Image_SetupGraph(param, handle, width, height, param->AlphaChannel, palette, paletteBits, 0,
                                         -1, inside) == 0) {
        // Made inside another handle's load: the graph is ready once it is set up.
        if (inside)
            Handle_EndASyncLoad(handle);
        return handle;
    }
    // The handle is deleted on every failure path. Inside a load, its load is ended as well.
    Handle_Delete(handle, inside, 0);
    if (inside)
        Handle_EndASyncLoad(handle);
    return -1;
}

// ---- Colour key ----------------------------------------------------------------------------

int SetColorKey(int red, int green, int blue)
{
    // On 8-bit screens the key is ignored and the call still reports success.
    if (GetScreenColorDepth() == 8)
        return 0;
    // Each component is masked to 8 bits and packed as 0xRRGGBB. For example, (255, 0, 255) gives
    // 0xFF00FF, and a red of 300 keeps only 300 & 0xFF = 44.
    const uint32_t key = uint32_t(red & 0xFF) << 16 | uint32_t(green & 0xFF) << 8 | uint32_t(blue & 0xFF);
    // Graph creation and the base image state both receive the same key.
    GraphCreateSettings.TransColor = key;
    BaseImageState.TransparentColor = key;
    return 0;
}

int GetColorKey(int *red, int *green, int *blue)
{
    // Unlike SetColorKey, this fails on 8-bit screens. Null outputs are skipped.
    if (GetScreenColorDepth() == 8)
        return -1;
    const uint32_t key = GraphCreateSettings.TransColor;
    if (red != nullptr)
        *red = int(key >> 16 & 0xFF);
    if (green != nullptr)
        *green = int(key >> 8 & 0xFF);
    if (blue != nullptr)
        *blue = int(key & 0xFF);
    return 0;
}

}  // namespace Nimbal
