// The ASIO output: its sample-type table; under Wine, where no driver exists, the start-up
// that lists none and falls back; and a fake driver (an in-process COM server of the tests,
// registered for the run) that the engine finds in the registry, starts, feeds half by half
// with exactly the mixer's output, tells of a rate change, and stops; a driver whose start
// fails leaves nothing behind.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Nimbal.h"
#include "NmSound.h"
#include "NmSoundAsioWin.h"
#include "NmSoundWin.h"
#include "NmTestFiles.h"
#include "NmTestSound.h"
#include "NmWindow.h"

using namespace Nimbal;

TEST(NmSoundAsio, TheSampleTypeTableFollowsTheTypeNumbers)
{
    // The expected fields for one type number: bits of the sample's container, bits that carry the
    // sample, whether it is float, and whether it is big-endian; type 8, for example, is a 16-bit
    // sample in a 32-bit big-endian container.
    struct Row {
        int type;
        const wchar_t *name;
        int container, valid, isFloat, bigEndian;
    };
    const Row rows[] = {
        {0, L"ASIOSTInt16MSB", 16, 16, 0, 1},     {1, L"ASIOSTInt24MSB", 24, 24, 0, 1},
        {2, L"ASIOSTInt32MSB", 32, 32, 0, 1},     {3, L"ASIOSTFloat32MSB", 32, 32, 1, 1},
        {4, L"ASIOSTFloat64MSB", 64, 64, 1, 1},   {8, L"ASIOSTInt32MSB16", 32, 16, 0, 1},
        {9, L"ASIOSTInt32MSB18", 32, 18, 0, 1},   {10, L"ASIOSTInt32MSB20", 32, 20, 0, 1},
        {11, L"ASIOSTInt32MSB24", 32, 24, 0, 1},  {16, L"ASIOSTInt16LSB", 16, 16, 0, 0},
        {17, L"ASIOSTInt24LSB", 24, 24, 0, 0},    {18, L"ASIOSTInt32LSB", 32, 32, 0, 0},
        {19, L"ASIOSTFloat32LSB", 32, 32, 1, 0},  {20, L"ASIOSTFloat64LSB", 64, 64, 1, 0},
        {24, L"ASIOSTInt32LSB16", 32, 16, 0, 0},  {25, L"ASIOSTInt32LSB18", 32, 18, 0, 0},
        {26, L"ASIOSTInt32LSB20", 32, 20, 0, 0},  {27, L"ASIOSTInt32LSB24", 32, 24, 0, 0},
        {32, L"ASIOSTDSDInt8LSB1", 8, 8, 0, 0},   {33, L"ASIOSTDSDInt8MSB1", 8, 8, 0, 1},
    };
    // Every number from -1 up to and including kSoundAsioSampleTypeCount is asked, so a number
    // below the table and the gaps between rows (such as 5 to 7) must answer null, while listed
    // counts the rows found and must reach all 20.
    int listed = 0;
    for (int type = -1; type <= kSoundAsioSampleTypeCount; type++) {
        const SOUND_ASIO_SAMPLE_TYPE *t = Asio_GetSampleType(type);
        const Row *row = nullptr;
        // Type numbers in the rows are distinct, so at most one row matches.
        for (const Row &r : rows)
            if (r.type == type)
                row = &r;
        if (row == nullptr) {
            EXPECT_EQ(t, nullptr) << type;
            continue;
        }
        // ASSERT rather than EXPECT, because t is read below and a missing entry would otherwise
        // be dereferenced.
        ASSERT_NE(t, nullptr) << type;
        listed++;
        EXPECT_STREQ(t->Name, row->name);
        EXPECT_EQ(t->ContainerBits, row->container) << type;
        EXPECT_EQ(t->ValidBits, row->valid) << type;
        EXPECT_EQ(t->IsFloat, row->isFloat) << type;
        EXPECT_EQ(t->BigEndian, row->bigEndian) << type;
    }
    EXPECT_EQ(listed, 20);
}

namespace {

// The same class id goes under the driver key and under CLSID, so the engine can go from the
// driver's entry to the DLL; the engine logs it in lower case.
constexpr wchar_t kFakeClsid[] = L"{5E3B9A57-2C41-4D8E-9B3A-6F0D2E7C1A94}";
// The last part of this key is the name the engine reports as the driver key name.
constexpr wchar_t kDriverKey[] = L"software\\asio\\Nimbal fake";

void Configure()
{
    ChangeWindowMode(1);
    // Nothing here draws: software drawing spares each start-up the graphics device.
    EnableHardwareDrawing(0);
    SetRunWhenInactive(1);
    SetMainWindowTitleW(L"NmSoundAsioTest");
}

// Creates the key when it is missing and writes a REG_SZ whose size counts the terminating null:
// "Both" is 5 wide characters, 10 bytes. The key is closed whether or not the write succeeded.
bool SetString(HKEY root, const std::wstring &path, const wchar_t *name, const std::wstring &value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG result = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                                       DWORD((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

// The fake driver, registered as an ASIO driver of the test prefix for the scope's length.
class FakeDriverScope
{
public:
    // Loads the DLL from the test executable's folder; Registered is true only if the DLL loaded
    // and all four values were written, and && stops at the first failure, leaving earlier values
    // for the destructor's Unregister to remove.
    FakeDriverScope()
    {
        wchar_t exe[MAX_PATH];
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        std::wstring path = exe;
        // find_last_of plus one keeps the trailing separator; with no separator, npos plus one
        // wraps to 0 and only the DLL's name remains.
        path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"NmFakeAsioDriver.dll";
        Module = LoadLibraryW(path.c_str());
        const std::wstring server = std::wstring(L"CLSID\\") + kFakeClsid + L"\\InprocServer32";
        Registered = Module != nullptr && SetString(HKEY_LOCAL_MACHINE, kDriverKey, L"clsid", kFakeClsid) &&
                     SetString(HKEY_LOCAL_MACHINE, kDriverKey, L"description", L"Nimbal fake driver") &&
                     SetString(HKEY_CLASSES_ROOT, server, nullptr, path) &&
                     SetString(HKEY_CLASSES_ROOT, server, L"ThreadingModel", L"Both");
    }
    // The registry entries go before the module is freed, so no registration is left pointing at
    // an unloaded server.
    ~FakeDriverScope()
    {
        Unregister();
        if (Module != nullptr)
            FreeLibrary(Module);
    }
    // Also called before a driverless start: a run killed inside a scope leaves the fake
    // registered in the prefix, and every later run would find it.
    static void Unregister()
    {
        // The whole software\asio tree is removed, not just the fake's key, so any driver entry
        // under it is gone after this call.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"software\\asio");
        RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + kFakeClsid).c_str());
    }
    // Casts through void pointer to the function type the caller names; the caller must name the
    // export's real signature.
    template <typename Fn>
    Fn Export(const char *name) const
    {
        return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(Module, name)));
    }
    // Asks for up to 1 << 20 samples (2 MiB) of one channel's recording; the export answers in
    // bytes, halved into samples, so 4096 bytes leave 2048 samples.
    std::vector<int16_t> Recorded(int channel) const
    {
        std::vector<int16_t> samples(1 << 20);
        const int bytes = Export<int (*)(int, uint8_t *, int)>("FakeAsio_Recorded")(
            channel, reinterpret_cast<uint8_t *>(samples.data()), int(samples.size() * 2));
        samples.resize(size_t(bytes) / 2);
        return samples;
    }
    HMODULE Module = nullptr;
    bool Registered = false;
};

}  // namespace

TEST(NmSoundAsio, WithoutADriverTheStartUpFallsBack)
{
    Configure();
    // Removes any fake left by an earlier killed run, so the enumeration truly finds no driver.
    FakeDriverScope::Unregister();
    // Only log lines written after this mark are matched.
    const size_t logStart = NimbalTest::EngineLog().size();
    // The second argument asks for ASIO, as the expected log lines show; the choice is reset at
    // the end so later tests start without it.
    ASSERT_EQ(Sound_SetOutputChoice_Win(0, 1, 0, 0), 0);
    ASSERT_EQ(InitializeEngine(), 0);
    EXPECT_EQ(SoundOutputState.useAsio, 0);
    EXPECT_EQ(Sound_IsSystemReady_Win(), 1) << "WASAPI took over";
    NimbalTest::ExpectInOrder(NimbalTest::EngineLog().substr(logStart), 0,
                  {"ASIO の初期化を行います\r\n", "ASIOドライバの列挙を開始します\r\n", "ASIOドライバがみつかりませんでした\r\n",
                   "WASAPI の初期化を行います"});
    EXPECT_EQ(ShutdownEngine(), 0);
    Sound_SetOutputChoice_Win(0, 0, 0, 0);
}

TEST(NmSoundAsio, AFakeDriverCarriesExactlyTheMixersOutput)
{
    Configure();
    FakeDriverScope fake;
    ASSERT_TRUE(fake.Registered) << "the fake driver could not be registered";
    // Sixteen-bit little-endian samples; the second argument is 0 here, where the failing-start
    // test passes 1.
    fake.Export<void (*)(long, int)>("FakeAsio_Configure")(ASIOSTInt16LSB, 0);
    auto switches = fake.Export<int (*)()>("FakeAsio_Switches");
    auto live = fake.Export<int (*)()>("FakeAsio_LiveDrivers");
    // 4410 frames at 44100 Hz is a tenth of a second, interleaved stereo, so tone holds 8820
    // samples.
    const std::vector<int16_t> tone = NimbalTest::StereoTone(4410, 44100, 440, 660, 0.5);
    NimbalTest::WriteTestFile(L"asio.wav",
                              NimbalTest::MakeWaveFile(NimbalTest::WaveSpec(), NimbalTest::Pcm16Bytes(tone)));
    const size_t logStart = NimbalTest::EngineLog().size();
    // The capture starts before the engine so the mixer's blocks line up with what the driver
    // records from its first half.
    NimbalTest::OutputCapture capture;
    ASSERT_EQ(Sound_SetOutputChoice_Win(0, 1, 0, 0), 0);
    ASSERT_EQ(InitializeEngine(), 0);
    // The output is already chosen once the engine runs, so the choice is reset at once for later
    // tests.
    Sound_SetOutputChoice_Win(0, 0, 0, 0);
    NimbalTest::ExpectInOrder(NimbalTest::EngineLog().substr(logStart), 0,
                  {"ASIO の初期化を行います\r\n", "ASIOドライバの列挙を開始します\r\n", "ASIOドライバのレジストリ階層を取得しました",
                   "ASIOドライバNo.0 のドライバキー名は Nimbal fake です",
                   "ASIOドライバNo.0 のCLSIDは {5e3b9a57-2c41-4d8e-9b3a-6f0d2e7c1a94} です",
                   "ASIOドライバNo.0 のドライバDllの存在が確認できました", "ASIOドライバNo.0 のドライバをリストに追加しました",
                   "ASIOドライバの列挙が完了しました", "ASIOドライバをロードに成功しました", "ASIOを初期化に成功しました",
                   "\t使用するバッファサイズ : 256", "\tフォーマットタイプ : ASIOSTInt16LSB",
                   "ASIOのサンプルレートを 44100Hz に設定します", "\tサンプルレート : 44100.000",
                   "ASIOのバッファの作成に成功しました", "ASIO の初期化に成功しました\r\n"});
    EXPECT_EQ(NimbalTest::EngineLog().find("WASAPI", logStart), std::string::npos);
    ASSERT_EQ(SoundOutputState.useAsio, 1);
    EXPECT_EQ(SoundOutputState.SelfMixEnabled, 1);
    EXPECT_EQ(SoundOutputState.outFormat.wBitsPerSample, 16);
    EXPECT_EQ(SoundOutputState.outIsFloat, 0);
    EXPECT_EQ(SoundOutputState.outFormat.nSamplesPerSec, 44100u);
    // More than four half switches show the driver's buffer callbacks are running.
    EXPECT_TRUE(NimbalTest::WaitFor([&] { return switches() > 4; })) << "the driver switches halves";

    const int handle = LoadSoundFile("asio.wav", 1, -1);
    ASSERT_NE(handle, -1);
    ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 1), 0);
    // After playback ends, four more switches let the tone's tail leave the mixer before the rate
    // change.
    EXPECT_TRUE(NimbalTest::WaitFor([&] { return CheckSoundHandlePlaying(handle) == 0; }));
    const int after = switches();
    EXPECT_TRUE(NimbalTest::WaitFor([&] { return switches() > after + 4; }));

    // A rate change reaches the format the mixer writes.
    ASSERT_EQ(fake.Export<int (*)(double)>("FakeAsio_ChangeRate")(48000.0), 0);
    EXPECT_EQ(SoundOutputState.outFormat.nSamplesPerSec, 48000u);
    // Two channels of two bytes each: 48000 frames times 4 bytes per second.
    EXPECT_EQ(SoundOutputState.outFormat.nAvgBytesPerSec, 48000u * 4);
    EXPECT_EQ(ShutdownEngine(), 0);
    EXPECT_EQ(live(), 0) << "the driver was released";
    EXPECT_GT(fake.Export<int (*)()>("FakeAsio_OutputReadies")(), 4);

    // Every half the driver got is the mixer's block, the tone among them.
    const std::vector<int16_t> left = fake.Recorded(0), right = fake.Recorded(1);
    const std::vector<float> tapped = capture.Floats();
    ASSERT_EQ(left.size(), right.size());
    // The captured floats are interleaved, so half their count is frames; only frames both sides
    // hold are compared.
    const size_t frames = std::min(left.size(), tapped.size() / 2);
    // More frames than the tone's 4410 are needed for the whole tone to fit.
    ASSERT_GT(frames, tone.size() / 2);
    size_t differing = 0, first = size_t(-1);
    for (size_t i = 0; i < frames; i++) {
        // The float is scaled by 32768 and truncated, so 0.5 becomes 16384; each recorded frame
        // must equal the mixer's block exactly.
        if (int(tapped[2 * i] * 32768.0f) != left[i] || int(tapped[2 * i + 1] * 32768.0f) != right[i])
            differing++;
        // The first nonzero left sample is taken as where the tone starts.
        if (first == size_t(-1) && left[i] != 0)
            first = i;
    }
    EXPECT_EQ(differing, 0u);
    ASSERT_NE(first, size_t(-1)) << "the tone never reached the driver";
    // From that frame each frame must match the tone, stopping early if the recording ends first.
    for (size_t i = 0; i < tone.size() / 2 && first + i < frames; i++) {
        ASSERT_EQ(left[first + i], tone[2 * i]) << i;
        ASSERT_EQ(right[first + i], tone[2 * i + 1]) << i;
    }
    NimbalTest::ExpectNoLeaks();
}

TEST(NmSoundAsio, ADriverThatCannotStartLeavesNothingBehind)
{
    Configure();
    FakeDriverScope fake;
    ASSERT_TRUE(fake.Registered);
    // Passing 1 makes the fake's start fail, as the log lines below show.
    fake.Export<void (*)(long, int)>("FakeAsio_Configure")(ASIOSTInt16LSB, 1);
    const size_t logStart = NimbalTest::EngineLog().size();
    ASSERT_EQ(Sound_SetOutputChoice_Win(0, 1, 0, 0), 0);
    ASSERT_EQ(InitializeEngine(), 0);
    Sound_SetOutputChoice_Win(0, 0, 0, 0);
    EXPECT_EQ(SoundOutputState.useAsio, 0);
    // The driver is released before the engine turns to WASAPI, not only at shutdown.
    EXPECT_EQ(fake.Export<int (*)()>("FakeAsio_LiveDrivers")(), 0) << "released at once";
    NimbalTest::ExpectInOrder(NimbalTest::EngineLog().substr(logStart), 0,
                  {"ASIOのサウンドの再生を開始します", "ASIOのサウンドの再生の開始に失敗しました\r\n", "WASAPI の初期化を行います"});
    EXPECT_EQ(ShutdownEngine(), 0);
    NimbalTest::ExpectNoLeaks();
}
