// The Direct3D 11 image-filter back end: the pass plan, the work textures and the pass target,
// one pass as a stretch copy through a filter shader, the copy back, the shaders from the
// filter archive and the RGBA-mix pack, and the routine of every filter and blend kind.
#pragma once

#include "NmGraphicsD3D11Objects.h"
#include "NmImageFilter.h"

#include <cstdint>

namespace Nimbal {

// ---- Shader names and slots --------------------------------------------------------------------

constexpr int kD3D11FilterShaderNames = 90;
// The archive members by their place in the name table; null at 7, 22, 23, 49 and 66; 86-89
// are the channel letters the channel-mix names are built from.
extern const char *const D3D11FilterShaderNames[kD3D11FilterShaderNames];
// The FilterShaderHandles slot of a name of the table; -1 for the absent names and the letters.
int ImageFilter_D3D11_SlotOfName(int nameIndex);

// ---- Plans -------------------------------------------------------------------------------------

struct D3D11_FILTER_PLAN
{
    int PassCount;
    int WorkFlag;
};
// Passes of a run and whether it needs work textures.
D3D11_FILTER_PLAN ImageFilter_D3D11_PlanRun(int isBlend, int kind, int srcX, int srcY, int destX, int destY);

// What the target of a pass depends on.
struct D3D11_TARGET_FACTS
{
    int SourceIsGraph;
    int DestIsGraph;                     // a graph (not the screen, not a shadow map)
    int DestIsSource;
    int DestDrawable;
    int WorkFlag;
    int PassIndex, PassCount;
    int SourceSinglePieceAtOrigin;       // one draw piece at (0, 0) of its texture
    int SourceEdgeInsideTexture;         // a first blur pass whose rectangle is short of the texture's sides
};
// The pass goes to work slot WorkSlot (-1: the destination itself); the source is first
// gathered into work slot GatherSlot (-1: read as it is).
struct D3D11_TARGET_PLAN
{
    int WorkSlot;
    int GatherSlot;
};
D3D11_TARGET_PLAN ImageFilter_D3D11_PlanTarget(const D3D11_TARGET_FACTS &facts);

constexpr int kD3D11WorkCacheEntries = 1296;
// Work graphs by [floating point][width exponent][height exponent][slot]; 0 never set, -1
// deleted since.
extern int ImageFilterWorkGraphCache[kD3D11WorkCacheEntries];
// The cache entry of a request, or -1 when a side needs an exponent of 18 or more.
int ImageFilter_D3D11_WorkCacheIndex(int floatFlag, int width, int height, int slot);

// ---- Passes ------------------------------------------------------------------------------------

// A drawable work graph of the power-of-two sizes, kept for later runs; -1 with the log line.
int ImageFilter_D3D11_CreateWorkTexture(int floatFlag, int width, int height, int slot);
// One pass from the run's source into its destination. 0 or -1.
int ImageFilter_D3D11_DrawPass(int shader, IMGFILTER_RUN *run, int bilinear, int divisor, int secondGraph,
                               int useDepth, const D3D11_COPY_USER_VERTEX *vertices, int thirdGraph, int wrapThird);
// The lines of a graph's texture beyond the rectangle's sides (columns, else rows), across the
// rectangle, repeated from its edge lines through a work graph in scratchSlot. 0 or -1.
int ImageFilter_D3D11_RepeatEdges(int handle, const RECT &rect, bool columns, int scratchSlot);
// The texture record of a graph whose depth texture can be sampled, else null.
const GRAPH_TEXTURE_D3D11 *ImageFilter_D3D11_DepthRecord(int handle);
// A Shader handle made from an archive member, or -1.
int ImageFilter_D3D11_LoadShader(const char *name, int kind);
// The shader of a name-table entry in its slot, loaded on first use; -1 with the log line.
int ImageFilter_D3D11_NamedShader(int nameIndex);
// The filter constant buffer's registers, marked for upload; null without the buffer.
float (*ImageFilter_D3D11_Registers())[4];
// Uploads the registers and draws the pass. 0 or -1.
int ImageFilter_D3D11_RunPass(int shader, IMGFILTER_RUN *run, int bilinear, int divisor = 1, int secondGraph = -1,
                              int useDepth = 0, const D3D11_COPY_USER_VERTEX *vertices = nullptr,
                              int thirdGraph = -1, int wrapThird = 0);
// The handle the run writes in the end, as the preparation saw it.
extern int D3D11FilterRunDestination;

// ---- The renderer-interface entries ------------------------------------------------------------

int ImageFilter_Backend_RectBlitBegin_D3D11(IMGFILTER_RUN *run, IMGFILTER_PARAM *param);
int ImageFilter_Backend_PrepareDest_D3D11(IMGFILTER_RUN *run, int *source, int *dest);
int ImageFilter_Backend_FinishDest_D3D11(IMGFILTER_RUN *run, int dest, int result);
int ImageFilter_Backend_RectBlitEnd_D3D11();
int ImageBlend_Backend_Basic_D3D11(IMGFILTER_RUN *run);
int ImageBlend_Backend_ChannelMix_D3D11(IMGFILTER_RUN *run, int r, int g, int b, int a, int pma);
int ImageFilter_Backend_Mono_D3D11(IMGFILTER_RUN *run, float cb, float cr);
int ImageFilter_Backend_Gauss_D3D11(IMGFILTER_RUN *run, int pixelWidth, float param, const float *weights);
int ImageFilter_Backend_DownScale_D3D11(IMGFILTER_RUN *run, int factor);
int ImageFilter_Backend_BrightClip_D3D11(IMGFILTER_RUN *run, int compare, float value, int fill,
                                         const float *fillColor, int pma);
int ImageFilter_Backend_BrightScale_D3D11(IMGFILTER_RUN *run, int min, int max, int pma);
int ImageFilter_Backend_Hsb_D3D11(IMGFILTER_RUN *run, int mode, float hue, float saturation, float bright, int pma);
int ImageFilter_Backend_Invert_D3D11(IMGFILTER_RUN *run, int pma);
int ImageFilter_Backend_Level_D3D11(IMGFILTER_RUN *run, float lo, float hi, float gamma, float outLo, float outHi,
                                   int pma);
int ImageFilter_Backend_TwoColor_D3D11(IMGFILTER_RUN *run, float threshold, const float *low, const float *high,
                                       int pma);
int ImageFilter_Backend_GradientMap_D3D11(IMGFILTER_RUN *run, int gradient, int reverse, int pma);
int ImageFilter_Backend_Replace_D3D11(IMGFILTER_RUN *run, uint32_t from, uint32_t to, int pma);
int ImageFilter_Backend_PremulAlpha_D3D11(IMGFILTER_RUN *run);
int ImageFilter_Backend_InterpAlpha_D3D11(IMGFILTER_RUN *run);
int ImageFilter_Backend_YuvToRgb_D3D11(IMGFILTER_RUN *run, int uvGraph);
int ImageFilter_Backend_BicubicScale_D3D11(IMGFILTER_RUN *run, int width, int height);
int ImageFilter_Backend_Lanczos3Scale_D3D11(IMGFILTER_RUN *run, int width, int height);
int ImageFilter_Backend_FloatColorScale_D3D11(IMGFILTER_RUN *run, const float *scale1, const float *scale2);
int ImageFilter_Backend_Ssao_D3D11(IMGFILTER_RUN *run, int depthGraph, float p1, float p2, float p3, float p4,
                                   uint32_t color, float p6, int mixGraph);

}  // namespace Nimbal
