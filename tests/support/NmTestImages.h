// Pictures for tests: small PNG files made from pixels given in the test.
#pragma once

#include <cstdint>
#include <vector>

namespace NimbalTest {

// An 8-bit RGBA PNG of width x height pixels given as 0xAARRGGBB, row by row.
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint32_t> &argb);

}  // namespace NimbalTest
