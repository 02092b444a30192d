// A Direct3D 9 device for tests that draws nothing: it records the calls the renderer makes
// (states, textures, scenes, draws with their vertices), so a test can watch the renderer's
// caches and batch without a real device.
//
//     NimbalTest::RecordingD3D9Device device;     // now D3D9Objects' device and Direct3D object
//     Graphics_D3D9_State_SetCullMode(1);
//     EXPECT_EQ(device.Count("SetRenderState", D3DRS_CULLMODE), 1);
//
// The renderer's caches, draw parameters and batch start from their set-up values; the
// destructor puts the previous device objects back. One at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace NimbalTest {

struct RecordedD3D9Call
{
    std::string Name;      // the method: "SetRenderState", "DrawPrimitiveUP", ...
    uint64_t A, B, C;      // its arguments in order (pointers as numbers)
};

struct RecordedD3D9Draw
{
    uint32_t PrimitiveType, PrimitiveCount, Stride;
    std::vector<uint8_t> Vertices;   // the vertices the primitives use
};

class RecordingD3D9Device
{
public:
    RecordingD3D9Device();
    ~RecordingD3D9Device();
    RecordingD3D9Device(const RecordingD3D9Device &) = delete;
    RecordingD3D9Device &operator=(const RecordingD3D9Device &) = delete;

    std::vector<RecordedD3D9Call> Calls;
    std::vector<RecordedD3D9Draw> Draws;

    int Count(const std::string &name) const;
    // Calls of a method whose first argument is a.
    int Count(const std::string &name, uint64_t a) const;
    // The last value a state was given: SetRenderState(a) or Set...State(a, b); -1 if never.
    int64_t LastValue(const std::string &name, uint64_t a) const;
    int64_t LastValue(const std::string &name, uint64_t a, uint64_t b) const;
    void Clear();
    // Every later call of the method returns this result (0 again to stop).
    void Fail(const std::string &name, long result);

    static RecordingD3D9Device *Current;
    long Record(const char *name, uint64_t a, uint64_t b, uint64_t c);

private:
    std::string failName_;
    long failResult_ = 0;
    void *savedDevice_, *savedDeviceEx_, *savedDirect3D_;
};

}  // namespace NimbalTest
