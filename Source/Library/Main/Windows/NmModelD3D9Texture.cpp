// Direct3D 9 mesh texture stages: the textures of a mesh on the fixed samplers the model
// shaders read, or the chain of fixed-function stages that mixes them (second layer, sphere
// map, toon gradations, specular and opacity), and the stages of the CPU outline.
#include "NmModelD3D9.h"

#include "NmGraphics.h"
#include "NmMath.h"

namespace Nimbal {

namespace {

// Filter kinds passed as the second argument of Graphics_D3D9_State_SetSampleFilter; SetFilters
// sends all three for a sampler every time.
enum : int {
    kMagFilter = 16,
    kMinFilter = 17,
    kMipFilter = 18,
};

struct FILTER_ROW
{
    int Min, Mag, Mip;
};
// The row index is a texture's FilterMode. Mode 0 is point with no mip filter. Mode 1 is linear
// with no mip filter. Mode 2 is anisotropic minification with linear magnification and mip
// filtering.
constexpr FILTER_ROW kFilters[3] = {
    {D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE},
    {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE},
    {D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, D3DTEXF_LINEAR},
};

void SetFilters(int sampler, int mode)
{
    // Modes outside 0..2 fall back to row 1, so a FilterMode of 5 samples linearly with no mip
    // filtering.
    const FILTER_ROW &row = kFilters[mode >= 0 && mode <= 2 ? mode : 1];
    Graphics_D3D9_State_SetSampleFilter(sampler, kMinFilter, row.Min);
    Graphics_D3D9_State_SetSampleFilter(sampler, kMagFilter, row.Mag);
    Graphics_D3D9_State_SetSampleFilter(sampler, kMipFilter, row.Mip);
}

// The sampler of a texture slot: its own U and V modes (or all clamped) and its filters; none
// for an index that names no texture.
void SamplerFrom(const MODEL_TEXTURE *texture, int sampler, bool clamped)
{
    if (texture == nullptr)
        return;
    // W is always clamped. U and V keep the texture's own modes unless clamped is set, which the
    // fixed chain does for its gradation and sphere-map samplers.
    Graphics_D3D9_State_SetTextureAddressUVW(clamped ? D3DTADDRESS_CLAMP : texture->AddressModeU,
                                             clamped ? D3DTADDRESS_CLAMP : texture->AddressModeV, D3DTADDRESS_CLAMP,
                                             sampler);
    SetFilters(sampler, texture->FilterMode);
}

// Used for the shadow-map samplers and for sampler 6 of the shader form, whatever texture they end
// up with.
void LinearClamped(int sampler)
{
    Graphics_D3D9_State_SetTextureAddressUVW(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, sampler);
    SetFilters(sampler, 1);
}

// -1, which binds nothing, for an index that names no texture.
int SlotGraph(const MODEL_TEXTURE *texture)
{
    return texture != nullptr ? NMD_ModelTextureGraph(*texture) : -1;
}

// Creating a built-in graph may end the device scene; drawing goes on in a new one.
int WhiteGraph()
{
    // The built-in graphs are created only while slot 0 is still negative. Later calls just return
    // the cached handle and do not begin a new scene.
    if (ModelSystem.NoTextureGraph[0] < 0) {
        NMD_CreateNoTextureGraphs();
        Graphics_D3D9_Scene_Begin();
    }
    return ModelSystem.NoTextureGraph[0];
}

// Unlike WhiteGraph, a new scene is begun after every lookup, not only after creation.
int ToonGraph(int kind)
{
    const int graph = NMD_GetToonTextureGraph(kind);
    Graphics_D3D9_Scene_Begin();
    return graph;
}

// A missing sphere texture shows as a neutral graph: white under multiplying, else black.
int SphereGraph(const MODEL_TEXTURE &texture, int blend)
{
    // Precedence is the user graph, then a replacement that did load, then the base texture's
    // alternative graph, then the missing-graph fallback, and last the base graph.
    if (texture.UserGraphUsed)
        return texture.UserGraph;
    if (texture.ReplacedGraphUsed && !texture.ReplacedGraphMissing)
        return texture.ReplacedGraph;
    if (texture.BaseTexture->UseAltGraph)
        return texture.BaseTexture->AltGraph;
    if (texture.BaseTexture->GraphMissing) {
        const int white = WhiteGraph();
        // WhiteGraph runs first even for the black case, so the built-in graphs exist before
        // NoTextureGraph[1] is read.
        return blend == 2 ? white : ModelSystem.NoTextureGraph[1];
    }
    return texture.BaseTexture->GraphHandle;
}

// A negative graph becomes 0, a stage without texture. Other handles are zero-extended, so -1
// never becomes an all-ones handle.
uint64_t HandleTexture(int graph)
{
    return graph >= 0 ? uint64_t(uint32_t(graph)) : 0;
}

const MODEL_TEXTURE *MeshTexture(const MODEL_MESH &mesh, int index)
{
    return NMD_ModelTexture(*mesh.Frame->Model, index);
}

// The texture scale of the first diffuse layer, when it differs from 1.
bool TextureScale(const MODEL_MESH &mesh, float *u, float *v)
{
    *u = *v = 1.0f;
    const MODEL_MATERIAL &material = *mesh.Material;
    if (material.DiffuseLayerCount < 1)
        return false;
    const MODEL_TEXTURE *texture = MeshTexture(mesh, material.DiffuseLayerTexture);
    // Within 0.0001 of 1 on both axes counts as unscaled: a ScaleU of 1.00005 with ScaleV 1
    // returns false and leaves both outputs at 1.
    if (texture == nullptr || !(texture->ScaleU - 1.0f > 0.0001f || texture->ScaleU - 1.0f < -0.0001f ||
                                texture->ScaleV - 1.0f > 0.0001f || texture->ScaleV - 1.0f < -0.0001f))
        return false;
    *u = texture->ScaleU, *v = texture->ScaleV;
    return true;
}

// Starts from the frame's texture matrix, or identity when it has none, then scales only the two
// diagonal entries. Identity with u 2 and v 3 gives m[0][0] 2 and m[1][1] 3, and the translation
// row stays untouched.
MAT4F ScaledTexMatrix(const MODEL_FRAME &frame, float u, float v)
{
    MAT4F matrix;
    if (frame.TexMatrixUsed)
        matrix = frame.TexMatrix;
    else
        Mat4FIdentity(&matrix);
    matrix.m[0][0] *= u;
    matrix.m[1][1] *= v;
    return matrix;
}

// The fixed-function chain: stages filled in order, each writing the current register and
// letting alpha pass unless it says otherwise.
class STAGE_CHAIN
{
public:
    // Counting starts at 0 for each chain, so a chain must be built into a fresh desc from its
    // first stage on.
    explicit STAGE_CHAIN(GRAPHICS_D3D9_BLEND_DESC *desc) : desc_(desc) {}
    GRAPHICS_D3D9_BLEND_STAGE &Add(uint64_t texture, int texCoord)
    {
        // The stage is zeroed first, so every field not set below reads 0.
        GRAPHICS_D3D9_BLEND_STAGE &stage = desc_->Stages[count_++];
        stage = {};
        stage.Texture = texture;
        stage.TexCoordIndex = texCoord;
        stage.ResultToTemp = 0;
        stage.AlphaArg1 = stage.AlphaArg2 = D3DTA_CURRENT;
        stage.AlphaOp = D3DTOP_SELECTARG1;
        stage.ColorArg1 = D3DTA_TEXTURE;
        stage.ColorArg2 = D3DTA_CURRENT;
        stage.ColorOp = D3DTOP_SELECTARG2;      // passes the colour until an operation is given
        return stage;
    }
    // The index the next Add fills. Callers read it before Add and use it as that stage's sampler.
    int Next() const { return count_; }
    // Appends a disabling stage that ends the chain, and StageCount includes it. A base stage plus
    // a second layer gives 3.
    void Finish()
    {
        GRAPHICS_D3D9_BLEND_STAGE &end = Add(0, 0);
        end.ColorArg1 = end.AlphaArg1 = D3DTA_TEXTURE;
        end.ColorArg2 = end.AlphaArg2 = D3DTA_DIFFUSE;
        end.ColorOp = end.AlphaOp = D3DTOP_DISABLE;
        desc_->StageCount = count_;
    }

private:
    GRAPHICS_D3D9_BLEND_DESC *desc_;
    int count_ = 0;
};

// The arguments are narrowed to the stage's 16-bit fields.
void SetColorOp(GRAPHICS_D3D9_BLEND_STAGE &stage, int op, int arg1 = D3DTA_TEXTURE, int arg2 = D3DTA_CURRENT)
{
    stage.ColorArg1 = int16_t(arg1);
    stage.ColorArg2 = int16_t(arg2);
    stage.ColorOp = int16_t(op);
}

// Operations of the stage blends by value; 0 for a value without one, which passes through.
int LayerOp(int blend)
{
    // Value 1 adds, 2 multiplies, 3 multiplies doubled, and every other value lays the texture
    // over the colour by its alpha.
    return blend == 1 ? D3DTOP_ADD : blend == 2 ? D3DTOP_MODULATE : blend == 3 ? D3DTOP_MODULATE2X : D3DTOP_BLENDTEXTUREALPHA;
}

// With op 0 the stage keeps SELECTARG2 from Add, so the current colour passes unchanged even
// though a texture is bound.
void SetOpOrPass(GRAPHICS_D3D9_BLEND_STAGE &stage, int op)
{
    if (op != 0)
        SetColorOp(stage, op);
}

// The opacity stage when the factor's alpha is below 255: blend mode 11 fades the colour
// towards white, every other mode scales the alpha.
void AddOpacity(STAGE_CHAIN &chain, const GRAPHICS_D3D9_BLEND_DESC &desc, int blendMode)
{
    // The top byte of TextureFactor is its alpha, read from desc, so the factor must be set before
    // the chain is built. At 255 no stage is added.
    if ((desc.TextureFactor >> 24) == 255)
        return;
    GRAPHICS_D3D9_BLEND_STAGE &stage = chain.Add(0, 0);
    if (blendMode == 11) {
        // The colour moves towards the factor's colour as the factor's alpha drops, and alpha
        // passes through from Add's defaults.
        SetColorOp(stage, D3DTOP_BLENDFACTORALPHA, D3DTA_CURRENT, D3DTA_TFACTOR);
    } else {
        // The colour passes and the alpha is multiplied by the factor's: a factor alpha of 128
        // takes an opaque 255 down to about 128.
        SetColorOp(stage, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT);
        stage.AlphaArg1 = D3DTA_CURRENT;
        stage.AlphaArg2 = D3DTA_TFACTOR;
        stage.AlphaOp = D3DTOP_MODULATE;
    }
}

// Toon chain after the base stage: optional sphere map, diffuse gradation, then specular. The
// texture-coordinate sets 1 and 2 hold values written by NMD_D3D9_TriList_ComputeToonColors.
void AddToonStages(STAGE_CHAIN &chain, const MODEL_MESH &mesh)
{
    const MODEL_MATERIAL &material = *mesh.Material;
    const int type = material.BaseMaterial->MaterialType;
    const MODEL_TEXTURE *sphere = MeshTexture(mesh, material.SphereMapTexture);
    // Only type 2 with a sphere texture and a blend other than 3 gets this stage. Set 2 carries
    // the sphere coordinates; blend 1 adds, 2 multiplies, and others pass the colour.
    if (type == 2 && sphere != nullptr && material.SphereMapBlend != 3) {
        const int stageIndex = chain.Next();
        GRAPHICS_D3D9_BLEND_STAGE &stage =
            chain.Add(HandleTexture(SphereGraph(*sphere, material.SphereMapBlend)), 2);
        SamplerFrom(sphere, stageIndex, true);
        SetOpOrPass(stage, material.SphereMapBlend == 1   ? int(D3DTOP_ADD)
                           : material.SphereMapBlend == 2 ? int(D3DTOP_MODULATE)
                                                          : 0);
    }

    // Kind 2 multiplies its gradation in, white when it names none, as the model shaders draw
    // it: a gradation laid over by its alpha would hide the lit colour and the sphere map
    // under an opaque ramp, and the white one would paint the whole mesh white.
    const int diffuseIndex = chain.Next();
    int diffuseGraph;
    // A material gradation texture is sampled clamped. Without one, type 2 uses white and type 1
    // the built-in gradation for that negative index.
    if (material.ToonDiffuseGradTexture >= 0) {
        diffuseGraph = SlotGraph(MeshTexture(mesh, material.ToonDiffuseGradTexture));
        SamplerFrom(MeshTexture(mesh, material.ToonDiffuseGradTexture), diffuseIndex, true);
    } else {
        diffuseGraph = type == 2 ? WhiteGraph() : ToonGraph(material.ToonDiffuseGradTexture);
    }
    // Set 1 carries the lightness for type 1 and the light weight for type 2.
    GRAPHICS_D3D9_BLEND_STAGE &diffuse = chain.Add(HandleTexture(diffuseGraph), 1);
    // For type 1, blend 0 lays the gradation on by its alpha, 2 multiplies, and any other value
    // passes.
    const int diffuseBlend = type == 2 ? 2 : material.ToonDiffuseGradBlend;
    SetOpOrPass(diffuse, diffuseBlend == 0   ? int(D3DTOP_BLENDTEXTUREALPHA)
                         : diffuseBlend == 2 ? int(D3DTOP_MODULATE)
                                             : 0);

    if (type == 2) {
        // No texture and texture-coordinate index -1: the stage adds the interpolated specular
        // colour onto the current one.
        GRAPHICS_D3D9_BLEND_STAGE &specular = chain.Add(0, -1);
        SetColorOp(specular, D3DTOP_ADD, D3DTA_SPECULAR, D3DTA_CURRENT);
        return;
    }
    const int blend = material.ToonSpecularGradBlend;
    const int specularIndex = chain.Next();
    int specularGraph;
    // The built-in gradation is used when no texture index is given, or for an additive blend
    // without the temporary register.
    if (material.ToonSpecularGradTexture < 0 || (!D3D9TempRegisterUsable && blend == 1)) {
        specularGraph = ToonGraph(material.ToonSpecularGradTexture);
    } else {
        specularGraph = SlotGraph(MeshTexture(mesh, material.ToonSpecularGradTexture));
        SamplerFrom(MeshTexture(mesh, material.ToonSpecularGradTexture), specularIndex, true);
    }
    // Set 2 carries the highlight value for type 1.
    GRAPHICS_D3D9_BLEND_STAGE &specular = chain.Add(HandleTexture(specularGraph), 2);
    // The single-stage path: blend 0 lays by texture alpha, 1 adds, any other passes.
    if (!D3D9TempRegisterUsable || (blend != 0 && blend != 1)) {
        SetOpOrPass(specular, blend == 0 ? int(D3DTOP_BLENDTEXTUREALPHA) : blend == 1 ? int(D3DTOP_ADD) : 0);
        return;
    }
    // With the temporary register, the diffuse stage's result is parked there. The specular stage
    // then computes gradation times specular in current, and a combining stage merges the two.
    diffuse.ResultToTemp = 1;
    SetColorOp(specular, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_SPECULAR);
    if (blend == 0) {
        // The combining stage lays the highlight over the colour by the gradation's alpha alone,
        // as the stage without the temporary register does: the mesh's alpha passed on would
        // make the weight the mesh's opacity, and the specular colour's would darken by an
        // alpha that has no say in the colour.
        specular.AlphaArg1 = D3DTA_TEXTURE;
        specular.AlphaArg2 = D3DTA_CURRENT;
        specular.AlphaOp = D3DTOP_SELECTARG1;
    }
    // Alpha comes from the temporary register, through AlphaArg1 with Add's SELECTARG1, so the
    // diffuse stage's alpha survives the specular stage.
    GRAPHICS_D3D9_BLEND_STAGE &combine = chain.Add(0, 0);
    combine.AlphaArg1 = D3DTA_TEMP;
    combine.AlphaArg2 = D3DTA_CURRENT;
    if (blend == 0)
        SetColorOp(combine, D3DTOP_BLENDCURRENTALPHA, D3DTA_CURRENT, D3DTA_TEMP);
    else
        SetColorOp(combine, D3DTOP_ADD, D3DTA_TEMP, D3DTA_CURRENT);
}

void SetupFixedForm(GRAPHICS_D3D9_BLEND_DESC *desc, const MODEL_MESH &mesh)
{
    const MODEL_MATERIAL &material = *mesh.Material;
    const MODEL_FRAME &frame = *mesh.Frame;
    float scaleU, scaleV;
    // A scaled first layer puts the same scaled matrix, switched on, on stages 0 to 3. Otherwise
    // the frame's matrix goes there with the frame's own on/off flag.
    if (TextureScale(mesh, &scaleU, &scaleV)) {
        const MAT4F matrix = ScaledTexMatrix(frame, scaleU, scaleV);
        for (int stage = 0; stage < 4; stage++)
            Graphics_DrawState_SetTextureMatrix(1, &matrix, stage);
    } else {
        for (int stage = 0; stage < 4; stage++)
            Graphics_DrawState_SetTextureMatrix(frame.TexMatrixUsed, &frame.TexMatrix, stage);
    }

    STAGE_CHAIN chain(desc);
    int baseGraph;
    const MODEL_TEXTURE *first = material.DiffuseLayerCount >= 1 ? MeshTexture(mesh, material.DiffuseLayerTexture)
                                                                 : nullptr;
    // Without a first diffuse texture the base stage multiplies white, so the vertex diffuse shows
    // alone.
    if (first != nullptr) {
        baseGraph = SlotGraph(first);
        SamplerFrom(first, 0, false);
    } else {
        baseGraph = WhiteGraph();
    }
    GRAPHICS_D3D9_BLEND_STAGE &base = chain.Add(HandleTexture(baseGraph), 0);
    // Colour and alpha are both texture times diffuse, so the base stage sets the alpha that every
    // later stage passes.
    SetColorOp(base, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
    base.AlphaArg1 = D3DTA_TEXTURE;
    base.AlphaArg2 = D3DTA_DIFFUSE;
    base.AlphaOp = D3DTOP_MODULATE;

    const int type = material.BaseMaterial->MaterialType;
    // Toon types take the toon stages and never draw a second diffuse layer here. Other types put
    // the second layer on stage 1 with set 1.
    if (type == 1 || type == 2) {
        AddToonStages(chain, mesh);
    } else if (material.DiffuseLayerCount >= 2) {
        const MODEL_TEXTURE *texture = MeshTexture(mesh, material.DiffuseLayer2Texture);
        GRAPHICS_D3D9_BLEND_STAGE &layer = chain.Add(HandleTexture(SlotGraph(texture)), 1);
        SamplerFrom(texture, 1, false);
        SetColorOp(layer, LayerOp(material.DiffuseLayer2Blend));
    }
    // Opacity comes after every colour stage so it scales the final alpha.
    AddOpacity(chain, *desc, NMD_D3D9_MeshBlendMode(mesh));
    chain.Finish();
    Graphics_D3D9_State_SetCustomBlend(desc, 0, 1, 1);
}

void SetupShaderForm(GRAPHICS_D3D9_BLEND_DESC *desc, const MODEL_MESH &mesh)
{
    const MODEL_MATERIAL &material = *mesh.Material;
    const MODEL_FRAME &frame = *mesh.Frame;
    float scaleU, scaleV;
    const bool scaled = TextureScale(mesh, &scaleU, &scaleV);
    MAT4F matrix;
    if (frame.TexMatrixUsed || scaled)
        matrix = ScaledTexMatrix(frame, scaleU, scaleV);
    else
        Mat4FIdentity(&matrix);
    // The first two columns of the matrix go into two constant rows, one for u and one for v.
    const float columns[2][4] = {{matrix.m[0][0], matrix.m[1][0], matrix.m[2][0], matrix.m[3][0]},
                                 {matrix.m[0][1], matrix.m[1][1], matrix.m[2][1], matrix.m[3][1]}};
    Graphics_D3D9_ShaderConst_SetRange(&D3D9ShaderConstants, 0, 2, 88, columns, 2, 0);

    // Stage count and textures 0 to 11 are cleared, so nothing from the previous mesh stays bound
    // on stages this mesh leaves empty.
    desc->StageCount = 0;
    for (int i = 0; i < 12; i++)
        desc->Stages[i].Texture = 0;
    // False, with the stage left without texture, for an index that names no texture.
    auto bind = [&](int stage, int textureIndex) {
        const MODEL_TEXTURE *texture = MeshTexture(mesh, textureIndex);
        desc->Stages[stage].Texture = HandleTexture(SlotGraph(texture));
        SamplerFrom(texture, stage, false);
        return texture != nullptr;
    };
    // Stage 0 falls back to white when there is no diffuse layer or the index names no texture.
    if (material.DiffuseLayerCount < 1 || !bind(0, material.DiffuseLayerTexture))
        desc->Stages[0].Texture = HandleTexture(WhiteGraph());
    desc->StageCount = 1;
    // Each block sets StageCount to its highest stage plus one, so a skipped block leaves its
    // stages with texture 0.
    if (material.BaseMaterial->NormalLayerCount != 0) {
        bind(1, material.BaseMaterial->NormalLayerTexture);
        desc->StageCount = 2;
    }
    const int type = material.BaseMaterial->MaterialType;
    // A specular layer naming no texture gets white. Toon types get white on stage 2 even with no
    // specular layer.
    if (material.SpecularLayerCount != 0) {
        if (!bind(2, material.SpecularLayerTexture))
            desc->Stages[2].Texture = HandleTexture(WhiteGraph());
        desc->StageCount = 3;
    } else if (type == 1 || type == 2) {
        desc->Stages[2].Texture = HandleTexture(WhiteGraph());
    }
    // Gradations go on stages 3 and 4. Without a diffuse gradation, type 1 takes the built-in one
    // and type 2 white, as in the fixed chain.
    if (type == 1 || type == 2) {
        desc->StageCount = 5;
        if (material.ToonDiffuseGradTexture >= 0)
            bind(3, material.ToonDiffuseGradTexture);
        else
            desc->Stages[3].Texture =
                HandleTexture(type == 1 ? ToonGraph(material.ToonDiffuseGradTexture) : WhiteGraph());
        if (material.ToonSpecularGradTexture >= 0)
            bind(4, material.ToonSpecularGradTexture);
        else
            desc->Stages[4].Texture = HandleTexture(ToonGraph(material.ToonSpecularGradTexture));
        if (const MODEL_TEXTURE *sphere = MeshTexture(mesh, material.SphereMapTexture)) {
            // Makes sure the built-in graphs exist, and the scene is restarted, before the sphere
            // graph is resolved.
            WhiteGraph();
            desc->StageCount = 6;
            desc->Stages[5].Texture = HandleTexture(SphereGraph(*sphere, material.SphereMapBlend));
            SamplerFrom(sphere, 5, false);
        }
        LinearClamped(6);
        // A width of 2 puts 0.5 in all four components of the second constant row, after the
        // outline colour row.
        const float reciprocal = 1.0f / material.OutlineWidth;
        const float outline[2][4] = {
            {material.OutlineColor[0], material.OutlineColor[1], material.OutlineColor[2], material.OutlineColor[3]},
            {reciprocal, reciprocal, reciprocal, reciprocal}};
        Graphics_D3D9_ShaderConst_SetRange(&D3D9ShaderConstants, 3, 2, 6, outline, 2, 0);
    }
    if (material.DiffuseLayerCount > 1) {
        bind(7, material.DiffuseLayer2Texture);
        desc->StageCount = 8;
    }
    // Shadow maps go on stages 8 upwards. A slot whose handle is 0 or negative leaves its stage
    // empty.
    for (int slot = 0; slot < kShadowMapSlots; slot++) {
        const int handle = GraphicsDrawState.ShadowMapsInUse[slot];
        if (handle > 0) {
            desc->Stages[8 + slot].Texture = uint64_t(uint32_t(handle));
            LinearClamped(8 + slot);
        }
    }
    // StageCount becomes 11 whatever was filled above, so the cleared stages up to 10 are passed
    // as well.
    desc->StageCount = 11;
    // Positive user-shader handles override any of stages 0 to 15, with the draw state's address
    // modes and shared filter mode. Stages past the count without a handle are cleared.
    if (ModelSystem.ModelsUseUserShaders) {
        int highest = -1;
        for (int stage = 0; stage < 16; stage++) {
            const int handle = GraphicsDrawState.ShaderTextures[stage];
            if (handle > 0) {
                desc->Stages[stage].Texture = uint64_t(uint32_t(handle));
                Graphics_D3D9_State_SetTextureAddressUVW(GraphicsDrawState.AddressU[stage],
                                                         GraphicsDrawState.AddressV[stage],
                                                         GraphicsDrawState.AddressW[stage], stage);
                SetFilters(stage, GraphicsDrawState.FilterMode);
                highest = stage;
            } else if (stage >= desc->StageCount) {
                desc->Stages[stage].Texture = 0;
            }
        }
        // A highest stage of 13 with a count of 11 makes the count 14. Lower highest stages leave
        // it alone.
        if (highest > 0 && highest >= desc->StageCount)
            desc->StageCount = highest + 1;
    }
    Graphics_D3D9_State_SetCustomBlend(desc, 1, 1, 1);
    // For type 1 with nothing on stage 6, either in the description or on the device, the
    // full-brightness volume is set straight on the device after the blend is applied. The cached
    // device state records it so the check sees it next time.
    if (type == 1 && desc->Stages[6].Texture == 0 && D3D9State.Stages[6].Texture == nullptr &&
        D3D9Objects.FullBrightnessVolume != nullptr) {
        D3D9Dev_SetTexture(6, D3D9Objects.FullBrightnessVolume);
        D3D9State.Stages[6].Texture = D3D9Objects.FullBrightnessVolume;
    }
    Graphics_D3D9_State_ResetTexCoordIndex();
}

}  // namespace

void NMD_D3D9_Material_SetupTextures(GRAPHICS_D3D9_BLEND_DESC *desc, const MODEL_MESH &mesh, int shaderForm,
                                     int specular)
{
    const int type = mesh.Material->BaseMaterial->MaterialType;
    // Fixed-form toon meshes turn device specular off, so specular shows only where their stage
    // chain adds it. Every other case uses the caller's flag.
    Graphics_D3D9_State_SetSpecularEnable(!shaderForm && (type == 1 || type == 2) ? 0 : specular);
    if (shaderForm)
        SetupShaderForm(desc, mesh);
    else
        SetupFixedForm(desc, mesh);
}

// White modulated by the vertex diffuse, so the outline's colour and alpha come from the vertices,
// followed by the same opacity stage as the mesh.
void NMD_D3D9_Outline_SetupTextures(GRAPHICS_D3D9_BLEND_DESC *desc, const MODEL_MESH &mesh)
{
    STAGE_CHAIN chain(desc);
    GRAPHICS_D3D9_BLEND_STAGE &white = chain.Add(HandleTexture(WhiteGraph()), 0);
    SetColorOp(white, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
    white.AlphaArg1 = D3DTA_TEXTURE;
    white.AlphaArg2 = D3DTA_DIFFUSE;
    white.AlphaOp = D3DTOP_MODULATE;
    AddOpacity(chain, *desc, NMD_D3D9_MeshBlendMode(mesh));
    chain.Finish();
    Graphics_D3D9_State_SetCustomBlend(desc, 0, 1, 1);
}

}  // namespace Nimbal
