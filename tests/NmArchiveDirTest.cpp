// The archive directory layer: folder-to-archive mapping, fallback to disk, use counts, the
// extension setting and damaged archives beside a folder.
#include "NmArchiveDir.h"
#include "NmArchivePackLib.h"
#include "NmArchiveProbe.h"
#include "NmFile.h"
#include "NmLog.h"
#include "NmMemory.h"

#include "NmTestFiles.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Nimbal;

namespace {

using Bytes = std::vector<uint8_t>;

void PackTo(const std::wstring &path, const char *key)
{
    ArchivePackNode image{"image", true, {}, 0, 0, 0, 0, {}};
    image.Children.push_back({"a.png", false, Bytes{'a', 'r', 'c'}, 0, 0, 0, 0, {}});
    ArchivePackNode root;
    root.IsDirectory = true;
    root.Children.push_back(image);
    ArchivePackOptions options;
    options.KeyString = key ? key : "";
    Bytes archive;
    ASSERT_TRUE(ArchivePack_Build(root, options, archive, nullptr));
    NimbalTest::WriteTestFile(path, archive);
}

Bytes ReadAll(const wchar_t *path, int *archived)
{
    void *s = File_Stream_Open(path, 0, 1, 0);
    if (!s)
        return {};
    *archived = File_Stream_IsArchived(s);
    Bytes out(64);
    out.resize(File_Stream_Read(out.data(), 1, out.size(), s));
    File_Stream_Close(s);
    return out;
}

// Replaces a file from outside the program, as a tool on the host would: a rename over it, which
// the program's open handle does not stop there. False when the host offers no way to.
bool ReplaceFromOutside(const char *from, const char *to)
{
    using Spawn = long(__cdecl *)(char *const *argv, int wait);
    auto spawn = reinterpret_cast<Spawn>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp")));
    if (!spawn)
        return false;
    std::string mv = "/bin/mv", a = from, b = to;
    char *argv[] = {mv.data(), a.data(), b.data(), nullptr};
    return spawn(argv, 1) == 0;
}

// Opens find a new archive once its absence is no longer believed: within the absence's
// believed uses. They read the disk until then.
Bytes ReadUntilFound(const wchar_t *path, const Bytes &disk, int *archived)
{
    Bytes got;
    for (uint32_t i = 0; i <= ArchiveProbeBelievedUses; i++) {
        got = ReadAll(path, archived);
        if (got != disk || *archived != 0)
            break;
    }
    return got;
}

// A memory stream over data, the disk file name.bin and the member name.bin of the archive
// folder.pim, all holding data, each with the operations that drive it. The caller keeps data
// alive and closes the streams.
struct StreamKind
{
    const char *Name;
    const STREAM_OPS *Ops;
    void *Stream;
};
std::vector<StreamKind> OpenEveryStreamKind(const Bytes &data, const std::string &folder, const std::string &name)
{
    static const STREAM_OPS memoryOps = {File_MemStream_Tell,  File_MemStream_Seek,   File_MemStream_Read,
                                         File_MemStream_AtEnd, File_MemStream_IsIdle, File_MemStream_Close};
    static const STREAM_OPS fileOps = {File_Stream_Tell,  File_Stream_Seek,   File_Stream_Read,
                                       File_Stream_AtEnd, File_Stream_IsIdle, File_Stream_Close};
    SetUseArchiveAccess(1);
    SetFileFuncTableW(nullptr);
    SetArchiveFileExtension("pim");
    ArchivePackNode root;
    root.IsDirectory = true;
    root.Children.push_back({name + ".bin", false, data, 0, 0, 0, 0, {}});
    Bytes archive;
    EXPECT_TRUE(ArchivePack_Build(root, ArchivePackOptions{}, archive, nullptr));
    const std::wstring wideFolder(folder.begin(), folder.end()), wideName(name.begin(), name.end());
    NimbalTest::WriteTestFile(wideFolder + L".pim", archive);
    NimbalTest::WriteTestFile(wideName + L".bin", data);
    return {
        {"memory", &memoryOps, File_MemStream_Open(data.data(), data.size())},
        {"disk", &fileOps, File_Stream_Open((wideName + L".bin").c_str(), 0, 1, 0)},
        {"member", &fileOps, File_Stream_Open((wideFolder + L"\\" + wideName + L".bin").c_str(), 0, 1, 0)},
    };
}

}  // namespace

TEST(ArchiveDir, FolderReadFromArchiveElseDisk)
{
    SetUseArchiveAccess(1);
    SetFileFuncTableW(nullptr);
    SetArchiveFileExtension("pim");
    SetArchiveKeyString("dirkey");
    DeleteFileW(L"gameData.pim");  // left by an earlier run in the same folder
    CreateDirectoryW(L"gameData", nullptr);
    CreateDirectoryW(L"gameData\\image", nullptr);
    NimbalTest::WriteTestFile(L"gameData\\image\\a.png", Bytes{'d', 'i', 's', 'k'});
    NimbalTest::WriteTestFile(L"gameData\\image\\b.png", Bytes{'b'});

    int archived = -1;
    EXPECT_EQ(ReadAll(L"gameData\\image\\a.png", &archived), (Bytes{'d', 'i', 's', 'k'}));  // no archive yet
    EXPECT_EQ(archived, 0);

    // The miss above is remembered for a while: the archive is found by a later open.
    PackTo(L"gameData.pim", "dirkey");
    EXPECT_EQ(ReadUntilFound(L"gameData\\image\\a.png", Bytes{'d', 'i', 's', 'k'}, &archived),
              (Bytes{'a', 'r', 'c'}));  // the archive hides it
    EXPECT_EQ(archived, 1);
    EXPECT_EQ(ReadAll(L"gameData/IMAGE/A.PNG", &archived), (Bytes{'a', 'r', 'c'}));
    EXPECT_EQ(ReadAll(L"gameData\\image\\b.png", &archived), (Bytes{'b'}));  // member missing: disk
    EXPECT_EQ(archived, 0);

    // An open member holds its archive; closing lowers the count and the archive stays open.
    int slot = -1;
    uint8_t member[256];
    ASSERT_EQ(ArchiveDir_ResolvePath(L"gameData\\image\\a.png", &slot, member, sizeof member), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(member)), "IMAGE\\A.PNG");
    ArchiveDir_ReleaseArchive(slot);
    int before = ArchiveDir_GetUseCount(slot);
    void *s = File_Stream_Open(L"gameData\\image\\a.png", 0, 1, 0);
    EXPECT_EQ(ArchiveDir_GetUseCount(slot), before + 1);
    File_Stream_Close(s);
    EXPECT_EQ(ArchiveDir_GetUseCount(slot), before);
    EXPECT_EQ(ArchiveDir_Close(reinterpret_cast<void *>(uintptr_t(0xF0007FFF))), -1);
    EXPECT_EQ(ArchiveDir_Read(nullptr, 1, 1, reinterpret_cast<void *>(uintptr_t(0xF0008000))), 0u);
    SetArchiveKeyString(nullptr);
}

TEST(ArchiveDir, ExtensionSettingAndDamagedArchives)
{
    SetUseArchiveAccess(1);
    SetFileFuncTableW(nullptr);
    // 64 characters clear the setting: archives then end in "NMA".
    SetArchiveFileExtension(std::string(64, 'x').c_str());
    CreateDirectoryW(L"other", nullptr);
    PackTo(L"other.NMA", nullptr);
    int archived = -1;
    EXPECT_EQ(ReadAll(L"other\\image\\a.png", &archived), (Bytes{'a', 'r', 'c'}));
    EXPECT_EQ(archived, 1);

    // A damaged archive beside a folder is refused (with a log line) and the disk is read.
    SetArchiveFileExtension("pim");
    CreateDirectoryW(L"broken", nullptr);
    CreateDirectoryW(L"broken\\image", nullptr);
    NimbalTest::WriteTestFile(L"broken\\image\\a.png", Bytes{'o', 'k'});
    Bytes junk(200, 0x55);
    junk[0] = 'N';
    junk[1] = 'M';
    junk[2] = 8;
    junk[3] = 0;
    NimbalTest::WriteTestFile(L"broken.pim", junk);
    auto refusals = [] {
        std::string log = NimbalTest::ReadTestFile("Log.txt");
        for (char &c : log)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        size_t n = 0;
        for (size_t at = 0; (at = log.find("BROKEN.PIM", at)) != std::string::npos; at++)
            n++;
        return n;
    };
    Log_SetupFile();  // a log still from an earlier run is started anew first
    const size_t before = refusals();
    // Refused once, with one log line: later opens under the folder neither reopen nor log it.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(ReadAll(L"broken\\image\\a.png", &archived), (Bytes{'o', 'k'}));
        EXPECT_EQ(archived, 0);
    }
    EXPECT_EQ(refusals(), before + 1);
}

// Opens remember which archive files are absent; an archive made afterwards is found by a later
// open under it, at any level of the path, and also after a folder on the way was replaced.
TEST(ArchiveDir, AnArchiveMadeAfterMissesIsFound)
{
    SetUseArchiveAccess(1);
    SetFileFuncTableW(nullptr);
    SetArchiveFileExtension("pim");
    SetArchiveKeyString(nullptr);
    struct Case {
        const wchar_t *Top;      // the tree made anew, read from disk first
        const wchar_t *Member;   // the path read before and after the archive appears
        const wchar_t *Archive;  // the archive made afterwards
        const wchar_t *Moved;    // when set, Top is moved here and made anew before the archive
    } cases[] = {
        {L"late1", L"late1\\deep\\image\\a.png", L"late1\\deep.pim", nullptr},
        {L"late2", L"late2\\image\\a.png", L"late2.pim", nullptr},
        {L"late3", L"late3\\sub\\image\\a.png", L"late3\\sub.pim", L"late3old"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.Top, c.Top + wcslen(c.Top)));
        DeleteFileW(c.Archive);
        DeleteFileW((std::wstring(c.Top) + L".pim").c_str());
        NimbalTest::RemoveTestTree(c.Top);
        if (c.Moved)
            NimbalTest::RemoveTestTree(c.Moved);
        NimbalTest::WriteTestFile(c.Member, Bytes{'d', 'i', 's', 'k'});
        int archived = -1;
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(ReadAll(c.Member, &archived), (Bytes{'d', 'i', 's', 'k'}));
            EXPECT_EQ(archived, 0);
        }
        if (c.Moved) {
            // The folder the absence was learnt in is now elsewhere; its replacement is read
            // while the absence is still believed.
            ASSERT_TRUE(MoveFileW(c.Top, c.Moved));
            NimbalTest::WriteTestFile(c.Member, Bytes{'n', 'e', 'w'});
            EXPECT_EQ(ReadAll(c.Member, &archived), (Bytes{'n', 'e', 'w'}));
            EXPECT_EQ(archived, 0);
        }
        PackTo(c.Archive, nullptr);
        EXPECT_EQ(ReadUntilFound(c.Member, c.Moved ? Bytes{'n', 'e', 'w'} : Bytes{'d', 'i', 's', 'k'}, &archived),
                  (Bytes{'a', 'r', 'c'}));
        EXPECT_EQ(archived, 1);
    }
}

TEST(ArchiveDir, LongPathsAreHeldWholeOrLeftToTheDisk)
{
    SetUseArchiveAccess(1);
    SetFileFuncTableW(nullptr);
    SetArchiveFileExtension("pim");
    // A folder path of some 1,100 units: longer than the old slot and archive records held.
    std::wstring dir = L"long";
    for (int i = 0; i < 5; i++)
        dir += L"\\" + std::wstring(220, wchar_t(L'a' + i));
    PackTo(dir + L".pim", nullptr);
    const std::wstring member = dir + L"\\image\\a.png";
    int slots[3] = {};
    for (int &slot : slots) {
        int archived = -1;
        EXPECT_EQ(ReadAll(member.c_str(), &archived), (Bytes{'a', 'r', 'c'}));
        EXPECT_EQ(archived, 1);
        uint8_t name[64];
        ASSERT_EQ(ArchiveDir_ResolvePath(member.c_str(), &slot, name, sizeof name), 0);
        ArchiveDir_ReleaseArchive(slot);
    }
    EXPECT_EQ(slots[1], slots[0]);  // found again, not opened anew
    EXPECT_EQ(slots[2], slots[0]);

    // Beyond what a full path can hold, no archive is looked for: the disk is read.
    std::wstring deep = dir;
    for (int i = 0; i < 3; i++)
        deep += L"\\" + std::wstring(200, wchar_t(L'v' + i));
    NimbalTest::WriteTestFile(deep + L"\\x.txt", Bytes{'x'});
    int archived = -1;
    EXPECT_EQ(ReadAll((deep + L"\\x.txt").c_str(), &archived), (Bytes{'x'}));
    EXPECT_EQ(archived, 0);
    // The reader refuses a path it could not hold whole rather than keep a cut one.
    PackTo(deep + L"\\y.pim", nullptr);
    ARCHIVE a;
    Archive_Initialize(&a);
    EXPECT_EQ(Archive_OpenFromFile(&a, (deep + L"\\y.pim").c_str(), nullptr), -1);
}

TEST(ArchiveDir, EveryStreamKindSetsTheEndFlagByPosition)
{
    // A memory stream, a disk file and an archive member, each over "0123456789": a read of no
    // elements changes nothing before the end; a short tail or the end itself sets the flag.
    const Bytes ten = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    for (const StreamKind &k : OpenEveryStreamKind(ten, "ends", "ten")) {
        SCOPED_TRACE(k.Name);
        ASSERT_NE(k.Stream, nullptr);
        const STREAM_OPS &o = *k.Ops;
        uint8_t buffer[16];
        EXPECT_EQ(o.Read(buffer, 1, 0, k.Stream), 0u);
        EXPECT_EQ(o.AtEnd(k.Stream), 0);
        EXPECT_EQ(o.Read(buffer, 4, 3, k.Stream), 2u);
        EXPECT_EQ(o.Read(buffer, 4, 0, k.Stream), 0u);
        EXPECT_EQ(o.AtEnd(k.Stream), 0);
        EXPECT_EQ(o.Read(buffer, 4, 1, k.Stream), 0u);  // a 2-byte tail is no whole element
        EXPECT_NE(o.AtEnd(k.Stream), 0);
        EXPECT_EQ(o.Tell(k.Stream), 8);
        o.Seek(k.Stream, 0, 2);
        EXPECT_EQ(o.AtEnd(k.Stream), 0);
        EXPECT_EQ(o.Read(buffer, 1, 0, k.Stream), 0u);  // at the end, any read meets it
        EXPECT_NE(o.AtEnd(k.Stream), 0);
        o.Close(k.Stream);
    }
}

TEST(ArchiveDir, EveryStreamKindStopsAFarSeekAtItsEnds)
{
    // From position 5000 of 8000 bytes, offsets whose sum with the position or the size leaves
    // the 64-bit range still end at the size or at the start, and a read there sees that end.
    constexpr int64_t kMax = INT64_MAX, kMin = INT64_MIN;
    struct Case
    {
        const char *Name;
        int64_t Offset;
        int Origin;
        int64_t Position;
    };
    const Case cases[] = {
        {"the largest offset from the position", kMax, 1, 8000},
        {"the largest offset from the end", kMax, 2, 8000},
        {"an offset that passes the range by 1000 from the position", kMax - 4000, 1, 8000},
        {"the largest offset from the start", kMax, 0, 8000},
        {"the smallest offset from the position", kMin, 1, 0},
        {"the smallest offset from the end", kMin, 2, 0},
        {"the smallest offset from the start", kMin, 0, 0},
        {"minus the largest from the position", -kMax, 1, 0},
        {"back to the start exactly", -5000, 1, 0},
        {"back from the end exactly to the start", -8000, 2, 0},
    };
    const Bytes data = NimbalTest::RandomBytes(8000, 5);
    for (const StreamKind &k : OpenEveryStreamKind(data, "far", "eight")) {
        SCOPED_TRACE(k.Name);
        ASSERT_NE(k.Stream, nullptr);
        const STREAM_OPS &o = *k.Ops;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.Name);
            ASSERT_EQ(o.Seek(k.Stream, 5000, 0), 0);
            EXPECT_EQ(o.Seek(k.Stream, c.Offset, c.Origin), 0);
            EXPECT_EQ(o.Tell(k.Stream), c.Position);
            uint8_t byte = 0;
            if (c.Position == 8000) {
                EXPECT_EQ(o.Read(&byte, 1, 1, k.Stream), 0u) << "nothing is left after the end";
                EXPECT_NE(o.AtEnd(k.Stream), 0);
            } else {
                EXPECT_EQ(o.Read(&byte, 1, 1, k.Stream), 1u);
                EXPECT_EQ(byte, data[0]);
            }
        }
        o.Close(k.Stream);
    }
}

// Members read through the archive's own file, opened once: an archive replaced on disk while it
// is open still reads what its directory describes, the bytes of the file it was opened from.
TEST(ArchiveDir, AnOpenArchiveReadsTheFileItWasOpenedFrom)
{
    SetUseArchiveAccess(1);
    SetFileFuncTableW(nullptr);
    SetArchiveFileExtension("pim");
    SetArchiveKeyString("swapkey");
    auto pack = [](const std::wstring &path, uint32_t seed) {
        ArchivePackNode root;
        root.IsDirectory = true;
        // A member stored plain (read piece by piece from the file) and a coded one.
        root.Children.push_back({"plain.bin", false, NimbalTest::RandomBytes(3000 + seed, seed), 0, 0, 0, 0, {}});
        root.Children.push_back({"coded.bin", false, NimbalTest::RandomBytes(9000 - seed, seed, 'a', 4), 0, 0, 0, 0, {}});
        ArchivePackOptions options;
        options.KeyString = "swapkey";
        options.Huffman = true;
        Bytes archive;
        EXPECT_TRUE(ArchivePack_Build(root, options, archive, nullptr));
        NimbalTest::WriteTestFile(path, archive);
        return root;
    };
    const ArchivePackNode before = pack(L"swap.pim", 1);
    pack(L"swap.new", 77);
    int archived = -1;
    auto read = [&archived](const wchar_t *path) {
        void *s = File_Stream_Open(path, 0, 1, 0);
        if (!s)
            return Bytes{};
        archived = File_Stream_IsArchived(s);
        Bytes out(20000);
        size_t at = 0;
        while (size_t n = File_Stream_Read(out.data() + at, 1, 1000, s))
            at += n;
        out.resize(at);
        File_Stream_Close(s);
        return out;
    };
    EXPECT_EQ(read(L"swap\\plain.bin"), before.Children[0].Data);
    if (!ReplaceFromOutside("swap.new", "swap.pim"))
        GTEST_SKIP() << "no way to replace a file from outside the program here";
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(read(L"swap\\plain.bin"), before.Children[0].Data);
        EXPECT_EQ(archived, 1);
        EXPECT_EQ(read(L"swap\\coded.bin"), before.Children[1].Data);
    }
    SetArchiveKeyString(nullptr);
}

// Two threads read members of one archive at once, each in pieces of its own size: plain members
// through the archive's one file, coded ones through its scratch.
TEST(ArchiveDir, TwoThreadsReadMembersOfOneArchiveAtOnce)
{
    SetUseArchiveAccess(1);
    SetFileFuncTableW(nullptr);
    SetArchiveFileExtension("pim");
    SetArchiveKeyString("sharekey");
    ArchivePackNode root;
    root.IsDirectory = true;
    for (uint32_t i = 0; i < 12; i++) {
        // Random bytes (stored plain), text-like bytes (coded) and tiny members.
        const size_t size = i % 4 == 3 ? 1 + i : 2000 + 1500 * i;
        Bytes data = i % 2 ? NimbalTest::RandomBytes(size, i) : NimbalTest::RandomBytes(size, i, 'a', 5);
        root.Children.push_back({"m" + std::to_string(i) + ".bin", false, data, 0, 0, 0, 0, {}});
    }
    ArchivePackOptions options;
    options.KeyString = "sharekey";
    options.Huffman = true;
    Bytes archive;
    ASSERT_TRUE(ArchivePack_Build(root, options, archive, nullptr));
    NimbalTest::WriteTestFile(L"shared.pim", archive);

    int wrong[2] = {};
    auto reader = [&root, &wrong](int id) {
        std::mt19937 rng(id);
        for (int round = 0; round < 20; round++) {
            for (size_t k = 0; k < root.Children.size(); k++) {
                const ArchivePackNode &m = root.Children[(k * (id ? 5 : 7) + round) % root.Children.size()];
                const std::wstring path = L"shared\\" + std::wstring(m.Name.begin(), m.Name.end());
                void *s = File_Stream_Open(path.c_str(), 0, 1, 0);
                Bytes out(m.Data.size() + 16);
                size_t at = 0;
                while (s && at < out.size())
                    if (size_t n = File_Stream_Read(out.data() + at, 1, 1 + rng() % 5000, s))
                        at += n;
                    else
                        break;
                if (s)
                    File_Stream_Close(s);
                out.resize(at);
                if (out != m.Data)
                    wrong[id]++;
            }
        }
    };
    std::thread other(reader, 1);
    reader(0);
    other.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
    SetArchiveKeyString(nullptr);
}
