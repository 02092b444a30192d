// Direct3D 9 model drawing on the recording device: the software vertex formats, the toon
// lighting on the CPU, the fixed-function texture stages, and the draw sequences of the shader
// and fixed paths (instance batches, the view in double precision, register 22, texture set-up
// per pipeline change, the selector, outlines of lists the main pass did not skin).
#include "NmModelD3D9.h"

#include "NmGraphics.h"
#include "NmGraphicsD3D9Shader.h"
#include "NmHandle.h"
#include "NmMath.h"
#include "NmMemory.h"
#include "NmRecordingD3D9Device.h"
#include "NmTestLog.h"
#include "NmTestModels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

// Reads the first float of texture set `set` in one soft vertex. The byte offset is the vertex
// index times DrawVertexSize, plus 32, plus 16 bytes per set; for example, vertex 3, set 2 at size
// 80 is 240 + 32 + 32 = 304. memcpy makes the read independent of the array's alignment.
float SetU(const MODELBASE_TRILIST &list, int vertex, int set)
{
    float u;
    std::memcpy(&u, static_cast<const uint8_t *>(list.DrawVertices) + size_t(vertex) * list.DrawVertexSize + 32 + 16 * set,
                4);
    return u;
}

// Reads the 32-bit word at any byte offset inside one soft vertex. The toon test uses this to read
// the packed diffuse colour at offset 24.
uint32_t Word(const MODELBASE_TRILIST &list, int vertex, int offset)
{
    uint32_t word;
    std::memcpy(&word, static_cast<const uint8_t *>(list.DrawVertices) + size_t(vertex) * list.DrawVertexSize + offset, 4);
    return word;
}

// The soft vertex format depends only on the set count. The expected counts are the mesh's own
// sets plus two, but never fewer than three, so 0 and 1 both give 3 and 6 gives 8.
TEST(ModelD3D9SoftVertices, FormatsAndSetCountsFollowTheTable)
{
    EXPECT_EQ(NMD_D3D9_SoftVertexFVF(1), 0x20100u | 0xD2u);
    EXPECT_EQ(NMD_D3D9_SoftVertexFVF(2), 0xA0200u | 0xD2u);
    // A mesh without sets still reserves set 2, which the toon lighting writes.
    const int sets[][2] = {{0, 3}, {1, 3}, {2, 4}, {6, 8}};
    // Each row pairs a mesh's texture-set count with the soft-vertex set count it must produce.
    // The row's first value is streamed so that a failing row can be identified.
    for (const auto &s : sets)
        EXPECT_EQ(NMD_D3D9_SoftVertexSets(s[0]), s[1]) << s[0];
}

// The model system on the recording renderer and device, with stand-in model shaders that
// the device "creates" for every entry of the tables the choices below reach.
class ModelD3D9DrawTest : public testing::Test
{
protected:
    // Saves every global that these tests change, so that TearDown can put each one back. It then
    // forces hardware shaders with software rendering off, all selection indexes at zero, no
    // programmable shaders and no active lights. This gives each test the same starting point
    // whatever earlier tests left behind.
    void SetUp() override
    {
        saved_.Shaders = ProgrammableShaderUse;
        saved_.Model = D3D9ShaderModel;
        saved_.Double = ModelMatricesDouble;
        saved_.Lights = LightTable.ActiveCount;
        saved_.Fixed = D3D9FixedState;
        saved_.Transforms = GraphicsTransformState;
        saved_.Hardware = D3D9HardwareShaders;
        saved_.Software = GraphicsScreenState.SoftwareRequested;
        GraphicsScreenState.SoftwareRequested = 0;
        D3D9HardwareShaders = 1;
        // Copies each table by value, so that TearDown can free whatever Objects array a test
        // attached and then bring back the original table.
        for (int t = 0; t < kD3D9ModelShaderTables; t++)
            saved_.Tables[t] = D3D9Shaders.ModelTables[t];
        std::memcpy(saved_.Selection, D3D9Shaders.SelectionIndexes, sizeof saved_.Selection);
        std::memset(D3D9Shaders.SelectionIndexes, 0, sizeof D3D9Shaders.SelectionIndexes);
        D3D9ShaderModel = {1, 1, 0, 0};
        ProgrammableShaderUse = 0;
        // With no active lights, the toon and fixed paths see no light unless a test sets
        // LightTable.ActiveCount itself.
        LightTable.ActiveCount = 0;
        // The constant set as a device start leaves it, so that its registers can be read.
        if (D3D9ShaderConstants.Slots[0][0].RegisterSize == 0)
            Graphics_D3D9_ShaderConst_InitSet(&D3D9ShaderConstants);
    }
    // Releases in dependency order: models first, then the base they were made from, then the
    // tables' Objects arrays, then the saved globals.
    void TearDown() override
    {
        DeleteModels();
        DeleteBase();
        for (int t = 0; t < kD3D9ModelShaderTables; t++) {
            // Frees the Objects arrays that tests allocated with NM_CALLOC before the original
            // tables are copied back over them.
            NM_FREE(D3D9Shaders.ModelTables[t].Objects);
            D3D9Shaders.ModelTables[t] = saved_.Tables[t];
        }
        std::memcpy(D3D9Shaders.SelectionIndexes, saved_.Selection, sizeof saved_.Selection);
        ProgrammableShaderUse = saved_.Shaders;
        D3D9ShaderModel = saved_.Model;
        ModelMatricesDouble = saved_.Double;
        LightTable.ActiveCount = saved_.Lights;
        D3D9FixedState = saved_.Fixed;
        GraphicsTransformState = saved_.Transforms;
        D3D9HardwareShaders = saved_.Hardware;
        GraphicsScreenState.SoftwareRequested = saved_.Software;
        // One test marks a shadow map as in use, so the flag is cleared here to keep it from
        // reaching later tests.
        GraphicsDrawState.ShadowMapsInUse[0] = 0;
        // The device is reset before the session, the reverse of the order in which they were
        // constructed.
        device_.reset();
        session_.reset();
    }

    // Vertex tables 12-15 and pixel table 9 hold a whole stand-in shader in every entry.
    void UseStandInShaders()
    {
        // Every entry of a table shares this same two-word program; only the entry count differs
        // from table to table.
        static const DWORD vertex[] = {0xFFFE0200, 0x0000FFFF}, pixel[] = {0xFFFF0200, 0x0000FFFF};
        // Each pair is {table, entry count}. Vertex tables 14 and 12 get 12 entries, 13 gets 3,
        // and 15 gets 3840, while pixel table 9 gets 32256.
        const int tables[][2] = {{14, 12}, {12, 12}, {13, 3}, {15, 3840}, {9, 32256}};
        for (const auto &t : tables) {
            // The codes live in the fixture's codes_ member, so that the tables' pointers stay
            // valid until TearDown restores the saved tables.
            std::vector<D3D9_SHADER_CODE> &codes = codes_[t[0]];
            codes.assign(size_t(t[1]), t[0] == 9 ? D3D9_SHADER_CODE{pixel, int(sizeof pixel)}
                                                 : D3D9_SHADER_CODE{vertex, int(sizeof vertex)});
            // The table is {count, objects, codes}. Objects starts as null here; only the tests
            // that need recognisable bound pointers fill it in themselves.
            D3D9Shaders.ModelTables[t[0]] = {t[1], nullptr, codes.data()};
        }
        ProgrammableShaderUse = 1;
    }

    // A base of one frame whose first mesh holds one list per geometry (the fixture's lists of
    // its meshes lie side by side), all of one vertex type and material kind.
    int MakeBase(const std::vector<TestGeometry> &lists, uint16_t vertexType, int materialType = 0, int instanced = 0,
                 int capacity = 4)
    {
        // A single root frame (parent -1) owns every list. NoViewCulling keeps the frame from
        // being culled, so every list reaches the draw code.
        TestModelBaseSpec spec;
        spec.Frames = {{-1, int(lists.size())}};
        spec.Frames[0].NoViewCulling = 1;
        spec.Meshes.assign(lists.size(), {0, vertexType});
        spec.Materials = {{materialType}};
        spec.InstancedDrawing = instanced;
        spec.InstanceCapacity = capacity;
        base_ = MakeTestModelBase(spec);
        MODELBASE_HANDLE_DATA *base = TestModelBase(base_);
        for (size_t i = 0; i < lists.size(); i++)
            SetTestTriListGeometry(base_, int(i), lists[i]);
        base->Meshes[0].TriListCount = int(lists.size());
        // Skinned lists get a palette of two entries that map to the model's skin bones 0 and 1. A
        // vertex bone index of 2 or more is therefore past the palette.
        if (vertexType != MODEL_VERTEX_RIGID) {
            base->Frames[0].SkinBoneCount = 2;
            for (MODELBASE_TRILIST *list : Lists()) {
                list->BoneCount = 2;
                list->BoneIndices[0] = 0, list->BoneIndices[1] = 1;
            }
        }
        return base_;
    }
    // Returns pointers into mesh 0's TriLists array. They stay valid only until DeleteBase runs or
    // MakeBase makes a new base.
    std::vector<MODELBASE_TRILIST *> Lists()
    {
        MODELBASE_MESH &mesh = TestModelBase(base_)->Meshes[0];
        std::vector<MODELBASE_TRILIST *> lists;
        for (int i = 0; i < mesh.TriListCount; i++)
            lists.push_back(&mesh.TriLists[i]);
        return lists;
    }
    // Makes a model of the current base and records it for DeleteModels. It keeps the record's own
    // SkinBones and InstanceMatrices pointers so that they can be put back before the handle is
    // deleted.
    int MakeModel()
    {
        const int model = MakeTestModel(base_);
        models_.push_back(model);
        // Two skin bones of the model's own, and room for the instance matrices of nine
        // instances: blocks of the two bones and the frame.
        MODEL_HANDLE_DATA *record = TestModel(model);
        savedSkinBones_ = record->SkinBones;
        savedInstanceMatrices_ = record->InstanceMatrices;
        // The bones start zeroed, so setting the three diagonal terms makes bone 0 the identity,
        // and bone 1 is copied from it. Tests then move bone 1 alone.
        bones_[0].Matrix.F.m[0][0] = bones_[0].Matrix.F.m[1][1] = bones_[0].Matrix.F.m[2][2] = 1;
        bones_[1] = bones_[0];
        bonePointers_[0] = &bones_[0], bonePointers_[1] = &bones_[1];
        record->SkinBones = bones_;
        record->Frames[0].SkinBoneMatrices = bonePointers_;
        // Each instance's block holds three matrices, the two bones followed by the frame.
        // Instance i therefore reads its frame matrix at index 3i + 2.
        TestModelBase(base_)->InstanceMatrixCount = 3;
        TestModelBase(base_)->InstanceFrameMatrixStart = 2;
        // Makes 27 zeroed matrices for nine instances. Only the x translation of each frame slot
        // is set below (to i), so every other term stays zero unless a test rewrites the block.
        instanceMatrices_.assign(9 * 3, MAT34F{});
        for (int i = 0; i < 9; i++)
            instanceMatrices_[size_t(3 * i + 2)].m[0][3] = float(i);
        record->InstanceMatrices = instanceMatrices_.data();
        return model;
    }
    // Puts back the record's own arrays before deleting, so that the handle deletion sees the
    // pointers it had rather than the fixture's members.
    void DeleteModels()
    {
        for (int model : models_) {
            MODEL_HANDLE_DATA *record = TestModel(model);
            record->SkinBones = savedSkinBones_;
            record->InstanceMatrices = savedInstanceMatrices_;
            Handle_Delete(model, 0, 0);
        }
        models_.clear();
    }
    // What the Direct3D 9 side made for the base goes before the base (the session's renderer
    // is another).
    void DeleteBase()
    {
        // A base_ of -1 means no base is alive, so a second call, as at the end of a test and
        // again in TearDown, does nothing.
        if (base_ < 0)
            return;
        // The base's vertex buffers and then each list's Direct3D 9 data are freed before the
        // handle goes. The loop covers every list of the base, not only those of mesh 0.
        NMD_Backend_FreeBaseVertexBuffers_D3D9(base_);
        MODELBASE_HANDLE_DATA *base = TestModelBase(base_);
        for (int i = 0; i < base->TriListCount; i++)
            NMD_Backend_FreeModelBaseData_D3D9(&base->TriLists[i]);
        Handle_Delete(base_, 0, 0);
        base_ = -1;
    }
    // Begins the model's render state, then draws mesh 0. A selector of -1 draws every list, while
    // a list index draws only that list, and an index past the lists draws nothing.
    void DrawMesh(int model, int selector = -1)
    {
        MODEL_HANDLE_DATA *record = TestModel(model);
        NMD_Backend_BeginRender_D3D9(record);
        NMD_Backend_DrawMesh_D3D9(&record->Meshes[0], selector);
    }

    // Both are optionals, so that TearDown can destroy them explicitly and in a fixed order.
    std::optional<ModelSession> session_{std::in_place};
    std::optional<RecordingD3D9Device> device_{std::in_place};
    int base_ = -1;
    std::vector<int> models_;
    MODEL_SKIN_BONE bones_[2] = {};
    MODEL_SKIN_BONE *savedSkinBones_ = nullptr;
    MAT34F *savedInstanceMatrices_ = nullptr;
    std::vector<MAT34F> instanceMatrices_;
    MODEL_SKIN_BONE *bonePointers_[2] = {};
    std::vector<D3D9_SHADER_CODE> codes_[kD3D9ModelShaderTables];
    // Holds copies of the globals taken in SetUp, which TearDown restores.
    struct
    {
        int Shaders, Double, Lights, Hardware, Software;
        GRAPHICS_TRANSFORM_STATE Transforms;
        D3D9_SHADER_MODEL Model;
        D3D9_FIXED_STATE Fixed;
        D3D9_SHADER_TABLE Tables[kD3D9ModelShaderTables];
        int32_t Selection[4];
    } saved_ = {};
};

// ---- Toon lighting on the CPU --------------------------------------------------------------------

D3DLIGHT9 Directional(float r, float g, float b, VEC3F direction)
{
    // A directional light with the given diffuse colour and direction. Every other field of the
    // light stays zero.
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {r, g, b, 1};
    light.Direction = {direction.x, direction.y, direction.z};
    return light;
}

TEST_F(ModelD3D9DrawTest, ToonColoursFollowTheLightingFormula)
{
    // The quad's normals are (0, 0, -1). The light directions used below, (0, 0, 1), therefore
    // shine straight onto its face.
    const TestGeometry quad = TestOutlinedQuad(1.0f, 0.0f);   // normals (0, 0, -1)
    D3DLIGHT9 spot = {};
    spot.Type = D3DLIGHT_SPOT;
    spot.Diffuse = {1, 1, 1, 1};
    spot.Attenuation0 = 1;
    // Phi and Theta are full cone angles, so the outer and inner cone cosines are 0.6 and 0.8.
    // Vertex 0's cosine of 0.7 lies half-way between them, and (0.7 - 0.6) / (0.8 - 0.6) gives the
    // expected 0.5.
    spot.Phi = 2 * std::acos(0.6f);     // outer cone cosine 0.6
    spot.Theta = 2 * std::acos(0.8f);   // inner cone cosine 0.8
    // From (0, 0, -1) aimed so that the direction to vertex 0 at (-1, -1, 0) makes cosine 0.7.
    spot.Position = {-1, -1, -1};
    // The direction has unit length (0.51 + 0.49 = 1). The light-to-vertex direction is (0, 0, 1),
    // so its dot product with this direction is 0.7.
    spot.Direction = {0.0f, std::sqrt(1 - 0.49f), 0.7f};
    // A point light placed exactly on vertex 0, so the distance from the light to that vertex is
    // zero.
    D3DLIGHT9 atVertex = spot;
    atVertex.Type = D3DLIGHT_POINT;
    atVertex.Position = {-1, -1, 0};
    struct Case
    {
        const char *Name;
        int Kind;
        std::vector<D3DLIGHT9> Lights;
        uint32_t Diffuse;           // vertex 0's colour
        float Set1;
    };
    const D3DLIGHT9 white = Directional(1, 1, 1, {0, 0, 1}), red = Directional(1, 0, 0, {0, 0, 1});
    // The expected colours are the channel fractions times 255. For example, 0xCC6633 is (204,
    // 102, 51) = (0.8, 0.4, 0.2) x 255, the kind-2 spot gives 0xE57F4C, about (0.9, 0.5, 0.3),
    // which is the diffuse plus G, and the light at the vertex gives 0x19, about 0.1 x 255. The
    // kind-1 lit cases expect 1.1, which is a full intensity of 1 plus G = 0.1.
    const Case cases[] = {
        // Material diffuse (0.8, 0.4, 0.2), ambient 0.5 under a global ambient of 0.2: G = 0.1.
        {"kind 1 without lights", 1, {}, 0xFFCC6633u, 0.1f},
        {"kind 1 under a white light", 1, {white}, 0xFFCC6633u, 1.1f},
        {"kind 1 under a red light", 1, {red}, 0xFFCC0000u, 1.1f},
        {"kind 2 half-way in a spot cone", 2, {spot}, 0xFFE57F4Cu, 0.5f},
        {"kind 2 with a light at the vertex", 2, {atVertex}, 0xFF191919u, 0.0f},
        {"kind 2 under nine lights, eight counted", 2, std::vector<D3DLIGHT9>(9, white), 0xFFFEFEFEu, 8.0f},
    };
    // Each case builds its own base and frees it at the end, because MakeBase replaces base_.
    for (const Case &c : cases) {
        MakeBase({quad}, MODEL_VERTEX_RIGID, c.Kind);
        MODELBASE_TRILIST &list = *Lists()[0];
        ASSERT_TRUE(NMD_D3D9_TriList_CreateSoftVertices(&list));
        // The material is reset on every case, so fields set by an earlier case cannot carry over.
        D3D9FixedState.Material = {};
        D3D9FixedState.Material.Diffuse = {0.8f, 0.4f, 0.2f, 1.0f};
        D3D9FixedState.Material.Ambient = {0.5f, 0.5f, 0.5f, 1.0f};
        D3D9FixedState.GlobalAmbient[0] = D3D9FixedState.GlobalAmbient[1] = D3D9FixedState.GlobalAmbient[2] = 0.2f;
        for (size_t i = 0; i < c.Lights.size(); i++)
            D3D9FixedState.Lights[i] = c.Lights[i];
        // Only the first ActiveCount entries of the fixed lights are read. The nine-light case
        // then expects a set-1 value of 8, not 9.
        LightTable.ActiveCount = int(c.Lights.size());
        NMD_D3D9_TriList_ComputeToonColors(&list, 0, nullptr);
        EXPECT_EQ(Word(list, 0, 24), c.Diffuse) << c.Name;
        EXPECT_NEAR(SetU(list, 0, 1), c.Set1, 1e-5f) << c.Name;
        // Set 2 must hold a number even when the direction to the light has zero length, as in the
        // case with the light at the vertex.
        EXPECT_FALSE(std::isnan(SetU(list, 0, 2))) << c.Name;
        DeleteBase();
    }
}

TEST_F(ModelD3D9DrawTest, ToonSphereCoordinatesOfAMeshWithoutSetsStayInsideItsVertices)
{
    TestGeometry quad = TestOutlinedQuad(1.0f, 0.0f);
    // Material kind 2 on a mesh with no texture coordinates and no sphere map texture is the
    // smallest soft vertex these lists can have.
    MakeBase({quad}, MODEL_VERTEX_RIGID, 2);
    MODELBASE_HANDLE_DATA *base = TestModelBase(base_);
    base->Meshes[0].TexCoordCount = 0;
    base->Materials[0].SphereMapTexture = 0;
    MODELBASE_TRILIST &list = *Lists()[0];
    ASSERT_TRUE(NMD_D3D9_TriList_CreateSoftVertices(&list));
    // The expected 80 bytes are 32 bytes before the sets plus three sets of 16, since no sets
    // still reserve three.
    EXPECT_EQ(list.DrawVertexSize, 80);
    Mat4FIdentity(&GraphicsTransformState.ViewF);
    D3D9FixedState.Lights[0] = Directional(1, 1, 1, {0, 0, 1});
    LightTable.ActiveCount = 1;
    NMD_D3D9_TriList_ComputeToonColors(&list, 1, nullptr);
    // Vertex 3's set 2 starts at 3 x 80 + 32 + 32 = 304. Its read ends at byte 308, inside the 320
    // bytes of the four vertices. The heap check then shows that nothing was written past the
    // array.
    EXPECT_FLOAT_EQ(SetU(list, 3, 2), 0.5f);
    EXPECT_EQ(Memory_CheckHeaps(), 0);
}

TEST_F(ModelD3D9DrawTest, TooManyTextureSetsOrBadBonesRefuseTheFixedPathWithOneLogLine)
{
    // Captures the log file's text, so that the refusal messages can be counted.
    LogCapture log(L"ModelD3D9DrawLog.txt");
    MakeBase({TestOutlinedQuad(1.0f, 0.0f)}, MODEL_VERTEX_RIGID);
    // Seven texture sets are more than the fixed path takes. The list is refused before any soft
    // vertices are made, which is why DrawVertices is expected to stay null.
    TestModelBase(base_)->Meshes[0].TexCoordCount = 7;
    const int model = MakeModel();
    // The mesh is drawn twice, but the message must appear only once in the log. The second search
    // starts one character after the first match.
    DrawMesh(model);
    DrawMesh(model);
    EXPECT_EQ(device_->Count("DrawIndexedPrimitiveUP"), 0);
    EXPECT_EQ(Lists()[0]->DrawVertices, nullptr);
    const std::string text = log.Text();
    const size_t first = text.find("テクスチャ座標が多すぎるため");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("テクスチャ座標が多すぎるため", first + 1), std::string::npos);
    DeleteModels();
    DeleteBase();

    TestGeometry strip = TestBentStrip(1.0f, 1.0f, 2);
    // The palette has entries 0 and 1 only, so index 2 on vertex 1 is out of range, and the list
    // is refused with the bone message.
    strip.Vertices[1].Bones[0] = 2;     // past the palette of two
    MakeBase({strip}, MODEL_VERTEX_4BONE);
    DrawMesh(MakeModel());
    EXPECT_EQ(device_->Count("DrawIndexedPrimitiveUP"), 0);
    EXPECT_NE(log.Text().find("ボーンが範囲外のため"), std::string::npos);
}

// ---- Texture stages -------------------------------------------------------------------------------

TEST_F(ModelD3D9DrawTest, FixedStagesModulateTheWhiteGraphAndAddAnOpacityStageBelowFullOpacity)
{
    MakeBase({TestOutlinedQuad(1.0f, 0.0f)}, MODEL_VERTEX_RIGID);
    const int model = MakeModel();
    MODEL_MESH &mesh = TestModel(model)->Meshes[0];
    struct Case
    {
        int Param, Mode, Stages, OpacityColorOp, OpacityAlphaOp;
    };
    // Each case is {param, blend mode, expected stage count, opacity stage colour op, opacity
    // stage alpha op}. A param of 255 needs no opacity stage, so there are two stages: the white
    // graph and the terminating stage. At 128, an untextured opacity stage is added, and its ops
    // depend on the blend mode.
    const Case cases[] = {
        {255, 1, 2, 0, 0},
        {128, 1, 3, D3DTOP_SELECTARG1, D3DTOP_MODULATE},
        {128, 11, 3, D3DTOP_BLENDFACTORALPHA, D3DTOP_SELECTARG1},
    };
    for (const Case &c : cases) {
        GRAPHICS_D3D9_BLEND_DESC desc = {};
        desc.TextureFactor = NMD_D3D9_TextureFactor(c.Param, 1.0f);
        mesh.Material->DrawBlendMode = c.Mode;
        NMD_D3D9_Material_SetupTextures(&desc, mesh, 0, 0);
        ASSERT_EQ(desc.StageCount, c.Stages) << c.Param;
        // Stage 0 always binds the built-in white graph, whose handle is compared after being
        // widened through uint32_t to the descriptor's 64-bit texture field. It is modulated with
        // the vertex diffuse colour.
        EXPECT_EQ(desc.Stages[0].Texture, uint64_t(uint32_t(ModelSystem.NoTextureGraph[0])));
        EXPECT_EQ(desc.Stages[0].ColorOp, D3DTOP_MODULATE);
        EXPECT_EQ(desc.Stages[0].ColorArg2, D3DTA_DIFFUSE);
        // The last stage in the count must be disabled, since it ends the stage chain.
        EXPECT_EQ(desc.Stages[c.Stages - 1].ColorOp, D3DTOP_DISABLE);
        if (c.Stages == 3) {
            EXPECT_EQ(desc.Stages[1].Texture, 0u);
            EXPECT_EQ(desc.Stages[1].ColorOp, c.OpacityColorOp) << c.Mode;
            EXPECT_EQ(desc.Stages[1].AlphaOp, c.OpacityAlphaOp) << c.Mode;
        }
    }
}

TEST_F(ModelD3D9DrawTest, UnknownToonStageBlendsPassColourAndAlphaThrough)
{
    // Kind 1 gives a toon material. The unexpected values 7 and 5 for its two gradation blends
    // must still yield usable stages.
    MakeBase({TestOutlinedQuad(1.0f, 0.0f)}, MODEL_VERTEX_RIGID, 1);
    const int model = MakeModel();
    MODEL_MESH &mesh = TestModel(model)->Meshes[0];
    mesh.Material->ToonDiffuseGradBlend = 7;
    mesh.Material->ToonSpecularGradBlend = 5;
    GRAPHICS_D3D9_BLEND_DESC desc = {};
    desc.TextureFactor = 0xFFFFFFFF;
    NMD_D3D9_Material_SetupTextures(&desc, mesh, 0, 1);
    ASSERT_EQ(desc.StageCount, 4);      // texture, diffuse gradation, specular gradation, end
    for (int stage : {1, 2}) {
        // For a blend kind that is not known, each gradation stage takes the current colour and
        // alpha unchanged, so it does not alter the result.
        EXPECT_EQ(desc.Stages[stage].ColorOp, D3DTOP_SELECTARG2) << stage;
        EXPECT_EQ(desc.Stages[stage].ColorArg2, D3DTA_CURRENT) << stage;
        EXPECT_EQ(desc.Stages[stage].AlphaOp, D3DTOP_SELECTARG1) << stage;
        EXPECT_EQ(desc.Stages[stage].AlphaArg1, D3DTA_CURRENT) << stage;
    }
    EXPECT_EQ(desc.Stages[1].TexCoordIndex, 1);
    EXPECT_EQ(desc.Stages[2].TexCoordIndex, 2);
}

TEST_F(ModelD3D9DrawTest, TextureIndexesNamingNoTextureOfTheModelBindNothingOfTheirs)
{
    // Each case sets texture indexes on a fresh material, either negative (-2) or the values 5 and
    // 6. The model made by MakeBase has no texture that these indexes could refer to.
    struct Case
    {
        const char *Name;
        int MaterialType;
        void (*Set)(MODEL_MATERIAL &);
    };
    const Case cases[] = {
        {"first diffuse layer", 0, [](MODEL_MATERIAL &m) { m.DiffuseLayerCount = 1, m.DiffuseLayerTexture = 5; }},
        {"second diffuse layer", 0,
         [](MODEL_MATERIAL &m) { m.DiffuseLayerCount = 2, m.DiffuseLayerTexture = -2, m.DiffuseLayer2Texture = 6; }},
        {"specular layer", 0, [](MODEL_MATERIAL &m) { m.SpecularLayerCount = 1, m.SpecularLayerTexture = 5; }},
        {"normal layer", 0,
         [](MODEL_MATERIAL &m) { m.BaseMaterial->NormalLayerCount = 1, m.BaseMaterial->NormalLayerTexture = 5; }},
        {"toon gradations", 1, [](MODEL_MATERIAL &m) { m.ToonDiffuseGradTexture = 5, m.ToonSpecularGradTexture = 6; }},
        {"sphere map", 2, [](MODEL_MATERIAL &m) { m.SphereMapTexture = 5, m.SphereMapBlend = 1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        MakeBase({TestOutlinedQuad(1.0f, 0.0f)}, MODEL_VERTEX_RIGID, c.MaterialType);
        const int model = MakeModel();
        MODEL_MESH &mesh = TestModel(model)->Meshes[0];
        c.Set(*mesh.Material);
        // Both forms must bind only built-in graphs or nothing, so checking one form alone would
        // not be enough.
        for (const int form : {0, 1}) {
            GRAPHICS_D3D9_BLEND_DESC desc = {};
            desc.TextureFactor = 0xFFFFFFFF;
            NMD_D3D9_Material_SetupTextures(&desc, mesh, form, 0);
            // Only built-in graphs: the white one where the first layer should be.
            EXPECT_EQ(desc.Stages[0].Texture, uint64_t(uint32_t(ModelSystem.NoTextureGraph[0]))) << form;
            // Every stage from 1 to 15 is checked, not only those in StageCount, so that a texture
            // left in an unused stage would also fail the test.
            for (int stage = 1; stage < 16; stage++) {
                const uint64_t texture = desc.Stages[stage].Texture;
                const bool builtIn = texture == 0 || texture == uint64_t(uint32_t(ModelSystem.NoTextureGraph[0])) ||
                                     texture == uint64_t(uint32_t(ModelSystem.NoTextureGraph[1])) ||
                                     texture == uint64_t(uint32_t(ModelSystem.ToonTextureGraph[0])) ||
                                     texture == uint64_t(uint32_t(ModelSystem.ToonTextureGraph[1]));
                EXPECT_TRUE(builtIn) << "form " << form << " stage " << stage;
            }
        }
        DeleteModels();
        DeleteBase();
    }
}

// ---- Draw sequences -------------------------------------------------------------------------------

TEST_F(ModelD3D9DrawTest, InstancedListsDrawTheirInstancesInBatchesOfTheCapacity)
{
    // Every instanced case here draws through the tables filled by UseStandInShaders.
    UseStandInShaders();
    struct Case
    {
        uint16_t VertexType;
        int Instances;
        std::vector<uint64_t> Triangles;    // per draw call
    };
    // With a capacity of 4, nine instances make batches of 4, 4 and 1. The quad's 2 triangles then
    // give 8, 8 and 2 per call, while the strip's expected counts of 16, 16 and 4 correspond to 4
    // triangles per instance. Zero instances give no draw calls at all.
    const Case cases[] = {
        {MODEL_VERTEX_RIGID, 9, {8, 8, 2}},
        {MODEL_VERTEX_4BONE, 9, {16, 16, 4}},
        {MODEL_VERTEX_RIGID, 0, {}},
    };
    for (const Case &c : cases) {
        // The last two arguments turn instanced drawing on with a capacity of four instances per
        // batch.
        MakeBase({c.VertexType == MODEL_VERTEX_RIGID ? TestOutlinedQuad(1, 0) : TestBentStrip(1, 1, 2)}, c.VertexType,
                 0, 1, 4);
        const int model = MakeModel();
        // Device buffers must exist for the list; a list without a BufferSet is drawn on the fixed
        // path instead.
        ASSERT_EQ(NMD_Backend_SetupBaseVertexBuffers_D3D9(base_, 1, 0), 0);
        ASSERT_NE(Lists()[0]->BufferSet, nullptr);
        TestModel(model)->InstanceCount = c.Instances;
        device_->Clear();
        DrawMesh(model);
        std::vector<uint64_t> triangles;
        // Field C of each recorded DrawIndexedPrimitive call is collected. The expectations
        // compare it with the triangle count of each batch.
        for (const RecordedD3D9Call &call : device_->Calls)
            if (call.Name == "DrawIndexedPrimitive")
                triangles.push_back(call.C);
        EXPECT_EQ(triangles, c.Triangles) << c.VertexType;
        EXPECT_EQ(device_->Count("DrawIndexedPrimitiveUP"), 0);
        DeleteModels();
        DeleteBase();
    }
}

TEST_F(ModelD3D9DrawTest, InstancedListsWithoutShadersDrawEveryInstanceFromItsBlock)
{
    // No call to UseStandInShaders, so every list is drawn from memory on the fixed path, one
    // DrawIndexedPrimitiveUP per instance. Toon materials double that count with an outline draw.
    struct Case
    {
        uint16_t VertexType;
        TestGeometry Geometry;
        int Instances;
        int Toon;                       // outlined: each instance's outline follows its main draw
    };
    TestGeometry outlinedStrip = TestBentStrip(1, 1, 2);
    // The outline indices are the main indices in reverse, so that the skinned strip has outline
    // geometry to draw.
    outlinedStrip.OutlineIndices.assign(outlinedStrip.Indices.rbegin(), outlinedStrip.Indices.rend());
    const Case cases[] = {
        {MODEL_VERTEX_RIGID, TestOutlinedQuad(1, 0), 3, 0},
        {MODEL_VERTEX_4BONE, TestBentStrip(1, 1, 2), 3, 0},
        {MODEL_VERTEX_FREEBONE, TestBentStrip(1, 1, 2), 3, 0},
        {MODEL_VERTEX_RIGID, TestOutlinedQuad(1, 0), 0, 0},
        {MODEL_VERTEX_RIGID, TestOutlinedQuad(1, 0), 3, 1},
        {MODEL_VERTEX_4BONE, outlinedStrip, 3, 1},
        {MODEL_VERTEX_FREEBONE, outlinedStrip, 3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.VertexType) + " with " + std::to_string(c.Instances) + " instances" +
                     (c.Toon ? ", outlined" : ""));
        MakeBase({c.Geometry}, c.VertexType, c.Toon, 1, 4);
        const int model = MakeModel();
        if (c.Toon)
            SetTestToonOutlineMaterial(TestModel(model)->Meshes[0].Material[0]);
        // Instance i moves by 10 i along x: its frame slot and both its bones.
        for (int i = 0; i < 3; i++)
            for (int k = 0; k < 3; k++) {
                MAT34F &m = instanceMatrices_[size_t(3 * i + k)];
                m = {};
                m.m[0][0] = m.m[1][1] = m.m[2][2] = 1;
                m.m[0][3] = float(10 * i);
            }
        TestModel(model)->InstanceCount = c.Instances;
        // The model frame's own offset of 5 must not appear in the skinned vertices. The expected
        // x is the vertex's x plus 20, the last instance's offset alone.
        TestModel(model)->Frames[0].LocalWorldMatrix.F.m[0][3] = 5;
        device_->Clear();
        session_->Renderer().ClearCalls();
        DrawMesh(model);
        EXPECT_EQ(device_->Count("DrawIndexedPrimitive"), 0);
        ASSERT_EQ(device_->Count("DrawIndexedPrimitiveUP"), c.Instances * (c.Toon ? 2 : 1));
        if (c.Instances > 0 && c.VertexType == MODEL_VERTEX_RIGID) {
            // Frame-space vertices, each draw under a world matrix of its own (the session's
            // renderer takes the world matrices).
            EXPECT_GE(session_->Renderer().Count("Graphics_Backend_DeviceSetWorldMatrix"), 3);
            // Rigid lists keep frame-space vertices, so the world matrix last used for them must
            // not be reported as the identity.
            EXPECT_EQ(NMD_D3D9_WorldMatrixIsIdentity, 0);
        } else if (c.Instances > 0) {
            // Skinned on the CPU by each instance's bones: the last draw's vertices are the last
            // instance's.
            float x;
            // The first float of the soft vertex array is vertex 0's x after the last instance was
            // skinned.
            std::memcpy(&x, Lists()[0]->DrawVertices, 4);
            EXPECT_FLOAT_EQ(x, c.Geometry.Vertices[0].Position[0] + 20.0f);
        }
        DeleteModels();
        DeleteBase();
    }
}

TEST_F(ModelD3D9DrawTest, ModelDeclarationsAreBoundByTheirTableEntry)
{
    // A pointer value that no real declaration has is put in one table entry. Only its being
    // passed through to the device is checked.
    IDirect3DVertexDeclaration9 *&entry = D3D9Shaders.ModelDeclarations[1][2][7];
    IDirect3DVertexDeclaration9 *const saved = entry;
    entry = reinterpret_cast<IDirect3DVertexDeclaration9 *>(uintptr_t(0x5678));
    // A successful bind sends the entry's pointer to the device once and clears the cached FVF, so
    // that a later draw from memory must send its format again.
    EXPECT_EQ(Graphics_D3D9_State_SetModelVertexDeclaration(1, 2, 7), 0);
    EXPECT_EQ(device_->Count("SetVertexDeclaration", 0x5678), 1);
    EXPECT_EQ(D3D9State.FVF, 0u);
    // Each triple goes past the range of one index, or is negative, and must be refused with -1.
    const int outside[][3] = {{2, 0, 0}, {0, 3, 0}, {0, 0, 9}, {-1, 0, 0}};
    for (const auto &o : outside)
        EXPECT_EQ(Graphics_D3D9_State_SetModelVertexDeclaration(o[0], o[1], o[2]), -1);
    // Unbinds the entry's pointer before the table entry is restored.
    Graphics_D3D9_State_SetVertexDeclaration(nullptr);
    entry = saved;
}

TEST_F(ModelD3D9DrawTest, DoublePrecisionFoldsTheViewIntoTheMatricesUnlessAShadowMapIsInUse)
{
    UseStandInShaders();
    // A rigid list with device buffers, so the draw below goes through the shader path and writes
    // its matrices into shader registers.
    MakeBase({TestOutlinedQuad(1, 0)}, MODEL_VERTEX_RIGID);
    const int model = MakeModel();
    ASSERT_EQ(NMD_Backend_SetupBaseVertexBuffers_D3D9(base_, 1, 0), 0);
    MODEL_FRAME &frame = TestModel(model)->Frames[0];
    frame.LocalWorldMatrix = {};
    frame.LocalWorldMatrix.D.m[0][0] = frame.LocalWorldMatrix.D.m[1][1] = frame.LocalWorldMatrix.D.m[2][2] = 1;
    // The double-precision world matrix moves x by 5, while the view's bottom row moves x by a
    // further 2.
    frame.LocalWorldMatrix.D.m[0][3] = 5;
    GraphicsTransformState.View = {};
    GraphicsTransformState.View.m[0][0] = GraphicsTransformState.View.m[1][1] = GraphicsTransformState.View.m[2][2] = 1;
    GraphicsTransformState.View.m[3][3] = 1;
    GraphicsTransformState.View.m[3][0] = 2;   // the view moves x by 2
    // With double-precision matrices and no shadow map, the view is folded into the world matrix,
    // so register 94's x translation is 5 + 2 = 7. The view transform is then sent twice. With a
    // shadow map in use, it stays at the world value of 5, and no view transform is sent.
    ModelMatricesDouble = 1;
    for (int shadow : {0, 1}) {
        GraphicsDrawState.ShadowMapsInUse[0] = shadow ? 7 : 0;
        device_->Clear();
        DrawMesh(model);
        EXPECT_EQ(device_->Count("DrawIndexedPrimitive"), 1);
        EXPECT_EQ(device_->Count("SetTransform", D3DTS_VIEW), shadow ? 0 : 2) << shadow;
        float registers[3][4];
        // Each register takes 16 bytes, four floats, so the three rows start at byte 94 x 16 of
        // slot [0][0]. Element [0][3] of the first row is the x translation.
        std::memcpy(registers, D3D9ShaderConstants.Slots[0][0].Values + 94 * 16, sizeof registers);
        EXPECT_EQ(registers[0][3], shadow ? 5.0f : 7.0f) << shadow;
    }
}

TEST_F(ModelD3D9DrawTest, Register22HoldsThePremultipliedSwitch)
{
    // Only BeginRender is called, so register 22 is written without any list being drawn.
    MakeBase({TestOutlinedQuad(1, 0)}, MODEL_VERTEX_RIGID);
    const int model = MakeModel();
    for (int premultiplied : {1, 0}) {
        TestModel(model)->PremultipliedAlpha = uint8_t(premultiplied);
        NMD_Backend_BeginRender_D3D9(TestModel(model));
        float value;
        // Register 22's first float in slot [3][0] lies at byte 22 x 16. It must follow
        // PremultipliedAlpha as 1.0 or 0.0.
        std::memcpy(&value, D3D9ShaderConstants.Slots[3][0].Values + 22 * 16, 4);
        EXPECT_EQ(value, premultiplied ? 1.0f : 0.0f);
    }
}

TEST_F(ModelD3D9DrawTest, TextureStagesFollowPipelineChangesAndTheSelectorPicksLists)
{
    UseStandInShaders();
    // Three lists: the first two with device buffers (shaders), the third a free-bone list.
    MakeBase({TestOutlinedQuad(1, 0), TestOutlinedQuad(1, 0), TestOutlinedQuad(1, 0)}, MODEL_VERTEX_RIGID);
    const int model = MakeModel();
    ASSERT_EQ(NMD_Backend_SetupBaseVertexBuffers_D3D9(base_, 1, 0), 0);
    std::vector<MODELBASE_TRILIST *> lists = Lists();
    ASSERT_NE(lists[1]->BufferSet, nullptr);
    // Clearing the third list's BufferSet sends it to the fixed path, while the first two keep
    // their device buffers.
    lists[2]->BufferSet = nullptr;
    RecordingRenderer &renderer = session_->Renderer();
    struct Case
    {
        int Selector;
        int ShaderDraws, FixedDraws, FixedSetUps;
    };
    // The fixed form sets the texture matrices of stages 0 to 3 once per set-up.
    const Case cases[] = {{-1, 2, 1, 1}, {2, 0, 1, 1}, {3, 0, 0, 0}, {7, 0, 0, 0}};
    for (const Case &c : cases) {
        device_->Clear();
        renderer.ClearCalls();
        DrawMesh(model, c.Selector);
        EXPECT_EQ(device_->Count("DrawIndexedPrimitive"), c.ShaderDraws) << c.Selector;
        EXPECT_EQ(device_->Count("DrawIndexedPrimitiveUP"), c.FixedDraws) << c.Selector;
        int stageMatrices = 0;
        // Texture transform calls whose recorded arguments contain "-1" are left out of the count.
        // The rest must number four per fixed set-up.
        for (const std::string &args : renderer.CallsOf("Graphics_Backend_SetTextureTransform"))
            stageMatrices += args.find("-1") == std::string::npos;
        EXPECT_EQ(stageMatrices, 4 * c.FixedSetUps) << c.Selector;
    }
}

TEST_F(ModelD3D9DrawTest, TheFormatOfDrawsFromMemoryIsSentOnlyWhenTheDeviceLacksIt)
{
    MakeBase({TestOutlinedQuad(1, 0), TestOutlinedQuad(1, 0)}, MODEL_VERTEX_RIGID);
    const int model = MakeModel();
    // The format for a mesh with no texture sets, which both quads share.
    const uint64_t format = NMD_D3D9_SoftVertexFVF(NMD_D3D9_SoftVertexSets(0));
    DrawMesh(model);
    EXPECT_EQ(device_->Count("DrawIndexedPrimitiveUP"), 2);
    // Both lists are drawn from memory with the same format, so it is sent only before the first
    // one.
    EXPECT_EQ(device_->Count("SetFVF", format), 1) << "once for both lists";
    device_->Clear();
    // The device still holds the format from the previous draw, so none is sent again.
    DrawMesh(model);
    EXPECT_EQ(device_->Count("SetFVF"), 0);
    // A declaration bound meanwhile (a shader draw) makes the format go to the device again.
    Graphics_D3D9_State_SetVertexDeclaration(reinterpret_cast<IDirect3DVertexDeclaration9 *>(uintptr_t(0x7000)));
    device_->Clear();
    DrawMesh(model);
    EXPECT_EQ(device_->Count("SetVertexDeclaration", 0), 1);
    EXPECT_EQ(device_->Count("SetFVF", format), 1);
}

// A program shader handle of a kind whose device object is the given stand-in pointer.
int UserShader(int kind, uintptr_t object)
{
    // A new shader handle is given the requested kind and a device object pointer that the test
    // can recognise when it is bound. If the lookup fails, the handle is returned unchanged, and
    // the callers check it with ASSERT_GT.
    const int handle = Handle_Create(HANDLE_TYPE_SHADER, 0, 0);
    if (SHADER_DATA *shader = Graphics_Shader_LookupHandle(handle, 0)) {
        shader->Kind = kind;
        Graphics_D3D9_ShaderObjects(shader)->Shader = reinterpret_cast<IUnknown *>(object);
    }
    return handle;
}

// With every table at its own size, the largest digits of each vertex choice still reach an
// entry: the [320-digit][40-digit] tables hold 12, the table of the 3840-digit 1 holds 3.
TEST_F(ModelD3D9DrawTest, EveryVertexChoiceReadsAnEntryInsideItsTable)
{
    // Each model table gets its own entry count, so that a choice reading past the end of its
    // table would fail the test.
    static const int kSizes[kD3D9ModelShaderTables] = {8,  2352, 2, 4,    640, 1,  7, 560, 48, 32256, 6720, 9,
                                                       12, 3,    12, 3840, 1,  12, 1, 4,   5,  7680,  1600};
    static const DWORD vertex[] = {0xFFFE0200, 0x0000FFFF};
    std::vector<D3D9_SHADER_CODE> codes[kD3D9ModelShaderTables];
    for (int t = 0; t < kD3D9ModelShaderTables; t++) {
        D3D9_SHADER_TABLE &table = D3D9Shaders.ModelTables[t];
        codes[t].assign(size_t(kSizes[t]), D3D9_SHADER_CODE{vertex, int(sizeof vertex)});
        // The entries are allocated with NM_CALLOC and freed by TearDown. Each entry's pointer
        // value carries the table number in bits 16 and up and the entry index plus one in the low
        // 16 bits. The plus one keeps entry 0 from being null; for example, table 12, entry 11 is
        // 0xC000C.
        table = {kSizes[t], static_cast<IUnknown **>(NM_CALLOC(uint64_t(kSizes[t]) * sizeof(IUnknown *))),
                 codes[t].data()};
        // Made already: the bound pointer tells the table and the entry.
        for (int i = 0; i < kSizes[t]; i++)
            table.Objects[i] = reinterpret_cast<IUnknown *>(uintptr_t(t) << 16 | uintptr_t(i + 1));
    }
    ProgrammableShaderUse = 1;
    // Each case is {choice number, size of the table it must reach, entry index}. The expected
    // indexes of the 12-entry table equal 4 x the 320-digit plus the 40-digit: 2 x 4 + 3 = 11 for
    // 760, and 3 for 1 + 120.
    const struct
    {
        int Number, Entries, Index;
    } cases[] = {
        {2 * 320 + 3 * 40, 12, 11},               // plain: the largest 320- and 40-digits
        {0, 12, 0},
        {3840 + 2 * 320 + 3 * 40 + 1, 3, 2},      // the 3840-digit 1: by the 320-digit alone
        {7680 + 2 * 320 + 3 * 40 + 1, 12, 11},    // the 3840-digit 2
        {3839, 3840, 3839},                       // general: below 3840
        {1920 + 2, 3840, 1920 + 2},               // lit without specular: general, not plain
        {1 + 3 * 40, 12, 3},                      // specular digit alone, no light: plain
    };
    for (const auto &c : cases) {
        ASSERT_EQ(Graphics_D3D9_ModelShader_Select(c.Number, -1, -1, -1), 1) << c.Number;
        // The bound vertex shader's pointer value is split back into its table (the high bits) and
        // its entry (the low 16 bits minus one).
        const uintptr_t bound = reinterpret_cast<uintptr_t>(D3D9State.VertexShader);
        EXPECT_EQ(kSizes[bound >> 16], c.Entries) << c.Number;
        EXPECT_EQ(int(bound & 0xFFFF) - 1, c.Index) << c.Number;
    }
    // Unbinds the last pointer before TearDown frees the Objects arrays it came from.
    Graphics_D3D9_State_ClearVertexShader(0);
}

TEST_F(ModelD3D9DrawTest, ProgramShadersTakeThePlaceOfTheModelShadersOfTheirKind)
{
    UseStandInShaders();
    // Every model shader is made already, so that a bound pointer tells the model's shaders
    // from the program's.
    constexpr uintptr_t kModelVertex = 0xB000, kModelPixel = 0xC000, kUserVertex = 0x5678, kUserPixel = 0x9ABC;
    // Model vertex tables all hold one pointer and the pixel table another, so a bound pointer
    // shows only whether it came from the model or from the program.
    for (int table : {14, 12, 13, 15, 9}) {
        D3D9_SHADER_TABLE &t = D3D9Shaders.ModelTables[table];
        t.Objects = static_cast<IUnknown **>(NM_CALLOC(uint64_t(t.Count) * sizeof(IUnknown *)));
        for (int i = 0; i < t.Count; i++)
            t.Objects[i] = reinterpret_cast<IUnknown *>(table == 9 ? kModelPixel : kModelVertex);
    }
    // The declaration follows the skinned number even when the vertex shader is the program's.
    IDirect3DVertexDeclaration9 *&rigid = D3D9Shaders.ModelDeclarations[0][0][2];
    IDirect3DVertexDeclaration9 *&skinned = D3D9Shaders.ModelDeclarations[0][1][2];
    IDirect3DVertexDeclaration9 *const saved[2] = {rigid, skinned};
    rigid = reinterpret_cast<IDirect3DVertexDeclaration9 *>(uintptr_t(0x7000));
    skinned = reinterpret_cast<IDirect3DVertexDeclaration9 *>(uintptr_t(0x7001));
    MakeBase({TestBentStrip(1, 1, 2)}, MODEL_VERTEX_4BONE);
    const int model = MakeModel();
    ASSERT_EQ(NMD_Backend_SetupBaseVertexBuffers_D3D9(base_, 1, 0), 0);
    ASSERT_NE(Lists()[0]->BufferSet, nullptr);
    // Handles of the program's own vertex and pixel shaders, with pointer values different from
    // the model tables' pointers.
    const int userVertex = UserShader(SHADER_KIND_VERTEX, kUserVertex);
    const int userPixel = UserShader(SHADER_KIND_PIXEL, kUserPixel);
    ASSERT_GT(userVertex, 0);
    ASSERT_GT(userPixel, 0);
    struct Case
    {
        int Use, Vertex, Pixel;
        uintptr_t BoundVertex, BoundPixel;      // 0: drawn on the fixed path
    };
    // Each case is {use program shaders, vertex handle, pixel handle, expected bound vertex,
    // expected bound pixel}. With use off, both model shaders are bound even though program
    // shaders are given. A handle of 0 keeps the model shader of its kind.
    const Case cases[] = {
        {1, userVertex, 0, kUserVertex, kModelPixel},
        {1, userVertex, userPixel, kUserVertex, kUserPixel},
        {1, 0, userPixel, kModelVertex, kUserPixel},
        {0, userVertex, userPixel, kModelVertex, kModelPixel},
        // A pixel shader given as the vertex shader cannot be bound: the list goes to the fixed path.
        {1, userPixel, 0, 0, 0},
    };
    for (const Case &c : cases) {
        ModelSystem.ModelsUseUserShaders = c.Use;
        GraphicsDrawState.VertexShader = c.Vertex;
        GraphicsDrawState.PixelShader = c.Pixel;
        // Clearing both shaders before each draw makes the bound pointers checked below come from
        // this draw alone.
        Graphics_D3D9_State_ClearVertexShader(0);
        Graphics_D3D9_State_ClearPixelShader(0);
        device_->Clear();
        DrawMesh(model);
        const bool shaders = c.BoundVertex != 0;
        EXPECT_EQ(device_->Count("DrawIndexedPrimitive"), shaders ? 1 : 0) << c.Vertex << " " << c.Pixel;
        EXPECT_EQ(device_->Count("DrawIndexedPrimitiveUP"), shaders ? 0 : 1) << c.Vertex << " " << c.Pixel;
        if (!shaders)
            continue;
        EXPECT_EQ(uintptr_t(D3D9State.VertexShader), c.BoundVertex) << c.Vertex << " " << c.Pixel;
        EXPECT_EQ(uintptr_t(D3D9State.PixelShader), c.BoundPixel) << c.Vertex << " " << c.Pixel;
        EXPECT_EQ(uintptr_t(D3D9State.VertexDeclaration), uintptr_t(0x7001)) << c.Vertex << " " << c.Pixel;
    }
    ModelSystem.ModelsUseUserShaders = 0;
    GraphicsDrawState.VertexShader = GraphicsDrawState.PixelShader = 0;
    // The stand-in objects go with the tables; nothing may release them.
    Graphics_D3D9_State_ClearVertexShader(0);
    Graphics_D3D9_State_ClearPixelShader(0);
    for (int handle : {userVertex, userPixel}) {
        // The shader object pointer is set to null before each handle is deleted, so that the
        // deletion finds no object of the handle's own to release.
        Graphics_D3D9_ShaderObjects(Graphics_Shader_LookupHandle(handle, 0))->Shader = nullptr;
        Handle_Delete(handle, 0, 0);
    }
    rigid = saved[0];
    skinned = saved[1];
}

TEST_F(ModelD3D9DrawTest, AnOutlineOnlyDrawSkinsTheListItOutlines)
{
    // A toon 4-bone strip, so the outline vertices are skinned on the CPU.
    MakeBase({TestBentStrip(1, 1, 2)}, MODEL_VERTEX_4BONE, 1);
    const int model = MakeModel();
    MODEL_HANDLE_DATA *record = TestModel(model);
    MODEL_MATERIAL &material = *record->Meshes[0].Material;
    // The normals point along z alone, so that x shows the skinning whatever the width.
    material.OutlineWidth = 1e-3f;
    Lists()[0]->OutlineIndexCount = 3;
    // The outline reuses the list's first three indices, and OutlineOnly means no main pass draws
    // them. The only draw is the outline's, and it must still skin the list.
    Lists()[0]->OutlineIndices = Lists()[0]->Indices;
    record->OutlineOnly = 1;
    bones_[1].Matrix.F.m[0][3] = 10;         // bone 1 moves its vertices by 10 in x
    DrawMesh(model);
    EXPECT_EQ(device_->Count("DrawIndexedPrimitiveUP"), 1);
    const uint8_t *outline = NMD_D3D9_OutlineVertexArray(Lists()[0]);
    float x;
    // Outline vertices are 16 bytes each, so vertex 4 starts at byte 64, with x first. It sits at
    // x = 1 and is bound to bone 1, so 1 + 10 gives the expected 11.
    std::memcpy(&x, outline + 16 * 4, 4);    // vertex 4 at x = 1, bound to bone 1
    EXPECT_NEAR(x, 11.0f, 0.01f);
    uint32_t color;
    // Byte 12 of the first outline vertex holds its packed colour, whose top byte, the alpha, must
    // be fully opaque.
    std::memcpy(&color, outline + 12, 4);
    EXPECT_EQ(color >> 24, 255u);
    // The list stops sharing its Indices array as outline indices before the base is freed.
    Lists()[0]->OutlineIndices = nullptr;
    Lists()[0]->OutlineIndexCount = 0;
}

}  // namespace
