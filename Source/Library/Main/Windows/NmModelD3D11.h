// The Direct3D 11 model back end: the shared vertex and index buffers of model bases and the
// own buffers of models with shapes, the vertex layout, shape and CPU-skinned vertices, the
// mesh material and textures, the choice among the model shader pack's families, and the
// drawing of a mesh's tri-lists. Every list is drawn with shaders.
#pragma once

#include "NmGraphicsD3D11State.h"
#include "NmModelBuffers.h"

#include <cstdint>

namespace Nimbal {

// The device block behind a MODELBASE_VERTEXBUFFER, in the same allocation.
struct MODELBASE_VERTEXBUFFER_D3D11
{
    ID3D11Buffer *VertexBuffer;
    ID3D11Buffer *IndexBuffer;
};

inline MODELBASE_VERTEXBUFFER_D3D11 *NMD_D3D11_BufferDevice(const MODELBASE_VERTEXBUFFER *record)
{
    return static_cast<MODELBASE_VERTEXBUFFER_D3D11 *>(record->Device);
}

// ---- Vertex layout and buffers --------------------------------------------------------------

// Layout kind of a tri-list: 0 rigid (CPU-skinned lists included), 1 four-bone (rigid lists of
// instanced bases too, one bone a copy), 2 eight-bone; -1 for types that are not drawn.
int NMD_D3D11_LayoutKind(int vertexType, int instanced);
// 64 or 88 with tangents, 20 more for four bones and 40 more for eight.
int NMD_D3D11_GetVertexStride(int tangent, int kind);
// One vertex at out, which moves past it. Colours are four stored bytes (blue, green, red,
// alpha), written red first; uv0 and uv1 are (u, v) pairs. Everything from uv0 on may be null:
// the texture sets fall back to each other and to (0, 0), the other parts are left out.
void NMD_D3D11_WriteVertex(uint8_t *&out, const float *position, const float *normal, const uint8_t *diffuse,
                           const uint8_t *specular, const float *uv0, const float *uv1, const float *tangent,
                           const float *binormal, const uint8_t *bones0, const float *weights0, const uint8_t *bones1,
                           const float *weights1);
// Writes copy 0 of a list's vertices in its record's layout (instanced: the base draws by
// instances); positions from the mesh's morphed
// vertices when given, else from the source records.
void NMD_D3D11_WriteListVertices(int instanced, const MODELBASE_TRILIST &list,
                                 const MODEL_SHAPE_VERTEX *shapePositions, uint8_t *out);

int NMD_Backend_SetupBaseVertexBuffers_D3D11(int modelBase, int setup, int async);
int NMD_Backend_SetupVertexBuffers_D3D11(int model, int async);
int NMD_Backend_FreeBaseVertexBuffers_D3D11(int modelBase);
int NMD_Backend_FreeVertexBuffers_D3D11(int model);
int NMD_Backend_FreeModelBaseData_D3D11(MODELBASE_TRILIST *triList);

// ---- Work buffer, shapes and CPU skinning ----------------------------------------------------

// The back end's one work buffer, which only grows (16 KiB of headroom a growth).
extern void *ModelCommonBuffer;
extern int ModelCommonBufferSize;
int NMD_D3D11_CommonBufferSetup(int size);
int NMD_Backend_SetupShapeVertices_D3D11(int model);

// Skins a CPU-skinned list for this draw into its range of the shared vertex buffer, once
// between two clears of SoftSkinDone. 0 when up to date, -1 when the vertex array cannot be
// had, -2 (with a log line) when a bone lies outside the frame's bones: the list is not drawn.
int NMD_D3D11_SoftwareSkin_Update(const MODELBASE_FRAME &baseFrame, MODELBASE_TRILIST &list, const MODEL_FRAME &frame,
                                  const MODEL_TRILIST &instance);
// Skins instances first to first + copies - 1 of a CPU-skinned list of an instanced base, each
// by the instance's copies of the frame's bones, into copies 0 on of the list in the shared
// vertex buffer. 0 when done, -1 when the vertex array cannot be had, -2 (with a log line) when
// the bones cannot be read: nothing is to be drawn then.
int NMD_D3D11_SoftwareSkin_UpdateInstances(MODELBASE_TRILIST &list, const MODEL_HANDLE_DATA &model,
                                           const MODEL_FRAME &frame, const MODEL_TRILIST &instance, int first,
                                           int copies);

// ---- Material and textures -----------------------------------------------------------------

// The renderer's blend row of a model blend mode, or -1 for the modes that draw unblended
// without a row of their own; keep is the front end's keep-destination-alpha setting.
struct MODEL_D3D11_BLEND
{
    int Row;
    int KeepDestAlpha;
};
MODEL_D3D11_BLEND NMD_D3D11_BlendOf(int mode, int premultiplied, int outputMode, int keepDestAlpha);

// False when the mesh's material is invisible (nothing is set then).
bool NMD_D3D11_Material_Setup(const MODEL_MESH &mesh);
void NMD_D3D11_Material_SetupOutline(const MODEL_MESH &mesh, float width);
// What a shader slot of a mesh holds.
enum MODEL_D3D11_SLOT_KIND : int {
    MODEL_D3D11_SLOT_NONE,
    MODEL_D3D11_SLOT_GRAPH,
    MODEL_D3D11_SLOT_SHADOW_MAP,
    MODEL_D3D11_SLOT_FULL_BRIGHT,
};
struct MODEL_D3D11_SLOT
{
    int Kind;
    int Handle;                          // the graph or shadow map
    const MODEL_TEXTURE *Sampler;        // a model texture's address and filter modes, or null
    int ClampLinear;                     // clamped, linear sampler (lookups and shadow maps)
    int UserStage;                       // the caller's texture: the front end's stage modes
};
constexpr int kModelShaderSlots = 16;
struct MODEL_D3D11_SLOTS
{
    MODEL_D3D11_SLOT Slots[kModelShaderSlots];
    int Count;                           // bound from slot 0
};
// The slots of a mesh: its layers, toon ramps, sphere map, lookup volume, shadow maps, and the
// caller's textures when the model system uses the caller's shaders.
void NMD_D3D11_Texture_PlanMesh(const MODEL_MESH &mesh, MODEL_D3D11_SLOTS *plan);
// The slots' views and samplers, and the texture-coordinate transform.
void NMD_D3D11_Texture_SetupMesh(const MODEL_MESH &mesh);
void NMD_D3D11_Texture_SetupOutline();
ID3D11ShaderResourceView *NMD_D3D11_Texture_GetGraphView(int graph);
ID3D11ShaderResourceView *NMD_D3D11_Texture_GetNoTextureView();
ID3D11ShaderResourceView *NMD_D3D11_Texture_GetModelTextureView(const MODEL_TEXTURE &texture);

// ---- Shader choice ---------------------------------------------------------------------------

// The model pack's families in pack order.
enum MODEL_D3D11_FAMILY : int {
    NMDPS_OutputMode,
    NMDVS_SixLight,
    NMDPS_SixLightToon1,
    NMDPS_SixLightToon2,
    NMDPS_SixLight,
    NMDPS_MaterialType,
    NMDVS_OutlineShadowMap,
    NMDVS_Outline,
    NMDVS_ShadowMap,
    NMDVS_Unlit,
    NMDVS_ThreeLight,
    NMDPS_ShadowMapToon,
    NMDPS_ShadowMap,
    NMDPS_UnlitToon,
    NMDPS_Unlit,
    NMDPS_ThreeLightToon1,
    NMDPS_ThreeLightToon2,
    NMDPS_ThreeLight,
    MODEL_D3D11_FAMILY_COUNT
};
// The pack entry where a family starts.
int NMD_D3D11_FamilyStart(int family);

// What the choice reads, gathered from the mesh, the renderer and the front end.
struct MODEL_D3D11_SHADER_INPUT
{
    int Outline;
    int DrawingShadowMap;
    int OutputMode;
    int MaterialType;
    int T, B, F, A, S, L, N, M, SM;
    int Lighting;
    int LightKinds[kD3D11Lights];        // of the six slots, 0 for a slot that is off
    int EnabledLights;                   // the front end's count
    int SixLightShaders;                 // the renderer's per-pixel setting
};
// A vertex and pixel shader entry of the pack.
struct MODEL_D3D11_SHADER_PAIR
{
    int Vertex, Pixel;
};
struct MODEL_D3D11_SHADER_CHOICE
{
    MODEL_D3D11_SHADER_PAIR Default;
    MODEL_D3D11_SHADER_PAIR SixLight;    // -1 entries when the case has none
    int Forced;                          // the output-mode pair, always taken
};
// G over the light kinds of slots 0-2 (3 >= k0 >= k1 >= k2 >= 0) and H over their reduced
// kinds (directional 2, point and spot 1); 0 for a triple out of order.
int NMD_D3D11_LightCombination(const int kinds[3]);
int NMD_D3D11_ReducedLightCombination(const int kinds[3]);
MODEL_D3D11_SHADER_CHOICE NMD_D3D11_ChooseShaders(const MODEL_D3D11_SHADER_INPUT &in);
// The pair taken: the forced or the six-light pair where it applies and its code exists.
MODEL_D3D11_SHADER_PAIR NMD_D3D11_TakePair(const MODEL_D3D11_SHADER_CHOICE &choice, int enabledLights, int sixLight,
                                           bool sixLightHasCode, bool *second);
// Binds the shaders, alpha reference and input layout of a list; 0 when it must be skipped.
int NMD_D3D11_ShaderSetup(const MODEL_MESH &mesh, int vertexType, int outline);

// ---- Drawing ---------------------------------------------------------------------------------

int NMD_Backend_BeginRender_D3D11(MODEL_HANDLE_DATA *model);
int NMD_Backend_DrawMesh_D3D11(MODEL_MESH *mesh, int triList);
int NMD_Backend_EndRender_D3D11();
int NMD_Backend_Terminate_D3D11();

}  // namespace Nimbal
