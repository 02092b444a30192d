// A Direct3D 11 device and immediate context for tests that draw nothing: creations make small
// objects that count their references, the context records the calls the renderer makes, and
// the support queries answer from tables the test fills. They serve the renderer's pure logic
// (counters, multisample fit, format choice, constant-buffer slots) without a real device.
//
//     NimbalTest::RecordingD3D11Device device;   // now D3D11DeviceObjects' device and context
//     device.Result("CreateBuffer", S_FALSE);
//     EXPECT_EQ(device.Count("VSSetConstantBuffers"), 1);
//
// Creations keep their descriptions (GetDesc of views, buffers and 2D textures gives them
// back), and Map hands out memory of the buffer's size (a 2D texture: level 0, 4 bytes a texel).
// The destructor puts the previous device and context back. One at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace NimbalTest {

struct RecordedD3D11Call
{
    std::string Name;      // "VSSetConstantBuffers", "UpdateSubresource", ...
    uint64_t A, B, C;      // its first arguments (pointers as numbers)
};

class RecordingD3D11Device
{
public:
    RecordingD3D11Device();
    ~RecordingD3D11Device();
    RecordingD3D11Device(const RecordingD3D11Device &) = delete;
    RecordingD3D11Device &operator=(const RecordingD3D11Device &) = delete;

    std::vector<RecordedD3D11Call> Calls;
    // CheckFormatSupport: the bits of each format; formats not named are refused.
    std::map<int, uint32_t> FormatSupport;
    // CheckMultisampleQualityLevels: the levels of (format, count); pairs not named have none.
    std::map<std::pair<int, uint32_t>, uint32_t> QualityLevels;

    int Count(const std::string &name) const;
    void Clear();
    // Every later call of the method (a creation or a query) returns this result; a creation
    // still hands out its object on any success code.
    void Result(const std::string &name, long result);

    // The objects made so far that have not been released to 0.
    int LiveObjects() const;

    static RecordingD3D11Device *Current;
    long Record(const char *name, uint64_t a, uint64_t b, uint64_t c);
    long ResultOf(const std::string &name) const;

private:
    std::map<std::string, long> results_;
    void *savedDevice_, *savedContext_;
};

// The C side of the recording device (its method tables).
void *RecordingD3D11_Device();
void *RecordingD3D11_Context();
int RecordingD3D11_LiveObjects();
// The bytes of a buffer the device made (written by UpdateSubresource and Map), and its size.
const uint8_t *RecordingD3D11_BufferBytes(const void *buffer, size_t *size);

}  // namespace NimbalTest
