// Direct3D 11 end to end: the engine started on it as the game starts, with the keyed archive
// the build packs, loads the picture, draws it at whole pixels and turned a quarter, presents;
// what it presents equals the picture as libpng decodes it, the screenshot call's BMP decodes
// equal to that read-back, and the shut-down leaves no block and no device object.
#include "NmGraphicsBackend.h"
#include "NmHandle.h"
#include "Nimbal.h"

#include "NmTestDirect3D11.h"
#include "NmTestDrawnPicture.h"
#include "NmTestLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

TEST(D3D11EndToEnd, AnArchivedPictureIsDrawnPresentedReadBackAndSaved)
{
    const DrawnPicture picture = DecodeDrawnPicture();
    ASSERT_EQ(picture.Width, 64);
    ASSERT_EQ(picture.Height, 48);

    std::remove("Log.txt");
    const LogTail log("Log.txt");
    PrepareDrawnArchiveStart(L"NimbalD3D11EndToEndTest");
    ASSERT_EQ(SelectDirect3DVersion(3), 0);
    ASSERT_EQ(InitializeEngine(), 0);
    ASSERT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D11);
    ASSERT_EQ(SetDrawTarget(-2), 0);
    SetTextureFilterMode(1);

    const int graph = LoadGraphFromFile(DrawnPicturePath().c_str(), 0);
    ASSERT_GT(graph, 0);
    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    ASSERT_EQ(DrawImage(kDrawnPlainX, kDrawnPlainY, graph, 1), 0);
    ASSERT_EQ(DrawImageRotated(kDrawnTurnedX, kDrawnTurnedY, 1.0, kDrawnQuarterTurn, graph, 1, 0, 0), 0);
    int width = 0, height = 0;
    const std::vector<uint32_t> presented = PresentAndReadScreen11(&width, &height);
    ASSERT_EQ(width, kDrawnScreenWidth);
    ASSERT_EQ(height, kDrawnScreenHeight);
    std::string first;
    EXPECT_EQ(DrawnDifferences(presented, DrawnScreen(picture), &first), 0) << first;

    // The draws again, saved from the draw target before the next present.
    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    ASSERT_EQ(DrawImage(kDrawnPlainX, kDrawnPlainY, graph, 1), 0);
    ASSERT_EQ(DrawImageRotated(kDrawnTurnedX, kDrawnTurnedY, 1.0, kDrawnQuarterTurn, graph, 1, 0, 0), 0);
    const std::vector<uint32_t> saved = SaveAndDecodeScreen();
    ASSERT_EQ(saved.size(), presented.size());
    EXPECT_EQ(DrawnDifferences(saved, presented, &first), 0) << first;

    Handle_Delete(graph, 0, 0);
    EXPECT_EQ(ShutdownEngine(), 0);
    SetArchiveKeyString(nullptr);
    const std::string text = log.Text();
    EXPECT_NE(text.find("Direct3D11 のオブジェクト合計数 : 0"), std::string::npos);
    EXPECT_TRUE(EndsWithEmptyLeakList(text)) << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
}

}  // namespace
