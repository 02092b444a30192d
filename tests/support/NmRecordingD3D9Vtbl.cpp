// The recording device's method tables. The interfaces are seen as C method tables here, so
// that every method can start as one do-nothing function and the recorded ones replace it.
#define CINTERFACE
#define COBJMACROS
#include <d3d9.h>

#include "NmRecordingD3D9Vtbl.h"

#include <vector>

namespace NimbalTest {

namespace {

// Every method returns 0 (S_OK) and leaves its outputs alone; x64 calls let a function
// that takes nothing stand for any method.
HRESULT STDMETHODCALLTYPE DoNothing()
{
    // As the AddRef and Release of the device and Direct3D objects, it reports a count of 0 and
    // frees nothing, which fits the static objects at the end of this namespace.
    return S_OK;
}

// Pointer arguments go into a record as their address in a 64-bit slot, so a test can compare an
// argument against an object it holds, such as a buffer this device made.
uint64_t P(const void *pointer)
{
    return uint64_t(reinterpret_cast<uintptr_t>(pointer));
}

// Each recorded method passes its name and up to three numbers to RecordingD3D9_Record, with 0 in
// unused slots, and returns whatever that answers, so a test can make any recorded call fail.
HRESULT STDMETHODCALLTYPE BeginScene(IDirect3DDevice9Ex *)
{
    return RecordingD3D9_Record("BeginScene", 0, 0, 0);
}

HRESULT STDMETHODCALLTYPE EndScene(IDirect3DDevice9Ex *)
{
    return RecordingD3D9_Record("EndScene", 0, 0, 0);
}

HRESULT STDMETHODCALLTYPE SetRenderState(IDirect3DDevice9Ex *, D3DRENDERSTATETYPE state, DWORD value)
{
    return RecordingD3D9_Record("SetRenderState", state, value, 0);
}

HRESULT STDMETHODCALLTYPE SetSamplerState(IDirect3DDevice9Ex *, DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
{
    return RecordingD3D9_Record("SetSamplerState", sampler, type, value);
}

HRESULT STDMETHODCALLTYPE SetTextureStageState(IDirect3DDevice9Ex *, DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                               DWORD value)
{
    return RecordingD3D9_Record("SetTextureStageState", stage, type, value);
}

HRESULT STDMETHODCALLTYPE SetTexture(IDirect3DDevice9Ex *, DWORD stage, IDirect3DBaseTexture9 *texture)
{
    return RecordingD3D9_Record("SetTexture", stage, P(texture), 0);
}

HRESULT STDMETHODCALLTYPE SetFVF(IDirect3DDevice9Ex *, DWORD fvf)
{
    return RecordingD3D9_Record("SetFVF", fvf, 0, 0);
}

HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DDevice9Ex *, IDirect3DVertexDeclaration9 *declaration)
{
    return RecordingD3D9_Record("SetVertexDeclaration", P(declaration), 0, 0);
}

HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DDevice9Ex *, IDirect3DVertexShader9 *shader)
{
    return RecordingD3D9_Record("SetVertexShader", P(shader), 0, 0);
}

HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DDevice9Ex *, IDirect3DPixelShader9 *shader)
{
    return RecordingD3D9_Record("SetPixelShader", P(shader), 0, 0);
}

HRESULT STDMETHODCALLTYPE SetViewport(IDirect3DDevice9Ex *, const D3DVIEWPORT9 *viewport)
{
    // Only the width, height and X of the viewport fill the three slots; the pointer is read, so a
    // caller must pass a viewport.
    return RecordingD3D9_Record("SetViewport", viewport->Width, viewport->Height, viewport->X);
}

HRESULT STDMETHODCALLTYPE SetScissorRect(IDirect3DDevice9Ex *, const RECT *rect)
{
    // The three slots take left, top and right; a LONG widened to uint64_t is sign-extended, so a
    // coordinate of -1 is recorded as 0xFFFFFFFFFFFFFFFF.
    return RecordingD3D9_Record("SetScissorRect", uint64_t(rect->left), uint64_t(rect->top), uint64_t(rect->right));
}

HRESULT STDMETHODCALLTYPE LightEnable(IDirect3DDevice9Ex *, DWORD index, WINBOOL enable)
{
    return RecordingD3D9_Record("LightEnable", index, uint64_t(enable), 0);
}

HRESULT STDMETHODCALLTYPE SetLight(IDirect3DDevice9Ex *, DWORD index, const D3DLIGHT9 *light)
{
    return RecordingD3D9_Record("SetLight", index, P(light), 0);
}

HRESULT STDMETHODCALLTYPE SetStreamSource(IDirect3DDevice9Ex *, UINT stream, IDirect3DVertexBuffer9 *buffer,
                                          UINT offset, UINT stride)
{
    (void)offset;
    // The offset is left out of the record; the stream, the buffer's address and the stride fill
    // the three slots.
    return RecordingD3D9_Record("SetStreamSource", stream, P(buffer), stride);
}

HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DDevice9Ex *, IDirect3DIndexBuffer9 *buffer)
{
    return RecordingD3D9_Record("SetIndices", P(buffer), 0, 0);
}

HRESULT STDMETHODCALLTYPE SetMaterial(IDirect3DDevice9Ex *, const D3DMATERIAL9 *material)
{
    return RecordingD3D9_Record("SetMaterial", P(material), 0, 0);
}

HRESULT STDMETHODCALLTYPE SetTransform(IDirect3DDevice9Ex *, D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix)
{
    return RecordingD3D9_Record("SetTransform", state, P(matrix), 0);
}

HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(IDirect3DDevice9Ex *, D3DPRIMITIVETYPE type, UINT count,
                                          const void *vertices, UINT stride)
{
    // The vertex data goes to RecordingD3D9_RecordDraw before the call is recorded; only the
    // answer of RecordingD3D9_Record is returned.
    RecordingD3D9_RecordDraw(type, count, vertices, stride);
    return RecordingD3D9_Record("DrawPrimitiveUP", type, count, stride);
}

HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(IDirect3DDevice9Ex *, D3DPRIMITIVETYPE type, UINT minIndex,
                                                 UINT vertexCount, UINT count, const void *, D3DFORMAT,
                                                 const void *, UINT)
{
    (void)minIndex;
    // The primitive count comes before the vertex count in the record; the index and vertex data
    // are not recorded.
    return RecordingD3D9_Record("DrawIndexedPrimitiveUP", type, count, vertexCount);
}

HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DDevice9Ex *, IDirect3DSurface9 *source, const RECT *, IDirect3DSurface9 *dest,
                                        const POINT *)
{
    // Only the two surface addresses are recorded; the source rectangle and destination point are
    // not.
    return RecordingD3D9_Record("UpdateSurface", P(source), P(dest), 0);
}

HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DDevice9Ex *, IDirect3DBaseTexture9 *source,
                                        IDirect3DBaseTexture9 *dest)
{
    return RecordingD3D9_Record("UpdateTexture", P(source), P(dest), 0);
}

HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DDevice9Ex *, IDirect3DSurface9 *surface, const RECT *, D3DCOLOR color)
{
    return RecordingD3D9_Record("ColorFill", P(surface), color, 0);
}

// Vertex and index buffers held in memory: Lock hands out the bytes, Release frees them.
struct RecordingBuffer
{
    // Must stay the first field: a COM call reads the method table through the object's first
    // pointer, which is what lets MakeBuffer cast this struct to a buffer interface.
    void *Table;
    // Starts at 1 for the creator's reference; BufferRelease deletes the buffer when it falls to
    // 0.
    LONG References;
    // The buffer's contents, filled with 0xCD when made; RecordingD3D9_BufferBytes hands them to
    // tests.
    std::vector<uint8_t> Bytes;
    // Outstanding locks: raised by each successful BufferLock and lowered by each BufferUnlock.
    int Locks;
};
// Raised for each buffer made and lowered for each one deleted, so RecordingD3D9_LiveBuffers shows
// how many are still referenced.
int LiveRecordingBuffers = 0;

ULONG STDMETHODCALLTYPE BufferAddRef(RecordingBuffer *buffer)
{
    return ULONG(++buffer->References);
}

ULONG STDMETHODCALLTYPE BufferRelease(RecordingBuffer *buffer)
{
    const LONG left = --buffer->References;
    // The last reference is gone: the release is recorded while the address still names a live
    // buffer, then the buffer is counted out and freed.
    if (left == 0) {
        RecordingD3D9_Record("ReleaseBuffer", P(buffer), 0, 0);
        LiveRecordingBuffers--;
        delete buffer;
    }
    return ULONG(left);
}

HRESULT STDMETHODCALLTYPE BufferLock(RecordingBuffer *buffer, UINT offset, UINT size, void **data, DWORD flags)
{
    // The lock is recorded first, and any answer other than S_OK fails it before bytes are handed
    // out or a lock is counted.
    const HRESULT result = RecordingD3D9_Record("Lock", P(buffer), offset, flags);
    if (result != S_OK)
        return result;
    // A size of 0 locks from the offset to the end; for example, a 64-byte buffer locked at 16
    // with size 0 yields 48 bytes.
    if (size == 0)
        size = UINT(buffer->Bytes.size()) - offset;
    // The sum is taken in 64 bits so it cannot wrap; offset 60 with size 8 on a 64-byte buffer
    // ends at 68 and fails with D3DERR_INVALIDCALL, with no lock counted.
    if (uint64_t(offset) + size > buffer->Bytes.size())
        return D3DERR_INVALIDCALL;
    buffer->Locks++;
    *data = buffer->Bytes.data() + offset;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BufferUnlock(RecordingBuffer *buffer)
{
    // The count drops before the unlock is recorded, so it changes even when the recorded answer
    // is a failure.
    buffer->Locks--;
    return RecordingD3D9_Record("Unlock", P(buffer), 0, 0);
}

// Declared ahead so BufferTable can be built during static initialisation, before MakeBuffer takes
// its address.
IDirect3DIndexBuffer9Vtbl MakeBufferTable();
// One table serves vertex and index buffers alike: MakeBuffer casts the same object to whichever
// interface the caller asked for.
IDirect3DIndexBuffer9Vtbl BufferTable = MakeBufferTable();

template <typename Buffer>
HRESULT MakeBuffer(const char *name, UINT length, DWORD usage, DWORD format, Buffer **out)
{
    // The creation is recorded with length, usage and format (the FVF for vertex buffers); a
    // non-S_OK answer returns without allocating and leaves *out as it was.
    const HRESULT result = RecordingD3D9_Record(name, length, usage, format);
    if (result != S_OK)
        return result;
    // The new buffer holds one reference, owned by the caller, and no locks.
    auto *buffer = new RecordingBuffer{&BufferTable, 1, std::vector<uint8_t>(length, 0xCD), 0};
    LiveRecordingBuffers++;
    *out = reinterpret_cast<Buffer *>(buffer);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CreateVertexBuffer(IDirect3DDevice9Ex *, UINT length, DWORD usage, DWORD fvf, D3DPOOL,
                                             IDirect3DVertexBuffer9 **out, HANDLE *)
{
    return MakeBuffer("CreateVertexBuffer", length, usage, fvf, out);
}

HRESULT STDMETHODCALLTYPE CreateIndexBuffer(IDirect3DDevice9Ex *, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL,
                                            IDirect3DIndexBuffer9 **out, HANDLE *)
{
    return MakeBuffer("CreateIndexBuffer", length, usage, DWORD(format), out);
}

HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(IDirect3DDevice9Ex *, D3DPRIMITIVETYPE, INT baseVertex, UINT, UINT,
                                               UINT startIndex, UINT count)
{
    // The INT base vertex is sign-extended to 64 bits; the minimum index and vertex count are not
    // recorded.
    return RecordingD3D9_Record("DrawIndexedPrimitive", uint64_t(baseVertex), startIndex, count);
}

template <typename Table>
void FillWithDoNothing(Table &table)
{
    // The table is treated as an array of function pointers, and its size divided by a pointer's
    // gives the slot count; a 24-byte table on x64 has three slots.
    void **slots = reinterpret_cast<void **>(&table);
    for (size_t i = 0; i < sizeof(Table) / sizeof(void *); i++)
        slots[i] = reinterpret_cast<void *>(&DoNothing);
}

IDirect3DIndexBuffer9Vtbl MakeBufferTable()
{
    IDirect3DIndexBuffer9Vtbl table;
    // Every slot becomes DoNothing first, so methods such as QueryInterface or GetDesc succeed
    // without writing outputs; the four below are cast in because they take a RecordingBuffer
    // rather than the interface.
    FillWithDoNothing(table);
    table.AddRef = reinterpret_cast<decltype(table.AddRef)>(&BufferAddRef);
    table.Release = reinterpret_cast<decltype(table.Release)>(&BufferRelease);
    table.Lock = reinterpret_cast<decltype(table.Lock)>(&BufferLock);
    table.Unlock = reinterpret_cast<decltype(table.Unlock)>(&BufferUnlock);
    return table;
}

IDirect3DDevice9ExVtbl MakeDeviceTable()
{
    IDirect3DDevice9ExVtbl table;
    // After DoNothing fills every slot, the assignments below replace only the recorded methods;
    // these need no cast because their signatures match the table's.
    FillWithDoNothing(table);
    table.BeginScene = BeginScene;
    table.EndScene = EndScene;
    table.SetRenderState = SetRenderState;
    table.SetSamplerState = SetSamplerState;
    table.SetTextureStageState = SetTextureStageState;
    table.SetTexture = SetTexture;
    table.SetFVF = SetFVF;
    table.SetVertexDeclaration = SetVertexDeclaration;
    table.SetVertexShader = SetVertexShader;
    table.SetPixelShader = SetPixelShader;
    table.SetViewport = SetViewport;
    table.SetScissorRect = SetScissorRect;
    table.LightEnable = LightEnable;
    table.SetLight = SetLight;
    table.SetStreamSource = SetStreamSource;
    table.SetIndices = SetIndices;
    table.SetMaterial = SetMaterial;
    table.SetTransform = SetTransform;
    table.DrawPrimitiveUP = DrawPrimitiveUP;
    table.DrawIndexedPrimitiveUP = DrawIndexedPrimitiveUP;
    table.UpdateSurface = UpdateSurface;
    table.UpdateTexture = UpdateTexture;
    table.ColorFill = ColorFill;
    table.CreateVertexBuffer = CreateVertexBuffer;
    table.CreateIndexBuffer = CreateIndexBuffer;
    table.DrawIndexedPrimitive = DrawIndexedPrimitive;
    return table;
}

IDirect3D9ExVtbl MakeDirect3DTable()
{
    IDirect3D9ExVtbl table;
    // No method is replaced, so each Direct3D call succeeds and leaves its outputs untouched; the
    // device comes from RecordingD3D9_Device instead.
    FillWithDoNothing(table);
    return table;
}

// The tables are built during static initialisation, and the two objects below point at them
// through their first field, which is what a COM call reads.
IDirect3DDevice9ExVtbl DeviceTable = MakeDeviceTable();
IDirect3D9ExVtbl Direct3DTable = MakeDirect3DTable();
IDirect3DDevice9Ex Device = {&DeviceTable};
IDirect3D9Ex Direct3D = {&Direct3DTable};

}  // namespace

uint8_t *RecordingD3D9_BufferBytes(const void *buffer, size_t *size)
{
    // The pointer must be a vertex or index buffer this device made: it is read as a
    // RecordingBuffer with no check.
    auto *record = static_cast<RecordingBuffer *>(const_cast<void *>(buffer));
    // size may be null when only the bytes are wanted.
    if (size != nullptr)
        *size = record->Bytes.size();
    return record->Bytes.data();
}

int RecordingD3D9_LiveBuffers()
{
    return LiveRecordingBuffers;
}

void *RecordingD3D9_Device()
{
    // Both objects are process-wide statics, so every caller gets the same object and its shared
    // table.
    return &Device;
}

void *RecordingD3D9_Direct3D()
{
    return &Direct3D;
}

}  // namespace NimbalTest
