// Samples clamped to the studio range (luma 16-235, chroma 16-240), as the movie plane path
// shows them: it spreads that range over 8 bits, so a sample outside it shows as the range's
// end. The CPU image of a Theora stock so clamped is what that path draws, within rounding.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "NmBaseImage.h"
#include "NmUseCLibOggTheora.h"

namespace NimbalTest {

// In place, rows of rowBytes bytes pitch apart.
inline void ClampToStudioRange(uint8_t *samples, int pitch, int rowBytes, int rows, bool luma)
{
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < rowBytes; x++) {
            uint8_t &v = samples[size_t(y) * size_t(pitch) + size_t(x)];
            v = std::clamp<uint8_t>(v, 16, luma ? 235 : 240);
        }
}

inline Nimbal::BASEIMG StudioClampedImage(const Nimbal::THEORA_FRAME_STOCK &stock)
{
    std::vector<uint8_t> y(stock.YPlane, stock.YPlane + size_t(stock.YPitch) * size_t(stock.YHeight));
    std::vector<uint8_t> uv(stock.UVPlane, stock.UVPlane + size_t(stock.UVPitch) * size_t(stock.UVHeight));
    ClampToStudioRange(y.data(), stock.YPitch, stock.YPitch, stock.YHeight, true);
    ClampToStudioRange(uv.data(), stock.UVPitch, stock.UVPitch, stock.UVHeight, false);
    Nimbal::THEORA_FRAME_STOCK clamped = stock;
    clamped.YPlane = y.data();
    clamped.UVPlane = uv.data();
    Nimbal::BASEIMG image;
    EXPECT_EQ(Nimbal::AllocBaseImageX8R8G8B8(stock.YWidth, stock.YHeight, &image), 0);
    EXPECT_EQ(Nimbal::TheoraMovie_ConvertStock(&clamped, &image), 0);
    return image;
}

}  // namespace NimbalTest
