/*
 * Starts and stops the engine for the benchmark rows on a chosen Direct3D renderer, and gives the
 * rows helpers they share: a grid mesh, read-backs of Direct3D 9 and 11 targets as tightly packed
 * bytes, a set of blank graphs whose first holds random pixels, and a bare window class.
 * Bench_StartEngineD3D9Ex and Bench_StartEngineD3D11 both go through StartEngine, which stops any
 * running engine first; each stops the engine again when it started on a renderer other than the
 * one asked for. Bench_StopEngine acts only while the engine runs, and forgets the held heap
 * blocks because the shut-down gave them back.
 */
#include "NmBenchEngine.h"
#include "NmBench.h"

#include "NmGraphics.h"
#include "NmGraphicsD3D11.h"
#include "NmGraphicsD3D11State.h"
#include "NmGraphicsD3D9.h"
#include "NmHandle.h"
#include "NmSystem.h"
#include "NmWindow.h"
#include "Nimbal.h"

#include <cstring>
#include <random>

namespace NimbalBench {

namespace {

// The engine in a 640 x 480 window on the renderer SelectDirect3DVersion chooses with version.
std::string StartEngine(int version)
{
    using namespace Nimbal;
    // Stopping first means every start begins from a shut-down engine, whatever renderer ran
    // before.
    Bench_StopEngine();
    ChangeWindowMode(1);
    SetRunWhenInactive(1);
    // The benchmark runs beside the test programs; none may count as a second copy of another.
    SetAllowDoubleStart(1);
    SetMainWindowTitleW(L"NmBench");
    // The class name outlives a shut-down; each start registers its own.
    WindowState.ClassName[0] = 0;
    // Only version 3 allows Direct3D 11; each setting returns nonzero on failure, and the first
    // failing one ends the start before the engine is initialized.
    if (SetAllowDirect3D11(version == 3 ? 1 : 0) != 0 || SelectDirect3DVersion(version) != 0 ||
        EnableHardwareDrawing(1) != 0)
        return "the renderer could not be chosen";
    if (InitializeEngine() != 0)
        return "the engine did not start";
    return "";
}

}  // namespace

std::string Bench_StartEngineD3D9Ex()
{
    using namespace Nimbal;
    const std::string started = StartEngine(2);
    if (!started.empty())
        return started;
    // The engine can start on a backend other than the one asked for; without this check a row
    // would time the wrong renderer, and the stop leaves no engine running after the failure.
    if (ActiveGraphicsBackend != GRAPHICS_BACKEND_D3D9 || D3D9Objects.DeviceEx == nullptr) {
        Bench_StopEngine();
        return "the engine started without a Direct3D 9Ex device";
    }
    return "";
}

std::string Bench_StartEngineD3D11()
{
    using namespace Nimbal;
    const std::string started = StartEngine(3);
    if (!started.empty())
        return started;
    if (ActiveGraphicsBackend != GRAPHICS_BACKEND_D3D11) {
        Bench_StopEngine();
        return "the engine started without a Direct3D 11 device";
    }
    return "";
}

// 26 x 11 vertices spanning 0.8 by 0.9 units, eight meshes to a row by index: index 10 gives left
// -3.6 + 0.9 * 2 = -1.8 and bottom -2.5 + 1.0 * 1 = -1.5. The 250 quads make 500 triangles, 1500
// indices.
NimbalTest::TestGeometry Bench_ModelMeshGrid(int index)
{
    NimbalTest::TestGeometry g;
    const float left = -3.6f + 0.9f * float(index % 8), bottom = -2.5f + 1.0f * float(index / 8);
    for (int y = 0; y <= 10; y++)
        for (int x = 0; x <= 25; x++) {
            NimbalTest::TestVertex vertex = {};
            vertex.Position[0] = left + 0.8f * float(x) / 25;
            vertex.Position[1] = bottom + 0.9f * float(y) / 10;
            vertex.Normal[2] = -1;
            g.Vertices.push_back(vertex);
        }
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 25; x++) {
            // a is the quad's lower-left vertex, a + 26 the one above, a + 27 above-right and a +
            // 1 to the right; the largest index is 285, well within 16 bits.
            const uint16_t a = uint16_t(y * 26 + x);
            const uint16_t quad[6] = {a, uint16_t(a + 26), uint16_t(a + 27), a, uint16_t(a + 27), uint16_t(a + 1)};
            g.Indices.insert(g.Indices.end(), quad, quad + 6);
        }
    return g;
}

std::vector<uint8_t> Bench_ReadTexture11(ID3D11Device *device, ID3D11DeviceContext *context, ID3D11Texture2D *texture)
{
    std::vector<uint8_t> bytes;
    if (device == nullptr || context == nullptr || texture == nullptr)
        return bytes;
    D3D11_TEXTURE2D_DESC desc = {};
    texture->GetDesc(&desc);
    // The staging copy keeps only the top level of the first slice, unsampled, so that the CPU can
    // map and read it.
    desc.MipLevels = desc.ArraySize = 1;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ID3D11Texture2D *staging = nullptr;
    if (device->CreateTexture2D(&desc, nullptr, &staging) != S_OK)
        return bytes;
    context->CopySubresourceRegion(staging, 0, 0, 0, 0, texture, 0, nullptr);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    if (context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped) == S_OK) {
        // Four bytes a pixel are assumed; RowPitch may be wider than a row, so each row is copied
        // on its own to pack them tightly. A failed creation or map returns an empty vector.
        const size_t row = size_t(desc.Width) * 4;
        bytes.resize(row * desc.Height);
        for (UINT y = 0; y < desc.Height; y++)
            std::memcpy(&bytes[row * y], static_cast<const uint8_t *>(mapped.pData) + size_t(mapped.RowPitch) * y,
                        row);
        context->Unmap(staging, 0);
    }
    staging->Release();
    return bytes;
}

std::vector<uint8_t> Bench_ReadTarget11()
{
    return Bench_ReadTexture11(Nimbal::D3D11DeviceObjects.Device, Nimbal::D3D11DeviceObjects.Context,
                               Nimbal::D3D11State.RenderTargetTextures[0]);
}

BenchFilterGraphs::BenchFilterGraphs(int count, int size, uint32_t seed)
{
    Nimbal::GRAPH_CREATE_PARAM param;
    Nimbal::Graphics_Image_InitCreateParamsDrawable(&param, 32, 1);
    for (int i = 0; i < count; i++) {
        const int graph = Nimbal::Graphics_Image_CreateBlankGraph(&param, size, size, 0, 0, 0, 0, 0);
        // On a failed graph the constructor stops with Error set; the graphs made so far stay in
        // Handles, for the destructor to delete.
        if (graph < 0) {
            Error = "the graphs could not be made";
            return;
        }
        Handles.push_back(graph);
    }
    Nimbal::BASEIMG image = {};
    if (Handles.empty() || Nimbal::AllocBaseImageA8R8G8B8(size, size, &image) != 0) {
        Error = "the source image could not be made";
        return;
    }
    std::mt19937 random(seed);
    // Only the first graph is filled, from a seeded generator, so the same seed always gives the
    // same source pixels.
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size * 4; x++)
            (static_cast<uint8_t *>(image.Pixels) + int64_t(y) * image.Pitch)[x] = uint8_t(random());
    const RECT whole = {0, 0, size, size};
    Nimbal::Graphics_Image_BlitSourceToGraph(&whole, 0, 0, Handles[0], &image, nullptr, 0, 0, 0, 0);
    Nimbal::FreeBaseImage(&image);
}

BenchFilterGraphs::~BenchFilterGraphs()
{
    // A shut-down engine took its handles with it, so deleting them then is skipped.
    if (!Nimbal::EngineInitialized)
        return;
    for (const int graph : Handles)
        Nimbal::Handle_Delete(graph, 0, 0);
}

void Bench_StopEngine()
{
    if (Nimbal::EngineInitialized) {
        Nimbal::ShutdownEngine();
        Bench_ForgetHeldBlocks();
    }
}

std::vector<uint8_t> Bench_ReadRenderTarget(IDirect3DDevice9 *device, IDirect3DSurface9 *surface)
{
    std::vector<uint8_t> bytes;
    D3DSURFACE_DESC desc = {};
    if (device == nullptr || surface == nullptr || surface->GetDesc(&desc) != D3D_OK)
        return bytes;
    // The two 16-bit formats take 2 bytes a pixel; every other format is read as 4.
    const UINT pixelBytes = desc.Format == D3DFMT_R5G6B5 || desc.Format == D3DFMT_X1R5G5B5 ? 2 : 4;
    IDirect3DSurface9 *copy = nullptr;
    if (device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                            nullptr) != D3D_OK)
        return bytes;
    D3DLOCKED_RECT locked = {};
    // The render target lives on the device; GetRenderTargetData copies it into the system-memory
    // surface, which alone can be locked for reading.
    if (device->GetRenderTargetData(surface, copy) == D3D_OK &&
        copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
        const size_t row = size_t(desc.Width) * pixelBytes;
        bytes.resize(row * desc.Height);
        for (UINT y = 0; y < desc.Height; y++)
            std::memcpy(&bytes[row * y], static_cast<const uint8_t *>(locked.pBits) + size_t(locked.Pitch) * y, row);
        copy->UnlockRect();
        // The unused byte of an X8R8G8B8 pixel is no part of the picture: make it alike.
        if (desc.Format == D3DFMT_X8R8G8B8)
            for (size_t i = 3; i < bytes.size(); i += 4)
                bytes[i] = 0xFF;
    }
    copy->Release();
    return bytes;
}

void Bench_RegisterBareWindowClass(const wchar_t *name)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = name;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    RegisterClassW(&windowClass);
}

}  // namespace NimbalBench
