// Image blends of kind FUNC: the base is the pass source, the blend image the second texture,
// c0.x the ratio. Kinds 0-13 move the base colour toward f(base, blend) by ratio x blend alpha
// and keep the base alpha; 14 and 15 composite both with their alphas, 16 multiplies the base
// alpha only, 34 lays the blend over by its alpha and that over the base by the ratio.
#include "Filter.hlsli"

float4 main(FilterInput input) : SV_TARGET
{
    float4 base = Unpremul(Sample0(input.Uv0));
    float4 blend = Unpremul(Second.Sample(SecondSampler, input.Uv1));
    float3 s = base.rgb, b = blend.rgb, f = s;
    float weight = c[0].x * blend.a;
#if FUNC == 0
    f = b;
#elif FUNC == 2
    f = s * b;
#elif FUNC == 3
    f = max(s - b, 0.0);
#elif FUNC == 4
    f = saturate(s + b);
#elif FUNC == 5
    f = 1.0 - (1.0 - s) * (1.0 - b);
#elif FUNC == 6 || FUNC == 12
    // Multiply below the middle of the deciding image (base for overlay, blend for hard
    // light), screen above it.
    float3 multiply = 2.0 * s * b;
    float3 screen = saturate((s + b) * 2.0 - 1.0 - multiply);
#if FUNC == 6
    f = s >= 0.5 ? screen : multiply;
#else
    f = b >= 0.5 ? screen : multiply;
#endif
#elif FUNC == 7
    // b = 1 gives 1 even over a black base.
    f = saturate((s + 0.00024414) / max(1.0 - b, 0.00024414) * 1.00392157);
#elif FUNC == 8
    f = saturate((s - 1.0) / (b + 0.00392157) * 1.00392157 + 1.0);
#elif FUNC == 9
    f = min(s, b);
#elif FUNC == 10
    f = max(s, b);
#elif FUNC == 11
    // s to the power 0.5 / b from the middle up, 2 (1 - b) below it.
    f = pow(s, b >= 0.5 ? 0.50000001 / b : 2.0 * (1.0 - b));
#elif FUNC == 13
    f = saturate(s + b - 2.0 * s * b);
#endif
#if FUNC <= 13
    base.rgb = lerp(s, f, weight);
#elif FUNC == 14 || FUNC == 15
    // t as the CPU takes it, in whole levels: floor(floor(ratio x 256) x blend alpha / 256).
    // The base keeps 1 - t x 255 / 256 of itself (the CPU weighs the blend in 256ths against
    // alphas in 255ths); the combined alpha a = base alpha x that + t, which the added kind
    // cuts to whole levels and divides by as cut, so that colour times alpha keeps the sum.
    float t = floor(floor(c[0].x * 256.0) * (blend.a * 255.0 + 0.001) / 256.0) / 255.0;
    float kept = base.a * (1.0 - t * 0.99609375);
    float a = kept + t;
    float divisor = a;
#if FUNC == 15
    a = floor(a * 255.0 + 0.001) / 255.0;
    divisor = a;
#endif
#if FUNC == 14
    float3 mixed = s * kept;
#else
    float3 mixed = s * base.a;
#endif
    mixed = saturate((b * t + mixed) / max(divisor, 0.00024414));
    base.rgb = a > 0.00024414 ? mixed : float3(0.0, 0.0, 0.0);
    base.a = a;
#elif FUNC == 16
    base.a = lerp(base.a, blend.a * base.a, c[0].x);
#elif FUNC == 34
    base.rgb = lerp(s, lerp(s, b, blend.a), c[0].x);
#endif
    return Out(Premul(base));
}
