// Graphs for the image filter tests on the Direct3D 9 device: made from test pixels, read back
// through the device, and the screen's pixels of a rectangle after a present.
#pragma once

#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmHandle.h"

#include "NmTestDirect3D9.h"
#include "NmTestFilterPixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace NimbalTest {

// A graph with alpha holding the pixels: drawable (a render target) or plain, in texture pieces
// of at most maxTexture pixels a side (0: the device's limit). Its handle is added to made.
inline int MakeFilterGraph(std::vector<int> &made, const Pixels &pixels, bool drawable, int maxTexture = 0)
{
    Nimbal::GRAPH_CREATE_PARAM p;
    if (drawable)
        Nimbal::Graphics_Image_InitCreateParamsDrawable(&p, 32, 1);
    else
        Nimbal::Graphics_Image_InitCreateParams(&p, 32, 1, 0);
    p.MaxTextureSize = maxTexture;
    const int graph = Nimbal::Graphics_Image_CreateBlankGraph(&p, pixels.Width, pixels.Height, 0, 0, 0, 0, 0);
    EXPECT_GE(graph, 0);
    made.push_back(graph);
    const Nimbal::BASEIMG image = pixels.View();
    const RECT whole = {0, 0, pixels.Width, pixels.Height};
    EXPECT_EQ(Nimbal::Graphics_Image_BlitSourceToGraph(&whole, 0, 0, graph, &image, nullptr, 0, 0, 0, 0), 0);
    return graph;
}

// What the graph's one texture holds, drawn into a render target and read back.
inline Pixels ReadFilterGraph(int graph)
{
    const Nimbal::GRAPH_DATA *data = Nimbal::Graphics_Image_LookupGraph(graph, 0);
    const Nimbal::GRAPH_TEXPIECE &piece = data->TexSet->Pieces[0];
    // The engine's queued draws go out first; the helper's own scene ends the engine's.
    Nimbal::Graphics_Backend_FlushVertices_D3D9(0);
    Nimbal::Graphics_D3D9_Scene_End();
    const std::vector<uint32_t> texels = ReadTextureByDrawing(
        Nimbal::Graphics_D3D9_PieceObjects(&data->TexSet->Pieces[0])->Texture, piece.TexWidth, piece.TexHeight);
    Nimbal::D3D9InScene = 0;
    Pixels p(data->Width, data->Height);
    if (texels.size() != size_t(piece.TexWidth) * piece.TexHeight)
        return Pixels();
    for (int y = 0; y < data->Height; y++)
        for (int x = 0; x < data->Width; x++)
            p.At(x, y) = texels[size_t(data->PosY + y) * piece.TexWidth + data->PosX + x];
    return p;
}

// A rectangle of a 640-pixel-wide screen read back whole.
inline Pixels ScreenRegion(const std::vector<uint32_t> &screen, int x0, int y0, int width, int height)
{
    Pixels out(width, height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            out.At(x, y) = screen[size_t(y0 + y) * 640 + x0 + x];
    return out;
}

}  // namespace NimbalTest
