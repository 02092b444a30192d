// Drawing strings: the public calls, and the texture and memory paths that run the layout in
// draw mode, the memory path through a work image where the software rasteriser must blend.
#include "NmFont.h"

#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmCommon.h"
#include "NmFormat.h"
#include "NmGraphics.h"
#include "NmGraphicsDraw.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmSystem.h"

#include <algorithm>
#include <cstdarg>

namespace Nimbal {

namespace {

constexpr int kFormattedBytes = 2048;
// Size in bytes of the stack buffer for converted text; a conversion needing more is allocated on
// the heap instead.
constexpr int kStackWideBytes = 1024;

bool IsAntiAliasType(const FONT_HANDLE_DATA &font)
{
    return (font.FontType & kFontTypeAntiAliasBit) != 0;
}

// The font handle, -2 resolved to the default font after bringing it up to date.
int ResolveHandle(int handle)
{
    if (handle != -2)
        return handle;
    Font_RefreshDefault();
    return DefaultFontHandle;
}

}  // namespace

// Builds one draw request clipped to the current draw area, with Over set and the module's
// selection, and runs the layout core once in draw mode; it always returns 0.
int Font_DrawTextTextureCache(int x, int y, float xf, float yf, int intCoords, const wchar_t *text, int length,
                              uint32_t color, FONT_HANDLE_DATA *font, uint32_t edgeColor, int vertical)
{
    // A lost cache is refreshed before the layout reads glyph cells from it.
    if (font->CacheLost == 1)
        Font_RefreshCacheResources(font, 0);
    FONT_LAYOUT_REQUEST r = {};
    r.Draw = 1;
    r.X = x;
    r.Y = y;
    r.XF = xf;
    r.YF = yf;
    r.IntCoords = intCoords;
    r.Text = text;
    r.Length = length;
    r.Color = color;
    r.EdgeColor = edgeColor;
    r.Font = font;
    r.Vertical = vertical;
    r.Clip = GraphicsDrawState.DrawArea;
    r.Over = 1;
    r.DrawSelection = FontModuleState.DrawSelection;
    Font_DrawOrMeasureCore(r);
    return 0;
}

// Runs the layout twice: first only measuring into size, then drawing, either straight into the
// software target or through a work image when blending is needed.
int Font_DrawTextMemoryCache(int x, int y, const wchar_t *text, int length, uint32_t color, FONT_HANDLE_DATA *font,
                             uint32_t edgeColor, int vertical)
{
    MEMIMG *target = Graphics_Draw_SoftwareTarget();
    // With no software target nothing is drawn and 0 is returned.
    if (target == nullptr)
        return 0;
    FONT_LAYOUT_REQUEST r = {};
    r.Text = text;
    r.Length = length;
    r.Font = font;
    r.Vertical = vertical;
    int size[2] = {};
    r.Size = size;
    Font_DrawOrMeasureCore(r);
    // Size is cleared so that the second pass draws instead of measuring.
    r.Size = nullptr;
    r.Draw = 1;
    r.IntCoords = 1;
    r.Color = color;
    r.EdgeColor = edgeColor;
    r.Over = 1;
    r.DrawSelection = FontModuleState.DrawSelection;

    const bool antiAlias = IsAntiAliasType(*font);
    const int mode = GraphicsDrawState.BlendMode, param = GraphicsDrawState.BlendParam;
    // Only non-anti-alias text under blend mode 0, or mode 1 at parameter 255, is written straight
    // into the target.
    if (!antiAlias && (mode == 0 || (mode == 1 && param == 255))) {
        r.X = x;
        r.Y = y;
        r.Dest = target;
        r.Clip = GraphicsDrawState.DrawArea;
        Font_DrawOrMeasureCore(r);
        return 0;
    }

    // Blending: the text goes into a work image first, which is then drawn like an image.
    GRAPHICS_SCREEN_STATE &screen = GraphicsScreenState;
    MEMIMG *work = antiAlias ? &screen.TextAlphaImage : &screen.TextImage;
    if (!MemImg_IsValid(work))
        return 0;
    const RECT savedArea = GraphicsDrawState.DrawArea;
    // The tint is changed to white further down, so the caller's value is kept here and put back
    // at the end.
    const uint32_t savedBright = GraphicsDrawState.Tint & 0xFFFFFF;
    // A width saturated at the int range still takes the italic slant without overflowing.
    const int64_t textWidth = int64_t(size[0]) + (font->Info.Italic ? font->Info.MaxWidth / 2 : 0);
    // The work rectangle is the measured text clamped to the screen size, for example 300 wide
    // plus 10 of slant on a 640 wide screen gives right 310.
    const RECT workRect = {0, 0, LONG(std::min<int64_t>(screen.Width, textWidth)), std::min(screen.Height, size[1])};
    SetDrawClipRect(workRect.left, workRect.top, workRect.right, workRect.bottom);
    uint32_t transparent = 0;
    if (!antiAlias) {
        // The key colour is stepped until it differs from both text colours, for example key 0,
        // colour 0 and edge 1 give 2; anti-alias images keep key 0.
        transparent = work->Store->TransparentColor;
        while (transparent == color || transparent == edgeColor)
            transparent++;
    }
    work->Store->TransparentColor = transparent;
    work->Store->UseTransparent = 1;
    // Clearing to the key colour keeps pixels from earlier text out of this draw.
    MemImg_Fill(work, &workRect, transparent);
    r.Dest = work;
    r.Clip = workRect;
    Font_DrawOrMeasureCore(r);

    // White keeps the image draw from tinting text that already carries its colours.
    Font_SetDrawBright(0xFFFFFF);
    // The work image placed at (x, y) and intersected with the saved draw area; when that is
    // empty, nothing is drawn.
    const RECT placed = {std::max<LONG>(x, savedArea.left), std::max<LONG>(y, savedArea.top),
                         SaturateToInt(std::min<int64_t>(int64_t(x) + workRect.right, savedArea.right)),
                         SaturateToInt(std::min<int64_t>(int64_t(y) + workRect.bottom, savedArea.bottom))};
    if (placed.left < placed.right && placed.top < placed.bottom) {
        SetDrawClipRect(placed.left, placed.top, placed.right, placed.bottom);
        MemImg_DrawImage(target, work, x, y, 1, MemImg_GetBlendImage());
    }
    SetDrawClipRect(savedArea.left, savedArea.top, savedArea.right, savedArea.bottom);
    Font_SetDrawBright(savedBright);
    return 0;
}

int DrawTextWithFontW(int x, int y, const wchar_t *text, int length, uint32_t color, int handle, uint32_t edgeColor,
                      int vertical)
{
    // Null or empty text, zero length or an empty draw area draw nothing and return 0.
    if (text == nullptr || text[0] == 0 || length == 0 || GraphicsDrawState.DrawAreaEmpty)
        return 0;
    Window_WaitWhileInactive();
    FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
    if (font == nullptr) {
        Log_AddUtf16(L"フォントハンドル値が異常です\n");
        return -1;
    }
    if (GraphicsScreenState.HardwareInUse && !GraphicsDrawState.Is2DCurrent)
        Graphics_DrawState_Enter2D();

    // The rectangle the text may touch, for the mask screen and the blend emulation.
    const int64_t trim = font->Info.TopTrim / 2;
    // Half the top trim is added to the height, and 3 more pixels below; for example Height 16 and
    // TopTrim 4 at y 100 give rows 98 to 119.
    const int64_t height = font->Info.Height + trim;
    const RECT &area = GraphicsDrawState.DrawArea;
    const RECT rect = vertical ? RECT{SaturateToInt(x + trim), y, SaturateToInt(x + trim + 3 + height), area.bottom}
                               : RECT{x, SaturateToInt(y - trim), area.right, SaturateToInt(y - trim + 3 + height)};
    // Text starting at or beyond the draw area's right edge draws nothing.
    if (rect.left >= area.right)
        return 0;
    Graphics_Draw_Framed(font->UseTextureCache, rect, [&] {
        if (font->UseTextureCache)
            return Font_DrawTextTextureCache(x, y, float(x), float(y), 1, text, length, color, font, edgeColor,
                                             vertical);
        return Font_DrawTextMemoryCache(x, y, text, length, color, font, edgeColor, vertical);
    });
    return 0;
}

int DrawTextWithFont(int x, int y, const char *text, uint32_t color, int handle, uint32_t edgeColor, int vertical)
{
    // Handle -2 is resolved here, so the wide call gets a real handle.
    const int resolved = ResolveHandle(handle);
    const int format = Font_GetCharCodeFormat(resolved);
    if (format < 0)
        return -1;
    // A null text returns 0, but only after the handle's format has been checked.
    if (text == nullptr)
        return 0;
    // Every unit of a narrow format gives at most one wide unit; four-byte units two.
    const int unit = CharCode_UnitSize(format);
    if (unit <= 0)
        return -1;
    int64_t units = 0;
    // Counts whole units up to the first all-zero unit; with two-byte units the text "ab" followed
    // by a zero unit gives 2.
    for (const char *p = text;; p += unit, units++) {
        bool zero = true;
        for (int i = 0; i < unit; i++)
            zero = zero && p[i] == 0;
        if (zero)
            break;
    }
    // Four bytes per unit plus 32 for the terminator; 100 units need 432 bytes and fit on the
    // stack.
    const int64_t need = 4 * units + 32;
    wchar_t stack[kStackWideBytes / sizeof(wchar_t)];
    wchar_t *wide = stack;
    if (need > kStackWideBytes) {
        wide = static_cast<wchar_t *>(NM_ALLOC(uint64_t(need)));
        if (wide == nullptr)
            return -1;
    }
    // The capacity passed is whichever buffer is in use: 1024 bytes on the stack, or need bytes on
    // the heap.
    const int bytes = CharCode_ConvertString(text, -1, format, wide, uint64_t(std::max<int64_t>(need, kStackWideBytes)),
                                             CHAR_FORMAT_UTF16LE);
    // The byte count includes the two-byte terminator, so 12 bytes give 5 characters; fewer than 2
    // bytes draws nothing.
    const int result = bytes >= 2 ? DrawTextWithFontW(x, y, wide, bytes / 2 - 1, color, resolved, edgeColor, vertical)
                                  : 0;
    if (wide != stack)
        NM_FREE(wide);
    return result;
}

int DrawFormattedText(int x, int y, uint32_t color, const char *format, ...)
{
    if (AnyNull(format))
        return -1;
    // Formatting and drawing both use the default font's char code format.
    const int font = ResolveHandle(-2);
    const int charFormat = Font_GetCharCodeFormat(font);
    if (charFormat < 0)
        return -1;
    // Every char set's format is one byte a unit, so the buffer holds 2,047 bytes of text.
    char text[kFormattedBytes];
    text[0] = 0;
    va_list args;
    va_start(args, format);
    CharStr_FormatCore(charFormat, 0, charFormat, GetWideCharFormat(), text, sizeof(text), format, args);
    va_end(args);
    // The last byte is set to zero so the text always ends inside the buffer.
    text[kFormattedBytes - 1] = 0;
    return DrawTextWithFont(x, y, text, color, -2, 0, 0);
}

}  // namespace Nimbal
