// Every public call that needs a pointer answers a null one with its error value instead of
// reaching through it, on software, Direct3D 9Ex and Direct3D 11 in turn; the calls whose
// pointers may be left out answer a null one as they answer any other call. After the table the
// heaps are whole, a file the table read from still reads, and a rectangle drawn as a control
// shows exactly where it was drawn.
#include "NmBaseImage.h"
#include "NmFont.h"
#include "NmMemory.h"
#include "Nimbal.h"

#include "NmTestFiles.h"
#include "NmTestImages.h"
#include "NmTestRenderers.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace Nimbal;
using NimbalTest::TestRenderer;

namespace {

constexpr int kWidth = 320, kHeight = 240;

// What the calls of the table work on besides the null pointer: a graph, a font, an open file
// and a picture file's bytes, each good, so that the call reaches the pointer.
struct FIXTURES
{
    int Graph = -1;
    int Font = -1;
    int File = 0;
    std::vector<uint8_t> Png;
    int Handles[4] = {-1, -1, -1, -1};
};

struct NULL_CASE
{
    const char *Call;
    std::function<int(FIXTURES &)> Run;
    int Expected;  // -1 for a needed pointer; 0 where the call documents null as "none"
};

// Calls answering with a pointer answer a null one with null: -1 here, else 0.
int NullAsError(const VEC3D *answer)
{
    return answer == nullptr ? -1 : 0;
}

const NULL_CASE kCases[] = {
    // ---- Files and graphs ----
    {"OpenFileHandle", [](FIXTURES &) { return OpenFileHandle(nullptr, 0); }, -1},
    {"ReadLineFromFileHandle", [](FIXTURES &f) { return ReadLineFromFileHandle(nullptr, 128, f.File); }, -1},
    {"LoadGraphFromFile", [](FIXTURES &) { return LoadGraphFromFile(nullptr, 0); }, -1},
    {"LoadGraphFromFileEx", [](FIXTURES &) { return LoadGraphFromFileEx(nullptr, 1, 0, 0); }, -1},
    {"LoadGraphFromFileExW", [](FIXTURES &) { return LoadGraphFromFileExW(nullptr, 1, 0, 0); }, -1},
    {"LoadDivGraphFromFile, no file name",
     [](FIXTURES &f) { return LoadDivGraphFromFile(nullptr, 4, 2, 2, 8, 8, f.Handles, 0, 0, 0); }, -1},
    {"LoadDivGraphFromFile, no handle array",
     [](FIXTURES &) { return LoadDivGraphFromFile("nullargs.png", 4, 2, 2, 8, 8, nullptr, 0, 0, 0); }, -1},
    {"LoadDivGraphFromFileEx, no handle array",
     [](FIXTURES &) { return LoadDivGraphFromFileEx("nullargs.png", 4, 2, 2, 8, 8, nullptr, 1, 0, 0, 0); }, -1},
    {"LoadDivGraphFromFileExW, no handle array",
     [](FIXTURES &) {
         return LoadDivGraphFromFileExW(L"nullargs.png", 4, 2, 2, 0, 8, 8.0f, 8, 8.0f, nullptr, 1, 0, 0, 0.0f, 0,
                                        0.0f);
     },
     -1},
    {"CreateDivGraphFromFileImage, no image",
     [](FIXTURES &f) {
         return CreateDivGraphFromFileImage(nullptr, int64_t(f.Png.size()), 4, 2, 2, 8, 8, f.Handles, 1, 0, nullptr,
                                            0);
     },
     -1},
    {"CreateDivGraphFromFileImage, no handle array",
     [](FIXTURES &f) {
         return CreateDivGraphFromFileImage(f.Png.data(), int64_t(f.Png.size()), 4, 2, 2, 8, 8, nullptr, 1, 0,
                                            nullptr, 0);
     },
     -1},
    {"SaveDrawTargetToFile", [](FIXTURES &) { return SaveDrawTargetToFile(0, 0, 8, 8, nullptr, 2, 0, 0, 0); }, -1},
    {"SaveDrawTargetToFileW", [](FIXTURES &) { return SaveDrawTargetToFileW(0, 0, 8, 8, nullptr, 2, 0, 0, 0); }, -1},
    // ---- Drawing ----
    {"DrawImageSimpleQuad, no parameter block", [](FIXTURES &) { return DrawImageSimpleQuad(nullptr); }, -1},
    {"DrawImageSimpleQuad, a quad without vertices",
     [](FIXTURES &f) {
         const SIMPLE_QUAD_PARAM param = {1, nullptr, f.Graph, 1};
         return DrawImageSimpleQuad(&param);
     },
     -1},
    {"DrawImageFromBaseImage", [](FIXTURES &) { return DrawImageFromBaseImage(10, 10, nullptr); }, -1},
    {"DrawImageFromBaseImage, an image without pixels",
     [](FIXTURES &) {
         BASEIMG image = {};
         InitColorFormatA8R8G8B8(&image.Format);
         image.Width = image.Height = 8;
         image.Pitch = 32;
         return DrawImageFromBaseImage(10, 10, &image);
     },
     -1},
    {"DrawUserVertices2D", [](FIXTURES &) { return DrawUserVertices2D(nullptr, 3, 4, -5, 0); }, -1},
    {"ConvertWorldToScreenPosDouble",
     [](FIXTURES &) { return NullAsError(ConvertWorldToScreenPosDouble(nullptr, {1.0, 2.0, 3.0})); }, -1},
    {"ConvertScreenToWorldPosDouble",
     [](FIXTURES &) { return NullAsError(ConvertScreenToWorldPosDouble(nullptr, {1.0, 2.0, 0.5})); }, -1},
    {"CreatePixelShaderFromBinary", [](FIXTURES &) { return CreatePixelShaderFromBinary(nullptr, 256); }, -1},
    // ---- Sound and music ----
    {"LoadSoundFile", [](FIXTURES &) { return LoadSoundFile(nullptr, 3, -1); }, -1},
    {"LoadSoundFileW", [](FIXTURES &) { return LoadSoundFileW(nullptr, 3, -1); }, -1},
    {"LoadSoftSoundFileW", [](FIXTURES &) { return LoadSoftSoundFileW(nullptr); }, -1},
    {"PlayMusicFile", [](FIXTURES &) { return PlayMusicFile(nullptr, NM_PLAYTYPE_LOOP); }, -1},
    {"PlayMusicFileW", [](FIXTURES &) { return PlayMusicFileW(nullptr, NM_PLAYTYPE_LOOP); }, -1},
    // ---- Fonts, text and the on-screen log ----
    {"CreateFontToHandle",
     [](FIXTURES &) { return CreateFontToHandle(nullptr, L"IPAGothic", 16, -1, NM_FONTTYPE_NORMAL, 1, -1, 0, -1, 0); },
     -1},
    {"AddFontGlyphImage", [](FIXTURES &f) { return AddFontGlyphImage(f.Font, nullptr, f.Graph, 0, 0, 8); }, -1},
    {"AddFontGlyphImageW", [](FIXTURES &f) { return AddFontGlyphImageW(f.Font, nullptr, f.Graph, 0, 0, 8); }, -1},
    {"DrawFormattedText", [](FIXTURES &) { return DrawFormattedText(10, 10, MakeScreenColor(255, 255, 255), nullptr); },
     -1},
    {"PrintScreenLog", [](FIXTURES &) { return PrintScreenLog(0xFFFFFF, 0, nullptr); }, -1},
    {"PrintScreenLogW", [](FIXTURES &) { return PrintScreenLogW(0xFFFFFF, 0, nullptr); }, -1},
    // ---- Window and input ----
    {"SetMainWindowTitle", [](FIXTURES &) { return SetMainWindowTitle(nullptr); }, -1},
    {"SetMainWindowTitleW", [](FIXTURES &) { return SetMainWindowTitleW(nullptr); }, -1},
    {"GetAllKeyStates", [](FIXTURES &) { return GetAllKeyStates(nullptr); }, -1},

    // ---- Pointers documented as optional: null means none, the default or "not wanted" ----
    {"ClearDrawTarget (null: all)", [](FIXTURES &) { return ClearDrawTarget(nullptr); }, 0},
    {"GetScreenInfo", [](FIXTURES &) { return GetScreenInfo(nullptr, nullptr, nullptr); }, 0},
    {"GetMainScreenSize", [](FIXTURES &) { return GetMainScreenSize(nullptr, nullptr); }, 0},
    {"GetBlendMode", [](FIXTURES &) { return GetBlendMode(nullptr, nullptr); }, 0},
    {"GetAdditiveColor", [](FIXTURES &) { return GetAdditiveColor(nullptr, nullptr, nullptr); }, 0},
    {"GetColorKey", [](FIXTURES &) { return GetColorKey(nullptr, nullptr, nullptr); }, 0},
    {"SplitScreenColor", [](FIXTURES &) { return SplitScreenColor(0xFF808080u, nullptr, nullptr, nullptr); }, 0},
    {"QueryImageSize", [](FIXTURES &f) { return QueryImageSize(f.Graph, nullptr, nullptr); }, 0},
    {"QueryImageTextureSize", [](FIXTURES &f) { return QueryImageTextureSize(f.Graph, nullptr, nullptr); }, 0},
    {"SetGraphLostNotify (null: no flag)", [](FIXTURES &f) { return SetGraphLostNotify(f.Graph, nullptr); }, 0},
    {"SetFontHandleLostNotify (null: no flag)", [](FIXTURES &f) { return SetFontHandleLostNotify(f.Font, nullptr); },
     0},
    {"GetFontHandleStateW",
     [](FIXTURES &f) {
         return GetFontHandleStateW(nullptr, nullptr, nullptr, f.Font, nullptr, nullptr, nullptr, nullptr);
     },
     0},
    {"GetTextWidthWithFontW (null: no text)", [](FIXTURES &f) { return GetTextWidthWithFontW(nullptr, 0, -1, f.Font, 0); },
     0},
    {"DrawTextWithFontW (null: no text)",
     [](FIXTURES &f) { return DrawTextWithFontW(10, 10, nullptr, -1, MakeScreenColor(255, 255, 255), f.Font, 0, 0); },
     0},
    {"DrawTextWithFont (null: no text)",
     [](FIXTURES &f) { return DrawTextWithFont(10, 10, nullptr, MakeScreenColor(255, 255, 255), f.Font, 0, 0); }, 0},
    {"RegisterGraphRestorer (null: the engine's)", [](FIXTURES &) { return RegisterGraphRestorer(nullptr); }, 0},
    {"GetDesktopModeInfo",
     [](FIXTURES &) {
         return GetDesktopModeInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
     },
     0},
    {"GetMousePosition", [](FIXTURES &) { return GetMousePosition(nullptr, nullptr); }, 0},
    {"SetArchiveKeyString (null: the default key)", [](FIXTURES &) { return SetArchiveKeyString(nullptr); }, 0},
    {"SetArchiveFileExtension (null: the default)", [](FIXTURES &) { return SetArchiveFileExtension(nullptr); }, 0},
};

class PublicNullArguments : public testing::TestWithParam<TestRenderer>
{
};

TEST_P(PublicNullArguments, NeededPointersAreRefusedAndOptionalOnesLeftOut)
{
    const TestRenderer &renderer = GetParam();
    // 32 bits, so that software's screen holds the same bytes as the devices' back buffers.
    ASSERT_EQ(SetScreenMode(kWidth, kHeight, 32, 0), 0);
    ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(renderer, L"NimbalPublicNullArgumentsTest"));

    FIXTURES f;
    std::vector<uint32_t> pixels(16 * 16, 0xFF20A040u);
    f.Png = NimbalTest::EncodePng(16, 16, pixels);
    NimbalTest::WriteTestFile(L"nullargs.png", f.Png);
    NimbalTest::WriteTestFile(L"nullargs.txt", std::string("first line\r\nsecond line\r\n"));
    f.Graph = LoadGraphFromFile("nullargs.png", 0);
    ASSERT_GT(f.Graph, 0);
    FONT_CREATE_PARAM param;
    Font_InitCreateParams(&param);
    f.Font = CreateFontToHandle(&param, L"IPAGothic", 16, -1, NM_FONTTYPE_NORMAL, 1, -1, 0, -1, 0);
    ASSERT_GT(f.Font, 0);
    f.File = OpenFileHandle("nullargs.txt", 0);
    ASSERT_GT(f.File, 0);

    for (const NULL_CASE &c : kCases) {
        SCOPED_TRACE(c.Call);
        EXPECT_EQ(c.Run(f), c.Expected);
    }
    for (int handle : f.Handles)
        EXPECT_EQ(handle, -1) << "a handle written by a refused call";
    EXPECT_EQ(Memory_CheckHeaps(), 0);

    // The file the table read from with a null buffer gives its first line.
    char line[128] = {};
    EXPECT_EQ(ReadLineFromFileHandle(line, 128, f.File), 10);
    EXPECT_STREQ(line, "first line");
    EXPECT_EQ(CloseFileHandle(f.File), 0);

    // The control: a white rectangle on the cleared screen, exactly where it was drawn.
    ASSERT_EQ(SetDrawTarget(-2), 0);
    SetDrawClipRect(0, 0, kWidth, kHeight);
    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    ASSERT_EQ(DrawRectangleFilled(40, 30, 120, 90, MakeScreenColor(255, 255, 255)), 0);
    const std::vector<uint32_t> shown = NimbalTest::PresentAndReadShown(kWidth, kHeight);
    ASSERT_EQ(shown.size(), size_t(kWidth) * kHeight) << "what the renderer presented";
    int wrong = 0;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            const bool inside = x >= 40 && x < 120 && y >= 30 && y < 90;
            wrong += (shown[size_t(y) * kWidth + size_t(x)] & 0xFFFFFF) != (inside ? 0xFFFFFFu : 0u);
        }
    EXPECT_EQ(wrong, 0) << "pixels of the control that are not white inside the rectangle and black outside";
    EXPECT_EQ(ShutdownEngine(), 0);
}

INSTANTIATE_TEST_SUITE_P(OnEveryRenderer, PublicNullArguments, testing::ValuesIn(NimbalTest::kTestRenderers),
                         NimbalTest::TestRendererName);

}  // namespace
