// Masks and image filters: the calls the window code and the graphics front end make. Until
// they are built there is no mask screen and no filter changes an image.
#pragma once

namespace Nimbal {

int EnableMaskScreen(int flag);
int IsMaskScreenInUse();
// Frees the mask buffers and surfaces before the graphics device goes.
int Mask_ReleaseSurfaces();
int Mask_InitModule();
int Mask_EndModule();

enum ImageFilterKind : int {
    IMAGE_FILTER_GAUSS = 1,
};
// Filters a graph or shadow map in place; pixelWidth and strength as the gauss filter takes them.
int ApplyImageFilter(int handle, int kind, int pixelWidth, int strength);

}  // namespace Nimbal
