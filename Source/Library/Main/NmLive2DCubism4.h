// Live2D glue: the entry points engine start-up and shut-down call.
#pragma once

namespace Nimbal {

int Cubism_Initialize();
int Cubism_Terminate();
int Cubism_DeleteAllModels();

}  // namespace Nimbal
