// Direct3D 11 standard shader choice for 2D draws: which built-in pixel shader, alpha test,
// factor colour and blend row the draw settings ask for, decided by a pure function and then
// handed to the state cache.
#include "NmGraphicsD3D11Draw.h"

#include "NmGraphics.h"
#include "NmGraphicsWipe.h"

namespace Nimbal {

namespace {

// Where each blend-texture type's textured shaders start.
constexpr int kBlendTypeBase[3] = {56, 112, 168};

}  // namespace

// Graphics_WipeTerms supplies the terms. The offset is scaled by 1/255 and negated when
// subtracting, so an offset of 51 with Subtract gives t = -0.2.
void Graphics_D3D11_Shader_BorderFactor(int level, int range, float *s, float *t)
{
    // The shader adds t to the blend alpha and multiplies by s; t is negative for a subtraction.
    const GRAPHICS_WIPE_TERMS w = Graphics_WipeTerms(level, range);
    *s = float(w.Steepness);
    *t = float(w.Offset / (w.Subtract ? -255.0 : 255.0));
}

// Returns 1 for an active test in any mode but 5. Choose also treats mode 5 as a test kept out of
// the shader (AlphaInShader 0).
int Graphics_D3D11_Shader_AlphaTestIndex(int alphaTestOn, int alphaTestMode)
{
    return alphaTestOn && alphaTestMode != 5 ? 1 : 0;
}

// Zeroes the whole choice first, so any field not set below reads 0. rows must hold
// kD3D11BlendRows entries.
void Graphics_D3D11_Shader_Choose(const GRAPHICS_D3D11_DRAWSETTINGS &ds, int depthTest, int targetHasAlpha,
                                  const BLEND_MODE_ROW *rows, D3D11_SHADER_CHOICE *c)
{
    *c = {};
    const bool texture = ds.DrawTexture != nullptr, blend = ds.BlendTexture != nullptr;
    int row = ds.BlendMode;
    // With blend mode 0 the row is 14 or 0 depending on target alpha. Row 1 replaces it for a
    // textured draw with alpha blending, and also, when a blend texture is present, with blend
    // graph type 1 or alpha testing.
    if (ds.BlendMode == 0) {
        row = targetHasAlpha ? 14 : 0;
        if (texture) {
            if (blend) {
                if (ds.BlendGraphType == 1 || ds.AlphaTestSwitch == 1 || ds.AlphaBlendSwitch == 1)
                    row = 1;
            } else if (ds.AlphaBlendSwitch == 1) {
                row = 1;
            }
        }
    } else if (ds.BlendMode == 3) {
        row = 16;
    }
    // The unsigned compare also sends negative rows to 0.
    if (unsigned(row) >= unsigned(kD3D11BlendRows))
        row = 0;
    const BLEND_MODE_ROW &r = rows[row];
    const int v = r.Variant;
    const int f = ds.ShaderRgbSwitch != 0 ? 1 : 0;
    // x is 1 only with no alpha blend and no alpha test, and not for a plain textured draw under
    // depth test.
    const int x = ds.AlphaBlendSwitch == 0 && ds.AlphaTestSwitch == 0 && !(texture && !blend && depthTest) ? 1 : 0;
    c->BlendRow = row;

    // Sets all four alpha-test fields together, so they never disagree.
    auto test = [&](int mode, int reference, int inShader) {
        c->AlphaTestOn = 1;
        c->AlphaTestMode = mode;
        c->AlphaTestRef = reference;
        c->AlphaInShader = inShader;
    };
    // AlphaTestMode -1 means no test was asked for. Otherwise the caller's mode and reference
    // override any implied test.
    const bool explicitTest = ds.AlphaTestMode != -1;
    auto explicitOr = [&](bool implied, int reference) {
        if (explicitTest)
            test(ds.AlphaTestMode, ds.AlphaTestRef, ds.AlphaTestMode != 5 ? 1 : 0);
        else if (implied)
            test(5, reference, 0);
    };

    // UntexturedPS is indexed by v*2 + AlphaInShader. For example, v=3 with an explicit mode 2
    // gives 7.
    if (!texture) {
        c->BatchVariant = 0;
        explicitOr(false, 0);
        c->Textured = 0;
        c->PixelShader = v * 2 + c->AlphaInShader;
        return;
    }
    c->Textured = 1;
    // Example: v=2, f=1 and x=0 give rgbx 10, so a plain textured draw uses shader 20 or 21.
    const int rgbx = (v * 2 + f) * 2 + x;
    if (!blend) {
        c->BatchVariant = 1;
        // Precedence runs from the explicit test, to alpha testing with reference 16, to blending
        // rows that discard alpha with reference 0. Each implied test uses mode 5 and stays out of
        // the shader.
        if (explicitTest)
            explicitOr(false, 0);
        else if (ds.AlphaTestSwitch == 1)
            test(5, 16, 0);
        else if (r.Blend.BlendEnable && r.AlphaDiscard)
            test(5, 0, 0);
        c->PixelShader = rgbx * 2 + c->AlphaInShader;
        return;
    }
    c->BatchVariant = 2;
    switch (ds.BlendGraphType) {
    // Level 255 suppresses the draw. A range of 1 or less uses an in-shader test in mode 7 with
    // the level as reference, raised from 0 to 1 when alpha test or blend is on, and forces blend
    // row 0. Wider ranges go through the border factor instead.
    case 1:
        c->SuppressDraw = ds.BorderLevel == 255 ? 1 : 0;
        c->SetsFactor = 1;
        if (ds.BorderRange <= 1) {
            const int reference =
                ds.BorderLevel == 0 && (ds.AlphaTestSwitch || ds.AlphaBlendSwitch) ? 1 : ds.BorderLevel;
            test(7, reference, 1);
            c->FactorColor[2] = 1.0f;
            c->BlendRow = 0;
        } else {
            Graphics_D3D11_Shader_BorderFactor(ds.BorderLevel, ds.BorderRange, &c->FactorColor[2],
                                               &c->FactorColor[3]);
        }
        break;
    case 2:
        explicitOr(r.Blend.BlendEnable != 0, 0);
        break;
    // The ratio becomes the factor alpha, so a ratio of 128 gives about 0.502.
    default:
        explicitOr(ds.AlphaTestSwitch == 1 || r.Blend.BlendEnable || ds.AlphaBlendSwitch == 1, 0);
        c->SetsFactor = 1;
        c->FactorColor[0] = c->FactorColor[1] = c->FactorColor[2] = 1.0f;
        c->FactorColor[3] = float(ds.BlendGraphRatio / 255.0);
        break;
    }
    // An out-of-range type maps to base 56 like type 0. Example: type 2, rgbx 10 and AlphaInShader
    // 1 give 168+21 = 189.
    const int type = unsigned(ds.BlendGraphType) < 3u ? ds.BlendGraphType : 0;
    c->PixelShader = kBlendTypeBase[type] + rgbx * 2 + c->AlphaInShader;
}

// Returns -1 without a device, and otherwise 0. Each part of the choice is pushed to the state
// cache, and most context calls are skipped when the cached value already matches.
int Graphics_D3D11_Shader_ApplyStandardDraw()
{
    if (!D3D11Dev_IsValid())
        return -1;
    GRAPHICS_D3D11_DRAWSETTINGS &ds = D3D11DrawSettings;
    GRAPHICS_D3D11_STATE &s = D3D11State;
    GRAPHICS_D3D11_VERTEXBATCH &batch = D3D11VertexBatch;
    ds.ShaderChoiceDirty = 0;
    ds.TextureDirty = 0;
    D3D11StateChanged = 1;

    D3D11_SHADER_CHOICE choice;
    Graphics_D3D11_Shader_Choose(ds, s.DepthStencilDesc.DepthEnable, GraphicsDrawState.TargetHasAlpha,
                                 D3D11BlendModeTable, &choice);

    // Vertices written under another variant have another stride: draw them first.
    if (batch.VertexCount != 0 && batch.Variant != choice.BatchVariant)
        Graphics_D3D11_Drain();
    batch.Variant = choice.BatchVariant;
    batch.SuppressDraw = choice.SuppressDraw;
    // An empty batch starts writing at the start of the buffer. The buffer is mapped with discard
    // if it isn't mapped already, and a failed map leaves MappedData unchanged.
    if (batch.VertexCount == 0) {
        if (batch.DynamicBuffer != nullptr && batch.MappedData == nullptr) {
            D3D11_MAPPED_SUBRESOURCE mapped = {};
            if (D3D11Ctx_MapAsync(batch.DynamicBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped, 0) == S_OK)
                batch.MappedData = static_cast<uint8_t *>(mapped.pData);
        }
        batch.WritePos = batch.MappedData;
    }

    // Slot 0 holds the draw texture and slot 1 the blend texture. Shadow maps go in slots 8 to 10,
    // and count reaches the highest filled slot, so the slots in between are bound as null.
    ID3D11ShaderResourceView *views[kD3D11ShaderResources] = {};
    int count = 0;
    if (choice.Textured) {
        views[0] = ds.DrawTextureView;
        count = 1;
        if (ds.BlendTexture != nullptr) {
            views[1] = ds.BlendTextureView;
            count = 2;
        }
    }
    const GRAPHICS_DRAW_STATE &draw = GraphicsDrawState;
    if (draw.ShadowMapsInUseCount > 0) {
        for (int slot = 0; slot < kShadowMapSlots && slot < 3; slot++) {
            if (draw.ShadowMapsInUse[slot] <= 0)
                continue;
            const SHADOWMAP_DATA *map = Graphics_ShadowMap_LookupHandle(draw.ShadowMapsInUse[slot], 0);
            if (map == nullptr || map->PlatformPart == nullptr)
                continue;
            views[8 + slot] = static_cast<const SHADOWMAP_D3D11 *>(map->PlatformPart)->ShaderResourceView;
            // The W address is set only when both the U and V setters returned 0.
            const int u = Graphics_D3D11_State_SetTextureAddressU(D3D11_TEXTURE_ADDRESS_CLAMP, 8 + slot);
            const int v = Graphics_D3D11_State_SetTextureAddressV(D3D11_TEXTURE_ADDRESS_CLAMP, 8 + slot);
            if (u == 0 && v == 0)
                Graphics_D3D11_State_SetTextureAddressW(D3D11_TEXTURE_ADDRESS_CLAMP, 8 + slot);
            Graphics_D3D11_State_SetSampleFilter(D3D11_FILTER_MIN_MAG_MIP_LINEAR, 8 + slot);
            count = 9 + slot;
        }
    }
    if (count > 0)
        Graphics_D3D11_State_SetShaderResources(0, count, views);

    // A disabled test is sent as reference -1 and mode 5.
    const int reference = choice.AlphaTestOn ? choice.AlphaTestRef : -1;
    const int mode = choice.AlphaTestOn ? choice.AlphaTestMode : 5;
    if (s.AlphaTestRef != reference)
        Graphics_D3D11_State_SetAlphaTestRef(reference);
    if (s.AlphaTestMode != mode)
        Graphics_D3D11_State_SetAlphaTestMode(mode);
    s.AlphaTestOn = choice.AlphaTestOn;
    s.AlphaTestInShader = choice.AlphaInShader;
    if (choice.SetsFactor)
        Graphics_D3D11_State_SetFactorColor(choice.FactorColor);

    const int32_t *custom = ds.CustomBlend;
    // The blend state is re-sent only when the row, any of the seven custom values, or
    // keep-target-alpha differs from the cache.
    if (s.BlendRow != choice.BlendRow || s.CustomBlendEnable != custom[0] || s.CustomColorSource != custom[1] ||
        s.CustomColorDest != custom[2] || s.CustomColorOp != custom[3] || s.CustomAlphaSource != custom[4] ||
        s.CustomAlphaDest != custom[5] || s.CustomAlphaOp != custom[6] || s.KeepDestAlpha != ds.KeepTargetAlpha)
        Graphics_D3D11_State_SetBlendMode(choice.BlendRow, custom[0], custom[1], custom[2], custom[3], custom[4],
                                          custom[5], custom[6], ds.KeepTargetAlpha);

    ID3D11PixelShader *shader = choice.Textured ? D3D11Shaders.TexturedPS[choice.PixelShader]
                                                : D3D11Shaders.UntexturedPS[choice.PixelShader];
    // Also rebinds when the bound shader came from a non-standard path such as Bind, which clears
    // PixelShaderStandard.
    if (shader != s.PixelShader || !s.PixelShaderStandard) {
        D3D11Ctx_PSSetShader(shader, nullptr, 0);
        s.PixelShader = shader;
        s.PixelShaderStandard = 1;
    }
    return 0;
}

}  // namespace Nimbal
