// Direct3D 11 device creation with its limits and formats: the device brought up through the
// factory, adapter list and main output window, its limits by feature level published to the
// front end, the DXGI format behind each texture and depth-buffer kind chosen once per device,
// and the CPU pixel layout of each format the renderer may choose.
#include "NmGraphicsD3D11.h"

#include "Nimbal.h"
#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmGraphicsFormatDecode.h"
#include "NmLog.h"
#include "NmMemImg.h"
#include "NmWindow.h"

#include <cwchar>
#include <initializer_list>
#include <iterator>

namespace Nimbal {

// Device-wide format choices, filled by Graphics_D3D11_ChooseFormats each time the device is
// created with formats.
GRAPHICS_D3D11_FORMATS D3D11Formats;

namespace {

// Pairs a DXGI format with the name printed for it in the log.
struct FORMAT_NAME
{
    DXGI_FORMAT Format;
    const wchar_t *Name;
};

#define NM_WIDE2(text) L##text
#define NM_WIDE(text) NM_WIDE2(text)
// Example: NM_FORMAT(R8_UNORM) gives {DXGI_FORMAT_R8_UNORM, L"DXGI_FORMAT_R8_UNORM"}; the
// stringized name is widened through NM_WIDE and joined to the wide prefix.
#define NM_FORMAT(name) {DXGI_FORMAT_##name, L"DXGI_FORMAT_" NM_WIDE(#name)}
// Holds the formats this file can log; any other value prints as DXGI_FORMAT_UNKNOWN.
const FORMAT_NAME kFormatNames[] = {
    NM_FORMAT(R32G32B32A32_FLOAT), NM_FORMAT(R16G16B16A16_FLOAT), NM_FORMAT(R16G16B16A16_UNORM),
    NM_FORMAT(R32G32_FLOAT),       NM_FORMAT(R16G16_FLOAT),       NM_FORMAT(R16G16_UNORM),
    NM_FORMAT(R8G8B8A8_UNORM),     NM_FORMAT(R32_FLOAT),          NM_FORMAT(R8G8_UNORM),
    NM_FORMAT(R16_FLOAT),          NM_FORMAT(R16_UNORM),          NM_FORMAT(R8_UNORM),
    NM_FORMAT(B5G6R5_UNORM),       NM_FORMAT(B5G5R5A1_UNORM),     NM_FORMAT(B8G8R8A8_UNORM),
    NM_FORMAT(B8G8R8X8_UNORM),     NM_FORMAT(B4G4R4A4_UNORM),     NM_FORMAT(BC1_UNORM),
    NM_FORMAT(BC2_UNORM),          NM_FORMAT(BC3_UNORM),          NM_FORMAT(BC7_UNORM),
    NM_FORMAT(BC7_UNORM_SRGB),     NM_FORMAT(D16_UNORM),          NM_FORMAT(D24_UNORM_S8_UINT),
    NM_FORMAT(D32_FLOAT),
};
#undef NM_FORMAT
#undef NM_WIDE
#undef NM_WIDE2

// Linear search by value; the int parameter lets int32_t table entries be passed directly.
const wchar_t *FormatName(int format)
{
    for (const FORMAT_NAME &n : kFormatNames)
        if (int(n.Format) == format)
            return n.Name;
    return L"DXGI_FORMAT_UNKNOWN";
}

constexpr UINT kTexture = D3D11_FORMAT_SUPPORT_TEXTURE2D;
// Needs both bits, since usable compares the masked bits against all of needed.
constexpr UINT kDrawable = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET;
constexpr UINT kDepth = D3D11_FORMAT_SUPPORT_DEPTH_STENCIL;

// One format kind: its entry, its candidates (ended by UNKNOWN) and its log texts. A none
// line stands for a fallback of 0.
struct FORMAT_KIND
{
    // Index into the TextureFormat table that this kind fills.
    int Entry;
    // Support bits every candidate must report.
    UINT Needed;
    // Tried in order; unused slots are zero, which is DXGI_FORMAT_UNKNOWN and ends the list.
    DXGI_FORMAT Candidates[5];
    // Log text with %s for the chosen format's name.
    const wchar_t *Line;
    // Logged when no candidate is usable; a newline is added unless the text ends with one.
    const wchar_t *NoneLine;
};

#define F(name) DXGI_FORMAT_##name
// Entries 24 to 34 need only texture support, and 35 to 48 must also be render targets; each kind
// lists wider formats after its own, so a one-channel kind may end up with a four-channel format.
const FORMAT_KIND kChannelKinds[] = {
    {24, kTexture, {F(R16G16B16A16_UNORM)}, L"ABGR 整数 16 ビット型カラーフォーマットは %s です",
     L"使用できる ABGR 整数 16 ビット型カラーフォーマットがありませんでした"},
    {25, kTexture, {F(R16G16B16A16_FLOAT)}, L"ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できるABGR 浮動小数点 16 ビット型カラーフォーマットがありませんでした"},
    {26, kTexture, {F(R32G32B32A32_FLOAT), F(R16G16B16A16_FLOAT)}, L"ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できるABGR 浮動小数点 32 ビット型カラーフォーマットがありませんでした"},
    {27, kTexture, {F(R8_UNORM), F(R8G8_UNORM), F(R8G8B8A8_UNORM)}, L"１チャンネル整数 8 ビット型カラーフォーマットは %s です",
     L"使用できる１チャンネル整数 8 ビット型カラーフォーマットがありませんでした"},
    {28, kTexture, {F(R16_UNORM), F(R16G16_UNORM), F(R16G16B16A16_UNORM)},
     L"１チャンネル整数 16 ビット型カラーフォーマットは %s です", L"使用できる１チャンネル整数 16 ビット型カラーフォーマットがありませんでした"},
    {29, kTexture, {F(R16_FLOAT), F(R16G16_FLOAT), F(R16G16B16A16_FLOAT), F(R32G32B32A32_FLOAT)},
     L"１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できる１チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした"},
    {30, kTexture, {F(R32_FLOAT), F(R32G32_FLOAT), F(R32G32B32A32_FLOAT), F(R16G16B16A16_FLOAT)},
     L"１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できる１チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした"},
    {31, kTexture, {F(R8G8_UNORM), F(R8G8B8A8_UNORM)}, L"２チャンネル整数 8 ビット型カラーフォーマットは %s です",
     L"使用できる２チャンネル整数 8 ビット型カラーフォーマットがありませんでした"},
    {32, kTexture, {F(R16G16_UNORM), F(R16G16B16A16_UNORM)}, L"２チャンネル整数 16 ビット型カラーフォーマットは %s です",
     L"使用できる２チャンネル整数 16 ビット型カラーフォーマットがありませんでした"},
    {33, kTexture, {F(R16G16_FLOAT), F(R16G16B16A16_FLOAT), F(R32G32B32A32_FLOAT)},
     L"２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できる２チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした"},
    {34, kTexture, {F(R32G32_FLOAT), F(R32G32B32A32_FLOAT), F(R16G16B16A16_FLOAT)},
     L"２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できる２チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした"},
    {35, kDrawable, {F(B5G6R5_UNORM), F(B8G8R8X8_UNORM), F(R8G8B8A8_UNORM)}, L"描画用 16bit カラーフォーマットは %s です",
     L"使用できる 16bit 描画可能カラーフォーマットが見つかりませんでした\n"},
    {36, kDrawable, {F(B8G8R8X8_UNORM), F(R8G8B8A8_UNORM)}, L"描画用 32bit カラーフォーマットは %s です",
     L"使用できる 32bit 描画可能カラーフォーマットが見つかりませんでした\n"},
    {37, kDrawable, {F(R8G8B8A8_UNORM)}, L"描画用アルファ付き 32bit カラーフォーマットは %s です",
     L"使用できるアルファ付き 32bit 描画可能カラーフォーマットが見つかりませんでした\n"},
    {38, kDrawable, {F(R16G16B16A16_UNORM)}, L"描画用 ABGR 整数 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用 ABGR 整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {39, kDrawable, {F(R16G16B16A16_FLOAT)}, L"描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {40, kDrawable, {F(R32G32B32A32_FLOAT), F(R16G16B16A16_FLOAT)}, L"描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できる描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
    {41, kDrawable, {F(R8_UNORM), F(R8G8_UNORM), F(R8G8B8A8_UNORM)}, L"描画用１チャンネル整数 8 ビット型カラーフォーマットは %s です",
     L"使用できる描画用１チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n"},
    {42, kDrawable, {F(R16_UNORM), F(R16G16_UNORM), F(R16G16B16A16_UNORM)},
     L"描画用１チャンネル整数 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用１チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {43, kDrawable, {F(R16_FLOAT), F(R16G16_FLOAT), F(R16G16B16A16_FLOAT), F(R32G32B32A32_FLOAT)},
     L"描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {44, kDrawable, {F(R32_FLOAT), F(R32G32_FLOAT), F(R32G32B32A32_FLOAT), F(R16G16B16A16_FLOAT)},
     L"描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できる描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
    {45, kDrawable, {F(R8G8_UNORM), F(R8G8B8A8_UNORM)}, L"描画用２チャンネル整数 8 ビット型カラーフォーマットは %s です",
     L"使用できる描画用２チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n"},
    {46, kDrawable, {F(R16G16_UNORM), F(R16G16B16A16_UNORM)}, L"描画用２チャンネル整数 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用２チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {47, kDrawable, {F(R16G16_FLOAT), F(R16G16B16A16_FLOAT), F(R32G32B32A32_FLOAT)},
     L"描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {48, kDrawable, {F(R32G32_FLOAT), F(R32G32B32A32_FLOAT), F(R16G16B16A16_FLOAT)},
     L"描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できる描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
};

// The compressed kinds take a whole phrase in place of %s; their fallback is another entry.
struct COMPRESSED_KIND
{
    int Entry;
    DXGI_FORMAT Candidate;               // UNKNOWN: never usable
    // Entry copied when the candidate is unusable: 10 for DXT1, 9 for the rest.
    int FallbackEntry;
    // Log text taking a whole phrase in %s.
    const wchar_t *Line;
};
// DXT2 and DXT4 always take their fallback, since usable refuses UNKNOWN.
const COMPRESSED_KIND kCompressedKinds[] = {
    {12, F(BC1_UNORM), 10, L"ＤＸＴ１テクスチャフォーマットは%s"},
    {13, F(UNKNOWN), 9, L"ＤＸＴ２テクスチャフォーマットは%s"},
    {14, F(BC2_UNORM), 9, L"ＤＸＴ３テクスチャフォーマットは%s"},
    {15, F(UNKNOWN), 9, L"ＤＸＴ４テクスチャフォーマットは%s"},
    {16, F(BC3_UNORM), 9, L"ＤＸＴ５テクスチャフォーマットは%s"},
    {17, F(BC7_UNORM), 9, L"BC7_UNORM テクスチャフォーマットは%s"},
    {18, F(BC7_UNORM_SRGB), 9, L"BC7_UNORM_SRGB テクスチャフォーマットは%s"},
};
#undef F

}  // namespace

// Fills the screen, depth and texture format tables from a support query and logs each choice;
// every candidate is tested through support, so the choices rest only on what it reports.
void Graphics_D3D11_ChooseFormats(HRESULT (*support)(DXGI_FORMAT format, UINT *bits), int screenBits,
                                  GRAPHICS_D3D11_FORMATS *formats)
{
    // A failed query counts as no support, whatever bits it left.
    auto usable = [&](DXGI_FORMAT format, UINT needed) {
        UINT bits = 0;
        // Example: a format reporting only texture support passes kTexture and fails kDrawable.
        return format != DXGI_FORMAT_UNKNOWN && support(format, &bits) == S_OK && (bits & needed) == needed;
    };
    // The first usable candidate, or the fallback.
    auto choose = [&](std::initializer_list<DXGI_FORMAT> candidates, UINT needed, int fallback) {
        for (DXGI_FORMAT c : candidates)
            if (usable(c, needed))
                return int(c);
        return fallback;
    };
    int32_t *t = formats->TextureFormat;
    // The screen format is R8G8B8A8 without a query.
    formats->ScreenFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
    Log_FormatUtf16(L"画面のフォーマットは %s です", FormatName(formats->ScreenFormat));

    // Depth buffers of 16, 24 and 32 bits: each falls back to the one below it.
    const int depthTexture[3] = {DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_R32_TYPELESS};
    // Each depth size keeps, side by side, a texture format, a format to sample it through and a
    // format to draw depth into.
    const int depthView[3] = {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R24_UNORM_X8_TYPELESS, DXGI_FORMAT_R32_FLOAT};
    const int depthStencil[3] = {DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_D32_FLOAT};
    const wchar_t *depthLines[3] = {L"16bit Zバッファフォーマットは %s です", L"24bit Zバッファフォーマットは %s です",
                                 L"32bit Zバッファフォーマットは %s です"};
    for (int d = 0; d < 3; d++) {
        // The 16-bit format is taken without a query. Example: with D24S8 unusable and D32 usable,
        // the 24-bit entries copy the 16-bit ones and the 32-bit ones keep D32; with both
        // unusable, both copy D16.
        if (d == 0 || usable(DXGI_FORMAT(depthStencil[d]), kDepth)) {
            formats->DepthTextureFormat[d] = depthTexture[d];
            formats->DepthViewFormat[d] = depthView[d];
            formats->DepthStencilViewFormat[d] = depthStencil[d];
        } else {
            formats->DepthTextureFormat[d] = formats->DepthTextureFormat[d - 1];
            formats->DepthViewFormat[d] = formats->DepthViewFormat[d - 1];
            formats->DepthStencilViewFormat[d] = formats->DepthStencilViewFormat[d - 1];
        }
        Log_FormatUtf16(depthLines[d], FormatName(formats->DepthStencilViewFormat[d]));
    }

    const int rgba = DXGI_FORMAT_R8G8B8A8_UNORM;
    // Must be set before t[7], which falls back to it rather than to R8G8B8A8.
    t[6] = choose({DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B5G5R5A1_UNORM}, kTexture, rgba);
    Log_FormatUtf16(L"16bit カラーフォーマットは %s です", FormatName(t[6]));
    // If B8G8R8X8 is unusable, 32-bit colour takes whatever 16-bit colour got, possibly a 16-bit
    // format.
    t[7] = choose({DXGI_FORMAT_B8G8R8X8_UNORM}, kTexture, t[6]);
    Log_FormatUtf16(L"32bit カラーフォーマットは %s です", FormatName(t[7]));
    t[8] = choose({DXGI_FORMAT_B4G4R4A4_UNORM}, kTexture, rgba);
    Log_FormatUtf16(L"アルファ付き 16bit カラーフォーマットは %s です", FormatName(t[8]));
    // Alpha 32-bit and alpha-test 32-bit take R8G8B8A8 without a query; entries 9 and 10 must be
    // set before the compressed loop, which falls back to them.
    t[9] = rgba;
    Log_FormatUtf16(L"アルファ付き 32bit カラーフォーマットは %s です", FormatName(t[9]));
    t[10] = choose({DXGI_FORMAT_B5G5R5A1_UNORM}, kTexture, rgba);
    Log_FormatUtf16(L"アルファテスト用 16bit カラーフォーマットは %s です", FormatName(t[10]));
    t[11] = rgba;
    Log_FormatUtf16(L"アルファテスト用 32bit カラーフォーマットは %s です", FormatName(t[11]));
    // Entries 0 to 5 are R8G8B8A8 with no query.
    for (int i = 0; i <= 5; i++)
        t[i] = rgba;
    for (const COMPRESSED_KIND &k : kCompressedKinds) {
        // Phrase kept when the format is unusable.
        wchar_t phrase[64] = L"使えません";
        if (usable(k.Candidate, kTexture)) {
            t[k.Entry] = k.Candidate;
            // Example phrase: " DXGI_FORMAT_BC1_UNORM です", with the leading space part of the
            // phrase.
            std::swprintf(phrase, sizeof phrase / sizeof phrase[0], L" %ls です", FormatName(k.Candidate));
        } else {
            t[k.Entry] = t[k.FallbackEntry];
        }
        Log_FormatUtf16(k.Line, phrase);
    }
    for (const FORMAT_KIND &k : kChannelKinds) {
        // 0 marks a kind with no usable format.
        int chosen = 0;
        for (DXGI_FORMAT c : k.Candidates) {
            if (c == DXGI_FORMAT_UNKNOWN)
                break;
            if (usable(c, k.Needed)) {
                chosen = c;
                break;
            }
        }
        t[k.Entry] = chosen;
        if (chosen != 0) {
            Log_FormatUtf16(k.Line, FormatName(chosen));
        } else {
            // A line of its own, whether or not its text ends it.
            Log_AddUtf16(k.NoneLine);
            // The drawable kinds' texts end in a newline and the texture-only ones do not; this
            // adds one only where it is missing.
            const size_t length = std::wcslen(k.NoneLine);
            if (length == 0 || k.NoneLine[length - 1] != L'\n')
                Log_AddUtf16(L"\n");
        }
    }
    // Screen bits of 32 pick the 32-bit drawable entry, and any other value the 16-bit one; the
    // device path passes 32.
    t[49] = screenBits == 32 ? t[36] : t[35];
    // R8_UNORM is set without a support query.
    t[50] = DXGI_FORMAT_R8_UNORM;
}

// Publishes the device limits for a feature level into GraphicsScreenState; a level not in the
// table gets the 11_1 row.
void Graphics_D3D11_ApplyFeatureLevelLimits(int featureLevel)
{
    GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    struct LIMITS
    {
        int Level, TextureSize, RenderTargets, MaxPrimitives;
    };
    static const LIMITS kLimits[] = {
        {D3D_FEATURE_LEVEL_9_1, 2048, 1, 0xFFFF},          {D3D_FEATURE_LEVEL_9_2, 2048, 1, 0xFFFFF},
        {D3D_FEATURE_LEVEL_9_3, 4096, 4, 0xFFFFF},         {D3D_FEATURE_LEVEL_10_0, 8192, 8, 0x7FFFFFFF},
        {D3D_FEATURE_LEVEL_10_1, 8192, 8, 0x7FFFFFFF},     {D3D_FEATURE_LEVEL_11_0, 16384, 8, 0x7FFFFFFF},
        {D3D_FEATURE_LEVEL_11_1, 16384, 8, 0x7FFFFFFF},
    };
    // kLimits[6] is the 11_1 row, kept when no row matches.
    const LIMITS *limits = &kLimits[6];
    for (const LIMITS &l : kLimits)
        if (l.Level == featureLevel)
            limits = &l;
    // Feature-level constants grow with the level, so this holds for 10_0 and above.
    const bool level10 = featureLevel >= D3D_FEATURE_LEVEL_10_0;
    s.MaxTextureWidth = s.MaxTextureHeight = s.MaxTextureSize = limits->TextureSize;
    // Capped at 8; no row here exceeds it.
    s.RenderTargetCount = limits->RenderTargets < 8 ? limits->RenderTargets : 8;
    s.MaxPrimitiveCount = limits->MaxPrimitives;
    // The vertex index limit is 0xFFFF at every level.
    s.MaxVertexIndex = 0xFFFF;
    s.VertexColorInD3DOrder = level10 ? 1 : 0;
    // From 10_0 the power-of-two rule is dropped; below it TexturePow2Required keeps its earlier
    // value and per-pixel lighting is turned off.
    if (level10)
        s.TexturePow2Required = 0;
    else
        D3D11UsePerPixelLighting = 0;
    s.TextureNonPow2Conditional = 1;
    s.TextureSquareOnly = 0;
    s.SubtractBlendSupported = 1;
    s.SeparateAlphaBlendSupported = 1;
    s.FloatCoordMode = 1;
}

// Name of a feature level for the log; a value not listed gives an empty string.
const wchar_t *Graphics_D3D11_FeatureLevelName(int featureLevel)
{
    switch (featureLevel) {
    case D3D_FEATURE_LEVEL_9_1: return L"D3D_FEATURE_LEVEL_9_1";
    case D3D_FEATURE_LEVEL_9_2: return L"D3D_FEATURE_LEVEL_9_2";
    case D3D_FEATURE_LEVEL_9_3: return L"D3D_FEATURE_LEVEL_9_3";
    case D3D_FEATURE_LEVEL_10_0: return L"D3D_FEATURE_LEVEL_10_0";
    case D3D_FEATURE_LEVEL_10_1: return L"D3D_FEATURE_LEVEL_10_1";
    case D3D_FEATURE_LEVEL_11_0: return L"D3D_FEATURE_LEVEL_11_0";
    case D3D_FEATURE_LEVEL_11_1: return L"D3D_FEATURE_LEVEL_11_1";
    default: return L"";
    }
}

// Rebuilds the device: the old one is released, then the factory, adapter list, device and
// output-window registration run in that order, returning -1 at the first failure, and then the
// monitor rectangle, feature-level limits and formats are set and logged.
int Graphics_D3D11_Device_CreateWithFormats()
{
    D3D11Dev_Release();
    // The screen is R8G8B8A8 whatever depth the program asked for: screen colours and graphs
    // follow it, as they follow a 32-bit desktop on Direct3D 9. At 16 bits they would lose
    // the low bits of every colour.
    GraphicsScreenState.ColorBits = 32;
    MemImg_SetDefaultColorType(MEMIMG_COLOR_X8R8G8B8);
    if (DxgiFactory_Create(1) < 0 || Graphics_D3D11_Adapter_LogList() < 0 || D3D11Dev_Create() < 0 ||
        Graphics_D3D11_OutputWindow_Register(Window_GetOutputHwnd(), 1) < 0)
        return -1;
    D3D11MainOutputWindow = 0;
    GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    // In full-screen fit mode the monitor rectangle is copied from the chosen display, else from
    // the primary one; an index outside the display list leaves the rectangle as it was.
    if (!IsWindowedMode() && Graphics_Screen_GetFullScreenFitMode() != 0) {
        Graphics_Display_SetupInfo_Win();
        const int display = s.DisplaySet ? s.DisplayIndex : s.PrimaryDisplay;
        if (s.Displays != nullptr && display >= 0 && display < s.DisplayCount) {
            const DISPLAY_INFO &info = s.Displays[display];
            s.MonitorLeft = info.Left;
            s.MonitorTop = info.Top;
            s.MonitorRight = info.Right;
            s.MonitorBottom = info.Bottom;
        }
    }
    // Limits are published here, where later work-graph creation reads MaxTextureWidth and
    // MaxTextureHeight.
    Graphics_D3D11_ApplyFeatureLevelLimits(D3D11FeatureLevel);
    D3D11StateChanged = 1;
    // The unsigned compare rejects a negative index and one past the count in a single test.
    if (unsigned(D3D11AdapterIndex) < unsigned(D3D11AdapterList.Count))
        Log_FormatWide(L"Graphics Device:%s", D3D11AdapterList.Adapters[D3D11AdapterIndex].Desc.Description);
    // ColorBits is 32 here, so entry 49 takes the 32-bit drawable format.
    Graphics_D3D11_ChooseFormats(&D3D11Dev_CheckFormatSupport, s.ColorBits, &D3D11Formats);
    Log_FormatUtf16(L"使用する機能レベル:%s", Graphics_D3D11_FeatureLevelName(D3D11FeatureLevel));
    Log_FormatUtf16(L"同時にレンダリングできるバッファの数:%d", s.RenderTargetCount);
    Log_FormatUtf16(L"最大テクスチャサイズ　幅:%d 高さ:%d", s.MaxTextureWidth, s.MaxTextureHeight);
    // The first call builds that function's static record table; the returned record is not used
    // here.
    Graphics_D3D11_FormatToColorFormat(DXGI_FORMAT_R8G8B8A8_UNORM);
    return 0;
}

// Looks up the CPU pixel layout of a DXGI format; the record table is built once, on the first
// call, from the rows.
const COLORFORMAT *Graphics_D3D11_FormatToColorFormat(int format)
{
    // Packed rows give a bit depth and red, green, blue and alpha masks, with the last three
    // columns zero; the other rows leave those zero and give a channel count, bits per channel and
    // a float flag. Example: R8G8B8A8 keeps red in the low byte, B8G8R8X8 in the third byte.
    static const DEVICE_FORMAT_ROW kRows[] = {
        {DXGI_FORMAT_B5G6R5_UNORM, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0},
        {DXGI_FORMAT_B5G5R5A1_UNORM, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0},
        {DXGI_FORMAT_B4G4R4A4_UNORM, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0},
        {DXGI_FORMAT_R8G8B8A8_UNORM, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0, 0},
        {DXGI_FORMAT_B8G8R8X8_UNORM, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
        {DXGI_FORMAT_B8G8R8A8_UNORM, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, 0},
        {DXGI_FORMAT_R16G16B16A16_UNORM, 0, 0, 0, 0, 0, 4, 16, 0},
        {DXGI_FORMAT_R16G16B16A16_FLOAT, 0, 0, 0, 0, 0, 4, 16, 1},
        {DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, 0, 0, 0, 4, 32, 1},
        {DXGI_FORMAT_R8_UNORM, 0, 0, 0, 0, 0, 1, 8, 0},
        {DXGI_FORMAT_R16_UNORM, 0, 0, 0, 0, 0, 1, 16, 0},
        {DXGI_FORMAT_R16_FLOAT, 0, 0, 0, 0, 0, 1, 16, 1},
        {DXGI_FORMAT_R32_FLOAT, 0, 0, 0, 0, 0, 1, 32, 1},
        {DXGI_FORMAT_R8G8_UNORM, 0, 0, 0, 0, 0, 2, 8, 0},
        {DXGI_FORMAT_R16G16_UNORM, 0, 0, 0, 0, 0, 2, 16, 0},
        {DXGI_FORMAT_R16G16_FLOAT, 0, 0, 0, 0, 0, 2, 16, 1},
        {DXGI_FORMAT_R32G32_FLOAT, 0, 0, 0, 0, 0, 2, 32, 1},
    };
    // std::size(kRows) sizes the table at compile time, so adding a row needs no other count
    // changed.
    static const DEVICE_FORMAT_TABLE<std::size(kRows)> table(kRows);
    return Graphics_FindDeviceFormat(kRows, table.Records, std::size(kRows), format);
}

}  // namespace Nimbal
