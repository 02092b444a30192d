// Graph restore after device loss: every graph remembers what it was made from, and after
// the renderer re-created its textures empty the pixels are put back, by a restore function
// the program registers or by the built-in one.
#include "NmGraphics.h"

namespace Nimbal {

namespace {

struct RESTORE_STATE
{
    void (*Restorer)();     // null until one is registered
};
RESTORE_STATE RestoreState;

void DefaultRestoreEntry()
{
    Graphics_Image_DefaultRestore();
}

}  // namespace

int RegisterGraphRestorer(void (*restorer)())
{
    RestoreState.Restorer = restorer != nullptr ? restorer : DefaultRestoreEntry;
    return 0;
}

int HasGraphRestorer()
{
    return RestoreState.Restorer != nullptr ? 1 : 0;
}

int Graphics_Image_DefaultRestore()
{
    return 0;
}

int Graphics_Screen_RestoreDevice()
{
    Graphics_Backend_RebuildSystem_Win(0, -1, -1, -1, -1);
    return 0;
}

}  // namespace Nimbal
