// The Direct3D 11 renderer under test: the engine started on it through the public choice,
// and read-backs of any texture the device holds through a staging copy.
#pragma once

#include <d3d11.h>

#include <cstdint>
#include <vector>

namespace NimbalTest {

// Starts the engine in a window on Direct3D 11, chosen with SelectDirect3DVersion(3); with a
// screen size of 0 none is set (the game's way), else that size. 0 when Direct3D 11 is the
// active renderer, -1 otherwise (the engine may still run on another renderer).
int StartEngineWithDirect3D11(int width = 640, int height = 480);
void StopEngineWithDirect3D11();

// The pixels of one mip level and array slice of a texture, 0xAARRGGBB row by row (8-bit
// RGBA or BGRA formats); empty when the copy cannot be made. Multisampled textures are
// resolved first.
std::vector<uint32_t> ReadTexture11(ID3D11Texture2D *texture, int mip = 0, int slice = 0, int *width = nullptr,
                                    int *height = nullptr);
// The blocks of one mip level and array slice of a block-compressed texture of blockBytes a
// block, block row by block row; empty when the copy cannot be made.
std::vector<uint8_t> ReadTextureBlocks11(ID3D11Texture2D *texture, int mip, int slice, int blockBytes);
// What the screen shows: PresentScreen, with the main swap chain's back buffer read as it is
// presented, 0x00RRGGBB row by row; empty when the present failed.
std::vector<uint32_t> PresentAndReadScreen11(int *width = nullptr, int *height = nullptr);

}  // namespace NimbalTest
