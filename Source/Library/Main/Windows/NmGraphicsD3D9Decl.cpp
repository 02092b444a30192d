// Direct3D 9 vertex declarations: the engine's twelve vertex types and the 54 model vertex
// layouts (tangent space, skinning, texture coordinate sets), made while programmable shaders
// are in use, and the fixed vertex formats the types use otherwise.
#include "NmGraphicsD3D9Shader.h"

namespace Nimbal {

// Builds Direct3D 9 vertex declarations from compact element tables: Write expands a LAYOUT into
// D3DVERTEXELEMENT9 entries on stream 0, and the two element functions append the D3DDECL_END
// terminator. Model layouts take their base elements from kModelLayouts and then add one FLOAT4
// texture coordinate per requested set. Graphics_D3D9_VertexDecls_Build first releases any
// existing declarations, then creates one per model combination and one per vertex type, storing
// them in D3D9Shaders. Graphics_D3D9_VertexDecls_Release clears the bound vertex and pixel shaders
// before releasing and nulling every stored declaration.
const DWORD D3D9VertexTypeFVF[10] = {0x144, 0x44, 0x144, 0x2C4, 0x2C4, 0x42, 0x142, 0x2D2, 0x2D2, 0x844};
const uint8_t D3D9VertexTypeIsFixed[10] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 0};

namespace {

// Compact form of a D3DVERTEXELEMENT9 that leaves out the stream and method; because Offset is a
// uint8_t, every offset in these tables must stay below 256.
struct ELEMENT
{
    uint8_t Offset, Type, Usage, UsageIndex;
};

// Short aliases that keep the table rows readable; they are narrowed to uint8_t to fit ELEMENT.
constexpr uint8_t F2 = D3DDECLTYPE_FLOAT2, F3 = D3DDECLTYPE_FLOAT3, F4 = D3DDECLTYPE_FLOAT4,
                  C = D3DDECLTYPE_D3DCOLOR, U4 = D3DDECLTYPE_UBYTE4;
constexpr uint8_t POS = D3DDECLUSAGE_POSITION, NRM = D3DDECLUSAGE_NORMAL, COL = D3DDECLUSAGE_COLOR,
                  TEX = D3DDECLUSAGE_TEXCOORD, TAN = D3DDECLUSAGE_TANGENT, BIN = D3DDECLUSAGE_BINORMAL,
                  IDX = D3DDECLUSAGE_BLENDINDICES, WGT = D3DDECLUSAGE_BLENDWEIGHT;

// Count is the number of leading Elements in use, which can be at most 12.
struct LAYOUT
{
    int Count;
    ELEMENT Elements[12];
};

// By engine vertex type.
const LAYOUT kVertexTypes[kD3D9VertexTypes] = {
    {3, {{0, F4, POS, 0}, {16, C, COL, 0}, {20, F2, TEX, 0}}},
    {2, {{0, F4, POS, 0}, {16, C, COL, 0}}},
    {3, {{0, F4, POS, 0}, {16, C, COL, 0}, {20, F2, TEX, 0}}},
    {5, {{0, F4, POS, 0}, {16, C, COL, 0}, {20, C, COL, 1}, {24, F2, TEX, 0}, {32, F2, TEX, 1}}},
    {5, {{0, F4, POS, 0}, {16, C, COL, 0}, {20, C, COL, 1}, {24, F2, TEX, 0}, {32, F2, TEX, 1}}},
    {2, {{0, F3, POS, 0}, {12, C, COL, 0}}},
    {3, {{0, F3, POS, 0}, {12, C, COL, 0}, {16, F2, TEX, 0}}},
    {6, {{0, F3, POS, 0}, {12, F3, NRM, 0}, {24, C, COL, 0}, {28, C, COL, 1}, {32, F2, TEX, 0}, {40, F2, TEX, 1}}},
    {9,
     {{0, F3, POS, 0}, {12, F4, POS, 1}, {28, F3, NRM, 0}, {40, F3, TAN, 0}, {52, F3, BIN, 0}, {64, C, COL, 0},
      {68, C, COL, 1}, {72, F2, TEX, 0}, {80, F2, TEX, 1}}},
    {10,
     {{0, F4, POS, 0}, {16, C, COL, 0}, {20, F2, TEX, 0}, {28, F2, TEX, 1}, {36, F2, TEX, 2}, {44, F2, TEX, 3},
      {52, F2, TEX, 4}, {60, F2, TEX, 5}, {68, F2, TEX, 6}, {76, F2, TEX, 7}}},
    {6, {{0, F3, POS, 0}, {12, F3, NRM, 0}, {24, C, COL, 0}, {28, C, COL, 1}, {32, F2, TEX, 0}, {40, F2, TEX, 1}}},
    {9,
     {{0, F3, POS, 0}, {12, F4, POS, 1}, {28, F3, NRM, 0}, {40, F3, TAN, 0}, {52, F3, BIN, 0}, {64, C, COL, 0},
      {68, C, COL, 1}, {72, F2, TEX, 0}, {80, F2, TEX, 1}}},
};

// Model layouts before their texture coordinate sets, by [tangent space][skinning].
struct MODEL_LAYOUT
{
    // Size is the vertex's byte size before any texture coordinate sets, so it is also where the
    // first set starts: for example, the last base element of the first layout is a colour at 28,
    // so 28+4 gives 32.
    LAYOUT Base;
    uint8_t Size;
};
// The skinning index selects no blend data, one index/weight pair, or two pairs.
const MODEL_LAYOUT kModelLayouts[2][3] = {
    {{{4, {{0, F3, POS, 0}, {12, F3, NRM, 0}, {24, C, COL, 0}, {28, C, COL, 1}}}, 32},
     {{6, {{0, F3, POS, 0}, {12, U4, IDX, 0}, {16, F4, WGT, 0}, {32, F3, NRM, 0}, {44, C, COL, 0}, {48, C, COL, 1}}},
      52},
     {{8,
       {{0, F3, POS, 0}, {12, U4, IDX, 0}, {16, U4, IDX, 1}, {20, F4, WGT, 0}, {36, F4, WGT, 1}, {52, F3, NRM, 0},
        {64, C, COL, 0}, {68, C, COL, 1}}},
      72}},
    {{{6, {{0, F3, POS, 0}, {12, F3, TAN, 0}, {24, F3, BIN, 0}, {36, F3, NRM, 0}, {48, C, COL, 0}, {52, C, COL, 1}}},
      56},
     {{8,
       {{0, F3, POS, 0}, {12, U4, IDX, 0}, {16, F4, WGT, 0}, {32, F3, TAN, 0}, {44, F3, BIN, 0}, {56, F3, NRM, 0},
        {68, C, COL, 0}, {72, C, COL, 1}}},
      76},
     {{10,
       {{0, F3, POS, 0}, {12, U4, IDX, 0}, {16, U4, IDX, 1}, {20, F4, WGT, 0}, {36, F4, WGT, 1}, {52, F3, TAN, 0},
        {64, F3, BIN, 0}, {76, F3, NRM, 0}, {88, C, COL, 0}, {92, C, COL, 1}}},
      96}},
};

// Returns the number of elements written and does not add the terminator, so callers can append
// more elements at that index.
int Write(const LAYOUT &layout, D3DVERTEXELEMENT9 *out)
{
    for (int i = 0; i < layout.Count; i++) {
        const ELEMENT &e = layout.Elements[i];
        // Every element goes to stream 0 with the default method, and the byte offset is widened
        // to WORD.
        out[i] = {0, e.Offset, e.Type, D3DDECLMETHOD_DEFAULT, e.Usage, e.UsageIndex};
    }
    return layout.Count;
}

}  // namespace

int Graphics_D3D9_VertexTypeElements(int type, D3DVERTEXELEMENT9 *elements)
{
    // An out-of-range type returns 0 and writes nothing, not even the terminator.
    if (type < 0 || type >= kD3D9VertexTypes)
        return 0;
    const int count = Write(kVertexTypes[type], elements);
    elements[count] = D3DDECL_END();
    // The count includes the terminator; for example, type 9 gives 10 elements plus the
    // terminator, which is 11.
    return count + 1;
}

int Graphics_D3D9_ModelElements(int tangentSpace, int skinning, int texCoords, D3DVERTEXELEMENT9 *elements)
{
    // Invalid arguments return 0 and leave the output untouched.
    if (tangentSpace < 0 || tangentSpace > 1 || skinning < 0 || skinning > 2 || texCoords < 0 ||
        texCoords >= kD3D9ModelTexCoordCounts)
        return 0;
    const MODEL_LAYOUT &layout = kModelLayouts[tangentSpace][skinning];
    int count = Write(layout.Base, elements);
    // Each set is 16 bytes. For example, tangentSpace 1, skinning 1 and texCoords 2 write 8 base
    // elements and then sets at offsets 76 and 92 with usage indices 0 and 1, and the function
    // returns 11.
    for (int i = 0; i < texCoords; i++)
        elements[count++] = {0, WORD(layout.Size + 16 * i), D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT,
                             D3DDECLUSAGE_TEXCOORD, BYTE(i)};
    elements[count] = D3DDECL_END();
    return count + 1;
}

int Graphics_D3D9_VertexDecls_Build()
{
    // Releasing first means a rebuild does not leak the declarations created earlier.
    Graphics_D3D9_VertexDecls_Release();
    if (!D3D9Dev_IsValid())
        return 0;
    D3DVERTEXELEMENT9 elements[24];
    GRAPHICS_D3D9_SHADERS &s = D3D9Shaders;
    // A declaration the device refuses stays null: its type falls back to the fixed format.
    for (int tangent = 0; tangent < 2; tangent++)
        for (int skinning = 0; skinning < 3; skinning++)
            for (int texCoords = 0; texCoords < kD3D9ModelTexCoordCounts; texCoords++) {
                Graphics_D3D9_ModelElements(tangent, skinning, texCoords, elements);
                // On failure the slot is set to null explicitly rather than relying on whatever
                // the create call left there.
                if (D3D9Dev_CreateVertexDeclaration(elements, &s.ModelDeclarations[tangent][skinning][texCoords]) !=
                    D3D_OK)
                    s.ModelDeclarations[tangent][skinning][texCoords] = nullptr;
            }
    for (int type = 0; type < kD3D9VertexTypes; type++) {
        Graphics_D3D9_VertexTypeElements(type, elements);
        if (D3D9Dev_CreateVertexDeclaration(elements, &s.Declarations[type]) != D3D_OK)
            s.Declarations[type] = nullptr;
    }
    // Returns 0 whatever the outcome; the created declarations are recorded only in D3D9Shaders.
    return 0;
}

int Graphics_D3D9_VertexDecls_Release()
{
    if (!D3D9Dev_IsValid())
        return 0;
    // Bound shaders are cleared before any declaration is released.
    Graphics_D3D9_State_ClearVertexShader(0);
    Graphics_D3D9_State_ClearPixelShader(0);
    GRAPHICS_D3D9_SHADERS &s = D3D9Shaders;
    // Each slot is released and cleared, so calling Release twice, or Build after Release, finds
    // null slots.
    for (auto &tangent : s.ModelDeclarations)
        for (auto &skinning : tangent)
            for (IDirect3DVertexDeclaration9 *&declaration : skinning)
                Graphics_D3D9_ReleaseAndClear(declaration);
    for (IDirect3DVertexDeclaration9 *&declaration : s.Declarations)
        Graphics_D3D9_ReleaseAndClear(declaration);
    return 0;
}

}  // namespace Nimbal
