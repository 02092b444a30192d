// The mask screen on the Direct3D 9 device: the mask bytes in the alpha of a texture, drawing
// redirected into a render-target texture of the same size, and each masked draw's rectangle
// composited onto the real target where the mask lets it through.
#pragma once

#include "NmGraphicsD3D9.h"

namespace Nimbal {

struct MASK_D3D9_STATE
{
    int TexWidth, TexHeight;                    // powers of two covering the mask screen
    IDirect3DTexture9 *MaskImageTexture;        // the mask bytes in its alpha
    IDirect3DTexture9 *MaskScreenTexture;       // what masked drawing lands in
    IDirect3DSurface9 *MaskScreenSurface;       // its level 0: the render target while masking
    // The previous objects and size while the mask screen grows.
    IDirect3DTexture9 *OldMaskImageTexture, *OldMaskScreenTexture;
    IDirect3DSurface9 *OldMaskScreenSurface;
    int OldTexWidth, OldTexHeight;
    IDirect3DSurface9 *RealTargetSurface;       // what the open bracket copied from and draws back onto
};
extern MASK_D3D9_STATE MaskD3D9State;

int Mask_Backend_CreateScreenStage0_D3D9();
// Makes what is missing. A failure after a stage 0 releases what it made and puts the
// previous objects back.
int Mask_Backend_CreateScreenStage1_D3D9(int width, int height);
int Mask_Backend_CreateScreenStage2_D3D9(int oldWidth, int oldHeight);
int Mask_Backend_BeforeDraw_D3D9(const RECT *rect);
int Mask_Backend_AfterDraw_D3D9(const RECT *rect);
int Mask_Backend_ReleaseSurfaces_D3D9();
int Mask_Backend_SetMaskScreenOn_D3D9();

// Copies a rectangle of the mask bytes into the mask texture, cut to the draw area, the mask
// screen and the texture. -1 when the texture cannot be locked.
int Mask_D3D9_UploadMaskBytes(RECT *rect);
// The same without the draw area: growth and restore upload what the mask screen holds.
int Mask_D3D9_UploadMaskBytesWhole(RECT *rect);
// Smallest power of two not below size (1 for sizes up to 1).
int Mask_D3D9_TextureSide(int size);
// Where a mask byte goes in a texel of the mask alpha format: the byte offset, -1 for none.
int Mask_D3D9_AlphaByteOffset(D3DFORMAT format, int *texelBytes);

}  // namespace Nimbal
