// The Direct3D 9 filter back end's run steps: the plan and the saved draw state at the begin,
// the pass destination before each pass (work textures, the source copied into one texture),
// the copy of a work result into the destination, and the restore at the end.
#include "NmGraphicsD3D9Filter.h"

#include "NmGraphics.h"
#include "NmLog.h"
#include "NmModel.h"

#include <cwchar>

namespace Nimbal {

int FilterWorkTextures[kFilterWorkTextureCount] = {};
int FilterRunDestination = -1;
IMGFILTER_D3D9_SAVE FilterD3D9Save;

namespace {

bool WorkTexturesCleared = false;

// The float flag and channel bits of a pass image; the screen (-2) is plain colour.
struct IMAGE_FORMAT
{
    int Float, ChannelBits;
};

IMAGE_FORMAT FormatOf(int handle)
{
    if (const GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, 0)) {
        const GRAPH_TEXSET *set = graph->TexSet;
        if (set == nullptr)
            return {0, 8};
        // The graph front end's preset float formats: 17-19 16-bit channels, 20-22 32-bit.
        if (set->FormatIndex >= 17 && set->FormatIndex <= 19)
            return {1, 16};
        if (set->FormatIndex >= 20 && set->FormatIndex <= 22)
            return {1, 32};
        return {set->Format.FloatChannels, set->Format.BitsPerChannel};
    }
    if (const SHADOWMAP_DATA *map = Graphics_ShadowMap_LookupHandle(handle, 0))
        return {map->FloatFormat != 0, 16};
    return {0, GraphicsScreenState.ColorBits};
}

bool SinglePieceAtOrigin(const GRAPH_DATA *graph)
{
    return graph->DrawPieceCount == 1 && graph->DrawPieces[0].SrcX == 0 && graph->DrawPieces[0].SrcY == 0;
}

// Draws every texture piece of a graph into a target at the piece's place in the graph.
void CopyPiecesToTarget(const GRAPH_DATA *graph, IDirect3DSurface9 *target)
{
    for (int i = 0; i < graph->DrawPieceCount; i++) {
        const GRAPH_DRAWPIECE &piece = graph->DrawPieces[i];
        const GRAPH_TEXTURE_D3D9 *objects = Graphics_D3D9_PieceObjects(piece.TexPiece);
        if (objects == nullptr)
            continue;
        FILTER_SCALE_VERTEX quad[4];
        ImageFilter_D3D9_CopyVertices(piece.DestX, piece.DestY, piece.Width, piece.Height, 1, 1, -1, quad);
        for (int v = 0; v < 4; v++) {
            quad[v].Tex[0][0] = piece.Vertex[v].U;
            quad[v].Tex[0][1] = piece.Vertex[v].V;
        }
        ImageFilter_D3D9_CopyQuad(objects->Texture, target, quad);
    }
}

// The edge columns of a blur's rectangle repeated across the rest of its rows in the source's
// copy, so that the pass across reads the rectangle's edge beyond it as the CPU does, not what
// lies beside the rectangle in the graph or beyond the graph in its texture.
void ExtendEdgeColumns(int copy, int x1, int y1, int x2, int y2)
{
    int tw = 0, th = 0;
    QueryImageTextureSize(copy, &tw, &th);
    IDirect3DBaseTexture9 *texture = ImageFilter_D3D9_TextureOf(copy);
    IDirect3DSurface9 *surface = ImageFilter_D3D9_SurfaceOf(copy);
    FILTER_SCALE_VERTEX quad[4];
    // Columns x1 - 1 down to 0 repeat x1, columns x2 up to the texture's side repeat x2 - 1.
    const int sides[2][3] = {{0, x1, x1}, {x2, tw, x2 - 1}};
    for (const auto &side : sides) {
        if (side[0] >= side[1])
            continue;
        ImageFilter_D3D9_CopyVertices(side[0], y1, side[1] - side[0], y2 - y1, tw, th, -1, quad);
        for (int v = 0; v < 4; v++)
            quad[v].Tex[0][0] = (float(side[2]) + 0.5f) / float(tw);
        ImageFilter_D3D9_CopyQuad(texture, surface, quad);
    }
}

IDirect3DSurface9 *GraphSurface(const GRAPH_DATA *graph)
{
    if (graph == nullptr || graph->TexSet == nullptr || graph->TexSet->PieceCount < 1)
        return nullptr;
    const GRAPH_TEXTURE_D3D9 *objects = Graphics_D3D9_PieceObjects(&graph->TexSet->Pieces[0]);
    if (objects == nullptr)
        return nullptr;
    return objects->MultiSampleSurface != nullptr ? objects->MultiSampleSurface : objects->Surfaces[0];
}

}  // namespace

void ImageFilter_D3D9_ResetTables()
{
    for (int &entry : FilterWorkTextures)
        entry = -1;
    WorkTexturesCleared = true;
}

int ImageFilter_D3D9_CreateWorkTexture(int floatFlag, int channelBits, int width, int height, int slot)
{
    if (!WorkTexturesCleared)
        ImageFilter_D3D9_ResetTables();
    const int formatClass = !floatFlag ? 0 : channelBits >= 32 ? 3 : 2;
    const int ew = ImageFilter_D3D9_SideExponent(width), eh = ImageFilter_D3D9_SideExponent(height);
    const int index = ImageFilter_D3D9_WorkTextureIndex(formatClass, width, height, slot);
    const int w = ew < 31 ? 1 << ew : INT32_MAX, h = eh < 31 ? 1 << eh : INT32_MAX;
    const int maxSide = int(D3D9DeviceCaps.MaxTextureWidth < D3D9DeviceCaps.MaxTextureHeight
                                ? D3D9DeviceCaps.MaxTextureWidth
                                : D3D9DeviceCaps.MaxTextureHeight);
    auto fail = [w, h] {
        wchar_t line[96];
        std::swprintf(line, 96, L"作業用描画可能テクスチャの作成に失敗しました Size:%dx%d\n", w, h);
        Log_AddUtf16(line);
        return -1;
    };
    // Sides past the table or the device are refused before anything is indexed or made.
    if (index < 0 || (maxSide > 0 && (w > maxSide || h > maxSide)))
        return fail();
    int &entry = FilterWorkTextures[index];
    if (entry >= 0) {
        Handle_WaitASyncLoad(entry);
        if (Graphics_Image_LookupGraph(entry, 0) != nullptr)
            return entry;
        entry = -1;
    }
    GRAPH_CREATE_PARAM param = {};
    Graphics_Image_InitCreateParamsDrawable(&param, 32, 1);
    if (floatFlag) {
        param.DrawableFloat = 1;
        param.FloatChannels = 1;
        param.DrawableChannelCount = 4;
        param.ChannelCount = 4;
        param.BitsPerChannel = channelBits;
    }
    const int graph = Graphics_Image_CreateBlankGraph(&param, w, h, 0, 0, 0, 0, 0);
    if (graph < 0)
        return fail();
    entry = graph;
    Handle_LinkVariable(graph, &entry);
    return graph;
}

void ImageFilter_D3D9_SaveDrawState(IMGFILTER_D3D9_SAVE *save, int blendMode)
{
    GRAPHICS_DRAW_STATE &ds = GraphicsDrawState;
    for (int slot = 0; slot < kD3D9MaxRenderTargets; slot++)
        save->RenderTargets[slot] = D3D9State.RenderTargets[slot];
    for (int slot = 1; slot < kD3D9MaxRenderTargets; slot++)
        if (D3D9State.RenderTargets[slot] != nullptr)
            Graphics_D3D9_State_SetRenderTarget(nullptr, slot);
    save->DepthBuffer = ds.Depth3D.TestOn;
    save->BlendMode = ds.BlendMode;
    save->BlendParam = ds.BlendParam;
    save->FilterMode = ds.FilterMode;
    save->AlphaTestMode = ds.AlphaTestMode;
    save->AlphaTestRef = ds.AlphaTestRef;
    save->Fog = ds.FogOn;
    save->Lighting = ds.LightingOn;
    EnableDepthBuffer(0);
    SetBlendMode(blendMode == 0 ? 14 : blendMode, 255);
    SetTextureFilterMode(1);
    SetAlphaTest(8, 0);
    EnableFog(0);
    EnableLighting(0);
    save->DepthStencil = nullptr;
    if (D3D9Dev_IsValid()) {
        Graphics_D3D9_FlushPending();
        if (D3D9Dev_GetDepthStencilSurface(&save->DepthStencil) != D3D_OK)
            save->DepthStencil = nullptr;
        D3D9Dev_SetDepthStencilSurface(nullptr);
    }
}

void ImageFilter_D3D9_RestoreDrawState(IMGFILTER_D3D9_SAVE *save)
{
    if (D3D9Dev_IsValid()) {
        Graphics_D3D9_FlushPending();
        D3D9Dev_SetDepthStencilSurface(save->DepthStencil);
        Graphics_D3D9_ReleaseAndClear(save->DepthStencil);
        for (int slot = 0; slot < kD3D9MaxRenderTargets; slot++)
            if (save->RenderTargets[slot] != nullptr)
                Graphics_D3D9_State_SetRenderTarget(save->RenderTargets[slot], slot);
        const RECT &a = GraphicsDrawState.DrawArea;
        // The render target's binding reset the device's viewport whatever the cache holds.
        D3D9State.Viewport = {};
        Graphics_D3D9_State_SetViewportRect(a.left, a.top, a.right, a.bottom);
    }
    save->DepthStencil = nullptr;
    EnableLighting(save->Lighting);
    EnableFog(save->Fog);
    SetAlphaTest(save->AlphaTestMode, save->AlphaTestRef);
    SetTextureFilterMode(save->FilterMode);
    SetBlendMode(save->BlendMode, save->BlendParam);
    EnableDepthBuffer(save->DepthBuffer);
}

int ImageFilter_Backend_RectBlitBegin_D3D9(IMGFILTER_RUN *run, IMGFILTER_PARAM *param)
{
    // A gradient drawn into the multisampled target just now is read from its texture.
    if (!run->IsBlend && (run->Kind == NM_IMAGEFILTER_GRADIENTMAP || run->Kind == NM_IMAGEFILTER_PMA_GRADIENTMAP) &&
        run->DrawTargetGraph != nullptr && GraphicsDrawState.DrawTargets[0] == param->GradientGraph &&
        D3D9Dev_IsValid()) {
        Graphics_D3D9_FlushPending();
        Graphics_D3D9_Scene_End();
        Graphics_D3D9_ResolveMultiSample(&run->DrawTargetGraph->TexSet->Pieces[0], GraphicsDrawState.TargetSurface);
    }
    run->PassCount = ImageFilter_D3D9_PassCount(run->IsBlend, run->Kind, param->HsbMode, ProgrammableShaderUse);
    run->UseWorkTarget = !run->IsBlend && run->Kind == NM_IMAGEFILTER_GAUSS ? 1 : 0;
    if (run->DestX != run->SrcX1 || run->DestY != run->SrcY1 || D3D9FilterDirectTarget == 0)
        run->UseWorkTarget = 1;
    if (!ProgrammableShaderUse)
        return 0;
    if (D3D9Dev_IsValid())
        Graphics_D3D9_Scene_Begin();
    ImageFilter_D3D9_SaveDrawState(&FilterD3D9Save, run->PassBlendMode);
    return 0;
}

int ImageFilter_Backend_PrepareDest_D3D9(IMGFILTER_RUN *run, int *source, int *dest)
{
    const int src = *source;
    GRAPH_DATA *srcGraph = Graphics_Image_LookupGraph(src, 0);
    if (srcGraph == nullptr && Graphics_ShadowMap_LookupHandle(src, 0) == nullptr)
        return -1;
    if (!ProgrammableShaderUse) {
        *dest = run->DestHandle;
        return 0;
    }
    FilterRunDestination = run->DestHandle;
    const IMAGE_FORMAT srcFormat = FormatOf(src), destFormat = FormatOf(run->DestHandle);
    const GRAPH_DATA *destGraph = Graphics_Image_LookupGraph(run->DestHandle, 0);
    FILTER_DEST_FACTS facts = {};
    facts.SourceIsGraph = srcGraph != nullptr;
    facts.DestIsScreen = run->DestHandle == -2;
    facts.DestIsSource = run->DestHandle == run->SrcHandle;
    facts.DestDrawable = destGraph == nullptr || (destGraph->TexSet != nullptr && destGraph->TexSet->Format.Drawable);
    facts.UseWorkTarget = run->UseWorkTarget;
    facts.PassIndex = run->PassIndex;
    facts.PassCount = run->PassCount;
    facts.SourceSinglePieceAtOrigin = srcGraph == nullptr || SinglePieceAtOrigin(srcGraph);
    // The pass across reads 30 columns either side of its rectangle.
    const bool blurAcross = srcGraph != nullptr && !run->IsBlend && run->Kind == NM_IMAGEFILTER_GAUSS &&
                            run->PassIndex == 0;
    if (blurAcross) {
        int tw = 0, th = 0;
        QueryImageTextureSize(src, &tw, &th);
        facts.SourceEdgeInsideTexture = run->SrcX1 > 0 || run->SrcX2 < tw;
    }
    const FILTER_DEST_PLAN plan = ImageFilter_D3D9_PlanDest(facts);

    *dest = run->DestHandle;
    if (plan.WorkSlot >= 0) {
        int w = 0, h = 0;
        if (plan.CopySlot >= 0) {
            w = srcGraph->Width;
            h = srcGraph->Height;
        } else {
            QueryImageTextureSize(src, &w, &h);
        }
        // The pass draws at the destination point: a result moved past the source's size (onto
        // the screen, say) still lands inside the work texture.
        const int right = run->DestX + (run->SrcX2 - run->SrcX1), bottom = run->DestY + (run->SrcY2 - run->SrcY1);
        w = w > right ? w : right;
        h = h > bottom ? h : bottom;
        const int work = ImageFilter_D3D9_CreateWorkTexture(destFormat.Float, destFormat.ChannelBits, w, h,
                                                            plan.WorkSlot);
        if (work < 0)
            return -1;
        *dest = work;
    }
    if (plan.CopySlot >= 0) {
        const int copy = ImageFilter_D3D9_CreateWorkTexture(srcFormat.Float, srcFormat.ChannelBits, srcGraph->Width,
                                                            srcGraph->Height, plan.CopySlot);
        if (copy < 0)
            return -1;
        CopyPiecesToTarget(srcGraph, GraphSurface(Graphics_Image_LookupGraph(copy, 0)));
        if (blurAcross)
            ExtendEdgeColumns(copy, run->SrcX1, run->SrcY1, run->SrcX2, run->SrcY2);
        *source = copy;
    }
    return 0;
}

int ImageFilter_Backend_FinishDest_D3D9(IMGFILTER_RUN *run, int lastDest, int lastResult)
{
    if (lastResult < 0 || ProgrammableShaderUse != 1)
        return 0;
    // A pass that drew into the destination itself left nothing to bring over.
    if (lastDest == run->DestHandle)
        return 0;
    const int f = run->DownScale > 0 ? run->DownScale : 1;
    const int x2 = run->DestX + (run->SrcX2 - run->SrcX1) / f, y2 = run->DestY + (run->SrcY2 - run->SrcY1) / f;
    Graphics_D3D9_FlushPending();
    Graphics_Image_CopyScreenToGraph(lastDest, 0, 0, run->DestX, run->DestY, x2, y2, run->DestX, run->DestY,
                                     run->DestHandle);
    return 0;
}

int ImageFilter_Backend_RectBlitEnd_D3D9()
{
    if (!ProgrammableShaderUse)
        return 0;
    ImageFilter_D3D9_RestoreDrawState(&FilterD3D9Save);
    return 0;
}

}  // namespace Nimbal
