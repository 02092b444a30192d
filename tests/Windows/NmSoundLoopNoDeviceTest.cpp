// Looping streams whose decoder gives little or nothing at a jump, run with no audio device
// (the program's ALSA configuration has none) on the device-less test output at 48 kHz, so the
// mixer hands out the stream's own samples. A float WAVE cut to a few frames, decoded through
// Media Foundation, loops from a copy of its body kept after one pass, so neither the start of
// play nor later refills ask the decoder a seek per pass; a loop whose body is longer than what
// is kept asks it a bounded number of times per refill; a loop whose start gives nothing after
// a jump ends after its data. The hang guards count decoder calls and serving rounds.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Nimbal.h"
#include "NmFile.h"
#include "NmHandle.h"
#include "NmSound.h"
#include "NmSoundConvert.h"
#include "NmTestFiles.h"
#include "NmTestHangGuard.h"
#include "NmTestSound.h"

using namespace Nimbal;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kRate = 48000;
constexpr int kBlock = 480;  // 10 ms of output per pull, as the output thread asks
// Every decoder but Media Foundation.
constexpr int kMfOnly = 0x3F;
// Decoder calls at which a call counts as spinning, and rounds of the guard (a tenth of a
// second each) beyond any decode here.
constexpr int64_t kSpinningCalls = 20000;
constexpr int kGuardRounds = 600;

// A stereo 32-bit float WAVE of `frames` frames (every frame different), cut to `size` bytes.
Bytes FloatWave(int frames, size_t size)
{
    std::vector<float> samples(size_t(frames) * 2);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = float(int(i % 199) - 99) / 128.0f;
    NimbalTest::WaveSpec spec;
    spec.FormatTag = 3;
    spec.Rate = kRate;
    spec.Bits = 32;
    Bytes file = NimbalTest::MakeWaveFile(spec, NimbalTest::FloatBytes(samples));
    if (size < file.size())
        file.resize(size);
    return file;
}

// What Media Foundation makes of a file: the stream's data, 16-bit stereo.
std::vector<int16_t> MfPcm(const Bytes &file)
{
    NimbalTest::TestDecoder d(file, kMfOnly);
    EXPECT_EQ(d.Result, 0);
    const Bytes bytes = d.Run(int64_t(1) << 24);
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

SOUND_CONVERT_STATE &Decoder(int handle)
{
    return Sound_CheckHandle(handle, 1)->Sources[0].Convert;
}

int64_t DecoderCalls(int handle)
{
    const SOUND_CONVERT_STATE &d = Decoder(handle);
    return d.Work.Steps + d.Work.Seeks;
}

int64_t DecoderSeeks(int handle)
{
    return Decoder(handle).Work.Seeks;
}

// Loads the file as a stream of the given kind (2 a copy in memory, 3 read from the file).
int LoadStream(const Bytes &file, int dataType, int decoderFlags)
{
    NimbalTest::WriteTestFile(L"loop.wav", file);
    SOUND_LOAD_PARAM param;
    InitSoundLoadParam(&param);
    param.DataType = dataType;
    param.DecoderFlags = decoderFlags;
    return LoadSoundFileWithParam(&param, L"loop.wav", 1, -1, 0, 0);
}

// Plays the handle as a loop.
void PlayLoop(int handle, const std::string &what)
{
    NimbalTest::HangGuard guard(what + ": starting the loop", kGuardRounds, [&] { return DecoderCalls(handle); },
                                DecoderCalls(handle) + kSpinningCalls);
    EXPECT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_LOOP, 1), 0);
}

// Pulls frames of output the way the sound thread does: a block, then the refill; the most
// decoder seeks and calls one refill made come back in `most`.
struct PerRefill
{
    int64_t Seeks = 0, Calls = 0;
};

std::vector<int16_t> Pull(int handle, int frames, PerRefill *most, const std::string &what)
{
    std::vector<int16_t> out;
    *most = PerRefill();
    NimbalTest::HangGuard guard(what + ": playing", kGuardRounds, [&] { return DecoderCalls(handle); },
                                DecoderCalls(handle) + kSpinningCalls);
    for (int done = 0; done < frames; done += kBlock) {
        const std::vector<int16_t> block = NimbalTest::MixInt16(kBlock);
        out.insert(out.end(), block.begin(), block.end());
        const int64_t seeks = DecoderSeeks(handle), calls = DecoderCalls(handle);
        Sound_ProcessStreamsAndBeeps();
        Sound_RemoveFinishedFromPlayingList();
        if (Sound_CheckHandle(handle, 1) == nullptr)
            break;
        most->Seeks = std::max(most->Seeks, DecoderSeeks(handle) - seeks);
        most->Calls = std::max(most->Calls, DecoderCalls(handle) - calls);
    }
    out.resize(size_t(frames) * 2);
    return out;
}

// Media Foundation dithers the float samples it turns into 16 bits (Wine's, through its media
// framework's converter), so two decodes of one file differ by a step here and there.
constexpr int kDitherSteps = 2;

// The body played again and again from its first frame.
std::vector<int16_t> Repeated(const std::vector<int16_t> &body, int frames)
{
    std::vector<int16_t> out;
    while (out.size() < size_t(frames) * 2)
        out.insert(out.end(), body.begin(), body.end());
    out.resize(size_t(frames) * 2);
    return out;
}

class NmSoundLoopNoDevice : public testing::Test
{
protected:
    NimbalTest::TestOutputScope Output{2, kRate, 16, 16, false};
};

}  // namespace

TEST_F(NmSoundLoopNoDevice, AFewFramesLoopFromTheirKeptCopy)
{
    // 209 bytes: the header and twenty frames of a second's data chunk.
    const Bytes file = FloatWave(kRate, 209);
    const std::vector<int16_t> body = MfPcm(file);
    ASSERT_GT(body.size(), 0u);
    for (const int dataType : {2, 3}) {
        const std::string what = dataType == 2 ? "a copy in memory" : "read from the file";
        SCOPED_TRACE(what);
        const int handle = LoadStream(file, dataType, kMfOnly);
        ASSERT_NE(handle, -1);
        ASSERT_EQ(Decoder(handle).Kind, SOUND_CONVERT_MEDIA_FOUNDATION);
        // The first passes cost a seek and a step or two each, then nothing once the body is kept.
        const int64_t calls = DecoderCalls(handle);
        PlayLoop(handle, what);
        EXPECT_LE(DecoderCalls(handle) - calls, 8) << "decoder calls starting the loop";
        PerRefill most;
        const std::vector<int16_t> heard = Pull(handle, kRate, &most, what);
        EXPECT_EQ(most.Calls, 0) << "decoder calls in one refill";
        // The body, again and again: every pass after the first kept one the same bytes.
        EXPECT_LE(NimbalTest::MostStepsApart(heard, Repeated(body, kRate)), kDitherSteps);
        const std::vector<int16_t> kept(heard.begin() + ptrdiff_t(body.size()), heard.begin() + ptrdiff_t(2 * body.size()));
        EXPECT_TRUE(std::vector<int16_t>(heard.begin() + ptrdiff_t(body.size()), heard.end()) ==
                    std::vector<int16_t>(Repeated(kept, kRate - int(body.size() / 2))));
        Handle_Delete(handle, 0, 0);
    }
}

TEST_F(NmSoundLoopNoDevice, ALongerBodyAsksTheDecoderABoundedNumberOfTimesPerRefill)
{
    // A third of a second, too long to keep: read from the file, the first fill wants 12.75 s,
    // some forty passes, and gets what sixteen give; the refills bring the rest as they go.
    const Bytes file = FloatWave(kRate / 3, size_t(-1));
    const std::vector<int16_t> body = MfPcm(file);
    ASSERT_EQ(body.size(), size_t(kRate / 3) * 2);
    const int handle = LoadStream(file, 3, kMfOnly);
    ASSERT_NE(handle, -1);
    const int64_t seeks = DecoderSeeks(handle);
    PlayLoop(handle, "a third of a second");
    EXPECT_LE(DecoderSeeks(handle) - seeks, 1 + 16) << "decoder seeks starting the loop: to the start, then a pass each";
    PerRefill most;
    const std::vector<int16_t> heard = Pull(handle, 2 * kRate, &most, "a third of a second");
    EXPECT_LE(most.Seeks, 16) << "decoder seeks in one refill";
    EXPECT_LE(NimbalTest::MostStepsApart(heard, Repeated(body, 2 * kRate)), kDitherSteps) << "the body, again and again";
    Handle_Delete(handle, 0, 0);
}

namespace {

// A stream over a file in memory that gives its bytes once: after a read has reached the end,
// every read gives nothing, as a decoder that yields nothing after a jump.
struct ONCE_STREAM
{
    MEMORY_STREAM *Memory;
    bool Spent;
};

int64_t OnceTell(void *s) { return File_GetMemoryStreamOps()->Tell(static_cast<ONCE_STREAM *>(s)->Memory); }
int OnceSeek(void *s, int64_t offset, int origin)
{
    return File_GetMemoryStreamOps()->Seek(static_cast<ONCE_STREAM *>(s)->Memory, offset, origin);
}
size_t OnceRead(void *buffer, size_t size, size_t count, void *s)
{
    auto *once = static_cast<ONCE_STREAM *>(s);
    if (once->Spent)
        return 0;
    const size_t got = File_GetMemoryStreamOps()->Read(buffer, size, count, once->Memory);
    once->Spent = once->Memory->Position >= once->Memory->Size;
    return got;
}
int OnceAtEnd(void *s) { return File_GetMemoryStreamOps()->AtEnd(static_cast<ONCE_STREAM *>(s)->Memory); }
int OnceIdle(void *) { return 1; }
int OnceClose(void *) { return 0; }

const STREAM_OPS kOnceOps = {OnceTell, OnceSeek, OnceRead, OnceAtEnd, OnceIdle, OnceClose};

}  // namespace

TEST_F(NmSoundLoopNoDevice, ALoopWhoseStartGivesNothingEndsAfterItsData)
{
    std::vector<int16_t> tone = NimbalTest::StereoTone(4800, kRate, 440, 660, 0.5);
    NimbalTest::WaveSpec spec;
    spec.Rate = kRate;
    const Bytes file = NimbalTest::MakeWaveFile(spec, NimbalTest::Pcm16Bytes(tone));
    ONCE_STREAM once = {File_MemStream_Open(file.data(), file.size()), false};
    const int handle = Sound_CreateHandle(0, 0, 0);
    ASSERT_NE(handle, -1);
    SOUND_LOAD_PARAM param;
    InitSoundLoadParam(&param);
    param.DataType = 3;
    int canClose = 1;
    ASSERT_EQ(AddSreamSound(&once, &kOnceOps, 0, handle, 3, &canClose, -1, 0, &param), 0);
    PlayLoop(handle, "a start that gives nothing");
    // The data once, then silence, and the stream stops by itself within three seconds of blocks.
    std::vector<int16_t> heard;
    int rounds = 0;
    for (; rounds < 300 && CheckSoundHandlePlaying(handle) == 1; rounds++) {
        PerRefill most;
        const std::vector<int16_t> block = Pull(handle, kBlock, &most, "a start that gives nothing");
        heard.insert(heard.end(), block.begin(), block.end());
    }
    EXPECT_EQ(CheckSoundHandlePlaying(handle), 0) << "stopped after " << rounds << " blocks";
    ASSERT_GE(heard.size(), tone.size());
    EXPECT_TRUE(std::vector<int16_t>(heard.begin(), heard.begin() + ptrdiff_t(tone.size())) == tone);
    EXPECT_EQ(std::vector<int16_t>(heard.begin() + ptrdiff_t(tone.size()), heard.end()),
              std::vector<int16_t>(heard.size() - tone.size(), 0))
        << "silence after the data";
    Handle_Delete(handle, 0, 0);
    File_MemStream_Close(once.Memory);
}
