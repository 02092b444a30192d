// The archive probes' account of absent archive files, seen through the system calls the
// archive directory layer makes: a burst of opens asks once per candidate; an absence used past
// its believed uses is probed again; an archive made at any point is found within them.
#include "NmArchiveDir.h"
#include "NmArchivePackLib.h"
#include "NmArchiveProbe.h"
#include "NmFile.h"
#include "NmMemory.h"
#include "NmWinAPI.h"

#include "NmTestFiles.h"
#include "NmTestHandles.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int Uses = int(ArchiveProbeBelievedUses);

// Stands in for the system's open entry while it lives: counts the archive probes (opens of
// paths ending in ".pim").
class ProbeCounter
{
public:
    ProbeCounter()
    {
        WinApi_EnsureLoaded();
        Probes = 0;
        real_ = WinApi.CreateFileW;
        Real = real_;
        WinApi.CreateFileW = Open;
    }
    ~ProbeCounter() { WinApi.CreateFileW = real_; }
    ProbeCounter(const ProbeCounter &) = delete;
    ProbeCounter &operator=(const ProbeCounter &) = delete;

    static inline int Probes = 0;

private:
    static HANDLE WINAPI Open(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD creation, DWORD flags, HANDLE templateFile)
    {
        const size_t n = std::wcslen(name);
        if (n > 4 && _wcsicmp(name + n - 4, L".pim") == 0)
            Probes++;
        return Real(name, access, share, security, creation, flags, templateFile);
    }

    static inline decltype(WinApi.CreateFileW) Real = nullptr;
    decltype(WinApi.CreateFileW) real_;
};

// A tree of 2 x 2 folders with 3 files each under top; its 12 paths, leaf by leaf.
std::vector<std::wstring> MakeTree(const std::wstring &top)
{
    DeleteFileW((top + L".pim").c_str());
    NimbalTest::RemoveTestTree(top);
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


}  // namespace

// A burst of opens over a tree asks the system once per candidate archive: the opens share the
// folders above the tree, and each open asks only about the folders it does not share with the
// one before. Nothing here depends on how long the opens take.
TEST(ArchiveProbe, ABurstAsksOncePerCandidate)
{
    const std::vector<std::wstring> paths = MakeTree(L"burst");
    StartLayer();
    ProbeCounter counter;
    EXPECT_EQ(Read(paths[0]), Bytes{'d'});
    const int first = ProbeCounter::Probes;  // the folders above the tree, burst, a0 and a0\b0
    ASSERT_GT(first, 3);
    for (int pass = 0; pass < 2; pass++)
        for (const std::wstring &path : paths)
            EXPECT_EQ(Read(path), Bytes{'d'});
    // a0\b1, a1, a1\b0 and a1\b1 are the only other candidates.
    EXPECT_EQ(ProbeCounter::Probes, first + 4);
    ArchiveDir_Terminate();
}

// An absence is believed for a set number of uses after the probe that found it; the use after
// them probes once more and the count starts again, however long the opens go on.
TEST(ArchiveProbe, AnAbsenceIsProbedAgainAfterItsBelievedUses)
{
    const std::vector<std::wstring> paths = MakeTree(L"used");
    StartLayer();
    ProbeCounter counter;
    EXPECT_EQ(Read(paths[0]), Bytes{'d'});
    const int candidates = ProbeCounter::Probes;
    ASSERT_GT(candidates, 3);
    for (int round = 1; round <= 3; round++) {
        for (int i = 0; i < Uses; i++)
            EXPECT_EQ(Read(paths[0]), Bytes{'d'});
        EXPECT_EQ(ProbeCounter::Probes, round * candidates);
        EXPECT_EQ(Read(paths[0]), Bytes{'d'});
        EXPECT_EQ(ProbeCounter::Probes, (round + 1) * candidates);  // each candidate once more
    }
    ArchiveDir_Terminate();
}

// An archive made while its absence is believed is found within the absence's uses, at any
// level of the path.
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

// What the layer remembers of absent archives lives in its own tables: opens that learn, use and
// probe absences again start no thread and leave no handle and no heap block behind.
TEST(ArchiveProbe, RememberedAbsencesHoldNoThreadHandleOrBlock)
{
    const std::vector<std::wstring> paths = MakeTree(L"quiet");
    StartLayer();
    EXPECT_EQ(Read(paths[0]), Bytes{'d'});  // the layer's first use sets up what it keeps
    const int threads = NimbalTest::CountOwnThreads(), handles = NimbalTest::CountOpenHandles();
    const int blocks = Memory_GetBlockCount();
    ASSERT_GT(threads, 0);
    for (int i = 0; i < 3 * Uses; i++)
        EXPECT_EQ(Read(paths[i % paths.size()]), Bytes{'d'});
    EXPECT_EQ(NimbalTest::CountOwnThreads(), threads);
    EXPECT_EQ(NimbalTest::CountOpenHandles(), handles);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
    ArchiveDir_Terminate();
}
