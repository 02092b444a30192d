// Software images: the entry points engine start-up and shut-down call, and the colour
// formats of the software screen.
#pragma once

namespace Nimbal {

struct COLORFORMAT;

int SoftImage_InitModule();
int SoftImage_EndModule();
int DeleteAllSoftImages();
// The static format of a colour type (0 R5G6B5, 1 X8R8G8B8), built on first use; null for a
// type it does not know.
const COLORFORMAT *MemImg_GetColorFormat(int colorType, int alphaFlag, int paletteFlag);

}  // namespace Nimbal
