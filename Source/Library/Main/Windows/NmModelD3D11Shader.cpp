// Direct3D 11 model shader choice: which of the model pack's vertex and pixel shaders draw a
// tri-list, from its layout, the mesh's material, the renderer's lights, fog and shadow maps
// and the pass; the shaders are made from the pack on first use and bound with the alpha
// reference and the input layout of the list's layout. The caller's own shaders come first
// when the model system is switched to them.
#include "NmModelD3D11.h"

#include "NmGraphics.h"
#include "NmGraphicsD3D11Draw.h"
#include "NmLog.h"

namespace Nimbal {

namespace {

int ClampModel11(int value, int low, int high)
{
    // Clamps to the range low to high; for example, (5, 0, 2) gives 2.
    return value < low ? low : value > high ? high : value;
}

MODEL_D3D11_SHADER_PAIR Pair11(int vertexFamily, int vertexIndex, int pixelFamily, int pixelIndex)
{
    // The indices are offsets within their families, so each family's start is added to give a
    // pack entry.
    return {NMD_D3D11_FamilyStart(vertexFamily) + vertexIndex, NMD_D3D11_FamilyStart(pixelFamily) + pixelIndex};
}

bool ModelHasCode11(int entry)
{
    // An entry counts as usable only with non-null code and a positive size. A negative entry,
    // such as the -1 of a six-light pair that was not chosen, counts as having no code.
    return entry >= 0 && D3D11ShaderPacks.Model[entry].Code != nullptr && D3D11ShaderPacks.Model[entry].Size > 0;
}

// Makes the entry's object when its slot is empty; null when that fails.
template <typename Shader>
Shader *PackShader11(int entry, int (*create)(const SHADER_CODE_REF *, Shader **, int))
{
    // Each pack entry's object is cached in its slot, created once and reused afterwards. A failed
    // creation leaves the slot null, so the next call tries again.
    IUnknown *&slot = D3D11Shaders.ModelPack[entry];
    if (slot == nullptr) {
        Shader *shader = nullptr;
        if (!ModelHasCode11(entry) || create(&D3D11ShaderPacks.Model[entry], &shader, 1) < 0 || shader == nullptr)
            return nullptr;
        slot = shader;
    }
    return static_cast<Shader *>(slot);
}

MODEL_D3D11_SHADER_INPUT GatherInput11(const MODEL_MESH &mesh, int vertexType, int outline, int alphaIndex)
{
    const MODEL_MATERIAL &m = *mesh.Material;
    const MODELBASE_MATERIAL &base = *m.BaseMaterial;
    const GRAPHICS_D3D11_STATE &s = D3D11State;
    MODEL_D3D11_SHADER_INPUT in = {};
    in.Outline = outline;
    in.DrawingShadowMap = GraphicsDrawState.ShadowMapDrawing ? 1 : 0;
    in.OutputMode = ModelSystem.ModelsOutputMode;
    in.MaterialType = base.MaterialType;
    // Free-bone lists are skinned on the CPU, so they use the rigid layout, 0.
    in.T = vertexType == MODEL_VERTEX_FREEBONE ? 0 : vertexType;
    in.B = base.NormalLayerCount > 0 ? 1 : 0;
    // The fog index is the renderer's fog mode while fog is on, and 0 otherwise.
    in.F = s.FogEnable ? s.FogMode : 0;
    in.A = alphaIndex;
    in.S = GraphicsDrawState.ShadowMapsInUseCount != 0 ? 1 : 0;
    // A single layer gives 0; two or more give the second layer's blend + 1.
    in.L = m.DiffuseLayerCount < 2 ? 0 : m.DiffuseLayer2Blend + 1;
    in.N = m.ToonDiffuseGradBlend == 2 ? 1 : 0;
    in.M = m.ToonSpecularGradBlend == 1 ? 1 : 0;
    // No sphere map gives 0. Blend 1 gives 2, blend 2 gives 1, and any other blend gives 0.
    in.SM = m.SphereMapTexture < 0 ? 0 : m.SphereMapBlend == 1 ? 2 : m.SphereMapBlend == 2 ? 1 : 0;
    in.Lighting = s.LightingEnable;
    for (int slot = 0; slot < kD3D11Lights; slot++)
        in.LightKinds[slot] = s.LightEnabled[slot] ? s.Lights[slot].Kind : 0;
    in.EnabledLights = LightTable.ActiveCount;
    in.SixLightShaders = D3D11UsePerPixelLighting;
    return in;
}

void LogFailure11(bool pixel, bool alternate)
{
    // Alternate picks which of the two log lines is written, so the log shows whether the forced
    // or six-light pair failed or the default pair did.
    if (pixel)
        Log_AddUtf16(alternate ? L"NMD_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その１\n"
                               : L"NMD_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その２\n");
    else
        Log_AddUtf16(alternate ? L"NMD_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その１\n"
                               : L"NMD_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その２\n");
}

// The caller's shaders; true when every handle above 0 was bound.
bool BindUserShaders11()
{
    const GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    // A handle of 0 or less is skipped. The first failed bind returns false, and the caller then
    // binds the pack's pair instead.
    if (d.VertexShader > 0 && Graphics_D3D11_State_SetVertexShaderByHandle(d.VertexShader) != 0)
        return false;
    if (d.GeometryShader > 0 && Graphics_D3D11_State_SetGeometryShaderByHandle(d.GeometryShader) != 0)
        return false;
    if (d.PixelShader > 0 && Graphics_D3D11_State_SetPixelShaderByHandle(d.PixelShader) != 0)
        return false;
    return true;
}

}  // namespace

int NMD_D3D11_FamilyStart(int family)
{
    // Families lie back to back in the pack, so a family starts at the sum of the counts of the
    // families before it. For example, family 2 starts at counts[0] + counts[1].
    int start = 0;
    for (int f = 0; f < family && f < MODEL_D3D11_FAMILY_COUNT; f++)
        start += kD3D11ModelPackTableCounts[f];
    return start;
}

int NMD_D3D11_LightCombination(const int kinds[3])
{
    // Three kinds from 0 to 3 form a base-4 index into 64 entries, and any kind out of range gives
    // 0. For example, (1, 0, 2) gives (1·4 + 0)·4 + 2 = 18.
    for (int i = 0; i < 3; i++)
        if (kinds[i] < 0 || kinds[i] > 3)
            return 0;
    return D3D11LightCombo3[(kinds[0] * 4 + kinds[1]) * 4 + kinds[2]];
}

int NMD_D3D11_ReducedLightCombination(const int kinds[3])
{
    int reduced[3];
    for (int i = 0; i < 3; i++)
        reduced[i] = kinds[i] == 3 ? 2 : kinds[i] == 1 || kinds[i] == 2 ? 1 : 0;
    return D3D11LightKindCombo3[(reduced[0] * 3 + reduced[1]) * 3 + reduced[2]];
}

MODEL_D3D11_SHADER_CHOICE NMD_D3D11_ChooseShaders(const MODEL_D3D11_SHADER_INPUT &raw)
{
    // Values outside their ranges would index past their families: they count as the nearest.
    MODEL_D3D11_SHADER_INPUT in = raw;
    in.T = ClampModel11(in.T, 0, 2);
    in.B = ClampModel11(in.B, 0, 1);
    in.F = ClampModel11(in.F, 0, 3);
    in.A = ClampModel11(in.A, 0, 1);
    in.S = ClampModel11(in.S, 0, 1);
    in.L = ClampModel11(in.L, 0, 4);
    const int T = in.T, B = in.B, F = in.F, A = in.A, S = in.S, L = in.L, N = in.N ? 1 : 0, M = in.M ? 1 : 0;
    const int SM = ClampModel11(in.SM, 0, 2);
    const int type = in.MaterialType;
    const bool toon1 = type == 1, toon2 = type == 2;
    // Both pairs start at -1. SixLight is filled only in the lit branch, and only when at least
    // one light is enabled.
    MODEL_D3D11_SHADER_CHOICE c = {{-1, -1}, {-1, -1}, 0};
    // The cases are tested in order: the outline passes, output mode 1, shadow-map drawing, the
    // unlit material types 3 to 8, and lighting last.
    if (in.Outline && in.DrawingShadowMap) {
        c.Default = Pair11(NMDVS_OutlineShadowMap, T * 2 + B, NMDPS_ShadowMap, A);
    } else if (in.Outline) {
        c.Default = Pair11(NMDVS_Outline, (T * 2 + B) * 4 + F, NMDPS_Unlit, A);
    } else if (in.OutputMode == 1) {
        c.Default = Pair11(NMDVS_SixLight, (T * 2 + B) * 4, NMDPS_OutputMode, B);
        // Forced makes TakePair return Default, flagged as the alternate pair.
        c.Forced = 1;
    } else if (in.DrawingShadowMap) {
        // For example, toon type 2 with SM 2 and A 1 gives 12 + 8 + 1 = 21.
        const int pixel = toon1 ? N * 2 + A : toon2 ? 12 + SM * 4 + A : A;
        c.Default = Pair11(NMDVS_ShadowMap, T * 2 + B, toon1 || toon2 ? NMDPS_ShadowMapToon : NMDPS_ShadowMap, pixel);
    } else if (type >= 3 && type <= 8) {
        c.Default = Pair11(NMDVS_Unlit, (T * 2 + B) * 4, NMDPS_MaterialType, type * 2 + A);
    } else if (in.Lighting) {
        // C counts the enabled light slots.
        int C = 0;
        for (int slot = 0; slot < kD3D11Lights; slot++)
            C += in.LightKinds[slot] != 0 ? 1 : 0;
        const int G = NMD_D3D11_LightCombination(in.LightKinds);
        const int H = NMD_D3D11_ReducedLightCombination(in.LightKinds);
        // For example, S 1, T 0, B 1, F 0 and G 5 give ((((1·3 + 0)·2 + 1)·4 + 0)·20) + 5 = 565.
        const int vertex = (((S * 3 + T) * 2 + B) * 4 + F) * 20 + G;
        if (toon1)
            c.Default = Pair11(NMDVS_ThreeLight, vertex, NMDPS_ThreeLightToon1, ((((S * 2 + N) * 2 + M) * 2 + B) * 10 + H) * 2 + A);
        else if (toon2)
            c.Default = Pair11(NMDVS_ThreeLight, vertex, NMDPS_ThreeLightToon2, ((S * 3 + SM) * 10 + H) * 2 + A);
        else
            c.Default = Pair11(NMDVS_ThreeLight, vertex, NMDPS_ThreeLight, (((S * 5 + L) * 2 + B) * 10 + H) * 2 + A);
        // No six-light pixel shader draws without a light.
        if (C > 0) {
            // The six-light indices leave out the light combination, and the pixel index uses C -
            // 1, so a single light maps to 0.
            const int six = ((S * 3 + T) * 2 + B) * 4 + F;
            if (toon1)
                c.SixLight = Pair11(NMDVS_SixLight, six, NMDPS_SixLightToon1, ((((S * 2 + N) * 2 + M) * 2 + B) * 6 + C - 1) * 2 + A);
            else if (toon2)
                c.SixLight = Pair11(NMDVS_SixLight, six, NMDPS_SixLightToon2, ((S * 3 + SM) * 6 + C - 1) * 2 + A);
            else
                c.SixLight = Pair11(NMDVS_SixLight, six, NMDPS_SixLight, (((S * 5 + L) * 2 + B) * 6 + C - 1) * 2 + A);
        }
    } else {
        const int vertex = (T * 2 + B) * 4 + F;
        if (toon1)
            c.Default = Pair11(NMDVS_Unlit, vertex, NMDPS_UnlitToon, N * 2 + A);
        else if (toon2)
            c.Default = Pair11(NMDVS_Unlit, vertex, NMDPS_UnlitToon, 4 + A);
        else
            c.Default = Pair11(NMDVS_Unlit, vertex, NMDPS_Unlit, L * 2 + A);
    }
    return c;
}

MODEL_D3D11_SHADER_PAIR NMD_D3D11_TakePair(const MODEL_D3D11_SHADER_CHOICE &choice, int enabledLights, int sixLight,
                                           bool sixLightHasCode, bool *alternate)
{
    *alternate = false;
    // A forced pair is returned whatever the lights. Otherwise the six-light pair is taken when
    // more than three lights are enabled or six-light shaders are switched on, provided that the
    // pair was chosen and both of its entries have code.
    if (choice.Forced) {
        *alternate = true;
        return choice.Default;
    }
    if ((enabledLights > 3 || sixLight) && choice.SixLight.Vertex >= 0 && sixLightHasCode) {
        *alternate = true;
        return choice.SixLight;
    }
    return choice.Default;
}

int NMD_D3D11_ShaderSetup(const MODEL_MESH &mesh, int vertexType, int outline)
{
    // The pack is set up on the first call. If that fails, 0 is returned and the list is not
    // drawn.
    if (!D3D11ShaderPacks.ModelReady && Graphics_D3D11_ShaderPack_SetupModel() == 0)
        return 0;
    const MODEL_MATERIAL &material = *mesh.Material;
    // The reference is -1 when the alpha test is off.
    Graphics_D3D11_State_SetAlphaTestRef(material.AlphaTestEnable ? material.AlphaTestRef : -1);
    const int alphaIndex = Graphics_D3D11_Shader_AlphaTestIndex(material.AlphaTestEnable, material.AlphaTestFunc);
    // The shaders with a comparison of their own read it from the renderer, so it must be the
    // material's and not whatever the last 2D draw left.
    if (alphaIndex)
        Graphics_D3D11_State_SetAlphaTestMode(material.AlphaTestFunc);
    const MODEL_D3D11_SHADER_INPUT in = GatherInput11(mesh, vertexType, outline, alphaIndex);
    const MODEL_D3D11_SHADER_CHOICE choice = NMD_D3D11_ChooseShaders(in);

    // User shaders take precedence. The pack's pair is bound when user shaders are off or any user
    // handle fails to bind.
    if (!ModelSystem.ModelsUseUserShaders || !BindUserShaders11()) {
        bool alternate = false;
        const MODEL_D3D11_SHADER_PAIR pair =
            NMD_D3D11_TakePair(choice, in.EnabledLights, in.SixLightShaders,
                               ModelHasCode11(choice.SixLight.Vertex) && ModelHasCode11(choice.SixLight.Pixel), &alternate);
        ID3D11VertexShader *vertex = PackShader11<ID3D11VertexShader>(pair.Vertex, Graphics_D3D11_CreateVertexShaders);
        if (vertex == nullptr) {
            LogFailure11(false, alternate);
            return 0;
        }
        Graphics_D3D11_State_SetVertexShader(vertex, 0);
        // Any bound geometry shader is cleared, since the pack's pairs supply only vertex and
        // pixel stages.
        if (D3D11State.GeometryShader != nullptr)
            Graphics_D3D11_State_ClearGeometryShader();
        ID3D11PixelShader *pixel = PackShader11<ID3D11PixelShader>(pair.Pixel, Graphics_D3D11_CreatePixelShaders);
        if (pixel == nullptr) {
            LogFailure11(true, alternate);
            return 0;
        }
        Graphics_D3D11_State_SetPixelShader(pixel, 0);
    }

    // The layout index is B·3 + T; for example, B 1 with T 2 gives 5. The layout is created the
    // first time it is needed.
    const int layout = in.B * 3 + ClampModel11(in.T, 0, 2);
    if (D3D11InputLayouts.Model[layout] == nullptr)
        Graphics_D3D11_InputLayout_Model_Create(in.B, ClampModel11(in.T, 0, 2));
    Graphics_D3D11_State_SetInputLayout(D3D11InputLayouts.Model[layout]);
    return 1;
}

}  // namespace Nimbal
