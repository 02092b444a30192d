// Graphics front end: graph records, the screen and draw state the front end keeps, and the
// entry points that engine start-up, shut-down, the message service and the window
// procedure call.
//
// A graph (handle type 1) is everything that is drawn from or into: a loaded picture, a cell
// of a sheet, a sub-rectangle, a blank image or a render target. Its pixels live in a texture
// set shared with its sub-graphs: device textures split into power-of-two pieces while a
// renderer is in use, one MEMIMG otherwise.
#pragma once

#include "NmGraphicsBackend.h"
#include "NmHandle.h"
#include "NmMemImg.h"

#include <cstddef>
#include <cstdint>

namespace Nimbal {

struct BASEIMG;

// ---- Screen and draw state ------------------------------------------------------------------

struct DISPLAY_MODE_INFO
{
    int Width, Height, ColorBits, RefreshRate;
};

// The screen state that the window code and the graph set-up read directly.
struct GRAPHICS_SCREEN_STATE
{
    int Width = 640, Height = 480, ColorBits = 16, RefreshRate = 60;
    int FullScreenWidth = 640, FullScreenHeight = 480;
    int FullScreenFitMode = 1;           // non-zero: full screen changes the display mode
    int Started = 0;                     // graphics start-up has run
    int ShuttingDown = 0;
    int HardwareInUse = 0;
    int SoftwareColorOverride = 0;       // non-zero: screen colours in the software format even on hardware
    int SoftwareRequested = 0;
    int Window640x480Override = 0;
    int FlipInProgress = 0;
    int BackgroundColorEnabled = 0, BackgroundRed = 0, BackgroundGreen = 0, BackgroundBlue = 0;
    int TransparentColor = 0;
    int WaitForVSync = 1;
    int AllowGdiDrawing = 0;
    // Texture capabilities, written by the renderer at device creation.
    int MaxTextureSize = 4096;
    int TexturePow2Required = 0;
    int TextureNonPow2Conditional = 0;
    int TextureSquareOnly = 0;
    int PaletteTextureSupported = 0;
    int RenderTargetCount = 1;
};
extern GRAPHICS_SCREEN_STATE GraphicsState;

constexpr int kDrawTargetSlots = 8;

// The draw settings every draw reads.
struct GRAPHICS_DRAW_STATE
{
    int BlendMode = 0;                   // 0 no blending
    int BlendParam = 255;                // 0-255
    int BlendGraph = -1;                 // -1 none
    uint32_t Tint = 0xFFFFFF;            // 0x00RRGGBB
    int DrawTargets[kDrawTargetSlots] = {-2, -1, -1, -1, -1, -1, -1, -1};
    int TargetSurfaces[kDrawTargetSlots] = {};
    int TargetMips[kDrawTargetSlots] = {};
    int TargetSurface = 0;               // cube face of slot 0
    int DepthBufferGraph = -2;           // the graph whose depth buffer is in use, -2 the screen's
};
extern GRAPHICS_DRAW_STATE GraphicsDrawState;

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

// ---- Start-up, shut-down, screen ------------------------------------------------------------

int Graphics_StartUp();
void Graphics_ShutDown();
int ReturnZeroStub();
int RegisterGraphRestorer(void (*restorer)());
int HasGraphRestorer();
int GetScreenColorDepth();
int GetMainScreenSize(int *width, int *height);
int SetScreenMode(int width, int height, int colorBits, int refreshRate);
int Graphics_Display_SetupInfo_Win();
int Graphics_GetChosenDisplay();
int CountDisplayModes(int displayIndex);
DISPLAY_MODE_INFO GetDisplayModeInfo(int modeIndex, int displayIndex);
int Graphics_Screen_GetFullScreenFitMode();
int Graphics_Screen_ComputeFullScreenMode();
int Graphics_Screen_RefreshFront();
int Graphics_Screen_RestoreDevice();
int Graphics_Image_DefaultRestore();
int Graphics_Screen_ApplyModeChange(int width, int height, int colorBits, int windowMode, int refreshRate, int flags);
int Graphics_Screen_DisplayToScreenPos(int x, int y, int *outX, int *outY);
int IsDisplayModeChanged();
int SetDrawTarget(int target);
int GetDrawTarget();
int GetWaitForVSync();
int SetWaitForVSync(int flag);
int GetAllowGdiDrawing();
int SetAllowGdiDrawing(int flag);

}  // namespace Nimbal
