// What the model shaders share: the renderer's lighting (the light model, fog and shadow maps
// of the 3D scenes, so that models and scenes light alike), the record the vertex stage hands
// to the pixel stage (the same for every model shader, so that any vertex shader links with
// any pixel shader), and the sum of lights with what toon ramps read from it.
//
// Definitions of a member (each 0 when not given):
//   T  layout: 0 rigid, 1 four bones, 2 eight bones       B  normal map (tangent frame)
//   F  fog mode: 0 none, 1 exp, 2 exp2, 3 linear           S  shadow maps in use
//   A  the material's own alpha comparison (else the greater test against the reference)
#include "../Common.hlsli"
#include "../Lighting.hlsli"

struct ModelVaryings
{
    float4 Position : SV_POSITION;
    float4 Diffuse : COLOR0;            // lit diffuse without ambient (per vertex), else the base colour
    float4 Specular : COLOR1;           // the summed specular light (per vertex), else none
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
    float4 BaseSpecular : TEXCOORD11;   // material or vertex specular, times the specular switch
    float4 SecondKind : TEXCOORD12;     // toon kind 2: the lit colour, w the light's strength (per vertex)
};

// Toon shading as the other renderer's toon vertices do it: the ramps read the brightest
// channel of all the light, ambient and emissive included, and the colour takes the hue of the
// diffuse light alone (white when that light has none).
float3 ToonHue(float3 d)
{
    float m = max(d.r, max(d.g, d.b)), n = min(d.r, min(d.g, d.b));
    return d.r + d.g + d.b < 0.00001 || m - n < 0.00001 ? float3(1.0, 1.0, 1.0) : d / m;
}

float ToonLightness(LightTerm sum, float3 ambientEmissive)
{
    float3 l = sum.Diffuse + sum.Ambient + ambientEmissive;
    return max(l.r, max(l.g, l.b));
}

// Toon kind 2 as the other renderer's toon vertices light it: every light's diffuse colour and
// ambient term count in full whichever way the surface faces, and the gradation reads how
// strongly the lights fall on it, summed.
struct SecondKindLight
{
    float3 Colour;
    float3 Ambient;
    float Strength;
};

SecondKindLight NoSecondKindLight()
{
    SecondKindLight sum;
    sum.Colour = float3(0.0, 0.0, 0.0);
    sum.Ambient = float3(0.0, 0.0, 0.0);
    sum.Strength = 0.0;
    return sum;
}

void AddSecondKindLight(inout SecondKindLight sum, int slot, float3 toLight, float reach, float3 normal, float share)
{
    sum.Colour += LightRegisters[slot * 7 + 3].rgb;
    sum.Ambient += LightRegisters[slot * 7 + 5].rgb;
    sum.Strength += max(dot(normal, toLight), 0.0) * reach * share;
}

// A colour in whole steps of 1/255 below 1, as that renderer's vertex colours hold it; `bytes`
// is the colour times 255.
float3 VertexColourSteps(float3 bytes)
{
    return floor(clamp(bytes, 0.0, 254.9999)) / 255.0;
}

// The lit colour of kind 2: the base colour (taken in whole steps) times the lights' colours,
// plus their ambient terms and the material's ambient and emissive light.
float3 SecondKindColour(SecondKindLight sum, float3 base, float3 ambientEmissive)
{
    return VertexColourSteps(floor(base * 255.0 + 0.001) * sum.Colour + (sum.Ambient + ambientEmissive) * 255.0);
}
