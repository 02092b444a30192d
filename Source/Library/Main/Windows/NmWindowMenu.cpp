// Window menu, tool bar, shape and dropped files: in this engine only their removal paths
// run at shut-down, and dropped file names are collected.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmGraphics.h"
#include "NmMemory.h"
#include "NmString.h"
#include "NmWinAPICompat.h"
#include "NmWindow.h"
#include "Nimbal.h"

namespace Nimbal {

int System_GetMenuItemInfo(HMENU menu, int position, MENUITEMINFOW *info)
{
    MENUITEMINFOW type = {};
    type.cbSize = sizeof(type);
    type.fMask = MIIM_TYPE;
    if (!GetMenuItemInfoW_Compat(menu, static_cast<UINT>(position), TRUE, &type))
        return -1;
    if (type.fType & MFT_SEPARATOR)
        return 1;
    *info = {};
    info->cbSize = sizeof(*info);
    info->fMask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_TYPE;
    WindowState.MenuLabelBuffer[0] = 0;
    info->dwTypeData = WindowState.MenuLabelBuffer;
    info->cch = 127;
    return GetMenuItemInfoW_Compat(menu, static_cast<UINT>(position), TRUE, info) ? 0 : -1;
}

int Window_CollectMenuItems(HMENU menu)
{
    const int count = GetMenuItemCount(menu);
    if (count < 0)
        return -1;
    for (int i = 0; i < count; ++i) {
        MENUITEMINFOW info;
        const int read = System_GetMenuItemInfo(menu, i, &info);
        if (read < 0)
            return -1;
        if (read == 1)
            continue;
        // The table holds 128 items; further items are not tracked.
        if (WindowState.MenuItemCount >= kMaxMenuItems)
            return 0;
        MENU_ITEM_RECORD &record = WindowState.MenuItems[WindowState.MenuItemCount++];
        record.Menu = menu;
        record.Position = static_cast<uint16_t>(i);
        record.Id = static_cast<uint16_t>(info.wID);
        CharStr_CopyBounded(CHAR_FORMAT_UTF16LE, record.Label, sizeof(record.Label), WindowState.MenuLabelBuffer);
        if (info.hSubMenu && Window_CollectMenuItems(info.hSubMenu) < 0)
            return -1;
    }
    return 0;
}

// The label read from the menu itself, in the current wide format; the output holds 128 units.
int Window_GetMenuItemLabel(int id, wchar_t *text)
{
    if (!WindowState.MenuInUse)
        return -1;
    for (int i = 0; i < WindowState.MenuItemCount; ++i) {
        const MENU_ITEM_RECORD &record = WindowState.MenuItems[i];
        if (record.Id != id)
            continue;
        MENUITEMINFOW info;
        if (System_GetMenuItemInfo(record.Menu, record.Position, &info) != 0)
            return -1;
        CharCode_ConvertString(WindowState.MenuLabelBuffer, -1, CHAR_FORMAT_UTF16LE, text, 128 * sizeof(wchar_t),
                               GetWideCharFormat());
        return 0;
    }
    return -1;
}

int SetMenuVisible(int flag)
{
    if (!WindowState.MenuInUse)
        return 0;
    WindowState.MenuHidden = flag == 0 ? 1 : 0;
    Window_ApplyMenuVisibility();
    return 0;
}

// In exclusive full screen the menu shows while the mouse is near the top of the screen.
int Window_UpdateMenuAutoShow()
{
    WINDOW_SYSTEM_STATE &s = WindowState;
    if (!Window_IsExclusiveFullScreen())
        return 0;
    int x = 0, y = 0;
    Window_GetMousePosition_Win(&x, &y);
    if (GraphicsState.HardwareInUse) {
        if (s.MenuInUse && s.Menu && s.MainWindow && !s.MenuAttached) {
            SetMenu(s.MainWindow, s.Menu);
            s.MenuAttached = 1;
        }
        if (y > 60)
            SetMouseCursorVisible(-1);
        return 0;
    }
    s.MenuAutoShowCounter = y < 60 ? 1 : 0;
    SetAllowGdiDrawing(GetAllowGdiDrawing());
    SetMouseCursorVisible(-1);
    Window_ApplyMenuVisibility();
    return 0;
}

// Attaches or detaches the menu when whether it should show has changed.
int Window_ApplyMenuVisibility()
{
    WINDOW_SYSTEM_STATE &s = WindowState;
    if (!s.MenuInUse || !s.MainWindow)
        return 0;
    const int shown = Window_IsMenuShown();
    if (shown == s.MenuShown)
        return 0;
    if (shown && !s.MenuAttached) {
        SetMenu(s.MainWindow, s.Menu);
        s.MenuAttached = 1;
    } else if (!shown && s.MenuAttached) {
        SetMenu(s.MainWindow, nullptr);
        s.MenuAttached = 0;
    }
    if (Window_IsWindowOrDesktop())
        Window_ApplyModeStyle(0);
    UpdateWindow(s.MainWindow);
    s.MenuShown = shown;
    return 0;
}

int Window_ClearToolbarButtons()
{
    if (!WindowState.ToolbarExists)
        return -1;
    for (int i = 0; i < WindowState.ToolbarButtonCount; ++i)
        SendMessageW_Compat(WindowState.ToolbarWindow, 0x416, 0, 0);
    WindowState.ToolbarButtonCount = 0;
    return 0;
}

int Window_FindToolbarButton(int id)
{
    (void)id;
    return -1;
}

int Window_GetToolbarStripHeight()
{
    if (!WindowState.ToolbarExists || !WindowState.ToolbarWindow)
        return 0;
    RECT rect;
    GetWindowRect(WindowState.ToolbarWindow, &rect);
    return rect.bottom - rect.top;
}

HRGN Window_MakeRegionFromImage(int width, int height, const void *pixels, int pitch, int bytesPerPixel)
{
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    const unsigned char *row = static_cast<const unsigned char *>(pixels);
    for (int y = 0; y < height; ++y, row += pitch) {
        int x = 0;
        while (x < width) {
            auto opaque = [&](int px) {
                const unsigned char *p = row + px * bytesPerPixel;
                for (int b = 0; b < bytesPerPixel; ++b)
                    if (p[b] != 0)
                        return true;
                return false;
            };
            while (x < width && !opaque(x))
                ++x;
            const int start = x;
            while (x < width && opaque(x))
                ++x;
            if (x > start) {
                HRGN run = CreateRectRgn(start, y, x, y + 1);
                CombineRgn(region, region, run, RGN_OR);
                DeleteObject(run);
            }
        }
    }
    return region;
}

int Window_RefreshLayeredFromBackBuffer(const BASEIMG *image, const RECT *rect, HDC dc, int useAlpha,
                                        int premultiplied)
{
    (void)image;
    (void)rect;
    (void)dc;
    (void)useAlpha;
    (void)premultiplied;
    return -1;
}

int Window_ApplyDragAcceptFiles()
{
    if (WindowState.MainWindow)
        DragAcceptFiles(WindowState.MainWindow, WindowState.DragAccept ? TRUE : FALSE);
    return 0;
}

int Window_ClearDroppedFiles()
{
    for (int i = 0; i < WindowState.DroppedFileCount; ++i) {
        NM_FREE(WindowState.DroppedFiles[i]);
        WindowState.DroppedFiles[i] = nullptr;
    }
    WindowState.DroppedFileCount = 0;
    return 0;
}

int Window_RemoveMenu()
{
    if (!WindowState.Menu)
        return 0;
    if (WindowState.MainWindow)
        SetMenu(WindowState.MainWindow, nullptr);
    DestroyMenu(WindowState.Menu);
    WindowState.Menu = nullptr;
    WindowState.MenuInUse = 0;
    WindowState.SelectedMenuIdCount = 0;
    WindowState.MenuItemCount = 0;
    return 0;
}

int Window_RemoveToolbar()
{
    if (!WindowState.ToolbarExists)
        return 0;
    Window_ClearToolbarButtons();
    SendMessageW_Compat(WindowState.ToolbarWindow, WM_CLOSE, 0, 0);
    if (WindowState.ToolbarBitmap)
        DeleteObject(WindowState.ToolbarBitmap);
    WindowState.ToolbarBitmap = nullptr;
    WindowState.ToolbarWindow = nullptr;
    WindowState.ToolbarExists = 0;
    return 0;
}

int Window_RemoveShape()
{
    if (!WindowState.WindowRegion)
        return 0;
    if (WindowState.MainWindow)
        SetWindowRgn(WindowState.MainWindow, nullptr, FALSE);
    else
        DeleteObject(WindowState.WindowRegion);
    WindowState.WindowRegion = nullptr;
    return 0;
}

}  // namespace Nimbal
