/*
 * Starts the engine on its Direct3D 11 backend and reads GPU textures and the presented screen
 * back to the CPU. Every read goes through StagingCopy, which copies one subresource into a
 * staging texture that can be mapped for reading. ReadTextureBlocks11 returns compressed blocks as
 * raw bytes, while ReadTexture11 turns four-byte texels into 0xAARRGGBB after resolving a
 * multisampled texture. PresentAndReadScreen11 puts a CapturingSwapChain in the engine's main
 * swap-chain slot for a single PresentScreen call, so the back buffer is read just before it is
 * shown, and then puts the real one back.
 */
#include "NmTestDirect3D11.h"

#include "NmGraphics.h"
#include "NmGraphicsD3D11.h"
#include "NmTestDirect3D9.h"
#include "Nimbal.h"

#include <cstring>

#include <dxgi.h>

using namespace Nimbal;

namespace NimbalTest {

// Returns 0 only when every step succeeds and the active backend is D3D11; any failure gives -1. A
// width of 0 or less skips SetScreenMode.
int StartEngineWithDirect3D11(int width, int height)
{
    PrepareEngineWindow(L"NimbalDirect3D11Test");
    if (SelectDirect3DVersion(3) != 0)
        return -1;
    if (width > 0 && SetScreenMode(width, height, 32, 0) < 0)
        return -1;
    if (InitializeEngine() != 0)
        return -1;
    return ActiveGraphicsBackend == GRAPHICS_BACKEND_D3D11 ? 0 : -1;
}

void StopEngineWithDirect3D11()
{
    ShutdownEngine();
}

namespace {

// One subresource copied into level `level` of a CPU-readable texture whose level 0 is
// width x height; null when that fails.
ID3D11Texture2D *StagingCopy(ID3D11Texture2D *source, UINT subresource, UINT width, UINT height, DXGI_FORMAT format,
                             UINT level = 0)
{
    // The texture gets level + 1 mip levels so that level `level` exists; its size is width x
    // height shifted right by `level`.
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = level + 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Texture2D *staging = nullptr;
    if (D3D11Dev_CreateTexture2D(&desc, nullptr, &staging) != S_OK)
        return nullptr;
    // A null source box copies the whole source subresource to the origin of the staging level, so
    // that subresource must fit inside the level.
    D3D11Ctx_CopySubresourceRegion(staging, level, 0, 0, 0, source, subresource, nullptr);
    return staging;
}

}  // namespace

// Returns the block rows of one level and slice packed end to end: each row is rowBytes long,
// without the mapped pitch. The result is empty for a null texture, an invalid device, or a failed
// copy or map. For example, a 10 x 6 level with 8-byte blocks gives 3 blocks x 8 = 24 bytes per
// row, over 2 rows.
std::vector<uint8_t> ReadTextureBlocks11(ID3D11Texture2D *texture, int mip, int slice, int blockBytes)
{
    std::vector<uint8_t> bytes;
    if (texture == nullptr || !D3D11Dev_IsValid())
        return bytes;
    D3D11_TEXTURE2D_DESC desc = {};
    D3D11Tex2D_GetDesc(texture, &desc);
    // Each level dimension is clamped to at least 1: width 64 at mip 7 shifts to 0 and becomes 1.
    const UINT w = desc.Width >> mip ? desc.Width >> mip : 1, h = desc.Height >> mip ? desc.Height >> mip : 1;
    const UINT rowBytes = (w + 3) / 4 * UINT(blockBytes), rows = (h + 3) / 4;
    // A block texture cannot be made of a level's size below 4 pixels (1 x 8, say): the level
    // goes to the same level of a staging texture of the source's size, which is whole blocks.
    ID3D11Texture2D *staging = StagingCopy(texture, D3D11CalcSubresource(UINT(mip), UINT(slice), desc.MipLevels),
                                           desc.Width, desc.Height, desc.Format, UINT(mip));
    if (staging == nullptr)
        return bytes;
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    // The staging texture has a single slice, so its subresource index equals the mip level. Rows
    // are stepped by RowPitch, which can be larger than rowBytes.
    if (D3D11Ctx_Map(staging, UINT(mip), D3D11_MAP_READ, 0, &mapped) == S_OK) {
        for (UINT y = 0; y < rows; y++) {
            const uint8_t *row = static_cast<const uint8_t *>(mapped.pData) + size_t(y) * mapped.RowPitch;
            bytes.insert(bytes.end(), row, row + rowBytes);
        }
        D3D11Ctx_UnmapAsync(staging, UINT(mip), 0);
    }
    D3D11_ReleaseTexture2D(staging);
    return bytes;
}

// Returns one level and slice as 0xAARRGGBB values, row by row. Each texel is read as four bytes:
// B8G8R8A8 and B8G8R8X8 swap red and blue, and any other format is taken in R, G, B, A order.
// `width` and `height` receive the level size even when the copy or map fails, but not on the
// early returns.
std::vector<uint32_t> ReadTexture11(ID3D11Texture2D *texture, int mip, int slice, int *width, int *height)
{
    std::vector<uint32_t> pixels;
    if (texture == nullptr || !D3D11Dev_IsValid())
        return pixels;
    D3D11_TEXTURE2D_DESC desc = {};
    D3D11Tex2D_GetDesc(texture, &desc);
    const bool bgra = desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM || desc.Format == DXGI_FORMAT_B8G8R8X8_UNORM;
    const UINT w = desc.Width >> mip ? desc.Width >> mip : 1, h = desc.Height >> mip ? desc.Height >> mip : 1;

    // A multisampled texture is resolved into a single-sample one of its size first.
    ID3D11Texture2D *source = texture, *resolved = nullptr;
    // D3D11CalcSubresource gives mip + slice x MipLevels.
    UINT subresource = D3D11CalcSubresource(UINT(mip), UINT(slice), desc.MipLevels);
    // The resolve target is a single-level, single-slice, single-sample copy of the description,
    // and the read then continues from its subresource 0.
    if (desc.SampleDesc.Count > 1) {
        D3D11_TEXTURE2D_DESC single = desc;
        single.MipLevels = single.ArraySize = 1;
        single.SampleDesc = {1, 0};
        single.Usage = D3D11_USAGE_DEFAULT;
        single.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        single.CPUAccessFlags = single.MiscFlags = 0;
        if (D3D11Dev_CreateTexture2D(&single, nullptr, &resolved) != S_OK)
            return pixels;
        D3D11Ctx_ResolveSubresource(resolved, 0, texture, subresource, desc.Format);
        source = resolved;
        subresource = 0;
    }
    // The staging texture is made at exactly the level's size w x h, with one level.
    if (ID3D11Texture2D *staging = StagingCopy(source, subresource, w, h, desc.Format)) {
        D3D11_MAPPED_SUBRESOURCE mapped = {};
        if (D3D11Ctx_Map(staging, 0, D3D11_MAP_READ, 0, &mapped) == S_OK) {
            pixels.resize(size_t(w) * h);
            for (UINT y = 0; y < h; y++) {
                const uint8_t *row = static_cast<const uint8_t *>(mapped.pData) + size_t(y) * mapped.RowPitch;
                for (UINT x = 0; x < w; x++) {
                    const uint8_t *p = row + x * 4;
                    // For example, BGRA bytes 10, 20, 30, 255 give r = 30 and b = 10, so the pixel
                    // is 0xFF1E140A.
                    const uint32_t r = bgra ? p[2] : p[0], b = bgra ? p[0] : p[2];
                    pixels[size_t(y) * w + x] = uint32_t(p[3]) << 24 | r << 16 | uint32_t(p[1]) << 8 | b;
                }
            }
            D3D11Ctx_UnmapAsync(staging, 0, 0);
        }
        D3D11_ReleaseTexture2D(staging);
    }
    if (resolved != nullptr)
        D3D11_ReleaseTexture2D(resolved);
    if (width != nullptr)
        *width = int(w);
    if (height != nullptr)
        *height = int(h);
    return pixels;
}

namespace {

// The main swap chain as the engine sees it during one present: every call goes to the real
// one, and Present first reads the back buffer it is about to show (a flip swap chain's back
// buffer holds an older frame once the present is done).
class CapturingSwapChain : public IDXGISwapChain
{
public:
    // The wrapper does not AddRef `real` and lives only on PresentAndReadScreen11's stack.
    explicit CapturingSwapChain(IDXGISwapChain *real) : real_(real) {}
    std::vector<uint32_t> Pixels;
    int Width = 0, Height = 0;

    // A query returns the real swap chain's interfaces, not the wrapper.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override { return real_->QueryInterface(iid, out); }
    // Both reference-count calls return fixed values and never delete, so engine code that
    // releases the slot's object cannot free this stack object or change the real one's count.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT size, const void *data) override
    {
        return real_->SetPrivateData(guid, size, data);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown *object) override
    {
        return real_->SetPrivateDataInterface(guid, object);
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT *size, void *data) override
    {
        return real_->GetPrivateData(guid, size, data);
    }
    HRESULT STDMETHODCALLTYPE GetParent(REFIID iid, void **parent) override { return real_->GetParent(iid, parent); }
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID iid, void **device) override { return real_->GetDevice(iid, device); }
    // Reads back buffer 0 before forwarding Present. If GetBuffer fails, Pixels stays as it was
    // and the present still goes ahead.
    HRESULT STDMETHODCALLTYPE Present(UINT interval, UINT flags) override
    {
        ID3D11Texture2D *back = nullptr;
        if (real_->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void **>(&back)) == S_OK) {
            Pixels = ReadTexture11(back, 0, 0, &Width, &Height);
            back->Release();
        }
        return real_->Present(interval, flags);
    }
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT index, REFIID iid, void **surface) override
    {
        return real_->GetBuffer(index, iid, surface);
    }
    HRESULT STDMETHODCALLTYPE SetFullscreenState(WINBOOL fullscreen, IDXGIOutput *output) override
    {
        return real_->SetFullscreenState(fullscreen, output);
    }
    HRESULT STDMETHODCALLTYPE GetFullscreenState(WINBOOL *fullscreen, IDXGIOutput **output) override
    {
        return real_->GetFullscreenState(fullscreen, output);
    }
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC *desc) override { return real_->GetDesc(desc); }
    HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format,
                                            UINT flags) override
    {
        return real_->ResizeBuffers(count, width, height, format, flags);
    }
    HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC *mode) override { return real_->ResizeTarget(mode); }
    HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput **output) override
    {
        return real_->GetContainingOutput(output);
    }
    HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS *statistics) override
    {
        return real_->GetFrameStatistics(statistics);
    }
    HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT *count) override { return real_->GetLastPresentCount(count); }

private:
    IDXGISwapChain *real_;
};

}  // namespace

// Engine code that reads D3D11OutputWindows[0].SwapChain during PresentScreen sees the wrapper,
// because `slot` is a reference to that field. Returns an empty vector when there is no swap chain
// or PresentScreen returns nonzero.
std::vector<uint32_t> PresentAndReadScreen11(int *width, int *height)
{
    IDXGISwapChain *&slot = D3D11OutputWindows[0].SwapChain;
    IDXGISwapChain *real = slot;
    if (real == nullptr)
        return {};
    CapturingSwapChain capture(real);
    slot = &capture;
    const int result = PresentScreen();
    // A rebuild during the present makes a swap chain of its own.
    if (slot == &capture)
        slot = real;
    if (result != 0)
        return {};
    // The top byte is cleared, so results compare as 0x00RRGGBB whatever the back buffer held in
    // its fourth byte.
    for (uint32_t &pixel : capture.Pixels)
        pixel &= 0xFFFFFF;
    if (width != nullptr)
        *width = capture.Width;
    if (height != nullptr)
        *height = capture.Height;
    return capture.Pixels;
}

}  // namespace NimbalTest
