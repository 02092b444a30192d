// Base images: the entry points engine start-up and shut-down call.
#pragma once

namespace Nimbal {

int BaseImage_Initialize();
int BaseImage_Terminate();

}  // namespace Nimbal
