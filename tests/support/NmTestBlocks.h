// Block-compressed pictures for tests whose every texel is known exactly: each 4 x 4 block
// shows two opaque colours, both stored as the block's end points, so that no decoder rounds
// them (no interpolated colours, and channel values whose widening from 5 or 6 bits, or from
// 7 bits and a shared bit, every decoder does alike).
#pragma once

#include <cstdint>
#include <vector>

namespace NimbalTest {

// Pixel i of the block (row by row) shows Second where bit i of SecondAt is set, else First;
// both 0xAARRGGBB.
struct TwoColourBlock
{
    uint32_t First, Second;
    uint16_t SecondAt;
};

// A block of `kind` (COLORFORMAT_KIND_DXT1, _DXT3, _DXT5 or _BC7) drawn from a seed: two
// different colours the kind stores exactly, in the order its encoding needs.
TwoColourBlock MakeTwoColourBlock(int kind, uint32_t seed);

// 8 bytes a block for DXT1, 16 for the others.
int BlockBytes(int kind);

// Appends the block's bytes in `kind` (DXT1 to DXT5, BC7; all opaque, so DXT2 and DXT4 hold
// the bytes of DXT3 and DXT5); bits that do not change what it shows (DXT5's alpha indices,
// BC7's indices) still differ from block to block.
void AppendBlock(int kind, const TwoColourBlock &block, std::vector<uint8_t> *out);

inline uint32_t TexelOf(const TwoColourBlock &block, int x, int y)
{
    return block.SecondAt >> (y * 4 + x) & 1 ? block.Second : block.First;
}

}  // namespace NimbalTest
