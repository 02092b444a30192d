// Where the camera puts a point, as a value: the world/screen conversions of the engine for
// tests that compare positions.
#pragma once

#include "Nimbal.h"

namespace NimbalTest {

inline Nimbal::VEC3D ToScreen(Nimbal::VEC3D world)
{
    Nimbal::VEC3D out;
    Nimbal::ConvertWorldToScreenPosDouble(&out, world);
    return out;
}

inline Nimbal::VEC3D ToWorld(Nimbal::VEC3D screen)
{
    Nimbal::VEC3D out;
    Nimbal::ConvertScreenToWorldPosDouble(&out, screen);
    return out;
}

}  // namespace NimbalTest
