// The mask screen: one byte per pixel of the draw target saying where drawing may land, and
// the brackets around every draw that make it so. While masking is effective, drawing goes
// into a copy of the target (the mask image, or the renderer's mask surface) and each draw's
// rectangle is copied back into the real target only where the mask byte allows it: byte 0
// lets drawing through, any other value keeps the target (the reverse flag swaps the two).
//
// Nothing in the engine creates a mask screen yet, so masking stays off; every operation
// works once Created is set and MaskBuffer holds the bytes.
#pragma once

#include "NmHandle.h"
#include "NmMemImg.h"

#include <windows.h>

#include <cstdint>

namespace Nimbal {

constexpr int kMaskMaxHandles = 32768;

struct MASK_SCREEN_STATE
{
    int Initialized;
    int MaskWidth, MaskHeight;      // only grows until the mask screen is destroyed or released
    uint8_t *MaskBuffer;            // MaskPitch x MaskHeight bytes
    int MaskPitch;                  // MaskWidth rounded up to a multiple of 4
    int MaskGraph;                  // a graph whose channel is the mask on the device; 0 none
    int MaskChannel;                // 0 alpha, 1 red, 2 green, 3 blue
    int Reverse;                    // 1: a nonzero byte lets drawing through
    int DeferredFinishPending;      // a bracket opened by the model renderer waits for its finish
    int Created;
    int UseRequested;               // the last flag given to EnableMaskScreen (1 by default)
    int Effective;                  // UseRequested and Created: drawing goes through the mask
    int NestCount;                  // open draw brackets
    int MaskImageValid;
    MEMIMG MaskImage;               // software rendering's copy of the target
    // When set, EnableMaskScreen applies the draw area again. The engine never sets it.
    int ReapplyDrawArea;
};
extern MASK_SCREEN_STATE MaskScreenState;

// The data of a Mask handle: a mask buffer of its own.
struct MASK_DATA
{
    HANDLE_HEADER Header;
    uint8_t *Buffer;
};

int Mask_InitModule();
int Mask_EndModule();
int Mask_DeleteAllHandles();
int Mask_FreeHandleData(HANDLE_HEADER *data);
int DestroyMaskScreen();

// The flag last given to EnableMaskScreen, not whether masking is effective.
int IsMaskScreenInUse();
// -1 while the module is not started or no mask buffer exists.
int EnableMaskScreen(int use);

// Creates the mask screen, or grows it to at least width x height; nothing with proceed 0.
// Growth keeps every mask byte in place and zeroes the new area; a growth that fails leaves
// the previous mask screen as it was. -1 for a size below 1 or a failure.
int Mask_SetupScreen(int proceed, int width, int height);
// Bytes per mask row for a width.
int Mask_PitchForWidth(int width);

// The bracket around a draw touching rect. Brackets nest; only the outermost acts.
int Mask_PrepareDraw(const RECT *rect);
int Mask_FinishDraw(const RECT *rect);
// Closes the bracket the model renderer left open, over the whole draw area. Called before
// the target is cleared or presented, the draw area changes, a bracket opens or the mask use
// changes.
void Mask_FinishDeferredDraw();

// Device loss: the device's mask objects and the mask image go, the mask bytes stay.
int Mask_ReleaseSurfaces();
// After a device reset: the mask screen again at the draw target's size, the bytes uploaded.
int Mask_RestoreSurfaces();

}  // namespace Nimbal
