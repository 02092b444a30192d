// The lighting of the model shaders, one light at a time: Lambert diffuse, Blinn specular with
// the material's power and the light's ambient, each scaled by how much of the light reaches
// the point. Placed per vertex (up to three lights whose kinds the shader knows) or per pixel
// (up to six, their kinds read from the constants).

struct LightSum
{
    float3 Diffuse;                     // light colour times N.L
    float3 Specular;
    float3 Ambient;
    float Intensity;                    // the summed N.L, for toon ramps
};

LightSum NoLight()
{
    LightSum sum;
    sum.Diffuse = float3(0.0, 0.0, 0.0);
    sum.Specular = float3(0.0, 0.0, 0.0);
    sum.Ambient = float3(0.0, 0.0, 0.0);
    sum.Intensity = 0.0;
    return sum;
}

// p and n in view space (the eye at the origin), n of unit length.
void AddLight(inout LightSum sum, int i, float3 toLight, float reach, float3 p, float3 n)
{
    float nl = saturate(dot(n, toLight));
    float3 h = normalize(toLight - normalize(p));
    float nh = saturate(dot(n, h));
    float highlight = nl > 0.0 ? pow(max(nh, 1e-6), max(MaterialPowerExtra.x, 1e-6)) : 0.0;
    sum.Diffuse += LightRegs[i * 7 + 3].xyz * (nl * reach);
    sum.Specular += LightRegs[i * 7 + 4].xyz * (highlight * reach);
    sum.Ambient += LightRegs[i * 7 + 5].xyz * reach;
    sum.Intensity += nl * reach;
}

// Toon shading as the other renderer's toon vertices do it: the ramps read the brightest
// channel of all the light, ambient and emissive included, and the colour takes the hue of the
// diffuse light alone (white when that light has none).
float3 ToonHue(float3 d)
{
    float m = max(d.r, max(d.g, d.b)), n = min(d.r, min(d.g, d.b));
    return d.r + d.g + d.b < 0.00001 || m - n < 0.00001 ? float3(1.0, 1.0, 1.0) : d / m;
}

float ToonLightness(LightSum sum, float3 ambientEmissive)
{
    float3 l = sum.Diffuse + sum.Ambient + ambientEmissive;
    return max(l.r, max(l.g, l.b));
}
