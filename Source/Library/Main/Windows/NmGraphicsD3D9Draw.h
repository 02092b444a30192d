// Direct3D 9 draws: what the image, quad and primitive draws share (the quad record, the
// common start of a graph draw, piece binding and the append of one quad to the batch).
#pragma once

#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"

namespace Nimbal {

// A quad's four corners, top-left, top-right, bottom-left, bottom-right.
struct D3D9_QUAD
{
    float X[4], Y[4];
    float U[4], V[4];
    float GX[4], GY[4];     // the corners' graph positions, which the blend graph follows
};

// Where the blend graph's current piece lies, for the blend coordinates of a quad.
struct D3D9_BLEND_PIECE
{
    float Left, Top;        // top-left of the blend graph's piece in its graph
    float InvWidth, InvHeight;
};

IDirect3DBaseTexture9 *Graphics_D3D9_PieceTexture(const GRAPH_DRAWPIECE &piece);
// A draw piece's texture for the draws to come, with the channels of its graph.
int Graphics_D3D9_BindPieceTexture(const GRAPH_DRAWPIECE &piece);
// The preparation flags of a graph draw: transparency, textured, and the texture's alpha and
// colour-key bits.
uint32_t Graphics_D3D9_GraphFlags(const GRAPH_DATA *graph, int trans);
// The common start of every graph draw: scene, first texture, preparation. False without a
// device.
bool Graphics_D3D9_BeginGraphDraw(const GRAPH_DATA *graph, const GRAPH_DATA *blendGraph, uint32_t flags);
// Binds a piece's texture (and, with a blend graph, the blend graph's matching piece) and
// rebinds the stage textures when they changed.
void Graphics_D3D9_BindPiece(const GRAPH_DATA *graph, const GRAPH_DATA *blendGraph, int index,
                             D3D9_BLEND_PIECE *blend);
// Six vertices of a quad in the batch: TL, TR, BL, BR, BL, TR; the colour in vertices 0 and 3
// (or in all six) and, in the blend-graph layout, the blend coordinates. False when the batch
// had no room (nothing written).
bool Graphics_D3D9_AppendQuad(const D3D9_QUAD &quad, const D3D9_BLEND_PIECE &blend, bool colorInAll = false);
// The draw colour times a solid colour's channels, with the draw colour's alpha.
uint32_t Graphics_D3D9_SolidColor(uint32_t color);
// One band (a, b)-(c, d) as two triangles, (a, b), (c, b), (a, d), (c, d), (a, d), (c, b), at
// the 2D draw depth; colour in every vertex when all is set, else only in the first vertex of
// each triangle, which flat shading uses. Rhw is left as it is.
void Graphics_D3D9_WriteBand(VERTEX_NOTEX_2D *v, float a, float b, float c, float d, uint32_t color, bool all);

}  // namespace Nimbal
