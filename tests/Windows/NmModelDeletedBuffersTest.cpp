// A model drawn and deleted leaves nothing of its device buffers bound anywhere: what is drawn
// next through the renderer's copy and filter passes (a movie graph refreshed from its plane
// graphs, a filter from one graph into another) neither binds a freed buffer again nor draws
// other than it drew before the model, on Direct3D 9Ex and Direct3D 11 alike; and the pictures
// are those software drawing shows for the same steps (it has no models to delete).
#include "NmGraphics.h"
#include "NmHandle.h"
#include "NmModel.h"
#include "NmMovie.h"
#include "NmUseCLibOggTheora.h"
#include "Nimbal.h"

#include "NmTestCodecs.h"
#include "NmTestFiles.h"
#include "NmTestFilterPixels.h"
#include "NmTestModels.h"
#include "NmTestRenderers.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kSide = 16;

// The top-left kSide x kSide of what the screen shows after the step drew there.
std::vector<uint32_t> Shown(const std::function<int()> &step)
{
    ClearDrawTarget(nullptr);
    if (step() != 0)
        return {};
    return NimbalTest::PresentAndReadTopLeft(kSide, kSide);
}

// A textured cube face in the middle of the screen, drawn, then deleted with its base.
void DrawAndDeleteATexturedModel()
{
    NimbalTest::SetTestModelCamera(kWidth, kHeight);
    const int base = NimbalTest::MakeTestGeometryBase({NimbalTest::TestCubeFace(5, 1.5f)}, MODEL_VERTEX_RIGID, 0, 0, 1);
    ASSERT_GE(base, 0);
    const int model = NimbalTest::MakeTestModel(base);
    ASSERT_GE(model, 0);
    MODEL_MATERIAL &material = NimbalTest::TestModel(model)->Meshes[0].Material[0];
    material.DiffuseLayerCount = 1;
    material.DiffuseLayerTexture = 0;
    NimbalTest::TestModel(model)->DepthEnable = 0;
    ASSERT_EQ(NMD_Backend_SetupBaseVertexBuffers_Win(base, 1, 0), 0);
    ClearDrawTarget(nullptr);
    EXPECT_EQ(NMD_RequestDraw(model), 0);
    NMD_FlushDeferredDraw();
    EXPECT_EQ(Handle_Delete(model, 0, 0), 0);
    EXPECT_EQ(Handle_Delete(base, 0, 0), 0);
}

struct Step
{
    const char *Name;
    int (*Make)(std::vector<int> &graphs);   // the graphs the step draws with
    int (*Draw)(const std::vector<int> &graphs);
    int SoftwareBound;   // largest channel difference from either device; the devices agree exactly
};

// A Theora movie: its graph is refreshed from its plane graphs by a filter pass on both devices.
int MakeMovie(std::vector<int> &graphs)
{
    NimbalTest::TheoraMovieSpec spec;
    spec.Width = spec.Height = kSide;
    spec.Frames = 2;
    NimbalTest::WriteTestFile(L"still.ogv", NimbalTest::MakeOggTheora(spec));
    graphs.push_back(LoadGraphFromFile("still.ogv", 0));
    return graphs.back() > 0 ? 0 : -1;
}

// Frame 1 again after frame 0, so that the draw refreshes the graph.
int DrawMovie(const std::vector<int> &graphs)
{
    const GRAPH_DATA *graph = Graphics_Image_LookupGraph(graphs[0], 0);
    MOVIE_HANDLE_DATA *movie = graph != nullptr ? Movie_GetHandleData(graph->TexSet->MovieHandle) : nullptr;
    if (movie == nullptr || !movie->UseTheora)
        return -1;
    for (const int frame : {0, 1}) {
        TheoraMovie_SeekToFrame(movie->TheoraDecoder, frame);
        if (Movie_Update(movie->Header.Handle, 0) != 0)
            return -1;
    }
    return DrawImage(0, 0, graphs[0], 0);
}

// A picture filtered into a drawable graph, which is then drawn.
int MakeFilterPair(std::vector<int> &graphs)
{
    NimbalTest::Pixels pixels(kSide, kSide);
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++)
            pixels.At(x, y) = 0xFF000000u | uint32_t(x * 15) << 16 | uint32_t(y * 15) << 8 | 0x40u;
    GRAPH_CREATE_PARAM param;
    for (const bool drawable : {false, true}) {
        if (drawable)
            Graphics_Image_InitCreateParamsDrawable(&param, 32, 1);
        else
            Graphics_Image_InitCreateParams(&param, 32, 1, 0);
        graphs.push_back(Graphics_Image_CreateBlankGraph(&param, kSide, kSide, 0, 0, 0, 0, 0));
        if (graphs.back() < 0)
            return -1;
    }
    const BASEIMG image = pixels.View();
    const RECT whole = {0, 0, kSide, kSide};
    return Graphics_Image_BlitSourceToGraph(&whole, 0, 0, graphs[0], &image, nullptr, 0, 0, 0, 0);
}

int DrawFiltered(const std::vector<int> &graphs)
{
    if (ApplyImageFilterTo(graphs[0], graphs[1], NM_IMAGEFILTER_INVERT) != 0)
        return -1;
    return DrawImage(0, 0, graphs[1], 0);
}

const Step kSteps[] = {
    // 1: software converts the frame's YUV on the CPU, the devices in a shader, rounding apart.
    {"a movie graph", MakeMovie, DrawMovie, 1},
    // 0: an inversion is exact on the CPU and in a shader.
    {"a filter pass", MakeFilterPair, DrawFiltered, 0},
};

}  // namespace

TEST(ModelDeletedBuffers, CopyAndFilterPassesAfterADeletedModelDrawAsBeforeAndAlikeOnEveryRenderer)
{
    std::vector<std::vector<uint32_t>> shown[std::size(kSteps)];
    for (const NimbalTest::TestRenderer &renderer : NimbalTest::kTestRenderers) {
        SCOPED_TRACE(renderer.Name);
        // A 32-bit screen on every renderer, so that the pictures can be compared.
        ASSERT_EQ(SetScreenMode(kWidth, kHeight, 32, 0), 0);
        ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(renderer, L"NimbalModelDeletedBuffersTest"));
        ASSERT_EQ(SetDrawTarget(-2), 0);
        for (size_t s = 0; s < std::size(kSteps); s++) {
            const Step &step = kSteps[s];
            SCOPED_TRACE(step.Name);
            std::vector<int> graphs;
            ASSERT_EQ(step.Make(graphs), 0);
            const std::vector<uint32_t> before = Shown([&] { return step.Draw(graphs); });
            ASSERT_EQ(before.size(), size_t(kSide) * kSide);
            // Models are drawn only on a device.
            if (renderer.Backend != GRAPHICS_BACKEND_NONE) {
                ASSERT_NO_FATAL_FAILURE(DrawAndDeleteATexturedModel());
            }
            // Straight after the model's draw: no picture in between rebinds the batch's buffer.
            shown[s].push_back(Shown([&] { return step.Draw(graphs); }));
            EXPECT_EQ(shown[s].back(), before);
            for (const int graph : graphs)
                Handle_Delete(graph, 0, 0);
        }
        ShutdownEngine();
    }
    for (size_t s = 0; s < std::size(kSteps); s++) {
        SCOPED_TRACE(kSteps[s].Name);
        ASSERT_EQ(shown[s].size(), std::size(NimbalTest::kTestRenderers));
        for (size_t r = 1; r < shown[s].size(); r++)
            EXPECT_LE(NimbalTest::LargestDifference(shown[s][0], shown[s][r], 0xFFFFFF), kSteps[s].SoftwareBound)
                << "software against " << NimbalTest::kTestRenderers[r].Name;
        EXPECT_EQ(NimbalTest::LargestDifference(shown[s][1], shown[s][2], 0xFFFFFF), 0) << "the two devices";
    }
}
