// Samples clamped to the studio range (luma 16-235, chroma 16-240), as the movie plane path
// shows them: it spreads that range over 8 bits, so a sample outside it shows as the range's
// end. The CPU image of a Theora stock so clamped is what that path draws, within rounding,
// which the largest channel difference of the two pictures measures.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// The largest difference of red, green or blue over the top-left width x height of two
// pictures of 0x00RRGGBB pixels whose rows are aPitch and bPitch pixels apart.
inline int WorstChannel(const uint32_t *a, int aPitch, const uint32_t *b, int bPitch, int width, int height)
{
    int worst = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int shift : {0, 8, 16})
                worst = std::max(worst, std::abs(int(a[size_t(y) * size_t(aPitch) + size_t(x)] >> shift & 0xFF) -
                                                 int(b[size_t(y) * size_t(bPitch) + size_t(x)] >> shift & 0xFF)));
    return worst;
}

}  // namespace NimbalTest
