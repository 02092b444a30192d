// Models drawn on Wine's Direct3D 9Ex device and read back as presented: a rigid cube, a
// two-bone strip skinned on the CPU, a toon quad lit on the CPU and its outline, a shape half
// applied and the shader path; each picture is checked again after a device restore.
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmGraphicsD3D9Shader.h"
#include "NmHandle.h"
#include "NmMemory.h"
#include "NmModel.h"
#include "NmModelD3D9.h"
#include "Nimbal.h"

#include "NmTestDirect3D9.h"
#include "NmTestLog.h"
#include "NmTestModels.h"

#include <gtest/gtest.h>

#include <d3dcommon.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

constexpr int kWidth = 640, kHeight = 480;

struct Picture
{
    std::vector<uint32_t> Pixels;
    uint32_t At(int x, int y) const { return Pixels[size_t(y) * kWidth + size_t(x)]; }
};

class ModelD3D9PictureTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const LogCapture log(L"ModelD3D9PictureLog.txt");
        PrepareEngineWindow(L"NimbalModelPicture");
        ASSERT_EQ(SetAllowDirect3D11(0), 0);
        ASSERT_EQ(SelectDirect3DVersion(2), 0);
        ASSERT_EQ(EnableHardwareDrawing(1), 0);
        ASSERT_EQ(InitializeEngine(), 0) << log.Text();
        ASSERT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
    }
    static void TearDownTestSuite() { ShutdownEngine(); }

    void SetUp() override
    {
        ASSERT_EQ(SetDrawTarget(-2), 0);
        SetTestModelCamera(kWidth, kHeight);
        EnableLighting(1);
    }
    void TearDown() override
    {
        for (int model : models_)
            Handle_Delete(model, 0, 0);
        for (int base : bases_)
            Handle_Delete(base, 0, 0);
    }

    int MakeBase(const std::vector<TestGeometry> &lists, uint16_t vertexType = MODEL_VERTEX_RIGID,
                 int materialType = 0, int shapes = 0)
    {
        const int base = MakeTestGeometryBase(lists, vertexType, materialType, shapes);
        bases_.push_back(base);
        return base;
    }
    int MakeModel(int base)
    {
        const int model = MakeTestModel(base);
        models_.push_back(model);
        // Overlaps are decided by culling and draw order: no depth buffer is needed.
        TestModel(model)->DepthEnable = 0;
        EXPECT_EQ(NMD_Backend_SetupBaseVertexBuffers_Win(base, 1, 0), 0);
        return model;
    }

    static Picture Draw(int model)
    {
        ClearDrawTarget(nullptr);
        EXPECT_EQ(NMD_RequestDraw(model), 0);
        NMD_FlushDeferredDraw();
        Picture picture{PresentAndReadScreen()};
        EXPECT_EQ(picture.Pixels.size(), size_t(kWidth * kHeight));
        return picture;
    }

    // Runs a fixture's draws and checks, restores the device (a new device, with the model
    // buffers made and filled again) and runs them once more on what is presented then.
    template <class Checks>
    static void BeforeAndAfterARestore(Checks checks)
    {
        for (const bool restored : {false, true}) {
            SCOPED_TRACE(restored ? "after the restore" : "before the restore");
            checks();
            if (!restored) {
                ASSERT_EQ(Graphics_Screen_RestoreDevice(), 0);
            }
        }
    }

    static VEC3D Screen(double x, double y, double z)
    {
        VEC3D out;
        ConvertWorldToScreenPosDouble(&out, {x, y, z});
        return out;
    }

    static int Channel(uint32_t color, int shift) { return int(color >> shift & 0xFF); }
    // Pixels whose channels differ by more than `levels`, with the first one described.
    static int Differences(const Picture &a, const Picture &b, int levels, std::string *first)
    {
        int count = 0;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                const uint32_t p = a.At(x, y), q = b.At(x, y);
                bool differs = false;
                for (int shift = 0; shift < 24; shift += 8)
                    differs = differs || std::abs(Channel(p, shift) - Channel(q, shift)) > levels;
                if (differs && count++ == 0)
                    *first = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(p) + " vs " +
                             std::to_string(q);
            }
        return count;
    }

    // Two pictures equal within `levels` per channel, the expected one showing a model.
    static void ExpectSameModelPicture(const Picture &drawn, const Picture &expected, int levels)
    {
        std::string first;
        EXPECT_EQ(Differences(drawn, expected, levels, &first), 0) << first;
        int lit = 0;
        for (uint32_t pixel : expected.Pixels)
            lit += pixel != 0;
        EXPECT_GT(lit, 3000);
    }

    static MODEL_MATERIAL &Material(int model, int index) { return TestModel(model)->Meshes[index].Material[0]; }
    static void Emissive(MODEL_MATERIAL &material, float r, float g, float b)
    {
        for (int c = 0; c < 3; c++)
            material.Diffuse[c] = material.Ambient[c] = material.Specular[c] = 0.0f;
        material.Emissive[0] = r, material.Emissive[1] = g, material.Emissive[2] = b, material.Emissive[3] = 1.0f;
    }

    std::vector<int> models_, bases_;
};

// A convex quad on screen, corners in order: whether a pixel centre lies at least `margin`
// pixels inside every edge.
bool Inside(const VEC3D (&q)[4], double px, double py, double margin)
{
    double area = 0;
    for (int i = 0; i < 4; i++)
        area += q[i].x * q[(i + 1) % 4].y - q[(i + 1) % 4].x * q[i].y;
    const double sign = area > 0 ? 1 : -1;
    for (int i = 0; i < 4; i++) {
        const VEC3D &a = q[i], &b = q[(i + 1) % 4];
        const double ex = b.x - a.x, ey = b.y - a.y, length = std::sqrt(ex * ex + ey * ey);
        if (sign * (ex * (py - a.y) - ey * (px - a.x)) / length < margin)
            return false;
    }
    return true;
}

TEST_F(ModelD3D9PictureTest, AnEmissiveRigidCubeShowsItsFaceColoursInsideItsOutline)
{
    std::vector<TestGeometry> faces;
    for (int face = 0; face < 6; face++)
        faces.push_back(TestCubeFace(face, 1.5f));
    const int base = MakeBase(faces);
    for (int face = 0; face < 6; face++)
        TestModelBase(base)->Meshes[face].CullMode = 1;
    const int model = MakeModel(base);
    const uint32_t colors[6] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
    for (int face = 0; face < 6; face++)
        Emissive(Material(model, face), float(colors[face] >> 16 & 0xFF) / 255, float(colors[face] >> 8 & 0xFF) / 255,
                 float(colors[face] & 0xFF) / 255);
    TurnTestCube(TestModel(model)->Frames[0]);
    double rotation[3][3];
    TestCubeTurn(rotation);

    BeforeAndAfterARestore([&] {
        const Picture picture = Draw(model);
        ASSERT_EQ(picture.Pixels.size(), size_t(kWidth * kHeight));
        int checked = 0, shown = 0;
        for (int face = 0; face < 6; face++) {
            const TestGeometry g = TestCubeFace(face, 1.5f);
            VEC3D q[4];
            double normalZ = 0;
            for (int k = 0; k < 4; k++) {
                const float *p = g.Vertices[size_t(k)].Position;
                double w[3];
                for (int r = 0; r < 3; r++)
                    w[r] = rotation[r][0] * p[0] + rotation[r][1] * p[1] + rotation[r][2] * p[2];
                q[k] = Screen(w[0], w[1], w[2]);
            }
            const float *n = g.Vertices[0].Normal;
            normalZ = rotation[2][0] * n[0] + rotation[2][1] * n[1] + rotation[2][2] * n[2];
            if (normalZ >= -0.2)
                continue;   // turned away from the camera, or nearly edge-on
            shown++;
            for (int y = 0; y < kHeight; y++)
                for (int x = 0; x < kWidth; x++)
                    if (Inside(q, x + 0.5, y + 0.5, 1.5)) {
                        ASSERT_EQ(picture.At(x, y), colors[face]) << "face " << face << " at " << x << "," << y;
                        checked++;
                    }
        }
        EXPECT_EQ(shown, 3);
        EXPECT_GT(checked, 5000);
        EXPECT_EQ(picture.At(5, 5), 0u) << "the background";
    });
}

TEST_F(ModelD3D9PictureTest, ABentTwoBoneStripMatchesTheSameStripSkinnedInTheTest)
{
    EnableLighting(0);
    const TestGeometry strip = TestBentStrip(2.0f, 1.0f, 8);
    const int skinnedBase = MakeBase({strip}, MODEL_VERTEX_4BONE);
    MODELBASE_HANDLE_DATA *base = TestModelBase(skinnedBase);
    base->Frames[0].SkinBoneCount = 2;
    base->TriLists[0].BoneCount = 2;
    base->TriLists[0].BoneIndices[0] = 0;
    base->TriLists[0].BoneIndices[1] = 1;
    const int model = MakeModel(skinnedBase);
    // Bone 0 leaves the left half in place; bone 1 turns the right half 90 degrees about z.
    MODEL_SKIN_BONE bones[2] = {};
    bones[0].Matrix.F.m[0][0] = bones[0].Matrix.F.m[1][1] = bones[0].Matrix.F.m[2][2] = 1;
    bones[1].Matrix.F.m[0][1] = -1, bones[1].Matrix.F.m[1][0] = 1, bones[1].Matrix.F.m[2][2] = 1;
    MODEL_SKIN_BONE *pointers[2] = {&bones[0], &bones[1]};
    TestModel(model)->Frames[0].SkinBoneMatrices = pointers;

    TestGeometry bent = strip;
    for (TestVertex &v : bent.Vertices) {
        const float x = v.Position[0], y = v.Position[1];
        // Weights 1 or (0.5, 0.5) of the identity and the turn.
        const float w1 = v.Bones[0] == 1 ? 1.0f : v.Weights[1];
        const float w0 = 1.0f - w1;
        v.Position[0] = w0 * x + w1 * -y;
        v.Position[1] = w0 * y + w1 * x;
    }
    const int rigid = MakeModel(MakeBase({bent}));

    BeforeAndAfterARestore([&] {
        const Picture skinned = Draw(model);
        ExpectSameModelPicture(skinned, Draw(rigid), 1);
    });
    TestModel(model)->Frames[0].SkinBoneMatrices = nullptr;
}

TEST_F(ModelD3D9PictureTest, AToonQuadTakesItsColourFromTheCpuLightingAndItsOutlineItsWidth)
{
    // One white-grey directional light straight onto the quad, no ambient.
    LIGHT_DATA *light = Graphics_Light_Lookup(LightTable.DefaultLight);
    ASSERT_NE(light, nullptr);
    const LIGHT_PARAM saved = light->Param;
    light->Param.Diffuse[0] = light->Param.Diffuse[1] = light->Param.Diffuse[2] = 0.6f;
    for (int c = 0; c < 3; c++)
        light->Param.Ambient[c] = light->Param.Specular[c] = 0.0f;
    light->Param.Direction = {0, 0, 1};
    light->Changed = 1;
    GraphicsDrawState.LightsChanged = 1;

    const int base = MakeBase({TestOutlinedQuad(1.5f, 0.0f), TestOutlinedQuad(1.5f, 1.0f)}, MODEL_VERTEX_RIGID, 1);
    const int model = MakeModel(base);
    for (int m = 0; m < 2; m++)
        SetTestToonOutlineMaterial(Material(model, m));
    MODEL_HANDLE_DATA *record = TestModel(model);
    auto show = [record](int mesh, int outline) {
        record->Meshes[mesh].Draw.Visible = 1, record->Meshes[1 - mesh].Draw.Visible = 0;
        NMD_SetChangeFlags(&record->Meshes[0].DrawStateChange);
        NMD_SetChangeFlags(&record->Meshes[1].DrawStateChange);
        record->OutlineDisabled = outline ? 0 : 1;
    };
    BeforeAndAfterARestore([&] {
        // The toon colour of the flat quad alone, without outline.
        show(0, 0);
        const Picture toon = Draw(model);
        // Diffuse bytes times the hue of the summed light (white: 1), times the ramp step the
        // lightness 0.6 falls on (170 of 255).
        const int expected[3] = {204 * 170 / 255, 102 * 170 / 255, 51 * 170 / 255};
        const uint32_t centre = toon.At(kWidth / 2, kHeight / 2);
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(Channel(centre, 16 - 8 * c), expected[c], 1) << c;

        // The leaning quad's outline, at least four pixels wide, beyond the quad's right edge.
        show(1, 0);
        const Picture plain = Draw(model);
        show(1, 1);
        const Picture outlined = Draw(model);
        const int y = kHeight / 2;
        int edge = kWidth / 2;
        while (edge < kWidth - 1 && plain.At(edge + 1, y) != 0)
            edge++;
        ASSERT_LT(edge, kWidth - 20);
        int band = 0;
        while (outlined.At(edge + 1 + band, y) == 0xFF7F00u)
            band++;
        EXPECT_NEAR(band, 4, 1);
    });
    light->Param = saved;
    light->Changed = 1;
    GraphicsDrawState.LightsChanged = 1;
}

TEST_F(ModelD3D9PictureTest, AShapeHalfAppliedDrawsAsTheMorphedMesh)
{
    EnableLighting(0);
    const TestGeometry quad = TestOutlinedQuad(1.5f, 0.0f);
    const int shapeBase = MakeBase({quad}, MODEL_VERTEX_RIGID, 0, 1);
    MODELBASE_HANDLE_DATA *base = TestModelBase(shapeBase);
    std::vector<float> positions;
    for (const TestVertex &v : quad.Vertices)
        positions.insert(positions.end(), v.Position, v.Position + 3);
    base->Frames[0].Positions = positions.data();
    base->Frames[0].PositionStride = 12;
    base->Meshes[0].UseShapeVertices = 1;
    // The shape pulls corner 2 (top right) up and out by (2, 2).
    MODELBASE_SHAPE_VERTEX move = {2, {2, 2, 0}, {0, 0, 0}};
    MODELBASE_SHAPE_MESH shapeMesh = {&base->Meshes[0], 1, &move, 0};
    MODELBASE_SHAPE shape = {1, &shapeMesh};
    const int model = MakeModel(shapeBase);
    MODEL_HANDLE_DATA *record = TestModel(model);
    record->Frames[0].Shapes[0] = {&shape, 1, 0.5f};
    record->ShapeUpdateNeeded = 1;
    record->Frames[0].ShapeUpdateNeeded = 1;

    TestGeometry morphed = quad;
    morphed.Vertices[2].Position[0] += 1, morphed.Vertices[2].Position[1] += 1;
    const int reference = MakeModel(MakeBase({morphed}));

    BeforeAndAfterARestore([&] {
        const Picture shaped = Draw(model);
        const Picture expected = Draw(reference);
        std::string first;
        EXPECT_EQ(Differences(shaped, expected, 1, &first), 0) << first;
        EXPECT_NE(shaped.At(int(Screen(2.2, 2.2, 0).x), int(Screen(2.2, 2.2, 0).y)), 0u) << "the moved corner";
    });
    base->Frames[0].Positions = nullptr;
}

// A vertex shader that places a rigid model vertex by its frame matrix (registers 94-96) and
// the renderer's view (6-9) and projection (2-5), passing its diffuse colour, and a pixel
// shader that draws that colour: the fixed path's picture of an unlit mesh.
const char kRigidVertexShader[] = R"(vs_2_0
def c92, 1.0, 0.0, 0.0, 0.0
dcl_position v0
dcl_color v1
mov r0, v0
mov r0.w, c92.x
dp4 r1.x, r0, c94
dp4 r1.y, r0, c95
dp4 r1.z, r0, c96
mov r1.w, c92.x
dp4 r2.x, r1, c6
dp4 r2.y, r1, c7
dp4 r2.z, r1, c8
dp4 r2.w, r1, c9
dp4 oPos.x, r2, c2
dp4 oPos.y, r2, c3
dp4 oPos.z, r2, c4
dp4 oPos.w, r2, c5
mov oD0, v1
)";
const char kColourPixelShader[] = R"(ps_2_0
dcl v0
mov oC0, v0
)";

using AssembleFunction = HRESULT(WINAPI *)(const void *, SIZE_T, const char *, const D3D_SHADER_MACRO *, ID3DInclude *,
                                           UINT, ID3DBlob **, ID3DBlob **);

std::vector<uint8_t> Assemble(const char *text)
{
    HMODULE compiler = LoadLibraryW(L"d3dcompiler_47.dll");
    auto assemble = compiler != nullptr ? reinterpret_cast<AssembleFunction>(
                                              reinterpret_cast<void *>(GetProcAddress(compiler, "D3DAssemble")))
                                        : nullptr;
    std::vector<uint8_t> code;
    ID3DBlob *blob = nullptr, *errors = nullptr;
    if (assemble != nullptr && assemble(text, strlen(text), "model", nullptr, nullptr, 0, &blob, &errors) == S_OK) {
        const auto *bytes = static_cast<const uint8_t *>(blob->GetBufferPointer());
        code.assign(bytes, bytes + blob->GetBufferSize());
    }
    if (blob != nullptr)
        blob->Release();
    if (errors != nullptr)
        errors->Release();
    return code;
}

// Every entry of the model tables the choice of a mesh can reach holds the test pair, sized
// for any digits; put back, with the shaders made, at the end.
class TestModelShaders
{
public:
    TestModelShaders(const std::vector<uint8_t> &vertex, const std::vector<uint8_t> &pixel)
    {
        const struct
        {
            int Table, Count;
            bool Pixel;
        } tables[] = {{8, 48, false}, {14, 12, false}, {12, 12, false}, {13, 3, false}, {15, 5760, false},
                      {9, 115200, true}, {10, 8, true}, {17, 12, true}, {22, 7680, true}};
        for (const auto &t : tables) {
            saved_.push_back({t.Table, D3D9Shaders.ModelTables[t.Table]});
            codes_.emplace_back(size_t(t.Count), D3D9_SHADER_CODE{t.Pixel ? pixel.data() : vertex.data(),
                                                                  int(t.Pixel ? pixel.size() : vertex.size())});
            D3D9Shaders.ModelTables[t.Table] = {t.Count, nullptr, codes_.back().data()};
        }
    }
    ~TestModelShaders()
    {
        Graphics_D3D9_State_ClearVertexShader(0);
        Graphics_D3D9_State_ClearPixelShader(0);
        for (const auto &entry : saved_) {
            D3D9_SHADER_TABLE &table = D3D9Shaders.ModelTables[entry.first];
            for (int i = 0; table.Objects != nullptr && i < table.Count; i++)
                Graphics_D3D9_ReleaseAndClear(table.Objects[i]);
            NM_FREE(table.Objects);
            table = entry.second;
        }
    }

private:
    std::vector<std::pair<int, D3D9_SHADER_TABLE>> saved_;
    std::vector<std::vector<D3D9_SHADER_CODE>> codes_;
};

TEST_F(ModelD3D9PictureTest, TheShaderPathDrawsWhatTheFixedPathDraws)
{
    ASSERT_TRUE(ProgrammableShaderUse) << "the device offers shaders under Wine";
    EnableLighting(0);
    const std::vector<uint8_t> vertex = Assemble(kRigidVertexShader), pixel = Assemble(kColourPixelShader);
    ASSERT_FALSE(vertex.empty());
    ASSERT_FALSE(pixel.empty());
    TestGeometry strip = TestBentStrip(2.0f, 1.5f, 4);
    const int model = MakeModel(MakeBase({strip}));
    ASSERT_NE(TestModelBase(bases_.back())->TriLists[0].BufferSet, nullptr);
    MODEL_FRAME &frame = TestModel(model)->Frames[0];
    frame.LocalWorldMatrix.F.m[0][3] = 0.5f;    // moved right, so that the frame matrix counts
    frame.LocalWorldMatrix.F.m[1][1] = 1.5f;

    // The restore makes the renderer's tables again: the test pair goes in anew each time.
    BeforeAndAfterARestore([&] {
        const Picture fixed = Draw(model);
        Picture shaded;
        {
            TestModelShaders shaders(vertex, pixel);
            shaded = Draw(model);
            // The fixed path draws from memory and forgets the bound buffer; the shader path
            // leaves the model's shared buffer bound.
            EXPECT_NE(D3D9State.VertexBuffer, nullptr);
        }
        ExpectSameModelPicture(shaded, fixed, 2);
    });
}

}  // namespace
