// The device rebuild on Wine's 9Ex device, started as a game starts the engine: a restore after
// a loss gives a new device that draws the same frame from graphs refilled out of a keyed
// archive, with the draw area, matrices, ambient colour, lights, staging-pool objects and
// program shaders back; graphs marked for it are gone and render-target graphs come back
// cleared. Also the screen-mode rebuild, activation on a lost device, and a failed rebuild with
// its retry at the next activation.
#include "NmArchivePackLib.h"
#include "NmFile.h"
#include "NmFont.h"
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmGraphicsD3D9Shader.h"
#include "NmHandle.h"
#include "NmLog.h"
#include "NmMemImg.h"
#include "NmWinAPI.h"
#include "NmWindow.h"
#include "Nimbal.h"

#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestImages.h"
#include "NmTestLog.h"
#include "NmTestProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

constexpr int kTile = 16;

// Opaque pixels that differ per pixel, so a shifted or lost texel shows.
uint32_t TilePixel(int x, int y)
{
    return 0xFF000000u | uint32_t(x * 15) << 16 | uint32_t(y * 15) << 8 | uint32_t((x ^ y) * 13 + 20);
}

// ps_2_0: the constant red written out.
const uint32_t kRedShader[] = {0xFFFF0200u, 0x05000051u, 0xA00F0000u, 0x3F800000u, 0x00000000u, 0x00000000u,
                               0x3F800000u, 0x02000001u, 0x800F0800u, 0xA0E40000u, 0x0000FFFFu};

class EngineRun : public testing::Environment
{
public:
    void SetUp() override
    {
        std::vector<uint32_t> pixels;
        for (int y = 0; y < kTile; y++)
            for (int x = 0; x < kTile; x++)
                pixels.push_back(TilePixel(x, y));
        const std::vector<uint8_t> png = NimbalTest::EncodePng(kTile, kTile, pixels);
        ArchivePackNode root;
        root.IsDirectory = true;
        root.Children.push_back({"tile.png", false, png, 0, 0, 0, 0, {}});
        root.Children.push_back({"lost.png", false, png, 0, 0, 0, 0, {}});
        ArchivePackOptions options;
        options.KeyString = "rebuildkey";
        std::vector<uint8_t> archive;
        ASSERT_TRUE(ArchivePack_Build(root, options, archive, nullptr));
        NimbalTest::WriteTestFile(L"art.pim", archive);

        ChangeWindowMode(1);
        SetRunWhenInactive(1);
        SetAllowDoubleStart(1);
        wchar_t title[64];
        swprintf(title, 64, L"NimbalRebuildTest%lu", GetCurrentProcessId());
        SetMainWindowTitleW(title);
        WindowState.ClassName[0] = 0;
        SetUseArchiveAccess(1);
        SetArchiveFileExtension("pim");
        SetArchiveKeyString("rebuildkey");
        ASSERT_EQ(SelectDirect3DVersion(2), 0);
        ASSERT_EQ(InitializeEngine(), 0);
        ASSERT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
        ASSERT_EQ(SetDrawTarget(-2), 0);
    }
    void TearDown() override
    {
        ShutdownEngine();
        SetArchiveKeyString(nullptr);
    }
};
testing::Environment *const Engine = NimbalTest::AddProgramEnvironment(__FILE__, new EngineRun);

// What the screen shows once the frame is presented.
std::vector<uint32_t> ReadFrame()
{
    return NimbalTest::PresentAndReadScreen();
}

MAT4D Matrix(double base)
{
    MAT4D m = {};
    for (int row = 0; row < 4; row++)
        for (int column = 0; column < 4; column++)
            m.m[row][column] = base + row * 4 + column;
    return m;
}

bool SameMatrix(const MAT4D &a, const MAT4D &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

D3DMATRIX DeviceTransform(D3DTRANSFORMSTATETYPE kind)
{
    D3DMATRIX m = {};
    D3D9Objects.Device->GetTransform(kind, &m);
    return m;
}

// Whether a device object belongs to the current device.
template <typename T>
bool OnDevice(T *object)
{
    IDirect3DDevice9 *owner = nullptr;
    if (object == nullptr || object->GetDevice(&owner) != D3D_OK)
        return false;
    owner->Release();
    return owner == D3D9Objects.Device;
}

// Valid pool entries without an object, or with one of another device.
int ObjectsWithoutDevice(const D3D9_SYSMEM_POOL &pool)
{
    int count = 0;
    for (const D3D9_SYSMEM_POOL_ENTRY &entry : pool.Entries) {
        if (!entry.Valid)
            continue;
        IDirect3DResource9 *resource = nullptr;
        const bool ours = entry.Object != nullptr &&
                          entry.Object->QueryInterface(__uuidof(IDirect3DResource9),
                                                       reinterpret_cast<void **>(&resource)) == S_OK &&
                          OnDevice(resource);
        if (resource != nullptr)
            resource->Release();
        count += ours ? 0 : 1;
    }
    return count;
}

// LoadLibraryW refusing d3d9.dll, standing in for a machine that lost its driver.
decltype(WinApi.LoadLibraryW) RealLoadLibraryW = nullptr;
HMODULE WINAPI RefuseDirect3D9(LPCWSTR name)
{
    return _wcsicmp(name, L"d3d9.dll") == 0 ? nullptr : RealLoadLibraryW(name);
}

int LostCalls = 0;
int ReportLost()
{
    LostCalls++;
    return 1;
}
int ReportFine()
{
    return 0;
}

TEST(D3D9Rebuild, ARestoreGivesANewDeviceThatDrawsTheSameFrame)
{
    const int tile = LoadGraphFromFile("art\\tile.png", 0);
    const int lost = LoadGraphFromFile("art\\lost.png", 0);
    ASSERT_GT(tile, 0);
    ASSERT_GT(lost, 0);
    ASSERT_EQ(SetGraphDeleteOnDeviceLost(lost, 1), 0);
    const int white = Graphics_Image_GetPlainWhiteGraph();
    ASSERT_GT(white, 0);

    GRAPH_CREATE_PARAM param;
    Graphics_Image_InitCreateParamsFromSettings(&param);
    Graphics_Image_InitCreateParamsDrawable(&param, 32, 1);
    const int target = Graphics_Image_CreateBlankGraph(&param, kTile, kTile, 0, 0, 0, 0, 0);
    ASSERT_GT(target, 0);
    ASSERT_EQ(SetDrawTarget(target), 0);
    ASSERT_EQ(DrawImage(0, 0, tile, 0), 0);
    ASSERT_EQ(SetDrawTarget(-2), 0);

    const int shader = CreatePixelShaderFromBinary(kRedShader, int(sizeof kRedShader));
    ASSERT_GT(shader, 0);
    // Lights as the renderer's cache holds them: one directional, one point switched off.
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {0.5f, 0.25f, 1.0f, 1.0f};
    light.Direction = {0.0f, -1.0f, 1.0f};
    ASSERT_EQ(Graphics_D3D9_State_SetLight(0, &light), 0);
    ASSERT_EQ(Graphics_D3D9_State_SetLightEnable(0, 1), 0);
    light.Type = D3DLIGHT_POINT;
    light.Position = {1.0f, 2.0f, 3.0f};
    light.Range = 50.0f;
    ASSERT_EQ(Graphics_D3D9_State_SetLight(1, &light), 0);
    ASSERT_EQ(Graphics_D3D9_State_SetLightEnable(1, 0), 0);
    ASSERT_EQ(Graphics_D3D9_State_SetAmbientColor(0x80402010u), 0);
    SetMatrixViewDouble(Matrix(1.0));
    SetMatrixProjectionDouble(Matrix(20.0));
    SetMatrixViewportDouble(Matrix(40.0));
    ASSERT_EQ(SetDrawClipRect(4, 6, 300, 200), 0);
    SetTextureFilterMode(0);

    // The frame: the archived tile, the render-target graph, and the tile blended at half.
    auto drawFrame = [&]() {
        SetBlendMode(0, 255);
        ClearDrawTarget(nullptr);
        DrawImage(20, 20, tile, 0);
        DrawImage(40, 20, target, 0);
        SetBlendMode(1, 128);
        DrawImage(70, 20, tile, 0);
        DrawImage(0, 0, tile, 0);   // half of it outside the draw area
        return ReadFrame();
    };
    const std::vector<uint32_t> before = drawFrame();
    ASSERT_EQ(before.size(), size_t(640 * 480));
    EXPECT_EQ(before[size_t(22) * 640 + 23], TilePixel(3, 2) & 0xFFFFFF);
    EXPECT_EQ(before[size_t(22) * 640 + 43], TilePixel(3, 2) & 0xFFFFFF) << "the render-target graph's copy";

    GRAPHICS_TRANSFORM_STATE transforms = GraphicsTransformState;
    const D3DMATRIX deviceView = DeviceTransform(D3DTS_VIEW), deviceProjection = DeviceTransform(D3DTS_PROJECTION);
    D3DLIGHT9 lightsBefore[2] = {};
    BOOL lightsOnBefore[2] = {};
    for (DWORD i = 0; i < 2; i++) {
        ASSERT_EQ(D3D9Objects.Device->GetLight(i, &lightsBefore[i]), D3D_OK);
        D3D9Objects.Device->GetLightEnable(i, &lightsOnBefore[i]);
    }
    ASSERT_TRUE(lightsOnBefore[0]);
    ASSERT_FALSE(lightsOnBefore[1]);
    // One staging object of each pool stays lent across the rebuild, so that no idle time
    // frees its entry meanwhile.
    const int surfaceEntry = Graphics_D3D9_SysMemSurface_Acquire(32, 16, D3DFMT_A8R8G8B8, 0);
    const int textureEntry = Graphics_D3D9_SysMemTexture_Acquire(0, 32, 16, 1, D3DFMT_A8R8G8B8, 0);
    ASSERT_GE(surfaceEntry, 0);
    ASSERT_GE(textureEntry, 0);

    IDirect3DDevice9 *const oldDevice = D3D9Objects.Device;
    oldDevice->AddRef();
    const NimbalTest::LogTail tail("Log.txt");
    ASSERT_EQ(Graphics_Screen_RestoreDevice(), 0);
    EXPECT_NE(D3D9Objects.Device, nullptr);
    EXPECT_NE(D3D9Objects.Device, oldDevice) << "a new device, not a reset one";
    oldDevice->Release();
    EXPECT_NE(tail.Text().find("グラフィックの復帰が完了しました"), std::string::npos);

    // What the program set holds.
    EXPECT_EQ(GraphicsDrawState.DrawArea.left, 4);
    EXPECT_EQ(GraphicsDrawState.DrawArea.top, 6);
    EXPECT_EQ(GraphicsDrawState.DrawArea.right, 300);
    EXPECT_EQ(GraphicsDrawState.DrawArea.bottom, 200);
    RECT scissor = {};
    D3D9Objects.Device->GetScissorRect(&scissor);
    EXPECT_EQ(scissor.left, 4);
    EXPECT_EQ(scissor.bottom, 200);
    EXPECT_TRUE(SameMatrix(GraphicsTransformState.View, transforms.View));
    EXPECT_TRUE(SameMatrix(GraphicsTransformState.Projection, transforms.Projection));
    EXPECT_TRUE(SameMatrix(GraphicsTransformState.Viewport, transforms.Viewport));
    EXPECT_EQ(GraphicsTransformState.ProjectionMode, transforms.ProjectionMode);
    const D3DMATRIX viewAfter = DeviceTransform(D3DTS_VIEW);
    EXPECT_EQ(std::memcmp(&viewAfter, &deviceView, sizeof viewAfter), 0);
    DWORD ambient = 0;
    D3D9Objects.Device->GetRenderState(D3DRS_AMBIENT, &ambient);
    EXPECT_EQ(ambient, 0x80402010u) << "each component back to its byte";
    for (DWORD i = 0; i < 2; i++) {
        D3DLIGHT9 lightAfter = {};
        BOOL lightOnAfter = FALSE;
        ASSERT_EQ(D3D9Objects.Device->GetLight(i, &lightAfter), D3D_OK) << i;
        D3D9Objects.Device->GetLightEnable(i, &lightOnAfter);
        EXPECT_EQ(std::memcmp(&lightAfter, &lightsBefore[i], sizeof lightAfter), 0) << i;
        EXPECT_EQ(lightOnAfter, lightsOnBefore[i]) << i;
    }
    EXPECT_EQ(GraphicsDrawState.LightsChanged, 1);

    // Graphs: the marked one gone, the white one made anew, the rest refilled.
    EXPECT_EQ(Graphics_Image_LookupGraph(lost, 0), nullptr);
    const int newWhite = Graphics_Image_GetPlainWhiteGraph();
    EXPECT_GT(newWhite, 0);
    EXPECT_NE(newWhite, white);
    EXPECT_EQ(ObjectsWithoutDevice(D3D9SysMemSurfacePool), 0) << "every surface entry has its object again";
    EXPECT_EQ(ObjectsWithoutDevice(D3D9SysMemTexturePool), 0) << "every texture entry has its object again";
    IDirect3DSurface9 *pooledSurface = Graphics_D3D9_SysMemSurface_Get(surfaceEntry);
    IDirect3DBaseTexture9 *pooledTexture = Graphics_D3D9_SysMemTexture_Get(textureEntry);
    ASSERT_NE(pooledSurface, nullptr);
    ASSERT_NE(pooledTexture, nullptr);
    EXPECT_TRUE(OnDevice(pooledSurface));
    EXPECT_TRUE(OnDevice(pooledTexture));
    EXPECT_EQ(D3D9SysMemSurfacePool.Entries[surfaceEntry].Lent, 1);
    Graphics_D3D9_SysMemSurface_Release(surfaceEntry, 0);
    Graphics_D3D9_SysMemTexture_Release(textureEntry, 0);
    SHADER_DATA *shaderData = Graphics_Shader_LookupHandle(shader, 0);
    ASSERT_NE(shaderData, nullptr);
    auto *pixelShader = reinterpret_cast<IDirect3DPixelShader9 *>(Graphics_D3D9_ShaderObjects(shaderData)->Shader);
    EXPECT_TRUE(OnDevice(pixelShader)) << "made again on the new device";

    // The same frame, with the render-target graph cleared to transparent black.
    std::vector<uint32_t> expected = before;
    for (int y = 20; y < 20 + kTile; y++)
        for (int x = 40; x < 40 + kTile; x++)
            expected[size_t(y) * 640 + size_t(x)] = 0;
    const std::vector<uint32_t> after = drawFrame();
    // The 2D projection of the frame, with the draw area's inverse viewport in it.
    const D3DMATRIX projectionAfter = DeviceTransform(D3DTS_PROJECTION);
    EXPECT_EQ(std::memcmp(&projectionAfter, &deviceProjection, sizeof projectionAfter), 0);
    ASSERT_EQ(after.size(), expected.size());
    int wrong = 0;
    for (size_t i = 0; i < after.size(); i++)
        wrong += after[i] != expected[i];
    EXPECT_EQ(wrong, 0);

    // Every later frame is shown as drawn, not the first one after the rebuild again.
    SetBlendMode(0, 255);
    SetDrawClipRect(0, 0, 640, 480);
    for (const uint32_t color : {0x00FF00u, 0x0000FFu, 0xFF0000u}) {
        ASSERT_EQ(DrawRectangle(0, 0, 640, 480, MakeScreenColor(color >> 16, color >> 8 & 0xFF, color & 0xFF), 1), 0);
        const std::vector<uint32_t> frame = ReadFrame();
        ASSERT_EQ(frame.size(), size_t(640 * 480));
        EXPECT_EQ(std::count(frame.begin(), frame.end(), color), 640 * 480) << std::hex << color;
    }

    for (int handle : {tile, target, newWhite})
        Handle_Delete(handle, 0, 0);
    Handle_Delete(shader, 0, 0);
}

TEST(D3D9Rebuild, ActivationRebuildsOnlyALostDevice)
{
    IDirect3DDevice9 *const device = D3D9Objects.Device;
    ASSERT_NE(device, nullptr);
    Graphics_D3D9_Scene_Begin();
    Graphics_D3D9_CooperativeLevelCheck = ReportFine;
    Graphics_Backend_OnActivate_Win();
    EXPECT_EQ(D3D9InScene, 0) << "activation ends the open scene";
    EXPECT_EQ(D3D9Objects.Device, device);

    device->AddRef();
    LostCalls = 0;
    Graphics_D3D9_CooperativeLevelCheck = ReportLost;
    Graphics_Backend_OnActivate_Win();
    Graphics_D3D9_CooperativeLevelCheck = D3D9Dev_TestCooperativeLevel;
    EXPECT_EQ(LostCalls, 1);
    EXPECT_NE(D3D9Objects.Device, nullptr);
    EXPECT_NE(D3D9Objects.Device, device);
    device->Release();
    EXPECT_EQ(Graphics_D3D9_CooperativeLevelCheck(), 0) << "the new device is not lost";
}

TEST(D3D9Rebuild, AScreenModeRebuildTakesTheNewSize)
{
    GraphicsScreenState.FullScreenFitMode = 2;   // the effective mode becomes the requested one
    ASSERT_EQ(Graphics_Backend_RebuildSystem_D3D9(1, 800, 600, 32, 60), 0);
    EXPECT_EQ(GraphicsScreenState.FullScreenFitMode, GraphicsScreenState.RequestedFitMode);
    EXPECT_EQ(GraphicsScreenState.Width, 800);
    EXPECT_EQ(GraphicsScreenState.Height, 600);
    EXPECT_EQ(GraphicsScreenState.ColorBits, 32);
    EXPECT_EQ(GraphicsScreenState.RefreshRate, 60);
    EXPECT_EQ(MemImg_GetDefaultColorType(), int(MEMIMG_COLOR_X8R8G8B8));
    ASSERT_NE(D3D9BackBufferSurface, nullptr);
    D3DSURFACE_DESC desc = {};
    D3D9Surf_GetDesc(D3D9BackBufferSurface, &desc);
    EXPECT_EQ(desc.Width, 800u);
    EXPECT_EQ(desc.Height, 600u);
    // A mode change does not keep the old draw area: the target's whole size is drawn.
    EXPECT_EQ(GraphicsDrawState.DrawArea.right, 800);
    EXPECT_EQ(GraphicsDrawState.DrawArea.bottom, 600);
    ASSERT_EQ(Graphics_Backend_RebuildSystem_D3D9(1, 640, 480, 32, 60), 0);
    EXPECT_EQ(GraphicsScreenState.Width, 640);
}

TEST(D3D9Rebuild, AFailedReinitialisationIsLoggedReportedAndRetriedOnActivation)
{
    const NimbalTest::LogTail tail("Log.txt");
    RealLoadLibraryW = WinApi.LoadLibraryW;
    WinApi.LoadLibraryW = RefuseDirect3D9;
    EXPECT_EQ(Graphics_Screen_RestoreDevice(), -1);
    EXPECT_EQ(D3D9Objects.Device, nullptr);
    EXPECT_EQ(GraphicsScreenState.HardwareInUse, 0);
    EXPECT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
    EXPECT_TRUE(NimbalTest::AppearInOrder(
        tail.Text(), {"d3d9.dll の読み込みに失敗しました\r\n", "Direct3D9 デバイスの再作成に失敗しました\r\n"}))
        << tail.Text();
    // Without a device drawing and the dialog-box mode do nothing; a restore goes to the
    // renderer again (not to the software rebuild, which would report success), and so does
    // every activation while the device cannot be made.
    ClearDrawTarget(nullptr);
    EXPECT_EQ(Graphics_Backend_SetDialogBoxMode_D3D9(1), 0);
    // A font made meanwhile can only draw from memory.
    FONT_CREATE_PARAM param;
    Font_InitCreateParams(&param);
    const int font = CreateFontToHandle(&param, nullptr, 16, -1, NM_FONTTYPE_NORMAL, -1, -1, 0, -1, 0);
    const auto textureCache = [font] {
        const FONT_HANDLE_DATA *data = Font_GetHandleData(font);
        return data != nullptr ? data->UseTextureCache : -1;
    };
    EXPECT_EQ(textureCache(), 0);
    // A graph is refused meanwhile: made as a software image, it could never be drawn on the
    // device once that is back.
    EXPECT_EQ(LoadGraphFromFile("art\\tile.png", 0), -1);
    EXPECT_NE(tail.Text().find("グラフィックスデバイスが無いためグラフィックを作成できません"), std::string::npos);
    EXPECT_EQ(Graphics_Screen_RestoreDevice(), -1);
    const NimbalTest::LogTail retry("Log.txt");
    Graphics_Backend_OnActivate_Win();
    EXPECT_NE(retry.Text().find("Direct3D9 デバイスの再作成に失敗しました"), std::string::npos) << retry.Text();
    EXPECT_EQ(D3D9Objects.Device, nullptr);
    // Once the device can be made, the next activation brings it back.
    WinApi.LoadLibraryW = RealLoadLibraryW;
    Graphics_Backend_OnActivate_Win();
    EXPECT_NE(D3D9Objects.Device, nullptr);
    EXPECT_EQ(GraphicsScreenState.HardwareInUse, 1);
    EXPECT_EQ(D3D9RebuildFailed, 0);
    // The rebuild made the font again under its handle, now on the device.
    EXPECT_EQ(textureCache(), 1);
    Handle_Delete(font, 0, 0);
    const int tile = LoadGraphFromFile("art\\tile.png", 0);
    ASSERT_GT(tile, 0);
    EXPECT_EQ(DrawImage(0, 0, tile, 0), 0) << "a graph made now draws on the device";
    Handle_Delete(tile, 0, 0);
    // A device that is fine is left alone by later activations.
    IDirect3DDevice9 *const device = D3D9Objects.Device;
    Graphics_Backend_OnActivate_Win();
    EXPECT_EQ(D3D9Objects.Device, device);
}

}  // namespace
