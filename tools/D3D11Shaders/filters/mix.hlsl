// Channel mix. BASE 1: each output channel is the channel its selector in c0 (selector + 0.5;
// 0-3 the base's red, green, blue, alpha, 4-7 the blend image's) names, 0 for any other
// selector. BASE 0: red, green and blue are the base's channels SR, SG, SB and alpha is
// channel SA of the base (ALPHA_IMAGE 0) or of the blend image (ALPHA_IMAGE 1). Channels are
// copied as they are, so a premultiplied twin is its plain shader.
#include "Filter.hlsli"

float Select(float selector, float4 base, float4 blend)
{
    int index = int(floor(selector));
    float v = 0.0;
    [unroll] for (int k = 0; k < 4; k++) {
        v = index == k ? base[k] : v;
        v = index == k + 4 ? blend[k] : v;
    }
    return v;
}

float4 main(FilterInput input) : SV_TARGET
{
    float4 base = Sample0(input.Uv0);
    float4 blend = Second.Sample(SecondSampler, input.Uv1);
#if BASE
    return float4(Select(c[0].x, base, blend), Select(c[0].y, base, blend), Select(c[0].z, base, blend),
                  Select(c[0].w, base, blend));
#elif ALPHA_IMAGE
    return float4(base.SR, base.SG, base.SB, blend.SA);
#else
    return float4(base.SR, base.SG, base.SB, base.SA);
#endif
}
