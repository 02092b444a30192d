// Direct3D 9 draw parameters: what the current batch was prepared for (texture, blend graph,
// blend mode, alpha test and four switches). Each setter draws the pending batch before it
// changes anything and asks for the blend-mode application before the next draw.
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmGraphicsFormatDecode.h"

namespace Nimbal {

GRAPHICS_D3D9_DRAWPARAMS D3D9DrawParams;

namespace {

void MarkChanged()
{
    D3D9State.StateChanged = 1;
    D3D9DrawParams.BlendRefresh = 1;
}

int SetSwitch(int &field, int flag)
{
    if (!D3D9Dev_IsValid())
        return -1;
    if (field == flag && !D3D9State.ForceReapply)
        return 0;
    Graphics_D3D9_FlushPending();
    field = flag;
    MarkChanged();
    return 0;
}

// A texture change; the blend states change too when drawing turns textured or untextured.
int SetTextureField(IDirect3DBaseTexture9 *&field, IDirect3DBaseTexture9 *texture)
{
    if (!D3D9Dev_IsValid())
        return -1;
    if (field == texture) {
        if (D3D9State.ForceReapply) {
            D3D9DrawParams.TextureChanged = 1;
            D3D9State.StateChanged = 1;
        }
        return 0;
    }
    Graphics_D3D9_FlushPending();
    if ((field == nullptr) != (texture == nullptr))
        D3D9DrawParams.BlendRefresh = 1;
    field = texture;
    D3D9DrawParams.TextureChanged = 1;
    D3D9State.StateChanged = 1;
    return 0;
}

}  // namespace

int Graphics_D3D9_DrawParam_SetTexture(IDirect3DBaseTexture9 *texture, int channels)
{
    GRAPHICS_D3D9_DRAWPARAMS &dp = D3D9DrawParams;
    const int result = SetTextureField(dp.Texture, texture);
    // The blend shaders fill the channels the graph lacks from their register, the fixed stages
    // with a program of their own. A texture always holds the same graph: other channels come
    // with another texture, after the flush.
    if (result == 0 && (dp.TextureChannels != channels || D3D9State.ForceReapply)) {
        if (dp.TextureChannels != channels)
            dp.BlendRefresh = 1;
        dp.TextureChannels = channels;
        float fill[4];
        Graphics_ChannelFill(channels, fill);
        Graphics_D3D9_ShaderConst_SetRange(&D3D9ShaderConstants, D3D9_SHADERCONST_PIXEL_FLOAT, 0, kD3D9PixelChannelFill,
                                           fill, 1, 1);
    }
    return result;
}

int Graphics_D3D9_DrawParam_SetBlendGraphTexture(IDirect3DBaseTexture9 *texture, int width, int height)
{
    const int result = SetTextureField(D3D9DrawParams.BlendGraphTexture, texture);
    if (result == 0 && texture != nullptr && width > 0 && height > 0) {
        D3D9DrawParams.BlendGraphWidth = width;
        D3D9DrawParams.BlendGraphHeight = height;
        D3D9DrawParams.BlendGraphInvWidth = 1.0f / float(width);
        D3D9DrawParams.BlendGraphInvHeight = 1.0f / float(height);
    }
    return result;
}

int Graphics_D3D9_DrawParam_SetBlendGraphMode(int mode, const int *params)
{
    if (!D3D9Dev_IsValid())
        return -1;
    GRAPHICS_D3D9_DRAWPARAMS &dp = D3D9DrawParams;
    const int param = mode == 0 && params != nullptr ? params[0] : dp.BlendGraphParam;
    const int border = mode == 1 && params != nullptr ? params[0] : dp.BlendGraphBorder;
    const int range = mode == 1 && params != nullptr ? params[1] : dp.BlendGraphRange;
    if (dp.BlendGraphMode == mode && dp.BlendGraphParam == param && dp.BlendGraphBorder == border &&
        dp.BlendGraphRange == range && !D3D9State.ForceReapply)
        return 0;
    Graphics_D3D9_FlushPending();
    dp.BlendGraphMode = mode;
    dp.BlendGraphParam = param;
    dp.BlendGraphBorder = border;
    dp.BlendGraphRange = range;
    MarkChanged();
    return 0;
}

int Graphics_D3D9_DrawParam_SetAlphaTest(int mode, int reference)
{
    if (!D3D9Dev_IsValid())
        return -1;
    GRAPHICS_D3D9_DRAWPARAMS &dp = D3D9DrawParams;
    if (dp.AlphaTestMode == mode && dp.AlphaTestRef == reference && !D3D9State.ForceReapply)
        return 0;
    Graphics_D3D9_FlushPending();
    dp.AlphaTestMode = mode;
    dp.AlphaTestRef = reference;
    MarkChanged();
    return 0;
}

int Graphics_D3D9_DrawParam_SetBlend(int mode, const int *custom, int cutout, int textureAlpha)
{
    if (!D3D9Dev_IsValid())
        return -1;
    GRAPHICS_D3D9_DRAWPARAMS &dp = D3D9DrawParams;
    bool same = dp.BlendMode == mode && dp.ColorKeyCutout == cutout && dp.TextureAlphaBlend == textureAlpha;
    for (int i = 0; custom != nullptr && i < 7; i++)
        same = same && dp.CustomBlend[i] == custom[i];
    if (same && !D3D9State.ForceReapply)
        return 0;
    Graphics_D3D9_FlushPending();
    dp.BlendMode = mode;
    for (int i = 0; custom != nullptr && i < 7; i++)
        dp.CustomBlend[i] = custom[i];
    dp.ColorKeyCutout = cutout;
    dp.TextureAlphaBlend = textureAlpha;
    MarkChanged();
    return 0;
}

int Graphics_D3D9_DrawParam_SetAlphaOnlyTexture(int flag)
{
    return SetSwitch(D3D9DrawParams.AlphaOnlyTexture, flag);
}

int Graphics_D3D9_DrawParam_SetUseAlpha(int flag)
{
    return SetSwitch(D3D9DrawParams.UseAlpha, flag);
}

int Graphics_D3D9_DrawParam_SetUseDrawColor(int flag)
{
    return SetSwitch(D3D9DrawParams.UseDrawColor, flag);
}

int Graphics_D3D9_DrawParam_SetKeepTargetAlpha(int flag)
{
    return SetSwitch(D3D9DrawParams.KeepTargetAlpha, flag);
}

// A hardware blend graph brings its first piece's texture and its mode; anything else clears
// the blend graph. The draws bind the piece that matches each image piece.
int Graphics_Backend_SetBlendGraph_D3D9(GRAPH_DATA *graph, int blendType, const void *params)
{
    if (!D3D9Dev_IsValid())
        return -1;
    GRAPHICS_D3D9_DRAWPARAMS &dp = D3D9DrawParams;
    if (graph != nullptr && graph->TexSet != nullptr && graph->TexSet->Format.Hardware && graph->DrawPieceCount > 0) {
        const GRAPH_TEXPIECE *piece = graph->DrawPieces[0].TexPiece;
        const GRAPH_TEXTURE_D3D9 *objects = Graphics_D3D9_PieceObjects(piece);
        Graphics_D3D9_DrawParam_SetBlendGraphTexture(objects != nullptr ? objects->Texture : nullptr, piece->TexWidth,
                                                     piece->TexHeight);
        Graphics_D3D9_DrawParam_SetBlendGraphMode(blendType, static_cast<const int *>(params));
        return 0;
    }
    GraphicsDrawState.BlendGraph = -1;
    if (dp.BlendGraphTexture == nullptr && !D3D9State.ForceReapply)
        return 0;
    if (!D3D9State.ForceReapply)
        Graphics_D3D9_FlushPending();
    if (dp.BlendGraphTexture != nullptr)
        dp.BlendRefresh = 1;
    dp.BlendGraphTexture = nullptr;
    dp.TextureChanged = 1;
    D3D9State.StateChanged = 1;
    return 0;
}

}  // namespace Nimbal
