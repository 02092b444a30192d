// The benchmark program's row table and the helpers its rows share. How to add a row is
// described at the top of NmBench.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace NimbalBench {

// The rows' inputs and outputs as plain bytes.
using Bytes = std::vector<uint8_t>;

// The size of the inputs: full for a measurement, tiny for the smoke run that only proves
// every row still runs and agrees with its reference.
struct BenchScale {
    bool Smoke = false;

    size_t Pick(size_t full, size_t smoke) const { return Smoke ? smoke : full; }
};

// A prepared row: two runs over the same inputs, each writing its own output, and the check
// that both outputs agree. The runs are timed many times; Compare is called after them.
struct BenchRun {
    std::function<void()> Engine;
    std::function<void()> Reference;
    // Empty when both outputs agree, else what differs.
    std::function<std::string()> Compare;
    // Empty when the inputs were made; else why the row cannot run.
    std::string Error;
    // Optional: a figure printed after the row: of the engine's own best time (a share of a
    // core, say), for rows whose goal is not only a ratio, or of the machine, for rows whose
    // ratio follows one of its costs.
    std::function<std::string(double engineSeconds)> Note;
    // Optional: run untimed before every timed call of either side, for rows whose job is a
    // start-up or starts from released heaps: it takes down what the previous call left
    // running. "" when the state was made, else why not (the row then fails: a call from
    // another state would time something else).
    std::function<std::string()> Between;
    // Set for a row whose best time of each side would let the machine's drift decide it:
    // two sides that send the same device work (a ratio near 1 by construction), or jobs whose
    // speed moves with the machine's state from one run to the next by more than the row's
    // margin. Each round then times both sides back to back, in alternating order, and the
    // row's ratio is the median of the rounds' ratios.
    bool Paired = false;
};

// One row: its name, its goal (engine time / reference time must not exceed it), and the
// function that makes its inputs at the given scale.
struct BenchRow {
    const char *Name;
    double Goal;
    BenchRun (*Prepare)(const BenchScale &scale);
};

// Adds rows to the program's table; used through NM_BENCH_ROWS at namespace scope.
int Bench_RegisterRows(const BenchRow *rows, size_t count);

// One file of the shared input set.
struct BenchFile {
    std::string Name;            // plain ASCII name
    std::vector<uint8_t> Data;
};

// The five files the file-layer rows read: one large file of low-entropy bytes, an image-like
// file, a sound-like ramp and two small texts (about 1.7 MB in all at full scale).
std::vector<BenchFile> Bench_MakeFileSet(const BenchScale &scale);

// Writes a whole file (making the folders on the way); false on failure.
bool Bench_WriteFile(const std::wstring &path, const std::vector<uint8_t> &data);

// A wide copy of an ASCII text.
std::wstring Bench_Widen(const std::string &text);

// "" when equal, else where two byte ranges first differ (what names the output).
std::string Bench_CompareBytes(const char *what, const uint8_t *engine, size_t engineSize, const uint8_t *reference,
                               size_t referenceSize);
inline std::string Bench_CompareBytes(const char *what, const std::vector<uint8_t> &engine,
                                      const std::vector<uint8_t> &reference)
{
    return Bench_CompareBytes(what, engine.data(), engine.size(), reference.data(), reference.size());
}

// The cold rows' file set: the five above, and what a packer meets from outside: random bytes
// that no coding shrinks, nearly incompressible bytes with many short matches far back, and
// tiny members (a few bytes to a few hundred).
std::vector<BenchFile> Bench_MakeColdFileSet(const BenchScale &scale);

// Keeps one block in each engine heap until the heaps are next released, as a running game
// always does. An engine heap gives a chunk back to the system as soon as its last block is
// freed; with both heaps otherwise empty, each allocation of a row would map a fresh chunk and
// fault its pages in, a cost that the held rows leave to the cold ones.
void Bench_HoldEngineHeaps();
// The state a loader or a tool starts from: the archive directory layer ended (its archives
// closed) and both engine heaps given back to the system. "" when done, else why it could not
// be (engine blocks of something else still live).
std::string Bench_ReleaseEngineHeaps();
// The engine's shut-down gave the heaps back to the system, and the held blocks with them.
void Bench_ForgetHeldBlocks();

// Seconds on the performance counter.
double Bench_Now();

// What this machine takes to bring 64 MiB of fresh memory in, page by page, as a note for the
// start-up rows: the platform's Direct3D layer fills blocks of that size for a device's first
// draw, its constant buffers and its first read-back, more of them for the engine's start-up
// steps than for a bare device's start, so on a machine slow at first touches (a virtual
// machine's page tables) those fills outweigh everything else in the ratio.
std::string Bench_FreshMemoryNote();

}  // namespace NimbalBench

#define NM_BENCH_CONCAT2(a, b) a##b
#define NM_BENCH_CONCAT(a, b) NM_BENCH_CONCAT2(a, b)
// Registers a table of BenchRow: NM_BENCH_ROWS(MineRows); numbered by __COUNTER__, as two files
// compiled in one unit may register on the same line.
#define NM_BENCH_ROWS(table)                                                                    \
    static const int NM_BENCH_CONCAT(BenchRowsRegistered, __COUNTER__) =                        \
        NimbalBench::Bench_RegisterRows(table, sizeof(table) / sizeof(table[0]))
