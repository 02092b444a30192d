// Gaussian blur, one direction: the centre by weight 0 and TAPS-1 pairs of linear samples,
// each halfway between two texels, so that one sample carries two texels at half weight.
// c0-c3 hold the 16 weights, c4-c11 the offsets of the pairs in texture units.
#include "Filter.hlsli"

float4 main(FilterInput input) : SV_TARGET
{
    float4 sum = Sample0(input.Uv0) * c[0].x;
    [unroll] for (int k = 1; k < TAPS; k++) {
        float2 offset = Pair(4, k);
        sum += (Sample0(input.Uv0 + offset) + Sample0(input.Uv0 - offset)) * c[k / 4][k % 4];
    }
    return Out(sum);
}
