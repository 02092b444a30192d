// String layout: one loop lays a string out, the pen advancing by each glyph with its font's
// spacing and kerning, lines breaking at '\n', and characters no font supplies advancing by the
// spacing alone.
#include "NmFont.h"

#include "NmCRuntime.h"
#include "NmBaseImage.h"
#include "NmCommon.h"
#include "NmChar.h"
#include "NmGraphics.h"
#include "NmMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nimbal {

namespace {

// Code points and selector keys of the string being laid out; longer strings allocate.
constexpr int kLayoutUnits = 1024;
uint32_t LayoutCodes[2 * kLayoutUnits];
uint32_t LayoutVariants[2 * kLayoutUnits];

// The kerning amount between c and next in a font, from the glyph's run or the font's table.
int KerningAmount(const FONT_HANDLE_DATA *font, const FONT_CACHE_CELL *glyph, uint32_t c, uint32_t next)
{
    if (font->KerningPairs == nullptr || font->Info.KerningPairCount == 0)
        return 0;
    const FONT_KERNING_PAIR *run = nullptr;
    uint32_t count = 0;
    if (glyph != nullptr) {
        run = glyph->Kerning;
        count = glyph->KerningCount;
    } else {
        const uint32_t total = font->Info.KerningPairCount;
        uint32_t i = 0;
        while (i < total && font->KerningPairs[i].First != c)
            i++;
        run = font->KerningPairs + i;
        while (i + count < total && run[count].First == c)
            count++;
    }
    for (uint32_t i = 0; i < count; i++)
        if (run[i].Second == next)
            return run[i].Amount;
    return 0;
}

// The pen's advance over a character: its glyph's advance (none without a glyph) and the
// supplying font's spacing, summed where any spacing the program sets cannot wrap.
double Advance(const FONT_CACHE_CELL *glyph, const FONT_HANDLE_DATA *holder)
{
    return double(glyph != nullptr ? glyph->Advance : 0) + double(holder->Spacing);
}

// The character (with its selector) in the current narrow format, for FONT_CHAR_INFO.
void EncodeInfoText(FONT_CHAR_INFO *info, uint32_t code, uint32_t variant)
{
    std::memset(info->Text, 0, sizeof(info->Text));
    int bytes = CharCode_WriteChar(CharCode_ConvertChar(code, CHAR_FORMAT_UTF32LE, GetNarrowCharFormat()),
                                   GetNarrowCharFormat(), info->Text, sizeof(info->Text));
    if (variant != 0)
        bytes += CharCode_WriteChar(CharCode_ConvertChar(variant, CHAR_FORMAT_UTF32LE, GetNarrowCharFormat()),
                                    GetNarrowCharFormat(), info->Text + bytes, sizeof(info->Text) - uint64_t(bytes));
    info->TextBytes = uint16_t(bytes);
}

}  // namespace

namespace {

// Raises the text-drawing flag of the draw state for one call and lowers it on every way out.
struct TEXT_DRAWING_FLAG
{
    TEXT_DRAWING_FLAG() { GraphicsDrawState.TextColorMode = 1; }
    ~TEXT_DRAWING_FLAG() { GraphicsDrawState.TextColorMode = 0; }
};

// A colour with the draw brightness applied: 0xFFRRGGBB for texture drawing, a pixel value of
// the software screen without its alpha bits for memory drawing.
uint32_t TintedColor(uint32_t color, bool memory)
{
    const uint32_t bright = GraphicsDrawState.Tint & 0xFFFFFF;
    int red = 0, green = 0, blue = 0;
    if (memory) {
        SplitScreenColor(color, &red, &green, &blue);
    } else {
        red = int(color >> 16 & 0xFF);
        green = int(color >> 8 & 0xFF);
        blue = int(color & 0xFF);
    }
    if (bright != 0xFFFFFF) {
        red = red * int(bright >> 16 & 0xFF) / 255;
        green = green * int(bright >> 8 & 0xFF) / 255;
        blue = blue * int(bright & 0xFF) / 255;
    }
    if (!memory)
        return 0xFF000000u | uint32_t(red) << 16 | uint32_t(green) << 8 | uint32_t(blue);
    const uint32_t value = bright == 0xFFFFFF ? color : MakeScreenColor(red, green, blue);
    const int bits = GraphicsScreenState.ColorBits;
    return value & (bits == 8 ? 0xFFu : bits == 16 ? 0xFFFFu : 0xFFFFFFu);
}

}  // namespace

int Font_DrawOrMeasureCore(const FONT_LAYOUT_REQUEST &r)
{
    FONT_HANDLE_DATA *font = r.Font;
    if (r.Size != nullptr)
        r.Size[0] = r.Size[1] = 0;
    if (r.LineCount != nullptr)
        *r.LineCount = 0;
    if (r.Processed != nullptr)
        *r.Processed = 0;
    if (font == nullptr || (font->UseTextureCache && !Graphics_Backend_IsDeviceValid_Win()))
        return -1;
    const TEXT_DRAWING_FLAG flag;
    const bool drawing = r.Draw == 1;
    // A memory-cache font, and any drawing into an image, works in whole unscaled pixels.
    const bool memory = r.Dest != nullptr || !font->UseTextureCache;
    if (memory && (r.Scale || r.Rotate))
        return -1;
    const bool intMode = memory || r.IntCoords == 1;
    const double scaleX = r.Scale ? r.ScaleX : 1.0, scaleY = r.Scale ? r.ScaleY : 1.0;
    const double advanceScale = r.Vertical ? scaleY : scaleX;
    const double acrossScale = r.Vertical ? scaleX : scaleY;
    double sine = 0, cosine = 1;
    if (r.Rotate) {
        const double angle = r.Angle + (r.Vertical ? 3.14159265358979323846 / 2 : 0.0);
        sine = std::sin(angle);
        cosine = std::cos(angle);
    }

    if (r.Text == nullptr || r.Text[0] == 0 || r.Length == 0)
        return 0;
    int length = r.Length;
    if (length < 0)
        for (length = 0; r.Text[length] != 0; length++) {
        }
    uint32_t *codes = LayoutCodes, *variants = LayoutVariants;
    uint32_t *allocation = nullptr;
    if (length > kLayoutUnits) {
        allocation = static_cast<uint32_t *>(NM_ALLOC(8 * uint64_t(length)));
        if (allocation == nullptr)
            return -1;
        codes = allocation;
        variants = allocation + length;
    }

    const int lineHeight = int(font->Info.Height) - int(font->Info.TopTrim);
    const double lineAdvance = (font->LineSpacingSet == 1 ? font->LineSpacing : lineHeight) * acrossScale;
    int count = 0;
    if (Font_PrepareStringGlyphs(font, r.Text, length, codes, variants, &count) != 0) {
        NM_FREE(allocation);
        return -1;
    }

    FONT_GLYPH_PLACE place = {};
    const uint32_t savedBright = GraphicsDrawState.Tint & 0xFFFFFF;
    if (drawing) {
        place.Request = &r;
        place.ScaleX = scaleX;
        place.ScaleY = scaleY;
        place.Sin = sine;
        place.Cos = cosine;
        place.M = font->UseTextureCache && !memory && GraphicsScreenState.FloatCoordMode == 0 ? -0.5 : 0.0;
        place.Color = TintedColor(r.Color, memory);
        place.EdgeColor = TintedColor(r.EdgeColor, memory);
        if (!memory && !(font->FontType & kFontTypeEdgeBit))
            Font_SetDrawBright(place.Color & 0xFFFFFF);
    }
    const double startX = intMode ? double(r.X) : double(r.XF);
    const double startY = intMode ? double(r.Y) : double(r.YF);

    double a = 0, l = 0, longest = 0;
    int lines = 1, written = 0;
    for (int i = 0; i < count; i++) {
        const uint32_t c = codes[i];
        FONT_HANDLE_DATA *holder = font;
        int ox = 0, oy = 0;
        const FONT_CACHE_CELL *glyph = nullptr;
        // Drawing looks '\n' up as well, though it never draws it.
        if (c != '\n' || drawing)
            glyph = Font_CacheLookupGlyph(font, c, variants[i], &holder, &ox, &oy, 1, 0);
        if (glyph == nullptr) {
            holder = font;
            ox = oy = 0;
        }
        // The start point of the supplying font: a substitute's offsets, then its top trim.
        double px = startX, py = startY;
        if (holder != font) {
            px += r.Vertical ? oy * scaleY : ox * scaleX;
            py += r.Vertical ? ox * scaleX : oy * scaleY;
        }
        if (holder->Info.TopTrim != 0) {
            double trim = (holder->Info.TopTrim / 2) * scaleY;
            if (intMode)
                trim = double(int(trim));
            (r.Vertical ? px : py) -= trim;
        }
        if (drawing && glyph != nullptr && c != '\n' && c != ' ' && c != FontModuleState.FullWidthSpace &&
            glyph->Width != 0 && glyph->Height != 0) {
            place.Font = holder;
            place.Glyph = glyph;
            place.X = px;
            place.Y = py;
            place.A = a;
            place.L = l;
            if (!memory || glyph->IsUserImage)
                Font_DrawGlyphTexture(place);
            else
                Font_DrawGlyphMemory(place);
        }
        if (r.Info != nullptr && written < r.InfoCapacity) {
            FONT_CHAR_INFO &info = r.Info[written++];
            EncodeInfoText(&info, c, variants[i]);
            double x = (r.Vertical ? py : px) + a, y = (r.Vertical ? px : py) + l, w = 0, h = lineAdvance;
            if (r.InfoMode == 1 && glyph != nullptr) {
                x += glyph->OffsetX * advanceScale;
                y += glyph->OffsetY * advanceScale;
                w = glyph->Width * advanceScale;
                h = glyph->Height * advanceScale;
            } else if (c != '\n') {
                w = Advance(glyph, holder) * advanceScale;
            }
            // Vertical text keeps the position along the line in Y.
            info.X = float(r.Vertical ? y : x);
            info.Y = float(r.Vertical ? x : y);
            info.Width = float(r.Vertical ? h : w);
            info.Height = float(r.Vertical ? w : h);
        }
        if (c == '\n') {
            lines++;
            l += lineAdvance;
            a = 0;
        } else {
            a += Advance(glyph, holder) * advanceScale;
            if (i + 1 < count)
                a += KerningAmount(holder, glyph, c, codes[i + 1]) * advanceScale;
        }
        longest = std::max(longest, a);
    }
    const double height = l + lineHeight * acrossScale;
    if (drawing && !memory)
        Font_SetDrawBright(savedBright);

    if (r.Size != nullptr) {
        r.Size[0] = SaturateToInt(r.Vertical ? height : longest);
        r.Size[1] = SaturateToInt(r.Vertical ? longest : height);
    }
    if (r.LineCount != nullptr)
        *r.LineCount = lines;
    if (r.Processed != nullptr)
        *r.Processed = count;
    NM_FREE(allocation);
    return SaturateToInt(longest);
}

int GetTextWidthWithFontW(const wchar_t *text, int length, int maxCount, int handle, int vertical)
{
    FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
    if (font == nullptr)
        return -1;
    if (text == nullptr)
        return 0;
    int count = length;
    if (count == 0) {
        while (text[count] != 0 && (maxCount < 0 || count < maxCount))
            count++;
        if (count == 0)
            return 0;
    }
    FONT_LAYOUT_REQUEST request = {};
    request.Text = text;
    request.Length = count;
    request.Font = font;
    request.Vertical = vertical;
    return Font_DrawOrMeasureCore(request);
}

}  // namespace Nimbal
