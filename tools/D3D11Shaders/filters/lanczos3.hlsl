// Lanczos-3 scale, point samples of a 6 x 6 block: coordinate pair j is column 0 of row j - 2,
// c0.z one texel across, c0.xy the texture size. The weight of the tap at distance d is
// sinc(d) sinc(d / 3); the common factor of its sines is left out, as the weights of each
// axis are divided by their sum, and the fraction is kept off 0 and 1 so that no d is 0.
#include "Filter.hlsli"

// The weights of the taps at columns (or rows) -2 to 3 for the fraction f, summing to 1: four
// in the first result, two in the second.
float4 Weights(float f, out float2 last)
{
    f = f * 0.9998 + 0.0001;
    float4 d = float4(-2.0, -1.0, 0.0, 1.0) - f;
    float2 e = float2(2.0, 3.0) - f;
    float4 w = sin(d * 1.0471976) / (d * d) * float4(1.0, -1.0, 1.0, -1.0);
    last = sin(e * 1.0471976) / (e * e) * float2(1.0, -1.0);
    float sum = dot(w, float4(1.0, 1.0, 1.0, 1.0)) + last.x + last.y;
    last /= sum;
    return w / sum;
}

float4 Row(float2 uv, float4 w, float2 last)
{
    float step = c[0].z;
    return Sample0(uv + float2(-2.0 * step, 0.0)) * w.x + Sample0(uv + float2(-step, 0.0)) * w.y + Sample0(uv) * w.z +
           Sample0(uv + float2(step, 0.0)) * w.w + Sample0(uv + float2(2.0 * step, 0.0)) * last.x +
           Sample0(uv + float2(3.0 * step, 0.0)) * last.y;
}

float4 main(FilterInput8 input) : SV_TARGET
{
    float2 lastX, lastY;
    float4 wx = Weights(frac(input.Uv[0].x * c[0].x), lastX);
    float4 wy = Weights(frac(input.Uv[2].y * c[0].y), lastY);
    return Out(Row(input.Uv[0], wx, lastX) * wy.x + Row(input.Uv[1], wx, lastX) * wy.y +
               Row(input.Uv[2], wx, lastX) * wy.z + Row(input.Uv[3], wx, lastX) * wy.w +
               Row(input.Uv[4], wx, lastX) * lastY.x + Row(input.Uv[5], wx, lastX) * lastY.y);
}
