// Direct3D 9 back-end operations that only hand a front-end setting to the state cache, and
// the few that do a little more: the projection, the draw area, the added colour and the
// re-application of every draw setting.
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmModel.h"

namespace Nimbal {

namespace {

// The vertex float register where the projection's four rows start.
constexpr int kVertexProjection = 2;
// The pixel float register holding the added colour.
constexpr int kPixelAddedColor = 22;

// Row-major product out = a × b. out must not be a or b, since entries written early would be read
// again for later ones.
void Multiply(const float a[4][4], const float b[4][4], float out[4][4])
{
    for (int row = 0; row < 4; row++)
        for (int column = 0; column < 4; column++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++)
                sum += a[row][k] * b[k][column];
            out[row][column] = sum;
        }
}

}  // namespace

int Graphics_Backend_SetTextureFilterMode_D3D9(int mode)
{
    Graphics_D3D9_State_SetFilterMode(mode);
    return 0;
}

int Graphics_Backend_SetFogColor_D3D9(uint32_t color)
{
    Graphics_D3D9_State_SetFogColor(color);
    return 0;
}

int Graphics_Backend_SetFogOn_D3D9(int on)
{
    Graphics_D3D9_State_SetFogEnable(on);
    return 0;
}

int Graphics_Backend_SetFogMode_D3D9(int mode)
{
    Graphics_D3D9_State_SetFogVertexMode(mode);
    return 0;
}

int Graphics_Backend_SetFogRange_D3D9(float start, float end)
{
    Graphics_D3D9_State_SetFogStartEnd(start, end);
    return 0;
}

int Graphics_Backend_SetMaxAnisotropy_D3D9(int value)
{
    Graphics_D3D9_State_SetMaxAnisotropy(value, -1);
    return 0;
}

int Graphics_Backend_SetTextureAddressUV_D3D9(int modeU, int modeV, int stage)
{
    Graphics_D3D9_State_SetTextureAddressU(modeU, stage);
    Graphics_D3D9_State_SetTextureAddressV(modeV, stage);
    return 0;
}

int Graphics_Backend_SetTextureTransform_D3D9(int enable, const MAT4F *matrix, int stage)
{
    Graphics_D3D9_State_SetTextureTransform(enable, matrix, stage);
    return 0;
}

int Graphics_Backend_SetViewTransform_D3D9(const MAT4F *matrix)
{
    Graphics_D3D9_State_SetViewMatrix(matrix);
    return 0;
}

int Graphics_Backend_SetWorldTransform_D3D9(const MAT4F *matrix)
{
    Graphics_D3D9_State_SetWorldMatrix(matrix);
    return 0;
}

int Graphics_Backend_EnableLight_D3D9(int slot, int on)
{
    return Graphics_D3D9_State_SetLightEnable(slot, on);
}

// The front end keeps a light in the fixed-function light's layout; copied field by field.
int Graphics_Backend_SetLightParams_D3D9(int slot, const LIGHT_PARAM *params)
{
    // A null parameter block gives -1 without touching the light.
    if (params == nullptr)
        return -1;
    auto color = [](const float *c) { return D3DCOLORVALUE{c[0], c[1], c[2], c[3]}; };
    D3DLIGHT9 light = {};
    // Kind is cast as it stands, so the front end's light kinds must use the D3DLIGHTTYPE numbers.
    light.Type = D3DLIGHTTYPE(params->Kind);
    light.Diffuse = color(params->Diffuse);
    light.Specular = color(params->Specular);
    light.Ambient = color(params->Ambient);
    light.Position = {params->Position.x, params->Position.y, params->Position.z};
    light.Direction = {params->Direction.x, params->Direction.y, params->Direction.z};
    light.Range = params->Range;
    light.Falloff = params->Falloff;
    light.Attenuation0 = params->Attenuation0;
    light.Attenuation1 = params->Attenuation1;
    light.Attenuation2 = params->Attenuation2;
    light.Theta = params->Theta;
    light.Phi = params->Phi;
    return Graphics_D3D9_State_SetLight(slot, &light);
}

int Graphics_Backend_SetLightingOn_D3D9(int on)
{
    return Graphics_D3D9_State_SetLightingEnable(on);
}

int Graphics_D3D9_ApplyFogEnable()
{
    // The fog state is sent only when the front end differs from the cache.
    if (GraphicsDrawState.FogOn != D3D9State.FogEnable)
        Graphics_D3D9_State_SetFogEnable(GraphicsDrawState.FogOn);
    return 0;
}

void Graphics_D3D9_ProjectionMatrix(float out[4][4])
{
    const GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    float base[4][4];
    // In 2D the stored projection is used as it stands. In 3D the projection is multiplied by the
    // viewport matrix, whose entries are converted to float first.
    if (GraphicsDrawState.Is2DCurrent) {
        for (int row = 0; row < 4; row++)
            for (int column = 0; column < 4; column++)
                base[row][column] = t.Projection2D.m[row][column];
    } else {
        float viewport[4][4];
        for (int row = 0; row < 4; row++)
            for (int column = 0; column < 4; column++)
                viewport[row][column] = float(t.Viewport.m[row][column]);
        Multiply(t.ProjectionF.m, viewport, base);
    }
    // From draw-target pixels back to the clip space of the draw area's viewport.
    const float *inverse = t.InverseDrawArea;
    // x and y are scaled by inverse[0] and inverse[1], and the translation row adds inverse[2] and
    // inverse[3] times w. So x' = x × inverse[0] + w × inverse[2], and likewise for y.
    const float inverseViewport[4][4] = {
        {inverse[0], 0.0f, 0.0f, 0.0f}, {0.0f, inverse[1], 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f},
        {inverse[2], inverse[3], 0.0f, 1.0f}};
    Multiply(base, inverseViewport, out);
}

void Graphics_D3D9_LoadProjection(int load, int, int loadToo)
{
    // The projection is sent when either flag asks for it; the middle argument is never read.
    if (!load && !loadToo)
        return;
    float matrix[4][4];
    Graphics_D3D9_ProjectionMatrix(matrix);
    if (!D3D9Dev_IsValid())
        return;
    // The same matrix goes to the fixed-function pipeline as it stands and to the vertex shader
    // constants transposed, in four registers starting at kVertexProjection.
    D3D9Dev_SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX *>(matrix));
    float transposed[4][4];
    for (int row = 0; row < 4; row++)
        for (int column = 0; column < 4; column++)
            transposed[row][column] = matrix[column][row];
    Graphics_D3D9_ShaderConst_SetRange(&D3D9ShaderConstants, D3D9_SHADERCONST_VERTEX_FLOAT, 0, kVertexProjection,
                                       transposed, 4, 1);
}

int Graphics_Backend_SetProjectionTransform_D3D9(const MAT4F *)
{
    Graphics_D3D9_LoadProjection(1, 0, 0);
    return 0;
}

// The four arguments are ignored: the clip comes from the draw area already stored.
int Graphics_Backend_SetClipRect_D3D9(int, int, int, int)
{
    if (!D3D9Dev_IsValid())
        return -1;
    const RECT area = GraphicsDrawState.DrawArea;
    // A draw area with zero width or height gives -1 and leaves the viewport and scissor as they
    // were.
    if (area.right == area.left || area.bottom == area.top)
        return -1;
    Graphics_D3D9_State_SetViewportRect(area.left, area.top, area.right, area.bottom);
    Graphics_D3D9_State_SetScissorRect(&area);
    Graphics_D3D9_LoadProjection(0, 0, 1);
    GraphicsTransformState.ProjectionLoaded = 1;
    return 0;
}

int Graphics_Backend_SetAddedColor_D3D9(int, int, int)
{
    // Draws already queued were made with the old colour, so they are sent before the constant
    // changes. This step is skipped during a forced re-application.
    if (!D3D9State.ForceReapply) {
        Graphics_Backend_FlushVertices_D3D9(0);
        NMD_FlushDeferredDraw();
    }
    const float *added = GraphicsDrawState.AddedColorF;
    // The register's first component is set to 0, and red, green and blue follow.
    const float value[4] = {0.0f, added[0], added[1], added[2]};
    Graphics_D3D9_ShaderConst_SetRange(&D3D9ShaderConstants, D3D9_SHADERCONST_PIXEL_FLOAT, 0, kPixelAddedColor, value, 1,
                                       1);
    return 0;
}

int Graphics_Backend_ReapplyDrawSettings_D3D9()
{
    if (!D3D9Dev_IsValid())
        return -1;
    Graphics_D3D9_State_ReapplyAll();
    const GRAPHICS_D3D9_DRAWPARAMS &dp = D3D9DrawParams;
    // ForceReapply stays set while the blend and the draw states are applied again, and is cleared
    // afterwards.
    D3D9State.ForceReapply = 1;
    // The seven custom blend values are copied out of the draw parameters before they are passed
    // back in.
    const int custom[7] = {dp.CustomBlend[0], dp.CustomBlend[1], dp.CustomBlend[2], dp.CustomBlend[3],
                           dp.CustomBlend[4], dp.CustomBlend[5], dp.CustomBlend[6]};
    Graphics_D3D9_DrawParam_SetBlend(dp.BlendMode, custom, dp.ColorKeyCutout, dp.TextureAlphaBlend);
    Graphics_D3D9_Draw_PrepareStates(0);
    D3D9State.ForceReapply = 0;
    return 0;
}

}  // namespace Nimbal
