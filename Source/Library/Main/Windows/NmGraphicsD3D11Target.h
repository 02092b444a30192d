// Direct3D 11 renderer: what is drawn into and shown. The stretch copy between textures, the
// sub back buffer the screen is drawn into and its present, the draw targets with their depth
// buffers, clears, locks and pixel reads, and the start-up, shut-down and rebuild of the
// whole renderer. Main thread only.
#pragma once

#include "NmGraphicsD3D11State.h"

#include <cstdint>

namespace Nimbal {

struct BASEIMG;

// ---- Stretch copy -----------------------------------------------------------------------------

struct GRAPHICS_D3D11_STRETCHCOPY
{
    ID3D11SamplerState *PointSampler;
    ID3D11SamplerState *BilinearSampler;
    ID3D11SamplerState *PointWrapSampler;
    ID3D11RasterizerState *Rasterizer;
    ID3D11DepthStencilState *DepthStencil;
    ID3D11BlendState *CopyBlend;
    ID3D11BlendState *AlphaBlend;
};
extern GRAPHICS_D3D11_STRETCHCOPY D3D11StretchCopyStates;

// One vertex of the copy layout: clip-space position, then the source's and the second
// texture's coordinates.
struct D3D11_COPY_VERTEX
{
    float X, Y, U0, V0, U1, V1;
};
static_assert(sizeof(D3D11_COPY_VERTEX) == 24);

struct D3D11_COPY8_VERTEX
{
    float X, Y;
    float TexCoords[8][2];
};
static_assert(sizeof(D3D11_COPY8_VERTEX) == 72);

// A caller-made vertex: destination pixels and eight coordinate pairs passed on unchanged.
struct D3D11_COPY_USER_VERTEX
{
    float X, Y;
    uint8_t Unused[12];
    float TexCoords[8][2];
};
static_assert(sizeof(D3D11_COPY_USER_VERTEX) == 84);

// The four vertices in strip order (left top, right top, left bottom, right bottom) that copy
// `source` of a texture of the source size into `dest` of a target of the destination size.
void Graphics_D3D11_StretchCopy_MakeVertices(const RECT &source, int sourceWidth, int sourceHeight,
                                             const RECT &dest, int destWidth, int destHeight, const RECT *second,
                                             int secondWidth, int secondHeight, D3D11_COPY_VERTEX out[4]);
// Null rectangles mean the whole texture. 0, or -1 when the vertices cannot be written.
int Graphics_D3D11_StretchCopy(ID3D11Texture2D *sourceTexture, ID3D11ShaderResourceView *sourceView,
                               const RECT *sourceRect, ID3D11Texture2D *destTexture,
                               ID3D11RenderTargetView *destView, const RECT *destRect, int bilinear, int alphaBlend,
                               ID3D11VertexShader *vertexShader, ID3D11PixelShader *pixelShader,
                               ID3D11Texture2D *secondTexture, ID3D11ShaderResourceView *secondView,
                               const RECT *secondRect, const D3D11_COPY_USER_VERTEX *userVertices,
                               ID3D11Texture2D *thirdTexture, ID3D11ShaderResourceView *thirdView, uint8_t wrap);
int Graphics_D3D11_StretchCopy_Initialize();
int Graphics_D3D11_StretchCopy_Terminate();

// ---- Sub back buffer and presentation ---------------------------------------------------------

struct GRAPHICS_D3D11_SUBBACKBUFFER
{
    int32_t Width, Height;
    ID3D11Texture2D *MultisampleTexture;
    ID3D11Texture2D *Texture;            // null while there is no sub back buffer
    ID3D11RenderTargetView *Target;
    ID3D11ShaderResourceView *View;
    DXGI_FORMAT Format;
};
extern GRAPHICS_D3D11_SUBBACKBUFFER D3D11SubBackBuffer;

// Where the screen goes in the swap chain's back buffer: S in the sub back buffer, D in the
// back buffer.
struct D3D11_PRESENT_INPUT
{
    int Width, Height;                   // the main screen
    int Windowed;
    int FitMode;                         // effective full-screen fit mode
    double ScaleX, ScaleY;
    int Emulate320x240;
    int MaximizedFit;                    // maximised with neither fit-suspending flag
    RECT MaximizedClient;
    int Toolbar;
    int FitSuspended;                    // one of the two fit-suspending flags
    int ClientHeight;
    int ToolbarHeight;
    RECT FitRect;                        // the full-screen fit rectangle
    int BackBufferWidth, BackBufferHeight;
};
struct D3D11_PRESENT_RECTS
{
    RECT Source, Dest;
};
D3D11_PRESENT_RECTS Graphics_D3D11_PlanPresent(const D3D11_PRESENT_INPUT &in);

int Graphics_D3D11_SubBackBuffer_Create();
int Graphics_D3D11_SubBackBuffer_Release();
int Graphics_Backend_CopyToBackBuffer_D3D11();
int Graphics_Backend_Present_D3D11();
int Graphics_Backend_AfterSetDrawTarget_D3D11(int target);

// ---- Draw targets -----------------------------------------------------------------------------

struct GRAPHICS_D3D11_DEPTHBUFFER
{
    ID3D11Texture2D *Texture;
    ID3D11DepthStencilView *DepthStencilView;
    int32_t Width, Height;
    int32_t BitDepth;
};
extern GRAPHICS_D3D11_DEPTHBUFFER D3D11DefaultDepthBuffer;
extern ID3D11Texture2D *D3D11ReadBackStaging;

// Which depth buffer a target draws with.
enum D3D11_DEPTH_CHOICE : int {
    D3D11_DEPTH_NONE,
    D3D11_DEPTH_DEFAULT,
    D3D11_DEPTH_SHADOWMAP,
    D3D11_DEPTH_DEPTH_GRAPH,             // the graph chosen as depth buffer
    D3D11_DEPTH_OWN,                     // the target graph's own
};
struct D3D11_DEPTH_INPUT
{
    int ShadowMap;                       // the target is a shadow map
    int GraphTypeReady;
    int HasGraph;                        // the target is a graph (else a screen)
    int GraphWidth, GraphHeight;
    int HasOwnDepth;
    int HasDepthGraph;
    int DepthGraphWidth, DepthGraphHeight;
    int TargetWidth, TargetHeight;       // the current draw target's size
    int DefaultWidth, DefaultHeight;
};
D3D11_DEPTH_CHOICE Graphics_D3D11_ChooseDepthBuffer(const D3D11_DEPTH_INPUT &in);

int Graphics_D3D11_DepthBuffer_Create();
int Graphics_Backend_SetDrawTarget_D3D11(int target, int oldSurface, int oldMip, GRAPH_DATA *newGraph,
                                         GRAPH_DATA *oldGraph, SHADOWMAP_DATA *newShadowMap,
                                         SHADOWMAP_DATA *oldShadowMap);
int Graphics_D3D11_DrawTarget_Bind(int target, int oldSurface, int oldMip, GRAPH_DATA *newGraph, GRAPH_DATA *oldGraph,
                                   SHADOWMAP_DATA *newShadowMap, SHADOWMAP_DATA *oldShadowMap);
int Graphics_Backend_SetupDepthBuffer_D3D11();
int Graphics_Backend_SetRenderTargetSlot_D3D11(int slot, int graph, int surface, int mip);
int Graphics_Backend_ClearTarget_D3D11(const RECT *rect);
int Graphics_Backend_FillGraphColor_D3D11(GRAPH_DATA *graph, int r, int g, int b, int a, int async);
int Graphics_Backend_CopyTargetToGraph_D3D11(GRAPH_DATA *dest, GRAPH_DATA *src, int srcHandle, int surface, int mip,
                                             int srcWidth, int srcHeight, int x1, int y1, int x2, int y2, int destX,
                                             int destY);
int Graphics_Backend_ReadTargetPixel_D3D11(int x, int y);
int Graphics_Backend_LockTarget_D3D11(const RECT *rect, BASEIMG *image, int target, GRAPH_DATA *graph, int surface,
                                      int mip, int readOnly, int piece);
int Graphics_D3D11_Texture_LockAsBaseImage(ID3D11Texture2D *texture, int face, int mip, const RECT *rect,
                                           BASEIMG *image, ID3D11Texture2D **staging);
// Ends the lock; its staging texture is kept for the next lock of the same size and format.
int Graphics_Backend_UnlockTarget_D3D11();
// Ends an open lock and releases the kept staging texture, before the device goes.
void Graphics_D3D11_ReadBack_Release();
int Graphics_Backend_RefreshTargetState_D3D11();
int Graphics_Backend_ReapplyDrawSettings_D3D11();

// ---- Start-up, shut-down and rebuild ------------------------------------------------------------

extern ID3D11Texture3D *D3D11FullBrightnessTexture;
extern ID3D11ShaderResourceView *D3D11FullBrightnessView;
// A rebuild that could not make the device again; the next activation tries once more.
extern int32_t D3D11RebuildFailed;

// The full-brightness lookup of input colour (2x, 2y, 2z) as bytes blue, green, red, alpha.
void Graphics_D3D11_FullBrightnessTexel(int x, int y, int z, uint8_t out[4]);
// The whole volume's texels in a block of the engine allocator, or null when it has no room.
uint8_t *Graphics_D3D11_VolumeTexels_Make();
int Graphics_D3D11_VolumeTexture_Create();
int Graphics_D3D11_HandleObjects_Create();
int Graphics_D3D11_HandleObjects_Release();
int Graphics_D3D11_Initialize();
int Graphics_D3D11_Terminate();
// The start-up's slow platform calls begun on a worker, and the wait that drops what they made
// when no step took it.
void Graphics_D3D11_StartEarly();
void Graphics_D3D11_FinishEarly();
int Graphics_Backend_InitPhase0_D3D11();
int Graphics_Backend_InitPhase1_D3D11();
void Graphics_Backend_ReleaseDevice_D3D11();
int Graphics_Backend_Terminate_D3D11();
int Graphics_Backend_RebuildSystem_D3D11(int mode, int width, int height, int colorBits, int rate);
void Graphics_Backend_OnActivate_D3D11();
int Graphics_Backend_IsDeviceValid_D3D11();

}  // namespace Nimbal
