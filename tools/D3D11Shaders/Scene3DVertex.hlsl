// The vertex shaders of standard 3D drawing, all reading the lit vertex format.
//   FAMILY   0 per-pixel lighting (the pixel shader lights), 1 the shadow-map pass, 2 unlit,
//            3 per-vertex lighting with the light types LIGHT0 to LIGHT2
//   SHADOW   1: shadow maps are set for drawing (families 0 and 3)
//   FOG      the fog mode (0 none, 1 exp, 2 exp squared, 3 linear)
// The diffuse and specular sources are the vertex colours or the material's, as the
// constants say; the highlight counts only while specular lighting is on.
#define VERTEX_SHADER 1
#include "Scene3D.hlsli"

cbuffer ShadowTextureConstants : register(b2)
{
    float4 ShadowMatrices[12];          // map s at 4s, transposed
    float4 TextureTransform[2];         // columns 0 and 1
};

struct VertexInput
{
    float3 Position : POSITION0;
    float3 Normal : NORMAL0;
    float4 Diffuse : COLOR0;
    float4 Specular : COLOR1;
    float2 Uv0 : TEXCOORD0;
    float2 Uv1 : TEXCOORD1;
};

float4 LightClip(float3 world, int slot)
{
    float4 p = float4(world, 1.0);
    return float4(dot(p, ShadowMatrices[slot * 4]), dot(p, ShadowMatrices[slot * 4 + 1]),
                  dot(p, ShadowMatrices[slot * 4 + 2]), dot(p, ShadowMatrices[slot * 4 + 3]));
}

#if FAMILY == 1
ShadowMapPixelInput main(VertexInput input)
{
    ShadowMapPixelInput output;
    output.Position = WorldToClip(input.Position);
    output.Depth = float4(output.Position.z / output.Position.w, 0.0, 0.0, 0.0);
    output.Uv0 = input.Uv0;
    return output;
}
#else
Scene3DPixelInput main(VertexInput input)
{
    Scene3DPixelInput output;
    const float4 none = float4(0.0, 0.0, 0.0, 0.0);
    output.ViewNormal = none.xyz;
    output.LightPosition0 = none;
    output.LightPosition1 = none;
    output.LightPosition2 = none;
    output.LightDiffuse0 = none.xyz;
    output.LightDiffuse1 = none.xyz;
    output.LightDiffuse2 = none.xyz;
    output.LightSpecular0 = none.xyz;
    output.LightSpecular1 = none.xyz;
    output.LightSpecular2 = none.xyz;
    float3 world = Transform3(float4(input.Position, 1.0), World);
    float3 view = Transform3(float4(world, 1.0), View);
    output.Position = Transform4(float4(view, 1.0), Projection);
    float4 texture0 = float4(input.Uv0, 1.0, 0.0);
    output.Uv = float4(dot(texture0, TextureTransform[0]), dot(texture0, TextureTransform[1]), input.Uv1);
    output.ViewPosition = float4(view, FogFactor(FOG, view.z));
    float4 diffuse = VertexSwitches.x > 0.5 ? input.Diffuse : MaterialDiffuse;
    float4 specular = (VertexSwitches.y > 0.5 ? input.Specular : MaterialSpecular) * VertexSwitches.z;
#if FAMILY == 2
    output.Diffuse = input.Diffuse;
    output.Specular = input.Specular * VertexSwitches.z;
#else
    float3 normal = normalize(Transform3(float4(Transform3(float4(input.Normal, 0.0), World), 0.0), View));
    output.ViewNormal = normal;
#if SHADOW
    output.LightPosition0 = LightClip(world, 0);
    output.LightPosition1 = LightClip(world, 1);
    output.LightPosition2 = LightClip(world, 2);
#endif
#if FAMILY == 0
    output.Diffuse = diffuse;
    output.Specular = specular;
#else
    LightTerm term0 = LightContribution(0, LIGHT0, view, normal);
    LightTerm term1 = LightContribution(1, LIGHT1, view, normal);
    LightTerm term2 = LightContribution(2, LIGHT2, view, normal);
    float3 base = MaterialAmbientEmissive.rgb + term0.Ambient + term1.Ambient + term2.Ambient;
#if SHADOW
    // Each light's share apart: the pixel shader darkens the ones a map shadows.
    output.Diffuse = float4(base, diffuse.a);
    output.LightDiffuse0 = term0.Diffuse * diffuse.rgb;
    output.LightDiffuse1 = term1.Diffuse * diffuse.rgb;
    output.LightDiffuse2 = term2.Diffuse * diffuse.rgb;
    output.LightSpecular0 = term0.Specular * specular.rgb;
    output.LightSpecular1 = term1.Specular * specular.rgb;
    output.LightSpecular2 = term2.Specular * specular.rgb;
    output.Specular = float4(0.0, 0.0, 0.0, specular.a);
#else
    output.Diffuse = float4(saturate(base + (term0.Diffuse + term1.Diffuse + term2.Diffuse) * diffuse.rgb), diffuse.a);
    output.Specular = float4(saturate((term0.Specular + term1.Specular + term2.Specular) * specular.rgb), specular.a);
#endif
#endif
#endif
    return output;
}
#endif
