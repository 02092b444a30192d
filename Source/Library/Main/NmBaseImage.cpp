#include "NmBaseImage.h"

namespace Nimbal {

int BaseImage_Initialize()
{
    return 0;
}

int BaseImage_Terminate()
{
    return 0;
}

}  // namespace Nimbal
