/*
 * Defines the shared screen, draw and transform state globals; static storage zeroes every field
 * without a default in the header.
 */
#include "NmGraphics.h"

namespace Nimbal {

GRAPHICS_SCREEN_STATE GraphicsScreenState;
GRAPHICS_DRAW_STATE GraphicsDrawState;
GRAPHICS_TRANSFORM_STATE GraphicsTransformState;

int ReturnZeroStub()
{
    return 0;
}

}  // namespace Nimbal
