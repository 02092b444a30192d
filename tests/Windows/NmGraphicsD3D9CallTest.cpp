// The Direct3D 9 call layer: queued twins from a loader thread run on the main thread and
// give their results back; the main thread cannot queue; the buffer creators answer 0 or -1;
// the multisample check against a Direct3D object that answers as each case says.
#include "NmASyncLoad.h"
#include "NmGraphicsD3D9.h"
#include "NmThread.h"

#include "NmTestDirect3D9.h"
#include "NmTestLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <utility>

using namespace Nimbal;

namespace {

// Multisample answers by (format, type): the quality level count, 0 levels with S_OK, or
// refused when absent.
std::map<std::pair<D3DFORMAT, int>, DWORD> Accepted;

// Overrides only the multisample query and answers it from the Accepted map, so the check under
// test sees exactly the level counts each case lists.
class MultiSampleAnswers : public NimbalTest::Direct3D9Forwarder
{
public:
    MultiSampleAnswers() : Direct3D9Forwarder(nullptr) {}
    HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT format, WINBOOL windowed,
                                                         D3DMULTISAMPLE_TYPE type, DWORD *levels) override
    {
        EXPECT_TRUE(windowed) << "the device always presents into a window";
        // The key is the format and the type as an int, the same form the cases use; a pair that
        // is missing from the map is answered as a refusal.
        const auto found = Accepted.find({format, int(type)});
        if (found == Accepted.end())
            return D3DERR_NOTAVAILABLE;
        *levels = found->second;
        return D3D_OK;
    }
};

}  // namespace

TEST(D3D9Call, MultiSampleCheckLowersOrRefusesAndBoundsTheQuality)
{
    const D3DFORMAT color = D3DFMT_X8R8G8B8;
    // Type and Quality go in, and Exact asks for failure instead of lowering. For example, in the
    // fourth case the colour format takes type 8, but D16 refuses it, so the type drops to 4,
    // where D16 has 2 levels and quality 7 ends at 1.
    struct Case
    {
        const char *What;
        std::map<std::pair<D3DFORMAT, int>, DWORD> Accepted;
        int Type, Quality, Exact;
        int Result, OutType, OutQuality;
    } cases[] = {
        {"accepted at once; quality below both level counts",
         {{{color, 4}, 3}, {{D3DFMT_D16, 4}, 2}}, 4, 5, 0, 0, 4, 1},
        {"a small quality is kept", {{{color, 4}, 3}, {{D3DFMT_D16, 4}, 8}}, 4, 1, 0, 0, 4, 1},
        {"refused types are lowered", {{{color, 2}, 1}, {{D3DFMT_D16, 2}, 1}}, 8, 3, 0, 0, 2, 0},
        {"the depth check lowers further", {{{color, 8}, 4}, {{color, 4}, 4}, {{D3DFMT_D16, 4}, 2}}, 8, 7, 0, 0, 4,
         1},
        {"the quality is bounded by the colour levels of the type the depth check left",
         {{{color, 8}, 4}, {{color, 4}, 1}, {{D3DFMT_D16, 4}, 4}}, 8, 7, 0, 0, 4, 0},
        {"a type the depth check left is checked for the colour format again",
         {{{color, 8}, 4}, {{color, 2}, 2}, {{D3DFMT_D16, 4}, 4}, {{D3DFMT_D16, 2}, 4}}, 8, 7, 0, 0, 2, 1},
        {"no level counts as a refusal", {{{color, 4}, 0}, {{color, 2}, 2}, {{D3DFMT_D16, 2}, 2}}, 4, 9, 0, 0, 2, 1},
        {"nothing accepted ends at no multisampling", {}, 4, 3, 0, 0, 0, 0},
        {"exact: a refusal fails without lowering", {{{color, 2}, 1}}, 4, 3, 1, -1, 4, 0},
        {"exact: a depth refusal fails too", {{{color, 4}, 1}}, 4, 3, 1, -1, 4, 0},
        {"no type asked", {}, 0, 5, 0, 0, 0, 0},
    };
    // The check asks D3D9Objects.Direct3D, so the answering object is placed there for the loop
    // and the saved object is put back afterwards.
    IDirect3D9 *const savedObject = D3D9Objects.Direct3D;
    MultiSampleAnswers *answers = new MultiSampleAnswers();
    D3D9Objects.Direct3D = answers;
    for (const Case &c : cases) {
        // Accepted is global because the override reads it, and each case replaces it whole.
        Accepted = c.Accepted;
        auto type = D3DMULTISAMPLE_TYPE(c.Type);
        DWORD quality = DWORD(c.Quality);
        EXPECT_EQ(D3D9Obj_CheckMultiSample(color, &type, &quality, c.Exact), c.Result) << c.What;
        EXPECT_EQ(int(type), c.OutType) << c.What;
        EXPECT_EQ(int(quality), c.OutQuality) << c.What;
    }
    D3D9Objects.Direct3D = savedObject;
    // Releasing after the restore means the global never points at the released object.
    answers->Release();
}

TEST(D3D9Call, BufferCreatorsWithoutADeviceRefuse)
{
    // The test relies on no device existing, because it runs outside the fixture that starts the
    // engine.
    ASSERT_EQ(D3D9Objects.Device, nullptr);
    IDirect3DVertexBuffer9 *vertices = nullptr;
    IDirect3DIndexBuffer9 *indices = nullptr;
    EXPECT_EQ(D3D9Dev_CreateVertexBufferAsync(64, 0, 0, D3DPOOL_DEFAULT, &vertices, 0), -1);
    EXPECT_EQ(D3D9Dev_CreateIndexBufferAsync(64, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indices, 0), -1);
    // The runner tests the device as well.
    ASYNC_MAINCALL call = {};
    // The runner reads its arguments from slots: the length from slot 0, the pool from slot 3 and
    // the out pointer from slot 4, converted by D3D9_ToSlot.
    call.Args[0] = 64;
    call.Args[3] = D3DPOOL_DEFAULT;
    call.Args[4] = D3D9_ToSlot(&vertices);
    EXPECT_EQ(D3D9Dev_CreateVertexBufferAsyncRun(&call), -1);
    EXPECT_EQ(vertices, nullptr);
}

// One engine run with the renderer for the calls that need a device.
class D3D9CallOnDevice : public testing::Test
{
protected:
    // The engine starts once per suite, so every test of this fixture shares one device.
    static void SetUpTestSuite() { ASSERT_EQ(NimbalTest::StartEngineWithDirect3D9(1), 0); }
    static void TearDownTestSuite() { NimbalTest::StopEngineWithDirect3D9(); }
};

TEST_F(D3D9CallOnDevice, BufferCreatorsAnswerZeroOrMinusOne)
{
    IDirect3DVertexBuffer9 *vertices = nullptr;
    IDirect3DIndexBuffer9 *indices = nullptr;
    // With a last argument of 0, the creator calls the device on this thread instead of queueing.
    EXPECT_EQ(D3D9Dev_CreateVertexBufferAsync(64, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vertices, 0), 0);
    ASSERT_NE(vertices, nullptr);
    ComObject_Release(vertices);
    // A failing creation gives -1, not the device's error code.
    EXPECT_EQ(D3D9Dev_CreateIndexBufferAsync(0, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indices, 0), -1);
}

namespace {

// LoaderDone is atomic because the loader thread sets it and the main thread polls it. The other
// results are written before it is set.
std::atomic<int> LoaderDone{0};
int LoaderResults[4];
IDirect3DTexture9 *LoaderTexture = nullptr;
uint32_t LoaderTexel = 0;

// A load body that makes and fills a texture through the twins, as image loads do.
void LoaderBody(ASYNC_REQUEST *)
{
    // A last argument of 1 queues the call to the main thread and waits for its result.
    LoaderResults[0] = D3D9Dev_CreateTextureAsync(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &LoaderTexture,
                                                  nullptr, 1);
    D3DLOCKED_RECT locked = {};
    LoaderResults[1] = LoaderTexture != nullptr
                           ? D3D9Tex_LockRectAsync(LoaderTexture, 0, &locked, nullptr, 0, 1)
                           : -1;
    if (LoaderResults[1] == 0) {
        *static_cast<uint32_t *>(locked.pBits) = 0x12345678;
        LoaderResults[2] = D3D9Tex_UnlockRectAsync(LoaderTexture, 0, 1);
        // Relocking read-only reads the texel back, which shows that the queued lock and unlock
        // kept the written value.
        LoaderResults[1] = D3D9Tex_LockRectAsync(LoaderTexture, 0, &locked, nullptr, D3DLOCK_READONLY, 1);
        LoaderTexel = *static_cast<uint32_t *>(locked.pBits);
        D3D9Tex_UnlockRectAsync(LoaderTexture, 0, 1);
    }
    // A value of 0 means the body ran off the main thread.
    LoaderResults[3] = ASyncLoad_IsMainThread();
    LoaderDone = 1;
}

}  // namespace

TEST_F(D3D9CallOnDevice, TwinsFromALoaderThreadRunOnTheMainThread)
{
    ASYNC_REQUEST *request = ASyncLoad_AllocRequest(0);
    ASSERT_NE(request, nullptr);
    request->Process = LoaderBody;
    ASSERT_EQ(ASyncLoad_Enqueue(request), 0);
    // The main thread must serve queued calls, or the loader's twins would wait forever. The loop
    // gives up after 20000 turns of about 1 ms each.
    for (int waited = 0; !LoaderDone && waited < 20000; waited++) {
        ASyncLoad_ServeMainThreadCalls();
        Thread_SleepMs(1);
    }
    ASSERT_TRUE(LoaderDone);
    EXPECT_EQ(LoaderResults[0], 0);
    EXPECT_EQ(LoaderResults[1], 0);
    EXPECT_EQ(LoaderResults[2], 0);
    EXPECT_EQ(LoaderResults[3], 0) << "the body itself ran on a loader thread";
    EXPECT_EQ(LoaderTexel, 0x12345678u);
    ASSERT_NE(LoaderTexture, nullptr);
    ComObject_Release(LoaderTexture);

    // The main thread cannot hand a call to itself.
    IDirect3DTexture9 *texture = nullptr;
    {
        // The capture gathers the log lines written while the refused call runs, so the refusal
        // message can be searched for.
        NimbalTest::LogCapture log(L"MainThreadLog.txt");
        // Asking for queueing from the main thread gives -1 and logs a message instead of creating
        // the texture.
        EXPECT_EQ(D3D9Dev_CreateTextureAsync(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &texture, nullptr, 1), -1);
        EXPECT_NE(log.Text().find("非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました"),
                  std::string::npos);
    }
    EXPECT_EQ(texture, nullptr);
    // The same call with a last argument of 0 runs directly and succeeds.
    EXPECT_EQ(D3D9Dev_CreateTextureAsync(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &texture, nullptr, 0), 0);
    ASSERT_NE(texture, nullptr);
    ComObject_Release(texture);
}
