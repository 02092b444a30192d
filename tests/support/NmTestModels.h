// Model bases and models for tests, made through the handle manager as a loader would make
// them: frames in a tree, meshes with one tri-list each, plain and toon materials, textures,
// shapes, instancing and a Bullet physics world.
//
//     NimbalTest::TestModelBaseSpec spec;
//     spec.Frames = {{-1, 1}, {0, 2}};           // a root with one mesh, a child with two
//     spec.Meshes = {{0}, {1}, {1}};             // their materials
//     spec.Materials = {{}, {}};
//     int base = NimbalTest::MakeTestModelBase(spec);   // use count 1: the caller's handle
//     int model = NimbalTest::MakeTestModel(base);      // use count 2
//
// Every array of a record lives in its data buffer, except what the records say is owned on
// its own (texture buffers, vertex arrays, tri-list indices, auxiliary and extra blocks), which
// the fixture allocates apart so that the teardown has them to free.
#pragma once

#include "NmGraphics.h"
#include "NmModel.h"
#include "NmRecordingRenderer.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace NimbalTest {

struct TestFrameSpec
{
    int Parent = -1;            // an earlier frame, or -1 for a top-level frame
    int MeshCount = 0;
    int NoViewCulling = 0;
    float BoxMin[3] = {-1, -1, -1};
    float BoxMax[3] = {1, 1, 1};
    int ShapeCount = 0;         // each shape moves the frame's first mesh
};

struct TestMeshSpec
{
    int Material = 0;
    uint16_t VertexType = Nimbal::MODEL_VERTEX_RIGID;
    int UseVertexDiffuse = 0;
    int HasTranslucentVertex = 0;
    int DrawAfterTranslucent = 0;
};

struct TestMaterialSpec
{
    int MaterialType = 0;       // 1 and 2: toon
    int DiffuseTexture = -1;    // texture index, -1 none
    int BlendMode = 1;
    int BlendParam = 255;
    float DiffuseAlpha = 1.0f;
    int ToonDiffuseGradTexture = -1;
};

struct TestTextureSpec
{
    int HasAlpha = 0;
    int Width = 4, Height = 4;  // of the blank graph made for it
};

struct TestModelBaseSpec
{
    std::vector<TestFrameSpec> Frames;
    std::vector<TestMeshSpec> Meshes;       // in frame order: frame 0's first
    std::vector<TestMaterialSpec> Materials;
    std::vector<TestTextureSpec> Textures;
    int InstancedDrawing = 0;
    int InstanceCapacity = 4;
    int DrawByMaterialOrder = 0;
    int PhysicsBodyCount = 0;               // MakeTestPhysicsWorld builds them
    int PhysicsJointCount = 0;
    int AnimAttachMax = 2;
};

// A new base handle, or -1. Its textures get blank graphs of their own.
int MakeTestModelBase(const TestModelBaseSpec &spec);
// A new model of the base, linked into its list, holding one reference of it; -1 on failure.
// Every draw-state bit starts set, the whole-model bit included.
int MakeTestModel(int base);

Nimbal::MODELBASE_HANDLE_DATA *TestModelBase(int base);
Nimbal::MODEL_HANDLE_DATA *TestModel(int model);

// Attaches an animation driving the given frames (indices) in a free slot; the slot or -1.
int AttachTestAnim(int model, const std::vector<int> &frames);
// Gives a reference-mesh slot data (frame and mesh as NMD_FreeReferenceMesh takes them).
void SetTestRefMesh(int model, int frame, int mesh, int slot);
// Gives collision data of `blocks` chained blocks to the model, a frame or a mesh.
void SetTestCollision(int model, int frame, int mesh, int blocks);
// Builds the model's Bullet world: a static ground, the base's bodies (each with a shape of
// its own) and its joints between neighbouring bodies.
void MakeTestPhysicsWorld(int model);

// ---- Geometry for drawn fixtures ----------------------------------------------------------------

// One vertex of a fixture tri-list; the bones and weights count for skinned lists only.
struct TestVertex
{
    float Position[3];
    float Normal[3];
    uint32_t Diffuse = 0xFFFFFFFF;
    float UV[2] = {0, 0};
    float Weights[4] = {1, 0, 0, 0};
    uint8_t Bones[4] = {0, 0, 0, 0};
};

struct TestGeometry
{
    std::vector<TestVertex> Vertices;
    std::vector<uint16_t> Indices;          // clockwise triangles, seen from their front
    std::vector<uint16_t> OutlineIndices;
};

// Gives tri-list `list` of the base (and its mesh) these vertices as its only texture set, its
// source records in the list's vertex type and these triangles, before MakeTestModel. Each
// mesh vertex takes position index = its number; a free-bone list's records hold the first two
// bones and weights, the second ended by bone -1 when it weighs nothing.
void SetTestTriListGeometry(int base, int list, const TestGeometry &geometry);
// A face of the cube of half-size `half` round the origin: 0 +x, 1 -x, 2 +y, 3 -y, 4 +z, 5 -z,
// two triangles clockwise seen from outside, normals outward.
TestGeometry TestCubeFace(int face, float half);
// The model pictures' view of a width x height screen: the camera 10 in front of the origin,
// 60 degrees high, near 1 and far 100 (the default near plane lies beyond the models).
void SetTestModelCamera(int width, int height);
// Turns a cube's frame so that three faces show: 35 degrees about y, then 25 about x; the
// rotation itself, in double precision, for pictures worked out by hand.
void TestCubeTurn(double (&rotation)[3][3]);
void TurnTestCube(Nimbal::MODEL_FRAME &frame);
// A strip along x from -half to +half, `width` tall in y, facing -z, in `segments` quads: the
// vertices at x < 0 bound to bone 0, at x > 0 to bone 1, at x = 0 half to each.
TestGeometry TestBentStrip(float half, float width, int segments);
// A quad of half-size `half` facing -z whose corner normals lean outwards by `lean` in x and
// y (1: the outline moves each edge out by the whole width), with an outline of reversed
// triangles.
TestGeometry TestOutlinedQuad(float half, float lean);
// The outlined quad's toon material: diffuse (0.8, 0.4, 0.2), no ambient, specular or emissive,
// the built-in ramps, and an orange outline 0.001 wide but at least 4 pixels on screen.
void SetTestToonOutlineMaterial(Nimbal::MODEL_MATERIAL &material);

// Test data of one tri-list: positions x = vertex number, colours and texture coordinates
// telling the vertex apart, bone bytes and weights for skinned lists.
struct TestListSpec
{
    int Vertices = 4;
    int Indices = 6;
    int Outline = 0;
    int TexCoords = 1;
    int BoneCount = 1;
    int BoneByte = 0;            // every vertex's first bone byte
};
// Gives the list (and its mesh) the vertices, source records and indices its test data asks for, replacing what
// the fixture made; indices holds the index words until the list is freed. Vertex v: diffuse
// 0xFF0000vv, specular 0x800000vv, set s (v, s + 1), position (v, 2, 3); four- and eight-bone
// lists weights 0.75, 0.25.
void ShapeTestList(Nimbal::MODELBASE_TRILIST &list, const TestListSpec &spec, std::vector<uint16_t> &indices);

// A base of one frame holding one mesh per list, each list shaped by its test data; material 1 has
// normal layers, and the frame's normal 0 is (0, 0, 1) with tangent (1, 0, 0) and binormal
// (0, 1, 0). indices receives each list's index words.
int MakeTestListBase(const std::vector<TestMeshSpec> &meshes, const std::vector<TestListSpec> &lists,
                     std::vector<std::vector<uint16_t>> &indices, int instanced = 0, int capacity = 4, int shapes = 0);

// A list past the limits of the shared buffers, as a row of a renderer's limits test.
struct TestListLimitCase
{
    const char *Name;
    uint16_t VertexType;
    int Instanced, Capacity;
    TestListSpec List;
};
// The rows both renderers refuse: a bone byte past the list's palette (four- and eight-bone),
// instance copies whose bones pass 54 matrices, instance copies whose indices pass 65,535, and
// more than 54 bones.
std::vector<TestListLimitCase> TestListLimitCases();
// For each row, a base of its list and a plain rigid list set up through setUp (a renderer's
// base buffer set-up): the row's list gets no record and its refusal is logged, the plain list
// gets its record; freeBase then releases the buffers and the base goes.
// The model session and the recording device are the caller's.
void ExpectListsPastTheLimitsRefused(const std::vector<TestListLimitCase> &cases, int (*setUp)(int, int, int),
                                     int (*freeBase)(int), const wchar_t *logFile);

// A base of one frame that is never view-culled, with one mesh per geometry, each of the
// vertex type and with a material of its own of materialType, its geometry set as
// SetTestTriListGeometry sets it; shapes as TestFrameSpec::ShapeCount; `textures` blank 4 x 4
// textures for the materials to name. The caller deletes it.
int MakeTestGeometryBase(const std::vector<TestGeometry> &lists, uint16_t vertexType, int materialType, int shapes,
                         int textures = 0);

// The model system running on the recording renderer with the graphics front end started, for
// one test: made in SetUp, ended in TearDown, where it also checks that no engine block and no
// texture was left behind.
class ModelSession
{
public:
    ModelSession();
    ~ModelSession();
    ModelSession(const ModelSession &) = delete;
    ModelSession &operator=(const ModelSession &) = delete;
    RecordingRenderer &Renderer() { return *renderer_; }

private:
    std::optional<RecordingRenderer> renderer_;
    Nimbal::GRAPHICS_DRAW_STATE savedDrawState_;
    Nimbal::GRAPH_CREATE_SETTINGS savedSettings_;
    int blocksBefore_ = 0;
};

}  // namespace NimbalTest
