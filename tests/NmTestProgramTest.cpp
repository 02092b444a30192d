// The choice of one test program in an executable that holds several: the program of a source
// file, the filter that leaves the other programs' tests out while keeping the user's patterns,
// and, in this executable, only this program's tests running; the watch that fails a windowless
// program when it opens a window after all.
#include "NmTestProgram.h"
#include "NmTestWindowless.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(TestProgram, TheProgramIsTheSourceFileWithoutFolderAndExtension)
{
    const struct {
        const char *File;
        const char *Program;
    } cases[] = {
        {"/home/dev/nimbal/tests/NmHeapTest.cpp", "NmHeapTest"},
        {"..\\tests\\Windows\\NmSoundWinTest.cpp", "NmSoundWinTest"},
        {"../tests/Game/AssetsTest.cpp", "AssetsTest"},
        {"NmFileTest.cpp", "NmFileTest"},
        {nullptr, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NimbalTest::TestProgramOf(c.File), c.Program) << (c.File ? c.File : "null");
}

TEST(TestProgram, TheFilterKeepsTheUsersPatternsAndLeavesTheOtherProgramsOut)
{
    const std::vector<std::string> others = {"Heap.Grows", "Sound.Plays"};
    const struct {
        const char *Filter;
        const char *Result;
    } cases[] = {
        {"*", "*-Heap.Grows:Sound.Plays"},
        {"", "*-Heap.Grows:Sound.Plays"},
        {"File.*:Log.*", "File.*:Log.*-Heap.Grows:Sound.Plays"},
        {"File.*-File.Slow", "File.*-File.Slow:Heap.Grows:Sound.Plays"},
        {"-File.Slow:File.Huge", "*-File.Slow:File.Huge:Heap.Grows:Sound.Plays"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NimbalTest::ProgramFilter(c.Filter, others), c.Result) << c.Filter;
    EXPECT_EQ(NimbalTest::ProgramFilter("File.*", {}), "File.*-");
}

TEST(TestProgram, OnlyThisProgramsTestsRunInItsExecutable)
{
    const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
    const std::string self = NimbalTest::TestProgramOf(__FILE__);
    int others = 0;
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite &suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo &test = *suite.GetTestInfo(t);
            const std::string program = NimbalTest::TestProgramOf(test.file());
            others += program != self;
            if (test.should_run()) {
                EXPECT_EQ(program, self) << suite.name() << "." << test.name();
            }
        }
    }
    // The executable holds the other programs of this folder, which stay out.
    EXPECT_GT(others, 0);
    EXPECT_TRUE(testing::UnitTest::GetInstance()->current_test_info()->should_run());
}

// What counts as an opened window: one that can take the focus, a top-level window created
// visible (even if closed again) or activated, and any thread's visible one still open; a hidden,
// message-only or child window cannot.
TEST(TestProgram, AWindowWatchSeesTheWindowsThatCanTakeTheFocus)
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto open = [&](const wchar_t *caption, DWORD style, HWND parent) {
        return CreateWindowExW(0, L"STATIC", caption, style, 0, 0, 10, 10, parent, nullptr, instance, nullptr);
    };
    const auto has = [](const std::vector<std::wstring> &windows, const wchar_t *text) {
        for (const std::wstring &window : windows)
            if (window.find(text) != std::wstring::npos)
                return true;
        return false;
    };
    {
        NimbalTest::CWindowWatch watch;
        const HWND message = open(L"message only", 0, HWND_MESSAGE);
        const HWND hidden = open(L"hidden", WS_POPUP, nullptr);
        ASSERT_NE(message, nullptr);
        ASSERT_NE(hidden, nullptr);
        ASSERT_NE(open(L"child", WS_CHILD | WS_VISIBLE, hidden), nullptr);
        EXPECT_TRUE(watch.Opened().empty());
        EXPECT_EQ(NimbalTest::ReportWindowlessProgram(watch.Opened()), 0);
        DestroyWindow(message);
        DestroyWindow(hidden);
    }
    {
        NimbalTest::CWindowWatch watch;
        const HWND shown = open(L"shown", WS_POPUP | WS_VISIBLE, nullptr);
        ASSERT_NE(shown, nullptr);
        DestroyWindow(shown);
        const std::vector<std::wstring> opened = watch.Opened();
        EXPECT_TRUE(has(opened, L"\"shown\"")) << opened.size();
        EXPECT_FALSE(has(opened, L"still open"));
        EXPECT_EQ(NimbalTest::ReportWindowlessProgram(opened), 1);
    }
    {
        NimbalTest::CWindowWatch watch;
        const HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread other([&] {
            const HWND window = open(L"another thread's", WS_POPUP | WS_VISIBLE, nullptr);
            SetEvent(opened);
            WaitForSingleObject(done, INFINITE);
            DestroyWindow(window);
        });
        WaitForSingleObject(opened, INFINITE);
        const std::vector<std::wstring> seen = watch.Opened();
        SetEvent(done);
        other.join();
        CloseHandle(opened);
        CloseHandle(done);
        EXPECT_TRUE(has(seen, L"another thread's\", still open")) << seen.size();
        EXPECT_FALSE(has(watch.Opened(), L"another thread's"));
    }
}

}  // namespace
