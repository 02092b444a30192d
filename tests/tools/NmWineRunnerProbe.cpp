// A Windows program for the Wine runner's test (tools/wine/run_test.py): it records its start as
// every test program does, then ends the way its plan says for this run, through the engine's own
// fatal stops and real faults, so that the runner meets what Wine makes of each.
//
//     NmWineRunnerProbe.exe RUNS_FILE ENDING...
//
// Each run adds a line to RUNS_FILE and takes the ending of its number: the first run the first
// ending, and so on (the last one again past the end of the plan).
#include "NmHeap.h"
#include "NmTestProgram.h"
#include "NmTimer.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

int CountRun(const char *runsFile)
{
    if (FILE *file = std::fopen(runsFile, "a")) {
        std::fputs("run\n", file);
        std::fclose(file);
    }
    int runs = 0;
    if (FILE *file = std::fopen(runsFile, "r")) {
        for (int c; (c = std::fgetc(file)) != EOF;)
            runs += c == '\n';
        std::fclose(file);
    }
    return runs;
}

}  // namespace

int main(int argc, char **argv)
{
    NimbalTest::RecordProgramStart();
    if (argc < 3)
        return 2;
    const int run = CountRun(argv[1]);
    const char *ending = argv[run + 1 < argc ? run + 1 : argc - 1];
    if (std::strcmp(ending, "pass") == 0) {
        NimbalTest::RecordExitStatus(0);
        return 0;
    }
    if (std::strcmp(ending, "errorexit") == 0)
        Nimbal::System_ErrorExitW(L"probe: a fatal error");
    if (std::strcmp(ending, "stopprogram") == 0)
        Nimbal::Memory_StopProgram_Win();
    if (std::strcmp(ending, "divide") == 0) {
        volatile int zero = 0;
        return 1 / zero;
    }
    if (std::strcmp(ending, "access") == 0) {
        *static_cast<volatile int *>(nullptr) = 1;
        return 0;
    }
    // A return with no status recorded: what a crash that Wine reports as 0 looks like.
    if (std::strcmp(ending, "started-only") == 0)
        return 0;
    return 2;
}
