// Direct3D 9 built-in shaders on Wine's 9Ex device: the code store built into the program, the
// choice of the shader path, pictures drawn with the shaders against the fixed-function path,
// the light-combination numbering and selection indexes, vertex declarations, the program's own
// shaders with their constant tables, shadow-map objects and the shadow constants.
#include "NmArchivePackLib.h"
#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmGraphicsD3D9Shader.h"
#include "NmHandle.h"
#include "NmMemory.h"
#include "Nimbal.h"

#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestImages.h"
#include "NmTestLog.h"
#include "NmTestProgram.h"

#include <d3dcommon.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

// Runs once for the whole test program. It starts the engine on Direct3D 9 and sets up the device,
// and every test then shares that engine state. This is why tests that change shader globals
// restore them.
class EngineRun : public testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_EQ(NimbalTest::StartEngineWithDirect3D9(1), 0);
        ASSERT_EQ(Graphics_Backend_SetupDevice_D3D9(), 0);
    }
    void TearDown() override { NimbalTest::StopEngineWithDirect3D9(); }
};
// Registered during static initialisation, so the engine is running before the first test.
testing::Environment *const Engine = NimbalTest::AddProgramEnvironment(__FILE__, new EngineRun);

// Every member the built-in archive holds.
std::vector<std::string> BuiltinNames()
{
    // The list has 45 names: these 2, then 7 types each with 1 untextured and 4 blend variants
    // (35), then 4 channels in 2 orders (8).
    std::vector<std::string> names = {"Base2DVertexShader.vso", "ps_mask_blend.pso"};
    // The longest name, such as "ps_blend0_type6_igcolor1_igtalpha1_ach0.pso", fits well inside 64
    // characters.
    char name[64];
    for (int type = 0; type < 7; type++) {
        std::snprintf(name, sizeof name, "ps_nonetex_type%d_ach0.pso", type);
        names.push_back(name);
        for (int color = 0; color < 2; color++)
            for (int textureAlpha = 0; textureAlpha < 2; textureAlpha++) {
                std::snprintf(name, sizeof name, "ps_blend0_type%d_igcolor%d_igtalpha%d_ach0.pso", type, color,
                              textureAlpha);
                names.push_back(name);
            }
    }
    for (const char *channel : {"a", "r", "g", "b"})
        for (const char *suffix : {"", "_reverse"}) {
            std::snprintf(name, sizeof name, "ps_mask_blend_use_grhandle_ch%s%s.pso", channel, suffix);
            names.push_back(name);
        }
    return names;
}

// Sets the shader path up again as the device creation does; with off, as on a device
// without shaders.
void SetUpShaders(bool on)
{
    // The static keeps the model seen on the first call. A zeroed model makes setup see a device
    // without shaders, and the real model is restored before returning. Declarations are built
    // only when setup chose the shader path.
    static const D3D9_SHADER_MODEL real = D3D9ShaderModel;
    D3D9ShaderModel = on ? real : D3D9_SHADER_MODEL{};
    Graphics_D3D9_BuiltinShaders_Setup();
    D3D9ShaderModel = real;
    if (ProgrammableShaderUse)
        Graphics_D3D9_VertexDecls_Build();
}

// ---- The code store and the choice of the path ----------------------------------------------------

TEST(D3D9ShaderStore, HoldsEveryBuiltinShaderTheChannelMixTableAndTheFilterArchive)
{
    // Open returns 1 both on the first call and when the store is already open.
    ASSERT_EQ(Graphics_D3D9_ShaderStore_Open(), 1);
    EXPECT_EQ(Graphics_D3D9_ShaderStore_Open(), 1) << "opening again keeps it";
    for (const std::string &name : BuiltinNames()) {
        const D3D9_SHADER_CODE code = Graphics_D3D9_ShaderStore_Find(name.c_str());
        ASSERT_GT(code.Size, 0) << name;
        // Each member is checked as whole code for the kind its extension names. The low 16 bits
        // of the first token hold the shader version.
        const int kind = name.find(".vso") != std::string::npos ? SHADER_KIND_VERTEX : SHADER_KIND_PIXEL;
        EXPECT_EQ(Graphics_D3D9_ShaderCode_IsWhole(code.Code, code.Size, kind), 1) << name;
        uint32_t version = 0;
        std::memcpy(&version, code.Code, 4);
        EXPECT_EQ(version & 0xFFFF, 0x0200u) << name << ": shader model 2.0";
    }
    // A blend variant that the name list never produces is not found.
    EXPECT_EQ(Graphics_D3D9_ShaderStore_Find("ps_blend1_type0_igcolor0_igtalpha0_ach0.pso").Size, 0);
    for (const D3D9_SHADER_CODE &entry : D3D9Shaders.CodeTable)
        EXPECT_GT(entry.Size, 0);
    // The filter programs are found in their own archive only.
    EXPECT_GT(Graphics_D3D9_ShaderStore_FindFilter("Mono.pso").Size, 0);
    EXPECT_EQ(Graphics_D3D9_ShaderStore_Find("Mono.pso").Size, 0);
    EXPECT_EQ(Graphics_D3D9_ShaderStore_FindFilter("Base2DVertexShader.vso").Size, 0);

    // Closed and opened again from the texts decoded the first time.
    Graphics_D3D9_ShaderStore_Close();
    EXPECT_EQ(D3D9Shaders.StoreReady, 0);
    EXPECT_EQ(D3D9Shaders.BuiltinImage, nullptr);
    ASSERT_EQ(Graphics_D3D9_ShaderStore_Open(), 1);
    EXPECT_GT(Graphics_D3D9_ShaderStore_Find("Base2DVertexShader.vso").Size, 0);
}

TEST(D3D9ShaderPath, IsChosenOnThisDeviceWithEveryShaderMade)
{
    // Setup's log lines are captured, so the line announcing the shader path can be searched for.
    NimbalTest::LogCapture log(L"ShaderPathLog.txt");
    SetUpShaders(true);
    EXPECT_NE(log.Text().find("プログラマブルシェーダーを使用します\r\n"), std::string::npos) << log.Text();
    EXPECT_EQ(ProgrammableShaderUse, 1);
    EXPECT_EQ(GraphicsScreenState.ShadersUsable, 1);
    const GRAPHICS_D3D9_SHADERS &s = D3D9Shaders;
    EXPECT_NE(s.Base2DVertexShader, nullptr);
    EXPECT_NE(s.MaskBlend, nullptr);
    for (int type = 0; type < 7; type++) {
        EXPECT_NE(s.NoTexture[type][0], nullptr) << type;
        // The NoTexture second variant is expected to stay null while the first is made, because
        // that variant is not among the built-in names.
        EXPECT_EQ(s.NoTexture[type][1], nullptr) << type << ": not in the archive, skipped";
        for (int color = 0; color < 2; color++)
            for (int textureAlpha = 0; textureAlpha < 2; textureAlpha++)
                EXPECT_NE(s.Blend[0][type][color][textureAlpha][0], nullptr) << type << color << textureAlpha;
    }
    for (const auto &channel : s.MaskChannel)
        for (IDirect3DPixelShader9 *shader : channel)
            EXPECT_NE(shader, nullptr);
    for (int type = 0; type < kD3D9VertexTypes; type++)
        EXPECT_NE(s.Declarations[type], nullptr) << type;
    // This one entry of the model declaration table is checked as a sample.
    EXPECT_NE(s.ModelDeclarations[1][2][8], nullptr);
}

// A store whose archive lacks one member: the shader path is dropped with the failure lines,
// as it is when the mask shaders are incomplete.
TEST(D3D9ShaderPath, FallsBackWhenAChosenShaderIsMissing)
{
    // Each case builds an uncompressed, keyless archive holding every built-in except one member.
    // It puts that archive in place of the store's own and runs setup. Setup must log the matching
    // failure line followed by the line dropping the shader path.
    ASSERT_EQ(Graphics_D3D9_ShaderStore_Open(), 1);
    struct Case
    {
        const char *Missing;
        const char *Failure;
    };
    const Case cases[] = {
        {"ps_blend0_type3_igcolor1_igtalpha0_ach0.pso", "基本シェーダーオブジェクトの作成に失敗しました\r\n"},
        {"ps_nonetex_type6_ach0.pso", "基本シェーダーオブジェクトの作成に失敗しました\r\n"},
        {"ps_mask_blend_use_grhandle_chg_reverse.pso", "マスク処理用シェーダーオブジェクトの作成に失敗しました\r\n"},
    };
    for (const Case &c : cases) {
        // The store is closed at the end of each case, so it is opened again here from its full
        // contents.
        ASSERT_EQ(Graphics_D3D9_ShaderStore_Open(), 1);
        ArchivePackNode root;
        root.IsDirectory = true;
        for (const std::string &name : BuiltinNames()) {
            if (name == c.Missing)
                continue;
            const D3D9_SHADER_CODE code = Graphics_D3D9_ShaderStore_Find(name.c_str());
            ArchivePackNode member;
            member.Name = name;
            member.Data.assign(static_cast<const uint8_t *>(code.Code),
                               static_cast<const uint8_t *>(code.Code) + code.Size);
            root.Children.push_back(member);
        }
        ArchivePackOptions options;
        options.NoKey = true;
        options.UseLZ = false;
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(ArchivePack_Build(root, options, bytes, &error)) << error;

        // The store's archive replaced by the short one.
        GRAPHICS_D3D9_SHADERS &s = D3D9Shaders;
        // The archive is ended before the image it was opened from is freed.
        Archive_Terminate(&s.BuiltinArchive);
        NM_FREE(s.BuiltinImage);
        s.BuiltinImage = NM_ALLOC(bytes.size());
        ASSERT_NE(s.BuiltinImage, nullptr);
        std::memcpy(s.BuiltinImage, bytes.data(), bytes.size());
        // Archive_OpenFromMemory returns 0 when the replacement archive opens.
        ASSERT_EQ(Archive_OpenFromMemory(&s.BuiltinArchive, s.BuiltinImage, int32_t(bytes.size()), 0, 0, nullptr,
                                         nullptr),
                  0);

        NimbalTest::LogCapture log(L"ShaderFallbackLog.txt");
        SetUpShaders(true);
        const std::string text = log.Text();
        EXPECT_NE(text.find(std::string(c.Failure) + "プログラマブルシェーダーを使用しません\r\n"), std::string::npos)
            << c.Missing << "\n" << text;
        EXPECT_EQ(ProgrammableShaderUse, 0) << c.Missing;
        EXPECT_EQ(GraphicsScreenState.ShadersUsable, 0) << c.Missing;
        // Setup keeps no shader objects once it falls back, not even ones it made before the
        // failure.
        EXPECT_EQ(D3D9Shaders.Base2DVertexShader, nullptr) << c.Missing << ": nothing is kept";
        Graphics_D3D9_ShaderStore_Close();
    }
    // Reopening after the last Close restores the full store, so later tests get the shader path
    // again.
    ASSERT_EQ(Graphics_D3D9_ShaderStore_Open(), 1);
    SetUpShaders(true);
    EXPECT_EQ(ProgrammableShaderUse, 1);
}

// ---- Pictures: the shader path against the fixed-function path -------------------------------------

constexpr int kCell = 8;
// 14 modes at 11 pixels per column need 154 of the 160 columns. 7 rows of 8 pixels fill the 56
// lines.
constexpr int kSceneWidth = 160, kSceneHeight = 56;

class D3D9ShaderPictures : public testing::Test
{
protected:
    void SetUp() override
    {
        std::vector<uint32_t> pixels;
        // Alpha ramps from 0 to 255 while red falls and green rises. Pixel 15 is opaque with red
        // 65, green 210 and blue 75.
        for (int i = 0; i < 16; i++)
            pixels.push_back(uint32_t(i * 17) << 24 | uint32_t(200 - i * 9) << 16 | uint32_t(30 + i * 12) << 8 |
                             uint32_t(i * 5));
        NimbalTest::WriteTestFile(L"shaded.png", NimbalTest::EncodePng(4, 4, pixels));
        handle_ = LoadGraphFromFile("shaded.png", 0);
        ASSERT_GE(handle_, 0);
        graph_ = Graphics_Image_LookupGraph(handle_, 0);
        ASSERT_NE(graph_, nullptr);
        SetTextureFilterMode(0);
    }
    // Tint, blend, added colour, clip and the shader flags are all global, so they are reset here
    // and the shader path is set up again for later tests.
    void TearDown() override
    {
        GraphicsDrawState.Shader2D = 0;
        GraphicsDrawState.AlphaOnlyTexture = 0;
        SetAdditiveColor(0, 0, 0);
        SetBlendMode(0, 255);
        SetDrawTint(255, 255, 255);
        SetDrawClipRect(0, 0, 640, 480);
        SetUpShaders(true);
        Handle_Delete(handle_, 0, 0);
    }

    // Every kind of 2D draw the blend application chooses a shader for, one per cell: untextured
    // and textured in modes of each stage kind, with and without tint, the texture's alpha and
    // its colour.
    std::vector<uint32_t> Scene(const RECT &area)
    {
        // The background is filled with the full clip. Only the cells are then clipped to the
        // area.
        SetDrawClipRect(0, 0, 640, 480);
        SetBlendMode(0, 255);
        SetDrawTint(255, 255, 255);
        Graphics_Backend_DrawFilledRect_Win(0, 0, kSceneWidth, kSceneHeight, MakeScreenColor(40, 80, 200));
        SetDrawClipRect(area.left, area.top, area.right, area.bottom);
        Graphics_DrawState_Enter2D();
        // There are 14 modes, one column each. Rows 0 and 6 are untextured rectangles and rows 1
        // to 5 are the image. Row 2 passes 0 instead of 1 in the image call, row 3 sets
        // AlphaOnlyTexture, and rows 4 to 6 are tinted 255,128,64.
        static const int kModes[] = {0, 1, 2, 10, 11, 12, 13, 17, 18, 20, 21, 22, 14, 3};
        int x = 0;
        for (const int mode : kModes) {
            for (int row = 0; row < 7; row++) {
                SetBlendMode(mode, 200);
                SetDrawTint(255, row >= 4 ? 128 : 255, row >= 4 ? 64 : 255);
                GraphicsDrawState.AlphaOnlyTexture = row == 3 ? 1 : 0;
                const int y = row * kCell;
                if (row == 0)
                    Graphics_Backend_DrawFilledRect_Win(x, y, x + 6, y + 6, MakeScreenColor(200, 120, 40));
                else if (row == 6)
                    Graphics_Backend_DrawFilledRect_Win(x, y, x + 6, y + 6, MakeScreenColor(10, 250, 90));
                else
                    Graphics_Backend_DrawImage_Win(x, y, float(x), float(y), graph_, nullptr, row != 2 ? 1 : 0, 1);
            }
            x += kCell + 3;
        }
        GraphicsDrawState.AlphaOnlyTexture = 0;
        SetBlendMode(0, 255);
        SetDrawTint(255, 255, 255);
        // Batched vertices are flushed before the scene ends, so the render target holds every
        // draw.
        Graphics_Backend_FlushVertices_Win(0);
        Graphics_D3D9_Scene_End();
        std::vector<uint32_t> all = NimbalTest::ReadRenderTarget(D3D9State.RenderTargets[0]);
        D3DSURFACE_DESC desc = {};
        EXPECT_EQ(D3D9Surf_GetDesc(D3D9State.RenderTargets[0], &desc), D3D_OK);
        std::vector<uint32_t> scene;
        for (int y = 0; y < kSceneHeight; y++)
            for (int x = 0; x < kSceneWidth; x++)
                scene.push_back(all.at(size_t(y) * desc.Width + size_t(x)) & 0xFFFFFF);
        return scene;
    }

    int handle_ = -1;
    GRAPH_DATA *graph_ = nullptr;
};

// Each channel within 1: the shaders and the fixed-function stages round alike but not always
// identically.
int Differences(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, std::string *first)
{
    // Counts the pixels where any of the three channels differs by more than 1. Only the shorter
    // length is compared, and the first mismatch's x,y and colours are written to *first.
    int count = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        bool same = true;
        for (int shift : {0, 8, 16})
            same = same && std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF)) <= 1;
        if (!same && count++ == 0) {
            char text[96];
            std::snprintf(text, sizeof text, "first at %d, %d: %06x and %06x", int(i % kSceneWidth),
                          int(i / kSceneWidth), a[i], b[i]);
            *first = text;
        }
    }
    return count;
}

// For the full clip and a clip that cuts cells, the scene is drawn three ways: on the
// fixed-function path, with the pixel shaders, and also with the 2D vertex shader. Both shader
// pictures must match the fixed one within 1 per channel.
TEST_F(D3D9ShaderPictures, EqualTheFixedFunctionPathAlsoThroughTheVertexShaderAndASmallerArea)
{
    const RECT whole = {0, 0, 640, 480}, part = {3, 5, 150, 50};   // the part cuts cells
    for (const RECT &area : {whole, part}) {
        SetUpShaders(false);
        ASSERT_EQ(ProgrammableShaderUse, 0);
        const std::vector<uint32_t> fixed = Scene(area);
        SetUpShaders(true);
        ASSERT_EQ(ProgrammableShaderUse, 1);
        const std::vector<uint32_t> shaded = Scene(area);
        EXPECT_NE(D3D9Shaders.BlendPixelShader, nullptr) << "drawn with the shaders";
        GraphicsDrawState.Shader2D = 1;
        const std::vector<uint32_t> transformed = Scene(area);
        EXPECT_EQ(D3D9State.VertexShader, D3D9Shaders.Base2DVertexShader) << "drawn through the vertex shader";
        GraphicsDrawState.Shader2D = 0;
        std::string first;
        EXPECT_EQ(Differences(fixed, shaded, &first), 0) << "area " << area.left << ": " << first;
        EXPECT_EQ(Differences(fixed, transformed, &first), 0) << "area " << area.left << ": " << first;
        // Something was drawn at all: the image's cell differs from the background.
        EXPECT_NE(shaded[size_t(kCell + 1) * kSceneWidth + 12], 0x2850C8u);
    }
}

TEST_F(D3D9ShaderPictures, TheAddedColourIsAddedOnTheShaderPath)
{
    SetUpShaders(true);
    SetDrawClipRect(0, 0, 640, 480);
    Graphics_DrawState_Enter2D();
    SetBlendMode(0, 255);
    Graphics_Backend_DrawFilledRect_Win(0, 0, 16, 16, MakeScreenColor(40, 80, 200));
    SetAdditiveColor(30, 20, 10);
    Graphics_Backend_DrawFilledRect_Win(2, 2, 6, 6, MakeScreenColor(100, 100, 100));
    Graphics_Backend_DrawImage_Win(8, 8, 8.0f, 8.0f, graph_, nullptr, 0, 1);
    SetAdditiveColor(0, 0, 0);
    Graphics_Backend_FlushVertices_Win(0);
    // 0x82786E is 130,120,110, which is the rectangle's 100,100,100 plus the added 30,20,10.
    EXPECT_EQ(uint32_t(Graphics_Backend_ReadTargetPixel_D3D9(3, 3)) & 0xFFFFFF, 0x82786Eu);
    // The image's last pixel: 200 - 135, 30 + 180, 75 plus the added colour.
    const uint32_t last = uint32_t(Graphics_Backend_ReadTargetPixel_D3D9(11, 11)) & 0xFFFFFF;
    EXPECT_EQ(last, uint32_t(65 + 30) << 16 | uint32_t(210 + 20) << 8 | uint32_t(75 + 10));
}

// ---- Light combinations and selection indexes -------------------------------------------------------

TEST(D3D9ShaderSelection, LightCombinationsAreNumberedInNestedLoopOrder)
{
    // calloc zeroes the tables, so combinations the builder never numbers read as 0.
    GRAPHICS_D3D9_SHADERS *s = static_cast<GRAPHICS_D3D9_SHADERS *>(std::calloc(1, sizeof(GRAPHICS_D3D9_SHADERS)));
    ASSERT_NE(s, nullptr);
    Graphics_D3D9_BuildLightCombinations(s);
    // Types follow D3DLIGHTTYPE: point is 1, spot is 2 and directional is 3. The type 3 then 1
    // entry gets number 11.
    EXPECT_EQ(s->ThreeLights[3][1][0], 11) << "directional, then point";
    EXPECT_EQ(s->ThreeLights[3][3][3], 19);
    EXPECT_EQ(s->ThreeLights[1][3][0], 0) << "increasing: invalid";
    EXPECT_EQ(s->SixLights[3][3][3][3][3][3], 83);
    EXPECT_EQ(s->SixLights[1][0][0][0][0][0], 1);
    EXPECT_EQ(s->SixLights[1][1][0][0][0][0], 2);
    EXPECT_EQ(s->ReducedLights[2][2][2], 9);
    // Each numbered combination's type list must index back to its own number in the lookup table,
    // for all three tables.
    for (int n = 0; n < kD3D9SixLightCombinations; n++) {
        const uint8_t *t = s->SixLightTypes[n];
        EXPECT_EQ(s->SixLights[t[0]][t[1]][t[2]][t[3]][t[4]][t[5]], n);
    }
    for (int n = 0; n < kD3D9ThreeLightCombinations; n++) {
        const uint8_t *t = s->ThreeLightTypes[n];
        EXPECT_EQ(s->ThreeLights[t[0]][t[1]][t[2]], n);
    }
    // The reduced table is indexed with type 3 folded to 2. Its type lists hold only 0, 1 and 3.
    auto reduce = [](int type) { return type == 3 ? 2 : type; };
    for (int n = 0; n < kD3D9ReducedLightCombinations; n++) {
        const uint8_t *t = s->ReducedLightTypes[n];
        for (int i = 0; i < 3; i++)
            EXPECT_TRUE(t[i] == 0 || t[i] == 1 || t[i] == 3);
        EXPECT_EQ(s->ReducedLights[reduce(t[0])][reduce(t[1])][reduce(t[2])], n);
    }
    std::free(s);
}

TEST(D3D9ShaderSelection, IndexesFollowLightsFogAndTheFourthLight)
{
    SetUpShaders(true);
    const GRAPHICS_D3D9_STATE savedState = D3D9State;
    const D3D9_FIXED_STATE savedFixed = D3D9FixedState;
    // Lighting is set on the state directly, with directional light 0 and point light 1, so the
    // update must be called by hand.
    D3D9State.LightingEnable = 1;
    D3D9State.FogEnable = 0;
    for (int i = 0; i < 6; i++)
        D3D9State.LightEnabled[i] = 0;
    D3D9State.LightEnabled[0] = D3D9State.LightEnabled[1] = 1;
    D3D9FixedState.Lights[0].Type = D3DLIGHT_DIRECTIONAL;
    D3D9FixedState.Lights[1].Type = D3DLIGHT_POINT;
    Graphics_D3D9_Shader_UpdateSelectionIndexes();
    const GRAPHICS_D3D9_SHADERS &s = D3D9Shaders;
    // Without fog, indexes 0, 1 and 3 are the three-light, reduced and six-light numbers of that
    // pair, each doubled.
    EXPECT_EQ(s.SelectionIndexes[0], s.ThreeLights[3][1][0] * 2);
    EXPECT_EQ(s.SelectionIndexes[1], s.ReducedLights[2][1][0] * 2);
    EXPECT_EQ(s.SelectionIndexes[3], s.SixLights[3][1][0][0][0][0] * 2);
    EXPECT_EQ(s.MoreThanThreeLights, 0);

    // Through the state cache, whose light and fog setters refresh the indexes themselves.
    D3DLIGHT9 spot = {};
    spot.Type = D3DLIGHT_SPOT;
    spot.Range = 10.0f;
    spot.Theta = 0.5f;
    spot.Phi = 1.0f;
    // A spot light enabled at slot 4, set through the state setters, makes more than three lights
    // in use.
    ASSERT_EQ(Graphics_D3D9_State_SetLight(4, &spot), 0);
    ASSERT_EQ(Graphics_D3D9_State_SetLightEnable(4, 1), 0);
    D3D9State.FogVertexMode = D3DFOG_LINEAR;
    Graphics_D3D9_State_SetFogEnable(1);
    EXPECT_EQ(s.MoreThanThreeLights, 1);
    EXPECT_EQ(s.SelectionIndexes[3], s.SixLights[3][1][0][0][2][0] * 2) << "light 4 enters as t4";
    // With linear fog, whose D3DFOGMODE value is 3, the expected index is ((0*24 + 3)*20 +
    // ThreeLights[3][1][0])*2.
    EXPECT_EQ(s.SelectionIndexes[0], ((0 * 24 + 3) * 20 + s.ThreeLights[3][1][0]) * 2);
    EXPECT_EQ(s.SelectionIndexes[2], 3);

    D3D9State.LightingEnable = 0;
    Graphics_D3D9_Shader_UpdateSelectionIndexes();
    EXPECT_EQ(s.SelectionIndexes[3], 0) << "lighting off: no lights";
    Graphics_D3D9_State_SetLightEnable(4, 0);
    Graphics_D3D9_State_SetFogEnable(savedState.FogEnable);
    // The light and fog setters are put back first, then the whole state copies are restored.
    D3D9State = savedState;
    D3D9FixedState = savedFixed;
}

TEST(D3D9ShaderSelection, ModelShadersWithoutCodeBindNothing)
{
    SetUpShaders(true);
    IDirect3DVertexShader9 *vertex = D3D9State.VertexShader;
    IDirect3DPixelShader9 *pixel = D3D9State.PixelShader;
    for (const int number : {0, 1, 3841, 7680})
        EXPECT_EQ(Graphics_D3D9_ModelShader_Select(number, 0, number, -1), 0) << number;
    EXPECT_EQ(D3D9State.VertexShader, vertex);
    EXPECT_EQ(D3D9State.PixelShader, pixel);
}

// ---- Vertex declarations -----------------------------------------------------------------------------

TEST(D3D9VertexDecls, LayoutsAndTheFixedTypes)
{
    // 24 elements leaves room for the longest layout. Each count includes the D3DDECL_END marker,
    // whose stream is 0xFF.
    D3DVERTEXELEMENT9 e[24];
    ASSERT_EQ(Graphics_D3D9_VertexTypeElements(3, e), 6);
    EXPECT_EQ(e[2].Offset, 20);
    EXPECT_EQ(e[2].Usage, D3DDECLUSAGE_COLOR);
    EXPECT_EQ(e[2].UsageIndex, 1);
    EXPECT_EQ(e[5].Stream, 0xFF) << "end marker";
    ASSERT_EQ(Graphics_D3D9_VertexTypeElements(9, e), 11);
    EXPECT_EQ(e[9].Offset, 76);
    EXPECT_EQ(e[9].UsageIndex, 7);
    ASSERT_EQ(Graphics_D3D9_ModelElements(1, 2, 3, e), 14);
    EXPECT_EQ(e[12].Offset, 96 + 32);
    EXPECT_EQ(e[12].Type, D3DDECLTYPE_FLOAT4);
    EXPECT_EQ(e[12].UsageIndex, 2);
    ASSERT_EQ(Graphics_D3D9_ModelElements(0, 1, 0, e), 7);
    EXPECT_EQ(e[1].Type, D3DDECLTYPE_UBYTE4);
    // This combination of model parameters is refused with 0 elements.
    EXPECT_EQ(Graphics_D3D9_ModelElements(0, 3, 0, e), 0);

    // Type 8 goes through its fixed format even with its declaration made and the 2D
    // vertex shader switched on.
    SetUpShaders(true);
    ASSERT_NE(D3D9Shaders.Declarations[8], nullptr);
    GraphicsDrawState.Shader2D = 1;
    Graphics_DrawState_Enter2D();
    EXPECT_EQ(Graphics_D3D9_SetVertexType(8), 0);
    // 0x2D2 is the FVF for type 8, and no declaration is bound even with Shader2D on. Type 2 with
    // Shader2D binds its declaration and the 2D vertex shader.
    EXPECT_EQ(D3D9State.FVF, 0x2D2u);
    EXPECT_EQ(D3D9State.VertexDeclaration, nullptr);
    EXPECT_EQ(Graphics_D3D9_SetVertexType(2), 0);
    EXPECT_EQ(D3D9State.VertexDeclaration, D3D9Shaders.Declarations[2]);
    EXPECT_EQ(D3D9State.VertexShader, D3D9Shaders.Base2DVertexShader);
    GraphicsDrawState.Shader2D = 0;
    EXPECT_EQ(Graphics_D3D9_SetVertexType(2), 0);
    // Without Shader2D, type 2 uses FVF 0x144, which contains D3DFVF_XYZRHW (0x004) for
    // pre-transformed vertices.
    EXPECT_EQ(D3D9State.FVF, 0x144u);
    EXPECT_EQ(D3D9State.VertexShader, nullptr) << "a screen-space format is not transformed again";
}

// ---- The program's shaders -------------------------------------------------------------------------

std::vector<uint32_t> Tokens(std::initializer_list<uint32_t> tokens)
{
    return std::vector<uint32_t>(tokens);
}

// A pixel shader 2.0 with a constant table of count descriptions in a comment of comment tokens.
std::vector<uint32_t> WithConstantTable(uint32_t commentTokens, uint32_t count)
{
    // The code is a ps_2_0 version token, then a comment token (0xFFFE) with its length in tokens
    // in the upper 16 bits, the comment body, and the end token 0x0000FFFF. The CTAB tag is at
    // byte 8 and the count field is at byte 24.
    std::vector<uint32_t> code = {0xFFFF0200u, 0xFFFEu | commentTokens << 16};
    std::vector<uint32_t> comment(commentTokens, 0);
    if (commentTokens > 0)
        comment[0] = 0x42415443;   // "CTAB"
    if (commentTokens > 4)
        comment[4] = count;        // byte 24 of the code
    code.insert(code.end(), comment.begin(), comment.end());
    code.push_back(0x0000FFFFu);
    return code;
}

TEST(D3D9ProgramShaders, ConstantTablesAreReadOnlyWithinTheCode)
{
    struct Case
    {
        const char *Name;
        std::vector<uint32_t> Code;
        int Bytes;   // -1: the whole code
        int Count;
    };
    // Two descriptions fit in 8+10 comment tokens, and the descriptions are expected at byte 40. A
    // length of 40 bytes cuts the comment short, and 6 bytes cuts into the second token.
    const Case cases[] = {
        {"two constants", WithConstantTable(8 + 10, 2), -1, 2},
        {"no comment token", Tokens({0xFFFF0200u, 0x02000001u, 0x800F0800u, 0xA0E40000u, 0x0000FFFFu}), -1, 0},
        {"comment longer than the code", WithConstantTable(8 + 10, 2), 40, 0},
        {"comment too short for its count", WithConstantTable(8 + 4, 2), -1, 0},
        {"comment too short for the header", WithConstantTable(4, 0), -1, 0},
        {"code shorter than two tokens", WithConstantTable(8, 0), 6, 0},
        {"a huge count", WithConstantTable(8 + 10, 0x7FFFFFFF), -1, 0},
    };
    for (const Case &c : cases) {
        const int bytes = c.Bytes < 0 ? int(c.Code.size() * 4) : c.Bytes;
        // The code alone in its allocation, so that a read past it shows in the heap check.
        void *code = NM_ALLOC(uint64_t(bytes));
        std::memcpy(code, c.Code.data(), size_t(bytes));
        // The output pointer starts as a non-null value, so each failing case proves it is set to
        // nullptr.
        const void *descriptions = reinterpret_cast<const void *>(1);
        EXPECT_EQ(Graphics_D3D9_ShaderCode_ConstantTable(code, bytes, &descriptions), c.Count) << c.Name;
        EXPECT_EQ(descriptions, c.Count > 0 ? static_cast<const uint8_t *>(code) + 40 : nullptr) << c.Name;
        NM_FREE(code);
    }
}

TEST(D3D9ProgramShaders, OnlyWholeCodeReachesTheDevice)
{
    // The code is five tokens in 20 bytes: the version, one instruction with two operands, and the
    // end token.
    const std::vector<uint32_t> whole = {0xFFFF0200u, 0x02000001u, 0x800F0800u, 0xA0E40000u, 0x0000FFFFu};
    EXPECT_EQ(Graphics_D3D9_ShaderCode_IsWhole(whole.data(), 20, SHADER_KIND_PIXEL), 1);
    EXPECT_EQ(Graphics_D3D9_ShaderCode_IsWhole(whole.data(), 20, SHADER_KIND_VERTEX), 0) << "another kind";
    EXPECT_EQ(Graphics_D3D9_ShaderCode_IsWhole(whole.data(), 16, SHADER_KIND_PIXEL), 0) << "no end token";
    EXPECT_EQ(Graphics_D3D9_ShaderCode_IsWhole(whole.data(), 18, SHADER_KIND_PIXEL), 0) << "part of a token";
    EXPECT_EQ(Graphics_D3D9_ShaderCode_IsWhole(whole.data(), 4, SHADER_KIND_PIXEL), 0);
    const std::vector<uint32_t> early = {0xFFFF0200u, 0x0000FFFFu, 0x02000001u, 0x0000FFFFu};
    EXPECT_EQ(Graphics_D3D9_ShaderCode_IsWhole(early.data(), 16, SHADER_KIND_PIXEL), 0) << "end token not last";
    // The comment claims 9 tokens, but only 2 follow it.
    const std::vector<uint32_t> longComment = {0xFFFF0200u, 0x0009FFFEu, 0, 0x0000FFFFu};
    EXPECT_EQ(Graphics_D3D9_ShaderCode_IsWhole(longComment.data(), 16, SHADER_KIND_PIXEL), 0)
        << "a comment running past the code";
}

using D3DAssembleFunction = HRESULT(WINAPI *)(const void *, SIZE_T, const char *, const D3D_SHADER_MACRO *,
                                              ID3DInclude *, UINT, ID3DBlob **, ID3DBlob **);

TEST(D3D9ProgramShaders, APixelShaderAssembledHereIsMadeAndKindsAreChecked)
{
    SetUpShaders(true);
    // The assembler is loaded at run time from d3dcompiler_47.dll, so ps_2_0 code can be built
    // from source text.
    HMODULE compiler = LoadLibraryA("d3dcompiler_47.dll");
    ASSERT_NE(compiler, nullptr);
    auto assemble = reinterpret_cast<D3DAssembleFunction>(reinterpret_cast<void *>(GetProcAddress(compiler, "D3DAssemble")));
    ASSERT_NE(assemble, nullptr);
    static const char kSource[] = "ps_2_0\ndef c0, 1.0, 0.5, 0.0, 1.0\nmov oC0, c0\n";
    ID3DBlob *blob = nullptr;
    ASSERT_EQ(assemble(kSource, sizeof kSource - 1, "test", nullptr, nullptr, 0, &blob, nullptr), S_OK);
    const int size = int(blob->GetBufferSize());

    // The handle keeps its own copy of the code, which is checked byte for byte against the blob.
    const int handle = CreatePixelShaderFromBinary(blob->GetBufferPointer(), size);
    ASSERT_GT(handle, 0);
    SHADER_DATA *shader = Graphics_Shader_LookupHandle(handle, 0);
    ASSERT_NE(shader, nullptr);
    EXPECT_NE(Graphics_D3D9_ShaderObjects(shader)->Shader, nullptr);
    EXPECT_EQ(shader->CodeSize, size);
    EXPECT_EQ(std::memcmp(shader->Code, blob->GetBufferPointer(), size_t(size)), 0);
    EXPECT_EQ(Graphics_D3D9_State_SetPixelShaderByHandle(handle), 0);
    EXPECT_EQ(D3D9State.PixelShader, reinterpret_cast<IDirect3DPixelShader9 *>(Graphics_D3D9_ShaderObjects(shader)->Shader));
    // Setting a pixel shader handle as the vertex shader fails with -1.
    EXPECT_EQ(Graphics_D3D9_State_SetVertexShaderByHandle(handle), -1) << "not a vertex shader";
    Graphics_D3D9_State_ClearPixelShader(0);

    // The device shader goes, and comes back from the kept code.
    Graphics_Backend_ReleaseShader_D3D9(shader);
    EXPECT_EQ(Graphics_D3D9_ShaderObjects(shader)->Shader, nullptr);
    EXPECT_EQ(Graphics_D3D9_Shader_RecreateObject(shader), 0);
    EXPECT_NE(Graphics_D3D9_ShaderObjects(shader)->Shader, nullptr);

    {
        NimbalTest::LogCapture log(L"ShaderKindLog.txt");
        void *owned = NM_ALLOC(uint64_t(size));
        std::memcpy(owned, blob->GetBufferPointer(), size_t(size));
        // Kind 2 is refused and the code freed as asked (the leak list would show it).
        EXPECT_EQ(Graphics_Backend_CreateShader_D3D9(handle, 2, owned, size, 1, 0), -1);
        EXPECT_NE(log.Text().find("対応していないタイプのシェーダーを作成しようとしました"), std::string::npos);
        // Truncated code never reaches the device.
        EXPECT_EQ(Graphics_Backend_CreateShader_D3D9(handle, SHADER_KIND_PIXEL, blob->GetBufferPointer(), size - 4, 0, 0),
                  -1);
        EXPECT_NE(log.Text().find("ピクセルシェーダーの作成に失敗しました"), std::string::npos);
    }
    // 6 bytes is not even two tokens, so no handle is made.
    EXPECT_EQ(CreatePixelShaderFromBinary(blob->GetBufferPointer(), 6), -1);
    EXPECT_EQ(Handle_Delete(handle, 0, 0), 0);
    blob->Release();
    FreeLibrary(compiler);
}

// ---- Shader model ----------------------------------------------------------------------------------

class ShaderCaps : public NimbalTest::Direct3D9Forwarder
{
public:
    // Forwards every call to the real Direct3D object. GetDeviceCaps alone is changed, with the
    // shader versions overwritten after the real call.
    ShaderCaps(IDirect3D9Ex *real, DWORD vertex, DWORD pixel) : Direct3D9Forwarder(real), vertex_(vertex), pixel_(pixel)
    {
    }
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9 *caps) override
    {
        const HRESULT result = Direct3D9Forwarder::GetDeviceCaps(adapter, type, caps);
        caps->VertexShaderVersion = vertex_;
        caps->PixelShaderVersion = pixel_;
        return result;
    }

private:
    DWORD vertex_, pixel_;
};

TEST(D3D9ShaderModel, FollowsTheAdaptersShaderVersions)
{
    SetUpShaders(true);
    struct Case
    {
        DWORD Vertex, Pixel;
        int Model;
    };
    // Vertex 3.0 with pixel 3.0 gives 300, and with pixel 2.0 gives 200. Vertex 1.1 with pixel 1.4
    // gives 0.
    const Case cases[] = {
        {D3DVS_VERSION(3, 0), D3DPS_VERSION(3, 0), 300},
        {D3DVS_VERSION(3, 0), D3DPS_VERSION(2, 0), 200},
        {D3DVS_VERSION(1, 1), D3DPS_VERSION(1, 4), 0},
    };
    IDirect3D9 *real = D3D9Objects.Direct3D;
    IDirect3D9Ex *realEx = D3D9Objects.Direct3DEx;
    // For each case the wrapper replaces D3D9Objects.Direct3D for one query only, then the real
    // object is put back and the wrapper released.
    for (const Case &c : cases) {
        realEx->AddRef();
        ShaderCaps *caps = new ShaderCaps(realEx, c.Vertex, c.Pixel);
        D3D9Objects.Direct3D = caps;
        EXPECT_EQ(Graphics_D3D9_GetShaderModelVersion(), c.Model) << std::hex << c.Vertex << " " << c.Pixel;
        D3D9Objects.Direct3D = real;
        caps->Release();
    }
    // On a device without the shader path in use, none.
    SetUpShaders(false);
    EXPECT_EQ(Graphics_D3D9_GetShaderModelVersion(), 0);
    SetUpShaders(true);
}

TEST(D3D9ShaderModel, AVertexShader30AndPixelShader20DeviceUsesShaders)
{
    const D3D9_SHADER_MODEL real = D3D9ShaderModel;
    // With the first two fields set, setup chooses shaders. Clearing the second field, which the
    // message ties to pixel shader 2.0, makes setup drop them.
    D3D9ShaderModel = {1, 1, 0, 0};
    Graphics_D3D9_BuiltinShaders_Setup();
    EXPECT_EQ(ProgrammableShaderUse, 1);
    D3D9ShaderModel = {1, 0, 0, 0};
    Graphics_D3D9_BuiltinShaders_Setup();
    EXPECT_EQ(ProgrammableShaderUse, 0) << "no pixel shader 2.0";
    D3D9ShaderModel = real;
    SetUpShaders(true);
}

// ---- Shadow maps ----------------------------------------------------------------------------------

TEST(D3D9ShadowMaps, ObjectsComeAndGoAndFeedTheShadowConstants)
{
    SetUpShaders(true);
    const int handle = Handle_Create(HANDLE_TYPE_SHADOWMAP, 0, 0);
    ASSERT_GT(handle, 0);
    SHADOWMAP_DATA *shadowMap = Graphics_ShadowMap_LookupHandle(handle, 0);
    ASSERT_NE(shadowMap, nullptr);
    // A 256×256, 32-bit map is expected to get format index 44 and depth format index 2.
    shadowMap->Width = shadowMap->Height = 256;
    shadowMap->BitDepth = 32;
    ASSERT_EQ(Graphics_D3D9_ShadowMap_CreateObjects(shadowMap, 0), 0);
    const SHADOWMAP_D3D9 *objects = Graphics_D3D9_ShadowMapObjects(shadowMap);
    EXPECT_NE(objects->Texture, nullptr);
    EXPECT_NE(objects->Surface, nullptr);
    EXPECT_NE(objects->DepthSurface, nullptr);
    EXPECT_EQ(shadowMap->FormatIndex, 44);
    EXPECT_EQ(shadowMap->DepthFormatIndex, 2);
    // After the depth and float settings change, the existing objects are kept and only the format
    // index is worked out again, giving 43.
    shadowMap->BitDepth = 16;
    shadowMap->FloatFormat = 1;
    EXPECT_EQ(Graphics_D3D9_ShadowMap_CreateObjects(shadowMap, 0), 0) << "what exists is kept";
    EXPECT_EQ(shadowMap->FormatIndex, 43);

    // In slot 0: its parameters and its light matrix; slots 1 and 2 empty.
    GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    const int saved[3] = {d.ShadowMapsInUse[0], d.ShadowMapsInUse[1], d.ShadowMapsInUse[2]};
    d.ShadowMapsInUse[0] = handle;
    d.ShadowMapsInUse[1] = d.ShadowMapsInUse[2] = 0;
    // The value set at m[3][0] must come out at matrices[0][3], because the block holds the matrix
    // transposed.
    shadowMap->LightViewProjection.m[3][0] = 5.0f;
    float light[16];
    Graphics_D3D9_LightConstantBlock(light);
    EXPECT_FLOAT_EQ(light[0], 0.002f);
    EXPECT_FLOAT_EQ(light[1], 0.0007f);
    EXPECT_EQ(light[5], 1.0f);
    EXPECT_EQ(light[6], 0.0f);
    EXPECT_EQ(light[7], 1.0f);
    EXPECT_EQ(light[15], 0.0f);
    // The block is 12 registers of four floats, 4 per slot. Slot 1's rows 4 to 7 must hold 0 in
    // column 0 and -1 in column 3.
    float matrices[12][4];
    Graphics_D3D9_ShadowMapConstantBlock(matrices);
    EXPECT_EQ(matrices[0][3], 5.0f) << "transposed";
    for (int r = 4; r < 8; r++) {
        EXPECT_EQ(matrices[r][0], 0.0f);
        EXPECT_EQ(matrices[r][3], -1.0f) << "vertex register " << 44 + r;
    }
    Graphics_Backend_RefreshShadowMapConstants_D3D9();
    // The refresh stores the block in slot 0 of the global vertex float bank at 16 bytes per
    // register. Register 48 onward must equal slot 1's four rows, 64 bytes.
    EXPECT_EQ(std::memcmp(&D3D9ShaderConstants.Slots[D3D9_SHADERCONST_VERTEX_FLOAT][0].Values[48 * 16], matrices[4],
                          16 * 4),
              0);
    d.ShadowMapsInUse[0] = saved[0];
    d.ShadowMapsInUse[1] = saved[1];
    d.ShadowMapsInUse[2] = saved[2];

    // Releasing the map clears all three of its device objects. The handle is then deleted.
    EXPECT_EQ(Graphics_Backend_ReleaseShadowMap_D3D9(shadowMap), 0);
    EXPECT_EQ(objects->Texture, nullptr);
    EXPECT_EQ(objects->Surface, nullptr);
    EXPECT_EQ(objects->DepthSurface, nullptr);
    EXPECT_EQ(Handle_Delete(handle, 0, 0), 0);
}

}  // namespace
