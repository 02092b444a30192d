// Movie playback: the entry points engine start-up, shut-down and activation call.
#pragma once

namespace Nimbal {

int Movie_Initialize();
int Movie_Terminate();
int Movie_PauseAll();
int Movie_ResumeAll();

}  // namespace Nimbal
