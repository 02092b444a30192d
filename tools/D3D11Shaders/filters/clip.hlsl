// Brightness clip: pixels whose luma (c1 weights) lies below (GREATER 0) or above (GREATER 1)
// the value of c0 take the fill colour of c2 (FILL 1) or are not written (FILL 0); the others
// pass through as they are.
#include "Filter.hlsli"

float4 main(FilterInput input) : SV_TARGET
{
    float4 s = Sample0(input.Uv0);
    float y = dot(Unpremul(s).rgb, c[1].rgb);
#if GREATER
    bool clipped = y > c[0].x;
#else
    bool clipped = y < c[0].x;
#endif
#if FILL
    if (clipped)
        s = Premul(c[2]);
#else
    if (clipped)
        discard;
#endif
    return Out(s);
}
