#include "NmMemImg.h"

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

}  // namespace Nimbal
