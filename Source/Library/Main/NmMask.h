// Masks: the calls the window code makes. Until masks are built there is no mask screen.
#pragma once

namespace Nimbal {

int EnableMaskScreen(int flag);
int IsMaskScreenInUse();

}  // namespace Nimbal
