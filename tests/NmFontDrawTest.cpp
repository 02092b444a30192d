// Drawing strings from a texture cache: which front-end image call each glyph becomes, with
// its texel rectangle and position, for cache cells and user glyph images, whole-pixel, float,
// scaled and rotated, horizontal and vertical; edge before body; the public calls.
#include "NmFont.h"

#include "NmGraphics.h"
#include "NmLog.h"
#include "NmSystem.h"

#include "NmTestFontFiles.h"
#include "NmTestFontRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

// What the glyph draws asked of the front end, with the draw brightness and the text-drawing
// flag in force at each call.
struct CallLog
{
    std::vector<std::string> Calls;
    int CacheGraph = -1, EdgeGraph = -1, UserGraph = -1, SubGraph = -1;
    int TextureWidth = 1, TextureHeight = 1;
    int FlagDown = 0;   // calls made while the text-drawing flag was down
};
CallLog Log;

std::string Num(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::round(v * 100) / 100 + 0.0);
    return text;
}

std::string Name(int graph)
{
    if (graph == Log.CacheGraph)
        return "cache";
    if (graph == Log.EdgeGraph)
        return "edge";
    if (graph == Log.UserGraph)
        return "user";
    if (graph == Log.SubGraph)
        return "cell";
    return "graph?";
}

void Add(const std::string &call)
{
    if (GraphicsDrawState.TextColorMode != 1)
        Log.FlagDown++;
    char tint[16];
    std::snprintf(tint, sizeof tint, " %06X", unsigned(GraphicsDrawState.Tint & 0xFFFFFF));
    Log.Calls.push_back(call + tint);
}

std::string Points(std::initializer_list<double> values)
{
    std::string text;
    for (double v : values)
        text += (text.empty() ? "" : ",") + Num(v);
    return text;
}

const FONT_DRAW_CALLS Recorder = {
    [](int x, int y, int g, int) { return Add("Image(" + Points({double(x), double(y)}) + " " + Name(g) + ")"), 0; },
    [](float x, float y, int g, int) { return Add("ImageF(" + Points({x, y}) + " " + Name(g) + ")"), 0; },
    [](float x1, float y1, float x2, float y2, int g, int) {
        return Add("Stretched(" + Points({x1, y1, x2, y2}) + " " + Name(g) + ")"), 0;
    },
    [](int x, int y, int sx, int sy, int w, int h, int g, int, int, int) {
        return Add("Part(" + Points({double(x), double(y)}) + " texels " +
                   Points({double(sx), double(sy), double(w), double(h)}) + " " + Name(g) + ")"),
               0;
    },
    [](float x, float y, int sx, int sy, int w, int h, int g, int, int, int) {
        return Add("PartF(" + Points({x, y}) + " texels " + Points({double(sx), double(sy), double(w), double(h)}) +
                   " " + Name(g) + ")"),
               0;
    },
    [](float x1, float y1, float x2, float y2, int sx, int sy, int w, int h, int g, int) {
        return Add("PartStretched(" + Points({x1, y1, x2, y2}) + " texels " +
                   Points({double(sx), double(sy), double(w), double(h)}) + " " + Name(g) + ")"),
               0;
    },
    [](float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int g, int) {
        return Add("Quad(" + Points({x1, y1, x2, y2, x3, y3, x4, y4}) + " " + Name(g) + ")"), 0;
    },
    [](const SIMPLE_QUAD_PARAM *p) {
        // Texture coordinates as texels of the cache texture.
        std::string text = "SimpleQuad(";
        for (int i = 0; i < 4; i++) {
            const float *v = p->Vertices + 4 * i;
            text += (i ? " " : "") + Points({v[0], v[1], v[2] * Log.TextureWidth, v[3] * Log.TextureHeight});
        }
        return Add(text + " " + Name(p->GraphHandle) + ")"), 0;
    },
    [](int l, int t, int r, int b) {
        Log.Calls.push_back("Clip(" + Points({double(l), double(t), double(r), double(b)}) + ")");
        return SetDrawClipRect(l, t, r, b);
    },
    [](int x, int y, int w, int h, int g) {
        Log.SubGraph = 0x7777;
        Log.Calls.push_back("Sub(" + Points({double(x), double(y), double(w), double(h)}) + " " + Name(g) + ")");
        return Log.SubGraph;
    },
    [](int g) { return Log.Calls.push_back("Delete(" + Name(g) + ")"), 0; },
};

class FontDrawTest : public FontRendererFixture
{
protected:
    void SetUp() override
    {
        FontRendererFixture::SetUp();
        // 'A' 7 x 9 at (1, 3), advance 9; 'B' 11 x 13, advance 13.
        TestFile f;
        f.Glyphs = {Glyph('A', 0, false), Glyph('B', 0, true, 11, 13)};
        file_ = BuildFontFile(f);
        font_ = Load(0);
        ASSERT_NE(font_, -1);
        GRAPH_CREATE_PARAM p;
        Graphics_Image_InitCreateParams(&p, 32, 1, 0);
        user_ = Graphics_Image_CreateBlankGraph(&p, 6, 5, 0, 0, 0, 0, 0);
        ASSERT_GE(user_, 0);
        // 'U' is the 6 x 5 graph at (2, 4), advance 10.
        ASSERT_EQ(AddFontGlyphImageW(font_, L"U", user_, 2, 4, 10), 0);
        SetDrawClipRect(0, 0, 640, 480);
        saved_ = FontDrawCalls;
        FontDrawCalls = Recorder;
        Log = CallLog();
    }
    void TearDown() override
    {
        FontDrawCalls = saved_;
        FontRendererFixture::TearDown();
    }
    int Load(int edge)
    {
        FONT_CREATE_PARAM param;
        Font_InitCreateParams(&param);
        return Font_LoadFromFileImage(&param, file_.data(), int(file_.size()), edge, -1, 0);
    }
    void Watch(int font)
    {
        const FONT_HANDLE_DATA *data = Data(font);
        Log.CacheGraph = data->CacheGraph;
        Log.EdgeGraph = data->CacheEdgeGraph;
        Log.UserGraph = user_;
        Log.TextureWidth = data->TextureWidth;
        Log.TextureHeight = data->TextureHeight;
        Log.Calls.clear();
    }

    std::vector<uint8_t> file_;
    int font_ = -1;
    int user_ = -1;
    FONT_DRAW_CALLS saved_ = {};
};

}  // namespace

TEST_F(FontDrawTest, EachGlyphIsOneImageCallWithItsTexelsAndPosition)
{
    const FONT_HANDLE_DATA *data = Data(font_);
    ASSERT_EQ(data->Info.Height, 18);
    ASSERT_EQ(data->Info.TopTrim, 0);
    const int s = data->Info.MaxWidth;   // 'A' is cell 0 at (0, 0), 'B' cell 1 below it
    const double th = data->CacheHeight, tw = data->CacheImage.Width;
    const std::string second = std::to_string(s + 1);
    enum : int { INT, FLOAT, SCALED, ROTATED };
    struct Row
    {
        const wchar_t *Text;
        int Mode;
        int Vertical;
        std::vector<std::string> Expected;
    };
    const Row rows[] = {
        // Cells: the glyph's texels inside the one-pixel margin, or the cell with its margin.
        {L"AB", INT, 0, {"Part(101,53 texels 1,1,7,9 cache)", "Part(110,53 texels 1," + second + ",11,13 cache)"}},
        {L"A", FLOAT, 0, {"PartF(100.25,52.5 texels 0,0,9,11 cache)"}},
        {L"A", SCALED, 0, {"PartStretched(100,56,118,89 texels 0,0,9,11 cache)"}},
        // A quarter turn about the start point: (u, v) goes to (-v, u); whole-pixel quads are
        // placed half a pixel back.
        {L"A", ROTATED, 0, {"SimpleQuad(97.5,49.5,0,0 97.5,58.5,9,0 86.5,49.5,0,11 86.5,58.5,9,11 cache)"}},
        {L"U", INT, 0, {"Image(102,54 user)"}},
        {L"U", FLOAT, 0, {"ImageF(102.25,54.5 user)"}},
        {L"U", SCALED, 0, {"Stretched(104,62,116,77 user)"}},
        {L"U", ROTATED, 0, {"Quad(95.5,51.5,95.5,57.5,90.5,57.5,90.5,51.5 user)"}},
        // Vertical: turned a quarter clockwise, right edge 100 + 18 - OffsetY, top 50 + OffsetX;
        // a whole-pixel cell draws the turned texture inside a draw area of its own.
        {L"A",
         INT,
         1,
         {"Clip(105,51,116,58)",
          "Quad(" + Points({115.5, 49.5, 115.5, 49.5 + tw, 115.5 - th, 49.5 + tw, 115.5 - th, 49.5}) + " cache)",
          "Clip(0,0,640,480)"}},
        // Each '\n' moves the next column left by the line advance (18).
        {L"A\nA",
         INT,
         1,
         {"Clip(105,51,116,58)",
          "Quad(" + Points({115.5, 49.5, 115.5, 49.5 + tw, 115.5 - th, 49.5 + tw, 115.5 - th, 49.5}) + " cache)",
          "Clip(0,0,640,480)", "Clip(87,51,98,58)",
          "Quad(" + Points({97.5, 49.5, 97.5, 49.5 + tw, 97.5 - th, 49.5 + tw, 97.5 - th, 49.5}) + " cache)",
          "Clip(0,0,640,480)"}},
        {L"A",
         FLOAT,
         1,
         {"Sub(0,0,9,11 cache)", "Quad(115.75,50,115.75,59,104.75,59,104.75,50 cell)", "Delete(cell)"}},
        {L"U", INT, 1, {"Quad(113.5,51.5,113.5,57.5,108.5,57.5,108.5,51.5 user)"}},
        {L"U", FLOAT, 1, {"Quad(113.75,52,113.75,58,108.75,58,108.75,52 user)"}},
        // Scaled (2 across, 3 along): right edge 100 + (18 - OffsetY) x 2, top 50 + OffsetX x 3;
        // a cell is drawn grown by a scaled pixel inside a draw area one pixel larger.
        {L"U", SCALED, 1, {"Quad(127.5,55.5,127.5,73.5,117.5,73.5,117.5,55.5 user)"}},
        {L"A",
         SCALED,
         1,
         {"Sub(0,0,9,11 cache)", "Clip(109,49,133,78)", "Quad(131.5,49.5,131.5,76.5,109.5,76.5,109.5,49.5 cell)",
          "Clip(0,0,640,480)", "Delete(cell)"}},
        // Vertical text turns a quarter more: at angle 0 it is the quarter-turned horizontal glyph.
        {L"A", ROTATED, 1, {"SimpleQuad(97.5,49.5,0,0 97.5,58.5,9,0 86.5,49.5,0,11 86.5,58.5,9,11 cache)"}},
    };
    for (const Row &row : rows) {
        FONT_LAYOUT_REQUEST r = {};
        r.Draw = 1;
        r.Text = row.Text;
        r.Length = -1;
        r.Font = Data(font_);
        r.Vertical = row.Vertical;
        r.Color = 0x336699;
        r.Over = 1;
        r.Clip = GraphicsDrawState.DrawArea;
        r.IntCoords = row.Mode == INT || row.Mode == ROTATED;
        r.X = 100;
        r.Y = 50;
        r.XF = row.Mode == FLOAT ? 100.25f : 100.0f;
        r.YF = row.Mode == FLOAT ? 50.5f : 50.0f;
        if (row.Mode == SCALED) {
            r.Scale = 1;
            r.ScaleX = 2;
            r.ScaleY = 3;
        }
        if (row.Mode == ROTATED) {
            r.Rotate = 1;
            r.Angle = row.Vertical ? 0.0 : 3.14159265358979323846 / 2;
        }
        Watch(font_);
        Font_DrawOrMeasureCore(r);
        std::vector<std::string> calls;
        for (const std::string &call : Log.Calls)
            calls.push_back(call.substr(0, call.rfind(')') + 1));
        EXPECT_EQ(calls, row.Expected) << "row " << (&row - rows);
        // Glyphs without edge are drawn in the colour; the brightness is back afterwards.
        for (const std::string &call : Log.Calls)
            if (call.back() != ')') {
                EXPECT_EQ(call.substr(call.size() - 6), "336699") << call;
            }
        EXPECT_EQ(GraphicsDrawState.Tint & 0xFFFFFF, 0xFFFFFFu);
    }
    EXPECT_EQ(Log.FlagDown, 0);
    EXPECT_EQ(GraphicsDrawState.TextColorMode, 0);
}

TEST_F(FontDrawTest, EdgeBeforeBodyAndTheDrawSelection)
{
    const int edgeFont = Load(1);
    ASSERT_NE(edgeFont, -1);
    const FONT_HANDLE_DATA *data = Data(edgeFont);
    ASSERT_EQ(data->FontType, uint32_t(NM_FONTTYPE_EDGE));
    struct Row
    {
        int Selection;
        std::vector<std::string> Expected;
    };
    // With the edge, 'A' is 9 x 11 at (1, 3) in its cell.
    const Row rows[] = {
        {0, {"Part(101,53 texels 1,1,9,11 edge) 0000FF", "Part(101,53 texels 1,1,9,11 cache) 336699"}},
        {1, {"Part(101,53 texels 1,1,9,11 cache) 336699"}},
        {2, {"Part(101,53 texels 1,1,9,11 edge) 0000FF"}},
        {3, {}},
    };
    for (const Row &row : rows) {
        Watch(edgeFont);
        FontModuleState.DrawSelection = row.Selection;
        EXPECT_EQ(DrawTextWithFontW(100, 50, L"A", -1, 0x336699, edgeFont, 0x0000FF, 0), 0);
        EXPECT_EQ(Log.Calls, row.Expected) << "selection " << row.Selection;
    }
    FontModuleState.DrawSelection = 0;
    EXPECT_EQ(GraphicsDrawState.Tint & 0xFFFFFF, 0xFFFFFFu);
    Handle_Delete(edgeFont, 0, 0);
}

TEST_F(FontDrawTest, PublicCallsAndTheirFailures)
{
    Watch(font_);
    // Nothing to draw; a draw area already passed; a bad handle with its log line.
    EXPECT_EQ(DrawTextWithFontW(10, 10, L"", -1, 0xFFFFFF, font_, 0, 0), 0);
    EXPECT_EQ(DrawTextWithFontW(10, 10, L"A", 0, 0xFFFFFF, font_, 0, 0), 0);
    EXPECT_EQ(DrawTextWithFontW(640, 10, L"A", -1, 0xFFFFFF, font_, 0, 0), 0);
    EXPECT_TRUE(Log.Calls.empty());
    StartLog();
    EXPECT_EQ(DrawTextWithFontW(10, 10, L"A", -1, 0xFFFFFF, 12345, 0, 0), -1);
    EXPECT_NE(LogText().find(Utf8(L"フォントハンドル値が異常です")), std::string::npos);
    // Integer calls: spaces draw nothing; a length stops the string.
    EXPECT_EQ(DrawTextWithFontW(10, 20, L"A A", 2, 0xFFFFFF, font_, 0, 0), 0);
    EXPECT_EQ(Log.Calls, std::vector<std::string>{"Part(11,23 texels 1,1,7,9 cache) FFFFFF"});

    // The narrow and the formatted calls reach the same draws; formatted text stops after
    // 2,047 bytes.
    const int defaultFont = GetDefaultFontHandle();
    ASSERT_GT(defaultFont, 0);
    Watch(defaultFont);
    EXPECT_EQ(DrawTextWithFont(0, 0, "AAA", 0xFFFFFF, -2, 0, 0), 0);
    EXPECT_EQ(Log.Calls.size(), 3u);
    Watch(defaultFont);
    const std::string longText(3000, 'A');
    EXPECT_EQ(DrawFormattedText(0, 0, 0xFFFFFF, "%s", longText.c_str()), 0);
    EXPECT_EQ(Log.Calls.size(), 2047u);
    Watch(defaultFont);
    EXPECT_EQ(DrawFormattedText(0, 0, 0xFFFFFF, "%d%s", 12, "AB"), 0);
    EXPECT_EQ(Log.Calls.size(), 4u);
    EXPECT_EQ(DrawTextWithFont(0, 0, "A", 0xFFFFFF, 12345, 0, 0), -1);
    EXPECT_EQ(GraphicsDrawState.TextColorMode, 0);
}

// Without the recorder, a whole-pixel glyph reaches the renderer as the cache texture drawn
// inside the glyph's rectangle.
TEST_F(FontDrawTest, GlyphsReachTheRenderer)
{
    FontDrawCalls = saved_;
    renderer_->ClearCalls();
    EngineInitialized = 1;   // the image calls draw only in a running engine
    EXPECT_EQ(DrawTextWithFontW(100, 50, L"A", -1, 0xFFFFFF, font_, 0, 0), 0);
    EngineInitialized = 0;
    int draws = 0;
    for (const std::string &call : renderer_->Calls())
        if (call.rfind("Graphics_Backend_DrawImage(", 0) == 0) {
            draws++;
            EXPECT_EQ(call.substr(0, 35), "Graphics_Backend_DrawImage(100, 52,") << call;
        }
    EXPECT_EQ(draws, 1);
    if (draws != 1)
        for (const std::string &call : renderer_->Calls())
            ADD_FAILURE() << call;
}
