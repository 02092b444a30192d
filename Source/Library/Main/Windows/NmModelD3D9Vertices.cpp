// Direct3D 9 software vertices: the system-memory vertex arrays a tri-list is drawn from on the
// fixed-function pipeline, the outline vertex array of its toon outline, and the toon lighting
// worked out on the CPU into their colours and gradation coordinates.
#include "NmModelD3D9.h"

#include "NmGraphics.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmModelSkin.h"

#include <cmath>
#include <cstring>

namespace Nimbal {

namespace {

// The cone arrays of the toon lighting hold as many lights as the fixed pipeline lights.
constexpr int kToonMaxLights = 8;

struct COLOR3
{
    float r, g, b;
};

// memcpy reads the three floats from record bytes without needing them to be aligned.
VEC3F Read3(const uint8_t *at)
{
    VEC3F v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

float DotOf(const VEC3F &a, const VEC3F &b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

VEC3F Normalized(const VEC3F &v)
{
    const float length = std::sqrt(DotOf(v, v));
    // A zero-length vector is returned unchanged rather than divided by zero.
    return length > 0.0f ? VEC3F{v.x / length, v.y / length, v.z / length} : v;
}

// Row-vector products with a 4 x 4 matrix: a point, and a direction by the rotation part.
VEC3F TimesPoint(const VEC3F &v, const MAT4F &m)
{
    // Row 3 is the translation, added only for points.
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + m.m[3][0],
            v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + m.m[3][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + m.m[3][2]};
}

VEC3F TimesDirection(const VEC3F &v, const MAT4F &m)
{
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

uint8_t ColorByte(float value)
{
    const float scaled = value * 255.0f;
    return !(scaled > 0.0f) ? 0 : scaled >= 255.0f ? 255 : uint8_t(int(scaled));
}

// Bytes blue, green, red, alpha of a D3DCOLOR.
struct COLOR_BYTES
{
    uint8_t b, g, r, a;
};

// The D3DCOLOR word 0xFF102030 gives b 0x30, g 0x20, r 0x10, a 0xFF.
COLOR_BYTES FromWord(uint32_t word)
{
    return {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
}

COLOR_BYTES FromColorValue(const D3DCOLORVALUE &c)
{
    return {ColorByte(c.b), ColorByte(c.g), ColorByte(c.r), ColorByte(c.a)};
}

// The channels are not masked, so each must already lie in 0..255.
uint32_t ToWord(int r, int g, int b, int a)
{
    return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

int LimitedChannel(float value)
{
    // Values are capped just below 255 and truncated, so 300 gives 254, -5 gives 0, and 255 is
    // never produced.
    return int(value > 254.9999f ? 254.9999f : value < 0.0f ? 0.0f : value);
}

const MODELBASE_MESH_VERTEX &BaseVertex(const MODELBASE_MESH &mesh, uint32_t index)
{
    // Vertices are VertexStride bytes apart: index 3 with a stride of 48 starts 144 bytes in.
    return *reinterpret_cast<const MODELBASE_MESH_VERTEX *>(reinterpret_cast<const uint8_t *>(mesh.Vertices) +
                                                             size_t(index) * size_t(mesh.VertexStride));
}

// Set j starts 32 + 16j bytes into a software vertex, with u then v as floats.
void WriteSetUV(uint8_t *vertex, int set, float u, float v)
{
    std::memcpy(vertex + 32 + 16 * set, &u, 4);
    std::memcpy(vertex + 36 + 16 * set, &v, 4);
}

// One light as the toon lighting reads it, with its cone cosines worked out once.
struct TOON_LIGHT
{
    const D3DLIGHT9 *Light;
    float CosHalfPhi, CosHalfTheta;
    COLOR3 Ambient;                     // the light's ambient times the material's
};

}  // namespace

int NMD_D3D9_SoftVertexSets(int texCoordCount)
{
    // At least one set, plus two for the toon lighting: 0 or 1 coordinate sets give 3, and 4 give
    // 6.
    return (texCoordCount > 1 ? texCoordCount : 1) + 2;
}

uint32_t NMD_D3D9_SoftVertexFVF(int sets)
{
    uint32_t fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | uint32_t(sets) << D3DFVF_TEXCOUNT_SHIFT;
    // Each set is declared as four floats, matching the 16 bytes per set in the software layout.
    for (int set = 0; set < sets; set++)
        fvf |= D3DFVF_TEXCOORDSIZE4(set);
    return fvf;
}

int NMD_D3D9_TriList_CreateSoftVertices(MODELBASE_TRILIST *list)
{
    // Once created, the array is kept and later calls succeed at once.
    if (list->DrawVertices != nullptr)
        return 1;
    const MODELBASE_MESH &mesh = *list->Mesh;
    const int n = mesh.TexCoordCount;
    // The fixed formats declare at most eight sets, two of which the toon lighting takes.
    if (n < 0 || n > kModelMaxSoftTexCoords || list->VertexCount <= 0) {
        // The message is logged only the first time a list is refused, but the call keeps
        // returning 0.
        if (!list->DrawVerticesRefused)
            Log_AddUtf16(L"モデルのトライアングルリストのテクスチャ座標が多すぎるため固定機能パイプラインでは描画しません\n");
        list->DrawVerticesRefused = 1;
        return 0;
    }
    const int sets = NMD_D3D9_SoftVertexSets(n);
    // 24 bytes of position and normal plus two 4-byte colours make the first 32, then 16 per set:
    // 3 sets give 80 bytes.
    const int size = 16 * (sets + 2);
    // The block is zeroed, so non-rigid lists keep a zero position and normal until something else
    // writes them.
    auto *vertices = static_cast<uint8_t *>(NM_CALLOC(size_t(size) * size_t(list->VertexCount)));
    if (vertices == nullptr)
        return 0;
    const uint8_t *records = NMD_SourceRecords(list->SourceVertices);
    for (int i = 0; i < list->VertexCount; i++) {
        uint8_t *out = vertices + size_t(i) * size_t(size);
        const MODELBASE_MESH_VERTEX &vertex = BaseVertex(mesh, list->VertexIndices[i]);
        std::memcpy(out + 24, &vertex.Diffuse, 4);
        std::memcpy(out + 28, &vertex.Specular, 4);
        for (int j = 0; j < sets; j++) {
            // Sets past the mesh's own get u and v 0. Every set has z and w 1.
            const float set[4] = {j < n ? vertex.UV[j][0] : 0.0f, j < n ? vertex.UV[j][1] : 0.0f, 1.0f, 1.0f};
            std::memcpy(out + 32 + 16 * j, set, 16);
        }
        if (list->VertexType == MODEL_VERTEX_RIGID) {
            // Rigid source records are 32 bytes each, with the position at 0 and the normal at 16.
            std::memcpy(out, records + size_t(i) * 32, 12);
            std::memcpy(out + 12, records + size_t(i) * 32 + 16, 12);
        }
    }
    // The size stays small enough for 16 bits: 16 × (8 + 2 + 2) is 192.
    list->DrawVertexSize = uint16_t(size);
    list->DrawVertices = vertices;
    return 1;
}

int NMD_D3D9_TriList_CreateOutlineVertices(MODELBASE_TRILIST *list)
{
    if (list->OutlineVertices != nullptr)
        return 1;
    if (list->VertexCount <= 0)
        return 0;
    // The block holds VertexCount + 1 entries of 16 bytes, zeroed. The outline array is found
    // through NMD_SourceRecords rather than at the block's start.
    auto *block = static_cast<uint8_t *>(NM_CALLOC(size_t(list->VertexCount + 1) * 16));
    if (block == nullptr)
        return 0;
    list->OutlineVertices = block;
    // Non-rigid lists keep the zeroed outline array here.
    if (list->VertexType != MODEL_VERTEX_RIGID)
        return 1;
    // Without a material the width is 0, so each outline vertex equals its position.
    const float w = list->Mesh->Material != nullptr ? list->Mesh->Material->OutlineWidth : 0.0f;
    uint8_t *out = NMD_D3D9_OutlineVertexArray(list);
    const uint8_t *records = NMD_SourceRecords(list->SourceVertices);
    for (int i = 0; i < list->VertexCount; i++, out += 16) {
        const VEC3F p = Read3(records + size_t(i) * 32), n = Read3(records + size_t(i) * 32 + 16);
        // Pushed along the normal: p (0,1,0), n (0,0,1) and w 0.1 give (0,1,0.1).
        const VEC3F pushed = {p.x + w * n.x, p.y + w * n.y, p.z + w * n.z};
        std::memcpy(out, &pushed, 12);
    }
    return 1;
}

uint8_t *NMD_D3D9_OutlineVertexArray(MODELBASE_TRILIST *list)
{
    return const_cast<uint8_t *>(NMD_SourceRecords(list->OutlineVertices));
}

// Reads positions and normals from the software vertices, lights them from the fixed-function
// lights and material, then writes back the two colour words and sets 1 and 2 as the fixed chain
// reads them.
void NMD_D3D9_TriList_ComputeToonColors(MODELBASE_TRILIST *list, int renormalise, const MAT4F *world)
{
    const MODELBASE_MESH &mesh = *list->Mesh;
    const MODELBASE_MATERIAL &baseMaterial = *mesh.Material;
    const D3DMATERIAL9 &material = D3D9FixedState.Material;
    const COLOR_BYTES materialDiffuse = FromColorValue(material.Diffuse);
    const COLOR_BYTES materialSpecular = FromColorValue(material.Specular);
    const float power = material.Power;

    TOON_LIGHT lights[kToonMaxLights];
    // At most eight lights, taken from the first slots of the fixed state.
    const int lightCount = LightTable.ActiveCount < kToonMaxLights ? LightTable.ActiveCount : kToonMaxLights;
    for (int i = 0; i < lightCount; i++) {
        const D3DLIGHT9 &light = D3D9FixedState.Lights[i];
        // The cone cosines are worked out once per call, not per vertex and light.
        lights[i] = {&light, std::cos(light.Phi * 0.5f), std::cos(light.Theta * 0.5f),
                     {light.Ambient.r * material.Ambient.r, light.Ambient.g * material.Ambient.g,
                      light.Ambient.b * material.Ambient.b}};
    }
    const int kind = baseMaterial.MaterialType;
    const bool sphere = kind == 2 && baseMaterial.SphereMapTexture >= 0;
    const MAT4F &view = GraphicsTransformState.ViewF;
    const float *ambient = D3D9FixedState.GlobalAmbient;
    // Global ambient times material ambient plus emissive, added once per vertex after the lights.
    const COLOR3 global = {ambient[0] * material.Ambient.r + material.Emissive.r,
                           ambient[1] * material.Ambient.g + material.Emissive.g,
                           ambient[2] * material.Ambient.b + material.Emissive.b};

    auto *soft = static_cast<uint8_t *>(list->DrawVertices);
    for (int i = 0; i < list->VertexCount; i++, soft += list->DrawVertexSize) {
        VEC3F position = Read3(soft), normal = Read3(soft + 12);
        // With a world matrix, lighting happens in world space, and the normal is renormalised
        // after the transform.
        if (world != nullptr) {
            position = TimesPoint(position, *world);
            normal = Normalized(TimesDirection(normal, *world));
        }
        if (renormalise)
            normal = Normalized(normal);

        COLOR3 d = {}, l = {}, spec = {}, am = {}, c = {};
        float w = 0.0f;
        const VEC3F eyePosition = TimesPoint(position, view);
        // The direction from the vertex towards the view-space origin.
        const VEC3F eye = Normalized({-eyePosition.x, -eyePosition.y, -eyePosition.z});
        const VEC3F normalEye = TimesDirection(normal, view);
        for (int k = 0; k < lightCount; k++) {
            const D3DLIGHT9 &light = *lights[k].Light;
            VEC3F toVertex;                 // from the light towards the vertex
            float v, a = 1.0f;
            if (light.Type == D3DLIGHT_DIRECTIONAL) {
                toVertex = {light.Direction.x, light.Direction.y, light.Direction.z};
                // Cosine between the normal and the direction to the light, clamped at 0 below.
                v = -DotOf(toVertex, normal);
            } else {
                const VEC3F t = {light.Position.x - position.x, light.Position.y - position.y,
                                 light.Position.z - position.z};
                const float distance = std::sqrt(DotOf(t, t));
                // A vertex at the light has no direction to it: the light leaves it alone.
                if (!(distance > 0.0f))
                    continue;
                const VEC3F towards = {t.x / distance, t.y / distance, t.z / distance};
                toVertex = {-towards.x, -towards.y, -towards.z};
                v = DotOf(towards, normal);
                // Attenuation 1, 0 and 0.5 at distance 2 give 1 / (1 + 0 + 2) = 1/3.
                a = 1.0f / (light.Attenuation0 + light.Attenuation1 * distance +
                            light.Attenuation2 * distance * distance);
                if (light.Type == D3DLIGHT_SPOT) {
                    const VEC3F dir = {light.Direction.x, light.Direction.y, light.Direction.z};
                    const float rho = -DotOf(towards, dir);
                    // Equal cone angles would make the divisor 0, so it is kept at least 1e-7.
                    float divisor = lights[k].CosHalfTheta - lights[k].CosHalfPhi;
                    if (std::fabs(divisor) < 1e-7f)
                        divisor = 1e-7f;
                    // Outside the outer cone gives 0, inside the inner gives 1, and between them
                    // it rises linearly with rho.
                    const float spot = lights[k].CosHalfPhi > rho    ? 0.0f
                                       : rho > lights[k].CosHalfTheta ? 1.0f
                                                                      : (rho - lights[k].CosHalfPhi) / divisor;
                    a *= spot;
                }
            }
            if (v < 0.0f)
                v = 0.0f;
            const COLOR3 kd = {light.Diffuse.r, light.Diffuse.g, light.Diffuse.b};
            const COLOR3 &ka = lights[k].Ambient;
            // Kind 1 sums the attenuated diffuse into d and the diffuse plus ambient into l. Other
            // kinds sum the weight into w, and the ambient and diffuse colours unweighted.
            if (kind == 1) {
                d = {d.r + v * a * kd.r, d.g + v * a * kd.g, d.b + v * a * kd.b};
                l = {l.r + (v * kd.r + ka.r) * a, l.g + (v * kd.g + ka.g) * a, l.b + (v * kd.b + ka.b) * a};
            } else {
                w += v * a;
                am = {am.r + ka.r, am.g + ka.g, am.b + ka.b};
                c = {c.r + kd.r, c.g + kd.g, c.b + kd.b};
            }
            const VEC3F lightEye = TimesDirection(toVertex, view);
            // Half vector between the eye and the direction to the light, both in view space.
            const VEC3F half = Normalized({eye.x - lightEye.x, eye.y - lightEye.y, eye.z - lightEye.z});
            // A negative base under a fractional power has no value: no highlight there.
            float s = std::pow(DotOf(half, normalEye), power);
            if (!(s > 0.0f))
                s = 0.0f;
            spec = {spec.r + s * a * light.Specular.r, spec.g + s * a * light.Specular.g,
                    spec.b + s * a * light.Specular.b};
        }

        const MODELBASE_MESH_VERTEX &base = BaseVertex(mesh, list->VertexIndices[i]);
        // Per-vertex colours when the mesh asks for them, else the material's.
        const COLOR_BYTES bd = mesh.UseVertexDiffuse ? FromWord(base.Diffuse) : materialDiffuse;
        const COLOR_BYTES bs = mesh.UseVertexSpecular ? FromWord(base.Specular) : materialSpecular;
        uint32_t diffuseWord, specularWord;
        if (kind == 1) {
            l = {l.r + global.r, l.g + global.g, l.b + global.b};
            float fr, fg, fb, sr, sg, sb;
            // The summed diffuse and specular become per-channel factors that scale the base
            // bytes, keeping the base alpha.
            NMD_D3D9_Color_NormalizeToMax(d.r, d.g, d.b, &fr, &fg, &fb);
            NMD_D3D9_Color_NormalizeToMax(spec.r, spec.g, spec.b, &sr, &sg, &sb);
            diffuseWord = ToWord(int(bd.r * fr), int(bd.g * fg), int(bd.b * fb), bd.a);
            specularWord = ToWord(int(bs.r * sr), int(bs.g * sg), int(bs.b * sb), bs.a);
            // The largest channel of the lightness and of the highlight go into sets 1 and 2 for
            // the gradation lookups.
            const float lightness = std::fmax(l.r, std::fmax(l.g, l.b));
            const float highlight = std::fmax(spec.r, std::fmax(spec.g, spec.b));
            WriteSetUV(soft, 1, lightness, lightness);
            WriteSetUV(soft, 2, highlight, highlight);
        } else {
            am = {am.r + global.r, am.g + global.g, am.b + global.b};
            // Each channel is the base byte times the summed light colour, plus the ambient scaled
            // to bytes, limited to 0..254.
            diffuseWord = ToWord(LimitedChannel(bd.r * c.r + am.r * 255.0f), LimitedChannel(bd.g * c.g + am.g * 255.0f),
                                 LimitedChannel(bd.b * c.b + am.b * 255.0f), bd.a);
            specularWord = ToWord(LimitedChannel(bs.r * spec.r), LimitedChannel(bs.g * spec.g),
                                  LimitedChannel(bs.b * spec.b), bs.a);
            WriteSetUV(soft, 1, w, w);
            if (sphere) {
                // Sphere coordinates from the view-space normal: (1,0,0) gives u 1, v 0.5.
                WriteSetUV(soft, 2, 0.5f + 0.5f * normalEye.x, 0.5f - 0.5f * normalEye.y);
            }
        }
        // The colours are written back over those copied in at creation, so each call relights
        // from the base vertices.
        std::memcpy(soft + 24, &diffuseWord, 4);
        std::memcpy(soft + 28, &specularWord, 4);
    }
}

}  // namespace Nimbal
