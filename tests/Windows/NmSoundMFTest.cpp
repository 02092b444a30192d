// Media Foundation (decoder kind 5) under Wine: the byte stream's contract driven by a fake
// callback (interfaces, capabilities, the pending-read rules, a seek that waits for the read
// still to be done); WAVE files decoded by the source reader give exactly the WAVE decoder's
// PCM, with the conversion buffer and the decoded size from the format and the duration; a seek
// delivers the sample at its time; lame's tone decodes to its length and pitch; fuzz runs over
// a small MP3 and a WAVE.
#include <gtest/gtest.h>

#include "NmWinAPI.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "NmFile.h"
#include "NmFuzz.h"
#include "NmMemory.h"
#include "NmSoundConvert.h"
#include "NmSoundMFByteStream.h"
#include "NmTestFiles.h"
#include "NmTestSound.h"

using namespace Nimbal;
using NimbalTest::TestDecoder;

namespace {

using Bytes = std::vector<uint8_t>;

// Every decoder but Media Foundation.
constexpr int kMfOnly = 0x3F;

// Counts its completions and keeps the last result.
class FakeCallback final : public IMFAsyncCallback
{
public:
    FakeCallback() { Done = CreateEventA(nullptr, FALSE, FALSE, nullptr); }
    ~FakeCallback()
    {
        if (Last != nullptr)
            Last->Release();
        CloseHandle(Done);
    }
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMFAsyncCallback)) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetParameters(DWORD *, DWORD *) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(IMFAsyncResult *result) override
    {
        if (Last != nullptr)
            Last->Release();
        Last = result;
        result->AddRef();
        ++Calls;
        SetEvent(Done);
        return S_OK;
    }
    IMFAsyncResult *Wait()
    {
        return WaitForSingleObject(Done, 10000) == WAIT_OBJECT_0 ? Last : nullptr;
    }
    HANDLE Done;
    IMFAsyncResult *Last = nullptr;
    int Calls = 0;
};

class NmSoundMFByteStreamTest : public testing::Test
{
protected:
    void SetUp() override
    {
        WinApi_EnsureLoaded();
        ASSERT_NE(WinApi.MFStartup, nullptr);
        ASSERT_EQ(WinApi.MFStartup(0x20070, MFSTARTUP_FULL), S_OK);
        File_Initialize();
        for (size_t i = 0; i < Data.size(); i++)
            Data[i] = uint8_t(i * 7);
        Stream = File_MemStream_Open(Data.data(), Data.size());
        Bs = SoundConvert_CreateMFByteStream_Win(File_GetMemoryStreamOps(), Stream, int64_t(Data.size()));
        ASSERT_NE(Bs, nullptr);
        ASSERT_EQ(Bs->StartReadThread(), S_OK);
    }
    void TearDown() override
    {
        if (Bs != nullptr) {
            EXPECT_EQ(Bs->Release(), 0u);
        }
        File_MemStream_Close(Stream);
    }
    Bytes Data = Bytes(1000);
    MEMORY_STREAM *Stream = nullptr;
    N_SoundConvertMFByteStream *Bs = nullptr;
};

std::string Log()
{
    return NimbalTest::ReadTestFile("Log.txt");
}

std::vector<int16_t> Int16(const Bytes &bytes)
{
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

double Frequency(const std::vector<int16_t> &pcm, int rate, int channel)
{
    int crossings = 0;
    const size_t frames = pcm.size() / 2;
    for (size_t i = 1; i < frames; i++)
        if (pcm[2 * (i - 1) + size_t(channel)] < 0 && pcm[2 * i + size_t(channel)] >= 0)
            ++crossings;
    return crossings * double(rate) / double(frames);
}

Bytes ToneWave(int frames, int bits)
{
    NimbalTest::WaveSpec spec;
    spec.Bits = bits;
    const std::vector<int16_t> tone = NimbalTest::StereoTone(frames, 44100, 440, 660, 0.5);
    if (bits == 16)
        return NimbalTest::MakeWaveFile(spec, NimbalTest::Pcm16Bytes(tone));
    Bytes data;
    for (size_t i = 0; i < tone.size(); i++) {
        data.push_back(uint8_t(i));  // low byte: anything, it must come through unchanged
        data.push_back(uint8_t(tone[i] & 0xFF));
        data.push_back(uint8_t(uint16_t(tone[i]) >> 8));
    }
    return NimbalTest::MakeWaveFile(spec, data);
}

}  // namespace

TEST_F(NmSoundMFByteStreamTest, InterfacesCapabilitiesAndWhatItDoesNotDo)
{
    struct Case
    {
        const IID *Iid;
        int Answer;  // 0 the stream itself, 1 the attribute store, 2 none
    };
    const Case cases[] = {{&IID_IMFByteStream, 0}, {&IID_IUnknown, 0}, {&IID_IMFAttributes, 1},
                          {&IID_IMFMediaEventGenerator, 2}, {&IID_IMFAsyncCallback, 2}};
    for (const Case &c : cases) {
        void *out = reinterpret_cast<void *>(1);
        const HRESULT hr = Bs->QueryInterface(*c.Iid, &out);
        if (c.Answer == 2) {
            EXPECT_EQ(hr, E_NOINTERFACE);
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        if (c.Answer == 0) {
            EXPECT_EQ(out, static_cast<IMFByteStream *>(Bs));
        } else {
            IMFAttributes *inner = nullptr;
            ASSERT_EQ(static_cast<IMFAttributes *>(out)->QueryInterface(IID_IMFAttributes, reinterpret_cast<void **>(&inner)),
                      S_OK);
            EXPECT_EQ(inner, out) << "the inner store itself";
            UINT32 count = 99;
            EXPECT_EQ(inner->GetCount(&count), S_OK);
            EXPECT_EQ(count, 0u);
            inner->Release();
        }
        static_cast<IUnknown *>(out)->Release();
    }
    EXPECT_EQ(Bs->QueryInterface(IID_IMFByteStream, nullptr), E_INVALIDARG);
    EXPECT_EQ(Bs->AddRef(), 2u);
    EXPECT_EQ(Bs->Release(), 1u);

    DWORD capabilities = 0;
    EXPECT_EQ(Bs->GetCapabilities(&capabilities), S_OK);
    EXPECT_EQ(capabilities, 5u);
    QWORD length = 0;
    EXPECT_EQ(Bs->GetLength(&length), S_OK);
    EXPECT_EQ(length, 1000u);
    BYTE byte = 0;
    ULONG count = 0;
    EXPECT_EQ(Bs->SetLength(5), E_NOTIMPL);
    EXPECT_EQ(Bs->Write(&byte, 1, &count), E_NOTIMPL);
    EXPECT_EQ(Bs->BeginWrite(&byte, 1, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(Bs->EndWrite(nullptr, &count), E_NOTIMPL);
    EXPECT_EQ(Bs->Flush(), E_NOTIMPL);
    EXPECT_EQ(Bs->Seek(msoCurrent, 0, 0, nullptr), S_OK);
    EXPECT_EQ(Bs->Seek(MFBYTESTREAM_SEEK_ORIGIN(2), 0, 0, nullptr), E_INVALIDARG);
}

TEST_F(NmSoundMFByteStreamTest, ReadsSeeksAndThePendingReadRules)
{
    BYTE buffer[200] = {};
    ULONG got = 0;
    QWORD position = 0;
    BOOL end = TRUE;
    ASSERT_EQ(Bs->Read(buffer, 10, &got), S_OK);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(std::memcmp(buffer, Data.data(), 10), 0);
    EXPECT_EQ(Bs->GetCurrentPosition(&position), S_OK);
    EXPECT_EQ(position, 10u);

    FakeCallback callback;
    ASSERT_EQ(Bs->BeginRead(buffer, 100, &callback, nullptr), S_OK);
    EXPECT_EQ(Bs->BeginRead(buffer, 100, &callback, nullptr), E_FAIL) << "one read at a time";
    EXPECT_EQ(Bs->Read(buffer, 1, &got), E_FAIL) << "no synchronous read while one is pending";
    IMFAsyncResult *result = callback.Wait();
    ASSERT_NE(result, nullptr);
    IMFAsyncResult *foreign = nullptr;
    ASSERT_EQ(WinApi.MFCreateAsyncResult(nullptr, &callback, nullptr, &foreign), S_OK);
    EXPECT_EQ(Bs->EndRead(foreign, &got), E_FAIL);
    foreign->Release();
    ASSERT_EQ(Bs->EndRead(result, &got), S_OK);
    EXPECT_EQ(got, 100u);
    EXPECT_EQ(std::memcmp(buffer, Data.data() + 10, 100), 0);
    EXPECT_EQ(Bs->EndRead(result, &got), E_FAIL) << "ended already";

    // A seek asked for before the read thread got to the read lets the read go first, then seeks.
    for (int round = 0; round < 20; round++) {
        ASSERT_EQ(Bs->SetCurrentPosition(300), S_OK);
        ASSERT_EQ(Bs->BeginRead(buffer, 50, &callback, nullptr), S_OK);
        ASSERT_EQ(Bs->Seek(msoBegin, 20, 0, &position), S_OK);
        EXPECT_EQ(position, 20u);
        result = callback.Wait();
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(Bs->EndRead(result, &got), S_OK);
        EXPECT_EQ(got, 50u);
        EXPECT_EQ(std::memcmp(buffer, Data.data() + 300, 50), 0) << "round " << round;
        EXPECT_EQ(Bs->GetCurrentPosition(&position), S_OK);
        EXPECT_EQ(position, 20u) << "round " << round;
    }

    ASSERT_EQ(Bs->Seek(msoCurrent, 960, 0, &position), S_OK);
    EXPECT_EQ(position, 980u);
    EXPECT_EQ(Bs->IsEndOfStream(&end), S_OK);
    EXPECT_FALSE(end);
    ASSERT_EQ(Bs->Read(buffer, 100, &got), S_OK);
    EXPECT_EQ(got, 20u) << "up to the end";
    EXPECT_EQ(Bs->IsEndOfStream(&end), S_OK);
    EXPECT_TRUE(end);
    EXPECT_EQ(Bs->Close(), S_OK);
    EXPECT_EQ(Bs->Close(), S_OK) << "a second close has nothing to stop";
}

TEST(NmSoundMF, WaveFilesGiveExactlyTheWaveDecodersPcm)
{
    struct Case
    {
        int Bits;
        int64_t ConversionBuffer;
    };
    for (const Case &c : {Case{16, 4096}, Case{24, 4098}}) {
        const Bytes wave = ToneWave(22050, c.Bits);
        TestDecoder reference(wave);
        ASSERT_EQ(reference.Result, 0);
        ASSERT_EQ(reference.State.Kind, SOUND_CONVERT_WAVE);
        const Bytes expected = reference.Run(int64_t(1) << 24);

        TestDecoder d(wave, kMfOnly);
        ASSERT_EQ(d.Result, 0) << c.Bits << " bits\n" << Log();
        ASSERT_EQ(d.State.Kind, SOUND_CONVERT_MEDIA_FOUNDATION);
        const WAVEFORMATEX &f = d.State.OutputFormat;
        EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(f.nChannels, 2);
        EXPECT_EQ(f.nSamplesPerSec, 44100u);
        EXPECT_EQ(f.wBitsPerSample, c.Bits);
        EXPECT_EQ(f.nBlockAlign, c.Bits / 4);
        EXPECT_EQ(d.State.ConversionBufferSize, c.ConversionBuffer);
        EXPECT_EQ(SoundConvert_GetDecodedSize(&d.State), int64_t(expected.size()));
        const Bytes got = d.Run(int64_t(1) << 24);
        EXPECT_TRUE(got == expected) << c.Bits << " bits: " << got.size() << " bytes against " << expected.size();
        EXPECT_TRUE(SoundConvert_IsAtEnd(&d.State));

        // A seek to 1 s delivers from the sample at 1 s; back to the start, from the start.
        ASSERT_EQ(SoundConvert_SeekSample(&d.State, 11025), 0);
        const Bytes later = d.Run(400);
        ASSERT_EQ(later.size(), 400u);
        EXPECT_EQ(std::memcmp(later.data(), expected.data() + 11025 * f.nBlockAlign, 400), 0) << c.Bits;
        ASSERT_EQ(SoundConvert_SeekSample(&d.State, 0), 0);
        const Bytes first = d.Run(400);
        ASSERT_EQ(first.size(), 400u);
        EXPECT_EQ(std::memcmp(first.data(), expected.data(), 400), 0) << c.Bits;
    }
}

// Whole samples of a width the WAVE decoder does not read are a sound WAVE all the same: they
// go on to the platform, which plays them, where a damaged format chunk is refused at once.
TEST(NmSoundMF, WaveSamplesTheWaveDecoderDoesNotReadArePlayedByThePlatform)
{
    const std::vector<int16_t> tone = NimbalTest::StereoTone(4410, 44100, 440, 660, 0.5);
    Bytes data;
    for (int16_t sample : tone) {
        const double value = sample / 32768.0;
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&value);
        data.insert(data.end(), bytes, bytes + 8);
    }
    NimbalTest::WaveSpec spec;
    spec.FormatTag = 3;
    spec.Bits = 64;
    TestDecoder d(NimbalTest::MakeWaveFile(spec, data));
    ASSERT_EQ(d.Result, 0) << Log();
    EXPECT_EQ(d.State.Kind, SOUND_CONVERT_MEDIA_FOUNDATION);
    const Bytes got = d.Run(int64_t(1) << 20);
    ASSERT_EQ(got.size(), tone.size() * d.State.OutputFormat.wBitsPerSample / 8);
    // The platform's conversion dithers a step or two; the tone comes through.
    if (d.State.OutputFormat.wBitsPerSample == 16) {
        EXPECT_LE(NimbalTest::MostStepsApart(got, NimbalTest::Pcm16Bytes(tone)), 4);
    }
}

TEST(NmSoundMF, SizeFromTheDurationAndASeekToOneSecond)
{
    const Bytes wave = ToneWave(441000, 16);  // 10 s
    TestDecoder d(wave, kMfOnly);
    ASSERT_EQ(d.Result, 0);
    EXPECT_EQ(SoundConvert_GetDecodedSize(&d.State), 1764000);
    ASSERT_EQ(SoundConvert_SeekSample(&d.State, 44100), 0);
    const Bytes at = d.Run(4000);
    ASSERT_EQ(at.size(), 4000u);
    const size_t dataStart = wave.size() - 441000 * 4;
    EXPECT_EQ(std::memcmp(at.data(), wave.data() + dataStart + 44100 * 4, 4000), 0) << "the sample at 1 s";
}

TEST(NmSoundMF, ASeekWithoutAReaderIsReportedAndMovesNothing)
{
    const Bytes wave = ToneWave(44100, 16);
    TestDecoder d(wave, kMfOnly);
    ASSERT_EQ(d.Result, 0);
    ASSERT_EQ(d.Run(4000).size(), 4000u);
    // What a rebuild after a failed read leaves when it cannot make the reader again.
    d.State.Decoder.Mf.Reader->Release();
    d.State.Decoder.Mf.Reader = nullptr;
    EXPECT_EQ(SoundConvert_SeekSample(&d.State, 22050), -1);
    EXPECT_EQ(d.State.DecodedPosition, 4000) << "nothing moved";
}

TEST(NmSoundMF, AnMp3ToneDecodesToItsLengthAndPitch)
{
    const Bytes mp3 = NimbalTest::SoundFixture("tone44.mp3");
    ASSERT_FALSE(mp3.empty());
    TestDecoder d(mp3, kMfOnly);
    ASSERT_EQ(d.Result, 0) << Log();
    EXPECT_EQ(d.State.OutputFormat.nSamplesPerSec, 44100u);
    EXPECT_EQ(d.State.OutputFormat.nChannels, 2);
    const std::vector<int16_t> pcm = Int16(d.Run(int64_t(1) << 24));
    EXPECT_NEAR(double(pcm.size() / 2), 66150.0, 1152.0) << "1.5 s within one MP3 frame";
    EXPECT_NEAR(Frequency(pcm, 44100, 0), 440.0, 4.0);
    EXPECT_NEAR(Frequency(pcm, 44100, 1), 660.0, 4.0);
}

// Wine's media source has crashed in its shut-down when its reader was released with a new position
// not yet carried out: right after the open (which seeks back to the start) or after a seek.
// The engine's thread is a single-threaded apartment, where it came within a few dozen opens.
TEST(NmSoundMF, ClosingRightAfterTheOpenOrASeekIsSafe)
{
    const Bytes mp3 = NimbalTest::SoundFixture("tone44.mp3");
    ASSERT_FALSE(mp3.empty());
    WinApi_EnsureLoaded();
    const HRESULT com = WinApi.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (int i = 0; i < 40; i++) {
        TestDecoder d(mp3, kMfOnly);
        ASSERT_EQ(d.Result, 0) << i;
        if (i % 2 == 1) {
            ASSERT_EQ(SoundConvert_SeekSample(&d.State, 22050), 0);
        }
    }
    if (SUCCEEDED(com))
        WinApi.CoUninitialize();
}

namespace {

HRESULT WINAPI NoComponent(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID *out)
{
    *out = nullptr;
    return REGDB_E_CLASSNOTREG;
}

}  // namespace

TEST(NmSoundMF, MissingComponentsFallBackWithALogLine)
{
    const Bytes mp3 = NimbalTest::SoundFixture("tone44.mp3");
    ASSERT_FALSE(mp3.empty());
    WinApi_EnsureLoaded();
    const int blocks = Memory_GetBlockCount();

    // Without DirectShow's components the graph road says why and Media Foundation takes over.
    size_t logBefore = Log().size();
    const auto coCreateInstance = WinApi.CoCreateInstance;
    WinApi.CoCreateInstance = NoComponent;
    {
        TestDecoder d(mp3, 0x1F);
        WinApi.CoCreateInstance = coCreateInstance;
        ASSERT_EQ(d.Result, 0);
        EXPECT_EQ(d.State.Kind, SOUND_CONVERT_MEDIA_FOUNDATION);
    }
    WinApi.CoCreateInstance = coCreateInstance;
    EXPECT_NE(Log().find("MP3変換用 NullRender の作成に失敗しました", logBefore), std::string::npos);

    // Without Media Foundation's reader the last road refuses with a line of its own.
    logBefore = Log().size();
    const auto createReader = WinApi.MFCreateSourceReaderFromByteStream;
    WinApi.MFCreateSourceReaderFromByteStream = nullptr;
    {
        TestDecoder d(mp3, kMfOnly);
        EXPECT_EQ(d.Result, -1);
    }
    WinApi.MFCreateSourceReaderFromByteStream = createReader;
    EXPECT_NE(Log().find("Media Foundation が使用できない", logBefore), std::string::npos);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
}

// Runs last: after a few hundred damaged files Wine's media layer has failed to make its next
// GStreamer element in the same process and crashed on the host side, so the checks above come first.
TEST(NmSoundMF, FuzzedFilesAreRefusedOrDecodedSafely)
{
    const Bytes fixtures[] = {NimbalTest::SoundFixture("small.mp3"), ToneWave(2000, 16)};
    ASSERT_FALSE(fixtures[0].empty());
    SoundConvert_Initialize();
    NimbalTest::FuzzLimits limits;
    limits.Floor = 1 << 20;
    uint32_t seed = 241;
    for (const Bytes &fixture : fixtures) {
        NimbalTest::FuzzReader(
            fixture, 150, seed++,
            [](const uint8_t *data, size_t size) { return NimbalTest::DecodeForFuzz(data, size, kMfOnly); }, limits);
    }
}
