// The main window and the process's system state: one global record, WindowState, that the
// window code, the message service and the back ends share.
#pragma once

#include <cstdint>

#include <windows.h>

#include "NmBaseImage.h"
#include "NmSystem.h"

namespace Nimbal {

// Error codes of start-up and the window.
constexpr int kErrorDepth24 = 0x01010001;
constexpr int kErrorDoubleStart = 0x01010002;
constexpr int kErrorNoWindow = 0x01010003;
constexpr int kErrorLoaderThreads = 0x01010004;

constexpr int kActivationQueueSize = 512;
constexpr int kMaxDroppedFiles = 1000;
constexpr int kMaxMenuItems = 128;
constexpr int kMaxToolbarButtons = 64;
constexpr int kMaxSelectedMenuIds = 64;
constexpr int kWindowStyleKinds = 12;

// Messages reaching the main window from outside the engine (the system-key hook library).
constexpr UINT kMsgF10 = 0x46F;
constexpr UINT kMsgF12 = 0x470;
constexpr UINT kMsgSocket = 0x505;

struct ACTIVATION_ENTRY
{
    uint64_t WParam;
    uint64_t LParam;
    int32_t AppActivation;
};

// Type 3 marks a separator, 0 a push button.
struct TOOLBAR_BUTTON_RECORD
{
    int32_t Id, Reserved1, Type, Reserved2, Clicked;
};

struct MENU_ITEM_RECORD
{
    HMENU Menu;
    uint16_t Position;
    uint16_t Id;
    wchar_t Label[128];
};

struct WINDOW_SYSTEM_STATE
{
    // System information (kept; written before the window exists).
    wchar_t OsText[256];
    wchar_t DirectXText[256];
    wchar_t ProcessorName[256];
    int32_t ProcessorSpeedMHz;
    uint64_t AvailablePhysicalMemory;
    uint64_t TotalPhysicalMemory;
    wchar_t AdapterDriverText[256];
    wchar_t AdapterDescriptionText[256];

    HINSTANCE Instance;
    HWND MainWindow;
    HWND UserOutputWindow;                 // kept
    int32_t ProcessorCount;                // kept
    int32_t DesktopCompositionDisabled;
    int32_t CaptionHeight;

    HRGN WindowRegion;                     // kept
    int32_t StyleKind;                     // kept
    int32_t ZOrderKind;                    // kept
    int32_t NoActivate;
    int32_t MaximizeButtonMaximizes;       // kept
    int32_t UserWindow;                    // kept
    WNDPROC UserWindowPrevProc;

    uint32_t MainThreadId;
    RECT WindowRect;
    RECT ClientRect;                       // client area in screen coordinates

    int32_t WindowMode;                    // kept; 1 window, 0 full screen
    int32_t ModeChangeInProgress;
    int32_t AltEnterAllowed;               // kept
    void (*ModeChangeCallback)(intptr_t);  // kept
    intptr_t ModeChangeUserValue;          // kept
    void (*EndSessionCallback)(intptr_t);  // kept
    intptr_t EndSessionUserValue;          // kept
    wchar_t ShutdownBlockReason[512];      // kept
    uint16_t LastSysChar;

    int32_t QuitFlag;
    int32_t CloseRequested;
    int32_t WindowDestroyed;
    int32_t DisplayChanged;
    int32_t RedrawPending;
    int32_t LastRedrawTime;
    int32_t Active;
    int32_t Minimized;
    int32_t MaximizeRequested;
    int32_t InactiveWait;
    int32_t InactiveWaitStart;
    int32_t DeviceReleasedByDeactivation;
    int32_t PendingModeToggle;
    int32_t CloseViaCallback;              // kept
    int32_t NoQuitMessage;                 // kept
    int32_t SwallowNcCalcSize;             // kept
    int32_t ShuttingDown;                  // 1 during shut-down, 4 after a WM_CLOSE outside it
    int32_t InPaint;
    int32_t PaintedOnce;
    int32_t PaintingDisabled;              // kept
    int32_t CharRepeatFilterOff;           // kept
    int32_t CharRepeatCustom;              // kept
    int32_t CharRepeatWindowMs;            // kept

    intptr_t GraphicsBackendValue;         // kept
    int32_t CursorVisibleSetting;
    int32_t CursorShown;
    int32_t CursorAlwaysVisibleWithMenu;   // kept

    int32_t ActivationCount;
    int32_t ActivationHead;
    int32_t ActivationTail;
    ACTIVATION_ENTRY ActivationQueue[kActivationQueueSize];

    int32_t InActivationHandling;
    uint64_t LastTypedChar;
    int32_t LastTypedTime;
    int32_t HasPerformanceCounter;
    uint64_t PerformanceFrequency;
    int32_t ComInitialized;                // kept
    int32_t CreatingWindow;
    int32_t InService;
    int32_t AllowDoubleStart;              // kept

    int32_t HasBackImage;                  // background image: painted while the window is inactive
    int32_t BackImageGraph;                // its graph, made when first painted
    BASEIMG BackImage;
    void (*ActivationCallback)(int, intptr_t);
    intptr_t ActivationUserValue;

    wchar_t StartFolder[1536];             // kept
    int32_t TitleSet;                      // kept
    wchar_t Title[256];                    // kept
    wchar_t ClassName[256];                // kept
    int32_t AlwaysRun;                     // kept

    int32_t PaintingBackground;
    int32_t IconId;                        // kept
    HICON Icon;                            // kept
    HACCEL Accelerators;                   // kept
    HMENU Menu;                            // kept
    int32_t MenuAttached;
    int32_t MenuInUse;                     // kept
    void (*MenuCommandCallback)(int);      // kept
    void (*MenuNameCallback)(const wchar_t *, int); // kept
    int32_t MenuHidden;                    // kept
    int32_t MenuShown;
    int32_t MenuAlwaysShown;               // kept
    int32_t MenuAutoShowCounter;
    int32_t SelectedMenuIds[kMaxSelectedMenuIds];
    int32_t SelectedMenuIdCount;
    int32_t MenuItemCount;
    MENU_ITEM_RECORD MenuItems[kMaxMenuItems];

    int32_t ToolbarExists;
    HWND ToolbarWindow;
    HBITMAP ToolbarBitmap;
    int32_t ToolbarButtonCount;
    TOOLBAR_BUTTON_RECORD ToolbarButtons[kMaxToolbarButtons];

    int32_t Resizable;                     // kept
    int32_t ScaleSet;                      // kept
    double ScaleX;                         // kept
    double ScaleY;                         // kept
    int32_t InScaleSet;
    int32_t UseCurrentClientSize;          // kept
    int32_t RequestedClientWidth;          // kept
    int32_t RequestedClientHeight;         // kept
    int32_t RequestedClientSize;           // kept
    int32_t ClearRequestedClientSizeAfterStart;
    int32_t RequestedX;                    // kept
    int32_t RequestedY;                    // kept
    int32_t PositionSet;                   // kept
    int32_t MaxClientWidth, MaxClientHeight, MaxClientSet;  // kept
    int32_t MinClientWidth, MinClientHeight, MinClientSet;  // kept
    int32_t FrameLeft, FrameRight, FrameTop, FrameBottom;
    int32_t ModeChangeVisible;
    int32_t StartHidden;                   // kept
    int32_t StartMinimized;                // kept
    int32_t Maximized;
    RECT SavedClientRect;
    RECT SavedWindowRect;
    POINT LastMaximizedPosition;           // where the last size application placed the maximised window
    int32_t LastMaximizedPositionSet;

    int32_t CursorClipRequested;           // kept
    int32_t CursorClipApplied;
    int32_t InMenuOrSizing;

    // System-key hook.
    int32_t KeyHookOn;
    uint64_t KeyHookCell;
    int32_t KeyHookApplied;
    wchar_t KeyHookPath[1536];
    int32_t KeyHookWrittenByEngine;
    HMODULE KeyHookModule;
    void (*KeyHookSetProc)(HWND, void *, int);
    HANDLE KeyHookFileLock;                // keeps the written library deny-write until loaded

    HMODULE ResourceModule;                // kept
    int32_t Painted;
    int32_t LayeredAlphaMode;              // kept
    int32_t LayeredColorKeyMode;           // kept
    int32_t LayeredClickThrough;           // kept
    HBITMAP LayeredDib;                    // what a layered window shows, 32-bit top-down
    void *LayeredDibPixels;
    int32_t LayeredDibWidth, LayeredDibHeight;

    int32_t DirectXVersion;                // kept
    int32_t OsCode;                        // kept
    int32_t HasMmx, HasSse, HasSse2;       // kept
    int32_t HasTsc;                        // kept
    uint64_t TscFrequency;                 // kept

    LRESULT (*UserMessageProc)(HWND, UINT, WPARAM, LPARAM); // kept
    int32_t UserMessageHandled;
    HWND DialogWindow;
    int32_t DragAccept;                    // kept
    wchar_t *DroppedFiles[kMaxDroppedFiles];
    int32_t DroppedFileCount;

    wchar_t MenuTextBuffer[128];           // the label handed to the menu name callback
    wchar_t MenuLabelBuffer[128];          // the label of the item last read
    int32_t ServiceReentryGuard;

    // Bookkeeping of this engine's own pairing of system settings.
    UINT TimerPeriod;                      // the period timeBeginPeriod was called with, 0 none
    int32_t ScreenSaverSaved;              // 1 when ScreenSaverWasActive holds the user's setting
    BOOL ScreenSaverWasActive;
};

extern WINDOW_SYSTEM_STATE WindowState;

// Window terms: window mode, desktop full screen (a window covering the display) and
// exclusive full screen (the display mode is changed).
int Window_IsExclusiveFullScreen();
int Window_IsWindowOrDesktop();

// Makes the main window and starts the loader threads. `startAllowed`, when given, runs once the
// double-start check has let the start go on, before the window is made.
int Window_Initialize(void (*startAllowed)() = nullptr);
int Window_Terminate();
int Window_InitializeCom();
int Window_TerminateCom();
void Window_EnsureClassName();
int Window_IsActive();
HWND GetMainWindowHwnd();
HWND Window_GetOutputHwnd();
int Window_IsMenuShown();
int Window_GetLogicalScreenSize(int *width, int *height);

// Window procedure and activation.
LRESULT CALLBACK Window_WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int Window_OnActivate(WPARAM wParam, LPARAM lParam, int appActivation, int noRepaint);
int Window_OnPaint(HDC dc, const RECT *rect, int force);
int Window_OnMove(LPARAM lParam);
int Window_PaintBackImage(HDC dc);
// The text-input filter of WM_CHAR: the code to push, or -1 to drop it. messageTime is the
// message's own time (GetMessageTime), so that keys sent apart stay apart however late they are
// handled.
int Window_FilterTypedChar(uint64_t code, int messageTime);
// Turns WM_TOUCH records into a touch snapshot: contacts not being lifted, at most the first
// 16 of them, positions from hundredths of a pixel to draw-screen coordinates.
struct TOUCH_INPUT_DATA;
int Window_MakeTouchFrame(const TOUCHINPUT *inputs, int count, TOUCH_INPUT_DATA *frame);
// The control code an editing key pushes into the text input, -1 when it is none.
int Window_EditingKeyCode(int virtualKey);

// Window mode, style, size and cursor.
int Window_StoreModeFlag(int flag);
int Window_OnSize();
// WM_SIZING in window mode or desktop full screen: adjusts the dragged rectangle; 1 when it did.
int Window_OnSizing(int edge, RECT *rect);
void Window_ForceForeground(HWND window, int topmost);
int Window_GetScaleFactors(double *x, double *y);
int Window_ScreenToDrawPosition(int x, int y, int *outX, int *outY);
int Window_IsCursorInClient();

// Pure helpers of window creation.
struct WINDOW_STYLE
{
    int ShowCommand;
    DWORD Style;
    DWORD ExStyle;
};
// The styles of a style kind for window mode (with the layered, Alt+Enter, visible and
// resizable additions) or full screen; kinds outside 0-11 count as 0.
WINDOW_STYLE Window_ComputeStyle(int kind, int windowMode, int altEnter, int visible, int resizable,
                                 int layered, int clickThrough);
// Client size for a logical screen size: a requested size, or the scale factors (made from
// the display's DPI when no scale was set). Updates the factors as window creation does.
void Window_ComputeClientSize(int logicalWidth, int logicalHeight, int dpiX, int dpiY, int *width, int *height);
// Moves a window rectangle to the centre of a display (halves truncated toward zero).
RECT Window_CenterRect(RECT window, int desktopLeft, int desktopTop, int desktopWidth, int desktopHeight);
// Centres a window rectangle in the part of the display that the taskbar leaves free (the
// taskbar along the top, right, bottom or left edge); with no taskbar, in the whole display;
// with a taskbar placed otherwise the rectangle is returned as it is.
RECT Window_CenterRectBesideTaskbar(RECT window, int desktopLeft, int desktopTop, int desktopWidth, int desktopHeight,
                                    const RECT *taskbar);

// What a drag of the window frame (WM_SIZING) is checked against.
struct WINDOW_SIZING_INPUT
{
    int FrameWidth, FrameHeight;      // window size less client size
    int DisplayWidth, DisplayHeight;
    int DrawWidth, DrawHeight;        // the draw screen
    double ScaleX, ScaleY;
    int KeepClientSize;               // a requested client size or the current one is kept
    int MinSet, MinWidth, MinHeight;
    int MaxSet, MaxWidth, MaxHeight;
    int ToolbarHeight;
};
// The window rectangle a frame drag on `edge` (WMSZ_*) ends in. Without KeepClientSize the
// draw screen's aspect ratio holds and the new scale factors are returned.
RECT Window_ComputeSizingRect(RECT proposed, int edge, const WINDOW_SIZING_INPUT &in, double *scaleX, double *scaleY);

// Menu, tool bar, shape, layered window and dropped files.
int Window_CollectMenuItems(HMENU menu);
// One item by position: 0, 1 for a separator, -1 when it cannot be read. The label lands in
// WindowState.MenuLabelBuffer, which info's text pointer then points to.
int System_GetMenuItemInfo(HMENU menu, int position, MENUITEMINFOW *info);
int Window_GetMenuItemLabel(int id, wchar_t *text);
int Window_UpdateMenuAutoShow();
int Window_ApplyMenuVisibility();
int Window_ClearToolbarButtons();
int Window_FindToolbarButton(int id);
int Window_GetToolbarStripHeight();
HRGN Window_MakeRegionFromImage(int width, int height, const void *pixels, int pitch, int bytesPerPixel);
struct BASEIMG;
// Puts a CPU image of the screen into the layered main window; 0 or -1.
int Window_RefreshLayeredFromBackBuffer(const BASEIMG *image, const RECT *rect, HDC dc, int useAlpha,
                                        int premultiplied);
int Window_ClearDroppedFiles();
int Window_RemoveMenu();
int Window_RemoveToolbar();
int Window_RemoveShape();

// System information (NmSysInfoWin.cpp).
int Window_LogSystemInfo();
// The OS name and code for a version report. HasRtlGetVersion: the numbers came from the
// kernel's own version call; HasVerifyVersion: the version was probed instead. Either is set
// only for versions newer than the compatibility report (above 5.1).
struct OS_VERSION_INPUT
{
    int Platform, Major, Minor, Build;
    const wchar_t *ServiceText;
    int HasRtlGetVersion;
    int HasVerifyVersion;
};
int Window_BuildOsName(const OS_VERSION_INPUT &in, wchar_t *name, int nameUnits, int *osCode);

// System-key hook (NmKeyHookWin.cpp).
int Window_KeyHookApply(int install);
int Window_KeyHookRelease();

}  // namespace Nimbal
