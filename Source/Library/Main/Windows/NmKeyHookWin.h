// System-key hook: the library that holds back the system keys while the game window is active.
#pragma once

namespace Nimbal {

// File name of the library in the temporary folder.
extern const wchar_t *const kKeyHookFileName;

}  // namespace Nimbal
