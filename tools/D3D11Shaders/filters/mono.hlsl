// Mono: the luma (c0 weights) plus the tint offsets of c1 in every colour channel.
#include "Filter.hlsli"

float4 main(FilterInput input) : SV_TARGET
{
    float4 s = Sample0(input.Uv0);
    float y = dot(s.rgb, c[0].rgb);
    return Out(float4(saturate(y + c[1].rgb), s.a));
}
