// Direct3D 9 formats: which device format stands for each texture format the front end can ask
// for, the depth formats, the mask formats, the capability log, the back-buffer lock timing,
// and the CPU colour format of a device format.
#include "NmGraphicsD3D9.h"

#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmGraphicsFormatDecode.h"
#include "NmLog.h"
#include "NmTimer.h"

#include <cstring>
#include <initializer_list>
#include <iterator>

namespace Nimbal {

// Stays D3DFMT_UNKNOWN until Graphics_D3D9_SetupFormats reads the back buffer's description. It
// keeps its previous value when there is no back buffer surface or the description call fails.
// DeviceAccepts passes it as the adapter format for every format check.
D3DFORMAT D3D9BackBufferFormat = D3DFMT_UNKNOWN;
// Graphics_D3D9_ChooseFormats resets this to D3DFMT_D16 on every call, without asking the device.
D3DFORMAT D3D9DepthFormat16 = D3DFMT_D16;
D3DFORMAT D3D9DepthFormat24 = D3DFMT_D16;
// Starts as D3DFMT_D16, but set-up only overwrites it when the device accepts one of D32, D24X8 or
// D16. If none is accepted, it keeps whatever the previous set-up left.
D3DFORMAT D3D9DepthFormat32 = D3DFMT_D16;
// Graphics_D3D9_ChooseFormats clears every entry to D3DFMT_UNKNOWN before filling it. Rows fill
// entries 6-16 and 24-48; entries 0-5, 17-18 and 49-50 copy other entries; entries 19-23 are left
// unknown here.
D3DFORMAT D3D9TextureFormatTable[kD3D9TextureFormatCount];
// The back-buffer format itself when the device accepts it as a render-target texture, else
// D3DFMT_UNKNOWN.
D3DFORMAT D3D9MaskColorFormat = D3DFMT_UNKNOWN;
// The first of MaskAlphaCandidates that the device accepts as a dynamic texture, else
// D3DFMT_UNKNOWN.
D3DFORMAT D3D9MaskAlphaFormat = D3DFMT_UNKNOWN;
// Set to 1 only when ChooseBackBufferRead timed a direct lock of the back buffer as strictly
// faster than the copy through a temporary render target.
int UseBackBufferLock = 0;

namespace {

struct FORMAT_NAME
{
    D3DFORMAT Format;
    const wchar_t *Name;
};

// Graphics_D3D9_FormatName searches this list from start to end. A format not listed has no name.
const FORMAT_NAME FormatNames[] = {
    {D3DFMT_R8G8B8, L"D3DFMT_R8G8B8"},
    {D3DFMT_A8R8G8B8, L"D3DFMT_A8R8G8B8"},
    {D3DFMT_X8R8G8B8, L"D3DFMT_X8R8G8B8"},
    {D3DFMT_R5G6B5, L"D3DFMT_R5G6B5"},
    {D3DFMT_X1R5G5B5, L"D3DFMT_X1R5G5B5"},
    {D3DFMT_A1R5G5B5, L"D3DFMT_A1R5G5B5"},
    {D3DFMT_A4R4G4B4, L"D3DFMT_A4R4G4B4"},
    {D3DFMT_R3G3B2, L"D3DFMT_R3G3B2"},
    {D3DFMT_A8R3G3B2, L"D3DFMT_A8R3G3B2"},
    {D3DFMT_X4R4G4B4, L"D3DFMT_X4R4G4B4"},
    {D3DFMT_A2B10G10R10, L"D3DFMT_A2B10G10R10"},
    {D3DFMT_A8B8G8R8, L"D3DFMT_A8B8G8R8"},
    {D3DFMT_X8B8G8R8, L"D3DFMT_X8B8G8R8"},
    {D3DFMT_G16R16, L"D3DFMT_G16R16"},
    {D3DFMT_A2R10G10B10, L"D3DFMT_A2R10G10B10"},
    {D3DFMT_A16B16G16R16, L"D3DFMT_A16B16G16R16"},
    {D3DFMT_L8, L"D3DFMT_L8"},
    {D3DFMT_A8L8, L"D3DFMT_A8L8"},
    {D3DFMT_L16, L"D3DFMT_L16"},
    {D3DFMT_V8U8, L"D3DFMT_V8U8"},
    {D3DFMT_R16F, L"D3DFMT_R16F"},
    {D3DFMT_G16R16F, L"D3DFMT_G16R16F"},
    {D3DFMT_A16B16G16R16F, L"D3DFMT_A16B16G16R16F"},
    {D3DFMT_R32F, L"D3DFMT_R32F"},
    {D3DFMT_G32R32F, L"D3DFMT_G32R32F"},
    {D3DFMT_A32B32G32R32F, L"D3DFMT_A32B32G32R32F"},
    {D3DFMT_DXT1, L"D3DFMT_DXT1"},
    {D3DFMT_DXT2, L"D3DFMT_DXT2"},
    {D3DFMT_DXT3, L"D3DFMT_DXT3"},
    {D3DFMT_DXT4, L"D3DFMT_DXT4"},
    {D3DFMT_DXT5, L"D3DFMT_DXT5"},
    {D3DFMT_D16, L"D3DFMT_D16"},
    {D3DFMT_D24X8, L"D3DFMT_D24X8"},
    {D3DFMT_D32, L"D3DFMT_D32"},
};

// Log lines pass the name as %s, so a format with no name becomes an empty string instead of a
// null argument; D3DFMT_UNKNOWN is one such format.
const wchar_t *NameOrEmpty(D3DFORMAT format)
{
    const wchar_t *name = Graphics_D3D9_FormatName(format);
    return name != nullptr ? name : L"";
}

// Marks a row with no fallback entry.
constexpr int kNone = -1;
// Lists with fewer candidates are zero-filled by aggregate initialisation. D3DFMT_UNKNOWN is 0,
// and FirstUsable skips it, so the padding is never tried.
constexpr int kMaxCandidates = 4;

// One row of the texture table: the candidates tried in order with the row's usage. When none
// is usable the row fails the set-up, takes another row's entry, or stores 0 after its message.
struct FORMAT_ROW
{
    // The entry of D3D9TextureFormatTable this row writes.
    int Index;
    DWORD Usage;
    D3DFORMAT Candidates[kMaxCandidates];
    // The entry copied when no candidate is usable. It must already be filled, so it has to name
    // an earlier row.
    int FallbackIndex;
    // Nonzero makes ChooseRow return -1, which stops Graphics_D3D9_ChooseFormats before any later
    // row.
    int FailWhenNone;
    // Logged only when nothing is usable and there is no fallback. Rows that have a fallback may
    // leave it null.
    const wchar_t *NoneMessage;
    // A format string taking the chosen format's name. It is logged for both a candidate and a
    // fallback, but not for the failure case.
    const wchar_t *LogLine;
};

constexpr DWORD kTexture = 0;
constexpr DWORD kDrawable = D3DUSAGE_RENDERTARGET;

// These rows run first and in order. Row 7 can copy entry 6 because row 6 aborts the whole set-up
// when it finds nothing, so entry 6 is known by then. Rows 8-11 all abort on failure too.
const FORMAT_ROW ColorRows[] = {
    {6, kTexture, {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}, kNone, 1,
     L"使用できる 16bit カラーフォーマットが見つかりませんでした\n", L"16bit カラーフォーマットは %s です"},
    {7, kTexture, {D3DFMT_X8R8G8B8}, 6, 0, nullptr, L"32bit カラーフォーマットは %s です"},
    {8, kTexture, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8}, kNone, 1,
     L"使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n",
     L"アルファ付き 16bit カラーフォーマットは %s です"},
    {9, kTexture, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, kNone, 1,
     L"使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n",
     L"アルファ付き 32bit カラーフォーマットは %s です"},
    {10, kTexture, {D3DFMT_A1R5G5B5, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, kNone, 1,
     L"使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n",
     L"アルファテスト用 16bit カラーフォーマットは %s です"},
    {11, kTexture, {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4}, kNone, 1,
     L"使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n",
     L"アルファテスト用 32bit カラーフォーマットは %s です"},
};

// The block formats: used as they are when the device has them, else a colour row stands in.
struct DXT_ROW
{
    // Rows are filled directly by Graphics_D3D9_ChooseFormats, not through ChooseRow. Index is the
    // entry written.
    int Index;
    D3DFORMAT Format;
    // Entry copied when the block format is refused. Entries 9 and 10 are already set by the
    // colour rows at that point.
    int FallbackIndex;
    const wchar_t *LogLine;
    // Appended to LogLine when the format is usable. A fixed refusal text is used otherwise.
    const wchar_t *Usable;
};

const DXT_ROW DxtRows[] = {
    {12, D3DFMT_DXT1, 10, L"ＤＸＴ１テクスチャフォーマットは%s", L"D3DFMT_DXT1 です"},
    {13, D3DFMT_DXT2, 9, L"ＤＸＴ２テクスチャフォーマットは%s", L"D3DFMT_DXT2 です"},
    {14, D3DFMT_DXT3, 9, L"ＤＸＴ３テクスチャフォーマットは%s", L"D3DFMT_DXT3 です"},
    {15, D3DFMT_DXT4, 9, L"ＤＸＴ４テクスチャフォーマットは%s", L"D3DFMT_DXT4 です"},
    {16, D3DFMT_DXT5, 9, L"ＤＸＴ５テクスチャフォーマットは%s", L"D3DFMT_DXT5 です"},
};

// Every row here has FailWhenNone 0. A refused row logs its message, leaves its entry
// D3DFMT_UNKNOWN, and lets the set-up go on.
const FORMAT_ROW ChannelRows[] = {
    {24, kTexture, {D3DFMT_A16B16G16R16}, kNone, 0,
     L"使用できるABGR整数16ビット型カラーフォーマットがありませんでした\n",
     L"ABGR 整数 16 ビット型カラーフォーマットは %s です"},
    {25, kTexture, {D3DFMT_A16B16G16R16F}, kNone, 0,
     L"使用できるABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n",
     L"ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です"},
    {26, kTexture, {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}, kNone, 0,
     L"使用できるABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n",
     L"ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です"},
    {27, kTexture, {D3DFMT_A8R8G8B8}, kNone, 0,
     L"使用できる１チャンネル整数8ビット型カラーフォーマットがありませんでした\n",
     L"１チャンネル整数 8 ビット型カラーフォーマットは %s です"},
    {28, kTexture, {D3DFMT_G16R16, D3DFMT_A16B16G16R16}, kNone, 0,
     L"使用できる１チャンネル整数16ビット型カラーフォーマットがありませんでした\n",
     L"１チャンネル整数 16 ビット型カラーフォーマットは %s です"},
    {29, kTexture, {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F}, kNone, 0,
     L"使用できる１チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n",
     L"１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です"},
    {30, kTexture, {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}, kNone, 0,
     L"使用できる１チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n",
     L"１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です"},
    {31, kTexture, {D3DFMT_A8R8G8B8}, kNone, 0,
     L"使用できる２チャンネル整数8ビット型カラーフォーマットがありませんでした\n",
     L"２チャンネル整数 8 ビット型カラーフォーマットは %s です"},
    {32, kTexture, {D3DFMT_G16R16, D3DFMT_A16B16G16R16}, kNone, 0,
     L"使用できる２チャンネル整数16ビット型カラーフォーマットがありませんでした\n",
     L"２チャンネル整数 16 ビット型カラーフォーマットは %s です"},
    {33, kTexture, {D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F}, kNone, 0,
     L"使用できる２チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n",
     L"２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です"},
    {34, kTexture, {D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}, kNone, 0,
     L"使用できる２チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n",
     L"２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です"},
};

// Row 35's first two candidates follow the back buffer (ChooseFormats fills them in).
const FORMAT_ROW DrawableRows[] = {
    {35, kDrawable, {D3DFMT_UNKNOWN, D3DFMT_UNKNOWN, D3DFMT_X8R8G8B8}, kNone, 0,
     L"使用できる描画用 16bit カラーフォーマットがありませんでした\n", L"描画用 16bit カラーフォーマットは %s です"},
    {36, kDrawable, {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}, kNone, 0,
     L"使用できる描画用 32bit カラーフォーマットがありませんでした\n", L"描画用 32bit カラーフォーマットは %s です"},
    {37, kDrawable, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, kNone, 0,
     L"使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n",
     L"描画用アルファ付き 32bit カラーフォーマットは %s です"},
    {38, kDrawable, {D3DFMT_A16B16G16R16}, kNone, 0,
     L"使用できる描画用ABGR整数16ビット型カラーフォーマットがありませんでした\n",
     L"描画用 ABGR 整数 16 ビット型カラーフォーマットは %s です"},
    {39, kDrawable, {D3DFMT_A16B16G16R16F}, kNone, 0,
     L"使用できる描画用ABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n",
     L"描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です"},
    {40, kDrawable, {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}, kNone, 0,
     L"使用できる描画用ABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n",
     L"描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です"},
    {41, kDrawable, {D3DFMT_L8, D3DFMT_A8L8, D3DFMT_A8R8G8B8}, kNone, 0,
     L"使用できる描画用１チャンネル整数8ビット型カラーフォーマットがありませんでした\n",
     L"描画用１チャンネル整数 8 ビット型カラーフォーマットは %s です"},
    {42, kDrawable, {D3DFMT_L16, D3DFMT_G16R16, D3DFMT_A16B16G16R16}, kNone, 0,
     L"使用できる描画用１チャンネル整数16ビット型カラーフォーマットがありませんでした\n",
     L"描画用１チャンネル整数 16 ビット型カラーフォーマットは %s です"},
    {43, kDrawable, {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F}, kNone, 0,
     L"使用できる描画用１チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n",
     L"描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です"},
    {44, kDrawable, {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}, kNone, 0,
     L"使用できる描画用１チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n",
     L"描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です"},
    {45, kDrawable, {D3DFMT_A8L8, D3DFMT_A8R8G8B8}, kNone, 0,
     L"使用できる描画用２チャンネル整数8ビット型カラーフォーマットがありませんでした\n",
     L"描画用２チャンネル整数 8 ビット型カラーフォーマットは %s です"},
    {46, kDrawable, {D3DFMT_G16R16, D3DFMT_A16B16G16R16}, kNone, 0,
     L"使用できる描画用２チャンネル整数16ビット型カラーフォーマットがありませんでした\n",
     L"描画用２チャンネル整数 16 ビット型カラーフォーマットは %s です"},
    {47, kDrawable, {D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F}, kNone, 0,
     L"使用できる描画用２チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n",
     L"描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です"},
    {48, kDrawable, {D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}, kNone, 0,
     L"使用できる描画用２チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n",
     L"描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です"},
};

// The mask alpha texture is written by the CPU in one of these.
const D3DFORMAT MaskAlphaCandidates[] = {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4};

// Returns the first non-unknown candidate the check accepts. Returns D3DFMT_UNKNOWN when none is
// accepted or count is 0.
D3DFORMAT FirstUsable(D3D9FormatCheck check, DWORD usage, D3DRESOURCETYPE type, const D3DFORMAT *candidates,
                      int count)
{
    for (int i = 0; i < count; i++)
        if (candidates[i] != D3DFMT_UNKNOWN && check(usage, type, candidates[i]))
            return candidates[i];
    return D3DFMT_UNKNOWN;
}

// Fills one row; -1 when the row fails the set-up.
int ChooseRow(D3D9FormatCheck check, const FORMAT_ROW &row)
{
    // Scans all kMaxCandidates slots. Zero-filled padding is skipped inside FirstUsable.
    D3DFORMAT chosen = FirstUsable(check, row.Usage, D3DRTYPE_TEXTURE, row.Candidates, kMaxCandidates);
    if (chosen == D3DFMT_UNKNOWN) {
        if (row.FallbackIndex == kNone) {
            Log_AddUtf16(row.NoneMessage);
            D3D9TextureFormatTable[row.Index] = D3DFMT_UNKNOWN;
            // Only rows with FailWhenNone stop the set-up; others report success with an unknown
            // entry.
            return row.FailWhenNone ? -1 : 0;
        }
        // Copies the other entry as it stands at this moment, which is why row order matters.
        chosen = D3D9TextureFormatTable[row.FallbackIndex];
    }
    D3D9TextureFormatTable[row.Index] = chosen;
    Log_FormatUtf16(row.LogLine, NameOrEmpty(chosen));
    return 0;
}

// The 24-bit choice tries D24X8, then D32, then settles on D16. The 32-bit choice tries D32,
// D24X8, D16 and otherwise keeps its old value.
void ChooseDepthFormats(D3D9FormatCheck check)
{
    // Depth formats are asked for as surfaces with depth-stencil usage. With DeviceAccepts this
    // also requires a match against the back buffer.
    auto pick = [&](std::initializer_list<D3DFORMAT> candidates, D3DFORMAT otherwise) {
        for (const D3DFORMAT format : candidates)
            if (check(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, format))
                return format;
        return otherwise;
    };
    D3D9DepthFormat16 = D3DFMT_D16;
    Log_FormatUtf16(L"16bit Zバッファフォーマットは %s です", L"D3DFMT_D16");
    D3D9DepthFormat24 = pick({D3DFMT_D24X8, D3DFMT_D32}, D3DFMT_D16);
    Log_FormatUtf16(L"24bit Zバッファフォーマットは %s です", NameOrEmpty(D3D9DepthFormat24));
    D3D9DepthFormat32 = pick({D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D16}, D3D9DepthFormat32);
    Log_FormatUtf16(L"32bit Zバッファフォーマットは %s です", NameOrEmpty(D3D9DepthFormat32));
}

// The mask colour target must share the back-buffer format exactly; no other format is tried. The
// two mask results are logged independently and never fail the set-up.
void ChooseMaskFormats(D3D9FormatCheck check, D3DFORMAT backBufferFormat)
{
    D3D9MaskColorFormat = check(D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, backBufferFormat) ? backBufferFormat
                                                                                           : D3DFMT_UNKNOWN;
    if (D3D9MaskColorFormat != D3DFMT_UNKNOWN)
        Log_FormatUtf16(L"マスク用カラーフォーマットは %s です", NameOrEmpty(D3D9MaskColorFormat));
    else
        Log_AddUtf16(L"使用できるマスク用カラーフォーマットがありませんでした\n");
    D3D9MaskAlphaFormat = FirstUsable(check, D3DUSAGE_DYNAMIC, D3DRTYPE_TEXTURE, MaskAlphaCandidates,
                                      int(std::size(MaskAlphaCandidates)));
    if (D3D9MaskAlphaFormat != D3DFMT_UNKNOWN)
        Log_FormatUtf16(L"マスク用アルファフォーマットは %s です", NameOrEmpty(D3D9MaskAlphaFormat));
    else
        Log_AddUtf16(L"使用できるマスク用アルファフォーマットがありませんでした\n");
}

// The device's answer through the Direct3D object; depth formats must also match the back
// buffer.
int DeviceAccepts(DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format)
{
    // The chosen display's number is used as the adapter ordinal for both checks.
    const UINT adapter = UINT(Graphics_GetChosenDisplay());
    // Every check uses the hardware device type and the back-buffer format as the adapter format.
    // Any result other than D3D_OK counts as refused.
    if (D3D9Obj_CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, D3D9BackBufferFormat, usage, type, format) != D3D_OK)
        return 0;
    // Depth formats need a second check. It passes the back-buffer format as both the adapter
    // format and the render-target format.
    if (usage == D3DUSAGE_DEPTHSTENCIL)
        return D3D9Obj_CheckDepthStencilMatch(adapter, D3DDEVTYPE_HAL, D3D9BackBufferFormat, D3D9BackBufferFormat,
                                              format) == D3D_OK;
    return 1;
}

// Only writes the log; nothing here changes the chosen formats.
void LogCapabilities()
{
    const struct {
        D3DFORMAT Format;
        const wchar_t *Yes, *No;
    } fetches[] = {
        {D3DFMT_A8R8G8B8, L"A8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できます\n",
         L"A8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できません\n"},
        {D3DFMT_X8R8G8B8, L"X8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できます\n",
         L"X8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できません\n"},
        {D3DFMT_R5G6B5, L"R5G6B5 カラーフォーマットは頂点テクスチャフェッチに使用できます\n",
         L"R5G6B5 カラーフォーマットは頂点テクスチャフェッチに使用できません\n"},
        {D3DFMT_A1R5G5B5, L"A1R5G5B5 カラーフォーマットは頂点テクスチャフェッチに使用できます\n",
         L"A1R5G5B5 カラーフォーマットは頂点テクスチャフェッチに使用できません\n"},
        {D3DFMT_X1R5G5B5, L"X1R5G5B5 カラーフォーマットは頂点テクスチャフェッチに使用できます\n",
         L"X1R5G5B5 カラーフォーマットは頂点テクスチャフェッチに使用できません\n"},
    };
    // Each of the five formats is checked with D3DUSAGE_QUERY_VERTEXTEXTURE, and either its yes
    // line or its no line is logged.
    for (const auto &fetch : fetches)
        Log_AddUtf16(DeviceAccepts(D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_TEXTURE, fetch.Format) ? fetch.Yes
                                                                                                  : fetch.No);
    const D3DCAPS9 &caps = D3D9DeviceCaps;
    Log_FormatUtf16(L"一度に描画できるプリミティブの最大数:%d", int(caps.MaxPrimitiveCount));
    Log_FormatUtf16(L"対応している最大頂点インデックス:%d", int(caps.MaxVertexIndex));
    Log_FormatUtf16(L"同時にレンダリングできるバッファの数:%d", GraphicsScreenState.RenderTargetCount);
    Log_FormatUtf16(L"最大テクスチャサイズ　幅:%d 高さ:%d", int(caps.MaxTextureWidth), int(caps.MaxTextureHeight));
    Log_FormatUtf16(L"テクスチャステージテンポラリレジスタ：%s", D3D9TempRegisterUsable ? L"使用可" : L"使用不可");
    Log_FormatUtf16(L"減算合成のハードウェア対応：%s", D3D9BlendOpSupported ? L"ネイティブ" : L"エミュレート");
    // The low 16 bits hold the major version in the high byte and the minor in the low byte.
    // Shader model 3.0 is 0x0300 and is logged by %x as 300.
    const int deviceVertex = int(caps.VertexShaderVersion & 0xFFFF);
    // With D3D9HardwareShaders zero, the adapter's recorded version is logged first and the device
    // caps' version second. With it nonzero, only the device caps' version appears.
    if (D3D9HardwareShaders) {
        Log_FormatUtf16(L"ハードウェア頂点シェーダーバージョンコード：%x", deviceVertex);
        Log_AddUtf16(L"エミュレーション頂点シェーダーバージョンコード：エミュレーション無し\n");
    } else {
        Log_FormatUtf16(L"ハードウェア頂点シェーダーバージョンコード：%x", D3D9AdapterVertexShaderVersion);
        Log_FormatUtf16(L"エミュレーション頂点シェーダーバージョンコード：%x", deviceVertex);
    }
    Log_FormatUtf16(L"ピクセルシェーダーバージョンコード：%x", int(caps.PixelShaderVersion & 0xFFFF));
}

// Copies row by row because the two locks can have different pitches. rowBytes must fit within
// both pitches.
void CopyRows(const D3DLOCKED_RECT &from, const D3DLOCKED_RECT &to, int rows, int rowBytes)
{
    for (int y = 0; y < rows; y++)
        std::memcpy(static_cast<uint8_t *>(to.pBits) + size_t(y) * size_t(to.Pitch),
                    static_cast<const uint8_t *>(from.pBits) + size_t(y) * size_t(from.Pitch), size_t(rowBytes));
}

// Times reading an n x n square of the back buffer by locking it and by copying it through a
// temporary render target; -1 for a path that could not be taken.
void TimeBackBufferReads(int n, int64_t *direct, int64_t *copy)
{
    // Both paths read in the back-buffer format, so no conversion time is measured.
    const D3DFORMAT format = D3D9BackBufferFormat;
    const COLORFORMAT *colorFormat = Graphics_D3D9_FormatToColorData(format);
    // Falls back to 4 bytes per pixel when the format has no colour description. For example, n =
    // 256 with R5G6B5 gives 256 x 2 = 512 bytes per row.
    const int rowBytes = n * (colorFormat != nullptr ? colorFormat->BytesPerPixel : 4);
    const RECT rect = {0, 0, n, n};
    *direct = *copy = -1;
    IDirect3DSurface9 *target = nullptr, *staging = nullptr, *readBack = nullptr;
    D3DLOCKED_RECT targetBits = {};
    // One system-memory surface stays locked through both timings. Both paths then end with the
    // same write into it.
    if (D3D9Dev_CreateOffscreenPlainSurface(UINT(n), UINT(n), format, D3DPOOL_SYSTEMMEM, &target, nullptr) ==
            D3D_OK &&
        D3D9Surf_LockRect(target, &targetBits, &rect, D3DLOCK_READONLY) == D3D_OK) {
        // The direct timing covers locking, copying and unlocking the back buffer.
        uint64_t start = GetPerfCounterRaw();
        D3DLOCKED_RECT bits = {};
        // If the back buffer cannot be locked, both results stay -1 and the copy path is not
        // tried.
        if (D3D9Surf_LockRect(D3D9BackBufferSurface, &bits, &rect, D3DLOCK_READONLY) == D3D_OK) {
            CopyRows(bits, targetBits, n, rowBytes);
            D3D9Surf_UnlockRect(D3D9BackBufferSurface);
            *direct = int64_t(GetPerfCounterRaw() - start);

            // The copy timing includes creating both temporary surfaces, the stretch, the
            // read-back, the lock, the copy, and the releases below.
            start = GetPerfCounterRaw();
            if (D3D9Dev_CreateRenderTarget(UINT(n), UINT(n), format, D3DMULTISAMPLE_NONE, 0, FALSE, &staging,
                                           nullptr) == D3D_OK &&
                D3D9Dev_CreateOffscreenPlainSurface(UINT(n), UINT(n), format, D3DPOOL_SYSTEMMEM, &readBack,
                                                    nullptr) == D3D_OK &&
                D3D9Dev_StretchRect(D3D9BackBufferSurface, &rect, staging, &rect, D3DTEXF_NONE) == D3D_OK &&
                D3D9Dev_GetRenderTargetData(staging, readBack) == D3D_OK &&
                D3D9Surf_LockRect(readBack, &bits, nullptr, D3DLOCK_READONLY) == D3D_OK) {
                CopyRows(bits, targetBits, n, rowBytes);
                D3D9Surf_UnlockRect(readBack);
                // Releasing inside the timed block counts the release cost. Setting the pointers
                // to null afterwards keeps the cleanup loop from releasing them twice.
                ComObject_Release(staging);
                ComObject_Release(readBack);
                staging = readBack = nullptr;
                *copy = int64_t(GetPerfCounterRaw() - start);
            }
        }
        // Only reached when the target's lock succeeded.
        D3D9Surf_UnlockRect(target);
    }
    // Releases whatever a failed step left behind.
    for (IDirect3DSurface9 *surface : {target, staging, readBack})
        if (surface != nullptr)
            ComObject_Release(surface);
}

void ChooseBackBufferRead()
{
    // Cleared first, so every early return leaves the direct lock unused.
    UseBackBufferLock = 0;
    // A multisampled back buffer is never locked; the copy path is chosen without timing.
    if (GraphicsScreenState.MultiSampleType != 0) {
        Log_AddUtf16(L"フルシーンアンチエイリアスを使用する場合はバックバッファはロックできません\n");
        return;
    }
    // For example, a 1024x600 screen gives a 256 x 256 test square.
    const int n = Graphics_D3D9_LockTestSize(GraphicsScreenState.Width, GraphicsScreenState.Height);
    int64_t direct = -1, copy = -1;
    // The first passes warm both paths up; only the last one counts.
    for (int pass = 0; pass < 3; pass++)
        TimeBackBufferReads(n, &direct, &copy);
    // Each call resets both results to -1, so this sees only the last pass. One failed path rules
    // the lock out.
    if (direct < 0 || copy < 0) {
        Log_AddUtf16(L"バックバッファはロックできません\n");
        return;
    }
    // Counts are turned into nanoseconds and cut to int for the log.
    Log_FormatUtf16(L"バックバッファロック転送の時間:%dnsec  一時的な描画可能バッファを使用した転送の時間:%dnsec",
                    int(System_PerfCountToNanos(uint64_t(direct))), int(System_PerfCountToNanos(uint64_t(copy))));
    // Strictly less: a tie keeps the copy path.
    if (direct < copy) {
        UseBackBufferLock = 1;
        Log_AddUtf16(L"バックバッファロックを使用します\n");
    } else {
        Log_AddUtf16(L"バックバッファロックを使用しません\n");
    }
}

}  // namespace

// Returns null for any format not in FormatNames, D3DFMT_UNKNOWN included.
const wchar_t *Graphics_D3D9_FormatName(D3DFORMAT format)
{
    for (const FORMAT_NAME &entry : FormatNames)
        if (entry.Format == format)
            return entry.Name;
    return nullptr;
}

// The order of steps matters: colour rows first, because later aliases and fallbacks copy their
// entries. Returns -1 only when a colour row aborts; unknown entries elsewhere still return 0.
int Graphics_D3D9_ChooseFormats(D3D9FormatCheck check, D3DFORMAT backBufferFormat, int colorBits)
{
    D3DFORMAT *table = D3D9TextureFormatTable;
    for (int i = 0; i < kD3D9TextureFormatCount; i++)
        table[i] = D3DFMT_UNKNOWN;

    // Other back-buffer formats are logged by number with an empty name, but the set-up still goes
    // on.
    if (backBufferFormat == D3DFMT_X8R8G8B8 || backBufferFormat == D3DFMT_R5G6B5 ||
        backBufferFormat == D3DFMT_X1R5G5B5) {
        Log_FormatUtf16(L"画面のフォーマットは %s です", NameOrEmpty(backBufferFormat));
    } else {
        Log_FormatUtf16(L"バックバッファが対応していないフォーマット %d です", int(backBufferFormat));
        Log_FormatUtf16(L"画面のフォーマットは %s です", L"");
    }
    ChooseDepthFormats(check);

    for (const FORMAT_ROW &row : ColorRows)
        if (ChooseRow(check, row) < 0)
            return -1;
    const bool depth16 = colorBits == 16;
    // Only colorBits 16 takes the 16-bit rows; any other value, such as 24, takes the 32-bit rows
    // for entries 0-5.
    table[0] = table[1] = table[depth16 ? 6 : 7];
    table[2] = table[3] = table[depth16 ? 8 : 9];
    table[4] = table[5] = table[depth16 ? 10 : 11];
    for (const DXT_ROW &row : DxtRows) {
        // The block formats are checked with usage 0 as plain textures.
        const bool usable = check(kTexture, D3DRTYPE_TEXTURE, row.Format) != 0;
        table[row.Index] = usable ? row.Format : table[row.FallbackIndex];
        Log_FormatUtf16(row.LogLine, usable ? row.Usable : L"使えません");
    }
    // Entries 17 and 18 copy the alpha 32-bit entry.
    table[17] = table[18] = table[9];
    // The return value is ignored because these rows never set FailWhenNone.
    for (const FORMAT_ROW &row : ChannelRows)
        ChooseRow(check, row);

    // Works on a copy so the constant row is not changed. The back buffer's own 16-bit format goes
    // first: with an X1R5G5B5 back buffer the order is X1R5G5B5, R5G6B5, X8R8G8B8.
    FORMAT_ROW drawable16 = DrawableRows[0];
    const bool own565 = backBufferFormat == D3DFMT_R5G6B5;
    drawable16.Candidates[0] = own565 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
    drawable16.Candidates[1] = own565 ? D3DFMT_X1R5G5B5 : D3DFMT_R5G6B5;
    ChooseRow(check, drawable16);
    for (size_t i = 1; i < std::size(DrawableRows); i++)
        ChooseRow(check, DrawableRows[i]);
    // This tests for 32, while entries 0-5 test for 16. So colorBits 24 takes entries 35 and 10
    // here.
    table[49] = table[colorBits == 32 ? 36 : 35];
    table[50] = table[colorBits == 32 ? 11 : 10];

    // The mask formats come last and cannot change the return value.
    ChooseMaskFormats(check, backBufferFormat);
    return 0;
}

// Halves 256 until it fits both sides, stopping at 1. For example, 800x100 gives 64, and a zero
// side gives 1.
int Graphics_D3D9_LockTestSize(int width, int height)
{
    int n = 256;
    while (n > 1 && (n > width || n > height))
        n /= 2;
    return n;
}

// The second half of the device set-up: formats, capability log and back-buffer read choice.
int Graphics_D3D9_SetupFormats()
{
    // Only a successful description updates D3D9BackBufferFormat; otherwise the earlier value is
    // used.
    D3DSURFACE_DESC desc = {};
    if (D3D9BackBufferSurface != nullptr && D3D9Surf_GetDesc(D3D9BackBufferSurface, &desc) == D3D_OK)
        D3D9BackBufferFormat = desc.Format;
    // On failure, the capability log and the back-buffer timing are skipped.
    if (Graphics_D3D9_ChooseFormats(DeviceAccepts, D3D9BackBufferFormat, GraphicsScreenState.ColorBits) < 0)
        return -1;
    LogCapabilities();
    ChooseBackBufferRead();
    return 0;
}

const COLORFORMAT *Graphics_D3D9_FormatToColorData(D3DFORMAT format)
{
    // Rows with masks give a bit count and the red, green, blue and alpha masks, with the last
    // three values zero. Per-channel rows leave those zero and fill the last three values.
    static const DEVICE_FORMAT_ROW descriptions[] = {
        {D3DFMT_R8G8B8, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
        {D3DFMT_A8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, 0},
        {D3DFMT_X8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
        {D3DFMT_R5G6B5, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0},
        {D3DFMT_X1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0},
        {D3DFMT_A1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0, 0},
        {D3DFMT_A4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0, 0},
        {D3DFMT_R3G3B2, 8, 0xE0, 0x1C, 0x3, 0, 0, 0, 0},
        {D3DFMT_A8R3G3B2, 16, 0xE0, 0x1C, 0x3, 0xFF00, 0, 0, 0},
        {D3DFMT_X4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0, 0, 0, 0},
        {D3DFMT_A2B10G10R10, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 0, 0, 0},
        {D3DFMT_A8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0, 0},
        {D3DFMT_X8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0},
        {D3DFMT_A2R10G10B10, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 0, 0, 0},
        {D3DFMT_A16B16G16R16, 0, 0, 0, 0, 0, 4, 16, 0},
        {D3DFMT_A16B16G16R16F, 0, 0, 0, 0, 0, 4, 16, 1},
        {D3DFMT_A32B32G32R32F, 0, 0, 0, 0, 0, 4, 32, 1},
        {D3DFMT_L8, 0, 0, 0, 0, 0, 1, 8, 0},
        {D3DFMT_L16, 0, 0, 0, 0, 0, 1, 16, 0},
        {D3DFMT_R16F, 0, 0, 0, 0, 0, 1, 16, 1},
        {D3DFMT_R32F, 0, 0, 0, 0, 0, 1, 32, 1},
        {D3DFMT_A8L8, 0, 0, 0, 0, 0, 2, 8, 0},
        {D3DFMT_G16R16, 0, 0, 0, 0, 0, 2, 16, 0},
        {D3DFMT_G16R16F, 0, 0, 0, 0, 0, 2, 16, 1},
        {D3DFMT_G32R32F, 0, 0, 0, 0, 0, 2, 32, 1},
    };
    // Built once, on the first call, from the same descriptions array.
    static const DEVICE_FORMAT_TABLE<std::size(descriptions)> table(descriptions);
    // V8U8 data is laid out like A8L8: two 8-bit channels.
    if (format == D3DFMT_V8U8)
        format = D3DFMT_A8L8;
    // The lookup is keyed by the format's numeric value.
    return Graphics_FindDeviceFormat(descriptions, table.Records, std::size(descriptions), int(format));
}

}  // namespace Nimbal
