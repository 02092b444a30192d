// Direct3D 11 renderer: its side of the renderer interface, the device with its adapter list,
// limits and formats, the output windows with their swap chains, the constant buffers that
// carry every shader constant, and the built-in shader packs with their input layouts. Every
// device call goes through the call layer of NmGraphicsD3D11Call.h.
#pragma once

#include "NmGraphicsBackend.h"
#include "NmGraphicsD3D11Call.h"
#include "NmArchive_.h"
#include "NmThread.h"

#include <cstddef>
#include <cstdint>

namespace Nimbal {

struct COLORFORMAT;

extern const GRAPHICS_BACKEND_TABLE Graphics_D3D11_BackendTable;

// ---- Factory, adapters and device -------------------------------------------------------------

constexpr int kD3D11MaxAdapters = 16;
constexpr int kD3D11MaxAdapterOutputs = 32;

struct GRAPHICS_D3D11_ADAPTER
{
    DXGI_ADAPTER_DESC Desc;
    int32_t OutputCount;
    DXGI_OUTPUT_DESC Outputs[kD3D11MaxAdapterOutputs];
};

struct GRAPHICS_D3D11_ADAPTERLIST
{
    int32_t Enumerated;          // built once per run
    int32_t Count;
    GRAPHICS_D3D11_ADAPTER Adapters[kD3D11MaxAdapters];
};
extern GRAPHICS_D3D11_ADAPTERLIST D3D11AdapterList;

extern int32_t D3D11AdapterIndex;
extern int32_t D3D11MinFeatureLevel;     // above 0: the lowest level offered
extern int32_t D3D11UseWarpDriver;
extern int32_t D3D11UseBgraSupport;
extern int32_t D3D11FeatureLevel;
extern int32_t D3D11UsePerPixelLighting;
// 11_1 down to 9_1, ended by -1.
extern const int32_t D3D11FeatureLevelList[8];

int DxgiFactory_Create(int log);
int Graphics_D3D11_Adapter_LogList();
int D3D11Dev_Create();

// The adapter to create the device on: `current` when one of its outputs contains the window,
// else the first adapter with such an output, else the one whose last attached output overlaps
// the window most (the lower index on a tie); `current` when every overlap is empty.
int Graphics_D3D11_ChooseAdapter(const GRAPHICS_D3D11_ADAPTERLIST &list, int current, const RECT &window);
// The feature levels to offer (at most 7) for the settings; writes the WARP rule's minimum back.
// The count, 0 when nothing is left.
int Graphics_D3D11_FeatureLevelsToOffer(int32_t *minFeatureLevel, int useWarp, D3D_FEATURE_LEVEL *levels);

// ---- Limits and formats -------------------------------------------------------------------------

constexpr int kD3D11TextureFormats = 51;

struct GRAPHICS_D3D11_FORMATS
{
    int32_t ScreenFormat;
    int32_t TextureFormat[kD3D11TextureFormats];
    int32_t DepthTextureFormat[3];       // 16, 24, 32 bits
    int32_t DepthViewFormat[3];
    int32_t DepthStencilViewFormat[3];
};
extern GRAPHICS_D3D11_FORMATS D3D11Formats;

// The device's limits by feature level into the front end's screen state.
void Graphics_D3D11_ApplyFeatureLevelLimits(int featureLevel);
// Every format kind chosen with `support` (CheckFormatSupport's answer, -1 refused) and logged.
// `screenBits` picks the drawable entry 49.
void Graphics_D3D11_ChooseFormats(HRESULT (*support)(DXGI_FORMAT format, UINT *bits), int screenBits,
                                  GRAPHICS_D3D11_FORMATS *formats);
const wchar_t *Graphics_D3D11_FeatureLevelName(int featureLevel);
int Graphics_D3D11_Device_CreateWithFormats();
const COLORFORMAT *Graphics_D3D11_FormatToColorFormat(int format);

// ---- Output windows and swap chains -------------------------------------------------------------

constexpr int kD3D11MaxOutputWindows = 256;

struct GRAPHICS_D3D11_OUTPUTWINDOW
{
    int32_t InUse;
    HWND OutputWindow;
    int32_t IsMain;
    int32_t FullScreen;                  // exclusive full screen was asked for
    IDXGISwapChain *SwapChain;
    DXGI_SWAP_CHAIN_DESC SwapChainDesc;
    IDXGIOutput *Output;
    ID3D11Texture2D *BackBufferTexture;
    D3D11_TEXTURE2D_DESC BackBufferDesc;
    ID3D11ShaderResourceView *BackBufferSRV;
    ID3D11RenderTargetView *BackBufferRTV;
};

extern GRAPHICS_D3D11_OUTPUTWINDOW D3D11OutputWindows[kD3D11MaxOutputWindows];
extern int32_t D3D11OutputWindowCount;  // entries in use
extern int32_t D3D11MainOutputWindow;   // always 0
extern int32_t D3D11FullscreenActive;

// The index of the window's entry (made with its swap chain and buffers when new), or -1.
int Graphics_D3D11_OutputWindow_Register(HWND window, int isMain);
int Graphics_D3D11_OutputWindow_Unregister(int index);
int Graphics_D3D11_OutputWindow_CreateSwapChain(int index);
int Graphics_D3D11_OutputWindow_SetupBuffer(int index);
int Graphics_D3D11_OutputWindow_ReleaseBuffer(int index);
int Graphics_D3D11_OutputWindow_Recreate(int index);
int Graphics_D3D11_OutputWindow_Resize(int index, UINT width, UINT height);
int Graphics_D3D11_SetFullscreenState(int flag);

// ---- Constant buffers ---------------------------------------------------------------------------

struct D3D11_CONSTBUFFER
{
    int32_t Size;
    ID3D11Buffer *Buffer;
    void *Data;                          // right behind this header
    int32_t Dirty;
    D3D11_CONSTBUFFER *Next;
    D3D11_CONSTBUFFER *Prev;
};

constexpr int kD3D11ConstBufferSlots = 14;

extern D3D11_CONSTBUFFER *D3D11ConstBufferList;
extern int32_t D3D11ConstBufferCount;
extern CRIT_SECTION D3D11ConstBufferLock;
extern ID3D11Buffer *D3D11ConstBufferSlots[2][kD3D11ConstBufferSlots];   // [vertex, pixel]
extern int32_t D3D11StateForce;
extern int32_t D3D11StateChanged;

// One light's seven registers in the common buffer.
struct D3D11_CONST_LIGHT
{
    int32_t Type;
    int32_t Unused0[3];
    float Position[3];
    float RangeSquared;
    float Direction[3];
    float Falloff;
    float Diffuse[3];
    float CosHalfPhi;
    float Specular[3];
    float InverseConeDifference;
    float Ambient[4];
    float Attenuation[3];
    float Unused1;
};
static_assert(sizeof(D3D11_CONST_LIGHT) == 112);

struct D3D11_CONST_COMMON
{
    D3D11_CONST_LIGHT Lights[6];
    float MaterialDiffuse[4];
    float MaterialSpecular[4];
    float MaterialAmbientEmissive[4];
    float MaterialPower;
    float MaterialExtra[3];
    float FogLinearAdd;                  // end / (end - start)
    float FogLinearMultiply;             // -1 / (end - start)
    float FogDensity;
    float FogE;
    float FogColor[4];
};
static_assert(offsetof(D3D11_CONST_COMMON, MaterialDiffuse) == 672);
static_assert(offsetof(D3D11_CONST_COMMON, MaterialAmbientEmissive) == 704);
static_assert(offsetof(D3D11_CONST_COMMON, MaterialPower) == 720);
static_assert(offsetof(D3D11_CONST_COMMON, FogLinearAdd) == 736);
static_assert(offsetof(D3D11_CONST_COMMON, FogColor) == 752);
static_assert(sizeof(D3D11_CONST_COMMON) == 768);

struct D3D11_VS_CONST_BASE
{
    float InverseViewport[4][4];         // transposed: register k holds column k
    float Projection[4][4];
    float View[3][4];
    float World[3][4];
    float OutlineWidth[4];
    float UseVertexDiffuse;
    float UseVertexSpecular;
    float SpecularEnable;
    float Unused;
};
static_assert(offsetof(D3D11_VS_CONST_BASE, Projection) == 64);
static_assert(offsetof(D3D11_VS_CONST_BASE, View) == 128);
static_assert(offsetof(D3D11_VS_CONST_BASE, World) == 176);
static_assert(offsetof(D3D11_VS_CONST_BASE, OutlineWidth) == 224);
static_assert(offsetof(D3D11_VS_CONST_BASE, UseVertexDiffuse) == 240);
static_assert(sizeof(D3D11_VS_CONST_BASE) == 256);

struct D3D11_VS_CONST_SHADOW_TEXTURE
{
    float ShadowMap[3][4][4];
    float TextureTransform[2][4];        // columns 0 and 1
    float Unused[4][4];
};
static_assert(offsetof(D3D11_VS_CONST_SHADOW_TEXTURE, TextureTransform) == 192);
static_assert(sizeof(D3D11_VS_CONST_SHADOW_TEXTURE) == 288);

constexpr int kD3D11BoneMatrices = 54;
struct D3D11_VS_CONST_BONES
{
    float Matrices[kD3D11BoneMatrices][3][4];
};
static_assert(sizeof(D3D11_VS_CONST_BONES) == 2592);

struct D3D11_PS_CONST_BASE
{
    float FactorColor[4];
    float MulAlphaColor;
    float AlphaTestRef;                  // reference / 255
    float ChannelFill[2];                // green, then blue and alpha: 1.0 where the drawn graph lacks them
    int32_t AlphaTestCmpMode;            // comparison numbering 1 to 8
    int32_t IntSwitch;
    int32_t Unused1[2];
    float RgbSwitch[3];
    float AlphaSwitch;
    float AddColor[4];
};
static_assert(offsetof(D3D11_PS_CONST_BASE, MulAlphaColor) == 16);
static_assert(offsetof(D3D11_PS_CONST_BASE, AlphaTestCmpMode) == 32);
static_assert(offsetof(D3D11_PS_CONST_BASE, IntSwitch) == 36);
static_assert(offsetof(D3D11_PS_CONST_BASE, RgbSwitch) == 48);
static_assert(offsetof(D3D11_PS_CONST_BASE, AlphaSwitch) == 60);
static_assert(offsetof(D3D11_PS_CONST_BASE, AddColor) == 64);
static_assert(sizeof(D3D11_PS_CONST_BASE) == 80);

struct D3D11_PS_CONST_SHADOWMAP_ENTRY
{
    float Params[2];
    float LightCast[3];
    float Unused[3];
};
struct D3D11_PS_CONST_SHADOWMAP
{
    D3D11_PS_CONST_SHADOWMAP_ENTRY Entries[3];
};
static_assert(sizeof(D3D11_PS_CONST_SHADOWMAP) == 96);

struct D3D11_PS_CONST_FILTER
{
    float Registers[80][4];
};
static_assert(sizeof(D3D11_PS_CONST_FILTER) == 1280);

// The seven buffers of the built-in shaders, in creation and upload order.
enum D3D11_LIBRARY_CONSTBUFFER
{
    D3D11_CONSTBUFFER_COMMON,
    D3D11_CONSTBUFFER_VS_BASE,
    D3D11_CONSTBUFFER_VS_SHADOW_TEXTURE,
    D3D11_CONSTBUFFER_VS_BONES,
    D3D11_CONSTBUFFER_PS_BASE,
    D3D11_CONSTBUFFER_PS_SHADOWMAP,
    D3D11_CONSTBUFFER_PS_FILTER,
    D3D11_CONSTBUFFER_LIBRARY_COUNT
};
extern D3D11_CONSTBUFFER *D3D11LibraryConstBuffers[D3D11_CONSTBUFFER_LIBRARY_COUNT];

D3D11_CONSTBUFFER *Graphics_D3D11_ConstBuffer_Create(int size, int async);
int Graphics_D3D11_ConstBuffer_Delete(D3D11_CONSTBUFFER *buffer);
int Graphics_D3D11_ConstBuffer_Upload(D3D11_CONSTBUFFER *buffer);
int Graphics_D3D11_ConstBuffer_SetVS(int firstSlot, int count, D3D11_CONSTBUFFER *const *buffers);
int Graphics_D3D11_ConstBuffer_SetPS(int firstSlot, int count, D3D11_CONSTBUFFER *const *buffers);
int Graphics_D3D11_ConstBuffer_CreateLibrarySet();
int Graphics_D3D11_ConstBuffer_ReleaseLibrarySet();
int Graphics_D3D11_State_SetVSConstantBuffers(int firstSlot, int count, ID3D11Buffer *const *buffers);
int Graphics_D3D11_State_SetPSConstantBuffers(int firstSlot, int count, ID3D11Buffer *const *buffers);

// ---- Shader packs, shader tables and input layouts ----------------------------------------------

struct SHADER_CODE_REF
{
    const void *Code;
    int32_t Size;
};

constexpr int kD3D11BasePackEntries = 259;
constexpr int kD3D11RgbaMixPackEntries = 512;
constexpr int kD3D11Pack3DEntries = 2822;
constexpr int kD3D11ModelPackEntries = 2476;

// Where each table of the base pack starts.
enum D3D11_BASE_PACK_ENTRY
{
    D3D11_BASE_STANDARD_VS = 0,
    D3D11_BASE_UNTEXTURED_PS = 8,
    D3D11_BASE_TEXTURED_PS = 22,
    D3D11_BASE_MASK_PS = 246,
    D3D11_BASE_INVERTED_MASK_PS = 247,
    D3D11_BASE_MASK_CHANNEL_PS = 248,
    D3D11_BASE_INVERTED_MASK_CHANNEL_PS = 252,
    D3D11_BASE_COPY_VS = 256,
    D3D11_BASE_COPY8_VS = 257,
    D3D11_BASE_COPY_PS = 258,
};

// The 3D and model packs' tables: counts in pack order.
constexpr int kD3D11Pack3DTableCounts[8] = {8, 2352, 2, 4, 160, 2, 14, 280};
constexpr int kD3D11ModelPackTableCounts[18] = {2, 48, 192, 72, 240, 18, 6, 24, 6, 24, 960, 24, 2, 8, 10, 320, 120, 400};
// Which of them hold vertex shaders (the others pixel shaders).
constexpr bool kD3D11Pack3DTableIsVertex[8] = {true, false, true, true, true, false, false, false};
constexpr bool kD3D11ModelPackTableIsVertex[18] = {false, true, false, false, false, false, true, true, true,
                                                   true, true, false, false, false, false, false, false, false};

struct GRAPHICS_D3D11_SHADERS
{
    ID3D11VertexShader *StandardVS[8];
    ID3D11PixelShader *UntexturedPS[14];
    ID3D11PixelShader *TexturedPS[224];
    ID3D11PixelShader *MaskPS;
    ID3D11PixelShader *InvertedMaskPS;
    ID3D11PixelShader *MaskChannelPS[4];
    ID3D11PixelShader *InvertedMaskChannelPS[4];
    ID3D11VertexShader *CopyVS;
    ID3D11VertexShader *Copy8VS;
    ID3D11PixelShader *CopyPS;
    // The 3D and model packs' objects, made on first use, one pointer per entry in pack order.
    IUnknown *Pack3D[kD3D11Pack3DEntries];
    IUnknown *ModelPack[kD3D11ModelPackEntries];
};
extern GRAPHICS_D3D11_SHADERS D3D11Shaders;

struct GRAPHICS_D3D11_SHADERPACKS
{
    SHADER_CODE_REF Base[kD3D11BasePackEntries];
    SHADER_CODE_REF RgbaMix[kD3D11RgbaMixPackEntries];
    SHADER_CODE_REF Pack3D[kD3D11Pack3DEntries];
    SHADER_CODE_REF Model[kD3D11ModelPackEntries];
    void *BaseImage, *RgbaMixImage, *FilterImage, *Pack3DImage, *ModelImage;
    ARCHIVE FilterArchive;
    int32_t BaseReady, Pack3DReady, ModelReady;
};
extern GRAPHICS_D3D11_SHADERPACKS D3D11ShaderPacks;
extern CRIT_SECTION D3D11ShaderPackLock;

extern uint16_t D3D11LightCombo6[4096];
extern uint16_t D3D11LightCombo3[64];
extern uint16_t D3D11LightKindCombo3[27];
void Graphics_D3D11_BuildLightCombinations();

// Points each entry of an indexed pack at its code: a table of `entries` 16-bit sizes, then the
// codes in order. Entries of size 0 stay untouched. False when the sizes claim more than `size`.
bool Graphics_D3D11_IndexShaderPack(const void *pack, int64_t size, int entries, SHADER_CODE_REF *refs);

int Graphics_D3D11_ShaderPack_SetupBase();
int Graphics_D3D11_ShaderPack_ReleaseBase();
int Graphics_D3D11_ShaderPack_Setup3D();
int Graphics_D3D11_ShaderPack_SetupModel();
// Frees the expanded 3D and model packs (the renderer's final shut-down).
void Graphics_D3D11_ShaderPack_Release3DAndModel();
int Graphics_D3D11_Shaders_Create();
int Graphics_D3D11_Shaders_Release();
int Graphics_D3D11_CreateVertexShaders(const SHADER_CODE_REF *codes, ID3D11VertexShader **shaders, int count);
int Graphics_D3D11_CreatePixelShaders(const SHADER_CODE_REF *codes, ID3D11PixelShader **shaders, int count);

enum GRAPHICS_D3D11_VERTEXFORMAT
{
    VF_2D_COLOR,
    VF_2D_TEX,
    VF_2D_TEX2,
    VF_3D_COLOR,
    VF_3D_TEX,
    VF_3D_LIT,
    VF_3D_SHADER,
    VF_2D_SHADER,
    VF_COUNT
};

struct D3D11_VERTEXFORMAT_LAYOUT
{
    const char *ShaderName;
    int32_t Stride;
    D3D11_INPUT_ELEMENT_DESC Elements[11];   // ended by a null semantic name
};
// Writable: the vertex-colour order rewrites the colour elements in place.
extern D3D11_VERTEXFORMAT_LAYOUT D3D11VertexFormatLayouts[VF_COUNT];
extern const int32_t D3D11VertexStrideTable[VF_COUNT];
extern const D3D11_INPUT_ELEMENT_DESC D3D11CopyLayout[3];
extern const D3D11_INPUT_ELEMENT_DESC D3D11Copy8Layout[9];

struct GRAPHICS_D3D11_INPUTLAYOUTS
{
    ID3D11InputLayout *Base[VF_COUNT];
    ID3D11InputLayout *Copy;
    ID3D11InputLayout *Copy8;
    ID3D11InputLayout *Model[6];         // [tangent x 3 + skinning]
};
extern GRAPHICS_D3D11_INPUTLAYOUTS D3D11InputLayouts;

// The elements of model layout (tangent a, skinning kind b) into out (room for 12); the count.
int Graphics_D3D11_ModelLayoutElements(int a, int b, D3D11_INPUT_ELEMENT_DESC *out, int *stride);
int Graphics_D3D11_InputLayout_CreateBase();
int Graphics_D3D11_InputLayout_ReleaseBase();
int Graphics_D3D11_InputLayout_Model_Create(int a, int b);
int Graphics_D3D11_InputLayout_ReleaseModel();

// ---- Compiled shader check ----------------------------------------------------------------------

// The container's checksum as the compiler writes it (a variant of MD5 over the bytes after
// the checksum field); false when the container is too short to have one.
bool Graphics_D3D11_Dxbc_Checksum(const void *code, size_t size, uint32_t checksum[4]);
// Empty when the container is whole (header, chunk table and chunks inside the size, the
// checksum right, a shader chunk present), else what is wrong.
const char *Graphics_D3D11_Dxbc_Check(const void *code, size_t size);
// Empty when the vertex shader's input signature takes the layout (every element a register of
// the same semantic, index and a component count the format fills), else what is wrong.
const char *Graphics_D3D11_Dxbc_CheckInputLayout(const void *code, size_t size,
                                                 const D3D11_INPUT_ELEMENT_DESC *elements, int count);
// Empty when every input of the pixel shader is an output of the vertex shader in the same
// register, else what is wrong.
const char *Graphics_D3D11_Dxbc_CheckLinkage(const void *vertexCode, size_t vertexSize, const void *pixelCode,
                                             size_t pixelSize);

}  // namespace Nimbal
