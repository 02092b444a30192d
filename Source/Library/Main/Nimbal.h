// Nimbal: the engine's public calls. A game includes this header only.
//
// Every public call returns 0 on success and -1 on failure; creating calls return a
// handle or -1. Calls that take text come as a narrow front (current narrow character
// format) and a wide twin.
#pragma once

#include <cstddef>
#include <cstdint>

struct tagRECT;

namespace Nimbal {

struct BASEIMG;

// ---- Memory, threads, log, timers and random numbers --------------------------------------

// Milliseconds of the engine clock (0 to 2^31 - 1, wrapping after about 24.8 days).
int GetMilliCount();
// A random integer from 0 to max inclusive, from the engine's MT19937 generator.
int GetRandomInt(int max);


// ---- Handles and asynchronous loading ------------------------------------------------------


// ---- Character formats, strings, formatting and math --------------------------------------

// Vectors and 4 x 4 matrices: row vectors multiplied on the left (v' = v x M), translation in
// the fourth row, a left-handed system.
struct VEC3F { float x, y, z; };
struct VEC3D { double x, y, z; };
struct MAT4F { float m[4][4]; };
struct MAT4D { double m[4][4]; };
struct PLANE4D { double a, b, c, d; };   // a x + b y + c z + d = 0


// ---- Files and archives -------------------------------------------------------------------

// Archive access: 1 reads a folder from an archive of its name and the archive extension
// beside it (the default), 0 reads the disk only. Set before the engine starts.
int SetUseArchiveAccess(int flag);
// Key string of the archives (ASCII, at most 63 characters used); null for the default key.
int SetArchiveKeyString(const char *keyString);
// Extension of archive files without the dot (1 to 63 characters); anything else means "NMA".
int SetArchiveFileExtension(const char *extension);
// A File handle for reading text line by line; 0 when the file cannot be opened.
int OpenFileHandle(const char *path, int asyncRead);
// Reads one line (ended by CR LF) into buffer in the narrow format; length in code units.
// Returns the units stored, or -1 at the end of the file or for a bad handle.
int ReadLineFromFileHandle(char *buffer, int length, int handle);
int CloseFileHandle(int handle);

// ---- Colours ------------------------------------------------------------------------------

// The colour value the drawing calls take: 0xFFRRGGBB with a hardware renderer or a 32-bit
// screen, an R5G6B5 value on a 16-bit software screen.
uint32_t MakeScreenColor(int red, int green, int blue);
// The 0-255 channels of a colour value of the current screen.
int SplitScreenColor(uint32_t color, int *red, int *green, int *blue);

// ---- Graphs -------------------------------------------------------------------------------
// A graph is a picture the engine draws from or into. Creating calls return its handle or -1;
// with asynchronous loading on (SetASyncLoadMode) loads return the handle at once and the
// first use of the handle completes the load.

// A picture file; the not-3D flag does not change the loading.
int LoadGraphFromFile(const char *fileName, int not3D);
int LoadGraphFromFileEx(const char *fileName, int firstFlag, int mirror, int movieFlag);
int LoadGraphFromFileExW(const wchar_t *fileName, int firstFlag, int mirror, int movieFlag);
// A picture cut into total cells of a grid, left to right and then top to bottom, into
// handles; strides of 0 are the cell size. 0 or -1.
int LoadDivGraphFromFile(const char *fileName, int total, int columns, int rows, int cellWidth, int cellHeight,
                         int *handles, int not3D, int columnStride, int rowStride);
int LoadDivGraphFromFileEx(const char *fileName, int total, int columns, int rows, int cellWidth, int cellHeight,
                           int *handles, int firstFlag, int mirror, int columnStride, int rowStride);
int LoadDivGraphFromFileExW(const wchar_t *fileName, int total, int columns, int rows, int floatPositions,
                            int cellWidth, float cellWidthF, int cellHeight, float cellHeightF, int *handles,
                            int firstFlag, int mirror, int columnStride, float columnStrideF, int rowStride,
                            float rowStrideF);
// The same from a picture file held in memory, which must stay valid until the load has run.
int CreateDivGraphFromFileImage(const void *fileImage, int64_t size, int total, int columns, int rows, int cellWidth,
                                int cellHeight, int *handles, int firstFlag, int mirror, const void *alphaFileImage,
                                int64_t alphaSize);
// The colour that loaded pictures treat as transparent (black at start).
int SetColorKey(int red, int green, int blue);
int GetColorKey(int *red, int *green, int *blue);
// A graph showing a rectangle of another, sharing its pixels; cut at the source's edges.
int CreateSubGraph(int x, int y, int width, int height, int source);
// Size of a graph, or of the screen for -2 (back buffer) and -4 (front screen).
int QueryImageSize(int handle, int *width, int *height);
// Size of the first texture that holds a graph.
int QueryImageTextureSize(int handle, int *width, int *height);
int FillGraphArea(int handle, int x, int y, int width, int height, int red, int green, int blue, int alpha);

// After the graphics device was lost graphs are refilled: by the function registered here,
// or (null) by the engine from what each graph was made of.
int RegisterGraphRestorer(void (*restorer)());
int HasGraphRestorer();
int RunGraphRestore();
// A graph to delete, rather than refill, after a device loss.
int SetGraphDeleteOnDeviceLost(int handle, int flag);
// *flag becomes 0 now and 1 when the graph is deleted.
int SetGraphLostNotify(int handle, int *flag);
// 0: graphs made from now on survive a screen-mode change.
int SetNewGraphDeleteOnReset(int flag);
int GetNewGraphDeleteOnReset();

// ---- Graphics start and draw settings -------------------------------------------------------

// The renderer, chosen before the engine starts (-1 afterwards): version 0 software, 1
// Direct3D 9, 2 Direct3D 9Ex, 3 Direct3D 11 allowed.
int SelectDirect3DVersion(int version);
int SetHardwareRendering(int flag);
int EnableHardwareDrawing(int flag);
int SetAllowDirect3D11(int flag);
int SetDisableDesktopComposition(int flag);
// Lets dialog boxes drawn with GDI show over the screen; allowed while running.
int SetAllowGdiDrawing(int flag);
int GetAllowGdiDrawing();
int IsHardwareRendering();

// ---- Screen, displays and presentation ------------------------------------------------------

// The main screen: before the engine starts only stored; while it runs graphics restart in the
// new mode. Colour bits 16 or 32 (0 means 16), refresh rate 0 any. 0 set as asked, -2 fell
// back to 640 x 480 at 16 bits, -1 refused or failed.
int SetScreenMode(int width, int height, int colorBits, int refreshRate);
// The values as set, 0 when unset; any pointer may be null.
int GetScreenInfo(int *width, int *height, int *colorBits);
// 640 x 480 while unset.
int GetMainScreenSize(int *width, int *height);
int GetScreenColorDepth();
// Full screen here never changes the display's own mode: 0.
int IsDisplayModeChanged();

// A mode of a display; {-1, -1, -1, -1} for none.
struct DISPLAY_MODE
{
    int Width, Height, ColorBits, RefreshRate;
};
// -1 for a bad display index.
int CountDisplayModes(int displayIndex);
DISPLAY_MODE GetDisplayModeInfo(int modeIndex, int displayIndex);
// The display the program uses; negative: the one under the mouse cursor.
int SetDisplayIndex(int displayIndex);

// Shows the finished frame; -1 before the engine runs or once the program is ending.
int PresentScreen();
// Whether presents wait for the vertical blank (on at start); set before the engine starts.
int SetWaitForVSync(int flag);
int GetWaitForVSync();

// Blend mode (0 none) and its parameter 0-255.
int SetBlendMode(int mode, int param);
int GetBlendMode(int *mode, int *param);
int SetDrawTint(int red, int green, int blue);
int SetAdditiveColor(int red, int green, int blue);
int GetAdditiveColor(int *red, int *green, int *blue);
// Mode -1: the renderer's default test.
int SetAlphaTest(int mode, int reference);
int SetTextureFilterMode(int mode);
// Stage 0-15, or -1 for all.
int SetTextureWrapModes(int modeU, int modeV, int stage);
int EnableFog(int on);
int EnableDepthBuffer(int on);
int GetFloatCoordMode();
// A graph to blend with (0 or less: none) and how. Type 0 cross-fades the image towards the
// blend graph by its parameter (0 the image alone, 255 the blend graph); type 1 wipes, showing
// the image where the blend graph's alpha is at the border or above, sharply with a range below
// 2, else over a ramp 64, 128 or 256 values wide for a range up to 64, up to 128 or above
// (border 255 shows nothing); type 2 takes no parameter and multiplies the image's alpha by the
// blend graph's.
// Drawing in software wipes only, through a graph made for blending (one byte a pixel); its
// other draws through a blend graph fail.
int SetDrawBlendImage(int handle, int type, ...);
int SetDrawBlendImageType1(int handle, int border, int range);

// ---- Drawing ------------------------------------------------------------------------------
// Every draw returns 0 (also when the draw area is empty and nothing is drawn) or -1 for a bad
// graph. trans: honour the graph's transparency (colour key or alpha). Float calls place
// the graph between pixels; integer calls on whole pixels.

// Quads drawn from a parameter block: QuadCount times four vertices of x, y, u, v (u, v 0-1),
// top-left, top-right, bottom-left, bottom-right of the image.
struct SIMPLE_QUAD_PARAM
{
    int QuadCount;
    const float *Vertices;
    int GraphHandle;
    int Trans;
};

// A caller-made 2D vertex, in the layout the renderers take as it is.
struct VERTEX2D
{
    float X, Y, Z, Rhw;
    uint8_t B, G, R, A;
    float U, V;
};
static_assert(sizeof(VERTEX2D) == 28);

int DrawImage(int x, int y, int graph, int trans);
int DrawImageFloat(float x, float y, int graph, int trans);
// Into the rectangle (x1, y1)-(x2, y2); reversed edges mirror.
int DrawImageStretched(int x1, int y1, int x2, int y2, int graph, int trans);
int DrawImageStretchedFloat(float x1, float y1, float x2, float y2, int graph, int trans);
// Centred on (x, y), scaled, turned by angle radians (clockwise on screen).
int DrawImageRotated(int x, int y, double scale, double angle, int graph, int trans, int mirrorX, int mirrorY);
int DrawImageRotatedFloat(float x, float y, double scale, double angle, int graph, int trans, int mirrorX,
                          int mirrorY);
int DrawImageMirrored(int x, int y, int graph, int trans, int mirrorX, int mirrorY);
int DrawImageMirroredFloat(float x, float y, int graph, int trans, int mirrorX, int mirrorY);
// The part (srcX, srcY, width, height) of a graph at (x, y).
int DrawImagePart(int x, int y, int srcX, int srcY, int width, int height, int graph, int trans, int mirrorX,
                  int mirrorY);
int DrawImagePartFloat(float x, float y, int srcX, int srcY, int width, int height, int graph, int trans,
                       int mirrorX, int mirrorY);
int DrawImagePartStretchedFloat(float x1, float y1, float x2, float y2, int srcX, int srcY, int width, int height,
                                int graph, int trans);
// Corners top-left, top-right, bottom-right, bottom-left of the image.
int DrawImageQuadFloat(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                       int trans);
int DrawImageSimpleQuad(const SIMPLE_QUAD_PARAM *param);
// A CPU image drawn through a temporary graph.
int DrawImageFromBaseImage(int x, int y, BASEIMG *image);
// Caller vertices of a primitive kind the renderer knows; graph -5 draws them untextured.
int DrawUserVertices2D(const VERTEX2D *vertices, int count, int primitive, int graph, int trans);
// A rectangle (x2, y2 exclusive), filled or as a one-pixel outline.
int DrawRectangle(int x1, int y1, int x2, int y2, uint32_t color, int fill);
int DrawRectangleFilled(int x1, int y1, int x2, int y2, uint32_t color);
int DrawRectangleOutline(int x1, int y1, int x2, int y2, uint32_t color);
// A circle round (x, y): thickness 1 draws a disc (fill) or a one-pixel circle, any other
// thickness a ring of that width.
int DrawDiscOrRing(int x, int y, int radius, uint32_t color, int fill, int thickness);
// Fills the rectangle (null, or a negative left or top: all) of the draw target with the
// background colour.
int ClearDrawTarget(const tagRECT *rect);
// Sends what is queued for drawing now.
int FlushPendingDraws();

// ---- Draw target and screen reads -----------------------------------------------------------

// The back buffer (-2), the front screen (-4) or a drawable graph; the draw area becomes the
// whole target.
int SetDrawTarget(int target);
int GetDrawTarget();
// Draws stay inside this rectangle of the target (corners in any order, kept inside it).
int SetDrawClipRect(int left, int top, int right, int bottom);
// A pixel of the draw target as a colour value, -1 outside it.
int ReadScreenPixel(int x, int y);
// The rectangle of the draw target into a graph of exactly its size.
int CopyDrawTargetToGraph(int x1, int y1, int x2, int y2, int graph);
// Saves a rectangle of the draw target: type 0 BMP, 1 JPEG (quality), 2 PNG (compression
// level), 3 DDS. -1 when the rectangle is outside the target or the file is not written.
int SaveDrawTargetToFile(int x1, int y1, int x2, int y2, const char *fileName, int type, int jpegQuality,
                         int unused, int pngCompression);
int SaveDrawTargetToFileW(int x1, int y1, int x2, int y2, const wchar_t *fileName, int type, int jpegQuality,
                          int unused, int pngCompression);

// ---- 3D drawing ---------------------------------------------------------------------------
// The matrix setters load the matrix into the renderer at once; the camera calls build the
// view and viewport from a camera and return 0, or -1 for a camera without a direction.

int SetMatrixWorld(MAT4F matrix);
int SetMatrixWorldDouble(MAT4D matrix);
int SetMatrixView(MAT4F matrix);
int SetMatrixViewDouble(MAT4D matrix);
int SetMatrixViewportDouble(MAT4D matrix);
// Replaces the projection built from field of view or orthographic size.
int SetMatrixProjectionDouble(MAT4D matrix);
int SetCameraLookAtDouble(VEC3D position, VEC3D target, VEC3D up);
// The screen point the centre of the view maps to.
int SetCameraViewCenterDouble(double x, double y);
// Screen positions carry a depth, 0 at the near plane and 1 at the far plane; a screen
// position without a world position gives (-1, -1, -1).
VEC3D *ConvertWorldToScreenPosDouble(VEC3D *out, VEC3D worldPos);
VEC3D *ConvertScreenToWorldPosDouble(VEC3D *out, VEC3D screenPos);
// A light handle, or -1 when all 4096 lights are in use.
int CreateDirectionalLight(VEC3F direction);
int EnableLighting(int on);

// Program shaders. The code passed to a creating call must stay valid until the shader is made,
// which with asynchronous loading on is after the call returns.
int CreatePixelShaderFromBinary(const void *code, int size);
// 0 or less selects none; -1 for a handle that is no shader of that kind.
int SelectVertexShader(int handle);
int SelectPixelShader(int handle);
// 500, 400, 300 or 200; 0 without shaders.
int GetShaderModelVersion();
// Slot 0-15: a graph or shadow map the shaders read (-1 clears the slot).
int BindShaderTexture(int slot, int handle);
// A drawable graph's surface and mip level as render target of a slot; slot 0 is the draw
// target.
int BindRenderTargetSlot(int slot, int target, int surface, int mip);
// count elements from source into a vertex or index buffer at element start.
int WriteVertexBufferData(int start, const void *source, int count, int handle);
int WriteIndexBufferData(int start, const void *source, int count, int handle);

// ---- Image filters ------------------------------------------------------------------------
// A filter rewrites the pixels of a rectangle of a graph (or shadow map) into a graph, a shadow
// map or the back buffer (-2). The kind is followed by its own arguments, each an int unless
// said otherwise. 0, or -1 for a refused argument or a filter that could not run.

enum ImageFilterKind : int {
    NM_IMAGEFILTER_MONO = 0,              // Cb, Cr: a one-colour tone of the luma
    NM_IMAGEFILTER_GAUSS = 1,             // pixel width (8, 16, 32), strength (100 = variance 1)
    NM_IMAGEFILTER_DOWNSCALE = 2,         // factor 2, 4 or 8: a box average into the top-left
    NM_IMAGEFILTER_BRIGHTCLIP = 3,        // compare (2 less, 5 greater), value, fill flag, colour, alpha
    NM_IMAGEFILTER_BRIGHTSCALE = 4,       // min, max: the lightness stretched from [min, max]
    NM_IMAGEFILTER_HSB = 5,               // mode (0 shift, 1 set hue), hue degrees, saturation, brightness
    NM_IMAGEFILTER_INVERT = 6,
    NM_IMAGEFILTER_LEVEL = 7,             // min, max, gamma × 100, output min, output max
    NM_IMAGEFILTER_TWOCOLOR = 8,          // threshold, low colour, low alpha, high colour, high alpha
    NM_IMAGEFILTER_GRADIENTMAP = 9,       // gradient graph, reverse flag
    NM_IMAGEFILTER_REPLACEMENT = 10,      // red, green, blue, alpha to find; red, green, blue, alpha to put
    NM_IMAGEFILTER_PREMULALPHA = 11,
    NM_IMAGEFILTER_INTERPALPHA = 12,
    NM_IMAGEFILTER_Y2UV2TORGB = 13,
    NM_IMAGEFILTER_Y2UV1TORGB = 14,       // chroma graph (full, half or quarter size)
    NM_IMAGEFILTER_Y2UV2TORGB_RRA = 15,
    NM_IMAGEFILTER_Y2UV1TORGB_RRA = 16,   // chroma graph; alpha from the right half
    NM_IMAGEFILTER_BICUBICSCALE = 17,     // destination width, height
    NM_IMAGEFILTER_LANCZOS3SCALE = 18,    // destination width, height
    NM_IMAGEFILTER_SSAO = 19,             // depth graph, four doubles, colour, double
    NM_IMAGEFILTER_FLOATCOLORSCALE = 20,  // eight doubles
    // Kinds 3-10 for images whose colour is premultiplied by alpha.
    NM_IMAGEFILTER_PMA_BRIGHTCLIP = 21,
    NM_IMAGEFILTER_PMA_BRIGHTSCALE = 22,
    NM_IMAGEFILTER_PMA_HSB = 23,
    NM_IMAGEFILTER_PMA_INVERT = 24,
    NM_IMAGEFILTER_PMA_LEVEL = 25,
    NM_IMAGEFILTER_PMA_TWOCOLOR = 26,
    NM_IMAGEFILTER_PMA_GRADIENTMAP = 27,
    NM_IMAGEFILTER_PMA_REPLACEMENT = 28,
};

// How an image blend combines a base image with a blend image; 17-33 and 35 are 0-16 and 34
// for premultiplied colour. Kinds 1 and 18 take four channel selectors.
enum ImageBlendKind : int {
    NM_IMAGEBLEND_NORMAL = 0,
    NM_IMAGEBLEND_RGBAMIX = 1,
    NM_IMAGEBLEND_MULTIPLE = 2,
    NM_IMAGEBLEND_DIFFERENCE = 3,
    NM_IMAGEBLEND_ADD = 4,
    NM_IMAGEBLEND_SCREEN = 5,
    NM_IMAGEBLEND_OVERLAY = 6,
    NM_IMAGEBLEND_DODGE = 7,
    NM_IMAGEBLEND_BURN = 8,
    NM_IMAGEBLEND_DARKEN = 9,
    NM_IMAGEBLEND_LIGHTEN = 10,
    NM_IMAGEBLEND_SOFTLIGHT = 11,
    NM_IMAGEBLEND_HARDLIGHT = 12,
    NM_IMAGEBLEND_EXCLUSION = 13,
    NM_IMAGEBLEND_NORMAL_ALPHACH = 14,
    NM_IMAGEBLEND_ADD_ALPHACH = 15,
    NM_IMAGEBLEND_MULTIPLE_AONLY = 16,
    NM_IMAGEBLEND_PMA_NORMAL = 17,
    NM_IMAGEBLEND_PMA_RGBAMIX = 18,
    NM_IMAGEBLEND_PMA_MULTIPLE = 19,
    NM_IMAGEBLEND_PMA_DIFFERENCE = 20,
    NM_IMAGEBLEND_PMA_ADD = 21,
    NM_IMAGEBLEND_PMA_SCREEN = 22,
    NM_IMAGEBLEND_PMA_OVERLAY = 23,
    NM_IMAGEBLEND_PMA_DODGE = 24,
    NM_IMAGEBLEND_PMA_BURN = 25,
    NM_IMAGEBLEND_PMA_DARKEN = 26,
    NM_IMAGEBLEND_PMA_LIGHTEN = 27,
    NM_IMAGEBLEND_PMA_SOFTLIGHT = 28,
    NM_IMAGEBLEND_PMA_HARDLIGHT = 29,
    NM_IMAGEBLEND_PMA_EXCLUSION = 30,
    NM_IMAGEBLEND_PMA_NORMAL_ALPHACH = 31,
    NM_IMAGEBLEND_PMA_ADD_ALPHACH = 32,
    NM_IMAGEBLEND_PMA_MULTIPLE_AONLY = 33,
    NM_IMAGEBLEND_MASK = 34,
    NM_IMAGEBLEND_PMA_MASK = 35,
};

// The whole graph in place.
int ApplyImageFilter(int handle, int kind, ...);
// The whole source to (0, 0) of the destination.
int ApplyImageFilterTo(int source, int destination, int kind, ...);
// The rectangle (x1, y1)-(x2, y2) of the source (right and bottom exclusive) to (destX, destY)
// of the destination; what lies outside either image is cut off.
int ApplyImageFilterRect(int source, int destination, int x1, int y1, int x2, int y2, int destX, int destY, int kind,
                         ...);

// ---- Sound --------------------------------------------------------------------------------

// Play types.
constexpr int NM_PLAYTYPE_NORMAL = 0;  // plays and returns when the sound has ended
constexpr int NM_PLAYTYPE_BACK = 1;    // plays in the background
constexpr int NM_PLAYTYPE_LOOP = 3;    // loops in the background

// A Sound handle from a WAVE file (a plain file or an archive member); bufferCount (1 to 10)
// copies of it may play at once. unionHandle is -1. Returns the handle or -1.
int LoadSoundFile(const char *path, int bufferCount, int unionHandle);
int LoadSoundFileW(const wchar_t *path, int bufferCount, int unionHandle);
// Plays the next of the handle's copies; topFlag 1 starts it from the beginning, 0 resumes it
// (and leaves a copy that still plays alone).
int PlaySoundHandle(int handle, int playType, int topFlag);
// endLoop 0 stops every copy at once; 1 lets looping copies end their current pass.
int StopSoundHandle(int handle, int endLoop);
// 1 while a copy plays, 0 when all are silent, -1 for a bad handle.
int CheckSoundHandlePlaying(int handle);
// Setters take the value first. Volume 0..255 (above 255 boosts); levels in 1/100 dB.
int ChangeSoundHandleVolume(int volume, int handle);
int SetSoundHandleVolumeDb(int volume, int handle);             // 0..10000: volume - 10000 in 1/100 dB
int GetSoundHandleChannelVolume(int channel, int handle);       // channel 0..7; the level + 10000
int SetSoundHandlePan(int pan, int handle);                     // -10000 left .. 10000 right
int GetSoundHandlePan(int handle);
int SetSoundHandleFrequency(int frequency, int handle);         // Hz; -1 the data's own rate
int GetSoundHandleFrequency(int handle);
// Positions in bytes of the decoded samples.
int GetSoundHandlePosition(int handle);
int SetSoundHandlePosition(int offset, int handle);
int SetSoundHandleCurrentTime(int milliseconds, int handle);
int GetSoundHandleTotalSamples(int handle, int loaderThread = 0);
int GetSoundHandleTotalTime(int handle);                        // milliseconds

// Soft sounds: PCM in memory under a handle. A store loaded from any sound file the engine
// reads, one in the format of another soft sound, or one with an explicit format (isFloat makes
// 32-bit float samples whatever bits says). New stores are silent. Each returns a handle or -1.
int LoadSoftSoundFileW(const wchar_t *path);
int CreateSoftSound(int formatSource, int64_t sampleCount);
int CreateSoftSoundEx(int channels, int bits, int rate, int64_t sampleCount, int isFloat);

// ---- Music --------------------------------------------------------------------------------

// Replaces the current music with a music file (MIDI through the system's sequencer, anything
// the sound decoders read, such as MP3, as a stream sound). 0 or -1.
int PlayMusicFile(const char *path, int playType);
int PlayMusicFileW(const wchar_t *path, int playType);
int PlayMusicHandle(int handle, int playType);
int StopMusicHandle(int handle);
int CheckMusicHandlePlaying(int handle);
// Stops the current music and deletes its handle; 0 also when there is none.
int StopCurrentMusic();
// 1 while the current music plays, else 0.
int CheckCurrentMusicPlaying();

// ---- Fonts --------------------------------------------------------------------------------
// A font is a handle whose glyphs the engine rasterises once and caches. The handle -2 stands
// for the default font, made from the settings of SetDefaultFontStateW. Setters take the value
// first and the handle last.

// Font types: bit 0 an edge around each glyph, bit 1 anti-aliased, bits 4-5 the anti-alias
// quality (glyphs drawn 4, 8 or 16 times larger and reduced).
constexpr int NM_FONTTYPE_NORMAL = 0x00;
constexpr int NM_FONTTYPE_EDGE = 0x01;
constexpr int NM_FONTTYPE_ANTIALIASING = 0x02;
constexpr int NM_FONTTYPE_ANTIALIASING_EDGE = 0x03;
constexpr int NM_FONTTYPE_ANTIALIASING_4X4 = 0x12;
constexpr int NM_FONTTYPE_ANTIALIASING_EDGE_4X4 = 0x13;
constexpr int NM_FONTTYPE_ANTIALIASING_8X8 = 0x22;
constexpr int NM_FONTTYPE_ANTIALIASING_EDGE_8X8 = 0x23;
constexpr int NM_FONTTYPE_ANTIALIASING_16X16 = 0x32;
constexpr int NM_FONTTYPE_ANTIALIASING_EDGE_16X16 = 0x33;

// 1 when the handle names a live font, else 0.
int IsFontHandleValid(int handle);
int GetDefaultFontHandle();
int GetFontHandleSize(int handle);
int GetFontHandleSpacing(int handle);
// Every output may be null; face receives the whole face name (room for 256 units).
int GetFontHandleStateW(wchar_t *face, int *size, int *thickness, int handle, int *fontType, int *charSet,
                        int *edgeSize, int *italic);
// Extra pixels after every character.
int SetFontHandleSpacing(int spacing, int handle);
// Pixels from one line to the next, in place of the font's height.
int SetFontHandleLineSpacing(int lineSpacing, int handle);
// *flag becomes 0 now and 1 when the font is deleted.
int SetFontHandleLostNotify(int handle, int *flag);
// The default font: face (null or empty: the system's), size, thickness, type, char set index
// (0-7; others: the engine's), edge size and italic; -1 takes the default of a number.
int SetDefaultFontStateW(const wchar_t *face, int size, int thickness, int fontType, int charSet, int edgeSize,
                         int italic);
int SetDefaultFontSpacing(int spacing);
// Draws a graph in place of the first character of text (in the font's character format, or
// UTF-16 for the W form) from now on; at most 256 such characters per font.
int AddFontGlyphImage(int font, const char *text, int graph, int x, int y, int advance);
int AddFontGlyphImageW(int font, const wchar_t *text, int graph, int x, int y, int advance);
// Width in pixels of the longest line (vertical: column) of text drawn with the font; length 0
// measures up to the terminator, at most maxCount units unless it is negative.
int GetTextWidthWithFontW(const wchar_t *text, int length, int maxCount, int font, int vertical);
// Draws text at (x, y) (vertical: the first column's right part starts at x, columns run to
// the left) in a colour from MakeScreenColor, with the edge colour for edge fonts; length in
// units (negative: up to the terminator). 0, or -1 for a bad font.
int DrawTextWithFontW(int x, int y, const wchar_t *text, int length, uint32_t color, int font, uint32_t edgeColor,
                      int vertical);
// The same with text in the font's character format, up to its terminator.
int DrawTextWithFont(int x, int y, const char *text, uint32_t color, int font, uint32_t edgeColor, int vertical);
// printf-style text in the default font's character format, drawn with the default font;
// output beyond 2,047 bytes is cut.
int DrawFormattedText(int x, int y, uint32_t color, const char *format, ...);

// ---- On-screen log ------------------------------------------------------------------------
// Lines of text drawn over the screen at every present while the log is visible, each
// character in its colour and edge colour. Text is added at the bottom ('\n' starts a line);
// when the log's rows are full the lines scroll up.
int SetScreenLogVisible(int flag);
int PrintScreenLog(uint32_t color, uint32_t edgeColor, const char *format, ...);
int PrintScreenLogW(uint32_t color, uint32_t edgeColor, const wchar_t *format, ...);
int ClearScreenLog();
// The rectangle the log draws in; an empty one (the default) is the whole draw screen.
int SetScreenLogArea(int x1, int y1, int x2, int y2);
// A font to draw the log with instead of its own (0: its own again).
int SetScreenLogFont(int font);

// ---- Engine start-up, window and messages -------------------------------------------------

// Start-up and shut-down of the whole engine; both return 0 at once when there is nothing to do.
int InitializeEngine();
int ShutdownEngine();
// Serves the window's messages and the engine's per-frame services; -1 once the program
// should end (the window was closed).
int ProcessWindowMessages();

// Settings of the main window. Before InitializeEngine they are only stored.
int ChangeWindowMode(int flag);                   // 1 window, 0 full screen
int SetRunWhenInactive(int flag);
int GetRunWhenInactive();
int SetMainWindowTitle(const char *text);
int SetMainWindowTitleW(const wchar_t *text);
int SetMainWindowPosition(int x, int y);
int SetWindowScale(double x, double y);
int SetWindowStyleKind(int kind);                 // 0-11
int SetAllowDoubleStart(int flag);
int SetMouseCursorVisible(int flag);              // 1 show, 0 hide, -1 apply the setting again
int SetDesktopCompositionEnabled(int flag);
int IsWindowedMode();
int GetDesktopModeInfo(int *width, int *height, int *colorBits, int *refreshRate, int *left, int *top,
                       int *secondWidth, int *secondHeight, int *dpiX, int *dpiY);
// Keeps the system keys from leaving the game while its window is active (after start-up).
int SetSystemKeyHook(int flag, const char *libraryPath = nullptr);
int SetSystemKeyHookW(int flag, const wchar_t *libraryPath = nullptr);
// Shows (1) or hides (0) the window's menu, when it has one.
int SetMenuVisible(int flag);
// A tool bar above the client area from a bitmap of buttonCount buttons side by side: a file,
// or with no path the bitmap resource resourceId; no path and a negative id remove it.
int CreateToolbarFromBitmap(const char *bitmapPath, int buttonCount, int resourceId);
int CreateToolbarFromBitmapW(const wchar_t *bitmapPath, int buttonCount, int resourceId);
// Shapes the window to the image's non-zero pixels; no path restores the rectangle.
int SetWindowShapeFromImage(const char *imagePath);
int SetWindowShapeFromImageW(const wchar_t *imagePath);

// ---- Keyboard, mouse and joypads ----------------------------------------------------------
//
// Keys are named by DirectInput scan code 0-255 (0x01 escape, 0x1C return, 0x2C Z, 0x39
// space, 0xC8 up, 0xD0 down, 0xCB left, 0xCD right, ...). The first of these calls starts
// input if it is not running; it then returns that start's result instead of a reading.

// 1 while the key is down, else 0 (also for codes outside 0-255).
int IsKeyDown(int key);
// Writes 1 or 0 for each of the 256 key codes.
int GetAllKeyStates(unsigned char *states);
// Pad inputType (1-16) as a bit mask: 1 down, 2 left, 4 right, 8 up, buttons 0-23 from bit 4.
// inputType | 0x1000 adds the keys mapped to the pad's bits; 0x1000 alone reads the keyboard
// through pad 1's map (arrows or numeric pad, Z X C A S D Q W, escape and space).
int GetJoypadStateBits(int inputType);
// The cursor in draw-screen coordinates (before the window exists, on the desktop).
int GetMousePosition(int *x, int *y);
// Stops motor 0 or 1 of pad inputType, or both for motor -1.
int StopPadVibration(int inputType, int motor);


}  // namespace Nimbal
