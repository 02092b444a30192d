// Direct3D 9 mesh material and blend set-up: a mesh's material as the renderer's material, cull
// mode, added colour and the alpha-test and blend fields of the blend description; the digits
// the material adds to the model shader numbers; and the material of the toon outline pass.
#include "NmModelD3D9.h"

#include "NmGraphics.h"
#include "Nimbal.h"

#include <cstring>

namespace Nimbal {

namespace {

// One blend-mode row: enable, source, destination, operation. Source 0 stands for the mesh's
// own source factor (one with premultiplied alpha, else source alpha).
struct BLEND_ROW
{
    // Mode is the key FindRow matches against; the other four fields are copied into the blend
    // description as they stand, except that a Src of kOwnSource is resolved per mesh.
    int Mode, Enable, Src, Dest, Op;
};
// Zero can serve as this marker because the D3DBLEND values start at one (D3DBLEND_ZERO is 1), so
// no real factor collides with it.
constexpr int kOwnSource = 0;
// Modes 4 and 11 share one multiply row, and mode 14 enables blending with ONE/ZERO, which writes
// the source unchanged. A mode missing here, such as 5, is drawn unblended by
// NMD_D3D9_SetMeshBlend.
constexpr BLEND_ROW kMeshBlends[] = {
    {1, 1, kOwnSource, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
    {2, 1, kOwnSource, D3DBLEND_ONE, D3DBLENDOP_ADD},
    {3, 1, kOwnSource, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
    {4, 1, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},
    {11, 1, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},
    {10, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
    {14, 1, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},
};
// Sources here are fixed, with no premultiplied variant. Mode 2 adds with SRCALPHA where the mesh
// table uses the mesh's own source, and modes 3 and 14 have no row.
constexpr BLEND_ROW kOutlineBlends[] = {
    {1, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
    {10, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
    {2, 1, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
    {4, 1, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},
    {11, 1, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},
};

// Linear search that returns the first row whose Mode matches, or nullptr. Each table lists a mode
// at most once, so the first match is the only match.
template <size_t N>
const BLEND_ROW *FindRow(const BLEND_ROW (&rows)[N], int mode)
{
    for (const BLEND_ROW &row : rows)
        if (row.Mode == mode)
            return &row;
    return nullptr;
}

// Blending off with the renderer's current factors: mode 0, and the modes no table row names.
void CurrentFactorsWithoutBlending(GRAPHICS_D3D9_BLEND_DESC *desc)
{
    desc->AlphaBlendEnable = 0;
    // The factors are read back from D3D9State, so only the enable flag differs from what the
    // renderer already holds.
    desc->SrcBlend = D3D9State.SrcBlend;
    desc->DestBlend = D3D9State.DestBlend;
    desc->BlendOp = D3D9State.BlendOp;
}

// One mixed-radix digit: Digit(1234, 40, 4) is 1234 / 40 = 30, and 30 % 4 = 2.
int Digit(int number, int unit, int values)
{
    return number / unit % values;
}

void SetAlphaTestAndFactor(GRAPHICS_D3D9_BLEND_DESC *desc, const MODEL_MESH &mesh)
{
    const MODEL_MATERIAL &material = *mesh.Material;
    desc->AlphaTestEnable = material.AlphaTestEnable;
    desc->AlphaFunc = material.AlphaTestFunc;
    desc->AlphaRef = material.AlphaTestRef;
    // A mesh value of -1 means the mesh inherits the material's parameter.
    const int param = mesh.DrawBlendParam != -1 ? mesh.DrawBlendParam : material.DrawBlendParam;
    desc->TextureFactor = NMD_D3D9_TextureFactor(param, mesh.Draw.DrawOpacityRate);
}

void ApplyMaterial(const D3DMATERIAL9 &material, const float extra[4])
{
    GraphicsDrawState.MaterialChanged = 1;
    D3D9State.StateChanged = 1;
    Graphics_D3D9_State_SetMaterial(&material, extra);
}

void CopyColor(D3DCOLORVALUE *out, const float *color, const float *scale)
{
    // A null scale leaves every component at its material value (factor 1).
    out->r = color[0] * (scale ? scale[0] : 1.0f);
    out->g = color[1] * (scale ? scale[1] : 1.0f);
    out->b = color[2] * (scale ? scale[2] : 1.0f);
    out->a = color[3] * (scale ? scale[3] : 1.0f);
}

}  // namespace

int NMD_D3D9_MeshBlendMode(const MODEL_MESH &mesh)
{
    // As with the blend parameter, -1 on the mesh defers to the material.
    return mesh.DrawBlendMode != -1 ? mesh.DrawBlendMode : mesh.Material->DrawBlendMode;
}

uint32_t NMD_D3D9_TextureFactor(int param, float opacity)
{
    // Alpha goes in the top byte and RGB stays white. For example, param 255 at opacity 0.5 gives
    // 127.5, truncated to 127, which packs to 0x7FFFFFFF.
    return uint32_t(int(float(param) * opacity)) << 24 | 0xFFFFFFu;
}

void NMD_D3D9_SetMeshBlend(GRAPHICS_D3D9_BLEND_DESC *desc, int mode, int premultiplied)
{
    const BLEND_ROW *row = FindRow(kMeshBlends, mode);
    // Mode 0 keeps the renderer's factors; modes without a row draw unblended the same way
    // rather than leave the fields undefined.
    if (row == nullptr) {
        CurrentFactorsWithoutBlending(desc);
        return;
    }
    desc->AlphaBlendEnable = row->Enable;
    // A kOwnSource row picks ONE for premultiplied alpha, else SRCALPHA. Mode 2 on a premultiplied
    // model therefore becomes ONE/ONE/ADD.
    desc->SrcBlend = row->Src != kOwnSource ? row->Src : premultiplied ? D3DBLEND_ONE : D3DBLEND_SRCALPHA;
    desc->DestBlend = row->Dest;
    desc->BlendOp = row->Op;
}

void NMD_D3D9_SetOutlineBlend(GRAPHICS_D3D9_BLEND_DESC *desc, int mode)
{
    // Mode 0 must be caught before the lookup, because an unmatched mode leaves the fields
    // untouched.
    if (mode == 0) {
        CurrentFactorsWithoutBlending(desc);
        return;
    }
    // Other modes outline like their meshes: the fields stay as the mesh's set-up left them.
    if (const BLEND_ROW *row = FindRow(kOutlineBlends, mode)) {
        desc->AlphaBlendEnable = row->Enable;
        desc->SrcBlend = row->Src;
        desc->DestBlend = row->Dest;
        desc->BlendOp = row->Op;
    }
}

int NMD_D3D9_SpecularOn(const MODELBASE_MESH &mesh, const float specular[3], int materialType, int shaders)
{
    // Without programmable shaders, material types 1 and 2 never get specular, whatever the
    // colour.
    if (!shaders && (materialType == 1 || materialType == 2))
        return 0;
    // Specular is on for vertex specular, or if any one RGB channel exceeds 1e-5. Alpha is
    // ignored.
    return mesh.UseVertexSpecular || specular[0] > 1e-5f || specular[1] > 1e-5f || specular[2] > 1e-5f ? 1 : 0;
}

void NMD_D3D9_AdjustShaderNumbers(MODEL_SHADER_NUMBERS *n, const MODEL_MATERIAL &material, int specular)
{
    const int type = material.BaseMaterial->MaterialType;
    if (type >= 3 && type <= 8) {
        // Keeps the multiples of 168 plus the lowest bit: 200 becomes 168 + 0.
        n->SecondPixel = n->SecondPixel / 168 * 168 + n->SecondPixel % 2;
        n->Pixel = n->Pixel / 20 * 20 + n->Pixel % 2;
        // Removes five digits. For 205, Digit(205,1,2)=1, Digit(205,2,20)=2, Digit(205,40,4)=1,
        // Digit(205,160,2)=1 and Digit(205,3840,3)=0, so 1+4+40+160+0 = 205 is subtracted and the
        // result is 0.
        n->Vertex -= Digit(n->Vertex, 3840, 3) * 3840 + Digit(n->Vertex, 2, 20) * 2 + Digit(n->Vertex, 40, 4) * 40 +
                     Digit(n->Vertex, 160, 2) * 160 + Digit(n->Vertex, 1, 2);
        // For example, type 4 adds 921600.
        n->Pixel += type * 230400;
    } else if (type == 1) {
        n->Pixel += 1920, n->SecondPixel += 161280;
        if (material.ToonDiffuseGradBlend == 2)
            n->Pixel += 160, n->SecondPixel += 1344;
        if (material.ToonSpecularGradBlend == 1 && specular)
            n->Pixel += 80, n->SecondPixel += 672;
    } else if (type == 2) {
        n->Pixel += 2880, n->SecondPixel += 169344;
        // A negative SphereMapTexture means no sphere map, so blend 2 adds 320/2688 and blend 1
        // adds 640/5376 only when a texture exists.
        if (material.SphereMapTexture >= 0 && material.SphereMapBlend == 2)
            n->Pixel += 320, n->SecondPixel += 2688;
        else if (material.SphereMapTexture >= 0 && material.SphereMapBlend == 1)
            n->Pixel += 640, n->SecondPixel += 5376;
    }
    // For example, DiffuseLayer2Blend 1 adds 7680 to Pixel and 32256 to SecondPixel.
    if (material.DiffuseLayerCount > 1)
        n->Pixel += 3840 * (material.DiffuseLayer2Blend + 1), n->SecondPixel += 16128 * (material.DiffuseLayer2Blend + 1);
    // These additions run after the type branch, so for types 3 to 8 they restore from the
    // material some of the digits stripped above.
    if (material.BaseMaterial->NormalLayerCount != 0)
        n->Vertex += 160, n->Pixel += 20, n->SecondVertex += 4, n->SecondPixel += 168;
    if (specular)
        n->Vertex += 1, n->Pixel += 1, n->SecondPixel += 1;
    if (material.SpecularLayerCount != 0)
        n->Pixel += 40, n->SecondPixel += 336;
}

// Returns 0 before touching any state or output when the mesh is invisible. Otherwise it returns 1
// and writes *specularOut.
int NMD_D3D9_Material_SetupCommon(MODEL_SHADER_NUMBERS *numbers, GRAPHICS_D3D9_BLEND_DESC *desc, const MODEL_MESH &mesh,
                                  int *specularOut)
{
    const MODEL_MATERIAL &material = *mesh.Material;
    // DrawColorScale holds four RGBA scales, at offsets 0, 4, 8 and 12, for diffuse, ambient,
    // specular and emissive.
    const float *scales = mesh.Draw.DrawColorScaleUsed ? mesh.Draw.DrawColorScale : nullptr;
    const float visible = material.Diffuse[3] * (scales ? scales[3] : 1.0f);
    // Early exit leaves numbers, desc and *specularOut unchanged, so the caller must check the
    // result before using them.
    if (visible <= 1e-7f)
        return 0;
    D3DMATERIAL9 d3d = {};
    CopyColor(&d3d.Diffuse, material.Diffuse, scales);
    CopyColor(&d3d.Ambient, material.Ambient, scales ? scales + 4 : nullptr);
    CopyColor(&d3d.Specular, material.Specular, scales ? scales + 8 : nullptr);
    CopyColor(&d3d.Emissive, material.Emissive, scales ? scales + 12 : nullptr);
    d3d.Power = material.Power;
    // The parameters travel as the four raw 32-bit values the renderer mirrors into its constants.
    float extra[4];
    // Compilation fails unless MaterialParams is exactly four floats' worth of bytes.
    static_assert(sizeof extra == sizeof material.MaterialParams);
    std::memcpy(extra, material.MaterialParams, sizeof extra);
    ApplyMaterial(d3d, extra);

    const int shadowMap = GraphicsDrawState.ShadowMapDrawing ? 1 : 0;
    // Shadow-map drawing uses cull mode 0 here and blend mode 0 below, whatever the mesh asks.
    Graphics_D3D9_State_SetCullMode(shadowMap ? 0 : mesh.BaseMesh->CullMode);
    SetAdditiveColor(material.AddColor[0], material.AddColor[1], material.AddColor[2]);

    SetAlphaTestAndFactor(desc, mesh);
    desc->SeparateAlphaBlendEnable = 0;
    // Separate alpha blending is off, and its three fields are set to -1.
    desc->SrcBlendAlpha = desc->DestBlendAlpha = desc->BlendOpAlpha = -1;
    NMD_D3D9_SetMeshBlend(desc, shadowMap ? 0 : NMD_D3D9_MeshBlendMode(mesh), mesh.Frame->Model->PremultipliedAlpha);
    desc->StageCount = material.DiffuseLayerCount;

    const int type = material.BaseMaterial->MaterialType;
    // Specular is judged on the scaled colour, so a zero specular scale turns it off.
    const float specularColor[3] = {d3d.Specular.r, d3d.Specular.g, d3d.Specular.b};
    const int specular = NMD_D3D9_SpecularOn(*mesh.BaseMesh, specularColor, type, ProgrammableShaderUse);
    *specularOut = specular;
    Graphics_D3D9_State_SetSpecularEnable(specular);
    // Fixed-function toon materials always take diffuse and specular from the vertices.
    const bool cpuToon = !ProgrammableShaderUse && (type == 1 || type == 2);
    Graphics_D3D9_State_SetUseVertexDiffuse(cpuToon ? 1 : mesh.BaseMesh->UseVertexDiffuse);
    Graphics_D3D9_State_SetUseVertexSpecular(cpuToon ? 1 : mesh.BaseMesh->UseVertexSpecular);
    // Material types 1 to 8 draw unlit; others follow the global lighting flag.
    if (type >= 1 && type <= 8)
        Graphics_D3D9_State_SetLightingEnable(0);
    else
        EnableLighting(GraphicsDrawState.LightingOn);
    // Runs last because the added digits depend on the specular decision just made.
    NMD_D3D9_AdjustShaderNumbers(numbers, material, specular);
    return 1;
}

void NMD_D3D9_Outline_SetupMaterial(GRAPHICS_D3D9_BLEND_DESC *desc, const MODEL_MESH &mesh, float width)
{
    const MODEL_MATERIAL &material = *mesh.Material;
    D3DMATERIAL9 d3d = {};
    // Only diffuse is set, taken from the outline colour with alpha forced to 1; ambient,
    // specular, emissive and power stay zero. The extra values come from D3D9FixedState, not the
    // material.
    d3d.Diffuse = {material.OutlineColor[0], material.OutlineColor[1], material.OutlineColor[2], 1.0f};
    ApplyMaterial(d3d, D3D9FixedState.MaterialExtra);
    // The one width is replicated into all four floats.
    const float widths[4] = {width, width, width, width};
    Graphics_D3D9_ShaderConst_SetRange(&D3D9ShaderConstants, 0, 2, 42, widths, 1, 0);
    Graphics_D3D9_State_SetCullMode(2);
    SetAdditiveColor(material.AddColor[0], material.AddColor[1], material.AddColor[2]);
    SetAlphaTestAndFactor(desc, mesh);
    // The mode is resolved the same way as for the mesh, after the alpha test and texture factor
    // are set.
    NMD_D3D9_SetOutlineBlend(desc, NMD_D3D9_MeshBlendMode(mesh));
    desc->StageCount = 1;
    Graphics_D3D9_State_SetSpecularEnable(0);
    Graphics_D3D9_State_SetLightingEnable(0);
}

void NMD_D3D9_Color_NormalizeToMax(float r, float g, float b, float *outR, float *outG, float *outB)
{
    // If the sum or the spread is under 1e-5, the result is white. Otherwise (0.5, 0.25, 0.1)
    // becomes (1, 0.5, 0.2).
    const float largest = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const float smallest = r < g ? (r < b ? r : b) : (g < b ? g : b);
    if (r + g + b < 0.00001f || largest - smallest < 0.00001f) {
        *outR = *outG = *outB = 1.0f;
        return;
    }
    // Every component over the largest, which itself becomes exactly 1.
    *outR = r == largest ? 1.0f : r / largest;
    *outG = g == largest ? 1.0f : g / largest;
    *outB = b == largest ? 1.0f : b / largest;
}

// ---- Outline helpers --------------------------------------------------------------------------

float NMD_D3D9_OutlineWidth(float width, float minDotWidth, double screenDistance)
{
    return NMD_OutlineWiden(width, minDotWidth, screenDistance);
}

int NMD_D3D9_OutlineVertexShaderNumber(int fogMode, int skinning)
{
    // For example, fogMode 0 without skinning gives 7680, fogMode 1 gives 7720, and skinning 1
    // adds 320.
    return 40 * (192 + fogMode) + 320 * skinning;
}

uint32_t NMD_D3D9_OutlineColor(const float color[3])
{
    // Alpha starts fully set, and each colour byte is ORed below it.
    uint32_t packed = 0xFF000000u;
    for (int c = 0; c < 3; c++) {
        // Clamped: components outside 0..1 would spill into the neighbouring bytes.
        const float value = color[c] * 255.0f;
        // The !(value > 0) test maps negatives and NaN to 0, values from 255 up map to 255, and
        // the rest are truncated, so 0.5 gives 127.
        const uint32_t byte = !(value > 0.0f) ? 0u : value >= 255.0f ? 255u : uint32_t(value);
        // Red lands in bits 16 to 23, green in 8 to 15 and blue in 0 to 7 (D3DCOLOR ARGB order).
        // For example, (1, 0.5, 0) packs to 0xFFFF7F00.
        packed |= byte << (16 - 8 * c);
    }
    return packed;
}

}  // namespace Nimbal
