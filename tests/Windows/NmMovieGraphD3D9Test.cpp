// Movie graphs on the Direct3D 9Ex device: a movie packed in an archive and loaded by name,
// and the same movie from memory, drawn at several frames through its plane graphs and the
// renderer's YUV filter (within rounding), or in RGB mode through the CPU image (exactly), and
// read back from the device, equal the picture region of the player's CPU image; with the alpha beside the picture, the graph
// is half as wide and draws the left half with the right half's red as its alpha. A YUV surface
// of each format the player writes receives the current picture in that format's layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NmArchivePackLib.h"
#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "NmGraphicsD3D9.h"
#include "NmHandle.h"
#include "NmMovie.h"
#include "NmTestCodecs.h"
#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestStudioRange.h"
#include "NmUseCLibOggTheora.h"
#include "Nimbal.h"

using namespace Nimbal;

namespace {

// Builds one Theora movie once and shares it across the tests, either packed into an archive by
// SetUpTestSuite and loaded by path, or handed over from memory. DrawAt seeks the graph's decoder
// to a frame, clears the screen, draws at the origin and reads the screen back, so each pixel sits
// at y * kScreenWidth + x. The tests compare that read-back with the decoder's CPU image shifted
// by the picture region, or compare a YUV surface the decoder fills against the same stock written
// straight to memory. The engine runs for the whole suite, and the graph tests delete their
// graphs.
constexpr int kScreenWidth = 640;

// The 100x60 picture sits at (6, 2) inside the coded frame, which is why the checks read the CPU
// image at column x + 6 and row y + 2.
std::vector<uint8_t> Movie()
{
    NimbalTest::TheoraMovieSpec spec;
    spec.Width = 100;
    spec.Height = 60;
    spec.OffsetX = 6;
    spec.OffsetY = 2;
    spec.Frames = 50;
    return NimbalTest::MakeOggTheora(spec);
}

// Copies row by row because the two images may have different pitches, moving only Width * 4 bytes
// per row; the caller frees the copy with FreeBaseImage.
BASEIMG CopyOf(const BASEIMG &image)
{
    BASEIMG copy;
    EXPECT_EQ(AllocBaseImageX8R8G8B8(image.Width, image.Height, &copy), 0);
    for (int y = 0; y < image.Height; y++)
        std::memcpy(static_cast<uint8_t *>(copy.Pixels) + y * copy.Pitch,
                    static_cast<const uint8_t *>(image.Pixels) + y * image.Pitch, size_t(image.Width) * 4);
    return copy;
}

class NmMovieGraphD3D9 : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        NimbalTest::PrepareEngineWindow(L"NmMovieGraphD3D9Test");
        ASSERT_EQ(SelectDirect3DVersion(2), 0);
        ASSERT_EQ(InitializeEngine(), 0);
        ASSERT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
        ASSERT_EQ(SetDrawTarget(-2), 0);
        SetTextureFilterMode(0);
        SetUseArchiveAccess(1);
        SetArchiveFileExtension("pim");
        SetArchiveKeyString("moviekey");
        // The archive stores clips/clip.ogv and is written as movies.pim with the same key and
        // extension the engine was just told to use, so the path "movies\\clips\\clip.ogv"
        // resolves into it.
        ArchivePackNode folder{"clips", true, {}, 0, 0, 0, 0, {}};
        folder.Children.push_back({"clip.ogv", false, File(), 0, 0, 0, 0, {}});
        ArchivePackNode root;
        root.IsDirectory = true;
        root.Children.push_back(folder);
        ArchivePackOptions options;
        options.KeyString = "moviekey";
        std::vector<uint8_t> archive;
        ASSERT_TRUE(ArchivePack_Build(root, options, archive, nullptr));
        NimbalTest::WriteTestFile(L"movies.pim", archive);
    }
    static void TearDownTestSuite()
    {
        SetArchiveKeyString(nullptr);
        ShutdownEngine();
    }
    // A function-local static, so the movie is encoded once on first use and the same bytes feed
    // both the archive and the memory loads.
    static const std::vector<uint8_t> &File()
    {
        static const std::vector<uint8_t> file = Movie();
        return file;
    }
    static MOVIE_HANDLE_DATA *MovieOf(int graph)
    {
        GRAPH_DATA *g = Graphics_Image_LookupGraph(graph, 0);
        // Returns null when the graph does not resolve or has no texture set.
        return g != nullptr && g->TexSet != nullptr ? Movie_GetHandleData(g->TexSet->MovieHandle) : nullptr;
    }
    // Draws the graph at (0, 0) on a black screen showing `frame` and reads the screen back.
    static std::vector<uint32_t> DrawAt(int graph, int frame)
    {
        MOVIE_HANDLE_DATA *m = MovieOf(graph);
        // Seeking before the draw ensures the drawn picture is that frame; the test then asserts
        // the decoder's current frame matches.
        TheoraMovie_SeekToFrame(m->TheoraDecoder, frame);
        ClearDrawTarget(nullptr);
        EXPECT_EQ(DrawImage(0, 0, graph, 1), 0);
        return NimbalTest::PresentAndReadScreen();
    }
};

}  // namespace

TEST_F(NmMovieGraphD3D9, FramesDrawAsThePictureRegionOfTheBaseImage)
{
    // The plane path spreads the studio range over the 8 bits the renderer's YUV filter reads:
    // it shows the CPU image of the samples clamped to that range, within rounding.
    struct Case {
        const char *Name;
        int Graph;
        bool Planes;
    };
    GRAPH_LOAD_PARAM param;
    Graphics_Image_InitLoadParams(&param);
    // A copy of the defaults with only RgbMode changed, so the only difference between the two
    // memory cases is the RGB path.
    GRAPH_LOAD_PARAM rgb = param;
    rgb.Movie.RgbMode = 1;
    // All three graphs are loaded while the array is built, and each one is deleted at the end of
    // its own iteration.
    const Case cases[] = {
        {"archive, planes", LoadGraphFromFile("movies\\clips\\clip.ogv", 0), true},
        {"memory, planes",
         Graphics_Image_CreateGraphFromMemory(&param, 0, -1, File().data(), int64_t(File().size()), nullptr, 0, 0, 0, 0),
         true},
        {"memory, RGB mode",
         Graphics_Image_CreateGraphFromMemory(&rgb, 0, -1, File().data(), int64_t(File().size()), nullptr, 0, 0, 0, 0),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_GT(c.Graph, 0);
        int width = 0, height = 0;
        QueryImageSize(c.Graph, &width, &height);
        EXPECT_EQ(width, 100);
        EXPECT_EQ(height, 60);
        MOVIE_HANDLE_DATA *m = MovieOf(c.Graph);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->UpdateCallback, &Graphics_Image_MovieFrameToGraph);
        for (int frame : {0, 17, 45}) {
            const std::vector<uint32_t> screen = DrawAt(c.Graph, frame);
            ASSERT_FALSE(screen.empty());
            ASSERT_EQ(TheoraMovie_GetCurrentFrame(m->TheoraDecoder), frame);
            // Only the plane path creates a Y plane graph; in RGB mode the handle stays -1.
            EXPECT_EQ(TheoraMovie_GetYGraph(m->TheoraDecoder) != -1, c.Planes);
            const THEORA_FRAME_STOCK *stock = TheoraMovie_FindCurrentStock(m->TheoraDecoder);
            ASSERT_NE(stock, nullptr);
            // The RGB case uses a copy of the decoder's image so that freeing want at the end of
            // the frame leaves the decoder's own image alone.
            const BASEIMG want = c.Planes ? NimbalTest::StudioClampedImage(*stock)
                                          : CopyOf(*TheoraMovie_GetBaseImage(m->TheoraDecoder));
            int worst = 0, outside = 0;
            // The scan covers 102x62, so the two-pixel band to the right of and below the 100x60
            // graph must stay the cleared black; any non-zero pixel there counts in outside.
            for (int y = 0; y < 62; y++)
                for (int x = 0; x < 102; x++) {
                    const uint32_t shown = screen[size_t(y) * kScreenWidth + size_t(x)];
                    if (x >= 100 || y >= 60) {
                        outside += shown != 0;
                        continue;
                    }
                    const uint32_t *row = reinterpret_cast<const uint32_t *>(
                        static_cast<const uint8_t *>(want.Pixels) + (y + 2) * want.Pitch);
                    // Only the blue, green and red bytes are compared; alpha is ignored.
                    for (int shift : {0, 8, 16})
                        worst = std::max(worst, std::abs(int(shown >> shift & 0xFF) - int(row[x + 6] >> shift & 0xFF)));
                }
            EXPECT_LE(worst, c.Planes ? 2 : 0) << "frame " << frame;
            EXPECT_EQ(outside, 0) << "frame " << frame;
            // A non-const copy, because FreeBaseImage needs a mutable image and want is const.
            BASEIMG done = want;
            FreeBaseImage(&done);
        }
        Handle_Delete(c.Graph, 0, 0);
    }
}

TEST_F(NmMovieGraphD3D9, SideBySideAlphaDrawsTheLeftHalfWithTheRightHalfAsAlpha)
{
    GRAPH_LOAD_PARAM param;
    Graphics_Image_InitLoadParams(&param);
    param.Movie.SideBySideAlpha = 1;
    const int graph = Graphics_Image_CreateGraphFromMemory(&param, 0, -1, File().data(), int64_t(File().size()),
                                                           nullptr, 0, 0, 0, 0);
    ASSERT_GT(graph, 0);
    int width = 0, height = 0;
    QueryImageSize(graph, &width, &height);
    // Half of the movie's width of 100, because the right half carries the alpha.
    EXPECT_EQ(width, 50);
    EXPECT_EQ(height, 60);
    // Blend mode 1 is set only for this draw and reset to 0 afterwards, so later draws in the
    // suite are unaffected.
    SetBlendMode(1, 255);
    const std::vector<uint32_t> screen = DrawAt(graph, 17);
    SetBlendMode(0, 255);
    ASSERT_FALSE(screen.empty());
    const BASEIMG *base = TheoraMovie_GetBaseImage(MovieOf(graph)->TheoraDecoder);
    int worst = 0;
    for (int y = 0; y < 60; y++) {
        const uint32_t *row =
            reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(base->Pixels) + (y + 2) * base->Pitch);
        for (int x = 0; x < 50; x++) {
            // Column x + 56 is the matching pixel of the right half (6 + 50), and its red byte
            // serves as the alpha.
            const uint32_t color = row[x + 6], alpha = row[x + 56] >> 16 & 0xFF;
            const uint32_t shown = screen[size_t(y) * kScreenWidth + size_t(x)];
            for (int shift : {0, 8, 16}) {
                // On the black screen the blend leaves colour * alpha / 255; for example, colour
                // 200 with alpha 128 gives 25600 / 255 = 100.
                const int want = int((color >> shift & 0xFF) * alpha / 255);
                worst = std::max(worst, std::abs(int(shown >> shift & 0xFF) - want));
            }
        }
    }
    EXPECT_LE(worst, 1);
    Handle_Delete(graph, 0, 0);
}

TEST_F(NmMovieGraphD3D9, YuvSurfacesReceiveThePictureInTheirLayout)
{
    NimbalTest::TheoraMovieSpec spec;
    spec.Width = 32;
    spec.Height = 16;
    spec.Frames = 3;
    const std::vector<uint8_t> file = NimbalTest::MakeOggTheora(spec);
    MEMORY_STREAM *stream = File_MemStream_Open(file.data(), file.size());
    THEORA_DECODER *d = TheoraMovie_Open(File_GetMemoryStreamOps(), stream, 4, 1, 0);
    ASSERT_NE(d, nullptr);
    // Advancing one frame gives the decoder a current stock to compare against.
    TheoraMovie_AdvanceFrames(d, 1);
    const THEORA_FRAME_STOCK *stock = TheoraMovie_FindCurrentStock(d);
    ASSERT_NE(stock, nullptr);
    for (const char *name : {"YV12", "YUY2", "UYVY"}) {
        SCOPED_TRACE(name);
        const D3DFORMAT format = D3DFORMAT(MAKEFOURCC(name[0], name[1], name[2], name[3]));
        IDirect3DSurface9 *surface = nullptr;
        // A format the device cannot create is reported and skipped with continue, so the
        // remaining formats still run.
        if (FAILED(D3D9Objects.Device->CreateOffscreenPlainSurface(32, 16, format, D3DPOOL_SYSTEMMEM, &surface,
                                                                   nullptr))) {
            std::printf("[  SKIPPED ] the device makes no %s surface\n", name);
            continue;
        }
        // The surface is handed over as usable, not lost and not yet valid, so the setup call must
        // write the picture and mark the surface valid.
        d->Surface = surface;
        d->SurfaceUsable = 1;
        d->SurfaceLost = 0;
        d->SurfaceValid = 0;
        d->SurfaceFourCC = uint32_t(format);
        EXPECT_EQ(TheoraMovie_GetYuvSurface(d), surface);
        EXPECT_EQ(TheoraMovie_SetupFrameImage(d, 0, 0, 1, 0), 1);
        EXPECT_EQ(d->SurfaceValid, 1);
        D3DLOCKED_RECT locked = {};
        ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::vector<uint8_t> expected(size_t(locked.Pitch) * 16 * 2, 0), actual(expected.size(), 0);
        // The reference is the same stock written with the surface's pitch into plain memory; the
        // buffer is sized generously and trimmed to rows below.
        TheoraMovie_WriteSurface(stock, uint32_t(format), expected.data(), locked.Pitch);
        // For YV12 the two chroma planes of 8 rows each at half pitch fill 8 full-pitch rows; with
        // a pitch of 64 that is 16 * 64 + 2 * 8 * 32 = 1536 = 24 * 64.
        const size_t rows = std::string(name) == "YV12" ? 24 : 16;  // luma rows, then two half-pitch planes
        std::memcpy(actual.data(), locked.pBits, size_t(locked.Pitch) * rows);
        surface->UnlockRect();
        expected.resize(size_t(locked.Pitch) * rows);
        actual.resize(expected.size());
        if (std::string(name) == "YV12") {
            // Bytes past each row's samples belong to no sample.
            for (size_t y = 0; y < 32; y++) {  // 16 luma rows, then 8 V and 8 U rows at half the pitch
                const size_t used = y < 16 ? 32 : 16, pitch = y < 16 ? size_t(locked.Pitch) : size_t(locked.Pitch) / 2;
                // Chroma row y begins at 16 * Pitch + (y - 16) * Pitch / 2, so the V rows and then
                // the U rows follow one another without a gap.
                const size_t at = y < 16 ? y * pitch : 16 * size_t(locked.Pitch) + (y - 16) * pitch;
                EXPECT_TRUE(std::equal(actual.begin() + long(at), actual.begin() + long(at + used),
                                       expected.begin() + long(at)))
                    << "row " << y;
            }
        } else {
            // Each packed row holds 32 pixels at 2 bytes, so only its first 64 bytes are compared.
            for (size_t y = 0; y < rows; y++)
                EXPECT_TRUE(std::equal(actual.begin() + long(y * size_t(locked.Pitch)),
                                       actual.begin() + long(y * size_t(locked.Pitch) + 64),
                                       expected.begin() + long(y * size_t(locked.Pitch))))
                    << "row " << y;
        }
        // A lost surface is released at the next upload, which then has none to write to.
        TheoraMovie_MarkSurfaceLost(d);
        // Clearing SurfaceValid forces the next setup call to upload again, which is where the
        // lost surface gets released.
        d->SurfaceValid = 0;
        TheoraMovie_SetupFrameImage(d, 0, 0, 1, 0);
        EXPECT_EQ(d->Surface, nullptr);
        EXPECT_EQ(d->SurfaceUsable, 0);
        EXPECT_EQ(d->SurfaceValid, 0);
    }
    // The decoder reads through the stream, so it is closed before the stream.
    TheoraMovie_Close(d);
    File_MemStream_Close(stream);
}
