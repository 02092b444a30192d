// The renderer's vertex formats: the eight standard formats with their input elements and
// strides, the two copy formats and the model formats, as read-only tables of their own (the
// build's shader check links them without the rest of the renderer).
#include "NmGraphicsD3D11.h"

namespace Nimbal {

namespace {

// Every element reads input slot 0 per vertex with instance step 0, so each offset is a byte
// offset inside one interleaved vertex.
constexpr D3D11_INPUT_ELEMENT_DESC Element(const char *name, UINT index, DXGI_FORMAT format, UINT offset)
{
    return {name, index, format, 0, offset, D3D11_INPUT_PER_VERTEX_DATA, 0};
}

constexpr DXGI_FORMAT kFloat2 = DXGI_FORMAT_R32G32_FLOAT;
constexpr DXGI_FORMAT kFloat3 = DXGI_FORMAT_R32G32B32_FLOAT;
constexpr DXGI_FORMAT kFloat4 = DXGI_FORMAT_R32G32B32A32_FLOAT;
constexpr DXGI_FORMAT kColor = DXGI_FORMAT_R8G8B8A8_UNORM;

// Shared by the blend-texture 2D format and the 2D shader format. It holds a float4 position at 0,
// colours at 16 and 20, and float2 texcoords at 24 and 32, ending at byte 40.
#define NM_2D_TEX2_ELEMENTS                                                                                       \
    {Element("POSITION", 0, kFloat4, 0), Element("COLOR", 0, kColor, 16), Element("COLOR", 1, kColor, 20),        \
     Element("TEXCOORD", 0, kFloat2, 24), Element("TEXCOORD", 1, kFloat2, 32)}

}  // namespace

// Each stride is the last element's offset plus its size. For example, Base_VERTEX3D ends with
// TEXCOORD 1 at 40 + 8 = 48, and Base_VERTEX3DSHADER with 80 + 8 = 88.
D3D11_VERTEXFORMAT_LAYOUT D3D11VertexFormatLayouts[VF_COUNT] = {
    {"Base_VERTEX_NOTEX_2D.vso", 20, {Element("POSITION", 0, kFloat4, 0), Element("COLOR", 0, kColor, 16)}},
    {"Base_VERTEX2D.vso",
     28,
     {Element("POSITION", 0, kFloat4, 0), Element("COLOR", 0, kColor, 16), Element("TEXCOORD", 0, kFloat2, 20)}},
    {"Base_VERTEX_BLENDTEX_2D.vso", 40, NM_2D_TEX2_ELEMENTS},
    {"Base_VERTEX_NOTEX_3D.vso", 16, {Element("POSITION", 0, kFloat3, 0), Element("COLOR", 0, kColor, 12)}},
    {"Base_VERTEX_3D.vso",
     24,
     {Element("POSITION", 0, kFloat3, 0), Element("COLOR", 0, kColor, 12), Element("TEXCOORD", 0, kFloat2, 16)}},
    {"Base_VERTEX3D.vso",
     48,
     {Element("POSITION", 0, kFloat3, 0), Element("NORMAL", 0, kFloat3, 12), Element("COLOR", 0, kColor, 24),
      Element("COLOR", 1, kColor, 28), Element("TEXCOORD", 0, kFloat2, 32), Element("TEXCOORD", 1, kFloat2, 40)}},
    {"Base_VERTEX3DSHADER.vso",
     88,
     {Element("POSITION", 0, kFloat3, 0), Element("POSITION", 1, kFloat4, 12), Element("NORMAL", 0, kFloat3, 28),
      Element("TANGENT", 0, kFloat3, 40), Element("BINORMAL", 0, kFloat3, 52), Element("COLOR", 0, kColor, 64),
      Element("COLOR", 1, kColor, 68), Element("TEXCOORD", 0, kFloat2, 72), Element("TEXCOORD", 1, kFloat2, 80)}},
    {"Base_VERTEX2DSHADER.vso", 40, NM_2D_TEX2_ELEMENTS},
};
#undef NM_2D_TEX2_ELEMENTS

// Repeats the layout table's strides in the same order; a change to one must be made in the other.
const int32_t D3D11VertexStrideTable[VF_COUNT] = {20, 28, 40, 16, 24, 48, 88, 40};

// Position plus two texcoords, a 24-byte vertex; the eight-texcoord form below ends at 64 + 8 = 72
// bytes.
const D3D11_INPUT_ELEMENT_DESC D3D11CopyLayout[3] = {
    Element("POSITION", 0, kFloat2, 0), Element("TEXCOORD", 0, kFloat2, 8), Element("TEXCOORD", 1, kFloat2, 16)};

const D3D11_INPUT_ELEMENT_DESC D3D11Copy8Layout[9] = {
    Element("POSITION", 0, kFloat2, 0),  Element("TEXCOORD", 0, kFloat2, 8),  Element("TEXCOORD", 1, kFloat2, 16),
    Element("TEXCOORD", 2, kFloat2, 24), Element("TEXCOORD", 3, kFloat2, 32), Element("TEXCOORD", 4, kFloat2, 40),
    Element("TEXCOORD", 5, kFloat2, 48), Element("TEXCOORD", 6, kFloat2, 56), Element("TEXCOORD", 7, kFloat2, 64)};

// Writes the elements to `out` and returns their count; `out` needs room for 10. The base vertex
// is 64 bytes. A nonzero `a` adds tangent and binormal for 88. Each of the first two levels of `b`
// adds 20 bytes: 4 of byte indices, then 16 of float weights. For example, a = 1 and b = 2 give
// 128 bytes and 10 elements. A `b` above 2 acts as 2, and below 1 as 0.
int Graphics_D3D11_ModelLayoutElements(int a, int b, D3D11_INPUT_ELEMENT_DESC *out, int *stride)
{
    int n = 0;
    out[n++] = Element("POSITION", 0, kFloat3, 0);
    out[n++] = Element("NORMAL", 0, kFloat3, 12);
    out[n++] = Element("COLOR", 0, kColor, 24);
    out[n++] = Element("COLOR", 1, kColor, 28);
    out[n++] = Element("TEXCOORD", 0, kFloat4, 32);
    out[n++] = Element("TEXCOORD", 1, kFloat4, 48);
    UINT offset = 64;
    if (a) {
        out[n++] = Element("TANGENT", 0, kFloat3, 64);
        out[n++] = Element("BINORMAL", 0, kFloat3, 76);
        offset = 88;
    }
    if (b >= 1) {
        out[n++] = Element("BLENDINDICES", 0, DXGI_FORMAT_R8G8B8A8_UINT, offset);
        out[n++] = Element("BLENDWEIGHT", 0, kFloat4, offset + 4);
        offset += 20;
    }
    if (b >= 2) {
        out[n++] = Element("BLENDINDICES", 1, DXGI_FORMAT_R8G8B8A8_UINT, offset);
        out[n++] = Element("BLENDWEIGHT", 1, kFloat4, offset + 4);
        offset += 20;
    }
    if (stride != nullptr)
        *stride = int(offset);
    return n;
}

}  // namespace Nimbal
