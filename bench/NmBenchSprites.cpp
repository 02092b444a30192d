// Row "sprites": one frame of textured 32 x 32 sprites drawn with DrawImage against the same
// sprites written by hand into one DrawPrimitiveUP triangle list on the same device, with the
// texture and states the engine left bound. Both frames end with a read-back of the render
// target, so the device's own work is timed too and the two pictures can be compared.
#include "NmBench.h"
#include "NmBenchEngine.h"

#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmHandle.h"
#include "NmSystem.h"
#include "Nimbal.h"

#include <png.h>

#include <memory>

namespace NimbalBench {

namespace {

constexpr int kSprite = kBenchSprite;

struct SpritePlan : BenchSprites {
    std::vector<Nimbal::VERTEX_TEX_2D> Vertices;
};

IDirect3DSurface9 *Target()
{
    return Nimbal::D3D9State.RenderTargets[0];
}

void EngineFrame(SpritePlan &plan)
{
    Nimbal::ClearDrawTarget(nullptr);
    for (size_t i = 0; i < plan.X.size(); i++)
        Nimbal::DrawImage(plan.X[i], plan.Y[i], plan.Graph, 1);
    Nimbal::FlushPendingDraws();
    Nimbal::Graphics_D3D9_Scene_End();
    plan.EngineOut = Bench_ReadRenderTarget(Nimbal::D3D9Objects.Device, Target());
}

// What a hand-written renderer does per frame: the quads written out, one call to draw them.
void ReferenceFrame(SpritePlan &plan)
{
    using namespace Nimbal;
    IDirect3DDevice9 *device = D3D9Objects.Device;
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    device->Clear(0, nullptr, D3DCLEAR_TARGET,
                  D3DCOLOR_XRGB(s.BackgroundRed, s.BackgroundGreen, s.BackgroundBlue), 1.0f, 0);
    device->BeginScene();
    // The -0.5 shift lines texel centres up with pixel centres under Direct3D 9's rules; depth and
    // colour are read from the engine's own state.
    Bench_WriteSpriteQuads(plan, -0.5f, GraphicsDrawState.DrawDepth2D, D3D9Batch.DrawColor, plan.Vertices.data());
    // Two triangles per sprite: 10000 sprites give 20000 triangles from 60000 vertices.
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(plan.X.size() * 2), plan.Vertices.data(),
                            sizeof(VERTEX_TEX_2D));
    device->EndScene();
    plan.ReferenceOut = Bench_ReadRenderTarget(device, Target());
}

BenchRun PrepareSprites(const BenchScale &scale)
{
    BenchRun run;
    auto plan = std::make_shared<SpritePlan>();
    const size_t count = scale.Pick(10000, 200);
    run.Error = Bench_MakeSprites(Bench_StartEngineD3D9Ex, count, plan.get());
    if (!run.Error.empty())
        return run;
    // Sized once here so the reference frame allocates nothing while timed.
    plan->Vertices.resize(count * 6);
    return Bench_SpriteRun<SpritePlan>(plan, EngineFrame, ReferenceFrame);
}

const BenchRow SpritesRows[] = {
    {"sprites", 1.25, PrepareSprites},
};

}  // namespace

namespace {

// The ball, as a PNG file's bytes; empty when it cannot be written.
Bytes SpritePng()
{
    Bytes rgba(size_t(kSprite) * kSprite * 4, 0);
    for (int y = 0; y < kSprite; y++)
        for (int x = 0; x < kSprite; x++) {
            // dx and dy are twice the offset of the pixel's centre from the image's centre, so r >
            // 30 * 30 leaves out pixels more than 15 pixels out, and the ball is a disc 30 pixels
            // across.
            const int dx = 2 * x + 1 - kSprite, dy = 2 * y + 1 - kSprite, r = dx * dx + dy * dy;
            if (r > 30 * 30)
                continue;
            uint8_t *p = &rgba[(size_t(y) * kSprite + x) * 4];
            p[0] = uint8_t(60 + 6 * x);
            p[1] = uint8_t(230 - 5 * y);
            // Blue is 250 within 10 pixels of the centre (r < 400) and 90 outside it.
            p[2] = uint8_t(r < 400 ? 250 : 90);
            // Pixels between 13 and 15 pixels from the centre get alpha 128, so the rim blends and
            // the sprite's transparency is exercised.
            p[3] = uint8_t(r > 26 * 26 ? 128 : 255);
        }
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = kSprite;
    image.height = kSprite;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer, libpng's call only reports the size the file needs; the second call
    // writes into a buffer of that size, and the resize keeps the bytes actually written.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
        return {};
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr))
        return {};
    out.resize(size);
    return out;
}

}  // namespace

BenchSprites::~BenchSprites()
{
    // A Graph below zero means no sprite was made, and the handle is only deleted while the engine
    // still runs.
    if (Graph >= 0 && Nimbal::EngineInitialized)
        Nimbal::Handle_Delete(Graph, 0, 0);
}

void Bench_WriteSpriteQuads(const BenchSprites &sprites, float offset, float z, uint32_t color,
                            Nimbal::VERTEX_TEX_2D *v)
{
    // v moves six vertices per sprite, so the caller must give room for six times the sprite
    // count.
    for (size_t i = 0; i < sprites.X.size(); i++, v += 6) {
        const float left = float(sprites.X[i]) + offset, top = float(sprites.Y[i]) + offset;
        const float right = left + float(kSprite), bottom = top + float(kSprite);
        // Each vertex is x, y, z, rhw 1, colour, u, v; u and v span 0 to 1, which covers exactly
        // the sprite because its texture has been checked to be the sprite's own size.
        v[0] = {left, top, z, 1.0f, color, 0.0f, 0.0f};
        v[1] = {right, top, z, 1.0f, color, 1.0f, 0.0f};
        v[2] = {left, bottom, z, 1.0f, color, 0.0f, 1.0f};
        v[3] = {right, bottom, z, 1.0f, color, 1.0f, 1.0f};
        // The second triangle repeats the bottom-left and top-right corners, so each quad is two
        // triangles of a plain list with no index buffer.
        v[4] = v[2];
        v[5] = v[1];
    }
}

std::string Bench_MakeSprites(std::string (*start)(), size_t count, BenchSprites *sprites)
{
    const std::string started = start();
    if (!started.empty())
        return started;
    const Bytes png = SpritePng();
    if (png.empty() || Nimbal::CreateDivGraphFromFileImage(png.data(), int64_t(png.size()), 1, 1, 1, kSprite, kSprite,
                                                           &sprites->Graph, 0, 0, nullptr, 0) != 0)
        return "the sprite could not be made";
    int width = 0, height = 0, textureWidth = 0, textureHeight = 0;
    Nimbal::QueryImageSize(-2, &width, &height);
    Nimbal::QueryImageTextureSize(sprites->Graph, &textureWidth, &textureHeight);
    // Other texture sizes would make the 0 to 1 texture coordinates sample padding or a stretched
    // image, so the two pictures could not match.
    if (textureWidth != kSprite || textureHeight != kSprite)
        return "the sprite's texture is not its own size";
    // A fixed seed gives the same positions on every run; each coordinate falls in [0, size -
    // kSprite), so the sprite lies wholly on the screen.
    uint32_t seed = 12345;
    for (size_t i = 0; i < count; i++) {
        seed = seed * 1103515245u + 12345u;
        sprites->X.push_back(int((seed >> 8) % uint32_t(width - kSprite)));
        seed = seed * 1103515245u + 12345u;
        sprites->Y.push_back(int((seed >> 8) % uint32_t(height - kSprite)));
    }
    return "";
}

NM_BENCH_ROWS(SpritesRows);

}  // namespace NimbalBench
