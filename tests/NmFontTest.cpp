// Font handles on the platform's fonts: creation defaults, getters and setters, the dump
// line, lost notifications, substitutes, the default font and its settings, creation on a
// loader thread, and the rebuild and reset of every font.
#include "NmFont.h"

#include "NmCRuntime.h"
#include "NmCommon.h"
#include "NmGraphics.h"
#include "NmLog.h"

#include "NmTestFonts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace Nimbal;
using NimbalTest::FontFixture;

namespace {

class FontTest : public FontFixture
{
};

std::wstring Face(int handle)
{
    wchar_t face[kFontFaceUnits] = {};
    GetFontHandleStateW(face, nullptr, nullptr, handle, nullptr, nullptr, nullptr, nullptr);
    return face;
}

}  // namespace

TEST_F(FontTest, StartUpMakesTheDefaultFont)
{
    ASSERT_GT(DefaultFontHandle, 0);
    EXPECT_EQ(GetDefaultFontHandle(), DefaultFontHandle);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_FONT].LiveCount, 1);
    EXPECT_EQ(Font_Startup(), -1);
    const FONT_HANDLE_DATA *font = Data(-2);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->Info.Size, 16);
    EXPECT_EQ(font->FontType, uint32_t(NM_FONTTYPE_NORMAL));
    EXPECT_EQ(font->Info.CharSet, GetCharSetId());
    // The face asked for is kept, whatever face the system drew it with.
    EXPECT_EQ(Face(-2), L"ＭＳ ゴシック");
    EXPECT_EQ(FontModuleState.FullWidthSpace, 0x3000u);
}

// What a creation stores of its arguments.
TEST_F(FontTest, CreationDefaults)
{
    struct Row
    {
        int type, edge, screenBits;
        uint32_t storedType;
        uint32_t storedEdge;
        int brushSide;   // 0: no brush image
    };
    const Row rows[] = {
        {-1, -1, 32, NM_FONTTYPE_NORMAL, 0, 0},
        {NM_FONTTYPE_EDGE, -1, 32, NM_FONTTYPE_EDGE, 1, 0},
        {NM_FONTTYPE_NORMAL, 3, 32, NM_FONTTYPE_NORMAL, 0, 0},
        {NM_FONTTYPE_EDGE, 4, 32, NM_FONTTYPE_EDGE, 4, 0},
        {NM_FONTTYPE_ANTIALIASING_EDGE, 5, 32, NM_FONTTYPE_ANTIALIASING_EDGE, 5, 11},
        {NM_FONTTYPE_ANTIALIASING_EDGE_8X8, -1, 8, 0x21, 1, 0},
        {NM_FONTTYPE_ANTIALIASING_4X4, -1, 16, NM_FONTTYPE_ANTIALIASING_4X4, 0, 0},
    };
    const int savedBits = GraphicsScreenState.ColorBits;
    for (const Row &r : rows) {
        GraphicsScreenState.ColorBits = r.screenBits;
        const int handle = MakeFont(nullptr, -1, -1, r.type, -1, r.edge);
        GraphicsScreenState.ColorBits = savedBits;
        ASSERT_NE(handle, -1) << "type " << r.type;
        const FONT_HANDLE_DATA *font = Data(handle);
        EXPECT_EQ(font->FontType, r.storedType) << "type " << r.type;
        EXPECT_EQ(font->EdgeSize, r.storedEdge) << "type " << r.type;
        EXPECT_EQ(font->EdgeBrush.Width, r.brushSide) << "type " << r.type;
        EXPECT_EQ(font->EdgeBrush.Height, r.brushSide) << "type " << r.type;
        EXPECT_EQ(font->Info.Size, 16);
        EXPECT_EQ(font->Info.Thickness, 6);
        EXPECT_EQ(font->Info.CharSet, GetCharSetId());
        EXPECT_EQ(font->Info.CodePage, 0xFFFF);
        EXPECT_EQ(font->CharCodeFormat, -1);
        EXPECT_EQ(font->UseTextureCache, 0);
        // The cell side is a multiple of 8 that holds the widest glyph and the even height.
        EXPECT_EQ(font->Info.MaxWidth % 8, 0);
        EXPECT_EQ(font->Info.Height % 2, 0);
        EXPECT_GE(font->Info.MaxWidth, font->Info.Height);
        EXPECT_EQ(Handle_Delete(handle, 0, 0), 0);
    }
    // Sizes the metric fields cannot hold fail with the creation's message; no handle is left.
    StartLog();
    EXPECT_EQ(MakeFont(nullptr, 70000, -1, NM_FONTTYPE_NORMAL, 1), -1);
    EXPECT_EQ(MakeFont(L"DejaVu Sans", 16, -1, NM_FONTTYPE_EDGE, 1, 40000), -1);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_FONT].LiveCount, 1);
    const std::string log = LogText();
    EXPECT_NE(log.find("フォントの作成に失敗しました"), std::string::npos);
}

TEST_F(FontTest, CharCodeFormatOfCharSetsAndSetFormats)
{
    const int ansi = MakeFont(L"DejaVu Sans", 12, -1, NM_FONTTYPE_NORMAL, 5);
    const int any = MakeFont(L"DejaVu Sans", 12, -1, NM_FONTTYPE_NORMAL, 0);
    const int japanese = MakeFont(nullptr, 12, -1, NM_FONTTYPE_NORMAL, 1);
    EXPECT_EQ(Font_GetCharCodeFormat(ansi), 1252);
    EXPECT_EQ(Font_GetCharCodeFormat(any), GetNarrowCharFormat());
    EXPECT_EQ(Font_GetCharCodeFormat(japanese), 932);
    EXPECT_EQ(Font_SetCharCodeFormat(65001, ansi), 0);
    EXPECT_EQ(Font_GetCharCodeFormat(ansi), 65001);
    // -2 is no handle to this call.
    EXPECT_EQ(Font_GetCharCodeFormat(-2), -1);
    for (int handle : {ansi, any, japanese})
        Handle_Delete(handle, 0, 0);
    EXPECT_EQ(Font_GetCharCodeFormat(ansi), -1);
}

TEST_F(FontTest, GettersSettersAndTheLostNotification)
{
    const int handle = MakeFont(L"DejaVu Sans", 20, 3, NM_FONTTYPE_EDGE, 5, 2, 1);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(IsFontHandleValid(handle), 1);
    EXPECT_EQ(GetFontHandleSize(handle), 20);
    EXPECT_EQ(SetFontHandleSpacing(4, handle), 0);
    EXPECT_EQ(GetFontHandleSpacing(handle), 4);
    EXPECT_EQ(SetFontHandleLineSpacing(30, handle), 0);
    EXPECT_EQ(Data(handle)->LineSpacingSet, 1);
    EXPECT_EQ(Data(handle)->LineSpacing, 30);
    wchar_t face[kFontFaceUnits];
    int size = 0, thickness = 0, type = 0, charSet = 0, edge = 0, italic = 0;
    EXPECT_EQ(GetFontHandleStateW(face, &size, &thickness, handle, &type, &charSet, &edge, &italic), 0);
    EXPECT_EQ(std::wstring(face), L"DejaVu Sans");
    EXPECT_EQ(size, 20);
    EXPECT_EQ(thickness, 3);
    EXPECT_EQ(type, NM_FONTTYPE_EDGE);
    EXPECT_EQ(charSet, 5);
    EXPECT_EQ(edge, 2);
    EXPECT_EQ(italic, 1);

    int lost = 7;
    EXPECT_EQ(SetFontHandleLostNotify(handle, &lost), 0);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(Handle_Delete(handle, 0, 0), 0);
    EXPECT_EQ(lost, 1);
    // A deleted handle answers -1 and changes nothing.
    EXPECT_EQ(IsFontHandleValid(handle), 0);
    EXPECT_EQ(GetFontHandleSize(handle), -1);
    EXPECT_EQ(GetFontHandleSpacing(handle), -1);
    EXPECT_EQ(SetFontHandleSpacing(1, handle), -1);
    EXPECT_EQ(SetFontHandleLostNotify(handle, &lost), -1);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(GetFontHandleStateW(nullptr, nullptr, nullptr, handle, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(FontTest, TheDumpLineNamesFaceTypeAndMetrics)
{
    const int handle = MakeFont(L"DejaVu Sans", 20, 3, NM_FONTTYPE_ANTIALIASING_EDGE_4X4, 5);
    ASSERT_NE(handle, -1);
    StartLog();
    FONT_HANDLE_DATA *font = Data(handle);
    EXPECT_EQ(Font_DumpHandle(&font->Header), 0);
    font->FontType = 0x77;
    EXPECT_EQ(Font_DumpHandle(&font->Header), 0);
    char expected[256];
    std::snprintf(expected, sizeof(expected),
                  "Handle:0x%08x IsFontFile:false FontName:DejaVu Sans FontType:NM_FONTTYPE_ANTIALIASING_EDGE_4X4 "
                  "Size:20 Thickness:3 Height:%d",
                  unsigned(handle), font->Info.Height);
    const std::string log = LogText();
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_NE(log.find("FontType:Null Size:20"), std::string::npos) << log;
    Handle_Delete(handle, 0, 0);
}

TEST_F(FontTest, RemovingSubstitutesKeepsTheOthersInOrder)
{
    const int handle = MakeFont(nullptr, 12, -1, NM_FONTTYPE_NORMAL, 1);
    FONT_HANDLE_DATA *font = Data(handle);
    font->Substitutes[0] = {101, 1, 2};
    font->Substitutes[1] = {102, 3, 4};
    font->Substitutes[2] = {103, 5, 6};
    font->SubstituteCount = 3;
    EXPECT_EQ(Font_RemoveSubstitute(handle, 999), -1);
    EXPECT_EQ(font->SubstituteCount, 3);
    EXPECT_EQ(Font_RemoveSubstitute(handle, 101), 0);
    ASSERT_EQ(font->SubstituteCount, 2);
    EXPECT_EQ(font->Substitutes[0].Handle, 102);
    EXPECT_EQ(font->Substitutes[1].Handle, 103);
    EXPECT_EQ(font->Substitutes[1].OffsetY, 6);
    Handle_Delete(handle, 0, 0);
}

TEST_F(FontTest, TheDefaultFontFollowsItsSettings)
{
    const int first = DefaultFontHandle;
    // The same values as now: nothing is made again.
    EXPECT_EQ(SetDefaultFontStateW(nullptr, 16, 6, NM_FONTTYPE_NORMAL, GetCharSetId(), 1, 0), 0);
    EXPECT_EQ(DefaultFontHandle, first);
    // A normal type with an edge above 1 is stored as an edge type.
    EXPECT_EQ(SetDefaultFontStateW(L"DejaVu Sans", 18, -1, NM_FONTTYPE_NORMAL, GetCharSetId(), 2, 0), 0);
    EXPECT_NE(DefaultFontHandle, first);
    EXPECT_EQ(IsFontHandleValid(first), 0);
    EXPECT_EQ(DefaultFontSettings.FontType, NM_FONTTYPE_EDGE);
    EXPECT_EQ(Data(-2)->FontType, uint32_t(NM_FONTTYPE_EDGE));
    EXPECT_EQ(Data(-2)->EdgeSize, 2u);
    EXPECT_EQ(GetFontHandleSize(-2), 18);
    // A changed char set makes the font again once, even when it would be the same font.
    const int second = DefaultFontHandle;
    EXPECT_EQ(SetDefaultFontStateW(L"DejaVu Sans", 18, -1, NM_FONTTYPE_NORMAL, 5, 2, 0), 0);
    EXPECT_NE(DefaultFontHandle, second);
    const int third = DefaultFontHandle;
    EXPECT_EQ(GetDefaultFontHandle(), third);
    // Spacing goes to the default font and stays in the settings.
    EXPECT_EQ(SetDefaultFontSpacing(3), 0);
    EXPECT_EQ(GetFontHandleSpacing(-2), 3);
    // A deleted default font is made again by the next use of -2.
    Handle_Delete(third, 0, 0);
    EXPECT_EQ(DefaultFontHandle, -1);
    EXPECT_EQ(GetFontHandleSize(-2), 18);
    EXPECT_GT(DefaultFontHandle, 0);
    EXPECT_EQ(GetFontHandleSpacing(-2), 3);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_FONT].LiveCount, 1);
}

TEST_F(FontTest, SettingsMadeBeforeStartUpAreKept)
{
    EXPECT_EQ(Font_Shutdown(), 0);
    EXPECT_EQ(SetDefaultFontStateW(L"DejaVu Sans Mono", 24, 2, NM_FONTTYPE_ANTIALIASING, 5, -1, 0), 0);
    EXPECT_EQ(SetDefaultFontSpacing(2), 0);
    ASSERT_EQ(Font_Startup(), 0);
    EXPECT_EQ(Face(-2), L"DejaVu Sans Mono");
    EXPECT_EQ(GetFontHandleSize(-2), 24);
    EXPECT_EQ(Data(-2)->Info.Thickness, 2);
    EXPECT_EQ(Data(-2)->FontType, uint32_t(NM_FONTTYPE_ANTIALIASING));
    EXPECT_EQ(Data(-2)->Info.CharSet, 5);
    EXPECT_EQ(GetFontHandleSpacing(-2), 2);

    // A restart without new settings gives every one its default again.
    EXPECT_EQ(Font_Shutdown(), 0);
    ASSERT_EQ(Font_Startup(), 0);
    EXPECT_EQ(GetFontHandleSize(-2), 16);
    EXPECT_EQ(Data(-2)->FontType, uint32_t(NM_FONTTYPE_NORMAL));
    EXPECT_EQ(Data(-2)->Info.CharSet, GetCharSetId());
    EXPECT_EQ(GetFontHandleSpacing(-2), 0);
}

// Fonts made on the loader threads are whole once their handle is checked.
TEST_F(FontTest, FontsMadeOnLoaderThreads)
{
    int handles[6];
    const int types[6] = {NM_FONTTYPE_NORMAL,           NM_FONTTYPE_EDGE,
                          NM_FONTTYPE_ANTIALIASING,     NM_FONTTYPE_ANTIALIASING_EDGE_8X8,
                          NM_FONTTYPE_ANTIALIASING_4X4, NM_FONTTYPE_ANTIALIASING_EDGE_16X16};
    for (int i = 0; i < 6; i++)
        handles[i] = MakeFont(i % 2 ? L"DejaVu Sans" : nullptr, 14 + i, -1, types[i], i % 2 ? 7 : 1, 2, 0, 0, 1);
    for (int i = 0; i < 6; i++) {
        ASSERT_NE(handles[i], -1);
        const FONT_HANDLE_DATA *font = Data(handles[i]);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->Info.Size, 14 + i);
        EXPECT_EQ(font->FontType, uint32_t(types[i]));
        EXPECT_NE(font->Platform->OsFont, nullptr);
        EXPECT_GT(font->CellCount, 0);
    }
    // One that fails on its thread leaves no handle.
    const int failed = MakeFont(nullptr, 70000, -1, NM_FONTTYPE_NORMAL, 1, -1, 0, 0, 1);
    if (failed != -1) {
        EXPECT_EQ(IsFontHandleValid(failed), 0);
    }
    for (int handle : handles)
        Handle_Delete(handle, 0, 0);
}

// After a device reset every font is made again under its handle value with its settings.
TEST_F(FontTest, RebuildKeepsHandlesAndTheirSettings)
{
    const int a = MakeFont(L"DejaVu Sans", 15, -1, NM_FONTTYPE_ANTIALIASING_EDGE, 5, 2);
    const int b = MakeFont(nullptr, 17, -1, NM_FONTTYPE_NORMAL, 1);
    SetFontHandleSpacing(3, a);
    SetFontHandleLineSpacing(21, a);
    Font_SetCharCodeFormat(65001, a);
    int lost = 5;
    SetFontHandleLostNotify(b, &lost);
    const int defaultFont = DefaultFontHandle;

    EXPECT_EQ(Font_RebuildAllCaches(), 0);
    EXPECT_EQ(DefaultFontHandle, defaultFont);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_FONT].LiveCount, 3);
    const FONT_HANDLE_DATA *font = Data(a);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->Spacing, 3);
    EXPECT_EQ(font->LineSpacingSet, 1);
    EXPECT_EQ(font->LineSpacing, 21);
    EXPECT_EQ(font->CharCodeFormat, 65001);
    EXPECT_EQ(font->EdgeSize, 2u);
    EXPECT_EQ(Face(a), L"DejaVu Sans");
    EXPECT_EQ(GetFontHandleSize(b), 17);
    // The owner of a font that lives on is not told it was lost, and is told when it is.
    EXPECT_EQ(lost, 0);
    Handle_Delete(b, 0, 0);
    EXPECT_EQ(lost, 1);
    // The default font stays linked to its variable.
    Handle_Delete(defaultFont, 0, 0);
    EXPECT_EQ(DefaultFontHandle, -1);
    Handle_Delete(a, 0, 0);
}

// Around a screen-mode change only the default font survives, made anew.
TEST_F(FontTest, ResetKeepsOnlyTheDefaultFont)
{
    SetDefaultFontStateW(L"DejaVu Sans", 19, -1, NM_FONTTYPE_EDGE, 5, 3, 0);
    const int a = MakeFont(nullptr, 12, -1, NM_FONTTYPE_NORMAL, 1);
    int lost = 0;
    SetFontHandleLostNotify(a, &lost);
    StartLog();
    EXPECT_EQ(Font_ReinitializeFonts(), 0);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(IsFontHandleValid(a), 0);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_FONT].LiveCount, 1);
    EXPECT_EQ(GetFontHandleSize(DefaultFontHandle), 19);
    EXPECT_EQ(Data(DefaultFontHandle)->EdgeSize, 3u);
    const std::string log = LogText();
    EXPECT_NE(log.find("フォントの初期化を行います"), std::string::npos);
    EXPECT_NE(log.find("フォントの初期化は正常に終了しました"), std::string::npos);
}
