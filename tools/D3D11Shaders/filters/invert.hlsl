// Invert: one minus each colour channel; alpha kept.
#include "Filter.hlsli"

float4 main(FilterInput input) : SV_TARGET
{
    float4 s = Unpremul(Sample0(input.Uv0));
    s.rgb = 1.0 - s.rgb;
    return Out(Premul(s));
}
