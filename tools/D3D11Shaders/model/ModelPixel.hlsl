// The model pixel shaders. Besides T, B, F, S and A (Model.hlsli):
//   PASS  0 lit per vertex (the three-light pair without shadow maps); 1 lit per pixel by C
//         lights (the six-light pair, and the three-light pair with shadow maps, where each
//         light takes its own shadow); 2 unlit (the outline too); 3 a material kind of its own
//         (unlit); 4 into a shadow map (the depth in red); 5 the output mode (the view-space
//         normal, opaque)
//   TOON  0 plain, 1 and 2 the toon kinds: the diffuse ramp (slot 3) by the light's strength;
//         kind 1 N the lit colour multiplied by it, else laid under it by its alpha, then the
//         specular ramp (slot 4) by the highlight, M added, else laid over by its alpha;
//         kind 2 the sphere map (slot 5), SM 1 multiplied, 2 added, then the ramp multiplied
//   L     the second diffuse layer (slot 7): 0 none, 1 by its alpha, 2 added, 3 multiplied,
//         4 multiplied by two
// Slots: 0 diffuse, 1 normal map, 2 specular map, 7 second layer, 8-10 shadow maps.
#include "Model.hlsli"

Texture2D Diffuse0 : register(t0);
Texture2D NormalMap : register(t1);
Texture2D SpecularMap : register(t2);
Texture2D DiffuseRamp : register(t3);
Texture2D SpecularRamp : register(t4);
Texture2D SphereMap : register(t5);
Texture2D Diffuse1 : register(t7);
SamplerState Sampler0 : register(s0);
SamplerState Sampler1 : register(s1);
SamplerState Sampler2 : register(s2);
SamplerState Sampler3 : register(s3);
SamplerState Sampler4 : register(s4);
SamplerState Sampler5 : register(s5);
SamplerState Sampler7 : register(s7);

// How much of lights 0-2 the three shadow maps leave.
float3 LightsLeft(ModelVaryings input)
{
#if S
    return ShadowFactors(input.Shadow0, input.Shadow1, input.Shadow2);
#else
    return float3(1.0, 1.0, 1.0);
#endif
}

float3 SurfaceNormal(ModelVaryings input)
{
    float3 n = normalize(input.ViewNormal.xyz + 1e-12);
#if B
    float3 m = NormalMap.Sample(Sampler1, input.Uv.xy).xyz * 2.0 - 1.0;
    n = normalize(input.ViewTangent.xyz * m.x + input.ViewBinormal.xyz * m.y + n * m.z + 1e-12);
#endif
    return n;
}

float4 Layers(ModelVaryings input)
{
    float4 t = Diffuse0.Sample(Sampler0, input.Uv.xy);
#if L
    float4 u = Diffuse1.Sample(Sampler7, input.Uv.xy);
#if L == 1
    t.rgb = lerp(t.rgb, u.rgb, u.a);
#elif L == 2
    t.rgb += u.rgb;
#elif L == 3
    t.rgb *= u.rgb;
#else
    t.rgb *= u.rgb * 2.0;
#endif
#endif
    return t;
}

float4 Ramp(Texture2D ramp, SamplerState s, float strength)
{
    // Sampled on the diagonal at (strength, strength), as the other renderer's toon texture
    // coordinates do, so that ramps laid out across or down both work.
    float x = saturate(strength);
    return ramp.Sample(s, float2(x, x));
}

#if TOON == 1
// Kind 1 as the other renderer's texture stages mix it: the lit colour through the diffuse
// gradation, then the highlight's colour (the specular colour in the hue of the highlight's
// light) through the specular gradation, each gradation read at the brightest channel of what
// it shades. A blend by alpha takes the gradation's own alpha as the weight.
float3 ToonKind1(float3 lit, float lightness, float3 highlight, float3 specularColour)
{
    float4 diffuseRamp = Ramp(DiffuseRamp, Sampler3, lightness);
#if N
    float3 shaded = lit * diffuseRamp.rgb;
#else
    float3 shaded = lerp(lit, diffuseRamp.rgb, diffuseRamp.a);
#endif
    float4 specularRamp = Ramp(SpecularRamp, Sampler4, max(highlight.r, max(highlight.g, highlight.b)));
    float3 shine = specularRamp.rgb * specularColour * ToonHue(highlight);
#if M
    return shaded + shine;
#else
    return lerp(shaded, shine, specularRamp.a);
#endif
}
#endif

#if TOON == 2
// Kind 2 as the other renderer's texture stages mix it, each step kept within 0 to 1 as a stage
// keeps it: the texture times the lit colour, then the sphere map read at the view-space
// normal, then the diffuse gradation multiplied in where the light's strength reads it, then
// the highlight added.
float3 ToonKind2(float3 textured, float strength, float3 n, float3 shine)
{
    float3 c = textured;
#if SM
    float3 sphere = SphereMap.Sample(Sampler5, n.xy * float2(0.5, -0.5) + 0.5).rgb;
#if SM == 1
    c *= sphere;
#else
    c = saturate(c + sphere);
#endif
#endif
    c *= Ramp(DiffuseRamp, Sampler3, strength).rgb;
    return saturate(c + shine);
}
#endif

void AlphaTestModel(float alpha)
{
#if A
    AlphaTest(alpha);
#else
    if (alpha <= AlphaRef)
        discard;
#endif
}

float4 main(ModelVaryings input) : SV_TARGET
{
    float3 n = SurfaceNormal(input);
#if PASS == 5
    return float4(n * 0.5 + 0.5, 1.0);
#else
    float4 texel = Layers(input);
#if PASS == 4
    float alpha = texel.a * input.Diffuse.a * FactorColor.a;
    AlphaTestModel(alpha);
    return float4(input.Position.z, input.Position.z, input.Position.z, alpha);
#else
    float3 ambient = input.Ambient.rgb;
    float3 diffuse = input.Diffuse.rgb;
    float3 highlight = input.Specular.rgb;
    float alpha = input.Diffuse.a;
    float3 hue = input.Attenuation.rgb;
    float strength = input.Attenuation.w;
    float4 secondKind = input.SecondKind;
#if PASS == 0 && S
#error the three-light pair lights each pixel where shadow maps are in use (PASS 1)
#endif
#if PASS == 1
    // The six-light shaders serve any light types: each light's is read from the constants.
    LightTerm sum = NoLightTerm();
    SecondKindLight second = NoSecondKindLight();
    float4 left = float4(LightsLeft(input), 1.0);   // lights 3-5 cast no shadows
    float3 toLight;
    float reach;
#if TOON == 2
#define SECOND_KIND_LIGHT(i) AddSecondKindLight(second, i, toLight, reach, n, left[min(i, 3)]);
#else
#define SECOND_KIND_LIGHT(i)
#endif
#define LIGHT(i)                                                                                 \
    reach = AnyLightReach(i, input.ViewPosition.xyz, toLight);                                   \
    AddLightTerm(sum, i, toLight, reach, input.ViewPosition.xyz, n, left[min(i, 3)]);          \
    SECOND_KIND_LIGHT(i)
#if C > 0
    LIGHT(0)
#endif
#if C > 1
    LIGHT(1)
#endif
#if C > 2
    LIGHT(2)
#endif
#if C > 3
    LIGHT(3)
#endif
#if C > 4
    LIGHT(4)
#endif
#if C > 5
    LIGHT(5)
#endif
    ambient += sum.Ambient;
    diffuse = sum.Diffuse * input.BaseDiffuse.rgb;
    highlight = sum.Specular;
    hue = ToonHue(sum.Diffuse);
    strength = ToonLightness(sum, MaterialAmbientEmissive.rgb);
    secondKind =
        float4(SecondKindColour(second, input.BaseDiffuse.rgb, MaterialAmbientEmissive.rgb), second.Strength);
#endif
    float3 specularMap = SpecularMap.Sample(Sampler2, input.Uv.xy).rgb;
    float3 specularColour = input.BaseSpecular.rgb * specularMap;
#if TOON == 1 && (PASS == 0 || PASS == 1)
    // Kind 1 has its ambient and emissive light in the lightness the ramp reads.
    float4 color =
        float4(ToonKind1(texel.rgb * input.BaseDiffuse.rgb * hue, strength, highlight, specularColour), alpha * texel.a);
#elif TOON == 2 && (PASS == 0 || PASS == 1)
    // Kind 2's highlight is the specular colour (in whole steps) times the light's, as its
    // vertices carry it there.
    float3 shine = VertexColourSteps(floor(input.BaseSpecular.rgb * 255.0 + 0.001) * highlight) * specularMap;
    float4 color = float4(ToonKind2(texel.rgb * secondKind.rgb, secondKind.w, n, shine), alpha * texel.a);
#else
    float4 color = float4(ambient + diffuse, alpha) * texel;
#if PASS == 0 || PASS == 1
    color.rgb += highlight * specularColour;
#endif
#endif
    color.a *= FactorColor.a;
    AlphaTestModel(color.a);
    color.rgb = lerp(FogColor.rgb, color.rgb, input.ViewPosition.w);
    color.rgb += AddColor.rgb;
    // Premultiplied drawing scales the colour by its own alpha.
    color.rgb *= MulAlpha > 0.5 ? color.a : 1.0;
    return color;
#endif
#endif
}
