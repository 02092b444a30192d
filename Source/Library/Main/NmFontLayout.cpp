// String layout: one loop lays a string out, the pen advancing by each glyph with its font's
// spacing and kerning, lines breaking at '\n', and characters no font supplies advancing by the
// spacing alone.
#include "NmFont.h"

#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmGraphics.h"
#include "NmMemory.h"

#include <algorithm>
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
    // A memory-cache font works in whole unscaled pixels.
    if (!font->UseTextureCache && (r.Scale || r.Rotate))
        return -1;
    const double scaleX = r.Scale ? r.ScaleX : 1.0, scaleY = r.Scale ? r.ScaleY : 1.0;
    const double advanceScale = r.Vertical ? scaleY : scaleX;
    const double acrossScale = r.Vertical ? scaleX : scaleY;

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

    double a = 0, l = 0, longest = 0;
    int lines = 1, written = 0;
    for (int i = 0; i < count; i++) {
        const uint32_t c = codes[i];
        FONT_HANDLE_DATA *holder = font;
        int ox = 0, oy = 0;
        const FONT_CACHE_CELL *glyph = nullptr;
        if (c != '\n')
            glyph = Font_CacheLookupGlyph(font, c, variants[i], &holder, &ox, &oy, 1, 0);
        if (glyph == nullptr)
            holder = font;
        if (r.Info != nullptr && written < r.InfoCapacity) {
            FONT_CHAR_INFO &info = r.Info[written++];
            EncodeInfoText(&info, c, variants[i]);
            double x = a, y = l, w = 0, h = lineAdvance;
            if (r.InfoMode == 1 && glyph != nullptr) {
                x += glyph->OffsetX * advanceScale;
                y += glyph->OffsetY * advanceScale;
                w = glyph->Width * advanceScale;
                h = glyph->Height * advanceScale;
            } else if (c != '\n') {
                w = ((glyph != nullptr ? glyph->Advance : 0) + holder->Spacing) * advanceScale;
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
            a += ((glyph != nullptr ? glyph->Advance : 0) + holder->Spacing) * advanceScale;
            if (i + 1 < count)
                a += KerningAmount(holder, glyph, c, codes[i + 1]) * advanceScale;
        }
        longest = std::max(longest, a);
    }
    const double height = l + lineHeight * acrossScale;

    if (r.Size != nullptr) {
        r.Size[0] = int(r.Vertical ? height : longest);
        r.Size[1] = int(r.Vertical ? longest : height);
    }
    if (r.LineCount != nullptr)
        *r.LineCount = lines;
    if (r.Processed != nullptr)
        *r.Processed = count;
    NM_FREE(allocation);
    return int(longest);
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
