// Soft-image handles: engine handles whose data is one CPU image in system memory, apart from
// any graphics device. The type is registered with the engine and its handles are deleted at
// a screen-mode change and at shut-down.
#pragma once

#include "NmBaseImage.h"
#include "NmHandle.h"

namespace Nimbal {

struct SOFTIMAGE_DATA
{
    HANDLE_HEADER Header;
    BASEIMG Image;              // owned by the handle
};

constexpr int kSoftImageMaxHandles = 8192;

// -1 when already started.
int SoftImage_InitModule();
// -1 when not started; deletes the handles left.
int SoftImage_EndModule();
// The delete callback: frees the handle's image.
int SoftImage_FreeHandleData(HANDLE_HEADER *data);
int DeleteAllSoftImages();

}  // namespace Nimbal
