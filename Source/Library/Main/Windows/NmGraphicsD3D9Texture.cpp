// Direct3D 9 texture objects: the textures, surfaces, multisample and depth surfaces of the
// pieces of a graph's texture set, colour fills of render-target graphs, the default depth
// buffer, the objects of the system-memory pool entries, and their re-creation on a new device.
#include "NmGraphicsD3D9.h"
#include "NmGraphicsD3D9Shader.h"

#include "NmGraphics.h"
#include "NmGraphicsHelpers.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmModel.h"

#include <initializer_list>
#include <iterator>

namespace Nimbal {

// The default depth buffer, shared with the draw-target code, which binds and clears it.
// DepthBuffer_Create sets the width and height from the screen size and always sets Bits to 16.
IDirect3DSurface9 *D3D9DepthBufferSurface = nullptr;
int D3D9DepthBufferWidth = 0, D3D9DepthBufferHeight = 0, D3D9DepthBufferBits = 0;

namespace {

// The fixed list a set's explicit-format byte indexes (0: none).
const D3DFORMAT ExplicitFormats[] = {
    D3DFMT_UNKNOWN,  D3DFMT_R8G8B8,       D3DFMT_A8R8G8B8,      D3DFMT_X8R8G8B8,     D3DFMT_R5G6B5,
    D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,     D3DFMT_A4R4G4B4,      D3DFMT_R3G3B2,       D3DFMT_A8R3G3B2,
    D3DFMT_X4R4G4B4, D3DFMT_A2B10G10R10,  D3DFMT_G16R16,        D3DFMT_A8B8G8R8,     D3DFMT_X8B8G8R8,
    D3DFMT_A2R10G10B10, D3DFMT_A16B16G16R16, D3DFMT_R16F,       D3DFMT_G16R16F,      D3DFMT_A16B16G16R16F,
    D3DFMT_R32F,     D3DFMT_G32R32F,      D3DFMT_A32B32G32R32F,
};

// DepthFormat 1 gives the 24-bit format and 2 the 32-bit one. Any other value, 0 included, gives
// the 16-bit format.
D3DFORMAT DepthFormatOf(const GRAPH_TEXSET *set)
{
    return set->DepthFormat == 1 ? D3D9DepthFormat24 : set->DepthFormat == 2 ? D3D9DepthFormat32 : D3D9DepthFormat16;
}

// The multisample surface and, where needed, the depth surface of a drawable piece.
int CreateDrawableSurfaces(const GRAPH_TEXSET *set, const GRAPH_TEXPIECE &piece, GRAPH_TEXTURE_D3D9 *objects,
                           D3DFORMAT format, int async)
{
    // MultiSampleCount is cast straight to the Direct3D type, so a count of 0 is
    // D3DMULTISAMPLE_NONE.
    auto type = D3DMULTISAMPLE_TYPE(set->Format.MultiSampleCount);
    DWORD quality = set->Format.MultiSampleQuality;
    if (type != D3DMULTISAMPLE_NONE) {
        // Type and quality are passed by address so the check can change them, and the type is
        // tested again afterwards.
        D3D9Obj_CheckMultiSampleAsync(format, &type, &quality, 0, async);
        // An existing multisample surface is kept, so repeated calls create only what is missing.
        if (type != D3DMULTISAMPLE_NONE && objects->MultiSampleSurface == nullptr &&
            D3D9Dev_CreateRenderTargetAsync(UINT(piece.TexWidth), UINT(piece.TexHeight), format, type, quality, FALSE,
                                            &objects->MultiSampleSurface, nullptr, async) != D3D_OK) {
            objects->MultiSampleSurface = nullptr;
            Log_AddUtf16(L"書き込み専用サーフェスの作成に失敗しました\n");
            return -1;
        }
    }
    // A depth surface must match its target's multisampling: the default one does not when
    // the back buffer and the piece differ.
    const bool backMultiSampled = GraphicsScreenState.MultiSampleType != 0;
    const bool pieceMultiSampled = type != D3DMULTISAMPLE_NONE;
    // The depth surface is always released and then, if needed, recreated, so it follows the
    // current multisample choice.
    Graphics_D3D9_ReleaseAndClear(objects->DepthSurface, async);
    // Created when the back buffer and the piece differ in multisampling, or when the set asks for
    // its own depth surface. Example: a 4x multisampled back buffer with a non-multisampled piece
    // gets a depth surface with no multisampling.
    if (backMultiSampled != pieceMultiSampled || set->DepthSurface) {
        if (D3D9Dev_CreateDepthStencilSurfaceAsync(UINT(piece.TexWidth), UINT(piece.TexHeight), DepthFormatOf(set),
                                                   type, quality, FALSE, &objects->DepthSurface, nullptr,
                                                   async) != D3D_OK) {
            objects->DepthSurface = nullptr;
            Log_AddUtf16(L"書き込み専用マルチサンプル深度サーフェスの作成に失敗しました\n");
            return -1;
        }
    }
    return 0;
}

int CreateTextureAndSurfaces(const GRAPH_TEXSET *set, const GRAPH_TEXPIECE &piece, GRAPH_TEXTURE_D3D9 *objects,
                             D3DFORMAT format, int async)
{
    const bool drawable = set->Format.Drawable != 0;
    const UINT levels = UINT(Graphics_Image_PieceMipLevels(set, piece.TexWidth, piece.TexHeight));
    const DWORD usage = drawable ? D3DUSAGE_RENDERTARGET : 0;
    // The managed pool is used only for non-drawable sets that ask for it. Direct3D 9 render
    // targets must be in the default pool.
    const D3DPOOL pool = set->Format.Managed && !drawable ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
    // A cube map is one texture of edge TexWidth with six face surfaces taken at mip level 0.
    // TexHeight is not used.
    if (set->Format.CubeMap) {
        // Objects that already exist are kept and only missing ones are created, so a later call
        // can finish after a partial failure.
        if (objects->Texture == nullptr) {
            IDirect3DCubeTexture9 *cube = nullptr;
            if (D3D9Dev_CreateCubeTextureAsync(UINT(piece.TexWidth), levels, usage, format, pool, &cube, nullptr,
                                               async) != D3D_OK) {
                Log_AddUtf16(L"キューブマップテクスチャの作成に失敗しました\n");
                return -1;
            }
            objects->Texture = cube;
        }
        auto *cube = static_cast<IDirect3DCubeTexture9 *>(objects->Texture);
        for (int face = 0; face < 6; face++) {
            if (objects->Surfaces[face] == nullptr &&
                D3D9CubeTex_GetCubeMapSurfaceAsync(cube, D3DCUBEMAP_FACES(face), 0, &objects->Surfaces[face],
                                                   async) != D3D_OK) {
                objects->Surfaces[face] = nullptr;
                Log_AddUtf16(L"キューブテクスチャのサーフェスアドレスの取得に失敗しました\n");
                return -1;
            }
        }
        return 0;
    }
    if (objects->Texture == nullptr) {
        IDirect3DTexture9 *texture = nullptr;
        if (D3D9Dev_CreateTextureAsync(UINT(piece.TexWidth), UINT(piece.TexHeight), levels, usage, format, pool,
                                       &texture, nullptr, async) != D3D_OK) {
            Log_AddUtf16(L"テクスチャの作成に失敗しました\n");
            return -1;
        }
        objects->Texture = texture;
    }
    // A plain texture fills only Surfaces[0], with its top mip level.
    if (objects->Surfaces[0] == nullptr &&
        D3D9Tex_GetSurfaceLevelAsync(static_cast<IDirect3DTexture9 *>(objects->Texture), 0, &objects->Surfaces[0],
                                     async) != D3D_OK) {
        objects->Surfaces[0] = nullptr;
        Log_AddUtf16(L"テクスチャのサーフェスアドレスの取得に失敗しました\n");
        return -1;
    }
    return 0;
}

// The first failure of a run lists every entry of its pool.
void LogPoolEntries(const D3D9_SYSMEM_POOL *pool)
{
    Log_FormatUtf16(pool->IsTexturePool ? L"非管理テクスチャへのデータ転送用システムメモリ配置テクスチャの数：%d"
                                        : L"非管理テクスチャへのデータ転送用システムメモリ配置サーフェスの数：%d",
                    pool->Count);
    // Every slot up to kD3D9SysMemPoolSize is checked, but only valid entries are written.
    for (int i = 0; i < kD3D9SysMemPoolSize; i++) {
        const D3D9_SYSMEM_POOL_ENTRY &e = pool->Entries[i];
        if (!e.Valid)
            continue;
        if (pool->IsTexturePool)
            Log_FormatUtf16(L"No%d. UseFlag:%d UseCount:%d CubeMap:%d SizeX:%d SizeY:%d MipMapCount:%d Format:%d", i,
                            int(e.Lent), e.UseCount, int(e.CubeMap), int(e.Width), int(e.Height), int(e.MipLevels),
                            e.Format);
        else
            Log_FormatUtf16(L"No%d. UseFlag:%d UseCount:%d SizeX:%d SizeY:%d Format:%d", i, int(e.Lent), e.UseCount,
                            int(e.Width), int(e.Height), e.Format);
    }
}

void LogCreateFailure(const wchar_t *format, HRESULT hr, const D3D9_SYSMEM_POOL_ENTRY *entry)
{
    // The total is logged in bytes and in kilobytes, both truncated to int. Example: 2097152 bytes
    // gives 2048.
    const int64_t total = Memory_GetTotalSize();
    Log_FormatUtf16(format, unsigned(hr), int(entry->Width), int(entry->Height), entry->Format,
                    Memory_GetBlockCount(), int(total), int(total / 1024));
}

}  // namespace

GRAPH_TEXTURE_D3D9 *Graphics_D3D9_PieceObjects(const GRAPH_TEXPIECE *piece)
{
    // The piece's Texture pointer holds its Direct3D objects. It is not checked for null here.
    return static_cast<GRAPH_TEXTURE_D3D9 *>(piece->Texture);
}

D3DFORMAT Graphics_D3D9_TexSetFormat(const GRAPH_TEXSET *set)
{
    const int explicitFormat = set->Format.ExplicitFormat;
    // A non-zero explicit format takes precedence. The table has 23 entries, so index 23 or above
    // gives D3DFMT_UNKNOWN.
    if (explicitFormat != 0)
        return explicitFormat < int(std::size(ExplicitFormats)) ? ExplicitFormats[explicitFormat] : D3DFMT_UNKNOWN;
    // Without an explicit format, FormatIndex selects from D3D9TextureFormatTable, and an index
    // out of range gives D3DFMT_UNKNOWN.
    return set->FormatIndex >= 0 && set->FormatIndex < kD3D9TextureFormatCount
               ? D3D9TextureFormatTable[set->FormatIndex]
               : D3DFMT_UNKNOWN;
}

// A set that is not hardware returns 0 with nothing created. For each piece, a drawable non-cube
// set first gets its multisample and depth surfaces, then the texture and its surfaces. A drawable
// set's surfaces are then filled with colour 0. The first failure returns -1, and objects of
// earlier pieces stay.
int Graphics_Backend_CreateGraphTextures_D3D9(GRAPH_TEXSET *set, int async)
{
    if (!D3D9Dev_IsValid())
        return -1;
    if (!set->Format.Hardware)
        return 0;
    const D3DFORMAT format = Graphics_D3D9_TexSetFormat(set);
    if (format == D3DFMT_UNKNOWN) {
        Log_AddUtf16(L"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    // Nothing is managed on a 9Ex device: such textures would not survive its own rules.
    if (D3D9Objects.DeviceEx != nullptr)
        set->Format.Managed = 0;
    for (int i = 0; i < set->PieceCount; i++) {
        const GRAPH_TEXPIECE &piece = set->Pieces[i];
        GRAPH_TEXTURE_D3D9 *objects = Graphics_D3D9_PieceObjects(&piece);
        objects->ChannelCount = Graphics_Image_TexSetChannelCount(set);
        if (set->Format.Drawable && !set->Format.CubeMap &&
            CreateDrawableSurfaces(set, piece, objects, format, async) != 0)
            return -1;
        if (CreateTextureAndSurfaces(set, piece, objects, format, async) != 0)
            return -1;
        if (set->Format.Drawable) {
            for (IDirect3DSurface9 *surface : objects->Surfaces)
                if (surface != nullptr)
                    D3D9Dev_ColorFillAsync(surface, nullptr, 0, async);
            if (objects->MultiSampleSurface != nullptr)
                D3D9Dev_ColorFillAsync(objects->MultiSampleSurface, nullptr, 0, async);
        }
    }
    return 0;
}

// In each piece, face surfaces, the multisample surface and the depth surface are released before
// the texture they belong to. The set and its pieces themselves remain.
int Graphics_Backend_ReleaseGraphTextures_D3D9(GRAPH_TEXSET *set)
{
    if (!set->Format.Hardware)
        return 0;
    for (int i = 0; i < set->PieceCount; i++) {
        GRAPH_TEXTURE_D3D9 *objects = Graphics_D3D9_PieceObjects(&set->Pieces[i]);
        for (IDirect3DSurface9 *&surface : objects->Surfaces)
            Graphics_D3D9_ReleaseAndClear(surface, 0);
        Graphics_D3D9_ReleaseAndClear(objects->MultiSampleSurface, 0);
        Graphics_D3D9_ReleaseAndClear(objects->DepthSurface, 0);
        Graphics_D3D9_ReleaseAndClear(objects->Texture, 0);
    }
    return 0;
}

// Returns 2 when there is no set or it is not drawable, and -1 when the device is invalid. After a
// failed fill it keeps filling the other pieces, then returns -1; otherwise it returns 0.
int Graphics_Backend_FillGraphColor_D3D9(GRAPH_DATA *graph, int red, int green, int blue, int alpha, int async)
{
    if (!D3D9Dev_IsValid())
        return -1;
    const GRAPH_TEXSET *set = graph->TexSet;
    if (set == nullptr || !set->Format.Drawable)
        return 2;
    // The scene belongs to the main thread; a loader thread only has the batch drawn there.
    Graphics_Backend_FlushVertices_D3D9(async);
    if (!async) {
        NMD_FlushDeferredDraw();
        Graphics_D3D9_Scene_End();
    }
    // Each channel is masked to 8 bits and packed as ARGB. Example: red 255, green 128, blue 0 and
    // alpha 255 give 0xFFFF8000. A value of 256 wraps to 0.
    const D3DCOLOR color = D3DCOLOR(uint32_t(alpha & 0xFF) << 24 | uint32_t(red & 0xFF) << 16 |
                                    uint32_t(green & 0xFF) << 8 | uint32_t(blue & 0xFF));
    int result = 0;
    for (int i = 0; i < graph->DrawPieceCount; i++) {
        const GRAPH_DRAWPIECE &piece = graph->DrawPieces[i];
        const GRAPH_TEXTURE_D3D9 *objects = Graphics_D3D9_PieceObjects(piece.TexPiece);
        // The rectangle is the draw piece's area inside its texture piece.
        const RECT rect = {piece.SrcX, piece.SrcY, piece.SrcX + piece.Width, piece.SrcY + piece.Height};
        if (objects->Surfaces[0] != nullptr &&
            D3D9Dev_ColorFillAsync(objects->Surfaces[0], &rect, color, async) != D3D_OK)
            result = -1;
        // Drawing goes to the multisample surface, which is copied over the texture later.
        if (objects->MultiSampleSurface != nullptr &&
            D3D9Dev_ColorFillAsync(objects->MultiSampleSurface, &rect, color, async) != D3D_OK)
            result = -1;
    }
    return result;
}

int Graphics_Backend_CheckDepthBufferGraph_D3D9(int target, GRAPH_DATA *graph)
{
    (void)target;
    const GRAPH_TEXSET *set = graph != nullptr ? graph->TexSet : nullptr;
    if (set == nullptr || set->PieceCount < 1)
        return -1;
    // Only the first piece is checked: 0 when it has a depth surface, -1 otherwise.
    return Graphics_D3D9_PieceObjects(&set->Pieces[0])->DepthSurface != nullptr ? 0 : -1;
}

int Graphics_D3D9_DepthBuffer_Create()
{
    if (!D3D9Dev_IsValid())
        return -1;
    // Any old buffer is released before the new one is made at NextPow2 of the screen's width and
    // height.
    Graphics_D3D9_ReleaseAndClear(D3D9DepthBufferSurface, 0);
    Log_AddUtf16(L"Ｚバッファを作成します.... ");
    D3D9DepthBufferWidth = NextPow2(GraphicsScreenState.Width);
    D3D9DepthBufferHeight = NextPow2(GraphicsScreenState.Height);
    D3D9DepthBufferBits = 16;
    // Multisampled like the back buffer, so it can serve screen drawing. After creation it is
    // bound and cleared to depth 1.0. On failure the surface stays null.
    if (D3D9Dev_CreateDepthStencilSurface(UINT(D3D9DepthBufferWidth), UINT(D3D9DepthBufferHeight), D3D9DepthFormat16,
                                          D3DMULTISAMPLE_TYPE(GraphicsScreenState.MultiSampleType),
                                          DWORD(GraphicsScreenState.MultiSampleQuality), TRUE, &D3D9DepthBufferSurface,
                                          nullptr) != D3D_OK) {
        D3D9DepthBufferSurface = nullptr;
        Log_AddUtf16(L"Ｚバッファの作成に失敗しました\n");
        return -1;
    }
    D3D9Dev_SetDepthStencilSurface(D3D9DepthBufferSurface);
    D3D9Dev_Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    Log_AddUtf16(L"成功\n");
    return 0;
}

int Graphics_D3D9_SysMemSurface_Create(D3D9_SYSMEM_POOL_ENTRY *entry)
{
    // One flag per function, so each of the two creators gives its longer failure log only once
    // per run.
    static int failedBefore = 0;
    IDirect3DSurface9 *surface = nullptr;
    const HRESULT hr = D3D9Dev_CreateOffscreenPlainSurface(UINT(entry->Width), UINT(entry->Height),
                                                           D3DFORMAT(entry->Format), D3DPOOL_SYSTEMMEM, &surface,
                                                           nullptr);
    if (hr != D3D_OK || surface == nullptr) {
        LogCreateFailure(L"メモリサーフェスの作成に失敗しました PosNo.1  エラーコード:0x%08x SizeX:%d SizeY:%d "
                         L"Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)",
                         hr, entry);
        // The first failure logs a second line and every valid pool entry. Later failures log one
        // line only.
        if (!failedBefore) {
            failedBefore = 1;
            LogCreateFailure(L"メモリサーフェスの作成に失敗しました PosNo.2  エラーコード:0x%08x SizeX:%d SizeY:%d "
                             L"Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)",
                             hr, entry);
            LogPoolEntries(&D3D9SysMemSurfacePool);
        }
        return -1;
    }
    // Object is set only on success. A failure leaves entry->Object as it was.
    entry->Object = surface;
    return 0;
}

int Graphics_D3D9_SysMemTexture_Create(D3D9_SYSMEM_POOL_ENTRY *entry)
{
    static int failedBefore = 0;
    // A MipLevels of 0 or 1 both give a single level.
    const UINT levels = UINT(entry->MipLevels > 1 ? entry->MipLevels : 1);
    const D3DFORMAT format = D3DFORMAT(entry->Format);
    HRESULT hr;
    IUnknown *object = nullptr;
    // Cube textures use Width as the edge length, and Height is not used.
    if (entry->CubeMap) {
        IDirect3DCubeTexture9 *cube = nullptr;
        hr = D3D9Dev_CreateCubeTexture(UINT(entry->Width), levels, D3DUSAGE_DYNAMIC, format, D3DPOOL_SYSTEMMEM, &cube,
                                       nullptr);
        object = cube;
    } else {
        IDirect3DTexture9 *texture = nullptr;
        hr = D3D9Dev_CreateTexture(UINT(entry->Width), UINT(entry->Height), levels, D3DUSAGE_DYNAMIC, format,
                                   D3DPOOL_SYSTEMMEM, &texture, nullptr);
        object = texture;
    }
    if (hr != D3D_OK || object == nullptr) {
        const wchar_t *line = entry->CubeMap
                                  ? L"メモリキューブマップテクスチャの作成に失敗しました  エラーコード:0x%08x SizeX:%d "
                                    L"SizeY:%d Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)"
                                  : L"メモリテクスチャの作成に失敗しました  エラーコード:0x%08x SizeX:%d SizeY:%d "
                                    L"Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)";
        LogCreateFailure(line, hr, entry);
        if (!failedBefore) {
            failedBefore = 1;
            LogCreateFailure(line, hr, entry);
            LogPoolEntries(&D3D9SysMemTexturePool);
        }
        return -1;
    }
    entry->Object = object;
    return 0;
}

// Rebuilds device objects. Pool entries that are still valid but have no object are created again
// through the pool ops. Then every live graph, shadow map and shader handle is recreated, followed
// by the buffer handles. Returns 0 whatever the individual results.
int Graphics_D3D9_RecreateDeviceObjects()
{
    for (D3D9_SYSMEM_POOL *pool : {&D3D9SysMemTexturePool, &D3D9SysMemSurfacePool})
        for (D3D9_SYSMEM_POOL_ENTRY &entry : pool->Entries)
            if (entry.Valid && entry.Object == nullptr)
                Graphics_D3D9_SysMemPoolOps->Create(pool, &entry);
    Graphics_D3D9_ForEachLiveHandle(HANDLE_TYPE_GRAPH, [](HANDLE_HEADER *data) {
        GRAPH_TEXSET *set = reinterpret_cast<GRAPH_DATA *>(data)->TexSet;
        // Graph sets are recreated with async 0. A handle whose graph has no texture set is
        // skipped.
        if (set != nullptr)
            Graphics_Backend_CreateGraphTextures_Win(set, 0);
    });
    Graphics_D3D9_ForEachLiveHandle(HANDLE_TYPE_SHADOWMAP, [](HANDLE_HEADER *data) {
        Graphics_D3D9_ShadowMap_CreateObjects(reinterpret_cast<SHADOWMAP_DATA *>(data), 0);
    });
    Graphics_D3D9_ForEachLiveHandle(HANDLE_TYPE_SHADER, [](HANDLE_HEADER *data) {
        Graphics_D3D9_Shader_RecreateObject(reinterpret_cast<SHADER_DATA *>(data));
    });
    Graphics_D3D9_BufferHandles_Recreate();
    return 0;
}

}  // namespace Nimbal
