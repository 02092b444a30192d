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

}  // namespace Nimbal
