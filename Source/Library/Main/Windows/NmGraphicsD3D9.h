// Direct3D 9 renderer: the device and its fall-backs, the choice of every format, the staging
// pools, graph textures and image upload, the shader-constant store and presentation. It
// fills the Direct3D 9 side of the renderer interface; every device call goes through the
// call layer of NmGraphicsD3D9Call.h.
#pragma once

#include "NmGraphicsBackend.h"
#include "NmGraphicsD3D9Call.h"
#include "NmHandle.h"

#include <d3d9.h>
#include <ddraw.h>

#include <cstdint>

namespace Nimbal {

struct COLORFORMAT;
struct BASEIMG;

// Filled by the renderer; entries it does not provide stay null and give the interface's
// no-renderer results.
extern const GRAPHICS_BACKEND_TABLE Graphics_D3D9_BackendTable;

// ---- Device ---------------------------------------------------------------------------------

struct D3D9_DEVICE_OBJECTS
{
    HMODULE Module;                         // d3d9.dll
    IDirect3D9 *Direct3D;                   // the 9Ex object itself when that exists
    IDirect3D9Ex *Direct3DEx;
    IDirect3DDevice9 *Device;               // the 9Ex device itself when that exists
    IDirect3DDevice9Ex *DeviceEx;
    IDirect3DSwapChain9 *SwapChain;         // swap chain 0, which frames are presented through
    IDirectDraw7 *DirectDraw;               // only for vertical-blank waits
    int64_t VBlankInterval;                 // performance-counter ticks, -1 until measured
    int64_t LastVBlankTime;
    int32_t DisableD3D9Ex;                  // 1: the plain object and device even where 9Ex exists
    IDirect3DVolumeTexture9 *FullBrightnessVolume;
};
extern D3D9_DEVICE_OBJECTS D3D9Objects;

struct D3D9_SHADER_MODEL
{
    int VertexShader20, PixelShader20;
    int VertexShader30, PixelShader30;      // both cleared unless both are set
};

// Read from the device after every creation.
extern D3DCAPS9 D3D9DeviceCaps;
// 1 when the adapter offers vertex and pixel shaders 2.0: mixed vertex processing is tried
// first. Cleared before the software vertex processing attempt.
extern int D3D9HardwareShaders;
extern int D3D9AdapterVertexShaderVersion;   // for the capability log
extern D3D9_SHADER_MODEL D3D9ShaderModel;
extern int D3D9MaxTextureBlendStages;
extern int D3D9TempRegisterUsable;           // D3DPMISCCAPS_TSSARGTEMP
extern int D3D9BlendOpSupported;             // D3DPMISCCAPS_BLENDOP
extern IDirect3DSurface9 *D3D9BackBufferSurface;
// Added to the start and the end of every span of a filled circle.
extern float D3D9CircleOffsetX;
extern float D3D9CircleSpanEndOffset;
// Whether image filters may draw straight into their target; while it is 0 they use a work
// target. The first set-up phase clears it with the circle offsets and nothing sets it.
extern int D3D9FilterDirectTarget;

int Graphics_Backend_InitPhase0_D3D9();
int Graphics_Backend_InitPhase1_D3D9();
void Graphics_Backend_ReleaseDevice_D3D9();
int Graphics_Backend_Terminate_D3D9();
int Graphics_Backend_IsDeviceValid_D3D9();
int Graphics_D3D9_Initialize();
int Graphics_D3D9_SetUseEx(int flag);
int Graphics_D3D9_ReleaseAllObjects();
int Graphics_D3D9_Terminate();
int D3D9_LoadDll();
int D3D9_FreeDll();
int D3D9Obj_Create();
int D3D9Obj_Release();
// 0; -1 when no device could be made; -2 when the 9Ex device was refused (DisableD3D9Ex is 1).
int D3D9Dev_Create();
int D3D9Dev_Release();
int Graphics_D3D9_CreateDeviceAndFormats();

// Calls visit with the data of every live handle of a type, each after its pending
// asynchronous load has finished.
template <typename Visit>
void Graphics_D3D9_ForEachLiveHandle(int type, Visit visit)
{
    HANDLE_TYPE_BLOCK &block = HandleTypeTable[type];
    if (!block.Initialised || block.LiveCount == 0)
        return;
    for (int index = block.LowestIndex; index <= block.HighestIndex && index < block.MaxCount; index++) {
        HANDLE_HEADER *data = block.Slots[index];
        if (data == nullptr)
            continue;
        const int handle = data->Handle;
        Handle_WaitASyncLoad(handle);
        data = Handle_Lookup(block, handle);
        if (data != nullptr)
            visit(data);
    }
}

// The colour of the same hue and saturation at full brightness; black and greys give white.
int ConvertRGBToFullBrightness(int red, int green, int blue, uint8_t *outRed, uint8_t *outGreen,
                               uint8_t *outBlue);

// The circle calibration: probe draws a filled circle with the given span offset and reads
// the pixels (5, 16) and (26, 16). Returns the offset to use (-0.5, -0.1 or 0).
using D3D9CircleProbe = void (*)(float offset, uint32_t *left, uint32_t *right);
float Graphics_D3D9_CalibrateCircleOffset(D3D9CircleProbe probe);

// ---- Formats --------------------------------------------------------------------------------

constexpr int kD3D9TextureFormatCount = 51;

extern D3DFORMAT D3D9BackBufferFormat;
extern D3DFORMAT D3D9DepthFormat16, D3D9DepthFormat24, D3D9DepthFormat32;
// The device format of each texture format index of the front end; D3DFMT_UNKNOWN (0) when
// the device has none.
extern D3DFORMAT D3D9TextureFormatTable[kD3D9TextureFormatCount];
// The formats the mask screen is made in: its colour texture (a render target in the back
// buffer's format) and its alpha texture (written by the CPU); 0 when the device has none.
extern D3DFORMAT D3D9MaskColorFormat, D3D9MaskAlphaFormat;
// 1: the target lock reads the back buffer by locking it; 0: through a temporary target.
extern int UseBackBufferLock;

// Whether the device accepts a format for a use (usage and resource type as for
// CheckDeviceFormat; depth formats also have to match the back buffer).
using D3D9FormatCheck = int (*)(DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format);
// Chooses and logs the depth formats, the texture table, the drawable rows and the mask
// formats for a back buffer of backBufferFormat on a screen of colorBits. -1 when one of the
// required colour rows has no usable format.
int Graphics_D3D9_ChooseFormats(D3D9FormatCheck check, D3DFORMAT backBufferFormat, int colorBits);
// The test size of the back-buffer lock timing: 256 halved while above either side.
int Graphics_D3D9_LockTestSize(int width, int height);
// The engine colour format of a device format, null for formats without one.
const COLORFORMAT *Graphics_D3D9_FormatToColorData(D3DFORMAT format);
// "D3DFMT_A8R8G8B8" and the like; null for formats without a name here.
const wchar_t *Graphics_D3D9_FormatName(D3DFORMAT format);

// ---- System-memory pools --------------------------------------------------------------------

constexpr int kD3D9SysMemPoolSize = 2048;
constexpr int kD3D9SysMemPoolPerKey = 16;
constexpr int kD3D9SysMemIdleMs = 2000;

struct D3D9_SYSMEM_POOL_ENTRY
{
    uint8_t Valid;
    uint8_t Lent;
    uint8_t CubeMap;                // texture pool only
    uint8_t MipLevels;              // texture pool only
    int16_t Width;
    int16_t Height;
    int32_t Format;
    int32_t UseCount;               // times lent since the object was made
    int32_t ReleaseTime;            // milliseconds of the last give-back
    IUnknown *Object;               // IDirect3DSurface9, IDirect3DTexture9 or IDirect3DCubeTexture9
};

struct D3D9_SYSMEM_POOL
{
    int Count;                      // entries with Valid 1
    int IsTexturePool;
    D3D9_SYSMEM_POOL_ENTRY Entries[kD3D9SysMemPoolSize];
};
extern D3D9_SYSMEM_POOL D3D9SysMemSurfacePool;
extern D3D9_SYSMEM_POOL D3D9SysMemTexturePool;

// What a pool does with the objects of its entries and how it tells time; the device's by
// default. Create fills entry->Object from the entry's key: 0 or -1.
struct D3D9_SYSMEM_POOL_OPS
{
    int (*Create)(D3D9_SYSMEM_POOL *pool, D3D9_SYSMEM_POOL_ENTRY *entry);
    void (*Release)(IUnknown *object);
    int (*Now)();
};
extern const D3D9_SYSMEM_POOL_OPS *Graphics_D3D9_SysMemPoolOps;

struct GRAPH_TEXSET;
struct GRAPH_TEXPIECE;

int Graphics_D3D9_SysMemSurface_Acquire(int width, int height, D3DFORMAT format, int async);
int Graphics_D3D9_SysMemTexture_Acquire(int cubeMap, int width, int height, int mipLevels, D3DFORMAT format,
                                        int async);
int Graphics_D3D9_SysMemTexture_AcquireForPiece(const GRAPH_TEXSET *set, const GRAPH_TEXPIECE *piece, int async);
int Graphics_D3D9_SysMemSurface_Release(int index, int async);
int Graphics_D3D9_SysMemTexture_Release(int index, int async);
int Graphics_D3D9_SysMemSurface_AcquireAsyncRun(ASYNC_MAINCALL *call);
int Graphics_D3D9_SysMemTexture_AcquireAsyncRun(ASYNC_MAINCALL *call);
int Graphics_D3D9_SysMemSurface_ReleaseAsyncRun(ASYNC_MAINCALL *call);
int Graphics_D3D9_SysMemTexture_ReleaseAsyncRun(ASYNC_MAINCALL *call);
int Graphics_D3D9_SysMemSurface_FreeIdle();
int Graphics_D3D9_SysMemTexture_FreeIdle();
int Graphics_Backend_ReleaseSysMemCaches_D3D9();
void Graphics_Backend_ProcessSysMemCaches_D3D9();
// A pool entry's object (null for a bad index).
IDirect3DSurface9 *Graphics_D3D9_SysMemSurface_Get(int index);
IDirect3DBaseTexture9 *Graphics_D3D9_SysMemTexture_Get(int index);
// The pool walks themselves, for any pool and operations.
int Graphics_D3D9_SysMemPool_Acquire(D3D9_SYSMEM_POOL *pool, const D3D9_SYSMEM_POOL_ENTRY &key,
                                     const D3D9_SYSMEM_POOL_OPS *ops);
int Graphics_D3D9_SysMemPool_GiveBack(D3D9_SYSMEM_POOL *pool, int index, const D3D9_SYSMEM_POOL_OPS *ops);
int Graphics_D3D9_SysMemPool_FreeIdle(D3D9_SYSMEM_POOL *pool, const D3D9_SYSMEM_POOL_OPS *ops);
int Graphics_D3D9_SysMemPool_ReleaseAll(D3D9_SYSMEM_POOL *pool, const D3D9_SYSMEM_POOL_OPS *ops);
// Releases every valid entry's object but keeps the entries (a device rebuild).
int Graphics_D3D9_SysMemPool_DropObjects(D3D9_SYSMEM_POOL *pool, const D3D9_SYSMEM_POOL_OPS *ops);

// ---- Graph textures -------------------------------------------------------------------------

// The device objects of one texture piece; each reference holds one device reference.
struct GRAPH_TEXTURE_D3D9
{
    IDirect3DBaseTexture9 *Texture;         // IDirect3DTexture9, or IDirect3DCubeTexture9 for cube maps
    IDirect3DSurface9 *Surfaces[6];         // level 0 (of each cube face)
    IDirect3DSurface9 *MultiSampleSurface;  // drawable graphs with multisampling
    IDirect3DSurface9 *DepthSurface;        // drawable graphs with a depth surface of their own
};

struct GRAPH_DATA;

// The default depth buffer and what it was made for.
extern IDirect3DSurface9 *D3D9DepthBufferSurface;
extern int D3D9DepthBufferWidth, D3D9DepthBufferHeight, D3D9DepthBufferBits;

// The device format of a texture set, D3DFMT_UNKNOWN when the device has none.
D3DFORMAT Graphics_D3D9_TexSetFormat(const GRAPH_TEXSET *set);
GRAPH_TEXTURE_D3D9 *Graphics_D3D9_PieceObjects(const GRAPH_TEXPIECE *piece);
int Graphics_Backend_CreateGraphTextures_D3D9(GRAPH_TEXSET *set, int async);
int Graphics_Backend_ReleaseGraphTextures_D3D9(GRAPH_TEXSET *set);
int Graphics_Backend_FillGraphColor_D3D9(GRAPH_DATA *graph, int red, int green, int blue, int alpha, int async);
int Graphics_Backend_CheckDepthBufferGraph_D3D9(int target, GRAPH_DATA *graph);
int Graphics_D3D9_DepthBuffer_Create();
int Graphics_D3D9_RecreateDeviceObjects();
int Graphics_D3D9_SysMemSurface_Create(D3D9_SYSMEM_POOL_ENTRY *entry);
int Graphics_D3D9_SysMemTexture_Create(D3D9_SYSMEM_POOL_ENTRY *entry);
int Graphics_D3D9_ResolveMultiSample(const GRAPH_TEXPIECE *piece, int face);

// ---- Image upload ---------------------------------------------------------------------------

int Graphics_Backend_BlitImageToGraph_D3D9(const RECT *srcRect, int destX, int destY, int graph, const BASEIMG *image,
                                           const BASEIMG *alphaImage, int blendGraph, int useTransColor,
                                           int texSetCoords, int async);
int Graphics_Backend_CheckTextureSourceFormat_D3D9(GRAPH_TEXSET *set, int colorKind, int *colorMustDecompress,
                                                   int alphaKind, int *alphaMustDecompress);
int Graphics_D3D9_Texture_UploadLevel0(const GRAPH_TEXSET *set, const RECT *requestRect, const RECT *pieceRect,
                                       int viaSystemMemory, IDirect3DBaseTexture9 *texture, int textureWidth,
                                       int textureHeight, int usedWidth, int usedHeight, const BASEIMG *image,
                                       const BASEIMG *alphaImage, const COLORFORMAT *destFormat, int blendGraph,
                                       int useTransColor, int async);
int Graphics_D3D9_Texture_UploadMipLevels(const GRAPH_TEXSET *set, const RECT *requestRect, const RECT *pieceRect,
                                          int viaSystemMemory, IDirect3DBaseTexture9 *texture, int textureWidth,
                                          int textureHeight, const BASEIMG *image, const BASEIMG *alphaImage,
                                          const COLORFORMAT *destFormat, int blendGraph, int useTransColor,
                                          int async);
// How long a transfer waits for a pooled staging object before it gives up, in 1 ms steps.
constexpr int kD3D9PoolWaitLimitMs = 10000;

// ---- Shader constants -----------------------------------------------------------------------

constexpr int kD3D9ShaderConstBanks = 6;
constexpr int kD3D9ShaderConstSlots = 4;
constexpr int kD3D9ShaderConstRegisters = 256;

enum D3D9ShaderConstBank : int {
    D3D9_SHADERCONST_VERTEX_FLOAT = 0,
    D3D9_SHADERCONST_VERTEX_INT = 1,
    D3D9_SHADERCONST_VERTEX_BOOL = 2,
    D3D9_SHADERCONST_PIXEL_FLOAT = 3,
    D3D9_SHADERCONST_PIXEL_INT = 4,
    D3D9_SHADERCONST_PIXEL_BOOL = 5,
};

struct D3D9_SHADERCONST_RANGES
{
    uint16_t Ranges[kD3D9ShaderConstRegisters][2];   // start, end (exclusive); sorted, never touching
    int32_t Count;
};

struct D3D9_SHADERCONST_SLOT
{
    D3D9_SHADERCONST_RANGES Used;
    int32_t RegisterCount;
    int32_t RegisterSize;                              // bytes
    uint8_t Values[kD3D9ShaderConstRegisters * 16];
};

struct D3D9_SHADERCONST_SET
{
    int32_t SlotEnabled[kD3D9ShaderConstSlots];
    int32_t SlotMask;
    D3D9_SHADERCONST_SLOT Slots[kD3D9ShaderConstBanks][kD3D9ShaderConstSlots];
    uint8_t UsedFlags[kD3D9ShaderConstBanks][kD3D9ShaderConstSlots][kD3D9ShaderConstRegisters];
    D3D9_SHADERCONST_SLOT DeviceValues[kD3D9ShaderConstBanks];   // what the device holds
    uint8_t Owner[kD3D9ShaderConstBanks][kD3D9ShaderConstRegisters];   // 255: none
};

// The renderer's one constant set.
extern D3D9_SHADERCONST_SET D3D9ShaderConstants;

// Where constants go: the device by default. Ready is 0 without a device; ShadersInUse says
// whether an ordinary upload reaches the device; Send makes the device call of a bank.
struct D3D9_SHADERCONST_SINK
{
    int (*Ready)();
    int (*ShadersInUse)();
    void (*Send)(int bank, int first, const void *values, int count);
};
extern const D3D9_SHADERCONST_SINK *Graphics_D3D9_ShaderConstSink;

int Graphics_D3D9_ShaderConst_RegisterCount(int bank);
int Graphics_D3D9_ShaderConst_InitSet(D3D9_SHADERCONST_SET *set);
// -1 for a bank, slot or register range the bank does not have.
int Graphics_D3D9_ShaderConst_SetRange(D3D9_SHADERCONST_SET *set, int bank, int slot, int first, const void *values,
                                       int count, int markUsed);
int Graphics_D3D9_ShaderConst_ResetRange(D3D9_SHADERCONST_SET *set, int bank, int slot, int first, int count);
int Graphics_D3D9_ShaderConst_ApplySlotMask(D3D9_SHADERCONST_SET *set, int mask);
int Graphics_D3D9_ShaderConst_Upload(D3D9_SHADERCONST_SET *set, int bank, int first, const void *values, int count);
int Graphics_D3D9_ShaderConst_UpdateUseArea(D3D9_SHADERCONST_RANGES *list, int add, int first, int count);
// Sends each bank's whole device record again (after the device was made anew).
int Graphics_D3D9_ShaderConst_ReapplyAll(D3D9_SHADERCONST_SET *set);

// ---- Presentation ---------------------------------------------------------------------------

extern IDirect3DTexture9 *D3D9SubBackBufferTexture;
extern IDirect3DSurface9 *D3D9SubBackBufferSurface;
extern int D3D9SubBackBufferWidth, D3D9SubBackBufferHeight;
extern D3DFORMAT D3D9SubBackBufferFormat;
extern int BorderRepaintCount;

// The screen state's background colour (alpha, red, green, blue bytes).
D3DCOLOR Graphics_D3D9_BackgroundColor();
int Graphics_Backend_Present_D3D9();
int Graphics_Backend_CopyToBackBuffer_D3D9();
int D3D9Dev_Present();
int D3D9Dev_BlitSubBackBufferScaled(const RECT *source);
int Graphics_D3D9_SetupSubBackBuffer();
int Graphics_D3D9_Scene_End();
int Graphics_D3D9_StartFrontScreenTimer(int flag);
int DDraw7_Create();
int DDraw7_Release();
int DDraw7_MeasureVBlankInterval();
void DDraw7_WaitVerticalBlank();
void *Graphics_Backend_GetDirectDraw7_D3D9();

// What the windowed present reads to place the picture in the client area.
struct D3D9_PRESENT_LAYOUT
{
    double ScaleX, ScaleY;
    int RequestedWidth, RequestedHeight;    // the screen the program draws
    int MainWidth, MainHeight;
    int Maximized;
    int SizeOverride;                       // either of the window's size overrides is set
    RECT MaximizedClient;
    int Toolbar;
    int ToolbarHeight;
    int ClientHeight;
};
// The destination rectangle of the windowed present.
RECT Graphics_D3D9_PresentDestRect(const D3D9_PRESENT_LAYOUT &layout);

// The clock and the wait the vertical-blank pacing uses (the DirectDraw object's by default).
struct D3D9_VBLANK_CLOCK
{
    uint64_t (*Now)();                      // performance-counter ticks
    uint64_t (*MillisToTicks)(uint64_t milliseconds);
    void (*WaitBlank)();
    void (*Sleep)(int milliseconds);
};
// The interval of 10 consecutive blanks that agree within 1 ms, out of at most 60; -1 when
// they never agree.
int64_t Graphics_D3D9_MeasureVBlank(const D3D9_VBLANK_CLOCK &clock);
// Waits for the next blank: sleeps in 1 ms steps until 3 ms before it is due (4 ms after the
// last one when the interval is unknown), then waits for it. Returns the blank's time.
uint64_t Graphics_D3D9_WaitVBlank(const D3D9_VBLANK_CLOCK &clock, int64_t interval, uint64_t lastBlank);

// ---- Drawing state, batch and shaders -------------------------------------------------------
// What the device, the textures and the present need of the state cache, the vertex batch and
// the built-in shaders.

constexpr int kD3D9MaxRenderTargets = 8;
constexpr int kD3D9MaxSamplers = 16;

// The last value handed to the device for each state the renderer sets.
struct GRAPHICS_D3D9_STATE
{
    int ForceReapply = 0;                   // 1: setters call the device whatever they hold
    int StateChanged = 1;
    DWORD FVF = 0;
    IDirect3DVertexDeclaration9 *VertexDeclaration = nullptr;
    IDirect3DVertexShader9 *VertexShader = nullptr;
    IDirect3DPixelShader9 *PixelShader = nullptr;
    IDirect3DIndexBuffer9 *IndexBuffer = nullptr;
    IDirect3DVertexBuffer9 *VertexBuffer = nullptr;
    int VertexStride = 0;
    int UseVertexDiffuse = 255, UseVertexSpecular = 255;
    IDirect3DSurface9 *RenderTargets[kD3D9MaxRenderTargets] = {};
    D3DVIEWPORT9 Viewport = {};
    int DepthEnable = 1;
    DWORD MagFilter[kD3D9MaxSamplers] = {}, MinFilter[kD3D9MaxSamplers] = {};
};
extern GRAPHICS_D3D9_STATE D3D9State;

// One texture stage of a blend description; -1 in a field leaves that device value.
struct GRAPHICS_D3D9_BLEND_STAGE
{
    uint64_t Texture;                       // a device texture, or a graph handle in the low 32 bits
    int32_t TexCoordIndex;
    int32_t ResultToTemp;
    int16_t AlphaArg1, AlphaArg2, AlphaOp;
    int16_t ColorArg1, ColorArg2, ColorOp;
    int32_t Reserved;
};
static_assert(sizeof(GRAPHICS_D3D9_BLEND_STAGE) == 32);

// A complete blend description; -1 in a factor or operation leaves the device value.
struct GRAPHICS_D3D9_BLEND_DESC
{
    int32_t AlphaTestEnable, AlphaRef, AlphaFunc;
    int32_t AlphaBlendEnable, SeparateAlphaBlendEnable;
    uint32_t TextureFactor;
    int32_t SrcBlend, DestBlend, BlendOp;
    int32_t SrcBlendAlpha, DestBlendAlpha, BlendOpAlpha;
    int32_t StageCount;
    int32_t Reserved;
    GRAPHICS_D3D9_BLEND_STAGE Stages[16];
};

int Graphics_D3D9_State_SetRenderTarget(IDirect3DSurface9 *surface, int slot);
int Graphics_D3D9_State_SetViewport(const D3DVIEWPORT9 *viewport);
int Graphics_D3D9_State_SetDepthEnable(int enable);
int Graphics_D3D9_State_ClearVertexShader(int keepUser);
int Graphics_D3D9_State_ClearPixelShader(int keepUser);
int Graphics_D3D9_State_SetVertexBuffer(IDirect3DVertexBuffer9 *buffer, int stride);
int Graphics_D3D9_State_SetIndexBuffer(IDirect3DIndexBuffer9 *buffer);
int Graphics_D3D9_State_SetFVF(DWORD fvf);
int Graphics_D3D9_State_SetCustomBlend(const GRAPHICS_D3D9_BLEND_DESC *desc, int shaderForm, int handles,
                                       int allowShader);
int Graphics_D3D9_State_ReapplyAll();

// 1 between BeginScene and EndScene.
extern int D3D9InScene;
int Graphics_D3D9_Scene_Begin();
int Graphics_Backend_FlushVertices_D3D9(int queue);
int Graphics_D3D9_CreateFullBrightnessVolume();

// 1 while the renderer draws with programmable shaders.
extern int ProgrammableShaderUse;
int Graphics_D3D9_BuiltinShaders_Setup();
int Graphics_D3D9_BuiltinShaders_Release();
int Graphics_D3D9_VertexDecls_Build();
int Graphics_D3D9_VertexDecls_Release();
int Graphics_D3D9_ShaderStore_Close();
// 300, 200 or 0: the shader model the renderer can use.
int Graphics_D3D9_GetShaderModelVersion();

}  // namespace Nimbal
