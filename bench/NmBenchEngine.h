// The engine on its Direct3D 9Ex or Direct3D 11 renderer for the drawing rows, the sprite rows'
// sprites, the model rows' camera and meshes, and read-backs of what a render target holds.
#pragma once

#include "NmBench.h"
#include "Nimbal.h"
#include "NmGraphicsVertex2D.h"
#include "NmTestModels.h"

#include <d3d11.h>
#include <d3d9.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace NimbalBench {

// Starts the engine in a 640 x 480 window on Direct3D 9Ex (on Direct3D 11); "" when it runs
// there, else why not (whatever did start is taken down again).
std::string Bench_StartEngineD3D9Ex();
std::string Bench_StartEngineD3D11();
// Takes the engine down when it runs.
void Bench_StopEngine();
// The bytes of a render target, row after row without padding; empty when it cannot be read.
// Waits for the device to finish drawing into it. The unused byte of X8R8G8B8 reads as 255.
std::vector<uint8_t> Bench_ReadRenderTarget(IDirect3DDevice9 *device, IDirect3DSurface9 *surface);
// The same of the top level of a Direct3D 11 texture of 4-byte pixels, through a staging copy
// made on `device`; and of the Direct3D 11 renderer's render target 0.
std::vector<uint8_t> Bench_ReadTexture11(ID3D11Device *device, ID3D11DeviceContext *context, ID3D11Texture2D *texture);
std::vector<uint8_t> Bench_ReadTarget11();
// The filter rows' graphs on the running engine: `count` drawable 32-bit graphs of size x size,
// the first holding random bytes of `seed`; deleted with the record while the engine runs.
// Error says why they could not be made.
struct BenchFilterGraphs {
    std::vector<int> Handles;
    std::string Error;
    BenchFilterGraphs(int count, int size, uint32_t seed);
    ~BenchFilterGraphs();
    BenchFilterGraphs(const BenchFilterGraphs &) = delete;
    BenchFilterGraphs &operator=(const BenchFilterGraphs &) = delete;
};
// Mesh `index` of the model rows: a grid of 25 x 10 quads (500 triangles) at one of 40 places
// on an 8 x 5 layout.
NimbalTest::TestGeometry Bench_ModelMeshGrid(int index);
// The sprite rows' sprites on the running engine: one 32 x 32 graph of a ball with a soft rim
// (opaque inside, half transparent at the edge, clear outside) and where each copy goes, wholly
// inside the screen and the same on every run. The graph goes with the record.
constexpr int kBenchSprite = 32;
struct BenchSprites {
    int Graph = -1;
    std::vector<int> X, Y;
    std::vector<uint8_t> EngineOut, ReferenceOut;   // each side's frame as read back
    ~BenchSprites();
};
// The sprites as a hand-written renderer lays them out: six vertices of a textured quad each,
// their corners moved by offset, at depth z in the given colour.
void Bench_WriteSpriteQuads(const BenchSprites &sprites, float offset, float z, uint32_t color,
                            Nimbal::VERTEX_TEX_2D *v);
// Starts the engine with start, then makes count sprites: "" when they are ready, else why not.
std::string Bench_MakeSprites(std::string (*start)(), size_t count, BenchSprites *sprites);
// The drawing rows' timed part: the two frames of a plan that keeps each side's read-back in
// EngineOut and ReferenceOut, and the comparison of the two pictures.
template <typename Plan>
void Bench_SetFrameRuns(BenchRun &run, const std::shared_ptr<Plan> &plan, void (*engine)(Plan &),
                        void (*reference)(Plan &))
{
    run.Engine = [plan, engine] { engine(*plan); };
    run.Reference = [plan, reference] { reference(*plan); };
    run.Compare = [plan] {
        if (plan->EngineOut.empty())
            return std::string("the frame could not be read back");
        return Bench_CompareBytes("frame", plan->EngineOut, plan->ReferenceOut);
    };
}
// A sprite row's run: blend mode 1, one engine frame first (it binds the texture, the states
// and the shaders the hand-written frame draws with), then the two frames timed and compared.
template <typename Plan>
BenchRun Bench_SpriteRun(const std::shared_ptr<Plan> &plan, void (*engine)(Plan &), void (*reference)(Plan &))
{
    BenchRun run;
    Nimbal::SetBlendMode(1, 255);
    engine(*plan);
    Bench_SetFrameRuns(run, plan, engine, reference);
    return run;
}
// A model row's run: the plan's Meshes and Draws at the row's scale (40 meshes drawn 100 times
// in full), the engine started with start, the model camera set and the model made with make;
// one engine frame first (it makes what the hand-written frame draws with and leaves it
// bound), then the two frames timed and compared.
template <typename Plan>
BenchRun Bench_ModelRun(const BenchScale &scale, std::string (*start)(), std::string (*make)(Plan &),
                        void (*engine)(Plan &), void (*reference)(Plan &))
{
    BenchRun run;
    auto plan = std::make_shared<Plan>();
    plan->Meshes = int(scale.Pick(40, 4));
    plan->Draws = int(scale.Pick(100, 2));
    run.Error = start();
    if (!run.Error.empty())
        return run;
    NimbalTest::SetTestModelCamera(640, 480);
    run.Error = make(*plan);
    if (!run.Error.empty())
        return run;
    engine(*plan);
    Bench_SetFrameRuns(run, plan, engine, reference);
    return run;
}
// Registers a plain window class of the given name for a start-up row's bare reference program.
void Bench_RegisterBareWindowClass(const wchar_t *name);

}  // namespace NimbalBench
