// Direct3D 9 format choice against a device that refuses what each case says: the texture
// table, its fall-backs and failing rows, the depth and mask formats and their log lines; the
// CPU colour format of device formats; the size of the back-buffer lock test.
#include "NmBaseImage.h"
#include "NmGraphicsD3D9.h"

#include "NmTestLog.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace Nimbal;
using NimbalTest::AppearInOrder;
using NimbalTest::LogCapture;

namespace {

// What the fake device refuses: a format for every use (usage ~0) or for one usage.
std::vector<std::pair<DWORD, D3DFORMAT>> Refused;
// All bits set: a refusal with this usage matches whatever usage FakeCheck is asked about, so the
// format is refused outright.
constexpr DWORD kAnyUsage = ~DWORD(0);

// Stands in for the device's format check passed to Graphics_D3D9_ChooseFormats. It returns 0 when
// a Refused entry names the format with this exact usage or with kAnyUsage, and 1 otherwise; the
// resource type is ignored. Usage must match exactly, so {0, D3DFMT_R16F} refuses a check with
// usage 0 but lets a D3DUSAGE_RENDERTARGET check of the same format pass.
int FakeCheck(DWORD usage, D3DRESOURCETYPE, D3DFORMAT format)
{
    // The first matching entry decides, so a format listed twice is simply refused.
    for (const auto &refusal : Refused)
        if (refusal.second == format && (refusal.first == kAnyUsage || refusal.first == usage))
            return 0;
    return 1;
}

// One device set-up and the outcome Graphics_D3D9_ChooseFormats must give for it.
struct Case
{
    const char *What;
    D3DFORMAT BackBuffer;
    int ColorBits;
    // Copied into the global Refused before the call, because FakeCheck can only read the global.
    std::vector<std::pair<DWORD, D3DFORMAT>> Refused;
    // The expected return value; only the failing case expects -1.
    int Result;
    // Only the table indices listed here are checked; the others may hold anything after the call.
    std::map<int, D3DFORMAT> Entries;
    std::vector<std::string> LogLines;   // in this order
};

}  // namespace

TEST(D3D9Formats, RowsFallBackAndLogAsTheDeviceAllows)
{
    // The whole table expected when nothing is refused and the screen is 32-bit X8R8G8B8. Only the
    // first case checks it; the later cases list a few entries each.
    const std::map<int, D3DFORMAT> everything = {
        {6, D3DFMT_R5G6B5},   {7, D3DFMT_X8R8G8B8},  {8, D3DFMT_A4R4G4B4},  {9, D3DFMT_A8R8G8B8},
        {10, D3DFMT_A1R5G5B5}, {11, D3DFMT_A8R8G8B8}, {0, D3DFMT_X8R8G8B8},  {1, D3DFMT_X8R8G8B8},
        {2, D3DFMT_A8R8G8B8}, {3, D3DFMT_A8R8G8B8},  {4, D3DFMT_A8R8G8B8},  {5, D3DFMT_A8R8G8B8},
        {12, D3DFMT_DXT1},    {16, D3DFMT_DXT5},     {17, D3DFMT_A8R8G8B8}, {19, D3DFMT_UNKNOWN},
        {23, D3DFMT_UNKNOWN}, {26, D3DFMT_A32B32G32R32F}, {29, D3DFMT_R16F}, {35, D3DFMT_X1R5G5B5},
        {36, D3DFMT_X8R8G8B8}, {41, D3DFMT_L8},      {49, D3DFMT_X8R8G8B8}, {50, D3DFMT_A8R8G8B8},
    };
    // Log lines are matched as whole substrings, including the trailing CR LF, so a line's wording
    // and ending must agree exactly with what the chooser writes.
    const Case cases[] = {
        {"a device with every format, 32-bit screen", D3DFMT_X8R8G8B8, 32, {}, 0, everything,
         {"画面のフォーマットは D3DFMT_X8R8G8B8 です\r\n", "16bit Zバッファフォーマットは D3DFMT_D16 です\r\n",
          "24bit Zバッファフォーマットは D3DFMT_D24X8 です\r\n", "32bit Zバッファフォーマットは D3DFMT_D32 です\r\n",
          "16bit カラーフォーマットは D3DFMT_R5G6B5 です\r\n", "32bit カラーフォーマットは D3DFMT_X8R8G8B8 です\r\n",
          "アルファテスト用 32bit カラーフォーマットは D3DFMT_A8R8G8B8 です\r\n",
          "ＤＸＴ１テクスチャフォーマットはD3DFMT_DXT1 です\r\n", "ＤＸＴ５テクスチャフォーマットはD3DFMT_DXT5 です\r\n",
          "ABGR 整数 16 ビット型カラーフォーマットは D3DFMT_A16B16G16R16 です\r\n",
          "描画用 16bit カラーフォーマットは D3DFMT_X1R5G5B5 です\r\n",
          "描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは D3DFMT_G32R32F です\r\n",
          "マスク用カラーフォーマットは D3DFMT_X8R8G8B8 です\r\n",
          "マスク用アルファフォーマットは D3DFMT_A8R8G8B8 です\r\n"}},
        {"16-bit screen: palette rows and the screen-depth rows take the 16-bit entries", D3DFMT_R5G6B5, 16, {}, 0,
         {{0, D3DFMT_R5G6B5}, {3, D3DFMT_A4R4G4B4}, {5, D3DFMT_A1R5G5B5}, {35, D3DFMT_R5G6B5},
          {49, D3DFMT_R5G6B5}, {50, D3DFMT_A1R5G5B5}},
         {"画面のフォーマットは D3DFMT_R5G6B5 です\r\n", "描画用 16bit カラーフォーマットは D3DFMT_R5G6B5 です\r\n"}},
        {"no 32-bit textures: the 32-bit row names the 16-bit format", D3DFMT_X8R8G8B8, 32,
         {{0, D3DFMT_X8R8G8B8}}, 0, {{7, D3DFMT_R5G6B5}, {0, D3DFMT_R5G6B5}},
         {"32bit カラーフォーマットは D3DFMT_R5G6B5 です\r\n"}},
        {"no block formats: DXT1 as 16-bit alpha test, the others as 32-bit alpha", D3DFMT_X8R8G8B8, 32,
         {{kAnyUsage, D3DFMT_DXT1}, {kAnyUsage, D3DFMT_DXT2}, {kAnyUsage, D3DFMT_DXT3}, {kAnyUsage, D3DFMT_DXT4},
          {kAnyUsage, D3DFMT_DXT5}},
         0, {{12, D3DFMT_A1R5G5B5}, {13, D3DFMT_A8R8G8B8}, {16, D3DFMT_A8R8G8B8}},
         {"ＤＸＴ１テクスチャフォーマットは使えません\r\n", "ＤＸＴ５テクスチャフォーマットは使えません\r\n"}},
        {"later candidates and depth fall-backs", D3DFMT_X8R8G8B8, 32,
         {{0, D3DFMT_A8R8G8B8}, {kAnyUsage, D3DFMT_D24X8}, {kAnyUsage, D3DFMT_D32}, {0, D3DFMT_R16F},
          {D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8}},
         0,
         {{9, D3DFMT_A4R4G4B4}, {11, D3DFMT_A1R5G5B5}, {27, D3DFMT_UNKNOWN}, {29, D3DFMT_G16R16F},
          {37, D3DFMT_A8R8G8B8}},
         {"24bit Zバッファフォーマットは D3DFMT_D16 です\r\n", "32bit Zバッファフォーマットは D3DFMT_D16 です\r\n",
          "アルファ付き 32bit カラーフォーマットは D3DFMT_A4R4G4B4 です\r\n",
          "使用できる１チャンネル整数8ビット型カラーフォーマットがありませんでした\r\n",
          "マスク用アルファフォーマットは D3DFMT_A1R5G5B5 です\r\n"}},
        {"no drawable back-buffer format: no mask colour format", D3DFMT_X8R8G8B8, 32,
         {{D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8}}, 0, {{36, D3DFMT_R5G6B5}},
         {"描画用 32bit カラーフォーマットは D3DFMT_R5G6B5 です\r\n",
          "使用できるマスク用カラーフォーマットがありませんでした\r\n"}},
        {"no 16-bit colour format fails the set-up", D3DFMT_X8R8G8B8, 32,
         {{0, D3DFMT_R5G6B5}, {0, D3DFMT_X1R5G5B5}}, -1, {},
         {"使用できる 16bit カラーフォーマットが見つかりませんでした\r\n"}},
        {"an unknown back buffer is logged by number", D3DFMT_A8R8G8B8, 32, {}, 0, {},
         {"バックバッファが対応していないフォーマット 21 です\r\n"}},
    };
    for (const Case &c : cases) {
        // Labels any failure below with the case's description.
        SCOPED_TRACE(c.What);
        // Must come before the call: FakeCheck reads this global while Graphics_D3D9_ChooseFormats
        // runs.
        Refused = c.Refused;
        std::string log;
        int result;
        {
            // The capture is opened around this one call, and its text is taken before it goes out
            // of scope at the end of the block.
            LogCapture capture(L"FormatsLog.txt");
            result = Graphics_D3D9_ChooseFormats(FakeCheck, c.BackBuffer, c.ColorBits);
            log = capture.Text();
        }
        EXPECT_EQ(result, c.Result);
        // D3D9TextureFormatTable is the global the call fills in, so it is read after the call
        // returns.
        for (const auto &[index, format] : c.Entries)
            EXPECT_EQ(D3D9TextureFormatTable[index], format) << "entry " << index;
        // On a miss, the message shows both the expected line and the whole log.
        for (const std::string &line : c.LogLines)
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        // Only the first expected line coming before the last is checked for order; a case with a
        // single line is checked for presence alone.
        std::vector<std::string> order(c.LogLines.begin(), c.LogLines.end());
        if (order.size() >= 2) {
            EXPECT_TRUE(AppearInOrder(log, {order.front(), order.back()})) << log;
        }
        // In the failing case the chooser must stop at the failing row, so a line that a later row
        // writes must be absent.
        if (c.Result < 0) {
            EXPECT_EQ(log.find("アルファ付き 16bit"), std::string::npos) << "nothing after the failing row";
        }
    }
    // Leaves the fake device refusing nothing for any later test in the program.
    Refused.clear();
}

// Each row gives a device format's expected CPU description: packed formats carry bit masks and
// zero channel fields, and per-channel formats the reverse. For example, A1R5G5B5 keeps red in
// bits 10 to 14 (mask 0x7C00) and alpha in bit 15 (mask 0x8000).
TEST(D3D9Formats, DeviceFormatsDescribeTheirPixels)
{
    struct Row
    {
        D3DFORMAT Format;
        int Bytes;
        // Masks are taken over the whole pixel value; a format without alpha expects 0.
        uint32_t Red, Alpha;
        // Float is compared with IsFloat and is 1 only for the two floating-point rows.
        int Channels, ChannelBits, Float;
    } rows[] = {
        {D3DFMT_A8R8G8B8, 4, 0xFF0000, 0xFF000000, 0, 0, 0},
        {D3DFMT_X8R8G8B8, 4, 0xFF0000, 0, 0, 0, 0},
        {D3DFMT_R5G6B5, 2, 0xF800, 0, 0, 0, 0},
        {D3DFMT_A1R5G5B5, 2, 0x7C00, 0x8000, 0, 0, 0},
        {D3DFMT_A4R4G4B4, 2, 0xF00, 0xF000, 0, 0, 0},
        {D3DFMT_R8G8B8, 3, 0xFF0000, 0, 0, 0, 0},
        {D3DFMT_A2B10G10R10, 4, 0x3FF, 0xC0000000, 0, 0, 0},
        {D3DFMT_A16B16G16R16F, 8, 0, 0, 4, 16, 1},
        {D3DFMT_G32R32F, 8, 0, 0, 2, 32, 1},
        {D3DFMT_L16, 2, 0, 0, 1, 16, 0},
    };
    for (const Row &row : rows) {
        // The trace tells only whether Graphics_D3D9_FormatName knows the format; each message
        // below gives the format's number.
        SCOPED_TRACE(Graphics_D3D9_FormatName(row.Format) != nullptr ? "named" : "unnamed");
        const COLORFORMAT *format = Graphics_D3D9_FormatToColorData(row.Format);
        // A null here would make the field reads below dereference it, so the failure ends the
        // whole test.
        ASSERT_NE(format, nullptr) << int(row.Format);
        EXPECT_EQ(format->BytesPerPixel, row.Bytes) << int(row.Format);
        EXPECT_EQ(format->RedMask, row.Red) << int(row.Format);
        EXPECT_EQ(format->AlphaMask, row.Alpha) << int(row.Format);
        EXPECT_EQ(format->ChannelCount, row.Channels) << int(row.Format);
        EXPECT_EQ(format->ChannelBits, row.ChannelBits) << int(row.Format);
        EXPECT_EQ(format->IsFloat, row.Float) << int(row.Format);
    }
    // V8U8 and A8L8 give the same description pointer; the next line makes sure that shared
    // pointer is not null.
    EXPECT_EQ(Graphics_D3D9_FormatToColorData(D3DFMT_V8U8), Graphics_D3D9_FormatToColorData(D3DFMT_A8L8));
    EXPECT_NE(Graphics_D3D9_FormatToColorData(D3DFMT_A8L8), nullptr);
    // Block-compressed and unknown formats have no CPU pixel description.
    EXPECT_EQ(Graphics_D3D9_FormatToColorData(D3DFMT_DXT1), nullptr);
    EXPECT_EQ(Graphics_D3D9_FormatToColorData(D3DFMT_UNKNOWN), nullptr);
}

// Every expected size equals the largest power of two not above the smaller side. For 300 x 200
// that is 128, because 256 > 200; for 1 x 1 it is 1.
TEST(D3D9Formats, LockTestSizeFitsTheScreen)
{
    const struct
    {
        int Width, Height, Size;
    } cases[] = {{256, 100, 64}, {640, 480, 256}, {100, 256, 64}, {300, 200, 128}, {1, 1, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(Graphics_D3D9_LockTestSize(c.Width, c.Height), c.Size) << c.Width << " x " << c.Height;
}
