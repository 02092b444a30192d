// Screen-space ambient occlusion in three steps. STEP 0: for each pixel of the depth graph's
// depth (second texture) the view-space point is rebuilt through the inverse projection
// (c6-c9) and 64 kernel samples (c10-c73) around it, turned by the 4 x 4 noise (third
// texture, wrapped), are projected (c2-c5) and compared with the depth there: a sample behind
// the scene within the range counts. c0 = (radius, range, strength, bias), c1 = (near, far,
// texture width, height). The result is 1 - strength x the occluded share, in every channel.
// STEP 1: the occlusion averaged over 4 x 4 pixels whose depth lies within c0.x of the
// centre's. STEP 2: the mix graph's colour (second texture) moved toward the colour of c0 by
// c1.x x (1 - occlusion).
#include "Filter.hlsli"

float4 Transform(float4 v, int first)
{
    return float4(dot(v, c[first]), dot(v, c[first + 1]), dot(v, c[first + 2]), dot(v, c[first + 3]));
}

float Depth(float2 uv)
{
    return Second.Sample(SecondSampler, uv).r;
}

float3 ViewPoint(float2 uv, float depth)
{
    float4 v = Transform(float4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0), 6);
    return v.xyz / v.w;
}

float4 main(FilterInput input) : SV_TARGET
{
#if STEP == 0
    float3 centre = ViewPoint(input.Uv0, Depth(input.Uv0));
    float3 noise = normalize(Third.Sample(ThirdSampler, input.Uv0 * c[1].zw / 4.0).xyz * 2.0 - 1.0 + 0.0001);
    float occluded = 0.0;
    [loop] for (int k = 0; k < 64; k++) {
        float3 offset = c[10 + k].xyz;
        // Turned about the view axis by the noise; the hemisphere faces the viewer (-z).
        float3 turned = float3(offset.x * noise.x - offset.y * noise.y, offset.x * noise.y + offset.y * noise.x,
                               -offset.z);
        float3 sample = centre + turned * c[0].x;
        float4 clip = Transform(float4(sample, 1.0), 2);
        float2 uv = float2(clip.x / clip.w * 0.5 + 0.5, 0.5 - clip.y / clip.w * 0.5);
        float3 scene = ViewPoint(uv, Depth(uv));
        bool behind = scene.z < sample.z - c[0].w;
        bool inRange = abs(centre.z - scene.z) < c[0].y;
        occluded += behind && inRange ? 1.0 : 0.0;
    }
    float ao = saturate(1.0 - c[0].z * occluded / 64.0);
    return float4(ao, ao, ao, 1.0);
#elif STEP == 1
    float2 texel = 1.0 / c[1].xy;
    float centreDepth = Depth(input.Uv0);
    float sum = 0.0, count = 0.0;
    [loop] for (int k = 0; k < 16; k++) {
        float2 uv = input.Uv0 + (float2(k % 4, k / 4) - 1.5) * texel;
        float near = step(abs(Depth(uv) - centreDepth), c[0].x);
        sum += near * Sample0(uv).r;
        count += near;
    }
    float ao = sum / max(count, 1.0);
    return float4(ao, ao, ao, 1.0);
#else
    float ao = Sample0(input.Uv0).r;
    float4 color = Second.Sample(SecondSampler, input.Uv1);
    color.rgb = lerp(color.rgb, c[0].rgb, saturate(c[1].x * (1.0 - ao)));
    return Out(color);
#endif
}
