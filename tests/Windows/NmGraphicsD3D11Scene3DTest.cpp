// Standard 3D drawing on Direct3D 11 under Wine: every member of the 3D pack is whole, takes
// the lit vertex layout and links with its partners, and creates on the device; lit and unlit
// quads drawn through the common buffer match the fixed-function light model that Direct3D 9
// draws with (per vertex, interpolated across the triangles); four lights take the per-pixel
// pair; a shadow map's objects come and go, and a map drawn with an occluder darkens what
// lies behind it.
#include "NmGraphics.h"
#include "NmGraphicsD3D11.h"
#include "NmGraphicsD3D11Draw.h"
#include "NmGraphicsD3D11State.h"
#include "NmHandle.h"
#include "Nimbal.h"

#include "NmTestDirect3D11.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

// With the identity projection, the test quad's corners at ±0.5 land on pixels 80..240 across and
// 60..180 down of this screen.
constexpr int kWidth = 320, kHeight = 240;

// Where each table of the 3D pack starts.
constexpr int kPixelVS = 0, kPixelPS = 8, kShadowVS = 2360, kUnlitVS = 2362, kVertexVS = 2366, kShadowPS = 2526,
              kUnlitPS = 2528, kVertexPS = 2542;

// This matches the VF_3D_LIT layout: position, normal, packed diffuse and specular colours, and
// two texture coordinate pairs. That is 6·4 + 2·4 + 4·4 = 48 bytes, which the static_assert
// enforces.
struct LitVertex
{
    float X, Y, Z, Nx, Ny, Nz;
    uint32_t Diffuse, Specular;
    float U, V, U1, V1;
};
static_assert(sizeof(LitVertex) == 48);

struct Color
{
    float R, G, B;
};

// Colour arithmetic does not clamp. Saturate clamps once, after all terms are summed, which is
// where the fixed-function model clamps.
Color operator+(Color a, Color b) { return {a.R + b.R, a.G + b.G, a.B + b.B}; }
Color operator*(Color a, float s) { return {a.R * s, a.G * s, a.B * s}; }
Color Saturate(Color c)
{
    auto s = [](float v) { return std::min(1.0f, std::max(0.0f, v)); };
    return {s(c.R), s(c.G), s(c.B)};
}

float Dot(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void Normalize(float *v)
{
    const float length = std::sqrt(Dot(v, v));
    for (int i = 0; i < 3; i++)
        v[i] /= length;
}

// The light model of the fixed-function pipeline at one vertex (view space, eye at the origin,
// local viewer): the colour without the highlight, and the highlight.
struct VertexLight
{
    Color Diffuse, Specular;
};

// For each light, a directional light (kind 3) shines along its negated direction with weight 1.
// Any other kind uses the unit vector to its position and weight 1/(a0 + a1·d + a2·d²), or 0
// beyond its range. Kind 2 further scales the weight by the spot term. Light ambient is added
// weighted but regardless of facing. Diffuse is scaled by max(N·L, 0). The Blinn highlight uses
// the halfway vector to an eye at the origin. Global ambient times material ambient plus emissive
// is added last. The diffuse sum and the specular term saturate separately.
VertexLight Model(const float *position, const float *normalIn, const MATERIAL_PARAM &m, const float *globalAmbient,
                  const std::vector<LIGHT_PARAM> &lights, bool specularOn)
{
    float normal[3] = {normalIn[0], normalIn[1], normalIn[2]};
    Normalize(normal);
    Color ambient = {0, 0, 0}, diffuse = {0, 0, 0}, specular = {0, 0, 0};
    for (const LIGHT_PARAM &l : lights) {
        float toLight[3], weight = 1.0f;
        if (l.Kind == 3) {
            const float d[3] = {-l.Direction.x, -l.Direction.y, -l.Direction.z};
            std::memcpy(toLight, d, sizeof d);
            Normalize(toLight);
        } else {
            const float offset[3] = {l.Position.x - position[0], l.Position.y - position[1], l.Position.z - position[2]};
            const float distance = std::sqrt(Dot(offset, offset));
            for (int i = 0; i < 3; i++)
                toLight[i] = offset[i] / distance;
            weight = distance > l.Range ? 0.0f
                                        : 1.0f / (l.Attenuation0 + l.Attenuation1 * distance +
                                                  l.Attenuation2 * distance * distance);
            if (l.Kind == 2) {
                float direction[3] = {l.Direction.x, l.Direction.y, l.Direction.z};
                Normalize(direction);
                // rho is the cosine between the spot direction and the ray from the light to the
                // vertex. t runs from 0 at the outer half-angle Phi/2 to 1 at the inner half-angle
                // Theta/2, and is then raised to Falloff.
                const float rho = -Dot(toLight, direction);
                const float cosPhi = std::cos(l.Phi / 2), cosTheta = std::cos(l.Theta / 2);
                const float t = std::min(1.0f, std::max(0.0f, (rho - cosPhi) / (cosTheta - cosPhi)));
                // A zero t gives zero weight directly, without calling pow(0, falloff).
                weight *= t > 0 ? std::pow(t, l.Falloff) : 0.0f;
            }
        }
        const float facing = Dot(normal, toLight);
        ambient = ambient + Color{l.Ambient[0] * m.Ambient[0], l.Ambient[1] * m.Ambient[1], l.Ambient[2] * m.Ambient[2]} *
                                weight;
        diffuse = diffuse + Color{l.Diffuse[0] * m.Diffuse[0], l.Diffuse[1] * m.Diffuse[1], l.Diffuse[2] * m.Diffuse[2]} *
                                (std::max(facing, 0.0f) * weight);
        // The highlight counts only on the lit side of the surface, so a light behind the normal
        // adds no specular.
        if (facing > 0) {
            float eye[3] = {-position[0], -position[1], -position[2]};
            Normalize(eye);
            float halfway[3] = {toLight[0] + eye[0], toLight[1] + eye[1], toLight[2] + eye[2]};
            Normalize(halfway);
            const float highlight = std::pow(std::max(Dot(normal, halfway), 0.0f), m.Power);
            specular = specular + Color{l.Specular[0] * m.Specular[0], l.Specular[1] * m.Specular[1],
                                        l.Specular[2] * m.Specular[2]} *
                                      (highlight * weight);
        }
    }
    const Color global = {globalAmbient[0] * m.Ambient[0] + m.Emissive[0], globalAmbient[1] * m.Ambient[1] + m.Emissive[1],
                          globalAmbient[2] * m.Ambient[2] + m.Emissive[2]};
    // Diffuse and specular stay apart so that Compare can interpolate each across the triangle and
    // add them per pixel.
    return {Saturate(global + ambient + diffuse), specularOn ? Saturate(specular) : Color{0, 0, 0}};
}

// Lights default to specular 0.5, ambient 0.1 and range 100. Constant attenuation 1 with no linear
// or squared terms gives weight 1 at any distance. Falloff is 1, and Theta and Phi stay zero
// unless a case sets them.
LIGHT_PARAM Light(int kind, Color diffuse, VEC3F position, VEC3F direction)
{
    LIGHT_PARAM l = {};
    l.Kind = kind;
    l.Diffuse[0] = diffuse.R;
    l.Diffuse[1] = diffuse.G;
    l.Diffuse[2] = diffuse.B;
    l.Specular[0] = l.Specular[1] = l.Specular[2] = 0.5f;
    l.Ambient[0] = l.Ambient[1] = l.Ambient[2] = 0.1f;
    l.Position = position;
    l.Direction = direction;
    l.Range = 100.0f;
    l.Attenuation0 = 1.0f;
    l.Falloff = 1.0f;
    return l;
}

// ToPixel clamps each channel, scales it to 0..255 and rounds to nearest, packing 0xRRGGBB with no
// alpha. For example, 0.5 becomes lround(127.5) = 128 = 0x80.
uint32_t ToPixel(Color c)
{
    auto byte = [](float v) { return uint32_t(std::lround(std::min(1.0f, std::max(0.0f, v)) * 255.0f)); };
    return byte(c.R) << 16 | byte(c.G) << 8 | byte(c.B);
}

// This is the largest absolute difference over the three low bytes. The alpha byte is never
// compared because the shift stops below 24.
int ChannelDifference(uint32_t a, uint32_t b)
{
    int most = 0;
    for (int shift = 0; shift < 24; shift += 8)
        most = std::max(most, std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)));
    return most;
}

// One engine run on Direct3D 11 for every test, with a white texture to modulate by.
class D3D11Scene3D : public testing::Test
{
protected:
    // One engine start and one 3D pack setup serve every test in the suite. The 1 x 1 texture
    // holds all-0xFF texels with a row pitch of 4 bytes, so modulating by it leaves the drawn
    // colour unchanged.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(NimbalTest::StartEngineWithDirect3D11(kWidth, kHeight), 0);
        ASSERT_EQ(Graphics_D3D11_ShaderPack_Setup3D(), 1);
        const uint32_t white = 0xFFFFFFFF;
        D3D11_TEXTURE2D_DESC desc = {1, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                     D3D11_BIND_SHADER_RESOURCE, 0, 0};
        const D3D11_SUBRESOURCE_DATA data = {&white, 4, 0};
        ASSERT_EQ(D3D11Dev_CreateTexture2D(&desc, &data, &white_), S_OK);
        ASSERT_EQ(D3D11Dev_CreateShaderResourceView(white_, nullptr, &whiteView_), S_OK);
    }
    // The view and texture are released before the engine stops, while the device still exists.
    static void TearDownTestSuite()
    {
        Graphics_D3D11_ReleaseBoundShaderResourceView(whiteView_);
        D3D11_ReleaseTexture2D(white_);
        NimbalTest::StopEngineWithDirect3D11();
    }

    // This runs before each test and is called again by tests between cases to reset the state.
    // The black clear makes any pixel outside the quad read 0.
    void SetUp() override
    {
        GraphicsScreenState.BackgroundRed = GraphicsScreenState.BackgroundGreen = GraphicsScreenState.BackgroundBlue = 0;
        ASSERT_EQ(ClearDrawTarget(nullptr), 0);
        // The 2D preparation first (3D depth settings, no culling), then the 3D state by hand.
        Graphics_D3D11_Draw_PrepareStandard(0x800);
        MAT4F identity;
        Mat4FIdentity(&identity);
        Graphics_D3D11_State_SetWorldMatrix(&identity);
        // Through the front end: the renderer places the lights with its view matrix.
        ASSERT_EQ(SetMatrixView(identity), 0);
        // View space is clip space: x and y from -1 to 1 across the screen, depth 0 to 1.
        auto *vs = Graphics_D3D11_WriteConstants<D3D11_VS_CONST_BASE>(D3D11_CONSTBUFFER_VS_BASE);
        ASSERT_NE(vs, nullptr);
        // An identity projection makes vertex x and y the clip coordinates and z the depth
        // directly.
        std::memset(vs->Projection, 0, sizeof vs->Projection);
        for (int i = 0; i < 4; i++)
            vs->Projection[i][i] = 1.0f;
        Graphics_D3D11_State_SetShaderResources(0, 1, &whiteView_);
        for (int slot = 0; slot < kD3D11Lights; slot++)
            Graphics_D3D11_State_SetLightEnable(slot, 0);
        Graphics_D3D11_State_SetFogEnable(0);
        Graphics_D3D11_State_SetSpecularEnable(0);
        // With vertex colours off, lit draws take their colours from the material set by the test.
        Graphics_D3D11_State_SetUseVertexDiffuse(0);
        Graphics_D3D11_State_SetUseVertexSpecular(0);
        std::memset(D3D11State.GlobalAmbient, 0, sizeof D3D11State.GlobalAmbient);
    }

    // Lights fill slots from 0 and enable only those slots. Higher slots stay as SetUp left them,
    // which is disabled.
    static void SetLights(const std::vector<LIGHT_PARAM> &lights)
    {
        Graphics_D3D11_State_SetLightingEnable(1);
        for (size_t i = 0; i < lights.size(); i++) {
            Graphics_D3D11_State_SetLight(int(i), &lights[i]);
            Graphics_D3D11_State_SetLightEnable(int(i), 1);
        }
    }

    // A quad from (-0.5, 0.5) to (0.5, -0.5) at depth z, two triangles TL-TR-BL and TR-BR-BL,
    // with the normals of its four corners (TL, TR, BL, BR).
    static std::vector<LitVertex> Quad(float z, const float normals[4][3], uint32_t diffuse = 0xFFFFFFFF)
    {
        const float corners[4][2] = {{-0.5f, 0.5f}, {0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, -0.5f}};
        std::vector<LitVertex> v;
        for (int corner : {0, 1, 2, 1, 3, 2})
            v.push_back({corners[corner][0], corners[corner][1], z, normals[corner][0], normals[corner][1],
                         normals[corner][2], diffuse, 0xFF000000, 0, 0, 0, 0});
        return v;
    }

    // The shaders are recorded before the present, which binds its own shaders. EXPECT rather than
    // ASSERT lets the screen still be read and returned after a failed draw.
    static std::vector<uint32_t> Draw(const std::vector<LitVertex> &vertices)
    {
        EXPECT_EQ(Graphics_D3D11_CommonBuffer_Draw(VF_3D_LIT, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, vertices.data(),
                                                   int(vertices.size()), 1),
                  0);
        // The present binds shaders of its own.
        drawnWith_[0] = D3D11State.VertexShader;
        drawnWith_[1] = D3D11State.PixelShader;
        int width = 0;
        std::vector<uint32_t> screen = NimbalTest::PresentAndReadScreen11(&width);
        EXPECT_EQ(width, kWidth);
        return screen;
    }

    // The largest channel difference inside the quad (its edge pixels left out) from the
    // corner colours interpolated across the two triangles, and the pixel where it is.
    static int Compare(const std::vector<uint32_t> &screen, const VertexLight corners[4], std::string *where)
    {
        int most = 0;
        const int left = kWidth / 4, top = kHeight / 4, width = kWidth / 2, height = kHeight / 2;
        for (int y = top + 1; y < top + height - 1; y++)
            for (int x = left + 1; x < left + width - 1; x++) {
                const float u = (x + 0.5f - left) / width, v = (y + 0.5f - top) / height;
                float w[4];   // TL, TR, BL, BR
                if (u + v < 1) {
                    w[0] = 1 - u - v, w[1] = u, w[2] = v, w[3] = 0;
                } else {
                    w[0] = 0, w[1] = 1 - v, w[2] = 1 - u, w[3] = u + v - 1;
                }
                Color diffuse = {0, 0, 0}, specular = {0, 0, 0};
                for (int i = 0; i < 4; i++) {
                    diffuse = diffuse + corners[i].Diffuse * w[i];
                    specular = specular + corners[i].Specular * w[i];
                }
                const int difference = ChannelDifference(screen[size_t(y) * kWidth + x], ToPixel(diffuse + specular));
                if (difference > most) {
                    most = difference;
                    char text[96];
                    std::snprintf(text, sizeof text, "(%d, %d): %06X, expected %06X", x, y,
                                  unsigned(screen[size_t(y) * kWidth + x]), unsigned(ToPixel(diffuse + specular)));
                    *where = text;
                }
            }
        return most;
    }

    // The pack entries of the last draw's vertex and pixel shader.
    static int DrawnWith(int which)
    {
        const IUnknown *const *pack = D3D11Shaders.Pack3D;
        return int(std::find(pack, pack + kD3D11Pack3DEntries, drawnWith_[which]) - pack);
    }

    // These statics are shared by every test in the suite. drawnWith_ holds the last draw's vertex
    // shader in [0] and pixel shader in [1].
    static ID3D11Texture2D *white_;
    static ID3D11ShaderResourceView *whiteView_;
    static IUnknown *drawnWith_[2];
};

ID3D11Texture2D *D3D11Scene3D::white_ = nullptr;
ID3D11ShaderResourceView *D3D11Scene3D::whiteView_ = nullptr;
IUnknown *D3D11Scene3D::drawnWith_[2] = {};

// The material's channels differ from one another, so a swapped or dropped channel shows in the
// comparison.
MATERIAL_PARAM TestMaterial()
{
    MATERIAL_PARAM m = {{0.8f, 0.6f, 0.4f, 1.0f}, {0.5f, 0.5f, 0.5f, 1.0f}, {1.0f, 0.9f, 0.8f, 1.0f},
                        {0.05f, 0.02f, 0.0f, 0.0f}, 8.0f};
    return m;
}

}  // namespace

// The walk advances table by table as i passes each cumulative table count, so every entry knows
// whether its table holds vertex or pixel shaders. The input layout is counted up to its entry
// with a null semantic name.
TEST_F(D3D11Scene3D, EveryMemberIsWholeTakesTheLitLayoutAndCreates)
{
    const SHADER_CODE_REF *refs = D3D11ShaderPacks.Pack3D;
    const D3D11_INPUT_ELEMENT_DESC *layout = D3D11VertexFormatLayouts[VF_3D_LIT].Elements;
    int layoutCount = 0;
    while (layout[layoutCount].SemanticName != nullptr)
        layoutCount++;
    int table = 0, tableEnd = kD3D11Pack3DTableCounts[0];
    for (int i = 0; i < kD3D11Pack3DEntries; i++) {
        // A loop rather than a single step skips any table whose count is zero.
        while (i >= tableEnd)
            tableEnd += kD3D11Pack3DTableCounts[++table];
        const SHADER_CODE_REF &code = refs[i];
        ASSERT_NE(code.Code, nullptr) << i;
        ASSERT_STREQ(Graphics_D3D11_Dxbc_Check(code.Code, size_t(code.Size)), "") << i;
        if (kD3D11Pack3DTableIsVertex[table]) {
            EXPECT_STREQ(Graphics_D3D11_Dxbc_CheckInputLayout(code.Code, size_t(code.Size), layout, layoutCount), "")
                << i;
            ID3D11VertexShader *shader = nullptr;
            ASSERT_EQ(D3D11Dev_CreateVertexShader(code.Code, SIZE_T(code.Size), nullptr, &shader), S_OK) << i;
            D3D11_ReleaseVertexShader(shader);
        } else {
            // Each pixel shader reads what the vertex shaders of its draws write.
            const int partner = i >= kShadowPS && i < kUnlitPS ? kShadowVS : i < kShadowVS ? kPixelVS + 4 : kVertexVS;
            EXPECT_STREQ(Graphics_D3D11_Dxbc_CheckLinkage(refs[partner].Code, size_t(refs[partner].Size), code.Code,
                                                          size_t(code.Size)),
                         "")
                << i;
            ID3D11PixelShader *shader = nullptr;
            ASSERT_EQ(D3D11Dev_CreatePixelShader(code.Code, SIZE_T(code.Size), nullptr, &shader), S_OK) << i;
            D3D11_ReleasePixelShader(shader);
        }
    }
    // The unlit vertex shaders feed the per-vertex pixel shaders too (one record for all).
    EXPECT_STREQ(Graphics_D3D11_Dxbc_CheckLinkage(refs[kUnlitVS].Code, size_t(refs[kUnlitVS].Size),
                                                  refs[kVertexPS + 150].Code, size_t(refs[kVertexPS + 150].Size)),
                 "");
}

// Each case lights the quad at depth 0.5 and compares every interior pixel with the model's corner
// colours, interpolated, within the case's tolerance in levels per channel.
TEST_F(D3D11Scene3D, LitQuadsMatchTheFixedFunctionModel)
{
    const MATERIAL_PARAM material = TestMaterial();
    Graphics_D3D11_State_SetMaterial(&material, nullptr);
    const float flat[4][3] = {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}};
    const float bent[4][3] = {{-0.6f, 0.3f, -1}, {0.5f, 0.5f, -1}, {-0.2f, -0.7f, -1}, {0.7f, -0.4f, -1}};
    const float z = 0.5f;
    struct Case
    {
        const char *What;
        std::vector<LIGHT_PARAM> Lights;
        const float (*Normals)[3];
        bool Specular;
        float GlobalAmbient;
        int Tolerance;
    } cases[] = {
        {"one directional light", {Light(3, {1.0f, 0.9f, 0.7f}, {}, {0.3f, -0.2f, 1.0f})}, bent, false, 0.0f, 3},
        {"a point light with its highlight and a global ambient",
         {[] {
             LIGHT_PARAM l = Light(1, {0.9f, 0.9f, 1.0f}, {0.2f, 0.3f, 0.1f}, {});
             l.Attenuation1 = 0.5f;
             return l;
         }()},
         bent, true, 0.2f, 3},
        {"a spot light fading inside its cone",
         {[] {
             LIGHT_PARAM l = Light(2, {1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, {0.1f, 0.0f, 1.0f});
             // The corners lie between the inner and the outer cone.
             l.Theta = 1.6f;
             l.Phi = 2.2f;
             l.Falloff = 2.0f;
             return l;
         }()},
         flat, false, 0.0f, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        SetUp();
        // This writes the renderer's own ambient array after SetUp has zeroed it. The model reads
        // the same array, so both use one value.
        for (int i = 0; i < 3; i++)
            D3D11State.GlobalAmbient[i] = c.GlobalAmbient;
        Graphics_D3D11_State_SetSpecularEnable(c.Specular ? 1 : 0);
        SetLights(c.Lights);
        const std::vector<LitVertex> quad = Quad(z, c.Normals);
        const std::vector<uint32_t> screen = Draw(quad);
        ASSERT_EQ(screen.size(), size_t(kWidth) * kHeight);
        const float corners[4][2] = {{-0.5f, 0.5f}, {0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, -0.5f}};
        VertexLight model[4];
        for (int i = 0; i < 4; i++) {
            const float position[3] = {corners[i][0], corners[i][1], z};
            model[i] = Model(position, c.Normals[i], material, D3D11State.GlobalAmbient, c.Lights, c.Specular);
        }
        std::string where;
        EXPECT_LE(Compare(screen, model, &where), c.Tolerance) << where;
        EXPECT_EQ(screen[0], 0u) << "nothing outside the quad";
        // SetUp does not turn lighting off, so each case does so before the next case or test.
        Graphics_D3D11_State_SetLightingEnable(0);
    }
}

TEST_F(D3D11Scene3D, FourLightsTakeThePerPixelPairAndLightAlike)
{
    const MATERIAL_PARAM material = TestMaterial();
    Graphics_D3D11_State_SetMaterial(&material, nullptr);
    std::vector<LIGHT_PARAM> lights;
    for (int i = 0; i < 4; i++)
        lights.push_back(Light(3, {0.3f, 0.2f + 0.1f * i, 0.1f}, {}, {0.2f * (i - 2), 0.3f, 1.0f}));
    SetLights(lights);
    const int savedCount = LightTable.ActiveCount;
    // Four active front-end lights select the per-pixel shaders. The count is restored right after
    // the draw.
    LightTable.ActiveCount = 4;
    const float flat[4][3] = {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}};
    const std::vector<uint32_t> screen = Draw(Quad(0.5f, flat));
    LightTable.ActiveCount = savedCount;
    ASSERT_EQ(screen.size(), size_t(kWidth) * kHeight);
    // The index places kind 3 in four base-4 digits (1024, 256, 64, 16), one per light, with the
    // lowest two digits zero. Pixel shaders of the per-pixel pair come in groups of 14 per
    // combination.
    const int I = D3D11LightCombo6[3 * 1024 + 3 * 256 + 3 * 64 + 3 * 16];
    EXPECT_EQ(DrawnWith(0), kPixelVS);
    EXPECT_EQ((DrawnWith(1) - kPixelPS) / 14, I) << DrawnWith(1);
    VertexLight model[4];
    const float corners[4][2] = {{-0.5f, 0.5f}, {0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, -0.5f}};
    for (int i = 0; i < 4; i++) {
        const float position[3] = {corners[i][0], corners[i][1], 0.5f};
        model[i] = Model(position, flat[i], material, D3D11State.GlobalAmbient, lights, false);
    }
    std::string where;
    EXPECT_LE(Compare(screen, model, &where), 3) << where;
    Graphics_D3D11_State_SetLightingEnable(0);
}

TEST_F(D3D11Scene3D, UnlitQuadsTakeTheirVertexColoursAndFog)
{
    Graphics_D3D11_State_SetLightingEnable(0);
    const float flat[4][3] = {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}};
    // The unlit draw takes the vertex colour 0x336699 even though vertex diffuse is off for
    // lighting. The white texture leaves it unchanged.
    std::vector<uint32_t> screen = Draw(Quad(0.5f, flat, 0xFF336699));
    ASSERT_EQ(screen.size(), size_t(kWidth) * kHeight);
    EXPECT_EQ(DrawnWith(0), kUnlitVS);
    EXPECT_LE(ChannelDifference(screen[size_t(kHeight / 2) * kWidth + kWidth / 2], 0x336699), 1);

    // Linear fog from 0 to 1 at depth 0.25: three quarters of the colour, a quarter of the fog.
    SetUp();
    Graphics_D3D11_State_SetLightingEnable(0);
    Graphics_Backend_SetFogMode_D3D11(3);
    Graphics_D3D11_State_SetFogStartEnd(0.0f, 1.0f);
    Graphics_D3D11_State_SetFogColor(0xFF8000);
    Graphics_D3D11_State_SetFogEnable(1);
    // With linear fog (mode 3) from 0 to 1, depth 0.25 keeps (1−0.25)/(1−0) = 0.75 of the black
    // vertex colour and adds 0.25 of 0xFF8000, giving 0x40, 0x20, 0x00. The fog variant of the
    // unlit vertex shader is entry kUnlitVS + 3.
    screen = Draw(Quad(0.25f, flat, 0xFF000000));
    EXPECT_EQ(DrawnWith(0), kUnlitVS + 3);
    EXPECT_LE(ChannelDifference(screen[size_t(kHeight / 2) * kWidth + kWidth / 2], 0x402000), 2)
        << std::hex << screen[size_t(kHeight / 2) * kWidth + kWidth / 2];
    Graphics_D3D11_State_SetFogEnable(0);
}

// A graph of one channel shows its red and full green and blue, whatever its texture holds.
TEST_F(D3D11Scene3D, AOneChannelGraphShowsFullInTheChannelsItLacks)
{
    const uint8_t red = 0x80;
    D3D11_TEXTURE2D_DESC desc = {1, 1, 1, 1, DXGI_FORMAT_R8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_SHADER_RESOURCE, 0, 0};
    const D3D11_SUBRESOURCE_DATA data = {&red, 1, 0};
    ID3D11Texture2D *texture = nullptr;
    ID3D11ShaderResourceView *view = nullptr;
    ASSERT_EQ(D3D11Dev_CreateTexture2D(&desc, &data, &texture), S_OK);
    ASSERT_EQ(D3D11Dev_CreateShaderResourceView(texture, nullptr, &view), S_OK);
    Graphics_D3D11_State_SetLightingEnable(0);
    Graphics_D3D11_Draw_BindTexture(texture, view, 1);
    Graphics_D3D11_State_SetShaderResources(0, 1, &view);
    const float flat[4][3] = {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}};
    const std::vector<uint32_t> screen = Draw(Quad(0.5f, flat));
    ASSERT_EQ(screen.size(), size_t(kWidth) * kHeight);
    const uint32_t middle = screen[size_t(kHeight / 2) * kWidth + kWidth / 2];
    EXPECT_LE(ChannelDifference(middle, 0x80FFFF), 1) << std::hex << middle;
    // The draw's texture is unbound before the view and texture are released.
    Graphics_D3D11_Draw_BindTexture(nullptr, nullptr);
    Graphics_D3D11_ReleaseBoundShaderResourceView(view);
    D3D11_ReleaseTexture2D(texture);
}

TEST_F(D3D11Scene3D, AShadowMapsObjectsComeAndGo)
{
    struct Case
    {
        int BitDepth, Float, FormatIndex, DepthIndex;
    } cases[] = {{16, 0, 42, 0}, {16, 1, 43, 0}, {32, 1, 44, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.FormatIndex);
        const int textures = D3D11DeviceObjects.Texture2DCount, views = D3D11DeviceObjects.ShaderResourceViewCount;
        const int handle = Handle_Create(HANDLE_TYPE_SHADOWMAP, 0, 0);
        SHADOWMAP_DATA *map = Graphics_ShadowMap_LookupHandle(handle, 0);
        ASSERT_NE(map, nullptr);
        map->Width = 64;
        map->Height = 32;
        map->BitDepth = c.BitDepth;
        map->FloatFormat = c.Float;
        ASSERT_EQ(Graphics_Backend_CreateShadowMap_D3D11(map, 0), 0);
        EXPECT_EQ(map->FormatIndex, c.FormatIndex);
        EXPECT_EQ(map->DepthFormatIndex, c.DepthIndex);
        const auto *objects = static_cast<const SHADOWMAP_D3D11 *>(map->PlatformPart);
        ASSERT_NE(objects->ColorTexture, nullptr);
        ASSERT_NE(objects->DepthTexture, nullptr);
        EXPECT_NE(objects->ShaderResourceView, nullptr);
        EXPECT_NE(objects->RenderTargetView, nullptr);
        EXPECT_NE(objects->DepthStencilView, nullptr);
        D3D11_TEXTURE2D_DESC desc = {};
        objects->ColorTexture->GetDesc(&desc);
        EXPECT_EQ(int(desc.Format), D3D11Formats.TextureFormat[c.FormatIndex]);
        // Packing width·1000 + height compares 64 x 32 in a single check.
        EXPECT_EQ(desc.Width * 1000 + desc.Height, 64032u);
        objects->DepthTexture->GetDesc(&desc);
        EXPECT_EQ(int(desc.Format), D3D11Formats.DepthTextureFormat[c.DepthIndex]);
        // Creation adds exactly two textures, colour and depth. Creating again adds none, and
        // deleting the handle returns both the texture and view counts to where they were.
        EXPECT_EQ(D3D11DeviceObjects.Texture2DCount, textures + 2);
        // A second creation keeps what exists.
        ASSERT_EQ(Graphics_Backend_CreateShadowMap_D3D11(map, 0), 0);
        EXPECT_EQ(D3D11DeviceObjects.Texture2DCount, textures + 2);
        ASSERT_EQ(Handle_Delete(handle, 0, 0), 0);
        EXPECT_EQ(D3D11DeviceObjects.Texture2DCount, textures);
        EXPECT_EQ(D3D11DeviceObjects.ShaderResourceViewCount, views);
    }
}

TEST_F(D3D11Scene3D, AnOccluderDrawnIntoAShadowMapDarkensWhatLiesBehindIt)
{
    const int handle = Handle_Create(HANDLE_TYPE_SHADOWMAP, 0, 0);
    SHADOWMAP_DATA *map = Graphics_ShadowMap_LookupHandle(handle, 0);
    ASSERT_NE(map, nullptr);
    map->Width = map->Height = 64;
    map->BitDepth = 32;
    map->FloatFormat = 1;
    ASSERT_EQ(Graphics_Backend_CreateShadowMap_D3D11(map, 0), 0);
    const auto *objects = static_cast<const SHADOWMAP_D3D11 *>(map->PlatformPart);
    // The light sees the scene as the camera does: the map's clip space is the screen's.
    Mat4FIdentity(&map->LightViewProjection);

    // The depth pass: an occluder over the left half at depth 0.3, the rest cleared to 1.
    ID3D11Texture2D *screen = D3D11State.RenderTargetTextures[0];
    ID3D11RenderTargetView *screenView = D3D11State.RenderTargetViews[0];
    ID3D11Texture2D *screenDepth = D3D11State.DepthStencilTexture;
    ID3D11DepthStencilView *screenDepthView = D3D11State.DepthStencilView;
    const D3D11_VIEWPORT screenViewport = D3D11State.Viewport;
    // Clearing colour and depth to 1 makes the uncovered right half of the map read as farthest.
    const float farthest[4] = {1, 1, 1, 1};
    D3D11Ctx_ClearRenderTargetView(objects->RenderTargetView, farthest);
    D3D11Ctx_ClearDepthStencilView(objects->DepthStencilView, D3D11_CLEAR_DEPTH, 1.0f, 0);
    Graphics_D3D11_State_SetDepthStencilTarget(objects->DepthTexture, objects->DepthStencilView);
    Graphics_D3D11_State_SetRenderTarget(objects->ColorTexture, objects->RenderTargetView, 0);
    const D3D11_VIEWPORT mapViewport = {0, 0, 64, 64, 0, 1};
    Graphics_D3D11_State_SetViewport(&mapViewport);
    GraphicsDrawState.ShadowMapDrawing = 1;
    const float flat[4][3] = {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}};
    std::vector<LitVertex> occluder = Quad(0.3f, flat);
    for (LitVertex &v : occluder)
        v.X = v.X < 0 ? -1.0f : 0.0f;
    EXPECT_EQ(Graphics_D3D11_CommonBuffer_Draw(VF_3D_LIT, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, occluder.data(),
                                               int(occluder.size()), 1),
              0);
    EXPECT_EQ(D3D11State.VertexShader, reinterpret_cast<ID3D11VertexShader *>(D3D11Shaders.Pack3D[kShadowVS]));
    GraphicsDrawState.ShadowMapDrawing = 0;
    Graphics_D3D11_State_SetRenderTarget(screen, screenView, 0);
    Graphics_D3D11_State_SetDepthStencilTarget(screenDepth, screenDepthView);
    Graphics_D3D11_State_SetViewport(&screenViewport);

    // The receiver behind it, lit by one directional light that casts into the map.
    GraphicsDrawState.ShadowMapsInUse[0] = handle;
    GraphicsDrawState.ShadowMapsInUseCount = 1;
    const int savedCount = LightTable.ActiveCount;
    // The constants are refreshed before the standard draw is applied, which binds the map at slot
    // 8. The white texture is then rebound at slot 0 for the receiver.
    LightTable.ActiveCount = 0;   // no front-end light: every light casts into the map
    Graphics_Backend_RefreshShadowMapConstants_D3D11();
    Graphics_Backend_RefreshLightConstants_D3D11();
    LightTable.ActiveCount = savedCount;
    Graphics_D3D11_Shader_ApplyStandardDraw();
    EXPECT_EQ(D3D11State.ShaderResources[8], objects->ShaderResourceView);
    Graphics_D3D11_State_SetShaderResources(0, 1, &whiteView_);
    const MATERIAL_PARAM material = TestMaterial();
    Graphics_D3D11_State_SetMaterial(&material, nullptr);
    const std::vector<LIGHT_PARAM> lights = {Light(3, {1.0f, 1.0f, 1.0f}, {}, {0.0f, 0.0f, 1.0f})};
    SetLights(lights);
    // The receiver at depth 0.6 lies behind the occluder on the left half and in front of the
    // cleared 1.0 depth on the right.
    const std::vector<uint32_t> drawn = Draw(Quad(0.6f, flat));
    GraphicsDrawState.ShadowMapsInUse[0] = 0;
    GraphicsDrawState.ShadowMapsInUseCount = 0;
    Graphics_D3D11_State_SetLightingEnable(0);
    ASSERT_EQ(drawn.size(), size_t(kWidth) * kHeight);
    const int J = D3D11LightCombo3[3 * 16];
    EXPECT_EQ(DrawnWith(0), kVertexVS + 80 + J);
    const int K = D3D11LightKindCombo3[2 * 9];
    EXPECT_EQ((DrawnWith(1) - kVertexPS) / 14, 10 + K) << "the shadowed per-vertex pixel shaders";

    const float position[3] = {0.0f, 0.0f, 0.6f};
    const VertexLight lit = Model(position, flat[0], material, D3D11State.GlobalAmbient, lights, false);
    // The shadowed expectation is the same light with its diffuse removed, so only ambient and
    // emissive remain, since specular is off.
    const VertexLight shadowed = Model(position, flat[0], material, D3D11State.GlobalAmbient,
                                       {[&] {
                                           LIGHT_PARAM dark = lights[0];
                                           dark.Diffuse[0] = dark.Diffuse[1] = dark.Diffuse[2] = 0;
                                           return dark;
                                       }()},
                                       false);
    // Pixel x = 320·3/8 = 120 lies in the quad's left, occluded half, and x = 200 lies in its
    // right half. Both are on row 120.
    const uint32_t left = drawn[size_t(kHeight / 2) * kWidth + kWidth * 3 / 8];
    const uint32_t right = drawn[size_t(kHeight / 2) * kWidth + kWidth * 5 / 8];
    EXPECT_LE(ChannelDifference(left, ToPixel(shadowed.Diffuse)), 3) << std::hex << left;
    EXPECT_LE(ChannelDifference(right, ToPixel(lit.Diffuse)), 3) << std::hex << right;
    ASSERT_EQ(Handle_Delete(handle, 0, 0), 0);
}
