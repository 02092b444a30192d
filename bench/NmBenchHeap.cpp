// Row "heap": alloc/free pairs among many live blocks of mixed sizes, through the engine
// allocator against the process heap, with the same sequence of sizes and slots.
#include "NmBench.h"

#include "NmMemory.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <random>

namespace NimbalBench {

namespace {

// The live blocks of one side: made before the timing, as a running game holds its blocks,
// and carried from run to run; each run is the pairs alone.
struct LiveSet {
    std::vector<uint8_t *> Blocks;
    std::vector<uint32_t> Sizes;
    uint64_t Sum = 0;
};

struct HeapPlan {
    std::vector<uint32_t> FirstSizes;   // one per live slot
    std::vector<uint32_t> Sizes;        // one per pair
    std::vector<uint32_t> Slots;        // the live slot each pair frees and refills
    LiveSet Engine, Reference;
    // The rows after this one start from empty engine heaps.
    ~HeapPlan();
};

// 70% under 128 bytes, 27% under 4 KiB, 3% up to 32 KiB: a game's small records, strings
// and buffers.
uint32_t DrawSize(std::mt19937 &rng)
{
    const uint32_t kind = rng() % 100;
    if (kind < 70)
        return 1 + rng() % 127;
    if (kind < 97)
        return 128 + rng() % (4096 - 128);
    return 4096 + rng() % (32768 - 4096 + 1);
}

// Each block carries its size at the front and its slot at the end, read back before it is
// freed: overlapping or lost blocks change the sum.
template <class Alloc>
void Fill(LiveSet &set, size_t slot, uint32_t size, Alloc alloc)
{
    uint8_t *p = static_cast<uint8_t *>(alloc(size));
    set.Blocks[slot] = p;
    set.Sizes[slot] = size;
    if (p) {
        std::memcpy(p, &size, size < 4 ? size : 4);
        p[size - 1] = uint8_t(slot);
    }
}

template <class Free>
void Empty(LiveSet &set, size_t slot, Free release)
{
    uint8_t *p = set.Blocks[slot];
    if (!p) {
        set.Sum += 0xDEAD;
        return;
    }
    const uint32_t size = set.Sizes[slot];
    uint32_t head = 0;
    std::memcpy(&head, p, size < 4 ? size : 4);
    set.Sum = set.Sum * 31 + head + p[size - 1];
    release(p);
}

template <class Alloc>
void FillAll(const HeapPlan &plan, LiveSet &set, Alloc alloc)
{
    set.Blocks.assign(plan.FirstSizes.size(), nullptr);
    set.Sizes.assign(plan.FirstSizes.size(), 0);
    for (size_t i = 0; i < plan.FirstSizes.size(); i++)
        Fill(set, i, plan.FirstSizes[i], alloc);
}

template <class Alloc, class Free>
void Churn(const HeapPlan &plan, LiveSet &set, Alloc alloc, Free release)
{
    for (size_t i = 0; i < plan.Sizes.size(); i++) {
        Empty(set, plan.Slots[i], release);
        Fill(set, plan.Slots[i], plan.Sizes[i], alloc);
    }
}

void *EngineAlloc(uint32_t size)
{
    return NM_ALLOC(size);
}

void EngineFree(void *p)
{
    NM_FREE(p);
}

HANDLE ProcessHeap;

void *ReferenceAlloc(uint32_t size)
{
    return HeapAlloc(ProcessHeap, 0, size);
}

void ReferenceFree(void *p)
{
    HeapFree(ProcessHeap, 0, p);
}

HeapPlan::~HeapPlan()
{
    for (uint8_t *p : Engine.Blocks)
        if (p != nullptr)
            EngineFree(p);
    for (uint8_t *p : Reference.Blocks)
        if (p != nullptr)
            ReferenceFree(p);
}

BenchRun PrepareHeap(const BenchScale &scale)
{
    auto plan = std::make_shared<HeapPlan>();
    std::mt19937 rng(5);
    const size_t live = scale.Pick(10000, 200), pairs = scale.Pick(1000000, 5000);
    for (size_t i = 0; i < live; i++)
        plan->FirstSizes.push_back(DrawSize(rng));
    for (size_t i = 0; i < pairs; i++) {
        plan->Sizes.push_back(DrawSize(rng));
        plan->Slots.push_back(uint32_t(rng() % live));
    }
    ProcessHeap = GetProcessHeap();
    FillAll(*plan, plan->Engine, EngineAlloc);
    FillAll(*plan, plan->Reference, ReferenceAlloc);
    BenchRun run;
    // Both sides wait on memory more than on instructions, and this machine class's memory is
    // up to 1.5 times slower in one run than in the next: rounds paired.
    run.Paired = true;
    run.Engine = [plan] { Churn(*plan, plan->Engine, EngineAlloc, EngineFree); };
    run.Reference = [plan] { Churn(*plan, plan->Reference, ReferenceAlloc, ReferenceFree); };
    run.Compare = [plan]() -> std::string {
        if (plan->Engine.Sum == plan->Reference.Sum)
            return {};
        return "the blocks read back differ";
    };
    return run;
}

const BenchRow HeapRows[] = {
    {"heap", 0.5, PrepareHeap},
};

}  // namespace

NM_BENCH_ROWS(HeapRows);

}  // namespace NimbalBench
