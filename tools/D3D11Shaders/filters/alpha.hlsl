// Alpha conversions: MODE 0 multiplies the colour by alpha x 255 / 256 (a shift on the CPU),
// MODE 1 divides it by alpha (0 where alpha is 0): the premultiplied twins' shared step.
#include "Filter.hlsli"

float4 main(FilterInput input) : SV_TARGET
{
    float4 s = Sample0(input.Uv0);
#if MODE == 0
    s.rgb *= s.a * 0.99609375;
#else
    s = Unpremul(s);
#endif
    return Out(s);
}
