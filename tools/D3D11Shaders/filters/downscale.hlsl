// Down-scale: the mean of SAMPLES linear samples, each the mean of a 2 x 2 block, at the
// offsets listed from c0 (two to a register) around the block's centre.
#include "Filter.hlsli"

float4 main(FilterInput input) : SV_TARGET
{
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    [unroll] for (int k = 0; k < SAMPLES; k++)
        sum += Sample0(input.Uv0 + Pair(0, k));
    return Out(sum / SAMPLES);
}
