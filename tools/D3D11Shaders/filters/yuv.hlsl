// YUV to RGB, full-range BT.601: Y from the blue of the source. CHROMA 1 reads U (blue) and V
// (green) from the chroma graph (second texture) at the chroma texel under the source texel:
// column and row min(floor(uv x c0.xy), c1.xy), at its centre (c1.zw one texel); CHROMA
// 0 reads them from the green and red of the source pixel itself. RIGHT 1 makes alpha the red
// converted from the right half: luma c0.z and chroma c0.w further on.
#include "Filter.hlsli"

float4 main(FilterInput input) : SV_TARGET
{
    float4 s = Sample0(input.Uv0);
#if CHROMA
    float2 uvPlace = (min(floor(input.Uv0 * c[0].xy), c[1].xy) + 0.5) * c[1].zw;
    float4 chroma = Second.Sample(SecondSampler, uvPlace);
    float2 uv = chroma.bg - 0.50196078;
#else
    float2 uv = s.gr - 0.50196078;
#endif
    float4 result;
    result.b = saturate(uv.x * 1.772 + s.b);
    result.g = saturate(uv.y * -0.714136 + (uv.x * -0.344136 + s.b));
    result.r = saturate(uv.y * 1.402 + s.b);
#if RIGHT
    float4 right = Sample0(input.Uv0 + float2(c[0].z, 0.0));
#if CHROMA
    float v = Second.Sample(SecondSampler, uvPlace + float2(c[0].w, 0.0)).g;
#else
    float v = right.r;
#endif
    result.a = saturate((v - 0.50196078) * 1.402 + right.b);
#else
    result.a = 1.0;
#endif
    return Out(result);
}
