// NmBench: times the engine against a reference on the same inputs, one row per measured job.
//
// Usage: NmBench.exe [--smoke] [--reps N] [--only engine|reference] [ROW...]
//   --smoke   tiny inputs and one repetition: proves every row runs and agrees with its
//             reference (the ctest entry); the times mean nothing then.
//   --reps N  repetitions per row (default 7); the best time of each side counts.
//   --only S  runs one side alone, for a sampling profiler; nothing is compared.
//   ROW       run only rows whose name starts with ROW (several may be given).
// Each row prints its engine time, its reference time, the ratio engine / reference, its goal
// and whether the ratio meets it. Only ratios are results: absolute times vary from run to run.
// The exit code is 1 when any row failed to prepare or its outputs disagreed with the
// reference (a wrong fast result is a failure, never a figure), else 0.
//
// Adding a row: one file bench/NmBench<Topic>.cpp (every .cpp here is built in) with
//
//     namespace {
//     BenchRun PrepareMine(const BenchScale &scale)
//     {
//         auto state = std::make_shared<MyState>(scale.Pick(fullSize, tinySize));  // inputs
//         BenchRun run;
//         run.Engine = [state] { /* the engine's job, writing state->EngineOut */ };
//         run.Reference = [state] { /* the same job by the reference, into state->ReferenceOut */ };
//         run.Compare = [state] { return Bench_CompareBytes("mine", state->EngineOut, state->ReferenceOut); };
//         return run;                       // or set run.Error when the inputs cannot be made
//     }
//     const BenchRow MineRows[] = {{"mine", 1.0, PrepareMine}};   // name, goal, preparation
//     }  // namespace
//     NM_BENCH_ROWS(MineRows);
//
// Prepare runs once per program run, outside the timing, and may start whatever the row
// needs (the engine, a window, a device): the program runs under the test harness's Wine
// session with a display. Engine and Reference must each redo the whole job on every call and
// leave their output for Compare; keep the tiny scale small enough for the smoke entry to
// finish in a second or two. The files are compiled several to a unit (NM_UNITY_BUILD), where a
// file-local name another row file also defines sends the file to another unit: name a file's
// helpers after its row (MineRows, PrepareMine) rather than Rows or Prepare.
#include "NmBench.h"
#include "NmTestProgram.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace NimbalBench {

namespace {

std::vector<BenchRow> &RowTable()
{
    // Filled by the rows' static registrations, whose order across files is unknown.
    static std::vector<BenchRow> rows;
    return rows;
}

struct Options {
    BenchScale Scale;
    int Repetitions = 7;
    int OnlySide = 0;  // 1 engine, 2 reference
    std::vector<std::string> Prefixes;
};

bool Selected(const Options &options, const char *name)
{
    if (options.Prefixes.empty())
        return true;
    for (const std::string &prefix : options.Prefixes)
        if (std::strncmp(name, prefix.c_str(), prefix.size()) == 0)
            return true;
    return false;
}

double TimeOnce(const BenchRun &run, const std::function<void()> &job)
{
    if (run.Between)
        run.Between();
    const double start = Bench_Now();
    job();
    return Bench_Now() - start;
}

// Runs one row and prints its line; false when it failed.
bool RunRow(const BenchRow &row, const Options &options)
{
    std::printf("%-22s ", row.Name);
    std::fflush(stdout);
    BenchRun run = row.Prepare(options.Scale);
    if (!run.Error.empty()) {
        std::printf("FAILED to prepare: %s\n", run.Error.c_str());
        return false;
    }
    if (options.OnlySide != 0) {
        double best = 0;
        for (int i = 0; i < options.Repetitions; i++) {
            const double t = TimeOnce(run, options.OnlySide == 1 ? run.Engine : run.Reference);
            best = i == 0 ? t : std::min(best, t);
        }
        std::printf("%12.3f (%s alone)\n", best * 1e3, options.OnlySide == 1 ? "engine" : "reference");
        return true;
    }
    double bestEngine = 0, bestReference = 0;
    for (int i = 0; i < options.Repetitions; i++) {
        // Alternating the two sides spreads the machine's changing load over both.
        const double engine = TimeOnce(run, run.Engine);
        const double reference = TimeOnce(run, run.Reference);
        bestEngine = i == 0 ? engine : std::min(bestEngine, engine);
        bestReference = i == 0 ? reference : std::min(bestReference, reference);
    }
    const std::string difference = run.Compare();
    if (!difference.empty()) {
        std::printf("FAILED: outputs differ: %s\n", difference.c_str());
        return false;
    }
    const double ratio = bestReference > 0 ? bestEngine / bestReference : 0;
    const char *holds = options.Scale.Smoke ? "smoke" : ratio <= row.Goal ? "yes" : "no";
    std::printf("%12.3f %12.3f %7.2f  <=%-5.2f %s", bestEngine * 1e3, bestReference * 1e3, ratio, row.Goal, holds);
    if (run.Note)
        std::printf("  %s", run.Note(bestEngine).c_str());
    std::printf("\n");
    return true;
}

bool ParseOptions(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            options.Scale.Smoke = true;
        } else if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
            options.Repetitions = std::atoi(argv[++i]);
            if (options.Repetitions < 1)
                return false;
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            const char *side = argv[++i];
            options.OnlySide = std::strcmp(side, "engine") == 0 ? 1 : std::strcmp(side, "reference") == 0 ? 2 : -1;
            if (options.OnlySide < 0)
                return false;
        } else if (argv[i][0] == '-') {
            return false;
        } else {
            options.Prefixes.push_back(argv[i]);
        }
    }
    if (options.Scale.Smoke)
        options.Repetitions = 1;
    return true;
}

}  // namespace

int Bench_RegisterRows(const BenchRow *rows, size_t count)
{
    RowTable().insert(RowTable().end(), rows, rows + count);
    return int(count);
}

}  // namespace NimbalBench

int main(int argc, char **argv)
{
    using namespace NimbalBench;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::printf("usage: NmBench.exe [--smoke] [--reps N] [--only engine|reference] [ROW...]\n");
        return 2;
    }
    std::vector<BenchRow> rows = RowTable();
    std::sort(rows.begin(), rows.end(),
              [](const BenchRow &a, const BenchRow &b) { return std::strcmp(a.Name, b.Name) < 0; });
    std::printf("%-22s %12s %12s %7s  %-7s %s\n", "row", "engine ms", "reference ms", "ratio", "goal", "holds");
    int failed = 0, ran = 0;
    for (const BenchRow &row : rows) {
        if (!Selected(options, row.Name))
            continue;
        ran++;
        if (!RunRow(row, options))
            failed++;
    }
    if (ran == 0) {
        std::printf("no row matches\n");
        return 2;
    }
    if (failed != 0)
        std::printf("%d of %d rows failed\n", failed, ran);
    const int status = failed != 0 ? 1 : 0;
    NimbalTest::RecordExitStatus(status);
    return status;
}
