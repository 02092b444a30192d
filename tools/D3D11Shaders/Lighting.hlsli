// What a lit 3D point needs, in vertex and pixel shaders alike: the lights, material and fog of
// the common constant buffer, the light model of the fixed-function pipeline the other renderer
// draws with (so that both renderers light a scene alike), the fog factor, and the shadow-map
// comparison. A shader that includes it picks its light types at compile time and calls
// LightContribution once per light: the branches of the other types fold away.
//
// Light types: 0 none, 1 point, 2 spot, 3 directional. Positions and directions are in view
// space (the renderer transforms them with the view matrix), so the eye is at the origin.

#ifndef NM_LIGHTING_HLSLI
#define NM_LIGHTING_HLSLI

cbuffer CommonConstants : register(b0)
{
    // Six blocks of seven registers, light n at 7n: +0.x type (int), +1 position and range
    // squared, +2 direction and falloff, +3 diffuse and cos(phi / 2), +4 specular and
    // 1 / (cos(theta / 2) - cos(phi / 2)), +5 ambient times material ambient, +6 attenuation.
    float4 LightRegisters[42];
    float4 MaterialDiffuse;
    float4 MaterialSpecular;
    float4 MaterialAmbientEmissive;     // global ambient times material ambient, plus emissive
    float4 MaterialPowerExtra;          // x power
    float4 FogParameters;               // x end / (end - start), y -1 / (end - start), z density, w e
    float4 FogColor;
};

// What one light adds at a point, before the material's diffuse and specular colours.
struct LightTerm
{
    float3 Diffuse;
    float3 Specular;
    float3 Ambient;
};

// Light `slot` of type `type` at view-space point `position` with unit normal `normal`.
// Point and spot lights fade by 1 / (a0 + a1 d + a2 d^2) and end at their range; a spot's
// cone fades from its inner to its outer angle by the falloff power. The highlight follows a
// local viewer, and only a lit side shines.
LightTerm LightContribution(int slot, int type, float3 position, float3 normal)
{
    LightTerm term;
    term.Diffuse = float3(0.0, 0.0, 0.0);
    term.Specular = float3(0.0, 0.0, 0.0);
    term.Ambient = float3(0.0, 0.0, 0.0);
    if (type == 0)
        return term;
    const int base = slot * 7;
    float3 toLight;
    float weight = 1.0;
    if (type == 3) {
        toLight = -normalize(LightRegisters[base + 2].xyz);
    } else {
        float3 offset = LightRegisters[base + 1].xyz - position;
        float distanceSquared = dot(offset, offset);
        float distance = sqrt(distanceSquared);
        toLight = offset / max(distance, 1e-20);
        float3 attenuation = LightRegisters[base + 6].xyz;
        float fall = attenuation.x + attenuation.y * distance + attenuation.z * distanceSquared;
        weight = distanceSquared > LightRegisters[base + 1].w ? 0.0 : 1.0 / max(fall, 1e-20);
        if (type == 2) {
            float rho = dot(-toLight, normalize(LightRegisters[base + 2].xyz));
            float t = saturate((rho - LightRegisters[base + 3].w) * LightRegisters[base + 4].w);
            weight *= t > 0.0 ? pow(t, LightRegisters[base + 2].w) : 0.0;
        }
    }
    float facing = dot(normal, toLight);
    term.Ambient = LightRegisters[base + 5].rgb * weight;
    term.Diffuse = LightRegisters[base + 3].rgb * (max(facing, 0.0) * weight);
    if (facing > 0.0) {
        float3 halfway = normalize(toLight - normalize(position));
        float highlight = pow(max(dot(normal, halfway), 0.0), MaterialPowerExtra.x);
        term.Specular = LightRegisters[base + 4].rgb * (highlight * weight);
    }
    return term;
}

// The share of the fog-free colour at view-space depth `depth` for fog mode `mode` (1 exp,
// 2 exp squared, 3 linear; anything else no fog).
float FogFactor(int mode, float depth)
{
    if (mode == 1)
        return saturate(1.0 / pow(FogParameters.w, depth * FogParameters.z));
    if (mode == 2)
        return saturate(1.0 / pow(FogParameters.w, (depth * FogParameters.z) * (depth * FogParameters.z)));
    if (mode == 3)
        return saturate(FogParameters.x + depth * FogParameters.y);
    return 1.0;
}

#ifndef VERTEX_SHADER
// The three shadow maps set for drawing (textures and samplers 8 to 10) and their comparison
// values: per slot, the first register holds the bias, the width of the soft edge and, with
// the second register's x, whether each of the first three lights casts into it (1 yes).
Texture2D ShadowMap0 : register(t8);
Texture2D ShadowMap1 : register(t9);
Texture2D ShadowMap2 : register(t10);
SamplerState ShadowSampler0 : register(s8);
SamplerState ShadowSampler1 : register(s9);
SamplerState ShadowSampler2 : register(s10);

cbuffer ShadowMapConstants : register(b2)
{
    float4 ShadowMapValues[6];
};

// Where a point falls in a shadow map: its position in the map's light clip space divided
// out, and the texture coordinate there.
float3 ShadowMapPoint(float4 lightPosition)
{
    return lightPosition.xyz / (lightPosition.w > 0.0 ? lightPosition.w : 1.0);
}

float2 ShadowMapUv(float4 lightPosition)
{
    float3 p = ShadowMapPoint(lightPosition);
    return float2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);
}

// How much of a point lies in the shadow of map `slot` (0 lit, 1 shadowed), given the depth
// the map stores where the point falls. Outside the map, or behind its light, nothing is
// shadowed; a slot without a map has a bias of 1 and shadows nothing.
float ShadowAmount(float4 lightPosition, float stored, int slot)
{
    float2 uv = ShadowMapUv(lightPosition);
    if (lightPosition.w <= 0.0 || uv.x < 0.0 || uv.y < 0.0 || uv.x > 1.0 || uv.y > 1.0)
        return 0.0;
    float bias = ShadowMapValues[slot * 2].x, edge = max(ShadowMapValues[slot * 2].y, 1e-6);
    return saturate((ShadowMapPoint(lightPosition).z - stored - bias) / edge);
}

// The light factors of the first three lights: each map shadows the lights that cast into it.
float3 ShadowFactors(float4 lightPosition0, float4 lightPosition1, float4 lightPosition2)
{
    float3 amounts = float3(
        ShadowAmount(lightPosition0, ShadowMap0.SampleLevel(ShadowSampler0, ShadowMapUv(lightPosition0), 0).r, 0),
        ShadowAmount(lightPosition1, ShadowMap1.SampleLevel(ShadowSampler1, ShadowMapUv(lightPosition1), 0).r, 1),
        ShadowAmount(lightPosition2, ShadowMap2.SampleLevel(ShadowSampler2, ShadowMapUv(lightPosition2), 0).r, 2));
    float3 factors = float3(1.0, 1.0, 1.0);
    factors *= 1.0 - float3(ShadowMapValues[0].zw, ShadowMapValues[1].x) * amounts.x;
    factors *= 1.0 - float3(ShadowMapValues[2].zw, ShadowMapValues[3].x) * amounts.y;
    factors *= 1.0 - float3(ShadowMapValues[4].zw, ShadowMapValues[5].x) * amounts.z;
    return factors;
}
#endif

#endif
