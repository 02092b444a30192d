// The recording Direct3D 11 device's method tables. The interfaces are seen as C method tables
// here, so that every method starts as one do-nothing function and the recorded ones replace it.
#define CINTERFACE
#define COBJMACROS
#include <d3d11.h>

#include "NmRecordingD3D11Device.h"

namespace NimbalTest {

namespace {

uint64_t P(const void *pointer)
{
    return uint64_t(reinterpret_cast<uintptr_t>(pointer));
}

long Record(const char *name, uint64_t a, uint64_t b, uint64_t c)
{
    return RecordingD3D11Device::Current != nullptr ? RecordingD3D11Device::Current->Record(name, a, b, c) : 0;
}

// Every method returns 0 and leaves its outputs alone; x64 calls let a function that takes
// nothing stand for any method.
HRESULT STDMETHODCALLTYPE DoNothing()
{
    return S_OK;
}

int liveObjects = 0;

// A made object: any interface, all methods do nothing but AddRef and Release.
struct FAKE_OBJECT
{
    void **Vtbl;
    LONG References;
};

ULONG STDMETHODCALLTYPE ObjectAddRef(FAKE_OBJECT *object)
{
    return ULONG(++object->References);
}

ULONG STDMETHODCALLTYPE ObjectRelease(FAKE_OBJECT *object)
{
    const LONG left = --object->References;
    if (left == 0) {
        liveObjects--;
        delete object;
    }
    return ULONG(left);
}

void **ObjectVtbl()
{
    static void *table[64];
    if (table[0] == nullptr) {
        for (void *&entry : table)
            entry = reinterpret_cast<void *>(&DoNothing);
        table[1] = reinterpret_cast<void *>(&ObjectAddRef);
        table[2] = reinterpret_cast<void *>(&ObjectRelease);
    }
    return table;
}

// A creation: the result the test set, and an object on success.
HRESULT Create(const char *name, void **out)
{
    const HRESULT result = HRESULT(Record(name, 0, 0, 0));
    if (out != nullptr && result >= 0) {
        *out = new FAKE_OBJECT{ObjectVtbl(), 1};
        liveObjects++;
    }
    return result;
}

HRESULT STDMETHODCALLTYPE CreateBuffer(ID3D11Device *, const D3D11_BUFFER_DESC *, const D3D11_SUBRESOURCE_DATA *,
                                       ID3D11Buffer **out)
{
    return Create("CreateBuffer", reinterpret_cast<void **>(out));
}

HRESULT STDMETHODCALLTYPE CreateTexture2D(ID3D11Device *, const D3D11_TEXTURE2D_DESC *,
                                          const D3D11_SUBRESOURCE_DATA *, ID3D11Texture2D **out)
{
    return Create("CreateTexture2D", reinterpret_cast<void **>(out));
}

HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Device *, ID3D11Resource *,
                                                   const D3D11_SHADER_RESOURCE_VIEW_DESC *,
                                                   ID3D11ShaderResourceView **out)
{
    return Create("CreateShaderResourceView", reinterpret_cast<void **>(out));
}

HRESULT STDMETHODCALLTYPE CreateInputLayout(ID3D11Device *, const D3D11_INPUT_ELEMENT_DESC *, UINT, const void *,
                                            SIZE_T, ID3D11InputLayout **out)
{
    return Create("CreateInputLayout", reinterpret_cast<void **>(out));
}

HRESULT STDMETHODCALLTYPE CreateVertexShader(ID3D11Device *, const void *, SIZE_T, ID3D11ClassLinkage *,
                                             ID3D11VertexShader **out)
{
    return Create("CreateVertexShader", reinterpret_cast<void **>(out));
}

HRESULT STDMETHODCALLTYPE CreateGeometryShader(ID3D11Device *, const void *, SIZE_T, ID3D11ClassLinkage *,
                                               ID3D11GeometryShader **out)
{
    return Create("CreateGeometryShader", reinterpret_cast<void **>(out));
}

HRESULT STDMETHODCALLTYPE CreatePixelShader(ID3D11Device *, const void *, SIZE_T, ID3D11ClassLinkage *,
                                            ID3D11PixelShader **out)
{
    return Create("CreatePixelShader", reinterpret_cast<void **>(out));
}

HRESULT STDMETHODCALLTYPE CheckFormatSupport(ID3D11Device *, DXGI_FORMAT format, UINT *support)
{
    *support = 0;
    RecordingD3D11Device *d = RecordingD3D11Device::Current;
    const HRESULT result = HRESULT(Record("CheckFormatSupport", format, 0, 0));
    if (d == nullptr || d->FormatSupport.count(format) == 0)
        return E_FAIL;
    *support = d->FormatSupport[format];
    return result;
}

HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(ID3D11Device *, DXGI_FORMAT format, UINT count, UINT *levels)
{
    *levels = 0;
    RecordingD3D11Device *d = RecordingD3D11Device::Current;
    const HRESULT result = HRESULT(Record("CheckMultisampleQualityLevels", format, count, 0));
    if (d != nullptr && d->QualityLevels.count({format, count}))
        *levels = d->QualityLevels[{format, count}];
    return result;
}

void STDMETHODCALLTYPE VSSetConstantBuffers(ID3D11DeviceContext *, UINT start, UINT count, ID3D11Buffer *const *buffers)
{
    Record("VSSetConstantBuffers", start, count, P(buffers[0]));
}

void STDMETHODCALLTYPE PSSetConstantBuffers(ID3D11DeviceContext *, UINT start, UINT count, ID3D11Buffer *const *buffers)
{
    Record("PSSetConstantBuffers", start, count, P(buffers[0]));
}

void STDMETHODCALLTYPE UpdateSubresource(ID3D11DeviceContext *, ID3D11Resource *resource, UINT subresource,
                                         const D3D11_BOX *, const void *data, UINT, UINT)
{
    Record("UpdateSubresource", P(resource), subresource, P(data));
}

void STDMETHODCALLTYPE ClearRenderTargetView(ID3D11DeviceContext *, ID3D11RenderTargetView *view, const FLOAT *color)
{
    Record("ClearRenderTargetView", P(view), P(color), 0);
}

template <typename Vtbl>
Vtbl *Table()
{
    static void *table[sizeof(Vtbl) / sizeof(void *)];
    for (void *&entry : table)
        entry = reinterpret_cast<void *>(&DoNothing);
    return reinterpret_cast<Vtbl *>(table);
}

}  // namespace

void *RecordingD3D11_Device()
{
    static ID3D11DeviceVtbl *vtbl = [] {
        ID3D11DeviceVtbl *t = Table<ID3D11DeviceVtbl>();
        t->CreateBuffer = CreateBuffer;
        t->CreateTexture2D = CreateTexture2D;
        t->CreateShaderResourceView = CreateShaderResourceView;
        t->CreateInputLayout = CreateInputLayout;
        t->CreateVertexShader = CreateVertexShader;
        t->CreateGeometryShader = CreateGeometryShader;
        t->CreatePixelShader = CreatePixelShader;
        t->CheckFormatSupport = CheckFormatSupport;
        t->CheckMultisampleQualityLevels = CheckMultisampleQualityLevels;
        return t;
    }();
    static ID3D11Device device = {vtbl};
    return &device;
}

void *RecordingD3D11_Context()
{
    static ID3D11DeviceContextVtbl *vtbl = [] {
        ID3D11DeviceContextVtbl *t = Table<ID3D11DeviceContextVtbl>();
        t->VSSetConstantBuffers = VSSetConstantBuffers;
        t->PSSetConstantBuffers = PSSetConstantBuffers;
        t->UpdateSubresource = UpdateSubresource;
        t->ClearRenderTargetView = ClearRenderTargetView;
        return t;
    }();
    static ID3D11DeviceContext context = {vtbl};
    return &context;
}

int RecordingD3D11_LiveObjects()
{
    return liveObjects;
}

}  // namespace NimbalTest
