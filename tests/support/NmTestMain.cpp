// Entry point of every test executable: GoogleTest's runner for the test program named on the
// command line (NmTestProgram.h), with output unbuffered so that a crash under Wine still
// leaves the last lines in the ctest log.
#include "NmTestProgram.h"
#include "NmTestWindowless.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    NimbalTest::RecordProgramStart();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    testing::InitGoogleTest(&argc, argv);
    if (NimbalTest::SelectTestProgram(argc, argv) != 0) {
        NimbalTest::RecordExitStatus(1);
        return 1;
    }
    std::unique_ptr<NimbalTest::CWindowWatch> watch;
    if (NimbalTest::RunsWindowless())
        watch = std::make_unique<NimbalTest::CWindowWatch>();
    int status = RUN_ALL_TESTS();
    if (watch && NimbalTest::ReportWindowlessProgram(watch->Opened()) != 0 && status == 0)
        status = 1;
    NimbalTest::RecordExitStatus(status);
    return status;
}
