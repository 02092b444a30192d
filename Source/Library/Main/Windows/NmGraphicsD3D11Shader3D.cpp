// Direct3D 11 standard 3D shader choice: the vertex and pixel shader of a lit, unlit or
// shadow-map draw from the 3D pack, made on first use.
#include "NmGraphicsD3D11Draw.h"

#include "NmGraphics.h"
#include "NmLog.h"

namespace Nimbal {

namespace {

// Where each table of the 3D pack starts, in pack order.
enum D3D11_PACK3D_TABLE {
    // The gaps between starts give each table's size: the pixel-lighting vertex table holds 8
    // entries, matching d*4+m in Graphics_D3D11_Shader_Choose3D, and the pixel-lighting pixel
    // table holds 2352, which is two groups of 1176.
    PACK3D_PIXEL_VS = 0,
    PACK3D_PIXEL_PS = 8,
    PACK3D_SHADOWMAP_VS = 2360,
    PACK3D_UNLIT_VS = 2362,
    PACK3D_VERTEX_VS = 2366,
    PACK3D_SHADOWMAP_PS = 2526,
    PACK3D_UNLIT_PS = 2528,
    PACK3D_VERTEX_PS = 2542,
};

// Returns the cached object for a 3D-pack entry and creates it from the pack's code on the first
// request. The vertex flag picks the create call, so it must match the entry's table, because the
// IUnknown slot is reinterpret-cast to Shader.
template <typename Shader>
Shader *Member(int entry, bool vertex)
{
    IUnknown *&slot = D3D11Shaders.Pack3D[entry];
    if (slot == nullptr) {
        const SHADER_CODE_REF &code = D3D11ShaderPacks.Pack3D[entry];
        // Missing or empty code returns null without touching the slot, so a later call tries
        // again.
        if (code.Code == nullptr || code.Size <= 0)
            return nullptr;
        HRESULT result;
        if (vertex) {
            ID3D11VertexShader *shader = nullptr;
            result = D3D11Dev_CreateVertexShader(code.Code, SIZE_T(code.Size), nullptr, &shader);
            slot = shader;
        } else {
            ID3D11PixelShader *shader = nullptr;
            result = D3D11Dev_CreatePixelShader(code.Code, SIZE_T(code.Size), nullptr, &shader);
            slot = shader;
        }
        // A failed create clears the slot, so the next call retries instead of handing back a bad
        // pointer.
        if (result != S_OK) {
            slot = nullptr;
            return nullptr;
        }
    }
    return reinterpret_cast<Shader *>(slot);
}

// Makes a member on first use and binds it where another shader is bound (not a standard one).
template <typename Shader>
bool Bind(int entry, bool vertex, Shader *&bound, int32_t &standard,
          void (*set)(Shader *, ID3D11ClassInstance *const *, UINT), const wchar_t *failure)
{
    Shader *shader = Member<Shader>(entry, vertex);
    if (shader == nullptr) {
        Log_AddUtf16(failure);
        return false;
    }
    // Clearing standard marks the bound shader as not one of the standard set, which forces
    // Graphics_D3D11_Shader_ApplyStandardDraw to rebind its own.
    if (bound != shader || D3D11StateForce) {
        set(shader, nullptr, 0);
        bound = shader;
        standard = 0;
        D3D11StateChanged = 1;
    }
    return true;
}

// This is the same test Member applies before creating. Choose3D uses it to fall back to the
// vertex-lighting tables when a pixel-lighting entry has no code.
bool HasCode(int entry)
{
    return D3D11ShaderPacks.Pack3D[entry].Code != nullptr && D3D11ShaderPacks.Pack3D[entry].Size > 0;
}

// Folds a light type into three kinds: type 3 gives 2, types 1 and 2 give 1, and anything else
// gives 0. D3D11LightKindCombo3 is indexed in base 3 by these kinds.
int LightKind(int type)
{
    return type == 3 ? 2 : type == 1 || type == 2 ? 1 : 0;
}

}  // namespace

// A pure choice with no device calls. Shadow-map drawing takes precedence over everything, then
// unlit drawing, then lit drawing.
void Graphics_D3D11_Shader_Choose3D(const D3D11_3D_CHOICE_INPUT &in, int *vertexEntry, int *pixelEntry)
{
    // For example, Variant 3 with alpha in shader gives l = 7. Every pixel group below is 14
    // entries wide in l.
    const int l = in.Variant * 2 + (in.AlphaInShader ? 1 : 0);
    const int d = in.ShadowMaps ? 1 : 0, m = in.FogMode;
    if (in.DrawingShadowMap) {
        *vertexEntry = PACK3D_SHADOWMAP_VS;
        *pixelEntry = PACK3D_SHADOWMAP_PS + (in.AlphaInShader ? 1 : 0);
        return;
    }
    if (!in.Lighting) {
        *vertexEntry = PACK3D_UNLIT_VS + m;
        *pixelEntry = PACK3D_UNLIT_PS + l;
        return;
    }
    const int *t = in.LightTypes;
    // Each slot type is a base-4 digit, so the index stays below 4096. For example, types
    // {1,0,0,0,0,0} give index 1024.
    const int i = D3D11LightCombo6[((((t[0] * 4 + t[1]) * 4 + t[2]) * 4 + t[3]) * 4 + t[4]) * 4 + t[5]];
    const int j = D3D11LightCombo3[(t[0] * 4 + t[1]) * 4 + t[2]];
    const int k = D3D11LightKindCombo3[(LightKind(t[0]) * 3 + LightKind(t[1])) * 3 + LightKind(t[2])];
    // Example: d=1, m=2, i=3 and l=5 give pixelVS 6 and pixelPS 8+1176+42+5 = 1231.
    const int pixelVS = PACK3D_PIXEL_VS + d * 4 + m, pixelPS = PACK3D_PIXEL_PS + d * 1176 + i * 14 + l;
    // The vertex path's j and k only see the first three light slots. Pixel lighting is taken when
    // both entries have code and either more than three lights are active or per-pixel lighting is
    // on.
    if (HasCode(pixelVS) && HasCode(pixelPS) && (in.EnabledLights > 3 || in.PerPixel)) {
        *vertexEntry = pixelVS;
        *pixelEntry = pixelPS;
        return;
    }
    *vertexEntry = PACK3D_VERTEX_VS + d * 80 + m * 20 + j;
    *pixelEntry = PACK3D_VERTEX_PS + d * 140 + k * 14 + l;
}

// Returns 0 if the 3D pack can't be expanded or either shader can't be made, and 1 otherwise.
int Graphics_D3D11_Shader_Normal3DDraw_Setup()
{
    if (!D3D11ShaderPacks.Pack3DReady && Graphics_D3D11_ShaderPack_Setup3D() == 0)
        return 0;
    GRAPHICS_D3D11_STATE &s = D3D11State;
    const GRAPHICS_D3D11_DRAWSETTINGS &ds = D3D11DrawSettings;
    const int depth = s.DepthStencilDesc.DepthEnable ? 1 : 0;
    // The switch is 1 only when alpha blending, alpha testing and depth testing are all off.
    const int alphaSwitch = ds.AlphaBlendSwitch == 0 && ds.AlphaTestSwitch == 0 && depth == 0 ? 1 : 0;
    if (ds.ShaderAlphaSwitch != alphaSwitch)
        Graphics_D3D11_Draw_SetShaderAlphaSwitch(alphaSwitch);
    // Mirrors the row choice of Graphics_D3D11_Shader_Choose, except that no blend-texture case
    // applies.
    int row = ds.BlendMode;
    if (ds.BlendMode == 0)
        row = ds.DrawTexture != nullptr && ds.AlphaBlendSwitch == 1 ? 1 : GraphicsDrawState.TargetHasAlpha ? 14 : 0;
    else if (ds.BlendMode == 3)
        row = 16;
    // The unsigned compare also sends negative rows to 0.
    if (unsigned(row) >= unsigned(kD3D11BlendRows))
        row = 0;

    D3D11_3D_CHOICE_INPUT in = {};
    in.Variant = D3D11BlendModeTable[row].Variant;
    in.AlphaInShader = s.AlphaTestInShader;
    in.ShadowMaps = GraphicsDrawState.ShadowMapsInUseCount > 0;
    in.FogMode = s.FogEnable ? s.FogMode : 0;
    in.DrawingShadowMap = GraphicsDrawState.ShadowMapDrawing;
    in.Lighting = s.LightingEnable;
    // Disabled slots read as type 0, so they index the combination tables as no light.
    for (int slot = 0; slot < kD3D11Lights; slot++)
        in.LightTypes[slot] = s.LightEnabled[slot] ? s.Lights[slot].Kind : 0;
    in.EnabledLights = LightTable.ActiveCount;
    in.PerPixel = D3D11UsePerPixelLighting;
    int vertexEntry = 0, pixelEntry = 0;
    Graphics_D3D11_Shader_Choose3D(in, &vertexEntry, &pixelEntry);

    if (!Bind<ID3D11VertexShader>(vertexEntry, true, s.VertexShader, s.VertexShaderStandard,
                                  D3D11Ctx_VSSetShader, L"Graphics_D3D11_Shader_Normal3DDraw_Setup で頂点シェーダーの作成に失敗しました\n"))
        return 0;
    // Clears any geometry shader, so the draw runs through only the vertex and pixel shaders bound
    // here.
    if (s.GeometryShader != nullptr)
        Graphics_D3D11_State_ClearGeometryShader();
    if (!Bind<ID3D11PixelShader>(pixelEntry, false, s.PixelShader, s.PixelShaderStandard, D3D11Ctx_PSSetShader,
                                 L"Graphics_D3D11_Shader_Normal3DDraw_Setup でピクセルシェーダーの作成に失敗しました\n"))
        return 0;
    return 1;
}

}  // namespace Nimbal
