// The device objects behind a handle as the mask and the image filters on Direct3D 11 use
// them: a graph's first texture piece, a shadow map's colour texture, or the screen.
#pragma once

#include "NmGraphicsD3D11Target.h"

namespace Nimbal {

struct D3D11_HANDLE_OBJECTS
{
    ID3D11Texture2D *Texture;
    ID3D11ShaderResourceView *View;
    ID3D11RenderTargetView *Target;       // null for a graph that cannot be drawn into
    GRAPH_DATA *Graph;                    // the graph, or null for a shadow map or the screen
    SHADOWMAP_DATA *ShadowMap;
    int TexWidth, TexHeight;              // the texture's size
};

// A graph's first piece with the render-target view of face, mip 0. False for anything that is
// not a graph with a device texture; waits for a pending load first.
bool Graphics_D3D11_GraphObjects(int handle, int face, D3D11_HANDLE_OBJECTS *out);
// A shadow map's colour texture and views; false for anything else.
bool Graphics_D3D11_ShadowMapObjects(int handle, D3D11_HANDLE_OBJECTS *out);
// The screen as drawn into: the sub back buffer while it exists, else the main back buffer.
bool Graphics_D3D11_ScreenObjects(D3D11_HANDLE_OBJECTS *out);
// A graph, else a shadow map; -2 the screen when screen is set.
bool Graphics_D3D11_HandleObjects(int handle, bool screen, D3D11_HANDLE_OBJECTS *out);
// What slot 0 of the draw target table draws into without the mask: a graph's piece at the
// current face, a shadow map, or the screen.
bool Graphics_D3D11_RealTargetObjects(D3D11_HANDLE_OBJECTS *out);

}  // namespace Nimbal
