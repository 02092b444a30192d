// The model and Live2D modules in an engine started on Wine's Direct3D 9Ex device: the start
// without the Core library, and the built-in graphs on a real device and after its loss.
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmHandle.h"
#include "NmLive2DCubism4.h"
#include "NmModel.h"
#include "Nimbal.h"

#include "NmTestDirect3D9.h"
#include "NmTestLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Nimbal;

namespace {

// Starts the engine on the Direct3D 9 backend and checks that the model handle types come up while
// the Live2D type stays uninitialised, that Cubism_DeleteAllModels then reports -1, and that no
// Live2D line reaches the log. Texels looks a graph up and reads its first piece's texture back by
// drawing it; it returns an empty vector when the handle does not resolve, so the size assertions
// catch a missing graph. The toon graph for -1 is cached, returning the same handle twice, while 0
// yields -1. Graphics_Screen_RestoreDevice resets the cached toon and no-texture handles to -1, so
// the next request builds a new graph.
std::vector<uint32_t> Texels(int graph, int width, int height)
{
    GRAPH_DATA *data = Graphics_Image_LookupGraph(graph, 0);
    if (data == nullptr)
        return {};
    return NimbalTest::ReadTextureByDrawing(Graphics_D3D9_PieceObjects(&data->TexSet->Pieces[0])->Texture, width,
                                            height);
}

TEST(ModelEngine, TheEngineRunsWithoutTheCoreLibraryAndItsModelGraphsSurviveADeviceLoss)
{
    {
        const NimbalTest::LogCapture log(L"ModelEngineLog.txt");
        NimbalTest::PrepareEngineWindow(L"NimbalModelEngine");
        ASSERT_EQ(SetAllowDirect3D11(0), 0);
        ASSERT_EQ(SelectDirect3DVersion(2), 0);
        ASSERT_EQ(EnableHardwareDrawing(1), 0);
        ASSERT_EQ(InitializeEngine(), 0) << log.Text();
        ASSERT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
        EXPECT_EQ(log.Text().find("Live2D"), std::string::npos);
    }
    EXPECT_FALSE(HandleTypeTable[HANDLE_TYPE_LIVE2DMODEL].Initialised);
    EXPECT_EQ(Cubism_DeleteAllModels(), -1);
    EXPECT_TRUE(HandleTypeTable[HANDLE_TYPE_MODEL].Initialised);
    EXPECT_TRUE(HandleTypeTable[HANDLE_TYPE_MODELBASE].Initialised);

    const int toon = NMD_GetToonTextureGraph(-1);
    ASSERT_GE(toon, 0);
    EXPECT_EQ(NMD_GetToonTextureGraph(-1), toon);
    EXPECT_EQ(NMD_GetToonTextureGraph(0), -1);
    const std::vector<uint32_t> ramp = Texels(toon, 256, 8);
    ASSERT_EQ(ramp.size(), 256u * 8);
    for (int x : {0, 64, 128, 192, 255})
        EXPECT_EQ(ramp[size_t(7) * 256 + x] & 0xFFFFFF, 0x555555u * (x / 64)) << x;

    const int grey = NMD_GetToonTextureGraph(-2);
    const std::vector<uint32_t> greyTexels = Texels(grey, 256, 8);
    ASSERT_EQ(greyTexels.size(), 256u * 8);
    for (int y = 0; y < 8; y++)
        EXPECT_EQ(greyTexels[size_t(y) * 256 + 128] & 0xFFFFFF, 0x808080u) << y;

    NMD_CreateNoTextureGraphs();
    const std::vector<uint32_t> white = Texels(ModelSystem.NoTextureGraph[0], 8, 8);
    ASSERT_EQ(white.size(), 64u);
    // Index 27 is row 3, column 3 of the 8x8 read-back; the black graph is checked at 36, row 4,
    // column 4.
    EXPECT_EQ(white[27], 0xFFFFFFFFu);
    const std::vector<uint32_t> black = Texels(ModelSystem.NoTextureGraph[1], 8, 8);
    ASSERT_EQ(black.size(), 64u);
    EXPECT_EQ(black[36] & 0xFFFFFF, 0u);

    ASSERT_EQ(Graphics_Screen_RestoreDevice(), 0);
    EXPECT_EQ(ModelSystem.ToonTextureGraph[0], -1);
    EXPECT_EQ(ModelSystem.ToonTextureGraph[1], -1);
    EXPECT_EQ(ModelSystem.NoTextureGraph[0], -1);
    const int again = NMD_GetToonTextureGraph(-1);
    EXPECT_GE(again, 0);
    EXPECT_NE(again, toon);

    ShutdownEngine();
    EXPECT_FALSE(HandleTypeTable[HANDLE_TYPE_MODEL].Initialised);
}

}  // namespace
