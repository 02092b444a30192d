// NmBench: times the engine against a reference on the same inputs, one row per measured job.
//
// Usage: NmBench.exe [--smoke] [--reps N] [--only engine|reference] [ROW...]
//   --smoke   tiny inputs and one repetition: proves every row runs and agrees with its
//             reference (the ctest entry); the times mean nothing then.
//   --reps N  repetitions per row (default 7); the best time of each side counts. A paired
//             row (BenchRun::Paired) runs 4N + 1 rounds of both sides and takes the median of
//             the rounds' ratios.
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
// session with a display. After the row, whatever it left running is ended: the engine stops
// and both engine heaps are given back, so that every row starts alike in any subset and order;
// a row whose engine blocks are still live then (a leak, or a module it started and never
// ended) fails. Engine and Reference must each redo the whole job on every call and
// leave their output for Compare; keep the tiny scale small enough for the smoke entry to
// finish in a second or two. The files are compiled several to a unit (NM_UNITY_BUILD), where a
// file-local name another row file also defines sends the file to another unit: name a file's
// helpers after its row (MineRows, PrepareMine) rather than Rows or Prepare.
#include "NmBench.h"
#include "NmBenchEngine.h"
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

// One timed call of a side, after the row's untimed preparation of its state; a negative time
// when that state could not be made (why goes to error).
double TimeOnce(const BenchRun &run, const std::function<void()> &job, std::string *error)
{
    if (run.Between) {
        *error = run.Between();
        if (!error->empty())
            return -1;
    }
    const double start = Bench_Now();
    job();
    return Bench_Now() - start;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The figures of a row's timed calls.
struct Timing {
    double Engine = 0, Reference = 0, Ratio = 0;
    std::string Error;
};

// The best time of each side over the repetitions, the sides alternating, which spreads the
// machine's changing load over both.
Timing TimeBest(const BenchRun &run, int repetitions)
{
    Timing t;
    for (int i = 0; i < repetitions && t.Error.empty(); i++) {
        const double engine = TimeOnce(run, run.Engine, &t.Error);
        const double reference = t.Error.empty() ? TimeOnce(run, run.Reference, &t.Error) : 0;
        t.Engine = i == 0 ? engine : std::min(t.Engine, engine);
        t.Reference = i == 0 ? reference : std::min(t.Reference, reference);
    }
    t.Ratio = t.Reference > 0 ? t.Engine / t.Reference : 0;
    return t;
}

// Rounds of both sides back to back, the side that goes first alternating; the ratio is the
// median of the rounds' own ratios, and the times printed are each side's median. One untimed
// round first: the first call of a side pays for what later calls find made.
Timing TimePaired(const BenchRun &run, int rounds)
{
    Timing t;
    TimeOnce(run, run.Engine, &t.Error);
    if (t.Error.empty())
        TimeOnce(run, run.Reference, &t.Error);
    std::vector<double> engine, reference, ratios;
    for (int i = 0; i < rounds && t.Error.empty(); i++) {
        double e = 0, r = 0;
        if (i % 2 == 0) {
            e = TimeOnce(run, run.Engine, &t.Error);
            if (t.Error.empty())
                r = TimeOnce(run, run.Reference, &t.Error);
        } else {
            r = TimeOnce(run, run.Reference, &t.Error);
            if (t.Error.empty())
                e = TimeOnce(run, run.Engine, &t.Error);
        }
        engine.push_back(e);
        reference.push_back(r);
        ratios.push_back(r > 0 ? e / r : 0);
    }
    if (t.Error.empty()) {
        t.Engine = Median(engine);
        t.Reference = Median(reference);
        t.Ratio = Median(ratios);
    }
    return t;
}

// Runs one row and prints its line; false when it failed.
bool RunRow(const BenchRow &row, const Options &options)
{
    std::printf("%-26s ", row.Name);
    std::fflush(stdout);
    BenchRun run = row.Prepare(options.Scale);
    if (!run.Error.empty()) {
        std::printf("FAILED to prepare: %s\n", run.Error.c_str());
        return false;
    }
    if (options.OnlySide != 0) {
        double best = 0;
        std::string error;
        for (int i = 0; i < options.Repetitions && error.empty(); i++) {
            const double t = TimeOnce(run, options.OnlySide == 1 ? run.Engine : run.Reference, &error);
            best = i == 0 ? t : std::min(best, t);
        }
        if (!error.empty()) {
            std::printf("FAILED: %s\n", error.c_str());
            return false;
        }
        std::printf("%12.3f (%s alone)\n", best * 1e3, options.OnlySide == 1 ? "engine" : "reference");
        return true;
    }
    // A paired row takes four times the repetitions and one more, an odd count whose median is
    // one round's, and enough that a loaded machine's spread from round to round cannot decide it.
    const Timing t = run.Paired && !options.Scale.Smoke ? TimePaired(run, 4 * options.Repetitions + 1)
                                                        : TimeBest(run, options.Repetitions);
    if (!t.Error.empty()) {
        std::printf("FAILED: %s\n", t.Error.c_str());
        return false;
    }
    const std::string difference = run.Compare();
    if (!difference.empty()) {
        std::printf("FAILED: outputs differ: %s\n", difference.c_str());
        return false;
    }
    const char *holds = options.Scale.Smoke ? "smoke" : t.Ratio <= row.Goal ? "yes" : "no";
    std::printf("%12.3f %12.3f %7.2f  <=%-5.2f %s", t.Engine * 1e3, t.Reference * 1e3, t.Ratio, row.Goal, holds);
    if (run.Paired)
        std::printf("  median of paired rounds");
    if (run.Note)
        std::printf("  %s", run.Note(t.Engine).c_str());
    std::printf("\n");
    return true;
}

// Every row starts from the same state whatever ran before it: no engine running and both
// engine heaps given back. A row that leaves engine blocks live once its run is gone and the
// engine has ended (a leak, or a module it started and never ended) fails, and would make the
// cold rows after it fail to prepare.
bool EndRow(const BenchRow &row)
{
    Bench_StopEngine();
    const std::string released = Bench_ReleaseEngineHeaps();
    if (released.empty())
        return true;
    std::printf("%-26s FAILED at its end: %s\n", row.Name, released.c_str());
    return false;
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
    NimbalTest::RecordProgramStart();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::printf("usage: NmBench.exe [--smoke] [--reps N] [--only engine|reference] [ROW...]\n");
        return 2;
    }
    std::vector<BenchRow> rows = RowTable();
    std::sort(rows.begin(), rows.end(),
              [](const BenchRow &a, const BenchRow &b) { return std::strcmp(a.Name, b.Name) < 0; });
    std::printf("%-26s %12s %12s %7s  %-7s %s\n", "row", "engine ms", "reference ms", "ratio", "goal", "holds");
    int failed = 0, ran = 0;
    for (const BenchRow &row : rows) {
        if (!Selected(options, row.Name))
            continue;
        ran++;
        const bool passed = RunRow(row, options);
        if (!EndRow(row) || !passed)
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
