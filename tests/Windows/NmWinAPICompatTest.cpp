// The wide-call wrappers on both paths: the wide API as Wine provides it, and the ANSI
// fall-back forced by clearing the probe flag.
#include "NmLog.h"
#include "NmMemory.h"
#include "NmASyncLoad.h"
#include "NmWinAPI.h"

#include "NmTestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

using namespace Nimbal;

namespace {

// Each test runs twice with the wide-API flag forced to the parameter: 1 keeps the wide path and 0
// forces the ANSI fall-back. The instantiation at the end names the two runs Wide and Narrow.
class Compat : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        WinApi_EnsureLoaded();
        // The flag is saved before it is overwritten, so TearDown can put back the value the
        // loader found.
        saved = WinApi.WideApiWorks;
        // The narrow run is only meaningful as a switch away from a working wide API, so a system
        // where the probe failed stops here.
        ASSERT_EQ(1, saved);   // Wine's wide API works
        WinApi.WideApiWorks = GetParam();
    }
    void TearDown() override { WinApi.WideApiWorks = saved; }
    int saved = 1;
};

// A new file of the text, through the wrapper.
void WriteSmallFile(const wchar_t *name, const char *text)
{
    HANDLE h = CreateFileW_Compat(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // An ASSERT inside a void helper returns only from the helper. That is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE, so the test stops too.
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD written = 0;
    // The byte count leaves out the terminator, so "12345" makes a file of exactly 5 bytes.
    WriteFile(h, text, DWORD(std::strlen(text)), &written, nullptr);
    CloseHandle(h);
}

// The pattern finds exactly one file, of the name and size, through the wrappers.
void ExpectOnlyFile(const wchar_t *pattern, const wchar_t *name, DWORD size)
{
    WIN32_FIND_DATAW found = {};
    HANDLE f = FindFirstFileW_Compat(pattern, &found);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    EXPECT_EQ(std::wstring(name), found.cFileName);
    EXPECT_EQ(size, found.nFileSizeLow);
    // A false FindNextFile shows that the pattern matched nothing beyond the first file.
    EXPECT_FALSE(FindNextFileW_Compat(f, &found));
    FindClose(f);
}

TEST_P(Compat, FilesCreatedFoundAndDeleted)
{
    const wchar_t *name = L"compat_file.tmp";
    ASSERT_NO_FATAL_FAILURE(WriteSmallFile(name, "12345"));
    ExpectOnlyFile(L"compat_f*.tmp", name, 5);
    EXPECT_TRUE(DeleteFileW_Compat(name));
    // The second delete has to fail because the first one already removed the file, on both paths.
    EXPECT_FALSE(DeleteFileW_Compat(name));
}

TEST_P(Compat, AFileMovesOverAnother)
{
    const wchar_t *from = L"compat_move_from.tmp", *to = L"compat_move_to.tmp";
    ASSERT_NO_FATAL_FAILURE(WriteSmallFile(from, "new"));
    ASSERT_NO_FATAL_FAILURE(WriteSmallFile(to, "older"));
    // Without MOVEFILE_REPLACE_EXISTING, an existing target blocks the move.
    EXPECT_FALSE(MoveFileExW_Compat(from, to, 0)) << "the target exists";
    ASSERT_TRUE(MoveFileExW_Compat(from, to, MOVEFILE_REPLACE_EXISTING));
    // After the move only the target is left. It holds the 3 bytes of "new", not the 5 bytes of
    // "older".
    ExpectOnlyFile(L"compat_move_*.tmp", to, 3);
    EXPECT_TRUE(DeleteFileW_Compat(to));
}

TEST_P(Compat, DirectoryAndTempPathMatchTheSystem)
{
    wchar_t expected[1024], got[1024];
    const DWORD n = GetCurrentDirectoryW(1024, expected);
    EXPECT_EQ(n, GetCurrentDirectoryW_Compat(1024, got));
    EXPECT_EQ(std::wstring(expected), got);
    const DWORD t = GetTempPathW(1024, expected);
    EXPECT_EQ(t, GetTempPathW_Compat(1024, got));
    EXPECT_EQ(std::wstring(expected), got);
    // Lengths are in units on both paths: a buffer of exactly the path's units holds all of it.
    wchar_t exact[1024] = {};
    // t is the path length without its terminator, so t + 1 units is the tightest buffer that can
    // still hold the whole path.
    GetTempPathW_Compat(t + 1, exact);
    EXPECT_EQ(std::wstring(expected), exact);
    char module[MAX_PATH];
    GetModuleFileNameA(nullptr, module, MAX_PATH);
    EXPECT_EQ(GetModuleHandleW(nullptr), GetModuleHandleW_Compat(nullptr));
    // Both a null name and a named system module must give the same handle that the direct call
    // returns.
    EXPECT_EQ(GetModuleHandleW(L"kernel32.dll"), GetModuleHandleW_Compat(L"kernel32.dll"));
}

TEST_P(Compat, VersionRecords)
{
    // A null record makes the wrapper return 0 on both paths.
    EXPECT_EQ(0, GetVersionExW_Compat(nullptr));
    OSVERSIONINFOW a = {}, b = {};
    a.dwOSVersionInfoSize = b.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    // The unwrapped table entry supplies the reference values, and the wrapper's record must match
    // them field by field.
    WinApi.GetVersionExW(&a);
    ASSERT_TRUE(GetVersionExW_Compat(&b));
    EXPECT_EQ(a.dwMajorVersion, b.dwMajorVersion);
    EXPECT_EQ(a.dwMinorVersion, b.dwMinorVersion);
    EXPECT_EQ(a.dwBuildNumber, b.dwBuildNumber);
    EXPECT_EQ(std::wstring(a.szCSDVersion), b.szCSDVersion);
}

TEST_P(Compat, StringCalls)
{
    wchar_t text[16] = L"AbC DEF";
    // Only the first 3 units are asked for, and the return value counts those 3.
    EXPECT_EQ(3u, CharLowerBuffW_Compat(text, 3));
    // The fall-back lowers up to the terminator whatever the length.
    EXPECT_EQ(std::wstring(GetParam() ? L"abc DEF" : L"abc def"), text);
    EXPECT_EQ(7, lstrlenW_Compat(text));
    wchar_t copy[16];
    lstrcpyW_Compat(copy, L"xyz");
    EXPECT_EQ(0, lstrcmpW_Compat(copy, L"xyz"));
    EXPECT_LT(lstrcmpW_Compat(L"abc", L"abd"), 0);
    // A limit of 4 units copies 3 characters plus the terminator, so "abcdef" becomes "abc".
    lstrcpynW_Compat(copy, L"abcdef", 4);
    EXPECT_EQ(std::wstring(L"abc"), copy);
}

TEST_P(Compat, RegistryTextArrivesWhole)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW_Compat(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion",
                                                  0, KEY_READ, &key));
    wchar_t expected[MAX_PATH] = {};
    GetWindowsDirectoryW(expected, MAX_PATH);
    wchar_t root[MAX_PATH] = {};
    // The registry size is counted in bytes, not characters, so it starts as the full byte size of
    // root.
    DWORD type = 0, size = sizeof(root);
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW_Compat(key, L"SystemRoot", nullptr, &type, reinterpret_cast<BYTE *>(root),
                                                     &size));
    EXPECT_EQ(DWORD(REG_SZ), type);
    EXPECT_EQ(0, lstrcmpiW(expected, root)) << "got " << std::wstring(root);
    // The returned size counts the terminator. For example, a 10-character path reports (10 + 1) *
    // 2 = 22 bytes.
    EXPECT_EQ((lstrlenW(root) + 1) * sizeof(wchar_t), size);
    // Too small a buffer asks for the size the text needs.
    wchar_t tiny[4];
    // tiny is 4 units, which is 8 bytes, and that is less than the system root text needs.
    size = sizeof(tiny);
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW_Compat(key, L"SystemRoot", nullptr, &type,
                                                       reinterpret_cast<BYTE *>(tiny), &size));
    EXPECT_GE(size, (lstrlenW(root) + 1) * sizeof(wchar_t));
    RegCloseKey(key);
}

TEST_P(Compat, FontEnumeration)
{
    HDC dc = GetDC(nullptr);
    LOGFONTW font = {};
    font.lfCharSet = DEFAULT_CHARSET;
    int calls = 0;
    const int r = EnumFontFamiliesExW_Compat(
        dc, &font, [](const LOGFONTW *, const TEXTMETRICW *, DWORD, LPARAM p) -> int {
            ++*reinterpret_cast<int *>(p);
            return 0;
        },
        reinterpret_cast<LPARAM>(&calls), 0);
    // Only the fall-back's result is pinned down: it reports -1 without ever calling back. The
    // wide run only has to complete.
    if (GetParam() == 0)
    {
        EXPECT_EQ(-1, r);
        EXPECT_EQ(0, calls);
    }
    ReleaseDC(nullptr, dc);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, Compat, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int> &i) { return i.param ? "Wide" : "Narrow"; });

// Texts of up to 82 units convert in the call's own buffer; longer ones allocate
// 6 bytes a unit plus 16 (83 units: 514 bytes).
TEST(CompatBuffers, LocalUpTo82Units)
{
    WinApi_EnsureLoaded();
    WinApi.WideApiWorks = 0;
    Log_CloseFile();
    Log_SetUserFileName(L"compat_trace.txt");
    // 82 units is the longest text expected to stay in the call's own buffer, and 83 the shortest
    // expected to go to the heap.
    for (size_t units : {82u, 83u})
    {
        // The traced size follows the formula above: 82 * 6 + 16 = 508 and 83 * 6 + 16 = 514.
        Memory_SetTrace(0, static_cast<int64_t>(units * 6 + 16));
        // Four of the units are ".tmp", so the whole name is exactly units long. Whether the
        // delete succeeds does not matter here.
        const std::wstring name = std::wstring(units - 4, L'n') + L".tmp";
        const int count = Memory_GetBlockCount();
        DeleteFileW_Compat(name.c_str());
        // An unchanged block count shows that any heap buffer was freed before the call returned.
        EXPECT_EQ(count, Memory_GetBlockCount());
    }
    Memory_SetTrace(0, 0);
    WinApi.WideApiWorks = 1;
    // The log file is closed before it is read back.
    Log_CloseFile();
    Log_SetUserFileName(nullptr);
    const std::string log = NimbalTest::ReadTestFile("compat_trace.txt");
    // 508 must be missing from the log, showing that the 82-unit name never reached the heap. 514
    // must appear together with an allocation and a free.
    EXPECT_EQ(std::string::npos, log.find("user size:       508")) << log;
    EXPECT_NE(std::string::npos, log.find("mem alloc  \tsize:")) << log;
    EXPECT_NE(std::string::npos, log.find("user size:       514")) << log;
    EXPECT_NE(std::string::npos, log.find("mem free  ")) << log;
}

TEST(CoCreate, QueuedArgumentsRebuildTheCall)
{
    const GUID g = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 0x88}};
    uint64_t slots[4];
    // The GUID's fields are spread over four 64-bit slots. Data1 fills the first slot. Data3 and
    // Data2 fill the high and low halves of the second. Data4's eight bytes go into the last two
    // slots as little-endian groups of four.
    CoCreateInstanceAsync_PackGuid(g, slots);
    EXPECT_EQ(0x12345678u, slots[0]);
    EXPECT_EQ(0xDEF09ABCu, slots[1]);
    EXPECT_EQ(0x04030201u, slots[2]);
    EXPECT_EQ(0x88070605u, slots[3]);
    EXPECT_TRUE(IsEqualGUID(g, CoCreateInstanceAsync_UnpackGuid(slots)));

    WinApi_EnsureLoaded();
    // COM is initialized on this thread before any creation and uninitialized at the end of the
    // test.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IUnknown *direct = nullptr;
    const HRESULT hr = CoCreateInstanceAsync(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IGlobalInterfaceTable, reinterpret_cast<void **>(&direct), 0);
    ASSERT_EQ(S_OK, hr);
    ASSERT_NE(nullptr, direct);
    direct->Release();
    // What the main thread runs for a pool thread.
    ASYNC_MAINCALL call = {};
    IUnknown *queued = nullptr;
    CoCreateInstanceAsync_PackGuid(CLSID_StdGlobalInterfaceTable, &call.Args[0]);
    call.Args[5] = CLSCTX_INPROC_SERVER;
    CoCreateInstanceAsync_PackGuid(IID_IGlobalInterfaceTable, &call.Args[6]);
    call.Args[10] = reinterpret_cast<uint64_t>(&queued);
    EXPECT_EQ(S_OK, CoCreateInstanceAsyncRun(&call));
    ASSERT_NE(nullptr, queued);
    queued->Release();
    // A failing creation reports the system's own result.
    CoCreateInstanceAsync_PackGuid(GUID{}, &call.Args[0]);
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstanceAsyncRun(&call));
    CoUninitialize();
}

}  // namespace
