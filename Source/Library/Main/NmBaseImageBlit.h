// Inside the colour-matching blit: one call's arguments after preparation, and the table-driven
// fast conversions and the general conversion that its dispatcher chooses between.
#pragma once

#include "NmBaseImage_.h"

namespace Nimbal {

struct BLIT_CALL
{
    // First pixel of the rectangle in each buffer; the alpha image shares the source's
    // coordinates. Destination column i of a mirrored row is Width - 1 - i.
    uint8_t *Dst;
    int DstPitch;
    const COLORFORMAT *DstFormat;
    const uint8_t *Src;
    int SrcPitch;
    const COLORFORMAT *SrcFormat;
    const uint8_t *Alpha;
    int AlphaPitch;
    const COLORFORMAT *AlphaFormat;   // never null: an all-zero format stands in
    int DstX, DstY;                   // the destination point, for the 4-bit packing
    int Width, Height;
    bool Mirror;
    bool KeyToAlpha;                  // after preparation: only when nothing else gives alpha
    uint32_t TransparentColor;
    int DitherMode;
    bool ClearColor;
    bool AlphaFromRed;
    bool Skip;                        // skipTransparent, in force only without mirror
    bool RemapPalette;
    bool AlphaWanted;                 // the destination has alpha and something supplies it
    bool UseAlphaImage;               // the alpha image gives alpha to a source without its own
};

// Fills call from ConvertBlitPixelRect's arguments; -1 for an empty or missing rectangle.
int BaseImageBlit_Prepare(BLIT_CALL *call, void *dstPixels, int dstPitch, const COLORFORMAT *dstFormat,
                          const void *srcPixels, int srcPitch, const COLORFORMAT *srcFormat,
                          const void *alphaPixels, int alphaPitch, const COLORFORMAT *alphaFormat, POINT dstPoint,
                          const RECT *srcRect, int mirror, int keyToAlpha, uint32_t transparentColor,
                          int ditherMode, int clearColor, int alphaFromRed, int skipTransparent,
                          int remapPalette);

// The layout conversions (KeyToAlpha off) and the transparent-colour-to-alpha conversions
// (on) for common format pairs; 0 when the pair is listed and was converted, -1 otherwise.
// The caller has checked that no option but KeyToAlpha is set.
int BaseImageBlit_Fast(const BLIT_CALL &call);

// The per-pixel conversion between any two supported formats with every option. Returns 0.
int BaseImageBlit_General(const BLIT_CALL &call);

}  // namespace Nimbal
