// The mask screen on the Direct3D 11 device: the mask bytes in a one-channel texture, masked
// drawing redirected into a render-target texture of the mask's size, and each masked draw's
// rectangle composited onto the real target through the mask pixel shaders.
#pragma once

#include "NmGraphicsD3D11Target.h"

namespace Nimbal {

struct GRAPHICS_D3D11_MASK
{
    ID3D11Texture2D *ImageTexture;                 // the mask bytes
    ID3D11ShaderResourceView *ImageView;
    ID3D11Texture2D *ScreenTexture;                // what masked drawing lands in
    ID3D11ShaderResourceView *ScreenView;
    ID3D11RenderTargetView *ScreenTarget;
    // The previous objects while the mask grows (stage 0 to stage 2).
    ID3D11Texture2D *OldImageTexture;
    ID3D11ShaderResourceView *OldImageView;
    ID3D11Texture2D *OldScreenTexture;
    ID3D11ShaderResourceView *OldScreenView;
    ID3D11RenderTargetView *OldScreenTarget;
    // The real target, taken when a masked draw opens.
    ID3D11Texture2D *SavedTargetTexture;
    ID3D11RenderTargetView *SavedTarget;
};
extern GRAPHICS_D3D11_MASK D3D11Mask;

int Mask_Backend_CreateScreenStage0_D3D11();
// Makes what is missing at the mask size. A failure releases what it made, puts back what a
// stage 0 set aside and gives -1, so that the mask stays as it was.
int Mask_Backend_CreateScreenStage1_D3D11(int width, int height);
int Mask_Backend_CreateScreenStage2_D3D11(int oldWidth, int oldHeight);
int Mask_Backend_BeforeDraw_D3D11(const RECT *rect);
int Mask_Backend_AfterDraw_D3D11(const RECT *rect);
int Mask_Backend_SetMaskScreenOn_D3D11();
int Mask_Backend_ReleaseSurfaces_D3D11();

// Copies (0, 0)-(width, height) of the mask bytes, cut to the mask, into the mask texture.
int Mask_D3D11_UploadMaskBytes(int width, int height);

}  // namespace Nimbal
