// The software rasteriser's rows.
//
// Row "soft-fill": MemImg_Fill of a whole 1024 x 1024 32-bit image (a software screen's clear)
// against std::fill_n of the same word over the same number of pixels.
#include "NmBench.h"

#include "NmMemImg.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace NimbalBench {

namespace {

using namespace Nimbal;

// The image stays made for the whole run: a fill clears a screen that already exists, and the
// reference's buffer lives as long, so both sides write pages that are already there.
struct FillState
{
    MEMIMG Image = {};
    std::vector<uint32_t> Reference;
    int Width = 0, Height = 0;
    uint32_t Value = 0x00336699;

    ~FillState() { MemImg_Release(&Image); }
};

BenchRun PrepareFill(const BenchScale &scale)
{
    auto state = std::make_shared<FillState>();
    state->Width = state->Height = int(scale.Pick(1024, 64));
    BenchRun run;
    if (MemImg_Create(&state->Image, state->Width, state->Height, -1, 0, MEMIMG_COLOR_X8R8G8B8, 0, 0, 0, nullptr) !=
        0) {
        run.Error = "the image could not be made";
        return run;
    }
    const size_t pixels = size_t(state->Width) * size_t(state->Height);
    state->Reference.assign(pixels, 0);
    MemImg_Fill(&state->Image, nullptr, 0);
    run.Engine = [state] { MemImg_Fill(&state->Image, nullptr, state->Value); };
    run.Reference = [state] { std::fill_n(state->Reference.data(), state->Reference.size(), state->Value); };
    run.Compare = [state] {
        // The automatic pitch of this width has no padding, so the two buffers compare whole.
        if (size_t(state->Image.Store->Pitch) != size_t(state->Width) * 4)
            return std::string("the image rows are padded");
        return Bench_CompareBytes("soft-fill", state->Image.Pixels, state->Reference.size() * 4,
                                  reinterpret_cast<const uint8_t *>(state->Reference.data()),
                                  state->Reference.size() * 4);
    };
    return run;
}

const BenchRow Rows[] = {
    {"soft-fill", 1.2, PrepareFill},
};

}  // namespace

NM_BENCH_ROWS(Rows);

}  // namespace NimbalBench
