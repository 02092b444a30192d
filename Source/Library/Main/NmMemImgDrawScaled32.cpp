// The scaled blit's 168 kernels for 32-bit sources.
#include "NmMemImgScaled.h"

namespace Nimbal {

MemImgBlitKernel MemImg_ScaledKernel32(bool palette, int modeIndex, bool blend, bool bright, bool alpha, bool trans)
{
    using namespace MemImgBlit;
    return MemImgScaled::KernelOf<Fmt32, Src32, Src32>(palette, modeIndex, blend, bright, alpha, trans);
}

}  // namespace Nimbal
