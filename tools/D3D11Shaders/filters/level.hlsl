// Level: each channel's place in c0.x .. c0.x + 1 / c0.y as one of 256 steps, through the
// gamma curve of the 256 x 1 graph of the second texture, onto c0.z .. c0.w.
#include "Filter.hlsli"

float Curve(float step)
{
    return Second.Sample(SecondSampler, float2((step + 0.5) / 256.0, 0.5)).r;
}

float4 main(FilterInput input) : SV_TARGET
{
    float4 s = Unpremul(Sample0(input.Uv0));
    float3 steps = floor(clamp((s.rgb - c[0].x) * c[0].y * 256.0, 0.0, 255.0));
    float3 curved = float3(Curve(steps.r), Curve(steps.g), Curve(steps.b));
    s.rgb = curved * (c[0].w - c[0].z) + c[0].z;
    return Out(Premul(s));
}
