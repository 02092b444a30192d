// The archive probes' account of absent archive files, seen through the system calls the
// archive directory layer makes: a burst of opens asks once per candidate and sets no watch; an
// absence used past its unwatched uses is probed again behind a watch of its folder; a folder
// that cannot be watched is tried once; an archive made at any point is found.
#include "NmArchiveDir.h"
#include "NmArchivePackLib.h"
#include "NmArchiveProbe.h"
#include "NmFile.h"
#include "NmMemory.h"
#include "NmWinAPI.h"

#include "NmTestFiles.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int Uses = ArchiveProbeUnwatchedUses;

// What the folder watches do while a SystemCounter lives. Quiet watches never report a change:
// a test that counts calls must not see a folder above its own, which other programs change,
// make the layer probe again.
enum WATCHES { REAL_WATCHES, QUIET_WATCHES, NO_WATCHES };

// Stands in for the system's open and folder-watch entries while it lives: counts the archive
// probes (opens of paths ending in ".pim") and the watches asked for.
class SystemCounter
{
public:
    explicit SystemCounter(WATCHES watches)
    {
        WinApi_EnsureLoaded();
        Probes = Watches = 0;
        Mode = watches;
        realOpen_ = WinApi.CreateFileW;
        realWatch_ = WinApi.FindFirstChangeNotificationW;
        RealOpen = realOpen_;
        RealWatch = realWatch_;
        WinApi.CreateFileW = Open;
        WinApi.FindFirstChangeNotificationW = Watch;
    }
    ~SystemCounter()
    {
        WinApi.CreateFileW = realOpen_;
        WinApi.FindFirstChangeNotificationW = realWatch_;
    }
    SystemCounter(const SystemCounter &) = delete;
    SystemCounter &operator=(const SystemCounter &) = delete;

    static inline int Probes = 0, Watches = 0;

private:
    static HANDLE WINAPI Open(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD creation, DWORD flags, HANDLE templateFile)
    {
        const size_t n = std::wcslen(name);
        if (n > 4 && _wcsicmp(name + n - 4, L".pim") == 0)
            Probes++;
        return RealOpen(name, access, share, security, creation, flags, templateFile);
    }
    static HANDLE WINAPI Watch(LPCWSTR folder, BOOL subtree, DWORD filter)
    {
        Watches++;
        if (Mode == NO_WATCHES) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        // An event nobody sets stands for a folder in which nothing changes.
        return Mode == QUIET_WATCHES ? CreateEventW(nullptr, TRUE, FALSE, nullptr)
                                     : RealWatch(folder, subtree, filter);
    }

    static inline decltype(WinApi.CreateFileW) RealOpen = nullptr;
    static inline decltype(WinApi.FindFirstChangeNotificationW) RealWatch = nullptr;
    static inline WATCHES Mode = REAL_WATCHES;
    decltype(WinApi.CreateFileW) realOpen_;
    decltype(WinApi.FindFirstChangeNotificationW) realWatch_;
};

void RemoveTree(const std::wstring &path)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path + L"\\" + name);
            else
                DeleteFileW((path + L"\\" + name).c_str());
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

// A tree of 2 x 2 folders with 3 files each under top; its 12 paths, leaf by leaf.
std::vector<std::wstring> MakeTree(const std::wstring &top)
{
    DeleteFileW((top + L".pim").c_str());
    RemoveTree(top);
    std::vector<std::wstring> paths;
    for (int a = 0; a < 2; a++)
        for (int b = 0; b < 2; b++)
            for (int f = 0; f < 3; f++) {
                paths.push_back(top + L"\\a" + std::to_wstring(a) + L"\\b" + std::to_wstring(b) + L"\\f" +
                                std::to_wstring(f) + L".txt");
                NimbalTest::WriteTestFile(paths.back(), Bytes{'d'});
            }
    return paths;
}

// An archive holding a0\b0\f0.txt as "arc".
void PackTree(const std::wstring &path)
{
    ArchivePackNode f0{"f0.txt", false, Bytes{'a', 'r', 'c'}, 0, 0, 0, 0, {}};
    ArchivePackNode b0{"b0", true, {}, 0, 0, 0, 0, {f0}};
    ArchivePackNode a0{"a0", true, {}, 0, 0, 0, 0, {b0}};
    ArchivePackNode root;
    root.IsDirectory = true;
    root.Children.push_back(a0);
    Bytes archive;
    ASSERT_TRUE(ArchivePack_Build(root, ArchivePackOptions{}, archive, nullptr));
    NimbalTest::WriteTestFile(path, archive);
}

Bytes Read(const std::wstring &path)
{
    void *s = File_Stream_Open(path.c_str(), 0, 1, 0);
    if (!s)
        return {};
    Bytes out(16);
    out.resize(File_Stream_Read(out.data(), 1, out.size(), s));
    File_Stream_Close(s);
    return out;
}

// Every open starts from a layer that knows nothing, as a program's first loads do.
void StartLayer()
{
    SetUseArchiveAccess(1);
    SetFileFuncTableW(nullptr);
    SetArchiveFileExtension("pim");
    SetArchiveKeyString(nullptr);
    ArchiveDir_Terminate();
}

// Reads until the archive's content comes, as the system reports a change in a watched folder
// a moment after it; the rounds are the hang guard.
bool ArchiveComes(const std::wstring &path)
{
    for (int round = 0; round < 2000; round++) {
        if (Read(path) == Bytes{'a', 'r', 'c'})
            return true;
        Sleep(1);
    }
    return false;
}

}  // namespace

// A burst of opens over a tree asks the system once per candidate archive and sets no watch:
// the opens share the folders above the tree, and each open asks only about the folders it does
// not share with the one before. Nothing here depends on how long the opens take.
TEST(ArchiveProbe, ABurstAsksOncePerCandidateAndSetsNoWatch)
{
    const std::vector<std::wstring> paths = MakeTree(L"burst");
    StartLayer();
    SystemCounter counter(QUIET_WATCHES);
    EXPECT_EQ(Read(paths[0]), Bytes{'d'});
    const int first = SystemCounter::Probes;  // the folders above the tree, burst, a0 and a0\b0
    ASSERT_GT(first, 3);
    for (int pass = 0; pass < 2; pass++)
        for (const std::wstring &path : paths)
            EXPECT_EQ(Read(path), Bytes{'d'});
    // a0\b1, a1, a1\b0 and a1\b1 are the only other candidates.
    EXPECT_EQ(SystemCounter::Probes, first + 4);
    EXPECT_EQ(SystemCounter::Watches, 0);
}

// An absence is believed for a set number of uses without a watch; the use after them sets a
// watch on its folder and probes once more, after which it stands while the watch is quiet.
TEST(ArchiveProbe, AnAbsenceUsedPastItsUnwatchedUsesIsWatched)
{
    const std::vector<std::wstring> paths = MakeTree(L"used");
    StartLayer();
    SystemCounter counter(QUIET_WATCHES);
    for (int i = 0; i <= Uses; i++)
        EXPECT_EQ(Read(paths[0]), Bytes{'d'});
    const int candidates = SystemCounter::Probes;
    EXPECT_EQ(SystemCounter::Watches, 0);
    EXPECT_EQ(Read(paths[0]), Bytes{'d'});
    EXPECT_EQ(SystemCounter::Probes, 2 * candidates);  // each candidate once more
    const int watches = SystemCounter::Watches;        // one for each folder holding a candidate
    EXPECT_GT(watches, 1);
    EXPECT_LE(watches, candidates);
    for (int i = 0; i <= 2 * Uses; i++)
        EXPECT_EQ(Read(paths[0]), Bytes{'d'});
    EXPECT_EQ(SystemCounter::Probes, 2 * candidates);
    EXPECT_EQ(SystemCounter::Watches, watches);
    ArchiveDir_Terminate();
}

// An archive made while its absence is believed without a watch is found within the absence's
// unwatched uses, at any level of the path.
TEST(ArchiveProbe, AnArchiveMadeDuringABurstIsFoundWithinItsUses)
{
    struct Case {
        const wchar_t *Top;
        const wchar_t *Archive;  // made after the first opens
        const wchar_t *Member;   // f0.txt of the archive, read through it
    } cases[] = {
        {L"late", L"late.pim", L"late\\a0\\b0\\f0.txt"},
        {L"later", L"later\\a0.pim", L"later\\a0\\a0\\b0\\f0.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.Top, c.Top + std::wcslen(c.Top)));
        DeleteFileW(c.Archive);
        const std::vector<std::wstring> paths = MakeTree(c.Top);
        NimbalTest::WriteTestFile(c.Member, Bytes{'d'});
        StartLayer();
        for (const std::wstring &path : paths)
            EXPECT_EQ(Read(path), Bytes{'d'});
        EXPECT_EQ(Read(c.Member), Bytes{'d'});
        PackTree(c.Archive);
        int opens = 1;
        while (opens <= Uses + 1 && Read(c.Member) != Bytes{'a', 'r', 'c'})
            opens++;
        EXPECT_LE(opens, Uses + 1);
        ArchiveDir_Terminate();
        DeleteFileW(c.Archive);
    }
}

// A folder that cannot be watched is tried once: its absences are probed again after their
// unwatched uses, and no watch is asked for again, however long the opens go on.
TEST(ArchiveProbe, AFolderThatCannotBeWatchedIsTriedOnce)
{
    const std::vector<std::wstring> paths = MakeTree(L"unwatched");
    StartLayer();
    SystemCounter counter(NO_WATCHES);
    EXPECT_EQ(Read(paths[0]), Bytes{'d'});
    const int candidates = SystemCounter::Probes;
    int watches = 0;
    for (int round = 1; round <= 3; round++) {
        for (int i = 0; i <= Uses; i++)
            EXPECT_EQ(Read(paths[0]), Bytes{'d'});
        EXPECT_EQ(SystemCounter::Probes, (round + 1) * candidates);
        if (round == 1)
            watches = SystemCounter::Watches;
        EXPECT_EQ(SystemCounter::Watches, watches);
    }
    EXPECT_GT(watches, 0);

    PackTree(L"unwatched.pim");
    int opens = 1;
    while (opens <= Uses + 1 && Read(paths[0]) != Bytes{'a', 'r', 'c'})
        opens++;
    EXPECT_LE(opens, Uses + 1);
    ArchiveDir_Terminate();
    DeleteFileW(L"unwatched.pim");
}

// A watch that fired is armed again: after a change that brought no archive, the absences of the
// folder are probed once more, and an archive made later in the same folder is still found once
// the system reports it. Watches hold no block of the engine's heaps.
TEST(ArchiveProbe, AWatchThatFiredKeepsWatching)
{
    const std::vector<std::wstring> paths = MakeTree(L"again");
    DeleteFileW(L"unrelated.txt");
    StartLayer();
    SystemCounter counter(REAL_WATCHES);
    const int blocks = Memory_GetBlockCount();
    for (int i = 0; i <= Uses + 1; i++)
        EXPECT_EQ(Read(paths[0]), Bytes{'d'});
    const int probes = SystemCounter::Probes, watches = SystemCounter::Watches;
    ASSERT_GT(watches, 0);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);

    // An unrelated file in the watched folder: once the report is in, an open probes again.
    NimbalTest::WriteTestFile(L"unrelated.txt", Bytes{'u'});
    for (int round = 0; round < 2000 && SystemCounter::Probes == probes; round++) {
        EXPECT_EQ(Read(paths[0]), Bytes{'d'});
        Sleep(1);
    }
    EXPECT_GT(SystemCounter::Probes, probes);
    EXPECT_EQ(SystemCounter::Watches, watches);  // armed again, not set anew

    PackTree(L"again.pim");
    EXPECT_TRUE(ArchiveComes(paths[0]));
    ArchiveDir_Terminate();
    DeleteFileW(L"again.pim");
    DeleteFileW(L"unrelated.txt");
}
