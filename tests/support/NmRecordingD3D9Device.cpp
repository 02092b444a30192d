/*
 * Runs the recording Direct3D 9 device: the method tables report through RecordingD3D9_Record and
 * RecordingD3D9_RecordDraw, which reach the live device through Current. The constructor swaps the
 * recording objects into D3D9Objects and resets the renderer's state, draw parameters and batch.
 * The destructor empties the batch and restores the saved objects. The queries search Calls by
 * name and leading arguments.
 */
#include "NmRecordingD3D9Device.h"

#include "NmRecordingD3D9Vtbl.h"
#include "NmGraphicsD3D9.h"

#include <cstring>

namespace NimbalTest {

using namespace Nimbal;

RecordingD3D9Device *RecordingD3D9Device::Current = nullptr;

// With no device alive, the call is neither logged nor failed, and answers 0.
long RecordingD3D9_Record(const char *name, uint64_t a, uint64_t b, uint64_t c)
{
    RecordingD3D9Device *device = RecordingD3D9Device::Current;
    return device != nullptr ? device->Record(name, a, b, c) : 0;
}

void RecordingD3D9_RecordDraw(uint32_t type, uint32_t count, const void *vertices, uint32_t stride)
{
    RecordingD3D9Device *device = RecordingD3D9Device::Current;
    if (device == nullptr)
        return;
    // Primitives become vertices to copy: 4 triangles in a list use 12, a strip or fan of 4 uses
    // 6, and a line strip of 4 uses 5; other types copy count.
    uint32_t vertexCount = count;
    switch (type) {
    case D3DPT_LINELIST:
        vertexCount = count * 2;
        break;
    case D3DPT_LINESTRIP:
        vertexCount = count + 1;
        break;
    case D3DPT_TRIANGLELIST:
        vertexCount = count * 3;
        break;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        vertexCount = count + 2;
        break;
    default:
        break;
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(vertices);
    // The vertices are copied, so later writes to the caller's buffer don't change the record.
    device->Draws.push_back({type, count, stride, std::vector<uint8_t>(bytes, bytes + size_t(vertexCount) * stride)});
}

RecordingD3D9Device::RecordingD3D9Device()
{
    savedDevice_ = D3D9Objects.Device;
    savedDeviceEx_ = D3D9Objects.DeviceEx;
    savedDirect3D_ = D3D9Objects.Direct3D;
    D3D9Objects.Device = static_cast<IDirect3DDevice9 *>(RecordingD3D9_Device());
    // Device and DeviceEx are the same recording object.
    D3D9Objects.DeviceEx = static_cast<IDirect3DDevice9Ex *>(RecordingD3D9_Device());
    D3D9Objects.Direct3D = static_cast<IDirect3D9 *>(RecordingD3D9_Direct3D());
    D3D9State = GRAPHICS_D3D9_STATE();
    D3D9DrawParams = GRAPHICS_D3D9_DRAWPARAMS();
    D3D9MaxTextureBlendStages = 8;
    D3D9TempRegisterUsable = 1;
    D3D9BlendOpSupported = 1;
    D3D9InScene = 0;
    Graphics_D3D9_Batch_Setup();
    D3D9Batch.Family = 0;
    D3D9Batch.Kind = 1;
    D3D9Batch.PrimitiveType = D3DPT_TRIANGLELIST;
    D3D9Batch.DrawColor = 0xFFFFFFFF;
    D3D9Batch.SkipDraw = 0;
    Graphics_D3D9_Batch_Reset();
    D3D9DrawCallCount = 0;
    Current = this;
}

RecordingD3D9Device::~RecordingD3D9Device()
{
    // Cleared first, so no call that reaches the recording tables from here on is logged.
    Current = nullptr;
    D3D9Batch.Count = 0;
    D3D9InScene = 0;
    D3D9Objects.Device = static_cast<IDirect3DDevice9 *>(savedDevice_);
    D3D9Objects.DeviceEx = static_cast<IDirect3DDevice9Ex *>(savedDeviceEx_);
    D3D9Objects.Direct3D = static_cast<IDirect3D9 *>(savedDirect3D_);
    D3D9State = GRAPHICS_D3D9_STATE();
    D3D9DrawParams = GRAPHICS_D3D9_DRAWPARAMS();
}

long RecordingD3D9Device::Record(const char *name, uint64_t a, uint64_t b, uint64_t c)
{
    Calls.push_back({name, a, b, c});
    // Only the method named last by Fail fails, matched by exact name; other calls answer 0.
    return failName_ == name ? failResult_ : 0;
}

int RecordingD3D9Device::Count(const std::string &name) const
{
    int n = 0;
    for (const RecordedD3D9Call &call : Calls)
        n += call.Name == name;
    return n;
}

int RecordingD3D9Device::Count(const std::string &name, uint64_t a) const
{
    int n = 0;
    for (const RecordedD3D9Call &call : Calls)
        n += call.Name == name && call.A == a;
    return n;
}

int64_t RecordingD3D9Device::LastValue(const std::string &name, uint64_t a) const
{
    // Searched from the newest call, so the last value set wins.
    for (auto it = Calls.rbegin(); it != Calls.rend(); ++it)
        if (it->Name == name && it->A == a)
            return int64_t(it->B);
    return -1;
}

int64_t RecordingD3D9Device::LastValue(const std::string &name, uint64_t a, uint64_t b) const
{
    for (auto it = Calls.rbegin(); it != Calls.rend(); ++it)
        if (it->Name == name && it->A == a && it->B == b)
            return int64_t(it->C);
    return -1;
}

void RecordingD3D9Device::Clear()
{
    Calls.clear();
    Draws.clear();
}

void RecordingD3D9Device::Fail(const std::string &name, long result)
{
    failName_ = name;
    failResult_ = result;
}

}  // namespace NimbalTest
