// The Direct3D 11 2D drawing's own logic, without a real device: the standard shader choice
// and the border factors, the blend switches the flag word gives, the traced circles, the grid
// strips, the upload boxes with their repeated edges, the placement of rotated images, the
// quadrangle tests and the clamped quads; on the recording device the common buffers' growth
// and refusals and a caller's vertex list left as it was.
#include "NmGraphics.h"
#include "NmGraphicsCircle.h"
#include "NmGraphicsD3D11.h"
#include "NmGraphicsD3D11Draw.h"
#include "Nimbal.h"

#include "NmRecordingD3D11Device.h"
#include "NmTestLog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

using namespace Nimbal;

namespace {

// Four ints whose addresses Fake hands out as distinct, non-null pointers; the index given to Fake
// must stay below 4.
int fakeObjects[4];
template <typename T>
T *Fake(int i)
{
    // Each index gives a different address, so a test can tell the draw texture (index 0) from the
    // blend texture (index 1).
    return reinterpret_cast<T *>(&fakeObjects[i]);
}

// Zero-fills every field, then sets AlphaTestMode to -1. That is the value the table rows use when
// they ask for no explicit alpha test. Each test starts from this and changes only the fields it
// needs.
GRAPHICS_D3D11_DRAWSETTINGS Settings()
{
    GRAPHICS_D3D11_DRAWSETTINGS s = {};
    s.AlphaTestMode = -1;
    return s;
}

// One row of inputs to Graphics_D3D11_Shader_Choose and the results it should give. The rows in
// kChoices are brace-initialised by position, so the field order here must match their columns.
struct CHOICE_CASE
{
    const char *Name;
    int Texture, Blend, BlendType, BlendMode, TestSwitch, BlendSwitch, Rgb, Depth, TargetAlpha;
    int TestMode, TestRef, BorderLevel, BorderRange;
    // Expected.
    int Textured, Shader, Variant, On, Mode, Ref, Row, Suppress;
};

// Each row runs under its own trace. For example, "explicit greater test" has no texture and asks
// for mode 5 with ref 100. It expects the alpha test on with those same values and, because the
// mode is 5, AlphaInShader 0.
const CHOICE_CASE kChoices[] = {
    // name                    tex bl ty md ts bs rgb dp ta  tmode tref lvl rng | tx ps var on md ref row sup
    {"plain untextured",         0, 0, 0, 0, 0, 0, 0, 0, 0,  -1, 0, 0, 0,        0, 0, 0, 0, 0, 0, 0, 0},
    {"transparent colour",       1, 0, 0, 0, 1, 0, 0, 0, 0,  -1, 0, 0, 0,        1, 0, 1, 1, 5, 16, 0, 0},
    {"alpha blended texture",    1, 0, 0, 0, 0, 1, 0, 0, 0,  -1, 0, 0, 0,        1, 0, 1, 1, 5, 0, 1, 0},
    {"opaque, depth off",        1, 0, 0, 0, 0, 0, 0, 0, 0,  -1, 0, 0, 0,        1, 2, 1, 0, 0, 0, 0, 0},
    {"opaque, depth on",         1, 0, 0, 0, 0, 0, 0, 1, 0,  -1, 0, 0, 0,        1, 0, 1, 0, 0, 0, 0, 0},
    {"alpha-only texture",       1, 0, 0, 0, 0, 0, 1, 1, 0,  -1, 0, 0, 0,        1, 4, 1, 0, 0, 0, 0, 0},
    {"subtract mode 3",          0, 0, 0, 3, 0, 0, 0, 0, 0,  -1, 0, 0, 0,        0, 0, 0, 0, 0, 0, 16, 0},
    {"inverting mode 10",        0, 0, 0, 10, 0, 0, 0, 0, 0, -1, 0, 0, 0,        0, 4, 0, 0, 0, 0, 10, 0},
    {"target with alpha",        0, 0, 0, 0, 0, 0, 0, 0, 1,  -1, 0, 0, 0,        0, 0, 0, 0, 0, 0, 14, 0},
    {"explicit greater test",    0, 0, 0, 0, 0, 0, 0, 0, 0,  5, 100, 0, 0,       0, 0, 0, 1, 5, 100, 0, 0},
    {"explicit other test",      0, 0, 0, 0, 0, 0, 0, 0, 0,  7, 50, 0, 0,        0, 1, 0, 1, 7, 50, 0, 0},
    {"cross-fade",               1, 1, 0, 0, 0, 0, 0, 0, 0,  -1, 0, 0, 0,        1, 58, 2, 0, 0, 0, 0, 0},
    {"wipe, range 1, level 0",   1, 1, 1, 0, 1, 0, 0, 0, 0,  -1, 0, 0, 1,        1, 113, 2, 1, 7, 1, 0, 0},
    {"wipe, level 255",          1, 1, 1, 0, 0, 0, 0, 0, 0,  -1, 0, 255, 1,      1, 115, 2, 1, 7, 255, 0, 1},
    {"wipe, range 200",          1, 1, 1, 0, 0, 0, 0, 0, 0,  -1, 0, 0, 200,     1, 114, 2, 0, 0, 0, 1, 0},
    {"blend alpha",              1, 1, 2, 0, 0, 0, 0, 0, 0,  -1, 0, 0, 0,        1, 170, 2, 0, 0, 0, 0, 0},
};

TEST(D3D11ShaderChoice, SettingsChooseShaderAlphaTestAndRow)
{
    // Every row starts from fresh settings, so no field carries over from the row before.
    for (const CHOICE_CASE &c : kChoices) {
        SCOPED_TRACE(c.Name);
        GRAPHICS_D3D11_DRAWSETTINGS s = Settings();
        // Only rows with Texture set get a non-null draw texture, and the expected Textured column
        // follows that row by row.
        if (c.Texture)
            s.DrawTexture = Fake<ID3D11Texture2D>(0);
        if (c.Blend)
            s.BlendTexture = Fake<ID3D11Texture2D>(1);
        s.BlendGraphType = c.BlendType;
        // The ratio is fixed at 128 for every row; the factor colour it drives is checked in the
        // next test.
        s.BlendGraphRatio = 128;
        s.BlendMode = c.BlendMode;
        s.AlphaTestSwitch = c.TestSwitch;
        s.AlphaBlendSwitch = c.BlendSwitch;
        s.ShaderRgbSwitch = c.Rgb;
        s.AlphaTestMode = c.TestMode;
        s.AlphaTestRef = c.TestRef;
        s.BorderLevel = c.BorderLevel;
        s.BorderRange = c.BorderRange;
        // Left uninitialised, so Shader_Choose has to write every field that is read below.
        D3D11_SHADER_CHOICE choice;
        Graphics_D3D11_Shader_Choose(s, c.Depth, c.TargetAlpha, D3D11BlendModeTable, &choice);
        EXPECT_EQ(choice.Textured, c.Textured);
        EXPECT_EQ(choice.PixelShader, c.Shader);
        EXPECT_EQ(choice.BatchVariant, c.Variant);
        EXPECT_EQ(choice.AlphaTestOn, c.On);
        // Mode and ref are compared only when the test is on; with it off, their values are not
        // checked.
        if (c.On) {
            EXPECT_EQ(choice.AlphaTestMode, c.Mode);
            EXPECT_EQ(choice.AlphaTestRef, c.Ref);
            // Mode 5 is the only on-mode the table expects to stay outside the shader; mode 7 in
            // "explicit other test" expects AlphaInShader 1.
            EXPECT_EQ(choice.AlphaInShader, c.Mode != 5 ? 1 : 0);
        }
        EXPECT_EQ(choice.BlendRow, c.Row);
        EXPECT_EQ(choice.SuppressDraw, c.Suppress);
    }
}

TEST(D3D11ShaderChoice, BlendTexturesSetTheirFactorColour)
{
    GRAPHICS_D3D11_DRAWSETTINGS s = Settings();
    s.DrawTexture = Fake<ID3D11Texture2D>(0);
    s.BlendTexture = Fake<ID3D11Texture2D>(1);
    // 51 / 255 is exactly 0.2, so the factor's alpha is expected to be the ratio scaled to 0..1,
    // with red at 1.
    s.BlendGraphRatio = 51;
    D3D11_SHADER_CHOICE choice;
    Graphics_D3D11_Shader_Choose(s, 0, 0, D3D11BlendModeTable, &choice);
    EXPECT_TRUE(choice.SetsFactor);
    EXPECT_FLOAT_EQ(choice.FactorColor[0], 1.0f);
    EXPECT_FLOAT_EQ(choice.FactorColor[3], 0.2f);

    // With type 1 and border range 1, the expected factor becomes {0, 0, 1, 0}, and the ratio of
    // 51 no longer shows in it.
    s.BlendGraphType = 1;
    s.BorderRange = 1;
    Graphics_D3D11_Shader_Choose(s, 0, 0, D3D11BlendModeTable, &choice);
    EXPECT_EQ(std::vector<float>(choice.FactorColor, choice.FactorColor + 4), (std::vector<float>{0, 0, 1, 0}));

    // With no blend texture, no factor is set, even though the type and range stay as before.
    s.BlendTexture = nullptr;
    Graphics_D3D11_Shader_Choose(s, 0, 0, D3D11BlendModeTable, &choice);
    EXPECT_FALSE(choice.SetsFactor);
}

TEST(D3D11ShaderChoice, BorderFactorsFollowTheRangeRows)
{
    struct CASE
    {
        int Level, Range;
        float S, T;
    } cases[] = {
        {0, 200, 1.0f, 1.0f},          {255, 200, 1.0f, -1.0f},      {0, 64, 4.0f, 64.0f / 255.0f},
        {255, 64, 4.0f, -1.0f},        {0, 100, 2.0f, 128.0f / 255.0f}, {128, 200, 1.0f, -1.0f / 255.0f},
    };
    // Pairs of level and range. Range 200 gives S 1, 100 gives S 2 and 64 gives S 4. Level 255
    // gives T -1, and level 0 with range 64 gives T 64/255.
    for (const CASE &c : cases) {
        SCOPED_TRACE(testing::Message() << c.Level << " " << c.Range);
        float s = 0.0f, t = 0.0f;
        Graphics_D3D11_Shader_BorderFactor(c.Level, c.Range, &s, &t);
        EXPECT_FLOAT_EQ(s, c.S);
        // T is compared with a tolerance because values such as 128/255 are not exact in float.
        EXPECT_NEAR(t, c.T, 1e-6);
    }
}

TEST(D3D11DrawPreparation, TheFlagWordGivesTheBlendSwitches)
{
    struct CASE
    {
        uint32_t Flags;
        int BlendMode, Filter, Test, Blend;
    } cases[] = {
        {0x28001, 0, 0, 1, 0}, {0x28001, 0, 1, 0, 1}, {0x28003, 0, 1, 1, 0}, {0x28001, 2, 0, 0, 1},
        {0x28003, 2, 1, 0, 1}, {0x28001, 8, 0, 1, 0}, {0x28000, 0, 0, 0, 0}, {0x18001, 0, 0, 0, 1},
        {0x08001, 0, 0, 0, 0}, {0x20001, 0, 0, 0, 0},
    };
    // The same word 0x28001 gives the test switch with filter 0 but the blend switch with filter
    // 1. 0x28000 gives neither switch, and so do 0x08001 and 0x20001.
    for (const CASE &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Flags << std::dec << " mode " << c.BlendMode << " filter "
                                        << c.Filter);
        // Starting at -1 means a call that leaves an output unwritten fails every row.
        int test = -1, blend = -1;
        Graphics_D3D11_Draw_Switches(c.Flags, c.BlendMode, c.Filter, &test, &blend);
        EXPECT_EQ(test, c.Test);
        EXPECT_EQ(blend, c.Blend);
    }
    // The pairs (1, 5) and (0, 7) give index 0, and only (1, 7) gives 1.
    EXPECT_EQ(Graphics_D3D11_Shader_AlphaTestIndex(1, 5), 0);
    EXPECT_EQ(Graphics_D3D11_Shader_AlphaTestIndex(1, 7), 1);
    EXPECT_EQ(Graphics_D3D11_Shader_AlphaTestIndex(0, 7), 0);
}

TEST(D3D11ShaderChoice, ThreeDDrawsTakeTheirPackEntries)
{
    // Called before the first 3D choice, since the expectations that follow depend on it.
    Graphics_D3D11_BuildLightCombinations();
    D3D11_3D_CHOICE_INPUT in = {};
    in.Variant = 1;
    in.AlphaInShader = 1;
    // Starting at -1 shows up any output the choice does not write.
    int vertex = -1, pixel = -1;
    in.FogMode = 2;
    Graphics_D3D11_Shader_Choose3D(in, &vertex, &pixel);
    EXPECT_EQ(vertex, 2362 + 2) << "unlit, fog mode 2";
    EXPECT_EQ(pixel, 2528 + 3);
    // Drawing a shadow map changes both expected entries, even with the fog mode still at 2.
    in.DrawingShadowMap = 1;
    Graphics_D3D11_Shader_Choose3D(in, &vertex, &pixel);
    EXPECT_EQ(vertex, 2360);
    EXPECT_EQ(pixel, 2527);

    // Four directional lights take the per-pixel pair, but only where its code exists.
    in = {};
    in.Lighting = 1;
    for (int i = 0; i < 4; i++)
        in.LightTypes[i] = 3;
    in.EnabledLights = 4;
    Graphics_D3D11_Shader_Choose3D(in, &vertex, &pixel);
    EXPECT_GE(vertex, 2366) << "no per-pixel code: the per-vertex pair";
    EXPECT_LT(vertex, 2526);
    // Recomputes, from the combination table, the pixel entry the four-light case should pick, so
    // the expected index is not written in by hand.
    const int pixelPS = 8 + D3D11LightCombo6[((3 * 4 + 3) * 4 + 3) * 4 * 4 * 4 + 3 * 4 * 4] * 14;
    // D3D11ShaderPacks is global, so both entries are saved here and put back at the end of the
    // test.
    const SHADER_CODE_REF saved[2] = {D3D11ShaderPacks.Pack3D[0], D3D11ShaderPacks.Pack3D[pixelPS]};
    static const uint8_t code[4] = {};
    // Four zero bytes make both entries non-empty. This is what makes the per-pixel code count as
    // existing for the next choice.
    D3D11ShaderPacks.Pack3D[0] = D3D11ShaderPacks.Pack3D[pixelPS] = {code, 4};
    Graphics_D3D11_Shader_Choose3D(in, &vertex, &pixel);
    EXPECT_EQ(vertex, 0);
    EXPECT_EQ(pixel, pixelPS);
    // Dropping to three lights is expected to go back to the per-vertex pair, even though the
    // per-pixel entries now exist.
    in.EnabledLights = 3;
    in.LightTypes[3] = 0;
    Graphics_D3D11_Shader_Choose3D(in, &vertex, &pixel);
    EXPECT_GE(vertex, 2366) << "three lights: the per-vertex pair";
    in.PerPixel = 1;
    Graphics_D3D11_Shader_Choose3D(in, &vertex, &pixel);
    EXPECT_GE(vertex, 2366) << "the per-pixel setting takes the pair only where its code exists";
    // EXPECT failures above do not return early, so this restore always runs; an ASSERT before it
    // could leave the pack changed for later tests.
    D3D11ShaderPacks.Pack3D[0] = saved[0];
    D3D11ShaderPacks.Pack3D[pixelPS] = saved[1];
}

// A clip that leaves every point of the small circles here.
constexpr RECT kEverywhere = {-1000, -1000, 1000, 1000};

// Collects every point the tracer reports, in callback order and with repeats kept; callers build
// sets from it where duplicates do not matter.
std::vector<std::pair<int, int>> Outline(int cx, int cy, int r, int xShort, int yShort)
{
    std::vector<std::pair<int, int>> points;
    Graphics_Circle_TraceOutline(cx, cy, r, xShort, yShort, kEverywhere,
                                 [&](int64_t x, int64_t y) { points.emplace_back(int(x), int(y)); });
    return points;
}

TEST(D3D11Circles, OutlinesAndDiscsCoverTheirPixels)
{
    // Because repeats are kept, radius 0 is expected to report the centre four times.
    EXPECT_EQ(Outline(10, 10, 0, 0, 0), (std::vector<std::pair<int, int>>(4, {10, 10})));
    const auto one = Outline(10, 10, 1, 0, 0);
    const std::set<std::pair<int, int>> neighbours(one.begin(), one.end());
    EXPECT_EQ(neighbours, (std::set<std::pair<int, int>>{{9, 10}, {11, 10}, {10, 9}, {10, 11}}));
    const auto five = Outline(10, 10, 5, 0, 0);
    const std::set<std::pair<int, int>> distinct(five.begin(), five.end());
    // Radius 5 gives 28 distinct pixels, among them the four points at distance 5 along the axes.
    EXPECT_EQ(distinct.size(), 28u);
    for (std::pair<int, int> p : {std::pair{5, 10}, {15, 10}, {10, 5}, {10, 15}})
        EXPECT_EQ(distinct.count(p), 1u);
    const auto ten = Outline(10, 10, 10, 0, 0);
    EXPECT_EQ(ten.size(), 60u);

    // The first span of a row is its widest; later ones are not drawn.
    auto rows = [](int r, int xShort, int yShort) {
        // Each row starts empty as {0, -1}, where second < first, so the first span reported for a
        // row replaces it and later spans are ignored.
        std::vector<std::pair<int, int>> first(32, {0, -1});
        Graphics_Circle_TraceDisc(10, 10, r, xShort, yShort, false, kEverywhere,
                                  [&](int64_t row, int64_t a, int64_t b) {
                                      std::pair<int, int> &span = first[size_t(row)];
                                      if (span.second < span.first)
                                          span = {int(a), int(b)};
                                  });
        return first;
    };
    const auto disc = rows(1, 0, 0);
    // Radius 1 gives a disc that is three pixels wide on the centre row and one pixel wide above
    // and below it.
    EXPECT_EQ(disc[10], (std::pair{9, 11}));
    EXPECT_EQ(disc[9], (std::pair{10, 10}));
    EXPECT_EQ(disc[11], (std::pair{10, 10}));
    // With xShort 1, the middle row at radius 4 runs from 6 to 13, one short of the symmetric 6 to
    // 14.
    EXPECT_EQ(rows(4, 1, 0)[10], (std::pair{6, 13}));
    // For radii of 2 and more each row spans its outline's leftmost to rightmost pixel.
    for (int r : {2, 5, 9})
        for (int xs : {0, 1})
            for (int ys : {0, 1}) {
                SCOPED_TRACE(testing::Message() << r << " " << xs << " " << ys);
                // {99, -99} marks a row the outline never reaches; with radii up to 9 around row
                // 10, y stays inside the 32 rows.
                std::vector<std::pair<int, int>> extent(32, {99, -99});
                for (auto [x, y] : Outline(10, 10, r, xs, ys))
                    extent[y] = {std::min(extent[y].first, x), std::max(extent[y].second, x)};
                const auto spans = rows(r, xs, ys);
                for (int y = 0; y < 32; y++) {
                    // Only rows that the outline touches are compared against the disc spans.
                    if (extent[y].second >= extent[y].first) {
                        EXPECT_EQ(spans[y], extent[y]) << "row " << y;
                    }
                }
            }
}

TEST(D3D11Quads, GridStripsJoinByRepeatedIndices)
{
    struct LISTS
    {
        std::vector<std::vector<uint16_t>> Draws;
    } lists;
    // Records each draw's index list in the context and returns 0.
    auto draw = [](const uint16_t *indices, int count, void *context) {
        static_cast<LISTS *>(context)->Draws.emplace_back(indices, indices + count);
        return 0;
    };
    uint16_t indices[1000];
    // A 2 by 2 grid gives a single strip. Each index is row × columns + column, and each pair
    // takes the lower row before the upper one.
    ASSERT_EQ(Graphics_D3D11_GridIndices(2, 2, indices, 1000, draw, &lists), 0);
    ASSERT_EQ(lists.Draws.size(), 1u);
    EXPECT_EQ(lists.Draws[0], (std::vector<uint16_t>{2, 0, 3, 1}));

    lists.Draws.clear();
    // 8 by 8 gives 7 strips of 16 indices plus 2 repeats at each of the 6 joins: 112 + 12 = 124.
    // At the first join, 15, 7 ends one strip, 7 and 16 repeat, and 16, 8 starts the next.
    ASSERT_EQ(Graphics_D3D11_GridIndices(8, 8, indices, 1000, draw, &lists), 0);
    ASSERT_EQ(lists.Draws.size(), 1u);
    EXPECT_EQ(lists.Draws[0].size(), 124u);
    // Between strips the last index of one and the first of the next repeat.
    EXPECT_EQ(std::vector<uint16_t>(lists.Draws[0].begin() + 14, lists.Draws[0].begin() + 20),
              (std::vector<uint16_t>{15, 7, 7, 16, 16, 8}));

    // Strips that do not fit one list go into the next draw, which starts without a repeat.
    lists.Draws.clear();
    // Two strips of 600 indices plus their join would pass the 1000-entry list. The first draw is
    // expected to hold 601 indices, and the second to hold 600 starting at vertex 600.
    ASSERT_EQ(Graphics_D3D11_GridIndices(300, 3, indices, 1000, draw, &lists), 0);
    ASSERT_EQ(lists.Draws.size(), 2u);
    EXPECT_EQ(lists.Draws[0].size(), 601u);
    EXPECT_EQ(lists.Draws[1].size(), 600u);
    EXPECT_EQ(lists.Draws[1][0], 600);

    lists.Draws.clear();
    // 499 columns by 2 rows makes one strip of 998 indices, which fits.
    EXPECT_EQ(Graphics_D3D11_GridIndices(499, 2, indices, 1000, draw, &lists), 0);
    // 500 columns by 2 rows, a single column, or a single row are each expected to be refused with
    // -1.
    for (auto [columns, rows] : {std::pair{500, 2}, {1, 8}, {8, 1}})
        EXPECT_EQ(Graphics_D3D11_GridIndices(columns, rows, indices, 1000, draw, &lists), -1);
}

TEST(D3D11Quads, ParallelogramsTakeTwoTrianglesInTheirWinding)
{
    // Corners run top-left, top-right, bottom-left, bottom-right.
    const float rectangle[8] = {0, 0, 10, 0, 0, 10, 10, 10};
    // Expected to pass, though its bottom edge is 10.4 wide against the top's 10.
    const float slanted[8] = {0, 0, 10, 0, 3.5f, 10, 13.9f, 10};
    // The top edge is 6 wide against a bottom of 10, so this is not a parallelogram.
    const float trapezoid[8] = {2, 0, 8, 0, 0, 10, 10, 10};
    const float mirrored[8] = {10, 0, 0, 0, 10, 10, 0, 10};
    EXPECT_TRUE(Graphics_D3D11_IsParallelogram(rectangle));
    EXPECT_TRUE(Graphics_D3D11_IsParallelogram(slanted));
    EXPECT_FALSE(Graphics_D3D11_IsParallelogram(trapezoid));
    // The mirrored quad is still a parallelogram, but its winding is the opposite of the
    // rectangle's.
    EXPECT_TRUE(Graphics_D3D11_IsParallelogram(mirrored));
    EXPECT_TRUE(Graphics_D3D11_QuadWindsFirst(rectangle));
    EXPECT_FALSE(Graphics_D3D11_QuadWindsFirst(mirrored));
}

// Builds a quad from the given corners, with texture coordinates running from 0 to 1 in the same
// corner order as above.
D3D11_QUAD Quad(const float xs[4], const float ys[4])
{
    D3D11_QUAD q = {};
    const float us[4] = {0, 1, 0, 1}, vs[4] = {0, 0, 1, 1};
    for (int c = 0; c < 4; c++) {
        q.X[c] = xs[c];
        q.Y[c] = ys[c];
        q.U[c] = us[c];
        q.V[c] = vs[c];
    }
    return q;
}

TEST(D3D11ImageDraw, ClampedCornersMoveTheirTextureCoordinates)
{
    const float area[4] = {0, 0, 640, 480};
    const float ys[4] = {10, 10, 26, 26};
    // A 16-pixel image half across the left edge.
    const float across[4] = {-8, 8, -8, 8};
    D3D11_QUAD q = Quad(across, ys);
    // A step of 1/16 per pixel: cutting the 8 pixels left of 0 moves U[0] from 0 to 8 / 16 = 0.5,
    // while the right corner keeps U 1.
    Graphics_D3D11_ClampQuad(q, area, 1.0f / 16, 1.0f / 16, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(q.X[0], 0.0f);
    EXPECT_FLOAT_EQ(q.U[0], 0.5f);
    EXPECT_FLOAT_EQ(q.X[1], 8.0f);
    EXPECT_FLOAT_EQ(q.U[1], 1.0f);
    // Mirrored: the left corner shows texel 1.0; cut at the edge it moves toward the middle.
    const float mirrored[4] = {12, -4, 12, -4};
    q = Quad(mirrored, ys);
    // A negative step for the mirrored image: cutting corner 1 from -4 to 0 takes 4 × 1/16 off its
    // U of 1.0, giving 0.75; corner 0 at x 12 keeps U 0.
    Graphics_D3D11_ClampQuad(q, area, 1.0f / (16 * -1.0f), 1.0f / 16, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(q.X[1], 0.0f);
    EXPECT_FLOAT_EQ(q.U[1], 0.75f);
    EXPECT_FLOAT_EQ(q.U[0], 0.0f);

    const RECT a = {0, 0, 640, 480};
    // 1 means fully inside, 0 partly inside and -1 outside. A rectangle that only touches the
    // area's left edge at 0, or starts at its right edge at 640, counts as outside.
    EXPECT_EQ(Graphics_D3D11_ClipClass(0, 0, 640, 480, a), 1);
    EXPECT_EQ(Graphics_D3D11_ClipClass(-8, 0, 8, 16, a), 0);
    EXPECT_EQ(Graphics_D3D11_ClipClass(-16, 0, 0, 16, a), -1);
    EXPECT_EQ(Graphics_D3D11_ClipClass(640, 0, 656, 16, a), -1);
}

// Four corners in the same order as Quad, covering width by height from the origin, with texture
// coordinates from 0 to 1.
GRAPH_DRAWPIECE Piece(int width, int height)
{
    GRAPH_DRAWPIECE p = {};
    const float w = float(width), h = float(height);
    p.Vertex[0] = {0, 0, 0, 0};
    p.Vertex[1] = {w, 0, 1, 0};
    p.Vertex[2] = {0, h, 0, 1};
    p.Vertex[3] = {w, h, 1, 1};
    return p;
}

TEST(D3D11ImageDraw, RotatedImagesLandOnWholePixels)
{
    struct CASE
    {
        const char *Name;
        int Width, Height;
        float X, Y;
        double Angle;
        int Whole, Filter;
        float Left, Top, Right, Bottom;   // of the top-left and bottom-right corners
    } cases[] = {
        {"even square", 32, 32, 100, 100, 0.0, 1, 0, 84, 84, 116, 116},
        {"odd square", 31, 31, 100, 100, 0.0, 1, 0, 84, 84, 115, 115},
        {"odd by even", 31, 32, 100, 100, 0.0, 1, 0, 85, 84, 116, 116},
        {"odd square at 90 degrees", 31, 31, 100, 100, 1.5707963, 1, 0, 114.5f, 83.5f, 83.5f, 114.5f},
        {"float, nearest", 32, 32, 100.25f, 50, 0.0, 0, 0, 84.5f, 34.5f, 116.5f, 66.5f},
        {"float, bilinear", 32, 32, 100.25f, 50, 0.0, 0, 1, 84.25f, 34, 116.25f, 66},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.Name);
        // The position is passed both as whole pixels and as floats; Whole and Filter decide which
        // one the placement follows.
        const D3D11_ROTATION r = Graphics_D3D11_RotationPlacement(
            int(c.X), int(c.Y), c.X, c.Y, c.Width, c.Height, float(c.Width), float(c.Height), 1.0, c.Angle, 0, 0,
            c.Whole, c.Filter);
        D3D11_QUAD q = {};
        // Only corners 0 and 3 are compared; the other two follow from them for these unskewed
        // shapes.
        Graphics_D3D11_RotateQuad(r, Piece(c.Width, c.Height), true, false, q);
        EXPECT_NEAR(q.X[0], c.Left, 1e-4);
        EXPECT_NEAR(q.Y[0], c.Top, 1e-4);
        EXPECT_NEAR(q.X[3], c.Right, 1e-4);
        EXPECT_NEAR(q.Y[3], c.Bottom, 1e-4);
    }
    // 45 degrees moves nothing by half a pixel; mirroring takes exactly 1.
    EXPECT_FALSE(Graphics_D3D11_RotationPlacement(100, 100, 100, 100, 31, 31, 31, 31, 1.0, 0.785398, 0, 0, 1, 0)
                     .RightAngle);
    // Mirroring arguments 1 and 2 at scale 2 are expected to flip only X: SX becomes -2 while SY
    // stays 2.
    EXPECT_FLOAT_EQ(Graphics_D3D11_RotationPlacement(0, 0, 0, 0, 4, 4, 4, 4, 2.0, 0.0, 1, 2, 1, 0).SX, -2.0f);
    EXPECT_FLOAT_EQ(Graphics_D3D11_RotationPlacement(0, 0, 0, 0, 4, 4, 4, 4, 2.0, 0.0, 1, 2, 1, 0).SY, 2.0f);
}

TEST(D3D11Upload, AContentEndingInsideItsTextureRepeatsItsEdge)
{
    // A 100 by 60 content in a 128 by 64 texture is given one extra column and one extra row
    // (right 101, bottom 61) to hold the repeated edge.
    const D3D11_UPLOAD_BOX box = Graphics_D3D11_UploadBox(RECT{0, 0, 100, 60}, 100, 60, 128, 64);
    EXPECT_TRUE(box.RepeatColumn);
    EXPECT_TRUE(box.RepeatRow);
    EXPECT_EQ(box.Box.right, 101u);
    EXPECT_EQ(box.Box.bottom, 61u);
    EXPECT_EQ(box.Box.back, 1u);
    const D3D11_UPLOAD_BOX whole = Graphics_D3D11_UploadBox(RECT{0, 0, 128, 64}, 128, 64, 128, 64);
    EXPECT_FALSE(whole.RepeatColumn || whole.RepeatRow);
    // A rectangle well inside the content reaches neither edge, so nothing is repeated.
    const D3D11_UPLOAD_BOX inner = Graphics_D3D11_UploadBox(RECT{10, 10, 50, 30}, 100, 60, 128, 64);
    EXPECT_FALSE(inner.RepeatColumn || inner.RepeatRow);

    // The row pitch covers 101 pixels of 4 bytes, leaving room for the repeated column; the buffer
    // has 61 rows for the repeated row.
    const int pitch = 101 * 4;
    std::vector<uint32_t> pixels(101 * 61, 0);
    for (int y = 0; y < 60; y++)
        for (int x = 0; x < 100; x++)
            pixels[y * 101 + x] = uint32_t(y * 1000 + x + 1);
    Graphics_D3D11_RepeatEdges(reinterpret_cast<uint8_t *>(pixels.data()), pitch, 4, 100, 60, true, true);
    for (int y = 0; y < 60; y++)
        EXPECT_EQ(pixels[y * 101 + 100], pixels[y * 101 + 99]);
    for (int x = 0; x < 100; x++)
        EXPECT_EQ(pixels[60 * 101 + x], pixels[59 * 101 + x]);
    // The corner pixel takes the last content pixel, at (99, 59).
    EXPECT_EQ(pixels[60 * 101 + 100], pixels[59 * 101 + 99]);

    int w = 0, h = 0;
    // A 40 by 24 rectangle is expected to give a 64 by 32 buffer.
    Graphics_D3D11_MipBufferSize(RECT{8, 4, 48, 28}, &w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
    // A 1 by 1 rectangle stays 1 by 1.
    Graphics_D3D11_MipBufferSize(RECT{5, 5, 6, 6}, &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
}

// The recording device with the renderer's constant buffers and a mapped batch.
class D3D11CallerGeometry : public testing::Test
{
protected:
    // Saves the active backend, resets the global D3D11 state and batch, and creates the library
    // constant buffers and the vertex batch.
    void SetUp() override
    {
        savedBackend_ = ActiveGraphicsBackend;
        ActiveGraphicsBackend = GRAPHICS_BACKEND_D3D11;
        D3D11State = GRAPHICS_D3D11_STATE();
        D3D11VertexBatch = GRAPHICS_D3D11_VERTEXBATCH();
        ASSERT_EQ(Graphics_D3D11_ConstBuffer_CreateLibrarySet(), 0);
        ASSERT_EQ(Graphics_D3D11_VertexBatch_Create(), 0);
        ASSERT_EQ(Graphics_Backend_FlushVertices_D3D11(0, 0), 0);
        // Cleared after the setup flush, so later counts hold only the test's own calls.
        device_.Clear();
    }
    // Releases the state objects, buffers and batch, then puts back the backend saved in SetUp, so
    // later tests start as they would without this fixture.
    void TearDown() override
    {
        Graphics_D3D11_State_ReleaseBlendObjects();
        Graphics_D3D11_State_ReleaseDepthStencilObjects();
        Graphics_D3D11_State_ReleaseRasterizerObjects();
        Graphics_D3D11_State_ReleaseSamplerObjects();
        Graphics_D3D11_CommonBuffer_ReleaseAll();
        D3D11_ReleaseBuffer(D3D11VertexBatch.DynamicBuffer);
        D3D11VertexBatch = GRAPHICS_D3D11_VERTEXBATCH();
        Graphics_D3D11_ConstBuffer_ReleaseLibrarySet();
        D3D11StateChanged = 0;
        ActiveGraphicsBackend = savedBackend_;
    }

    // The recording device whose call counts and forced results the tests read and set.
    NimbalTest::RecordingD3D11Device device_;
    int savedBackend_ = 0;
};

TEST_F(D3D11CallerGeometry, BuffersGrowWithHeadroomAndRefuseWhatTheyCannotHold)
{
    // 500 vertices of up to 28 bytes each, zeroed; the contents are never checked.
    std::vector<uint8_t> vertices(500 * 28, 0);
    ASSERT_EQ(Graphics_D3D11_CommonBuffer_Draw(VF_2D_TEX, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, vertices.data(), 100,
                                               0),
              0);
    // Drawing 100 vertices is expected to leave a 19184-byte buffer, which is large enough that
    // the 500-vertex draw that follows needs no new buffer.
    EXPECT_EQ(D3D11CommonBuffers.VertexBufferSize, 19184);
    EXPECT_EQ(device_.Count("CreateBuffer"), 1);
    EXPECT_EQ(Graphics_D3D11_CommonBuffer_Draw(VF_2D_TEX, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, vertices.data(),
                                               500, 0),
              0);
    EXPECT_EQ(device_.Count("CreateBuffer"), 1) << "500 vertices fit the first buffer";
    EXPECT_EQ(device_.Count("Draw"), 2);

    NimbalTest::LogCapture log(L"D3D11CommonBufferLog.txt");
    // Each of these sizes, at or past the int range, is expected to give -1.
    for (int64_t size : {int64_t(INT32_MAX), int64_t(INT32_MAX) - 16000, int64_t(1) << 32, INT64_MAX - 16399})
        EXPECT_EQ(Graphics_D3D11_CommonBuffer_ReserveVertices(size), -1) << size;
    // The failure is expected in the log, with the size written as -1.
    EXPECT_NE(log.Text().find("汎用描画用の頂点バッファの作成に失敗しました( サイズ -1 byte )"), std::string::npos);
    // A count whose bytes pass the int range is refused the same way.
    EXPECT_EQ(Graphics_D3D11_CommonBuffer_Draw(VF_3D_SHADER, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, vertices.data(),
                                               INT32_MAX / 20, 0),
              -1);

    const uint16_t indices[3] = {0, 1, 2};
    // The call with an 8-bit index format is expected to fail, and the one with a 16-bit format to
    // succeed, giving exactly one indexed draw.
    EXPECT_EQ(Graphics_D3D11_CommonBuffer_DrawIndexed(VF_2D_TEX, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST,
                                                      vertices.data(), 3, indices, 3, DXGI_FORMAT_R8_UINT, 0),
              -1);
    EXPECT_EQ(Graphics_D3D11_CommonBuffer_DrawIndexed(VF_2D_TEX, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST,
                                                      vertices.data(), 3, indices, 3, DXGI_FORMAT_R16_UINT, 0),
              0);
    EXPECT_EQ(device_.Count("DrawIndexed"), 1);

    // Forcing Map to fail makes the draw return -1, and the Draw count stays at 2.
    device_.Result("Map", E_OUTOFMEMORY);
    EXPECT_EQ(Graphics_D3D11_CommonBuffer_Draw(VF_2D_TEX, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, vertices.data(), 3,
                                               0),
              -1);
    EXPECT_EQ(device_.Count("Draw"), 2);
    // Put back so that TearDown and later tests map normally.
    device_.Result("Map", S_OK);
}

TEST_F(D3D11CallerGeometry, ACallersVertexListIsLeftAsItWas)
{
    // With this flag at 0, the test checks that any handling of colour order stays off the
    // caller's array.
    GraphicsScreenState.VertexColorInD3DOrder = 0;
    static const VERTEX2D kList[3] = {{0, 0, 0, 1, 10, 20, 30, 255, 0, 0},
                                      {8, 0, 0, 1, 10, 20, 30, 255, 1, 0},
                                      {0, 8, 0, 1, 10, 20, 30, 255, 0, 1}};
    VERTEX2D copy[3];
    // A byte copy taken before the call is compared byte for byte afterwards.
    std::memcpy(copy, kList, sizeof copy);
    EXPECT_EQ(Graphics_Backend_DrawUserVertices_D3D11(kList, 3, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, nullptr, 0, 0,
                                                      0, 0, 0),
              0);
    EXPECT_EQ(std::memcmp(copy, kList, sizeof copy), 0);
    EXPECT_EQ(device_.Count("Draw"), 1);
}

}  // namespace
