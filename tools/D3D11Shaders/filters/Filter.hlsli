// What the image-filter shaders share: the filter constant buffer (c[n] is register cn), the
// pass source, second and third textures, the stretch copy's interpolated coordinates, and
// the steps every premultiplied twin and every output take.
cbuffer FilterConstants : register(b3)
{
    float4 c[80];
};

Texture2D Source : register(t0);
SamplerState SourceSampler : register(s0);
Texture2D Second : register(t1);
SamplerState SecondSampler : register(s1);
Texture2D Third : register(t2);
SamplerState ThirdSampler : register(s2);

struct FilterInput
{
    float4 Position : SV_POSITION;
    float2 Uv0 : TEXCOORD0;     // the pass source
    float2 Uv1 : TEXCOORD1;     // the second texture
};

// The caller-vertex form: eight coordinate pairs.
struct FilterInput8
{
    float4 Position : SV_POSITION;
    float2 Uv[8] : TEXCOORD0;
};

float4 Sample0(float2 uv)
{
    return Source.Sample(SourceSampler, uv);
}

// A premultiplied pixel's straight colour, truncated to a level as the CPU's division table
// gives it (a hair above, so that exact quotients stay whole); 0 where alpha is 0. Plain
// variants pass the pixel through.
float4 Unpremul(float4 v)
{
#if PMA
    float3 rgb = saturate(v.rgb / max(v.a, 1.0 / 512.0));
    rgb = floor(rgb * 255.0 + 0.001) / 255.0;
    return float4(v.a > 0.0 ? rgb : float3(0.0, 0.0, 0.0), v.a);
#else
    return v;
#endif
}

float4 Premul(float4 v)
{
#if PMA
    v.rgb *= v.a;
#endif
    return v;
}

// 0.49 of a level under each output lets the device's rounding to the nearest level land where
// the CPU's truncation does.
float4 Out(float4 v)
{
    return v - 0.49 / 255.0;
}

// Entry k of a float2 list packed two to a register from register base.
float2 Pair(int base, int k)
{
    float4 r = c[base + k / 2];
    return (k & 1) != 0 ? r.zw : r.xy;
}
