// Models: the entry points engine start-up and shut-down call.
#pragma once

namespace Nimbal {

int NMD_Initialize();
int NMD_Terminate();

}  // namespace Nimbal
