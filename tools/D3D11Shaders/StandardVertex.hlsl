// The standard vertex shader of vertex format FORMAT (0-7). The 2D formats carry target
// pixels (x, y, z, rhw) and go through the inverse draw-area viewport; the 3D formats go
// through world, view and projection. Colours and texture coordinates pass through.
#define VERTEX_SHADER 1
#include "Common.hlsli"

struct VertexInput
{
#if FORMAT == 0 || FORMAT == 1 || FORMAT == 2 || FORMAT == 7
    float4 Position : POSITION0;
#else
    float3 Position : POSITION0;
#endif
#if FORMAT == 6
    float4 Position1 : POSITION1;
#endif
#if FORMAT == 5 || FORMAT == 6
    float3 Normal : NORMAL0;
#endif
#if FORMAT == 6
    float3 Tangent : TANGENT0;
    float3 Binormal : BINORMAL0;
#endif
    float4 Diffuse : COLOR0;
#if FORMAT == 2 || FORMAT == 5 || FORMAT == 6 || FORMAT == 7
    float4 Specular : COLOR1;
#endif
#if FORMAT != 0 && FORMAT != 3
    float2 Uv0 : TEXCOORD0;
#endif
#if FORMAT == 2 || FORMAT == 5 || FORMAT == 6 || FORMAT == 7
    float2 Uv1 : TEXCOORD1;
#endif
};

StandardPixelInput main(VertexInput input)
{
    StandardPixelInput output;
#if FORMAT == 0 || FORMAT == 1 || FORMAT == 2 || FORMAT == 7
    output.Position = Transform4(input.Position, InverseViewport);
#else
    output.Position = WorldToClip(input.Position);
#endif
    output.Diffuse = input.Diffuse;
#if FORMAT == 2 || FORMAT == 5 || FORMAT == 6 || FORMAT == 7
    output.Specular = input.Specular;
#else
    output.Specular = float4(0.0, 0.0, 0.0, 0.0);
#endif
#if FORMAT != 0 && FORMAT != 3
    output.Uv0 = input.Uv0;
#else
    output.Uv0 = float2(0.0, 0.0);
#endif
#if FORMAT == 2 || FORMAT == 5 || FORMAT == 6 || FORMAT == 7
    output.Uv1 = input.Uv1;
#else
    output.Uv1 = output.Uv0;
#endif
    return output;
}
