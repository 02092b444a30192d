// The Live2D module against fake Core libraries: which library is taken, by which names, what
// the log says when an entry is missing, and that a failed start leaves nothing loaded.
#include "NmLive2DCubism4.h"

#include "NmGraphicsBackend.h"
#include "NmHandle.h"
#include "NmMemory.h"
#include "NmRecordingRenderer.h"
#include "NmTestLog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

using namespace Nimbal;

namespace {

// Joins the directory of the running test executable to the file name. If the module path held no
// separator, find_last_of gives npos, npos + 1 wraps to 0, and the bare file name comes back.
std::wstring BesideTheTests(const wchar_t *file)
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path = exe;
    return path.substr(0, path.find_last_of(L"\\/") + 1) + file;
}

// The fake Core libraries sit beside the test executable. kAll gives every entry under its plain
// name, as the Entries check in the start test shows. kDecorated is read only through the
// decorated names, as the naming test shows.
const wchar_t *const kAll = L"NmFakeLive2DCore-all.dll";
const wchar_t *const kDecorated = L"NmFakeLive2DCore-decorated.dll";

// The one name a test hides from the library.
const char *HiddenName = nullptr;
CubismFindEntryProc RealFind = nullptr;
// Stands in for Cubism_FindCoreEntry. It returns no entry for the one name equal to HiddenName and
// forwards every other lookup to the finder that SetUp saved, so a test can take away a single
// export at a time.
CubismCoreProc FindUnlessHidden(void *library, const char *name)
{
    return HiddenName != nullptr && std::strcmp(name, HiddenName) == 0 ? nullptr : RealFind(library, name);
}

// Each test must leave the module ended, the finder and own path reset, and the memory block count
// as it found it.
class Live2DWinTest : public testing::Test
{
protected:
    void SetUp() override
    {
        blocks_ = Memory_GetBlockCount();
        // Saved before any test swaps the finder, so TearDown can put it back.
        RealFind = Cubism_FindCoreEntry;
        renderer_.emplace();
    }
    void TearDown() override
    {
        // Runs even when the test already ended the module, so a second end is expected to succeed
        // too.
        EXPECT_EQ(Cubism_Terminate(), 0);
        Cubism_FindCoreEntry = RealFind;
        HiddenName = nullptr;
        // Without this, the next test would keep this test's own library path.
        CubismState.CorePath[0] = 0;
        renderer_.reset();
        // An unchanged block count shows that a start and an end leave no allocation behind.
        EXPECT_EQ(Memory_GetBlockCount(), blocks_);
    }
    void UseLibrary(const wchar_t *file)
    {
        const std::wstring path = BesideTheTests(file);
        // At most 259 wide characters are copied into the own path that Cubism_Initialize reads.
        wcsncpy(CubismState.CorePath, path.c_str(), 259);
    }
    // Looks the module up by bare file name, which is enough since each fake has its own name.
    static bool Loaded(const wchar_t *file) { return GetModuleHandleW(file) != nullptr; }

    std::optional<NimbalTest::RecordingRenderer> renderer_;
    int blocks_ = 0;
};

// With no own path and no Core library to be found, the start fails, leaves the model handle type
// uninitialised and logs nothing naming Live2D.
TEST_F(Live2DWinTest, WithoutTheCoreLibraryTheStartFailsWithoutAWord)
{
    NimbalTest::LogCapture log(L"Live2DLog.txt");
    EXPECT_EQ(Cubism_Initialize(), -1);
    EXPECT_EQ(log.Text().find("Live2D"), std::string::npos);
    EXPECT_EQ(CubismState.Initialized, 0);
    EXPECT_FALSE(HandleTypeTable[HANDLE_TYPE_LIVE2DMODEL].Initialised);
    EXPECT_EQ(Cubism_DeleteAllModels(), -1);
}

// The log names the default library file, not the missing own path.
TEST_F(Live2DWinTest, AnOwnPathThatIsMissingIsReportedUnderTheDefaultName)
{
    NimbalTest::LogCapture log(L"Live2DLog.txt");
    UseLibrary(L"no-such-core.dll");
    EXPECT_EQ(Cubism_Initialize(), -1);
    EXPECT_EQ(log.Text(), "Live2DCubismCore.dll の読み込みに失敗しました\r\n");
}

TEST_F(Live2DWinTest, ALibraryWithEveryEntryStartsTheModuleOnceUntilItEnds)
{
    NimbalTest::LogCapture log(L"Live2DLog.txt");
    UseLibrary(kAll);
    EXPECT_EQ(Cubism_Initialize(), 0);
    EXPECT_EQ(log.Text(), "Live2DCubismCore.dll の読み込みに成功しました\r\n");
    EXPECT_EQ(CubismState.Initialized, 1);
    EXPECT_EQ(CubismState.UseDirect3D11, 0);
    EXPECT_NE(CubismState.ShaderArchiveImage, nullptr);
    for (CubismCoreProc entry : CubismState.CoreApi.Entries)
        EXPECT_NE(entry, nullptr);
    // A start while already started returns 0 and changes nothing.
    EXPECT_EQ(Cubism_Initialize(), 0);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_LIVE2DMODEL].MaxCount, 32768);

    const int model = Handle_Create(HANDLE_TYPE_LIVE2DMODEL, 0, -1);
    ASSERT_GE(model, 0);
    EXPECT_EQ(reinterpret_cast<CUBISM_MODEL_DATA *>(Handle_GetHeader(model))->Index, -1);
    // Deleting every model frees their handles but keeps the module started.
    EXPECT_EQ(Cubism_DeleteAllModels(), 0);
    EXPECT_EQ(Handle_GetHeader(model), nullptr);
    EXPECT_EQ(CubismState.Initialized, 1);

    // Ending unloads the library and clears both the shader archive and the entry table.
    EXPECT_EQ(Cubism_Terminate(), 0);
    EXPECT_FALSE(Loaded(kAll));
    EXPECT_EQ(CubismState.ShaderArchiveImage, nullptr);
    EXPECT_EQ(CubismState.CoreApi.Entries[0], nullptr);
}

TEST_F(Live2DWinTest, AStartAfterAnEndWorksFromTheOnceDecodedText)
{
    UseLibrary(kAll);
    ASSERT_EQ(Cubism_Initialize(), 0);
    EXPECT_EQ(CubismShaderTextD3D9Decoded, 1);
    // The first 16 bytes of the decoded shader text are kept to show that a restart does not
    // decode them again.
    const std::string decoded(CubismShaderTextD3D9, 16);
    Cubism_Terminate();
    EXPECT_EQ(Cubism_Initialize(), 0);
    EXPECT_EQ(std::string(CubismShaderTextD3D9, 16), decoded);
    EXPECT_NE(CubismState.ShaderArchiveImage, nullptr);
    Cubism_Terminate();

    // Direct3D 11 takes its own archive.
    ActiveGraphicsBackend = GRAPHICS_BACKEND_D3D11;
    // With the Direct3D 11 back end selected, the start chooses that back end's shader text.
    EXPECT_EQ(Cubism_Initialize(), 0);
    EXPECT_EQ(CubismState.UseDirect3D11, 1);
    EXPECT_EQ(CubismShaderTextD3D11Decoded, 1);
    Cubism_Terminate();
    EXPECT_EQ(CubismState.UseDirect3D11, 1) << "kept after the end";
    ActiveGraphicsBackend = GRAPHICS_BACKEND_D3D9;
}

// Without a graphics back end the start fails after loading, and the library, the handle type and
// the id table are all undone.
TEST_F(Live2DWinTest, SoftwareDrawingFailsTheStartAndUnloadsTheLibrary)
{
    UseLibrary(kAll);
    ActiveGraphicsBackend = GRAPHICS_BACKEND_NONE;
    EXPECT_EQ(Cubism_Initialize(), -1);
    ActiveGraphicsBackend = GRAPHICS_BACKEND_D3D9;
    EXPECT_FALSE(Loaded(kAll));
    EXPECT_FALSE(HandleTypeTable[HANDLE_TYPE_LIVE2DMODEL].Initialised);
    EXPECT_EQ(CubismState.IdTable, nullptr);
}

TEST_F(Live2DWinTest, TheNamingIsDecidedByThePlainVersionEntryAlone)
{
    struct
    {
        const wchar_t *Library;
        int Result;
        const char *Log;
    } const cases[] = {
        {kDecorated, 0, ""},
        {L"NmFakeLive2DCore-no-reset.dll", -1,
         "Error : Live2D API csmResetDrawableDynamicFlags\tを取得できませんでした\r\n"},
        {L"NmFakeLive2DCore-no-version.dll", -1,
         "Error : Live2D API _csmGetVersion@0\t\t\t\t\tを取得できませんでした\r\n"},
    };
    // The decorated library starts with every plain entry left null. A library lacking another
    // entry fails and names the plain entry. One lacking the plain version entry is read through
    // decorated names, so its error names the decorated version entry.
    for (const auto &c : cases) {
        NimbalTest::LogCapture log(L"Live2DNamingLog.txt");
        UseLibrary(c.Library);
        EXPECT_EQ(Cubism_Initialize(), c.Result);
        EXPECT_EQ(log.Text(), std::string("Live2DCubismCore.dll の読み込みに成功しました\r\n") + c.Log);
        if (c.Result == 0) {
            for (int i = 0; i < kCubismCoreEntryCount; i++) {
                EXPECT_EQ(CubismState.CoreApi.Entries[i], nullptr) << i;
                EXPECT_NE(CubismState.CoreApiDecorated.Entries[i], nullptr) << i;
            }
        }
        Cubism_Terminate();
        // Whether the start succeeded or failed, ending leaves the library unloaded.
        EXPECT_FALSE(Loaded(c.Library));
    }
}

// The separators of the 36 entries, plain then decorated: a digit is that many tabs, "s" one
// space before them, "-" no message.
const char *const kSeparators[kCubismCoreEntryCount][2] = {
    {"-", "5"}, {"3", "3"}, {"4", "4"}, {"4", "4"}, {"4", "4"}, {"3", "4"}, {"4", "4"}, {"2", "2"},
    {"5", "5"}, {"4", "4"}, {"3", "3"}, {"s3", "4"}, {"1", "1"}, {"1", "1"}, {"1", "1"}, {"3", "3"},
    {"4", "5"}, {"5", "5"}, {"3", "4"}, {"s1", "2"}, {"3", "4"}, {"4", "4"}, {"s1", "2"}, {"2", "2"},
    {"1", "1"}, {"2", "2"}, {"2", "2"}, {"2", "3"}, {"s2", "2"}, {"3", "4"}, {"2", "2"}, {"1", "1"},
    {"2", "3"}, {"2", "2"}, {"s3", "3"}, {"1", "1"},
};

// Turns a separator code into text. "s3" gives one space then three tabs, because
// code[text.size()] skips the leading 's'; "4" gives four tabs.
std::string Separator(const char *code)
{
    std::string text = code[0] == 's' ? " " : "";
    return text + std::string(size_t(code[text.size()] - '0'), '\t');
}

TEST_F(Live2DWinTest, EveryMissingEntryIsReportedWithItsOwnSeparator)
{
    // The swapped finder hides one export per pass.
    Cubism_FindCoreEntry = FindUnlessHidden;
    int messages = 0;
    for (int decorated = 0; decorated < 2; decorated++) {
        // Plain entry 0 has no message in the table, so the plain pass starts at 1. That gives 35
        // plain and 36 decorated passes, which make the 71 messages.
        for (int i = decorated ? 0 : 1; i < kCubismCoreEntryCount; i++) {
            const CUBISM_CORE_EXPORT &entry = CubismCoreExports[i];
            HiddenName = decorated ? entry.Decorated : entry.Plain;
            NimbalTest::LogCapture log(L"Live2DEntriesLog.txt");
            UseLibrary(decorated ? kDecorated : kAll);
            EXPECT_EQ(Cubism_Initialize(), -1) << HiddenName;
            EXPECT_EQ(log.Text(), std::string("Live2DCubismCore.dll の読み込みに成功しました\r\nError : Live2D API ") +
                                      HiddenName + Separator(kSeparators[i][decorated]) + "を取得できませんでした\r\n");
            Cubism_Terminate();
            messages++;
        }
    }
    EXPECT_EQ(messages, 71);
    // Spot-checks that row 2's plain code "4" matches the module's own table, whose separator is
    // stored as four wide tabs.
    EXPECT_STREQ(CubismCoreExports[2].Plain, "csmGetMocVersion");
    EXPECT_STREQ(CubismCoreExports[2].PlainSeparator, L"\t\t\t\t");
}

}  // namespace
