// Graphics front end: graph records, the screen and draw state the front end keeps, and the
// entry points that engine start-up, shut-down, the message service and the window
// procedure call.
//
// A graph (handle type 1) is everything that is drawn from or into: a loaded picture, a cell
// of a sheet, a sub-rectangle, a blank image or a render target. Its pixels live in a texture
// set shared with its sub-graphs: device textures split into power-of-two pieces while a
// renderer is in use, one MEMIMG otherwise.
#pragma once

#include "NmASyncLoad.h"
#include "NmBaseImage.h"
#include "NmGraphicsBackend.h"
#include "NmHandle.h"
#include "NmMath.h"
#include "NmMemImg.h"
#include "NmMovie.h"
#include "Nimbal.h"

#include <cstddef>
#include <cstdint>

namespace Nimbal {

// ---- Screen and draw state ------------------------------------------------------------------

constexpr int kDisplayNameUnits = 128;

// One monitor, in the order the system enumerates them.
struct DISPLAY_INFO
{
    int Primary;
    HMONITOR Monitor;
    unsigned DpiX, DpiY;                 // 0 when the system cannot tell
    int Left, Top, Right, Bottom;        // desktop coordinates
    int Width, Height;                   // the device's resolution
    int DesktopWidth, DesktopHeight;
    int ColorBits, RefreshRate;
    wchar_t Name[kDisplayNameUnits];
    int ModeCount;
    DISPLAY_MODE *Modes;
};

// The screen state that the window code and the graph set-up read directly.
struct GRAPHICS_SCREEN_STATE
{
    // The effective main screen (640 x 480 and 16 bits stand in for unset values); the Set
    // values are what the program asked for, 0 when unset. Refresh rate 0: any.
    int Width = 640, Height = 480, ColorBits = 16, RefreshRate = 0;
    int SetWidth = 0, SetHeight = 0, SetColorBits = 0;
    int PreviousWidth = 0, PreviousHeight = 0;   // before the last mode change
    // Full screen keeps the display's own mode and scales the main screen into it (fit mode 0,
    // the only one this engine makes).
    int RequestedFitMode = 0, FullScreenFitMode = 0;
    int FullScreenWidth = 640, FullScreenHeight = 480, FullScreenColorBits = 0, FullScreenRefreshRate = 0;
    int MonitorLeft = 0, MonitorTop = 0, MonitorRight = 0, MonitorBottom = 0;   // Direct3D 11 only
    int DisplaySet = 0, DisplayIndex = 0;   // the program chose a display
    DISPLAY_INFO *Displays = nullptr;    // built on first need, on the process heap
    int DisplayCount = 0, PrimaryDisplay = 0;
    int ModeChangeInProgress = 0;
    int PreviousFrameDrawCalls = 0;
    int Started = 0;                     // graphics start-up has run
    int InPresent = 0;                   // the window layer does not wait for activation meanwhile
    uint64_t LastPresentTime = 0, PreviousPresentTime = 0;   // raw performance counter
    int ShuttingDown = 0;
    int HardwareInUse = 0;
    int SoftwareColorOverride = 0;       // non-zero: screen colours in the software format even on hardware
    int SoftwareRequested = 0;
    int Window640x480Override = 0;
    int FlipInProgress = 0;
    int BackgroundColorEnabled = 0, BackgroundRed = 0, BackgroundGreen = 0, BackgroundBlue = 0;
    int TransparentColor = 0;
    int BackgroundAlpha = 0;
    int WaitForVSync = 1;                // presents wait for the vertical blank; set before start only
    int AllowGdiDrawing = 0;
    int Direct3D11Forbidden = 0;         // choosing a Direct3D 9 version or software drawing sets it
    int DesktopCompositionSetting = 0;   // 0 not set, 1 leave composition on, 2 off while a device exists
    int MultiSampleType = 0, MultiSampleQuality = 0;    // wanted for the screen; the device may lower them
    int Emulate320x240 = 0, Emulate320x240Companion = 0;
    int FitLeft = 0, FitTop = 0, FitRight = 640, FitBottom = 480;  // the main screen on the display
    // Device capabilities, written by the renderer at device creation.
    int MaxTextureSize = 4096;
    int MaxTextureWidth = 4096, MaxTextureHeight = 4096;
    int TexturePow2Required = 0;
    int TextureNonPow2Conditional = 0;
    int TextureSquareOnly = 0;
    int PaletteTextureSupported = 0;
    int RenderTargetCount = 1;
    int ShadersUsable = 0;               // the renderer's shader start-up succeeded
    int MaxPrimitiveCount = 0, MaxVertexIndex = 0;
    int SubtractBlendSupported = 0;
    int SeparateAlphaBlendSupported = 0;
    int VertexColorInD3DOrder = 0;       // vertex colours are 0xAARRGGBB
    int FloatCoordMode = 0;
    int YuvConversionSupported = 0;
    wchar_t GraphicsApiName[32] = {};    // the graphics interface in use, set by the renderer
    // Software drawing: the main screen, the scaled present's helper, and text drawing's two.
    MEMIMG MainScreenImage = {}, AuxScreenImage = {}, TextImage = {}, TextAlphaImage = {};
    MEMIMG *SoftwareTarget = nullptr;    // what software drawing draws into
};
extern GRAPHICS_SCREEN_STATE GraphicsScreenState;

constexpr int kDrawTargetSlots = 8;
constexpr int kSamplerStages = 16;
constexpr int kShaderTextureSlots = 16;
constexpr int kShadowMapSlots = 3;

// Depth test settings of one drawing mode (2D or 3D); compare functions are Direct3D's numbers.
struct GRAPHICS_DEPTH_SETTINGS
{
    int TestOn, WriteOn, CompareFunc, Bias;
};

// The material lights shine on.
struct MATERIAL_PARAM
{
    float Diffuse[4], Ambient[4], Specular[4], Emissive[4];
    float Power;
};

// The draw settings every draw reads. The setters below keep it; the renderers read it at the
// next draw when SettingsChanged is set and clear that mark.
struct GRAPHICS_DRAW_STATE
{
    // Zero but for the marked fields until the first graphics start sets the defaults.
    GRAPHICS_DEPTH_SETTINGS Depth2D, Depth3D;
    int DrawAreaEmpty;
    int FillMode;
    int CullMode;
    int AddressU[kSamplerStages], AddressV[kSamplerStages], AddressW[kSamplerStages];
    int FogOn, FogMode;
    uint32_t FogColor;
    float FogStart, FogEnd;
    float DrawDepth2D;                   // the z of every 2D vertex
    int FilterMode;
    int MaxAnisotropy;
    int BlendMode;                       // 0 no blending
    int BlendParam = 255;                // 0-255
    int BlendGraph = -1;                 // -1 none
    int BlendBorder, BlendRange;         // blend graph type 1, 0-255
    int BlendFadeRatio;                  // blend graph type 0, 0-255
    int BlendGraphType;                  // 0 cross-fade, 1 wipe, 2 alpha cut
    int AlphaTestMode;                   // -1 the renderer's default test
    int AlphaTestRef;
    uint32_t Tint = 0xFFFFFF;            // 0x00RRGGBB
    float AddedColorF[3];
    int AddedColor[3];
    // Draw targets and draw area.
    int DrawTargets[kDrawTargetSlots] = {-2, -1, -1, -1, -1, -1, -1, -1};   // slot 0: -2 back buffer, -4 front screen, else a graph
    int TargetSurfaces[kDrawTargetSlots];
    int TargetMips[kDrawTargetSlots];
    int TargetSurface;                   // cube face of slot 0
    int TargetMip;
    int TargetLocked;                    // a rectangle of a target is locked as a CPU image
    RECT DrawArea;
    float DrawAreaF[4];                  // the draw area as floats: left, top, right, bottom
    RECT RequestedDrawArea;              // kept across the defaults
    int DepthBufferGraph = -2;           // the graph whose depth buffer is in use, -2 the screen's
    int TargetHasAlpha;
    int KeepTargetAlpha;
    int Is2DCurrent;
    int SettingsChanged;
    // What the renderers read besides.
    int BlendGraphX, BlendGraphY;        // where the blend graph lies on the target
    int BlendGraphAnchor;                // anchoring mode of the blend graph position
    int CustomBlend[7];                  // blend mode 32: source, dest, op, alpha source, dest, op, enable
    int Shader2D;                        // no front-end call sets it
    int AlphaOnlyTexture;
    MATERIAL_PARAM Material;
    int MaterialChanged;
    int LightsChanged;
    int LightingOn;
    int TextColorMode;                   // text drawing colours its glyphs itself
    int ModelKeep;                       // the one model setting the defaults leave alone
    // The size of the current draw target (slot 0), at its mip level.
    int TargetWidth, TargetHeight;
    // Programmable drawing: shader textures (graph or shadow-map handles), the selected shaders
    // (0 none each), and the shadow maps in use and the one being drawn.
    int ShaderTextures[kShaderTextureSlots];
    int VertexShader, GeometryShader, PixelShader;
    int ShadowMapsInUse[kShadowMapSlots];
    int ShadowMapsInUseCount;
    int ShadowMapDrawing, ShadowMapDrawHandle;
};
extern GRAPHICS_DRAW_STATE GraphicsDrawState;

// The program's camera, as the last SetCameraLookAtDouble and SetCameraViewCenterDouble left it.
struct GRAPHICS_CAMERA
{
    int Set;
    VEC3D Position, Target, Up;
    MAT4D View;
    double HorizontalAngle, VerticalAngle, Twist;   // radians
    double CentreX, CentreY;             // the screen point the view centre maps to
};

// Matrices and projection of the 3D state, what is derived from them, and what the renderer
// has been given of them.
struct GRAPHICS_TRANSFORM_STATE
{
    MAT4D World, View, Projection, Viewport;
    MAT4F WorldF, ViewF, ProjectionF, ViewportF;
    MAT4F Projection2D;                  // loaded by Graphics_DrawState_Enter2D
    float InverseDrawArea[4];            // 2 / width, -2 / height, and the offsets, of the draw area
    int ProjectionMode;                  // 0 field of view, 1 orthographic, 2 program matrix
    double Fov, OrthoSize, Near, Far, AspectFactor;
    MAT4D UserProjection;                // the program's matrix in mode 2, the built one otherwise
    int WorldLoaded, ViewLoaded, ProjectionLoaded, TextureTransformLoaded;
    int Is3DCurrent;
    int TextureTransformOn;
    MAT4F TextureTransform;
    int ViewCentreFlag;
    int ScreenWidth, ScreenHeight;       // the maths screen size
    // Derived whenever a matrix changes (Graphics_Camera_RefreshMatrices); the inverse lazily.
    int CombinedValid, InverseValid;
    MAT4D WorldToScreen, ScreenToWorld;  // world x view x projection x viewport, and its inverse
    MAT4F WorldToScreenF, ScreenToWorldF;
    MAT4D WorldView, ViewProjViewport;
    MAT4D Billboard;                     // the view's rotation transposed, the rest 0
    MAT4F BillboardF;
    // The draw area's corners at depth 0 and 1: near top-left, top-right, bottom-left,
    // bottom-right, then the same four far; and the planes left, right, bottom, top, near, far.
    VEC3D FrustumCorners[8];
    PLANE4D FrustumPlanes[6];
    GRAPHICS_CAMERA Camera;
};
extern GRAPHICS_TRANSFORM_STATE GraphicsTransformState;

// ---- 2D drawing ------------------------------------------------------------------------------

// One screen row of a ring: outer and inner left and right x, and which of them are set
// (bit 0 outer left, 1 outer right, 2 inner left, 3 inner right). The columns are clipped to
// the draw area widened by one column on each side.
struct CIRCLE_SPAN
{
    int16_t OuterLeft, OuterRight, InnerLeft, InnerRight;
    uint16_t Flags;
};
static_assert(sizeof(CIRCLE_SPAN) == 10);

// Growable buffers the draws share (slot 1 holds the ring span table); kept until shut-down.
struct GRAPHICS_DRAW_WORK
{
    void *Buffers[3];
    uint32_t Capacity[3];
    VERTEX2D *Vertices;                  // the tinted copy of caller vertices
    uint32_t VertexCapacity;             // in vertices
};
extern GRAPHICS_DRAW_WORK GraphicsDrawWork;

int Graphics_Draw_ImageQuadCore(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                int graph, int trans, int intCoords);
int Graphics_Draw_ReserveWorkBuffer(int slot, uint32_t size);
void Graphics_Draw_FreeWorkBuffers();
int Graphics_Draw_FillCircleSpanTable(int cx, int cy, int radius, int thickness, CIRCLE_SPAN *table);
int Graphics_Software_DrawImageStretched(MEMIMG *target, const MEMIMG *source, const RECT *rect, int trans,
                                         const MEMIMG *blend);
int Graphics_Software_FillRect(MEMIMG *target, const RECT *rect, uint32_t color);
int Graphics_Software_DrawRectOutline(MEMIMG *target, const RECT *rect, uint32_t color);
int Graphics_Software_DrawImageQuad(MEMIMG *target, const MEMIMG *source, const float *corners, int trans,
                                    const MEMIMG *blend);
int Graphics_Software_DrawImageRotated(MEMIMG *target, const MEMIMG *source, float x, float y, double scale,
                                       double angle, int trans, int mirrorX, int mirrorY, const MEMIMG *blend);
int Graphics_Software_DrawThickCircle(MEMIMG *target, int x, int y, int radius, uint32_t color, int thickness);

// ---- Graph records --------------------------------------------------------------------------

// How a texture set stores its pixels: 19 one-byte fields.
struct GRAPH_FORMAT_DESC
{
    uint8_t Hardware;           // device textures; 0 a software MEMIMG
    uint8_t CubeMap;
    uint8_t AlphaChannel;
    uint8_t Drawable;           // can be a draw target
    uint8_t SoftwareMarker;
    uint8_t Managed;            // texture with a system-memory copy
    uint8_t Reserved;
    uint8_t ExplicitFormat;     // 0 none, else the renderer's fixed device-format list
    uint8_t CompressedKind;     // 0 none, 1-11 the block-compressed source kinds
    uint8_t MipLevels;
    uint8_t AlphaTest;          // 1-bit transparency wanted
    uint8_t FloatChannels;
    uint8_t ColorBitDepth;      // 16, 32, or 4/8 for palette textures; channel formats: total bits
    uint8_t ChannelCount;       // 0 colour formats, 1 or 2 channel formats
    uint8_t BitsPerChannel;
    uint8_t BlendGraph;
    uint8_t PaletteImage;       // software only
    uint8_t MultiSampleCount;
    uint8_t MultiSampleQuality;
};
static_assert(sizeof(GRAPH_FORMAT_DESC) == 19);

// One device texture of a texture set.
struct GRAPH_TEXPIECE
{
    void *Texture;                  // the renderer's record for this piece
    int X, Y;                       // position inside the image
    int UsedWidth, UsedHeight;      // the part of the texture the image covers
    int TexWidth, TexHeight;
};

struct GRAPH_VERTEX
{
    float X, Y, U, V;
};

// The part of a graph that one texture piece covers, ready to draw.
struct GRAPH_DRAWPIECE
{
    int DestX, DestY;               // where it starts inside the graph
    float DestXF, DestYF;
    int SrcX, SrcY;                 // where it starts inside the texture piece
    float SrcXF, SrcYF;
    int Width, Height;
    float WidthF, HeightF;
    GRAPH_VERTEX Vertex[4];         // top-left, top-right, bottom-left, bottom-right
    uint8_t AboveDiagonal[4];       // the vertex lies on or above the graph's anti-diagonal
    GRAPH_TEXPIECE *TexPiece;
};

// What a graph and its sub-graphs draw from; one allocation holding the header, the pieces
// and, behind them, one renderer record per piece.
struct GRAPH_TEXSET
{
    int RefCount;
    int FormatIndex;                // hardware: a texture format index; software: 51-54
    GRAPH_FORMAT_DESC Format;
    uint32_t TransColor;            // 0x00RRGGBB
    int Width, Height;              // the image
    int DepthSurface;               // a drawable graph with its own depth surface
    int DepthFormat;                // 1 24-bit, 2 32-bit, else 0
    int Restored;                   // the built-in restore refilled this set already
    void *UserTexture;              // a caller's device texture (always one piece)
    int MovieHandle;                // -1 none; deleted with the set
    MEMIMG Image;                   // software storage: the whole image
    int MipLevels;                  // hardware storage
    int PieceCount;
    GRAPH_TEXPIECE Pieces[];        // PieceCount entries, then the renderer's records
};

struct GRAPH_RESTORE_SOURCE;

constexpr int kGraphInlineDrawPieces = 4;

struct GRAPH_DATA
{
    HANDLE_HEADER Header;
    int *LostFlag;                  // 1 is written through it when the graph is deleted
    GRAPH_RESTORE_SOURCE *RestoreSource;
    int OriginX, OriginY;           // top-left in the image it was last filled from
    float OriginXF, OriginYF;
    GRAPH_TEXSET *TexSet;
    int PosX, PosY;                 // position inside the texture set
    float PosXF, PosYF;
    int Width, Height;
    float WidthF, HeightF;
    void *WorkBlock[2];             // owned, freed with the graph
    int NeverDelete;
    int ExemptFromReset;
    int DeleteOnDeviceLost;
    MEMIMG Image;                   // software: a view of the set's image
    int DrawPieceCount;             // hardware
    // Room for four inline; the handle's data block grows for more.
    GRAPH_DRAWPIECE DrawPieces[kGraphInlineDrawPieces];
};

constexpr int GraphDataSize(int drawPieces)
{
    return int(offsetof(GRAPH_DATA, DrawPieces)) +
           (drawPieces > kGraphInlineDrawPieces ? drawPieces : kGraphInlineDrawPieces) * int(sizeof(GRAPH_DRAWPIECE));
}

// ---- Creation settings and parameters ------------------------------------------------------

// Module-wide settings copied into every graph creation.
struct GRAPH_CREATE_SETTINGS
{
    uint32_t TransColor = 0;             // colour key of loaded images, 0x00RRGGBB
    int ColorBitDepth = 0;               // 0: from the screen
    int BitsPerChannel = 0;
    int AlphaChannel = 0;                // blank graphs
    int AlphaTest = 1;                   // 1-bit alpha textures for colour-keyed images
    int CubeMap = 0;
    int BlendGraph = 0;
    int NoManaged = 0;
    int ExemptFromReset = 0;
    int PresetHandle = 0;                // a handle value to reuse for the next graph
    int *PresetHandles = nullptr;        // handle values to reuse for cell graphs (owned)
    int PresetHandleCount = 0;
    int ExplicitFormat = 0;
    int Drawable = 0, DrawableAlpha = 0, DrawableFloat = 0;
    int NoDepthSurface = 0;
    int DrawableMipLevels = 0, DrawableChannelCount = 0, DepthBitDepth = 0;
    int MultiSampleCount = 0, MultiSampleQuality = 0;
    int KeepNoRestoreSource = 0;
    int TopLeftTransparent = 0;
    int ColorKeyToAlpha = 0;
    int NoTransColor = 0;
    int CarriedFlag = 0;
    int MipLevels = 0;                   // 0: one level
    int MaxTextureSize = 0;              // 0: the device maximum
    int NoSeparateAlphaFile = 0;         // no "_a" alpha image is loaded beside an image file
    int NoPalette = 0;
    int NoCellSizeCheck = 0;
};
extern GRAPH_CREATE_SETTINGS GraphCreateSettings;

// Everything one graph creation needs to know about the wanted storage.
struct GRAPH_CREATE_PARAM
{
    uint32_t TransColor;
    int ColorBitDepth;                   // 0: decide from the screen
    int FloatChannels;
    int ChannelCount;
    int BitsPerChannel;
    int AlphaTest;
    int AlphaChannel;
    int CubeMap;
    int BlendGraph;
    int Managed;
    int Reserved;
    int ExplicitFormat;
    int Drawable;
    int DrawableAlpha;
    int DrawableFloat;
    int DepthSurface;
    int DrawableMipLevels;
    int DrawableChannelCount;
    int DepthBitDepth;                   // 24 or 32
    int MultiSampleCount;
    int MultiSampleQuality;
    int MipLevels;                       // -1 full chain, 0 one level, n levels
    int MaxTextureSize;                  // 0: the device maximum
    int CarriedFlag;                     // carried to the renderers, not read here
    int NoSeparateAlphaFile;
    int NoPalette;
    int NeverDelete;
    int ExemptFromReset;
    int PresetHandle;                    // below 1: none
    int *PresetHandles;                  // owned copy
    int PresetHandleCount;
    void *UserTexture;
};

// Everything an image load needs.
struct GRAPH_LOAD_PARAM
{
    IMGLOAD_PARAM ImageLoad;
    MOVIE_OPEN_PARAM Movie;
    GRAPH_CREATE_PARAM Create;
    int NoTransColor;                    // load and transfer without colour-key processing
    int ColorKeyToAlpha;
    int TopLeftTransparent;              // the colour key is pixel (0, 0)
    int KeepNoRestoreSource;
};

// One load's parameter block, copied whole into the request when the load is queued.
struct GRAPH_CREATE_JOB
{
    GRAPH_LOAD_PARAM Param;
    int Reuse;                           // load into the existing handle(s)
    int Handle;                          // -1: allocate one
    int ParentHandle;                    // cell loads: the hidden graph holding the whole image
    const wchar_t *FileName;
    const void *FileImage;
    int64_t FileSize;
    const void *AlphaFileImage;
    int64_t AlphaFileSize;
    const BITMAPINFO *BitmapInfo;
    const void *BitmapBits;
    const BITMAPINFO *AlphaBitmapInfo;
    const void *AlphaBitmapBits;
    BASEIMG *Image;
    BASEIMG *AlphaImage;
    // Cell layout.
    int CellCount, Columns, Rows;
    int FloatPositions;
    int CellWidth;
    float CellWidthF;
    int CellHeight;
    float CellHeightF;
    int ColumnStride;                    // 0: the cell width
    float ColumnStrideF;
    int RowStride;                       // 0: the cell height
    float RowStrideF;
    int *Handles;                        // one per cell
    int FirstFlag;                       // carried, not used by the loading
    int Mirror;                          // mirrored left-right; cells numbered from the right
    int MovieFlag;
};

// What a graph was made from, shared by reference count between a graph and its
// sub-graphs and cells; one allocation with copies of what it refers to behind it.
struct GRAPH_RESTORE_SOURCE
{
    uint64_t Reserved;
    wchar_t *FileName;                   // full path
    BASEIMG *Image;
    BASEIMG *AlphaImage;
    void *FileImage;
    int64_t FileSize;
    void *AlphaFileImage;
    int64_t AlphaFileSize;
    int Mirror;
    int Premultiply;
    int NoTransColor;
    int RefCount;
};

constexpr int kMaxTexturePieces = 256;
constexpr int kGraphMaxHandles = 262144;

// ---- Graph handles and texture sets ---------------------------------------------------------

int Graphics_Image_RegisterHandleType();
int Graphics_Image_InitCreateParamsFromSettings(GRAPH_CREATE_PARAM *param);
int Graphics_Image_InitCreateParams(GRAPH_CREATE_PARAM *param, int colorBitDepth, int alpha, int alphaTest);
int Graphics_Image_InitCreateParamsDrawable(GRAPH_CREATE_PARAM *param, int colorBitDepth, int alpha);
int Graphics_Image_InitLoadParams(GRAPH_LOAD_PARAM *param);
int Graphics_Image_InitEngineLoadParams(GRAPH_LOAD_PARAM *param);
int Graphics_Image_SetupGraph(const GRAPH_CREATE_PARAM *param, int handle, int width, int height, int alpha,
                              int palette, int paletteBits, int compressedKind, int mipCount, int async);
int Graphics_Image_DescribeFormat(GRAPH_FORMAT_DESC *desc, const GRAPH_CREATE_PARAM *param, int width, int height,
                                  int alpha, int palette, int paletteBits, int compressedKind, int mipCount);
// Writes at most kMaxTexturePieces sizes (sizes may be null); returns the whole count.
// 1 plus the number of halvings until both axes are 1.
int Graphics_Image_FullMipChain(int width, int height);
// The mip levels one texture piece of a set holds (at least 1): the set's count, cut to the
// chain the piece's own size allows, since a split leaves pieces smaller than the image.
int Graphics_Image_PieceMipLevels(const GRAPH_TEXSET *set, int textureWidth, int textureHeight);
// Whether a graph has the surface (cube face) and mip level: six faces for a cube map, else
// one, and the levels of its first texture piece; a software graph has only surface 0, level 0.
bool Graphics_Image_HasTargetLevel(const GRAPH_DATA *graph, int surface, int mip);
int Graphics_Image_SplitTextureSizes(int size, uint16_t *sizes, int fitInOne, int forcePow2, int maxSizeOverride,
                                     int block);
int Graphics_Image_BuildDrawPieces(int handle, int floatPositions, int async);
// The data of a live handle of a graphics type, its pending load completed first unless
// async; null for anything else.
HANDLE_HEADER *Graphics_LookupHandle(int type, int handle, int async);
// The graph's data, completing a pending load first unless async; null when not a graph.
GRAPH_DATA *Graphics_Image_LookupGraph(int handle, int async);
int Graphics_Image_CheckGraphHandle(int handle);
int Graphics_Image_UsesHardware();

// ---- Texture formats ------------------------------------------------------------------------

constexpr int kTextureFormatCount = 49;
const COLORFORMAT *Graphics_Image_GetTextureFormatByIndex(int index);
int Graphics_Image_ChooseTextureFormat(const GRAPH_FORMAT_DESC *desc);
const COLORFORMAT *GetTextureFormatDesc(int alpha, int alphaTest, int bits32, int drawable);

// ---- Sub-graphs, queries, deletion ----------------------------------------------------------

int Graphics_Image_NewSubGraph(int floatPositions, int x, float xf, int y, float yf, int width, float widthF,
                               int height, float heightF, int source, int async);
int Graphics_Image_SetupSubGraph(int handle, int floatPositions, int x, float xf, int y, float yf, int width,
                                 float widthF, int height, float heightF, int source, int async);
int Graphics_Image_LinkSubGraph(int handle, GRAPH_DATA *source, int floatPositions, int x, float xf, int y,
                                float yf, int width, float widthF, int height, float heightF, int async);
int Graphics_Image_MipLevelSize(int width, int height, int level, int *outWidth, int *outHeight);
int Graphics_Image_IsMultiSampleTarget(int handle);
// The channels of a texture set of one or two channels (1 or 2); 0 for every other set and for
// software sets, which keep no channels.
int Graphics_Image_TexSetChannelCount(const GRAPH_TEXSET *set);
// The same of a graph's texture set; 0 for none.
int Graphics_Image_ChannelCount(const GRAPH_DATA *graph);
int Graphics_Image_DumpGraph(HANDLE_HEADER *data);
int Graphics_Image_FreeGraphData(HANDLE_HEADER *data);
int Graphics_Image_KeepOnDeleteAll(HANDLE_HEADER *data);

// ---- Loading images into graphs -------------------------------------------------------------

// The image pair a load works from, and which of it the load made itself.
struct GRAPH_JOB_SOURCE
{
    BASEIMG Image, Alpha;
    int HasImage, HasAlpha;
    int OwnImage, OwnAlpha;
    int MirroredCaller;             // the caller's images were mirrored in place
    int Damaged;                    // an image file that an engine decoder refused as damaged
};

// A queued job read back from its request, with the copies it points to.
struct GRAPH_UNPACKED_JOB
{
    GRAPH_CREATE_JOB Job;
    wchar_t Name[2048];
    BASEIMG Image, Alpha;
};


// The job's preset handle array goes with the job: these free it when they are done.
int Graphics_Image_CreateGraphWithParams(GRAPH_CREATE_JOB *job, int async, int inside);
int Graphics_Image_CreateGraphFromImagesWithParams(const GRAPH_LOAD_PARAM *param, int reuse, int handle,
                                                   BASEIMG *image, BASEIMG *alphaImage, int firstFlag, int mirror,
                                                   int async, int inside);
int Graphics_Image_CreateGraphFromMemory(const GRAPH_LOAD_PARAM *param, int reuse, int handle, const void *fileImage,
                                         int64_t size, const void *alphaFileImage, int64_t alphaSize, int firstFlag,
                                         int mirror, int async);
int Graphics_Image_LoadGraphFromParamBlock(const GRAPH_LOAD_PARAM *param, int reuse, int handle,
                                           const wchar_t *fileName, int firstFlag, int mirror, int movieFlag,
                                           int async, int inside);
int Graphics_Image_LoadGraphCore(GRAPH_CREATE_JOB *job, int inside);
int Graphics_Image_PrepareJobSource(const GRAPH_CREATE_JOB *job, GRAPH_JOB_SOURCE *out);
void Graphics_Image_CleanupJobSource(const GRAPH_CREATE_JOB *job, GRAPH_JOB_SOURCE *source);
int Graphics_Image_BuildFromBaseImageCore(const GRAPH_LOAD_PARAM *param, int reuse, int handle, BASEIMG *image,
                                          BASEIMG *alphaImage, int firstFlag, int inside);
int Graphics_Image_BuildFromBaseImage(const GRAPH_CREATE_PARAM *param, int handle, BASEIMG *image,
                                      const BASEIMG *alphaImage, int firstFlag, int inside);
int Graphics_Image_NewGraphFromBaseImage(BASEIMG *image, BASEIMG *alphaImage, int firstFlag, int inside);
int Graphics_Image_LoadDivGraphWithParams(GRAPH_CREATE_JOB *job, int async, int inside);
int Graphics_Image_LoadDivGraphCore(GRAPH_CREATE_JOB *job, int inside);
int Graphics_Image_LoadDivGraphFromParamBlock(const GRAPH_LOAD_PARAM *param, int reuse, const wchar_t *fileName,
                                              int total, int columns, int rows, int floatPositions, int cellWidth,
                                              float cellWidthF, int cellHeight, float cellHeightF, int *handles,
                                              int firstFlag, int mirror, int columnStride, float columnStrideF,
                                              int rowStride, float rowStrideF, int async);
// param null: the program's settings for new graphs; else taken over whole (its preset handles too).
int Graphics_Image_CreateDivGraphFromMemory(const GRAPH_LOAD_PARAM *param, const void *fileImage, int64_t size,
                                            int total, int columns, int rows, int cellWidth, int cellHeight,
                                            int *handles, int firstFlag, int mirror, const void *alphaFileImage,
                                            int64_t alphaSize);
// The cell layout is read from layout's cell fields.
int CreateDivGraphFromGraphImage(const GRAPH_LOAD_PARAM *param, int reuse, int parent, BASEIMG *image,
                                 BASEIMG *alphaImage, const GRAPH_CREATE_JOB *layout, int *handles, int firstFlag,
                                 int mirror, int inside);
int Graphics_Image_CreateBlankGraph(const GRAPH_CREATE_PARAM *param, int width, int height, int carried, int palette,
                                    int paletteBits, int async, int inside);
int Graphics_Image_OpenMovieAsGraph(GRAPH_CREATE_JOB *job, int handle, const wchar_t *fileName, const void *fileImage,
                                    int64_t size, int firstFlag, int movieFlag, int inside);
// The refresh a movie graph installs on its movie: copies the frame due now into the graph.
int Graphics_Image_MovieFrameToGraph(MOVIE_HANDLE_DATA *movie, intptr_t graph);
void Graphics_Image_LoadGraphJobRun(ASYNC_REQUEST *request);
void Graphics_Image_LoadDivGraphJobRun(ASYNC_REQUEST *request);
void Graphics_Image_CreateBlankGraphJobRun(ASYNC_REQUEST *request);
// Queued loads: the job (its name as a full path, copies of its image records, and
// handleCount entries of its handle array) packed into a new request; read back; queued with
// the load begun on each handle (handles of one type; queued shader creations use it too).
ASYNC_REQUEST *Graphics_Image_PackJob(const GRAPH_CREATE_JOB *job, int handleCount, ASyncProcessFunction body);
int Graphics_Image_UnpackJob(const ASYNC_REQUEST *request, GRAPH_UNPACKED_JOB *out);
int Graphics_Image_EnqueueJob(ASYNC_REQUEST *request, const int *handles, int count);
// Graphs of a queued creation are kept or deleted by a screen-mode change as their creation
// call asked, before their job has run.
int Graphics_Image_TakeKeepSettings(const GRAPH_CREATE_PARAM *param, const int *handles, int count);

// ---- Image transfer into graphs -------------------------------------------------------------

int Graphics_Image_BlitSourceToGraph(const RECT *srcRect, int x, int y, int handle, const BASEIMG *image,
                                     const BASEIMG *alphaImage, int blendGraph, int useTransColor, int texSetCoords,
                                     int async);
int Graphics_Image_TransferWholeImage(const BASEIMG *image, const BASEIMG *alphaImage, int x, int y, int handle,
                                      int useTransColor, int async);
int Graphics_Image_UpdateFromBaseImage(const BASEIMG *image, const BASEIMG *alphaImage, const RECT *srcRect, int x,
                                       int y, int handle, int useTransColor, int async);
int CopyBitmapOrImageToGraph(const COLORFORMAT *format, HBITMAP bitmap, HBITMAP alphaBitmap, int bitmapMode,
                             const BASEIMG *image, const BASEIMG *alphaImage, int x, int y, int handle);
int Graphics_Image_FillGraphWithParams(int handle, int red, int green, int blue, int alpha, int async);
int Graphics_Image_CopyScreenToGraph(int source, int surface, int mip, int x1, int y1, int x2, int y2, int destX,
                                     int destY, int handle);
// The overlap of a request rectangle (x, y, width, height in graph or set coordinates) with
// one piece: the rectangle inside the piece's texture and the matching rectangle of the
// source (offset by base); -1 without overlap. With block set every coordinate is rounded up
// to a multiple of 4.
int Graphics_Image_ClipToDrawPiece(const GRAPH_DRAWPIECE *piece, int baseX, int baseY, int width, int height, int x,
                                   int y, RECT *pieceRect, RECT *requestRect, int block);
int Graphics_Image_ClipToTexturePiece(const GRAPH_TEXPIECE *piece, int baseX, int baseY, int width, int height,
                                      int x, int y, RECT *pieceRect, RECT *requestRect, int block);
// Every piece that the source rectangle, placed at (x, y) of the graph (of its texture set with
// bySetPieces), reaches: upload(piece, pieceRect, requestRect) as the clips above give them,
// stopping at the first result other than 0, which is returned; 0 when all went up.
template <typename Upload>
int Graphics_Image_ForEachUploadPiece(const GRAPH_DATA *graph, const RECT &source, int x, int y, int bySetPieces,
                                      int block, Upload upload)
{
    const int width = source.right - source.left, height = source.bottom - source.top;
    const int pieces = bySetPieces ? graph->TexSet->PieceCount : graph->DrawPieceCount;
    for (int p = 0; p < pieces; p++) {
        RECT pieceRect, requestRect;
        const GRAPH_TEXPIECE *piece;
        if (bySetPieces) {
            piece = &graph->TexSet->Pieces[p];
            if (Graphics_Image_ClipToTexturePiece(piece, source.left, source.top, width, height, x, y, &pieceRect,
                                                  &requestRect, block) != 0)
                continue;
        } else {
            piece = graph->DrawPieces[p].TexPiece;
            if (Graphics_Image_ClipToDrawPiece(&graph->DrawPieces[p], source.left, source.top, width, height, x, y,
                                               &pieceRect, &requestRect, block) != 0)
                continue;
        }
        if (const int result = upload(*piece, pieceRect, requestRect); result != 0)
            return result;
    }
    return 0;
}
int Graphics_Image_BlendGraphTooSmall(const GRAPH_DATA *graph);
// An image record over a bitmap's own pixels, in the given colour format.
int Graphics_Image_ImageFromBitmap(HBITMAP bitmap, const COLORFORMAT *format, BASEIMG *image);

// ---- Restore after device loss --------------------------------------------------------------

int Graphics_Image_StoreRestoreSource(const int *keepNoSource, int handle, const wchar_t *fileName,
                                      const COLORFORMAT *colorFormat, HBITMAP bitmap, HBITMAP alphaBitmap,
                                      const void *fileImage, int64_t fileSize, const void *alphaFileImage,
                                      int64_t alphaFileSize, const BASEIMG *image, const BASEIMG *alphaImage,
                                      int mirror, int premultiply, int noTransColor, int sourceGraph, int async);
int Graphics_Image_RecordSourceFile(int handle, const wchar_t *fileName, int mirror, int premultiply,
                                    int noTransColor, int sourceGraph, int async);
void Graphics_Image_DropRestoreSource(GRAPH_DATA *graph);
int Graphics_Image_DefaultRestore();
int Graphics_Image_DeleteDeviceLostGraphs();
// Graphs that outlive a restart of graphics (a screen-mode change): their textures go with the
// old device, and after the start they are made again and refilled as after a device loss.
int Graphics_Image_CountLiveGraphs();
int Graphics_Image_ReleaseKeptGraphTextures();
int Graphics_Image_RestoreKeptGraphs();
// Rebuilds the graphics device after a loss: 0, or -1 when no new device could be made.
int Graphics_Screen_RestoreDevice();
// What a hardware renderer does of its own inside the common rebuild frame.
struct GRAPHICS_REBUILD_STEPS
{
    int (*Initialize)();                 // the device again; 0 on success
    void (*RecreateObjects)();           // the renderer's objects of the handles
    void (*RestoreDeviceState)();        // right after draw target 0 is bound again
    void (*ReapplyState)();              // the cached state, after the graphs were refilled
    const wchar_t *FailureLine;          // logged when Initialize fails
    int32_t *Failed;                     // 1 after a failed Initialize (the next activation retries)
    int KeepTargetMips;                  // targets are bound again at their mip level, else at 0
    int SetImageColorType;               // a mode change sets the CPU images' colour type
    int ReapplyLighting;                 // the lighting switch is sent again
};
// The whole rebuild around the renderer's steps (mode 1 a screen-mode change with the new
// size, bits and rate; 0 a device restore that keeps the draw area and matrices). 0 or -1.
int Graphics_Screen_RebuildSystem(const GRAPHICS_REBUILD_STEPS &steps, int mode, int width, int height,
                                  int colorBits, int rate);
// Ties a built-in graph to the variable that caches its handle (set to -1 when the graph is
// deleted) and lets it go with the device; -1 for -1, else the handle.
int Graphics_KeepBuiltInGraph(int handle, int *cache);
int Graphics_Image_GetPlainWhiteGraph();
int Graphics_Image_GetSsaoNoiseGraph();

// ---- Draw state used by the graph fills ------------------------------------------------------

// A snapshot of the whole screen state, which the image filters take and put back.
struct DRAWSTATE_SAVE
{
    int Hardware;
    int Unused;
    int BackgroundRed, BackgroundGreen, BackgroundBlue, BackgroundAlpha;
    int BlendMode, BlendParam;
    int FilterMode;
    int WaitForVSync;
    int DrawTarget;
    MAT4D View, Projection, Viewport, World;
    int ProjectionMode;
    double Fov, OrthoSize, Near, Far, AspectFactor;
    MAT4D UserProjection;
    RECT DrawArea;
    int AddressU[kSamplerStages], AddressV[kSamplerStages], AddressW[kSamplerStages];
    int MaxAnisotropy, CullMode;
};
int Graphics_DrawState_Save(DRAWSTATE_SAVE *save);
int Graphics_DrawState_Restore(const DRAWSTATE_SAVE *save);
int Graphics_DrawState_InitDefaults();
int Graphics_DrawState_SetBlendImageParams(int handle, int type, const int *params);
void Graphics_DrawState_SetTextureMatrix(int enable, const MAT4F *matrix, int stage);
void Graphics_DrawState_Enter2D();
void Graphics_DrawState_Enter3D(int skipWorld);
int Graphics_DrawState_ApplyFogToBackend();
void Graphics_DrawState_EmulatedBlendPrePass(const RECT *rect);
void Graphics_DrawState_EmulatedBlendPostPass(const RECT *rect);
// Sends the pending vertex batch and any deferred model draw before a setting changes.
void Graphics_DrawState_Flush();
int SetDrawClipRect(int left, int top, int right, int bottom);
int SetBlendMode(int mode, int param);

// ---- 3D state: transforms and camera --------------------------------------------------------

void Graphics_Camera_RefreshMatrices();
// Builds the projection from its mode and parameters and loads it; -1 (and the projection in
// force kept) when the parameters make no projection.
int Graphics_Camera_RebuildProjection();
int Graphics_Camera_ApplyProjectionMatrix(const MAT4D *matrix);
// Loads a world matrix into the device only; the next 3D draw loads the program's again.
int Graphics_Camera_LoadWorldMatrixToDevice(const MAT4F *matrix);
void Graphics_Camera_ComputeAnglesFromView();
// The draw area changed: its viewport (unless the area is empty) and everything derived from
// the matrices and the area, the frustum included.
void Graphics_Camera_DrawAreaChanged();
// 1 when the box of these eight corners is certainly outside the view, else 0.
int Graphics_Camera_IsBoxOutsideView(const VEC3F corners[8]);
// The whole draw target as draw area, and the camera that shows it one unit to a pixel.
int Graphics_Camera_ResetForDrawTarget(int previousTarget);

// ---- 3D state: lights -----------------------------------------------------------------------

constexpr int kLightSlots = 4096;
constexpr int kLightListed = 256;           // active lights whose slots are listed

enum LIGHT_KIND : int {
    LIGHT_KIND_POINT = 1,
    LIGHT_KIND_SPOT = 2,
    LIGHT_KIND_DIRECTIONAL = 3,
};

// A light's parameters in the layout of a fixed-function device light, handed over whole.
struct LIGHT_PARAM
{
    int Kind;
    float Diffuse[4], Specular[4], Ambient[4];
    VEC3F Position, Direction;
    float Range, Falloff;
    float Attenuation0, Attenuation1, Attenuation2;
    float Theta, Phi;                        // inner and outer cone angle
};

struct LIGHT_DATA
{
    int CheckNo, Handle;
    LIGHT_PARAM Param;
    int DeviceIndex;                         // -1 until the lights are applied
    int Enabled;
    int Changed;
    int ShadowMapSlots[kShadowMapSlots];     // the light casts its shadow into these shadow-map slots
};

// The lights-changed mark and the lighting switch live in GraphicsDrawState.
struct LIGHT_TABLE
{
    LIGHT_DATA *Slots[kLightSlots];
    int Count;
    int UsedEnd;                             // one past the highest slot in use
    int NextCheck;                           // 0-254
    int ActiveCount;                         // enabled lights on the device, in slots 0 to count - 1
    int HighestDeviceIndex = -1;             // of the last application
    int ActiveSlots[kLightListed];
    int ForceAll;                            // the next application sends every light
    int DefaultLight = -1;
};
extern LIGHT_TABLE LightTable;

LIGHT_DATA *Graphics_Light_Lookup(int handle);
int Graphics_Light_NewHandle();
int Graphics_Light_DeleteHandle(int handle);
int Graphics_Light_DeleteAllButDefault();
// The directional light of every graphics start; shut-down deletes it with the others.
int Graphics_Light_CreateDefault();
int Graphics_Light_DeleteAll();
void Graphics_Light_ApplyAll();

// ---- 3D state: shaders, buffers, render-target slots, shadow maps ---------------------------

enum SHADER_KIND : int {
    SHADER_KIND_VERTEX = 0,
    SHADER_KIND_PIXEL = 1,
    SHADER_KIND_GEOMETRY = 2,
};

// Room inside a handle's data for the renderer's record of its device objects.
constexpr int kPlatformPartWords = 8;

struct SHADER_DATA
{
    HANDLE_HEADER Header;
    int Kind;
    void *Code;                              // the renderer's copy of the code, freed with the handle
    int CodeSize;
    void *PlatformPart;                      // points at Platform
    uint64_t Platform[kPlatformPartWords];
};

// Vertex and index buffers have one shape.
struct GRAPHICS_BUFFER_DATA
{
    HANDLE_HEADER Header;
    // Vertex buffers: 0 or 1, the device vertex format; index buffers: 1 for 32-bit indices.
    int Kind;
    int ElementSize;                         // bytes
    int ElementCount;
    void *Data;                              // copy of all elements, freed with the handle
    void *PlatformPart;
    uint64_t Platform[kPlatformPartWords];
};
struct VERTEXBUF_DATA : GRAPHICS_BUFFER_DATA {};
struct INDEXBUF_DATA : GRAPHICS_BUFFER_DATA {};

struct SHADERCBUF_DATA
{
    HANDLE_HEADER Header;
    void *PlatformPart;
    uint64_t Platform[kPlatformPartWords];
};

// What a shadow-map pass changed of the draw state, put back at its end.
struct SHADOWMAP_SAVED_STATE
{
    int Targets[kDrawTargetSlots], Surfaces[kDrawTargetSlots], Mips[kDrawTargetSlots];
    int MaskScreen, Fog;
    GRAPHICS_CAMERA Camera;
    int ProjectionMode;
    double Near, Far, AspectFactor, Fov, OrthoSize;
    MAT4D ProjectionSource;
};

struct SHADOWMAP_DATA
{
    HANDLE_HEADER Header;
    int *LostFlag;                           // 1 is written through it when the map is deleted
    int AreaFlag;                            // the light matrices fit the first area when set
    VEC3F Areas[2][8];                       // filled by the code that prepares a pass
    int Width, Height;                       // -1 until the renderer made its textures
    int Drawing;                             // the program draws into it now
    MAT4F LightView, LightProjection, LightViewProjection;
    // Read by the renderer's shadow-map shaders; a blur strength above 0 blurs the finished map.
    float CompareParam1;
    int BlurStrength;
    float CompareParam2, ExtraParam;
    VEC3F LightDirection;                    // as the program gave it
    MAT4F LightBasis;                        // columns side, up and the light direction
    SHADOWMAP_SAVED_STATE Saved;
    // The renderer's: its format choice and device objects.
    int FloatFormat, BitDepth, FormatIndex, DepthFormatIndex;
    void *PlatformPart;
    uint64_t Platform[kPlatformPartWords];
};

// Types 12, 19, 15, 16 and 18 of the handle layout, made at graphics start.
int Graphics_Shader_RegisterHandleTypes();
int Graphics_Shader_UnregisterHandleTypes();
SHADER_DATA *Graphics_Shader_LookupHandle(int handle, int async);
// The code stays the caller's: a queued creation reads it when it runs. With take-ownership
// the renderer frees it after copying it.
int Graphics_Shader_NewHandle(int kind, const void *code, int size, int takeOwnership, int async, int inside);
int Graphics_Shader_OnDelete(HANDLE_HEADER *header);
// The Direct3D 11 shader model of a device feature level: 500, 400, 200 or 0.
int Graphics_Shader_ModelFromFeatureLevel(int featureLevel);
void Graphics_DrawState_UpdateTextureMovies();
int Graphics_Buffer_OnDelete(HANDLE_HEADER *header);
int Graphics_Buffer_OnDeleteConstantBuffer(HANDLE_HEADER *header);
SHADOWMAP_DATA *Graphics_ShadowMap_LookupHandle(int handle, int async);
int Graphics_ShadowMap_SetLightDirection(int handle, VEC3F direction);
// Fits the light's view and projection around the map's area and loads them.
int Graphics_ShadowMap_FitLightMatrices(SHADOWMAP_DATA *shadowMap);
int Graphics_ShadowMap_EndDraw();
int Graphics_ShadowMap_OnCreate(HANDLE_HEADER *header);
int Graphics_ShadowMap_OnDelete(HANDLE_HEADER *header);
// Per shadow-map slot: the two comparison parameters, then whether each of the first three
// enabled lights casts into it (1.0) or not (0.0); an empty slot reads 1, 0, 1, 1, 1.
void Graphics_ShadowMap_LightCastTable(float out[kShadowMapSlots][5]);
// Per slot four registers: the light view-projection transposed, or (0, 0, 0, -1) each.
void Graphics_ShadowMap_MatrixRegisters(float out[kShadowMapSlots * 4][4]);

// ---- Start-up, shut-down, screen ------------------------------------------------------------

int Graphics_StartUp();
int Graphics_ShutDown();
// The graphics interface the renderer in use names (GraphicsScreenState.GraphicsApiName);
// null or empty for none.
void Graphics_Screen_SetApiName(const wchar_t *name);
int Graphics_Software_CreateScreens();
// Begins the first renderer's slow platform calls on a worker as the engine starts; the finish
// waits for them and drops what no start-up step took (a start that failed before graphics).
int Graphics_Backend_StartEarly_Win();
void Graphics_Backend_FinishEarly_Win();
int Graphics_Backend_InitPhase0_Win();
int Graphics_Backend_InitPhase1_Win();
int Graphics_Backend_Present_Win();
int ReturnZeroStub();
int Graphics_Display_SetupInfo_Win();
void Graphics_Display_FreeInfo_Win();
// The display in use: the program's choice, else the primary one.
int Graphics_GetChosenDisplay();
int Graphics_Screen_GetFullScreenFitMode();
int Graphics_Screen_ComputeFullScreenMode();
int Graphics_Screen_FlipCore();
int Graphics_Screen_RefreshFront();
// -1 in a value keeps it; a force flag restarts graphics even when nothing changes.
int Graphics_Screen_ApplyModeChange(int width, int height, int colorBits, int force, int refreshRate, int force2);
int Graphics_Screen_DisplayToScreenPos(int x, int y, int *outX, int *outY);
int GetAllowGdiDrawing();
int SetAllowGdiDrawing(int flag);
int Graphics_Screen_StoreMainScreenSize(int width, int height);
// Where the main screen lies on the display in full screen (GraphicsScreenState.Fit*).
int Graphics_Screen_UpdateFitRect();
// The largest rectangle of the main screen's aspect ratio centred on a display.
RECT Graphics_Screen_ComputeFitRect(int displayWidth, int displayHeight, int width, int height);
// The fixed formats 0-4 of the screen: three 16-bit layouts, 32-bit BGR and RGB; null otherwise.
const COLORFORMAT *Graphics_Screen_GetFixedColorFormat(int index);
int Graphics_Software_RebuildSystem(int change, int width, int height, int colorBits, int rate);
// Makes a rectangle of a draw target (-1: the current one) readable as a CPU image; 0 or -1.
int Graphics_Screen_LockDrawTarget(const tagRECT *rect, BASEIMG *image, int target, int surface, int mip,
                                   int readOnly, int mode);
int Graphics_Screen_UnlockDrawTarget();
int Graphics_Screen_SetupDepthBuffer();
// Graphics_Image_ChannelCount of the current draw target.
int Graphics_Screen_TargetChannelCount();

}  // namespace Nimbal
