// Graph restore after device loss: every graph remembers what it was made from, and after
// the renderer re-created its textures empty the pixels are put back, by a restore function
// the program registers or by the built-in one. Also the two small graphs the renderers use.
#include "NmGraphics.h"

#include "NmCRuntime.h"
#include "NmCommon.h"
#include "NmFile.h"
#include "NmFont.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmString.h"

namespace Nimbal {

namespace {

struct RESTORE_STATE
{
    void (*Restorer)();         // null until one is registered
    int WhiteGraph;             // 0 until made; -1 once deleted
    int NoiseGraph;
};
RESTORE_STATE RestoreState;

// Capacity, in wide characters, of the buffer that receives a file name expanded to a full path
// before it is stored.
constexpr size_t kFullPathUnits = 2048;

void DefaultRestoreEntry()
{
    Graphics_Image_DefaultRestore();
}

GRAPH_DATA *GraphAt(int index)
{
    // The index is not checked here: callers stay between the block's LowestIndex and
    // HighestIndex, and an empty slot gives null.
    return reinterpret_cast<GRAPH_DATA *>(HandleTypeTable[HANDLE_TYPE_GRAPH].Slots[index]);
}

// Every live graph that has a texture set, in slot order; the call may delete the graph.
template <typename Call>
void ForEachGraphWithSet(Call call)
{
    HANDLE_TYPE_BLOCK &block = HandleTypeTable[HANDLE_TYPE_GRAPH];
    // The block's state is tested again on every pass because the call may delete graphs; once
    // LiveCount drops to zero the loop ends early.
    for (int i = block.LowestIndex; block.Initialised && block.LiveCount > 0 && i <= block.HighestIndex; i++)
        if (GRAPH_DATA *graph = GraphAt(i); graph != nullptr && graph->TexSet != nullptr)
            call(graph);
}

// Pixel bytes of an image record: every level of every face.
int64_t PixelBytes(const BASEIMG *image)
{
    return BaseImage_StoredBytes(image);
}

size_t Align8(size_t n)
{
    // Rounds up to the next multiple of 8, e.g. 13 + 7 = 20, and 20 with the low three bits
    // cleared is 16.
    return (n + 7) & ~size_t(7);
}

// Copies an image record and its pixels to dest, the pixels at pixels.
void CopyImage(BASEIMG *dest, uint8_t *pixels, const BASEIMG *src, int64_t bytes)
{
    *dest = *src;
    // The record copy still points at the source's pixels, so it is pointed at the destination
    // buffer before the bytes are copied in.
    dest->Pixels = pixels;
    MemCopy(pixels, src->Pixels, uint64_t(bytes));
}

// The images the built-in restore loaded last, kept while graphs ask for the same source.
struct LOADED_SOURCE
{
    // The restore record whose images are held; null means nothing is loaded, so any comparison
    // fails and the next graph loads afresh.
    const GRAPH_RESTORE_SOURCE *Source = nullptr;
    BASEIMG Image = {};
    BASEIMG Alpha = {};
    bool HasAlpha = false;

    // Frees both images and clears Source, so the next SameFile or SameMemory test fails and the
    // source is loaded again.
    void Free()
    {
        FreeBaseImage(&Image);
        FreeBaseImage(&Alpha);
        Source = nullptr;
        HasAlpha = false;
    }
};

bool SameFile(const GRAPH_RESTORE_SOURCE *a, const GRAPH_RESTORE_SOURCE *b)
{
    // A null a (nothing loaded yet) never matches; two records with the same full path and the
    // same Mirror and Premultiply settings share one load.
    return a != nullptr && WideStrCompare(a->FileName, b->FileName) == 0 && a->Mirror == b->Mirror &&
           a->Premultiply == b->Premultiply;
}

bool SameMemory(const GRAPH_RESTORE_SOURCE *a, const GRAPH_RESTORE_SOURCE *b)
{
    // Data pointers are compared, not contents: each stored record holds its own copy of the
    // bytes, so equal pointers mean one record shared by several graphs.
    return a != nullptr && a->FileImage == b->FileImage && a->AlphaFileImage == b->AlphaFileImage &&
           a->Mirror == b->Mirror && a->Premultiply == b->Premultiply && a->NoTransColor == b->NoTransColor;
}

bool LoadSource(const GRAPH_RESTORE_SOURCE *src, LOADED_SOURCE *loaded)
{
    // The previous images are freed first, so a failed load leaves Source null and the next graph
    // retries instead of reusing stale pixels.
    loaded->Free();
    IMGLOAD_PARAM param;
    BaseImage_InitLoadParam(&param, 0);
    param.Premultiply = src->Premultiply;
    const bool fromFile = src->FileName != nullptr;
    // From a file, a separate alpha file is searched for unless NoSeparateAlphaFile is set; from
    // memory, alpha is loaded only when alpha bytes were stored.
    BASEIMG *alpha = fromFile ? (GraphCreateSettings.NoSeparateAlphaFile ? nullptr : &loaded->Alpha)
                              : (src->AlphaFileImage != nullptr ? &loaded->Alpha : nullptr);
    const int result =
        LoadBaseImageAndAlpha(&param, src->FileName, src->FileImage, src->FileSize, fromFile ? 0 : 1,
                              src->AlphaFileImage, src->AlphaFileSize, fromFile ? 0 : 1, &loaded->Image, alpha,
                              src->Mirror, src->NoTransColor);
    // -1 is failure; any other result loads the colour image, and only 0 marks the alpha image as
    // filled too.
    if (result == -1)
        return false;
    loaded->HasAlpha = result == 0;
    loaded->Source = src;
    return true;
}

}  // namespace

// ---- Restore sources -----------------------------------------------------------------------

void Graphics_Image_DropRestoreSource(GRAPH_DATA *graph)
{
    // The pointer is cleared before the release; a record shared by several graphs is freed only
    // when its last reference goes.
    GRAPH_RESTORE_SOURCE *source = graph->RestoreSource;
    graph->RestoreSource = nullptr;
    if (source != nullptr && --source->RefCount == 0)
        NM_FREE(source);
}

int Graphics_Image_StoreRestoreSource(const int *keepNoSource, int handle, const wchar_t *fileName,
                                      const COLORFORMAT *colorFormat, HBITMAP bitmap, HBITMAP alphaBitmap,
                                      const void *fileImage, int64_t fileSize, const void *alphaFileImage,
                                      int64_t alphaFileSize, const BASEIMG *image, const BASEIMG *alphaImage,
                                      int mirror, int premultiply, int noTransColor, int sourceGraph, int async)
{
    GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, async);
    if (graph == nullptr)
        return -1;
    // -1 means no source graph; otherwise this graph will share the source graph's record.
    GRAPH_DATA *source = sourceGraph != -1 ? Graphics_Image_LookupGraph(sourceGraph, async) : nullptr;
    // Waiting for the source serves queued work, which may have moved the graph's block.
    graph = Graphics_Image_LookupGraph(handle, 1);
    if (graph == nullptr)
        return -1;
    // The old source goes even when the early returns below then store nothing, which leaves the
    // graph with no restore source.
    Graphics_Image_DropRestoreSource(graph);

    BASEIMG bitmapImage = {}, bitmapAlpha = {};
    // A bitmap is turned into an image and then takes the image path below; if the conversion
    // fails, the image pointers the caller passed stay in use.
    if (bitmap != nullptr && colorFormat != nullptr && Graphics_Image_ImageFromBitmap(bitmap, colorFormat, &bitmapImage) == 0) {
        image = &bitmapImage;
        alphaImage = alphaBitmap != nullptr && Graphics_Image_ImageFromBitmap(alphaBitmap, colorFormat, &bitmapAlpha) == 0
                         ? &bitmapAlpha
                         : nullptr;
    }
    // A set keepNoSource flag leaves the graph with no restore source at all.
    if (keepNoSource != nullptr && *keepNoSource)
        return 0;
    if (fileName == nullptr && fileImage == nullptr && image == nullptr && source == nullptr)
        return 0;
    // Sharing counts one more reference on the source graph's record instead of copying it; a
    // source graph without a record leaves this graph without one too.
    if (source != nullptr) {
        graph->RestoreSource = source->RestoreSource;
        if (graph->RestoreSource != nullptr)
            graph->RestoreSource->RefCount++;
        return 0;
    }

    GRAPH_RESTORE_SOURCE *record = nullptr;
    // The header is padded to 8 bytes so that the names, bytes or image records stored behind it
    // in the same block start 8-byte aligned.
    const size_t head = Align8(sizeof(GRAPH_RESTORE_SOURCE));
    if (fileName != nullptr) {
        wchar_t full[kFullPathUnits];
        File_MakeFullPathW(fileName, full, sizeof full, nullptr);
        size_t units = 0;
        while (full[units] != 0)
            units++;
        // Room for the name, its terminator and one spare unit; the block is zeroed, e.g. a
        // 20-unit path needs head + 22 wide characters.
        record = static_cast<GRAPH_RESTORE_SOURCE *>(NM_CALLOC(head + (units + 2) * sizeof(wchar_t)));
        if (record == nullptr) {
            Log_AddUtf16(L"転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n");
            return -1;
        }
        record->FileName = reinterpret_cast<wchar_t *>(reinterpret_cast<uint8_t *>(record) + head);
        // units + 1 copies the terminator with the name.
        MemCopy(record->FileName, full, (units + 1) * sizeof(wchar_t));
    } else if (fileImage != nullptr) {
        const int64_t alphaBytes = alphaFileImage != nullptr ? alphaFileSize : 0;
        // Negative sizes and totals above kBaseImageMaxBytes are refused before the sizes are
        // turned into size_t for the allocation.
        if (fileSize < 0 || alphaBytes < 0 || fileSize + alphaBytes > kBaseImageMaxBytes)
            return -1;
        // One block holds the header, the file bytes and then the alpha bytes, so freeing the
        // record frees them all.
        record = static_cast<GRAPH_RESTORE_SOURCE *>(NM_CALLOC(head + size_t(fileSize) + size_t(alphaBytes)));
        if (record == nullptr) {
            Log_AddUtf16(L"転送する画像データを保存するメモリ領域の確保に失敗しました\n");
            return -1;
        }
        uint8_t *data = reinterpret_cast<uint8_t *>(record) + head;
        record->FileImage = data;
        record->FileSize = fileSize;
        MemCopy(data, fileImage, uint64_t(fileSize));
        if (alphaFileImage != nullptr) {
            record->AlphaFileImage = data + fileSize;
            record->AlphaFileSize = alphaBytes;
            MemCopy(data + fileSize, alphaFileImage, uint64_t(alphaBytes));
        }
    } else {
        const int64_t bytes = PixelBytes(image);
        const int64_t alphaBytes = alphaImage != nullptr ? PixelBytes(alphaImage) : 0;
        if (bytes < 0 || alphaBytes < 0 || bytes + alphaBytes > kBaseImageMaxBytes)
            return -1;
        // Room for two image records, each padded to 8 bytes, even without an alpha image; the
        // pixels follow both records.
        const size_t records = Align8(sizeof(BASEIMG)) * 2;
        record = static_cast<GRAPH_RESTORE_SOURCE *>(NM_CALLOC(head + records + size_t(bytes) + size_t(alphaBytes)));
        if (record == nullptr) {
            Log_AddUtf16(L"転送する基本イメージを保存するメモリ領域の確保に失敗しました\n");
            return -1;
        }
        uint8_t *data = reinterpret_cast<uint8_t *>(record) + head;
        record->Image = reinterpret_cast<BASEIMG *>(data);
        CopyImage(record->Image, data + records, image, bytes);
        if (alphaImage != nullptr) {
            // The alpha record takes the second slot, and its pixels follow the colour image's
            // bytes.
            record->AlphaImage = reinterpret_cast<BASEIMG *>(data + Align8(sizeof(BASEIMG)));
            CopyImage(record->AlphaImage, data + records + bytes, alphaImage, alphaBytes);
        }
    }
    record->Mirror = mirror;
    record->Premultiply = premultiply;
    record->NoTransColor = noTransColor;
    // The count starts at one for this graph; graphs that share the record later add to it.
    record->RefCount = 1;
    graph->RestoreSource = record;
    return 0;
}

int Graphics_Image_RecordSourceFile(int handle, const wchar_t *fileName, int mirror, int premultiply,
                                    int noTransColor, int sourceGraph, int async)
{
    return Graphics_Image_StoreRestoreSource(nullptr, handle, fileName, nullptr, nullptr, nullptr, nullptr, 0,
                                             nullptr, 0, nullptr, nullptr, mirror, premultiply, noTransColor,
                                             sourceGraph, async);
}

// ---- Restoring -----------------------------------------------------------------------------

int RegisterGraphRestorer(void (*restorer)())
{
    // Registering null installs the built-in restore, so HasGraphRestorer reports 1 after any
    // registration, null included.
    RestoreState.Restorer = restorer != nullptr ? restorer : DefaultRestoreEntry;
    return 0;
}

int HasGraphRestorer()
{
    return RestoreState.Restorer != nullptr ? 1 : 0;
}

int Graphics_Image_DefaultRestore()
{
    Log_AddUtf16(L"グラフィックを復帰します\n");
    HANDLE_TYPE_BLOCK &block = HandleTypeTable[HANDLE_TYPE_GRAPH];
    if (block.Initialised && block.LiveCount > 0) {
        // Every texture set is first marked not restored, so a set shared by several graphs is
        // refilled only once during this pass.
        for (int i = block.LowestIndex; i <= block.HighestIndex; i++)
            if (GRAPH_DATA *graph = GraphAt(i); graph != nullptr && graph->TexSet != nullptr)
                graph->TexSet->Restored = 0;
    }
    LOADED_SOURCE fromFile, fromMemory;
    for (int i = block.LowestIndex; block.Initialised && block.LiveCount > 0 && i <= block.HighestIndex; i++) {
        GRAPH_DATA *graph = GraphAt(i);
        // Graphs without a source or a texture set are skipped, as are sets already refilled
        // through another graph.
        if (graph == nullptr || graph->RestoreSource == nullptr || graph->TexSet == nullptr || graph->TexSet->Restored)
            continue;
        const GRAPH_RESTORE_SOURCE *src = graph->RestoreSource;
        const BASEIMG *image, *alpha;
        if (src->FileName != nullptr) {
            // Consecutive graphs from the same file reuse the images already loaded; a failed load
            // logs the name and skips only this graph.
            if (!SameFile(fromFile.Source, src) && !LoadSource(src, &fromFile)) {
                Log_FormatUtf16(L"Image File Load Error : %s", src->FileName);
                continue;
            }
            fromFile.Source = src;
            image = &fromFile.Image;
            alpha = fromFile.HasAlpha ? &fromFile.Alpha : nullptr;
        } else if (src->FileImage != nullptr) {
            if (!SameMemory(fromMemory.Source, src) && !LoadSource(src, &fromMemory)) {
                Log_AddUtf16(L"メモリからの画像データのローができませんでした");
                continue;
            }
            fromMemory.Source = src;
            image = &fromMemory.Image;
            alpha = fromMemory.HasAlpha ? &fromMemory.Alpha : nullptr;
        } else if (src->Image != nullptr) {
            // A stored image record is used in place, with no loading step.
            image = src->Image;
            alpha = src->AlphaImage;
        } else {
            continue;
        }
        // The transparent colour is applied unless the creation settings turn it off.
        const int useTrans = !GraphCreateSettings.NoTransColor;
        GRAPH_TEXSET *set = graph->TexSet;
        if (set->FormatIndex >= 12 && set->FormatIndex <= 18 && set->Format.Hardware) {
            // A block-compressed set is refilled whole, once for all graphs sharing it.
            const RECT rect = {0, 0, image->Width, image->Height};
            Graphics_Image_BlitSourceToGraph(&rect, 0, 0, graph->Header.Handle, image, alpha, set->Format.BlendGraph,
                                             useTrans, 1, 0);
            set->Restored = 1;
        } else {
            // Other sets get the whole image, passed with the graph's OriginX and OriginY.
            Graphics_Image_TransferWholeImage(image, alpha, graph->OriginX, graph->OriginY, graph->Header.Handle,
                                              useTrans, 0);
        }
    }
    // The images held for the last file and the last memory source are freed once every graph is
    // done.
    fromFile.Free();
    fromMemory.Free();
    Log_AddUtf16(L"グラフィックの復帰が完了しました\n");
    return 0;
}

int RunGraphRestore()
{
    const int mode = GetASyncLoadMode();
    // Loading runs synchronously during the restore, and the caller's async mode is put back
    // afterwards.
    SetASyncLoadMode(0);
    if (RestoreState.Restorer != nullptr)
        RestoreState.Restorer();
    else
        Graphics_Image_DefaultRestore();
    // Font caches are rebuilt after the graphs, while loading is still synchronous.
    Font_RebuildAllCaches();
    SetASyncLoadMode(mode);
    return 0;
}

int Graphics_Image_DeleteDeviceLostGraphs()
{
    ForEachGraphWithSet([](GRAPH_DATA *graph) {
        // This includes the built-in graphs, which are flagged this way when they are made.
        if (graph->DeleteOnDeviceLost)
            Handle_Delete(graph->Header.Handle, 0, 0);
    });
    return 0;
}

int Graphics_Image_CountLiveGraphs()
{
    const HANDLE_TYPE_BLOCK &block = HandleTypeTable[HANDLE_TYPE_GRAPH];
    return block.Initialised ? block.LiveCount : 0;
}

int Graphics_Image_ReleaseKeptGraphTextures()
{
    ForEachGraphWithSet([](GRAPH_DATA *graph) {
        // Only hardware sets hold device textures to release.
        if (graph->TexSet->Format.Hardware)
            Graphics_Backend_ReleaseGraphTextures_Win(graph->TexSet);
    });
    return 0;
}

int Graphics_Image_RestoreKeptGraphs()
{
    if (Graphics_Image_CountLiveGraphs() == 0)
        return 0;
    // The renderer kind is read once and captured by the lambda for every graph.
    const bool hardware = GraphicsScreenState.HardwareInUse != 0;
    ForEachGraphWithSet([hardware](GRAPH_DATA *graph) {
        // A graph of the other kind of drawing (the restart fell back between hardware and
        // software) has no storage the new renderer could draw from.
        if ((graph->TexSet->Format.Hardware != 0) != hardware)
            Handle_Delete(graph->Header.Handle, 0, 0);
        else if (hardware)
            Graphics_Backend_CreateGraphTextures_Win(graph->TexSet, 0);
    });
    // Graphs flagged for deletion on device loss are removed before the pixels are put back, so no
    // restore work is spent on them.
    Graphics_Image_DeleteDeviceLostGraphs();
    return RunGraphRestore();
}

int SetGraphDeleteOnDeviceLost(int handle, int flag)
{
    GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, 1);
    if (graph == nullptr)
        return -1;
    graph->DeleteOnDeviceLost = flag != 0 ? 1 : 0;
    return 0;
}

int SetGraphLostNotify(int handle, int *flag)
{
    GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, 0);
    if (graph == nullptr)
        return -1;
    graph->LostFlag = flag;
    // The graph keeps the pointer, so the int must outlive the graph or be unset; it is cleared to
    // 0 here.
    if (flag != nullptr)
        *flag = 0;
    return 0;
}

int SetNewGraphDeleteOnReset(int flag)
{
    // Stored inverted: flag 1 (delete on reset) writes ExemptFromReset 0, and the getter inverts
    // it back; the setting is held in the creation settings.
    GraphCreateSettings.ExemptFromReset = flag ? 0 : 1;
    return 0;
}

int GetNewGraphDeleteOnReset()
{
    return GraphCreateSettings.ExemptFromReset ? 0 : 1;
}

int Graphics_Screen_RestoreDevice()
{
    return Graphics_Backend_RebuildSystem_Win(0, -1, -1, -1, -1);
}

// ---- Built-in graphs -----------------------------------------------------------------------

int Graphics_KeepBuiltInGraph(int handle, int *cache)
{
    // A failed creation returns -1 and leaves the cache untouched, so the next request tries
    // again.
    if (handle == -1)
        return -1;
    *cache = handle;
    Handle_LinkVariable(handle, cache);
    // Device loss deletes the graph instead of restoring it, and the next request builds it again.
    SetGraphDeleteOnDeviceLost(handle, 1);
    return handle;
}

int Graphics_Image_GetPlainWhiteGraph()
{
    // Only values above zero count as a graph, so both 0 (never made) and -1 (deleted) lead to a
    // new one.
    if (RestoreState.WhiteGraph > 0)
        return RestoreState.WhiteGraph;
    BASEIMG image = {};
    if (AllocBaseImageA8R8G8B8(8, 8, &image) != 0)
        return -1;
    // Pitch times 8 covers every row with its padding; all bytes set to 0xFF give opaque white.
    MemFill(image.Pixels, 0xFF, uint64_t(image.Pitch) * 8);
    GRAPH_LOAD_PARAM param;
    Graphics_Image_InitLoadParams(&param);
    // The preset handles are freed before the create parameters are set up again over them.
    NM_FREE(param.Create.PresetHandles);
    Graphics_Image_InitCreateParams(&param.Create, 16, 1, 0);
    const int handle = Graphics_Image_CreateGraphFromImagesWithParams(&param, 0, -1, &image, nullptr, 1, 0, 0, 0);
    FreeBaseImage(&image);
    return Graphics_KeepBuiltInGraph(handle, &RestoreState.WhiteGraph);
}

int Graphics_Image_GetSsaoNoiseGraph()
{
    static const float kNoise[16] = {-0.57244056f, 0.19759855f, 0.5750929f,  -0.51832265f, -0.2671914f, 0.37337148f,
                                     0.57004905f,  0.16879626f, -0.40046382f, -0.7277528f,  -0.8991244f, -0.23435757f,
                                     -0.2822068f,  0.22260723f, 0.46952167f,  0.74382514f};
    if (RestoreState.NoiseGraph > 0)
        return RestoreState.NoiseGraph;
    BASEIMG image = {};
    if (AllocBaseImageRGBA32F(4, 4, &image) != 0)
        return -1;
    for (int k = 0; k < 16; k++) {
        // Pixel k lies in row k / 4 and column k % 4, four floats per pixel, e.g. k = 6 gives
        // Pitch bytes plus 8 floats.
        float *pixel = reinterpret_cast<float *>(static_cast<uint8_t *>(image.Pixels) + (k / 4) * image.Pitch) + (k % 4) * 4;
        // The same value goes into all three colour channels, with alpha 1.
        pixel[0] = pixel[1] = pixel[2] = kNoise[k];
        pixel[3] = 1.0f;
    }
    GRAPH_CREATE_JOB job = {};
    Graphics_Image_InitLoadParams(&job.Param);
    NM_FREE(job.Param.Create.PresetHandles);
    Graphics_Image_InitCreateParams(&job.Param.Create, 32, 0, 0);
    job.Param.Create.FloatChannels = 1;
    // Four 32-bit float channels, matching the RGBA32F image filled above.
    job.Param.Create.ChannelCount = 4;
    job.Param.Create.BitsPerChannel = 32;
    job.Handle = -1;
    job.Image = &image;
    job.FirstFlag = 1;
    const int handle = Graphics_Image_CreateGraphWithParams(&job, 0, 0);
    FreeBaseImage(&image);
    return Graphics_KeepBuiltInGraph(handle, &RestoreState.NoiseGraph);
}

}  // namespace Nimbal
