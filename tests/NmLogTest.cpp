// The log file's exact bytes: byte-order mark, stamps, TAB indentation, CR LF rules.
#include "NmCRuntime.h"
#include "NmCommon.h"
#include "NmLog.h"
#include "NmMemory.h"

#include "NmTestFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace Nimbal;

namespace {

// Each test writes its own file, started anew.
class LogFile : public ::testing::Test
{
protected:
    // Closes any file still open so that Log_SetupFile starts a new one; stamps false sets the
    // no-time-stamp flag to 1. The UTF-16 name goes to the logger and the narrow copy is kept for
    // Body, so both must name the same file.
    void Start(const wchar_t *wideName, const std::string &name, bool stamps)
    {
        Log_CloseFile();
        Log_SetNoTimeStamp(stamps ? 0 : 1);
        Log_SetUserFileName(wideName);
        fileName = name;
        ASSERT_EQ(0, Log_SetupFile());
    }
    // Stamping and indentation are process-wide, so they go back to stamps on and depth 0 before
    // the file closes; without this the next test would inherit an indent.
    void TearDown() override
    {
        Log_SetNoTimeStamp(0);
        while (Log_GetIndent() > 0)
            Log_Unindent();
        Log_CloseFile();
    }
    // Strips only the first three bytes, so a second byte-order mark written later would show up
    // in the compared text.
    std::string Body()
    {
        const std::string all = NimbalTest::ReadTestFile(fileName);
        EXPECT_GE(all.size(), 3u);
        EXPECT_EQ("\xEF\xBB\xBF", all.substr(0, 3));
        return all.substr(3);
    }
    std::string fileName;
};

TEST_F(LogFile, LineRulesWithoutStamps)
{
    struct Case
    {
        const char *what;
        std::vector<const wchar_t *> texts;
        int indent;
        const char *expected;
    };
    // Within one call, LF becomes CR LF only until that call's first CR LF, and the rest is copied
    // as is. Indent tabs go only before the start of a line, and an empty text does not start one,
    // so indent 1 gives a single tab before q.
    const Case cases[] = {
        {"open line continued", {L"abc", L"def\n"}, 0, "abcdef\r\n"},
        {"each LF becomes CR LF", {L"a\nb\n"}, 0, "a\r\nb\r\n"},
        {"after a CR LF the text is verbatim", {L"a\r\nb\nc"}, 0, "a\r\nb\nc"},
        {"LF before the first CR LF still converted", {L"x\ny\r\nz\n"}, 0, "x\r\ny\r\nz\n"},
        {"indent only before the first line", {L"a\nb\n"}, 2, "\t\ta\r\nb\r\n"},
        {"empty text leaves the line open", {L"", L"q\n"}, 1, "\tq\r\n"},
        {"UTF-8 output", {L"\u5b8c\u4e86\n"}, 0, "\xE5\xAE\x8C\xE4\xBA\x86\r\n"},
    };
    int n = 0;
    for (const Case &c : cases)
    {
        const std::string name = "lines" + std::to_string(n) + ".txt";
        Start(std::wstring(name.begin(), name.end()).c_str(), name, false);
        for (int i = 0; i < c.indent; ++i)
            Log_Indent();
        for (const wchar_t *t : c.texts)
            EXPECT_EQ(0, Log_AddUtf16(t));
        EXPECT_EQ(c.expected, Body()) << c.what;
        // Ends this case's file and indent before the loop starts the next file; the fixture still
        // runs TearDown once more after the test.
        TearDown();
        ++n;
    }
}

TEST_F(LogFile, StampsAndIndentation)
{
    Start(L"stamps.txt", "stamps.txt", true);
    Log_AddUtf16(L"first\n");
    Log_Indent();
    Log_AddUtf16(L"inner\n");
    Log_Unindent();
    Log_Unindent();  // never below 0
    Log_AddUtf16(L"outer\n");
    const std::string body = Body();
    // Each line begins with decimal digits and a colon, and the indent tab comes after the stamp,
    // not before it.
    const std::regex pattern("^(\\d+):first\r\n(\\d+):\tinner\r\n(\\d+):outer\r\n$");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(body, m, pattern)) << body;
    EXPECT_LT(std::stoi(m[1]), 5000);
    EXPECT_EQ(0, Log_GetIndent());
}

TEST_F(LogFile, FormattedEntriesEndTheLine)
{
    Start(L"format.txt", "format.txt", false);
    Log_FormatUtf16(L"n=%d", 42);
    Log_FormatShiftJis("s=%s", "abc");
    Log_FormatWide(L"w=%d", -7);
    // None of the formats ends in LF, yet each entry ends with CR LF, whichever formatter wrote
    // it.
    EXPECT_EQ("n=42\r\ns=abc\r\nw=-7\r\n", Body());
}

TEST_F(LogFile, ShiftJisAndNarrowTextsBecomeUtf8)
{
    Start(L"sjis.txt", "sjis.txt", false);
    Log_AddShiftJis("\x8a\xae\x97\xb9\n");  // "完了" in code page 932
    Log_AddText("plain\n");
    EXPECT_EQ("\xE5\xAE\x8C\xE4\xBA\x86\r\nplain\r\n", Body());
}

TEST_F(LogFile, UtfSixteenTextsBecomeTheCurrentWideFormat)
{
    Start(L"wide.txt", "wide.txt", false);
    SetWideCharFormat(CHAR_FORMAT_UTF16BE);
    Log_AddUtf16(L"le\n");
    Log_FormatUtf16(L"n=%d", 7);
    Log_Indent();
    Log_AddShiftJis("\x8a\xae\x97\xb9\n");
    // Reset before Body so later tests start with little-endian; the expected bytes show the
    // big-endian setting left this output unchanged.
    SetWideCharFormat(CHAR_FORMAT_UTF16LE);
    EXPECT_EQ("le\r\nn=7\r\n\t\xE5\xAE\x8C\xE4\xBA\x86\r\n", Body());
}

TEST_F(LogFile, ErrorEntriesRecordTheCode)
{
    Start(L"error.txt", "error.txt", false);
    // A non-zero code makes the call return -1 and records the code and the text, LF included; the
    // line is still written.
    EXPECT_EQ(-1, Log_AddUtf16WithError(0x01010003, L"no window\n"));
    EXPECT_EQ(0x01010003, GetLastEngineErrorCode());
    EXPECT_EQ(std::wstring(L"no window\n"), GetLastEngineErrorText());
    EXPECT_EQ(-1, Log_FormatUtf16WithError(0x01020001, L"code %d", 5));
    EXPECT_EQ(0x01020001, GetLastEngineErrorCode());
    EXPECT_EQ(0, Log_AddUtf16WithError(0, L"fine\n"));
    EXPECT_EQ("no window\r\ncode 5\r\nfine\r\n", Body());
}

TEST_F(LogFile, LongTextUsesAnAllocatedLine)
{
    Start(L"long.txt", "long.txt", false);
    std::wstring text(5000, L'x');
    text += L"\n";
    EXPECT_EQ(0, Log_AddUtf16(text.c_str()));
    // A pair across the point where the file's text is written in pieces stays whole.
    std::wstring pair(1023, L'z');
    // The high surrogate is unit index 1023 and the low one index 1024, so a split after 1024
    // units would part them; the expected text holds one four-byte UTF-8 sequence.
    pair += L"\U0001F600\n";
    EXPECT_EQ(0, Log_AddUtf16(pair.c_str()));
    EXPECT_EQ(std::string(5000, 'x') + "\r\n" + std::string(1023, 'z') + "\xF0\x9F\x98\x80\r\n", Body());
}

TEST_F(LogFile, LoggingBesideAFailingAllocationDoesNotDeadlock)
{
    // One thread logs lines long enough to need an allocated buffer, the other fails
    // allocations, whose dump the allocator logs while it holds its own lock.
    // A deadlock holds both threads for ever; the test runner's time-out then ends the run.
    Start(L"twothreads.txt", "twothreads.txt", false);
    std::thread logger([] {
        const std::wstring line = std::wstring(2000, L'y') + L"\n";
        for (int i = 0; i < 200; i++)
            Log_AddUtf16(line.c_str());
    });
    std::thread failer([] {
        // Each request for 2^63 bytes must come back null.
        for (int i = 0; i < 50; i++)
            EXPECT_EQ(nullptr, NM_ALLOC(uint64_t(1) << 63));
    });
    // The file is not checked: the test passes once both joins return.
    logger.join();
    failer.join();
}

TEST_F(LogFile, SettingsSuppressTexts)
{
    Start(L"settings.txt", "settings.txt", false);
    // While set, the Log_AddUtf16 entry is dropped but Log_AddText is written; Log_SetDisabled
    // drops Log_AddText too.
    Log_SetNoEngineText(1);
    Log_AddUtf16(L"engine\n");
    Log_AddText("other\n");
    Log_SetNoEngineText(0);
    Log_SetDisabled(1);
    Log_AddText("disabled\n");
    Log_SetDisabled(0);
    EXPECT_EQ("other\r\n", Body());
}

// A call after the log was closed (a late thread, a static destructor) must not wipe the
// file that shut-down just finished.
TEST_F(LogFile, WriteAfterCloseKeepsTheFile)
{
    Start(L"closed.txt", "closed.txt", false);
    Log_AddUtf16(L"before close\n");
    Log_CloseFile();
    Log_AddUtf16(L"late\n");
    // Both lines under one byte-order mark: the late call added to the closed file instead of
    // starting it over.
    EXPECT_EQ("before close\r\nlate\r\n", Body());
}

TEST_F(LogFile, PathIsFolderPlusName)
{
    Start(L"path.txt", "path.txt", false);
    wchar_t path[1024];
    ASSERT_EQ(0, Log_MakeFilePath(path, sizeof(path)));
    const std::wstring p(path);
    ASSERT_GT(p.size(), 9u);
    // The last nine characters are the backslash and "path.txt"; the ASSERT above keeps substr in
    // range.
    EXPECT_EQ(L"\\path.txt", p.substr(p.size() - 9));
}

}  // namespace
