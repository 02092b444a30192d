// The Direct3D 11 renderer's base on a real device under Wine: the device, the main window's
// swap chain resized and back (a bound back buffer bound again in its slot), the 259 built-in shaders and ten input layouts made from the
// packs built into the program, draws through the call layer read back by staging (the copy
// shaders exact, the alpha test of mode 7), the driver refusing a damaged checksum, and a dump
// that counts nothing left after the release.
#include "Nimbal.h"
#include "NmGraphics.h"
#include "NmGraphicsD3D11.h"
#include "NmGraphicsD3D11State.h"
#include "NmLog.h"

#include "NmTestDirect3D9.h"
#include "NmTestLog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Nimbal;

namespace {

// Side of every test texture in pixels. At this size TestPattern's channels stay within a byte,
// for example red 15·16 + 8 = 248 and alpha 15·17 = 255.
constexpr int kSize = 16;

// One engine run in a window; the device and its objects made once for all tests.
class D3D11Device : public testing::Test
{
protected:
    // Runs once for the suite. The engine starts with EnableHardwareDrawing(0), then the Direct3D
    // 11 pieces come up by hand, each after the one it needs: libraries, device and formats,
    // shaders, constant buffers, input layouts. The log is captured from just before the libraries
    // load, so startLog_ keeps exactly the start-up lines the first test checks.
    static void SetUpTestSuite()
    {
        NimbalTest::PrepareEngineWindow(L"NimbalD3D11DeviceTest");
        ASSERT_EQ(EnableHardwareDrawing(0), 0);
        ASSERT_EQ(InitializeEngine(), 0);
        log_ = new NimbalTest::LogCapture(L"D3D11DeviceLog.txt");
        ASSERT_EQ(D3D11_LoadDll(), 0);
        ASSERT_EQ(Dxgi_LoadDll(1), 0);
        ASSERT_EQ(Graphics_D3D11_Device_CreateWithFormats(), 0);
        ASSERT_EQ(Graphics_D3D11_Shaders_Create(), 0);
        ASSERT_EQ(Graphics_D3D11_ConstBuffer_CreateLibrarySet(), 0);
        ASSERT_EQ(Graphics_D3D11_InputLayout_CreateBase(), 0);
        startLog_ = log_->Text();
    }

    // Gives everything back in the reverse order of creation, with the output windows before the
    // device and the libraries last. It then closes the log capture before the engine shuts down.
    static void TearDownTestSuite()
    {
        Graphics_D3D11_InputLayout_ReleaseBase();
        Graphics_D3D11_ConstBuffer_ReleaseLibrarySet();
        Graphics_D3D11_Shaders_Release();
        Graphics_D3D11_ShaderPack_ReleaseBase();
        for (int i = 0; i < kD3D11MaxOutputWindows; i++)
            Graphics_D3D11_OutputWindow_Unregister(i);
        D3D11Dev_Release();
        D3D11_FreeDll();
        Dxgi_FreeDll(1);
        delete log_;
        ShutdownEngine();
    }

    // Shared by every test of the suite: the capture stays open from set-up to tear-down.
    static NimbalTest::LogCapture *log_;
    static std::string startLog_;
};

NimbalTest::LogCapture *D3D11Device::log_ = nullptr;
std::string D3D11Device::startLog_;

// A texture of the test size with its views, released when it goes.
struct Target
{
    // Staging is the CPU-readable copy that Read maps. Texture is both the draw target and a
    // shader input.
    ID3D11Texture2D *Texture = nullptr, *Staging = nullptr;
    ID3D11RenderTargetView *View = nullptr;
    ID3D11ShaderResourceView *Resource = nullptr;

    // With pixels null the texture gets no initial data, so its contents are whatever a clear or a
    // draw puts there. A row of the data is kSize * 4 bytes, four per R8G8B8A8 pixel.
    explicit Target(const uint32_t *pixels)
    {
        D3D11_TEXTURE2D_DESC desc = {};
        desc.Width = desc.Height = kSize;
        desc.MipLevels = desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
        D3D11_SUBRESOURCE_DATA data = {pixels, kSize * 4, 0};
        EXPECT_EQ(D3D11Dev_CreateTexture2D(&desc, pixels != nullptr ? &data : nullptr, &Texture), S_OK);
        EXPECT_EQ(D3D11Dev_CreateRenderTargetView(Texture, nullptr, &View), S_OK);
        EXPECT_EQ(D3D11Dev_CreateShaderResourceView(Texture, nullptr, &Resource), S_OK);
        // The staging twin reuses the description with no bindings and CPU reads, which staging
        // usage requires.
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        EXPECT_EQ(D3D11Dev_CreateTexture2D(&desc, nullptr, &Staging), S_OK);
    }
    // The views go before the textures they were made from.
    ~Target()
    {
        D3D11_ReleaseShaderResourceView(Resource);
        D3D11_ReleaseRenderTargetView(View);
        D3D11_ReleaseTexture2D(Staging);
        D3D11_ReleaseTexture2D(Texture);
    }

    // Copies the texture into staging and maps it. Rows are copied one at a time because RowPitch
    // may be wider than 64 bytes. A failed map gives an empty vector, which fails any comparison
    // with a full pattern.
    std::vector<uint32_t> Read()
    {
        D3D11Ctx_CopyResource(Staging, Texture);
        D3D11_MAPPED_SUBRESOURCE mapped = {};
        std::vector<uint32_t> pixels(kSize * kSize);
        if (D3D11Ctx_Map(Staging, 0, D3D11_MAP_READ, 0, &mapped) != S_OK)
            return {};
        for (int y = 0; y < kSize; y++)
            std::memcpy(&pixels[y * kSize], static_cast<uint8_t *>(mapped.pData) + y * mapped.RowPitch, kSize * 4);
        D3D11Ctx_UnmapAsync(Staging, 0, 0);
        return pixels;
    }
};

// A vertex buffer of the bytes given, bound to slot 0 with the stride.
ID3D11Buffer *BindVertices(const void *vertices, UINT bytes, UINT stride)
{
    D3D11_BUFFER_DESC desc = {bytes, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    // The pitch fields mean nothing for a buffer, so they stay 0.
    D3D11_SUBRESOURCE_DATA data = {vertices, 0, 0};
    ID3D11Buffer *buffer = nullptr;
    EXPECT_EQ(D3D11Dev_CreateBuffer(&desc, &data, &buffer), S_OK);
    const UINT offset = 0;
    D3D11Ctx_IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
    return buffer;
}

// Draws into the target through the point sampler with no blending and no depth.
void PrepareDraw(Target &target, ID3D11SamplerState **sampler)
{
    // Point filtering with clamped addressing means each target pixel takes exactly one source
    // texel, which keeps copies exact.
    D3D11_SAMPLER_DESC desc = {};
    desc.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    desc.AddressU = desc.AddressV = desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    desc.MaxLOD = D3D11_FLOAT32_MAX;
    EXPECT_EQ(D3D11Dev_CreateSamplerState(&desc, sampler), S_OK);
    D3D11Ctx_PSSetSamplers(0, 1, sampler);
    const D3D11_VIEWPORT viewport = {0, 0, kSize, kSize, 0, 1};
    D3D11Ctx_RSSetViewports(1, &viewport);
    D3D11Ctx_OMSetRenderTargets(1, &target.View, nullptr);
    // Null states select the defaults: no blending, and with no depth view bound the depth state
    // tests nothing. A four-vertex strip makes the two triangles of a quad.
    D3D11Ctx_OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
    D3D11Ctx_OMSetDepthStencilState(nullptr, 0);
    D3D11Ctx_RSSetState(nullptr);
    D3D11Ctx_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
}

void EndDraw(ID3D11SamplerState *sampler, ID3D11Buffer *vertices)
{
    // Unbinds the source view and the target before releasing them, so neither is still bound as
    // input or output when the next test binds a texture the other way.
    ID3D11ShaderResourceView *none[1] = {};
    D3D11Ctx_PSSetShaderResources(0, 1, none);
    D3D11Ctx_OMSetRenderTargets(0, nullptr, nullptr);
    D3D11_ReleaseSamplerState(sampler);
    D3D11_ReleaseBuffer(vertices);
}

// Each pixel packs R = x·16 + 8, G = y·16 + 4, B = (x xor y)·13 and A = x·17 from the low byte up,
// the byte order of R8G8B8A8. Pixel (8, 0) holds alpha 136.
std::vector<uint32_t> TestPattern()
{
    std::vector<uint32_t> pixels(kSize * kSize);
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++)
            pixels[y * kSize + x] = uint32_t(x * 16 + 8) | uint32_t(y * 16 + 4) << 8 | uint32_t((x ^ y) * 13) << 16 |
                                    uint32_t(x * 17) << 24;
    return pixels;
}

}  // namespace

// Checks the start-up log lines in order, then the main window's swap chain, the formats and the
// counts. The counts are 10 vertex and 249 pixel shaders, the 259 built-in ones, and 10 input
// layouts.
TEST_F(D3D11Device, StartsAt11_1WithAWindowedSwapChainShadersAndLayouts)
{
    EXPECT_EQ(D3D11FeatureLevel, D3D_FEATURE_LEVEL_11_1);
    EXPECT_TRUE(NimbalTest::AppearInOrder(
        startLog_, {"Direct3D 11 FeatureLevel 11_0 以上を対象とします\r\n", "ID3D11Device オブジェクトを取得します.... 成功\r\n",
                    "[ウインドウモード 640x480 (", "IDXGISwapChain2 を作成します.... 成功\r\n",
                    "使用する機能レベル:D3D_FEATURE_LEVEL_11_1\r\n", "シェーダーコード関係の初期化.... 成功\r\n",
                    "各種シェーダー用定数バッファの作成.... 成功\r\n", "各種 ID3D11InputLayout の作成.... 成功\r\n"}))
        << startLog_;
    const GRAPHICS_D3D11_OUTPUTWINDOW &main = D3D11OutputWindows[0];
    ASSERT_TRUE(main.InUse);
    EXPECT_EQ(main.SwapChainDesc.BufferDesc.Width, 640u);
    EXPECT_EQ(main.SwapChainDesc.BufferDesc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_TRUE(main.SwapChainDesc.Windowed);
    EXPECT_EQ(main.BackBufferDesc.Height, 480u);
    EXPECT_EQ(D3D11Formats.ScreenFormat, int(DXGI_FORMAT_R8G8B8A8_UNORM));
    EXPECT_EQ(D3D11Formats.DepthStencilViewFormat[0], int(DXGI_FORMAT_D16_UNORM));
    EXPECT_EQ(D3D11DeviceObjects.VertexShaderCount, 10);
    EXPECT_EQ(D3D11DeviceObjects.PixelShaderCount, 249);
    EXPECT_EQ(D3D11DeviceObjects.InputLayoutCount, 10);
    // Registering the same window again gives its entry and no second swap chain.
    EXPECT_EQ(Graphics_D3D11_OutputWindow_Register(main.SwapChainDesc.OutputWindow, 1), 0);
    EXPECT_EQ(D3D11OutputWindowCount, 1);
}

TEST_F(D3D11Device, SwapChainResizedAndBack)
{
    // A zero width is refused with -1 and the old buffers are kept. Resizing to 320x240 and back
    // rebuilds them at the new size each time.
    EXPECT_EQ(Graphics_D3D11_OutputWindow_Resize(0, 0, 480), -1);
    ASSERT_NE(D3D11OutputWindows[0].BackBufferRTV, nullptr) << "a refused size leaves the buffers";
    ASSERT_EQ(Graphics_D3D11_OutputWindow_Resize(0, 320, 240), 0);
    EXPECT_EQ(D3D11OutputWindows[0].BackBufferDesc.Width, 320u);
    ASSERT_EQ(Graphics_D3D11_OutputWindow_Resize(0, 640, 480), 0);
    EXPECT_EQ(D3D11OutputWindows[0].BackBufferDesc.Width, 640u);
    EXPECT_NE(D3D11OutputWindows[0].BackBufferSRV, nullptr);
}

TEST_F(D3D11Device, ResizeAndRecreateKeepTheBoundBackBufferBoundAndCountOneSample)
{
    const GRAPHICS_D3D11_OUTPUTWINDOW &main = D3D11OutputWindows[0];
    // Bound in slot 2: the new buffer goes back to the slot the old one had.
    struct Step {
        const char *Name;
        int (*Run)();
    };
    // Captureless lambdas convert to the plain function pointers the table holds. Each step first
    // rebinds the back buffer in slot 2, because the step before replaced its view.
    const Step steps[] = {
        {"resize", [] { return Graphics_D3D11_OutputWindow_Resize(0, 320, 240); }},
        {"recreate", [] { return Graphics_D3D11_OutputWindow_Recreate(0); }},
        {"resize back", [] { return Graphics_D3D11_OutputWindow_Resize(0, 640, 480); }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.Name);
        ASSERT_EQ(Graphics_D3D11_State_SetRenderTarget(main.BackBufferTexture, main.BackBufferRTV, 2), 0);
        ASSERT_EQ(step.Run(), 0);
        EXPECT_NE(main.BackBufferRTV, nullptr);
        EXPECT_EQ(D3D11State.RenderTargetTextures[2], main.BackBufferTexture);
        EXPECT_EQ(D3D11State.RenderTargetViews[2], main.BackBufferRTV);
        EXPECT_EQ(D3D11State.RenderTargetTextures[0], nullptr) << "no other slot is bound";
        ID3D11RenderTargetView *bound[3] = {};
        // OMGetRenderTargets adds a reference to each view it returns, hence the releases below.
        D3D11DeviceObjects.Context->OMGetRenderTargets(3, bound, nullptr);
        EXPECT_EQ(bound[2], main.BackBufferRTV) << "the device holds the new view";
        for (ID3D11RenderTargetView *view : bound)
            if (view != nullptr)
                view->Release();
    }
    // Without multisampling the swap chain and the front end both count one sample.
    EXPECT_EQ(main.SwapChainDesc.SampleDesc.Count, 1u);
    EXPECT_EQ(GraphicsScreenState.MultiSampleType, 1);
    EXPECT_EQ(GraphicsScreenState.MultiSampleQuality, 0);
    ASSERT_EQ(Graphics_D3D11_State_SetRenderTarget(nullptr, nullptr, 2), 0);
    // Unbound, nothing is bound afterwards.
    ASSERT_EQ(Graphics_D3D11_OutputWindow_Resize(0, 640, 480), 0);
    EXPECT_EQ(D3D11State.RenderTargetTextures[2], nullptr);
}

TEST_F(D3D11Device, CopyShadersCopyExactly)
{
    const std::vector<uint32_t> pattern = TestPattern();
    Target source(pattern.data()), target(nullptr);
    ID3D11SamplerState *sampler = nullptr;
    PrepareDraw(target, &sampler);
    // Clip-space corners of the whole target, texture coordinates 0..1.
    const float quad[4][6] = {{-1, 1, 0, 0, 0, 0}, {1, 1, 1, 0, 1, 0}, {-1, -1, 0, 1, 0, 1}, {1, -1, 1, 1, 1, 1}};
    // Six floats a vertex gives 24 bytes of stride. The strip order top-left, top-right,
    // bottom-left, bottom-right covers the whole target.
    ID3D11Buffer *vertices = BindVertices(quad, sizeof quad, 24);
    D3D11Ctx_IASetInputLayout(D3D11InputLayouts.Copy);
    D3D11Ctx_VSSetShader(D3D11Shaders.CopyVS, nullptr, 0);
    D3D11Ctx_PSSetShader(D3D11Shaders.CopyPS, nullptr, 0);
    D3D11Ctx_PSSetShaderResources(0, 1, &source.Resource);
    D3D11Ctx_Draw(4, 0);
    EndDraw(sampler, vertices);
    // Exact equality holds because point sampling at pixel centres reads each texel once, with no
    // filtering.
    EXPECT_EQ(target.Read(), pattern);
}

TEST_F(D3D11Device, AlphaTestModeSevenDiscardsBelowTheReference)
{
    const std::vector<uint32_t> pattern = TestPattern();
    Target source(pattern.data()), target(nullptr);
    // Blue with full alpha, which reads back as 0xFFFF0000 because red is the low byte.
    const float clear[4] = {0, 0, 1, 1};
    D3D11Ctx_ClearRenderTargetView(target.View, clear);
    ID3D11SamplerState *sampler = nullptr;
    PrepareDraw(target, &sampler);

    // Target pixels to clip space; the textured shader with the alpha test (variant 0, A 1).
    auto *vs = static_cast<D3D11_VS_CONST_BASE *>(D3D11LibraryConstBuffers[D3D11_CONSTBUFFER_VS_BASE]->Data);
    // Zeroed first so that only the entries set below act. Pixel x becomes 2x/16 − 1 and y becomes
    // 1 − 2y/16, so (0, 0) lands on (−1, 1) and (16, 16) on (1, −1).
    std::memset(vs->InverseViewport, 0, sizeof vs->InverseViewport);
    vs->InverseViewport[0][0] = 2.0f / kSize;
    vs->InverseViewport[0][3] = -1.0f;
    vs->InverseViewport[1][1] = -2.0f / kSize;
    vs->InverseViewport[1][3] = 1.0f;
    vs->InverseViewport[3][3] = 1.0f;
    // Marked dirty so that Upload sends the changed values; both buffers are then bound to slot 1
    // of their stage.
    D3D11LibraryConstBuffers[D3D11_CONSTBUFFER_VS_BASE]->Dirty = 1;
    auto *ps = static_cast<D3D11_PS_CONST_BASE *>(D3D11LibraryConstBuffers[D3D11_CONSTBUFFER_PS_BASE]->Data);
    // Compare mode 7 against the reference 128/255, about 0.502.
    ps->AlphaTestCmpMode = 7;
    ps->AlphaTestRef = 128.0f / 255.0f;
    D3D11LibraryConstBuffers[D3D11_CONSTBUFFER_PS_BASE]->Dirty = 1;
    Graphics_D3D11_ConstBuffer_Upload(D3D11LibraryConstBuffers[D3D11_CONSTBUFFER_VS_BASE]);
    Graphics_D3D11_ConstBuffer_Upload(D3D11LibraryConstBuffers[D3D11_CONSTBUFFER_PS_BASE]);
    Graphics_D3D11_ConstBuffer_SetVS(1, 1, &D3D11LibraryConstBuffers[D3D11_CONSTBUFFER_VS_BASE]);
    Graphics_D3D11_ConstBuffer_SetPS(1, 1, &D3D11LibraryConstBuffers[D3D11_CONSTBUFFER_PS_BASE]);

    // Four floats of position, a colour and one coordinate pair make 28 bytes a vertex. The
    // positions are in pixels, which the constants above turn into clip space.
    struct Vertex
    {
        float X, Y, Z, Rhw;
        uint32_t Color;
        float U, V;
    } quad[4] = {{0, 0, 0.2f, 1, 0xFFFFFFFF, 0, 0},
                 {kSize, 0, 0.2f, 1, 0xFFFFFFFF, 1, 0},
                 {0, kSize, 0.2f, 1, 0xFFFFFFFF, 0, 1},
                 {kSize, kSize, 0.2f, 1, 0xFFFFFFFF, 1, 1}};
    ID3D11Buffer *vertices = BindVertices(quad, sizeof quad, sizeof(Vertex));
    D3D11Ctx_IASetInputLayout(D3D11InputLayouts.Base[VF_2D_TEX]);
    D3D11Ctx_VSSetShader(D3D11Shaders.StandardVS[VF_2D_TEX], nullptr, 0);
    D3D11Ctx_PSSetShader(D3D11Shaders.TexturedPS[1], nullptr, 0);
    D3D11Ctx_PSSetShaderResources(0, 1, &source.Resource);
    D3D11Ctx_Draw(4, 0);
    EndDraw(sampler, vertices);

    const std::vector<uint32_t> drawn = target.Read();
    ASSERT_EQ(drawn.size(), pattern.size());
    for (int i = 0; i < kSize * kSize; i++) {
        // Greater or equal keeps alpha x*17 from 136 (x 8) on; the rest keeps the clear colour.
        const uint32_t expected = (pattern[i] >> 24) >= 128 ? pattern[i] : 0xFFFF0000u;
        EXPECT_EQ(drawn[i], expected) << "pixel " << i % kSize << ", " << i / kSize;
    }
    // Puts the shared pixel constants back to no alpha test on the CPU side, for the tests after
    // this one.
    ps->AlphaTestCmpMode = 0;
    ps->AlphaTestRef = 0;
}

TEST_F(D3D11Device, DamagedMembersAreRefused)
{
    // A flipped checksum: the driver's input-layout creation refuses the signature's code,
    // and the project's own check sees it too.
    const SHADER_CODE_REF &vs = D3D11ShaderPacks.Base[VF_2D_COLOR];
    // Works on a copy of the 2D colour vertex shader's code, so the flip leaves the built-in pack
    // intact. Byte 4 is the first byte of the DXBC checksum that follows the four-byte magic.
    std::vector<uint8_t> code(static_cast<const uint8_t *>(vs.Code), static_cast<const uint8_t *>(vs.Code) + vs.Size);
    code[4] ^= 0x01;
    ID3D11InputLayout *layout = nullptr;
    EXPECT_NE(D3D11Dev_CreateInputLayout(D3D11VertexFormatLayouts[VF_2D_COLOR].Elements, 2, code.data(), code.size(),
                                         &layout),
              S_OK);
    // A non-empty message from the project's own check means it found the damage.
    EXPECT_STRNE(Graphics_D3D11_Dxbc_Check(code.data(), code.size()), "");

    // A broken 14th untextured pixel shader fails the shader start-up with its number.
    SHADER_CODE_REF &member = D3D11ShaderPacks.Base[D3D11_BASE_UNTEXTURED_PS + 13];
    const SHADER_CODE_REF saved = member;
    std::vector<uint8_t> broken(static_cast<const uint8_t *>(saved.Code),
                                static_cast<const uint8_t *>(saved.Code) + saved.Size);
    std::memset(broken.data(), 0, 4);
    member.Code = broken.data();
    NimbalTest::LogCapture log(L"D3D11BrokenShaderLog.txt");
    EXPECT_EQ(Graphics_D3D11_Shaders_Create(), -1);
    member = saved;
    EXPECT_NE(log.Text().find("固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャなし ) No.13 の作成に失敗しました"),
              std::string::npos)
        << log.Text();
    // A failed start-up leaves the shaders marked unusable.
    EXPECT_EQ(GraphicsScreenState.ShadersUsable, 0);
    // The set-up of the test suite's shaders again, for the tests after this one.
    ASSERT_EQ(Graphics_D3D11_Shaders_Create(), 0);
    ASSERT_EQ(Graphics_D3D11_InputLayout_CreateBase(), 0);
}

// Last in the program: everything made is given back.
TEST_F(D3D11Device, ZZAfterTheReleaseTheDumpCountsNothing)
{
    // Releases in the reverse of the set-up's order. Counts at 0 or below print nothing, so a dump
    // holding only the heading and a total of 0 shows no counter above 0.
    Graphics_D3D11_InputLayout_ReleaseBase();
    Graphics_D3D11_ConstBuffer_ReleaseLibrarySet();
    Graphics_D3D11_Shaders_Release();
    for (int i = 0; i < kD3D11MaxOutputWindows; i++)
        Graphics_D3D11_OutputWindow_Unregister(i);
    D3D11Dev_Release();
    NimbalTest::LogCapture log(L"D3D11DumpLog.txt");
    D3D11_DumpObjectCounts();
    EXPECT_EQ(log.Text(), "Direct3D11 のオブジェクト数を出力\r\nDirect3D11 のオブジェクト合計数 : 0\r\n");
}
