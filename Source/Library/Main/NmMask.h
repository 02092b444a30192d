// Masks: the calls the window code makes. Until masks are built there is no mask screen.
#pragma once

namespace Nimbal {

int EnableMaskScreen(int flag);
int IsMaskScreenInUse();
// Frees the mask buffers and surfaces before the graphics device goes.
int Mask_ReleaseSurfaces();
int Mask_InitModule();
int Mask_EndModule();

}  // namespace Nimbal
