// The base-image module: its settings, start and end, and the multiply and divide tables that
// premultiplied alpha and the image filters share.
#include "NmBaseImage_.h"

namespace Nimbal {

BASEIMAGE_STATE BaseImageState;

uint8_t AlphaMulTable[256][256];
uint8_t AlphaDivTable[256][256];

namespace {

void BuildAlphaTables()
{
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            AlphaMulTable[a][b] = static_cast<uint8_t>(a * b / 255);
            const int q = b == 0 ? 0 : 255 * a / b;
            AlphaDivTable[a][b] = static_cast<uint8_t>(q > 255 ? 255 : q);
        }
    }
}

}  // namespace

int BaseImage_Initialize()
{
    if (BaseImageState.Initialized)
        return -1;
    BaseImage_Initialize_Win();
    BaseImage_BuildYuvTables();
    BuildAlphaTables();
    BaseImageState.Initialized = 1;
    return 0;
}

int BaseImage_Terminate()
{
    if (!BaseImageState.Initialized)
        return -1;
    BaseImage_Terminate_Win();
    BaseImageState.Initialized = 0;
    return 0;
}

}  // namespace Nimbal
