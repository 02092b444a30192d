// Window menu, tool bar, shape and dropped files: the game only removes them at shut-down;
// dropped file names are collected.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstring>
#include <cwchar>

#include "NmBaseImage.h"
#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmGraphics.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmString.h"
#include "NmWinAPI.h"
#include "NmWindow.h"
#include "Nimbal.h"

namespace Nimbal {

int System_GetMenuItemInfo(HMENU menu, int position, MENUITEMINFOW *info)
{
    // Reads only the item's type first, so that a separator is recognised before the shared label
    // buffer is handed to the system.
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
    // 127 units leaves room for the terminator in the 128-unit label buffer.
    info->cch = 127;
    return GetMenuItemInfoW_Compat(menu, static_cast<UINT>(position), TRUE, info) ? 0 : -1;
}

// Walks the menu depth first and appends to the existing table without resetting MenuItemCount,
// recursing into each submenu right after its parent item. Positions are relative to the menu the
// item sits in, so each record stores its own HMENU. Any unreadable item makes the whole walk
// return -1.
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
        // Separators take no table entry and are never recorded.
        if (read == 1)
            continue;
        // The table holds 128 items; further items are not tracked.
        if (WindowState.MenuItemCount >= kMaxMenuItems)
            return 0;
        MENU_ITEM_RECORD &record = WindowState.MenuItems[WindowState.MenuItemCount++];
        record.Menu = menu;
        record.Position = static_cast<uint16_t>(i);
        // The id is cut to 16 bits, so later lookups by id compare against this truncated value.
        record.Id = static_cast<uint16_t>(info.wID);
        // Copied at once because the next System_GetMenuItemInfo call, including the recursive one
        // just below, reuses the same label buffer.
        CharStr_CopyBounded(CHAR_FORMAT_UTF16LE, record.Label, sizeof(record.Label), WindowState.MenuLabelBuffer);
        if (info.hSubMenu && Window_CollectMenuItems(info.hSubMenu) < 0)
            return -1;
    }
    return 0;
}

// The label read from the menu itself, in the current wide format; the output holds 128 units.
int Window_GetMenuItemLabel(int id, wchar_t *text)
{
    // The first record whose id matches wins, so with duplicate ids the earlier item in the
    // depth-first order is used. The label is read again from the live menu rather than from the
    // stored copy; an int id above 65535 can never equal the 16-bit stored id and ends in -1.
    if (!WindowState.MenuInUse)
        return -1;
    for (int i = 0; i < WindowState.MenuItemCount; ++i) {
        const MENU_ITEM_RECORD &record = WindowState.MenuItems[i];
        if (record.Id != id)
            continue;
        MENUITEMINFOW info;
        if (System_GetMenuItemInfo(record.Menu, record.Position, &info) != 0)
            return -1;
        // The output length is given in bytes: 128 units of wchar_t.
        CharCode_ConvertString(WindowState.MenuLabelBuffer, -1, CHAR_FORMAT_UTF16LE, text, 128 * sizeof(wchar_t),
                               GetWideCharFormat());
        return 0;
    }
    return -1;
}

// A flag of 0 hides the menu and any other value shows it; without a menu in use the call does
// nothing and still returns 0.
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
    // With hardware in use the menu is attached once and left attached; only the cursor visibility
    // is refreshed once the mouse is below row 60.
    if (GraphicsScreenState.HardwareInUse) {
        if (s.MenuInUse && s.Menu && s.MainWindow && !s.MenuAttached) {
            SetMenu(s.MainWindow, s.Menu);
            s.MenuAttached = 1;
        }
        if (y > 60)
            SetMouseCursorVisible(-1);
        return 0;
    }
    // Without hardware the counter is 1 while the mouse is above row 60, e.g. y = 10 gives 1 and y
    // = 80 gives 0; the GDI drawing and cursor settings are then applied again before the menu
    // visibility is settled.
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
    // Nothing is done unless the wanted visibility differs from the one last applied, which keeps
    // SetMenu and the restyle from running each time this is called.
    if (shown == s.MenuShown)
        return 0;
    if (shown && !s.MenuAttached) {
        SetMenu(s.MainWindow, s.Menu);
        s.MenuAttached = 1;
    } else if (!shown && s.MenuAttached) {
        SetMenu(s.MainWindow, nullptr);
        s.MenuAttached = 0;
    }
    // In window mode or desktop full screen the mode style is applied again after the menu bar has
    // been attached or detached.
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
    // One message is sent per recorded button, each with index 0, and the count is then reset.
    for (int i = 0; i < WindowState.ToolbarButtonCount; ++i)
        SendMessageW_Compat(WindowState.ToolbarWindow, 0x416, 0, 0);
    WindowState.ToolbarButtonCount = 0;
    return 0;
}

int Window_FindToolbarButton(int id)
{
    if (!WindowState.ToolbarExists)
        return -1;
    // The count is clamped to the table's 64 entries, so a larger ToolbarButtonCount never reads
    // past the array.
    const int count = WindowState.ToolbarButtonCount < kMaxToolbarButtons ? WindowState.ToolbarButtonCount
                                                                          : kMaxToolbarButtons;
    for (int i = 0; i < count; ++i)
        if (WindowState.ToolbarButtons[i].Type != 3 && WindowState.ToolbarButtons[i].Id == id)
            return i;
    return -1;
}

namespace {

// A DIB section of the program's bitmap resource (the resource module's first).
HBITMAP LoadBitmapResource(int id)
{
    // The resource module is searched before the program's own module; a null module is skipped,
    // and so is one whose resource cannot be found, loaded or locked.
    const HMODULE modules[2] = {WindowState.ResourceModule, GetModuleHandleW_Compat(nullptr)};
    for (HMODULE module : modules) {
        if (!module)
            continue;
        HRSRC found = WinApi.FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(2));
        HGLOBAL loaded = found ? WinApi.LoadResource(module, found) : nullptr;
        const auto *info = loaded ? static_cast<const BITMAPINFO *>(WinApi.LockResource(loaded)) : nullptr;
        if (!info)
            continue;
        const BITMAPINFOHEADER &h = info->bmiHeader;
        // The pixels follow the colour table: 2^bits entries up to 8 bits, else three masks.
        uint64_t table = 0;
        // Example: 8 bits per pixel gives 4 << 8 = 1024 bytes, i.e. 256 four-byte entries; 24 bits
        // without BI_BITFIELDS gives 0.
        if (h.biBitCount <= 8)
            table = 4ull << h.biBitCount;
        else if (h.biBitCount == 16 || h.biBitCount == 32 || h.biCompression == BI_BITFIELDS)
            table = 12;
        return CreateDIBGraph(info, reinterpret_cast<const uint8_t *>(info) + h.biSize + table, 0, nullptr);
    }
    return nullptr;
}

}  // namespace

// Both a null path and a negative resourceId mean "no tool bar": the existing tool bar is removed
// and the window is resized. Otherwise the bitmap replaces the existing tool bar's image or a new
// tool bar window is made. The buttons are always cleared first, so buttons must be added again
// after each call.
int CreateToolbarFromBitmapW(const wchar_t *bitmapPath, int buttonCount, int resourceId)
{
    WinApi_EnsureLoaded();
    WINDOW_SYSTEM_STATE &s = WindowState;
    if (!WinApi.InitCommonControls)
        return -1;
    // Returns early, and successfully, when there is nothing to remove or the window is in
    // exclusive full screen.
    if ((!bitmapPath && resourceId < 0 && !s.ToolbarExists) || Window_IsExclusiveFullScreen())
        return 0;
    Window_ClearToolbarButtons();
    if (!bitmapPath && resourceId < 0) {
        Window_RemoveToolbar();
        Window_OnSize();
        return 0;
    }
    // The bitmap's width is divided among the buttons.
    if (buttonCount < 1)
        return -1;
    HBITMAP bitmap = bitmapPath ? CreateDIBGraphFromFile(bitmapPath, 0, nullptr) : LoadBitmapResource(resourceId);
    if (!bitmap) {
        Log_AddUtf16(L"ツールバーのボタン用のビットマップファイルの読み込みに失敗しました\n");
        return -1;
    }
    // An existing tool bar swaps its image in place, and the old bitmap is deleted only after the
    // replace message has been sent.
    if (s.ToolbarExists) {
        TBREPLACEBITMAP replace = {};
        replace.hInstOld = nullptr;
        replace.nIDOld = reinterpret_cast<UINT_PTR>(s.ToolbarBitmap);
        replace.hInstNew = nullptr;
        replace.nIDNew = reinterpret_cast<UINT_PTR>(bitmap);
        replace.nButtons = buttonCount;
        SendMessageW_Compat(s.ToolbarWindow, TB_REPLACEBITMAP, 0, reinterpret_cast<LPARAM>(&replace));
        if (s.ToolbarBitmap)
            DeleteObject(s.ToolbarBitmap);
    } else {
        WinApi.InitCommonControls();
        s.ToolbarWindow = CreateWindowExW_Compat(0, L"ToolbarWindow32", nullptr, 0x50000000, 0, 0, 0, 0, s.MainWindow,
                                          nullptr, s.Instance, nullptr);
        // On failure the freshly loaded bitmap is deleted, so nothing leaks, and ToolbarExists
        // stays 0.
        if (!s.ToolbarWindow) {
            DeleteObject(bitmap);
            Log_AddUtf16(L"ツールバーウインドウの作成に失敗しました\n");
            return -1;
        }
        SendMessageW_Compat(s.ToolbarWindow, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
        s.ToolbarExists = 1;
        TBADDBITMAP add = {nullptr, reinterpret_cast<UINT_PTR>(bitmap)};
        SendMessageW_Compat(s.ToolbarWindow, TB_ADDBITMAP, static_cast<WPARAM>(buttonCount), reinterpret_cast<LPARAM>(&add));
        s.ToolbarButtonCount = 0;
    }
    s.ToolbarBitmap = bitmap;
    BITMAP described = {};
    GetObjectA(bitmap, sizeof(described), &described);
    // Each button's image is the bitmap's width divided by the button count: a 160 by 16 bitmap
    // with 10 buttons gives 16 by 16 buttons.
    SendMessageW_Compat(s.ToolbarWindow, TB_SETBITMAPSIZE, 0, MAKELONG(described.bmWidth / buttonCount, described.bmHeight));
    // Style kinds outside 6 to 10 are switched to 6 before the resize.
    if (s.StyleKind < 6 || s.StyleKind > 10)
        SetWindowStyleKind(6);
    Window_OnSize();
    return 0;
}

// The narrow path is turned into wide text, which is freed after the call whatever its result; a
// null path goes straight through so the removal case still works.
int CreateToolbarFromBitmap(const char *bitmapPath, int buttonCount, int resourceId)
{
    if (!bitmapPath)
        return CreateToolbarFromBitmapW(nullptr, buttonCount, resourceId);
    WINDOW_WIDE_TEXT wide;
    if (Window_WideText_Make(wide, bitmapPath) != 0)
        return -1;
    const int result = CreateToolbarFromBitmapW(wide.Text, buttonCount, resourceId);
    Window_WideText_Free(wide);
    return result;
}

// A null path removes the shape. Otherwise each row of non-zero pixels in the image becomes part
// of the window region.
int SetWindowShapeFromImageW(const wchar_t *imagePath)
{
    WinApi_EnsureLoaded();
    if (!imagePath)
        return Window_RemoveShape();
    HBITMAP bitmap = CreateDIBGraphFromFile(imagePath, 0, nullptr);
    if (!bitmap)
        return -1;
    BITMAP described = {};
    GetObjectA(bitmap, sizeof(described), &described);
    // Rows are rounded up to a multiple of 4 bytes, e.g. 30 bytes becomes 32.
    const int rowBytes = (described.bmWidthBytes + 3) & ~3;
    // bmBits is null for a bitmap without directly reachable pixels, and that case fails with -1.
    HRGN region = described.bmBits ? Window_MakeRegionFromImage(described.bmWidth, described.bmHeight,
                                                                 described.bmBits, rowBytes, described.bmBitsPixel / 8)
                                   : nullptr;
    DeleteObject(bitmap);
    if (!region)
        return -1;
    // The old shape is removed only once the new region is ready, so a failed load keeps the
    // current shape.
    Window_RemoveShape();
    WindowState.WindowRegion = region;
    // Once applied the system owns the region; the stored handle only marks that it is set.
    if (WindowState.MainWindow)
        SetWindowRgn(WindowState.MainWindow, region, TRUE);
    return 0;
}

int SetWindowShapeFromImage(const char *imagePath)
{
    if (!imagePath)
        return SetWindowShapeFromImageW(nullptr);
    WINDOW_WIDE_TEXT wide;
    if (Window_WideText_Make(wide, imagePath) != 0)
        return -1;
    const int result = SetWindowShapeFromImageW(wide.Text);
    Window_WideText_Free(wide);
    return result;
}

int Window_GetToolbarStripHeight()
{
    // 0 when no tool bar exists, so callers can subtract it unconditionally.
    if (!WindowState.ToolbarExists || !WindowState.ToolbarWindow)
        return 0;
    RECT rect;
    GetWindowRect(WindowState.ToolbarWindow, &rect);
    return rect.bottom - rect.top;
}

HRGN Window_MakeRegionFromImage(int width, int height, const void *pixels, int pitch, int bytesPerPixel)
{
    // Starts from an empty region and ORs in one 1-pixel-high rectangle per run of opaque pixels.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    const unsigned char *row = static_cast<const unsigned char *>(pixels);
    for (int y = 0; y < height; ++y, row += pitch) {
        int x = 0;
        while (x < width) {
            auto opaque = [&](int px) {
                // A pixel counts as opaque when any of its bytes is non-zero; with bytesPerPixel 0
                // no pixel is opaque and the region stays empty.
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
            // Example: a row whose pixels 2, 3 and 5 are opaque adds the rectangles x 2 to 4 and x
            // 5 to 6.
            if (x > start) {
                HRGN run = CreateRectRgn(start, y, x, y + 1);
                CombineRgn(region, region, run, RGN_OR);
                DeleteObject(run);
            }
        }
    }
    return region;
}

namespace {

constexpr int kOsVista = 264;

// Pixels whose colour is the key become fully transparent (0); the others keep their colour.
inline uint32_t KeyedOpaque(uint32_t pixel, uint32_t key)
{
    // The key is compared with the low 24 bits only; kept pixels get alpha forced to 255.
    return (pixel & 0xFFFFFF) == key ? 0 : (pixel | 0xFF000000u);
}

inline uint32_t Premultiplied(uint32_t pixel)
{
    // Channels are scaled by alpha and divided by 256: alpha 128 with red 200 gives 200 * 128 >> 8
    // = 100; alpha 0 and 255 take the short paths.
    const uint32_t alpha = pixel >> 24;
    if (alpha == 0)
        return 0;
    if (alpha == 255)
        return pixel;
    const uint32_t r = ((pixel >> 16) & 0xFF) * alpha >> 8, g = ((pixel >> 8) & 0xFF) * alpha >> 8,
                   b = (pixel & 0xFF) * alpha >> 8;
    return alpha << 24 | r << 16 | g << 8 | b;
}

// The DIB section the layered window is drawn from, made again when the picture's size changes.
uint32_t *LayeredDibPixels(int width, int height, int caption)
{
    WINDOW_SYSTEM_STATE &s = WindowState;
    // The stored height includes the caption rows, so the cached DIB is reused only when both the
    // picture size and the caption height match.
    if (s.LayeredDib != nullptr && s.LayeredDibWidth == width && s.LayeredDibHeight == height + caption)
        return static_cast<uint32_t *>(s.LayeredDibPixels);
    if (s.LayeredDib != nullptr)
        WinApi.DeleteObject(s.LayeredDib);
    s.LayeredDib = nullptr;
    s.LayeredDibPixels = nullptr;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -(height + caption);   // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP dib = WinApi.CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib == nullptr || bits == nullptr)
        return nullptr;
    // Zeroing leaves the caption rows fully transparent in the alpha path until something is drawn
    // there.
    std::memset(bits, 0, size_t(width) * size_t(height + caption) * 4);
    s.LayeredDib = dib;
    s.LayeredDibPixels = bits;
    s.LayeredDibWidth = width;
    s.LayeredDibHeight = height + caption;
    return static_cast<uint32_t *>(bits);
}

}  // namespace

// A given dc is shown directly with the colour key at the screen size. Otherwise the image, or its
// part within rect, is converted into the cached DIB below the caption rows and pushed with
// UpdateLayeredWindow. The screen DC is released on every return path.
int Window_RefreshLayeredFromBackBuffer(const BASEIMG *image, const RECT *rect, HDC dc, int useAlpha,
                                        int premultiplied)
{
    WinApi_EnsureLoaded();
    WINDOW_SYSTEM_STATE &s = WindowState;
    const uint32_t transparent = uint32_t(GraphicsScreenState.TransparentColor) & 0xFFFFFF;
    // TransparentColor is 0xRRGGBB while RGB builds 0x00BBGGRR, so the bytes are swapped here:
    // 0x112233 becomes the COLORREF with red 0x11 and blue 0x33.
    const COLORREF key = RGB((transparent >> 16) & 0xFF, (transparent >> 8) & 0xFF, transparent & 0xFF);
    HWND window = s.MainWindow;
    RECT placed = {};
    WinApi.GetWindowRect(window, &placed);
    POINT position = {placed.left, placed.top}, origin = {0, 0};
    HDC screen = WinApi.GetDC(nullptr);
    if (dc != nullptr) {
        SIZE size = {GraphicsScreenState.Width, GraphicsScreenState.Height};
        WinApi.UpdateLayeredWindow(window, screen, &position, &size, dc, &origin, key, nullptr, ULW_COLORKEY);
        WinApi.ReleaseDC(nullptr, screen);
        return 0;
    }
    if (image == nullptr) {
        WinApi.ReleaseDC(nullptr, screen);
        return 0;
    }
    BASEIMG part = *image;
    if (rect != nullptr && SliceBaseImage(image, rect->left, rect->top, rect->right, rect->bottom, &part) != 0) {
        WinApi.ReleaseDC(nullptr, screen);
        return -1;
    }
    // Only a window with a full caption gets the extra caption rows above the picture.
    const int caption = (WinApi.GetWindowLongW(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION ? s.CaptionHeight : 0;
    uint32_t *dib = LayeredDibPixels(part.Width, part.Height, caption);
    if (dib == nullptr) {
        WinApi.ReleaseDC(nullptr, screen);
        return -1;
    }
    COLORFORMAT argb, xrgb;
    InitColorFormatA8R8G8B8(&argb);
    InitColorFormatX8R8G8B8(&xrgb);
    // OS codes from kOsVista up take the per-pixel alpha path even when useAlpha is off.
    const bool vista = s.OsCode >= kOsVista;
    const bool sameAsArgb = part.Format.BitsPerPixel == 32 && part.Format.RedMask == argb.RedMask &&
                            part.Format.GreenMask == argb.GreenMask && part.Format.BlueMask == argb.BlueMask;
    uint32_t *rows = dib + size_t(caption) * size_t(part.Width);
    const size_t pitch = size_t(part.Width);
    const RECT whole = {0, 0, part.Width, part.Height};
    // Colour-key path: the caption rows are filled with the key so they show through, and the
    // picture is converted straight into the DIB.
    if (!useAlpha && !vista) {
        for (size_t i = 0; i < size_t(caption) * pitch; i++)
            dib[i] = transparent;
        ConvertBlitPixelRect(rows, int(pitch * 4), &xrgb, part.Pixels, part.Pitch, &part.Format, nullptr, 0, nullptr,
                             POINT{0, 0}, &whole, 0, 0, 0, 0, 0, 0, 0, 0);
    } else {
        // Anything but 32-bit RGB goes through the converting blit first.
        if (!sameAsArgb)
            ConvertBlitPixelRect(rows, int(pitch * 4), useAlpha ? &argb : &xrgb, part.Pixels, part.Pitch,
                                 &part.Format, nullptr, 0, nullptr, POINT{0, 0}, &whole, 0, 0, 0, 0, 0, 0, 0, 0);
        for (int y = 0; y < part.Height; y++) {
            // A 32-bit source with matching masks is read from its own rows; otherwise the
            // converted DIB rows are read and rewritten in place.
            const uint32_t *from = sameAsArgb ? reinterpret_cast<const uint32_t *>(
                                                    static_cast<const uint8_t *>(part.Pixels) + size_t(y) * size_t(part.Pitch))
                                              : rows + size_t(y) * pitch;
            uint32_t *to = rows + size_t(y) * pitch;
            for (int x = 0; x < part.Width; x++) {
                const uint32_t pixel = from[x];
                if (!useAlpha) {
                    to[x] = KeyedOpaque(pixel, transparent);
                    continue;
                }
                // With LayeredColorKeyMode set, key-coloured pixels keep their own alpha instead
                // of becoming transparent.
                const bool keyed = !s.LayeredColorKeyMode && (pixel & 0xFFFFFF) == transparent;
                to[x] = keyed ? 0 : premultiplied ? pixel : Premultiplied(pixel);
            }
        }
    }
    HDC memory = WinApi.CreateCompatibleDC(screen);
    // The DIB is selected into a memory DC only for the UpdateLayeredWindow call and the old
    // object is put back before the DC is deleted.
    HGDIOBJ old = WinApi.SelectObject(memory, s.LayeredDib);
    SIZE size = {part.Width, part.Height + caption};
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    if (useAlpha || vista)
        WinApi.UpdateLayeredWindow(window, screen, &position, &size, memory, &origin, key, &blend, ULW_ALPHA);
    else
        WinApi.UpdateLayeredWindow(window, screen, &position, &size, memory, &origin, key, nullptr, ULW_COLORKEY);
    WinApi.SelectObject(memory, old);
    WinApi.DeleteDC(memory);
    WinApi.ReleaseDC(nullptr, screen);
    return 0;
}

int Window_ApplyDragAcceptFiles()
{
    // Applies DragAccept only once the window exists; without a window nothing happens.
    if (WindowState.MainWindow)
        DragAcceptFiles(WindowState.MainWindow, WindowState.DragAccept ? TRUE : FALSE);
    return 0;
}

int Window_ClearDroppedFiles()
{
    for (int i = 0; i < WindowState.DroppedFileCount; ++i) {
        // Pointers are nulled after freeing so the array never holds freed names.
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
    // The menu is detached from the window before it is destroyed, and the item and selection
    // tables are emptied with it.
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
    // The tool bar window is closed with WM_CLOSE after its buttons are cleared; its bitmap is
    // deleted afterwards.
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
    // An applied region belongs to the system, so clearing it on the window releases it; only a
    // region never applied, for lack of a window, is deleted here.
    if (WindowState.MainWindow)
        SetWindowRgn(WindowState.MainWindow, nullptr, FALSE);
    else
        DeleteObject(WindowState.WindowRegion);
    WindowState.WindowRegion = nullptr;
    return 0;
}

}  // namespace Nimbal
