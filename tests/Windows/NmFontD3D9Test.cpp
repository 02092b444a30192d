// Text on Wine's Direct3D 9Ex device, read back from the render target: ink only inside each
// character's box and the measured width, every character with ink, the second line one line
// advance down (or left); the formatted text call; the visible on-screen log in its colours;
// and no block left in the log's memory dump at shut-down.
#include "NmFont.h"
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmScreenLog.h"
#include "Nimbal.h"

#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

class EngineRun : public testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_EQ(NimbalTest::StartEngineWithDirect3D9(1), 0);
        ASSERT_EQ(Graphics_Backend_SetupDevice_D3D9(), 0);
        // The engine started in software, so its default font draws from memory: made again,
        // as a change of renderer does, it draws from a texture.
        ASSERT_EQ(Font_ReinitializeFonts(), 0);
        ASSERT_EQ(Font_GetHandleData(-2)->UseTextureCache, 1);
    }
    void TearDown() override
    {
        NimbalTest::StopEngineWithDirect3D9();
        // The engine's last words are its memory dump: nothing may be left.
        const std::string log = NimbalTest::ReadTestFile("Log.txt");
        const size_t dump = log.rfind("Alloc memory dump");
        ASSERT_NE(dump, std::string::npos);
        EXPECT_NE(log.find("Alloc num:0", dump), std::string::npos) << log.substr(dump, 2000);
    }
};
testing::Environment *const Engine = NimbalTest::AddProgramEnvironment(__FILE__, new EngineRun);

struct BOX
{
    int Left, Top, Right, Bottom;   // right and bottom exclusive
    bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
};

class FontPictures : public testing::Test
{
protected:
    void SetUp() override
    {
        SetDrawClipRect(0, 0, 640, 480);
        SetTextureFilterMode(0);
        SetDrawTint(255, 255, 255);
        SetBlendMode(0, 255);
        Clear();
    }
    void Clear()
    {
        Graphics_Backend_DrawFilledRect_Win(0, 0, 640, 480, MakeScreenColor(0, 0, 0));
    }
    // The back buffer, then presented.
    void Read()
    {
        Graphics_Backend_FlushVertices_Win(0);
        Graphics_D3D9_Scene_End();
        pixels_ = NimbalTest::ReadRenderTarget(D3D9State.RenderTargets[0]);
        D3DSURFACE_DESC desc = {};
        ASSERT_EQ(D3D9Surf_GetDesc(D3D9State.RenderTargets[0], &desc), D3D_OK);
        width_ = int(desc.Width);
        height_ = int(desc.Height);
        ASSERT_EQ(pixels_.size(), size_t(width_) * size_t(height_));
        EXPECT_EQ(Graphics_Backend_Present_Win(), 0);
    }
    uint32_t At(int x, int y) const { return pixels_[size_t(y) * size_t(width_) + size_t(x)] & 0xFFFFFF; }
    static bool Ink(uint32_t c) { return ((c >> 16) & 0xFF) > 24 || ((c >> 8) & 0xFF) > 24 || (c & 0xFF) > 24; }
    int InkIn(const BOX &box) const
    {
        int count = 0;
        for (int y = std::max(box.Top, 0); y < std::min(box.Bottom, height_); y++)
            for (int x = std::max(box.Left, 0); x < std::min(box.Right, width_); x++)
                count += Ink(At(x, y));
        return count;
    }

    // The screen boxes of a string's characters (their images), as drawn at (x, y).
    static std::vector<BOX> Boxes(const wchar_t *text, int x, int y, int font, int vertical)
    {
        FONT_HANDLE_DATA *data = Font_GetHandleData(font);
        std::vector<FONT_CHAR_INFO> info(64);
        FONT_LAYOUT_REQUEST r = {};
        r.Text = text;
        r.Length = -1;
        r.Font = data;
        r.Vertical = vertical;
        r.X = x;
        r.Y = y;
        r.IntCoords = 1;
        r.Info = info.data();
        r.InfoCapacity = int(info.size());
        r.InfoMode = 1;
        int count = 0;
        r.Processed = &count;
        Font_DrawOrMeasureCore(r);
        std::vector<BOX> boxes;
        const int startX = x - data->Info.TopTrim / 2;
        for (int i = 0; i < count; i++) {
            const FONT_CHAR_INFO &c = info[size_t(i)];
            if (!vertical) {
                boxes.push_back({int(c.X), int(c.Y), int(c.X + c.Width), int(c.Y + c.Height)});
            } else {
                // X holds the place across the line: the glyph turned to the left of the right
                // edge of its column.
                const int right = 2 * startX + data->Info.Height - int(c.X);
                boxes.push_back({right - int(c.Width), int(c.Y), right, int(c.Y + c.Height)});
            }
        }
        return boxes;
    }

    // Every inked pixel in some character's box (one pixel of slack for the edge of a filtered
    // quad), and every character that is not a space with ink.
    void ExpectInkInBoxes(const std::wstring &text, const std::vector<BOX> &boxes, const char *what)
    {
        ASSERT_EQ(boxes.size(), text.size()) << what;
        int stray = 0;
        for (int y = 0; y < height_; y++)
            for (int x = 0; x < width_; x++) {
                if (!Ink(At(x, y)))
                    continue;
                bool inside = false;
                for (const BOX &b : boxes)
                    inside = inside || BOX{b.Left - 1, b.Top - 1, b.Right + 1, b.Bottom + 1}.Contains(x, y);
                stray += !inside;
            }
        EXPECT_EQ(stray, 0) << what;
        for (size_t i = 0; i < text.size(); i++)
            if (text[i] != L' ' && text[i] != L'\n') {
                EXPECT_GT(InkIn(boxes[i]), 0) << what << ": character " << i;
            }
    }

    std::vector<uint32_t> pixels_;
    int width_ = 0, height_ = 0;
};

}  // namespace

TEST_F(FontPictures, JapaneseAndLatinTextInsideItsBoxes)
{
    const std::wstring text = L"Score 100 あいう漢字 OK\nOK";
    for (int type : {NM_FONTTYPE_NORMAL, NM_FONTTYPE_ANTIALIASING_EDGE}) {
        FONT_CREATE_PARAM param;
        Font_InitCreateParams(&param);
        const int font = CreateFontToHandle(&param, L"IPAGothic", 24, -1, type, 1, -1, 0, -1, 0);
        ASSERT_GT(font, 0);
        const FONT_HANDLE_DATA *data = Font_GetHandleData(font);
        ASSERT_EQ(data->UseTextureCache, 1);
        const int lineAdvance = data->Info.Height - data->Info.TopTrim;
        const int trim = data->Info.TopTrim / 2;
        for (int vertical : {0, 1}) {
            const std::string what = std::string(type ? "edge" : "plain") + (vertical ? ", vertical" : ", horizontal");
            Clear();
            const int x = vertical ? 400 : 30, y = vertical ? 20 : 100;
            ASSERT_EQ(DrawTextWithFontW(x, y, text.c_str(), -1, MakeScreenColor(255, 255, 255), font,
                                        MakeScreenColor(255, 0, 0), vertical),
                      0);
            Read();
            const std::vector<BOX> boxes = Boxes(text.c_str(), x, y, font, vertical);
            ExpectInkInBoxes(text, boxes, what.c_str());
            // All of it within the measured width and the two lines.
            const int width = GetTextWidthWithFontW(text.c_str(), 0, -1, font, vertical);
            ASSERT_GT(width, 0);
            const BOX whole = vertical ? BOX{x - trim - lineAdvance - 1, y - 1,
                                             x - trim + data->Info.Height + 1, y + width + 1}
                                       : BOX{x - 1, y - trim - 1, x + width + 1, y - trim + lineAdvance + data->Info.Height + 1};
            int ink = 0, outside = 0;
            for (int py = 0; py < height_; py++)
                for (int px = 0; px < width_; px++)
                    if (Ink(At(px, py))) {
                        ink++;
                        outside += !whole.Contains(px, py);
                    }
            EXPECT_GT(ink, 0) << what;
            EXPECT_EQ(outside, 0) << what;
            // The line after '\n' starts one line advance on, in the same place along it.
            const BOX &first = boxes[0], &next = boxes[text.find(L'\n') + 1];
            if (vertical) {
                EXPECT_EQ(first.Right - next.Right, lineAdvance) << what;
            } else {
                EXPECT_EQ(next.Top - first.Top, lineAdvance) << what;
            }
            // The body is drawn in its colour, the edge in its own.
            bool white = false, red = false;
            for (uint32_t c : pixels_) {
                white = white || (c & 0xFFFFFF) == 0xFFFFFF;
                red = red || (c & 0xFFFFFF) == 0xFF0000;
            }
            EXPECT_TRUE(white) << what;
            EXPECT_EQ(red, type == NM_FONTTYPE_ANTIALIASING_EDGE) << what;
        }
        Handle_Delete(font, 0, 0);
    }
}

TEST_F(FontPictures, FormattedTextWithTheDefaultFont)
{
    const int y = 440;
    ASSERT_EQ(DrawFormattedText(10, y, MakeScreenColor(200, 200, 200), "PRESS %c KEY", 'Z'), 0);
    Read();
    const std::wstring text = L"PRESS Z KEY";
    ExpectInkInBoxes(text, Boxes(text.c_str(), 10, y, -2, 0), "formatted");
    const int width = GetTextWidthWithFontW(text.c_str(), 0, -1, -2, 0);
    const FONT_HANDLE_DATA *data = Font_GetHandleData(-2);
    const int top = y - data->Info.TopTrim / 2;
    const BOX line = {10 - 1, top - 1, 10 + width + 1, top + data->Info.Height + 1};
    EXPECT_GT(InkIn(line), 0);
    EXPECT_EQ(InkIn({0, 0, 640, 480}), InkIn(line));
}

TEST_F(FontPictures, TheVisibleLogShowsItsLinesInTheirColours)
{
    ASSERT_EQ(SetScreenLogVisible(1), 0);
    EXPECT_EQ(ScreenLog_IsVisible(), 1);
    ClearScreenLog();
    PrintScreenLog(MakeScreenColor(255, 0, 0), 0, "FIRST %d\n", 1);
    PrintScreenLogW(MakeScreenColor(0, 255, 0), 0, L"SECOND %d", 2);
    ScreenLog_Draw();
    Read();
    // Line 1 red, line 2 green; each row 16 pixels high, nothing below.
    const auto count = [this](int top, int bottom, uint32_t color) {
        int n = 0;
        for (int y = top; y < bottom; y++)
            for (int x = 0; x < width_; x++)
                n += At(x, y) == color;
        return n;
    };
    EXPECT_GT(count(0, 16, 0xFF0000), 0);
    EXPECT_EQ(count(0, 16, 0x00FF00), 0);
    EXPECT_GT(count(16, 32, 0x00FF00), 0);
    EXPECT_EQ(count(16, 32, 0xFF0000), 0);
    EXPECT_EQ(InkIn({0, 32, 640, 480}), 0);
    EXPECT_GT(ScreenLogState.Font, 0);
    SetScreenLogVisible(0);
    ClearScreenLog();
}
