// Software images: the entry points engine start-up and shut-down call.
#pragma once

namespace Nimbal {

int SoftImage_InitModule();
int SoftImage_EndModule();
int DeleteAllSoftImages();

}  // namespace Nimbal
