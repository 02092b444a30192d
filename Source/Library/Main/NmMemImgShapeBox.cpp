// Filled boxes: a rectangle of the destination, or all of it, in one flat colour under the
// draw state. One loop per colour type and mode, chosen once per call.
#include "NmMemImg.h"
#include "NmMemImgFlat.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace Nimbal {

namespace {

using namespace MemImgFlat;

using BoxLoop = void (*)(uint8_t *first, ptrdiff_t pitch, int width, int height, const MemImgFlatColor &f);

// Fills height rows of width pixels, each row starting pitch bytes after the one before, with
// FlatSpan doing the per-pixel work of the mode.
template <class Fmt, int Mode>
void FillRows(uint8_t *p, ptrdiff_t pitch, int width, int height, const MemImgFlatColor &f)
{
    for (int y = 0; y < height; y++, p += pitch)
        FlatSpan<Fmt, Mode>(p, width, f);
}

// Entries 0-6 the 16-bit modes, 7-13 the 32-bit ones.
constexpr auto kBoxLoops = LoopTable<2 * MemImgOps::kModeCount>([](auto i) -> BoxLoop {
    constexpr size_t I = decltype(i)::value;
    // Both halves of the table cycle through the same modes; entry 9, for example, is kModes[2] in
    // its 32-bit form.
    constexpr int mode = MemImgOps::kModes[I % MemImgOps::kModeCount];
    if constexpr (I < MemImgOps::kModeCount)
        return &FillRows<Fmt16, mode>;
    else
        return &FillRows<Fmt32, mode>;
});
static_assert(kBoxLoops.size() == 14, "one box loop per colour type and mode");

}  // namespace

// A null rect fills the whole image; reversed corners are put in order by min and max. Every path
// returns 0, drawn or not.
int MemImg_FillBox(MEMIMG *image, const RECT *rect, uint32_t color)
{
    if (!FlatTarget(image))
        return 0;
    int left = 0, top = 0, right = image->Width, bottom = image->Height;
    if (rect != nullptr) {
        left = std::min(rect->left, rect->right);
        right = std::max(rect->left, rect->right);
        top = std::min(rect->top, rect->bottom);
        bottom = std::max(rect->top, rect->bottom);
    }
    RECT clip;
    if (!MemImg_GetDrawClip(image, &clip))
        return 0;
    // A box wholly outside the clip collapses to zero width or height; left -20 and right -5
    // against clip.left 0 both become 0.
    left = std::clamp<int>(left, clip.left, clip.right);
    right = std::clamp<int>(right, clip.left, clip.right);
    top = std::clamp<int>(top, clip.top, clip.bottom);
    bottom = std::clamp<int>(bottom, clip.top, clip.bottom);
    if (right == left || bottom == top)
        return 0;

    const MEMIMG_STORE &store = *image->Store;
    const bool wide = store.ColorType == MEMIMG_COLOR_X8R8G8B8;
    const MemImgFlatColor f = MakeFlatColor<BRIGHT_SHIFT>(wide, color);
    const int modeIndex = FlatModeIndex();
    // A blend mode with no loop draws nothing and leaves the store's flags untouched.
    if (modeIndex < 0)
        return 0;
    const int bytes = wide ? 4 : 2;
    image->Store->RunTableValid = 0;
    image->Store->PremulValid = 0;
    // The mode index is offset by 7 for 32-bit stores; the first pixel is (left, top), with 4 or 2
    // bytes per pixel.
    kBoxLoops[size_t(modeIndex + (wide ? MemImgOps::kModeCount : 0))](
        image->Pixels + ptrdiff_t(top) * store.Pitch + ptrdiff_t(left) * bytes, store.Pitch, right - left,
        bottom - top, f);
    return 0;
}

}  // namespace Nimbal
