// Models drawn through the deferred draw on Wine's Direct3D 11 device and read back as
// presented, against the same models drawn on the 9Ex device: a rigid cube, a bent strip
// skinned by four bones, by eight bones and on the CPU, a toon quad with its outline, a shape
// half applied, a cube lit by each kind of light and by four lights at once, ten instances of an
// instanced cube, instanced four-bone and free-bone strips, instanced toon quads and strips with
// their outlines, a toon quad with the default gradation blends under a highlight at three
// specular alphas, a quad under three lights with a shadow map in each slot and the model left
// on a base after the other one's asynchronous delete; again after a device restore, and
// nothing of the device left at the end.
#include "NmCommon.h"
#include "NmGraphics.h"
#include "NmGraphicsD3D11.h"
#include "NmGraphicsD3D11Draw.h"
#include "NmGraphicsD3D11State.h"
#include "NmHandle.h"
#include "NmMemory.h"
#include "NmModel.h"
#include "NmModelSkin.h"
#include "Nimbal.h"

#include "NmTestDirect3D11.h"
#include "NmTestDirect3D9.h"
#include "NmTestImages.h"
#include "NmTestLog.h"
#include "NmTestModels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

constexpr int kWidth = 640, kHeight = 480;
using Picture = std::vector<uint32_t>;

// What the fixtures point to from their records, alive until the pictures are drawn.
struct FixtureStore
{
    MODEL_SKIN_BONE Bones[2] = {};
    MODEL_SKIN_BONE *BonePointers[2] = {};
    std::vector<float> Positions;
    MODELBASE_SHAPE_VERTEX Move = {};
    MODELBASE_SHAPE_MESH ShapeMesh = {};
    MODELBASE_SHAPE Shape = {};
    // The frame's normal table, one entry a vertex: the device buffers take their normals
    // from it, the other renderer's CPU paths from the source records.
    std::vector<MODELBASE_FRAME_NORMAL> Normals;
    MODELBASE_FRAME_NORMAL *FixtureNormals = nullptr;
    // Instance blocks of an instanced base: one matrix each, the frame's.
    std::vector<MAT34F> Instances;
};

struct Scene
{
    const char *Name;
    int (*Build)(FixtureStore &);    // the model to draw
    int Lighting;
    void (*Lights)();                // the lights it is drawn under
    int Requests = 1;                // draw requests before the flush: an instanced base's instances
    // Pixels without a match allowed each way: a vertex tip may cover a pixel on one device and
    // none of its neighbours on the other, about two a model.
    int Unmatched = 2;
    // A scene whose picture this one must also draw on each renderer, or none.
    const char *DrawsAs = nullptr;
    // The lights of the 9Ex device's picture, where the scene's state exists on Direct3D 11
    // alone: models take shadows from shadow maps there only, and a light shadowed everywhere
    // draws as that light switched off.
    void (*NineExLights)() = nullptr;
};

// A base of one frame, one mesh per geometry with a material of its own, and its model with
// buffers made. Overlaps are decided by culling and draw order: no depth buffer is needed.
int MakeFixture(FixtureStore &store, const std::vector<TestGeometry> &lists, uint16_t vertexType = MODEL_VERTEX_RIGID,
                int materialType = 0, int shapes = 0, const std::function<void(MODELBASE_HANDLE_DATA &)> &edit = nullptr,
                int textures = 0)
{
    const int base = MakeTestGeometryBase(lists, vertexType, materialType, shapes, textures);
    MODELBASE_HANDLE_DATA &record = *TestModelBase(base);
    store.Normals.clear();
    for (size_t i = 0; i < lists.size(); i++) {
        MODELBASE_MESH &mesh = *record.TriLists[i].Mesh;
        for (size_t v = 0; v < lists[i].Vertices.size(); v++) {
            mesh.Vertices[v].NormalIndex = uint32_t(store.Normals.size());
            const float *n = lists[i].Vertices[v].Normal;
            store.Normals.push_back({{n[0], n[1], n[2]}, {1, 0, 0}, {0, 1, 0}});
        }
    }
    store.FixtureNormals = record.Frames[0].Normals;
    record.Frames[0].Normals = store.Normals.data();
    if (edit)
        edit(*TestModelBase(base));
    const int model = MakeTestModel(base);
    TestModel(model)->DepthEnable = 0;
    EXPECT_EQ(NMD_Backend_SetupBaseVertexBuffers_Win(base, 1, 0), 0);
    return model;
}

void Emissive(MODEL_MATERIAL &material, uint32_t rgb)
{
    for (int c = 0; c < 3; c++)
        material.Diffuse[c] = material.Ambient[c] = material.Specular[c] = 0.0f;
    for (int c = 0; c < 3; c++)
        material.Emissive[c] = float(rgb >> (16 - 8 * c) & 0xFF) / 255.0f;
    material.Emissive[3] = 1.0f;
}

// A cube of six one-face meshes, turned so that three faces show: 35 degrees about y, then 25
// about x.
int TurnedCube(FixtureStore &store)
{
    std::vector<TestGeometry> faces;
    for (int face = 0; face < 6; face++)
        faces.push_back(TestCubeFace(face, 1.5f));
    const int model = MakeFixture(store, faces, MODEL_VERTEX_RIGID, 0, 0, [](MODELBASE_HANDLE_DATA &base) {
        for (int face = 0; face < 6; face++)
            base.Meshes[face].CullMode = 1;
    });
    TurnTestCube(TestModel(model)->Frames[0]);
    return model;
}

int RigidCube(FixtureStore &store)
{
    const int model = TurnedCube(store);
    const uint32_t colors[6] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
    for (int face = 0; face < 6; face++)
        Emissive(TestModel(model)->Meshes[face].Material[0], colors[face]);
    return model;
}

// A grey cube with ambient, diffuse and a highlight; the sums stay below 1 at every corner, so
// that the 9Ex device's clamp of each lit corner changes nothing.
int LitCube(FixtureStore &store)
{
    const int model = TurnedCube(store);
    for (int face = 0; face < 6; face++) {
        MODEL_MATERIAL &material = TestModel(model)->Meshes[face].Material[0];
        for (int c = 0; c < 3; c++)
            material.Diffuse[c] = 0.6f, material.Ambient[c] = 0.3f, material.Specular[c] = 0.4f,
            material.Emissive[c] = 0.0f;
        material.Diffuse[3] = 1.0f;
        material.Power = 12.0f;
    }
    return model;
}

// The same cube without a highlight, which lit per pixel would differ from one lit per
// corner: under directional lights alone each face then takes one colour on both devices.
int MatteCube(FixtureStore &store)
{
    const int model = LitCube(store);
    for (int face = 0; face < 6; face++)
        for (int c = 0; c < 3; c++)
            TestModel(model)->Meshes[face].Material[0].Specular[c] = 0.0f;
    return model;
}

// Bone 0 leaves the strip's left half in place; bone 1 turns the right half 90 degrees about z.
void BendingBones(FixtureStore &store, MODEL_HANDLE_DATA &model)
{
    MODEL_SKIN_BONE *bones = store.Bones;
    bones[0] = bones[1] = {};
    bones[0].Matrix.F.m[0][0] = bones[0].Matrix.F.m[1][1] = bones[0].Matrix.F.m[2][2] = 1;
    bones[1].Matrix.F.m[0][1] = -1, bones[1].Matrix.F.m[1][0] = 1, bones[1].Matrix.F.m[2][2] = 1;
    store.BonePointers[0] = &bones[0];
    store.BonePointers[1] = &bones[1];
    model.Frames[0].SkinBoneMatrices = store.BonePointers;
}

void TwoBonePalette(MODELBASE_HANDLE_DATA &base)
{
    base.Frames[0].SkinBoneCount = 2;
    base.TriLists[0].BoneCount = 2;
    base.TriLists[0].BoneIndices[0] = 0;
    base.TriLists[0].BoneIndices[1] = 1;
}

int FourBoneStrip(FixtureStore &store)
{
    const int model = MakeFixture(store, {TestBentStrip(2.0f, 2.0f, 8)}, MODEL_VERTEX_4BONE, 0, 0, TwoBonePalette);
    BendingBones(store, *TestModel(model));
    return model;
}

int EightBoneStrip(FixtureStore &store)
{
    const int model = MakeFixture(store, {TestBentStrip(2.0f, 2.0f, 8)}, MODEL_VERTEX_8BONE, 0, 0, [](MODELBASE_HANDLE_DATA &base) {
        TwoBonePalette(base);
        // The second bone of each vertex moves to the second group of four: weight 4 (byte 16),
        // bone byte 4 (byte 60).
        MODELBASE_TRILIST &list = base.TriLists[0];
        auto *records = const_cast<uint8_t *>(NMD_SourceRecords(list.SourceVertices));
        for (int v = 0; v < list.VertexCount; v++) {
            uint8_t *record = records + 64 * v;
            std::memcpy(record + 16, record + 4, 4);
            std::memset(record + 4, 0, 4);
            record[60] = record[45];
            record[45] = 0;
        }
    });
    BendingBones(store, *TestModel(model));
    return model;
}

int FreeBoneStrip(FixtureStore &store)
{
    const int model = MakeFixture(store, {TestBentStrip(2.0f, 2.0f, 8)}, MODEL_VERTEX_FREEBONE, 0, 0,
                                  [](MODELBASE_HANDLE_DATA &base) { base.Frames[0].SkinBoneCount = 2; });
    BendingBones(store, *TestModel(model));
    return model;
}

// Light `handle` (the default light, or a new one when -1) made of the given kind and colours,
// with a range past the scene and attenuation 1 + 0.05 d, casting no shadow.
LIGHT_DATA *SetLight(int handle, int kind, const float (&diffuse)[3], float specular, float ambient, VEC3F position,
                     VEC3F direction)
{
    LIGHT_DATA *light = Graphics_Light_Lookup(handle < 0 ? Graphics_Light_NewHandle() : handle);
    EXPECT_NE(light, nullptr);
    if (light == nullptr)
        return nullptr;
    LIGHT_PARAM &param = light->Param;
    param.Kind = kind;
    for (int c = 0; c < 3; c++)
        param.Diffuse[c] = diffuse[c], param.Specular[c] = specular, param.Ambient[c] = ambient;
    param.Position = position;
    Vec3FNormalize(&param.Direction, &direction);
    param.Range = 50.0f;
    param.Falloff = 1.0f;
    param.Attenuation0 = 1.0f, param.Attenuation1 = 0.05f, param.Attenuation2 = 0.0f;
    param.Theta = 0.5f, param.Phi = 1.2f;
    for (int &slot : light->ShadowMapSlots)
        slot = 0;
    light->Enabled = 1;
    light->Changed = 1;
    GraphicsDrawState.LightsChanged = 1;
    return light;
}

// One white-grey directional light straight onto the quad, no ambient.
void ToonLight()
{
    SetLight(LightTable.DefaultLight, LIGHT_KIND_DIRECTIONAL, {0.6f, 0.6f, 0.6f}, 0.0f, 0.0f, {}, {0, 0, 1});
}

// The same light with a highlight: a specular of 0.6 takes the toon quad's highlight, about
// 0.6 all over, into the third step of the built-in ramp.
void ToonHighlightLight()
{
    SetLight(LightTable.DefaultLight, LIGHT_KIND_DIRECTIONAL, {0.6f, 0.6f, 0.6f}, 0.6f, 0.0f, {}, {0, 0, 1});
}

// The same with an orange highlight, (0.7, 0.35, 0) at its brightest: the specular gradation
// reads its brightest channel and the highlight's colour takes its hue.
void ToonOrangeHighlightLight()
{
    ToonHighlightLight();
    LIGHT_DATA *light = Graphics_Light_Lookup(LightTable.DefaultLight);
    ASSERT_NE(light, nullptr);
    light->Param.Specular[0] = 0.7f, light->Param.Specular[1] = 0.35f, light->Param.Specular[2] = 0.0f;
}

// A directional, a spot and a point light, each of its own hue, lit per vertex on both
// devices: the spot from above the camera takes the cube's top edge into its cone's fade.
void ThreeKindsOfLight()
{
    SetLight(LightTable.DefaultLight, LIGHT_KIND_DIRECTIONAL, {0.25f, 0.2f, 0.1f}, 0.2f, 0.1f, {}, {0.5f, -0.4f, 1});
    SetLight(-1, LIGHT_KIND_SPOT, {0.1f, 0.35f, 0.2f}, 0.3f, 0.05f, {0, 4, -6}, {0, -4, 6});
    SetLight(-1, LIGHT_KIND_POINT, {0.15f, 0.1f, 0.4f}, 0.3f, 0.05f, {-3, 1, -4}, {0, 0, 1});
}

// Four directional lights, more than the lighting per corner serves on Direct3D 11: the
// per-pixel shaders read each light's type when they run.
void FourDirectionalLights()
{
    SetLight(LightTable.DefaultLight, LIGHT_KIND_DIRECTIONAL, {0.2f, 0.1f, 0.1f}, 0.0f, 0.05f, {}, {0.5f, -0.4f, 1});
    SetLight(-1, LIGHT_KIND_DIRECTIONAL, {0.1f, 0.2f, 0.1f}, 0.0f, 0.05f, {}, {-0.6f, -0.2f, 1});
    SetLight(-1, LIGHT_KIND_DIRECTIONAL, {0.1f, 0.1f, 0.25f}, 0.0f, 0.05f, {}, {0.1f, -1, 0.3f});
    SetLight(-1, LIGHT_KIND_DIRECTIONAL, {0.15f, 0.15f, 0.05f}, 0.0f, 0.0f, {}, {-0.2f, 0.5f, 1});
}

int ToonQuad(FixtureStore &store, float lean)
{
    const int model = MakeFixture(store, {TestOutlinedQuad(1.5f, lean)}, MODEL_VERTEX_RIGID, 1);
    SetTestToonOutlineMaterial(TestModel(model)->Meshes[0].Material[0]);
    return model;
}

// The flat quad's toon colour alone.
int ToonQuadWithoutOutline(FixtureStore &store)
{
    const int model = ToonQuad(store, 0.0f);
    TestModel(model)->OutlineDisabled = 1;
    return model;
}

// Without depth the outline, drawn last, covers the quad: the picture is the outline's extent.
int LeaningToonQuadWithOutline(FixtureStore &store)
{
    return ToonQuad(store, 1.0f);
}

int HalfAppliedShape(FixtureStore &store)
{
    const TestGeometry quad = TestOutlinedQuad(1.5f, 0.0f);
    store.Positions.clear();
    for (const TestVertex &v : quad.Vertices)
        store.Positions.insert(store.Positions.end(), v.Position, v.Position + 3);
    const int model = MakeFixture(store, {quad}, MODEL_VERTEX_RIGID, 0, 1, [&store](MODELBASE_HANDLE_DATA &base) {
        base.Frames[0].Positions = store.Positions.data();
        base.Frames[0].PositionStride = 12;
        base.Meshes[0].UseShapeVertices = 1;
        // The shape pulls corner 2 (top right) up and out by (2, 2).
        store.Move = {2, {2, 2, 0}, {0, 0, 0}};
        store.ShapeMesh = {&base.Meshes[0], 1, &store.Move, 0};
        store.Shape = {1, &store.ShapeMesh};
    });
    MODEL_HANDLE_DATA *record = TestModel(model);
    record->Frames[0].Shapes[0] = {&store.Shape, 1, 0.5f};
    record->ShapeUpdateNeeded = 1;
    record->Frames[0].ShapeUpdateNeeded = 1;
    return model;
}

// The cube of RigidCube made instanced: ten small turned copies in a grid, four to a draw,
// from the single frame's slot of each instance's block.
constexpr int kCubeInstances = 10;
int InstancedCubes(FixtureStore &store)
{
    std::vector<TestGeometry> faces;
    for (int face = 0; face < 6; face++)
        faces.push_back(TestCubeFace(face, 1.5f));
    const int model = MakeFixture(store, faces, MODEL_VERTEX_RIGID, 0, 0, [](MODELBASE_HANDLE_DATA &base) {
        base.InstancedDrawing = 1;
        base.InstanceMatrixCount = 1;
        base.InstanceFrameMatrixStart = 0;
        for (int i = 0; i < base.TriListCount; i++)
            base.TriLists[i].InstanceCapacity = 4;
        for (int face = 0; face < 6; face++)
            base.Meshes[face].CullMode = 1;
    });
    const uint32_t colors[6] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
    for (int face = 0; face < 6; face++)
        Emissive(TestModel(model)->Meshes[face].Material[0], colors[face]);
    double rotation[3][3];
    TestCubeTurn(rotation);
    store.Instances.assign(kCubeInstances, MAT34F{});
    for (int i = 0; i < kCubeInstances; i++) {
        MAT34F &m = store.Instances[size_t(i)];
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                m.m[r][c] = float(0.4 * rotation[r][c]);
        m.m[0][3] = float(-4.5 + 3.0 * (i % 4));
        m.m[1][3] = float(2.5 - 2.5 * (i / 4));
    }
    TestModel(model)->InstanceMatrices = store.Instances.data();
    return model;
}

// Copies of the bending strip for an instanced base, each bent by its own pair of bones at half
// size and moved to where place(copy) says; the blocks hold the two bones, which are the model's
// own.
void InstanceBentStrips(FixtureStore &store, MODEL_HANDLE_DATA &record, int copies,
                        std::pair<float, float> (*place)(int))
{
    BendingBones(store, record);
    record.SkinBones = store.Bones;
    store.Instances.assign(size_t(2 * copies), MAT34F{});
    for (int i = 0; i < copies; i++) {
        // Bone 0 scales by a half and moves the copy; bone 1 turns it a quarter about z first.
        MAT34F &straight = store.Instances[size_t(2 * i)], &bent = store.Instances[size_t(2 * i + 1)];
        straight.m[0][0] = straight.m[1][1] = straight.m[2][2] = 0.5f;
        bent.m[0][1] = -0.5f, bent.m[1][0] = 0.5f, bent.m[2][2] = 0.5f;
        const auto [x, y] = place(i);
        straight.m[0][3] = bent.m[0][3] = x;
        straight.m[1][3] = bent.m[1][3] = y;
    }
    record.InstanceMatrices = store.Instances.data();
}

void InstancedTwoBones(MODELBASE_HANDLE_DATA &base)
{
    base.InstancedDrawing = 1;
    base.InstanceMatrixCount = 2;
    base.TriLists[0].InstanceCapacity = 2;
}

// The four-bone strip made instanced: three copies, one above the other.
int InstancedFourBoneStrips(FixtureStore &store)
{
    const int model = MakeFixture(store, {TestBentStrip(2.0f, 2.0f, 8)}, MODEL_VERTEX_4BONE, 0, 0,
                                  [](MODELBASE_HANDLE_DATA &base) {
                                      TwoBonePalette(base);
                                      InstancedTwoBones(base);
                                  });
    InstanceBentStrips(store, *TestModel(model), 3, [](int i) { return std::pair{-2.0f + 2.0f * i, 2.5f - 2.5f * i}; });
    return model;
}

// The grid of the instanced strips, four to a row.
std::pair<float, float> StripGrid(int i)
{
    return {-4.5f + 3.0f * float(i % 4), 2.0f - 3.0f * float(i / 4)};
}

// Seven copies of the strip on an instanced base, four-bone and free-bone alike: the free-bone
// list's vertices name the frame's bones, whose copies the blocks hold as they do the palette's.
constexpr int kStripInstances = 7;
int SevenInstancedFourBoneStrips(FixtureStore &store)
{
    const int model = MakeFixture(store, {TestBentStrip(2.0f, 2.0f, 8)}, MODEL_VERTEX_4BONE, 0, 0,
                                  [](MODELBASE_HANDLE_DATA &base) {
                                      TwoBonePalette(base);
                                      InstancedTwoBones(base);
                                  });
    InstanceBentStrips(store, *TestModel(model), kStripInstances, StripGrid);
    return model;
}

int SevenInstancedFreeBoneStrips(FixtureStore &store)
{
    const int model = MakeFixture(store, {TestBentStrip(2.0f, 2.0f, 8)}, MODEL_VERTEX_FREEBONE, 0, 0,
                                  [](MODELBASE_HANDLE_DATA &base) {
                                      base.Frames[0].SkinBoneCount = 2;
                                      InstancedTwoBones(base);
                                  });
    InstanceBentStrips(store, *TestModel(model), kStripInstances, StripGrid);
    return model;
}

// The strip with an outline of its triangles reversed, its normals leaning out of its long
// sides and its ends as the outlined quad's do: the outline covers the strip and a band round it.
TestGeometry OutlinedStrip()
{
    TestGeometry strip = TestBentStrip(2.0f, 2.0f, 8);
    for (TestVertex &v : strip.Vertices) {
        v.Normal[0] = v.Position[0] <= -2.0f ? -1.0f : v.Position[0] >= 2.0f ? 1.0f : 0.0f;
        v.Normal[1] = v.Position[1] < 0 ? -1.0f : 1.0f;
    }
    for (size_t i = 0; i + 2 < strip.Indices.size(); i += 3)
        strip.OutlineIndices.insert(strip.OutlineIndices.end(),
                                    {strip.Indices[i], strip.Indices[i + 2], strip.Indices[i + 1]});
    return strip;
}

int SevenInstancedToonStrips(FixtureStore &store)
{
    const int model = MakeFixture(store, {OutlinedStrip()}, MODEL_VERTEX_4BONE, 1, 0, [](MODELBASE_HANDLE_DATA &base) {
        TwoBonePalette(base);
        InstancedTwoBones(base);
    });
    MODEL_MATERIAL &material = TestModel(model)->Meshes[0].Material[0];
    SetTestToonOutlineMaterial(material);
    material.OutlineMinDotWidth = 8;
    InstanceBentStrips(store, *TestModel(model), kStripInstances, StripGrid);
    return model;
}

// The leaning toon quad made instanced: ten copies at 0.4 of its size in the cubes' grid, each
// with its outline, at least 10 pixels wide where the model's own frame stands and so 4 at a
// copy's size.
constexpr int kToonQuadInstances = 10;
int InstancedToonQuads(FixtureStore &store)
{
    const int model = MakeFixture(store, {TestOutlinedQuad(1.5f, 1.0f)}, MODEL_VERTEX_RIGID, 1, 0,
                                  [](MODELBASE_HANDLE_DATA &base) {
                                      base.InstancedDrawing = 1;
                                      base.InstanceMatrixCount = 1;
                                      base.InstanceFrameMatrixStart = 0;
                                      base.TriLists[0].InstanceCapacity = 4;
                                  });
    MODEL_MATERIAL &material = TestModel(model)->Meshes[0].Material[0];
    SetTestToonOutlineMaterial(material);
    material.OutlineMinDotWidth = 10;
    store.Instances.assign(kToonQuadInstances, MAT34F{});
    for (int i = 0; i < kToonQuadInstances; i++) {
        MAT34F &m = store.Instances[size_t(i)];
        m.m[0][0] = m.m[1][1] = m.m[2][2] = 0.4f;
        m.m[0][3] = float(-4.5 + 3.0 * (i % 4));
        m.m[1][3] = float(2.5 - 2.5 * (i / 4));
    }
    TestModel(model)->InstanceMatrices = store.Instances.data();
    return model;
}

// Kind 1 with both gradation blends at their defaults, each ramp laid over the colour by its
// own alpha, and a specular colour of 0.9 with the given alpha under a highlight. The built-in
// ramps are opaque, so the specular gradation times the specular colour is what shows; the
// specular colour's alpha has no say in it.
template <int AlphaPercent>
int ToonQuadWithDefaultBlends(FixtureStore &store)
{
    const int model = ToonQuadWithoutOutline(store);
    MODEL_MATERIAL &material = TestModel(model)->Meshes[0].Material[0];
    material.ToonDiffuseGradBlend = 0;
    material.ToonSpecularGradBlend = 0;
    for (int c = 0; c < 3; c++)
        material.Specular[c] = 0.9f;
    material.Specular[3] = float(AlphaPercent) / 100.0f;
    material.Power = 1.0f;
    return model;
}

// The toon quad's own blends, the diffuse gradation multiplied and the specular one added, with
// a specular colour of 0.9 under a highlight.
int ToonQuadAddingItsHighlight(FixtureStore &store)
{
    const int model = ToonQuadWithoutOutline(store);
    MODEL_MATERIAL &material = TestModel(model)->Meshes[0].Material[0];
    for (int c = 0; c < 4; c++)
        material.Specular[c] = 0.9f;
    material.Power = 1.0f;
    return model;
}

// A white matte quad, lit to 0.8 of each of red, green and blue by three lights.
int MatteQuad(FixtureStore &store)
{
    const int model = MakeFixture(store, {TestOutlinedQuad(1.5f, 0.0f)});
    MODEL_MATERIAL &material = TestModel(model)->Meshes[0].Material[0];
    for (int c = 0; c < 4; c++)
        material.Diffuse[c] = 1.0f, material.Ambient[c] = material.Specular[c] = material.Emissive[c] = 0.0f;
    return model;
}

// ---- Toon kind 2 ---------------------------------------------------------------------------------

// A graph of 8 x 8 pixels, `inner` in the middle 4 x 4 and `outer` round it (0xRRGGBB each).
int FramedGraph(uint32_t outer, uint32_t inner)
{
    std::vector<uint32_t> pixels(64);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            pixels[size_t(y * 8 + x)] = 0xFF000000u | (x >= 2 && x < 6 && y >= 2 && y < 6 ? inner : outer);
    const std::vector<uint8_t> file = EncodePng(8, 8, pixels);
    GRAPH_LOAD_PARAM param;
    Graphics_Image_InitLoadParams(&param);
    const int graph =
        Graphics_Image_CreateGraphFromMemory(&param, 0, -1, file.data(), int64_t(file.size()), nullptr, 0, 0, 0, 0);
    EXPECT_GT(graph, 0);
    return graph;
}

// Model texture `index` drawn from `graph`, clamped and point-sampled.
void UseGraph(MODEL_HANDLE_DATA &model, int index, int graph)
{
    MODEL_TEXTURE &texture = model.Textures[index];
    texture.UserGraphUsed = 1;
    texture.UserGraph = graph;
    texture.AddressModeU = texture.AddressModeV = D3DTADDRESS_CLAMP;
    texture.FilterMode = 0;
}

// The flat quad of kind 2, lit (0.8, 0.4, 0.2) x 0.6 by its 0.6 grey light. With `OwnRamp`
// texture 0 is its diffuse gradation: grey 0x90 in the far corner, where a light straight on
// reads it (strength 1), 0x30 in the middle, so that a strength read elsewhere shows; without,
// the material names none. Texture 1 is a sphere map, 0x4090E0 in the middle the flat quad
// reads, taken with `SphereBlend` (1 added, 2 multiplied, 0 none), dark enough for an added
// one to show below white. `GradBlend` is the material's diffuse gradation blend (2 multiply,
// 0 by alpha). With `Highlight` a specular colour of 0.5 takes the light's highlight.
template <int SphereBlend, bool Highlight, bool OwnRamp = true, int GradBlend = 2>
int SecondKindToonQuad(FixtureStore &store)
{
    const int model = MakeFixture(store, {TestOutlinedQuad(1.5f, 0.0f)}, MODEL_VERTEX_RIGID, 2, 0, nullptr, 2);
    MODEL_HANDLE_DATA &record = *TestModel(model);
    record.OutlineDisabled = 1;
    MODEL_MATERIAL &material = record.Meshes[0].Material[0];
    SetTestToonOutlineMaterial(material);
    material.ToonDiffuseGradBlend = GradBlend;
    UseGraph(record, 0, FramedGraph(0x909090, 0x303030));
    UseGraph(record, 1, FramedGraph(0x000000, 0x4090E0));
    if (OwnRamp)
        material.ToonDiffuseGradTexture = 0;
    if (SphereBlend != 0) {
        material.SphereMapTexture = material.BaseMaterial->SphereMapTexture = 1;
        material.SphereMapBlend = SphereBlend;
    }
    if (Highlight) {
        for (int c = 0; c < 3; c++)
            material.Specular[c] = 0.5f;
        material.Specular[3] = 1.0f;
        material.Power = 1.0f;
    }
    return model;
}

// The toon light falling at a slant, strength 0.6: the third step of the built-in four-step
// ramp, were it read.
void SlantedToonLight()
{
    SetLight(LightTable.DefaultLight, LIGHT_KIND_DIRECTIONAL, {0.6f, 0.6f, 0.6f}, 0.0f, 0.0f, {}, {0.8f, 0, 0.6f});
}

// ---- Shadows (Direct3D 11) -------------------------------------------------------------------

// Three directional lights straight onto the quad, red, green and blue, all of them or all but
// one.
LIGHT_DATA *ColouredLight(int index, int handle)
{
    float colour[3] = {0, 0, 0};
    colour[index] = 0.8f;
    return SetLight(handle, LIGHT_KIND_DIRECTIONAL, colour, 0.0f, 0.0f, {}, {0, 0, 1});
}

template <int Without>
void ColouredLightsWithout()
{
    int handle = LightTable.DefaultLight;
    for (int i = 0; i < 3; i++)
        if (i != Without) {
            ColouredLight(i, handle);
            handle = -1;
        }
}

int ShadowMapHandle = 0;

// A shadow map in `slot` whose depths shadow all of the quad: its light clip space takes the
// scene at a tenth of its size at depth 0.5, and every depth it holds is 0.
void ShadowEverythingInSlot(int slot)
{
    ShadowMapHandle = Handle_Create(HANDLE_TYPE_SHADOWMAP, 0, 0);
    SHADOWMAP_DATA *map = Graphics_ShadowMap_LookupHandle(ShadowMapHandle, 0);
    ASSERT_NE(map, nullptr);
    map->Width = map->Height = 64;
    map->BitDepth = 32;
    map->FloatFormat = 1;
    ASSERT_EQ(Graphics_Backend_CreateShadowMap_D3D11(map, 0), 0);
    const float nearest[4] = {0, 0, 0, 0};
    D3D11Ctx_ClearRenderTargetView(static_cast<SHADOWMAP_D3D11 *>(map->PlatformPart)->RenderTargetView, nearest);
    map->LightViewProjection = {};
    map->LightViewProjection.m[0][0] = map->LightViewProjection.m[1][1] = 0.1f;
    map->LightViewProjection.m[2][2] = map->LightViewProjection.m[3][3] = 1.0f;
    map->LightViewProjection.m[3][2] = 0.5f;
    map->CompareParam1 = map->CompareParam2 = 0.01f;
    GraphicsDrawState.ShadowMapsInUse[slot] = ShadowMapHandle;
    GraphicsDrawState.ShadowMapsInUseCount = 1;
    Graphics_Backend_RefreshShadowMapConstants_D3D11();
}

// Its deletion takes it out of its slot.
void DropShadowMap()
{
    if (ShadowMapHandle > 0) {
        EXPECT_EQ(Handle_Delete(ShadowMapHandle, 0, 0), 0);
    }
    ShadowMapHandle = 0;
}

// All three lights with light `Caster` alone casting into the map of slot `Slot`: the other
// two light the quad as without any shadow.
template <int Caster, int Slot>
void ColouredLightsOneShadowed()
{
    int handle = LightTable.DefaultLight;
    for (int i = 0; i < 3; i++, handle = -1)
        if (LIGHT_DATA *light = ColouredLight(i, handle); light != nullptr && i == Caster)
            light->ShadowMapSlots[Slot] = 1;
    ShadowEverythingInSlot(Slot);
}

// Two models on one base, one of them deleted while loads run asynchronously and the deferred
// deletions served several times over: the other still draws from the base.
int SurvivorOfAnAsynchronousDelete(FixtureStore &store)
{
    const int model = RigidCube(store);
    const int other = MakeTestModel(TestModel(model)->ModelBase->Header.Handle);
    SetASyncLoadMode(1);
    EXPECT_EQ(Handle_Delete(other, 0, 0), 0);
    SetASyncLoadMode(0);
    for (int pass = 0; pass < 4; pass++)
        EXPECT_EQ(Handle_ProcessDeferredDeletes(0), 0);
    EXPECT_EQ(TestModel(model)->ModelBase->UseCount, 2);
    return model;
}

const Scene kScenes[] = {
    {"rigid cube", RigidCube, 1, ToonLight},
    {"four-bone strip", FourBoneStrip, 0, ToonLight},
    {"eight-bone strip", EightBoneStrip, 0, ToonLight},
    {"free-bone strip", FreeBoneStrip, 0, ToonLight},
    {"toon quad", ToonQuadWithoutOutline, 1, ToonLight},
    {"toon outline", LeaningToonQuadWithOutline, 1, ToonLight},
    {"shape at rate 0.5", HalfAppliedShape, 0, ToonLight},
    {"cube under three kinds of light", LitCube, 1, ThreeKindsOfLight},
    {"cube under four lights", MatteCube, 1, FourDirectionalLights},
    {"ten instanced cubes", InstancedCubes, 1, ToonLight, kCubeInstances, 2 * kCubeInstances},
    {"three instanced four-bone strips", InstancedFourBoneStrips, 0, ToonLight, 3, 2 * 3},
    {"ten instanced toon quads with their outlines", InstancedToonQuads, 1, ToonLight, kToonQuadInstances,
     2 * kToonQuadInstances},
    {"seven instanced four-bone strips", SevenInstancedFourBoneStrips, 0, ToonLight, kStripInstances,
     2 * kStripInstances},
    {"seven instanced free-bone strips", SevenInstancedFreeBoneStrips, 0, ToonLight, kStripInstances,
     2 * kStripInstances, "seven instanced four-bone strips"},
    {"seven instanced toon strips with their outlines", SevenInstancedToonStrips, 1, ToonLight, kStripInstances,
     2 * kStripInstances},
    {"toon quad with the default gradation blends, specular alpha 0", ToonQuadWithDefaultBlends<0>, 1,
     ToonHighlightLight},
    {"toon quad with the default gradation blends, specular alpha 0.5", ToonQuadWithDefaultBlends<50>, 1,
     ToonHighlightLight, 1, 2, "toon quad with the default gradation blends, specular alpha 0"},
    {"toon quad with the default gradation blends, specular alpha 1", ToonQuadWithDefaultBlends<100>, 1,
     ToonHighlightLight, 1, 2, "toon quad with the default gradation blends, specular alpha 0"},
    {"toon quad adding an orange highlight", ToonQuadAddingItsHighlight, 1, ToonOrangeHighlightLight},
    // Kind 2, each with bound 2 as every scene: the flat quad takes one colour on both devices
    // (its gradation and sphere map each read at one texel), so only a vertex tip may differ.
    // Without a gradation of its own it multiplies by white, whatever its gradation blend;
    // the sphere map comes before the gradation and the highlight after.
    {"kind-2 toon quad without a gradation of its own", SecondKindToonQuad<0, false, false>, 1, SlantedToonLight},
    {"kind-2 toon quad without a gradation of its own, a sphere map multiplied, blend by alpha",
     SecondKindToonQuad<2, false, false, 0>, 1, SlantedToonLight},
    {"kind-2 toon quad on its gradation", SecondKindToonQuad<0, false>, 1, ToonLight},
    {"kind-2 toon quad with a sphere map added", SecondKindToonQuad<1, false>, 1, ToonLight},
    {"kind-2 toon quad with a sphere map multiplied", SecondKindToonQuad<2, false>, 1, ToonLight},
    {"kind-2 toon quad with a sphere map added under a highlight", SecondKindToonQuad<1, true>, 1,
     ToonHighlightLight},
    {"kind-2 toon quad with a sphere map multiplied under a highlight", SecondKindToonQuad<2, true>, 1,
     ToonHighlightLight},
    {"kind-2 toon quad with a sphere map added, gradation blend by alpha", SecondKindToonQuad<1, false, true, 0>, 1,
     ToonLight, 1, 2, "kind-2 toon quad with a sphere map added"},
    // Four lights take the lighting per pixel on Direct3D 11.
    {"kind-2 toon quad with a sphere map added under four lights", SecondKindToonQuad<1, false>, 1,
     FourDirectionalLights},
    // Each light takes the shadow of the maps it casts into, whichever slot: red in slot 0,
    // green in slot 1, blue in slot 2, and green in slot 0, where the first light does not cast.
    {"three lights, the red one shadowed in slot 0", MatteQuad, 1, ColouredLightsOneShadowed<0, 0>, 1, 2, nullptr,
     ColouredLightsWithout<0>},
    {"three lights, the green one shadowed in slot 1", MatteQuad, 1, ColouredLightsOneShadowed<1, 1>, 1, 2, nullptr,
     ColouredLightsWithout<1>},
    {"three lights, the blue one shadowed in slot 2", MatteQuad, 1, ColouredLightsOneShadowed<2, 2>, 1, 2, nullptr,
     ColouredLightsWithout<2>},
    {"three lights, the green one shadowed in slot 0", MatteQuad, 1, ColouredLightsOneShadowed<1, 0>, 1, 2, nullptr,
     ColouredLightsWithout<1>},
    {"the survivor of an asynchronous delete", SurvivorOfAnAsynchronousDelete, 1, ToonLight},
};
constexpr int kSceneCount = int(sizeof kScenes / sizeof kScenes[0]);

void SetUpCamera()
{
    ASSERT_EQ(SetDrawTarget(-2), 0);
    SetTestModelCamera(kWidth, kHeight);
}

// The screen's top-left kWidth x kHeight as presented, on either renderer.
Picture DrawAndRead(const Scene &scene, int model, bool direct3D11)
{
    Graphics_Light_DeleteAllButDefault();
    (direct3D11 || scene.NineExLights == nullptr ? scene.Lights : scene.NineExLights)();
    EnableLighting(scene.Lighting);
    ClearDrawTarget(nullptr);
    for (int request = 0; request < scene.Requests; request++)
        EXPECT_EQ(NMD_RequestDraw(model), 0);
    NMD_FlushDeferredDraw();
    int width = kWidth, height = kHeight;
    const Picture shown = direct3D11 ? PresentAndReadScreen11(&width, &height) : PresentAndReadScreen();
    DropShadowMap();
    Picture picture;
    if (shown.size() < size_t(width) * size_t(height) || width < kWidth || height < kHeight)
        return picture;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            picture.push_back(shown[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF);
    return picture;
}

// Every scene's picture; with a restore, each scene's picture after the restore too.
std::vector<Picture> DrawScenes(bool direct3D11, bool restore)
{
    std::vector<Picture> pictures;
    FixtureStore stores[kSceneCount];
    int models[kSceneCount];
    SetUpCamera();
    for (int s = 0; s < kSceneCount; s++) {
        models[s] = kScenes[s].Build(stores[s]);
        pictures.push_back(DrawAndRead(kScenes[s], models[s], direct3D11));
    }
    if (restore) {
        EXPECT_EQ(Graphics_Screen_RestoreDevice(), 0);
        SetUpCamera();
        for (int s = 0; s < kSceneCount; s++)
            pictures.push_back(DrawAndRead(kScenes[s], models[s], direct3D11));
    }
    for (int s = 0; s < kSceneCount; s++) {
        MODEL_HANDLE_DATA *model = TestModel(models[s]);
        model->Frames[0].SkinBoneMatrices = nullptr;
        MODELBASE_HANDLE_DATA *base = model->ModelBase;
        base->Frames[0].Positions = nullptr;
        base->Frames[0].Normals = stores[s].FixtureNormals;
        const int baseHandle = base->Header.Handle;
        Handle_Delete(models[s], 0, 0);
        Handle_Delete(baseHandle, 0, 0);
    }
    return pictures;
}

int ChannelDifference(uint32_t a, uint32_t b)
{
    int largest = 0;
    for (int shift = 0; shift < 24; shift += 8)
        largest = std::max(largest, std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)));
    return largest;
}

struct Difference
{
    int Largest = 0;     // the largest channel difference of a matched pixel from its best match
    int Moved = 0;       // pixels whose best match lies one pixel away
    int Far = 0;         // pixels without a match within the allowance
    std::string Worst;
};

// Each pixel of a against the nearest in colour of b's pixels at its place and the eight
// around it: the two renderers place pixel centres half a pixel apart, so edges may fall on
// neighbouring pixels.
Difference Compare(const Picture &a, const Picture &b, int allowance)
{
    Difference d;
    if (a.size() != b.size() || a.empty()) {
        d.Far = kWidth * kHeight;
        return d;
    }
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            const uint32_t p = a[size_t(y) * kWidth + x];
            const int here = ChannelDifference(p, b[size_t(y) * kWidth + x]);
            int best = here;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < kWidth && ny < kHeight)
                        best = std::min(best, ChannelDifference(p, b[size_t(ny) * kWidth + nx]));
                }
            d.Moved += best < here ? 1 : 0;
            if (best > allowance && d.Far++ == 0)
                d.Worst = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(p) + " vs " +
                          std::to_string(b[size_t(y) * kWidth + x]);
            else if (best <= allowance && best > d.Largest)
                d.Largest = best;
        }
    return d;
}

int SceneNamed(const char *name)
{
    for (int s = 0; s < kSceneCount; s++)
        if (std::strcmp(kScenes[s].Name, name) == 0)
            return s;
    return -1;
}

int Lit(const Picture &picture)
{
    int lit = 0;
    for (uint32_t pixel : picture)
        lit += pixel != 0;
    return lit;
}

TEST(ModelD3D11Pictures, EveryModelDrawsAsOnTheNineExDeviceAlsoAfterARestoreAndLeavesNothing)
{
    PrepareEngineWindow(L"NimbalModelPicture");
    ASSERT_EQ(SetAllowDirect3D11(0), 0);
    ASSERT_EQ(SelectDirect3DVersion(2), 0);
    ASSERT_EQ(EnableHardwareDrawing(1), 0);
    ASSERT_EQ(InitializeEngine(), 0);
    ASSERT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
    const std::vector<Picture> expected = DrawScenes(false, false);
    ShutdownEngine();

    std::vector<Picture> drawn;
    {
        const LogCapture log(L"ModelD3D11PictureLog.txt");
        ASSERT_EQ(SetAllowDirect3D11(1), 0);
        ASSERT_EQ(StartEngineWithDirect3D11(kWidth, kHeight), 0) << log.Text();
        drawn = DrawScenes(true, true);
        StopEngineWithDirect3D11();
        EXPECT_NE(log.Text().find("Direct3D11 のオブジェクト合計数 : 0"), std::string::npos) << log.Text();
        EXPECT_EQ(log.Text().find("NMD_D3D11_ShaderSetup"), std::string::npos) << log.Text();
    }
    ASSERT_EQ(drawn.size(), size_t(2 * kSceneCount));
    for (int s = 0; s < kSceneCount; s++) {
        SCOPED_TRACE(kScenes[s].Name);
        EXPECT_GT(Lit(expected[size_t(s)]), 3000);
        const Difference there = Compare(drawn[size_t(s)], expected[size_t(s)], 3);
        const Difference back = Compare(expected[size_t(s)], drawn[size_t(s)], 3);
        std::printf("%s: largest difference %d and %d; %d and %d pixels matched one pixel away, %d and %d not at all\n",
                    kScenes[s].Name, there.Largest, back.Largest, there.Moved, back.Moved, there.Far, back.Far);
        EXPECT_LE(there.Far, kScenes[s].Unmatched) << there.Worst;
        EXPECT_LE(back.Far, kScenes[s].Unmatched) << back.Worst;
        EXPECT_EQ(drawn[size_t(kSceneCount + s)], drawn[size_t(s)]) << "after the restore";
        if (kScenes[s].DrawsAs == nullptr)
            continue;
        const int twin = SceneNamed(kScenes[s].DrawsAs);
        ASSERT_GE(twin, 0) << kScenes[s].DrawsAs;
        const std::vector<Picture> *const renderers[] = {&expected, &drawn};
        for (const std::vector<Picture> *pictures : renderers) {
            SCOPED_TRACE(pictures == &drawn ? "on Direct3D 11" : "on the 9Ex device");
            const Difference alike = Compare((*pictures)[size_t(s)], (*pictures)[size_t(twin)], 3);
            std::printf("%s as %s: %d pixels not matched\n", kScenes[s].Name, kScenes[twin].Name, alike.Far);
            EXPECT_LE(alike.Far, kScenes[s].Unmatched) << alike.Worst;
        }
    }
}

}  // namespace
