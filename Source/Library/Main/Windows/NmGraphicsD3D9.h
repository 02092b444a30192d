// Direct3D 9 renderer: the device and its fall-backs, the choice of every format, the staging
// pools, graph textures and image upload, the shader-constant store and presentation. It
// fills the Direct3D 9 side of the renderer interface; every device call goes through the
// call layer of NmGraphicsD3D9Call.h.
#pragma once

#include "NmGraphicsBackend.h"
#include "NmGraphicsD3D9Call.h"
#include "NmGraphicsVertex2D.h"
#include "NmHandle.h"
#include "NmMath.h"

#include <d3d9.h>
#include <ddraw.h>

#include <array>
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
// The 9Ex object of a loaded d3d9.dll, or null where the library has none or refuses it.
IDirect3D9Ex *D3D9Obj_CreateEx(HMODULE module);
int D3D9Obj_Release();
// 0; -1 when no device could be made; -2 when the 9Ex device was refused (DisableD3D9Ex is 1).
int D3D9Dev_Create();
int D3D9Dev_Release();
int Graphics_D3D9_CreateDeviceAndFormats();

// Releases the device textures (and movie surfaces) of every live graph, on either renderer.
void Graphics_ReleaseAllGraphTextures();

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

// ---- Device loss and rebuild -----------------------------------------------------------------

// Whether the device is lost: D3D9Dev_TestCooperativeLevel unless a test puts another check here.
extern int (*Graphics_D3D9_CooperativeLevelCheck)();
// 1 after a rebuild that could not make the device: the next activation rebuilds again.
extern int D3D9RebuildFailed;
void Graphics_Backend_OnActivate_D3D9();
// mode 1: a screen-mode change to width x height at colorBits and rate; 0: a restore after a
// lost device (the other arguments unused). 0, or -1 when no new device could be made.
int Graphics_Backend_RebuildSystem_D3D9(int mode, int width, int height, int colorBits, int rate);
// Sends every cached draw setting to the device again; -1 without a device.
int Graphics_D3D9_ReapplyDeviceSettings();
int Graphics_Backend_SetDialogBoxMode_D3D9(int flag);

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
struct GRAPH_DRAWPIECE;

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
    int ChannelCount;                       // the graph's: 1 or 2 show full for the others; 0 all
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
// The device buffers of vertex- and index-buffer handles: written through, made again and
// refilled from the handles' copies after a rebuild.
int Graphics_Backend_WriteVertexBuffer_D3D9(VERTEXBUF_DATA *buffer, int start, const void *source, int count);
int Graphics_Backend_WriteIndexBuffer_D3D9(INDEXBUF_DATA *buffer, int start, const void *source, int count);
int Graphics_Backend_ReleaseIndexBuffer_D3D9(INDEXBUF_DATA *buffer);
int Graphics_D3D9_BufferHandles_Recreate();
int Graphics_D3D9_BufferHandles_Release();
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
// The pixel register of the blend shaders that holds 1 in each channel the drawn graph lacks.
constexpr int kD3D9PixelChannelFill = 23;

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
// The start-up's slow platform calls begun on a worker, and the wait that drops what they made
// when no step took it.
void Graphics_D3D9_StartEarly();
void Graphics_D3D9_FinishEarly();
// What the early calls made, handed over once (waiting for the call) or null, and then the
// step makes it in place.
IDirectDraw7 *Graphics_D3D9_TakeEarlyDirectDraw();
IDirect3D9Ex *Graphics_D3D9_TakeEarlyDirect3DEx();
// The vertical-blank interval measured on the DirectDraw object handed over, once; false when
// there is none and the step measures in place. The object's release drops it.
bool Graphics_D3D9_TakeEarlyVBlankInterval(int64_t *interval);
void Graphics_D3D9_DropEarlyVBlankInterval();
// The DirectDraw object made and initialised at the normal level, logging nothing: 0, or the
// error code of the step that failed (nothing is kept then).
constexpr int kDirectDrawNotMade = 0x01020001;
constexpr int kDirectDrawNotInitialised = 0x01020002;
int DDraw7_Make(IDirectDraw7 **out);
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

// One texture stage as the device last got it (and as the stage programs give it); -1 in an
// argument or operation leaves that device value.
struct D3D9_STAGE_RECORD
{
    int32_t TexCoordIndex;
    int32_t ResultToTemp;                   // 0 the result goes to current, else to temp
    int16_t AlphaArg1, AlphaArg2, AlphaOp;
    int16_t ColorArg1, ColorArg2, ColorOp;
    uint8_t Reserved[12];
};
static_assert(sizeof(D3D9_STAGE_RECORD) == 32);

struct D3D9_STAGE_CACHE
{
    IDirect3DBaseTexture9 *Texture;
    int32_t TexCoordIndex;
    int32_t ResultToTemp;
    int16_t AlphaArg1, AlphaArg2, AlphaOp;
    int16_t ColorArg1, ColorArg2, ColorOp;
};

constexpr int kD3D9MaxLights = 256;

// The last value handed to the device for each state the renderer sets.
struct GRAPHICS_D3D9_STATE
{
    int ForceReapply = 0;                   // 1: setters call the device whatever they hold
    int StateChanged = 1;
    int CullMode = 0;                       // 0 none, 1 counter-clockwise, 2 clockwise
    int DepthBias = 0;
    int FilterMode = 3;                     // 0 point, 1 linear, 2 anisotropic, 3 custom per sampler
    int FillMode = D3DFILL_SOLID;
    int FogEnable = 0;
    int FogVertexMode = 0;
    uint32_t FogColor = 0;
    float FogStart = 0.0f, FogEnd = 1.0f, FogDensity = 0.0f;
    int LightingEnable = 1;
    int LightEnabled[kD3D9MaxLights] = {};
    int HighestEnabledLight = 0;
    int MaxAnisotropyAll = 1;               // -1 once one sampler was set alone
    int MaxAnisotropy[kD3D9MaxSamplers] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    DWORD MagFilter[kD3D9MaxSamplers] = {}, MinFilter[kD3D9MaxSamplers] = {}, MipFilter[kD3D9MaxSamplers] = {};
    int AddressU[kD3D9MaxSamplers] = {}, AddressV[kD3D9MaxSamplers] = {}, AddressW[kD3D9MaxSamplers] = {};
    RECT ScissorRect = {};
    D3DVIEWPORT9 Viewport = {};
    IDirect3DSurface9 *RenderTargets[kD3D9MaxRenderTargets] = {};
    DWORD FVF = 0;                          // 0 while a vertex declaration is bound
    IDirect3DVertexDeclaration9 *VertexDeclaration = nullptr;
    IDirect3DVertexShader9 *VertexShader = nullptr;
    IDirect3DPixelShader9 *PixelShader = nullptr;
    int KeepVertexShader = 0, KeepPixelShader = 0;
    IDirect3DIndexBuffer9 *IndexBuffer = nullptr;
    IDirect3DVertexBuffer9 *VertexBuffer = nullptr;
    int VertexStride = 0;
    int ShadeMode = D3DSHADE_FLAT;
    int SpecularEnable = 1;
    int UseVertexDiffuse = 255, UseVertexSpecular = 255;
    int DepthEnable = 1, DepthFunc = D3DCMP_LESSEQUAL, DepthWriteEnable = 0;

    // Blend part: what the blend-mode application last sent.
    int AlphaTestEnable = 0, AlphaRef = 0, AlphaFunc = 0;
    int AlphaBlendEnable = 0, SeparateAlphaBlendEnable = 0;
    uint32_t TextureFactor = 0;
    int SrcBlend = 0, DestBlend = 0, BlendOp = 0;
    int SrcBlendAlpha = 0, DestBlendAlpha = 0, BlendOpAlpha = 0;
    int ProgramStageCount = 0;
    D3D9_STAGE_CACHE Stages[kD3D9MaxSamplers] = {};
    float TextureFactorFloat[4] = {};       // blue, green, red, alpha: pixel-shader register 5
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

// Draws the pending batch and a deferred model draw before a state changes; a forced re-issue
// has nothing pending.
void Graphics_D3D9_FlushPending();

// State setters: each compares with the cache, draws the pending batch before a change and
// returns 0, or -1 as its device call or a missing device says.
int Graphics_D3D9_State_SetCullMode(int mode);
int Graphics_D3D9_State_SetDepthBias(int value);
int Graphics_D3D9_State_SetFillMode(int mode);
int Graphics_D3D9_State_SetShadeMode(int mode);
int Graphics_D3D9_State_SetSpecularEnable(int flag);
int Graphics_D3D9_State_SetDepthEnable(int enable);
int Graphics_D3D9_State_SetDepthFunc(int function);
int Graphics_D3D9_State_SetDepthWriteEnable(int flag);
int Graphics_D3D9_State_SetLightingEnable(int flag);
int Graphics_D3D9_State_SetFogEnable(int flag);
int Graphics_D3D9_State_SetFogColor(uint32_t color);
int Graphics_D3D9_State_SetLightEnable(int index, int flag);
int Graphics_D3D9_State_SetLight(int index, const D3DLIGHT9 *light);
int Graphics_D3D9_State_SetFilterMode(int mode);
int Graphics_D3D9_State_SetSampleFilter(int sampler, int kind, int value);
int Graphics_D3D9_State_SetMaxAnisotropy(int value, int sampler);
int Graphics_D3D9_State_SetTextureAddressU(int mode, int sampler);
int Graphics_D3D9_State_SetTextureAddressV(int mode, int sampler);
int Graphics_D3D9_State_SetTextureAddressW(int mode, int sampler);
int Graphics_D3D9_State_SetTextureAddressUVW(int modeU, int modeV, int modeW, int sampler);
int Graphics_D3D9_State_ResetTexCoordIndex();
int Graphics_D3D9_State_SetScissorRect(const RECT *rect);
int Graphics_D3D9_State_SetViewport(const D3DVIEWPORT9 *viewport);
int Graphics_D3D9_State_SetViewportRect(int left, int top, int right, int bottom);
int Graphics_D3D9_State_SetRenderTarget(IDirect3DSurface9 *surface, int slot);
int Graphics_D3D9_State_ClearVertexShader(int keepUser);
int Graphics_D3D9_State_ClearPixelShader(int keepUser);
int Graphics_D3D9_State_SetVertexBuffer(IDirect3DVertexBuffer9 *buffer, int stride);
int Graphics_D3D9_State_SetIndexBuffer(IDirect3DIndexBuffer9 *buffer);
int Graphics_D3D9_State_SetFVF(DWORD fvf);
int Graphics_D3D9_State_SetVertexDeclaration(IDirect3DVertexDeclaration9 *declaration);
// The model declaration of a layout: tangent 0 or 1, skinning 0 rigid, 1 four-bone, 2 eight-bone,
// and 0 to 8 texture sets; -1 without a device or for an entry outside the table.
int Graphics_D3D9_State_SetModelVertexDeclaration(int tangent, int skinning, int texCoords);
int Graphics_D3D9_State_SetCustomBlend(const GRAPHICS_D3D9_BLEND_DESC *desc, int texturesOnly, int handles,
                                       int useShader);
int Graphics_D3D9_State_ReapplyAll();
int Graphics_D3D9_State_SetDefaults();

// The fixed-function values the cache keeps beside GRAPHICS_D3D9_STATE and mirrors into the
// shader constants.
struct D3D9_FIXED_STATE
{
    float GlobalAmbient[4];                 // red, green, blue, alpha
    D3DMATERIAL9 Material;
    float MaterialExtra[4];                 // the front end's extra material parameters
    D3DLIGHT9 Lights[kD3D9MaxLights];
    D3DMATRIX View;
    int TextureTransformOn[kD3D9MaxSamplers];
    D3DMATRIX TextureMatrices[kD3D9MaxSamplers];
};
extern D3D9_FIXED_STATE D3D9FixedState;

int Graphics_D3D9_State_SetUseVertexDiffuse(int flag);
int Graphics_D3D9_State_SetUseVertexSpecular(int flag);
int Graphics_D3D9_State_SetFogVertexMode(int mode);
int Graphics_D3D9_State_SetFogDensity(float density);
int Graphics_D3D9_State_SetFogStartEnd(float start, float end);
int Graphics_D3D9_State_SetAmbientColor(uint32_t color);
// extra: the front end's four extra material parameters, or null for zeros.
int Graphics_D3D9_State_SetMaterial(const D3DMATERIAL9 *material, const float *extra);
int Graphics_D3D9_State_SetViewMatrix(const MAT4F *matrix);
int Graphics_D3D9_State_SetWorldMatrix(const MAT4F *matrix);
int Graphics_D3D9_State_SetTextureTransform(int on, const MAT4F *matrix, int stage);
void Graphics_D3D9_State_UpdateAmbientConstants();
// The light's record and its shader-constant block (SetLight's part after the flush).
int Graphics_D3D9_State_StoreLight(int index, const D3DLIGHT9 *light);
void Graphics_D3D9_State_LightEnableConstants(int index, int flag);
// Binding the program's shaders by handle; -1 for a handle that is no shader of that kind.
int Graphics_D3D9_State_SetVertexShaderByHandle(int handle);
int Graphics_D3D9_State_SetPixelShaderByHandle(int handle);

// ---- Vertex batch ---------------------------------------------------------------------------

struct D3D9_BATCH_SLOT
{
    int VertexType;                         // the renderer's vertex type, 0 none
    int Stride;
    int Capacity;                           // vertices
};
// Indexed by family x 3 + kind.
extern const D3D9_BATCH_SLOT D3D9BatchSlots[6];

struct GRAPHICS_D3D9_VERTEXBATCH
{
    uint8_t *Arrays[6];                     // per slot; filled by the device set-up
    int Family;                             // 0 screen space, 1 world space
    int Kind;                               // 0 untextured, 1 one texture, 2 image and blend graph
    int Count;                              // vertices queued
    int PrimitiveType;                      // D3DPRIMITIVETYPE
    uint32_t DrawColor;                     // ARGB of every image vertex, multiplier of solid colours
    int SkipDraw;                           // the blend graph hides everything: flushes drop the batch
    uint8_t *WritePos;
};
extern GRAPHICS_D3D9_VERTEXBATCH D3D9Batch;
// Draw calls made since the front end last took the count.
extern int D3D9DrawCallCount;
int Graphics_Backend_TakeDrawCallCount_D3D9();

// 1 between BeginScene and EndScene.
extern int D3D9InScene;
int Graphics_D3D9_Scene_Begin();
int Graphics_Backend_FlushVertices_D3D9(int queue);
int Graphics_D3D9_FlushVerticesAsyncRun(ASYNC_MAINCALL *call);
// Points the slot table at the static arrays and writes their constant fields.
void Graphics_D3D9_Batch_Setup();
// Empties the batch: the write position at the start of the current slot's array.
void Graphics_D3D9_Batch_Reset();
// Room for count vertices of a primitive type in the screen-space family: draws what is queued
// first when it would not fit or is of another type. Returns where to write them, or null
// when no array of the current kind could hold them (the caller then writes nothing).
void *Graphics_D3D9_Batch_Reserve(int count, int primitiveType);
// Primitives a vertex count of a type makes.
int Graphics_D3D9_PrimitiveCount(int primitiveType, int vertexCount);
int Graphics_D3D9_CheckDepthStencilFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                          D3DFORMAT targetFormat, D3DFORMAT depthFormat);
int Graphics_D3D9_CreateFullBrightnessVolume();

// ---- Draw parameters ------------------------------------------------------------------------

struct GRAPHICS_D3D9_DRAWPARAMS
{
    uint32_t LastPrepareFlags = 0;          // 0 after a scene opens
    int TextureAlphaBlend = 0;              // the texture's alpha is blended
    int ColorKeyCutout = 0;                 // the colour key is cut out by alpha test
    int AlphaTestMode = -1, AlphaTestRef = 0;
    int BlendMode = 0;
    int CustomBlend[7] = {};                // mode 32: enable, src, dest, op, alpha src, alpha dest, alpha op
    int BlendRefresh = 1;
    int TextureChanged = 0;
    int KeepTargetAlpha = 0;
    int AlphaOnlyTexture = 0;
    int UseDrawColor = 0;
    int UseAlpha = 0;
    int BlendGraphMode = 0;
    int BlendGraphParam = 0;                // mode 0
    int BlendGraphBorder = -1, BlendGraphRange = 0;   // mode 1
    int BlendGraphWidth = 0, BlendGraphHeight = 0;
    float BlendGraphInvWidth = 0.0f, BlendGraphInvHeight = 0.0f;
    IDirect3DBaseTexture9 *Texture = nullptr;
    int TextureChannels = 0;                // of the graph the texture holds, as its objects say
    IDirect3DBaseTexture9 *BlendGraphTexture = nullptr;
};
extern GRAPHICS_D3D9_DRAWPARAMS D3D9DrawParams;

// The texture of draws to come; channels as a graph texture's objects say (0: all).
int Graphics_D3D9_DrawParam_SetTexture(IDirect3DBaseTexture9 *texture, int channels = 0);
int Graphics_D3D9_DrawParam_SetBlendGraphTexture(IDirect3DBaseTexture9 *texture, int width, int height);
int Graphics_D3D9_DrawParam_SetBlendGraphMode(int mode, const int *params);
int Graphics_D3D9_DrawParam_SetAlphaTest(int mode, int reference);
int Graphics_D3D9_DrawParam_SetBlend(int mode, const int *custom, int cutout, int textureAlpha);
int Graphics_D3D9_DrawParam_SetAlphaOnlyTexture(int flag);
int Graphics_D3D9_DrawParam_SetUseAlpha(int flag);
int Graphics_D3D9_DrawParam_SetUseDrawColor(int flag);
int Graphics_D3D9_DrawParam_SetKeepTargetAlpha(int flag);

// The draw preparation: the device brought to what the draw state asks for, with preparation
// flags that say what kind of draw follows.
void Graphics_D3D9_Draw_PrepareStates(uint32_t flags);
// Prepares when the draw state or the cache changed, or the flags differ from the last ones.
void Graphics_D3D9_Draw_PrepareIfNeeded(uint32_t flags);
int Graphics_Backend_SetupDevice_D3D9();
int Graphics_Backend_SetBlendGraph_D3D9(GRAPH_DATA *graph, int blendType, const void *params);

// ---- Draws ----------------------------------------------------------------------------------

int Graphics_Backend_DrawImage_D3D9(int x, int y, float fx, float fy, GRAPH_DATA *graph, GRAPH_DATA *blendGraph,
                                    int trans, int intCoords);
int Graphics_Backend_DrawImageStretched_D3D9(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2,
                                             float fy2, GRAPH_DATA *graph, GRAPH_DATA *blendGraph, int trans,
                                             int intCoords);
int Graphics_Backend_DrawImageRotated_D3D9(int x, int y, float fx, float fy, double scale, double angle,
                                           GRAPH_DATA *graph, GRAPH_DATA *blendGraph, int trans, int mirrorX,
                                           int mirrorY, int intCoords);
// The quads of a parameter block, four (x, y, u, v) corners each; -1 for a graph of more than
// one draw piece.
int Graphics_Backend_DrawImageSimpleQuad_D3D9(const SIMPLE_QUAD_PARAM *param, GRAPH_DATA *graph,
                                              GRAPH_DATA *blendGraph);
int Graphics_Backend_DrawFilledRect_D3D9(int left, int top, int right, int bottom, uint32_t color);
int Graphics_Backend_DrawRectOutline_D3D9(int x1, int y1, int x2, int y2, uint32_t color);

// ---- Quads, circles and vertex lists ---------------------------------------------------------

int Graphics_Backend_DrawImageQuad_D3D9(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                                        float y4, GRAPH_DATA *graph, GRAPH_DATA *blendGraph, int trans, int intCoords);
int Graphics_D3D9_DrawImageQuadPixel(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, GRAPH_DATA *graph,
                                     GRAPH_DATA *blendGraph, int trans, int intCoords);
// Corners as x, y pairs: top-left, top-right, bottom-left, bottom-right. -1 when the batch had
// no room.
int Graphics_D3D9_DrawImageQuadPiece(const float corners[8], const GRAPH_DRAWPIECE *piece, int forceTwoTriangles);
// Frees the circles' row table (at the renderer's end).
void Graphics_D3D9_ReleaseDrawWork();
int Graphics_Backend_DrawCircle_D3D9(int cx, int cy, int r, uint32_t color, int fill, int trimRight, int trimBottom);
// A circle outline thickness pixels wide (above 1) from the front end's ring span table.
int Graphics_Backend_DrawCircleThick_D3D9(int cx, int cy, int r, uint32_t color, int thickness);
int Graphics_Backend_DrawUserVertices_D3D9(const VERTEX2D *vertices, int count, int primitiveType, GRAPH_DATA *graph,
                                           int trans, int threeD, int, int, int piece);
int Graphics_D3D9_Draw_VertexList2D(VERTEX_TEX_2D *vertices, int count, int primitiveType, int handle,
                                    uint32_t extraFlags, int quadTexture, int threeD, int mirrorU, int mirrorV,
                                    int piece, int handleIsShadowMap);
// Rows of columns textured 2D vertices as indexed triangle strips; -1 below 2 x 2, above 499
// columns (a strip would not fit the index list) or above 65536 vertices (16-bit indices).
int Graphics_D3D9_DrawVertexGrid(const VERTEX_TEX_2D *vertices, int columns, int rows);
int Graphics_D3D9_Draw_PrepareUserShader(uint32_t flags, int declarationVariant, int screenSpace, int filterConstants);

// ---- Draw targets ---------------------------------------------------------------------------

enum D3D9DepthSource : int {
    D3D9_DEPTH_NONE,
    D3D9_DEPTH_DEFAULT,       // the default depth buffer
    D3D9_DEPTH_GRAPH,         // the draw state's depth-buffer graph
    D3D9_DEPTH_TARGET_OWN,    // the target graph's own depth surface
    D3D9_DEPTH_SHADOWMAP,
};
// What the depth choice of a draw target looks at.
struct D3D9_DEPTH_CHOICE
{
    int ShadowMap, MaskScreen;
    int TargetIsGraph, TargetWidth, TargetHeight;
    int DepthGraph, DepthGraphWidth, DepthGraphHeight;   // a depth-buffer graph with a depth surface
    int TargetOwnDepth;
    int DefaultWidth, DefaultHeight;
};
D3D9DepthSource Graphics_D3D9_ChooseDepthSource(const D3D9_DEPTH_CHOICE &choice);
int Graphics_Backend_SetupDepthBuffer_D3D9();
int Graphics_Backend_SetDrawTarget_D3D9(int target, int oldSurface, int oldMip, GRAPH_DATA *newGraph,
                                        GRAPH_DATA *oldGraph, SHADOWMAP_DATA *newShadowMap, SHADOWMAP_DATA *oldShadowMap);
int Graphics_Backend_AfterSetDrawTarget_D3D9(int target);
int Graphics_Backend_SetRenderTargetSlot_D3D9(int slot, int handle, int face, int mip);
int Graphics_Backend_ClearTarget_D3D9(const RECT *rect);
int Graphics_Backend_CopyTargetToGraph_D3D9(GRAPH_DATA *dest, GRAPH_DATA *src, int srcHandle, int surface, int mip,
                                            int srcWidth, int srcHeight, int x1, int y1, int x2, int y2, int destX,
                                            int destY);
// One lock at a time: a second lock before the unlock is refused with -1.
int Graphics_Backend_LockTarget_D3D9(const RECT *rect, BASEIMG *image, int target, GRAPH_DATA *graph, int surface,
                                     int mip, int readOnly, int piece);
int Graphics_Backend_UnlockTarget_D3D9();
int Graphics_Backend_ReadTargetPixel_D3D9(int x, int y);
int Graphics_Backend_RefreshTargetState_D3D9();
// A pooled system-memory surface, waiting (bounded) while every matching one is lent.
int Graphics_D3D9_SysMemSurface_AcquireWaiting(int width, int height, D3DFORMAT format);

// ---- Remaining back-end operations ----------------------------------------------------------

int Graphics_Backend_SetTextureFilterMode_D3D9(int mode);
int Graphics_Backend_SetFogColor_D3D9(uint32_t color);
int Graphics_Backend_SetFogOn_D3D9(int on);
int Graphics_Backend_SetFogMode_D3D9(int mode);
int Graphics_Backend_SetFogRange_D3D9(float start, float end);
int Graphics_Backend_SetMaxAnisotropy_D3D9(int value);
int Graphics_Backend_SetTextureAddressUV_D3D9(int modeU, int modeV, int stage);
int Graphics_Backend_SetTextureTransform_D3D9(int enable, const MAT4F *matrix, int stage);
int Graphics_Backend_SetViewTransform_D3D9(const MAT4F *matrix);
int Graphics_Backend_SetWorldTransform_D3D9(const MAT4F *matrix);
int Graphics_Backend_EnableLight_D3D9(int slot, int on);
int Graphics_Backend_SetLightParams_D3D9(int slot, const LIGHT_PARAM *params);
int Graphics_Backend_SetLightingOn_D3D9(int on);
int Graphics_D3D9_ApplyFogEnable();
// The projection the device gets: the 2D projection in 2D mode, else projection times
// viewport, either times the inverse of the draw area's viewport.
void Graphics_D3D9_ProjectionMatrix(float out[4][4]);
void Graphics_D3D9_LoadProjection(int load, int unused, int loadToo);
int Graphics_Backend_SetProjectionTransform_D3D9(const MAT4F *matrix);
int Graphics_Backend_SetClipRect_D3D9(int left, int top, int right, int bottom);
int Graphics_Backend_SetAddedColor_D3D9(int red, int green, int blue);
int Graphics_Backend_ReapplyDrawSettings_D3D9();

// ---- Blend modes ----------------------------------------------------------------------------

constexpr int kD3D9BlendModeCount = 38;
constexpr int kD3D9BlendDash = -1;          // leave the device value

struct D3D9_BLEND_ROW
{
    int16_t Src, Dest, Op, SrcAlpha, DestAlpha, OpAlpha;
    int8_t StageKind;
    int8_t Blend, SeparateAlpha, AlphaTestWithBlend;
};
extern const D3D9_BLEND_ROW BlendModeTable[kD3D9BlendModeCount];
// Engine factor and operation codes 0-10 to D3DBLEND (operations 0-4 to D3DBLENDOP).
extern const int BlendFactorCodeMap[11];

struct D3D9_STAGE_PROGRAM
{
    int32_t StageCount;
    int32_t Reserved;
    D3D9_STAGE_RECORD Stages[15];           // the program, then a disable record
    uint8_t Padding[24];
};
static_assert(sizeof(D3D9_STAGE_PROGRAM) == 512);

constexpr int kD3D9StageKinds = 7;
constexpr int kD3D9StageProgramCount = kD3D9StageKinds * 4 * 2 * 2 * 3;
// Blocks by (stage kind, blend graph F 0-3, use draw colour K, use alpha L, texture alpha G),
// G fastest.
extern const std::array<D3D9_STAGE_PROGRAM, kD3D9StageProgramCount> TextureStageProgramTable;
// Untextured blend mode 3: colour and alpha from the vertex.
extern const D3D9_STAGE_PROGRAM VertexColorStageProgram;
const D3D9_STAGE_PROGRAM &Graphics_D3D9_StageProgram(int kind, int blendGraph, int useColor, int useAlpha,
                                                     int textureAlpha);

int Graphics_D3D9_State_ApplyBlendMode(const GRAPHICS_D3D9_BLEND_DESC *desc, int texturesOnly, int handles,
                                       int useShader);

// The texture a stage of a blend-mode program reads.
enum D3D9_STAGE_TEXTURE : uint8_t {
    D3D9_STAGE_NO_TEXTURE,
    D3D9_STAGE_IMAGE,                       // the drawn graph's
    D3D9_STAGE_BLEND_GRAPH,
};
// Makes a fixed-function program of the blend-mode application draw its image, a graph of
// `channels` channels (1 or 2), full in the channels the graph lacks, as the blend shaders do:
// one stage more, and the texture factor's colour, which the programs read as white, becomes
// the fill. false, changing nothing, where no stage reads the image's texels, or where the
// device's stages cannot take the fill: the image is then drawn as its texture holds it.
bool Graphics_D3D9_StageProgram_FillChannels(D3D9_STAGE_PROGRAM *program, D3D9_STAGE_TEXTURE *textures,
                                             uint32_t *factor, int channels);

// 1 while the renderer draws with programmable shaders.
extern int ProgrammableShaderUse;
int Graphics_D3D9_BuiltinShaders_Setup();
int Graphics_D3D9_BuiltinShaders_Release();
int Graphics_D3D9_VertexDecls_Build();
int Graphics_D3D9_VertexDecls_Release();
int Graphics_D3D9_ShaderStore_Close();
// 300, 200 or 0: the shader model the renderer can use.
int Graphics_D3D9_GetShaderModelVersion();
// Makes one of the renderer's vertex types current (1-3 the batch's screen layouts).
int Graphics_D3D9_SetVertexType(int type);

}  // namespace Nimbal
