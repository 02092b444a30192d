// The record every standard 3D vertex shader hands to its pixel shader: one layout for the
// unlit, per-vertex and per-pixel families, so that any vertex shader links with any pixel
// shader of the draw. Fields a family does not use hold zeros.
#include "Common.hlsli"
#include "Lighting.hlsli"

struct Scene3DPixelInput
{
    float4 Position : SV_POSITION;
    float4 Diffuse : COLOR0;            // lit colour (per vertex), else the diffuse source
    float4 Specular : COLOR1;           // lit highlight (per vertex), else the specular source
    float4 Uv : TEXCOORD0;              // xy coordinate 0, zw coordinate 1
    float4 ViewPosition : TEXCOORD1;    // xyz the view-space point, w the fog-free share
    float3 ViewNormal : TEXCOORD2;
    float4 LightPosition0 : TEXCOORD3;  // the point in each shadow map's light clip space
    float4 LightPosition1 : TEXCOORD4;
    float4 LightPosition2 : TEXCOORD5;
    float3 LightDiffuse0 : TEXCOORD6;   // per vertex with shadow maps: the first three lights
    float3 LightDiffuse1 : TEXCOORD7;   // apart, for the pixel to shade each one
    float3 LightDiffuse2 : TEXCOORD8;
    float3 LightSpecular0 : TEXCOORD9;
    float3 LightSpecular1 : TEXCOORD10;
    float3 LightSpecular2 : TEXCOORD11;
};

// The shadow-map pass: the depth in the map's light clip space, and the texture coordinate
// for the alpha test.
struct ShadowMapPixelInput
{
    float4 Position : SV_POSITION;
    float4 Depth : TEXCOORD0;           // x z / w
    float2 Uv0 : TEXCOORD1;
};
