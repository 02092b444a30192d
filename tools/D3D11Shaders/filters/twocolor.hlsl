// Two colours: the high colour of c2 where the luma (c0 weights) reaches c0.w, else the low
// colour of c1.
#include "Filter.hlsli"

float4 main(FilterInput input) : SV_TARGET
{
    float4 s = Unpremul(Sample0(input.Uv0));
    float4 color = dot(s.rgb, c[0].rgb) >= c[0].w ? c[2] : c[1];
    return Out(Premul(color));
}
