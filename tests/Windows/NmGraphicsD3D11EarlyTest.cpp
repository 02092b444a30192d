// The Direct3D 11 start begun on workers as the engine starts: its log lines come out in the
// same order and words whether the workers ran, could not be started or failed a step, and a
// start that loses dxgi.dll everywhere still falls back to Direct3D 9; what no step took is
// dropped, with nothing left running or allocated.
#include "NmGraphics.h"
#include "NmGraphicsD3D11.h"
#include "NmGraphicsD3D11Target.h"
#include "NmMemory.h"
#include "NmWinAPI.h"
#include "Nimbal.h"

#include "NmTestDirect3D11.h"
#include "NmTestLog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

using namespace Nimbal;

namespace {

const wchar_t kLogName[] = L"D3D11EarlyLog.txt";

// The start's own lines, from the libraries up to the depth buffer.
std::string StartLines(const std::string &log)
{
    const size_t from = log.find("d3d11.dll の読み込み");
    const size_t to = log.find("深度バッファを作成します", from);
    return from == std::string::npos || to == std::string::npos ? std::string() : log.substr(from, to - from);
}

DWORD mainThread = 0;
decltype(WinApi.CreateThread) realCreateThread = nullptr;
decltype(WinApi.LoadLibraryW) realLoadLibraryW = nullptr;
bool refuseEverywhere = false, refuseOffMain = false;
int dxgiLoadsOffMain = 0;

HANDLE WINAPI NoEarlyThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start, LPVOID argument,
                            DWORD flags, LPDWORD id)
{
    return Graphics_D3D11_IsEarlyCall(argument) ? nullptr
                                                : realCreateThread(security, stack, start, argument, flags, id);
}

// Counts the loads of dxgi.dll off the main thread, refusing them as the way asks.
HMODULE WINAPI WatchDxgi(LPCWSTR name)
{
    if (_wcsicmp(name, L"dxgi.dll") != 0)
        return realLoadLibraryW(name);
    const bool offMain = GetCurrentThreadId() != mainThread;
    dxgiLoadsOffMain += offMain;
    return refuseEverywhere || (refuseOffMain && offMain) ? nullptr : realLoadLibraryW(name);
}

enum class Way { Early, NoWorker, EarlyDxgiFails, NoDxgi };

// The hooks of one way for the length of a start.
struct Hooks
{
    explicit Hooks(Way way)
    {
        WinApi_EnsureLoaded();
        mainThread = GetCurrentThreadId();
        realCreateThread = WinApi.CreateThread;
        realLoadLibraryW = WinApi.LoadLibraryW;
        refuseEverywhere = way == Way::NoDxgi;
        refuseOffMain = way == Way::EarlyDxgiFails;
        dxgiLoadsOffMain = 0;
        if (way == Way::NoWorker)
            WinApi.CreateThread = NoEarlyThread;
        WinApi.LoadLibraryW = WatchDxgi;
    }
    ~Hooks()
    {
        WinApi.CreateThread = realCreateThread;
        WinApi.LoadLibraryW = realLoadLibraryW;
    }
};

TEST(D3D11Early, TheStartLogsTheSameLinesWhetherItsWorkersRanOrNot)
{
    // A process lists its adapters at its first start only: that start is not compared.
    ASSERT_EQ(NimbalTest::StartEngineWithDirect3D11(), 0);
    NimbalTest::StopEngineWithDirect3D11();

    struct CASE
    {
        const char *Name;
        Way How;
    };
    const CASE cases[] = {{"early", Way::Early}, {"no worker", Way::NoWorker}, {"early dxgi.dll fails", Way::EarlyDxgiFails}};
    std::string first;
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.Name);
        const NimbalTest::LogCapture log(kLogName);
        {
            const Hooks hooks(c.How);
            ASSERT_EQ(NimbalTest::StartEngineWithDirect3D11(), 0) << log.Text();
        }
        EXPECT_FALSE(Graphics_D3D11_EarlyHolds());
        // The workers ran unless they could not be started.
        EXPECT_EQ(dxgiLoadsOffMain, c.How == Way::NoWorker ? 0 : 1);
        EXPECT_NE(D3D11FullBrightnessView, nullptr);
        const std::string lines = StartLines(log.Text());
        EXPECT_TRUE(NimbalTest::AppearInOrder(lines, {"d3d11.dll の読み込み.... 成功", "dxgi.dll の読み込み.... 成功",
                                                      "を作成します.... 成功", "ID3D11Device オブジェクトを取得します.... 成功"}))
            << lines;
        if (first.empty())
            first = lines;
        else
            EXPECT_EQ(lines, first);
        NimbalTest::StopEngineWithDirect3D11();
        EXPECT_EQ(D3D11DeviceObjects.DxgiModule, nullptr);
    }
}

TEST(D3D11Early, WithoutDxgiAnywhereTheStartFallsBackAndKeepsNothing)
{
    const NimbalTest::LogCapture log(kLogName);
    {
        const Hooks hooks(Way::NoDxgi);
        EXPECT_EQ(NimbalTest::StartEngineWithDirect3D11(), -1);
    }
    EXPECT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
    EXPECT_FALSE(Graphics_D3D11_EarlyHolds());
    EXPECT_EQ(D3D11DeviceObjects.D3D11Module, nullptr);
    EXPECT_TRUE(NimbalTest::AppearInOrder(log.Text(), {"d3d11.dll の読み込み.... 成功", "dxgi.dll の読み込み.... 失敗"}))
        << log.Text();
    NimbalTest::StopEngineWithDirect3D11();
}

TEST(D3D11Early, WhatNoStepTookIsDropped)
{
    const int blocks = Memory_GetBlockCount();
    Graphics_D3D11_StartEarly();
    EXPECT_TRUE(Graphics_D3D11_EarlyHolds());
    // A second start drops the first one's results before it begins anew.
    Graphics_D3D11_StartEarly();
    Graphics_D3D11_FinishEarly();
    EXPECT_FALSE(Graphics_D3D11_EarlyHolds());
    EXPECT_EQ(Memory_GetBlockCount(), blocks);

    // Taken results are the taker's: the volume's texels here.
    Graphics_D3D11_StartEarly();
    uint8_t *texels = Graphics_D3D11_TakeEarlyVolumeTexels();
    ASSERT_NE(texels, nullptr);
    uint8_t texel[4];
    Graphics_D3D11_FullBrightnessTexel(127, 0, 0, texel);
    EXPECT_EQ(std::memcmp(texels + 127 * 4, texel, 4), 0);
    Graphics_D3D11_FinishEarly();
    EXPECT_EQ(Memory_GetBlockCount(), blocks + 1);
    NM_FREE(texels);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
}

}  // namespace
