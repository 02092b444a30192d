// The choice of one test program in an executable that holds several: the program of a source
// file, the filter that leaves the other programs' tests out while keeping the user's patterns,
// and, in this executable, only this program's tests running.
#include "NmTestProgram.h"

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
