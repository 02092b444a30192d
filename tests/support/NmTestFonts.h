// Font tests: a fixture that starts the font module (and with it the default font) on the
// loader threads' engine state, and checks afterwards that no font, block or heap damage is
// left behind.
//
//     class MyTest : public NimbalTest::FontFixture {};
//     TEST_F(MyTest, ...) { const int font = MakeFont(nullptr, 16, -1, NM_FONTTYPE_NORMAL, 1); ... }
#pragma once

#include "NmFont.h"

#include <gtest/gtest.h>

#include <string>

namespace NimbalTest {

class FontFixture : public testing::Test
{
protected:
    // With two loader threads; SetUpWithoutThreads for suites that swap the system entry
    // points, which a running thread might call while the table is reloaded.
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static void SetUpWithoutThreads();
    void SetUp() override;
    void TearDown() override;

    // CreateFontToHandle with the module's settings (cells: the cache cells wanted, 0 automatic).
    static int MakeFont(const wchar_t *face, int size, int thickness, int type, int charSet, int edge = -1,
                        int italic = 0, int cells = 0, int async = 0);
    static Nimbal::FONT_HANDLE_DATA *Data(int handle) { return Nimbal::Font_GetHandleData(handle); }
    // Log.txt as UTF-8, written since the last StartLog.
    static void StartLog();
    static std::string LogText();

    int blocksBefore_ = 0;
    bool started_ = false;
};

// Makes the system's font creation fail (the entry-point table reloaded with a CreateFontW that
// returns nothing), or puts it back.
void SetSystemFontsAvailable(bool on);

// UTF-8 of a UTF-16 text, for comparing with the log.
std::string Utf8(const std::wstring &text);

}  // namespace NimbalTest
