// Image filters and image blends: the run of one filter or blend over a rectangle of a graph or
// shadow map into a graph, a shadow map or the back buffer (-2).
//
// ImageFilter_Execute checks the handles, clips the rectangle, unpacks the kind's arguments into
// IMGFILTER_PARAM and runs the passes the renderer plans. Each pass calls the kind's routine:
// with programmable shaders it hands the pass to the renderer (the ImageFilter_Backend_*_Win
// dispatchers), otherwise it reads A8R8G8B8 copies of the images, computes every pixel on the
// CPU and commits a whole new destination rectangle. Main thread only.
#pragma once

#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "Nimbal.h"

#include <cstdarg>
#include <cstdint>

namespace Nimbal {

// ---- What the renderer side provides ----------------------------------------------------------

// 1 while the active Direct3D renderer draws with programmable shaders (its shader set-up sets it).
extern int ProgrammableShaderUse;

// ---- Records -------------------------------------------------------------------------------

constexpr int kImageFilterKindCount = 29;
constexpr int kImageBlendKindCount = 36;

// The kind's arguments, normalised; zero but for the kind's own fields.
struct IMGFILTER_PARAM
{
    int GaussPixelWidth;
    float GaussParam;
    int ClipCmp;
    float ClipValue;
    int ClipFill;
    float ClipFillColor[4];              // red, green, blue, alpha, 0-1
    int ScaleMin;
    int ScaleMax;
    int HsbMode;
    float HsbHue;
    float HsbSaturation;
    float HsbBright;
    float MonoCb;
    float MonoCr;
    float LevelMin, LevelMax, LevelGamma, LevelAfterMin, LevelAfterMax;
    float TwoColorThreshold;
    float TwoColorLow[4];
    float TwoColorHigh[4];
    int GradientGraph;
    int GradientReverse;
    int UvGraph;
    int ScaleDestWidth, ScaleDestHeight;
    uint32_t ReplaceFrom, ReplaceTo;     // 0xAARRGGBB
    int SsaoDepthGraph;
    float SsaoParam1, SsaoParam2, SsaoParam3, SsaoParam4;
    int SsaoColor;
    float SsaoParam5;
    int SsaoColorGraph;
    float FloatColorParam1[4];
    float FloatColorParam2[4];
    int MixSelectR, MixSelectG, MixSelectB, MixSelectA;
};

// One run, on the stack of ImageFilter_Execute. A work image is held while its pixels are set.
struct IMGFILTER_RUN
{
    int BlendBilinear;                   // always 1: nothing sets point sampling for blends
    int PassBlendMode;                   // always 0: the passes draw in copy mode
    int IsBlend;
    int Kind;                            // ImageFilterKind, or ImageBlendKind in blend runs
    int SrcHandle;                       // of the current pass
    int BlendHandle;                     // -1 in filter runs
    int DestHandle;                      // of the current pass; -2 the back buffer
    int ClearSrcAfterFirstPass;          // an in-place down-scale clears the rest of its rectangle
    float BlendRatio;                    // 0-1
    int PassIndex;
    int SrcX1, SrcY1, SrcX2, SrcY2;      // clipped; right and bottom exclusive
    int DownScale;                       // 1, 2, 4 or 8
    int BlendX1, BlendY1;
    int UseBlendPos;
    int BlendX2, BlendY2;
    int UseBlendRect;
    int DestX, DestY;
    int PassCount;                       // planned by the renderer's begin step
    int UseWorkTarget;
    int CpuWidth, CpuHeight;
    BASEIMG SrcImage;
    BASEIMG BlendImage;
    BASEIMG DestImage;
    GRAPH_DATA *SrcGraph;                // null for a shadow-map source
    GRAPH_DATA *DestGraph;               // null for -2 or a shadow map
    GRAPH_DATA *BlendGraph;
    GRAPH_DATA *DrawTargetGraph;         // the draw target when it is a multisampled render target
};

// ---- The run -------------------------------------------------------------------------------

// The worker of the public calls and of the blends. blendRatio 0-255. 0 when every pass ran or
// clipping left nothing; -1 for a refused argument or a pass that produced nothing.
int ImageFilter_Execute(int isBlend, int source, int blendGraph, int destination, int blendRatio, int kind, int x1,
                        int y1, int x2, int y2, int blendX1, int blendY1, int useBlendPos, int blendX2, int blendY2,
                        int useBlendRect, int destX, int destY, va_list args);

// The rectangles of a run before and after clipping, in 64 bits so that no edge near the ends
// of the int range wraps.
struct IMGFILTER_CLIP
{
    int64_t X1, Y1, X2, Y2;
    int64_t BlendX1, BlendY1, BlendX2, BlendY2;
    int64_t DestX, DestY;
    int UseBlendPos, UseBlendRect;
    double BlendScaleX, BlendScaleY;     // blend rectangle per source pixel
};
// Clips the rectangle to the source and destination and fits it to the destination (a
// down-scale by downScale keeps whole reduced pixels). 1 when something is left, else 0.
int ImageFilter_ClipRect(IMGFILTER_CLIP *clip, int srcWidth, int srcHeight, int destWidth, int destHeight,
                         int downScale);

// The down-scale factor a caller's int stands for: 1, 2, 4 or 8.
int ImageFilter_DownScaleFactor(int factor);

// Reads the kind's arguments into param and the run; -1 for a refused argument.
int ImageFilter_UnpackParams(IMGFILTER_RUN *run, IMGFILTER_PARAM *param, va_list *args);
// Runs the kind's routine for the current pass.
int ImageFilter_RunPass(IMGFILTER_RUN *run, const IMGFILTER_PARAM *param);

// Whether the passes go to the renderer rather than the CPU.
bool ImageFilter_UseShaders();
// A renderer pass's result as a routine's: anything negative fails the run.
inline int ImageFilter_BackendResult(int result)
{
    return result < 0 ? -1 : 0;
}

// The CPU result of a filter kind (isBlend 0) or blend kind over images given directly, as a pass
// over graphs computes it, for tests and tools: source (and blend) are A8R8G8B8 images, rect the
// rectangle of the source (null: all of it; the blend is read at the same place); keep holds what
// the destination keeps where the kind writes nothing (null: transparent black). result receives
// a new image (the caller frees it). The kind's arguments follow; graphs they name (gradient,
// chroma) are read as usual. 0 or -1.
int ImageFilter_ComputeImages(int isBlend, int kind, int blendRatio, const BASEIMG *source, const RECT *rect,
                              const BASEIMG *blend, const BASEIMG *keep, BASEIMG *result, ...);
// The full size of the run's source: its graph (also while a pass reads a gathered copy of it)
// or shadow map, or the given source image.
int ImageFilter_SourceSize(const IMGFILTER_RUN *run, int *width, int *height);

// ---- CPU images ------------------------------------------------------------------------------

// A new zeroed A8R8G8B8 image of the rectangle (null: the whole graph) of a graph or of the back
// buffer (-2); parts of the rectangle outside the image stay transparent black. 0 or -1.
int ImageFilter_ReadHandleImage(int handle, BASEIMG *out, const RECT *rect);
// Reads the run's source (and blend) rectangle and makes its destination image: new and zeroed,
// or read from the destination at (DestX, DestY). A width and height of 0 or more replace the
// rectangle's size. 0, or -1 with nothing held.
int ImageFilter_PrepareCpuImages(IMGFILTER_RUN *run, int newDest, int width, int height, const RECT *rect);
// Writes the destination image to the pass destination and frees the work images; 0 or -1.
int ImageFilter_CommitCpuImages(IMGFILTER_RUN *run);
// Frees whatever work images the run holds.
void ImageFilter_FreeCpuImages(IMGFILTER_RUN *run);
// A new A8R8G8B8 image with every byte 0; 0 or -1.
int ImageFilter_AllocZeroedImage(int width, int height, BASEIMG *image);
// Writes transparent black over a rectangle of a graph; 0 or -1.
int ImageFilter_ClearGraphRect(int handle, int x, int y, int width, int height);

// ---- Kind routines ---------------------------------------------------------------------------
// Each returns 0, or -1 when its pass produced nothing (refused parameter, failed read or
// commit, failed renderer pass).

int ImageFilter_Mono(IMGFILTER_RUN *run, float cb, float cr);
int ImageFilter_BrightClip(IMGFILTER_RUN *run, int compare, float value, int fill, const float *fillColor, int pma);
int ImageFilter_BrightScale(IMGFILTER_RUN *run, int min, int max, int pma);
int ImageFilter_Hsb(IMGFILTER_RUN *run, int mode, float hue, float saturation, float bright, int pma);
int ImageFilter_Invert(IMGFILTER_RUN *run, int pma);
int ImageFilter_Level(IMGFILTER_RUN *run, float min, float max, float gamma, float afterMin, float afterMax, int pma);
int ImageFilter_TwoColor(IMGFILTER_RUN *run, float threshold, const float *low, const float *high, int pma);
int ImageFilter_GradientMap(IMGFILTER_RUN *run, int gradient, int reverse, int pma);
int ImageFilter_Replace(IMGFILTER_RUN *run, uint32_t from, uint32_t to, int pma);
int ImageFilter_PremulAlpha(IMGFILTER_RUN *run);
int ImageFilter_InterpAlpha(IMGFILTER_RUN *run);
int ImageFilter_Gauss(IMGFILTER_RUN *run, int pixelWidth, float param);
int ImageFilter_DownScale(IMGFILTER_RUN *run, int factor);
int ImageFilter_YuvToRgb(IMGFILTER_RUN *run, int uvGraph);
// The side of the block one chroma pixel serves (1, 2 or 4), or 0 when the chroma side is none
// of the source side, its half or its quarter.
int ImageFilter_ChromaBlock(int sourceSide, int chromaSide);
// Where a renderer's pass takes the chroma of the source texel at uv: column and row
// min(floor(uv x place[0].xy), place[1].xy), read at their centres (place[1].zw one chroma
// texel); place[0].z is the luma's right half in source texture units and place[0].w the
// chroma's in chroma texture units. The sizes are the run's source graph's, the texture the
// pass source's (the graph, or the work graph it was gathered into at the origin). -1 for an
// unknown graph or an unserved size.
int ImageFilter_YuvChromaPlace(const IMGFILTER_RUN *run, int chroma, float place[2][4]);
// The luma's right half in the pass source's texture units, as place[0].z above.
float ImageFilter_YuvRightHalf(const IMGFILTER_RUN *run);
int ImageBlend_Basic(IMGFILTER_RUN *run, int pma);
int ImageBlend_ChannelMix(IMGFILTER_RUN *run, int selectR, int selectG, int selectB, int selectA, int pma);
// The file name of the renderer's pixel shader of a blend kind; null for the channel mix.
const char *ImageBlend_ShaderName(int kind);

// ---- Gaussian blur ---------------------------------------------------------------------------

// The normalised weights of the last kernel, the parameter and kernel size they were made for.
extern float GaussWeightTable[16];
extern float GaussWeightParam;
extern int GaussWeightPixelWidth;
// The kernel size a pixel width stands for: 8, 16 or 32.
int ImageFilter_GaussKernelSize(int pixelWidth);
// Makes GaussWeightTable for the kernel size and parameter unless it is already near them.
void ImageFilter_UpdateGaussWeights(int kernelSize, float param);
// Both passes of the CPU blur: src into work across, work into dest down; all three images
// A8R8G8B8 of one size. weights: taps 16.16 fixed weights, taps 4, 8 or 16. 0 or -1.
int ImageFilter_GaussBlurImages(const BASEIMG *src, BASEIMG *work, BASEIMG *dest, const int *weights, int taps);

// ---- Level filter ----------------------------------------------------------------------------

extern int LevelGammaTable[256];
extern float LevelGammaTableValue;

// ---- Filter shaders ---------------------------------------------------------------------------

constexpr int kFilterShaderSlots = 640;
// Shader handles of the renderers' filter passes, -1 until loaded; slots 27 and 28 hold the
// level filter's gamma graph and the gamma it shows.
extern int FilterShaderHandles[kFilterShaderSlots];
constexpr int kLevelGammaGraphSlot = 27;
constexpr int kLevelGammaValueSlot = 28;
// Every slot to -1, at each device set-up. Returns 0.
int ImageFilter_ResetShaderHandles();

}  // namespace Nimbal
