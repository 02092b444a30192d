// Entry point of every test executable: GoogleTest's runner for the test program named on the
// command line (NmTestProgram.h), with output unbuffered so that a crash under Wine still
// leaves the last lines in the ctest log.
#include "NmTestProgram.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Wine's server kills a process's Unix side when it is still there a moment after its last
// Windows thread has ended, which a loaded machine can make happen after a normal return: the
// shell then reports "Killed" for a finished run. The runner (tools/wine/run.sh) names a file
// in NM_EXIT_STATUS_FILE; the status written there tells such a kill apart from a real one.
void RecordExitStatus(int status)
{
    const char *path = std::getenv("NM_EXIT_STATUS_FILE");
    if (!path || !*path)
        return;
    if (FILE *file = std::fopen(path, "w")) {
        std::fprintf(file, "%d\n", status);
        std::fclose(file);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    testing::InitGoogleTest(&argc, argv);
    if (NimbalTest::SelectTestProgram(argc, argv) != 0)
        return 1;
    const int status = RUN_ALL_TESTS();
    RecordExitStatus(status);
    return status;
}
