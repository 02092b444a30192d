// Direct3D 9 fixed-function states of the state cache (fog, ambient, material, lights,
// matrices, texture transforms, vertex colour sources) and their mirror in the shader
// constants, so that the built-in shaders see the values the fixed-function path uses.
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmGraphicsD3D9Shader.h"

#include <cmath>
#include <cstring>

namespace Nimbal {

namespace {

// Mirrors the fixed-function states into shader constant registers so the built-in shaders receive
// the same values: fog, global ambient, material, lights, view and world matrices, texture
// transforms and vertex colour sources. Each setter checks for a device, draws the pending batch
// through Graphics_D3D9_FlushPending, calls the device, stores the value in D3D9State or
// D3D9FixedState, and writes the derived registers. Light data is kept in D3D9FixedState and
// expanded by WriteLightBlock into seven registers per light in view space. That is why
// Graphics_D3D9_State_SetViewMatrix rewrites every light block, and why changes to the material,
// the global ambient or a light's enable recompute the ambient products through
// Graphics_D3D9_State_UpdateAmbientConstants.
constexpr int kVertexAmbient = 1, kVertexView = 6, kVertexFog = 10, kVertexMaterial = 11, kVertexLights = 14;
constexpr int kVertexColorSource = 43, kVertexWorld = 94;
constexpr int kPixelAmbient = 1, kPixelMaterial = 2, kPixelLightColors = 9, kPixelLights = 32;
// The first four lights get vertex blocks and pixel colour registers, and the first six get pixel
// blocks, each block seven registers long. Vertex light 3 spans registers 35 to 41, below the
// colour source at 43. Pixel light 5 spans 67 to 73, and pixel light 3's colours sit at 18 to 20.
constexpr int kShaderLights = 4, kPixelShaderLights = 6, kLightBlock = 7;

// The count is in four-float registers: a seven-register light block passes 28 floats and a matrix
// passes 16 floats as 4.
void SetFloats(int bank, int first, const float *values, int count)
{
    Graphics_D3D9_ShaderConst_SetRange(&D3D9ShaderConstants, bank, 0, first, values, count, 1);
}

void SetBool(int first, int value)
{
    // Any nonzero value is written as 1 into a vertex bool register.
    const int32_t b = value ? 1 : 0;
    Graphics_D3D9_ShaderConst_SetRange(&D3D9ShaderConstants, D3D9_SHADERCONST_VERTEX_BOOL, 0, first, &b, 1, 1);
}

// Output row r holds column r of the matrix, so each register written receives one matrix column.
void Transposed(const D3DMATRIX &m, float out[16])
{
    for (int row = 0; row < 4; row++)
        for (int column = 0; column < 4; column++)
            out[row * 4 + column] = m.m[column][row];
}

void WriteFogConstants()
{
    const float range = D3D9State.FogEnd - D3D9State.FogStart;
    // The first two lanes give linear fog as end/range - z/range. With start 10 and end 110, the
    // lanes are 1.1 and -0.01, and a depth of 60 gives 0.5. A zero range writes zeros instead of
    // dividing.
    const float value[4] = {range != 0.0f ? D3D9State.FogEnd / range : 0.0f, range != 0.0f ? -1.0f / range : 0.0f,
                            D3D9State.FogDensity, 2.7182817f};
    SetFloats(D3D9_SHADERCONST_VERTEX_FLOAT, kVertexFog, value, 1);
}

void Multiply(const D3DCOLORVALUE &a, const D3DCOLORVALUE &b, float out[4])
{
    out[0] = a.r * b.r;
    out[1] = a.g * b.g;
    out[2] = a.b * b.b;
    out[3] = a.a * b.a;
}

// The light block: view-space position and direction, colours, range and attenuation, cone.
void WriteLightBlock(int index)
{
    // Lights from the seventh on have no registers, so only the stored light is updated.
    if (index >= kPixelShaderLights)
        return;
    const D3DLIGHT9 &l = D3D9FixedState.Lights[index];
    const D3DMATRIX &view = D3D9FixedState.View;
    float block[kLightBlock][4] = {};
    const float p[3] = {l.Position.x, l.Position.y, l.Position.z}, d[3] = {l.Direction.x, l.Direction.y, l.Direction.z};
    for (int c = 0; c < 3; c++) {
        // The position is transformed by the view matrix as a row vector, translation included,
        // with w set to 1. The direction is transformed without translation.
        block[0][c] = p[0] * view.m[0][c] + p[1] * view.m[1][c] + p[2] * view.m[2][c] + view.m[3][c];
        block[1][c] = d[0] * view.m[0][c] + d[1] * view.m[1][c] + d[2] * view.m[2][c];
    }
    block[0][3] = 1.0f;
    std::memcpy(block[2], &l.Diffuse, sizeof(float) * 4);
    std::memcpy(block[3], &l.Specular, sizeof(float) * 4);
    // An enabled light carries its ambient already multiplied by the material ambient; a disabled
    // one keeps its raw ambient.
    if (D3D9State.LightEnabled[index] == 1)
        Multiply(l.Ambient, D3D9FixedState.Material.Ambient, block[4]);
    else
        std::memcpy(block[4], &l.Ambient, sizeof(float) * 4);
    block[5][0] = l.Range * l.Range;
    block[5][1] = l.Falloff;
    block[5][2] = l.Attenuation0;
    block[5][3] = l.Attenuation1;
    // The cone uses cosines of the half angles. With Theta 0.5 and Phi 1.0 these are 0.9689 and
    // 0.8776, so the stored scale is about 10.95.
    const float cosPhi = std::cos(l.Phi / 2.0f), cosTheta = std::cos(l.Theta / 2.0f);
    block[6][0] = l.Attenuation2;
    block[6][1] = cosPhi;
    // A cone without a soft edge would divide by nothing.
    block[6][2] = std::fabs(cosTheta - cosPhi) < 1e-7f ? 100000.0f : 1.0f / (cosTheta - cosPhi);
    if (index < kShaderLights) {
        SetFloats(D3D9_SHADERCONST_VERTEX_FLOAT, kVertexLights + kLightBlock * index, block[0], kLightBlock);
        // The pixel colour registers receive diffuse, specular and ambient, the third to fifth
        // registers of the block.
        SetFloats(D3D9_SHADERCONST_PIXEL_FLOAT, kPixelLightColors + 3 * index, block[2], 3);
    }
    SetFloats(D3D9_SHADERCONST_PIXEL_FLOAT, kPixelLights + kLightBlock * index, block[0], kLightBlock);
}

}  // namespace

D3D9_FIXED_STATE D3D9FixedState;

void Graphics_D3D9_State_UpdateAmbientConstants()
{
    D3D9_FIXED_STATE &f = D3D9FixedState;
    // Only enabled lights are visited, up to HighestEnabledLight and the sixth light. Offset 4 in
    // a block, and offset 2 in the colours, is the ambient product.
    for (int i = 0; i <= D3D9State.HighestEnabledLight && i < kPixelShaderLights; i++) {
        if (D3D9State.LightEnabled[i] != 1)
            continue;
        float product[4];
        Multiply(f.Lights[i].Ambient, f.Material.Ambient, product);
        if (i < kShaderLights) {
            SetFloats(D3D9_SHADERCONST_VERTEX_FLOAT, kVertexLights + kLightBlock * i + 4, product, 1);
            SetFloats(D3D9_SHADERCONST_PIXEL_FLOAT, kPixelLightColors + 3 * i + 2, product, 1);
        }
        SetFloats(D3D9_SHADERCONST_PIXEL_FLOAT, kPixelLights + kLightBlock * i + 4, product, 1);
    }
    const D3DCOLORVALUE &ambient = f.Material.Ambient, &emissive = f.Material.Emissive;
    // Register 1 in both banks holds global ambient times material ambient plus emissive. For
    // example 0.2 × 0.5 + 0.1 = 0.2 per channel.
    const float value[4] = {f.GlobalAmbient[0] * ambient.r + emissive.r, f.GlobalAmbient[1] * ambient.g + emissive.g,
                            f.GlobalAmbient[2] * ambient.b + emissive.b, f.GlobalAmbient[3] * ambient.a + emissive.a};
    SetFloats(D3D9_SHADERCONST_VERTEX_FLOAT, kVertexAmbient, value, 1);
    SetFloats(D3D9_SHADERCONST_PIXEL_FLOAT, kPixelAmbient, value, 1);
}

// The index is not checked here; callers keep it within range.
int Graphics_D3D9_State_StoreLight(int index, const D3DLIGHT9 *light)
{
    D3D9FixedState.Lights[index] = *light;
    WriteLightBlock(index);
    Graphics_D3D9_State_UpdateAmbientConstants();
    if (index < kShaderLights) {
        // Light i uses vertex bools 4+3i (enabled), 5+3i (point or spot) and 6+3i (spot), so light
        // 2 uses 10, 11 and 12, above the fog bools 0 to 3.
        SetBool(5 + 3 * index, light->Type == D3DLIGHT_POINT || light->Type == D3DLIGHT_SPOT);
        SetBool(6 + 3 * index, light->Type == D3DLIGHT_SPOT);
    }
    return 0;
}

void Graphics_D3D9_State_LightEnableConstants(int index, int flag)
{
    // Enabling or disabling a light changes whether its ambient is multiplied by the material, so
    // the products are rewritten.
    Graphics_D3D9_State_UpdateAmbientConstants();
    if (ProgrammableShaderUse && index < kShaderLights)
        SetBool(4 + 3 * index, flag);
}

static int SetVertexColorSource(int &cache, int flag, D3DRENDERSTATETYPE state, D3DMATERIALCOLORSOURCE source)
{
    if (!D3D9Dev_IsValid())
        return 0;
    if (cache == flag && !D3D9State.ForceReapply)
        return 0;
    Graphics_D3D9_FlushPending();
    // A nonzero flag takes the colour from the vertex; zero takes it from the material.
    const HRESULT hr = D3D9Dev_SetRenderState(state, flag ? DWORD(source) : DWORD(D3DMCS_MATERIAL));
    cache = flag;
    D3D9State.StateChanged = 1;
    // Register 43 holds both flags, so it is rebuilt from both cached values after this one is
    // stored.
    const float value[4] = {D3D9State.UseVertexDiffuse == 1 ? 1.0f : 0.0f,
                            D3D9State.UseVertexSpecular == 1 ? 1.0f : 0.0f, 0.0f, 0.0f};
    SetFloats(D3D9_SHADERCONST_VERTEX_FLOAT, kVertexColorSource, value, 1);
    return hr != D3D_OK ? -1 : 0;
}

int Graphics_D3D9_State_SetUseVertexDiffuse(int flag)
{
    return SetVertexColorSource(D3D9State.UseVertexDiffuse, flag, D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
}

int Graphics_D3D9_State_SetUseVertexSpecular(int flag)
{
    return SetVertexColorSource(D3D9State.UseVertexSpecular, flag, D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2);
}

int Graphics_D3D9_State_SetFogVertexMode(int mode)
{
    if (!D3D9Dev_IsValid())
        return 0;
    if (D3D9State.FogVertexMode == mode && !D3D9State.ForceReapply)
        return 0;
    Graphics_D3D9_FlushPending();
    const HRESULT hr = D3D9Dev_SetRenderState(D3DRS_FOGVERTEXMODE, DWORD(mode));
    D3D9State.FogVertexMode = mode;
    if (ProgrammableShaderUse) {
        // Exactly one of the linear, exponential and squared-exponential bools is set, and bool 3
        // marks any fog; these are written only when programmable shaders are in use.
        SetBool(0, mode == D3DFOG_LINEAR);
        SetBool(1, mode == D3DFOG_EXP);
        SetBool(2, mode == D3DFOG_EXP2);
        SetBool(3, mode != D3DFOG_NONE);
    }
    Graphics_D3D9_Shader_UpdateSelectionIndexes();
    return hr != D3D_OK ? -1 : 0;
}

int Graphics_D3D9_State_SetFogDensity(float density)
{
    if (!D3D9Dev_IsValid())
        return 0;
    if (D3D9State.FogDensity == density && !D3D9State.ForceReapply)
        return 0;
    Graphics_D3D9_FlushPending();
    DWORD bits;
    // The render state takes the float's bit pattern as a DWORD.
    std::memcpy(&bits, &density, sizeof(bits));
    const HRESULT hr = D3D9Dev_SetRenderState(D3DRS_FOGDENSITY, bits);
    D3D9State.FogDensity = density;
    WriteFogConstants();
    return hr != D3D_OK ? -1 : 0;
}

int Graphics_D3D9_State_SetFogStartEnd(float start, float end)
{
    if (!D3D9Dev_IsValid())
        return 0;
    // There is no early exit: the batch is always drawn. Each bound that changed rewrites the fog
    // constants, so changing both writes them twice.
    Graphics_D3D9_FlushPending();
    DWORD bits;
    if (D3D9State.FogStart != start || D3D9State.ForceReapply) {
        std::memcpy(&bits, &start, sizeof(bits));
        D3D9Dev_SetRenderState(D3DRS_FOGSTART, bits);
        D3D9State.FogStart = start;
        WriteFogConstants();
    }
    if (D3D9State.FogEnd != end || D3D9State.ForceReapply) {
        std::memcpy(&bits, &end, sizeof(bits));
        D3D9Dev_SetRenderState(D3DRS_FOGEND, bits);
        D3D9State.FogEnd = end;
        WriteFogConstants();
    }
    return 0;
}

int Graphics_D3D9_State_SetAmbientColor(uint32_t color)
{
    if (!D3D9Dev_IsValid())
        return 0;
    Graphics_D3D9_FlushPending();
    // The ambient is not cached and is sent on every call. Unlike the fog colour, alpha is kept,
    // taken from the top byte.
    const HRESULT hr = D3D9Dev_SetRenderState(D3DRS_AMBIENT, color);
    float *ambient = D3D9FixedState.GlobalAmbient;
    ambient[0] = float((color >> 16) & 0xFF) / 255.0f;
    ambient[1] = float((color >> 8) & 0xFF) / 255.0f;
    ambient[2] = float(color & 0xFF) / 255.0f;
    ambient[3] = float(color >> 24) / 255.0f;
    Graphics_D3D9_State_UpdateAmbientConstants();
    return hr != D3D_OK ? -1 : 0;
}

int Graphics_D3D9_State_SetMaterial(const D3DMATERIAL9 *material, const float *extra)
{
    if (!D3D9Dev_IsValid())
        return 0;
    D3D9_FIXED_STATE &f = D3D9FixedState;
    const float noExtra[4] = {};
    // A null extra counts as all zeros, both for comparison and for the third register.
    const float *params = extra != nullptr ? extra : noExtra;
    if (std::memcmp(&f.Material, material, sizeof(D3DMATERIAL9)) == 0 &&
        std::memcmp(f.MaterialExtra, params, sizeof(f.MaterialExtra)) == 0 && !D3D9State.ForceReapply)
        return 0;
    Graphics_D3D9_FlushPending();
    const HRESULT hr = D3D9Dev_SetMaterial(material);
    f.Material = *material;
    std::memcpy(f.MaterialExtra, params, sizeof(f.MaterialExtra));
    // Three registers: diffuse, specular, then power followed by the first three extra values.
    const float registers[3][4] = {{material->Diffuse.r, material->Diffuse.g, material->Diffuse.b, material->Diffuse.a},
                                   {material->Specular.r, material->Specular.g, material->Specular.b,
                                    material->Specular.a},
                                   {material->Power, params[0], params[1], params[2]}};
    SetFloats(D3D9_SHADERCONST_VERTEX_FLOAT, kVertexMaterial, registers[0], 3);
    SetFloats(D3D9_SHADERCONST_PIXEL_FLOAT, kPixelMaterial, registers[0], 3);
    Graphics_D3D9_State_UpdateAmbientConstants();
    return hr != D3D_OK ? -1 : 0;
}

int Graphics_D3D9_State_SetViewMatrix(const MAT4F *matrix)
{
    if (!D3D9Dev_IsValid())
        return 0;
    // The matrix is read in place as a D3DMATRIX, and the view is never skipped as unchanged.
    const D3DMATRIX *m = reinterpret_cast<const D3DMATRIX *>(matrix);
    D3D9Dev_SetTransform(D3DTS_VIEW, m);
    D3D9FixedState.View = *m;
    float transposed[16];
    Transposed(*m, transposed);
    SetFloats(D3D9_SHADERCONST_VERTEX_FLOAT, kVertexView, transposed, 4);
    // The lights' view-space positions and directions move with the camera.
    for (int i = 0; i < kPixelShaderLights; i++)
        WriteLightBlock(i);
    return 0;
}

int Graphics_D3D9_State_SetWorldMatrix(const MAT4F *matrix)
{
    const D3DMATRIX *m = reinterpret_cast<const D3DMATRIX *>(matrix);
    // The world registers are written even without a device.
    if (D3D9Dev_IsValid())
        D3D9Dev_SetTransform(D3DTS_WORLD, m);
    float transposed[16];
    Transposed(*m, transposed);
    SetFloats(D3D9_SHADERCONST_VERTEX_FLOAT, kVertexWorld, transposed, 4);
    return 0;
}

int Graphics_D3D9_State_SetTextureTransform(int on, const MAT4F *matrix, int stage)
{
    if (!D3D9Dev_IsValid() || matrix == nullptr)
        return 0;
    D3D9_FIXED_STATE &f = D3D9FixedState;
    const D3DMATRIX *m = reinterpret_cast<const D3DMATRIX *>(matrix);
    // Stage -1 sets the first four stages alike, sending the matrix only when the transform is on
    // and storing it either way.
    if (stage == -1) {
        Graphics_D3D9_FlushPending();
        for (int n = 0; n < 4; n++) {
            D3D9Dev_SetTextureStageState(DWORD(n), D3DTSS_TEXTURETRANSFORMFLAGS,
                                         on == 1 ? D3DTTFF_COUNT3 : D3DTTFF_DISABLE);
            if (on == 1)
                D3D9Dev_SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + n), m);
            f.TextureTransformOn[n] = on;
            f.TextureMatrices[n] = *m;
        }
        return 0;
    }
    if (stage < 0 || stage >= D3D9MaxTextureBlendStages || stage >= kD3D9MaxSamplers)
        return 0;
    // Turning off a transform that is already off does nothing and draws nothing.
    if (f.TextureTransformOn[stage] != 1 && on != 1)
        return 0;
    Graphics_D3D9_FlushPending();
    if (on == 1) {
        // The flags are sent only when a transform turns on; an already active one only gets its
        // new matrix.
        if (f.TextureTransformOn[stage] != 1)
            D3D9Dev_SetTextureStageState(DWORD(stage), D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
        D3D9Dev_SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + stage), m);
    } else {
        D3D9Dev_SetTextureStageState(DWORD(stage), D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
    f.TextureTransformOn[stage] = on;
    f.TextureMatrices[stage] = *m;
    return 0;
}

}  // namespace Nimbal
