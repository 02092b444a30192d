// Row "heap": alloc/free pairs with many live blocks of mixed sizes, through the engine
// allocator against the process heap, with the same sequence of sizes and slots.
#include "NmBench.h"

#include "NmMemory.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <random>

namespace NimbalBench {

namespace {

struct HeapPlan {
    std::vector<uint32_t> FirstSizes;   // one per live slot, allocated before the pairs
    std::vector<uint32_t> Sizes;        // one per pair
    std::vector<uint32_t> Slots;        // the live slot each pair frees and refills
    uint64_t EngineSum = 0, ReferenceSum = 0;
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

// Each block carries its size at the front and a byte at the end, read back before it is
// freed: overlapping or lost blocks change the sum.
template <class Alloc, class Free>
uint64_t Churn(const HeapPlan &plan, Alloc alloc, Free release)
{
    const size_t live = plan.FirstSizes.size();
    std::vector<uint8_t *> blocks(live);
    std::vector<uint32_t> sizes(plan.FirstSizes);
    uint64_t sum = 0;
    auto fill = [&](size_t slot, uint32_t size) {
        uint8_t *p = static_cast<uint8_t *>(alloc(size));
        blocks[slot] = p;
        sizes[slot] = size;
        if (p) {
            std::memcpy(p, &size, size < 4 ? size : 4);
            p[size - 1] = uint8_t(slot);
        }
    };
    auto empty = [&](size_t slot) {
        uint8_t *p = blocks[slot];
        if (!p) {
            sum += 0xDEAD;
            return;
        }
        const uint32_t size = sizes[slot];
        uint32_t head = 0;
        std::memcpy(&head, p, size < 4 ? size : 4);
        sum = sum * 31 + head + p[size - 1];
        release(p);
    };
    for (size_t i = 0; i < live; i++)
        fill(i, plan.FirstSizes[i]);
    for (size_t i = 0; i < plan.Sizes.size(); i++) {
        empty(plan.Slots[i]);
        fill(plan.Slots[i], plan.Sizes[i]);
    }
    for (size_t i = 0; i < live; i++)
        empty(i);
    return sum;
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
    BenchRun run;
    run.Engine = [plan] {
        plan->EngineSum = Churn(*plan, [](uint32_t size) { return NM_ALLOC(size); }, [](void *p) { NM_FREE(p); });
    };
    run.Reference = [plan] {
        HANDLE heap = GetProcessHeap();
        plan->ReferenceSum = Churn(*plan, [heap](uint32_t size) { return HeapAlloc(heap, 0, size); },
                                   [heap](void *p) { HeapFree(heap, 0, p); });
    };
    run.Compare = [plan]() -> std::string {
        if (plan->EngineSum == plan->ReferenceSum)
            return {};
        return "the blocks read back differ";
    };
    return run;
}

const BenchRow Rows[] = {
    {"heap", 0.5, PrepareHeap},
};

}  // namespace

NM_BENCH_ROWS(Rows);

}  // namespace NimbalBench
