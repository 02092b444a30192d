// The game's archive as the build made it: every generated member reads back through the
// engine's archive layer, by the game's own paths ("gameData\" + a relative path with forward
// slashes) and key, exactly as generated; with another key nothing opens.
#include "NmArchiveDir.h"
#include "NmFile.h"
#include "Nimbal.h"

#include "NmTestFiles.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

constexpr size_t ArchiveMembers = 156;  // 126 pictures and 30 sounds

std::wstring BuildPath(const wchar_t *sub)
{
    const char *binary = std::getenv("NM_BINARY_DIR");
    return NimbalTest::HostPath(binary ? binary : ".") + L"\\" + sub;
}

// Relative paths (forward slashes) of every file below a folder on disk.
void ListDisk(const std::wstring &folder, const std::wstring &prefix, std::set<std::wstring> &out)
{
    WIN32_FIND_DATAW find;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &find);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    do {
        std::wstring name = find.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (find.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ListDisk(folder + L"\\" + name, prefix + name + L"/", out);
        else
            out.insert(prefix + name);
    } while (FindNextFileW(h, &find));
    FindClose(h);
}

// The same through the engine's find calls, which list the archive's folders.
void ListArchive(const std::wstring &folder, const std::wstring &prefix, std::set<std::wstring> &out)
{
    FILE_FIND_INFO info;
    intptr_t find = FileFuncTable.FindFirst((folder + L"\\*").c_str(), &info);
    ASSERT_NE(find, -1) << "cannot list " << std::string(folder.begin(), folder.end());
    do {
        std::wstring name = info.Name;
        if (name == L"." || name == L"..")
            continue;
        if (info.IsDirectory)
            ListArchive(folder + L"\\" + name, prefix + name + L"/", out);
        else
            out.insert(prefix + name);
    } while (FileFuncTable.FindNext(find, &info) == 0);
    FileFuncTable.FindClose(find);
}

std::vector<uint8_t> ReadMember(const std::wstring &path, bool *opened, int *archived)
{
    std::vector<uint8_t> out;
    void *s = File_Stream_Open(path.c_str(), 0, 1, 0);
    *opened = s != nullptr;
    if (!s)
        return out;
    *archived = File_Stream_IsArchived(s);
    uint8_t buffer[65536];
    size_t got;
    while ((got = File_Stream_Read(buffer, 1, sizeof buffer, s)) > 0)
        out.insert(out.end(), buffer, buffer + got);
    File_Stream_Close(s);
    return out;
}

std::string Narrow(const std::wstring &w)
{
    return std::string(w.begin(), w.end());
}

class GameArchive : public testing::Test {
protected:
    void SetUp() override
    {
        // The game's folder holds the archive and no plain gameData folder, so every read
        // comes from the archive. (The test runs in its own folder: its log stays there.)
        ASSERT_EQ(GetFileAttributesW(root_.c_str()), INVALID_FILE_ATTRIBUTES);
        SetUseArchiveAccess(1);
        SetFileFuncTableW(nullptr);
        SetArchiveFileExtension("pim");
        ListDisk(BuildPath(L"assets\\gameData"), L"", generated_);
    }

    void TearDown() override
    {
        SetArchiveKeyString(nullptr);
        ArchiveDir_Terminate();
    }

    // As the game names its members, "gameData" and a path with forward slashes.
    std::wstring MemberPath(const std::wstring &rel) const { return root_ + L"\\" + rel; }

    const std::wstring root_ = BuildPath(L"game\\gameData");
    std::set<std::wstring> generated_;
};

TEST_F(GameArchive, EveryMemberReadsBackAsGenerated)
{
    ASSERT_EQ(generated_.size(), ArchiveMembers);
    SetArchiveKeyString(TOLVANE_ARCHIVE_KEY);
    const std::wstring assets = BuildPath(L"assets\\gameData\\");
    for (const std::wstring &rel : generated_) {
        SCOPED_TRACE(Narrow(rel));
        bool opened = false;
        int archived = -1;
        std::vector<uint8_t> data = ReadMember(MemberPath(rel), &opened, &archived);
        ASSERT_TRUE(opened);
        EXPECT_EQ(archived, 1);
        std::string expected = NimbalTest::ReadTestFile(Narrow(assets + rel));
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(data.size(), expected.size());
        EXPECT_TRUE(std::string(data.begin(), data.end()) == expected) << "the bytes differ";
    }
    // The archive holds these members and nothing else.
    std::set<std::wstring> packed;
    ListArchive(root_, L"", packed);
    EXPECT_EQ(packed, generated_);
}

TEST_F(GameArchive, AnotherKeyOpensNothing)
{
    ASSERT_EQ(generated_.size(), ArchiveMembers);
    // A wrong key, and none at all (the engine's default key).
    for (const char *key : {"wrongkey", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(key ? key : "default key");
        ArchiveDir_Terminate();
        SetArchiveKeyString(key);
        for (const std::wstring &rel : generated_) {
            bool opened = true;
            int archived = -1;
            ReadMember(MemberPath(rel), &opened, &archived);
            EXPECT_FALSE(opened) << Narrow(rel);
        }
    }
}

}  // namespace
