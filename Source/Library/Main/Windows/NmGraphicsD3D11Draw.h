// Direct3D 11 2D drawing: the standard shader choice as a pure function of the draw settings,
// the draw preparation, the shapes, the common-buffer draws and the image draws, and what they
// share (the quad record and the piece binding).
#pragma once

#include "NmGraphicsD3D11State.h"

#include <cstdint>

namespace Nimbal {

struct BASEIMG;
struct COLORFORMAT;

// ---- Renderer-interface operations of the drawing side ----------------------------------------

int Graphics_Backend_DrawImage_D3D11(int x, int y, float fx, float fy, GRAPH_DATA *graph, GRAPH_DATA *blendGraph,
                                     int trans, int intCoords);
int Graphics_Backend_DrawImageStretched_D3D11(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2,
                                              float fy2, GRAPH_DATA *graph, GRAPH_DATA *blendGraph, int trans,
                                              int intCoords);
int Graphics_Backend_DrawUserVertices_D3D11(const VERTEX2D *vertices, int count, int topology, GRAPH_DATA *graph,
                                            int extra, int threeD, int, int, int piece);
int Graphics_Backend_DrawFilledRect_D3D11(int x1, int y1, int x2, int y2, uint32_t color);
int Graphics_Backend_DrawRectOutline_D3D11(int x1, int y1, int x2, int y2, uint32_t color);
int Graphics_Backend_DrawCircle_D3D11(int cx, int cy, int r, uint32_t color, int fill, int xShort, int yShort);
int Graphics_Backend_DrawCircleThick_D3D11(int cx, int cy, int r, uint32_t color, int thickness);
int Graphics_Backend_CreateGraphTextures_D3D11(GRAPH_TEXSET *set, int async);
int Graphics_Backend_ReleaseGraphTextures_D3D11(GRAPH_TEXSET *set);
int Graphics_Backend_CheckTextureSourceFormat_D3D11(GRAPH_TEXSET *set, int colorKind, int *colorMustConvert,
                                                    int alphaKind, int *alphaMustConvert);
int Graphics_Backend_BlitImageToGraph_D3D11(const RECT *srcRect, int destX, int destY, int handle,
                                            const BASEIMG *image, const BASEIMG *alphaImage, int option, int apply,
                                            int byPieces, int async);
int Graphics_Backend_WriteVertexBuffer_D3D11(VERTEXBUF_DATA *buffer, int start, const void *source, int count);
int Graphics_Backend_WriteIndexBuffer_D3D11(INDEXBUF_DATA *buffer, int start, const void *source, int count);
int Graphics_Backend_ReleaseIndexBuffer_D3D11(INDEXBUF_DATA *buffer);

int Graphics_Backend_CreateShader_D3D11(int handle, int kind, const void *code, int size, int freeCode, int async);
int Graphics_Backend_ReleaseShader_D3D11(SHADER_DATA *shader);
int Graphics_Backend_ReleaseConstantBuffer_D3D11(SHADERCBUF_DATA *buffer);
void Graphics_Backend_RefreshShadowMapConstants_D3D11();
void Graphics_Backend_RefreshLightConstants_D3D11();
int Graphics_Backend_RefreshShaderSelection_D3D11(SHADOWMAP_DATA *shadowMap);
int Graphics_Backend_GetShaderModelVersion_D3D11();

// ---- Standard shader choice ---------------------------------------------------------------------

// What the shader choice decides for one set of draw settings.
struct D3D11_SHADER_CHOICE
{
    int32_t Textured;                    // 0: UntexturedPS[PixelShader], else TexturedPS[PixelShader]
    int32_t PixelShader;
    int32_t BatchVariant;                // 0 untextured, 1 textured, 2 with a blend texture
    int32_t AlphaTestOn, AlphaTestMode, AlphaTestRef;
    int32_t AlphaInShader;               // the A bit
    int32_t BlendRow;                    // the row handed to the state cache
    int32_t SetsFactor;                  // blend-texture types 0 and 1 write the factor colour
    float FactorColor[4];
    int32_t SuppressDraw;
};

// The choice for the settings, the cached depth test, whether the draw target has alpha, and
// the blend rows.
void Graphics_D3D11_Shader_Choose(const GRAPHICS_D3D11_DRAWSETTINGS &settings, int depthTest, int targetHasAlpha,
                                  const BLEND_MODE_ROW *rows, D3D11_SHADER_CHOICE *choice);
// s and t of the wipe factor for a type-1 blend texture whose range is above 1.
void Graphics_D3D11_Shader_BorderFactor(int level, int range, float *s, float *t);
// 1 when an alpha test is on whose mode is not 5 (the shaders with the comparison of their own).
int Graphics_D3D11_Shader_AlphaTestIndex(int alphaTestOn, int alphaTestMode);

// What the standard 3D shader choice reads.
struct D3D11_3D_CHOICE_INPUT
{
    int32_t Variant;                     // of the blend row
    int32_t AlphaInShader;
    int32_t ShadowMaps;                  // shadow maps are set for drawing
    int32_t FogMode;                     // 0 while fog is off
    int32_t DrawingShadowMap;
    int32_t Lighting;
    int32_t LightTypes[6];               // of the six light slots, 0 for a slot that is off
    int32_t EnabledLights;
    int32_t PerPixel;                    // the per-pixel setting
};
// The 3D pack entries of the vertex and pixel shader; the per-pixel pair only where its code
// exists.
void Graphics_D3D11_Shader_Choose3D(const D3D11_3D_CHOICE_INPUT &in, int *vertexEntry, int *pixelEntry);

// The alpha-test and alpha-blend switches that the flag word and the front end's blend and
// filter modes give.
void Graphics_D3D11_Draw_Switches(uint32_t flags, int blendMode, int filterMode, int *alphaTest, int *alphaBlend);
// A shape's vertex colour: the colour's channels times the batch colour's brightness bytes,
// with the batch colour's alpha, packed in the device's byte order.
uint32_t Graphics_D3D11_ShapeColor(uint32_t color, uint32_t packed, int d3dOrder);
// The device record of a graph's draw piece; null without a device texture.
const GRAPH_TEXTURE_D3D11 *Graphics_D3D11_PieceRecord(const GRAPH_DATA *graph, int piece);
// 0x10000 for a texture with alpha, 0x20000 for one with an alpha test.
uint32_t Graphics_D3D11_GraphAlphaFlags(const GRAPH_DATA *graph);

// ---- Image draws -----------------------------------------------------------------------------

// A quad's four corners, top-left, top-right, bottom-left, bottom-right: target position,
// texture coordinate, blend-texture coordinate and graph position.
struct D3D11_QUAD
{
    float X[4], Y[4];
    float U[4], V[4];
    float BU[4], BV[4];
    float GX[4], GY[4];
};

// 1 when the rectangle lies inside the area, -1 when wholly outside, else 0.
int Graphics_D3D11_ClipClass(int x1, int y1, int x2, int y2, const RECT &area);
// Moves each corner inside the area (left, top, right, bottom), its texture coordinates by k
// per pixel moved (negative k for a mirrored draw) and its blend coordinates by kb.
void Graphics_D3D11_ClampQuad(D3D11_QUAD &q, const float area[4], float ku, float kv, float kbu, float kbv);
// Six vertices of the quad in the batch in the current variant: top-left, top-right,
// bottom-left, bottom-right, bottom-left, top-right, or with firstOrder false the two middle
// corners exchanged; false when the batch had no room.
bool Graphics_D3D11_AppendQuad(const D3D11_QUAD &q, bool firstOrder = true);
// The common start of a graph draw: first texture bound, preparation. False without a device
// or texture, and in the blend-texture variant without a blend graph.
bool Graphics_D3D11_BeginGraphDraw(const GRAPH_DATA *graph, const GRAPH_DATA *blendGraph, uint32_t flags);
// Binds piece `index` (and its blend piece) before its quad is written; sets the quad's blend
// coordinates from its graph positions.
void Graphics_D3D11_BindPiece(const GRAPH_DATA *graph, const GRAPH_DATA *blendGraph, int index, D3D11_QUAD *q);

// A quad for every draw piece of the graph, in order: each piece (and its blend piece) bound
// before its quad, the quad holding the piece's graph positions and texture coordinates;
// map(piece, quad) places the corners and returns the vertex order (AppendQuad's firstOrder).
// -1 when the batch had no room.
template <typename Map>
int Graphics_D3D11_DrawPieces(const GRAPH_DATA *graph, const GRAPH_DATA *blendGraph, Map map)
{
    for (int k = 0; k < graph->DrawPieceCount; k++) {
        const GRAPH_DRAWPIECE &piece = graph->DrawPieces[k];
        D3D11_QUAD q = {};
        for (int c = 0; c < 4; c++) {
            q.GX[c] = piece.Vertex[c].X;
            q.GY[c] = piece.Vertex[c].Y;
            q.U[c] = piece.Vertex[c].U;
            q.V[c] = piece.Vertex[c].V;
        }
        if (k > 0 || blendGraph != nullptr)
            Graphics_D3D11_BindPiece(graph, blendGraph, k, &q);
        const bool firstOrder = map(piece, q);
        if (!Graphics_D3D11_AppendQuad(q, firstOrder))
            return -1;
    }
    return 0;
}

// ---- Graph textures and uploads ----------------------------------------------------------------

DXGI_FORMAT Graphics_D3D11_TexSetFormat(const GRAPH_TEXSET *set);
// Unbinds the view from every stage slot that holds it (dropping the draw texture with it),
// then releases it.
void Graphics_D3D11_ReleaseBoundShaderResourceView(ID3D11ShaderResourceView *view);

// Where an upload into one texture piece goes: the destination box in the texture, grown by a
// column and a row where the content ends inside the texture, so that they repeat its edge.
struct D3D11_UPLOAD_BOX
{
    D3D11_BOX Box;
    bool RepeatColumn, RepeatRow;
};
D3D11_UPLOAD_BOX Graphics_D3D11_UploadBox(const RECT &dest, int usedWidth, int usedHeight, int texWidth,
                                          int texHeight);
// Copies the last column of width x height pixels into the column right of it, the last row
// into the row below, and the corner (2- and 4-byte pixels for the column).
void Graphics_D3D11_RepeatEdges(uint8_t *pixels, int pitch, int bytesPerPixel, int width, int height, bool column,
                                bool row);
// The power-of-two buffer a mip-mapped upload of the destination builds its levels in.
void Graphics_D3D11_MipBufferSize(const RECT &dest, int *width, int *height);

// One upload into one texture piece.
struct D3D11_UPLOAD
{
    const GRAPH_TEXSET *Set;
    const GRAPH_TEXPIECE *Piece;
    RECT Dest;                           // in the piece's texture
    RECT Source;                         // in the image
    const BASEIMG *Image;
    const BASEIMG *Alpha;
    const COLORFORMAT *Format;           // the texture's pixels
    int Option;                          // the alpha comes from the red channel (blend graphs)
    int Apply;                           // the transparent colour becomes alpha
    int Async;
};
int Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(const D3D11_UPLOAD &upload);
int Graphics_D3D11_BltImageToGraph_WithMipMaps(const D3D11_UPLOAD &upload);
// Grows the main thread's staging buffer to size bytes; -1 when it cannot be had.
int Graphics_D3D11_Texture_SetupCommonBuffer(int64_t size);
// Writes count elements from start into a vertex- or index-buffer handle's device buffer,
// queued to the main thread with async set.
int Graphics_D3D11_Buffer_WriteData(GRAPHICS_BUFFER_DATA *buffer, int start, const void *data, int count, int async);

// Where a rotated draw puts the graph: the placement point P, the centre C in the graph, the
// scale (negative for a mirrored axis), the turn, and which half-pixel corrections apply.
struct D3D11_ROTATION
{
    float PX, PY, CX, CY, SX, SY;
    float Sine, Cosine;
    bool Rotated, Symmetric, OffsetFlag, RightAngle, OddWidth, OddHeight;
};
D3D11_ROTATION Graphics_D3D11_RotationPlacement(int x, int y, float fx, float fy, int width, int height,
                                                float widthF, float heightF, double scale, double angle, int mirrorX,
                                                int mirrorY, int wholePixels, int filterMode);
// The target corners of one piece; `blended` (a blend texture bound) turns even at angle 0 and
// corrects nothing.
void Graphics_D3D11_RotateQuad(const D3D11_ROTATION &rotation, const GRAPH_DRAWPIECE &piece, bool onePiece,
                               bool blended, D3D11_QUAD &q);
int Graphics_Backend_DrawImageRotated_D3D11(int x, int y, float fx, float fy, double scale, double angle,
                                            GRAPH_DATA *graph, GRAPH_DATA *blendGraph, int trans, int mirrorX,
                                            int mirrorY, int intCoords);

// Two triangles serve a quadrangle (P1 top-left, P2 top-right, P3 bottom-left, P4
// bottom-right as x, y pairs) whose opposite edges differ by less than a pixel.
bool Graphics_D3D11_IsParallelogram(const float corners[8]);
// True when the quadrangle is written P1, P2, P3, P4, P3, P2; else P1, P3, P2, P4, P2, P3.
bool Graphics_D3D11_QuadWindsFirst(const float corners[8]);
// The triangle-strip indices of a columns x rows grid, strips joined by repeated indices,
// handed to draw whenever the next strip would not fit the capacity; -1 for a grid below
// 2 x 2 or one whose single strip cannot fit.
int Graphics_D3D11_GridIndices(int columns, int rows, uint16_t *indices, int capacity,
                               int (*draw)(const uint16_t *, int, void *), void *context);
int Graphics_D3D11_CommonBuffer_DrawGrid(const void *vertices, int columns, int rows);
void Graphics_D3D11_ImageQuad_DrawPiece(const float corners[8], const GRAPH_DRAWPIECE &piece);
int Graphics_D3D11_ImageQuad_DrawAffine(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                        GRAPH_DATA *graph, GRAPH_DATA *blendGraph, int trans, int flagByte);
int Graphics_Backend_DrawImageQuad_D3D11(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                                         float y4, GRAPH_DATA *graph, GRAPH_DATA *blendGraph, int trans, int flagByte);
int Graphics_Backend_DrawImageSimpleQuad_D3D11(const SIMPLE_QUAD_PARAM *param, GRAPH_DATA *graph,
                                               GRAPH_DATA *blendGraph);

// Runs the preparation when the front end's state, the cache or the flags moved since the last.
void Graphics_D3D11_Draw_PrepareIfNeeded(uint32_t flags);

}  // namespace Nimbal
