// Entry point of every test executable: GoogleTest's runner for the test program named on the
// command line (NmTestProgram.h), with output unbuffered so that a crash under Wine still
// leaves the last lines in the ctest log.
#include "NmTestProgram.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    testing::InitGoogleTest(&argc, argv);
    if (NimbalTest::SelectTestProgram(argc, argv) != 0)
        return 1;
    const int status = RUN_ALL_TESTS();
    NimbalTest::RecordExitStatus(status);
    return status;
}
