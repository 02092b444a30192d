// Replacement: a pixel equal to the colour of c0 becomes the colour of c1; any other passes.
#include "Filter.hlsli"

float4 main(FilterInput input) : SV_TARGET
{
    float4 s = Sample0(input.Uv0);
    float4 d = Unpremul(s) - c[0];
    if (dot(d, d) < 0.0000038)
        s = Premul(c[1]);
    return Out(s);
}
