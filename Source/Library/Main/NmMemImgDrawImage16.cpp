// The plain blit's kernels for 16-bit sources without palette: 112 direct loops (mode x blend
// image x bright x alpha x transparency) and 56 run-table loops. A source with alpha has
// 4-byte pixels.
#include "NmMemImgBlit.h"

#include <type_traits>

namespace Nimbal {

namespace {

using namespace MemImgBlit;

template <bool Alpha> using Src16For = std::conditional_t<Alpha, Src16A, Src16>;

constexpr int kDirectCount = MemImgOps::kModeCount * 16;
constexpr int kRunCount = MemImgOps::kModeCount * 8;

constexpr auto kDirect = MakeTable(
    [](auto i) {
        constexpr size_t I = decltype(i)::value;
        return &MemImgDirectKernel<Fmt16, Src16For<kBit<I, 1>>, kModeAt<I, 4>, kBit<I, 3>, kBit<I, 2>, kBit<I, 1>,
                                   kBit<I, 0>>;
    },
    std::make_index_sequence<kDirectCount>());
constexpr auto kRun = MakeTable(
    [](auto i) {
        constexpr size_t I = decltype(i)::value;
        return &MemImgRunKernel<Fmt16, Src16For<kBit<I, 0>>, kModeAt<I, 3>, kBit<I, 2>, kBit<I, 1>, kBit<I, 0>>;
    },
    std::make_index_sequence<kRunCount>());
static_assert(kDirect.size() == 112 && kRun.size() == 56, "one loop per combination of options");

}  // namespace

MemImgBlitKernel MemImg_BlitKernel16(bool runTable, int modeIndex, bool blend, bool bright, bool alpha, bool trans)
{
    if (runTable)
        return kRun[size_t(modeIndex) << 3 | size_t(blend) << 2 | size_t(bright) << 1 | size_t(alpha)];
    return kDirect[size_t(modeIndex) << 4 | size_t(blend) << 3 | size_t(bright) << 2 | size_t(alpha) << 1 |
                   size_t(trans)];
}

}  // namespace Nimbal
