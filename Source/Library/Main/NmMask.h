// Masks: the calls the window code and the graphics front end make. Until they are built
// there is no mask screen.
#pragma once

#include <windows.h>

namespace Nimbal {

struct MEMIMG;

int EnableMaskScreen(int flag);
int IsMaskScreenInUse();
// Frees the mask buffers and surfaces before the graphics device goes.
int Mask_ReleaseSurfaces();
// Makes them again once a new graphics device exists.
int Mask_RestoreSurfaces();
int Mask_InitModule();
int Mask_EndModule();
// Every draw is wrapped in these while the mask screen is on.
int Mask_PrepareDraw(const RECT *rect);
int Mask_FinishDraw(const RECT *rect);
// Re-creates the mask screen for a draw target of that size.
int Mask_SetupScreen(int flag, int width, int height);

// What the drawing calls read of the mask.
struct MASK_STATE
{
    int ScreenOn;                   // the mask screen is in use
    int ScreenExists;
    int FinishPending;              // a deferred finish over the draw area waits
    MEMIMG *ScreenImage;            // the mask screen's software image
};
extern MASK_STATE MaskState;

}  // namespace Nimbal
