// Gradient map: the luma as the CPU weighs it, as one of 256 steps, picks a pixel of the
// gradient's first row (second texture): column floor(step x c1.x), u = (column + 0.5) x c1.y,
// v = c1.z. REVERSE 1 counts the steps from the other end.
#include "Filter.hlsli"

float4 main(FilterInput input) : SV_TARGET
{
    float4 s = Unpremul(Sample0(input.Uv0));
    float step = floor(dot(s.rgb, float3(76.201172, 149.66309, 29.011230)));
#if REVERSE
    step = 255.0 - step;
#endif
    float column = floor(step * c[1].x);
    float4 g = Second.Sample(SecondSampler, float2((column + 0.5) * c[1].y, c[1].z));
    return Out(Premul(g));
}
