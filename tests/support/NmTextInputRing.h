// What the text-input ring holds, taken out character by character.
#pragma once

#include <string>

#include "NmInputString.h"

namespace NimbalTest {

inline std::u16string TakeTextInputRing()
{
    std::u16string taken;
    uint16_t unit[2];
    for (int n; (n = Nimbal::InputString_TakeChar(unit, 1)) != 0;)
        taken.append(reinterpret_cast<const char16_t *>(unit), static_cast<size_t>(n));
    return taken;
}

}  // namespace NimbalTest
