// Hue, saturation and brightness in one pass: the brightness of c0.z applied, the colour
// taken to hue, saturation and lightness, the hue moved by c0.x / 6 of the circle (MODE 0) or
// set to it (MODE 1), the saturation scaled by 1 + c0.y, and the colour made again.
#include "Filter.hlsli"

float4 main(FilterInput input) : SV_TARGET
{
    float4 s = Unpremul(Sample0(input.Uv0));
    float3 rgb = c[0].z > 0.0 ? saturate((1.0 - s.rgb) * c[0].z + s.rgb) : saturate(s.rgb * c[0].z + s.rgb);
    float high = max(max(rgb.r, rgb.g), rgb.b), low = min(min(rgb.r, rgb.g), rgb.b);
    float chroma = high - low, l = (high + low) * 0.5;
    // 0.5 and a hair: the CPU takes lightness in whole levels.
    float saturation = chroma / max(l >= 0.50392157 ? 2.0 - (high + low) : high + low, 0.00001);
#if MODE == 0
    float3 d = (high - rgb) / max(chroma, 0.00001);
    float h = rgb.r >= high ? d.b - d.g : rgb.g >= high ? d.r - d.b + 2.0 : d.g - d.r + 4.0;
    h = frac(h / 6.0 + c[0].x / 6.0);
#else
    float h = frac(c[0].x / 6.0);
#endif
    saturation = saturate(saturation * c[0].y + saturation);
    float3 hue = saturate(abs(h * 6.0 - float3(3.0, 2.0, 4.0)) * float3(1.0, -1.0, -1.0) + float3(-1.0, 2.0, 2.0));
    hue = (hue - 0.5) * saturation + 0.5;
    s.rgb = l >= 0.50392157 ? (1.0 - hue) * (2.0 * l - 1.0) + hue : hue * l * 2.0;
    return Out(Premul(s));
}
