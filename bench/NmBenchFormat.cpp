// Row "format": lines of "%d %s %.3f %08x" through the engine's narrow formatted output against
// the C runtime's _snprintf, with the same values.
#include "NmBench.h"

#include "NmCRuntime.h"

#include <cstdio>
#include <memory>
#include <random>

namespace NimbalBench {

namespace {

constexpr size_t LineRoom = 64;

struct FormatPlan {
    std::vector<int> Ints;
    std::vector<const char *> Words;
    std::vector<double> Doubles;
    std::vector<unsigned> Hex;
    // Made before the timing; each run writes its lines from the start.
    std::vector<uint8_t> EngineOut, ReferenceOut;
    size_t EngineUsed = 0, ReferenceUsed = 0;
};

// Lines one after another, each ended by its terminator; returns the bytes used.
template <class Format>
size_t WriteLines(const FormatPlan &plan, std::vector<uint8_t> &out, Format format)
{
    char *text = reinterpret_cast<char *>(out.data());
    size_t used = 0;
    for (size_t i = 0; i < plan.Ints.size(); i++) {
        const int n = format(text + used, out.size() - used, plan.Ints[i], plan.Words[i], plan.Doubles[i], plan.Hex[i]);
        used += size_t(n < 0 ? 0 : n) + 1;
    }
    return used;
}

BenchRun PrepareFormat(const BenchScale &scale)
{
    static const char *const words[] = {"nut", "squirrel", "ice", "hero", "winter", "combo", "gauge", "spring"};
    auto plan = std::make_shared<FormatPlan>();
    std::mt19937_64 rng(3);
    const size_t lines = scale.Pick(1000000, 2000);
    for (size_t i = 0; i < lines; i++) {
        plan->Ints.push_back(int(int32_t(uint32_t(rng())) >> (rng() % 31)));
        plan->Words.push_back(words[rng() % 8]);
        // Quotients keep low-order bits, so none is an exact half at the third decimal, where
        // the two sides' rounding of ties may differ; the magnitudes run from 1e-9 to 1e9.
        const double value = double(int64_t(rng() % 2000000001) - 1000000000) / double(1 + 2 * (rng() % 500000));
        plan->Doubles.push_back(i % 4 == 0 ? value / 1000.0 : value);
        plan->Hex.push_back(unsigned(rng()));
    }
    plan->EngineOut.resize(lines * LineRoom);
    plan->ReferenceOut.resize(lines * LineRoom);
    BenchRun run;
    run.Engine = [plan] {
        plan->EngineUsed = WriteLines(*plan, plan->EngineOut, [](char *out, size_t room, int d, const char *s, double f, unsigned x) {
            return Nimbal::NarrowStrFormatN(out, room, "%d %s %.3f %08x", d, s, f, x);
        });
    };
    run.Reference = [plan] {
        plan->ReferenceUsed = WriteLines(*plan, plan->ReferenceOut, [](char *out, size_t room, int d, const char *s, double f, unsigned x) {
            return _snprintf(out, room, "%d %s %.3f %08x", d, s, f, x);
        });
    };
    run.Compare = [plan] {
        return Bench_CompareBytes("lines", plan->EngineOut.data(), plan->EngineUsed, plan->ReferenceOut.data(),
                                  plan->ReferenceUsed);
    };
    return run;
}

const BenchRow FormatRows[] = {
    {"format", 1.0, PrepareFormat},
};

}  // namespace

NM_BENCH_ROWS(FormatRows);

}  // namespace NimbalBench
