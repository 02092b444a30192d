// Row "gauss-d3d11": the Gaussian blur (pixel width 32, parameter 1600) from a 1024 x 1024
// drawable graph into another through ApplyImageFilterTo on Direct3D 11, against its two
// passes issued by hand: the back end's blur routine called for the pass across into a work
// graph and for the pass down into the destination, with the weights the front end makes.
// Both end with a staging read-back of their destination, so the device's work is timed too;
// the two outputs are equal. Both sides send the same two device passes, so the ratio sits at
// 1 and what the row can show is the front end's own cost (its checks, clipping, pass plan and
// work graph): a tenth of two passes over a million pixels is far more than that cost, and more
// than the spread of the median of paired rounds, whose device times on a busy machine vary by
// a few hundredths from round to round.
#include "NmBench.h"
#include "NmBenchEngine.h"

#include "NmGraphics.h"
#include "NmGraphicsD3D11.h"
#include "NmGraphicsD3D11Filter.h"
#include "NmGraphicsD3D11State.h"
#include "NmHandle.h"
#include "NmImageFilter.h"
#include "Nimbal.h"

#include <memory>
#include <vector>

namespace NimbalBench {

namespace {

constexpr int kPixelWidth = 32, kParam = 1600;

struct GaussPlan11 {
    explicit GaussPlan11(int size) : Size(size), Graphs(4, size, kParam) {}
    int Size;
    BenchFilterGraphs Graphs;   // the source, the hand passes' work graph, the two destinations
    std::vector<uint8_t> EngineOut, ReferenceOut;
    int Source() const { return Graphs.Handles[0]; }
    int Work() const { return Graphs.Handles[1]; }
    int EngineDest() const { return Graphs.Handles[2]; }
    int ReferenceDest() const { return Graphs.Handles[3]; }
};

std::vector<uint8_t> ReadGraph11(int graph)
{
    Nimbal::FlushPendingDraws();
    const Nimbal::GRAPH_DATA *data = Nimbal::Graphics_Image_LookupGraph(graph, 0);
    if (data == nullptr)
        return {};
    const auto *record = static_cast<const Nimbal::GRAPH_TEXTURE_D3D11 *>(data->TexSet->Pieces[0].Texture);
    return Bench_ReadTexture11(Nimbal::D3D11DeviceObjects.Device, Nimbal::D3D11DeviceObjects.Context,
                               record->Texture);
}

void EngineBlur11(GaussPlan11 &plan)
{
    Nimbal::ApplyImageFilterTo(plan.Source(), plan.EngineDest(), Nimbal::NM_IMAGEFILTER_GAUSS, kPixelWidth, kParam);
    plan.EngineOut = ReadGraph11(plan.EngineDest());
}

void HandBlur11(GaussPlan11 &plan)
{
    using namespace Nimbal;
    const float param = float(kParam) / 100.0f;
    const int kernel = ImageFilter_GaussKernelSize(kPixelWidth);
    ImageFilter_UpdateGaussWeights(kernel, param);
    IMGFILTER_RUN run = {};
    run.BlendBilinear = 1;
    run.Kind = NM_IMAGEFILTER_GAUSS;
    run.BlendHandle = -1;
    run.SrcX2 = run.SrcY2 = plan.Size;
    run.DownScale = 1;
    run.PassCount = 2;
    run.UseWorkTarget = 1;
    const int passes[2][2] = {{plan.Source(), plan.Work()}, {plan.Work(), plan.ReferenceDest()}};
    for (run.PassIndex = 0; run.PassIndex < 2; run.PassIndex++) {
        run.SrcHandle = passes[run.PassIndex][0];
        run.DestHandle = passes[run.PassIndex][1];
        ImageFilter_Backend_Gauss_D3D11(&run, kernel, param, GaussWeightTable);
    }
    plan.ReferenceOut = ReadGraph11(plan.ReferenceDest());
}

BenchRun PrepareGauss11(const BenchScale &scale)
{
    BenchRun run;
    const std::string started = Bench_StartEngineD3D11();
    if (!started.empty()) {
        run.Error = started;
        return run;
    }
    auto plan = std::make_shared<GaussPlan11>(int(scale.Pick(1024, 64)));
    if (!plan->Graphs.Error.empty()) {
        run.Error = plan->Graphs.Error;
        return run;
    }
    run.Engine = [plan] { EngineBlur11(*plan); };
    run.Reference = [plan] { HandBlur11(*plan); };
    run.Compare = [plan] { return Bench_CompareBytes("the blurred graph", plan->EngineOut, plan->ReferenceOut); };
    run.Paired = true;
    return run;
}

const BenchRow GaussD3D11Rows[] = {
    {"gauss-d3d11", 1.1, PrepareGauss11},
};

}  // namespace

NM_BENCH_ROWS(GaussD3D11Rows);

}  // namespace NimbalBench
