// The Direct3D 9 filter pass: the shader loaded from the filter archive (or the channel-mix
// table) into its handle entry, the constants in the filter usage slot, and one quad from the
// pass source into the pass destination with the source on sampler 0 and the blend image or
// the kind's extra graph on sampler 1. The program's own shader selection is left alone: the
// pass binds its shader and textures on the device and takes them off again.
#include "NmGraphicsD3D9Filter.h"

#include "NmGraphics.h"
#include "NmGraphicsD3D9Shader.h"
#include "NmLog.h"
#include "NmModel.h"

#include <cwchar>

namespace Nimbal {

namespace {

// The standard pass vertex: coordinate set 0 the pass source, set 1 the blend image.
struct FILTER_VERTEX
{
    float X, Y, Z, Rhw;
    uint32_t Diffuse, Specular;
    float SrcU, SrcV;
    float BlendU, BlendV;
};
static_assert(sizeof(FILTER_VERTEX) == 40);

constexpr DWORD kFilterFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;
constexpr DWORD kScaleFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX8;
// The same vertices in clip space for a vertex shader, which transformed ones would skip.
constexpr DWORD kClipScaleFVF = D3DFVF_XYZW | D3DFVF_DIFFUSE | D3DFVF_TEX8;

// The pass-through vertex shader of the model 3 programs, made at the first such pass.
int FilterVertexShader30 = -1;

int Model3VertexShader()
{
    if (FilterVertexShader30 < 0) {
        const D3D9_SHADER_CODE code = Graphics_D3D9_ShaderStore_Find("FilterVertexShader30.vso");
        const int shader =
            code.Size > 0 ? Graphics_Shader_NewHandle(SHADER_KIND_VERTEX, code.Code, code.Size, 0, 0, 0) : -1;
        if (shader < 0)
            return -1;
        FilterVertexShader30 = shader;
        Handle_LinkVariable(shader, &FilterVertexShader30);
    }
    return FilterVertexShader30;
}

// Target pixels to clip space over a viewport of the whole target, where the rasteriser puts
// pixel centres on whole numbers as for transformed vertices: the corners half a pixel out land
// on the same pixels.
void ToClipSpace(const FILTER_SCALE_VERTEX in[4], IDirect3DSurface9 *target, FILTER_SCALE_VERTEX out[4])
{
    D3DSURFACE_DESC desc = {};
    if (D3D9Surf_GetDesc(target, &desc) != D3D_OK || desc.Width == 0 || desc.Height == 0)
        desc.Width = desc.Height = 1;
    Graphics_D3D9_State_SetViewportRect(0, 0, int(desc.Width), int(desc.Height));
    for (int v = 0; v < 4; v++) {
        out[v] = in[v];
        out[v].X = 2.0f * in[v].X / float(desc.Width) - 1.0f;
        out[v].Y = 1.0f - 2.0f * in[v].Y / float(desc.Height);
        out[v].Z = 0.0f;
        out[v].Rhw = 1.0f;
    }
}

// A pass image's device texture and its first piece; null for anything else.
IDirect3DBaseTexture9 *TextureOf(int handle, const GRAPH_TEXPIECE **piece)
{
    *piece = nullptr;
    if (const GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, 0)) {
        if (graph->TexSet == nullptr || graph->TexSet->PieceCount < 1)
            return nullptr;
        *piece = &graph->TexSet->Pieces[0];
        const GRAPH_TEXTURE_D3D9 *objects = Graphics_D3D9_PieceObjects(*piece);
        return objects != nullptr ? objects->Texture : nullptr;
    }
    if (SHADOWMAP_DATA *map = Graphics_ShadowMap_LookupHandle(handle, 0)) {
        const SHADOWMAP_D3D9 *objects = Graphics_D3D9_ShadowMapObjects(map);
        return objects != nullptr ? objects->Texture : nullptr;
    }
    return nullptr;
}

// The surface a pass draws into and, for a multisampled graph, the piece to resolve after.
IDirect3DSurface9 *TargetOf(int handle, const GRAPH_TEXPIECE **resolve)
{
    *resolve = nullptr;
    if (handle == -2)
        return D3D9SubBackBufferSurface != nullptr ? D3D9SubBackBufferSurface : D3D9BackBufferSurface;
    if (const GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, 0)) {
        if (graph->TexSet == nullptr || graph->TexSet->PieceCount < 1)
            return nullptr;
        const GRAPH_TEXTURE_D3D9 *objects = Graphics_D3D9_PieceObjects(&graph->TexSet->Pieces[0]);
        if (objects == nullptr)
            return nullptr;
        if (objects->MultiSampleSurface != nullptr) {
            *resolve = &graph->TexSet->Pieces[0];
            return objects->MultiSampleSurface;
        }
        return objects->Surfaces[0];
    }
    if (SHADOWMAP_DATA *map = Graphics_ShadowMap_LookupHandle(handle, 0)) {
        const SHADOWMAP_D3D9 *objects = Graphics_D3D9_ShadowMapObjects(map);
        return objects != nullptr ? objects->Surface : nullptr;
    }
    return nullptr;
}

void BindStage(int stage, IDirect3DBaseTexture9 *texture)
{
    if (D3D9State.Stages[stage].Texture != texture || D3D9State.ForceReapply) {
        D3D9Dev_SetTexture(DWORD(stage), texture);
        D3D9State.Stages[stage].Texture = texture;
    }
    D3D9DrawParams.TextureChanged = 1;
    Graphics_D3D9_State_SetTextureAddressUVW(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, stage);
}

// One strip of two triangles from the source (and blend) texture into the target with the
// shader of a Shader handle, in the state the pass template leaves.
// model3: the scaling vertices go through the model 3 pass-through vertex shader.
int DrawQuad(IDirect3DSurface9 *target, IDirect3DBaseTexture9 *source, IDirect3DBaseTexture9 *blend, int shader,
             const void *vertices, DWORD fvf, size_t stride, const GRAPH_TEXPIECE *resolve, int model3 = 0)
{
    Graphics_Backend_FlushVertices_D3D9(0);
    NMD_FlushDeferredDraw();
    Graphics_D3D9_State_SetRenderTarget(target, 0);
    Graphics_D3D9_Scene_Begin();
    Graphics_D3D9_Draw_PrepareUserShader(0, -1, 1, 1);
    Graphics_D3D9_State_SetFilterMode(GraphicsDrawState.FilterMode);
    if (Graphics_D3D9_State_SetPixelShaderByHandle(shader) < 0)
        return -1;
    IDirect3DVertexShader9 *keptShader = D3D9State.VertexShader;
    const int keptKeep = D3D9State.KeepVertexShader;
    FILTER_SCALE_VERTEX clip[4];
    if (model3) {
        const int vertexShader = Model3VertexShader();
        if (vertexShader < 0 || Graphics_D3D9_State_SetVertexShaderByHandle(vertexShader) < 0) {
            Graphics_D3D9_State_ClearPixelShader(0);
            return -1;
        }
        ToClipSpace(static_cast<const FILTER_SCALE_VERTEX *>(vertices), target, clip);
        vertices = clip;
        fvf = kClipScaleFVF;
    }
    BindStage(0, source);
    BindStage(1, blend);
    Graphics_D3D9_State_SetFVF(fvf);
    const HRESULT hr = D3D9Dev_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices, UINT(stride));
    D3D9DrawCallCount++;
    if (model3)
        Graphics_D3D9_State_SetVertexShader(keptShader, keptKeep);
    // The next draw of the program binds its own; none of the pass's objects stays bound.
    BindStage(0, nullptr);
    BindStage(1, nullptr);
    Graphics_D3D9_State_ClearPixelShader(0);
    if (resolve != nullptr) {
        Graphics_D3D9_Scene_End();
        Graphics_D3D9_ResolveMultiSample(resolve, 0);
    }
    return hr == D3D_OK ? 0 : -1;
}

}  // namespace

IDirect3DBaseTexture9 *ImageFilter_D3D9_TextureOf(int handle)
{
    const GRAPH_TEXPIECE *piece = nullptr;
    return TextureOf(handle, &piece);
}

IDirect3DSurface9 *ImageFilter_D3D9_SurfaceOf(int handle)
{
    const GRAPH_TEXPIECE *resolve = nullptr;
    return TargetOf(handle, &resolve);
}

void ImageFilter_D3D9_CopyVertices(int x, int y, int width, int height, int texWidth, int texHeight, int row,
                                   FILTER_SCALE_VERTEX quad[4])
{
    for (int v = 0; v < 4; v++) {
        const int right = v & 1, bottom = v >> 1;
        quad[v] = {};
        quad[v].X = float(x + right * width) - 0.5f;
        quad[v].Y = float(y + bottom * height) - 0.5f;
        quad[v].Rhw = 1.0f;
        quad[v].Tex[0][0] = float(x + right * width) / float(texWidth);
        quad[v].Tex[0][1] = row >= 0 ? (float(row) + 0.5f) / float(texHeight) : float(y + bottom * height) / float(texHeight);
    }
}

int ImageFilter_D3D9_LoadShader(const char *name, int kind)
{
    if (name == nullptr || !D3D9Shaders.StoreReady)
        return -1;
    const D3D9_SHADER_CODE code = Graphics_D3D9_ShaderStore_FindFilter(name);
    if (code.Size <= 0)
        return -1;
    return Graphics_Shader_NewHandle(kind, code.Code, code.Size, 0, 0, 0);
}

int ImageFilter_D3D9_RunPass(IMGFILTER_RUN *run, const FILTER_PASS &pass)
{
    if (!D3D9Dev_IsValid())
        return -1;
    // Point sampling unless the kind samples between texels; a pass before it may have changed it.
    SetTextureFilterMode(pass.Linear ? 1 : 0);
    int &entry = FilterShaderHandles[pass.Entry];
    if (entry < 0) {
        const int shader = pass.Name != nullptr ? ImageFilter_D3D9_LoadShader(pass.Name, SHADER_KIND_PIXEL)
                                                : pass.CodeSize > 0 ? CreatePixelShaderFromBinary(pass.Code, pass.CodeSize)
                                                                    : -1;
        if (shader < 0) {
            // The name as UTF-16, at most 64 units.
            wchar_t name[65] = {};
            for (int i = 0; pass.Name != nullptr && pass.Name[i] != 0 && i < 64; i++)
                name[i] = wchar_t(static_cast<unsigned char>(pass.Name[i]));
            wchar_t line[160];
            std::swprintf(line, 160, pass.FailureLine, name);
            Log_AddUtf16(line);
            return -1;
        }
        entry = shader;
        Handle_LinkVariable(shader, &entry);
    }
    Graphics_D3D9_ShaderConst_ApplySlotMask(&D3D9ShaderConstants, 3);
    Graphics_D3D9_ShaderConst_SetRange(&D3D9ShaderConstants, D3D9_SHADERCONST_PIXEL_FLOAT, 1, 0, pass.Constants,
                                       pass.ConstantCount, 1);
    const int saved = GraphicsDrawState.PixelShader;
    GraphicsDrawState.PixelShader = entry;
    const int saveExtra = run->BlendHandle;
    if (pass.ExtraTexture != -1 || !run->IsBlend)
        run->BlendHandle = pass.ExtraTexture;
    const int result = ImageFilter_D3D9_DrawPass(run, pass.Divisor, pass.Vertices, pass.Model3);
    run->BlendHandle = saveExtra;
    GraphicsDrawState.PixelShader = saved;
    Graphics_D3D9_ShaderConst_ResetRange(&D3D9ShaderConstants, D3D9_SHADERCONST_PIXEL_FLOAT, 1, 0,
                                         pass.ConstantCount);
    return result;
}

int ImageFilter_D3D9_DrawPass(IMGFILTER_RUN *run, int divisor, const FILTER_SCALE_VERTEX *vertices, int model3)
{
    const GRAPH_TEXPIECE *srcPiece = nullptr, *resolve = nullptr, *blendPiece = nullptr;
    IDirect3DBaseTexture9 *source = TextureOf(run->SrcHandle, &srcPiece);
    if (source == nullptr)
        return -1;
    if (run->DestHandle != -2 && Graphics_Image_LookupGraph(run->DestHandle, 0) == nullptr &&
        Graphics_ShadowMap_LookupHandle(run->DestHandle, 0) == nullptr)
        return -1;
    IDirect3DSurface9 *target = TargetOf(run->DestHandle, &resolve);
    if (target == nullptr)
        return -1;
    IDirect3DBaseTexture9 *blend = nullptr;
    const GRAPH_DATA *blendGraph = nullptr;
    if (run->BlendHandle >= 0 || run->IsBlend) {
        blendGraph = Graphics_Image_LookupGraph(run->BlendHandle, 0);
        blend = blendGraph != nullptr ? TextureOf(run->BlendHandle, &blendPiece) : nullptr;
        if (blend == nullptr)
            return -1;
    }

    FILTER_VERTEX quad[4];
    if (vertices == nullptr) {
        int tw = 1, th = 1;
        QueryImageTextureSize(run->SrcHandle, &tw, &th);
        const int w = run->SrcX2 - run->SrcX1, h = run->SrcY2 - run->SrcY1;
        const int d = divisor > 0 ? divisor : 1;
        // A down-scale reads whole blocks only: the columns and rows past the last block are left.
        const int spanW = w / d * d, spanH = h / d * d;
        // A later pass reads what the pass before it left at the destination point.
        const int sx = run->PassIndex > 0 ? run->DestX : run->SrcX1, sy = run->PassIndex > 0 ? run->DestY : run->SrcY1;
        float bu[2] = {0.0f, 0.0f}, bv[2] = {0.0f, 0.0f};
        if (blendGraph != nullptr) {
            const GRAPH_DRAWPIECE &first = blendGraph->DrawPieces[0];
            if (!run->UseBlendPos) {
                bu[0] = first.Vertex[0].U, bv[0] = first.Vertex[0].V;
                bu[1] = first.Vertex[3].U, bv[1] = first.Vertex[3].V;
            } else {
                const float TW = float(blendPiece->TexWidth), TH = float(blendPiece->TexHeight);
                const int px = first.SrcX, py = first.SrcY;
                const int x2 = run->UseBlendRect ? run->BlendX2 : run->BlendX1 + w;
                const int y2 = run->UseBlendRect ? run->BlendY2 : run->BlendY1 + h;
                bu[0] = float(run->BlendX1 + px) / TW, bv[0] = float(run->BlendY1 + py) / TH;
                bu[1] = float(x2 + px) / TW, bv[1] = float(y2 + py) / TH;
            }
        }
        for (int v = 0; v < 4; v++) {
            const int right = v & 1, bottom = v >> 1;
            quad[v] = {float(run->DestX + right * (w / d)) - 0.5f,
                       float(run->DestY + bottom * (h / d)) - 0.5f,
                       0.0f,
                       1.0f,
                       0,
                       0,
                       float(sx + right * spanW) / float(tw),
                       float(sy + bottom * spanH) / float(th),
                       bu[right],
                       bv[bottom]};
        }
    }

    if (vertices == nullptr)
        return DrawQuad(target, source, blend, GraphicsDrawState.PixelShader, quad, kFilterFVF, sizeof(FILTER_VERTEX),
                        resolve);
    return DrawQuad(target, source, blend, GraphicsDrawState.PixelShader, vertices, kScaleFVF,
                    sizeof(FILTER_SCALE_VERTEX), resolve, model3);
}

int ImageFilter_D3D9_CopyQuad(IDirect3DBaseTexture9 *texture, IDirect3DSurface9 *target,
                              const FILTER_SCALE_VERTEX quad[4])
{
    static const int kIdentity = (((0 * 4 + 1) * 4 + 2) * 4 + 3) * 2;
    int &entry = FilterShaderHandles[kMixTableEntry + kIdentity];
    if (!D3D9Dev_IsValid() || texture == nullptr || target == nullptr)
        return -1;
    if (entry < 0) {
        const D3D9_SHADER_CODE &code = D3D9Shaders.CodeTable[kIdentity];
        const int shader = code.Size > 0 ? CreatePixelShaderFromBinary(code.Code, code.Size) : -1;
        if (shader < 0) {
            Log_AddUtf16(L"RGBAMixS フィルター用シェーダーの作成に失敗しました\n");
            return -1;
        }
        entry = shader;
        Handle_LinkVariable(shader, &entry);
    }
    SetTextureFilterMode(0);
    return DrawQuad(target, texture, nullptr, entry, quad, kScaleFVF, sizeof(FILTER_SCALE_VERTEX), nullptr);
}

}  // namespace Nimbal
