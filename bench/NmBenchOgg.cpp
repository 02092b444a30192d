// Row "ogg": a 60 s stereo 44.1 kHz Ogg Vorbis file made here, decoded to 16-bit PCM through
// the engine's decoding layer on a memory stream, against vorbisfile alone reading the same
// bytes from memory. Both decodes must give the same samples.
#include "NmBench.h"

#include "NmFile.h"
#include "NmSoundConvert.h"
#include "NmTestCodecs.h"

#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace NimbalBench {

namespace {

struct OggPlan {
    std::vector<uint8_t> File;
    std::vector<uint8_t> EngineOut, ReferenceOut;
    size_t EngineSize = 0, ReferenceSize = 0;
    bool FilesStarted = false;
    // The rows after this one start from empty engine heaps.
    ~OggPlan()
    {
        if (FilesStarted)
            Nimbal::File_Terminate();
    }
};

struct MemoryReader {
    const std::vector<uint8_t> *Data;
    size_t Position;
};

size_t ReadMemory(void *buffer, size_t size, size_t count, void *source)
{
    auto *r = static_cast<MemoryReader *>(source);
    size_t n = size * count;
    if (n > r->Data->size() - r->Position)
        n = r->Data->size() - r->Position;
    std::memcpy(buffer, r->Data->data() + r->Position, n);
    r->Position += n;
    return size ? n / size : 0;
}

int SeekMemory(void *source, ogg_int64_t offset, int origin)
{
    auto *r = static_cast<MemoryReader *>(source);
    const int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? int64_t(r->Position) : int64_t(r->Data->size());
    const int64_t to = base + offset;
    if (to < 0 || to > int64_t(r->Data->size()))
        return -1;
    r->Position = size_t(to);
    return 0;
}

long TellMemory(void *source)
{
    return long(static_cast<MemoryReader *>(source)->Position);
}

void EngineDecode(OggPlan &plan)
{
    Nimbal::MEMORY_STREAM *stream = Nimbal::File_MemStream_Open(plan.File.data(), plan.File.size());
    Nimbal::SOUND_CONVERT_STATE state = {};
    plan.EngineSize = 0;
    if (Nimbal::SoundConvert_Open(&state, Nimbal::File_GetMemoryStreamOps(), stream, 0, 2, 0) == 0) {
        for (int64_t got; (got = Nimbal::SoundConvert_Run(&state, plan.EngineOut.data() + plan.EngineSize,
                                                           int64_t(plan.EngineOut.size() - plan.EngineSize))) > 0;)
            plan.EngineSize += size_t(got);
        Nimbal::SoundConvert_Close(&state);
    }
    Nimbal::File_MemStream_Close(stream);
}

void ReferenceDecodeOgg(OggPlan &plan)
{
    MemoryReader reader = {&plan.File, 0};
    OggVorbis_File vf;
    plan.ReferenceSize = 0;
    const ov_callbacks callbacks = {ReadMemory, SeekMemory, nullptr, TellMemory};
    if (ov_open_callbacks(&reader, &vf, nullptr, 0, callbacks) != 0)
        return;
    int link = 0;
    for (long got; plan.ReferenceSize < plan.ReferenceOut.size() &&
                   (got = ov_read(&vf, reinterpret_cast<char *>(plan.ReferenceOut.data() + plan.ReferenceSize),
                                  int(std::min<size_t>(plan.ReferenceOut.size() - plan.ReferenceSize, 4096)), 0, 2, 1,
                                  &link)) != 0;)
        if (got > 0)
            plan.ReferenceSize += size_t(got);
    ov_clear(&vf);
}

BenchRun PrepareOgg(const BenchScale &scale)
{
    auto plan = std::make_shared<OggPlan>();
    const int frames = int(scale.Pick(60, 1)) * 44100;
    std::vector<int16_t> pcm(size_t(frames) * 2);
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < frames; i++) {
        // A chord with a slow sweep, so every band carries something to code.
        const double t = double(i) / 44100;
        const double v = 0.3 * std::sin(2 * pi * 220 * t) + 0.2 * std::sin(2 * pi * (440 + 200 * std::sin(t)) * t) +
                         0.1 * std::sin(2 * pi * 3300 * t);
        pcm[2 * size_t(i)] = int16_t(std::lround(v * 32767));
        pcm[2 * size_t(i) + 1] = int16_t(std::lround(-v * 32767 * 0.8));
    }
    plan->File = NimbalTest::MakeOggVorbis(pcm, 2, 44100);
    BenchRun run;
    if (plan->File.empty()) {
        run.Error = "the Ogg Vorbis file could not be made";
        return run;
    }
    plan->FilesStarted = Nimbal::File_Initialize() == 0;
    plan->EngineOut.resize(size_t(frames) * 4 + 65536);
    plan->ReferenceOut.resize(plan->EngineOut.size());
    // Both sides run the same decoder, so the ratio sits near 1 by construction and best
    // times would let noise decide it: rounds paired.
    run.Paired = true;
    run.Engine = [plan] { EngineDecode(*plan); };
    run.Reference = [plan] { ReferenceDecodeOgg(*plan); };
    run.Compare = [plan] {
        if (plan->EngineSize == 0)
            return std::string("the engine decoded nothing");
        return Bench_CompareBytes("ogg", plan->EngineOut.data(), plan->EngineSize, plan->ReferenceOut.data(),
                                  plan->ReferenceSize);
    };
    return run;
}

const BenchRow OggRows[] = {{"ogg", 1.1, PrepareOgg}};

}  // namespace

NM_BENCH_ROWS(OggRows);

}  // namespace NimbalBench
