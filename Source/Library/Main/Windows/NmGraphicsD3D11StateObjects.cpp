// Direct3D 11 state objects: the blend, depth-stencil, rasterizer and sampler objects made from
// the cached descriptions just before a draw. Descriptions the engine uses all the time map by
// arithmetic to an entry of a fixed cache and are made once per device; any other description
// gets an object of its own, released when it is replaced. Also the engine's blend-mode table.
#include "NmGraphicsD3D11State.h"

#include "NmLog.h"

#include <cfloat>

namespace Nimbal {

// Maps a D3D11_FILTER value to its position 0 to 17 in kCachedFilters. It is filled on first use
// by FillFilterIndex and read only for filters IsCachedFilter accepts; every other entry stays 0.
int32_t D3D11SamplerFilterIndex[256];

namespace {

GRAPHICS_D3D11_STATE &S = D3D11State;

// Blend factor for OMSetBlendState; no factor in the row table or the custom factor table reads
// it.
constexpr float kBlendFactor[4] = {0.0f, 0.0f, 0.0f, 0.0f};

// Packs one row: the engine's variant and discard values sit beside a render-target description
// that always writes all colour channels.
constexpr BLEND_MODE_ROW Row(int variant, int enable, D3D11_BLEND src, D3D11_BLEND dest, D3D11_BLEND_OP op,
                             D3D11_BLEND srcAlpha, D3D11_BLEND destAlpha, D3D11_BLEND_OP opAlpha, int discard)
{
    return {variant, {enable, src, dest, op, srcAlpha, destAlpha, opAlpha, D3D11_COLOR_WRITE_ENABLE_ALL}, discard};
}

// Which D3D11_FILTER values the sampler cache holds, with their index.
struct FILTER_INDEX
{
    D3D11_FILTER Filter;
    int Index;
};
// Each entry's Index equals its position. The table is both the list IsCachedFilter searches and
// the source FillFilterIndex copies into D3D11SamplerFilterIndex.
constexpr FILTER_INDEX kCachedFilters[18] = {
    {D3D11_FILTER_MIN_MAG_MIP_POINT, 0},
    {D3D11_FILTER_MIN_MAG_POINT_MIP_LINEAR, 1},
    {D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT, 2},
    {D3D11_FILTER_MIN_POINT_MAG_MIP_LINEAR, 3},
    {D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT, 4},
    {D3D11_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR, 5},
    {D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, 6},
    {D3D11_FILTER_MIN_MAG_MIP_LINEAR, 7},
    {D3D11_FILTER_ANISOTROPIC, 8},
    {D3D11_FILTER_COMPARISON_MIN_MAG_MIP_POINT, 9},
    {D3D11_FILTER_COMPARISON_MIN_MAG_POINT_MIP_LINEAR, 10},
    {D3D11_FILTER_COMPARISON_MIN_POINT_MAG_LINEAR_MIP_POINT, 11},
    {D3D11_FILTER_COMPARISON_MIN_POINT_MAG_MIP_LINEAR, 12},
    {D3D11_FILTER_COMPARISON_MIN_LINEAR_MAG_MIP_POINT, 13},
    {D3D11_FILTER_COMPARISON_MIN_LINEAR_MAG_POINT_MIP_LINEAR, 14},
    {D3D11_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT, 15},
    {D3D11_FILTER_COMPARISON_MIN_MAG_MIP_LINEAR, 16},
    {D3D11_FILTER_COMPARISON_ANISOTROPIC, 17},
};

// The static flag makes the fill run once per process. Graphics_D3D11_SamplerCacheIndex and
// Graphics_D3D11_State_ApplySamplers both call it before any lookup, and later calls return at
// once.
void FillFilterIndex()
{
    static bool filled = false;
    if (filled)
        return;
    for (const FILTER_INDEX &f : kCachedFilters)
        D3D11SamplerFilterIndex[f.Filter] = f.Index;
    filled = true;
}

// A linear search of the eighteen filters; any other filter sends the description to a private
// object.
bool IsCachedFilter(int filter)
{
    for (const FILTER_INDEX &f : kCachedFilters)
        if (f.Filter == filter)
            return true;
    return false;
}

bool IsAddress(int mode)
{
    // Accepts WRAP (1) to MIRROR_ONCE (5). 0 and anything above 5 fail, which keeps each address
    // digit of the sampler index below 6.
    return mode >= D3D11_TEXTURE_ADDRESS_WRAP && mode <= D3D11_TEXTURE_ADDRESS_MIRROR_ONCE;
}

bool KeepsStencil(const D3D11_DEPTH_STENCILOP_DESC &face)
{
    // True when a face never changes the stencil and always passes, the only face setting the
    // depth-stencil cache takes.
    return face.StencilFailOp == D3D11_STENCIL_OP_KEEP && face.StencilDepthFailOp == D3D11_STENCIL_OP_KEEP &&
           face.StencilPassOp == D3D11_STENCIL_OP_KEEP && face.StencilFunc == D3D11_COMPARISON_ALWAYS;
}

// The messages carry their line end: written as they stand, one line each.
void LogFailure(const wchar_t *text)
{
    Log_AddUtf16(text);
}

// The common start of the three single-object appliers: false when there is nothing to do.
template <typename T>
bool BeginApply(int32_t &dirty, T *&bound, int32_t &owned, ULONG (*release)(T *))
{
    // Returns false with nothing touched when the group is neither dirty nor forced. Otherwise it
    // clears the dirty flag and releases the bound object only when it is owned, since a cached
    // object stays alive in its cache. The caller then sets bound, and sets owned again when it
    // creates a private object.
    if (!dirty && !D3D11StateForce)
        return false;
    dirty = 0;
    if (bound != nullptr && owned)
        release(bound);
    bound = nullptr;
    owned = 0;
    return true;
}

// Clears the dirty flag, releases the owned bound object, then releases every cache entry. A bound
// object that came from the cache is released once, through its entry. Everything ends null, so
// the next apply must create again.
template <typename T>
void ReleaseCache(int32_t &dirty, T *&bound, int32_t &owned, T **cache, int entries, ULONG (*release)(T *))
{
    dirty = 0;
    if (owned && bound != nullptr)
        release(bound);
    owned = 0;
    bound = nullptr;
    for (int i = 0; i < entries; i++)
        if (cache[i] != nullptr) {
            release(cache[i]);
            cache[i] = nullptr;
        }
}

// Zero-initialised first, so AlphaToCoverageEnable and IndependentBlendEnable stay off and the one
// description applies to all eight targets.
D3D11_BLEND_DESC SameOnEveryTarget(const D3D11_RENDER_TARGET_BLEND_DESC &target)
{
    D3D11_BLEND_DESC desc = {};
    for (D3D11_RENDER_TARGET_BLEND_DESC &t : desc.RenderTarget)
        t = target;
    return desc;
}

}  // namespace

// Rows by engine blend mode; row 32 is the custom blend, whose description is built from the
// custom factors instead.
const BLEND_MODE_ROW D3D11BlendModeTable[kD3D11BlendRows] = {
    Row(0, 0, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 1),
    Row(0, 1, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 1),
    Row(0, 1, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, 1),
    Row(0, 1, D3D11_BLEND_INV_DEST_COLOR, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_INV_DEST_ALPHA, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 1),
    Row(0, 1, D3D11_BLEND_ZERO, D3D11_BLEND_SRC_COLOR, D3D11_BLEND_OP_ADD, D3D11_BLEND_ZERO, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_OP_ADD, 0),
    Row(0, 1, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, 1),
    Row(0, 0, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 1),
    Row(0, 0, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 1),
    Row(0, 1, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, 0),
    Row(0, 1, D3D11_BLEND_INV_DEST_COLOR, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_INV_DEST_ALPHA, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0),
    Row(2, 1, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 1),
    Row(1, 1, D3D11_BLEND_ZERO, D3D11_BLEND_SRC_COLOR, D3D11_BLEND_OP_ADD, D3D11_BLEND_ZERO, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_OP_ADD, 1),
    Row(3, 1, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 1),
    Row(3, 1, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, 1),
    Row(0, 1, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0),
    Row(0, 1, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 0),
    Row(0, 1, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_OP_REV_SUBTRACT, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_OP_REV_SUBTRACT, 1),
    Row(4, 1, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 1),
    Row(4, 1, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, 1),
    Row(4, 1, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_REV_SUBTRACT, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_REV_SUBTRACT, 1),
    Row(5, 1, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 1),
    Row(6, 1, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 1),
    Row(6, 1, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, 1),
    Row(0, 1, D3D11_BLEND_ZERO, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ZERO, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0),
    Row(0, 1, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 0),
    Row(0, 1, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, 0),
    Row(0, 1, D3D11_BLEND_DEST_COLOR, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, 0),
    Row(0, 1, D3D11_BLEND_ZERO, D3D11_BLEND_INV_SRC_COLOR, D3D11_BLEND_OP_ADD, D3D11_BLEND_ZERO, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 0),
    Row(0, 1, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 0),
    Row(0, 1, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, 0),
    Row(0, 1, D3D11_BLEND_DEST_COLOR, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 0),
    Row(0, 1, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_COLOR, D3D11_BLEND_OP_ADD, D3D11_BLEND_INV_SRC_COLOR, D3D11_BLEND_INV_SRC_COLOR, D3D11_BLEND_OP_ADD, 0),
    Row(0, 1, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 0),
    Row(0, 1, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0),
    Row(0, 1, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_INV_DEST_ALPHA, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0),
    Row(0, 1, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_ZERO, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_OP_ADD, 0),
    Row(0, 1, D3D11_BLEND_ZERO, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_INV_DEST_ALPHA, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0),
    Row(0, 1, D3D11_BLEND_ZERO, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_ZERO, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_OP_ADD, 0),
};

// Custom blend factor codes 0 to 10, in this order; ApplyBlend maps any other code to entry 0,
// D3D11_BLEND_ZERO.
const D3D11_BLEND D3D11CustomBlendFactorTable[11] = {
    D3D11_BLEND_ZERO,      D3D11_BLEND_ONE,           D3D11_BLEND_SRC_COLOR,  D3D11_BLEND_INV_SRC_COLOR,
    D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_DEST_COLOR, D3D11_BLEND_INV_DEST_COLOR,
    D3D11_BLEND_DEST_ALPHA, D3D11_BLEND_INV_DEST_ALPHA, D3D11_BLEND_SRC_ALPHA_SAT};

// Custom blend op codes 0 to 4; any other code becomes entry 0, D3D11_BLEND_OP_ADD.
const D3D11_BLEND_OP D3D11CustomBlendOpTable[5] = {D3D11_BLEND_OP_ADD, D3D11_BLEND_OP_SUBTRACT,
                                                   D3D11_BLEND_OP_REV_SUBTRACT, D3D11_BLEND_OP_MIN,
                                                   D3D11_BLEND_OP_MAX};

// ---- Cache indexes ----------------------------------------------------------------------------

int Graphics_D3D11_BlendCacheIndex(int row, int keepDestAlpha)
{
    // Two entries per row, the second for the keep-destination-alpha variant: row 5 with the flag
    // set gives 5*2 + 1 = 11. A row out of range, the custom row, or a flag other than 0 or 1
    // gives -1.
    if (row < 0 || row >= kD3D11BlendRows || row == kD3D11CustomBlendRow || (keepDestAlpha != 0 && keepDestAlpha != 1))
        return -1;
    return row * 2 + keepDestAlpha;
}

// Only descriptions with stencil off, both masks at 0xFF and keep-always faces have an entry;
// every other description gives -1.
int Graphics_D3D11_DepthStencilCacheIndex(const D3D11_DEPTH_STENCIL_DESC &d)
{
    if (d.StencilEnable || d.StencilReadMask != 0xFF || d.StencilWriteMask != 0xFF || !KeepsStencil(d.FrontFace) ||
        !KeepsStencil(d.BackFace))
        return -1;
    if ((d.DepthEnable != 0 && d.DepthEnable != 1) || d.DepthFunc < D3D11_COMPARISON_NEVER ||
        d.DepthFunc > D3D11_COMPARISON_ALWAYS)
        return -1;
    // The index is DepthEnable*18, plus 9 when writes are on, plus DepthFunc from 1 to 8. Depth
    // on, writes on and LESS (2) give 18 + 9 + 2 = 29; entries 0, 9, 18 and 27 are never produced.
    return d.DepthEnable * 18 + (d.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL ? 9 : 0) + d.DepthFunc;
}

// Any depth bias, counter-clockwise front faces, scissor or antialiased lines send the description
// to a private object.
int Graphics_D3D11_RasterizerCacheIndex(const D3D11_RASTERIZER_DESC &d)
{
    if (d.FrontCounterClockwise || d.DepthBias != 0 || d.DepthBiasClamp != 0.0f || d.SlopeScaledDepthBias != 0.0f ||
        d.ScissorEnable || d.AntialiasedLineEnable)
        return -1;
    if (d.CullMode < D3D11_CULL_NONE || d.CullMode > D3D11_CULL_BACK || d.FillMode < D3D11_FILL_WIREFRAME ||
        d.FillMode > D3D11_FILL_SOLID || unsigned(d.DepthClipEnable) > 1 || unsigned(d.MultisampleEnable) > 1)
        return -1;
    // CullMode 1 to 3 and FillMode 2 or 3 take strides of 16 and 4. The solid, no-cull, clip-on,
    // multisample-on default gives 16 + 12 + 2 + 1 = 31, and the largest value is 3*16 + 3*4 + 3 =
    // 63.
    return d.CullMode * 16 + d.FillMode * 4 + d.DepthClipEnable * 2 + d.MultisampleEnable;
}

int Graphics_D3D11_SamplerCacheIndex(const D3D11_SAMPLER_DESC &d)
{
    FillFilterIndex();
    // Only anisotropy 1, 2 and 16 are cached, as 0, 1 and 2. The value counts even with a
    // non-anisotropic filter, so a point sampler with MaxAnisotropy 4 gets a private object.
    const int anisotropy = d.MaxAnisotropy == 1 ? 0 : d.MaxAnisotropy == 2 ? 1 : d.MaxAnisotropy == 16 ? 2 : -1;
    // A filter outside the eighteen, or an address mode outside the five, has no entry of its own.
    if (anisotropy < 0 || d.MipLODBias != 0.0f || d.ComparisonFunc != D3D11_COMPARISON_ALWAYS ||
        d.BorderColor[0] != 0.0f || d.BorderColor[1] != 0.0f || d.BorderColor[2] != 0.0f || d.BorderColor[3] != 0.0f ||
        d.MinLOD != -FLT_MAX || d.MaxLOD != FLT_MAX || !IsCachedFilter(d.Filter) || !IsAddress(d.AddressU) ||
        !IsAddress(d.AddressV) || !IsAddress(d.AddressW))
        return -1;
    // Reached only for a filter in kCachedFilters, so this is its position 0 to 17.
    const int filter = D3D11SamplerFilterIndex[d.Filter];
    // Mixed radix: the filter is worth 648, each address mode 1 to 5 is a base-6 digit, and
    // anisotropy is a base-3 digit. Point filter, CLAMP (3) everywhere and anisotropy 16 give
    // 3*129 + 2 = 389; the largest, filter 17 with MIRROR_ONCE and 16, gives 3*3887 + 2 = 11663.
    return 3 * (6 * (6 * (6 * filter + d.AddressU) + d.AddressV) + d.AddressW) + anisotropy;
}

// ---- Appliers ---------------------------------------------------------------------------------

int Graphics_D3D11_State_ApplyBlend()
{
    // Returns 0 when there is nothing to do or the object is bound, and -1 when one cannot be
    // made. BlendRow -1 uses CustomBlendDesc as written, the custom row builds from the custom
    // codes, and every other row shares a cached object. Only the first two kinds are owned and
    // released on replacement.
    if (!BeginApply(S.BlendDirty, S.Blend, S.BlendOwned, &D3D11_ReleaseBlendState))
        return 0;
    ID3D11BlendState *object = nullptr;
    if (S.BlendRow == -1) {
        if (D3D11Dev_CreateBlendState(&S.CustomBlendDesc, &object) != S_OK) {
            LogFailure(L"ID3D11BlendState の作成に失敗しました　箇所１\n");
            return -1;
        }
        S.BlendOwned = 1;
    } else if (S.BlendRow == kD3D11CustomBlendRow) {
        // Codes are checked as unsigned, so negative codes also fall back: factor 11 or -1 becomes
        // ZERO, and op 7 becomes ADD.
        auto factor = [](int code) { return D3D11CustomBlendFactorTable[unsigned(code) < 11u ? code : 0]; };
        auto op = [](int code) { return D3D11CustomBlendOpTable[unsigned(code) < 5u ? code : 0]; };
        const D3D11_RENDER_TARGET_BLEND_DESC target = {S.CustomBlendEnable,
                                                       factor(S.CustomColorSource),
                                                       factor(S.CustomColorDest),
                                                       op(S.CustomColorOp),
                                                       factor(S.CustomAlphaSource),
                                                       factor(S.CustomAlphaDest),
                                                       op(S.CustomAlphaOp),
                                                       D3D11_COLOR_WRITE_ENABLE_ALL};
        const D3D11_BLEND_DESC desc = SameOnEveryTarget(target);
        if (D3D11Dev_CreateBlendState(&desc, &object) != S_OK) {
            LogFailure(L"ID3D11BlendState の作成に失敗しました　箇所３\n");
            return -1;
        }
        S.BlendOwned = 1;
    } else {
        // Unlike the three creation failures, this path writes no log.
        const int entry = Graphics_D3D11_BlendCacheIndex(S.BlendRow, S.KeepDestAlpha);
        if (entry < 0)
            return -1;
        if (S.BlendCache[entry] == nullptr) {
            D3D11_RENDER_TARGET_BLEND_DESC target = D3D11BlendModeTable[S.BlendRow].Blend;
            // The variant that leaves the target's alpha as it was.
            if (S.KeepDestAlpha) {
                // Only the alpha half is replaced; the row's colour factors and colour op stay as
                // they are.
                target.SrcBlendAlpha = D3D11_BLEND_ZERO;
                target.DestBlendAlpha = D3D11_BLEND_ONE;
                target.BlendOpAlpha = D3D11_BLEND_OP_ADD;
            }
            const D3D11_BLEND_DESC desc = SameOnEveryTarget(target);
            if (D3D11Dev_CreateBlendState(&desc, &S.BlendCache[entry]) != S_OK) {
                // Reset so the entry reads as empty and a later apply tries to create it again.
                S.BlendCache[entry] = nullptr;
                LogFailure(L"ID3D11BlendState の作成に失敗しました　箇所２\n");
                return -1;
            }
        }
        // Not owned: the object lives in BlendCache until
        // Graphics_D3D11_State_ReleaseBlendObjects.
        object = S.BlendCache[entry];
    }
    S.Blend = object;
    // A blend factor of zeros and a sample mask with every bit set.
    D3D11Ctx_OMSetBlendState(object, kBlendFactor, 0xFFFFFFFF);
    return 0;
}

int Graphics_D3D11_State_ApplyDepthStencil()
{
    if (!BeginApply(S.DepthStencilDirty, S.DepthStencil, S.DepthStencilOwned, &D3D11_ReleaseDepthStencilState))
        return 0;
    ID3D11DepthStencilState *object = nullptr;
    // Same split as the blend applier: a cacheable description shares an entry made on first use,
    // and any other gets a private object that the next apply releases.
    const int entry = Graphics_D3D11_DepthStencilCacheIndex(S.DepthStencilDesc);
    if (entry >= 0) {
        if (S.DepthStencilCache[entry] == nullptr &&
            D3D11Dev_CreateDepthStencilState(&S.DepthStencilDesc, &S.DepthStencilCache[entry]) != S_OK) {
            S.DepthStencilCache[entry] = nullptr;
            LogFailure(L"ID3D11DepthStencilState の作成に失敗しました　箇所２\n");
            return -1;
        }
        object = S.DepthStencilCache[entry];
    } else {
        if (D3D11Dev_CreateDepthStencilState(&S.DepthStencilDesc, &object) != S_OK) {
            LogFailure(L"ID3D11DepthStencilState の作成に失敗しました　箇所１\n");
            return -1;
        }
        S.DepthStencilOwned = 1;
    }
    S.DepthStencil = object;
    // Stencil reference 0; every cached description has stencil off.
    D3D11Ctx_OMSetDepthStencilState(object, 0);
    return 0;
}

int Graphics_D3D11_State_ApplyRasterizer()
{
    if (!BeginApply(S.RasterizerDirty, S.Rasterizer, S.RasterizerOwned, &D3D11_ReleaseRasterizerState))
        return 0;
    ID3D11RasterizerState *object = nullptr;
    // Same cache-or-private split; the default description lands in entry 31.
    const int entry = Graphics_D3D11_RasterizerCacheIndex(S.RasterizerDesc);
    if (entry >= 0) {
        if (S.RasterizerCache[entry] == nullptr &&
            D3D11Dev_CreateRasterizerState(&S.RasterizerDesc, &S.RasterizerCache[entry]) != S_OK) {
            S.RasterizerCache[entry] = nullptr;
            LogFailure(L"ID3D11RasterizerState の作成に失敗しました　箇所２\n");
            return -1;
        }
        object = S.RasterizerCache[entry];
    } else {
        if (D3D11Dev_CreateRasterizerState(&S.RasterizerDesc, &object) != S_OK) {
            LogFailure(L"ID3D11RasterizerState の作成に失敗しました　箇所１\n");
            return -1;
        }
        S.RasterizerOwned = 1;
    }
    S.Rasterizer = object;
    D3D11Ctx_RSSetState(object);
    return 0;
}

int Graphics_D3D11_State_ApplySamplers()
{
    FillFilterIndex();
    if (!S.SamplersDirty && !D3D11StateForce)
        return 0;
    S.SamplersDirty = 0;
    // Consecutive changed slots go to the device in one call.
    int run = 0;
    // run counts the consecutive rebuilt slots ending just before this one, and a clean slot sends
    // them and resets the count. With slots 2 and 3 dirty and slot 4 clean, reaching slot 4 sends
    // PSSetSamplers(2, 2, &Sampler[2]). Under force every slot is rebuilt, and the call after the
    // loop sends all kD3D11Samplers at once.
    for (int slot = 0; slot < kD3D11Samplers; slot++) {
        if (!S.SamplerDirty[slot] && !D3D11StateForce) {
            if (run > 0)
                D3D11Ctx_PSSetSamplers(UINT(slot - run), UINT(run), &S.Sampler[slot - run]);
            run = 0;
            continue;
        }
        S.SamplerDirty[slot] = 0;
        // Only a private object is released here; a cached one stays in SamplerCache.
        if (S.SamplerOwned[slot] && S.Sampler[slot] != nullptr)
            D3D11_ReleaseSamplerState(S.Sampler[slot]);
        S.Sampler[slot] = nullptr;
        S.SamplerOwned[slot] = 0;
        const D3D11_SAMPLER_DESC &desc = S.SamplerDesc[slot];
        const int entry = Graphics_D3D11_SamplerCacheIndex(desc);
        if (entry >= 0) {
            if (S.SamplerCache[entry] == nullptr &&
                D3D11Dev_CreateSamplerState(&desc, &S.SamplerCache[entry]) != S_OK) {
                S.SamplerCache[entry] = nullptr;
                LogFailure(L"ID3D11SamplerState の作成に失敗しました　箇所２\n");
                return -1;
            }
            S.Sampler[slot] = S.SamplerCache[entry];
        } else {
            ID3D11SamplerState *object = nullptr;
            if (D3D11Dev_CreateSamplerState(&desc, &object) != S_OK) {
                LogFailure(L"ID3D11SamplerState の作成に失敗しました　箇所１\n");
                return -1;
            }
            S.Sampler[slot] = object;
            S.SamplerOwned[slot] = 1;
        }
        run++;
    }
    // Sends the run still open at the end, starting at kD3D11Samplers - run.
    if (run > 0)
        D3D11Ctx_PSSetSamplers(UINT(kD3D11Samplers - run), UINT(run), &S.Sampler[kD3D11Samplers - run]);
    return 0;
}

// Applies only groups whose dirty flag is set, so D3D11StateForce alone triggers nothing here. The
// appliers' results are not checked; the order is samplers, rasterizer, depth-stencil, blend.
void Graphics_D3D11_State_ApplyPending()
{
    if (S.SamplersDirty)
        Graphics_D3D11_State_ApplySamplers();
    if (S.RasterizerDirty)
        Graphics_D3D11_State_ApplyRasterizer();
    if (S.DepthStencilDirty)
        Graphics_D3D11_State_ApplyDepthStencil();
    if (S.BlendDirty)
        Graphics_D3D11_State_ApplyBlend();
    // Each library constant buffer goes to Graphics_D3D11_ConstBuffer_Upload without first being
    // marked dirty, unlike in ReapplyAll.
    for (D3D11_CONSTBUFFER *buffer : D3D11LibraryConstBuffers)
        if (buffer != nullptr)
            Graphics_D3D11_ConstBuffer_Upload(buffer);
}

int Graphics_D3D11_State_Flush()
{
    // Returns 0 whatever the appliers returned.
    Graphics_D3D11_State_ApplyPending();
    return 0;
}

int Graphics_D3D11_State_ReapplyStageObjects()
{
    // Returns -1 without a valid device, else 0 whatever the appliers return.
    if (!D3D11Dev_IsValid())
        return -1;
    Graphics_D3D11_Drain();
    // The hull, domain and compute stages are left with no shader.
    D3D11Ctx_HSSetShader(nullptr, nullptr, 0);
    D3D11Ctx_DSSetShader(nullptr, nullptr, 0);
    D3D11Ctx_CSSetShader(nullptr, nullptr, 0);
    // Each applier still checks its dirty flag or D3D11StateForce. ReapplyAll calls this under
    // force, so all four groups are rebuilt there.
    Graphics_D3D11_State_ApplySamplers();
    Graphics_D3D11_State_ApplyRasterizer();
    Graphics_D3D11_State_ApplyDepthStencil();
    Graphics_D3D11_State_ApplyBlend();
    return 0;
}

// ---- Releases -----------------------------------------------------------------------------------

int Graphics_D3D11_State_ReleaseBlendObjects()
{
    // The dirty flag ends cleared, so the next ApplyBlend does nothing until a setter marks blend
    // dirty or D3D11StateForce is raised, as ReapplyAll does.
    ReleaseCache(S.BlendDirty, S.Blend, S.BlendOwned, S.BlendCache, kD3D11BlendCacheEntries, &D3D11_ReleaseBlendState);
    return 0;
}

int Graphics_D3D11_State_ReleaseDepthStencilObjects()
{
    // Same as the blend release, over kD3D11DepthStencilCacheEntries entries.
    ReleaseCache(S.DepthStencilDirty, S.DepthStencil, S.DepthStencilOwned, S.DepthStencilCache,
                 kD3D11DepthStencilCacheEntries, &D3D11_ReleaseDepthStencilState);
    return 0;
}

int Graphics_D3D11_State_ReleaseRasterizerObjects()
{
    // Same as the blend release, over kD3D11RasterizerCacheEntries entries.
    ReleaseCache(S.RasterizerDirty, S.Rasterizer, S.RasterizerOwned, S.RasterizerCache, kD3D11RasterizerCacheEntries,
                 &D3D11_ReleaseRasterizerState);
    return 0;
}

int Graphics_D3D11_State_ReleaseSamplerObjects()
{
    // Slots come first: private objects are released and each slot pointer nulled, then every
    // shared cache entry is released. All dirty flags end at 0.
    S.SamplersDirty = 0;
    for (int slot = 0; slot < kD3D11Samplers; slot++) {
        S.SamplerDirty[slot] = 0;
        if (S.SamplerOwned[slot] && S.Sampler[slot] != nullptr)
            D3D11_ReleaseSamplerState(S.Sampler[slot]);
        S.SamplerOwned[slot] = 0;
        S.Sampler[slot] = nullptr;
    }
    for (ID3D11SamplerState *&entry : S.SamplerCache)
        if (entry != nullptr) {
            D3D11_ReleaseSamplerState(entry);
            entry = nullptr;
        }
    return 0;
}

}  // namespace Nimbal
