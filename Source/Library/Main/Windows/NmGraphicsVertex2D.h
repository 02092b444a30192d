// The pre-transformed 2D vertices both hardware renderers draw: screen position with w 1, the
// colour in the device's byte order, and texture coordinates. Their layouts are what the
// renderers' vertex declarations and input layouts describe.
#pragma once

#include <cstdint>

namespace Nimbal {

struct VERTEX_NOTEX_2D
{
    float X, Y, Z, Rhw;
    uint32_t Diffuse;
};
static_assert(sizeof(VERTEX_NOTEX_2D) == 20);

struct VERTEX_TEX_2D
{
    float X, Y, Z, Rhw;
    uint32_t Diffuse;
    float U, V;
};
static_assert(sizeof(VERTEX_TEX_2D) == 28);

struct VERTEX_BLENDTEX_2D
{
    float X, Y, Z, Rhw;
    uint32_t Diffuse, Specular;
    float BlendU, BlendV;                   // coordinate set 0: the blend graph
    float U, V;                             // coordinate set 1: the image
};
static_assert(sizeof(VERTEX_BLENDTEX_2D) == 40);

}  // namespace Nimbal
