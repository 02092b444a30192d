// What a lit 3D point needs, in vertex and pixel shaders alike: the lights, material and fog of
// the common constant buffer, the light model of the fixed-function pipeline the other renderer
// draws with (so that both renderers light a scene alike), the fog factor, and the shadow-map
// comparison. A shader that includes it picks its light types at compile time and calls
// LightContribution once per light (the branches of the other types fold away), or takes each
// light's reach from LIGHT_REACH_OF and adds it with AddLightTerm; a shader built for any light
// types takes AnyLightReach.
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

LightTerm NoLightTerm()
{
    LightTerm term;
    term.Diffuse = float3(0.0, 0.0, 0.0);
    term.Specular = float3(0.0, 0.0, 0.0);
    term.Ambient = float3(0.0, 0.0, 0.0);
    return term;
}

// How much of light `slot` reaches view-space point `position`, and the unit direction toward
// it in `toLight`, one function a light type (3 directional, 1 point, 2 spot). Point and spot
// lights fade by 1 / (a0 + a1 d + a2 d^2) and end at their range; a spot's cone fades from its
// inner to its outer angle by the falloff power.
float LightReachOfType3(int slot, float3 position, out float3 toLight)
{
    toLight = -normalize(LightRegisters[slot * 7 + 2].xyz);
    return 1.0;
}

float LightReachOfType1(int slot, float3 position, out float3 toLight)
{
    float3 offset = LightRegisters[slot * 7 + 1].xyz - position;
    float distanceSquared = dot(offset, offset);
    float distance = sqrt(distanceSquared);
    toLight = offset / max(distance, 1e-20);
    float3 attenuation = LightRegisters[slot * 7 + 6].xyz;
    float fall = attenuation.x + attenuation.y * distance + attenuation.z * distanceSquared;
    return distanceSquared > LightRegisters[slot * 7 + 1].w ? 0.0 : 1.0 / max(fall, 1e-20);
}

// The cone's share of a spot light whose direction toward the point is `toLight`.
float SpotCone(int slot, float3 toLight)
{
    float rho = dot(-toLight, normalize(LightRegisters[slot * 7 + 2].xyz));
    float t = saturate((rho - LightRegisters[slot * 7 + 3].w) * LightRegisters[slot * 7 + 4].w);
    return t > 0.0 ? pow(t, LightRegisters[slot * 7 + 2].w) : 0.0;
}

float LightReachOfType2(int slot, float3 position, out float3 toLight)
{
    float weight = LightReachOfType1(slot, position, toLight);
    return weight * SpotCone(slot, toLight);
}

// The reach function of light type `type` when the shader is built for it, without a branch on
// the type: the model shaders' compiles take half as long again with one, paid once more for
// every case of their skinning loop.
#define NM_LIGHT_REACH_OF_(type) LightReachOfType##type
#define LIGHT_REACH_OF(type) NM_LIGHT_REACH_OF_(type)

// The type the renderer stored for light `slot`, for shaders built for any light types, and
// the reach of such a light: every type's computed, the stored type's kept.
int LightSlotType(int slot)
{
    return asint(LightRegisters[slot * 7].x);
}

float AnyLightReach(int slot, float3 position, out float3 toLight)
{
    const int type = LightSlotType(slot);
    float3 toPoint, toSun;
    float weight = LightReachOfType1(slot, position, toPoint);
    float cone = SpotCone(slot, toPoint);
    float sun = LightReachOfType3(slot, position, toSun);
    toLight = type == 3 ? toSun : toPoint;
    return type == 3 ? sun : type == 2 ? weight * cone : weight;
}

// What light `slot` adds at view-space point `position` with unit normal `normal` once its
// direction and reach are known, scaled by `share` (what shadows leave of it). The highlight
// follows a local viewer, and only a lit side shines.
void AddLightTerm(inout LightTerm sum, int slot, float3 toLight, float reach, float3 position, float3 normal,
                  float share)
{
    float weight = reach * share;
    float facing = dot(normal, toLight);
    sum.Ambient += LightRegisters[slot * 7 + 5].rgb * weight;
    sum.Diffuse += LightRegisters[slot * 7 + 3].rgb * (max(facing, 0.0) * weight);
    if (facing > 0.0) {
        float3 halfway = normalize(toLight - normalize(position));
        float highlight = pow(max(dot(normal, halfway), 0.0), MaterialPowerExtra.x);
        sum.Specular += LightRegisters[slot * 7 + 4].rgb * (highlight * weight);
    }
}

// Light `slot` of type `type` (0 none) at view-space point `position` with unit normal
// `normal`, for shaders built for their light types: the branches of the other types fold away.
LightTerm LightContribution(int slot, int type, float3 position, float3 normal)
{
    LightTerm term = NoLightTerm();
    if (type != 0) {
        float3 toLight;
        float reach;
        if (type == 3) {
            reach = LightReachOfType3(slot, position, toLight);
        } else {
            reach = LightReachOfType1(slot, position, toLight);
            if (type == 2)
                reach *= SpotCone(slot, toLight);
        }
        AddLightTerm(term, slot, toLight, reach, position, normal, 1.0);
    }
    return term;
}

// The share of the fog-free colour at view-space depth `depth`, one function a fog mode.
float FogExp(float depth)
{
    return saturate(1.0 / pow(FogParameters.w, depth * FogParameters.z));
}

float FogExpSquared(float depth)
{
    return saturate(1.0 / pow(FogParameters.w, (depth * FogParameters.z) * (depth * FogParameters.z)));
}

float FogLinear(float depth)
{
    return saturate(FogParameters.x + depth * FogParameters.y);
}

// The same for fog mode `mode` (1 exp, 2 exp squared, 3 linear; anything else no fog).
float FogFactor(int mode, float depth)
{
    if (mode == 1)
        return FogExp(depth);
    if (mode == 2)
        return FogExpSquared(depth);
    if (mode == 3)
        return FogLinear(depth);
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
