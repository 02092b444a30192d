// The Direct3D 11 filter passes: the plan, the pass target with its work graphs and the
// gathering of a split source, one pass as a stretch copy through the filter shader with the
// filter constant buffer in pixel-shader slot 3, the copy back, and the filter shaders from
// the archive. The stretch copy puts the cached pipeline state back after each pass, so a run
// has nothing to save or restore.
#include "NmGraphicsD3D11Filter.h"

#include "NmArchive_.h"
#include "NmGraphics.h"
#include "NmHandle.h"
#include "NmLog.h"

#include <cwchar>

namespace Nimbal {

// Destination handle of the latest run to reach ImageFilter_Backend_PrepareDest_D3D11, set there
// before any work graph is chosen; it stays -1 until the first such run and nothing here resets
// it.
int D3D11FilterRunDestination = -1;

namespace {

// Tells whether a work graph made for these objects should be float: a graph answers from its
// texture set's float-channel count, a bare texture from its DXGI format, and objects with neither
// answer false.
bool FloatFlagOf(const D3D11_HANDLE_OBJECTS &objects)
{
    if (objects.Graph != nullptr)
        return objects.Graph->TexSet->Format.FloatChannels != 0;
    if (objects.Texture == nullptr)
        return false;
    D3D11_TEXTURE2D_DESC desc = {};
    D3D11Tex2D_GetDesc(objects.Texture, &desc);
    // Only these six float formats count; a 16-bit UNORM texture, for one, gives false and so gets
    // a non-float work graph.
    return desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT || desc.Format == DXGI_FORMAT_R32G32B32A32_FLOAT ||
           desc.Format == DXGI_FORMAT_R16_FLOAT || desc.Format == DXGI_FORMAT_R32_FLOAT ||
           desc.Format == DXGI_FORMAT_R16G16_FLOAT || desc.Format == DXGI_FORMAT_R32G32_FLOAT;
}

// True when the graph is one draw piece read from its texture's corner 0,0, so the texture already
// lays out the graph; the count test comes first, so DrawPieces[0] is read only when a piece
// exists.
bool SinglePieceAtOrigin(const GRAPH_DATA *graph)
{
    return graph->DrawPieceCount == 1 && graph->DrawPieces[0].SrcX == 0 && graph->DrawPieces[0].SrcY == 0;
}

// Every draw piece of a graph copied from its texture to its place in the work graph.
int Gather(const GRAPH_DATA *graph, int work)
{
    // The work graph must be drawable; a failure on any piece returns -1 with the pieces before it
    // already copied.
    D3D11_HANDLE_OBJECTS target;
    if (!Graphics_D3D11_GraphObjects(work, 0, &target) || target.Target == nullptr)
        return -1;
    for (int i = 0; i < graph->DrawPieceCount; i++) {
        const GRAPH_DRAWPIECE &piece = graph->DrawPieces[i];
        // A piece with no texture piece, or a record with no texture, fails the whole gather.
        const auto *record = piece.TexPiece != nullptr ? static_cast<const GRAPH_TEXTURE_D3D11 *>(piece.TexPiece->Texture)
                                                       : nullptr;
        if (record == nullptr || record->Texture == nullptr)
            return -1;
        // Source and destination rectangles have the same size, so each copy moves pixels one to
        // one; only the position changes, from SrcX,SrcY in the piece's texture to DestX,DestY in
        // the graph.
        const RECT from = {piece.SrcX, piece.SrcY, piece.SrcX + piece.Width, piece.SrcY + piece.Height};
        const RECT to = {piece.DestX, piece.DestY, piece.DestX + piece.Width, piece.DestY + piece.Height};
        // The trailing arguments ask for no bilinear filter, no blending, no filter shader and no
        // second or third texture, as the pass draw's own call shows by position.
        if (Graphics_D3D11_StretchCopy(record->Texture, record->ShaderResourceView, &from, target.Texture,
                                       target.Target, &to, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, 0) < 0)
            return -1;
    }
    return 0;
}

// The rectangle of a second graph: the blend position and end when the run places it, else
// the whole of its first draw piece.
RECT SecondRect(const IMGFILTER_RUN *run, const GRAPH_DATA *graph)
{
    // The caller has checked that DrawPieceCount is at least 1; only piece 0's source origin is
    // used, so a blend partner split into several pieces is placed by its first piece alone.
    const GRAPH_DRAWPIECE &piece = graph->DrawPieces[0];
    const int x = piece.SrcX, y = piece.SrcY;
    if (!run->UseBlendPos)
        return {x, y, x + piece.Width, y + piece.Height};
    // Example: a piece at SrcX 64, SrcY 0 with BlendX1 10, BlendY1 5, no blend rectangle and a 100
    // by 50 source rectangle gives {74, 5, 174, 55}.
    RECT r = {x + run->BlendX1, y + run->BlendY1, 0, 0};
    if (run->UseBlendRect) {
        // With a blend rectangle, BlendX2 and BlendY2 are the far corner relative to the piece's
        // origin, not a width and height.
        r.right = x + run->BlendX2;
        r.bottom = y + run->BlendY2;
    } else {
        r.right = r.left + (run->SrcX2 - run->SrcX1);
        r.bottom = r.top + (run->SrcY2 - run->SrcY1);
    }
    return r;
}

}  // namespace

// Repeats the outermost lines of rect out to the texture's edges: with columns, rect's left and
// right columns are spread over the columns outside it, across rect's rows only; otherwise its top
// and bottom rows over the rows above and below. scratchSlot picks the work-graph cache slot for
// the two-line copy.
int ImageFilter_D3D11_RepeatEdges(int handle, const RECT &rect, bool columns, int scratchSlot)
{
    D3D11_HANDLE_OBJECTS target;
    if (!Graphics_D3D11_HandleObjects(handle, true, &target) || target.View == nullptr || target.Target == nullptr)
        return -1;
    // lo..hi is the span along the axis being filled and from..to the span each line covers; for
    // columns, lo and hi are rect.left and rect.right against the texture width.
    const int extent = columns ? target.TexWidth : target.TexHeight;
    const int lo = columns ? rect.left : rect.top, hi = columns ? rect.right : rect.bottom;
    const int from = columns ? rect.top : rect.left, to = columns ? rect.bottom : rect.right;
    // Nothing to do when rect already reaches both edges or is empty on either axis; this returns
    // 0, not an error.
    if ((lo <= 0 && hi >= extent) || lo >= hi || from >= to)
        return 0;
    // Lines lo..hi of the axis, across from..to of the other one.
    auto lines = [columns, from, to](int a, int b) { return columns ? RECT{a, from, b, to} : RECT{from, a, to, b}; };
    // A texture cannot be read and drawn in one copy: the edge lines go through a work graph.
    const int work = columns ? ImageFilter_D3D11_CreateWorkTexture(FloatFlagOf(target), 2, to, scratchSlot)
                             : ImageFilter_D3D11_CreateWorkTexture(FloatFlagOf(target), to, 2, scratchSlot);
    D3D11_HANDLE_OBJECTS line;
    // The work graph spans 0 to `to` on the other axis rather than just from..to, because lines()
    // places the same from..to span in both textures; a work graph that turns out to be this very
    // handle is refused.
    if (work < 0 || work == handle || !Graphics_D3D11_GraphObjects(work, 0, &line) || line.Target == nullptr)
        return -1;
    auto copy = [](const D3D11_HANDLE_OBJECTS &a, const RECT &ra, const D3D11_HANDLE_OBJECTS &b, const RECT &rb) {
        Graphics_D3D11_StretchCopy(a.Texture, a.View, &ra, b.Texture, b.Target, &rb, 0, 0, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    };
    const RECT first = lines(lo, lo + 1), last = lines(hi - 1, hi), firstLine = lines(0, 1), lastLine = lines(1, 2);
    // Both edges are saved before either fill is drawn.
    copy(target, first, line, firstLine);
    copy(target, last, line, lastLine);
    // Each saved line is stretched over the rest of the axis. Example: columns, rect.left 10,
    // rect.right 90, texture width 128: column 89 fills columns 90 to 127 and column 10 fills 0 to
    // 9.
    if (hi < extent)
        copy(line, lastLine, target, lines(hi, extent));
    if (lo > 0)
        copy(line, firstLine, target, lines(0, lo));
    return 0;
}

// Returns the record of a graph's first texture piece when it has both a depth texture and a depth
// shader-resource view; a negative handle, a handle that is not a graph, a graph with no pieces or
// one without a depth view gives nullptr.
const GRAPH_TEXTURE_D3D11 *ImageFilter_D3D11_DepthRecord(int handle)
{
    D3D11_HANDLE_OBJECTS objects;
    if (handle < 0 || !Graphics_D3D11_GraphObjects(handle, 0, &objects) || objects.Graph->TexSet->PieceCount < 1)
        return nullptr;
    const auto *record = static_cast<const GRAPH_TEXTURE_D3D11 *>(objects.Graph->TexSet->Pieces[0].Texture);
    // A graph without a depth view (a 16-bit depth graph has none) cannot be sampled.
    if (record == nullptr || record->DepthTexture == nullptr || record->DepthShaderResourceView == nullptr)
        return nullptr;
    return record;
}

// Settles the pass count and whether a work target is used before any pass runs; PassCount reads
// -1 while planning. Example: a non-blend Gauss run plans 2 passes with a work target, and a plain
// filter moved from (0,0) to (8,8) plans one pass with a work target.
int ImageFilter_Backend_RectBlitBegin_D3D11(IMGFILTER_RUN *run, IMGFILTER_PARAM *)
{
    run->PassCount = -1;
    const D3D11_FILTER_PLAN plan =
        ImageFilter_D3D11_PlanRun(run->IsBlend, run->Kind, run->SrcX1, run->SrcY1, run->DestX, run->DestY);
    run->PassCount = plan.PassCount;
    run->UseWorkTarget = plan.WorkFlag;
    return 0;
}

int ImageFilter_Backend_RectBlitEnd_D3D11()
{
    return 0;
}

// Returns a drawable work graph at least width by height, with sides rounded up to powers of two
// and kept in ImageFilterWorkGraphCache under one entry per float flag, rounded size and slot, so
// the two slots give two distinct graphs of the same size.
int ImageFilter_D3D11_CreateWorkTexture(int floatFlag, int width, int height, int slot)
{
    // The index is taken from the requested sizes, whose exponents match those of the rounded
    // sides, so 300 by 200 and 512 by 256 share one entry.
    const int index = ImageFilter_D3D11_WorkCacheIndex(floatFlag, width, height, slot);
    int w = 1, h = 1;
    // Rounding stops at 2^30 so the shift cannot overflow; example: 300 by 200 becomes 512 by 256.
    while (w < width && w < (1 << 30))
        w <<= 1;
    while (h < height && h < (1 << 30))
        h <<= 1;
    const GRAPHICS_SCREEN_STATE &screen = GraphicsScreenState;
    // Logs the rounded size and returns -1, for each way of failing below.
    auto fail = [w, h] {
        wchar_t line[96];
        std::swprintf(line, 96, L"作業用描画可能テクスチャの作成に失敗しました Size:%dx%d\n", w, h);
        Log_AddUtf16(line);
        return -1;
    };
    // Sides past the cache or the device are refused before anything is indexed or made.
    if (index < 0 || (screen.MaxTextureWidth > 0 && w > screen.MaxTextureWidth) ||
        (screen.MaxTextureHeight > 0 && h > screen.MaxTextureHeight))
        return fail();
    int &entry = ImageFilterWorkGraphCache[index];
    // Entries of 0 or less count as empty; a cached handle is reused only once its asynchronous
    // load has finished and it still names a graph, and otherwise a new graph replaces it.
    if (entry > 0) {
        Handle_WaitASyncLoad(entry);
        if (Graphics_Image_LookupGraph(entry, 0) != nullptr)
            return entry;
    }
    GRAPH_CREATE_PARAM param = {};
    Graphics_Image_InitCreateParamsDrawable(&param, 32, 1);
    // A float work graph has four 16-bit float channels; otherwise it keeps the 32-bit drawable
    // parameters set above.
    if (floatFlag) {
        param.DrawableFloat = 1;
        param.FloatChannels = 1;
        param.DrawableChannelCount = 4;
        param.ChannelCount = 4;
        param.BitsPerChannel = 16;
    }
    const int graph = Graphics_Image_CreateBlankGraph(&param, w, h, 0, 0, 0, 0, 0);
    // A failed creation leaves the entry at -1, so the next call tries again.
    if (graph < 0) {
        entry = -1;
        return fail();
    }
    entry = graph;
    Handle_LinkVariable(graph, &entry);
    return graph;
}

// Picks where one pass draws and what it reads: *dest becomes the run's destination or a work
// graph, and when the plan gathers, *source becomes a work graph holding the source's pieces laid
// out as the graph, with edge columns repeated for a first blur pass; otherwise *source is left as
// the caller set it.
int ImageFilter_Backend_PrepareDest_D3D11(IMGFILTER_RUN *run, int *source, int *dest)
{
    D3D11_HANDLE_OBJECTS src, dst;
    // The source is opened for reading and the destination for drawing; either failing stops the
    // pass with -1.
    if (!Graphics_D3D11_HandleObjects(run->SrcHandle, false, &src) ||
        !Graphics_D3D11_HandleObjects(run->DestHandle, true, &dst))
        return -1;
    D3D11FilterRunDestination = run->DestHandle;
    D3D11_TARGET_FACTS facts = {};
    facts.SourceIsGraph = src.Graph != nullptr;
    facts.DestIsGraph = dst.Graph != nullptr;
    facts.DestIsSource = run->DestHandle == run->SrcHandle;
    // A destination that is not a graph counts as drawable; a graph must be drawable and also have
    // a render target.
    facts.DestDrawable = dst.Graph == nullptr || (dst.Graph->TexSet->Format.Drawable != 0 && dst.Target != nullptr);
    facts.WorkFlag = run->UseWorkTarget;
    facts.PassIndex = run->PassIndex;
    facts.PassCount = run->PassCount;
    facts.SourceSinglePieceAtOrigin = src.Graph == nullptr || SinglePieceAtOrigin(src.Graph);
    // The first blur pass reads past the rectangle's sides: a rectangle short of the texture's
    // is gathered, and a gathered source gets its edge columns repeated, so it reads what the
    // CPU reads.
    const bool blurAcross = src.Graph != nullptr && !run->IsBlend && run->Kind == NM_IMAGEFILTER_GAUSS &&
                            run->PassIndex == 0;
    facts.SourceEdgeInsideTexture = blurAcross && (run->SrcX1 > 0 || run->SrcX2 < src.TexWidth);
    // Example for a Gauss run with a work target: pass 0 of 2 has an even index and an even count,
    // so it draws into work slot 0 and any gather uses slot 1; pass 1 draws straight to the
    // destination unless both are graphs and the destination is the source or cannot be drawn,
    // which gives work slot 1.
    const D3D11_TARGET_PLAN plan = ImageFilter_D3D11_PlanTarget(facts);
    int width = 0, height = 0;
    // A gathered source is sized as the graph; otherwise the source's texture size is used.
    if (plan.GatherSlot >= 0) {
        width = src.Graph->Width;
        height = src.Graph->Height;
    } else {
        QueryImageTextureSize(run->SrcHandle, &width, &height);
    }
    // The pass draws at the destination point: a result moved past the source's size still
    // lands inside the work graph.
    const int right = run->DestX + (run->SrcX2 - run->SrcX1), bottom = run->DestY + (run->SrcY2 - run->SrcY1);
    // Example: a 256 by 256 source with a rectangle 100 wide drawn at DestX 200 needs a work graph
    // 300 wide, which rounds to 512.
    width = width > right ? width : right;
    height = height > bottom ? height : bottom;
    *dest = run->DestHandle;
    if (plan.WorkSlot >= 0) {
        *dest = ImageFilter_D3D11_CreateWorkTexture(FloatFlagOf(dst), width, height, plan.WorkSlot);
        if (*dest < 0)
            return -1;
    }
    if (plan.GatherSlot >= 0) {
        const int work = ImageFilter_D3D11_CreateWorkTexture(FloatFlagOf(src), src.Graph->Width, src.Graph->Height,
                                                             plan.GatherSlot);
        if (work < 0 || Gather(src.Graph, work) < 0)
            return -1;
        const RECT rect = {run->SrcX1, run->SrcY1, run->SrcX2, run->SrcY2};
        // The edge copy uses the cache slot the gather graph does not, so its two-line work graph
        // is a different cache entry from the gather graph.
        if (blurAcross && ImageFilter_D3D11_RepeatEdges(work, rect, true, 1 - plan.GatherSlot) < 0)
            return -1;
        *source = work;
    }
    return 0;
}

// Draws one filter pass: the source rectangle is stretch-copied through the pixel shader into the
// destination rectangle, with an optional second texture (the blend partner, another graph or its
// depth) and an optional third one. Returns StretchCopy's result, or -1 when a needed object is
// missing.
int ImageFilter_D3D11_DrawPass(int shader, IMGFILTER_RUN *run, int bilinear, int divisor, int secondGraph,
                               int useDepth, const D3D11_COPY_USER_VERTEX *vertices, int thirdGraph, int wrapThird)
{
    D3D11_HANDLE_OBJECTS src, dst;
    if (!D3D11Dev_IsValid() || !Graphics_D3D11_HandleObjects(run->SrcHandle, false, &src) ||
        !Graphics_D3D11_HandleObjects(run->DestHandle, true, &dst) || src.View == nullptr || dst.Target == nullptr)
        return -1;
    SHADER_DATA *data = Graphics_Shader_LookupHandle(shader, 0);
    if (data == nullptr || data->PlatformPart == nullptr)
        return -1;
    // PlatformPart is read as a pointer to the pixel shader's interface pointer.
    auto *pixelShader = *static_cast<ID3D11PixelShader **>(data->PlatformPart);
    if (pixelShader == nullptr)
        return -1;
    // A divisor of 0 or less counts as 1; the destination rectangle shrinks by it while the source
    // keeps its size. Example: a 100 by 60 rectangle with divisor 4 draws 25 by 15 at DestX,DestY.
    const int d = divisor > 0 ? divisor : 1;
    const int width = run->SrcX2 - run->SrcX1, height = run->SrcY2 - run->SrcY1;
    // A later pass reads what the pass before it left at the destination point.
    const int sx = run->PassIndex > 0 ? run->DestX : run->SrcX1, sy = run->PassIndex > 0 ? run->DestY : run->SrcY1;
    const RECT sourceRect = {sx, sy, sx + width, sy + height};
    const RECT destRect = {run->DestX, run->DestY, run->DestX + width / d, run->DestY + height / d};

    D3D11_HANDLE_OBJECTS second = {};
    RECT secondRect = {};
    // A blend run always takes its blend handle as the second texture and ignores secondGraph; -1
    // means none.
    const int secondHandle = run->IsBlend ? run->BlendHandle : secondGraph;
    if (secondHandle != -1) {
        if (!Graphics_D3D11_GraphObjects(secondHandle, 0, &second) || second.Graph->DrawPieceCount < 1)
            return -1;
        // For a non-blend pass with useDepth, the graph's depth texture and view replace its
        // colour ones; a graph without a depth view fails the pass.
        if (useDepth && !run->IsBlend) {
            const GRAPH_TEXTURE_D3D11 *record = ImageFilter_D3D11_DepthRecord(secondHandle);
            if (record == nullptr)
                return -1;
            second.Texture = record->DepthTexture;
            second.View = record->DepthShaderResourceView;
        }
        // A second texture with no shader-resource view fails the pass rather than being drawn
        // without.
        if (second.View == nullptr)
            return -1;
        secondRect = SecondRect(run, second.Graph);
    }
    D3D11_HANDLE_OBJECTS third = {};
    // A third graph, when given, must have a view; thirdGraph -1 leaves it empty.
    if (thirdGraph != -1 && (!Graphics_D3D11_GraphObjects(thirdGraph, 0, &third) || third.View == nullptr))
        return -1;
    D3D11_CONSTBUFFER *buffer = D3D11LibraryConstBuffers[D3D11_CONSTBUFFER_PS_FILTER];
    // The filter constants are bound on each pass, before the copy that runs the shader.
    Graphics_D3D11_ConstBuffer_SetPS(3, 1, &buffer);
    // The second rectangle is passed only with a second texture; the blend flag becomes 0 or 1
    // from PassBlendMode, and wrapThird is narrowed to 0 or 1.
    return Graphics_D3D11_StretchCopy(src.Texture, src.View, &sourceRect, dst.Texture, dst.Target, &destRect,
                                      bilinear, run->PassBlendMode != 0, nullptr, pixelShader, second.Texture,
                                      second.View, second.Texture != nullptr ? &secondRect : nullptr, vertices,
                                      third.Texture, third.View, uint8_t(wrapThird != 0));
}

// Copies a work graph's result into the run's destination after a pass; a failed pass, or a pass
// that drew to the destination itself, returns 0 without copying.
int ImageFilter_Backend_FinishDest_D3D11(IMGFILTER_RUN *run, int dest, int result)
{
    // A target that is the destination holds the result already.
    if (result < 0 || dest == run->DestHandle)
        return 0;
    // The copied area is the source rectangle's size divided by DownScale (0 or less counts as 1),
    // at DestX,DestY in both graphs. Example: DestX 10, a rectangle 200 wide and DownScale 2 copy
    // x 10 to 110.
    const int d = run->DownScale > 0 ? run->DownScale : 1;
    const int x = run->DestX, y = run->DestY;
    Graphics_Image_CopyScreenToGraph(dest, 0, 0, x, y, x + (run->SrcX2 - run->SrcX1) / d,
                                     y + (run->SrcY2 - run->SrcY1) / d, x, y, run->DestHandle);
    return 0;
}

// Makes a shader handle of the given kind from the named file's bytes, read in place from the
// filter archive's memory image; a null name, shader packs not ready, a missing or empty file, or
// no memory image gives -1.
int ImageFilter_D3D11_LoadShader(const char *name, int kind)
{
    GRAPHICS_D3D11_SHADERPACKS &packs = D3D11ShaderPacks;
    if (name == nullptr || !packs.BaseReady || packs.FilterImage == nullptr)
        return -1;
    int position = 0, size = 0;
    if (Archive_GetFileLocation(&packs.FilterArchive, CHAR_FORMAT_ASCII, name, &position, &size) < 0 || size <= 0)
        return -1;
    const auto *image = static_cast<const uint8_t *>(Archive_GetMemoryImage(&packs.FilterArchive));
    if (image == nullptr)
        return -1;
    return Graphics_Shader_NewHandle(kind, image + position, size, 0, 0, 0);
}

// Returns the pixel shader for a name index, loading it once per slot and keeping it in
// FilterShaderHandles; an index with no slot, or no valid device, gives -1.
int ImageFilter_D3D11_NamedShader(int nameIndex)
{
    const int slot = ImageFilter_D3D11_SlotOfName(nameIndex);
    if (slot < 0 || !D3D11Dev_IsValid())
        return -1;
    int &entry = FilterShaderHandles[slot];
    // Any non-negative entry counts as loaded.
    if (entry >= 0)
        return entry;
    const char *name = D3D11FilterShaderNames[nameIndex];
    const int shader = ImageFilter_D3D11_LoadShader(name, SHADER_KIND_PIXEL);
    // On failure nothing is cached, so the next call loads again; the name is widened byte by
    // byte, cut to 63 characters, only for the log.
    if (shader < 0) {
        wchar_t wide[64] = {};
        for (int i = 0; name[i] != 0 && i < 63; i++)
            wide[i] = wchar_t(static_cast<unsigned char>(name[i]));
        wchar_t line[128];
        std::swprintf(line, 128, L"フィルター用シェーダーの作成に失敗しました %ls\n", wide);
        Log_AddUtf16(line);
        return -1;
    }
    entry = shader;
    Handle_LinkVariable(shader, &entry);
    return shader;
}

// Gives the filter constant buffer's register rows to write, or nullptr; values written here reach
// the shader only when ImageFilter_D3D11_RunPass uploads the buffer before drawing.
float (*ImageFilter_D3D11_Registers())[4]
{
    D3D11_PS_CONST_FILTER *constants = Graphics_D3D11_WriteConstants<D3D11_PS_CONST_FILTER>(D3D11_CONSTBUFFER_PS_FILTER);
    return constants != nullptr ? constants->Registers : nullptr;
}

// Uploads the filter constants, then draws the pass; a missing filter constant buffer gives -1
// before anything is drawn.
int ImageFilter_D3D11_RunPass(int shader, IMGFILTER_RUN *run, int bilinear, int divisor, int secondGraph, int useDepth,
                              const D3D11_COPY_USER_VERTEX *vertices, int thirdGraph, int wrapThird)
{
    D3D11_CONSTBUFFER *buffer = D3D11LibraryConstBuffers[D3D11_CONSTBUFFER_PS_FILTER];
    if (buffer == nullptr)
        return -1;
    Graphics_D3D11_ConstBuffer_Upload(buffer);
    return ImageFilter_D3D11_DrawPass(shader, run, bilinear, divisor, secondGraph, useDepth, vertices, thirdGraph,
                                      wrapThird);
}

}  // namespace Nimbal
