// The Direct3D 9 model back end: the shared vertex and index buffers of model bases and the
// own buffers of models with shapes, and the layout rules both the buffers and the drawing use.
#pragma once

#include "NmGraphicsD3D9.h"
#include "NmModel.h"

#include <cstdint>

namespace Nimbal {

// The device block behind a MODELBASE_VERTEXBUFFER, in the same allocation.
struct MODELBASE_VERTEXBUFFER_D3D9
{
    uint32_t FVF;                       // 0 for the groups drawn only with shaders
    IDirect3DVertexBuffer9 *VertexBuffer;
    IDirect3DIndexBuffer9 *IndexBuffer;
};

// A record takes tri-lists until one more would pass either count.
constexpr int kModelRecordMaxVertices = 0x5FFFF;
constexpr int kModelRecordMaxIndices = 0xBFFFF;
constexpr int kModelMaxTexCoordSlots = 8;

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

}  // namespace Nimbal
