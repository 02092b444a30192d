// Brightness scale: the lightness L = (max + min) / 2 stretched to (L - c0.x) x c0.y, hue and
// saturation kept: each channel's distance from L scales by m(L') / m(L), m(L) = 1 - |2L - 1|.
// Both lightnesses are whole levels, truncated, as the CPU takes them: a steep scale would
// otherwise turn half a level into half the range.
#include "Filter.hlsli"

float4 main(FilterInput input) : SV_TARGET
{
    float4 s = Unpremul(Sample0(input.Uv0));
    float high = max(max(s.r, s.g), s.b), low = min(min(s.r, s.g), s.b);
    float l = floor((high + low) * 127.5 + 0.001) / 255.0;
    float scaled = saturate(floor((l - c[0].x) * 255.0 * c[0].y + 0.001) / 255.0);
    float ratio = (1.0 - abs(scaled * 2.0 - 1.0)) / max(1.0 - abs(l * 2.0 - 1.0), 0.00001);
    s.rgb = saturate((s.rgb - l) * ratio + scaled);
    return Out(Premul(s));
}
