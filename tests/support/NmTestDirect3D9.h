// The Direct3D 9 renderer under test: the engine started in a window with the renderer on
// it, read-backs of what the device holds, and a Direct3D object whose answers a test can
// change.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <vector>

namespace NimbalTest {

// The window settings of an engine start in a test: windowed, running while inactive, a title
// of its own (name and process id, so programs run side by side) and a window class made anew.
void PrepareEngineWindow(const wchar_t *name);
// Starts the engine in a 640 x 480 window (9Ex unless useEx is 0) and the Direct3D 9 renderer
// on it as the active renderer; 0 or -1.
int StartEngineWithDirect3D9(int useEx = 1);
// The halves, so that one engine run can see several renderer starts: the engine alone; the
// renderer on it (useEx 0 or 1 chooses the device while the engine runs, -1 keeps the choice).
int StartEngineForDirect3D9(int useEx = 1);
int StartDirect3D9(int useEx = -1);
// Deletes every graph, empties the staging pools and ends the renderer.
void StopDirect3D9();
void StopEngineWithDirect3D9();

// The pixels of a surface the device renders to, 0xAARRGGBB row by row (32-bit formats).
std::vector<uint32_t> ReadRenderTarget(IDirect3DSurface9 *surface);
// What the screen shows: PresentScreen, then the back buffer it presented (the windowed swap
// chain copies, so the back buffer keeps the frame), 0x00RRGGBB row by row; empty when the
// present failed.
std::vector<uint32_t> PresentAndReadScreen();
// Device states for drawing without depth, blending, culling or lighting: stage 0 passes the
// given argument (D3DTA_TEXTURE with the texture, D3DTA_DIFFUSE), stage 1 ends.
void SetUnlitDrawStates(IDirect3DBaseTexture9 *texture, DWORD argument);
// The pixels of a level of a texture the CPU cannot lock (a default-pool texture of 9Ex, a
// block-compressed one): the level, made the texture's largest, drawn 1:1 into a render target
// of its size (width x height), point-sampled, and read back.
std::vector<uint32_t> ReadTextureByDrawing(IDirect3DBaseTexture9 *texture, int width, int height, int level = 0);
// The pixels of a level of a texture the CPU can lock (managed or system memory).
std::vector<uint32_t> ReadTextureLevel(IDirect3DTexture9 *texture, int level, int *width, int *height);

// A Direct3D 9Ex object whose methods go to a real object (or fail with D3DERR_NOTAVAILABLE
// without one); a test overrides the answers it wants to change. Released like any COM object.
class Direct3D9Forwarder : public IDirect3D9Ex
{
public:
    explicit Direct3D9Forwarder(IDirect3D9Ex *real);   // takes over the reference
    virtual ~Direct3D9Forwarder();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void *init) override;
    UINT STDMETHODCALLTYPE GetAdapterCount() override;
    HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9 *id) override;
    UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
    HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode,
                                               D3DDISPLAYMODE *out) override;
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT back,
                                              WINBOOL windowed) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                                D3DRESOURCETYPE resource, D3DFORMAT format) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format,
                                                         WINBOOL windowed, D3DMULTISAMPLE_TYPE multiSample,
                                                         DWORD *levels) override;
    HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                                     D3DFORMAT target, D3DFORMAT depth) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT from,
                                                          D3DFORMAT to) override;
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9 *caps) override;
    HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT adapter) override;
    HRESULT STDMETHODCALLTYPE CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                                           D3DPRESENT_PARAMETERS *parameters, IDirect3DDevice9 **device) override;
    UINT STDMETHODCALLTYPE GetAdapterModeCountEx(UINT adapter, const D3DDISPLAYMODEFILTER *filter) override;
    HRESULT STDMETHODCALLTYPE EnumAdapterModesEx(UINT adapter, const D3DDISPLAYMODEFILTER *filter, UINT mode,
                                                 D3DDISPLAYMODEEX *out) override;
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayModeEx(UINT adapter, D3DDISPLAYMODEEX *mode,
                                                      D3DDISPLAYROTATION *rotation) override;
    HRESULT STDMETHODCALLTYPE CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                                             D3DPRESENT_PARAMETERS *parameters, D3DDISPLAYMODEEX *mode,
                                             IDirect3DDevice9Ex **device) override;
    HRESULT STDMETHODCALLTYPE GetAdapterLUID(UINT adapter, LUID *luid) override;

protected:
    IDirect3D9Ex *real_;

private:
    LONG references_ = 1;
};

}  // namespace NimbalTest
