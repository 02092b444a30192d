// Row "mask-draw": one DrawImage of a 512 x 512 graph through the mask screen (every mask byte
// 0, so the whole draw comes through) against the same draw without the mask, on the
// Direct3D 9Ex renderer. Both end with a read-back of the screen's surface, so the copy into
// the mask screen and the composite back are timed with the draw, and the pictures must agree.
#include "NmBench.h"
#include "NmBenchEngine.h"

#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmHandle.h"
#include "NmMask.h"
#include "NmSystem.h"
#include "Nimbal.h"

#include <png.h>

#include <cstring>
#include <memory>

namespace NimbalBench {

namespace {

struct MaskPlan {
    int Graph = -1;
    Bytes EngineOut, ReferenceOut;
    ~MaskPlan()
    {
        if (!Nimbal::EngineInitialized)
            return;
        Nimbal::DestroyMaskScreen();
        Nimbal::MaskScreenState.UseRequested = 1;
        if (Graph >= 0)
            Nimbal::Handle_Delete(Graph, 0, 0);
    }
};

// Opaque pixels that differ across the picture.
Bytes PicturePng(int side)
{
    Bytes rgba(size_t(side) * size_t(side) * 4);
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            uint8_t *p = &rgba[(size_t(y) * size_t(side) + size_t(x)) * 4];
            p[0] = uint8_t(x * 255 / side);
            p[1] = uint8_t(y * 255 / side);
            p[2] = uint8_t((x ^ y) & 0xFF);
            p[3] = 255;
        }
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(side);
    image.height = png_uint_32(side);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
        return {};
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr))
        return {};
    out.resize(size);
    return out;
}

// The draw and the read-back of what the screen's surface holds afterwards.
void Frame(const MaskPlan &plan, Bytes *out)
{
    Nimbal::ClearDrawTarget(nullptr);
    Nimbal::DrawImage(0, 0, plan.Graph, 0);
    Nimbal::FlushPendingDraws();
    Nimbal::Graphics_D3D9_Scene_End();
    IDirect3DSurface9 *screen = Nimbal::D3D9SubBackBufferSurface != nullptr ? Nimbal::D3D9SubBackBufferSurface
                                                                             : Nimbal::D3D9BackBufferSurface;
    *out = Bench_ReadRenderTarget(Nimbal::D3D9Objects.Device, screen);
}

BenchRun PrepareMaskDraw(const BenchScale &scale)
{
    BenchRun run;
    const std::string started = Bench_StartEngineD3D9Ex();
    if (!started.empty()) {
        run.Error = started;
        return run;
    }
    auto plan = std::make_shared<MaskPlan>();
    const int side = int(scale.Pick(512, 64));
    const Bytes png = PicturePng(side);
    if (png.empty() || Nimbal::CreateDivGraphFromFileImage(png.data(), int64_t(png.size()), 1, 1, 1, side, side,
                                                           &plan->Graph, 0, 0, nullptr, 0) != 0) {
        run.Error = "the picture could not be made";
        return run;
    }
    Nimbal::SetBlendMode(0, 255);
    // The mask screen as a program would have made it, every byte letting drawing through.
    int width = 0, height = 0;
    Nimbal::QueryImageSize(-2, &width, &height);
    Nimbal::MASK_SCREEN_STATE &m = Nimbal::MaskScreenState;
    if (Nimbal::Mask_SetupScreen(1, width, height) != 0) {
        run.Error = "the mask screen could not be made";
        return run;
    }
    m.Created = 1;
    std::memset(m.MaskBuffer, 0, size_t(m.MaskPitch) * size_t(m.MaskHeight));
    Nimbal::EnableMaskScreen(0);
    run.Engine = [plan] {
        Nimbal::EnableMaskScreen(1);
        Frame(*plan, &plan->EngineOut);
        Nimbal::EnableMaskScreen(0);
    };
    run.Reference = [plan] { Frame(*plan, &plan->ReferenceOut); };
    run.Compare = [plan] {
        if (plan->EngineOut.empty())
            return std::string("the frame could not be read back");
        return Bench_CompareBytes("frame", plan->EngineOut, plan->ReferenceOut);
    };
    return run;
}

const BenchRow MaskRows[] = {
    {"mask-draw", 2.0, PrepareMaskDraw},
};

}  // namespace

NM_BENCH_ROWS(MaskRows);

}  // namespace NimbalBench
