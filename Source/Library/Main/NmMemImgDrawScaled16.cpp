// The scaled blit's 168 kernels for 16-bit sources; a source with alpha has 4-byte pixels.
#include "NmMemImgScaled.h"

namespace Nimbal {

MemImgBlitKernel MemImg_ScaledKernel16(bool palette, int modeIndex, bool blend, bool bright, bool alpha, bool trans)
{
    using namespace MemImgBlit;
    return MemImgScaled::KernelOf<Fmt16, Src16, Src16A>(palette, modeIndex, blend, bright, alpha, trans);
}

}  // namespace Nimbal
