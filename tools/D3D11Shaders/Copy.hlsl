// The stretch copy: vertices already in clip space, texture coordinates passed through, the
// source texel written as it is.
#include "Common.hlsli"

struct CopyVertexInput
{
    float2 Position : POSITION0;
    float2 Uv0 : TEXCOORD0;
    float2 Uv1 : TEXCOORD1;
};

CopyPixelInput CopyVS(CopyVertexInput input)
{
    CopyPixelInput output;
    output.Position = float4(input.Position, 0.0, 1.0);
    output.Uv0 = input.Uv0;
    output.Uv1 = input.Uv1;
    return output;
}

struct Copy8VertexInput
{
    float2 Position : POSITION0;
    float2 Uv[8] : TEXCOORD0;
};

struct Copy8PixelInput
{
    float4 Position : SV_POSITION;
    float2 Uv[8] : TEXCOORD0;
};

Copy8PixelInput Copy8VS(Copy8VertexInput input)
{
    Copy8PixelInput output;
    output.Position = float4(input.Position, 0.0, 1.0);
    output.Uv = input.Uv;
    return output;
}

Texture2D Source : register(t0);
SamplerState SourceSampler : register(s0);

float4 CopyPS(CopyPixelInput input) : SV_TARGET
{
    return Source.Sample(SourceSampler, input.Uv0);
}
