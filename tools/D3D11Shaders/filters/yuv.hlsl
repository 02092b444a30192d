// YUV to RGB, full-range BT.601. CHROMA 1 reads U and V from the chroma graph (second texture)
// at the chroma texel under the source texel: column and row min(floor(uv x c0.xy), c1.xy), at
// its centre (c1.zw one texel), and takes Y, U and V through the channel selectors c2, c3 and
// c4: a 32-bit graph holds them in blue (Y, U) and green (V), a plane graph of one or two
// channels in red (Y, U) and green (V). CHROMA 0 reads Y from the blue of the source and U, V
// from its green and red. RIGHT 1 makes alpha the red converted from the right half: luma c0.z
// and chroma c0.w further on.
#include "Filter.hlsli"

float4 main(FilterInput input) : SV_TARGET
{
    float4 s = Sample0(input.Uv0);
#if CHROMA
    float2 uvPlace = (min(floor(input.Uv0 * c[0].xy), c[1].xy) + 0.5) * c[1].zw;
    float4 chroma = Second.Sample(SecondSampler, uvPlace);
    float2 uv = float2(dot(chroma, c[3]), dot(chroma, c[4])) - 0.50196078;
    s.b = dot(s, c[2]);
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
    float v = dot(Second.Sample(SecondSampler, uvPlace + float2(c[0].w, 0.0)), c[4]);
    right.b = dot(right, c[2]);
#else
    float v = right.r;
#endif
    result.a = saturate((v - 0.50196078) * 1.402 + right.b);
#else
    result.a = 1.0;
#endif
    return Out(result);
}
