/*
 * Chooses which test program of a shared gtest executable runs and sets up only that program's
 * global environments. Environments registered during static initialisation wait in a
 * function-local list, each tagged with the program name taken from its source file.
 * SelectTestProgram must run after InitGoogleTest. It walks every registered test, groups the
 * tests by program, narrows gtest's filter to leave out the other programs' tests, and then gives
 * gtest only the waiting environments of the chosen program. The status helpers rewrite a
 * single-line file, so each write replaces the one before.
 */
#include "NmTestProgram.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

namespace NimbalTest {

namespace {

// sizeof counts the terminating zero, so comparisons and skips use sizeof - 1.
constexpr char kProgramFlag[] = "--nm_test_program=";

// Filled during static initialisation, before main: a function-local list has no order problem.
std::vector<std::pair<std::string, std::unique_ptr<testing::Environment>>> &PendingEnvironments()
{
    static std::vector<std::pair<std::string, std::unique_ptr<testing::Environment>>> pending;
    return pending;
}

}  // namespace

testing::Environment *AddProgramEnvironment(const char *sourceFile, testing::Environment *environment)
{
    // From here the list owns the environment through unique_ptr; the raw pointer is returned so a
    // namespace-scope variable can be initialised with it.
    PendingEnvironments().emplace_back(TestProgramOf(sourceFile), environment);
    return environment;
}

std::string TestProgramOf(const char *sourceFile)
{
    if (sourceFile == nullptr)
        return {};
    std::string name = sourceFile;
    // Example: "tests/SoundTest.cpp" loses "tests/" and then ".cpp", giving "SoundTest". The
    // folder goes first, so a dot in a folder name is never taken as the extension.
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

std::string ProgramFilter(const std::string &filter, const std::vector<std::string> &others)
{
    // gtest's filter is POSITIVE-NEGATIVE: the other programs' tests join the negative patterns.
    const size_t dash = filter.find('-');
    // Example: filter "Foo*-Foo.Slow" with others {"A.x", "B.y"} gives "Foo*-Foo.Slow:A.x:B.y". A
    // filter "-X" has an empty positive part, which becomes "*". With no negatives and no others
    // the result is "*-".
    std::string result = dash == std::string::npos ? filter : filter.substr(0, dash);
    if (result.empty())
        result = "*";
    result += '-';
    std::string negative = dash == std::string::npos ? std::string() : filter.substr(dash + 1);
    for (const std::string &test : others) {
        if (!negative.empty())
            negative += ':';
        negative += test;
    }
    return result + negative;
}

int SelectTestProgram(int argc, char **argv)
{
    std::string program;
    for (int i = 1; i < argc; ++i) {
        // The loop keeps overwriting, so the last flag given wins.
        if (std::strncmp(argv[i], kProgramFlag, sizeof kProgramFlag - 1) == 0)
            program = argv[i] + sizeof kProgramFlag - 1;
    }
    const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
    std::set<std::string> programs;
    std::vector<std::string> others;
    int selected = 0;
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite &suite = *unit.GetTestSuite(s);
        std::set<std::string> suitePrograms;
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo &test = *suite.GetTestInfo(t);
            const std::string of = TestProgramOf(test.file());
            programs.insert(of);
            suitePrograms.insert(of);
            if (of == program)
                ++selected;
            else
                others.push_back(std::string(suite.name()) + "." + test.name());
        }
        // gtest takes a suite's fixture and its suite set-up from the suite's first test, which
        // may be another program's: a fixture of the same name there would run instead.
        if (suitePrograms.size() > 1 && suitePrograms.count(program) != 0) {
            std::printf("Test suite %s is used by several test programs of this executable:", suite.name());
            for (const std::string &name : suitePrograms)
                std::printf(" %s", name.c_str());
            std::printf("; give each program suites of its own.\n");
            return 1;
        }
    }

    if (program.empty()) {
        // Listing the tests of every program is harmless; running them together is not.
        if (programs.size() > 1 && !GTEST_FLAG_GET(list_tests)) {
            std::printf("This executable holds several test programs; run one with %sNAME:\n", kProgramFlag);
            for (const std::string &name : programs)
                std::printf("  %s\n", name.c_str());
            return 1;
        }
        // A lone program counts as chosen so that its environments are added; with no others to
        // exclude, the filter stays as the user gave it.
        if (programs.size() == 1)
            program = *programs.begin();
    } else if (selected == 0) {
        std::printf("No test program %s in this executable.\n", program.c_str());
        return 1;
    } else {
        GTEST_FLAG_SET(filter, ProgramFilter(GTEST_FLAG_GET(filter), others));
    }

    // release hands ownership to gtest; environments of other programs stay in the list.
    for (auto &[of, environment] : PendingEnvironments()) {
        if (of == program)
            testing::AddGlobalTestEnvironment(environment.release());
    }
    // Clearing destroys the environments that were not chosen, so they are never set up.
    PendingEnvironments().clear();
    return 0;
}

namespace {

void WriteStatusLine(const char *line)
{
    const char *path = std::getenv("NM_EXIT_STATUS_FILE");
    // Without the variable, or with it empty, nothing is recorded.
    if (!path || !*path)
        return;
    // "w" truncates the file, so RecordExitStatus replaces the "started" line that
    // RecordProgramStart wrote.
    if (FILE *file = std::fopen(path, "w")) {
        std::fprintf(file, "%s\n", line);
        std::fclose(file);
    }
}

}  // namespace

void RecordExitStatus(int status)
{
    char line[32];
    std::snprintf(line, sizeof line, "%d", status);
    WriteStatusLine(line);
}

void RecordProgramStart()
{
    WriteStatusLine("started");
}

}  // namespace NimbalTest
