// The system entry-point table: every name resolves, load and release keep their rules,
// and a missing library or stub wide entries are seen as such.
#include "NmWinAPI.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

using namespace Nimbal;

namespace {

// These count the fake's calls and keep the last value it received. Each test that installs the
// fake resets them first.
int DpiCalls;
int DpiValue;
HRESULT WINAPI FakeSetProcessDpiAwareness(PROCESS_DPI_AWARENESS value)
{
    ++DpiCalls;
    DpiValue = int(value);
    return S_OK;
}

DWORD WINAPI StubGetCurrentDirectoryW(DWORD, LPWSTR)
{
    return 0;  // leaves the buffer untouched, as a system without working wide calls
}

HMODULE WINAPI LoaderWithoutShcore(LPCSTR name)
{
    // Makes shcore.dll look absent while every other library loads normally.
    return std::string(name) == "shcore.dll" ? nullptr : LoadLibraryA(name);
}

FARPROC WINAPI LookupWithFakes(HMODULE module, LPCSTR name)
{
    // Only the awareness entry is swapped. Every other name resolves through the real lookup, so
    // the rest of the table stays real.
    if (std::string(name) == "SetProcessDpiAwareness")
        return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&FakeSetProcessDpiAwareness));
    return GetProcAddress(module, name);
}

FARPROC WINAPI LookupWithStubWideCalls(HMODULE module, LPCSTR name)
{
    // Replacing just this one wide call with a stub returning 0 is enough for the load to mark the
    // wide API as not working.
    if (std::string(name) == "GetCurrentDirectoryW")
        return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&StubGetCurrentDirectoryW));
    return GetProcAddress(module, name);
}

class WinApiTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Releasing the table and clearing both loader hooks after each test leaves the next test
        // with an unloaded table and the real loader.
        WinApi_Release();
        WinApi_SetLoader(nullptr, nullptr);
    }
};

}  // namespace

TEST_F(WinApiTest, EveryEntryResolvesUnderThisSystem)
{
    WinApi_Release();
    WinApi_Load();
    ASSERT_EQ(WinApi.IsLoaded, 1);
    EXPECT_EQ(WinApi.WideApiWorks, 1);
    // The entry count is fixed here, so adding or removing an entry in the table must also change
    // this number.
    const int entries = 371;
    ASSERT_EQ(WinApi_EntryCount(), entries);

    // Entries this system may lack; any other null field is a misspelt name.
    const std::set<std::string> mayBeMissing = {"WINNLSEnableIME", "ShutdownBlockReasonCreate",
                                                "ShutdownBlockReasonDestroy", "MFCreateSourceReaderFromURL",
                                                "MFCreateSourceReaderFromByteStream", "PropVariantToInt64",
                                                "GetDpiForMonitor", "GetProcessDpiAwareness", "SetProcessDpiAwareness",
                                                "DwmEnableComposition", "DwmGetWindowAttribute"};
    std::set<std::string> names;
    for (int i = 0; i < WinApi_EntryCount(); ++i)
    {
        const std::string name = WinApi_EntryName(i);
        // insert's second member is false for a name that is already in the set, which catches a
        // name listed twice.
        EXPECT_TRUE(names.insert(name).second) << "listed twice: " << name;
        if (*WinApi_EntrySlot(i) == nullptr)
        {
            std::printf("null entry: %s\n", name.c_str());
            EXPECT_TRUE(mayBeMissing.count(name)) << name;
        }
    }
    // Asking for the name one past the last entry gives null.
    EXPECT_EQ(WinApi_EntryName(entries), nullptr);
    EXPECT_NE(WinApi.Kernel32Module, nullptr);
    EXPECT_NE(WinApi.Ole32ExtraModule, nullptr);
    EXPECT_NE(WinApi.Ole32Module, nullptr);
    // The resolved kernel32 entry is the same address as the program's own import of that
    // function.
    EXPECT_EQ(WinApi.CreateFileW, &CreateFileW);
    EXPECT_NE(WinApi.PropVariantClear, nullptr);  // from the second component-object block
}

TEST_F(WinApiTest, LoadReleaseAndLoadAgain)
{
    WinApi_Release();
    WinApi_Load();
    WinApiTable first;
    // A byte copy of the whole table serves as the snapshot. It is compared after the repeated
    // load and again after reloading.
    std::memcpy(&first, &WinApi, sizeof(first));
    WinApi_Load();  // already loaded: nothing changes
    EXPECT_EQ(std::memcmp(&first, &WinApi, sizeof(first)), 0);

    WinApi_Release();
    EXPECT_EQ(WinApi.IsLoaded, 0);
    // Unlike the modules and entries, the wide-API flag survives a release.
    EXPECT_EQ(WinApi.WideApiWorks, 1);  // kept across the release
    EXPECT_EQ(WinApi.User32Module, nullptr);
    EXPECT_EQ(WinApi.ShCoreModule, nullptr);
    for (int i = 0; i < WinApi_EntryCount(); ++i)
        EXPECT_EQ(*WinApi_EntrySlot(i), nullptr) << WinApi_EntryName(i);
    WinApi_Release();  // unloaded: does nothing
    EXPECT_EQ(WinApi.IsLoaded, 0);

    WinApi_Load();
    for (int i = 0; i < WinApi_EntryCount(); ++i)
    {
        // Each slot's byte offset inside WinApi is applied to the snapshot, so the same entry is
        // read as it was after the first load. After a reload, every entry must be null or
        // non-null exactly as before.
        const void *before = *reinterpret_cast<void *const *>(reinterpret_cast<const char *>(&first) +
                                                               (reinterpret_cast<char *>(WinApi_EntrySlot(i)) -
                                                                reinterpret_cast<char *>(&WinApi)));
        EXPECT_EQ(before == nullptr, *WinApi_EntrySlot(i) == nullptr) << WinApi_EntryName(i);
    }
    EXPECT_EQ(WinApi.GetCurrentDirectoryW, first.GetCurrentDirectoryW);
}

TEST_F(WinApiTest, EnsureLoadedSetsDpiAwarenessOnlyOnTheLoad)
{
    WinApi_Release();
    WinApi_SetLoader(nullptr, &LookupWithFakes);
    DpiCalls = 0;
    WinApi_EnsureLoaded();
    EXPECT_EQ(WinApi.IsLoaded, 1);
    EXPECT_EQ(DpiCalls, 1);
    // The first load requests awareness value 1. The second EnsureLoaded finds the table already
    // loaded and does not call the fake again.
    EXPECT_EQ(DpiValue, 1);
    WinApi_EnsureLoaded();
    EXPECT_EQ(DpiCalls, 1);
}

TEST_F(WinApiTest, MissingLibraryLeavesItsBlockNull)
{
    WinApi_Release();
    WinApi_SetLoader(&LoaderWithoutShcore, &LookupWithFakes);
    DpiCalls = 0;
    WinApi_EnsureLoaded();
    EXPECT_EQ(WinApi.IsLoaded, 1);
    // Without shcore.dll, its module and both of its entries stay null and the awareness call is
    // skipped. kernel32 entries still load.
    EXPECT_EQ(WinApi.ShCoreModule, nullptr);
    EXPECT_EQ(WinApi.SetProcessDpiAwareness, nullptr);
    EXPECT_EQ(WinApi.GetDpiForMonitor, nullptr);
    EXPECT_EQ(DpiCalls, 0);
    EXPECT_NE(WinApi.CreateFileW, nullptr);
}

TEST_F(WinApiTest, StubWideCallsAreDetected)
{
    WinApi_Release();
    WinApi_SetLoader(nullptr, &LookupWithStubWideCalls);
    WinApi_Load();
    EXPECT_EQ(WinApi.WideApiWorks, 0);
    WinApi_Release();
    // The probe's 0 stays across the release. The next load with the real lookup sets the flag
    // back to 1.
    EXPECT_EQ(WinApi.WideApiWorks, 0);
    WinApi_SetLoader(nullptr, nullptr);
    WinApi_Load();
    EXPECT_EQ(WinApi.WideApiWorks, 1);
}
