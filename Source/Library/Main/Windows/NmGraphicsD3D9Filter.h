// The Direct3D 9 image-filter back end: the run steps around the passes (draw state saved and
// restored, work textures, the pass destination), the pass drawing itself, and the plans and
// tables the passes are chosen by. The pass routines of the kinds are in NmGraphicsD3D9FilterKinds.cpp.
#pragma once

#include "NmGraphicsD3D9.h"
#include "NmImageFilter.h"

#include <cstdint>

namespace Nimbal {

// ---- Shader names and handle entries -----------------------------------------------------------

constexpr int kFilterShaderNameCount = 86;
// The archive names by their place in the name table; null where the table has none (7, 45, 62);
// 82-85 are the channel letters the channel-mix names are built from.
extern const char *const FilterShaderNames[kFilterShaderNameCount];
// The FilterShaderHandles entry of each name of the table, -1 for the absent names and letters.
int ImageFilter_D3D9_EntryOfName(int nameIndex);
// The first handle entries of the channel-mix programs.
constexpr int kMixBaseEntry = 86;
constexpr int kMixIdentityEntry = 88;
constexpr int kMixOneChannelEntry = 96;
constexpr int kMixTableEntry = 128;

// ---- Plans --------------------------------------------------------------------------------------

// Passes of a run: 2 for the blur and the two-step HSB kinds, else 1; 1 on the CPU path.
int ImageFilter_D3D9_PassCount(int isBlend, int kind, int hsbMode, int shaders);

constexpr int kFilterWorkTextureCount = 2592;
// The power-of-two exponent of a work texture side: the smallest e with 2^e >= size.
int ImageFilter_D3D9_SideExponent(int size);
// The FilterWorkTextures entry of a request, or -1 when a side needs an exponent above 17.
int ImageFilter_D3D9_WorkTextureIndex(int formatClass, int width, int height, int slot);

// What the prepare step knows of a pass.
struct FILTER_DEST_FACTS
{
    int SourceIsGraph;
    int DestIsScreen;
    int DestIsSource;
    int DestDrawable;                       // a shadow map, or a graph whose set can be drawn to
    int UseWorkTarget;
    int PassIndex, PassCount;
    int SourceSinglePieceAtOrigin;
    int SourceEdgeInsideTexture;            // a blur across a rectangle with texels beside it
};
// What it decides: the pass goes to work slot WorkSlot (or to the destination when -1), and the
// source is first copied into work slot CopySlot (or read as it is when -1).
struct FILTER_DEST_PLAN
{
    int WorkSlot;
    int CopySlot;
};
FILTER_DEST_PLAN ImageFilter_D3D9_PlanDest(const FILTER_DEST_FACTS &facts);

// The channel mix's choice of program for selectors 0-7 (others give 0) of red, green, blue,
// alpha. SameLayout: source and blend of one size, the blend rectangle where the source's is.
struct CHANNEL_MIX_CHOICE
{
    int Swap;                               // source and blend exchanged for the pass
    int TableIndex;                         // an entry of the code table, or -1
    int Entry;                              // the FilterShaderHandles entry
    char Name[40];                          // the archive member when no table entry
    float Selectors[4];                     // c1
};
CHANNEL_MIX_CHOICE ImageFilter_D3D9_ChooseChannelMix(const int selectors[4], int pma, int sameLayout);
// Whether a blend run's source and blend graph have one size and the blend rectangle lies
// where the source's does: what the channel mix's fixed shaders need (both renderers).
int ImageFilter_ChannelMixSameLayout(const IMGFILTER_RUN *run);

// ---- Back end state -------------------------------------------------------------------------------

// Drawable work textures by format class, side exponents and slot; -1 none.
extern int FilterWorkTextures[kFilterWorkTextureCount];

struct IMGFILTER_D3D9_SAVE
{
    IDirect3DSurface9 *RenderTargets[kD3D9MaxRenderTargets];
    IDirect3DSurface9 *DepthStencil;        // a counted reference
    int BlendMode, BlendParam;
    int AlphaTestMode, AlphaTestRef;
    int DepthBuffer;
    int FilterMode;
    int Fog;
    int Lighting;
};
extern IMGFILTER_D3D9_SAVE FilterD3D9Save;

void ImageFilter_D3D9_SaveDrawState(IMGFILTER_D3D9_SAVE *save, int blendMode);
void ImageFilter_D3D9_RestoreDrawState(IMGFILTER_D3D9_SAVE *save);
// A drawable work texture of the power-of-two sizes, kept for later runs; -1 with the log line.
int ImageFilter_D3D9_CreateWorkTexture(int floatFlag, int channelBits, int width, int height, int slot);
// Forgets every work texture and shader handle (a new device made them all again).
void ImageFilter_D3D9_ResetTables();

// ---- Passes -------------------------------------------------------------------------------------

// The 84-byte vertex of the scaling passes: position, colour and eight coordinate pairs.
struct FILTER_SCALE_VERTEX
{
    float X, Y, Z, Rhw;
    uint32_t Diffuse;
    float Tex[8][2];
};
static_assert(sizeof(FILTER_SCALE_VERTEX) == 84);

// One pass: shader entry (loaded from name when -1, or given as code), its textures, constants.
struct FILTER_PASS
{
    int Entry;
    const char *Name;                       // archive member (null: Code)
    const void *Code;                       // precompiled code of the channel-mix table
    int CodeSize;
    const wchar_t *FailureLine;             // the log line of a shader that cannot be made (%ls its name)
    int Linear;                             // keep the begin step's linear sampling
    int ExtraTexture;                       // bound to sampler 1 (-1 none; blend runs bind theirs)
    const float *Constants;                 // four floats a register
    int ConstantCount;
    int Divisor;
    const FILTER_SCALE_VERTEX *Vertices;    // four custom vertices, or null
    int Model3;                             // a ps_3_0 program: the custom vertices take a vs_3_0
};
// The pass template: load, bind, draw, put back. 0 or -1.
int ImageFilter_D3D9_RunPass(IMGFILTER_RUN *run, const FILTER_PASS &pass);
// The shader of an archive member as a Shader handle, or -1.
int ImageFilter_D3D9_LoadShader(const char *name, int kind);
// Texels of a texture drawn onto a target as they are, through the channel-mix table's plain
// copy; the vertices carry the texel places in coordinate set 0. 0 or -1.
int ImageFilter_D3D9_CopyQuad(IDirect3DBaseTexture9 *texture, IDirect3DSurface9 *target,
                              const FILTER_SCALE_VERTEX quad[4]);
// The four vertices of a copy of (x, y)-(x + width, y + height) of a texture of texWidth x
// texHeight onto the same place of a target; v fixed at row + 0.5 when row is 0 or more.
void ImageFilter_D3D9_CopyVertices(int x, int y, int width, int height, int texWidth, int texHeight, int row,
                                   FILTER_SCALE_VERTEX quad[4]);
// The handle the run writes in the end, as the prepare step saw it.
extern int FilterRunDestination;
// A texture handle's device texture and draw surface (null for anything else).
IDirect3DBaseTexture9 *ImageFilter_D3D9_TextureOf(int handle);
IDirect3DSurface9 *ImageFilter_D3D9_SurfaceOf(int handle);
// The pass draw: the quad (or the custom vertices, through the model 3 vertex shader when
// model3 is set) from the source into the pass destination.
int ImageFilter_D3D9_DrawPass(IMGFILTER_RUN *run, int divisor, const FILTER_SCALE_VERTEX *vertices, int model3 = 0);

// ---- The renderer-interface entries ------------------------------------------------------------

int ImageFilter_Backend_RectBlitBegin_D3D9(IMGFILTER_RUN *run, IMGFILTER_PARAM *param);
int ImageFilter_Backend_PrepareDest_D3D9(IMGFILTER_RUN *run, int *source, int *dest);
int ImageFilter_Backend_FinishDest_D3D9(IMGFILTER_RUN *run, int dest, int result);
int ImageFilter_Backend_RectBlitEnd_D3D9();
int ImageBlend_Backend_Basic_D3D9(IMGFILTER_RUN *run);
int ImageBlend_Backend_ChannelMix_D3D9(IMGFILTER_RUN *run, int r, int g, int b, int a, int pma);
int ImageFilter_Backend_Mono_D3D9(IMGFILTER_RUN *run, float cb, float cr);
int ImageFilter_Backend_Gauss_D3D9(IMGFILTER_RUN *run, int pixelWidth, float param, const float *weights);
int ImageFilter_Backend_DownScale_D3D9(IMGFILTER_RUN *run, int factor);
int ImageFilter_Backend_BrightClip_D3D9(IMGFILTER_RUN *run, int compare, float value, int fill, const float *fillColor,
                                        int pma);
int ImageFilter_Backend_BrightScale_D3D9(IMGFILTER_RUN *run, int min, int max, int pma);
int ImageFilter_Backend_Hsb_D3D9(IMGFILTER_RUN *run, int mode, float hue, float saturation, float bright, int pma);
int ImageFilter_Backend_Invert_D3D9(IMGFILTER_RUN *run, int pma);
int ImageFilter_Backend_Level_D3D9(IMGFILTER_RUN *run, float lo, float hi, float gamma, float outLo, float outHi,
                                  int pma);
int ImageFilter_Backend_TwoColor_D3D9(IMGFILTER_RUN *run, float threshold, const float *low, const float *high,
                                      int pma);
int ImageFilter_Backend_GradientMap_D3D9(IMGFILTER_RUN *run, int gradient, int reverse, int pma);
int ImageFilter_Backend_Replace_D3D9(IMGFILTER_RUN *run, uint32_t from, uint32_t to, int pma);
int ImageFilter_Backend_PremulAlpha_D3D9(IMGFILTER_RUN *run);
int ImageFilter_Backend_InterpAlpha_D3D9(IMGFILTER_RUN *run);
int ImageFilter_Backend_YuvToRgb_D3D9(IMGFILTER_RUN *run, int uvGraph);
int ImageFilter_Backend_BicubicScale_D3D9(IMGFILTER_RUN *run, int width, int height);
int ImageFilter_Backend_Lanczos3Scale_D3D9(IMGFILTER_RUN *run, int width, int height);
int ImageFilter_Backend_FloatColorScale_D3D9(IMGFILTER_RUN *run, const float *scale1, const float *scale2);
int ImageFilter_Backend_Ssao_D3D9(IMGFILTER_RUN *run, int depthGraph, float p1, float p2, float p3, float p4,
                                  uint32_t color, float p6, int mixGraph);

}  // namespace Nimbal
