// Direct3D 9 built-in shaders: whether the renderer draws with programmable shaders, the 2D
// and mask shaders made from the code store, the vertex type made current for a draw, the 3D
// shader selection indexes and the model shader choice, and binding the program's shaders.
#include "NmGraphicsD3D9Shader.h"

#include "NmGraphics.h"
#include "NmLog.h"
#include "NmMemory.h"

#include <cstdio>

namespace Nimbal {

// Nonzero only after BuiltinShaders_Setup has made every required built-in shader. The selection
// and binding functions below check it before taking the shader path.
int ProgrammableShaderUse = 0;

namespace {

// The sizes of the 3D and model shader tables, in their fixed order.
constexpr int kModelTableSizes[kD3D9ModelShaderTables] = {8,    2352, 2,  4, 640, 1, 7,  560, 48, 32256, 6720, 9,
                                                          12,   3,    12, 3840, 1, 12, 1,  4,   5,  7680,  1600};
// Which of those tables the model choice reads.
enum ModelTable : int {
    // Each value is an index into kModelTableSizes, and so into ModelTables. BindTableEntry checks
    // an entry index against that table's Count, which Setup copies from kModelTableSizes.
    kVertexPlain = 14,          // [320-digit][40-digit], 12
    kVertexGeneral = 15,        // below 3840, 3840
    kVertexSecond = 13,         // [320-digit], 3
    kVertexThird = 12,          // [320-digit][40-digit], 12
    kVertexManyLights = 8,      // by the vertex variant number, 48
    kPixelSingles = 10,         // the six single entries and the two single 76800-digit entries start here
    kPixelGeneral = 9,          // the general table
    kPixelByDigits = 17,        // [960][320][160], 12
    kPixelManyLights = 22,      // by the extra number
};

// Makes a shader object from a member of the built-in archive. Missing members give 0 with
// nothing made; a member the device refuses gives -1.
int CreateFromStore(const char *name, IDirect3DVertexShader9 **vertex, IDirect3DPixelShader9 **pixel)
{
    // A member size of 0 is read as "not in the store", so nothing is created and 0 is returned.
    const D3D9_SHADER_CODE code = Graphics_D3D9_ShaderStore_Find(name);
    if (code.Size == 0)
        return 0;
    // The vertex pointer decides the kind. Every caller passes exactly one of the two pointers as
    // non-null.
    const int kind = vertex != nullptr ? SHADER_KIND_VERTEX : SHADER_KIND_PIXEL;
    // The code is checked as a complete token stream of its kind before the device sees it. A
    // malformed member counts as refused and gives -1.
    if (!Graphics_D3D9_ShaderCode_IsWhole(code.Code, code.Size, kind))
        return -1;
    const HRESULT result = vertex != nullptr
                               ? D3D9Dev_CreateVertexShader(static_cast<const DWORD *>(code.Code), vertex)
                               : D3D9Dev_CreatePixelShader(static_cast<const DWORD *>(code.Code), pixel);
    return result == D3D_OK ? 1 : -1;
}

// The built-in shaders from the code store; null on success, else the failure line.
const wchar_t *CreateBuiltins()
{
    GRAPHICS_D3D9_SHADERS &s = D3D9Shaders;
    static const wchar_t kBaseFailure[] = L"基本シェーダーオブジェクトの作成に失敗しました\n";
    static const wchar_t kMaskFailure[] = L"マスク処理用シェーダーオブジェクトの作成に失敗しました\n";
    char name[64];
    // A missing vertex shader member gives 0 and passes this check. The completeness test at the
    // end then rejects it.
    if (CreateFromStore("Base2DVertexShader.vso", &s.Base2DVertexShader, nullptr) < 0)
        return L"２Ｄ描画用基本頂点シェーダーオブジェクトの作成に失敗しました\n";
    // This makes 14 untextured shaders, 7 types by 2 alpha settings. Missing members are tolerated
    // here and only refusals fail. The alpha-0 ones are required later.
    for (int type = 0; type < 7; type++)
        for (int alpha = 0; alpha < 2; alpha++) {
            std::snprintf(name, sizeof name, "ps_nonetex_type%d_ach%d.pso", type, alpha);
            if (CreateFromStore(name, nullptr, &s.NoTexture[type][alpha]) < 0)
                return kBaseFailure;
        }
    for (int blend = 0; blend < 4; blend++)
        for (int type = 0; type < 7; type++)
            for (int color = 0; color < 2; color++)
                for (int textureAlpha = 0; textureAlpha < 2; textureAlpha++)
                    for (int alpha = 0; alpha < 2; alpha++) {
                        // This covers 4 × 7 × 2 × 2 × 2 = 224 names, such as
                        // "ps_blend1_type3_igcolor0_igtalpha1_ach0.pso". The longest name is 43
                        // characters, which fits the 64-byte buffer.
                        std::snprintf(name, sizeof name, "ps_blend%d_type%d_igcolor%d_igtalpha%d_ach%d.pso", blend,
                                      type, color, textureAlpha, alpha);
                        if (CreateFromStore(name, nullptr, &s.Blend[blend][type][color][textureAlpha][alpha]) < 0)
                            return kBaseFailure;
                    }
    // The mask shaders must all be there.
    if (CreateFromStore("ps_mask_blend.pso", nullptr, &s.MaskBlend) <= 0)
        return kMaskFailure;
    // The letter order a, r, g, b gives the first MaskChannel index. For example, channel 2 with
    // reverse makes "ps_mask_blend_use_grhandle_chg_reverse.pso".
    static const char kChannels[4] = {'a', 'r', 'g', 'b'};
    for (int channel = 0; channel < 4; channel++)
        for (int reverse = 0; reverse < 2; reverse++) {
            std::snprintf(name, sizeof name, "ps_mask_blend_use_grhandle_ch%c%s.pso", kChannels[channel],
                          reverse ? "_reverse" : "");
            // The test is "<= 0" here, so a missing member fails as well, unlike the base shaders
            // above.
            if (CreateFromStore(name, nullptr, &s.MaskChannel[channel][reverse]) <= 0)
                return kMaskFailure;
        }
    // Every variant the 2D drawing chooses has to exist, or a draw would bind no shader at all:
    // the vertex shader, the untextured kinds and the textured kinds with and without the
    // texture's colour and alpha (blend digit and alpha channel 0).
    bool complete = s.Base2DVertexShader != nullptr;
    // Only blend digit 0 and alpha 0 are required. The alpha-1 variants and blends 1 to 3 may be
    // absent.
    for (int type = 0; type < 7; type++) {
        complete = complete && s.NoTexture[type][0] != nullptr;
        for (int color = 0; color < 2; color++)
            for (int textureAlpha = 0; textureAlpha < 2; textureAlpha++)
                complete = complete && s.Blend[0][type][color][textureAlpha][0] != nullptr;
    }
    return complete ? nullptr : kBaseFailure;
}

int RefreshSelection()
{
    Graphics_D3D9_Shader_UpdateSelectionIndexes();
    return 0;
}

// Binds a shader of a table entry, making it first from its code; false when it cannot be had.
bool BindTableEntry(int table, int index, bool pixel)
{
    D3D9_SHADER_TABLE &t = D3D9Shaders.ModelTables[table];
    if (index < 0 || index >= t.Count || t.Codes == nullptr || t.Codes[index].Size == 0 || !D3D9Dev_IsValid())
        return false;
    if (t.Objects == nullptr) {
        // The object array is made on first use. calloc zeroes it, so a null slot means "not made
        // yet". The size product is computed in 64 bits.
        t.Objects = static_cast<IUnknown **>(NM_CALLOC(uint64_t(t.Count) * sizeof(IUnknown *)));
        if (t.Objects == nullptr)
            return false;
    }
    const D3D9_SHADER_CODE &code = t.Codes[index];
    // Each entry is created once and kept until Release. A refused create leaves the slot null, so
    // the next call tries again.
    if (t.Objects[index] == nullptr) {
        if (!Graphics_D3D9_ShaderCode_IsWhole(code.Code, code.Size, pixel ? SHADER_KIND_PIXEL : SHADER_KIND_VERTEX))
            return false;
        const DWORD *tokens = static_cast<const DWORD *>(code.Code);
        const HRESULT result =
            pixel ? D3D9Dev_CreatePixelShader(tokens, reinterpret_cast<IDirect3DPixelShader9 **>(&t.Objects[index]))
                  : D3D9Dev_CreateVertexShader(tokens, reinterpret_cast<IDirect3DVertexShader9 **>(&t.Objects[index]));
        if (result != D3D_OK) {
            t.Objects[index] = nullptr;
            return false;
        }
    }
    // Both binds pass keep 0, so the setters mark StateChanged.
    if (pixel)
        Graphics_D3D9_State_SetPixelShader(reinterpret_cast<IDirect3DPixelShader9 *>(t.Objects[index]), 0);
    else
        Graphics_D3D9_State_SetVertexShader(reinterpret_cast<IDirect3DVertexShader9 *>(t.Objects[index]), 0);
    return true;
}

// The digits of a mixed-radix number, least significant first.
template <int N>
void Digits(int number, const int (&radix)[N], int (&digits)[N])
{
    // Example: 45 with radix {2, 20, 4} gives 45 % 2 = 1, then 22 % 20 = 2, then 1 % 4 = 1, so the
    // digits are {1, 2, 1}. Any part of the number beyond the product of the radices is lost.
    for (int i = 0; i < N; i++) {
        digits[i] = number % radix[i];
        number /= radix[i];
    }
}

}  // namespace

int Graphics_D3D9_BuiltinShaders_Setup()
{
    // Release runs first so that a repeated setup, as in a rebuild, drops the earlier objects.
    // Release does nothing when there is no valid device.
    Graphics_D3D9_BuiltinShaders_Release();
    ProgrammableShaderUse = 0;
    // Counts are restored on every setup. Release leaves the object arrays null, and
    // BindTableEntry makes them again on demand.
    for (int i = 0; i < kD3D9ModelShaderTables; i++)
        D3D9Shaders.ModelTables[i].Count = kModelTableSizes[i];
    const D3D9_SHADER_MODEL &model = D3D9ShaderModel;
    // The shader path needs both the vertex and the pixel half of either shader model 3.0 or 2.0.
    if ((model.VertexShader30 && model.PixelShader30) || (model.VertexShader20 && model.PixelShader20)) {
        ProgrammableShaderUse = 1;
        const wchar_t *failure = Graphics_D3D9_ShaderStore_Open()
                                     ? CreateBuiltins()
                                     : L"シェーダーコードを展開するメモリ領域の確保に失敗しました\n";
        if (failure == nullptr) {
            Log_AddUtf16(L"プログラマブルシェーダーを使用します\n");
        } else {
            Log_AddUtf16(failure);
            // The fixed-function path needs none of what was made.
            Graphics_D3D9_BuiltinShaders_Release();
            ProgrammableShaderUse = 0;
            Log_AddUtf16(L"プログラマブルシェーダーを使用しません\n");
        }
    } else {
        Log_AddUtf16(L"プログラマブルシェーダーを使用しません\n");
    }
    // The outcome is copied into the screen state.
    GraphicsScreenState.ShadersUsable = ProgrammableShaderUse;
    // The stage programs or shaders of the other path may be in force: the next draw applies its own.
    D3D9DrawParams.BlendRefresh = 1;
    D3D9State.StateChanged = 1;
    // Default float constants are stored for both vertex and pixel shaders whichever path was
    // chosen: (0, 1, 0, 0) for vertex and (0, 0.5, 1, 2) for pixel.
    const float vertexDefaults[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    const float pixelDefaults[4] = {0.0f, 0.5f, 1.0f, 2.0f};
    Graphics_D3D9_ShaderConst_SetRange(&D3D9ShaderConstants, D3D9_SHADERCONST_VERTEX_FLOAT, 0, 0, vertexDefaults, 1, 1);
    Graphics_D3D9_ShaderConst_SetRange(&D3D9ShaderConstants, D3D9_SHADERCONST_PIXEL_FLOAT, 0, 0, pixelDefaults, 1, 1);
    return 1;
}

int Graphics_D3D9_BuiltinShaders_Release()
{
    // Without a valid device nothing is released, and every object stays as it was.
    if (!D3D9Dev_IsValid())
        return 0;
    // The shaders are unbound before the release, so the binding cache no longer holds them when
    // they are released.
    Graphics_D3D9_State_ClearVertexShader(0);
    Graphics_D3D9_State_ClearPixelShader(0);
    GRAPHICS_D3D9_SHADERS &s = D3D9Shaders;
    // This field is only cleared here and nothing is released through it.
    s.BlendPixelShader = nullptr;
    Graphics_D3D9_ReleaseAndClear(s.Base2DVertexShader);
    for (auto &type : s.NoTexture)
        for (IDirect3DPixelShader9 *&shader : type)
            Graphics_D3D9_ReleaseAndClear(shader);
    for (auto &blend : s.Blend)
        for (auto &type : blend)
            for (auto &color : type)
                for (auto &textureAlpha : color)
                    for (IDirect3DPixelShader9 *&shader : textureAlpha)
                        Graphics_D3D9_ReleaseAndClear(shader);
    Graphics_D3D9_ReleaseAndClear(s.MaskBlend);
    for (auto &channel : s.MaskChannel)
        for (IDirect3DPixelShader9 *&shader : channel)
            Graphics_D3D9_ReleaseAndClear(shader);
    for (D3D9_SHADER_TABLE &table : s.ModelTables) {
        if (table.Objects == nullptr)
            continue;
        for (int i = 0; i < table.Count; i++)
            Graphics_D3D9_ReleaseAndClear(table.Objects[i]);
        // The array is freed, but the table's Count stays. BindTableEntry then allocates the array
        // again on its next use.
        NM_FREE(table.Objects);
        table.Objects = nullptr;
    }
    return 0;
}

int Graphics_D3D9_SetVertexType(int type)
{
    if (type < 0 || type >= kD3D9VertexTypes)
        return -1;
    // Only types below 10 have fixed-function flags and FVF entries. Higher types exist only as
    // declarations for the 2D vertex shader.
    const bool fixed = type < 10 && D3D9VertexTypeIsFixed[type];
    // The fixed-function format is used in any of these cases: no programmable shaders, the 2D
    // shader is off, 2D is not current, the type is marked fixed, or it has no declaration.
    if (!ProgrammableShaderUse || !GraphicsDrawState.Shader2D || !GraphicsDrawState.Is2DCurrent || fixed ||
        D3D9Shaders.Declarations[type] == nullptr) {
        if (type >= 10)
            return -1;
        const DWORD format = D3D9VertexTypeFVF[type];
        // The call is skipped when the same FVF is already in force with no declaration or shader
        // bound. ForceReapply, set during a rebuild, overrides the skip.
        if (D3D9State.FVF == format && D3D9State.VertexDeclaration == nullptr && D3D9State.VertexShader == nullptr &&
            !D3D9State.ForceReapply)
            return 0;
        // A screen-space format with the 2D vertex shader still bound would be transformed twice.
        if (D3D9State.VertexShader == D3D9Shaders.Base2DVertexShader && D3D9State.VertexShader != nullptr)
            Graphics_D3D9_State_ClearVertexShader(0);
        return Graphics_D3D9_State_SetFVF(format);
    }
    // Keep 1 is recorded in KeepVertexShader. The declaration is then set after the shader.
    Graphics_D3D9_State_SetVertexShader(D3D9Shaders.Base2DVertexShader, 1);
    return Graphics_D3D9_State_SetVertexDeclaration(D3D9Shaders.Declarations[type]);
}

void Graphics_D3D9_Shader_UpdateSelectionIndexes()
{
    if (!ProgrammableShaderUse)
        return;
    GRAPHICS_D3D9_SHADERS &s = D3D9Shaders;
    const GRAPHICS_D3D9_STATE &st = D3D9State;
    const GRAPHICS_DRAW_STATE &ds = GraphicsDrawState;
    // t holds up to six light types. A disabled light, a type outside 0 to 3, or lighting switched
    // off all leave 0.
    int t[6] = {};
    s.MoreThanThreeLights = 0;
    if (st.LightingEnable) {
        for (int i = 0; i < 6; i++) {
            if (!st.LightEnabled[i])
                continue;
            const int type = int(D3D9FixedState.Lights[i].Type);
            t[i] = type >= 0 && type <= 3 ? type : 0;
            // An enabled light at index 3, 4 or 5 sets the flag that ModelShader_Select reads to
            // try the many-light pair.
            if (i >= 3)
                s.MoreThanThreeLights = 1;
        }
    }
    int shadow = 0;
    for (const int handle : ds.ShadowMapsInUse)
        shadow = shadow || handle > 0;
    // o is 0 or 1 for shadow-map use, plus 4 while drawing into a shadow map, so it is 0, 1, 4 or
    // 5.
    const int o = shadow + (ds.ShadowMapDrawing ? 4 : 0);
    const int f = st.FogEnable ? st.FogVertexMode : 0;
    // reduce maps type 0 to 0, types 1 and 2 to 1, and type 3 to 2.
    auto reduce = [](int type) { return type == 3 ? 2 : type != 0 ? 1 : 0; };
    // Example: o = 1, f = 2 and a ThreeLights entry of 5 give ((24 + 2) * 20 + 5) * 2 = 1050.
    s.SelectionIndexes[0] = ((o * 24 + f) * 20 + s.ThreeLights[t[0]][t[1]][t[2]]) * 2;
    s.SelectionIndexes[1] = (s.ReducedLights[reduce(t[0])][reduce(t[1])][reduce(t[2])] + o * 9600) * 2;
    s.SelectionIndexes[2] = f + shadow * 24;
    s.SelectionIndexes[3] = shadow * 80640 + s.SixLights[t[0]][t[1]][t[2]][t[3]][t[4]][t[5]] * 2;
}

int Graphics_D3D9_ModelShader_Select(int vertexNumber, int vertexVariant, int pixelNumber, int extraNumber)
{
    if (!ProgrammableShaderUse)
        return 0;
    const bool model30 = D3D9ShaderModel.VertexShader30 && D3D9ShaderModel.PixelShader30;
    int vertexTable = -1, vertexIndex = 0;
    int v[8] = {};
    if (vertexNumber >= 0) {
        // Example: vertexNumber 43 has digits {1, 1, 1, 0, 0, 0, 0, 0}. Since v[7] is 0 and v[1]
        // is 1, the general table is chosen at index 43, or 1963 under model 3.0, because v[6] is
        // 0.
        static const int kRadix[8] = {2, 20, 4, 2, 3, 2, 2, 3};
        Digits(vertexNumber, kRadix, v);
        // Plain shaders serve lists with no light: the light-combination digit (place value 2)
        // is 0, whatever the specular digit below it says.
        if (v[7] == 0 && v[1] == 0) {
            vertexTable = kVertexPlain;
            // v[4] is below 3 and v[2] is below 4, so the index runs from 0 to 11, matching the
            // table's 12 entries.
            vertexIndex = v[4] * 4 + v[2];
        } else if (v[7] == 0) {
            vertexTable = kVertexGeneral;
            vertexIndex = (vertexNumber % 3840) + (model30 && v[6] == 0 ? 1920 : 0);
        } else if (v[7] == 1) {
            vertexTable = kVertexSecond;
            // v[4] runs from 0 to 2, matching the table's three entries.
            vertexIndex = v[4];
        } else {
            vertexTable = kVertexThird;
            vertexIndex = v[4] * 4 + v[2];
        }
    }
    int pixelTable = -1, pixelIndex = 0;
    int p[14] = {};
    if (pixelNumber >= 0) {
        static const int kRadix[14] = {2, 10, 2, 2, 2, 2, 3, 2, 2, 5, 2, 2, 3, 9};
        Digits(pixelNumber, kRadix, p);
        // Top digits 3 to 8 select single entries 0 to 5. Entries 6 and 7 are chosen by the
        // branches below.
        if (p[13] >= 3) {
            pixelTable = kPixelSingles;
            pixelIndex = p[13] - 3;
        } else if (p[12] == 1) {
            pixelTable = p[8] == 0 ? kPixelSingles : kPixelByDigits;
            // p[7] is below 2, p[6] below 3 and p[5] below 2, so the index runs from 0 to 11.
            pixelIndex = p[8] == 0 ? 6 : (p[7] * 3 + p[6]) * 2 + p[5];
        } else if (p[12] == 2) {
            pixelTable = kPixelSingles;
            pixelIndex = 7;
        } else {
            pixelTable = kPixelGeneral;
            pixelIndex = (pixelNumber % 76800) + (model30 && p[11] == 0 ? 38400 : 0);
        }
    }
    // More than three lights take the alternative pair where one exists.
    const bool alternative = model30 && vertexNumber >= 0 && pixelNumber >= 0 && extraNumber >= 0 && v[7] == 0 &&
                             v[0] != 0 && p[12] == 0 && p[0] != 0 && vertexVariant >= 0 &&
                             vertexVariant < D3D9Shaders.ModelTables[kVertexManyLights].Count;
    // The vertex half is bound first. If it fails, the pixel half is not tried, but a vertex
    // shader already bound stays bound when the pixel half fails. A table of -1 means that half is
    // not requested.
    auto bindPair = [&](int vTable, int vIndex, int pTable, int pIndex) {
        if (vTable >= 0 && !BindTableEntry(vTable, vIndex, false))
            return false;
        return pTable < 0 || BindTableEntry(pTable, pIndex, true);
    };
    // With more than three lights the alternative pair is tried first. Otherwise the regular pair
    // is tried, with the alternative pair as a fallback.
    if (alternative && D3D9Shaders.MoreThanThreeLights &&
        bindPair(kVertexManyLights, vertexVariant, kPixelManyLights, extraNumber))
        return 1;
    if (bindPair(vertexTable, vertexIndex, pixelTable, pixelIndex))
        return 1;
    return alternative && bindPair(kVertexManyLights, vertexVariant, kPixelManyLights, extraNumber) ? 1 : 0;
}

int Graphics_D3D9_Shader_BlendPixelShaderFits(int useShader)
{
    const GRAPHICS_D3D9_STATE &st = D3D9State;
    // The shader path needs programmable shaders, a nonzero useShader and no blend graph texture.
    const bool shaderPath = ProgrammableShaderUse && useShader && D3D9DrawParams.BlendGraphTexture == nullptr;
    const bool builtinBound = st.PixelShader != nullptr && st.PixelShader == D3D9Shaders.BlendPixelShader;
    // On the shader path the state fits only when the built-in blend shader is bound. Off that
    // path it fits when no pixel shader is bound or when a different one is.
    return shaderPath ? builtinBound : st.PixelShader == nullptr || !builtinBound;
}

// The shadow-map data is ignored. Only the selection indexes are recomputed.
int Graphics_Backend_RefreshShaderSelection_D3D9(SHADOWMAP_DATA *)
{
    return RefreshSelection();
}

int Graphics_Backend_InvalidateShaderSelection_D3D9()
{
    RefreshSelection();
    // The blend choice and the state check are also forced to run again on the next draw.
    D3D9DrawParams.BlendRefresh = 1;
    D3D9State.StateChanged = 1;
    return 0;
}

// ---- Binding shaders -------------------------------------------------------------------------

int Graphics_D3D9_State_SetVertexShader(IDirect3DVertexShader9 *shader, int keep)
{
    GRAPHICS_D3D9_STATE &st = D3D9State;
    // Skipped when both the shader and keep match, unless ForceReapply, set during a rebuild,
    // forces a re-send.
    if (st.VertexShader == shader && st.KeepVertexShader == keep && !st.ForceReapply)
        return 0;
    // Without a valid device the cache is left unchanged and -1 is returned.
    if (!D3D9Dev_IsValid())
        return -1;
    // The device is called only when the object changes or a re-send is forced. A change of keep
    // alone only updates the cache.
    if (st.VertexShader != shader || st.ForceReapply)
        D3D9Dev_SetVertexShader(shader);
    st.VertexShader = shader;
    st.KeepVertexShader = keep;
    // The vertex setter always flags a state change. The pixel setter below flags one only for
    // keep 0.
    st.StateChanged = 1;
    return 0;
}

int Graphics_D3D9_State_SetPixelShader(IDirect3DPixelShader9 *shader, int keep)
{
    GRAPHICS_D3D9_STATE &st = D3D9State;
    if (st.PixelShader == shader && st.KeepPixelShader == keep && !st.ForceReapply)
        return 0;
    if (!D3D9Dev_IsValid())
        return -1;
    if (st.PixelShader != shader || st.ForceReapply)
        D3D9Dev_SetPixelShader(shader);
    st.PixelShader = shader;
    st.KeepPixelShader = keep;
    if (!keep)
        st.StateChanged = 1;
    return 0;
}


namespace {

int BindByHandle(int handle, int kind)
{
    // Negative handles, unknown handles and shaders of the other kind all give -1.
    if (handle < 0)
        return -1;
    SHADER_DATA *shader = Graphics_Shader_LookupHandle(handle, 0);
    if (shader == nullptr || shader->Kind != kind)
        return -1;
    IUnknown *object = Graphics_D3D9_ShaderObjects(shader)->Shader;
    // Without a valid device the function returns 0 with nothing bound.
    if (!D3D9Dev_IsValid())
        return 0;
    if (kind == SHADER_KIND_VERTEX)
        Graphics_D3D9_State_SetVertexShader(reinterpret_cast<IDirect3DVertexShader9 *>(object), 0);
    else
        Graphics_D3D9_State_SetPixelShader(reinterpret_cast<IDirect3DPixelShader9 *>(object), 0);
    return 0;
}

}  // namespace

int Graphics_D3D9_State_SetVertexShaderByHandle(int handle)
{
    return BindByHandle(handle, SHADER_KIND_VERTEX);
}

int Graphics_D3D9_State_SetPixelShaderByHandle(int handle)
{
    return BindByHandle(handle, SHADER_KIND_PIXEL);
}

}  // namespace Nimbal
