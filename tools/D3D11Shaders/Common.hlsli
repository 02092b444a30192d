// What every built-in shader shares: the constant buffers the renderer fills, in its byte
// layouts, and the vertex-to-pixel record of the standard draws. Matrices arrive transposed,
// one column per register, so component k of v x M is dot(v, column k).

#ifdef VERTEX_SHADER
cbuffer VsBase : register(b1)
{
    float4 InverseViewport[4];  // draw-target pixels to clip space
    float4 Projection[4];       // view space to clip space, draw area included
    float4 View[3];
    float4 World[3];
    float4 OutlineWidth;
    float4 VertexSwitches;      // x vertex diffuse, y vertex specular, z specular on
};

float4 Transform4(float4 v, float4 m[4])
{
    return float4(dot(v, m[0]), dot(v, m[1]), dot(v, m[2]), dot(v, m[3]));
}

float3 Transform3(float4 v, float4 m[3])
{
    return float3(dot(v, m[0]), dot(v, m[1]), dot(v, m[2]));
}

// A model-space point through world, view and projection.
float4 WorldToClip(float3 position)
{
    float3 world = Transform3(float4(position, 1.0), World);
    float3 view = Transform3(float4(world, 1.0), View);
    return Transform4(float4(view, 1.0), Projection);
}
#else
cbuffer PsBase : register(b1)
{
    float4 FactorColor;
    float MulAlpha;
    float AlphaRef;             // reference / 255
    float2 ChannelFill;         // green, then blue and alpha: 1 where the drawn graph lacks them
    int AlphaCompare;           // comparison numbering 1 never .. 8 always
    int IntSwitch;
    int2 PsBasePad1;
    float4 RgbAlphaSwitch;
    float4 AddColor;
};

// A graph of one or two channels shows full for those it lacks, whatever its texture holds there.
float4 FillChannels(float4 texel)
{
    float4 fill = float4(0.0, ChannelFill.x, ChannelFill.y, ChannelFill.y);
    return texel * (1.0 - fill) + fill;
}

// The alpha test of the draw settings: keep the pixel when alpha <compare> reference holds.
void AlphaTest(float alpha)
{
    bool keep;
    switch (AlphaCompare)
    {
    case 1: keep = false; break;
    case 2: keep = alpha < AlphaRef; break;
    case 3: keep = alpha == AlphaRef; break;
    case 4: keep = alpha <= AlphaRef; break;
    case 5: keep = alpha > AlphaRef; break;
    case 6: keep = alpha != AlphaRef; break;
    case 7: keep = alpha >= AlphaRef; break;
    default: keep = true; break;
    }
    if (!keep)
        discard;
}
#endif

struct StandardPixelInput
{
    float4 Position : SV_POSITION;
    float4 Diffuse : COLOR0;
    float4 Specular : COLOR1;
    float2 Uv0 : TEXCOORD0;
    float2 Uv1 : TEXCOORD1;
};

struct CopyPixelInput
{
    float4 Position : SV_POSITION;
    float2 Uv0 : TEXCOORD0;
    float2 Uv1 : TEXCOORD1;
};
