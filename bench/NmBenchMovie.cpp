// Row "movie-theora": a 640 x 480, 300-frame Ogg Theora movie made here, opened from memory as
// a graph on the Direct3D 9Ex device and played from its first frame to its last, every frame
// advanced and refreshed into the graph (decoded on the movie's thread, converted to XRGB and
// sent to the texture), against libtheora decoding the same packets alone. Both must end on
// the same last picture.
#include "NmBench.h"
#include "NmBenchEngine.h"

#include "NmGraphics.h"
#include "NmHandle.h"
#include "NmMovie.h"
#include "NmTestCodecs.h"
#include "NmUseCLibOggTheora.h"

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

void ReferenceDecode(MoviePlan &plan)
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
    plan->Graph = Nimbal::Graphics_Image_CreateGraphFromMemory(&param, 0, -1, plan->File.data(),
                                                               int64_t(plan->File.size()), nullptr, 0, 0, 0, 0);
    Nimbal::GRAPH_DATA *graph = Nimbal::Graphics_Image_LookupGraph(plan->Graph, 0);
    if (graph == nullptr || graph->TexSet == nullptr ||
        (plan->Movie = Nimbal::Movie_GetHandleData(graph->TexSet->MovieHandle)) == nullptr) {
        run.Error = "the movie does not open as a graph";
        return run;
    }
    run.Engine = [plan] { EnginePlay(*plan); };
    run.Reference = [plan] { ReferenceDecode(*plan); };
    run.Compare = [plan] { return Bench_CompareBytes("last picture's luma", plan->EngineOut, plan->ReferenceOut); };
    return run;
}

const BenchRow Rows[] = {
    {"movie-theora", 1.2, PrepareMovie},
};

}  // namespace

NM_BENCH_ROWS(Rows);

}  // namespace NimbalBench
