// Bicubic scale, Keys' cubic with a = -0.5, point samples of a 4 x 4 block. Coordinate pairs
// 0-3 are column -1 and 4-7 column 0 of rows -1 to 2; c0.z (two texels) reaches columns 1 and
// 2; c0.xy the texture size. Each axis has one cubic per tap in the fraction f.
#include "Filter.hlsli"

float4 Keys(float f)
{
    return ((float4(-0.5, 1.5, -1.5, 0.5) * f + float4(1.0, -2.5, 2.0, -0.5)) * f + float4(-0.5, 0.0, 0.5, 0.0)) * f +
           float4(0.0, 1.0, 0.0, 0.0);
}

float4 main(FilterInput8 input) : SV_TARGET
{
    float4 wx = Keys(frac(input.Uv[4].x * c[0].x));
    float4 wy = Keys(frac(input.Uv[1].y * c[0].y));
    float2 step = float2(c[0].z, 0.0);
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    [unroll] for (int j = 0; j < 4; j++) {
        float4 row = Sample0(input.Uv[j]) * wx.x + Sample0(input.Uv[4 + j]) * wx.y +
                     Sample0(input.Uv[j] + step) * wx.z + Sample0(input.Uv[4 + j] + step) * wx.w;
        sum += row * wy[j];
    }
    return Out(sum);
}
