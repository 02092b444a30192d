// What the model shaders share: the renderer's light, material and fog constants, the record
// the vertex stage hands to the pixel stage (the same for every model shader, so that any
// vertex shader links with any pixel shader), and the fog factor.
//
// Definitions of a member (each 0 when not given):
//   T  layout: 0 rigid, 1 four bones, 2 eight bones       B  normal map (tangent frame)
//   F  fog mode: 0 none, 1 exp, 2 exp2, 3 linear           S  shadow maps in use
//   A  the material's own alpha comparison (else the greater test against the reference)
#include "../Common.hlsli"

// The common buffer: six lights of seven registers, then material and fog.
//   light register 0: x type (1 point, 2 spot, 3 directional, as int bits)
//   1: view-space position, range squared   2: view-space direction, falloff
//   3: diffuse, cos(phi / 2)   4: specular, 1 / (cos(theta / 2) - cos(phi / 2))
//   5: ambient (times the material's)   6: attenuation 0, 1, 2
cbuffer ModelCommon : register(b0)
{
    float4 LightRegs[42];
    float4 MaterialDiffuse;
    float4 MaterialSpecular;
    float4 MaterialAmbientEmissive;
    float4 MaterialPowerExtra;          // x power
    float4 FogTerms;                    // linear add, linear multiply, density, e
    float4 FogColor;
};

struct ModelVaryings
{
    float4 Position : SV_POSITION;
    float4 Diffuse : COLOR0;            // lit diffuse without ambient (per vertex), else the base colour
    float4 Specular : COLOR1;           // lit specular (per vertex), else the specular colour
    float4 Uv : TEXCOORD0;              // set 0 in xy, set 1 in zw
    float4 ViewPosition : TEXCOORD1;    // w: the fog factor
    float4 ViewNormal : TEXCOORD2;      // w: the vertex's specular switch
    float4 ViewTangent : TEXCOORD3;
    float4 ViewBinormal : TEXCOORD4;
    float4 Attenuation : TEXCOORD5;     // toon: the diffuse light's hue, w the lightness (per vertex)
    float4 BaseDiffuse : TEXCOORD6;     // material or vertex diffuse, for per-pixel lighting
    float4 Shadow0 : TEXCOORD7;         // shadow-map coordinates of the three maps
    float4 Shadow1 : TEXCOORD8;
    float4 Shadow2 : TEXCOORD9;
    float4 Ambient : TEXCOORD10;        // ambient and emissive (lit per vertex)
};

int LightType(int i)
{
    return asint(LightRegs[i * 7].x);
}

// How much of light i reaches a view-space point, distance and spot cone included; the
// direction toward the light in toLight.
float LightReach(int i, float3 p, out float3 toLight)
{
    int type = LightType(i);
    float3 direction = normalize(LightRegs[i * 7 + 2].xyz + 1e-12);
    float3 d = LightRegs[i * 7 + 1].xyz - p;
    float distSq = dot(d, d);
    float3 toPoint = d * rsqrt(max(distSq, 1e-12));
    float3 a = LightRegs[i * 7 + 6].xyz;
    float reach = 1.0 / max(a.x + a.y * sqrt(distSq) + a.z * distSq, 1e-6);
    reach = distSq > LightRegs[i * 7 + 1].w ? 0.0 : reach;
    // Inside the inner cone the factor reaches 1; outside the outer one the light is gone.
    float rho = dot(-toPoint, direction);
    float cone = pow(max(saturate((rho - LightRegs[i * 7 + 3].w) * LightRegs[i * 7 + 4].w), 1e-6),
                     max(LightRegs[i * 7 + 2].w, 1e-6));
    reach = type == 2 ? reach * (rho > LightRegs[i * 7 + 3].w ? cone : 0.0) : reach;
    toLight = type == 3 ? -direction : toPoint;
    return type == 3 ? 1.0 : reach;
}

float FogFactor(float viewDepth)
{
#if F == 1
    return saturate(exp(-viewDepth * FogTerms.z));
#elif F == 2
    float d = viewDepth * FogTerms.z;
    return saturate(exp(-d * d));
#elif F == 3
    return saturate(FogTerms.x + viewDepth * FogTerms.y);
#else
    return 1.0;
#endif
}
