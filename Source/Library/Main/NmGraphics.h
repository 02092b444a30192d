// Graphics front end: the entry points that engine start-up, shut-down, the message
// service and the window procedure call. Until the front end is built they keep the
// screen settings and report success.
#pragma once

namespace Nimbal {

struct DISPLAY_MODE_INFO
{
    int Width, Height, ColorBits, RefreshRate;
};

// The screen state that the window code reads directly.
struct GRAPHICS_SCREEN_STATE
{
    int Width = 640, Height = 480, ColorBits = 16, RefreshRate = 60;
    int FullScreenWidth = 640, FullScreenHeight = 480;
    int FullScreenFitMode = 1;           // non-zero: full screen changes the display mode
    int HardwareInUse = 0;
    int SoftwareColorOverride = 0;       // non-zero: screen colours in the software format even on hardware
    int SoftwareRequested = 0;
    int Window640x480Override = 0;
    int FlipInProgress = 0;
    int BackgroundColorEnabled = 0, BackgroundRed = 0, BackgroundGreen = 0, BackgroundBlue = 0;
    int TransparentColor = 0;
    int ActiveBackend = 0;               // 0 none, 1 Direct3D 9, 2 Direct3D 11
    int DrawTarget = -2;
    int WaitForVSync = 1;
    int AllowGdiDrawing = 0;
    int RestorerSet = 0;
    void (*Restorer)() = nullptr;
};
extern GRAPHICS_SCREEN_STATE GraphicsState;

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
int Graphics_Screen_ApplyModeChange(int width, int height, int colorBits, int windowMode, int refreshRate, int flags);
int Graphics_Screen_DisplayToScreenPos(int x, int y, int *outX, int *outY);
int Graphics_Backend_ProcessSysMemCaches_Win();
int Graphics_Backend_OnActivate_Win();
int Graphics_Backend_ReleaseDevice_Win();
int Graphics_Backend_SetDialogBoxMode_Win(int flag);
int IsDisplayModeChanged();
int SetDrawTarget(int target);
int GetDrawTarget();
int GetWaitForVSync();
int SetWaitForVSync(int flag);
int GetAllowGdiDrawing();
int SetAllowGdiDrawing(int flag);

}  // namespace Nimbal
