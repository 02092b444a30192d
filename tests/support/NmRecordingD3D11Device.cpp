/*
 * Swaps the recording device and context into the engine's Direct3D 11 objects for the lifetime of
 * one object. It also keeps the log and the per-method results that the C method tables reach
 * through Current. Each recorded call is appended to Calls and answered from the result table.
 */
#include "NmRecordingD3D11Device.h"

#include "NmGraphicsD3D11.h"

namespace NimbalTest {

// Set by the constructor and cleared by the destructor; while it is null, the method tables log
// nothing.
RecordingD3D11Device *RecordingD3D11Device::Current = nullptr;

RecordingD3D11Device::RecordingD3D11Device()
{
    savedDevice_ = Nimbal::D3D11DeviceObjects.Device;
    savedContext_ = Nimbal::D3D11DeviceObjects.Context;
    Nimbal::D3D11DeviceObjects.Device = static_cast<ID3D11Device *>(RecordingD3D11_Device());
    Nimbal::D3D11DeviceObjects.Context = static_cast<ID3D11DeviceContext *>(RecordingD3D11_Context());
    Current = this;
}

RecordingD3D11Device::~RecordingD3D11Device()
{
    Nimbal::D3D11DeviceObjects.Device = static_cast<ID3D11Device *>(savedDevice_);
    Nimbal::D3D11DeviceObjects.Context = static_cast<ID3D11DeviceContext *>(savedContext_);
    Current = nullptr;
}

int RecordingD3D11Device::Count(const std::string &name) const
{
    int count = 0;
    for (const RecordedD3D11Call &call : Calls)
        count += call.Name == name;
    return count;
}

void RecordingD3D11Device::Clear()
{
    Calls.clear();
}

void RecordingD3D11Device::Result(const std::string &name, long result)
{
    results_[name] = result;
}

long RecordingD3D11Device::ResultOf(const std::string &name) const
{
    auto it = results_.find(name);
    // A method never given a result answers 0, which is success.
    return it == results_.end() ? 0 : it->second;
}

int RecordingD3D11Device::LiveObjects() const
{
    return RecordingD3D11_LiveObjects();
}

long RecordingD3D11Device::Record(const char *name, uint64_t a, uint64_t b, uint64_t c)
{
    Calls.push_back({name, a, b, c});
    return ResultOf(name);
}

}  // namespace NimbalTest
