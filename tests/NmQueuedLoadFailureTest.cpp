// Loads queued on the loader threads that fail: sounds (memory and stream sounds, from a missing
// file, a damaged WAVE file and a damaged WAVE image in memory), soft sounds, music, graphs and
// fonts.
// Every public call on such a handle returns -1, whether the load failed before the call, the call
// waits for a load that has failed, or the call comes at once after the queueing; the handles are
// gone once the engine has served its deletions. The engine runs on the device-less test output.
#include "NmASyncLoad.h"
#include "NmFont.h"
#include "NmHandle.h"
#include "NmMemory.h"
#include "NmSound.h"
#include "Nimbal.h"

#include "NmTestFiles.h"
#include "NmTestSound.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

using Bytes = std::vector<uint8_t>;

// Rounds of serving the loader threads (a millisecond's sleep each) for one load to end: far
// beyond what a refused file takes.
constexpr int kServeRounds = 30000;

const Bytes &DamagedImage()
{
    static const Bytes image = NimbalTest::DamagedWave();
    return image;
}

int QueueSound(const wchar_t *path, int dataType)
{
    SOUND_LOAD_PARAM param;
    InitSoundLoadParam(&param);
    param.DataType = dataType;
    return LoadSoundFileWithParam(&param, path, 2, -1, 1, 0);
}

int QueueSoundImage(int dataType)
{
    SOUND_LOAD_PARAM param;
    InitSoundLoadParam(&param);
    param.DataType = dataType;
    return LoadSoundFromMemImageWithParam(&param, 1, -1, DamagedImage().data(), int64_t(DamagedImage().size()), 2,
                                          -1, 1, 0);
}

int QueueSoftSound(const wchar_t *path)
{
    SOUND_LOAD_PARAM param;
    InitSoundLoadParam(&param);
    return path != nullptr ? LoadSoftSoundFileWithParam(&param, path, nullptr, 0, 1)
                           : LoadSoftSoundFileWithParam(&param, nullptr, DamagedImage().data(),
                                                        int64_t(DamagedImage().size()), 1);
}

struct OPERATION
{
    const char *Name;
    std::function<int(int handle)> Call;
};

const std::vector<OPERATION> kSoundOperations = {
    {"PlaySoundHandle", [](int h) { return PlaySoundHandle(h, NM_PLAYTYPE_BACK, 1); }},
    {"StopSoundHandle", [](int h) { return StopSoundHandle(h, 0); }},
    {"CheckSoundHandlePlaying", [](int h) { return CheckSoundHandlePlaying(h); }},
    {"ChangeSoundHandleVolume", [](int h) { return ChangeSoundHandleVolume(128, h); }},
    {"SetSoundHandleVolumeDb", [](int h) { return SetSoundHandleVolumeDb(8000, h); }},
    {"GetSoundHandleChannelVolume", [](int h) { return GetSoundHandleChannelVolume(0, h); }},
    {"SetSoundHandlePan", [](int h) { return SetSoundHandlePan(500, h); }},
    {"GetSoundHandlePan", [](int h) { return GetSoundHandlePan(h); }},
    {"SetSoundHandleFrequency", [](int h) { return SetSoundHandleFrequency(22050, h); }},
    {"GetSoundHandleFrequency", [](int h) { return GetSoundHandleFrequency(h); }},
    {"GetSoundHandlePosition", [](int h) { return GetSoundHandlePosition(h); }},
    {"SetSoundHandlePosition", [](int h) { return SetSoundHandlePosition(0, h); }},
    {"SetSoundHandleCurrentTime", [](int h) { return SetSoundHandleCurrentTime(0, h); }},
    {"GetSoundHandleTotalSamples", [](int h) { return GetSoundHandleTotalSamples(h); }},
    {"GetSoundHandleTotalTime", [](int h) { return GetSoundHandleTotalTime(h); }},
};

const std::vector<OPERATION> kSoftSoundOperations = {
    {"SoftSound_GetFormat",
     [](int h) {
         int channels = 0, bits = 0, rate = 0, isFloat = 0;
         return SoftSound_GetFormat(h, &channels, &bits, &rate, &isFloat);
     }},
    {"SoftSound_GetSampleCount", [](int h) { return int(SoftSound_GetSampleCount(h)); }},
};

const std::vector<OPERATION> kMusicOperations = {
    {"PlayMusicHandle", [](int h) { return PlayMusicHandle(h, NM_PLAYTYPE_BACK); }},
    {"StopMusicHandle", [](int h) { return StopMusicHandle(h); }},
    {"CheckMusicHandlePlaying", [](int h) { return CheckMusicHandlePlaying(h); }},
};

const std::vector<OPERATION> kGraphOperations = {
    {"QueryImageSize",
     [](int h) {
         int w = 0, hh = 0;
         return QueryImageSize(h, &w, &hh);
     }},
    {"DrawImage", [](int h) { return DrawImage(0, 0, h, 1); }},
};

const std::vector<OPERATION> kFontOperations = {
    {"GetTextWidthWithFontW", [](int h) { return GetTextWidthWithFontW(L"abc", 0, -1, h, 0); }},
    {"DrawTextWithFontW", [](int h) { return DrawTextWithFontW(0, 0, L"abc", -1, 0xFFFFFF, h, 0, 0); }},
    {"SetFontHandleSpacing", [](int h) { return SetFontHandleSpacing(2, h); }},
};

struct KIND
{
    const char *Name;
    int Type;
    std::function<int()> Queue;  // queues a load that fails; the handle
    const std::vector<OPERATION> *Operations;
};

std::vector<KIND> Kinds()
{
    return {
        {"memory sound, missing file", HANDLE_TYPE_SOUND, [] { return QueueSound(L"absent.wav", 0); }, &kSoundOperations},
        {"stream, missing file", HANDLE_TYPE_SOUND, [] { return QueueSound(L"absent.wav", 3); }, &kSoundOperations},
        {"memory sound, damaged file", HANDLE_TYPE_SOUND, [] { return QueueSound(L"damaged.wav", 0); },
         &kSoundOperations},
        {"stream, damaged file", HANDLE_TYPE_SOUND, [] { return QueueSound(L"damaged.wav", 3); }, &kSoundOperations},
        {"memory sound, damaged image", HANDLE_TYPE_SOUND, [] { return QueueSoundImage(0); }, &kSoundOperations},
        {"stream, damaged image", HANDLE_TYPE_SOUND, [] { return QueueSoundImage(2); }, &kSoundOperations},
        {"soft sound, missing file", HANDLE_TYPE_SOFTSOUND, [] { return QueueSoftSound(L"absent.wav"); },
         &kSoftSoundOperations},
        {"soft sound, damaged file", HANDLE_TYPE_SOFTSOUND, [] { return QueueSoftSound(L"damaged.wav"); },
         &kSoftSoundOperations},
        {"soft sound, damaged image", HANDLE_TYPE_SOFTSOUND, [] { return QueueSoftSound(nullptr); },
         &kSoftSoundOperations},
        // A music load keeps whatever bytes it reads: only a file it cannot read fails it.
        {"music, missing file", HANDLE_TYPE_MUSIC, [] { return LoadMusicFileWithParam(L"absent.mid", 1); },
         &kMusicOperations},
        {"graph, missing file", HANDLE_TYPE_GRAPH,
         [] {
             SetASyncLoadMode(1);
             const int graph = LoadGraphFromFile("absent.png", 0);
             SetASyncLoadMode(0);
             return graph;
         },
         &kGraphOperations},
        {"font, size beyond the limit", HANDLE_TYPE_FONT,
         [] {
             FONT_CREATE_PARAM param;
             Font_InitCreateParams(&param);
             return CreateFontToHandle(&param, L"IPAGothic", 70000, -1, NM_FONTTYPE_NORMAL, -1, -1, 0, -1, 1);
         },
         &kFontOperations},
    };
}

// Serves the loader threads' calls (not the deletions of the message service) until the
// handle's header satisfies done; false when the rounds run out first.
bool ServeLoadersUntil(int handle, const std::function<bool(const HANDLE_HEADER &)> &done)
{
    for (int round = 0; round < kServeRounds; round++) {
        const HANDLE_HEADER *header = Handle_GetHeader(handle);
        if (header == nullptr)
            return false;
        if (done(*header))
            return true;
        ASyncLoad_ServeMainThreadCalls();
        Sleep(1);
    }
    return false;
}

void EndLoadProcess(ASYNC_REQUEST *request)
{
    int offset = 0;
    Handle_EndASyncLoad(ASyncParam_GetInt(request->Params, &offset));
}

// A second load of the handle, which a request of the test ends once the handle's own load has
// failed: the call made then waits for a load whose failure is already certain.
bool HoldUntilFailed(int handle)
{
    if (Handle_BeginASyncLoad(handle, -1) != 0)
        return false;
    if (!ServeLoadersUntil(handle, [](const HANDLE_HEADER &h) { return h.ASyncLoadCount == 1 && h.InDeferred; }))
        return false;
    int size = 0;
    ASyncParam_PutInt(nullptr, &size, handle);
    ASYNC_REQUEST *request = ASyncLoad_AllocRequest(size);
    if (request == nullptr)
        return false;
    request->Process = EndLoadProcess;
    int offset = 0;
    ASyncParam_PutInt(request->Params, &offset, handle);
    if (ASyncLoad_Enqueue(request) != 0) {
        NM_FREE(request);
        return false;
    }
    return true;
}

enum WHEN { kEndedBefore, kCallWaits, kAtOnce };
const struct
{
    const char *Name;
    WHEN When;
} kWhens[] = {
    {"the load failed before the call", kEndedBefore},
    {"the call waits for a load that failed", kCallWaits},
    {"the call comes at once", kAtOnce},
};

class QueuedLoadFailure : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(NimbalTest::StartEngineOnTestOutput(L"NmQueuedLoadFailureTest"), 0); }
    static void TearDownTestSuite() { NimbalTest::EndEngineOnTestOutput(); }
};

}  // namespace

TEST_F(QueuedLoadFailure, EveryCallOnTheHandleFails)
{
    NimbalTest::WriteTestFile(L"damaged.wav", NimbalTest::DamagedWave());
    const std::vector<KIND> kinds = Kinds();
    int liveBefore[kHandleTypeCount];
    for (int type = 0; type < kHandleTypeCount; type++)
        liveBefore[type] = HandleTypeTable[type].LiveCount;

    for (const KIND &kind : kinds) {
        for (const auto &when : kWhens) {
            for (const OPERATION &operation : *kind.Operations) {
                SCOPED_TRACE(std::string(kind.Name) + ", " + when.Name + ", " + operation.Name);
                const int handle = kind.Queue();
                ASSERT_NE(handle, -1) << "a queued load hands out its handle at once";
                if (when.When == kEndedBefore) {
                    ASSERT_TRUE(ServeLoadersUntil(handle, [](const HANDLE_HEADER &h) { return h.ASyncLoadCount == 0; }));
                } else if (when.When == kCallWaits) {
                    ASSERT_TRUE(HoldUntilFailed(handle));
                }
                EXPECT_EQ(operation.Call(handle), -1);
            }
        }
    }

    const int types[] = {HANDLE_TYPE_SOUND, HANDLE_TYPE_SOFTSOUND, HANDLE_TYPE_MUSIC, HANDLE_TYPE_GRAPH,
                         HANDLE_TYPE_FONT};
    auto settled = [&] {
        for (const int type : types)
            if (HandleTypeTable[type].DeferredCount > 0)
                return false;
        return ASyncLoad_GetPendingCount() == 0;
    };
    // The message service deletes a few milliseconds' worth of handles a frame.
    for (int round = 0; round < kServeRounds && !settled(); round++) {
        ProcessWindowMessages();
        Sleep(1);
    }
    EXPECT_TRUE(settled());
    for (const int type : types)
        EXPECT_EQ(HandleTypeTable[type].LiveCount, liveBefore[type]) << "handles of type " << type << " left behind";
}
