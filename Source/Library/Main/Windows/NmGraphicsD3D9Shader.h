// Direct3D 9 built-in shaders: the shader code store built into the program, the shader
// objects made from it, the light-combination tables and selection indexes of the 3D shaders,
// the vertex declarations, and the program's own shaders and shadow maps.
#pragma once

#include "NmArchive_.h"
#include "NmGraphicsD3D9.h"

#include <cstdint>

namespace Nimbal {

struct SHADER_DATA;
struct SHADOWMAP_DATA;

constexpr int kD3D9ShaderCodeTableEntries = 512;
constexpr int kD3D9SixLightCombinations = 84;
constexpr int kD3D9ThreeLightCombinations = 20;
constexpr int kD3D9ReducedLightCombinations = 10;
constexpr int kD3D9VertexTypes = 12;
constexpr int kD3D9ModelTexCoordCounts = 9;
constexpr int kD3D9ModelShaderTables = 23;

// One coded shader: where it lies and how many bytes; no code when Size is 0.
struct D3D9_SHADER_CODE
{
    const void *Code;
    int Size;
};

// A table of 3D or model shaders made on demand from the code at the same position of its code
// table. Nothing fills those code tables, so these shaders are never made.
struct D3D9_SHADER_TABLE
{
    int Count;
    IUnknown **Objects;                     // allocated when the first shader is made
    const D3D9_SHADER_CODE *Codes;          // null: no entry has code
};

struct GRAPHICS_D3D9_SHADERS
{
    // The code store, filled once and kept until the renderer ends.
    int StoreReady;
    void *BuiltinImage;                     // the archive of the 2D, blend and mask shaders
    ARCHIVE BuiltinArchive;
    void *CodeTableImage;                   // 512 sizes, then the channel-mix codes
    D3D9_SHADER_CODE CodeTable[kD3D9ShaderCodeTableEntries];
    void *FilterImage;                      // the archive of the image-filter shaders
    ARCHIVE FilterArchive;

    // Light-type combination numbers (types 0 off, 1 point, 2 spot, 3 directional, never
    // increasing from the first light to the last); invalid combinations are 0.
    int16_t SixLights[4][4][4][4][4][4];
    uint8_t SixLightTypes[kD3D9SixLightCombinations][6];
    int16_t ThreeLights[4][4][4];
    uint8_t ThreeLightTypes[kD3D9ThreeLightCombinations][3];
    int16_t ReducedLights[3][3][3];         // types reduced to 0 off, 1 point or spot, 2 directional
    uint8_t ReducedLightTypes[kD3D9ReducedLightCombinations][3];   // as types 0, 1 and 3

    // The built-in 2D and mask shaders.
    IDirect3DVertexShader9 *Base2DVertexShader;
    IDirect3DPixelShader9 *NoTexture[7][2];                 // [stage kind][alpha channel]
    IDirect3DPixelShader9 *Blend[4][7][2][2][2];            // [blend][kind][ignore colour][ignore texture alpha][alpha channel]
    IDirect3DPixelShader9 *MaskBlend;
    IDirect3DPixelShader9 *MaskChannel[4][2];               // [alpha, red, green, blue][normal, reversed]

    D3D9_SHADER_TABLE ModelTables[kD3D9ModelShaderTables];

    // The pixel shader the blend application last bound for a 2D draw, null on the fixed path.
    IDirect3DPixelShader9 *BlendPixelShader;

    // The 3D shader choice from lights, fog and shadow maps.
    int32_t SelectionIndexes[4];
    int32_t MoreThanThreeLights;

    IDirect3DVertexDeclaration9 *Declarations[kD3D9VertexTypes];
    IDirect3DVertexDeclaration9 *ModelDeclarations[2][3][kD3D9ModelTexCoordCounts];
};
extern GRAPHICS_D3D9_SHADERS D3D9Shaders;

// Binding a shader through the state cache, with the keep flag that lets it survive the draw
// preparation's clear; -1 without a device.
int Graphics_D3D9_State_SetVertexShader(IDirect3DVertexShader9 *shader, int keep);
int Graphics_D3D9_State_SetPixelShader(IDirect3DPixelShader9 *shader, int keep);

// ---- Code store and built-in shaders ---------------------------------------------------------

// 1 ready (also when it already was), 0 when a text cannot be expanded or opened.
int Graphics_D3D9_ShaderStore_Open();
// Builds the three light-combination tables.
// Numbers the non-increasing sequences of `length` (3 or 6) digits below `types` (at most 4) in
// counting order, the first digit outermost: numbers[digits read in base types] = position.
// Other entries are left alone. Returns the count, or -1 for a length or base it cannot take.
int Graphics_NumberLightSequences(int length, int types, int16_t *numbers);
void Graphics_D3D9_BuildLightCombinations(GRAPHICS_D3D9_SHADERS *shaders);
// A member of the built-in archive by name, or a code without bytes.
D3D9_SHADER_CODE Graphics_D3D9_ShaderStore_Find(const char *name);
// A member of the image-filter archive by name, or a code without bytes.
D3D9_SHADER_CODE Graphics_D3D9_ShaderStore_FindFilter(const char *name);
void Graphics_D3D9_Shader_UpdateSelectionIndexes();
// 1 when the bound pixel shader is what the blend application leaves for a draw with this
// use-shader flag: a built-in 2D shader on the shader path, none on the fixed path.
int Graphics_D3D9_Shader_BlendPixelShaderFits(int useShader);
int Graphics_D3D9_ModelShader_Select(int vertexNumber, int vertexVariant, int pixelNumber, int extraNumber);
int Graphics_Backend_RefreshShaderSelection_D3D9(SHADOWMAP_DATA *shadowMap);
int Graphics_Backend_InvalidateShaderSelection_D3D9();

// ---- Vertex declarations ---------------------------------------------------------------------

// The elements of an engine vertex type (0-11) and of a model layout; the end marker included.
int Graphics_D3D9_VertexTypeElements(int type, D3DVERTEXELEMENT9 *elements);
int Graphics_D3D9_ModelElements(int tangentSpace, int skinning, int texCoords, D3DVERTEXELEMENT9 *elements);
// The fixed vertex format of an engine vertex type 0-9, and whether it always uses it.
extern const DWORD D3D9VertexTypeFVF[10];
extern const uint8_t D3D9VertexTypeIsFixed[10];

// ---- Program shaders and shadow maps ---------------------------------------------------------

// What the renderer keeps in a Shader handle.
struct SHADER_D3D9
{
    IUnknown *Shader;                       // IDirect3DVertexShader9 or IDirect3DPixelShader9
    int ConstantCount;
    const void *ConstantDescriptions;       // inside the handle's kept code
};
// What the renderer keeps in a ShadowMap handle.
struct SHADOWMAP_D3D9
{
    IDirect3DTexture9 *Texture;
    IDirect3DSurface9 *Surface;             // level 0 of the texture
    IDirect3DSurface9 *DepthSurface;
};
SHADER_D3D9 *Graphics_D3D9_ShaderObjects(SHADER_DATA *shader);
SHADOWMAP_D3D9 *Graphics_D3D9_ShadowMapObjects(SHADOWMAP_DATA *shadowMap);

// The constant table of compiled code: the count and where the descriptions start, or 0 and
// null when the code has none or it does not fit inside the code.
int Graphics_D3D9_ShaderCode_ConstantTable(const void *code, int size, const void **descriptions);
// 1 when the code is a whole shader of the kind (0 vertex, 1 pixel) the device may read: a
// version token, whole tokens, and the end token last.
int Graphics_D3D9_ShaderCode_IsWhole(const void *code, int size, int kind);

int Graphics_Backend_CreateShader_D3D9(int handle, int kind, const void *code, int size, int freeCode, int async);
int Graphics_Backend_ReleaseShader_D3D9(SHADER_DATA *shader);
// Makes a Shader handle's device shader again from its kept code (after a new device).
int Graphics_D3D9_Shader_RecreateObject(SHADER_DATA *shader);
int Graphics_D3D9_ShadowMap_CreateObjects(SHADOWMAP_DATA *shadowMap, int async);
int Graphics_Backend_ReleaseShadowMap_D3D9(SHADOWMAP_DATA *shadowMap);
void Graphics_Backend_RefreshLightConstants_D3D9();
void Graphics_Backend_RefreshShadowMapConstants_D3D9();
// The 16 floats of the light block (pixel registers 18-21) and the 12 registers of the
// shadow-map block (vertex registers 44-55) as the front end's state gives them.
void Graphics_D3D9_LightConstantBlock(float out[16]);
void Graphics_D3D9_ShadowMapConstantBlock(float out[12][4]);

}  // namespace Nimbal
