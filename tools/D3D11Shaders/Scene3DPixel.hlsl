// The pixel shaders of standard 3D drawing.
//   FAMILY   0 per-pixel lighting of the light types LIGHT0 to LIGHT5, 1 the shadow-map pass,
//            2 unlit or lit per vertex, 3 lit per vertex with the light kinds KIND0 to KIND2
//            (shadow maps set: each light shaded apart)
//   SHADOW   1: shadow maps are set for drawing (family 0)
//   VARIANT  the blend row's colour path (0-6), as in 2D drawing
//   ATEST    1: the alpha test of the draw settings' comparison; 0: the greater test alone
// The draw texture modulates the lit colour (a graph of one or two channels full in the channels
// it lacks), the highlight is added after it, and fog blends the result towards the fog colour.
#include "Scene3D.hlsli"

Texture2D DrawTexture : register(t0);
SamplerState DrawSampler : register(s0);

void ApplyAlphaTest(float alpha)
{
#if ATEST
    AlphaTest(alpha);
#else
    if (alpha <= AlphaRef)
        discard;
#endif
}

#if FAMILY == 1
// The depth in the light's clip space, the alpha test through the draw texture when asked.
float4 main(ShadowMapPixelInput input) : SV_TARGET
{
#if ATEST
    AlphaTest(FillChannels(DrawTexture.Sample(DrawSampler, input.Uv0)).a);
#endif
    return float4(input.Depth.x, input.Depth.x, input.Depth.x, 1.0);
}
#else
float4 main(Scene3DPixelInput input) : SV_TARGET
{
    float4 diffuse = input.Diffuse;
    float3 specular = input.Specular.rgb;
#if FAMILY == 0
    float3 normal = normalize(input.ViewNormal);
    float3 position = input.ViewPosition.xyz;
#if SHADOW
    float3 shadow = ShadowFactors(input.LightPosition0, input.LightPosition1, input.LightPosition2);
#else
    float3 shadow = float3(1.0, 1.0, 1.0);
#endif
    // Only the first three lights cast shadows.
    float3 lit = MaterialAmbientEmissive.rgb, shine = float3(0.0, 0.0, 0.0);
    LightTerm term;
#define NM_ADD_LIGHT(slot, type, share)                                      \
    term = LightContribution(slot, type, position, normal);                \
    lit += term.Ambient + term.Diffuse * diffuse.rgb * (share);            \
    shine += term.Specular * (share);
    NM_ADD_LIGHT(0, LIGHT0, shadow.x)
    NM_ADD_LIGHT(1, LIGHT1, shadow.y)
    NM_ADD_LIGHT(2, LIGHT2, shadow.z)
    NM_ADD_LIGHT(3, LIGHT3, 1.0)
    NM_ADD_LIGHT(4, LIGHT4, 1.0)
    NM_ADD_LIGHT(5, LIGHT5, 1.0)
    diffuse.rgb = saturate(lit);
    specular = saturate(shine * specular);
#elif FAMILY == 3
    // Each light's share as the vertices lit it, darkened where a map shadows it.
    float3 shadow = ShadowFactors(input.LightPosition0, input.LightPosition1, input.LightPosition2);
    float3 present = float3(KIND0 != 0 ? 1.0 : 0.0, KIND1 != 0 ? 1.0 : 0.0, KIND2 != 0 ? 1.0 : 0.0) * shadow;
    diffuse.rgb = saturate(diffuse.rgb + input.LightDiffuse0 * present.x + input.LightDiffuse1 * present.y +
                           input.LightDiffuse2 * present.z);
    specular = saturate(input.LightSpecular0 * present.x + input.LightSpecular1 * present.y +
                        input.LightSpecular2 * present.z);
#endif
    float4 texel = FillChannels(DrawTexture.Sample(DrawSampler, input.Uv.xy));
    if (RgbAlphaSwitch.x > 0.5)
        texel.rgb = float3(1.0, 1.0, 1.0);
#if VARIANT == 2 || VARIANT == 5
    texel.rgb = 1.0 - texel.rgb;
#endif
    float4 color;
    color.rgb = texel.rgb * diffuse.rgb;
#if VARIANT == 3 || VARIANT == 6
    color.rgb = saturate(color.rgb * 4.0);
#endif
    color.a = RgbAlphaSwitch.w > 0.5 ? diffuse.a : texel.a * diffuse.a;
    color.rgb = saturate(color.rgb + specular);
    color.rgb = lerp(FogColor.rgb, color.rgb, input.ViewPosition.w);
#if VARIANT == 1
    color.rgb = lerp(float3(1.0, 1.0, 1.0), color.rgb, color.a);
#elif VARIANT >= 4
    color.rgb *= diffuse.a;
#endif
    ApplyAlphaTest(color.a);
    color.rgb += AddColor.rgb;
    return color;
}
#endif
