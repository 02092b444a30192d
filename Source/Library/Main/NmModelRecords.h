// The records of model bases (shared, handle type 13) and model instances (handle type 14).
// No file format binds them: nothing here is read from disk, and both renderers' fields of a
// tri-list sit side by side.
#pragma once

#include "NmHandle.h"
#include "NmModelMatrix.h"

#include <cstdint>

class btCollisionConfiguration;
class btDispatcher;
class btBroadphaseInterface;
class btConstraintSolver;
class btDynamicsWorld;
class btCollisionShape;
class btCollisionObject;
class btTypedConstraint;
class btMotionState;

namespace Nimbal {

struct MODELBASE_HANDLE_DATA;
struct MODELBASE_MESH;
struct MODELBASE_VERTEXBUFFER;
struct MODEL_HANDLE_DATA;
struct MODEL_FRAME;
struct MODEL_MESH;
struct MODEL_VERTEXBUFFER;

// The bone matrices one draw call can hold, and the vertex groups of the shared buffers.
constexpr int kModelMaxTriListBones = 54;
constexpr int kModelVertexGroups = 54;

// ---- Model base --------------------------------------------------------------------------------

struct MODELBASE_FRAME_NORMAL
{
    VEC3F Normal, Tangent, Binormal;
};

struct MODELBASE_FRAME
{
    float LocalBoxMin[3];
    float LocalBoxMax[3];
    int NoViewCulling;
    int MeshCount;
    MODELBASE_MESH *Meshes;
    int SkinBoneCount;
    int PositionStride;
    void *Positions;
    MODELBASE_FRAME_NORMAL *Normals;
    int NormalsAllocated;
    int ShapeCount;
};

struct MODELBASE_MESH_VERTEX
{
    uint32_t PositionIndex;
    uint32_t NormalIndex;
    uint32_t Diffuse;
    uint32_t Specular;
    uint32_t Reserved;
    float UV[1][2];                     // TexCoordCount pairs
};

struct MODELBASE_MATERIAL
{
    int MaterialType;                   // 1 and 2: toon
    int NormalLayerCount;
    int NormalLayerTexture;
    int SphereMapTexture;
    float OutlineWidth;
};

struct MODELBASE_TRILIST;

struct MODELBASE_MESH
{
    MODELBASE_FRAME *Frame;
    MODELBASE_MATERIAL *Material;
    int UseVertexDiffuse;
    int UseVertexSpecular;
    int HasTranslucentVertex;
    int TriListCount;
    MODELBASE_TRILIST *TriLists;
    uint8_t CullMode;
    uint8_t UseShapeVertices;
    uint8_t DrawAfterTranslucent;
    int TexCoordCount;
    int VertexCount;
    int VertexStride;
    MODELBASE_MESH_VERTEX *Vertices;
    int VerticesAllocated;
};

struct MODELBASE_TEXTURE
{
    int Buffers1Owned;
    void *Buffer1A, *Buffer1B;
    int Buffers2Owned;
    void *Buffer2A, *Buffer2B;
    void *Buffer2C;
    int Buffers3Owned;
    void *Buffer3A, *Buffer3B;
    void *Buffer3C;
    int HasAlpha;
    int GraphHandle;
    int GraphMissing;
    int UseAltGraph;
    int AltGraph;
    int AltHasAlpha;
};

// Tri-list vertex layouts.
enum MODEL_VERTEX_TYPE : uint16_t {
    MODEL_VERTEX_RIGID = 0,
    MODEL_VERTEX_4BONE = 1,
    MODEL_VERTEX_8BONE = 2,
    MODEL_VERTEX_FREEBONE = 3,
};

struct MODELBASE_TRILIST
{
    MODELBASE_MESH *Mesh;
    uint16_t VertexType;
    uint16_t SourceVertexStride;
    uint16_t DrawVertexSize;
    int VertexCount;
    int MaxBoneWeights;
    int BoneCount;
    int BoneIndices[kModelMaxTriListBones];
    uint32_t *VertexIndices;
    int VertexIndicesAllocated;
    // Direct3D 9: the fixed-pipeline and CPU outline vertex arrays, the mesh draw whose CPU
    // skinning they last hold, and whether the list was refused for them (logged once).
    void *DrawVertices;
    void *OutlineVertices;
    uint32_t DrawVerticesSkinnedIn;
    uint8_t DrawVerticesRefused;
    // Direct3D 11: this draw's CPU-skinned vertices are uploaded, and their array.
    uint8_t SoftSkinDone;
    void *SoftSkinVertices;
    void *SourceVertices;               // used from the next 16-byte boundary
    int SourceVerticesAllocated;
    uint16_t IndexCount;
    uint16_t *Indices;
    uint16_t OutlineIndexCount;
    uint16_t *OutlineIndices;
    int InstanceCapacity;
    MODELBASE_VERTEXBUFFER *BufferSet;
    uint32_t BaseVertex;
    int StartIndex;
    int OutlineStartIndex;
};

struct MODELBASE_SHAPE_VERTEX
{
    int TargetVertex;
    VEC3F PositionDelta;
    VEC3F NormalDelta;
};

struct MODELBASE_SHAPE_MESH
{
    MODELBASE_MESH *Mesh;
    uint32_t VertexCount;
    MODELBASE_SHAPE_VERTEX *Vertices;
    int VerticesAllocated;
};

struct MODELBASE_SHAPE
{
    int MeshCount;
    MODELBASE_SHAPE_MESH *Meshes;
};

struct MODELBASE_AUX_RECORD
{
    int BuffersOwned;
    void *OwnedBuffer1, *OwnedBuffer2;
};

struct MODELBASE_HANDLE_DATA
{
    HANDLE_HEADER Header;
    void *DataBuffer;
    int ModelCount;
    MODEL_HANDLE_DATA *LastModel;
    MODEL_HANDLE_DATA *FirstModel;
    int InstancedDrawing;
    int InstanceMatrixCount;
    int DrawByMaterialOrder;
    int UseCount;
    int FrameCount;
    MODELBASE_FRAME *Frames;
    MODELBASE_MATERIAL *Materials;
    int TextureCount;
    MODELBASE_TEXTURE *Textures;
    int TexturesAllocated;
    int MeshCount;
    MODELBASE_MESH *Meshes;
    int InstanceFrameMatrixStart;
    int ShapeMeshCount;
    MODELBASE_SHAPE_MESH *ShapeMeshes;
    int PhysicsBodyCount;
    int PhysicsJointCount;
    int TriListCount;
    MODELBASE_TRILIST *TriLists;
    void *VertexDataBuffer;
    void *VertexData[9];                // pointers into VertexDataBuffer
    int AuxRecordCount;
    MODELBASE_AUX_RECORD *AuxRecords;
    int VertexBufferCount;
    int VertexBuffersSetUp;
    int VertexBufferGroupCounts[kModelVertexGroups];
    MODELBASE_VERTEXBUFFER *VertexBufferFirst[kModelVertexGroups];
    MODELBASE_VERTEXBUFFER *VertexBufferLast[kModelVertexGroups];
    int VertexBufferSetupFlag;
    void *ExtraBlocks;                  // chain: each block starts with the next one's address
};

// A shared vertex and index buffer pair of one vertex group; the renderer's device block
// follows the record in the same allocation.
struct MODELBASE_VERTEXBUFFER
{
    int VertexCount;
    int IndexCount;
    void *VertexData;                   // locked contents, during set-up only
    void *IndexData;
    uint32_t VertexStride;
    void *Device;
    MODELBASE_VERTEXBUFFER *Next;
    MODELBASE_VERTEXBUFFER *Prev;
};

// ---- Model instance ----------------------------------------------------------------------------

struct MODEL_CHANGE_INFO
{
    uint32_t *SubtreeMask;              // over the words from the node's own; null: the bit alone
    uint32_t SubtreeMaskCount;
    uint32_t Bit;
};

// A node's place in the change-bit tree: its descriptor and the word holding its bit.
struct MODEL_CHANGE_LINK
{
    MODEL_CHANGE_INFO *Info;
    uint32_t *Word;
};

struct MODEL_COLLISION
{
    void *FirstBlock;                   // chain: each block starts with the next one's address
};

struct MODEL_SHAPE_VERTEX
{
    VEC3F Position;
    VEC3F Normal;
};

struct MODEL_SHAPE
{
    const MODELBASE_SHAPE *BaseShape;
    int RateMode;                       // 0 own rate plus the animations', 1 own alone, else off
    float Rate;
};

struct MODEL_SKIN_BONE
{
    MODEL_FRAME_MATRIX Matrix;
};

// Colour scales in the order diffuse, ambient, specular, emissive, RGBA each.
struct MODEL_DRAW_STATE
{
    uint8_t Visible;
    uint8_t ColorScaleUsed;
    float ColorScale[16];
    float OpacityRate;
    uint8_t DrawVisible;
    uint8_t DrawColorScaleUsed;
    float DrawColorScale[16];
    float DrawOpacityRate;
};

struct MODEL_FRAME
{
    MODEL_HANDLE_DATA *Model;
    MODELBASE_FRAME *BaseFrame;
    MODEL_FRAME *Parent;
    MODEL_FRAME *FirstChild;
    MODEL_FRAME *NextSibling;
    MODEL_CHANGE_LINK MatrixChange;
    MODEL_FRAME_MATRIX LocalWorldMatrix;
    uint8_t LocalWorldMatrix4FValid;
    MAT4F LocalWorldMatrix4F;
    int TexMatrixUsed;
    MAT4F TexMatrix;
    MODEL_SKIN_BONE **SkinBoneMatrices;
    uint8_t RefMeshSetUp[4];
    void *RefMesh[4];
    MODEL_COLLISION *CollisionInfo;
    MODEL_MESH *Meshes;
    MODEL_SHAPE *Shapes;
    uint8_t ShapeUpdateNeeded;
    MODEL_CHANGE_LINK DrawStateChange;
    MODEL_DRAW_STATE Draw;
};

struct MODEL_MATERIAL
{
    MODELBASE_MATERIAL *BaseMaterial;
    float Diffuse[4];
    float Ambient[4];
    float Specular[4];
    float Emissive[4];
    float Power;
    int MaterialParams[4];
    int DiffuseLayerCount;
    int DiffuseLayerTexture;
    int DiffuseLayer2Texture;
    int DiffuseLayer2Blend;             // 0 by texture alpha, 1 add, 2 multiply, 3 multiply by two
    int SpecularLayerCount;
    int SpecularLayerTexture;
    int ToonDiffuseGradTexture;         // negative: the built-in toon texture of that kind
    int ToonSpecularGradTexture;
    int SphereMapTexture;               // negative: none
    int ToonDiffuseGradBlend;
    int ToonSpecularGradBlend;
    int SphereMapBlend;
    float OutlineWidth;
    float OutlineMinDotWidth;
    float OutlineColor[4];
    int AlphaTestEnable;
    int AlphaTestFunc;
    int AlphaTestRef;
    int DrawBlendMode;
    int DrawBlendParam;
    int AddColor[3];
};

struct MODEL_TRILIST
{
    MODEL_MESH *Mesh;
    void *ShapeSourceVertices;          // used from the next 16-byte boundary
    MODEL_VERTEXBUFFER *Buffers;
};

struct MODEL_MESH
{
    MODEL_FRAME *Frame;
    MODELBASE_MESH *BaseMesh;
    MODEL_MATERIAL *Material;
    MODEL_CHANGE_LINK DrawStateChange;
    MODEL_DRAW_STATE Draw;
    uint8_t TranslucencyKnown;
    uint8_t Translucent;
    MODEL_SHAPE_VERTEX *ShapeVertices;
    MODEL_TRILIST *TriLists;
    int DrawBlendMode;                  // -1: the material's
    int DrawBlendParam;                 // -1: the material's
    uint8_t RefMeshSetUp[2];
    void *RefMesh[2];
    MODEL_COLLISION *CollisionInfo;
};

// Both renderers' fields side by side; each reads only its own.
struct MODEL_VERTEXBUFFER
{
    void *VertexBuffer;                 // IDirect3DVertexBuffer9 or ID3D11Buffer
    VEC3F *ShapePositions;              // Direct3D 11, free-bone-count lists
};

struct MODEL_TEXTURE
{
    MODELBASE_TEXTURE *BaseTexture;
    void *ReplaceBuffer[6];
    int ReplacedHasAlpha;
    int ReplacedGraphUsed;
    int ReplacedGraph;
    int ReplacedGraphMissing;
    int UserGraphUsed;
    int UserGraph;
    int UserGraphHasAlpha;
    int AddressModeU, AddressModeV;
    float ScaleU, ScaleV;
    int FilterMode;                     // 0 point, 1 bilinear, 2 anisotropic
};

struct MODEL_ANIM_ENTRY
{
    MODEL_FRAME *Frame;                 // null: drives no frame
};

struct MODEL_ANIM_SOURCE
{
    int EntryCount;
};

struct MODEL_ANIM
{
    const MODEL_ANIM_SOURCE *Source;
    MODEL_ANIM_ENTRY *Entries;
};

struct MODEL_ANIM_ATTACH
{
    uint8_t InUse;
    uint8_t ExcludeShapes;
    MODEL_ANIM *Anim;
};

struct MODEL_ANIM_FRAME
{
    float *ShapeRates;
};

struct MODEL_FRAME_ANIM_LINK
{
    uint8_t InUse;
    float BlendRate;
    MODEL_ANIM_FRAME *AnimFrame;
};

// The body's own collision shape, which no world deletes, is what the teardown deletes; the
// body and its motion state belong to the world and are only unlinked.
struct MODEL_PHYSICS_BODY
{
    int SkipTeardown;
    btCollisionShape *OwnedObject;
    btCollisionObject *LinkedObject1;
    btMotionState *LinkedObject2;
};

struct MODEL_PHYSICS_JOINT
{
    int SkipTeardown;
    btTypedConstraint *LinkedObject;
};

// What a world is built from, the world, and the shape of its one static body.
struct MODEL_PHYSICS_WORLD
{
    btCollisionConfiguration *Configuration;
    btDispatcher *Dispatcher;
    btBroadphaseInterface *Broadphase;
    btConstraintSolver *Solver;
    btDynamicsWorld *DynamicsWorld;
    btCollisionShape *GroundShape;
};

struct MODEL_HANDLE_DATA
{
    HANDLE_HEADER Header;
    void *DataBuffer;
    MODEL_HANDLE_DATA *PrevModel;
    MODEL_HANDLE_DATA *NextModel;
    int ModelBaseHandle;
    MODELBASE_HANDLE_DATA *ModelBase;
    uint32_t *ChangeBits;
    int ChangeBitsSize;
    uint8_t MatrixSetupDone;
    MODEL_FRAME *Frames;
    MODEL_SKIN_BONE *SkinBones;
    int InstanceCount;
    MAT34F *InstanceMatrices;
    uint8_t ShapeUpdateNeeded;
    uint8_t ShapeDisabled;
    MODEL_PHYSICS_BODY *PhysicsBodies;
    MODEL_PHYSICS_JOINT *PhysicsJoints;
    MODEL_TRILIST *TriLists;
    MODEL_MESH *Meshes;
    MODEL_TEXTURE *Textures;
    int TexturesAllocated;
    uint8_t RefMeshSetUp[4];
    void *RefMesh[4];
    MODEL_COLLISION *CollisionInfo;
    int AnimAttachCount;
    int AnimAttachMax;
    MODEL_ANIM_ATTACH *AnimAttachments;
    MODEL_FRAME_ANIM_LINK *FrameAnimLinks;
    uint8_t AnimSetupDone;
    uint8_t Visible;
    uint8_t ColorScaleUsed;
    float ColorScale[16];
    float OpacityRate;
    uint8_t PremultipliedAlpha;
    int OutlineOnly;
    int OutlineDisabled;
    int UserShaderOutlineDisabled;
    int DepthEnable;
    int DepthWriteEnable;
    int DepthFunc;
    int DepthBias;
    uint8_t Wireframe;
    int MaxAnisotropy;
    MODEL_PHYSICS_WORLD PhysicsWorld;
};

}  // namespace Nimbal
