// Sub-graphs, graph queries and graph deletion: graphs that show a rectangle of another
// graph's texture set, the size queries, the handle dump and the delete callback that takes a
// graph out of everything that refers to it.
#include "NmGraphics.h"

#include "NmFile.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmSystem.h"

namespace Nimbal {

namespace {

template <typename T>
T Min(T a, T b)
{
    return a < b ? a : b;
}

int PutSize(int w, int h, int *width, int *height)
{
    if (width != nullptr)
        *width = w;
    if (height != nullptr)
        *height = h;
    return 0;
}

int ShadowMapSize(int handle, int *width, int *height)
{
    const SHADOWMAP_DATA *shadowMap = Graphics_ShadowMap_LookupHandle(handle, 0);
    return shadowMap != nullptr ? PutSize(shadowMap->Width, shadowMap->Height, width, height) : -1;
}

// A sub-graph on a new handle: the given value when it is at least 1, else any.
int NewSubGraphAt(int preset, int floatPositions, int x, float xf, int y, float yf, int width, float widthF,
                  int height, float heightF, int source, int async)
{
    const int handle = Handle_Create(HANDLE_TYPE_GRAPH, async, preset >= 1 ? preset : -1);
    if (handle == -1)
        return -1;
    const int result = Graphics_Image_SetupSubGraph(handle, floatPositions, x, xf, y, yf, width, widthF, height,
                                                    heightF, source, async);
    // On a loader thread the deletion is left to the main thread, and made before the load
    // ends, so that no one sees the failed sub-graph as ready meanwhile.
    if (result != 0)
        Handle_Delete(handle, async, 0);
    if (async)
        Handle_EndASyncLoad(handle);
    return result != 0 ? -1 : handle;
}

}  // namespace

// ---- Sub-graphs ----------------------------------------------------------------------------

// The handle value the program set for its next graph goes to the program's own call alone.
int CreateSubGraph(int x, int y, int width, int height, int source)
{
    return NewSubGraphAt(GraphCreateSettings.PresetHandle, 0, x, float(x), y, float(y), width, float(width), height,
                         float(height), source, 0);
}

// The engine's own sub-graphs (a font's edge half, made at once or on a loader) never take the
// value the program set for its next graph: the program would find it taken.
int Graphics_Image_NewSubGraph(int floatPositions, int x, float xf, int y, float yf, int width, float widthF,
                               int height, float heightF, int source, int async)
{
    return NewSubGraphAt(-1, floatPositions, x, xf, y, yf, width, widthF, height, heightF, source, async);
}

int Graphics_Image_SetupSubGraph(int handle, int floatPositions, int x, float xf, int y, float yf, int width,
                                 float widthF, int height, float heightF, int source, int async)
{
    GRAPH_DATA *src = Graphics_Image_LookupGraph(source, async);
    if (src == nullptr || src->TexSet == nullptr)
        return -1;
    if (x < 0 || y < 0 || x >= src->Width || y >= src->Height || xf < 0.0f || yf < 0.0f || xf >= src->WidthF ||
        yf >= src->HeightF)
        return -1;
    // An empty or negative rectangle would make a view of negative extent.
    if (width < 1 || height < 1 || !(widthF > 0.0f) || !(heightF > 0.0f))
        return -1;
    width = Min(width, src->Width - x);
    height = Min(height, src->Height - y);
    widthF = Min(widthF, src->WidthF - xf);
    heightF = Min(heightF, src->HeightF - yf);
    return Graphics_Image_LinkSubGraph(handle, src, floatPositions, x, xf, y, yf, width, widthF, height, heightF,
                                       async);
}

int Graphics_Image_LinkSubGraph(int handle, GRAPH_DATA *src, int floatPositions, int x, float xf, int y, float yf,
                                int width, float widthF, int height, float heightF, int async)
{
    auto *graph = reinterpret_cast<GRAPH_DATA *>(Handle_Lookup(HandleTypeTable[HANDLE_TYPE_GRAPH], handle));
    if (graph == nullptr || graph->TexSet != nullptr)
        return -1;
    graph->TexSet = src->TexSet;
    graph->TexSet->RefCount++;
    Graphics_Image_RecordSourceFile(handle, nullptr, 0, 0, 0, src->Header.Handle, async);
    graph->OriginX = src->OriginX + x;
    graph->OriginY = src->OriginY + y;
    graph->OriginXF = src->OriginXF + xf;
    graph->OriginYF = src->OriginYF + yf;
    graph->PosX = src->PosX + x;
    graph->PosY = src->PosY + y;
    graph->PosXF = src->PosXF + xf;
    graph->PosYF = src->PosYF + yf;
    graph->Width = width;
    graph->Height = height;
    graph->WidthF = widthF;
    graph->HeightF = heightF;
    graph->NeverDelete = src->NeverDelete;
    graph->ExemptFromReset = src->ExemptFromReset;
    return Graphics_Image_BuildDrawPieces(handle, floatPositions, async);
}

// ---- Queries -------------------------------------------------------------------------------

int QueryImageSize(int handle, int *width, int *height)
{
    if (handle == -2 || handle == -4)
        return PutSize(GraphicsScreenState.Width, GraphicsScreenState.Height, width, height);
    if (const GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, 0))
        return PutSize(graph->Width, graph->Height, width, height);
    return ShadowMapSize(handle, width, height);
}

int QueryImageTextureSize(int handle, int *width, int *height)
{
    if (const GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, 0)) {
        const GRAPH_TEXSET *set = graph->TexSet;
        if (set != nullptr && set->Format.Hardware && set->PieceCount > 0)
            return PutSize(set->Pieces[0].TexWidth, set->Pieces[0].TexHeight, width, height);
        return PutSize(graph->Width, graph->Height, width, height);
    }
    return ShadowMapSize(handle, width, height);
}

int Graphics_Image_MipLevelSize(int width, int height, int level, int *outWidth, int *outHeight)
{
    // Past both sides' last halving nothing changes: a huge level costs no more than that.
    for (int i = 0; i < level && (width > 1 || height > 1); i++) {
        width /= 2;
        height /= 2;
    }
    if (outWidth != nullptr)
        *outWidth = width < 1 ? 1 : width;
    if (outHeight != nullptr)
        *outHeight = height < 1 ? 1 : height;
    return 0;
}

int Graphics_Image_IsMultiSampleTarget(int handle)
{
    GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, 0);
    return graph != nullptr && graph->TexSet != nullptr && graph->TexSet->Format.Hardware &&
                   graph->TexSet->Format.MultiSampleCount != 0
               ? 1
               : 0;
}

int Graphics_Image_DumpGraph(HANDLE_HEADER *data)
{
    auto *graph = reinterpret_cast<GRAPH_DATA *>(data);
    const wchar_t *file = graph->RestoreSource != nullptr && graph->RestoreSource->FileName != nullptr
                              ? graph->RestoreSource->FileName
                              : L"None";
    return Log_FormatUtf16(L"Handle:0x%08x Size:%dx%d UsePos:%d,%d File:%s", graph->Header.Handle, graph->Width,
                           graph->Height, graph->PosX, graph->PosY, file);
}

// ---- Deletion ------------------------------------------------------------------------------

int Graphics_Image_FreeGraphData(HANDLE_HEADER *data)
{
    auto *graph = reinterpret_cast<GRAPH_DATA *>(data);
    const int handle = graph->Header.Handle;
    GRAPHICS_DRAW_STATE &ds = GraphicsDrawState;
    for (int slot = 0; slot < kDrawTargetSlots; slot++) {
        if (ds.DrawTargets[slot] != handle)
            continue;
        if (slot == 0) {
            SetDrawTarget(-4);
        } else if (Graphics_Image_UsesHardware()) {
            ds.DrawTargets[slot] = -1;
            ds.TargetSurfaces[slot] = 0;
            ds.TargetMips[slot] = 0;
            Graphics_Backend_RefreshTargetState_Win();
            Graphics_Backend_SetRenderTargetSlot_Win(slot, -1, 0, 0);
        }
    }
    if (ds.DepthBufferGraph == handle && GraphicsScreenState.Started) {
        Window_WaitWhileInactive();
        if (Graphics_Backend_CheckDepthBufferGraph_Win(-2, nullptr) >= 0) {
            ds.DepthBufferGraph = -2;
            Graphics_Backend_SetupDepthBuffer_Win();
        }
    }

    if (GRAPH_TEXSET *set = graph->TexSet) {
        if (!set->Format.Hardware)
            MemImg_Release(&graph->Image);
        if (--set->RefCount == 0) {
            if (set->MovieHandle != -1)
                Handle_Delete(set->MovieHandle, 0, 0);
            if (set->Format.Hardware)
                Graphics_Backend_ReleaseGraphTextures_Win(set);
            else
                MemImg_Release(&set->Image);
            NM_FREE(set);
        }
        graph->TexSet = nullptr;
    }
    for (void *&block : graph->WorkBlock) {
        NM_FREE(block);
        block = nullptr;
    }
    Graphics_Image_DropRestoreSource(graph);
    if (graph->LostFlag != nullptr)
        *graph->LostFlag = 1;
    return 0;
}

int Graphics_Image_KeepOnDeleteAll(HANDLE_HEADER *data)
{
    const auto *graph = reinterpret_cast<const GRAPH_DATA *>(data);
    return graph->NeverDelete || (graph->ExemptFromReset && !GraphicsScreenState.ShuttingDown) ? 1 : 0;
}

}  // namespace Nimbal
