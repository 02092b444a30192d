#include "common.hlsli"
Texture2D Source : register(t0);
SamplerState Point : register(s0);
float4 main(float4 position : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET
{
    float4 sum = 0;
    for (int i = 0; i < Count; i++)
        sum += Source.Sample(Point, uv + float2(i, 0) * 0.01) * Weight[i].x;
#if CUT
    if (sum.a < 0.5)
        discard;
#endif
    return sum.a > 0.9 ? sum : float4(sum.rgb, 1.0);
}
