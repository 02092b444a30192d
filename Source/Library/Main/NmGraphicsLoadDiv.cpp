// Cell graphs: one image cut into a grid of graphs that share one texture set. A hidden
// parent graph holds the whole image while the cells are made as its sub-graphs; once they
// exist the parent goes and the texture set lives on through the cells.
#include "NmGraphics.h"

#include "NmASyncLoad.h"
#include "NmCRuntime.h"
#include "NmCommon.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmSystem.h"

namespace Nimbal {

namespace {

// Size in wide characters of the stack buffer used for a full path in log lines.
constexpr size_t kFullPathUnits = 2048;

// Where cell n of the grid starts in the image; columns run from the right when mirrored.
void CellPosition(const GRAPH_CREATE_JOB &job, int n, int columnStride, float columnStrideF, int rowStride,
                  float rowStrideF, int *x, float *xf, int *y, float *yf)
{
    // Cells are numbered row by row. Example: with 4 columns, n = 6 gives row 1 and column 2.
    // Mirrored, the column becomes 4 - 1 - 2 = 1, so with a stride of 32, x is 32 instead of 64.
    const int row = n / job.Columns;
    const int column = job.Mirror ? job.Columns - 1 - n % job.Columns : n % job.Columns;
    *x = column * columnStride;
    *y = row * rowStride;
    *xf = float(column) * columnStrideF;
    *yf = float(row) * rowStrideF;
}

void SetGrid(GRAPH_CREATE_JOB *job, int total, int columns, int rows, int floatPositions, int cellWidth,
             float cellWidthF, int cellHeight, float cellHeightF, int columnStride, float columnStrideF, int rowStride,
             float rowStrideF, int *handles, int firstFlag, int mirror)
{
    // A grid job has no single handle. The cells go in Handles, and the parent is made later.
    job->Handle = -1;
    job->CellCount = total;
    job->Columns = columns;
    job->Rows = rows;
    job->FloatPositions = floatPositions;
    job->CellWidth = cellWidth;
    job->CellWidthF = cellWidthF;
    job->CellHeight = cellHeight;
    job->CellHeightF = cellHeightF;
    job->ColumnStride = columnStride;
    job->ColumnStrideF = columnStrideF;
    job->RowStride = rowStride;
    job->RowStrideF = rowStrideF;
    job->Handles = handles;
    job->FirstFlag = firstFlag;
    job->Mirror = mirror;
}

void LogWithPath(const wchar_t *format, const wchar_t *fileName)
{
    // Memory loads have no file name, so the path in the log line is left empty.
    wchar_t full[kFullPathUnits] = {};
    if (fileName != nullptr)
        File_MakeFullPathW(fileName, full, sizeof full, nullptr);
    Log_FormatUtf16(format, full);
}

// A cell deleted while its queued load waited is passed over: the load goes on for the others.
bool CellGone(int handle)
{
    return Handle_Lookup(HandleTypeTable[HANDLE_TYPE_GRAPH], handle) == nullptr;
}

// Ends the loads of the cells and the parent, and deletes what this load made.
void FailCells(GRAPH_CREATE_JOB *job, int inside)
{
    // Values of 0 or less are handles that were never made: either zeroed before creation or -1
    // from a failed create. Reused cells stay alive and keep their numbers. New cells are deleted
    // and set to -1 in the caller's array. The parent, when made, is always deleted.
    for (int i = 0; i < job->CellCount; i++) {
        const int handle = job->Handles[i];
        if (handle <= 0)
            continue;
        // Deleted before their loads end, so that no one sees a failed cell as ready.
        if (!job->Reuse)
            Handle_Delete(handle, inside, 0);
        if (inside)
            Handle_EndASyncLoad(handle);
        if (!job->Reuse)
            job->Handles[i] = -1;
    }
    if (job->ParentHandle > 0) {
        Handle_Delete(job->ParentHandle, inside, 0);
        if (inside)
            Handle_EndASyncLoad(job->ParentHandle);
        job->ParentHandle = -1;
    }
}

}  // namespace

int CreateDivGraphFromGraphImage(const GRAPH_LOAD_PARAM *param, int reuse, int parent, BASEIMG *image,
                                 BASEIMG *alphaImage, const GRAPH_CREATE_JOB *layout, int *handles, int firstFlag,
                                 int mirror, int inside)
{
    const GRAPH_CREATE_JOB &j = *layout;
    // A cell count larger than the grid holds is refused.
    if (j.CellCount > j.Columns * j.Rows)
        return -1;
    // A zero stride means the cells lie edge to edge, so the stride is the cell size. For example,
    // a CellWidth of 32 with ColumnStride 0 puts column 3 at x = 96.
    const int columnStride = j.ColumnStride != 0 ? j.ColumnStride : j.CellWidth;
    const int rowStride = j.RowStride != 0 ? j.RowStride : j.CellHeight;
    const float columnStrideF = j.ColumnStrideF != 0.0f ? j.ColumnStrideF : j.CellWidthF;
    const float rowStrideF = j.RowStrideF != 0.0f ? j.RowStrideF : j.CellHeightF;
    (void)mirror;   // layout->Mirror numbers the cells

    if (!reuse) {
        // A new sheet first builds the parent graph from the whole image. Each cell then becomes a
        // sub-graph of the parent at its grid position.
        if (Graphics_Image_BuildFromBaseImageCore(param, 0, parent, image, alphaImage, firstFlag, inside) != 0)
            return -1;
        for (int n = 0; n < j.CellCount; n++) {
            int x, y;
            float xf, yf;
            CellPosition(j, n, columnStride, columnStrideF, rowStride, rowStrideF, &x, &xf, &y, &yf);
            // Each cell's stride box must fit inside the image. For example, 4 columns with a
            // stride of 32 need a width of at least 128. Setting NoCellSizeCheck skips this check.
            if (!GraphCreateSettings.NoCellSizeCheck &&
                (x + columnStride > image->Width || (n / j.Columns + 1) * rowStride > image->Height)) {
                Log_AddUtf16(L"グラフィックの分割に失敗しました。分割後の総サイズが分割元の画像よりも大きい指定になってしまっています。 "
                             L"in CreateDivGraphFromGraphImage\n");
                return -1;
            }
            // Only inside a queued load can a cell have been deleted while it waited.
            if (inside && CellGone(handles[n]))
                continue;
            // A failure leaves the parent and the cells already made. The caller removes them
            // through FailCells or the job's run function.
            if (Graphics_Image_SetupSubGraph(handles[n], j.FloatPositions, x, xf, y, yf, j.CellWidth, j.CellWidthF,
                                             j.CellHeight, j.CellHeightF, parent, inside) != 0) {
                Log_AddUtf16(L"グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
                return -1;
            }
        }
        return 0;
    }

    // Reuse: the cells keep their storage and receive their part of the new image.
    if (image->Width < j.Columns * columnStride || image->Height < j.Rows * rowStride)
        return -1;
    if (alphaImage != nullptr && (alphaImage->Width != image->Width || alphaImage->Height != image->Height))
        return -1;
    GRAPH_TEXSET *shared = nullptr;
    bool oneSet = true;
    // Each cell gets its new origin and, with TopLeftTransparent, a key taken from pixel (0, 0) of
    // the new image. The loop also tracks whether every cell shares one texture set. A missing
    // cell fails before any pixel is written.
    for (int n = 0; n < j.CellCount; n++) {
        GRAPH_DATA *cell = Graphics_Image_LookupGraph(handles[n], inside);
        if (cell == nullptr || cell->TexSet == nullptr)
            return -1;
        int x, y;
        float xf, yf;
        CellPosition(j, n, columnStride, columnStrideF, rowStride, rowStrideF, &x, &xf, &y, &yf);
        cell->OriginX = x;
        cell->OriginY = y;
        cell->OriginXF = xf;
        cell->OriginYF = yf;
        if (param->TopLeftTransparent)
            cell->TexSet->TransColor = image->Format.Kind == COLORFORMAT_KIND_PLAIN
                                           ? ReadBaseImagePixelPacked(image, 0, 0) & 0xFFFFFF
                                           : cell->TexSet->TransColor;
        if (n == 0)
            shared = cell->TexSet;
        else if (cell->TexSet != shared)
            oneSet = false;
    }
    const int useTrans = !param->NoTransColor;
    // If all cells share one set, the whole image is blitted once through the first cell.
    // Otherwise each cell receives the image at its own origin.
    if (oneSet) {
        const RECT rect = {0, 0, image->Width, image->Height};
        return Graphics_Image_BlitSourceToGraph(&rect, 0, 0, handles[0], image, alphaImage, shared->Format.BlendGraph,
                                                useTrans, 1, inside);
    }
    for (int n = 0; n < j.CellCount; n++) {
        // Every cell here was already found to exist by the loop above.
        GRAPH_DATA *cell = Graphics_Image_LookupGraph(handles[n], inside);
        if (Graphics_Image_TransferWholeImage(image, alphaImage, cell->OriginX, cell->OriginY, handles[n], useTrans,
                                              inside) != 0)
            return -1;
    }
    return 0;
}

int Graphics_Image_LoadDivGraphCore(GRAPH_CREATE_JOB *job, int inside)
{
    // The cell that keeps the sheet's restore source, which the others share: the first one left.
    int first = -1;
    // Reused cells, and all cells outside a queued load, are never treated as gone.
    for (int n = 0; n < job->CellCount && first == -1; n++)
        if (!inside || job->Reuse || !CellGone(job->Handles[n]))
            first = job->Handles[n];
    if (first == -1)
        return -1;   // every cell was deleted while the load waited: nothing to load
    GRAPH_JOB_SOURCE source;
    // A decode failure is logged with the full path. There is no movie fallback for sheets.
    if (Graphics_Image_PrepareJobSource(job, &source) != 0) {
        LogWithPath(L"画像ファイル %s のロードに失敗しました", job->FileName);
        return -1;
    }
    BASEIMG *alpha = source.HasAlpha ? &source.Alpha : nullptr;
    // The parent graph comes from the job, so it must already exist unless the job reuses cells.
    int result = CreateDivGraphFromGraphImage(&job->Param, job->Reuse, job->ParentHandle, &source.Image, alpha, job,
                                              job->Handles, job->FirstFlag, job->Mirror, inside);
    if (result != 0) {
        LogWithPath(L"画像ファイル %s の分割読み込みに失敗しました", job->FileName);
    } else {
        // One restore source for the whole sheet, shared by every cell.
        Graphics_Image_StoreRestoreSource(&job->Param.KeepNoRestoreSource, first, job->FileName, nullptr, nullptr,
                                          nullptr, job->FileImage, job->FileSize, job->AlphaFileImage,
                                          job->AlphaFileSize, &source.Image, alpha, job->Mirror,
                                          job->Param.ImageLoad.Premultiply, job->Param.NoTransColor, -1, inside);
        // The other cells record only the load settings and point at the first cell. The sheet is
        // decoded and kept once for all of them.
        for (int n = 0; n < job->CellCount; n++)
            if (job->Handles[n] != first)
                Graphics_Image_RecordSourceFile(job->Handles[n], nullptr, job->Mirror,
                                                job->Param.ImageLoad.Premultiply, job->Param.NoTransColor, first,
                                                inside);
    }
    Graphics_Image_CleanupJobSource(job, &source);
    return result;
}

void Graphics_Image_LoadDivGraphJobRun(ASYNC_REQUEST *request)
{
    GRAPH_UNPACKED_JOB unpacked;
    GRAPH_CREATE_JOB &job = unpacked.Job;
    // If unpacking fails, the load is skipped and that failure becomes the result reported for the
    // cells.
    int result = Graphics_Image_UnpackJob(request, &unpacked);
    if (result == 0)
        result = Graphics_Image_LoadDivGraphCore(&job, 1);
    // Every cell gets the result and has its load ended. On failure, new cells are deleted first,
    // so a failed cell never appears ready.
    if (job.Handles != nullptr) {
        for (int i = 0; i < job.CellCount; i++) {
            if (HANDLE_HEADER *header = Handle_GetHeader(job.Handles[i]))
                header->ASyncLoadResult = result;
            if (result != 0 && !job.Reuse)
                Handle_Delete(job.Handles[i], 1, 0);
            Handle_EndASyncLoad(job.Handles[i]);
        }
    }
    // The parent is deleted whether the load worked or not. Once the cells exist, the texture set
    // lives on through them.
    if (job.ParentHandle > 0) {
        Handle_Delete(job.ParentHandle, 1, 0);
        Handle_EndASyncLoad(job.ParentHandle);
    }
    NM_FREE(job.Param.Create.PresetHandles);
    NM_FREE(job.Handles);
}

int Graphics_Image_LoadDivGraphWithParams(GRAPH_CREATE_JOB *job, int async, int inside)
{
    if (!inside)
        Window_WaitWhileInactive();
    GRAPH_CREATE_PARAM &create = job->Param.Create;
    // The preset array is taken out of the create parameters here, so neither the packed request
    // nor FailCells ever sees it. It is freed on every path.
    int *presets = create.PresetHandles;
    const int presetCount = create.PresetHandleCount;
    create.PresetHandles = nullptr;
    create.PresetHandleCount = 0;
    // A grid that cannot hold the cells is refused before any handle is made.
    if (job->CellCount <= 0 || job->Handles == nullptr || job->Columns < 1 || job->Rows < 1 ||
        job->CellCount > job->Columns * job->Rows) {
        NM_FREE(presets);
        return -1;
    }
    job->ParentHandle = -1;
    if (job->Reuse) {
        NM_FREE(presets);
        for (int i = 0; i < job->CellCount; i++) {
            HANDLE_HEADER *header = Handle_Lookup(HandleTypeTable[HANDLE_TYPE_GRAPH], job->Handles[i]);
            if (header == nullptr || header->ASyncLoadCount != 0)
                return -1;
        }
        if (inside)
            for (int i = 0; i < job->CellCount; i++)
                Handle_BeginASyncLoad(job->Handles[i], -1);
    } else {
        // The handles are zeroed first, so FailCells, which skips values of 0 or less, deletes
        // only handles that this call made.
        for (int i = 0; i < job->CellCount; i++)
            job->Handles[i] = 0;
        // Presets are used only if there is one for every cell. A preset below 1 still asks for
        // any free handle.
        const bool usePresets = presets != nullptr && presetCount >= job->CellCount;
        bool made = true;
        for (int i = 0; i < job->CellCount && made; i++) {
            job->Handles[i] = Handle_Create(HANDLE_TYPE_GRAPH, inside, usePresets && presets[i] >= 1 ? presets[i] : -1);
            made = job->Handles[i] != -1;
        }
        NM_FREE(presets);
        if (made) {
            job->ParentHandle = Handle_Create(HANDLE_TYPE_GRAPH, inside, -1);
            made = job->ParentHandle != -1;
        }
        if (!made) {
            FailCells(job, inside);
            return -1;
        }
    }

    if (async && !inside) {
        if (!job->Reuse) {
            // The parent receives the keep flags too, so it keeps them while the load waits.
            Graphics_Image_TakeKeepSettings(&job->Param.Create, job->Handles, job->CellCount);
            Graphics_Image_TakeKeepSettings(&job->Param.Create, &job->ParentHandle, 1);
        }
        ASYNC_REQUEST *request = Graphics_Image_PackJob(job, job->CellCount, Graphics_Image_LoadDivGraphJobRun);
        if (request != nullptr) {
            // The cells are followed by the parent, so that under the enqueue lock every handle is
            // marked with the request's index. For example, 3 cells plus a parent gives 4 handles.
            // For reuse the parent is -1, and only the cells are passed.
            int *all = static_cast<int *>(NM_ALLOC(uint64_t(job->CellCount + 1) * sizeof(int)));
            if (all != nullptr) {
                MemCopy(all, job->Handles, uint64_t(job->CellCount) * sizeof(int));
                all[job->CellCount] = job->ParentHandle;
                const int count = job->ParentHandle > 0 ? job->CellCount + 1 : job->CellCount;
                const int queued = Graphics_Image_EnqueueJob(request, all, count);
                NM_FREE(all);
                if (queued == 0)
                    return 0;
            } else {
                NM_FREE(request);
            }
        }
        // The queue attempt failed. New handles are deleted from outside any load, and reused ones
        // are kept.
        FailCells(job, 0);
        return -1;
    }
    const int result = Graphics_Image_LoadDivGraphCore(job, inside);
    if (result != 0) {
        FailCells(job, inside);
        return -1;
    }
    // On success inside a load, the cells' loads are ended here.
    if (inside)
        for (int i = 0; i < job->CellCount; i++)
            Handle_EndASyncLoad(job->Handles[i]);
    // Once the cells exist, the parent is no longer needed and is deleted.
    if (job->ParentHandle > 0) {
        Handle_Delete(job->ParentHandle, inside, 0);
        if (inside)
            Handle_EndASyncLoad(job->ParentHandle);
        job->ParentHandle = -1;
    }
    return 0;
}

int Graphics_Image_LoadDivGraphFromParamBlock(const GRAPH_LOAD_PARAM *param, int reuse, const wchar_t *fileName,
                                              int total, int columns, int rows, int floatPositions, int cellWidth,
                                              float cellWidthF, int cellHeight, float cellHeightF, int *handles,
                                              int firstFlag, int mirror, int columnStride, float columnStrideF,
                                              int rowStride, float rowStrideF, int async)
{
    GRAPH_CREATE_JOB job = {};
    job.Param = *param;
    job.Reuse = reuse;
    job.FileName = fileName;
    SetGrid(&job, total, columns, rows, floatPositions, cellWidth, cellWidthF, cellHeight, cellHeightF, columnStride,
            columnStrideF, rowStride, rowStrideF, handles, firstFlag, mirror);
    return Graphics_Image_LoadDivGraphWithParams(&job, async, 0);
}

int Graphics_Image_CreateDivGraphFromMemory(const GRAPH_LOAD_PARAM *param, const void *fileImage, int64_t size,
                                            int total, int columns, int rows, int cellWidth, int cellHeight,
                                            int *handles, int firstFlag, int mirror, const void *alphaFileImage,
                                            int64_t alphaSize)
{
    GRAPH_CREATE_JOB job = {};
    if (param != nullptr)
        job.Param = *param;
    else
        Graphics_Image_InitLoadParams(&job.Param);
    job.FileImage = fileImage;
    job.FileSize = size;
    job.AlphaFileImage = alphaFileImage;
    job.AlphaFileSize = alphaSize;
    // Memory sheets use integer positions and edge-to-edge strides. Without parameters, the
    // default load parameters are used.
    SetGrid(&job, total, columns, rows, 0, cellWidth, float(cellWidth), cellHeight, float(cellHeight), 0, 0.0f, 0, 0.0f,
            handles, firstFlag, mirror);
    return Graphics_Image_LoadDivGraphWithParams(&job, GetASyncLoadMode(), 0);
}

int LoadDivGraphFromFile(const char *fileName, int total, int columns, int rows, int cellWidth, int cellHeight,
                         int *handles, int not3D, int columnStride, int rowStride)
{
    // not3D is inverted to give firstFlag. There is no mirror.
    return LoadDivGraphFromFileEx(fileName, total, columns, rows, cellWidth, cellHeight, handles, !not3D, 0,
                                  columnStride, rowStride);
}

int LoadDivGraphFromFileEx(const char *fileName, int total, int columns, int rows, int cellWidth, int cellHeight,
                           int *handles, int firstFlag, int mirror, int columnStride, int rowStride)
{
    WINDOW_WIDE_TEXT wide;
    if (fileName == nullptr || Window_WideText_Make(wide, fileName) != 0)
        return -1;
    // Integer sizes and strides are also passed as float twins, with floatPositions set to 0.
    const int result = LoadDivGraphFromFileExW(wide.Text, total, columns, rows, 0, cellWidth, float(cellWidth),
                                               cellHeight, float(cellHeight), handles, firstFlag, mirror, columnStride,
                                               float(columnStride), rowStride, float(rowStride));
    Window_WideText_Free(wide);
    return result;
}

int LoadDivGraphFromFileExW(const wchar_t *fileName, int total, int columns, int rows, int floatPositions,
                            int cellWidth, float cellWidthF, int cellHeight, float cellHeightF, int *handles,
                            int firstFlag, int mirror, int columnStride, float columnStrideF, int rowStride,
                            float rowStrideF)
{
    // Both the name and the handle array are required. Handle counts are checked later, before any
    // handle is made.
    if (AnyNull(fileName, handles))
        return -1;
    GRAPH_LOAD_PARAM param;
    Graphics_Image_InitLoadParams(&param);
    return Graphics_Image_LoadDivGraphFromParamBlock(&param, 0, fileName, total, columns, rows, floatPositions,
                                                     cellWidth, cellWidthF, cellHeight, cellHeightF, handles,
                                                     firstFlag, mirror, columnStride, columnStrideF, rowStride,
                                                     rowStrideF, GetASyncLoadMode());
}

int CreateDivGraphFromFileImage(const void *fileImage, int64_t size, int total, int columns, int rows, int cellWidth,
                                int cellHeight, int *handles, int firstFlag, int mirror, const void *alphaFileImage,
                                int64_t alphaSize)
{
    // Both the file image and the handle array are required. The memory load always uses the
    // default load parameters.
    if (AnyNull(fileImage, handles))
        return -1;
    return Graphics_Image_CreateDivGraphFromMemory(nullptr, fileImage, size, total, columns, rows, cellWidth,
                                                   cellHeight, handles, firstFlag, mirror, alphaFileImage, alphaSize);
}

}  // namespace Nimbal
