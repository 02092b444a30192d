// Sound test helpers: WAVE files made in the test (RIFF or RF64, integer or float data, an
// optional "smpl" loop), tones, the device-less test output around a test, and a collector
// for what the output tap delivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "NmFile.h"
#include "NmSoundBuffer.h"
#include "NmSoundConvert.h"

namespace NimbalTest {

// Decoder flags that leave only the engine's own decoders (WAVE, Ogg Vorbis, Opus).
constexpr int kEngineDecodersOnly = Nimbal::kSoundConvertSkipAcmWave | Nimbal::kSoundConvertSkipAcmMp3 |
                                    Nimbal::kSoundConvertSkipDShowMp3 | Nimbal::kSoundConvertSkipMediaFoundation;

struct WaveSpec
{
    int FormatTag = 1;            // 1 integer PCM, 3 IEEE float
    int Channels = 2;
    int Rate = 44100;
    int Bits = 16;
    int FormatBytes = 18;         // 16 leaves out the extra-size field
    bool Rf64 = false;            // RF64 with a "ds64" chunk holding the data size
    int64_t Ds64DataSize = -1;    // what ds64 declares (-1: the data's real size)
    int Ds64TableBytes = 0;       // table bytes after ds64's fixed 28
    int64_t DataSize = -1;        // what the data chunk declares (-1: the real size)
    int64_t LoopStart = -1;       // a "smpl" chunk with one loop when both are 0 or more
    int64_t LoopEnd = -1;
    int SmplBytes = 60;           // body size of that chunk
    bool LoopBeforeData = false;
};

// The whole file around data (already in the sample format the WaveSpec names).
std::vector<uint8_t> MakeWaveFile(const WaveSpec &spec, const std::vector<uint8_t> &data);

// A RIFF WAVE head and 3,000 junk bytes where its chunks should be: no decoder reads it.
std::vector<uint8_t> DamagedWave();

std::vector<uint8_t> Pcm16Bytes(const std::vector<int16_t> &samples);
std::vector<uint8_t> FloatBytes(const std::vector<float> &samples);

// The largest difference between two runs of 16-bit samples: a platform decoder that dithers
// makes two decodes of one file differ by a step here and there. Runs of different lengths
// count as 65536 apart.
int MostStepsApart(const std::vector<int16_t> &a, const std::vector<int16_t> &b);
// The same for runs of 16-bit samples as their bytes.
int MostStepsApart(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);

// Interleaved 16-bit stereo: a sine per channel of the given frequencies and amplitude (0..1).
// Frame 0 is not zero on either side.
std::vector<int16_t> StereoTone(int frames, int rate, double leftHz, double rightHz, double amplitude);

// For the length of a test: the engine's sound output is the device-less test output in the
// given format (engine mixing, no threads), started and ended with the sound system.
class TestOutputScope
{
public:
    TestOutputScope(int channels, int rate, int containerBits, int validBits, bool isFloat, bool startSound = true);
    ~TestOutputScope();
    TestOutputScope(const TestOutputScope &) = delete;
    TestOutputScope &operator=(const TestOutputScope &) = delete;
    bool Started() const { return StartedSound; }

private:
    bool StartedSound = false;
};

// An engine sound buffer holding the given PCM, released at the end of its scope.
struct TestBuffer
{
    TestBuffer(int channels, int rate, int bits, const std::vector<uint8_t> &pcm);
    ~TestBuffer();
    TestBuffer(const TestBuffer &) = delete;
    TestBuffer &operator=(const TestBuffer &) = delete;
    Nimbal::SOUND_BUFFER_DATA Buffer = {};
};

// The format record of integer PCM.
WAVEFORMATEX PcmFormat(int channels, int rate, int bits);

// Pulls frames output frames from the engine mixer in the test output's format.
std::vector<uint8_t> MixBytes(int frames);
// The same for a float stereo or mono output, as floats.
std::vector<float> MixFloats(int frames);
// The same for an integer output of 16 valid bits in 16-bit containers.
std::vector<int16_t> MixInt16(int frames);

// Keeps every block the output tap delivers, in order; installed for its lifetime.
class OutputCapture
{
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;

    size_t Frames();
    int BlockAlign();
    // The samples kept so far, interleaved, as floats (a 16-bit output's scaled by 2^-15).
    std::vector<float> Floats();
    void Clear();

private:
    static void Tap(const void *block, int frames, int blockAlign, void *user);
    std::mutex Lock;
    std::vector<uint8_t> Bytes;
    int Align = 0;
};

// A decoding record opened over a copy of a file in memory (the decoding layer started as
// engine start-up starts it); closed at the end of its scope The open's platform calls have the
// good-file bound (NmTestGoodFileBound.h).
struct TestDecoder
{
    explicit TestDecoder(std::vector<uint8_t> file, int decoderFlags = 0, int oggBytesPerSample = 2);
    ~TestDecoder();
    TestDecoder(const TestDecoder &) = delete;
    TestDecoder &operator=(const TestDecoder &) = delete;
    // Up to bytes decoded bytes.
    std::vector<uint8_t> Run(int64_t bytes);

    std::vector<uint8_t> File;
    Nimbal::MEMORY_STREAM *Stream = nullptr;
    Nimbal::SOUND_CONVERT_STATE State = {};
    int Result = -1;
};

// The decoder's own PCM of a whole file, 16-bit interleaved; empty when it cannot be decoded.
std::vector<int16_t> DecodedPcm(const std::vector<uint8_t> &file);

// One fuzz input through the decoding layer: open with the decoder flags, decode in small
// pieces with a start position set, seek back to it (a loop's jump) and to the beginning,
// read the loop area and the size, decode the whole and close. True when it opened.
bool DecodeForFuzz(const uint8_t *data, size_t size, int decoderFlags);

// The engine started for a program's tests on the device-less test output (stereo, 48 kHz,
// 16-bit), in a window of its own that runs while inactive; 0 or -1. The end shuts the engine
// down, queued loads off, and gives the output back to the platform.
int StartEngineOnTestOutput(const wchar_t *title);
void EndEngineOnTestOutput();

// Serves the engine's window until done() holds; false after the time-out. Playback is never
// timed by the wall clock (Wine's null device runs faster than real time): tests wait for states.
bool WaitFor(const std::function<bool()> &done, int timeoutMs = 20000);
// The engine's log file so far (Log.txt in the working directory).
std::string EngineLog();
// Each text is found in log after the one before, starting at from.
void ExpectInOrder(const std::string &log, size_t from, const std::vector<std::string> &texts);
// The log's last memory dump lists no allocation left.
void ExpectNoLeaks();

// A file the build encoded for the sound tests (tools/SoundFixtures); empty when missing.
std::vector<uint8_t> SoundFixture(const char *name);

}  // namespace NimbalTest
