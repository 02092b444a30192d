#include "NmMemImg.h"

#include "NmBaseImage.h"

namespace Nimbal {

int SoftImage_InitModule()
{
    return 0;
}

int SoftImage_EndModule()
{
    return 0;
}

int DeleteAllSoftImages()
{
    return 0;
}

// Only the two screen formats without alpha or palette exist so far.
const COLORFORMAT *MemImg_GetColorFormat(int colorType, int alphaFlag, int paletteFlag)
{
    if (alphaFlag || paletteFlag)
        return nullptr;
    static const COLORFORMAT formats[2] = {
        [] { COLORFORMAT f; InitColorFormatFromMasks(&f, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0); return f; }(),
        [] { COLORFORMAT f; InitColorFormatFromMasks(&f, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0); return f; }(),
    };
    return colorType == 0 || colorType == 1 ? &formats[colorType] : nullptr;
}

}  // namespace Nimbal
