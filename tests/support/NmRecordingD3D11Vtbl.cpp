// The recording Direct3D 11 device's method tables. The interfaces are seen as C method tables
// here, so that every method starts as one do-nothing function and the recorded ones replace it.
#define CINTERFACE
#define COBJMACROS
#include <d3d11.h>

#include "NmRecordingD3D11Device.h"

#include <cstring>
#include <vector>

namespace NimbalTest {

namespace {

// Pointers are logged as numbers so they fit the same uint64_t fields as counts and compare with a
// test's own pointers cast the same way.
uint64_t P(const void *pointer)
{
    return uint64_t(reinterpret_cast<uintptr_t>(pointer));
}

// Forwards to the live device's log and its set result; with no device alive, the call is dropped
// and answers 0.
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

// Counts objects made by Create and not yet released to 0. It is a file-wide count that the
// device's constructor does not reset, so tests compare it before and after.
int liveObjects = 0;

// A made object: any interface, all methods do nothing but AddRef, Release and the GetDesc
// of views and 2D textures, which hand back the description it was made with. Buffers and
// textures hold memory that Map hands out.
struct FAKE_OBJECT
{
    // The first member, so a pointer to the object works as the interface pointer whose method
    // table it names.
    void **Vtbl;
    // Starts at 1 for the creator's reference.
    LONG References;
    // Raw bytes of the creation description; DescSize stays 0 for objects made without one, and
    // GetDesc then copies nothing.
    uint8_t Desc[128];
    size_t DescSize;
    // Level 0 of a 2D texture or a buffer's bytes; empty for other objects.
    std::vector<uint8_t> Memory;
    // Non-zero only for 2D textures, which is how UpdateSubresource tells a texture from a buffer;
    // a buffer maps with pitch 0.
    UINT RowPitch;
};

ULONG STDMETHODCALLTYPE ObjectAddRef(FAKE_OBJECT *object)
{
    return ULONG(++object->References);
}

// Called with the object as the interface pointer. A fresh object at 1 that is AddRef'd once needs
// two Releases before it is deleted and leaves the live count.
ULONG STDMETHODCALLTYPE ObjectRelease(FAKE_OBJECT *object)
{
    const LONG left = --object->References;
    if (left == 0) {
        liveObjects--;
        delete object;
    }
    return ULONG(left);
}

void STDMETHODCALLTYPE ObjectGetDesc(FAKE_OBJECT *object, void *desc)
{
    // Exactly DescSize bytes are written, so the caller's struct must be the kind the object was
    // made with.
    std::memcpy(desc, object->Desc, object->DescSize);
}

// Method slots: GetDesc of a view (ID3D11View) and of a buffer or 2D texture (ID3D11Resource).
constexpr int kViewGetDesc = 8, kResourceGetDesc = 10;

void **ObjectVtbl()
{
    // One table serves every made object whatever its interface, so only the shared slots below
    // are filled: AddRef, Release and the two GetDesc positions.
    static void *table[64];
    // Filled on the first call only; slot 0 becomes non-null, so later calls return the same
    // table.
    if (table[0] == nullptr) {
        // QueryInterface in slot 0 stays DoNothing, so it reports success without writing its
        // output.
        for (void *&entry : table)
            entry = reinterpret_cast<void *>(&DoNothing);
        table[1] = reinterpret_cast<void *>(&ObjectAddRef);
        table[2] = reinterpret_cast<void *>(&ObjectRelease);
        table[kViewGetDesc] = reinterpret_cast<void *>(&ObjectGetDesc);
        table[kResourceGetDesc] = reinterpret_cast<void *>(&ObjectGetDesc);
    }
    return table;
}

// A creation: the result the test set, and an object on success that keeps its description.
HRESULT Create(const char *name, void **out, const void *desc = nullptr, size_t descSize = 0, uint64_t a = 0)
{
    // The test's result for this method decides success; the unset default of 0 succeeds.
    const HRESULT result = HRESULT(Record(name, a, 0, 0));
    // Any non-negative code counts as success, so S_FALSE still yields an object; a failure leaves
    // out untouched.
    if (out != nullptr && result >= 0) {
        // New objects share the one method table and hold one reference, which the receiver
        // releases.
        auto *object = new FAKE_OBJECT{ObjectVtbl(), 1, {}, 0, {}, 0};
        // desc is null for creations that keep no description.
        if (desc != nullptr) {
            std::memcpy(object->Desc, desc, descSize);
            object->DescSize = descSize;
        }
        *out = object;
        // Counted only when an object is handed out, matching the decrement when its references
        // reach 0.
        liveObjects++;
    }
    return result;
}

HRESULT STDMETHODCALLTYPE CreateBuffer(ID3D11Device *, const D3D11_BUFFER_DESC *desc, const D3D11_SUBRESOURCE_DATA *,
                                       ID3D11Buffer **out)
{
    // The buffer's description is kept for GetDesc; initial data passed at creation is not copied.
    const HRESULT result = Create("CreateBuffer", reinterpret_cast<void **>(out), desc, sizeof *desc);
    if (result >= 0 && out != nullptr)
        reinterpret_cast<FAKE_OBJECT *>(*out)->Memory.resize(desc->ByteWidth);
    return result;
}

HRESULT STDMETHODCALLTYPE CreateTexture2D(ID3D11Device *, const D3D11_TEXTURE2D_DESC *desc,
                                          const D3D11_SUBRESOURCE_DATA *, ID3D11Texture2D **out)
{
    // Usage goes in the first logged argument, so a test can check which usage each texture was
    // made with.
    const HRESULT result = Create("CreateTexture2D", reinterpret_cast<void **>(out), desc, sizeof *desc, desc->Usage);
    if (result >= 0 && out != nullptr) {
        // Room for level 0 at four bytes a texel: what a staging read maps.
        auto *object = reinterpret_cast<FAKE_OBJECT *>(*out);
        // A 16 by 8 texture gets RowPitch 64 and 512 bytes.
        object->RowPitch = desc->Width * 4;
        object->Memory.resize(size_t(object->RowPitch) * desc->Height);
    }
    return result;
}

HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Device *, ID3D11Resource *,
                                                 const D3D11_RENDER_TARGET_VIEW_DESC *desc,
                                                 ID3D11RenderTargetView **out)
{
    // A view made with a null description keeps none, so its GetDesc copies nothing.
    return Create("CreateRenderTargetView", reinterpret_cast<void **>(out), desc, desc != nullptr ? sizeof *desc : 0);
}

HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Device *, ID3D11Resource *,
                                                 const D3D11_DEPTH_STENCIL_VIEW_DESC *desc,
                                                 ID3D11DepthStencilView **out)
{
    return Create("CreateDepthStencilView", reinterpret_cast<void **>(out), desc, desc != nullptr ? sizeof *desc : 0);
}

HRESULT STDMETHODCALLTYPE CreateBlendState(ID3D11Device *, const D3D11_BLEND_DESC *, ID3D11BlendState **out)
{
    return Create("CreateBlendState", reinterpret_cast<void **>(out));
}

HRESULT STDMETHODCALLTYPE CreateDepthStencilState(ID3D11Device *, const D3D11_DEPTH_STENCIL_DESC *,
                                                  ID3D11DepthStencilState **out)
{
    return Create("CreateDepthStencilState", reinterpret_cast<void **>(out));
}

HRESULT STDMETHODCALLTYPE CreateRasterizerState(ID3D11Device *, const D3D11_RASTERIZER_DESC *,
                                                ID3D11RasterizerState **out)
{
    return Create("CreateRasterizerState", reinterpret_cast<void **>(out));
}

HRESULT STDMETHODCALLTYPE CreateSamplerState(ID3D11Device *, const D3D11_SAMPLER_DESC *desc,
                                             ID3D11SamplerState **out)
{
    // Only MaxAnisotropy is logged, in the first argument; the sampler keeps no description.
    return Create("CreateSamplerState", reinterpret_cast<void **>(out), nullptr, 0, desc->MaxAnisotropy);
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
    // Logged even when the format is then refused.
    const HRESULT result = HRESULT(Record("CheckFormatSupport", format, 0, 0));
    // A format missing from FormatSupport fails with E_FAIL whatever result the test set; a named
    // one gets its bits and the set result.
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
    // Only the first buffer of the range is logged, with the start slot and count.
    Record("VSSetConstantBuffers", start, count, P(buffers[0]));
}

void STDMETHODCALLTYPE PSSetConstantBuffers(ID3D11DeviceContext *, UINT start, UINT count, ID3D11Buffer *const *buffers)
{
    Record("PSSetConstantBuffers", start, count, P(buffers[0]));
}

void STDMETHODCALLTYPE UpdateSubresource(ID3D11DeviceContext *, ID3D11Resource *resource, UINT subresource,
                                         const D3D11_BOX *box, const void *data, UINT, UINT)
{
    // Logged for every resource; the byte copy below is for buffers alone.
    Record("UpdateSubresource", P(resource), subresource, P(data));
    // A buffer keeps the bytes, so that a test can read what was uploaded.
    auto *object = reinterpret_cast<FAKE_OBJECT *>(resource);
    // Textures (non-zero RowPitch), zero-size buffers and null data keep nothing.
    if (object->RowPitch != 0 || object->Memory.empty() || data == nullptr)
        return;
    // The box's left and right are byte offsets into the buffer. A box of 16 to 32 writes 16 bytes
    // at offset 16; no box writes the whole buffer.
    const size_t left = box != nullptr ? box->left : 0;
    const size_t right = box != nullptr ? box->right : object->Memory.size();
    // A box that is empty or runs past the end writes nothing.
    if (left < right && right <= object->Memory.size())
        std::memcpy(object->Memory.data() + left, data, right - left);
}

void STDMETHODCALLTYPE ClearRenderTargetView(ID3D11DeviceContext *, ID3D11RenderTargetView *view, const FLOAT *color)
{
    Record("ClearRenderTargetView", P(view), P(color), 0);
}

HRESULT STDMETHODCALLTYPE Map(ID3D11DeviceContext *, ID3D11Resource *resource, UINT subresource, D3D11_MAP type, UINT,
                              D3D11_MAPPED_SUBRESOURCE *mapped)
{
    const HRESULT result = HRESULT(Record("Map", P(resource), subresource, type));
    *mapped = {};
    if (result >= 0) {
        auto *object = reinterpret_cast<FAKE_OBJECT *>(resource);
        // Writes through this pointer stay in the object, where RecordingD3D11_BufferBytes reads
        // them.
        mapped->pData = object->Memory.data();
        mapped->RowPitch = object->RowPitch;
    }
    return result;
}

void STDMETHODCALLTYPE Unmap(ID3D11DeviceContext *, ID3D11Resource *resource, UINT subresource)
{
    Record("Unmap", P(resource), subresource, 0);
}

void STDMETHODCALLTYPE Draw(ID3D11DeviceContext *, UINT count, UINT start)
{
    Record("Draw", count, start, 0);
}

void STDMETHODCALLTYPE DrawIndexed(ID3D11DeviceContext *, UINT count, UINT start, INT base)
{
    // Sign-extended, so a base of -1 logs as all ones and reads back as -1 through int64_t.
    Record("DrawIndexed", count, start, uint64_t(int64_t(base)));
}

void STDMETHODCALLTYPE PSSetSamplers(ID3D11DeviceContext *, UINT start, UINT count, ID3D11SamplerState *const *samplers)
{
    // As with the constant buffers, only the first sampler is logged.
    Record("PSSetSamplers", start, count, P(samplers[0]));
}

void STDMETHODCALLTYPE PSSetShaderResources(ID3D11DeviceContext *, UINT start, UINT count,
                                            ID3D11ShaderResourceView *const *views)
{
    Record("PSSetShaderResources", start, count, P(views[0]));
}

void STDMETHODCALLTYPE RSSetState(ID3D11DeviceContext *, ID3D11RasterizerState *state)
{
    Record("RSSetState", P(state), 0, 0);
}

// The first viewport's width and height, in whole pixels.
void STDMETHODCALLTYPE RSSetViewports(ID3D11DeviceContext *, UINT count, const D3D11_VIEWPORT *viewports)
{
    // The casts truncate the floats: a 639.5-wide viewport logs 639.
    Record("RSSetViewports", count, uint64_t(viewports[0].Width), uint64_t(viewports[0].Height));
}

void STDMETHODCALLTYPE OMSetBlendState(ID3D11DeviceContext *, ID3D11BlendState *state, const FLOAT *, UINT)
{
    Record("OMSetBlendState", P(state), 0, 0);
}

void STDMETHODCALLTYPE OMSetDepthStencilState(ID3D11DeviceContext *, ID3D11DepthStencilState *state, UINT)
{
    Record("OMSetDepthStencilState", P(state), 0, 0);
}

void STDMETHODCALLTYPE OMSetRenderTargets(ID3D11DeviceContext *, UINT count, ID3D11RenderTargetView *const *views,
                                          ID3D11DepthStencilView *depth)
{
    // A null view array logs 0 as its first view.
    Record("OMSetRenderTargets", count, views != nullptr ? P(views[0]) : 0, P(depth));
}

void STDMETHODCALLTYPE IASetPrimitiveTopology(ID3D11DeviceContext *, D3D11_PRIMITIVE_TOPOLOGY topology)
{
    Record("IASetPrimitiveTopology", topology, 0, 0);
}

void STDMETHODCALLTYPE IASetVertexBuffers(ID3D11DeviceContext *, UINT start, UINT, ID3D11Buffer *const *buffers,
                                          const UINT *strides, const UINT *)
{
    // Logs the start slot, the first buffer and its stride; the count and offsets are not kept.
    Record("IASetVertexBuffers", start, P(buffers[0]), strides[0]);
}

void STDMETHODCALLTYPE IASetIndexBuffer(ID3D11DeviceContext *, ID3D11Buffer *buffer, DXGI_FORMAT format, UINT offset)
{
    Record("IASetIndexBuffer", P(buffer), uint64_t(format), offset);
}

void STDMETHODCALLTYPE IASetInputLayout(ID3D11DeviceContext *, ID3D11InputLayout *layout)
{
    Record("IASetInputLayout", P(layout), 0, 0);
}

void STDMETHODCALLTYPE GSSetShader(ID3D11DeviceContext *, ID3D11GeometryShader *shader, ID3D11ClassInstance *const *,
                                   UINT)
{
    Record("GSSetShader", P(shader), 0, 0);
}

void STDMETHODCALLTYPE VSSetShader(ID3D11DeviceContext *, ID3D11VertexShader *shader, ID3D11ClassInstance *const *,
                                   UINT)
{
    Record("VSSetShader", P(shader), 0, 0);
}

void STDMETHODCALLTYPE PSSetShader(ID3D11DeviceContext *, ID3D11PixelShader *shader, ID3D11ClassInstance *const *,
                                   UINT)
{
    Record("PSSetShader", P(shader), 0, 0);
}

void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11DeviceContext *, ID3D11Resource *destination, UINT, UINT, UINT,
                                             UINT, ID3D11Resource *source, UINT sourceSubresource, const D3D11_BOX *)
{
    // Only the destination, source and source subresource are logged; the offsets and box are
    // dropped.
    Record("CopySubresourceRegion", P(destination), P(source), sourceSubresource);
}

void STDMETHODCALLTYPE CopyResource(ID3D11DeviceContext *, ID3D11Resource *destination, ID3D11Resource *source)
{
    Record("CopyResource", P(destination), P(source), 0);
}

void STDMETHODCALLTYPE ResolveSubresource(ID3D11DeviceContext *, ID3D11Resource *destination, UINT,
                                          ID3D11Resource *source, UINT sourceSubresource, DXGI_FORMAT)
{
    Record("ResolveSubresource", P(destination), P(source), sourceSubresource);
}

template <typename Vtbl>
Vtbl *Table()
{
    // As many pointer slots as the C method table struct has members.
    static void *table[sizeof(Vtbl) / sizeof(void *)];
    // Every slot starts as DoNothing; the callers then overwrite just the methods they record.
    for (void *&entry : table)
        entry = reinterpret_cast<void *>(&DoNothing);
    return reinterpret_cast<Vtbl *>(table);
}

}  // namespace

void *RecordingD3D11_Device()
{
    // Built once by the static initializer, so the table is filled on the first call only.
    static ID3D11DeviceVtbl *vtbl = [] {
        ID3D11DeviceVtbl *t = Table<ID3D11DeviceVtbl>();
        t->CreateBuffer = CreateBuffer;
        t->CreateTexture2D = CreateTexture2D;
        t->CreateShaderResourceView = CreateShaderResourceView;
        t->CreateInputLayout = CreateInputLayout;
        t->CreateVertexShader = CreateVertexShader;
        t->CreateGeometryShader = CreateGeometryShader;
        t->CreatePixelShader = CreatePixelShader;
        t->CreateRenderTargetView = CreateRenderTargetView;
        t->CreateDepthStencilView = CreateDepthStencilView;
        t->CreateBlendState = CreateBlendState;
        t->CreateDepthStencilState = CreateDepthStencilState;
        t->CreateRasterizerState = CreateRasterizerState;
        t->CreateSamplerState = CreateSamplerState;
        t->CheckFormatSupport = CheckFormatSupport;
        t->CheckMultisampleQualityLevels = CheckMultisampleQualityLevels;
        return t;
    }();
    // The C form of the interface holds only its table pointer. The same device object is returned
    // each time, and its AddRef and Release are DoNothing, so it is never freed.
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
        t->Map = Map;
        t->Unmap = Unmap;
        t->Draw = Draw;
        t->DrawIndexed = DrawIndexed;
        t->PSSetSamplers = PSSetSamplers;
        t->PSSetShaderResources = PSSetShaderResources;
        t->RSSetState = RSSetState;
        t->RSSetViewports = RSSetViewports;
        t->OMSetBlendState = OMSetBlendState;
        t->OMSetDepthStencilState = OMSetDepthStencilState;
        t->OMSetRenderTargets = OMSetRenderTargets;
        t->IASetPrimitiveTopology = IASetPrimitiveTopology;
        t->IASetVertexBuffers = IASetVertexBuffers;
        t->IASetIndexBuffer = IASetIndexBuffer;
        t->IASetInputLayout = IASetInputLayout;
        t->GSSetShader = GSSetShader;
        t->VSSetShader = VSSetShader;
        t->PSSetShader = PSSetShader;
        t->CopySubresourceRegion = CopySubresourceRegion;
        t->CopyResource = CopyResource;
        t->ResolveSubresource = ResolveSubresource;
        return t;
    }();
    // One shared context, like the device.
    static ID3D11DeviceContext context = {vtbl};
    return &context;
}

const uint8_t *RecordingD3D11_BufferBytes(const void *buffer, size_t *size)
{
    // buffer must be an object this file made, since it is read as a FAKE_OBJECT; a 2D texture
    // gives its level-0 bytes.
    const auto *object = static_cast<const FAKE_OBJECT *>(buffer);
    if (size != nullptr)
        *size = object->Memory.size();
    return object->Memory.data();
}

int RecordingD3D11_LiveObjects()
{
    return liveObjects;
}

}  // namespace NimbalTest
