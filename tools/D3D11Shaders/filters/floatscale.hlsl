// Float colour scale: each channel times c0 plus c1, for the float graphs it is made for.
#include "Filter.hlsli"

float4 main(FilterInput input) : SV_TARGET
{
    return Sample0(input.Uv0) * c[0] + c[1];
}
