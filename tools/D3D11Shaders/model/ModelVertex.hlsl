// The model vertex shaders. Besides T, B, F and S (Model.hlsli):
//   PASS  0 lit per vertex by lights 0-2 of the kinds K0, K1, K2 (0 off, 1 point, 2 spot,
//           3 directional); 1 lit per pixel (the six-light pair); 2 unlit; 3 the outline,
//           pushed along the normal; 4 into a shadow map
// Rigid vertices go through the world rows; skinned ones through their blend of the palette
// (whose matrices already hold the world), instance copies of rigid lists included.
#define VERTEX_SHADER 1
#include "Model.hlsli"

cbuffer VsShadowTexture : register(b2)
{
    float4 ShadowMatrices[12];          // three maps, one column a register
    float4 TextureTransform[2];         // columns 0 and 1
    float4 VsShadowTexturePad[4];
};

cbuffer VsBones : register(b3)
{
    float4 Palette[162];                // 54 matrices of three rows
};

struct ModelVertexInput
{
    float3 Position : POSITION;
    float3 Normal : NORMAL;
    float4 Diffuse : COLOR0;
    float4 Specular : COLOR1;
    float4 Uv0 : TEXCOORD0;
    float4 Uv1 : TEXCOORD1;
#if B
    float3 Tangent : TANGENT;
    float3 Binormal : BINORMAL;
#endif
#if T >= 1
    uint4 Bones0 : BLENDINDICES0;
    float4 Weights0 : BLENDWEIGHT0;
#endif
#if T == 2
    uint4 Bones1 : BLENDINDICES1;
    float4 Weights1 : BLENDWEIGHT1;
#endif
};

#if T >= 1
// Bone bytes are register numbers, three a bone. The palette is read through a switch on
// the bone: an index into the constant buffer would copy the whole palette at every read.
#define BONE(r) case r: a = Palette[r]; b = Palette[r + 1]; c = Palette[r + 2]; break;

void Skin(ModelVertexInput input, out float4 r0, out float4 r1, out float4 r2)
{
    r0 = float4(0.0, 0.0, 0.0, 0.0);
    r1 = r0;
    r2 = r0;
    [loop] for (int k = 0; k < 4 * T; k++) {
#if T == 2
        uint4 bones = k < 4 ? input.Bones0 : input.Bones1;
        float4 weights = k < 4 ? input.Weights0 : input.Weights1;
#else
        uint4 bones = input.Bones0;
        float4 weights = input.Weights0;
#endif
        int m = k & 3;
        uint at = m == 0 ? bones.x : m == 1 ? bones.y : m == 2 ? bones.z : bones.w;
        float w = m == 0 ? weights.x : m == 1 ? weights.y : m == 2 ? weights.z : weights.w;
        float4 a = float4(0.0, 0.0, 0.0, 0.0), b = a, c = a;
        switch (at) {
            BONE(0) BONE(3) BONE(6) BONE(9) BONE(12) BONE(15) BONE(18) BONE(21) BONE(24) BONE(27)
            BONE(30) BONE(33) BONE(36) BONE(39) BONE(42) BONE(45) BONE(48) BONE(51) BONE(54) BONE(57)
            BONE(60) BONE(63) BONE(66) BONE(69) BONE(72) BONE(75) BONE(78) BONE(81) BONE(84) BONE(87)
            BONE(90) BONE(93) BONE(96) BONE(99) BONE(102) BONE(105) BONE(108) BONE(111) BONE(114) BONE(117)
            BONE(120) BONE(123) BONE(126) BONE(129) BONE(132) BONE(135) BONE(138) BONE(141) BONE(144) BONE(147)
            BONE(150) BONE(153) BONE(156) BONE(159)
        default: break;
        }
        r0 += a * w;
        r1 += b * w;
        r2 += c * w;
    }
}
#endif

float3 Rows(float4 v, float4 r0, float4 r1, float4 r2)
{
    return float3(dot(v, r0), dot(v, r1), dot(v, r2));
}

float3 ToView(float3 direction)
{
    return float3(dot(direction, View[0].xyz), dot(direction, View[1].xyz), dot(direction, View[2].xyz));
}

float4 ShadowCoord(float3 world, int map)
{
    float4 w = float4(world, 1.0);
    return float4(dot(w, ShadowMatrices[map * 4]), dot(w, ShadowMatrices[map * 4 + 1]),
                  dot(w, ShadowMatrices[map * 4 + 2]), dot(w, ShadowMatrices[map * 4 + 3]));
}

ModelVaryings main(ModelVertexInput input)
{
    ModelVaryings o;
#if T == 0
    float4 r0 = World[0], r1 = World[1], r2 = World[2];
#else
    float4 r0, r1, r2;
    Skin(input, r0, r1, r2);
#endif
    float3 world = Rows(float4(input.Position, 1.0), r0, r1, r2);
    float3 worldNormal = Rows(float4(input.Normal, 0.0), r0, r1, r2);
#if PASS == 3
    // The normal as the model gives it, as the other renderer's outline vertices take it.
    world += worldNormal * OutlineWidth.x;
#endif
    float3 view = Transform3(float4(world, 1.0), View);
    float3 n = normalize(ToView(worldNormal) + 1e-12);
    o.Position = Transform4(float4(view, 1.0), Projection);
    // The fog of the member's mode, chosen here rather than by FogFactor's branches, which
    // cost the compiler nearly twice the time once they follow the skinning loop.
#if F == 1
    o.ViewPosition = float4(view, FogExp(view.z));
#elif F == 2
    o.ViewPosition = float4(view, FogExpSquared(view.z));
#elif F == 3
    o.ViewPosition = float4(view, FogLinear(view.z));
#else
    o.ViewPosition = float4(view, 1.0);
#endif
    o.ViewNormal = float4(n, VertexSwitches.z);
#if B
    o.ViewTangent = float4(ToView(Rows(float4(input.Tangent, 0.0), r0, r1, r2)), 0.0);
    o.ViewBinormal = float4(ToView(Rows(float4(input.Binormal, 0.0), r0, r1, r2)), 0.0);
#else
    o.ViewTangent = float4(0.0, 0.0, 0.0, 0.0);
    o.ViewBinormal = float4(0.0, 0.0, 0.0, 0.0);
#endif
    o.Uv = float4(dot(input.Uv0, TextureTransform[0]), dot(input.Uv0, TextureTransform[1]), input.Uv1.xy);
#if S
    o.Shadow0 = ShadowCoord(world, 0);
    o.Shadow1 = ShadowCoord(world, 1);
    o.Shadow2 = ShadowCoord(world, 2);
#else
    o.Shadow0 = float4(0.0, 0.0, 0.0, 1.0);
    o.Shadow1 = o.Shadow0;
    o.Shadow2 = o.Shadow0;
#endif
    float4 base = VertexSwitches.x > 0.5 ? input.Diffuse : MaterialDiffuse;
    float4 specularBase = (VertexSwitches.y > 0.5 ? input.Specular : MaterialSpecular) * VertexSwitches.z;
    o.BaseDiffuse = base;
    o.BaseSpecular = specularBase;
    o.Specular = float4(0.0, 0.0, 0.0, 0.0);
    o.Attenuation = float4(0.0, 0.0, 0.0, 0.0);
    o.SecondKind = float4(0.0, 0.0, 0.0, 0.0);
#if PASS <= 1
    o.Ambient = float4(MaterialAmbientEmissive.rgb, 0.0);
#else
    o.Ambient = float4(0.0, 0.0, 0.0, 0.0);
#endif
#if PASS == 0
    // The kinds are known here: each light takes its kind's reach, without branches.
    LightTerm sum = NoLightTerm();
    SecondKindLight second = NoSecondKindLight();
    float3 toLight;
    float reach;
#define KNOWN_LIGHT(slot, kind)                                                                  \
    reach = LIGHT_REACH_OF(kind)(slot, view, toLight);                                           \
    AddLightTerm(sum, slot, toLight, reach, view, n, 1.0);                                       \
    AddSecondKindLight(second, slot, toLight, reach, n, 1.0);
#if K0
    KNOWN_LIGHT(0, K0)
#endif
#if K1
    KNOWN_LIGHT(1, K1)
#endif
#if K2
    KNOWN_LIGHT(2, K2)
#endif
    // What toon pixels read: the hue of the diffuse light and the lightness.
    o.Attenuation = float4(ToonHue(sum.Diffuse), ToonLightness(sum, MaterialAmbientEmissive.rgb));
    o.SecondKind = float4(SecondKindColour(second, base.rgb, MaterialAmbientEmissive.rgb), second.Strength);
    o.Ambient.rgb += sum.Ambient;
    o.Diffuse = float4(sum.Diffuse * base.rgb, base.a);
    o.Specular = float4(sum.Specular, 0.0);
#elif PASS == 2
    // Unlit vertices keep their own colour, as without lighting on the fixed-function pipeline.
    o.Diffuse = input.Diffuse;
#else
    o.Diffuse = base;
#endif
    return o;
}
