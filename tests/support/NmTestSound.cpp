/*
 * Builds WAV images and sample data for the sound tests, and wraps the engine's sound buffer, test
 * output, output tap and decoder in objects whose constructors set the state up and whose
 * destructors undo it. MakeWaveFile writes its chunks little-endian through the Put helpers and
 * patches the RIFF size once the whole image is known. The mix helpers and OutputCapture::Floats
 * read the output format from SoundOutputState, so a TestOutputScope or an engine started on the
 * test output must come first. The log helpers read Log.txt to check the order of messages and the
 * final allocation count.
 */
#include "NmTestSound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "Nimbal.h"
#include "NmCommon.h"
#include "NmFile.h"
#include "NmMemory.h"
#include "NmSound.h"
#include "NmSoundWin.h"
#include "NmTestFiles.h"
#include "NmTestGoodFileBound.h"

namespace NimbalTest {

namespace {

// Copies exactly four characters of a chunk id, with no terminator.
void Put(std::vector<uint8_t> &out, const char *id)
{
    for (int i = 0; i < 4; i++)
        out.push_back(uint8_t(id[i]));
}

// Writes the lowest byte first: 0x12345678 becomes 78 56 34 12.
void PutWav32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(uint8_t(v >> (8 * i)));
}

void PutWav16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void Put64(std::vector<uint8_t> &out, uint64_t v)
{
    PutWav32(out, uint32_t(v));
    PutWav32(out, uint32_t(v >> 32));
}

void PutSmpl(std::vector<uint8_t> &out, const WaveSpec &spec)
{
    Put(out, "smpl");
    PutWav32(out, uint32_t(spec.SmplBytes));
    std::vector<uint8_t> body(size_t(spec.SmplBytes), 0);
    // Writes that fall past the end of the body are dropped, so a SmplBytes below 52 yields a
    // short chunk with truncated loop fields.
    auto at = [&](size_t offset, uint32_t v) {
        for (int i = 0; i < 4 && offset + i < body.size(); i++)
            body[offset + i] = uint8_t(v >> (8 * i));
    };
    // These are the standard smpl offsets: the loop count at 28, then the first loop record from
    // 36, whose start is at 44 and whose end is at 48.
    at(28, 1);  // one loop record
    at(44, uint32_t(spec.LoopStart));
    at(48, uint32_t(spec.LoopEnd));
    out.insert(out.end(), body.begin(), body.end());
    // RIFF pads a chunk to an even size; the pad byte is not counted in the chunk's size field.
    if (body.size() & 1)
        out.push_back(0);
}

}  // namespace

std::vector<uint8_t> MakeWaveFile(const WaveSpec &spec, const std::vector<uint8_t> &data)
{
    // The block align is the number of bytes per frame. Example: stereo at 16 bits gives 2*16/8 =
    // 4.
    const int align = spec.Channels * spec.Bits / 8;
    const bool loop = spec.LoopStart >= 0 && spec.LoopEnd >= 0;
    std::vector<uint8_t> out;
    Put(out, spec.Rf64 ? "RF64" : "RIFF");
    // Placeholder for the RIFF size, which is patched once every chunk is written.
    PutWav32(out, 0);  // patched below
    Put(out, "WAVE");
    if (spec.Rf64) {
        Put(out, "ds64");
        // 28 bytes cover the three 64-bit sizes plus the table count; each table entry adds 12
        // bytes.
        PutWav32(out, uint32_t(28 + spec.Ds64TableBytes));
        Put64(out, 0);
        // A negative Ds64DataSize writes the real data size; any other value lets a test declare a
        // size that does not match.
        Put64(out, uint64_t(spec.Ds64DataSize >= 0 ? spec.Ds64DataSize : int64_t(data.size())));
        // This is the frame count; an align of 0 writes 0 instead of dividing by zero.
        Put64(out, align ? data.size() / size_t(align) : 0);
        PutWav32(out, uint32_t(spec.Ds64TableBytes / 12));
        out.insert(out.end(), size_t(spec.Ds64TableBytes), 0);
    }
    Put(out, "fmt ");
    PutWav32(out, uint32_t(spec.FormatBytes));
    PutWav16(out, uint16_t(spec.FormatTag));
    PutWav16(out, uint16_t(spec.Channels));
    PutWav32(out, uint32_t(spec.Rate));
    PutWav32(out, uint32_t(spec.Rate * align));
    PutWav16(out, uint16_t(align));
    PutWav16(out, uint16_t(spec.Bits));
    // A FormatBytes of 18 or more appends FormatBytes - 16 zero bytes. Smaller values write only
    // the 16 core bytes, whatever size was declared.
    if (spec.FormatBytes >= 18)
        out.insert(out.end(), size_t(spec.FormatBytes - 16), 0);
    if (loop && spec.LoopBeforeData)
        PutSmpl(out, spec);
    Put(out, "data");
    // RF64 puts 0xFFFFFFFF here and keeps the real size in ds64. Otherwise a non-negative DataSize
    // overrides the actual length.
    PutWav32(out, spec.Rf64 ? 0xFFFFFFFFu : uint32_t(spec.DataSize >= 0 ? spec.DataSize : int64_t(data.size())));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1)
        out.push_back(0);
    if (loop && !spec.LoopBeforeData)
        PutSmpl(out, spec);
    // The RIFF size counts everything after its own 8-byte header. Example: 44 header bytes plus
    // 100 data bytes gives 144 - 8 = 136. memcpy stores it in host order, which is little-endian
    // on Windows.
    const uint32_t riff = spec.Rf64 ? 0xFFFFFFFFu : uint32_t(out.size() - 8);
    std::memcpy(out.data() + 4, &riff, 4);
    return out;
}

std::vector<uint8_t> Pcm16Bytes(const std::vector<int16_t> &samples)
{
    std::vector<uint8_t> out(samples.size() * 2);
    // Samples are copied in host order, which is little-endian PCM on Windows.
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

std::vector<uint8_t> FloatBytes(const std::vector<float> &samples)
{
    std::vector<uint8_t> out(samples.size() * 4);
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

std::vector<uint8_t> DamagedWave()
{
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F', 0xFC, 0x0B, 0, 0, 'W', 'A', 'V', 'E'};
    // A real RIFF/WAVE header followed by 3000 bytes from RandomBytes, so parsing gets past the
    // header into arbitrary data.
    const std::vector<uint8_t> junk = RandomBytes(3000, 9101);
    b.insert(b.end(), junk.begin(), junk.end());
    return b;
}

int MostStepsApart(const std::vector<int16_t> &a, const std::vector<int16_t> &b)
{
    // 65536 is larger than any gap between two int16 values (at most 65535), so it can only mean
    // the lengths differ.
    if (a.size() != b.size())
        return 65536;
    int most = 0;
    for (size_t i = 0; i < a.size(); i++)
        most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

int MostStepsApart(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    if (a.size() != b.size())
        return 65536;
    const auto samples = [](const std::vector<uint8_t> &bytes) {
        std::vector<int16_t> out(bytes.size() / 2);
        // An odd trailing byte is dropped.
        std::memcpy(out.data(), bytes.data(), out.size() * 2);
        return out;
    };
    return MostStepsApart(samples(a), samples(b));
}

std::vector<int16_t> StereoTone(int frames, int rate, double leftHz, double rightHz, double amplitude)
{
    std::vector<int16_t> out(size_t(frames) * 2);
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < frames; i++) {
        // A quarter period ahead, so the first frame is at the crest, not at 0.
        out[2 * size_t(i)] = int16_t(std::lround(32767 * amplitude * std::cos(2 * pi * leftHz * i / rate)));
        // The right channel is negated, so it starts at the trough. Example: amplitude 0.5 gives
        // lround(16383.5) = 16384 on the left and -16384 on the right.
        out[2 * size_t(i) + 1] = int16_t(std::lround(-32767 * amplitude * std::cos(2 * pi * rightHz * i / rate)));
    }
    return out;
}

WAVEFORMATEX PcmFormat(int channels, int rate, int bits)
{
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = WORD(channels);
    f.nSamplesPerSec = DWORD(rate);
    f.wBitsPerSample = WORD(bits);
    // Example: 2 channels, 48000 Hz, 16 bits gives a block align of 4 and 192000 bytes per second.
    f.nBlockAlign = WORD(channels * bits / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * DWORD(rate);
    return f;
}

TestBuffer::TestBuffer(int channels, int rate, int bits, const std::vector<uint8_t> &pcm)
{
    const WAVEFORMATEX format = PcmFormat(channels, rate, bits);
    // EXPECT records a failure but lets construction continue.
    EXPECT_EQ(Nimbal::SoundBuf_Initialize(&Buffer, int(pcm.size()), &format, nullptr, 1, 0, 0), 0);
    void *part1 = nullptr, *part2 = nullptr;
    int bytes1 = 0, bytes2 = 0;
    // Only the first locked region is filled, with bytes1 bytes of the PCM.
    if (Nimbal::SoundBuf_Lock(&Buffer, 0, int(pcm.size()), &part1, &bytes1, &part2, &bytes2) == 0) {
        std::memcpy(part1, pcm.data(), size_t(bytes1));
        Nimbal::SoundBuf_Unlock(&Buffer, part1, bytes1, part2, bytes2);
    }
}

TestBuffer::~TestBuffer()
{
    Nimbal::SoundBuf_Release(&Buffer);
}

TestOutputScope::TestOutputScope(int channels, int rate, int containerBits, int validBits, bool isFloat,
                                 bool startSound)
{
    // The stream tables come with the file layer, which engine start-up would have started.
    Nimbal::File_Initialize();
    Nimbal::SoundConvert_Initialize();
    // The test output format is set before Sound_Initialize, so the sound system opens on it.
    Nimbal::Sound_SetTestOutput_Win(channels, rate, containerBits, validBits, isFloat ? 1 : 0);
    if (startSound) {
        StartedSound = Nimbal::Sound_Initialize() == 0;
        EXPECT_TRUE(StartedSound) << "the sound system starts on the test output";
    }
}

TestOutputScope::~TestOutputScope()
{
    // StartedSound ensures Terminate is called only after a successful start.
    if (StartedSound)
        Nimbal::Sound_Terminate();
    // Zeros clear the test output, so later tests get the normal output again.
    Nimbal::Sound_SetTestOutput_Win(0, 0, 0, 0, 0);
}

std::vector<uint8_t> MixBytes(int frames)
{
    const WAVEFORMATEX &format = Nimbal::SoundOutputState.outFormat;
    // The buffer is filled with 0xAA so bytes the mix leaves alone stand out. The second pointer
    // is one sample into each frame, with a stride of nBlockAlign. Example: stereo 16-bit has the
    // left sample at 0, the right at 2 and a stride of 4.
    std::vector<uint8_t> out(size_t(frames) * format.nBlockAlign, 0xAA);
    EXPECT_EQ(Nimbal::Sound_MixSelfMixedBuffers(out.data(), out.data() + format.wBitsPerSample / 8, format.nBlockAlign,
                                                frames),
              0);
    return out;
}

std::vector<float> MixFloats(int frames)
{
    const std::vector<uint8_t> bytes = MixBytes(frames);
    // The bytes are read as 32-bit floats whatever the format, so the output must be float.
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

std::vector<int16_t> MixInt16(int frames)
{
    const std::vector<uint8_t> bytes = MixBytes(frames);
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

OutputCapture::OutputCapture()
{
    // The tap receives this object as its user pointer; the destructor removes the tap before the
    // object goes away.
    Nimbal::Sound_SetOutputTap_Win(&OutputCapture::Tap, this);
}

OutputCapture::~OutputCapture()
{
    Nimbal::Sound_SetOutputTap_Win(nullptr, nullptr);
}

void OutputCapture::Tap(const void *block, int frames, int blockAlign, void *user)
{
    auto *self = static_cast<OutputCapture *>(user);
    // The tap may run on the output thread while a test reads, so every access takes the lock.
    // Each call keeps the latest block align and appends frames * blockAlign bytes.
    std::lock_guard<std::mutex> guard(self->Lock);
    self->Align = blockAlign;
    const auto *bytes = static_cast<const uint8_t *>(block);
    self->Bytes.insert(self->Bytes.end(), bytes, bytes + size_t(frames) * size_t(blockAlign));
}

size_t OutputCapture::Frames()
{
    std::lock_guard<std::mutex> guard(Lock);
    // Before any block arrives Align is 0, and so is the count.
    return Align ? Bytes.size() / size_t(Align) : 0;
}

int OutputCapture::BlockAlign()
{
    std::lock_guard<std::mutex> guard(Lock);
    return Align;
}

std::vector<float> OutputCapture::Floats()
{
    std::lock_guard<std::mutex> guard(Lock);
    const Nimbal::SOUND_OUTPUT_STATE &o = Nimbal::SoundOutputState;
    // 16-bit integer output is scaled by 1/32768 into [-1, 1); any other format is read as 32-bit
    // floats.
    if (!o.outIsFloat && o.outFormat.wBitsPerSample == 16) {
        std::vector<float> out(Bytes.size() / 2);
        for (size_t i = 0; i < out.size(); i++) {
            int16_t v;
            std::memcpy(&v, Bytes.data() + 2 * i, 2);
            out[i] = float(v) / 32768.0f;
        }
        return out;
    }
    std::vector<float> out(Bytes.size() / 4);
    std::memcpy(out.data(), Bytes.data(), out.size() * 4);
    return out;
}

void OutputCapture::Clear()
{
    std::lock_guard<std::mutex> guard(Lock);
    Bytes.clear();
}

// File is a member so the memory stream keeps pointing at live bytes. GoodFileBound bounds the
// platform's calls only during the open.
TestDecoder::TestDecoder(std::vector<uint8_t> file, int decoderFlags, int oggBytesPerSample) : File(std::move(file))
{
    Nimbal::File_Initialize();
    Nimbal::SoundConvert_Initialize();
    Stream = Nimbal::File_MemStream_Open(File.data(), File.size());
    const GoodFileBound bound;
    Result = Nimbal::SoundConvert_Open(&State, Nimbal::File_GetMemoryStreamOps(), Stream, decoderFlags,
                                       oggBytesPerSample, 0);
}

TestDecoder::~TestDecoder()
{
    // Close runs only when the open marked the state initialized; the stream is closed either way.
    if (State.Initialized)
        Nimbal::SoundConvert_Close(&State);
    Nimbal::File_MemStream_Close(Stream);
}

std::vector<uint8_t> TestDecoder::Run(int64_t bytes)
{
    std::vector<uint8_t> out(static_cast<size_t>(bytes));
    // The vector shrinks to the number of bytes Run reports. Example: asking for 4096 bytes with
    // 1000 decoded leaves 1000.
    out.resize(size_t(Nimbal::SoundConvert_Run(&State, out.data(), bytes)));
    return out;
}

std::vector<int16_t> DecodedPcm(const std::vector<uint8_t> &file)
{
    TestDecoder decoder(file);
    std::vector<int16_t> out;
    WAVEFORMATEX format;
    void *pcm = nullptr;
    int64_t size = 0;
    if (decoder.Result == 0 && Nimbal::SoundConvert_DecodeWhole(&decoder.State, &format, &pcm, &size) == 0) {
        // size is in bytes, so size / 2 is the number of 16-bit samples. The buffer from
        // DecodeWhole is freed with NM_FREE.
        out.assign(static_cast<int16_t *>(pcm), static_cast<int16_t *>(pcm) + size / 2);
        NM_FREE(pcm);
    }
    return out;
}

bool DecodeForFuzz(const uint8_t *data, size_t size, int decoderFlags)
{
    using namespace Nimbal;
    MEMORY_STREAM *stream = File_MemStream_Open(data, size);
    SOUND_CONVERT_STATE state = {};
    const bool opened = SoundConvert_Open(&state, File_GetMemoryStreamOps(), stream, decoderFlags, 2, 0) == 0;
    if (opened) {
        SoundConvert_SetStartSample(&state, 2000);
        uint8_t chunk[4096];
        // Chunk sizes vary as 1 + (i*97 % 4096): 1, 98, 195 and so on. The loop stops early once
        // Run returns 0 or less.
        for (int i = 0; i < 64 && SoundConvert_Run(&state, chunk, 1 + i * 97 % sizeof chunk) > 0; i++) {
        }
        int64_t loopStart = 0, loopEnd = 0;
        SoundConvert_GetLoopArea(&state, &loopStart, &loopEnd);
        SoundConvert_GetDecodedSize(&state);
        SoundConvert_SeekSample(&state, 2000);
        SoundConvert_Run(&state, chunk, sizeof chunk);
        SoundConvert_SeekSample(&state, 1);
        SoundConvert_Run(&state, chunk, sizeof chunk);
        WAVEFORMATEX format;
        void *whole = nullptr;
        int64_t wholeSize = 0;
        if (SoundConvert_DecodeWhole(&state, &format, &whole, &wholeSize) == 0)
            NM_FREE(whole);
        SoundConvert_Close(&state);
    }
    File_MemStream_Close(stream);
    // Only whether the open succeeded is reported; later failures go unchecked.
    return opened;
}

std::vector<uint8_t> SoundFixture(const char *name)
{
    std::ifstream in(std::string(NM_SOUND_FIXTURES_DIR) + "/" + name, std::ios::binary);
    // A missing file gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int StartEngineOnTestOutput(const wchar_t *title)
{
    Nimbal::ChangeWindowMode(1);
    Nimbal::SetRunWhenInactive(1);
    Nimbal::SetMainWindowTitleW(title);
    // Stereo 48 kHz 16-bit test output is set before InitializeEngine, so the engine's sound
    // starts on it.
    Nimbal::Sound_SetTestOutput_Win(2, 48000, 16, 16, 0);
    return Nimbal::InitializeEngine();
}

void EndEngineOnTestOutput()
{
    Nimbal::SetASyncLoadMode(0);
    Nimbal::ShutdownEngine();
    // The test output is cleared only after ShutdownEngine.
    Nimbal::Sound_SetTestOutput_Win(0, 0, 0, 0, 0);
}

bool WaitFor(const std::function<bool()> &done, int timeoutMs)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        // Unsigned subtraction keeps the elapsed time right even when GetTickCount wraps.
        if (int(GetTickCount() - start) > timeoutMs)
            return false;
        // Window messages are processed between checks so that main-thread work can move on.
        Nimbal::ProcessWindowMessages();
        Sleep(2);
    }
    return true;
}

std::string EngineLog()
{
    return ReadTestFile("Log.txt");
}

void ExpectInOrder(const std::string &log, size_t from, const std::vector<std::string> &texts)
{
    size_t at = from;
    for (const std::string &text : texts) {
        // Each search starts after the previous match, so the texts must appear in this order
        // without overlapping. A failing ASSERT ends only this function, not the test.
        const size_t found = log.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text;
        at = found + text.size();
    }
}

void ExpectNoLeaks()
{
    const std::string log = EngineLog();
    // rfind takes the last dump in the log, the one written at the latest shutdown.
    const size_t dump = log.rfind("Alloc memory dump");
    ASSERT_NE(dump, std::string::npos) << "no memory dump in the log";
    const std::string leaks = log.substr(dump);
    EXPECT_NE(leaks.find("Alloc num:0"), std::string::npos) << leaks;
}

}  // namespace NimbalTest
