#include "NmTestBlocks.h"

#include "NmBaseImage.h"

#include <utility>

namespace NimbalTest {

namespace {

// 5- and 6-bit values whose widening to 8 bits by repeating the top bits equals the rounded
// and the truncated v x 255 / (2^n - 1): decoders use all three.
constexpr uint8_t kFive[] = {0, 1, 2, 5, 6, 9, 10, 11, 14, 15, 18, 19, 23, 27, 31};
constexpr uint8_t kSix[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 21, 22, 23, 24,
                            25, 26, 27, 28, 29, 30, 31, 42, 43, 44, 45, 46, 47, 63};
constexpr uint32_t kFiveCount = sizeof kFive, kSixCount = sizeof kSix;

uint32_t Mix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    return x ^ x >> 16;
}

uint32_t Widen(uint32_t v, int bits)
{
    return v << (8 - bits) | v >> (2 * bits - 8);
}

// An opaque colour the kind stores exactly: 5:6:5 values from the lists above for DXT, odd
// 8-bit values (7 bits and a shared low bit of 1, which makes alpha 255) for BC7.
uint32_t ExactColour(int kind, uint32_t bits)
{
    if (kind == Nimbal::COLORFORMAT_KIND_BC7) {
        auto channel = [&](int shift) { return (bits >> shift & 0x7F) << 1 | 1; };
        return 0xFF000000u | channel(0) << 16 | channel(7) << 8 | channel(14);
    }
    const uint32_t r = kFive[bits % kFiveCount], g = kSix[bits / kFiveCount % kSixCount],
                   b = kFive[bits / (kFiveCount * kSixCount) % kFiveCount];
    return 0xFF000000u | Widen(r, 5) << 16 | Widen(g, 6) << 8 | Widen(b, 5);
}

uint16_t To565(uint32_t argb)
{
    return uint16_t((argb >> 19 & 0x1F) << 11 | (argb >> 10 & 0x3F) << 5 | (argb >> 3 & 0x1F));
}

void Append16(std::vector<uint8_t> *out, uint16_t v)
{
    out->push_back(uint8_t(v));
    out->push_back(uint8_t(v >> 8));
}

// End point 0 for clear bits of SecondAt, 1 for set ones: the two exact colours.
void AppendColourBlock(const TwoColourBlock &block, std::vector<uint8_t> *out)
{
    Append16(out, To565(block.First));
    Append16(out, To565(block.Second));
    for (int row = 0; row < 4; row++) {
        uint8_t indices = 0;
        for (int x = 0; x < 4; x++)
            indices |= uint8_t((block.SecondAt >> (row * 4 + x) & 1) << (2 * x));
        out->push_back(indices);
    }
}

// Mode 6 of BC7: one subset, 7-bit RGBA end points with a low bit each, 4-bit indices (3 for
// the first pixel, whose top bit is taken as 0). Index 15 weighs end point 1 fully.
void AppendBc7Block(const TwoColourBlock &block, std::vector<uint8_t> *out)
{
    uint8_t bytes[16] = {};
    int at = 0;
    auto put = [&](uint32_t value, int bits) {
        for (int i = 0; i < bits; i++, at++)
            bytes[at / 8] |= uint8_t((value >> i & 1) << (at % 8));
    };
    put(1u << 6, 7);
    for (int shift : {16, 8, 0}) {
        put(block.First >> (shift + 1) & 0x7F, 7);
        put(block.Second >> (shift + 1) & 0x7F, 7);
    }
    put(0x7F, 7);
    put(0x7F, 7);
    put(1, 1);
    put(1, 1);
    for (int i = 0; i < 16; i++)
        put(block.SecondAt >> i & 1 ? 15 : 0, i == 0 ? 3 : 4);
    out->insert(out->end(), bytes, bytes + 16);
}

}  // namespace

TwoColourBlock MakeTwoColourBlock(int kind, uint32_t seed)
{
    TwoColourBlock block;
    uint32_t bits = Mix(seed + 1);
    block.First = ExactColour(kind, bits);
    do {
        bits = Mix(bits);
        block.Second = ExactColour(kind, bits);
    } while (block.Second == block.First);
    block.SecondAt = uint16_t(Mix(bits));
    // DXT1 keeps four colours (none transparent) only while end point 0 is the larger 5:6:5
    // value; BC7's first pixel can only name end point 0.
    const bool swap = kind == Nimbal::COLORFORMAT_KIND_BC7 ? (block.SecondAt & 1) != 0
                                                          : To565(block.First) < To565(block.Second);
    if (swap) {
        std::swap(block.First, block.Second);
        block.SecondAt = uint16_t(~block.SecondAt);
    }
    return block;
}

int BlockBytes(int kind)
{
    return kind == Nimbal::COLORFORMAT_KIND_DXT1 ? 8 : 16;
}

void AppendBlock(int kind, const TwoColourBlock &block, std::vector<uint8_t> *out)
{
    // DXT2 and DXT4 store premultiplied colour in the layouts of DXT3 and DXT5: at alpha 255 the
    // same bytes.
    switch (kind) {
    case Nimbal::COLORFORMAT_KIND_DXT2:
    case Nimbal::COLORFORMAT_KIND_DXT3:
        // Explicit alpha: 4 bits of 15 for every pixel.
        out->insert(out->end(), 8, 0xFF);
        break;
    case Nimbal::COLORFORMAT_KIND_DXT4:
    case Nimbal::COLORFORMAT_KIND_DXT5: {
        // Both alpha end points 255; indices 0 and 1 only, which name them in either mode.
        out->insert(out->end(), 2, 0xFF);
        const uint16_t alphaBits = uint16_t(Mix(block.First ^ block.Second << 1));
        uint64_t indices = 0;
        for (int i = 0; i < 16; i++)
            indices |= uint64_t(alphaBits >> i & 1) << (3 * i);
        for (int i = 0; i < 6; i++)
            out->push_back(uint8_t(indices >> (8 * i)));
        break;
    }
    case Nimbal::COLORFORMAT_KIND_BC7:
        AppendBc7Block(block, out);
        return;
    default:
        break;
    }
    AppendColourBlock(block, out);
}

}  // namespace NimbalTest
