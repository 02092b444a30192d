// Row "movie-theora": a 640 x 480, 300-frame Ogg Theora movie made here, opened from memory as
// a graph on the Direct3D 9Ex device in RGB mode and played from its first frame to its last,
// every frame advanced and refreshed into the graph (decoded on the movie's thread, converted to
// XRGB and sent to the texture), against libtheora decoding the same packets alone. Both must
// end on the same last picture.
// Row "movie-yuy2": 640 x 480 YUY2 samples handed to the movie renderer with its planes kept
// (the frame a shader device draws from), against splitting the same samples alone.
#include "NmBench.h"
#include "NmBenchEngine.h"

#include "NmGraphics.h"
#include "NmHandle.h"
#include "NmMovie.h"
#include "NmTestCodecs.h"
// The system layer's headers before dshow.h (through the sample helpers): read after it,
// propvarutil.h misses the shell's string calls, and a row file compiled after this one in a
// unit would not build.
#include "NmWinAPI.h"
#include "NmTestMediaSample.h"
#include "NmUseCLibOggTheora.h"
#include "NmUseCStrmBaseFilter.h"

#include <memory>

namespace NimbalBench {

namespace {

struct MoviePlan {
    std::vector<uint8_t> File;
    std::vector<NimbalTest::OggPacketCopy> Packets;
    int Graph = -1;
    Nimbal::MOVIE_HANDLE_DATA *Movie = nullptr;
    std::vector<uint8_t> EngineOut, ReferenceOut;
    ~MoviePlan()
    {
        if (Graph != -1)
            Nimbal::Handle_Delete(Graph, 0, 0);
        Bench_StopEngine();
    }
};

// The luma rows of a picture, packed.
void KeepLuma(std::vector<uint8_t> &out, const uint8_t *rows, int width, int height, int pitch)
{
    out.clear();
    for (int y = 0; y < height; y++)
        out.insert(out.end(), rows + y * pitch, rows + y * pitch + width);
}

void EnginePlay(MoviePlan &plan)
{
    Nimbal::THEORA_DECODER *d = plan.Movie->TheoraDecoder;
    const int movie = plan.Movie->Header.Handle;
    Nimbal::TheoraMovie_SeekToFrame(d, 0);
    Nimbal::Movie_Update(movie, 0);
    for (int i = 1; i < d->TimeFrameCount; i++) {
        Nimbal::TheoraMovie_AdvanceFrames(d, 1);
        Nimbal::Movie_Update(movie, 0);
    }
    const Nimbal::THEORA_FRAME_STOCK *s = Nimbal::TheoraMovie_FindCurrentStock(d);
    if (s != nullptr)
        KeepLuma(plan.EngineOut, s->YPlane, s->YWidth, s->YHeight, s->YPitch);
}

void ReferenceDecodeMovie(MoviePlan &plan)
{
    // Only the last picture is kept: the decoder's planes are gone once it is freed.
    size_t left = plan.Packets.size() - 3;
    NimbalTest::DecodeTheoraPackets(plan.Packets, [&plan, &left](const th_img_plane *planes) {
        if (--left == 0)
            KeepLuma(plan.ReferenceOut, planes[0].data, planes[0].width, planes[0].height, planes[0].stride);
    });
}

BenchRun PrepareMovie(const BenchScale &scale)
{
    BenchRun run;
    auto plan = std::make_shared<MoviePlan>();
    NimbalTest::TheoraMovieSpec spec;
    spec.Width = int(scale.Pick(640, 64));
    spec.Height = int(scale.Pick(480, 48));
    spec.Frames = int(scale.Pick(300, 20));
    spec.KeyFrameInterval = 64;
    plan->File = NimbalTest::MakeOggTheora(spec, &plan->Packets);
    const std::string started = Bench_StartEngineD3D9Ex();
    if (!started.empty()) {
        run.Error = started;
        return run;
    }
    Nimbal::GRAPH_LOAD_PARAM param;
    Nimbal::Graphics_Image_InitLoadParams(&param);
    param.Movie.RgbMode = 1;
    plan->Graph = Nimbal::Graphics_Image_CreateGraphFromMemory(&param, 0, -1, plan->File.data(),
                                                               int64_t(plan->File.size()), nullptr, 0, 0, 0, 0);
    Nimbal::GRAPH_DATA *graph = Nimbal::Graphics_Image_LookupGraph(plan->Graph, 0);
    if (graph == nullptr || graph->TexSet == nullptr ||
        (plan->Movie = Nimbal::Movie_GetHandleData(graph->TexSet->MovieHandle)) == nullptr) {
        run.Error = "the movie does not open as a graph";
        return run;
    }
    // Both sides are the same Theora decode, the engine's with its conversion and upload on
    // top: near parity, where a passing disturbance could decide best times. Rounds paired.
    run.Paired = true;
    run.Engine = [plan] { EnginePlay(*plan); };
    run.Reference = [plan] { ReferenceDecodeMovie(*plan); };
    run.Compare = [plan] { return Bench_CompareBytes("last picture's luma", plan->EngineOut, plan->ReferenceOut); };
    return run;
}

int ShaderModel300()
{
    return 300;
}

struct RendererPlan {
    int Width = 0, Height = 0;
    std::vector<NimbalTest::FakeMediaSample> Samples;
    Nimbal::N_CMovieRender *Renderer = nullptr;
    std::vector<uint8_t> Y, UV;
    std::vector<uint8_t> EngineOut, ReferenceOut;
    ~RendererPlan()
    {
        if (Renderer != nullptr)
            Renderer->Release();
        Nimbal::N_CMovieRender::ShaderModel = Nimbal::GetShaderModelVersion;
    }
};

BenchRun PrepareRenderer(const BenchScale &scale)
{
    BenchRun run;
    auto plan = std::make_shared<RendererPlan>();
    plan->Width = int(scale.Pick(640, 64));
    plan->Height = int(scale.Pick(480, 48));
    const size_t bytes = size_t(plan->Width) * size_t(plan->Height) * 2;
    for (int f = 0; f < 8; f++) {
        std::vector<uint8_t> data(bytes);
        for (size_t i = 0; i < bytes; i++)
            data[i] = uint8_t(i * 7 + size_t(f) * 31 + (i >> 9));
        plan->Samples.emplace_back(std::move(data));
    }
    Nimbal::N_CMovieRender::ShaderModel = ShaderModel300;
    plan->Renderer = new Nimbal::N_CMovieRender;
    plan->Renderer->AddRef();
    std::vector<uint8_t> block(sizeof(VIDEOINFOHEADER), 0);
    auto *header = reinterpret_cast<VIDEOINFOHEADER *>(block.data());
    header->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header->bmiHeader.biWidth = plan->Width;
    header->bmiHeader.biHeight = plan->Height;
    header->bmiHeader.biBitCount = 16;
    AM_MEDIA_TYPE type = {};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_YUY2;
    type.formattype = FORMAT_VideoInfo;
    type.cbFormat = ULONG(block.size());
    type.pbFormat = block.data();
    if (plan->Renderer->SetMediaType(&type) != S_OK || plan->Renderer->NoPlanes) {
        run.Error = "the renderer does not keep YUY2 planes";
        return run;
    }
    // The first sample also fills the XRGB frame once; the timed runs are the steady state.
    plan->Renderer->DoRenderSample(&plan->Samples[0]);
    plan->Y.resize(size_t(plan->Width) * size_t(plan->Height));
    plan->UV.resize(plan->Y.size());
    // Both sides run the same split, so the ratio sits near 1 by construction: rounds paired.
    run.Paired = true;
    run.Engine = [plan] {
        for (NimbalTest::FakeMediaSample &sample : plan->Samples)
            plan->Renderer->DoRenderSample(&sample);
        const Nimbal::N_CMovieRender *r = plan->Renderer;
        plan->EngineOut.assign(r->PlaneBuffer, r->PlaneBuffer + plan->Y.size() + plan->UV.size());
    };
    run.Reference = [plan] {
        for (NimbalTest::FakeMediaSample &sample : plan->Samples)
            Nimbal::YuvFrame_YUY2ToPlanes(sample.Data.data(), plan->Width, plan->Height, plan->Y.data(),
                                          plan->UV.data());
        plan->ReferenceOut = plan->Y;
        plan->ReferenceOut.insert(plan->ReferenceOut.end(), plan->UV.begin(), plan->UV.end());
    };
    run.Compare = [plan] { return Bench_CompareBytes("last frame's planes", plan->EngineOut, plan->ReferenceOut); };
    return run;
}

const BenchRow MovieRows[] = {
    {"movie-theora", 1.2, PrepareMovie},
    {"movie-yuy2", 1.1, PrepareRenderer},
};

}  // namespace

NM_BENCH_ROWS(MovieRows);

}  // namespace NimbalBench
