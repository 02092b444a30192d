// Renderer interface: the one list of operations through which the graphics front end
// reaches a graphics device.
//
// Every operation is a dispatcher named <stem>_Win (Graphics_Backend_DrawImage_Win). It reads
// ActiveGraphicsBackend on every call and calls the active renderer's entry for that stem:
// kind 1 the Direct3D 9 table, kind 2 the Direct3D 11 table. Any other kind, and a table
// entry that a renderer leaves null, gives the operation's no-renderer result (the last
// column of each list below) without doing anything. Each renderer fills its table once;
// tests install a table of their own (Graphics_Backend_InstallTable) to watch the front end.
//
// The list below is the contract: arguments pass unchanged in the same order, results pass
// back unchanged. A renderer may ignore arguments it does not need.
#pragma once

#include <cstdint>

// Declared at global scope, outside Nimbal, so that the const tagRECT * parameters name the same
// struct that the Windows headers declare as RECT. Only pointers to it cross the interface, so the
// incomplete type is enough, and this header needs no Windows include.
struct tagRECT;

namespace Nimbal {

// The front-end records below are only declared, never defined, here. Every operation takes them
// by pointer, so neither the table nor the dispatcher declarations depend on their layout or size.
struct BASEIMG;
struct GRAPH_DATA;
// Texture sets are passed to the texture-checking, creating and releasing entries. Each set keeps
// GraphTextureRecordSize bytes per piece for the active renderer, so a set must be built under the
// renderer whose table it is later used with.
struct GRAPH_TEXSET;
// Matrices are always passed as const pointers: to the world, view and projection setters, to the
// device matrix setters and to the texture transform.
struct MAT4F;
// Used only by Graphics_Backend_UploadMovieFrame, which pairs a movie with the graph that receives
// its frame.
struct MOVIE_HANDLE_DATA;
struct SIMPLE_QUAD_PARAM;
// Graphics_Backend_DrawUserVertices reads count of these from one array, together with a primitive
// kind.
struct VERTEX2D;
struct LIGHT_PARAM;
struct SHADER_DATA;
// Appears only in Graphics_Backend_ReleaseConstantBuffer, which is a hand-written dispatcher from
// the special list.
struct SHADERCBUF_DATA;
struct VERTEXBUF_DATA;
struct INDEXBUF_DATA;
// Graphics_Backend_SetDrawTarget receives both the new and the old shadow map, so a renderer can
// undo the old binding before it makes the new one. The shadow-map refresh and release entries
// take a single one.
struct SHADOWMAP_DATA;
// Every ImageBlend_ and ImageFilter_ entry takes one of these as its first argument, except
// ImageFilter_Backend_RectBlitEnd, which takes nothing.
struct IMGFILTER_RUN;
// Passed only to ImageFilter_Backend_RectBlitBegin, alongside the run.
struct IMGFILTER_PARAM;
struct MODEL_HANDLE_DATA;
struct MODEL_MESH;
// Used only by NMD_Backend_TerminateModelBase_Win, which sits outside both lists and so has no
// table entry.
struct MODELBASE_HANDLE_DATA;
// Passed to NMD_Backend_FreeModelBaseData. The other model-base entries take an int handle
// instead.
struct MODELBASE_TRILIST;

// 0 no renderer (software drawing), 1 Direct3D 9, 2 Direct3D 11.
enum GraphicsBackendKind : int32_t {
    // Kind 0 selects no table, so every dispatcher returns its last-column result at once.
    // ActiveGraphicsBackend is a plain int32_t rather than this enum, so it can hold other values,
    // and those behave the same as 0.
    GRAPHICS_BACKEND_NONE = 0,
    // Kind 1 selects the table installed with Graphics_Backend_InstallTable(1, ...).
    GRAPHICS_BACKEND_D3D9 = 1,
    // Kind 2 selects the table installed for kind 2. The int32_t base keeps the enumerators the
    // same width as ActiveGraphicsBackend.
    GRAPHICS_BACKEND_D3D11 = 2,
};

// Written only by the renderer choice at graphics start; read afresh by every dispatcher.
extern int32_t ActiveGraphicsBackend;

// X(Result, Stem, (parameters), (arguments), no-renderer result). Void operations have an
// empty last column.
#define NM_GRAPHICS_BACKEND_OPS(X)                                                                          \
    /* Device and system */                                                                                \
    X(int, Graphics_Backend_IsDeviceValid, (), (), 0)                                                      \
    X(int, Graphics_Backend_SetupDevice, (), (), 0)                                                        \
    X(void, Graphics_Backend_ReleaseDevice, (), (), )                                                      \
    X(int, Graphics_Backend_Terminate, (), (), 0)                                                          \
    X(int, Graphics_Backend_ReapplyDrawSettings, (), (), 0)                                                \
    X(int, Graphics_Backend_ReleaseSysMemCaches, (), (), 0)                                                \
    X(void, Graphics_Backend_ProcessSysMemCaches, (), (), )                                                \
    X(void, Graphics_Backend_OnActivate, (), (), )                                                         \
    /* The draw calls made since the last take, counted afresh from 0 */                                   \
    X(int, Graphics_Backend_TakeDrawCallCount, (), (), 0)                                                  \
    /* Graph textures */                                                                                   \
    X(int, Graphics_Backend_CheckTextureSourceFormat,                                                      \
      (GRAPH_TEXSET * texSet, int colorKind, int *colorMustDecompress, int alphaKind,                      \
       int *alphaMustDecompress),                                                                          \
      (texSet, colorKind, colorMustDecompress, alphaKind, alphaMustDecompress), 0)                         \
    X(int, Graphics_Backend_BlitImageToGraph,                                                              \
      (const tagRECT *srcRect, int destX, int destY, int graph, const BASEIMG *image,                      \
       const BASEIMG *alphaImage, int blendGraph, int useTransColor, int texSetCoords, int async),         \
      (srcRect, destX, destY, graph, image, alphaImage, blendGraph, useTransColor, texSetCoords, async),   \
      0)                                                                                                   \
    X(int, Graphics_Backend_CreateGraphTextures, (GRAPH_TEXSET * texSet, int async), (texSet, async), 0)  \
    X(int, Graphics_Backend_ReleaseGraphTextures, (GRAPH_TEXSET * texSet), (texSet), 0)                    \
    X(int, Graphics_Backend_FillGraphColor, (GRAPH_DATA * graph, int r, int g, int b, int a, int async),  \
      (graph, r, g, b, a, async), 0)                                                                       \
    X(int, Graphics_Backend_CopyTargetToGraph,                                                             \
      (GRAPH_DATA * dest, GRAPH_DATA *src, int srcHandle, int surface, int mip, int srcWidth,              \
       int srcHeight, int x1, int y1, int x2, int y2, int destX, int destY),                               \
      (dest, src, srcHandle, surface, mip, srcWidth, srcHeight, x1, y1, x2, y2, destX, destY), 0)          \
    X(int, Graphics_Backend_UploadMovieFrame, (MOVIE_HANDLE_DATA * movie, GRAPH_DATA *graph),              \
      (movie, graph), 0)                                                                                   \
    /* Draw targets */                                                                                     \
    X(int, Graphics_Backend_ClearTarget, (const tagRECT *rect), (rect), 0)                                 \
    X(int, Graphics_Backend_ReadTargetPixel, (int x, int y), (x, y), 0)                                    \
    X(int, Graphics_Backend_LockTarget,                                                                    \
      (const tagRECT *rect, BASEIMG *image, int target, GRAPH_DATA *graph, int surface, int mip,           \
       int readOnly, int lockMode),                                                                        \
      (rect, image, target, graph, surface, mip, readOnly, lockMode), 0)                                   \
    X(int, Graphics_Backend_UnlockTarget, (), (), 0)                                                       \
    X(int, Graphics_Backend_RefreshTargetState, (), (), 0)                                                 \
    X(int, Graphics_Backend_CopyToBackBuffer, (), (), 0)                                                   \
    X(int, Graphics_Backend_SetDrawTarget,                                                                 \
      (int target, int oldSurface, int oldMip, GRAPH_DATA *newGraph, GRAPH_DATA *oldGraph,                 \
       SHADOWMAP_DATA *newShadowMap, SHADOWMAP_DATA *oldShadowMap),                                        \
      (target, oldSurface, oldMip, newGraph, oldGraph, newShadowMap, oldShadowMap), 0)                     \
    X(int, Graphics_Backend_SetRenderTargetSlot, (int slot, int graph, int surface, int mip),              \
      (slot, graph, surface, mip), 0)                                                                      \
    X(int, Graphics_Backend_SetupDepthBuffer, (), (), 0)                                                   \
    X(int, Graphics_Backend_SetClipRect, (int left, int top, int right, int bottom),                       \
      (left, top, right, bottom), 0)                                                                       \
    /* Drawing: integer coordinates, the same as floats, and the integer-coordinates flag */               \
    X(int, Graphics_Backend_DrawImage,                                                                     \
      (int x, int y, float fx, float fy, GRAPH_DATA *graph, GRAPH_DATA *blendGraph, int trans,             \
       int intCoords),                                                                                     \
      (x, y, fx, fy, graph, blendGraph, trans, intCoords), 0)                                              \
    X(int, Graphics_Backend_DrawImageStretched,                                                            \
      (int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2, GRAPH_DATA *graph,      \
       GRAPH_DATA *blendGraph, int trans, int intCoords),                                                  \
      (x1, y1, x2, y2, fx1, fy1, fx2, fy2, graph, blendGraph, trans, intCoords), 0)                        \
    X(int, Graphics_Backend_DrawImageRotated,                                                              \
      (int x, int y, float fx, float fy, double scale, double angle, GRAPH_DATA *graph,                    \
       GRAPH_DATA *blendGraph, int trans, int mirrorX, int mirrorY, int intCoords),                        \
      (x, y, fx, fy, scale, angle, graph, blendGraph, trans, mirrorX, mirrorY, intCoords), 0)              \
    /* Corners in image order: top-left, top-right, bottom-left, bottom-right */                          \
    X(int, Graphics_Backend_DrawImageQuad,                                                                 \
      (float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, GRAPH_DATA *graph,   \
       GRAPH_DATA *blendGraph, int trans, int intCoords),                                                  \
      (x1, y1, x2, y2, x3, y3, x4, y4, graph, blendGraph, trans, intCoords), 0)                            \
    X(int, Graphics_Backend_DrawImageSimpleQuad,                                                           \
      (const SIMPLE_QUAD_PARAM *param, GRAPH_DATA *graph, GRAPH_DATA *blendGraph),                         \
      (param, graph, blendGraph), 0)                                                                       \
    X(int, Graphics_Backend_DrawUserVertices,                                                              \
      (const VERTEX2D *vertices, int count, int primitive, GRAPH_DATA *graph, int trans, int extra1,       \
       int extra2, int extra3, int extra4),                                                                \
      (vertices, count, primitive, graph, trans, extra1, extra2, extra3, extra4), 0)                       \
    X(int, Graphics_Backend_DrawFilledRect, (int left, int top, int right, int bottom, uint32_t color),    \
      (left, top, right, bottom, color), 0)                                                                \
    X(int, Graphics_Backend_DrawRectOutline, (int left, int top, int right, int bottom, uint32_t color),   \
      (left, top, right, bottom, color), 0)                                                                \
    X(int, Graphics_Backend_DrawCircle,                                                                    \
      (int x, int y, int radius, uint32_t color, int fill, int extra1, int extra2),                        \
      (x, y, radius, color, fill, extra1, extra2), 0)                                                      \
    X(int, Graphics_Backend_DrawCircleThick, (int x, int y, int radius, uint32_t color, int thickness),    \
      (x, y, radius, color, thickness), 0)                                                                 \
    /* The Direct3D 11 entry passes -1 as its vertex type ahead of the flag. */                            \
    X(int, Graphics_Backend_FlushVertices, (int queue), (queue), 0)                                        \
    /* Draw state */                                                                                       \
    X(int, Graphics_Backend_SetAddedColor, (int r, int g, int b), (r, g, b), 0)                            \
    X(int, Graphics_Backend_SetBlendGraph, (GRAPH_DATA * graph, int blendType, const void *params),        \
      (graph, blendType, params), 0)                                                                       \
    X(int, Graphics_Backend_SetTextureFilterMode, (int mode), (mode), 0)                                   \
    X(int, Graphics_Backend_SetMaxAnisotropy, (int maxAnisotropy), (maxAnisotropy), 0)                     \
    X(int, Graphics_Backend_SetTextureAddressUV, (int modeU, int modeV, int stage), (modeU, modeV, stage),  \
      0)                                                                                                   \
    X(int, Graphics_Backend_SetTextureTransform, (int enable, const MAT4F *matrix, int stage),             \
      (enable, matrix, stage), 0)                                                                          \
    X(int, Graphics_Backend_SetFogOn, (int on), (on), 0)                                                   \
    X(int, Graphics_Backend_SetFogColor, (uint32_t color), (color), 0)                                     \
    X(int, Graphics_Backend_SetFogMode, (int mode), (mode), 0)                                             \
    X(int, Graphics_Backend_SetFogRange, (float start, float end), (start, end), 0)                        \
    /* Transforms and lights */                                                                            \
    X(int, Graphics_Backend_SetWorldTransform, (const MAT4F *matrix), (matrix), 0)                         \
    X(int, Graphics_Backend_SetViewTransform, (const MAT4F *matrix), (matrix), 0)                          \
    X(int, Graphics_Backend_SetProjectionTransform, (const MAT4F *matrix), (matrix), 0)                    \
    X(int, Graphics_Backend_DeviceSetWorldMatrix, (const MAT4F *matrix), (matrix), 0)                      \
    X(int, Graphics_Backend_DeviceSetViewMatrix, (const MAT4F *matrix), (matrix), 0)                       \
    X(int, Graphics_Backend_EnableLight, (int slot, int on), (slot, on), 0)                                \
    X(int, Graphics_Backend_SetLightParams, (int slot, const LIGHT_PARAM *params), (slot, params), 0)     \
    X(int, Graphics_Backend_SetLightingOn, (int on), (on), 0)                                              \
    /* Shaders, buffers and shadow maps */                                                                 \
    X(int, Graphics_Backend_CreateShader,                                                                  \
      (int shader, int kind, const void *code, int codeSize, int flag, int inside),                        \
      (shader, kind, code, codeSize, flag, inside), 0)                                                     \
    X(int, Graphics_Backend_ReleaseShader, (SHADER_DATA * shader), (shader), 0)                            \
    X(int, Graphics_Backend_WriteVertexBuffer,                                                             \
      (VERTEXBUF_DATA * buffer, int start, const void *source, int count), (buffer, start, source, count), \
      0)                                                                                                   \
    X(int, Graphics_Backend_WriteIndexBuffer,                                                              \
      (INDEXBUF_DATA * buffer, int start, const void *source, int count), (buffer, start, source, count),  \
      0)                                                                                                   \
    X(int, Graphics_Backend_ReleaseIndexBuffer, (INDEXBUF_DATA * buffer), (buffer), 0)                     \
    X(int, Graphics_Backend_RefreshShaderSelection, (SHADOWMAP_DATA * shadowMap), (shadowMap), 0)          \
    /* The Direct3D 11 entry marks its shader choice stale and its state changed. */                       \
    X(int, Graphics_Backend_InvalidateShaderSelection, (), (), 0)                                          \
    X(void, Graphics_Backend_RefreshLightConstants, (), (), )                                              \
    X(void, Graphics_Backend_RefreshShadowMapConstants, (), (), )                                          \
    X(int, Graphics_Backend_ReleaseShadowMap, (SHADOWMAP_DATA * shadowMap), (shadowMap), 0)                \
    /* 300, 200 or 0 on Direct3D 9; Direct3D 11 by feature level (Graphics_Shader_ModelFromFeatureLevel) */ \
    X(int, Graphics_Backend_GetShaderModelVersion, (), (), 0)                                              \
    /* Image blends and filters */                                                                         \
    X(int, ImageBlend_Backend_Basic, (IMGFILTER_RUN * run), (run), 0)                                      \
    X(int, ImageBlend_Backend_ChannelMix, (IMGFILTER_RUN * run, int r, int g, int b, int a, int pma),      \
      (run, r, g, b, a, pma), 0)                                                                           \
    X(int, ImageFilter_Backend_Mono, (IMGFILTER_RUN * run, float cb, float cr), (run, cb, cr), 0)          \
    X(int, ImageFilter_Backend_Gauss,                                                                      \
      (IMGFILTER_RUN * run, int pixelWidth, float param, const float *weights),                            \
      (run, pixelWidth, param, weights), 0)                                                                \
    X(int, ImageFilter_Backend_DownScale, (IMGFILTER_RUN * run, int factor), (run, factor), 0)             \
    X(int, ImageFilter_Backend_BrightClip,                                                                 \
      (IMGFILTER_RUN * run, int compare, float value, int fill, const float *fillColor, int pma),          \
      (run, compare, value, fill, fillColor, pma), 0)                                                      \
    X(int, ImageFilter_Backend_BrightScale, (IMGFILTER_RUN * run, int min, int max, int pma),              \
      (run, min, max, pma), 0)                                                                             \
    X(int, ImageFilter_Backend_Hsb,                                                                        \
      (IMGFILTER_RUN * run, int mode, float hue, float saturation, float bright, int pma),                 \
      (run, mode, hue, saturation, bright, pma), 0)                                                        \
    X(int, ImageFilter_Backend_Invert, (IMGFILTER_RUN * run, int pma), (run, pma), 0)                      \
    X(int, ImageFilter_Backend_Level,                                                                      \
      (IMGFILTER_RUN * run, float lo, float hi, float gamma, float outLo, float outHi, int pma),           \
      (run, lo, hi, gamma, outLo, outHi, pma), 0)                                                          \
    X(int, ImageFilter_Backend_TwoColor,                                                                   \
      (IMGFILTER_RUN * run, float threshold, const float *low, const float *high, int pma),                \
      (run, threshold, low, high, pma), 0)                                                                 \
    X(int, ImageFilter_Backend_GradientMap, (IMGFILTER_RUN * run, int gradient, int reverse, int pma),     \
      (run, gradient, reverse, pma), 0)                                                                    \
    X(int, ImageFilter_Backend_Replace, (IMGFILTER_RUN * run, uint32_t from, uint32_t to, int pma),        \
      (run, from, to, pma), 0)                                                                             \
    X(int, ImageFilter_Backend_PremulAlpha, (IMGFILTER_RUN * run), (run), 0)                               \
    X(int, ImageFilter_Backend_InterpAlpha, (IMGFILTER_RUN * run), (run), 0)                               \
    X(int, ImageFilter_Backend_YuvToRgb, (IMGFILTER_RUN * run, int uvGraph), (run, uvGraph), 0)            \
    X(int, ImageFilter_Backend_BicubicScale, (IMGFILTER_RUN * run, int width, int height),                 \
      (run, width, height), 0)                                                                             \
    X(int, ImageFilter_Backend_Lanczos3Scale, (IMGFILTER_RUN * run, int width, int height),                \
      (run, width, height), 0)                                                                             \
    X(int, ImageFilter_Backend_PrepareDest, (IMGFILTER_RUN * run, int *source, int *dest),                 \
      (run, source, dest), 0)                                                                              \
    X(int, ImageFilter_Backend_FinishDest, (IMGFILTER_RUN * run, int dest, int result),                    \
      (run, dest, result), 0)                                                                              \
    X(int, ImageFilter_Backend_RectBlitBegin, (IMGFILTER_RUN * run, IMGFILTER_PARAM *param),               \
      (run, param), 0)                                                                                     \
    X(int, ImageFilter_Backend_RectBlitEnd, (), (), 0)                                                     \
    X(int, ImageFilter_Backend_FloatColorScale,                                                            \
      (IMGFILTER_RUN * run, const float *scale1, const float *scale2), (run, scale1, scale2), 0)           \
    X(int, ImageFilter_Backend_Ssao,                                                                       \
      (IMGFILTER_RUN * run, int depthGraph, float p1, float p2, float p3, float p4, uint32_t color,        \
       float p6, int mixGraph),                                                                            \
      (run, depthGraph, p1, p2, p3, p4, color, p6, mixGraph), 0)                                           \
    /* Mask screen */                                                                                      \
    X(int, Mask_Backend_CreateScreenStage0, (), (), 0)                                                     \
    X(int, Mask_Backend_CreateScreenStage1, (int width, int height), (width, height), 0)                   \
    X(int, Mask_Backend_CreateScreenStage2, (int oldWidth, int oldHeight), (oldWidth, oldHeight), 0)       \
    X(int, Mask_Backend_BeforeDraw, (const tagRECT *rect), (rect), 0)                                      \
    X(int, Mask_Backend_AfterDraw, (const tagRECT *rect), (rect), 0)                                       \
    X(int, Mask_Backend_ReleaseSurfaces, (), (), 0)                                                        \
    X(int, Mask_Backend_SetMaskScreenOn, (), (), 0)                                                        \
    /* Models */                                                                                           \
    X(int, NMD_Backend_BeginRender, (MODEL_HANDLE_DATA * model), (model), 0)                               \
    X(int, NMD_Backend_DrawMesh, (MODEL_MESH * mesh, int triList), (mesh, triList), 0)                     \
    X(int, NMD_Backend_EndRender, (), (), 0)                                                               \
    X(int, NMD_Backend_SetupShapeVertices, (int model), (model), 0)                                        \
    X(int, NMD_Backend_SetupBaseVertexBuffers, (int modelBase, int setup, int async),                      \
      (modelBase, setup, async), 0)                                                                        \
    X(int, NMD_Backend_SetupVertexBuffers, (int model, int async), (model, async), 0)                      \
    X(int, NMD_Backend_FreeModelBaseData, (MODELBASE_TRILIST * triList), (triList), 0)                     \
    X(int, NMD_Backend_FreeBaseVertexBuffers, (int modelBase), (modelBase), 0)                             \
    X(int, NMD_Backend_FreeVertexBuffers, (int model), (model), 0)                                         \
    X(int, NMD_Backend_Terminate, (), (), 0)

// Entries whose dispatchers are written out by hand because they do more than forward
// (blend colour, the front-screen timer, the depth check, the fixed Direct3D 9 answers) or
// are no dispatchers at all (dialog-box mode and DirectDraw always go to Direct3D 9).
#define NM_GRAPHICS_BACKEND_SPECIAL(X)                                                                     \
    X(int, Graphics_Backend_InitPhase0, (), (), 0)                                                         \
    X(int, Graphics_Backend_InitPhase1, (), (), 0)                                                         \
    X(int, Graphics_Backend_RebuildSystem, (int change, int width, int height, int colorBits, int rate),   \
      (change, width, height, colorBits, rate), 0)                                                         \
    X(int, Graphics_Backend_Present, (), (), 0)                                                            \
    X(int, Graphics_Backend_SetDialogBoxMode, (int flag), (flag), 0)                                       \
    X(void *, Graphics_Backend_GetDirectDraw7, (), (), nullptr)                                            \
    X(int, Graphics_Backend_AfterSetDrawTarget, (int target), (target), 0)                                 \
    X(int, Graphics_Backend_CheckDepthBufferGraph, (int target, GRAPH_DATA *graph), (target, graph), 0)   \
    X(int, Graphics_Backend_ReleaseConstantBuffer, (SHADERCBUF_DATA * buffer), (buffer), 0)                \
    /* Direct3D 11: recomputes its packed vertex colour from tint and blend alpha */                      \
    X(void, Graphics_D3D11_RefreshDrawColor, (), (), )

// One renderer's side of the interface. Data fields first, then one entry per stem.
struct GRAPHICS_BACKEND_TABLE
{
    // Bytes of the renderer's record for one texture piece (GRAPH_TEXTURE_D3D9 and the like);
    // texture sets reserve this much per piece behind their piece array.
    int GraphTextureRecordSize;
    // Direct3D 9: the batch's draw colour (0xAARRGGBB), which the blend and tint dispatchers
    // write and the next vertex picks up. Null for renderers that keep no such colour.
    uint32_t *DrawColor;
// Turns each row into a pointer-to-function member that has the stem's name, result and
// parameters. For example, X(int, Graphics_Backend_SetFogOn, (int on), (on), 0) becomes
// int(*Graphics_Backend_SetFogOn)(int on). The argument and no-renderer columns go unused here.
// The members follow the order of the lists, so adding or moving a row changes the struct layout;
// tables filled by NM_GRAPHICS_BACKEND_FILL assign by member name and stay correct.
#define NM_BACKEND_FIELD(Result, Stem, Params, Args, None) Result(*Stem) Params;
    // The ops rows come first, then the special rows. Every stem in either list gets exactly one
    // member, including the stems whose dispatchers are hand-written rather than generated.
    NM_GRAPHICS_BACKEND_OPS(NM_BACKEND_FIELD)
    NM_GRAPHICS_BACKEND_SPECIAL(NM_BACKEND_FIELD)
#undef NM_BACKEND_FIELD
};

// Filling a renderer's table from the lists above, so that an entry added to them cannot be
// left out silently. Every stem takes the renderer's function <Stem>_<Suffix>; a stem the
// renderer does not provide is named in its own list, which makes <Stem>_<Suffix> a null
// constant. A stem that is neither defined nor listed, listed and defined at once, or
// defined with another signature does not compile. The renderer's source file reads:
//
//     #define NM_BACKEND_SUFFIX D3D9
//     NM_BACKEND_NOT_PROVIDED(Graphics_Backend_UploadMovieFrame)
//     ...
//     GRAPHICS_BACKEND_TABLE table = {};
//     NM_GRAPHICS_BACKEND_FILL(table);
#define NM_BACKEND_PASTE_(Stem, Suffix) Stem##_##Suffix
// Two levels are needed because ## does not expand its operands. The outer macro expands
// NM_BACKEND_SUFFIX first, so with the suffix D3D9 the stem Graphics_Backend_Present becomes
// Graphics_Backend_Present_D3D9 rather than Graphics_Backend_Present_NM_BACKEND_SUFFIX.
// NM_BACKEND_SUFFIX must therefore be defined before NM_BACKEND_NOT_PROVIDED or
// NM_GRAPHICS_BACKEND_FILL is used.
#define NM_BACKEND_PASTE(Stem, Suffix) NM_BACKEND_PASTE_(Stem, Suffix)
// Defines a constexpr nullptr_t variable under the name the fill step looks for, so the assignment
// stores a null pointer in that member, and the dispatchers then give the no-renderer result. If
// the renderer also defines a function of that name, the two declarations clash. [[maybe_unused]]
// keeps the compiler quiet when the variable is not otherwise read. The macro must appear before
// the fill, in a scope the fill can see.
#define NM_BACKEND_NOT_PROVIDED(Stem) \
    [[maybe_unused]] constexpr decltype(nullptr) NM_BACKEND_PASTE(Stem, NM_BACKEND_SUFFIX) = nullptr;
// Assigns the suffixed function to the member through the reference nmBackendTable_, which only
// NM_GRAPHICS_BACKEND_FILL introduces, so this entry macro works only inside that fill. If the
// name is overloaded, the member's pointer type selects the overload whose signature matches
// exactly.
#define NM_BACKEND_FILL_ENTRY(Result, Stem, Params, Args, None) \
    nmBackendTable_.Stem = NM_BACKEND_PASTE(Stem, NM_BACKEND_SUFFIX);
// Binds a reference to the table, so the table expression is evaluated once. The do/while (0)
// makes the whole fill a single statement that needs a trailing semicolon. Only the per-stem
// members are assigned. GraphTextureRecordSize and DrawColor keep whatever the table held before,
// which is 0 and null after the = {} in the example, until the renderer sets them.
#define NM_GRAPHICS_BACKEND_FILL(table)                               \
    do {                                                              \
        GRAPHICS_BACKEND_TABLE &nmBackendTable_ = (table);            \
        NM_GRAPHICS_BACKEND_OPS(NM_BACKEND_FILL_ENTRY)                \
        NM_GRAPHICS_BACKEND_SPECIAL(NM_BACKEND_FILL_ENTRY)            \
    } while (0)

// The tables of kinds 1 and 2, filled by the renderers. Installing null leaves that kind
// with the no-renderer results. Returns the table installed before.
const GRAPHICS_BACKEND_TABLE *Graphics_Backend_InstallTable(int kind, const GRAPHICS_BACKEND_TABLE *table);
// Returns the table currently installed for kind without changing it. Because
// Graphics_Backend_InstallTable hands back the previous table, a test can install its own table
// and later reinstall the returned one.
const GRAPHICS_BACKEND_TABLE *Graphics_Backend_GetTable(int kind);

// The dispatchers.
#define NM_BACKEND_DECLARE(Result, Stem, Params, Args, None) Result Stem##_Win Params;
// Declares one <Stem>_Win per ops row, with that row's result and parameter list. For example, the
// ClearTarget row yields int Graphics_Backend_ClearTarget_Win(const tagRECT *rect). Stems from the
// special list are not generated here; those that front-end code calls are declared by hand below.
NM_GRAPHICS_BACKEND_OPS(NM_BACKEND_DECLARE)
#undef NM_BACKEND_DECLARE

int Graphics_Backend_RebuildSystem_Win(int change, int width, int height, int colorBits, int rate);
// A special-list entry: per the note above that list, dialog-box mode is not switched on
// ActiveGraphicsBackend.
int Graphics_Backend_SetDialogBoxMode_Win(int flag);
// Returns void * so that callers need no DirectDraw header. nullptr is the no-renderer result in
// its row.
void *Graphics_Backend_GetDirectDraw7_Win();
// Takes the same target number as the first argument of Graphics_Backend_SetDrawTarget.
int Graphics_Backend_AfterSetDrawTarget_Win(int target);
// The depth check named above the special list. It receives the target together with the graph
// that is being checked against it.
int Graphics_Backend_CheckDepthBufferGraph_Win(int target, GRAPH_DATA *graph);
// Takes the constant-buffer record by pointer. It is written by hand rather than generated from
// the ops list.
int Graphics_Backend_ReleaseConstantBuffer_Win(SHADERCBUF_DATA *buffer);
// Blend mode and tint: the callers store them in GraphicsDrawState first; the arguments are
// not read. Direct3D 9 takes the new packed draw colour, Direct3D 11 refreshes its own.
void Graphics_Backend_SetBlendMode_Win(int mode, int param);
// Follows the same rule as Graphics_Backend_SetBlendMode_Win: the packed colour argument is not
// read, and the tint must already be in GraphicsDrawState when this runs.
void Graphics_Backend_SetDrawTintPacked_Win(uint32_t color);
// The component form of Graphics_Backend_SetDrawTintPacked_Win. r, g and b are likewise not read,
// so the stored tint is the only input.
void Graphics_Backend_SetDrawTint_Win(int r, int g, int b);
// The model base's termination does nothing on either renderer.
int NMD_Backend_TerminateModelBase_Win(MODELBASE_HANDLE_DATA *modelBase);

}  // namespace Nimbal
