// Direct3D 11 mesh material and textures: a mesh's material as renderer state (colours, cull
// mode, factor and added colour, blend, specular and vertex-colour switches), the material of
// the toon outline pass, and the shader slots with their samplers and the texture transform.
#include "NmModelD3D11.h"

#include "NmGraphics.h"
#include "NmGraphicsD3D11Objects.h"
#include "NmGraphicsD3D11Target.h"
#include "NmMath.h"
#include "Nimbal.h"

#include <cstring>

namespace Nimbal {

namespace {

// Slots 0 to 10 are bound for every model mesh. Model textures take slots 0 to 7 and shadow maps
// take slots 8 on. Only user-shader textures can raise the plan's count above this.
constexpr int kModelBoundSlots = 11;
// Used for W on the samplers of model textures, and for all three axes on clamp-linear slots.
constexpr int kD3D11AddressClamp = 3;

// Model texture filter modes (point, bilinear, anisotropic) as device filters; the front end's
// filter mode maps the same way for the caller's textures.
constexpr int kFilterTable[3] = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_LINEAR,
                                 D3D11_FILTER_ANISOTROPIC};

// A mode outside 0 to 2 falls back to point filtering instead of reading past the table. For
// example, mode 5 or mode -1 gives index 0.
int ModelFilterOf11(int mode)
{
    return kFilterTable[mode >= 0 && mode < 3 ? mode : 0];
}

// Both change flags are raised together with writing the material. Extra is either the material's
// four raw parameters or the renderer's current ones.
void ApplyModelMaterial11(const MATERIAL_PARAM &material, const float *extra)
{
    GraphicsDrawState.MaterialChanged = 1;
    D3D11StateChanged = 1;
    Graphics_D3D11_State_SetMaterial(&material, extra);
}

// Multiplies each RGBA component by its scale, and a null scale leaves the colour unchanged. For
// example, alpha 0.8 with scale 0.5 gives 0.4.
void ScaleModelColor11(float *out, const float *color, const float *scale)
{
    for (int c = 0; c < 4; c++)
        out[c] = color[c] * (scale != nullptr ? scale[c] : 1.0f);
}

// A mesh value of -1 means the material's blend mode applies.
int MeshBlendMode11(const MODEL_MESH &mesh)
{
    return mesh.DrawBlendMode != -1 ? mesh.DrawBlendMode : mesh.Material->DrawBlendMode;
}

// Factor colour, added colour and blend of a mesh, the same for its outline.
void SetFactorAddAndBlend11(const MODEL_MESH &mesh)
{
    const MODEL_MATERIAL &material = *mesh.Material;
    // As with the blend mode, -1 defers to the material. Only alpha varies, as param × opacity
    // rate / 255, so param 255 at rate 0.5 gives 0.5.
    const int param = mesh.DrawBlendParam != -1 ? mesh.DrawBlendParam : material.DrawBlendParam;
    const float factor[4] = {1.0f, 1.0f, 1.0f, float(param) * mesh.Draw.DrawOpacityRate / 255.0f};
    Graphics_D3D11_State_SetFactorColor(factor);
    SetAdditiveColor(material.AddColor[0], material.AddColor[1], material.AddColor[2]);
    // Shadow-map drawing and output mode 1 both force mode 0, whatever the mesh asks for.
    const int mode = GraphicsDrawState.ShadowMapDrawing || ModelSystem.ModelsOutputMode == 1 ? 0
                                                                                             : MeshBlendMode11(mesh);
    const MODEL_D3D11_BLEND blend = NMD_D3D11_BlendOf(mode, mesh.Frame->Model->PremultipliedAlpha,
                                                      ModelSystem.ModelsOutputMode, GraphicsDrawState.KeepTargetAlpha);
    // Only the row and the keep-destination-alpha flag vary between meshes; the other arguments
    // are fixed.
    Graphics_D3D11_State_SetBlendMode(blend.Row, 0, 1, 0, 0, 1, 0, 0, blend.KeepDestAlpha);
}

const MODEL_TEXTURE *ModelTexture11(const MODEL_MESH &mesh, int index)
{
    return NMD_ModelTexture(*mesh.Frame->Model, index);
}

// A model texture into the slot with its sampler; false (slot left alone) when the index names
// no texture of the model.
bool PlanModelTexture11(const MODEL_MESH &mesh, int index, MODEL_D3D11_SLOT &slot)
{
    // A null result means the index names no texture of the model, and the slot is left unchanged.
    const MODEL_TEXTURE *texture = ModelTexture11(mesh, index);
    if (texture == nullptr)
        return false;
    // The texture itself serves as the slot's sampler, so its own address modes and filter are
    // applied when the slot is bound.
    slot = {MODEL_D3D11_SLOT_GRAPH, NMD_ModelTextureGraph(*texture), texture, 0, 0};
    return true;
}

// This slot has no sampler and no clamp-linear flag, so binding it leaves that stage's sampler
// state as it was.
MODEL_D3D11_SLOT GraphSlot11(int handle)
{
    return {MODEL_D3D11_SLOT_GRAPH, handle, nullptr, 0, 0};
}

// The no-texture graphs are created on demand, the first time slot 0 is still negative.
int NoTextureGraph11()
{
    if (ModelSystem.NoTextureGraph[0] < 0)
        NMD_CreateNoTextureGraphs();
    return ModelSystem.NoTextureGraph[0];
}

int SphereGraph11(const MODEL_TEXTURE &texture, int blend)
{
    // The first available graph wins, in this order: the caller's, a replacement that is present,
    // the alternate, then the base graph. The fallback below is reached only when all of these
    // fail.
    const MODELBASE_TEXTURE &base = *texture.BaseTexture;
    if (texture.UserGraphUsed)
        return texture.UserGraph;
    if (texture.ReplacedGraphUsed && !texture.ReplacedGraphMissing)
        return texture.ReplacedGraph;
    if (base.UseAltGraph)
        return base.AltGraph;
    if (!base.GraphMissing)
        return base.GraphHandle;
    // A missing sphere map neither brightens (added) nor darkens (multiplied) the mesh.
    if (blend == 2)
        return NoTextureGraph11();
    if (ModelSystem.NoTextureGraph[1] < 0)
        NMD_CreateNoTextureGraphs();
    return ModelSystem.NoTextureGraph[1];
}

// Null when the handle resolves to no shadow map.
ID3D11ShaderResourceView *ModelShadowMapView11(int handle)
{
    D3D11_HANDLE_OBJECTS objects;
    return Graphics_D3D11_ShadowMapObjects(handle, &objects) ? objects.View : nullptr;
}

void SetupModelTextureTransform11(const MODEL_MESH &mesh)
{
    const MODEL_MATERIAL &material = *mesh.Material;
    const MODEL_FRAME &frame = *mesh.Frame;
    // Only the first diffuse layer's UV scale counts. A tolerance of 0.0001 around 1 treats, for
    // example, 1.00005 as unscaled.
    const MODEL_TEXTURE *first = material.DiffuseLayerCount > 0 ? ModelTexture11(mesh, material.DiffuseLayerTexture)
                                                                 : nullptr;
    const bool scaled = first != nullptr && (first->ScaleU - 1.0f > 0.0001f || first->ScaleU - 1.0f < -0.0001f ||
                                             first->ScaleV - 1.0f > 0.0001f || first->ScaleV - 1.0f < -0.0001f);
    // With neither a frame matrix nor a scale, the device transform is switched off. The loaded
    // flag is dropped only when the front end's transform is on.
    if (!frame.TexMatrixUsed && !scaled) {
        Graphics_D3D11_State_SetTextureTransform(0, nullptr);
        if (GraphicsTransformState.TextureTransformOn)
            GraphicsTransformState.TextureTransformLoaded = 0;
        return;
    }
    // Here the flag is cleared unconditionally, because the model's matrix now occupies the device
    // transform.
    GraphicsTransformState.TextureTransformLoaded = 0;
    MAT4F matrix;
    if (frame.TexMatrixUsed)
        matrix = frame.TexMatrix;
    else
        Mat4FIdentity(&matrix);
    // The scale multiplies the diagonal. With an identity frame matrix and ScaleU 2, m[0][0]
    // becomes 2, so the texture repeats twice across U.
    if (scaled) {
        matrix.m[0][0] *= first->ScaleU;
        matrix.m[1][1] *= first->ScaleV;
    }
    Graphics_D3D11_State_SetTextureTransform(1, &matrix);
}

}  // namespace

// Modes 0, 4, 10, 11 and 14 keep their own row, and only these drop keepDestAlpha in output mode
// 1. Modes 1 and 2 move to rows 17 and 18 under premultiplied alpha, and mode 3 always uses row
// 16.
MODEL_D3D11_BLEND NMD_D3D11_BlendOf(int mode, int premultiplied, int outputMode, int keepDestAlpha)
{
    switch (mode) {
    case 0:
    case 4:
    case 10:
    case 11:
    case 14:
        return {mode, outputMode == 1 ? 0 : keepDestAlpha};
    case 1:
        return {premultiplied ? 17 : 1, keepDestAlpha};
    case 2:
        return {premultiplied ? 18 : 2, keepDestAlpha};
    case 3:
        return {16, keepDestAlpha};
    default:
        // Modes without a row of their own draw unblended, as on Direct3D 9, rather than
        // with whatever blend the previous mesh left.
        return {0, keepDestAlpha};
    }
}

// Returns false, setting no state, when the scaled diffuse alpha is 1e-7 or less; the mesh draw
// then stops before any texture or list is set up.
bool NMD_D3D11_Material_Setup(const MODEL_MESH &mesh)
{
    const MODEL_MATERIAL &material = *mesh.Material;
    const float *scales = mesh.Draw.DrawColorScaleUsed ? mesh.Draw.DrawColorScale : nullptr;
    const float visible = material.Diffuse[3] * (scales != nullptr ? scales[3] : 1.0f);
    if (visible <= 1e-7f)
        return false;
    MATERIAL_PARAM out = {};
    ScaleModelColor11(out.Diffuse, material.Diffuse, scales);
    // DrawColorScale holds four RGBA groups: diffuse 0–3, ambient 4–7, specular 8–11 and emissive
    // 12–15.
    ScaleModelColor11(out.Ambient, material.Ambient, scales != nullptr ? scales + 4 : nullptr);
    ScaleModelColor11(out.Specular, material.Specular, scales != nullptr ? scales + 8 : nullptr);
    ScaleModelColor11(out.Emissive, material.Emissive, scales != nullptr ? scales + 12 : nullptr);
    out.Power = material.Power;
    // The parameters travel as the four raw 32-bit values the shaders read.
    float extra[4];
    static_assert(sizeof extra == sizeof material.MaterialParams);
    std::memcpy(extra, material.MaterialParams, sizeof extra);
    ApplyModelMaterial11(out, extra);

    // Shadow-map drawing sets cull mode 0 for every mesh instead of the mesh's own mode.
    Graphics_D3D11_State_SetCullMode(GraphicsDrawState.ShadowMapDrawing ? 0 : mesh.BaseMesh->CullMode);
    SetFactorAddAndBlend11(mesh);
    // Specular stays enabled for a mesh that uses vertex specular even when the material's
    // specular colour is black.
    const bool specular = mesh.BaseMesh->UseVertexSpecular || out.Specular[0] > 1e-5f || out.Specular[1] > 1e-5f ||
                          out.Specular[2] > 1e-5f;
    Graphics_D3D11_State_SetSpecularEnable(specular ? 1 : 0);
    Graphics_D3D11_State_SetUseVertexDiffuse(mesh.BaseMesh->UseVertexDiffuse);
    Graphics_D3D11_State_SetUseVertexSpecular(mesh.BaseMesh->UseVertexSpecular);
    return true;
}

// The outline colour is made opaque, and the other colours stay zero. The renderer's current extra
// parameters are passed through unchanged.
void NMD_D3D11_Material_SetupOutline(const MODEL_MESH &mesh, float width)
{
    const MODEL_MATERIAL &material = *mesh.Material;
    MATERIAL_PARAM out = {};
    out.Diffuse[0] = material.OutlineColor[0];
    out.Diffuse[1] = material.OutlineColor[1];
    out.Diffuse[2] = material.OutlineColor[2];
    out.Diffuse[3] = 1.0f;
    ApplyModelMaterial11(out, D3D11State.MaterialExtra);
    Graphics_D3D11_State_SetOutlineWidth(width);
    // The outline uses the fixed cull mode 2, whatever the mesh's own cull mode is.
    Graphics_D3D11_State_SetCullMode(2);
    SetFactorAddAndBlend11(mesh);
    Graphics_D3D11_State_SetSpecularEnable(0);
}

// ---- Textures -----------------------------------------------------------------------------------

ID3D11ShaderResourceView *NMD_D3D11_Texture_GetGraphView(int graph)
{
    // Null when the graph handle does not resolve.
    D3D11_HANDLE_OBJECTS objects;
    return Graphics_D3D11_GraphObjects(graph, 0, &objects) ? objects.View : nullptr;
}

ID3D11ShaderResourceView *NMD_D3D11_Texture_GetNoTextureView()
{
    return NMD_D3D11_Texture_GetGraphView(NoTextureGraph11());
}

ID3D11ShaderResourceView *NMD_D3D11_Texture_GetModelTextureView(const MODEL_TEXTURE &texture)
{
    return NMD_D3D11_Texture_GetGraphView(NMD_ModelTextureGraph(texture));
}

void NMD_D3D11_Texture_PlanMesh(const MODEL_MESH &mesh, MODEL_D3D11_SLOTS *plan)
{
    const MODEL_MATERIAL &material = *mesh.Material;
    const int type = material.BaseMaterial->MaterialType;
    *plan = {};
    MODEL_D3D11_SLOT *slots = plan->Slots;
    // Diffuse slot 0, and specular slot 2 below, fall back to the no-texture graph when the layer
    // is absent or its index names no texture. Normal slot 1 has no fallback.
    if (material.DiffuseLayerCount <= 0 || !PlanModelTexture11(mesh, material.DiffuseLayerTexture, slots[0]))
        slots[0] = GraphSlot11(NoTextureGraph11());
    // The normal layer is read from the base mesh's material, not from the mesh's material.
    const MODELBASE_MATERIAL *meshMaterial = mesh.BaseMesh->Material;
    if (meshMaterial != nullptr && meshMaterial->NormalLayerCount != 0)
        PlanModelTexture11(mesh, meshMaterial->NormalLayerTexture, slots[1]);
    if (material.SpecularLayerCount == 0 || !PlanModelTexture11(mesh, material.SpecularLayerTexture, slots[2]))
        slots[2] = GraphSlot11(NoTextureGraph11());
    // Only toon types 1 and 2 fill slots 3 to 6. A negative ramp index selects a built-in toon
    // graph, except that the diffuse ramp of type 2 gets the no-texture graph.
    if (type == 1 || type == 2) {
        const int diffuseRamp = material.ToonDiffuseGradTexture;
        if (diffuseRamp >= 0)
            PlanModelTexture11(mesh, diffuseRamp, slots[3]);
        else
            slots[3] = GraphSlot11(type == 1 ? NMD_GetToonTextureGraph(diffuseRamp) : NoTextureGraph11());
        const int specularRamp = material.ToonSpecularGradTexture;
        if (specularRamp >= 0)
            PlanModelTexture11(mesh, specularRamp, slots[4]);
        else
            slots[4] = GraphSlot11(NMD_GetToonTextureGraph(specularRamp));
        // The sphere slot is filled only when the index names a model texture.
        if (const MODEL_TEXTURE *sphere = ModelTexture11(mesh, material.SphereMapTexture))
            slots[5] = {MODEL_D3D11_SLOT_GRAPH, SphereGraph11(*sphere, material.SphereMapBlend), sphere, 0, 0};
        // Slot 6 always receives the full-brightness view, sampled clamp-linear.
        slots[6] = {MODEL_D3D11_SLOT_FULL_BRIGHT, 0, nullptr, 1, 0};
    }
    if (material.DiffuseLayerCount > 1)
        PlanModelTexture11(mesh, material.DiffuseLayer2Texture, slots[7]);
    // Shadow map s goes to slot 8 + s, clamp-linear.
    for (int s = 0; s < kShadowMapSlots; s++)
        if (GraphicsDrawState.ShadowMapsInUse[s] > 0)
            slots[8 + s] = {MODEL_D3D11_SLOT_SHADOW_MAP, GraphicsDrawState.ShadowMapsInUse[s], nullptr, 1, 0};
    plan->Count = kModelBoundSlots;
    // Without user shaders the count stays at kModelBoundSlots.
    if (!ModelSystem.ModelsUseUserShaders)
        return;
    // A user texture replaces the model slot of the same index, checked first as a graph and then
    // as a shadow map. The count rises to the highest used index + 1, so a texture in slot 12
    // gives a count of 13.
    for (int i = 0; i < kModelShaderSlots; i++) {
        const int handle = GraphicsDrawState.ShaderTextures[i];
        int kind = MODEL_D3D11_SLOT_NONE;
        if (Graphics_Image_CheckGraphHandle(handle))
            kind = MODEL_D3D11_SLOT_GRAPH;
        else if (Graphics_ShadowMap_LookupHandle(handle, 0) != nullptr)
            kind = MODEL_D3D11_SLOT_SHADOW_MAP;
        if (kind == MODEL_D3D11_SLOT_NONE)
            continue;
        slots[i] = {kind, handle, nullptr, 0, 1};
        if (i + 1 > plan->Count)
            plan->Count = i + 1;
    }
}

void NMD_D3D11_Texture_SetupMesh(const MODEL_MESH &mesh)
{
    // The texture transform is set first, then the plan is made, and then all views are bound in
    // one call.
    SetupModelTextureTransform11(mesh);
    MODEL_D3D11_SLOTS plan;
    NMD_D3D11_Texture_PlanMesh(mesh, &plan);
    ID3D11ShaderResourceView *views[kModelShaderSlots] = {};
    for (int i = 0; i < kModelShaderSlots; i++) {
        const MODEL_D3D11_SLOT &slot = plan.Slots[i];
        switch (slot.Kind) {
        case MODEL_D3D11_SLOT_GRAPH:
            views[i] = NMD_D3D11_Texture_GetGraphView(slot.Handle);
            break;
        case MODEL_D3D11_SLOT_SHADOW_MAP:
            views[i] = ModelShadowMapView11(slot.Handle);
            break;
        case MODEL_D3D11_SLOT_FULL_BRIGHT:
            views[i] = D3D11FullBrightnessView;
            break;
        // An empty slot keeps a null view and leaves that stage's sampler untouched.
        default:
            continue;
        }
        // The sampler is chosen by precedence. A user stage takes the front end's per-stage
        // address and filter. A model texture takes its own U and V with W clamped. A clamp-linear
        // slot is clamped on all axes with linear filtering.
        if (slot.UserStage) {
            Graphics_D3D11_State_SetTextureAddressUVW(GraphicsDrawState.AddressU[i], GraphicsDrawState.AddressV[i],
                                                      GraphicsDrawState.AddressW[i], i);
            Graphics_D3D11_State_SetSampleFilter(ModelFilterOf11(GraphicsDrawState.FilterMode), i);
        } else if (slot.Sampler != nullptr) {
            Graphics_D3D11_State_SetTextureAddressUVW(slot.Sampler->AddressModeU, slot.Sampler->AddressModeV,
                                                      kD3D11AddressClamp, i);
            Graphics_D3D11_State_SetSampleFilter(ModelFilterOf11(slot.Sampler->FilterMode), i);
        } else if (slot.ClampLinear) {
            Graphics_D3D11_State_SetTextureAddressUVW(kD3D11AddressClamp, kD3D11AddressClamp, kD3D11AddressClamp, i);
            Graphics_D3D11_State_SetSampleFilter(D3D11_FILTER_MIN_MAG_MIP_LINEAR, i);
        }
    }
    // Only the first plan.Count views are bound, starting at slot 0.
    Graphics_D3D11_State_SetShaderResources(0, plan.Count, views);
}

void NMD_D3D11_Texture_SetupOutline()
{
    // The outline pass binds only slot 0, with the no-texture graph.
    if (ModelSystem.NoTextureGraph[0] < 0)
        NMD_CreateNoTextureGraphs();
    if (ModelSystem.NoTextureGraph[0] < 0)
        NMD_CreateNoTextureGraphs();
    ID3D11ShaderResourceView *view = NMD_D3D11_Texture_GetGraphView(ModelSystem.NoTextureGraph[0]);
    Graphics_D3D11_State_SetShaderResources(0, 1, &view);
}

}  // namespace Nimbal
