// The Direct3D 9 model back end: the shared vertex and index buffers of model bases and the
// own buffers of models with shapes, and the layout rules both the buffers and the drawing use.
#pragma once

#include "NmGraphicsD3D9.h"
#include "NmModelBuffers.h"

#include <cstdint>

namespace Nimbal {

// The device block behind a MODELBASE_VERTEXBUFFER, in the same allocation.
struct MODELBASE_VERTEXBUFFER_D3D9
{
    uint32_t FVF;                       // 0 for the groups drawn only with shaders
    IDirect3DVertexBuffer9 *VertexBuffer;
    IDirect3DIndexBuffer9 *IndexBuffer;
};

// Layout kind of a tri-list: 0 rigid, 1 four-bone, 2 eight-bone; -1 for lists drawn from memory.
// Rigid lists of instanced bases take the four-bone layout, one bone per instance.
int NMD_D3D9_LayoutKind(int vertexType, int instanced);
// The texture-coordinate slot of a mesh: its set count, one set counting as two.
int NMD_D3D9_TexCoordSlot(int texCoordCount);
int NMD_D3D9_VertexGroup(int kind, int tangent, int slot);
// Bytes before the texture sets, and the vertex stride with them.
int NMD_D3D9_LayoutBaseSize(int kind, int tangent);
int NMD_D3D9_VertexStride(int kind, int tangent, int slot);
// The fixed-function format of a group; 0 for all but the rigid groups without tangents.
uint32_t NMD_D3D9_GroupFVF(int kind, int tangent, int slot);
inline MODELBASE_VERTEXBUFFER_D3D9 *NMD_D3D9_BufferDevice(const MODELBASE_VERTEXBUFFER *record)
{
    return static_cast<MODELBASE_VERTEXBUFFER_D3D9 *>(record->Device);
}
// Whether shared buffers can be made at all: drawing on the device, with hardware vertex
// processing or vertex shaders 2.0.
int NMD_D3D9_DeviceBuffersUsable();

int NMD_Backend_SetupBaseVertexBuffers_D3D9(int modelBase, int setup, int async);
int NMD_Backend_SetupVertexBuffers_D3D9(int model, int async);
int NMD_Backend_FreeBaseVertexBuffers_D3D9(int modelBase);
int NMD_Backend_FreeVertexBuffers_D3D9(int model);
int NMD_Backend_FreeModelBaseData_D3D9(MODELBASE_TRILIST *triList);
int NMD_Backend_SetupShapeVertices_D3D9(int model);

// Writes one copy of a list's vertices in its group's layout; positions from shapePositions
// (the mesh's morphed vertices) when given, else from the list's source records.
void NMD_D3D9_WriteListVertices(const MODELBASE_HANDLE_DATA &base, const MODELBASE_TRILIST &list,
                                const MODEL_SHAPE_VERTEX *shapePositions, uint8_t *out, uint32_t stride);

// ---- Material and outline ----------------------------------------------------------------------

// The packed model shader numbers a mesh draw selects its shaders with.
struct MODEL_SHADER_NUMBERS
{
    int Vertex, Pixel, SecondVertex, SecondPixel;
};

// The mesh's own blend mode, else its material's.
int NMD_D3D9_MeshBlendMode(const MODEL_MESH &mesh);
// (param x opacity, truncated) as alpha over white.
uint32_t NMD_D3D9_TextureFactor(int param, float opacity);
// The blend fields of a mesh's mode; mode 0 and modes without a row draw unblended with the
// renderer's current factors.
void NMD_D3D9_SetMeshBlend(GRAPHICS_D3D9_BLEND_DESC *desc, int mode, int premultiplied);
// The outline's blend fields; modes without a row of their own keep what the mesh set.
void NMD_D3D9_SetOutlineBlend(GRAPHICS_D3D9_BLEND_DESC *desc, int mode);
int NMD_D3D9_SpecularOn(const MODELBASE_MESH &mesh, const float specular[3], int materialType, int shaders);
// Adds and clears the digits the material gives the four shader numbers.
void NMD_D3D9_AdjustShaderNumbers(MODEL_SHADER_NUMBERS *numbers, const MODEL_MATERIAL &material, int specular);
// The mesh's material, cull mode, added colour, specular, vertex colours and lighting on the
// renderer, its alpha-test and blend fields in desc; 0 (nothing changed) for an invisible mesh.
int NMD_D3D9_Material_SetupCommon(MODEL_SHADER_NUMBERS *numbers, GRAPHICS_D3D9_BLEND_DESC *desc, const MODEL_MESH &mesh,
                                  int *specular);
void NMD_D3D9_Outline_SetupMaterial(GRAPHICS_D3D9_BLEND_DESC *desc, const MODEL_MESH &mesh, float width);
// Every component over the largest; (1, 1, 1) for black and greys.
void NMD_D3D9_Color_NormalizeToMax(float r, float g, float b, float *outR, float *outG, float *outB);
// The outline width widened so that it covers at least minDotWidth pixels (1.125 below 1e-7),
// given the pixels the unwidened width covers at the frame.
float NMD_D3D9_OutlineWidth(float width, float minDotWidth, double screenDistance);
int NMD_D3D9_OutlineVertexShaderNumber(int fogMode, int skinning);
// Opaque outline colour from 0..1 components, each clamped.
uint32_t NMD_D3D9_OutlineColor(const float color[3]);

// ---- Software vertices and toon colours --------------------------------------------------------

// Texture sets a software vertex holds beyond which the fixed formats cannot declare them.
constexpr int kModelMaxSoftTexCoords = 6;
// Sets of a software vertex: the mesh's and two for the toon lighting, which writes set 2 even
// for a mesh without sets of its own.
int NMD_D3D9_SoftVertexSets(int texCoordCount);
// The fixed-function format of software vertices with that many four-float sets.
uint32_t NMD_D3D9_SoftVertexFVF(int sets);
// 1 when the array exists afterwards; 0 when it cannot be made (refusals are logged once).
int NMD_D3D9_TriList_CreateSoftVertices(MODELBASE_TRILIST *list);
int NMD_D3D9_TriList_CreateOutlineVertices(MODELBASE_TRILIST *list);
// The 16-byte aligned start of a list's outline vertices.
uint8_t *NMD_D3D9_OutlineVertexArray(MODELBASE_TRILIST *list);
// Toon colours and gradation coordinates of a list's software vertices, lit on the CPU by the
// renderer's lights (at most 8); world: the frame matrix of a rigid list, null for a skinned one.
void NMD_D3D9_TriList_ComputeToonColors(MODELBASE_TRILIST *list, int renormalise, const MAT4F *world);

// ---- Texture stages -----------------------------------------------------------------------------

// The mesh's textures in the shader form (1: fixed samplers for the model shaders) or the fixed
// form (0: a chain of texture stages), applied with desc's header.
void NMD_D3D9_Material_SetupTextures(GRAPHICS_D3D9_BLEND_DESC *desc, const MODEL_MESH &mesh, int shaderForm,
                                     int specular);
void NMD_D3D9_Outline_SetupTextures(GRAPHICS_D3D9_BLEND_DESC *desc, const MODEL_MESH &mesh);

// ---- Mesh drawing -------------------------------------------------------------------------------

// One DrawMesh call's working state, which the outline pass shares.
struct MODEL_D3D9_MESH_DRAW
{
    MODEL_MESH *Mesh;
    MODEL_FRAME *Frame;
    MODEL_HANDLE_DATA *Model;
    MODELBASE_HANDLE_DATA *Base;
    int Selector;
    int ShadowMap;                      // double precision with a shadow map in use
    uint32_t Serial;                    // tells this call's CPU skinning from earlier ones
    MODEL_SHADER_NUMBERS Numbers;
    int Specular;
    GRAPHICS_D3D9_BLEND_DESC Blend;
};

// Non-zero while the device world transform holds the identity for CPU-transformed vertices.
extern int NMD_D3D9_WorldMatrixIsIdentity;

int NMD_Backend_BeginRender_D3D9(MODEL_HANDLE_DATA *model);
int NMD_Backend_DrawMesh_D3D9(MODEL_MESH *mesh, int triListSelector);

// Whether a list's buffer record holds both device buffers.
int NMD_D3D9_HasDeviceBuffers(const MODELBASE_TRILIST &list);
// The program's own shaders when models use them: 0 when one cannot be bound; vs and ps become
// -1 for the kinds the program supplies.
int NMD_D3D9_BindUserShaders(int *vs, int *ps);
// Binds the list's vertex buffer (the model's own, else the shared one) and index buffer; the
// base vertex the draw takes.
int NMD_D3D9_BindListBuffers(const MODEL_D3D9_MESH_DRAW &draw, int list);
// Uploads the list's matrices and draws indexCount indices from startIndex, per instance batch
// when instanced; -1 (nothing drawn) for a palette naming a bone the frame lacks.
int NMD_D3D9_DrawWithShaders(const MODEL_D3D9_MESH_DRAW &draw, int list, int instanced, int baseVertex,
                             int startIndex, int indexCount);
// The vertex format of a draw from memory; not sent again while the device holds it with no
// declaration bound, as the renderer's own vertex-type set does, since every list of every
// mesh draws with the same few formats.
void NMD_D3D9_SetSoftVertexFVF(uint32_t fvf);
// The frame's world matrix, and the identity, as the device world transform.
void NMD_D3D9_LoadFrameWorld(MODEL_FRAME *frame);
void NMD_D3D9_LoadIdentityWorld();
// Skins a list into its software vertices unless this draw already did; -1 (logged once) when
// its bones cannot be read.
int NMD_D3D9_SkinSoftVertices(const MODEL_D3D9_MESH_DRAW &draw, int list);
// Places instance `instance` of a list of an instanced base for a draw from the list's software
// vertices: a rigid list's frame-space vertices under the instance's matrix as the device world
// (given back in world), a skinned list's vertices skinned by the instance's copies of its bones
// under the identity. -1, logged, when the instance blocks or the list's bones cannot be read.
int NMD_D3D9_PlaceInstance(const MODEL_D3D9_MESH_DRAW &draw, int list, int instance, MAT4F *world);
// The toon outline of the mesh after its main pass.
void NMD_D3D9_DrawOutlinePass(MODEL_D3D9_MESH_DRAW &draw);

}  // namespace Nimbal
