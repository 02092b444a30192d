// Row "sprites-d3d11": one frame of textured 32 x 32 sprites drawn with DrawImage on Direct3D 11
// against the same quads written by hand into one mapped dynamic vertex buffer and drawn with
// one Draw, with the texture, states and shaders the engine left bound. Both frames end with a
// staging read-back of the render target, so the device's own work is timed too and the two
// pictures can be compared.
#include "NmBench.h"
#include "NmBenchEngine.h"

#include "NmGraphics.h"
#include "NmGraphicsD3D11.h"
#include "NmGraphicsD3D11State.h"
#include "NmGraphicsVertex2D.h"
#include "NmHandle.h"
#include "NmSystem.h"
#include "Nimbal.h"

#include <d3d11.h>

#include <cstring>
#include <memory>

namespace NimbalBench {

namespace {

constexpr int kSprite11 = kBenchSprite;

struct SpritePlan11 : BenchSprites {
    ID3D11Buffer *Vertices = nullptr;
    ~SpritePlan11()
    {
        if (Vertices != nullptr && Nimbal::EngineInitialized)
            Vertices->Release();
    }
};

ID3D11Device *Device()
{
    return Nimbal::D3D11DeviceObjects.Device;
}

ID3D11DeviceContext *Context()
{
    return Nimbal::D3D11DeviceObjects.Context;
}


void SpriteEngineFrame11(SpritePlan11 &plan)
{
    Nimbal::ClearDrawTarget(nullptr);
    for (size_t i = 0; i < plan.X.size(); i++)
        Nimbal::DrawImage(plan.X[i], plan.Y[i], plan.Graph, 1);
    Nimbal::FlushPendingDraws();
    plan.EngineOut = Bench_ReadTarget11();
}

// What a hand-written renderer does per frame: the quads written into the mapped buffer, one
// call to draw them. The engine's own vertex buffer and topology are put back afterwards, as its
// state cache expects them.
void SpriteReferenceFrame11(SpritePlan11 &plan)
{
    using namespace Nimbal;
    ID3D11DeviceContext *context = Context();
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    const float clear[4] = {float(s.BackgroundRed) / 255.0f, float(s.BackgroundGreen) / 255.0f,
                            float(s.BackgroundBlue) / 255.0f, 0.0f};
    context->ClearRenderTargetView(D3D11State.RenderTargetViews[0], clear);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    if (context->Map(plan.Vertices, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) != S_OK) {
        plan.ReferenceOut.clear();
        return;
    }
    Bench_WriteSpriteQuads(plan, 0.0f, GraphicsDrawState.DrawDepth2D, D3D11VertexBatch.PackedColor,
                           static_cast<VERTEX_TEX_2D *>(mapped.pData));
    context->Unmap(plan.Vertices, 0);
    const UINT stride = sizeof(VERTEX_TEX_2D), offset = 0;
    context->IASetVertexBuffers(0, 1, &plan.Vertices, &stride, &offset);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->Draw(UINT(plan.X.size() * 6), 0);
    plan.ReferenceOut = Bench_ReadTarget11();
    const UINT cachedStride = D3D11State.VertexStride;
    context->IASetVertexBuffers(0, 1, &D3D11State.VertexBuffer, &cachedStride, &offset);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY(D3D11State.Topology));
}

BenchRun PrepareSprites11(const BenchScale &scale)
{
    BenchRun run;
    auto plan = std::make_shared<SpritePlan11>();
    const size_t count = scale.Pick(10000, 200);
    run.Error = Bench_MakeSprites(Bench_StartEngineD3D11, count, plan.get());
    if (!run.Error.empty())
        return run;
    D3D11_BUFFER_DESC desc = {};
    desc.ByteWidth = UINT(count * 6 * sizeof(Nimbal::VERTEX_TEX_2D));
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    if (Device()->CreateBuffer(&desc, nullptr, &plan->Vertices) != S_OK) {
        run.Error = "the hand-written frame's vertex buffer could not be made";
        return run;
    }
    return Bench_SpriteRun<SpritePlan11>(plan, SpriteEngineFrame11, SpriteReferenceFrame11);
}

const BenchRow SpritesD3D11Rows[] = {
    {"sprites-d3d11", 1.25, PrepareSprites11},
};

}  // namespace

NM_BENCH_ROWS(SpritesD3D11Rows);

}  // namespace NimbalBench
