// Handles to device objects for the mask and the image filters on Direct3D 11.
#include "NmGraphicsD3D11Objects.h"

#include "NmGraphics.h"

namespace Nimbal {

namespace {

// Lookups of a handle type are skipped until that type's HandleTypeTable entry has been
// initialised.
bool TypeReady(int type)
{
    return HandleTypeTable[type].Initialised != 0;
}

}  // namespace

// out is zeroed first, so a false return leaves every field null. Only piece 0 of the texture set
// is used.
bool Graphics_D3D11_GraphObjects(int handle, int face, D3D11_HANDLE_OBJECTS *out)
{
    *out = {};
    if (handle <= 0 || !TypeReady(HANDLE_TYPE_GRAPH))
        return false;
    GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, 0);
    if (graph == nullptr || graph->TexSet == nullptr || graph->TexSet->PieceCount < 1)
        return false;
    const GRAPH_TEXPIECE &piece = graph->TexSet->Pieces[0];
    const auto *record = static_cast<const GRAPH_TEXTURE_D3D11 *>(piece.Texture);
    if (record == nullptr || record->Texture == nullptr)
        return false;
    out->Graph = graph;
    out->Texture = record->Texture;
    out->View = record->ShaderResourceView;
    const int mips = Graphics_Image_PieceMipLevels(graph->TexSet, piece.TexWidth, piece.TexHeight);
    // The render-target views are stored face by face, mips entries per face. For example, face 2
    // with 4 mips reads entry 8, which is mip 0 of face 2. A face outside 0 to 5 reads face 0.
    // Target stays null when the record has no view array.
    if (record->RenderTargetViews != nullptr)
        out->Target = record->RenderTargetViews[(face >= 0 && face < 6 ? face : 0) * mips];
    out->TexWidth = piece.TexWidth;
    out->TexHeight = piece.TexHeight;
    return true;
}

// out is zeroed first, and false is returned for anything without a colour texture. The size is
// read from the texture's description.
bool Graphics_D3D11_ShadowMapObjects(int handle, D3D11_HANDLE_OBJECTS *out)
{
    *out = {};
    if (handle <= 0 || !TypeReady(HANDLE_TYPE_SHADOWMAP))
        return false;
    SHADOWMAP_DATA *map = Graphics_ShadowMap_LookupHandle(handle, 0);
    const auto *objects = map != nullptr ? static_cast<const SHADOWMAP_D3D11 *>(map->PlatformPart) : nullptr;
    if (objects == nullptr || objects->ColorTexture == nullptr)
        return false;
    out->ShadowMap = map;
    out->Texture = objects->ColorTexture;
    out->View = objects->ShaderResourceView;
    out->Target = objects->RenderTargetView;
    D3D11_TEXTURE2D_DESC desc = {};
    D3D11Tex2D_GetDesc(objects->ColorTexture, &desc);
    out->TexWidth = int(desc.Width);
    out->TexHeight = int(desc.Height);
    return true;
}

bool Graphics_D3D11_ScreenObjects(D3D11_HANDLE_OBJECTS *out)
{
    *out = {};
    const GRAPHICS_D3D11_SUBBACKBUFFER &sb = D3D11SubBackBuffer;
    // The sub back buffer takes priority whenever it exists. False is returned only when neither
    // the sub back buffer nor output window 0 has a texture.
    if (sb.Texture != nullptr) {
        out->Texture = sb.Texture;
        out->View = sb.View;
        out->Target = sb.Target;
    } else {
        out->Texture = D3D11OutputWindows[0].BackBufferTexture;
        out->View = D3D11OutputWindows[0].BackBufferSRV;
        out->Target = D3D11OutputWindows[0].BackBufferRTV;
    }
    if (out->Texture == nullptr)
        return false;
    D3D11_TEXTURE2D_DESC desc = {};
    D3D11Tex2D_GetDesc(out->Texture, &desc);
    out->TexWidth = int(desc.Width);
    out->TexHeight = int(desc.Height);
    return true;
}

bool Graphics_D3D11_HandleObjects(int handle, bool screen, D3D11_HANDLE_OBJECTS *out)
{
    // -2 is tried only as the screen, and gives false when screen is not set.
    if (handle == -2)
        return screen && Graphics_D3D11_ScreenObjects(out);
    // The graph is tried first. If it fails, ShadowMapObjects zeroes out again, so the result
    // never mixes fields from the two lookups.
    return Graphics_D3D11_GraphObjects(handle, 0, out) || Graphics_D3D11_ShadowMapObjects(handle, out);
}

bool Graphics_D3D11_RealTargetObjects(D3D11_HANDLE_OBJECTS *out)
{
    const GRAPHICS_DRAW_STATE &draw = GraphicsDrawState;
    const int target = draw.DrawTargets[0];
    // A positive slot-0 handle is a graph at the current surface, or failing that a shadow map.
    // Zero or a negative handle means the screen.
    if (target > 0)
        return Graphics_D3D11_GraphObjects(target, draw.TargetSurface, out) ||
               Graphics_D3D11_ShadowMapObjects(target, out);
    return Graphics_D3D11_ScreenObjects(out);
}

}  // namespace Nimbal
