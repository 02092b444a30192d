// The renderer end to end, on the shader path and with it forced off: the engine started as
// the game starts it loads a picture the build packed into a keyed archive, draws it at whole
// pixels and turned a quarter, presents, and the back buffer read from the device equals the
// picture as libpng decodes it; the screenshot call's BMP, decoded by the platform codec,
// equals that read-back whether the target lock locks the back buffer or copies it.
#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmGraphicsD3D9Shader.h"
#include "NmHandle.h"
#include "NmWindow.h"
#include "Nimbal.h"

#include "NmTestDirect3D9.h"
#include "NmTestDrawnPicture.h"
#include "NmTestFiles.h"
#include "NmTestImages.h"
#include "NmTestLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

using namespace NimbalTest;

class EndToEnd : public testing::TestWithParam<bool>
{
protected:
    // The first engine start of a run writes the log anew, later ones append: read from the start.
    static void SetUpTestSuite() { std::remove("Log.txt"); }
};

TEST_P(EndToEnd, AnArchivedPictureIsDrawnPresentedReadBackAndSaved)
{
    const bool shaders = GetParam();
    const DrawnPicture picture = DecodeDrawnPicture();
    ASSERT_EQ(picture.Width, 64);
    ASSERT_EQ(picture.Height, 48);

    const NimbalTest::LogTail log("Log.txt");
    PrepareDrawnArchiveStart(L"NimbalEndToEndTest");
    ASSERT_EQ(SelectDirect3DVersion(2), 0);
    ASSERT_EQ(InitializeEngine(), 0);
    ASSERT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
    ASSERT_NE(D3D9Objects.DeviceEx, nullptr);
    ASSERT_EQ(SetDrawTarget(-2), 0);
    SetTextureFilterMode(1);
    if (!shaders) {
        // As on a device without shaders: the fixed-function programs draw.
        const D3D9_SHADER_MODEL real = D3D9ShaderModel;
        D3D9ShaderModel = D3D9_SHADER_MODEL{};
        Graphics_D3D9_BuiltinShaders_Setup();
        D3D9ShaderModel = real;
    }
    ASSERT_EQ(ProgrammableShaderUse, shaders ? 1 : 0);

    const int graph = LoadGraphFromFile(DrawnPicturePath().c_str(), 0);
    ASSERT_GT(graph, 0);
    int width = 0, height = 0;
    ASSERT_EQ(QueryImageSize(graph, &width, &height), 0);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);

    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    ASSERT_EQ(DrawImage(kDrawnPlainX, kDrawnPlainY, graph, 1), 0);
    ASSERT_EQ(DrawImageRotated(kDrawnTurnedX, kDrawnTurnedY, 1.0, kDrawnQuarterTurn, graph, 1, 0, 0), 0);
    ASSERT_EQ(PresentScreen(), 0);

    const std::vector<uint32_t> readBack = NimbalTest::ReadRenderTarget(D3D9BackBufferSurface);
    ASSERT_EQ(readBack.size(), size_t(kDrawnScreenWidth) * kDrawnScreenHeight);
    std::string first;
    EXPECT_EQ(DrawnDifferences(readBack, DrawnScreen(picture), &first), 0) << first;

    const int savedLock = UseBackBufferLock;
    for (int lock : {1, 0}) {
        UseBackBufferLock = lock;
        const std::vector<uint32_t> decoded = SaveAndDecodeScreen();
        ASSERT_EQ(decoded.size(), readBack.size()) << lock;
        EXPECT_EQ(DrawnDifferences(decoded, readBack, &first), 0) << "lock " << lock << ": " << first;
    }
    UseBackBufferLock = savedLock;

    Handle_Delete(graph, 0, 0);
    EXPECT_EQ(ShutdownEngine(), 0);
    SetArchiveKeyString(nullptr);
    const std::string text = log.Text();
    if (shaders) {
        EXPECT_NE(text.find("プログラマブルシェーダーを使用します"), std::string::npos);
    }
    EXPECT_TRUE(EndsWithEmptyLeakList(text)) << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, EndToEnd, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Shaders" : "FixedFunction");
                         });

}  // namespace
