// The software present's copy of the main screen image into the output window.
#pragma once

namespace Nimbal {

// What decides the copy: the main screen, the window's scale factors and the window layer's
// client size, and the full-screen fit rectangle.
struct SOFT_PRESENT_INPUT
{
    int Width, Height;                   // the main screen
    double ScaleX, ScaleY;
    int Toolbar;
    int RectWidth, RectHeight;           // the client area kept by the window layer
    int Emulate320x240;
    int Windowed;
    int FitLeft, FitTop, FitRight, FitBottom;
};

enum SOFT_PRESENT_KIND : int {
    SOFT_PRESENT_COPY = 1,               // SetDIBitsToDevice, unscaled
    SOFT_PRESENT_STRETCH = 2,            // StretchDIBits
};

struct SOFT_PRESENT_PLAN
{
    int Kind;
    int DestX, DestY, DestWidth, DestHeight;
    int SrcX, SrcY, SrcWidth, SrcHeight;
};

SOFT_PRESENT_PLAN Graphics_Software_PlanPresent(const SOFT_PRESENT_INPUT &in);

}  // namespace Nimbal
