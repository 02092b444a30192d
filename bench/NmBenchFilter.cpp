// Row "gauss-cpu": the CPU Gaussian blur's two passes (pixel width 32, parameter 1600) over a
// 1024 x 1024 A8R8G8B8 image of random bytes, against the tap formula written as a plain loop
// that clamps the index of every tap and channel; both write their own work and output images.
// Row "gauss-gpu": the same blur from a 1024 x 1024 drawable graph into another through the
// Direct3D 9Ex filter passes, ending with a read-back of the result, against the CPU path
// (shader path off) on the same graphs; the outputs agree within 3 levels a channel.
#include "NmBench.h"
#include "NmBenchEngine.h"

#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmHandle.h"
#include "NmImageFilter.h"
#include "NmSystem.h"
#include "Nimbal.h"

#include <cstdlib>
#include <memory>
#include <random>

namespace NimbalBench {

namespace {

struct GaussPlan {
    Nimbal::BASEIMG Source = {}, EngineWork = {}, EngineOut = {}, ReferenceWork = {}, ReferenceOut = {};
    int Weights[16] = {};
    int Taps = 0;
    ~GaussPlan()
    {
        for (Nimbal::BASEIMG *image : {&Source, &EngineWork, &EngineOut, &ReferenceWork, &ReferenceOut})
            Nimbal::FreeBaseImage(image);
    }
};

uint8_t *Row(Nimbal::BASEIMG &image, int y)
{
    return static_cast<uint8_t *>(image.Pixels) + int64_t(y) * image.Pitch;
}

// One pass of the tap formula; across: along rows, else along columns.
void ReferencePass(Nimbal::BASEIMG &from, Nimbal::BASEIMG &to, const int *weights, int taps, bool across)
{
    const int width = from.Width, height = from.Height, length = across ? width : height;
    for (int y = 0; y < height; y++) {
        uint8_t *out = Row(to, y);
        for (int x = 0; x < width; x++) {
            const int at = across ? x : y;
            for (int c = 0; c < 4; c++) {
                auto tap = [&](int i) {
                    i = i < 0 ? 0 : i >= length ? length - 1 : i;
                    return int(across ? Row(from, y)[4 * i + c] : Row(from, i)[4 * x + c]);
                };
                int sum = 0;
                for (int l = 1; l < taps; l++)
                    sum += weights[l] * (tap(at - 2 * l + 1) + tap(at - 2 * l) + tap(at + 2 * l - 1) + tap(at + 2 * l));
                out[4 * x + c] = uint8_t((weights[0] * tap(at) + (sum >> 1)) >> 16);
            }
        }
    }
}

BenchRun PrepareGauss(const BenchScale &scale)
{
    auto plan = std::make_shared<GaussPlan>();
    BenchRun run;
    const int size = int(scale.Pick(1024, 48));
    for (Nimbal::BASEIMG *image : {&plan->Source, &plan->EngineWork, &plan->EngineOut, &plan->ReferenceWork,
                                   &plan->ReferenceOut}) {
        if (Nimbal::AllocBaseImageA8R8G8B8(size, size, image) != 0) {
            run.Error = "no memory for the images";
            return run;
        }
    }
    std::mt19937 random(1600);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size * 4; x++)
            Row(plan->Source, y)[x] = uint8_t(random());
    const int kernel = Nimbal::ImageFilter_GaussKernelSize(32);
    Nimbal::ImageFilter_UpdateGaussWeights(kernel, 1600 / 100.0f);
    plan->Taps = kernel / 2;
    for (int l = 0; l < plan->Taps; l++)
        plan->Weights[l] = int(Nimbal::GaussWeightTable[l] * 65536.0f);

    run.Engine = [plan] {
        Nimbal::ImageFilter_GaussBlurImages(&plan->Source, &plan->EngineWork, &plan->EngineOut, plan->Weights,
                                            plan->Taps);
    };
    run.Reference = [plan] {
        ReferencePass(plan->Source, plan->ReferenceWork, plan->Weights, plan->Taps, true);
        ReferencePass(plan->ReferenceWork, plan->ReferenceOut, plan->Weights, plan->Taps, false);
    };
    run.Compare = [plan, size] {
        for (int y = 0; y < size; y++) {
            const std::string row = Bench_CompareBytes("blurred row", Row(plan->EngineOut, y), size_t(size) * 4,
                                                       Row(plan->ReferenceOut, y), size_t(size) * 4);
            if (!row.empty())
                return "row " + std::to_string(y) + ": " + row;
        }
        return std::string();
    };
    return run;
}

struct GpuPlan {
    explicit GpuPlan(int size) : Graphs(3, size, 1600) {}
    BenchFilterGraphs Graphs;   // the source and the two destinations
    std::vector<uint8_t> EngineOut, ReferenceOut;
};

// The blur into dest with the shader path on or off, and what dest holds afterwards.
void BlurAndRead(int source, int dest, int shaders, std::vector<uint8_t> *out)
{
    const int held = Nimbal::ProgrammableShaderUse;
    Nimbal::ProgrammableShaderUse = shaders;
    Nimbal::ApplyImageFilterTo(source, dest, Nimbal::NM_IMAGEFILTER_GAUSS, 32, 1600);
    Nimbal::ProgrammableShaderUse = held;
    Nimbal::FlushPendingDraws();
    Nimbal::Graphics_D3D9_Scene_End();
    const Nimbal::GRAPH_DATA *graph = Nimbal::Graphics_Image_LookupGraph(dest, 0);
    *out = Bench_ReadRenderTarget(Nimbal::D3D9Objects.Device,
                                  Nimbal::Graphics_D3D9_PieceObjects(&graph->TexSet->Pieces[0])->Surfaces[0]);
}

BenchRun PrepareGaussGpu(const BenchScale &scale)
{
    BenchRun run;
    const std::string started = Bench_StartEngineD3D9Ex();
    if (!started.empty()) {
        run.Error = started;
        return run;
    }
    if (!Nimbal::ProgrammableShaderUse) {
        run.Error = "the device runs no shaders";
        return run;
    }
    auto plan = std::make_shared<GpuPlan>(int(scale.Pick(1024, 64)));
    if (!plan->Graphs.Error.empty()) {
        run.Error = plan->Graphs.Error;
        return run;
    }
    const std::vector<int> &graphs = plan->Graphs.Handles;
    run.Engine = [plan, graphs] { BlurAndRead(graphs[0], graphs[1], 1, &plan->EngineOut); };
    run.Reference = [plan, graphs] { BlurAndRead(graphs[0], graphs[2], 0, &plan->ReferenceOut); };
    run.Compare = [plan] {
        if (plan->EngineOut.empty() || plan->EngineOut.size() != plan->ReferenceOut.size())
            return std::string("the blurred graphs could not be read back");
        for (size_t i = 0; i < plan->EngineOut.size(); i++)
            if (std::abs(int(plan->EngineOut[i]) - int(plan->ReferenceOut[i])) > 3)
                return "byte " + std::to_string(i) + ": " + std::to_string(plan->EngineOut[i]) + " against " +
                       std::to_string(plan->ReferenceOut[i]);
        return std::string();
    };
    return run;
}

const BenchRow FilterRows[] = {
    {"gauss-cpu", 0.5, PrepareGauss},
    {"gauss-gpu", 1.0, PrepareGaussGpu},
};

}  // namespace

NM_BENCH_ROWS(FilterRows);

}  // namespace NimbalBench
