// Direct3D 11 built-in shaders: the five packs built into the program (base64 texts of LZ-coded
// data, decoded in place once and expanded when needed), the code tables that index them, the
// light-combination tables, and the shader objects made from the base pack at start-up.
#include "NmGraphicsD3D11.h"
#include "NmImageFilter.h"

#include "NmArchiveCodec.h"
#include "NmCRuntime.h"
#include "NmGraphics.h"
#include "NmGraphicsD3D9Shader.h"
#include "NmLog.h"
#include "NmMemory.h"

#include <cwchar>

namespace Nimbal {

// Made by the build; writable, as they are decoded in place.
extern char D3D11BasePackText[];
extern char D3D11RgbaMixPackText[];
extern char D3D11FilterPackText[];
extern char D3D11Pack3DText[];
extern char D3D11ModelPackText[];

// D3D11Shaders holds the device objects, and D3D11ShaderPacks holds the expanded images with their
// code tables.
GRAPHICS_D3D11_SHADERS D3D11Shaders;
GRAPHICS_D3D11_SHADERPACKS D3D11ShaderPacks;
CRIT_SECTION D3D11ShaderPackLock;
// Sizes 4^6, 4^3 and 3^3 match the base-4 and base-3 indexes built in
// Graphics_D3D11_Shader_Choose3D.
uint16_t D3D11LightCombo6[4096];
uint16_t D3D11LightCombo3[64];
uint16_t D3D11LightKindCombo3[27];

namespace {

// A pack's text and, once decoded in place, the length of its coded bytes (-1 before).
struct PACK_TEXT
{
    // Decoding writes the coded bytes over this text, so it can be decoded only once.
    char *Text;
    int64_t CodedBytes;
};
// -1 marks each pack as not yet decoded.
PACK_TEXT BaseText = {D3D11BasePackText, -1};
PACK_TEXT RgbaMixText = {D3D11RgbaMixPackText, -1};
PACK_TEXT FilterText = {D3D11FilterPackText, -1};
PACK_TEXT Pack3DText = {D3D11Pack3DText, -1};
PACK_TEXT ModelText = {D3D11ModelPackText, -1};

// The lock is initialised through a function-local static, which C++ runs once even when several
// threads make the first call together.
CRIT_SECTION *PackLock()
{
    static const bool ready = (CritSection_Init(&D3D11ShaderPackLock), true);
    (void)ready;
    return &D3D11ShaderPackLock;
}

// The expanded bytes of a pack in a new allocation, or null.
void *Expand(PACK_TEXT &text, int64_t *size, bool zeroed)
{
    // The base64 text is decoded into itself only on the first call. Later calls reuse CodedBytes.
    if (text.CodedBytes < 0)
        text.CodedBytes = text.Text[0] != 0 ? Archive_DecodeBase64(text.Text, text.Text) : 0;
    *size = text.CodedBytes > 0 ? Archive_DecodeLZ(text.Text, nullptr, uint64_t(text.CodedBytes)) : -1;
    if (*size <= 0 || *size > INT32_MAX)
        return nullptr;
    void *data = zeroed ? NM_CALLOC(uint64_t(*size)) : NM_ALLOC(uint64_t(*size));
    // The second pass must produce exactly the measured size, or the buffer is freed and null is
    // returned. A failed allocation also returns null.
    if (data != nullptr && Archive_DecodeLZ(text.Text, data, uint64_t(text.CodedBytes)) != *size) {
        NM_FREE(data);
        return nullptr;
    }
    return data;
}

// On any failure the image is freed and set to null, so callers see either both image and refs
// ready or no image.
bool ExpandIndexed(PACK_TEXT &text, void **image, int entries, SHADER_CODE_REF *refs, bool zeroed)
{
    int64_t size = 0;
    *image = Expand(text, &size, zeroed);
    if (*image != nullptr && Graphics_D3D11_IndexShaderPack(*image, size, entries, refs))
        return true;
    NM_FREE(*image);
    *image = nullptr;
    return false;
}

// The 3D and model packs: expanded once, under the lock, by whichever caller comes first.
int SetupLocked(int32_t &ready, PACK_TEXT &text, void *&image, int entries, SHADER_CODE_REF *refs)
{
    // The first check skips the lock once the pack is ready. The check under the lock makes sure
    // only one caller expands the pack.
    if (ready)
        return 1;
    NM_LOCK(PackLock());
    if (!ready && ExpandIndexed(text, &image, entries, refs, true))
        ready = 1;
    NM_UNLOCK(PackLock());
    return ready ? 1 : 0;
}

void FreeImage(void *&image)
{
    NM_FREE(image);
    image = nullptr;
}

template <typename T>
void ReleaseObjects(T **objects, int count, ULONG (*release)(T *))
{
    for (int i = 0; i < count; i++)
        D3D11_ReleaseAndClear(objects[i], release);
}

// The pack objects, each released with the typed release of its table's kind.
void ReleasePackTables(IUnknown **objects, const int *counts, const bool *isVertex, int tables)
{
    for (int t = 0; t < tables; objects += counts[t], t++)
        for (int i = 0; i < counts[t]; i++) {
            if (objects[i] == nullptr)
                continue;
            if (isVertex[t])
                D3D11_ReleaseVertexShader(static_cast<ID3D11VertexShader *>(objects[i]));
            else
                D3D11_ReleasePixelShader(static_cast<ID3D11PixelShader *>(objects[i]));
            objects[i] = nullptr;
        }
}

}  // namespace

// Each table numbers every sequence of the given length over the given alphabet. The numbers are
// produced as int16_t and then stored as uint16_t.
void Graphics_D3D11_BuildLightCombinations()
{
    int16_t six[4096] = {}, three[64] = {}, kinds[27] = {};
    Graphics_NumberLightSequences(6, 4, six);
    Graphics_NumberLightSequences(3, 4, three);
    Graphics_NumberLightSequences(3, 3, kinds);
    for (int i = 0; i < 4096; i++)
        D3D11LightCombo6[i] = uint16_t(six[i]);
    for (int i = 0; i < 64; i++)
        D3D11LightCombo3[i] = uint16_t(three[i]);
    for (int i = 0; i < 27; i++)
        D3D11LightKindCombo3[i] = uint16_t(kinds[i]);
}

// Returns 1 at once if the base set is ready. Otherwise it expands and indexes the base and
// RGBA-mix packs, expands the filter pack and opens it as an archive. Any failure frees all three
// images and returns 0.
int Graphics_D3D11_ShaderPack_SetupBase()
{
    GRAPHICS_D3D11_SHADERPACKS &p = D3D11ShaderPacks;
    if (p.BaseReady)
        return 1;
    Graphics_D3D11_BuildLightCombinations();
    // Nulling the images first means the failure path frees only what this call allocated.
    p.BaseImage = p.RgbaMixImage = p.FilterImage = nullptr;
    int64_t filterSize = 0;
    // The && chain stops at the first failure, so later packs aren't expanded.
    bool ok = ExpandIndexed(BaseText, &p.BaseImage, kD3D11BasePackEntries, p.Base, false) &&
              ExpandIndexed(RgbaMixText, &p.RgbaMixImage, kD3D11RgbaMixPackEntries, p.RgbaMix, false) &&
              (p.FilterImage = Expand(FilterText, &filterSize, false)) != nullptr;
    if (ok) {
        Archive_Initialize(&p.FilterArchive);
        // Success needs both a zero result and OpenRefused clear. On failure the archive is
        // re-initialised before its memory is freed.
        ok = Archive_OpenFromMemory(&p.FilterArchive, p.FilterImage, int32_t(filterSize), 0, 0, nullptr, nullptr) == 0 &&
             !p.FilterArchive.OpenRefused;
        if (!ok)
            Archive_Initialize(&p.FilterArchive);
    }
    if (!ok) {
        FreeImage(p.BaseImage);
        FreeImage(p.RgbaMixImage);
        FreeImage(p.FilterImage);
        return 0;
    }
    p.BaseReady = 1;
    return 1;
}

// Always returns 1. The archive is terminated before the filter image it was opened from is freed.
int Graphics_D3D11_ShaderPack_ReleaseBase()
{
    GRAPHICS_D3D11_SHADERPACKS &p = D3D11ShaderPacks;
    if (p.BaseReady) {
        FreeImage(p.BaseImage);
        Archive_Terminate(&p.FilterArchive);
        FreeImage(p.RgbaMixImage);
        FreeImage(p.FilterImage);
        p.BaseReady = 0;
    }
    return 1;
}

int Graphics_D3D11_ShaderPack_Setup3D()
{
    GRAPHICS_D3D11_SHADERPACKS &p = D3D11ShaderPacks;
    return SetupLocked(p.Pack3DReady, Pack3DText, p.Pack3DImage, kD3D11Pack3DEntries, p.Pack3D);
}

int Graphics_D3D11_ShaderPack_SetupModel()
{
    GRAPHICS_D3D11_SHADERPACKS &p = D3D11ShaderPacks;
    return SetupLocked(p.ModelReady, ModelText, p.ModelImage, kD3D11ModelPackEntries, p.Model);
}

// Freeing under the lock keeps a concurrent SetupLocked from seeing a half-released pack. The
// cleared flags make the next setup expand the pack again.
void Graphics_D3D11_ShaderPack_Release3DAndModel()
{
    GRAPHICS_D3D11_SHADERPACKS &p = D3D11ShaderPacks;
    NM_LOCK(PackLock());
    FreeImage(p.Pack3DImage);
    FreeImage(p.ModelImage);
    p.Pack3DReady = p.ModelReady = 0;
    NM_UNLOCK(PackLock());
}

// Returns 0, or -(i+1) for the first index i that fails. Objects made before i stay created.
int Graphics_D3D11_CreateVertexShaders(const SHADER_CODE_REF *codes, ID3D11VertexShader **shaders, int count)
{
    for (int i = 0; i < count; i++)
        if (D3D11Dev_CreateVertexShader(codes[i].Code, SIZE_T(codes[i].Size), nullptr, &shaders[i]) != S_OK)
            return -(i + 1);
    return 0;
}

int Graphics_D3D11_CreatePixelShaders(const SHADER_CODE_REF *codes, ID3D11PixelShader **shaders, int count)
{
    for (int i = 0; i < count; i++)
        if (D3D11Dev_CreatePixelShader(codes[i].Code, SIZE_T(codes[i].Size), nullptr, &shaders[i]) != S_OK)
            return -(i + 1);
    return 0;
}

// ProgrammableShaderUse is cleared even with no device. The counts match the tables of
// Graphics_D3D11_Shaders_Create, and the eight 3D tables match the eight starts in the 3D pack.
int Graphics_D3D11_Shaders_Release()
{
    ProgrammableShaderUse = 0;
    if (!D3D11Dev_IsValid())
        return -1;
    GRAPHICS_D3D11_SHADERS &s = D3D11Shaders;
    // Nothing may stay bound to an object about to go.
    D3D11Ctx_VSSetShader(nullptr, nullptr, 0);
    D3D11Ctx_IASetInputLayout(nullptr);
    D3D11Ctx_PSSetShader(nullptr, nullptr, 0);
    D3D11StateChanged = 1;
    ReleaseObjects(s.StandardVS, 8, &D3D11_ReleaseVertexShader);
    ReleaseObjects(s.UntexturedPS, 14, &D3D11_ReleasePixelShader);
    ReleaseObjects(s.TexturedPS, 224, &D3D11_ReleasePixelShader);
    ReleaseObjects(&s.MaskPS, 1, &D3D11_ReleasePixelShader);
    ReleaseObjects(&s.InvertedMaskPS, 1, &D3D11_ReleasePixelShader);
    ReleaseObjects(s.MaskChannelPS, 4, &D3D11_ReleasePixelShader);
    ReleaseObjects(s.InvertedMaskChannelPS, 4, &D3D11_ReleasePixelShader);
    ReleaseObjects(&s.CopyVS, 1, &D3D11_ReleaseVertexShader);
    ReleaseObjects(&s.Copy8VS, 1, &D3D11_ReleaseVertexShader);
    ReleaseObjects(&s.CopyPS, 1, &D3D11_ReleasePixelShader);
    ReleasePackTables(s.Pack3D, kD3D11Pack3DTableCounts, kD3D11Pack3DTableIsVertex, 8);
    ReleasePackTables(s.ModelPack, kD3D11ModelPackTableCounts, kD3D11ModelPackTableIsVertex, 18);
    return 0;
}

// Releases existing objects first, then creates each base-pack table in order. On the first
// failure it logs that table's message with the failing index, marks shaders unusable and returns
// -1, leaving objects already created until the next release.
int Graphics_D3D11_Shaders_Create()
{
    GRAPHICS_D3D11_SHADERS &s = D3D11Shaders;
    const SHADER_CODE_REF *base = D3D11ShaderPacks.Base;
    Graphics_D3D11_Shaders_Release();
    Log_AddUtf16(L"シェーダーコード関係の初期化.... ");
    GraphicsScreenState.ShadersUsable = 1;
    if (!Graphics_D3D11_ShaderPack_SetupBase()) {
        Log_AddUtf16(L"シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
        GraphicsScreenState.ShadersUsable = 0;
        return -1;
    }
    // Each table in pack order: its first entry, the objects, their count and the message.
    struct TABLE
    {
        int First;
        ID3D11VertexShader **Vertex;
        ID3D11PixelShader **Pixel;
        int Count;
        const wchar_t *Failure;
    };
    const wchar_t *mask = L"マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n";
    const wchar_t *invertedMask = L"反転効果マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n";
    const TABLE tables[] = {
        {D3D11_BASE_STANDARD_VS, s.StandardVS, nullptr, 8,
         L"標準描画用の複雑な処理を行わない頂点シェーダーオブジェクト No.%d の作成に失敗しました\n"},
        {D3D11_BASE_UNTEXTURED_PS, nullptr, s.UntexturedPS, 14,
         L"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャなし ) No.%d の作成に失敗しました\n"},
        {D3D11_BASE_TEXTURED_PS, nullptr, s.TexturedPS, 224,
         L"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャあり ) No.%d の作成に失敗しました\n"},
        {D3D11_BASE_MASK_PS, nullptr, &s.MaskPS, 1, mask},
        {D3D11_BASE_INVERTED_MASK_PS, nullptr, &s.InvertedMaskPS, 1, invertedMask},
        {D3D11_BASE_MASK_CHANNEL_PS, nullptr, s.MaskChannelPS, 4, mask},
        {D3D11_BASE_INVERTED_MASK_CHANNEL_PS, nullptr, s.InvertedMaskChannelPS, 4, invertedMask},
        {D3D11_BASE_COPY_VS, &s.CopyVS, nullptr, 1, L"単純転送用の頂点シェーダーオブジェクト No.%d の作成に失敗しました\n"},
        {D3D11_BASE_COPY8_VS, &s.Copy8VS, nullptr, 1,
         L"テクスチャ座標8個の単純転送用の頂点シェーダーオブジェクト No.%d の作成に失敗しました\n"},
        {D3D11_BASE_COPY_PS, nullptr, &s.CopyPS, 1, L"単純転送用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n"},
    };
    for (const TABLE &t : tables) {
        const int result = t.Vertex != nullptr ? Graphics_D3D11_CreateVertexShaders(base + t.First, t.Vertex, t.Count)
                                               : Graphics_D3D11_CreatePixelShaders(base + t.First, t.Pixel, t.Count);
        if (result < 0) {
            // The table's message carries its own line end, which Log_FormatUtf16 would double.
            wchar_t line[160];
            // The index is recovered from the result, so a result of -3 is logged as No.2.
            std::swprintf(line, sizeof line / sizeof line[0], t.Failure, -result - 1);
            Log_AddUtf16(line);
            GraphicsScreenState.ShadersUsable = 0;
            return -1;
        }
    }
    // Image filters and blends run their passes on this device from now on.
    ProgrammableShaderUse = 1;
    Log_AddUtf16(L"成功\n");
    return 0;
}

}  // namespace Nimbal
