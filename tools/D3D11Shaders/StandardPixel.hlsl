// The fixed-function compatible pixel shaders of 2D drawing.
//   SECTION  0 untextured; 1 one texture; 2, 3, 4 a blend texture of type 0, 1, 2
//   VARIANT  the blend row's colour path (0-6): 1 fades to white where transparent (the
//            multiplying rows), 2 and 5 invert, 3 and 6 brighten four times, 4 to 6 multiply
//            the colour by the vertex alpha
//   RGB      1: only the texture's alpha counts, its colour is white (textured only)
//   VALPHA   1: the image's alpha does not count (textured only): one texture takes the vertex
//            alpha alone, a wipe the gate times the vertex alpha; a cross-fade and a cut,
//            which are made of the image's alpha, take it whatever
//   ATEST    1: the alpha test of the draw settings' comparison; 0: the greater test alone,
//            whose reference is below 0 while no test is wanted
// A graph of one or two channels shows full for those it lacks, whatever its texture holds
// there. The added colour comes last.
#include "Common.hlsli"

#if SECTION > 0
Texture2D DrawTexture : register(t0);
SamplerState DrawSampler : register(s0);
#endif
#if SECTION > 1
Texture2D BlendTexture : register(t1);
SamplerState BlendSampler : register(s1);
#endif

float4 main(StandardPixelInput input) : SV_TARGET
{
    float4 color;
#if SECTION == 0
    color = input.Diffuse;
#if VARIANT == 2 || VARIANT == 5
    color.rgb = 1.0 - color.rgb;
#elif VARIANT == 3 || VARIANT == 6
    color.rgb = saturate(color.rgb * 4.0);
#endif
#else
#if SECTION == 1
    float4 texel = DrawTexture.Sample(DrawSampler, input.Uv0);
#else
    // With a blend texture the vertices carry its coordinates first and the image's second.
    float4 texel = DrawTexture.Sample(DrawSampler, input.Uv1);
    float4 blend = BlendTexture.Sample(BlendSampler, input.Uv0);
#endif
    texel = FillChannels(texel);
#if SECTION == 2
    // Cross-fade from the image towards the blend texture by the factor's alpha.
    texel = lerp(texel, blend, FactorColor.a);
#elif SECTION == 3
    // Wipe: the blend texture's alpha moved by t and steepened by s gates the image, whose
    // own alpha counts only where it is blended.
    float gate = saturate(saturate(blend.a + FactorColor.a) * FactorColor.b);
#if VALPHA
    texel.a = gate;
#else
    texel.a *= gate;
#endif
#elif SECTION == 4
    texel.a *= blend.a;
#endif
#if RGB
    texel.rgb = float3(1.0, 1.0, 1.0);
#endif
#if VARIANT == 2 || VARIANT == 5
    texel.rgb = 1.0 - texel.rgb;
#endif
    color.rgb = texel.rgb * input.Diffuse.rgb;
#if VARIANT == 3 || VARIANT == 6
    color.rgb = saturate(color.rgb * 4.0);
#endif
#if VALPHA && SECTION == 1
    color.a = input.Diffuse.a;
#else
    color.a = texel.a * input.Diffuse.a;
#endif
#endif
#if VARIANT == 1
    color.rgb = lerp(float3(1.0, 1.0, 1.0), color.rgb, color.a);
#elif VARIANT >= 4
    // The premultiplying rows scale by the draw's own alpha: a texture drawn with them
    // already carries its alpha in its colour.
    color.rgb *= input.Diffuse.a;
#endif
#if ATEST
    AlphaTest(color.a);
#else
    if (color.a <= AlphaRef)
        discard;
#endif
    color.rgb += AddColor.rgb;
    return color;
}
