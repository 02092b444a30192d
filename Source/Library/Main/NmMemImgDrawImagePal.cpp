// The plain blit's kernels for palette sources, per colour type: 28 run-table loops (mode x
// blend image x bright) and 56 direct loops (x transparency). The index is looked up in the
// palette and drawn as a source without alpha; the transparent colour is compared with the index.
#include "NmMemImgBlit.h"

#include "NmMemImg.h"

namespace Nimbal {

namespace {

using namespace MemImgBlit;

constexpr int kRunCount = MemImgOps::kModeCount * 4;
constexpr int kDirectCount = MemImgOps::kModeCount * 8;

template <class Fmt> constexpr auto RunTable()
{
    return MakeTable(
        [](auto i) {
            constexpr size_t I = decltype(i)::value;
            return &MemImgRunKernel<Fmt, SrcPal<Fmt>, kModeAt<I, 2>, kBit<I, 1>, kBit<I, 0>, false>;
        },
        std::make_index_sequence<kRunCount>());
}
template <class Fmt> constexpr auto DirectTable()
{
    return MakeTable(
        [](auto i) {
            constexpr size_t I = decltype(i)::value;
            return &MemImgDirectKernel<Fmt, SrcPal<Fmt>, kModeAt<I, 3>, kBit<I, 2>, kBit<I, 1>, false, kBit<I, 0>>;
        },
        std::make_index_sequence<kDirectCount>());
}

constexpr auto kRun32 = RunTable<Fmt32>();
constexpr auto kRun16 = RunTable<Fmt16>();
constexpr auto kDirect32 = DirectTable<Fmt32>();
constexpr auto kDirect16 = DirectTable<Fmt16>();
static_assert(kRun32.size() + kRun16.size() == 2 * 28 && kDirect32.size() + kDirect16.size() == 2 * 56,
              "one loop per combination of options");

}  // namespace

MemImgBlitKernel MemImg_BlitKernelPalette(int colorType, bool runTable, int modeIndex, bool blend, bool bright,
                                          bool trans)
{
    const bool wide = colorType == MEMIMG_COLOR_X8R8G8B8;
    if (runTable)
        return (wide ? kRun32 : kRun16)[size_t(modeIndex) << 2 | size_t(blend) << 1 | size_t(bright)];
    return (wide ? kDirect32 : kDirect16)[size_t(modeIndex) << 3 | size_t(blend) << 2 | size_t(bright) << 1 |
                                          size_t(trans)];
}

}  // namespace Nimbal
