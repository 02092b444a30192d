// Soft-image handles: the handle type's registration, per-handle release and teardown.
#include "NmSoftImage.h"

namespace Nimbal {

namespace {

// Guards the module's start and end: a second start, or an end without a start, returns -1 and
// leaves the registered handle type as it is.
bool SoftImageStarted = false;

// The create callback: a new handle's data needs no setup of its own, so it always reports success
// with 0.
int CreateHandleData(HANDLE_HEADER *)
{
    return 0;
}

}  // namespace

int SoftImage_InitModule()
{
    if (SoftImageStarted)
        return -1;
    // The type allows up to kSoftImageMaxHandles handles, each with a SOFTIMAGE_DATA record;
    // SoftImage_FreeHandleData runs for each handle that is deleted.
    Handle_RegisterType(HANDLE_TYPE_SOFTIMAGE, int(sizeof(SOFTIMAGE_DATA)), kSoftImageMaxHandles, CreateHandleData,
                        SoftImage_FreeHandleData, nullptr, L"SoftImage");
    SoftImageStarted = true;
    return 0;
}

int SoftImage_EndModule()
{
    if (!SoftImageStarted)
        return -1;
    SoftImageStarted = false;
    Handle_UnregisterType(HANDLE_TYPE_SOFTIMAGE);
    return 0;
}

int SoftImage_FreeHandleData(HANDLE_HEADER *data)
{
    FreeBaseImage(&reinterpret_cast<SOFTIMAGE_DATA *>(data)->Image);
    return 0;
}

int DeleteAllSoftImages()
{
    return Handle_DeleteAll(HANDLE_TYPE_SOFTIMAGE, nullptr);
}

}  // namespace Nimbal
