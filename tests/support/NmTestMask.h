// A mask screen as a program would make one, for the picture tests on any renderer: the screen
// set up at a size, marked created, its bytes written and sent to the device as a restore sends
// them, masking switched on; and everything put back afterwards.
#pragma once

#include "NmGraphicsBackend.h"
#include "NmMask.h"

#include <cstdint>
#include <functional>

namespace NimbalTest {

using MaskBytes = std::function<uint8_t(int x, int y)>;

inline int MakeMaskScreen(const MaskBytes &bytes, int reverse, int width, int height)
{
    using namespace Nimbal;
    if (Mask_SetupScreen(1, width, height) != 0)
        return -1;
    MASK_SCREEN_STATE &m = MaskScreenState;
    m.Created = 1;
    m.Reverse = reverse;
    for (int y = 0; y < m.MaskHeight; y++)
        for (int x = 0; x < m.MaskWidth; x++)
            m.MaskBuffer[y * m.MaskPitch + x] = bytes(x, y);
    if (Mask_Backend_CreateScreenStage2_Win(m.MaskWidth, m.MaskHeight) != 0)
        return -1;
    return EnableMaskScreen(1);
}

inline void EndMaskScreen()
{
    using namespace Nimbal;
    EnableMaskScreen(0);
    DestroyMaskScreen();
    MASK_SCREEN_STATE &m = MaskScreenState;
    m.UseRequested = 1;
    m.Reverse = 0;
    m.MaskGraph = 0;
    m.MaskChannel = 0;
}

}  // namespace NimbalTest
