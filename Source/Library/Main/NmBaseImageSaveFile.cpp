// The savers' output file: written beside the target under a name of its own, then put in the
// target's place whole, or removed.
#include "NmBaseImage_.h"

#include "NmFile.h"

namespace Nimbal {

SaverFile::SaverFile(const wchar_t *target)
    : Target(target), Handle_(target ? BaseImage_SaveFile_Open_Win(target, Temp, kPathUnits) : nullptr)
{
}

SaverFile::~SaverFile()
{
    Discard();
}

void SaverFile::Write(const void *data, uint64_t bytes)
{
    uint64_t written = 0;
    if (Ok && Handle_ && bytes && (File_Output_Write(Handle_, data, bytes, &written) < 0 || written != bytes))
        Ok = false;
}

int SaverFile::Commit()
{
    if (!Handle_)
        return -1;
    File_Output_Close(Handle_);
    Handle_ = nullptr;
    if (Ok && BaseImage_SaveFile_Replace_Win(Temp, Target) == 0)
        return 0;
    File_Remove(Temp);
    return -1;
}

void SaverFile::Discard()
{
    if (!Handle_)
        return;
    File_Output_Close(Handle_);
    Handle_ = nullptr;
    File_Remove(Temp);
}

}  // namespace Nimbal
