// The mask composite. CHANNEL picks a mask graph's channel (0 alpha, 1 red, 2 green, 3 blue):
// the mask screen's colour (texture 0) with, as alpha for the blending, one minus the channel
// (texture 1), or the channel itself when REVERSE is 1. CHANNEL -1 is the mask image, whose
// one channel is red and which is drawn with the plain copy: a byte of 0 lets the mask
// screen's pixel through and any other keeps the target (REVERSE swaps the two), as the
// other renderers test it.
#include "Common.hlsli"

Texture2D Screen : register(t0);
SamplerState ScreenSampler : register(s0);
Texture2D MaskTexture : register(t1);
SamplerState MaskSampler : register(s1);

float4 main(CopyPixelInput input) : SV_TARGET
{
    float4 color = Screen.Sample(ScreenSampler, input.Uv0);
    float4 mask = MaskTexture.Sample(MaskSampler, input.Uv1);
#if CHANNEL == 0
    float m = mask.a;
#elif CHANNEL == 2
    float m = mask.g;
#elif CHANNEL == 3
    float m = mask.b;
#else
    float m = mask.r;
#endif
#if CHANNEL == -1
#if REVERSE
    if (m == 0.0)
        discard;
#else
    if (m != 0.0)
        discard;
#endif
#elif REVERSE
    color.a = m;
#else
    color.a = 1.0 - m;
#endif
    return color;
}
