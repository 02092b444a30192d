// The movie tests' reference colour of a Y, U, V triple in studio range.
#pragma once

#include <cstdint>

namespace NimbalTest {

// Studio-range BT.601 by the fixed-point terms (exact 4:2:0 in Media Foundation, every layout in
// the DirectShow renderer) or in single precision (Media Foundation's other layouts), as
// 0xAARRGGBB.
inline uint32_t StudioColour(int y, int u, int v, bool fixedPoint = true)
{
    auto clamp = [](int c) { return uint32_t(c < 0 ? 0 : c > 255 ? 255 : c); };
    int r, g, b;
    if (fixedPoint) {
        const int yc = 19070 * (y - 16);
        r = (yc + 26148 * (v - 128)) >> 14;
        g = (yc - 6406 * (u - 128) - 13320 * (v - 128)) >> 14;
        b = (yc + 33062 * (u - 128)) >> 14;
    } else {
        const float yy = 1.164f * float(y - 16);
        r = int(yy + 1.596f * float(v - 128));
        g = int(yy - 0.391f * float(u - 128) - 0.813f * float(v - 128));
        b = int(yy + 2.018f * float(u - 128));
    }
    return 0xFF000000u | clamp(r) << 16 | clamp(g) << 8 | clamp(b);
}

}  // namespace NimbalTest
