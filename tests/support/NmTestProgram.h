// Several test programs share one executable (tests/CMakeLists.txt): each *Test.cpp is a test
// program of its own, and the executable runs only the program named on its command line,
// --nm_test_program=NAME, NAME being the source file's name without its extension.
//
// Whatever a program's file does at start-up (a namespace-scope variable initialised by a
// call) runs for every program of the executable. A global environment belongs to the program
// of the file that adds it, so that starting the executable for another program never sets it
// up:
//
//     testing::Environment *const Engine = NimbalTest::AddProgramEnvironment(__FILE__, new EngineRun);
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace NimbalTest {

// Takes the environment over; it is set up only when the program of `sourceFile` runs.
testing::Environment *AddProgramEnvironment(const char *sourceFile, testing::Environment *environment);

// The program a test belongs to: the name of its source file without folder and extension.
std::string TestProgramOf(const char *sourceFile);

// The gtest filter that runs the tests of `program` that `filter` (the user's, "*" when none)
// selects: `others` names every test of the other programs, which the result leaves out.
std::string ProgramFilter(const std::string &filter, const std::vector<std::string> &others);

// Selects the program named by --nm_test_program in argv (after InitGoogleTest) and adds its
// environments; 0, or 1 after printing why the run cannot go on (no such program, or no
// program named while the executable holds several).
int SelectTestProgram(int argc, char **argv);

// The runner (tools/wine/run.sh) names a file in NM_EXIT_STATUS_FILE, where a program records how
// far it got: once it has recorded its start, the run passes only when it ends with the status
// it recorded. That tells a failure of the program's own (a crash, a fatal stop, which Wine may
// report as any status, 0 included) apart from what Wine does before the program starts, and
// keeps the program's status when Wine's server kills the Unix side of a process that lingers
// after its last Windows thread has ended.
void RecordExitStatus(int status);
// Written first thing in main, before the status replaces it: a run that ends without it never
// reached the program's own code, which the runner runs once more; a run that ends with it and no
// status failed.
void RecordProgramStart();

}  // namespace NimbalTest
